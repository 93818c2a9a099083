// One inference from the source image to the decoded result list: letterbox, NPU run,
// output fetch, decoding, masks.
#ifndef VANTRA_MODEL_PIPELINE_H
#define VANTRA_MODEL_PIPELINE_H

#include "model/app_context.h"
#include "utils/image_buffer.h"
#include "model/result_list.h"
#include "model/settings.h"

class mask_stage;

// Runs src_img through the loaded model with `settings`, the masks made by `masks`, into
// od_results; *times receives the three phase times (zeroed first). Returns 0, -1 for a
// null argument or a model input that cannot be allocated or sent, or the negative code of
// the step that failed. The calling thread's settings and timings are neither read nor written.
int run_pipeline(rknn_app_context_t* app_ctx, image_buffer_t* src_img, const infer_settings& settings,
                 mask_stage& masks, object_detect_result_list* od_results, phase_times* times);

#endif  // VANTRA_MODEL_PIPELINE_H
