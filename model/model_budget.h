// What a model file may make the library allocate: its input sides, its anchor positions,
// the bytes of its outputs and of their decoding, checked once when the model is loaded and
// before any call allocates anything for it. The limits are those of include/vantra.h.
#ifndef VANTRA_MODEL_MODEL_BUDGET_H
#define VANTRA_MODEL_MODEL_BUDGET_H

#include <cstdint>

#include "model/app_context.h"

// The output budget in bytes: VANTRA_MAX_OUTPUT_MB (MiB, a positive integer) when set,
// else VANTRA_MAX_OUTPUT_MB_DEFAULT.
uint64_t model_output_budget();

// Bytes of all outputs as a call fetches them (float32 unless the model is quantised).
uint64_t model_output_bytes(const rknn_app_context_t* app_ctx);

// Checks a loaded model part against the limits. Returns 0, or -1 after one line naming the
// limit that the model exceeds.
int check_model_budget(const rknn_app_context_t* app_ctx);

// Prints one line when neither decoder recognises the model's outputs (no objects will be
// found), or when its two-output candidates hold another number of positions than heads of
// strides 8, 16 and 32 over its input have; nothing for a model of either layout.
void report_unrecognised_layout(const rknn_app_context_t* app_ctx);

#endif  // VANTRA_MODEL_MODEL_BUDGET_H
