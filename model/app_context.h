// The per-model context, shared by model loading, the pipeline and the
// decoders.
#ifndef VANTRA_MODEL_APP_CONTEXT_H
#define VANTRA_MODEL_APP_CONTEXT_H

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "model/result_list.h"
#include "rknn_api.h"
#include "utils/log.h"
#include "vantra.h"

struct fast_masks;

// The context of one model: the model part (filled by init_yolov8_seg_model) followed by
// the wrapper part owned by the C entry points. Create it value-initialised.
struct rknn_app_context_t {
  rknn_context rknn_ctx = 0;
  rknn_input_output_num io_num = {};
  rknn_tensor_attr* input_attrs = nullptr;
  rknn_tensor_attr* output_attrs = nullptr;
  int model_channel = 0;
  int model_width = 0;
  int model_height = 0;
  int src_width = 0;
  int src_height = 0;
  bool is_quant = false;
  // The letterboxed model input, made when the model is loaded and reused by every call.
  std::vector<uint8_t> model_input;

  std::mutex lock;
  bool initialized = false;
  float conf_threshold = 0.0f;
  float nms_threshold = 0.0f;
  bool class_agnostic = false;
  log_sink log = log_sink::standard_output;  // VANTRA_LOG when the context was created
  std::vector<uint8_t*> stored_masks;
  // The windowed mask form's reusable state and its two mask arenas; null: full-size form only.
  fast_masks* fast = nullptr;
  // What vantra_get_model_info reports, settled when the context was created.
  vantra_model_info model_info = {};
  // One label per class of the model (vantra_set_class_names, under `lock`); an empty one
  // gives the default class_<id>.
  std::vector<std::array<char, sizeof(vantra_object::label)>> class_labels;
};

// The result building of vantra_infer fills one host entry per internal result.
static_assert(OBJ_NUMB_MAX_SIZE == VANTRA_MAX_OBJECTS, "internal and host result capacities differ");

#endif  // VANTRA_MODEL_APP_CONTEXT_H
