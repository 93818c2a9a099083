// The mask stage: turns a decoder's kept detections into instance masks, in the form the
// call asked for. The full-size form stores one malloc'd source-size mask per result in the
// list (the reference); the windowed form computes each mask only over the window that can
// reach its box and crops it into storage the context reuses (see fast_masks.h). Both give
// the same bytes; decoders call the stage the same way whichever form it has.
#ifndef VANTRA_POSTPROCESS_MASK_STAGE_H
#define VANTRA_POSTPROCESS_MASK_STAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/app_context.h"
#include "utils/image_buffer.h"
#include "model/result_list.h"
#include "model/settings.h"

struct fast_masks;

// A model-input rectangle [left, right) x [top, bottom), already clamped to the input.
struct mask_box {
  int left, top, right, bottom;
  bool empty() const { return top >= bottom || left >= right; }
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// Writes the float values of channel k, row y, columns [x0, x1) of a prototype stack that
// is not held as float planes to out[0 .. x1 - x0).
using prototype_row_reader = void (*)(const void* source, int k, int y, int x0, int x1, float* out);

// A stack of float prototype planes: value (channel k, row y, column x) at
// data[k * plane_stride + y * width + x]. With data null the windowed form reads the values
// its windows need through read_row(source, ...) instead (the full-size form needs data).
struct prototype_planes {
  const float* data;
  int channels;
  int height;
  int width;
  size_t plane_stride;
  prototype_row_reader read_row = nullptr;
  const void* source = nullptr;
};

// Positive logits counted over a box, with the least and greatest logit seen (the
// two-output decoder's trace line reports them).
struct box_mask_stats {
  int set;
  float least;
  float greatest;
};

// How a layout turns coefficients into a mask: logits resized to the model input and
// positive inside (two-output), or 0/4 signs at prototype resolution resized in 8 bits and
// non-zero inside (thirteen-output).
enum class mask_chain { logits, signs };

// What a decoder hands the stage: the results in list slots 0 .. count-1 (entries already
// filled, list count set), each with its box in model-input pixels and its coefficient row,
// and the prototypes they weigh.
struct kept_detections {
  int count = 0;
  mask_box boxes[OBJ_NUMB_MAX_SIZE];
  const float* coefficients = nullptr;  // count rows of planes.channels
  prototype_planes planes{};
  mask_chain chain = mask_chain::logits;
};

// One result's 0/255 mask cut to its non-zero rectangle, width bytes a row; data null:
// the result has no mask.
struct object_mask {
  uint8_t* data;
  int x, y, width, height;
  bool owned;  // malloc'd for the caller (full-size form); else it lives in the stage's storage
};

// Called after each mask of the logits chain is made, before it is stored.
using mask_report = void (*)(void* user, int slot, const box_mask_stats& stats);

class mask_stage {
 public:
  // The windowed form needs `windowed` (the context's state); without it the form is full-size.
  mask_stage(mask_form form, fast_masks* windowed);
  mask_stage(const mask_stage&) = delete;
  mask_stage& operator=(const mask_stage&) = delete;

  // The form the masks of this call come in (windowed only once prepare took it).
  mask_form form() const;

  // Readies the stage for prototypes of proto_w x proto_h and this inference's geometry. A
  // geometry the windowed form does not take sends the call to the full-size form.
  void prepare(int proto_w, int proto_h, const rknn_app_context_t* ctx, const letterbox_t* letter_box);

  // Scratch of `values` floats for the decoder's prototype planes, valid for the call.
  float* prototype_scratch(size_t values);

  // Whether any resized logit inside the box is positive (logits chain).
  bool has_mask(const prototype_planes& planes, const float* coefficients, const mask_box& box);

  // Makes and stores the masks of the kept detections, then drops the results whose box
  // leaves no source pixel. Returns the number dropped, or -1 when the masks could not be
  // stored (the list is then empty). The signs chain prints its three step timing lines
  // (the compaction's line among them); the logits chain prints nothing and calls `report`
  // (when non-null) for each mask.
  int make_masks(const kept_detections& kept, const rknn_app_context_t* ctx, const letterbox_t* letter_box,
                 object_detect_result_list* od_results, mask_report report = nullptr, void* user = nullptr);

  // The decode failed: nothing of this call is handed out from the stage's storage.
  void abandon();

  // The mask of result `slot` of a list this stage filled (src_width x src_height source),
  // cropped; a full-size mask is freed from the list. False when a crop cannot be allocated.
  bool take_crop(object_detect_result_list* od_results, int slot, int src_width, int src_height,
                 object_mask* out);

  // The call succeeded: the crops taken become the ones handed out.
  void commit();

 private:
  int full_logit_masks(const kept_detections& kept, const rknn_app_context_t* ctx, const letterbox_t* letter_box,
                       object_detect_result_list* od_results, mask_report report, void* user);
  int windowed_logit_masks(const kept_detections& kept, const rknn_app_context_t* ctx,
                           const letterbox_t* letter_box, object_detect_result_list* od_results, mask_report report,
                           void* user);
  void full_sign_masks(const kept_detections& kept, const rknn_app_context_t* ctx, const letterbox_t* letter_box,
                       object_detect_result_list* od_results);
  void windowed_sign_masks(const kept_detections& kept, const rknn_app_context_t* ctx,
                           const letterbox_t* letter_box, object_detect_result_list* od_results);
  void full_logits(const prototype_planes& planes, const float* coefficients);

  fast_masks* windowed_ = nullptr;  // null: full-size form
  int model_width_ = 0;
  int model_height_ = 0;
  std::vector<float> planar_;   // prototype scratch of the full-size form
  std::vector<float> logits_;   // full-size form: logits at prototype resolution
  std::vector<float> resized_;  // full-size form: logits at the model input
};

#endif  // VANTRA_POSTPROCESS_MASK_STAGE_H
