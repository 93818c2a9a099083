// Recording of NPU outputs as a replay model, so that a run on the board can be decoded
// again on a PC with the host runtime.
#ifndef VANTRA_MODEL_NPU_RECORD_H
#define VANTRA_MODEL_NPU_RECORD_H

#include "model/app_context.h"

// When VANTRA_NPU_RECORD names a file and nothing has been recorded yet in this process,
// writes the model's tensor attributes and the outputs just fetched (in their fetched
// form) to that file. Prints one line saying where it went, or why it could not.
void npu_record_outputs(const rknn_app_context_t* app_ctx, const rknn_output* outputs);

#endif  // VANTRA_MODEL_NPU_RECORD_H
