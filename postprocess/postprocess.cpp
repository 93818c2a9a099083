// The decoder entry: offers the outputs to the two-output decoder first and decodes the
// thirteen-output layout when that one declines.
#include "postprocess/postprocess.h"

#include <cstring>

#include "postprocess/decode_common.h"
#include "postprocess/fast_masks.h"

int post_process(rknn_app_context_t* app_ctx, rknn_output* outputs, letterbox_t* letter_box,
                 float conf_threshold, float nms_threshold, object_detect_result_list* od_results) {
  return decode_outputs(app_ctx, outputs, letter_box, conf_threshold, nms_threshold, od_results, nullptr);
}

int decode_outputs(rknn_app_context_t* app_ctx, rknn_output* outputs, letterbox_t* letter_box, float conf_threshold,
                   float nms_threshold, object_detect_result_list* od_results, fast_masks* fast) {
  if (od_results == nullptr) return 0;
  if (app_ctx == nullptr || outputs == nullptr || letter_box == nullptr) {
    memset(od_results, 0, sizeof(*od_results));
    return 0;
  }
  try {
    if (post_process_ultralytics_two_output(app_ctx, outputs, letter_box, conf_threshold, nms_threshold,
                                            od_results, fast)) {
      return 0;
    }
    post_process_thirteen_output(app_ctx, outputs, letter_box, conf_threshold, nms_threshold, od_results, fast);
  } catch (...) {
    // Out of memory while growing the working arrays (or inside a helper): no results.
    drop_results(od_results);
    if (fast != nullptr) fast->active = false;
  }
  return 0;
}
