// The decoder entry: offers the outputs to the two-output decoder first and decodes the
// thirteen-output layout when that one declines; the direct-call entries build their
// settings from the calling thread.
#include "postprocess/postprocess.h"

#include <cstring>

#include "postprocess/decode_common.h"
#include "postprocess/fast_masks.h"
#include "postprocess/mask_stage.h"
#include "vantra.h"

namespace {

// Each entry that takes bare thresholds ends in thread_decoder_settings, which adds the calling
// thread's class-agnostic flag, and builds a mask_stage on its own stack that the decoders use by
// reference. decode_outputs then goes through decode_model_outputs, which checks the pointers and
// turns an exception from a decoder into an empty list. The two single-layout entries call their
// decoder directly, without that check or catch. The int entries return 0 on every path, so the
// outcome has to be read from od_results.
infer_settings thread_decoder_settings(float conf_threshold, float nms_threshold) {
  return decoder_call_settings(conf_threshold, nms_threshold, yolo_adapter_get_class_agnostic_nms() != 0);
}

// The pointer alone decides the form: post_process passes nullptr and so gets full-size masks.
mask_form form_for(const fast_masks* fast) { return fast != nullptr ? mask_form::windowed : mask_form::full_size; }

}  // namespace

int post_process(rknn_app_context_t* app_ctx, rknn_output* outputs, letterbox_t* letter_box,
                 float conf_threshold, float nms_threshold, object_detect_result_list* od_results) {
  return decode_outputs(app_ctx, outputs, letter_box, conf_threshold, nms_threshold, od_results, nullptr);
}

int decode_outputs(rknn_app_context_t* app_ctx, rknn_output* outputs, letterbox_t* letter_box, float conf_threshold,
                   float nms_threshold, object_detect_result_list* od_results, fast_masks* fast) {
  if (od_results == nullptr) return 0;
  const infer_settings settings = thread_decoder_settings(conf_threshold, nms_threshold);
  mask_stage masks(form_for(fast), fast);
  return decode_model_outputs(app_ctx, outputs, letter_box, settings, masks, od_results);
}

int decode_model_outputs(rknn_app_context_t* app_ctx, rknn_output* outputs, letterbox_t* letter_box,
                         const infer_settings& settings, mask_stage& masks, object_detect_result_list* od_results) {
  if (od_results == nullptr) return 0;
  if (app_ctx == nullptr || outputs == nullptr || letter_box == nullptr) {
    // No decoder runs on this path, so the list is zeroed here; otherwise the caller could take
    // the detections of an earlier call for new ones.
    memset(od_results, 0, sizeof(*od_results));
    return 0;
  }
  try {
    // Only a declined layout falls through. The list may then still be untouched, and
    // decode_thirteen_output zeroes it before it checks anything.
    if (decode_two_output(app_ctx, outputs, letter_box, settings, masks, od_results)) return 0;
    decode_thirteen_output(app_ctx, outputs, letter_box, settings, masks, od_results);
  } catch (...) {
    // Out of memory while growing the working arrays (or inside a helper): no results.
    drop_results(od_results);
    // The exception can come in the middle of mask making, so the stage is told as well as the
    // list.
    masks.abandon();
  }
  return 0;
}

void post_process_thirteen_output(rknn_app_context_t* app_ctx, rknn_output* outputs, letterbox_t* letter_box,
                                  float conf_threshold, float nms_threshold, object_detect_result_list* od_results,
                                  fast_masks* fast) {
  // The arguments go on unchecked, so app_ctx, outputs, letter_box and od_results must be non-null
  // here.
  const infer_settings settings = thread_decoder_settings(conf_threshold, nms_threshold);
  mask_stage masks(form_for(fast), fast);
  decode_thirteen_output(app_ctx, outputs, letter_box, settings, masks, od_results);
}

bool post_process_ultralytics_two_output(rknn_app_context_t* app_ctx, rknn_output* outputs, letterbox_t* letter_box,
                                         float conf_threshold, float nms_threshold,
                                         object_detect_result_list* od_results, fast_masks* fast) {
  const infer_settings settings = thread_decoder_settings(conf_threshold, nms_threshold);
  mask_stage masks(form_for(fast), fast);
  return decode_two_output(app_ctx, outputs, letter_box, settings, masks, od_results);
}
