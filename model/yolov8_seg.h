// The per-model context: model loading, and one inference from letterbox to decoded results.
#ifndef VANTRA_MODEL_YOLOV8_SEG_H
#define VANTRA_MODEL_YOLOV8_SEG_H

#include "model/app_context.h"
#include "utils/image_buffer.h"
#include "model/result_list.h"
#include "utils/export.h"
#include "utils/image_utils.h"

// Loads a model file into the NPU runtime and fills the model part; 0 or -1.
VANTRA_EXPORT int init_yolov8_seg_model(const char* model_path, rknn_app_context_t* app_ctx);
// Loads a model file, read once, into `count` contexts: the first as init_yolov8_seg_model
// does (its tensors printed), the others duplicates of it sharing the loaded model. 0 or
// -1; on failure none of them is loaded.
int open_model_contexts(const char* model_path, rknn_app_context_t* const* app_ctxs, int count);
// Sizes the context's buffer for the letterboxed model input (RGB888, model width x height
// x 3 bytes); false when the model has no size or memory runs out.
bool reserve_model_input(rknn_app_context_t* app_ctx);
// Empties the model part; safe on an empty record. Returns 0.
VANTRA_EXPORT int release_yolov8_seg_model(rknn_app_context_t* app_ctx);
// Runs one image: letterbox, NPU run, output fetch, decoding into od_results with full-size
// masks, with the calling thread's settings; leaves the phase times in the thread's timings.
// Defined with the pipeline (model/pipeline.cpp).
VANTRA_EXPORT int inference_yolov8_seg_model(rknn_app_context_t* app_ctx, image_buffer_t* src_img,
                                             object_detect_result_list* od_results);

#endif  // VANTRA_MODEL_YOLOV8_SEG_H
