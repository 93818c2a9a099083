// The settings record of one call, built from the caller's values and the environment.
#include "model/settings.h"

#include <cstdlib>
#include <cstring>

namespace {

// The value when set (>= 0), else the environment variable, else the default.
float settle_threshold(float value, const char* env_name, float fallback) {
  if (value >= 0.0f) return value;
  const char* env = std::getenv(env_name);
  return env != nullptr ? std::strtof(env, nullptr) : fallback;
}

bool trace_requested() { return std::getenv("YOLO_SEG_DEBUG") != nullptr; }

bool reference_decode_requested() {
  const char* mode = std::getenv("VANTRA_DECODE");
  return mode != nullptr && std::strcmp(mode, "reference") == 0;
}

}  // namespace

infer_settings settle_call_settings(float conf_threshold, float nms_threshold, bool class_agnostic,
                                    mask_form preferred) {
  infer_settings s;
  s.nms_threshold = settle_threshold(nms_threshold, "YOLO_NMS_THRESHOLD", 0.45f);
  s.conf_threshold = settle_threshold(conf_threshold, "YOLO_CONF_THRESHOLD", 0.25f);
  s.class_agnostic = class_agnostic;
  s.trace = trace_requested();
  s.masks = preferred == mask_form::windowed && reference_decode_requested() ? mask_form::full_size : preferred;
  return s;
}

infer_settings decoder_call_settings(float conf_threshold, float nms_threshold, bool class_agnostic) {
  return infer_settings{conf_threshold, nms_threshold, class_agnostic, trace_requested(), mask_form::full_size};
}
