// Per-thread decoder settings and phase timings. Hosts reach them through the exported
// yolo_adapter_* functions (vantra.h); the inference entries read the settings once to build
// a call's settings record (model/settings.h) and publish its phase times here.
#ifndef VANTRA_MODEL_RUNTIME_CONFIG_H
#define VANTRA_MODEL_RUNTIME_CONFIG_H

#include "model/settings.h"
#include "vantra.h"

// The calling thread's stored thresholds (negative or NaN: unset).
float runtime_config_confidence_threshold();
float runtime_config_nms_threshold();

// The calling thread's phase timings, in milliseconds.
void runtime_config_reset_timings();
void runtime_config_set_preprocess_ms(double ms);
void runtime_config_set_inference_ms(double ms);
void runtime_config_set_postprocess_ms(double ms);
// Stores the phase times of an inference as the calling thread's timings.
void runtime_config_publish_timings(const phase_times& times);

#endif  // VANTRA_MODEL_RUNTIME_CONFIG_H
