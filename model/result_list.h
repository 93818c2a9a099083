// The internal result list of one inference: up to 128 objects with box, score, class and
// an optional source-size mask each.
#ifndef VANTRA_MODEL_RESULT_LIST_H
#define VANTRA_MODEL_RESULT_LIST_H

#include <cstdint>

constexpr int OBJ_NUMB_MAX_SIZE = 128;

typedef struct {
  int left;
  int top;
  int right;
  int bottom;
} detection_box;

// One decoded object: box in source-image pixels, score and class.
typedef struct {
  detection_box box;
  float score;
  int class_id;
} detection_entry;

// Up to 128 objects of one inference, each with an optional malloc'd mask of
// src_width x src_height bytes (non-zero inside the object). The list owns the masks.
typedef struct {
  int id;
  int count;
  detection_entry results[OBJ_NUMB_MAX_SIZE];
  uint8_t* masks[OBJ_NUMB_MAX_SIZE];
} object_detect_result_list;

static_assert(sizeof(detection_entry) == 24, "result entry layout");
static_assert(sizeof(object_detect_result_list) == 4104, "result list layout");

#endif  // VANTRA_MODEL_RESULT_LIST_H
