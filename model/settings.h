// The settings of one inference call, passed down as a value, and the phase times it
// hands back.
#ifndef VANTRA_MODEL_SETTINGS_H
#define VANTRA_MODEL_SETTINGS_H

// The two forms the mask stage gives masks in: one malloc'd mask of the source size per
// result (the reference form), or each mask computed over its window and cropped into
// storage the context reuses.
enum class mask_form { full_size, windowed };

// Everything below the entry points reads from one of these and from nothing else.
struct infer_settings {
  float conf_threshold;
  float nms_threshold;
  bool class_agnostic;  // suppression across classes
  bool trace;           // the per-candidate trace lines of the two-output decoder
  mask_form masks;
};

// The three phases of one inference, in milliseconds; a phase that did not run reads 0.
struct phase_times {
  double preprocess_ms = 0.0;
  double inference_ms = 0.0;
  double postprocess_ms = 0.0;
};

// The settings of one pipeline call: a threshold that is negative or NaN comes from
// YOLO_CONF_THRESHOLD / YOLO_NMS_THRESHOLD (strtof) or else the defaults 0.25 / 0.45, the
// trace from YOLO_SEG_DEBUG being set, and the windowed form becomes the full-size one
// under VANTRA_DECODE=reference. The environment is read at the moment of the call.
infer_settings settle_call_settings(float conf_threshold, float nms_threshold, bool class_agnostic,
                                    mask_form preferred);

// The settings of a direct decoder call: the thresholds as given, full-size masks, the
// trace from YOLO_SEG_DEBUG.
infer_settings decoder_call_settings(float conf_threshold, float nms_threshold, bool class_agnostic);

#endif  // VANTRA_MODEL_SETTINGS_H
