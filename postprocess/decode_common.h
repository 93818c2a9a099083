// Steps both output decoders share: float-to-int conversion, model-input to source-image
// coordinates, step timing lines and freeing a result list's masks. The instance-mask store
// and the compaction are declared with the other decoder functions in postprocess.h.
#ifndef VANTRA_POSTPROCESS_DECODE_COMMON_H
#define VANTRA_POSTPROCESS_DECODE_COMMON_H

#include <cstdint>

#include "model/app_context.h"
#include "utils/image_buffer.h"
#include "model/result_list.h"

// Float to int, rounding toward zero; NaN gives 0 and out-of-range values saturate.
int truncate_to_int(float v);

// Source-image coordinate of a model-input coordinate: clamped to 0..model_limit, the
// letterbox border removed (in integers), scaled back (in single precision), truncated.
int to_source(float model_coord, int model_limit, int pad, float scale);

// Wall-clock time in microseconds, for the step timing lines.
int64_t now_us();

// Prints "-- <name> use: <ms> ms" for the interval.
void print_step_time(const char* name, int64_t start_us, int64_t stop_us);

// Frees masks 0 .. count-1 of the list and sets them to null.
void free_list_masks(object_detect_result_list* od_results, int count);

// Frees every mask of the list and leaves it as freshly cleared.
void drop_results(object_detect_result_list* od_results);

// Whether store_instance_mask can map a mask of this model input onto the source image:
// the letterbox leaves image area and the source image is not empty.
bool instance_mask_fits(int model_height, int model_width, const rknn_app_context_t* app_ctx,
                        const letterbox_t* letter_box);

// compact_valid_segmentation_results that also moves tags[i] along with result i (tags may
// be null).
int compact_results(object_detect_result_list* od_results, int width, int height, int* tags);

#endif  // VANTRA_POSTPROCESS_DECODE_COMMON_H
