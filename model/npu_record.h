// Recording of NPU outputs as a replay model, so that a run on the board can be decoded
// again on a PC with the host runtime.
#ifndef VANTRA_MODEL_NPU_RECORD_H
#define VANTRA_MODEL_NPU_RECORD_H

#include <cstddef>
#include <cstdint>

#include "model/app_context.h"

// When VANTRA_NPU_RECORD names a file, records the outputs just fetched (in their fetched
// form) as the next frame of a clip in that file, with the fingerprint of the model input
// that gave them (`input_size` bytes at `input`; null: none, and the clip keeps one frame),
// up to VANTRA_NPU_RECORD_FRAMES frames in this process (default 1). The model's tensor
// attributes come from the first frame; runs of a model with other attributes are not
// recorded. The file is written at the first frame, whenever the count doubles, at the
// last frame and when the process exits. Prints one line at the first and the last frame
// saying where they went, or one saying why they could not go there.
void npu_record_outputs(const rknn_app_context_t* app_ctx, const rknn_output* outputs,
                        const uint8_t* input = nullptr, size_t input_size = 0);

#endif  // VANTRA_MODEL_NPU_RECORD_H
