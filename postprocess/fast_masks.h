// The windowed mask form behind the mask stage: each step of the mask chain (coefficient
// product, resize to the model input, box limit, resize to the source image) runs over the
// window that can reach the object's box, and the 0/255 crop goes straight into storage
// that the context owns and reuses. The bytes are those of the full-size chain.
#ifndef VANTRA_POSTPROCESS_FAST_MASKS_H
#define VANTRA_POSTPROCESS_FAST_MASKS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/app_context.h"
#include "utils/image_buffer.h"
#include "postprocess/bilinear.h"
#include "postprocess/mask_stage.h"
#include "utils/page_buffer.h"

// One object's cropped mask: its rectangle in the source image and where its bytes lie in
// the arena of the call. A width of 0 is an empty mask (the object gets no entry).
struct mask_crop {
  size_t offset;
  int x, y, width, height;
};

// Per-context state of the windowed form, reused from call to call (one call at a time).
struct fast_masks {
  // Two arenas used in turn: a failing call leaves the previous call's masks readable.
  page_buffer arena[2];
  int shown = 0;    // the arena behind the masks handed out last
  size_t used = 0;  // bytes written into the other arena in this call
  // Set by the mask stage when this call's masks are stored here (otherwise the result
  // list holds full-size masks, as from the reference form).
  bool active = false;
  mask_crop crops[OBJ_NUMB_MAX_SIZE];
  int slot_crop[OBJ_NUMB_MAX_SIZE];  // the crop of each result slot, after compaction

  bilinear_plan proto_to_model;  // prototype map -> model input
  bilinear_plan crop_to_source;  // model input without the letterbox border -> source image
  int proto_to_model_size[4] = {0, 0, 0, 0};  // the sizes each plan was made for
  int crop_to_source_size[4] = {0, 0, 0, 0};
  std::vector<float> planar;     // prototypes as float planes, when the tensor is not already
  std::vector<float> band;       // a band of window rows of prototypes read through read_row
  std::vector<float> logits;
  std::vector<float> resized;
  std::vector<uint8_t> signs;
  std::vector<uint8_t> resized8;
  std::vector<uint8_t> box_mask;     // 0/255 over the current object's box
  std::vector<uint8_t> crop_window;  // the model mask over the taps of the source window
  std::vector<uint8_t> source_window;
};

fast_masks* fast_masks_create();
void fast_masks_destroy(fast_masks* fm);

// Starts a decode: nothing stored yet, the arena that is not shown receives the masks.
void fast_masks_begin(fast_masks* fm);
// Readies the plans for prototypes of proto_w x proto_h and this inference's geometry;
// false when the geometry is one the windowed form does not take (the mask stage then
// takes the full-size form for the call).
bool fast_masks_prepare(fast_masks* fm, int proto_w, int proto_h, const rknn_app_context_t* ctx,
                        const letterbox_t* letter_box);

// Two-output layout: logits over the box, resized to the model input, 255 where positive.
box_mask_stats fast_float_box_mask(fast_masks* fm, const prototype_planes& planes, const float* coefficients,
                                   const mask_box& box);
// Whether any resized logit inside the box is positive.
bool fast_float_box_has_mask(fast_masks* fm, const prototype_planes& planes, const float* coefficients,
                             const mask_box& box);
// Thirteen-output layout, in two steps: the 0/4 signs of the product over the prototype
// cells the box's resize reads, then their 8-bit resize over the box, 255 where non-zero.
// (All three products read planes without float data through their read_row, in bands of
// window rows: only the cells a window needs are ever converted.)
void fast_sign_window(fast_masks* fm, const prototype_planes& planes, const float* coefficients,
                      const mask_box& box);
void fast_sign_box_mask(fast_masks* fm, const mask_box& box);

// Maps the box mask to the source image through the letterbox and stores its non-zero
// rectangle as the crop of `slot`. Throws std::bad_alloc when the arena cannot grow.
void fast_store_mask(fast_masks* fm, int slot, const mask_box& box, const rknn_app_context_t* ctx,
                     const letterbox_t* letter_box);

// The bytes of a crop stored in this call.
const uint8_t* fast_mask_bytes(const fast_masks* fm, const mask_crop& crop);
// The call succeeded: the arena written becomes the one whose masks are handed out.
void fast_masks_commit(fast_masks* fm);

#endif  // VANTRA_POSTPROCESS_FAST_MASKS_H
