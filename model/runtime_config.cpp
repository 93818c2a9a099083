// Per-thread decoder settings and phase timings.
//
// Every value is thread-local: a context used on one thread never sees the settings made
// for a context on another. vantra_infer() writes the settings from its context before
// every inference, so they only outlive a call on the thread that made it; the inference
// itself reads them from its settings record, never from here.
#include "model/runtime_config.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace {

thread_local float runtime_confidence_threshold = -1.0f;
thread_local float runtime_nms_threshold = -1.0f;
thread_local int runtime_class_agnostic_nms = -1;  // -1 unset, 0 per class, 1 across classes
thread_local double runtime_preprocess_ms = 0.0;
thread_local double runtime_inference_ms = 0.0;
thread_local double runtime_postprocess_ms = 0.0;

// "1", or "true" / "yes" / "on" in any letter case; nothing is trimmed.
bool env_flag_enabled(const char* value) {
  if (std::strcmp(value, "1") == 0) return true;
  return strcasecmp(value, "true") == 0 || strcasecmp(value, "yes") == 0 ||
         strcasecmp(value, "on") == 0;
}

}  // namespace

extern "C" {

void yolo_adapter_set_thresholds(float conf_threshold, float nms_threshold) {
  runtime_confidence_threshold = conf_threshold;
  runtime_nms_threshold = nms_threshold;
}

void yolo_adapter_set_class_agnostic_nms(int enabled) {
  runtime_class_agnostic_nms = enabled != 0 ? 1 : 0;
}

int yolo_adapter_get_class_agnostic_nms(void) {
  if (runtime_class_agnostic_nms >= 0) return runtime_class_agnostic_nms;
  const char* value = std::getenv("YOLO_CLASS_AGNOSTIC_NMS");
  if (value == nullptr) return 0;
  return env_flag_enabled(value) ? 1 : 0;
}

void yolo_adapter_get_performance(double* preprocess_ms, double* inference_ms,
                                  double* postprocess_ms) {
  if (preprocess_ms != nullptr) *preprocess_ms = runtime_preprocess_ms;
  if (inference_ms != nullptr) *inference_ms = runtime_inference_ms;
  if (postprocess_ms != nullptr) *postprocess_ms = runtime_postprocess_ms;
}

}  // extern "C"

float runtime_config_confidence_threshold() { return runtime_confidence_threshold; }
float runtime_config_nms_threshold() { return runtime_nms_threshold; }

void runtime_config_reset_timings() {
  runtime_preprocess_ms = 0.0;
  runtime_inference_ms = 0.0;
  runtime_postprocess_ms = 0.0;
}
void runtime_config_set_preprocess_ms(double ms) { runtime_preprocess_ms = ms; }
void runtime_config_set_inference_ms(double ms) { runtime_inference_ms = ms; }
void runtime_config_set_postprocess_ms(double ms) { runtime_postprocess_ms = ms; }

void runtime_config_publish_timings(const phase_times& times) {
  runtime_preprocess_ms = times.preprocess_ms;
  runtime_inference_ms = times.inference_ms;
  runtime_postprocess_ms = times.postprocess_ms;
}
