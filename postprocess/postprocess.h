// Output decoding: the decoder entry, both output layouts, sorting and suppression, mask
// assembly and the label table.
#ifndef VANTRA_POSTPROCESS_POSTPROCESS_H
#define VANTRA_POSTPROCESS_POSTPROCESS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/app_context.h"
#include "utils/image_buffer.h"
#include "model/result_list.h"
#include "model/settings.h"
#include "rknn_api.h"
#include "utils/export.h"

struct fast_masks;
class mask_stage;

// Fixed geometry of the thirteen-output layout.
constexpr int OBJ_CLASS_NUM = 80;
constexpr int PROTO_CHANNEL = 32;
constexpr int PROTO_HEIGHT = 160;
constexpr int PROTO_WIDTH = 160;

// ---- decoder entry (both layouts) ----
// Decodes with the calling thread's class-agnostic flag (yolo_adapter_get_class_agnostic_nms)
// and full-size masks.
VANTRA_EXPORT int post_process(rknn_app_context_t* app_ctx, rknn_output* outputs, letterbox_t* letter_box,
                               float conf_threshold, float nms_threshold,
                               object_detect_result_list* od_results);

// The decoder entry of the pipeline: offers the outputs to the two-output decoder, else
// decodes the thirteen-output layout, with everything taken from `settings` and the masks
// made by `masks`. Returns 0.
int decode_model_outputs(rknn_app_context_t* app_ctx, rknn_output* outputs, letterbox_t* letter_box,
                         const infer_settings& settings, mask_stage& masks, object_detect_result_list* od_results);

// post_process with the masks in the windowed form into `fast` when it is non-null (unless
// the geometry sends the call to the full-size form; fast->active tells).
int decode_outputs(rknn_app_context_t* app_ctx, rknn_output* outputs, letterbox_t* letter_box, float conf_threshold,
                   float nms_threshold, object_detect_result_list* od_results, fast_masks* fast);

// ---- sorting and suppression ----
int quick_sort_indice_inverse(std::vector<float>& input, int left, int right, std::vector<int>& indices);
float CalculateOverlap(float xmin0, float ymin0, float xmax0, float ymax0, float xmin1, float ymin1,
                       float xmax1, float ymax1);
int nms(int valid_count, std::vector<float>& output_locations, std::vector<int> class_ids,
        std::vector<int>& order, int filter_id, float threshold, bool class_agnostic);
// Sorts the scores in descending order with the order array carried along, equal scores in
// their present order; n log n.
void sort_scores_stable(std::vector<float>& scores, std::vector<int>& order);
// The suppression of nms() run once over all classes (class_agnostic) or once per class,
// for the first `keep` survivors in sorted order: a position survives when no earlier
// survivor (of its class, unless class_agnostic) overlaps it above the threshold. Every
// other position of the order array becomes -1. At most valid_count x keep overlaps.
void nms_first_survivors(int valid_count, const std::vector<float>& output_locations,
                         const std::vector<int>& class_ids, std::vector<int>& order, float threshold,
                         bool class_agnostic, int keep);

// ---- mask coefficient product: C (M x N) = A (M x K) * B (K x N), row-major ----
VANTRA_EXPORT void matmul_by_cpu_uint8(std::vector<float>& a, float* b, uint8_t* c, int rows_a, int cols_a,
                                       int cols_b);
VANTRA_EXPORT void matmul_by_cpu_fp(std::vector<float>& a, float* b, float* c, int rows_a, int cols_a,
                                    int cols_b);
VANTRA_EXPORT void matmul_by_npu_fp(std::vector<float>& a, float* b, float* c, int rows_a, int cols_a,
                                    int cols_b, rknn_app_context_t* app_ctx);
// IEEE 754 half-precision bits of f, rounded to nearest even.
uint16_t float_to_half(float f);

// ---- mask resize, crop and reverse letterbox ----
VANTRA_EXPORT int clamp(float val, int min, int max);
VANTRA_EXPORT void resize_by_opencv_uint8(uint8_t* input_image, int input_width, int input_height,
                                          int boxes_num, uint8_t* output_image, int target_width,
                                          int target_height);
VANTRA_EXPORT void resize_by_opencv_fp(float* input_image, int input_width, int input_height, int boxes_num,
                                       float* output_image, int target_width, int target_height);
VANTRA_EXPORT void seg_reverse(const uint8_t* seg_mask, uint8_t* cropped_seg, uint8_t* seg_mask_real,
                               int model_in_height, int model_in_width, int cropped_height,
                               int cropped_width, int ori_in_height, int ori_in_width, int y_pad,
                               int x_pad);
VANTRA_EXPORT void crop_mask_uint8(uint8_t* seg_mask, uint8_t* all_mask_in_one, float* boxes, int boxes_num,
                                   int* cls_id, int height, int width);
VANTRA_EXPORT void crop_mask_fp(float* seg_mask, uint8_t* all_mask_in_one, float* boxes, int boxes_num,
                                int* cls_id, int height, int width);

// ---- the two layouts, instance masks and compaction ----
// The thirteen-output decoder: clears the list, then fills it when the outputs have that
// layout (a model that does not fit decodes to nothing).
void decode_thirteen_output(rknn_app_context_t* app_ctx, rknn_output* outputs, letterbox_t* letter_box,
                            const infer_settings& settings, mask_stage& masks, object_detect_result_list* od_results);
// The two-output decoder: false (list untouched or cleared) when the outputs do not have
// that layout, true when it decoded them.
bool decode_two_output(rknn_app_context_t* app_ctx, rknn_output* outputs, letterbox_t* letter_box,
                       const infer_settings& settings, mask_stage& masks, object_detect_result_list* od_results);
// The two decoders with the settings of a direct decoder call (decode_outputs).
void post_process_thirteen_output(rknn_app_context_t* app_ctx, rknn_output* outputs, letterbox_t* letter_box,
                                  float conf_threshold, float nms_threshold, object_detect_result_list* od_results,
                                  fast_masks* fast = nullptr);
bool post_process_ultralytics_two_output(rknn_app_context_t* app_ctx, rknn_output* outputs,
                                         letterbox_t* letter_box, float conf_threshold,
                                         float nms_threshold, object_detect_result_list* od_results,
                                         fast_masks* fast = nullptr);
bool store_instance_mask(object_detect_result_list* od_results, int slot, const uint8_t* model_mask,
                         int model_height, int model_width, const rknn_app_context_t* app_ctx,
                         const letterbox_t* letter_box);
int compact_valid_segmentation_results(object_detect_result_list* od_results, int width, int height);

// ---- label table ----
VANTRA_EXPORT int init_post_process();
VANTRA_EXPORT const char* coco_cls_to_name(int cls_id);
VANTRA_EXPORT void deinit_post_process();

#endif  // VANTRA_POSTPROCESS_POSTPROCESS_H
