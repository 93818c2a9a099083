// Mask maps: bilinear resizing of map stacks, box limiting, merging into a class-id map, and
// undoing the letterbox (cut the border off, scale the rest to the source image).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "postprocess/bilinear.h"
#include "postprocess/mask_maps.h"
#include "postprocess/postprocess.h"

namespace {

// Resizes each map of a stack with the portable bilinear kernels (the bytes of cv::resize
// INTER_LINEAR on x86-64, on every architecture).
template <typename T, typename Resize>
void resize_stack(const T* input, int input_width, int input_height, int count, T* output, int target_width,
                  int target_height, Resize resize) {
  if (count <= 0) return;
  if (input_width <= 0 || input_height <= 0 || target_width <= 0 || target_height <= 0) return;
  const size_t in_size = static_cast<size_t>(input_width) * input_height;
  const size_t out_size = static_cast<size_t>(target_width) * target_height;
  bilinear_plan plan;
  const bool planned = bilinear_plan_init(&plan, input_width, input_height, target_width, target_height);
  for (int b = 0; b < count; ++b) {
    T* dst = output + b * out_size;
    if (!planned) {
      std::memset(dst, 0, out_size * sizeof(T));
      continue;
    }
    resize(plan, input + b * in_size, input_width, 0, 0, dst, target_width, 0, 0, target_width, target_height);
  }
}

// Marks in `merged` every pixel of each object's box that its mask covers and no earlier
// object claimed, with the object's class id + 1.
template <typename T, typename Inside>
void merge_masks(const T* masks, uint8_t* merged, const float* boxes, int count, const int* class_ids, int height,
                 int width, Inside inside) {
  if (count <= 0 || height <= 0 || width <= 0) return;
  const size_t area = static_cast<size_t>(width) * height;
  for (int b = 0; b < count; ++b) {
    const float x1 = boxes[4 * b + 0];
    const float y1 = boxes[4 * b + 1];
    const float x2 = boxes[4 * b + 2];
    const float y2 = boxes[4 * b + 3];
    const T* mask = masks + b * area;
    const uint8_t label = static_cast<uint8_t>(static_cast<unsigned>(class_ids[b]) + 1u);
    for (int i = 0; i < height; ++i) {
      const float fi = static_cast<float>(i);
      if (!(fi >= y1 && fi < y2)) continue;
      for (int j = 0; j < width; ++j) {
        const float fj = static_cast<float>(j);
        if (!(fj >= x1 && fj < x2)) continue;
        const size_t p = static_cast<size_t>(i) * width + j;
        if (merged[p] == 0 && inside(mask[p])) merged[p] = label;
      }
    }
  }
}

}  // namespace

int clamp(float val, int min, int max) {
  // NaN fails the first comparison and gives min.
  if (val > static_cast<float>(min)) {
    return val < static_cast<float>(max) ? static_cast<int>(val) : max;
  }
  return min;
}

void resize_maps_u8(const uint8_t* input, int input_width, int input_height, int count, uint8_t* output,
                    int target_width, int target_height) {
  resize_stack(input, input_width, input_height, count, output, target_width, target_height, bilinear_resize_u8);
}

void resize_maps_f32(const float* input, int input_width, int input_height, int count, float* output,
                     int target_width, int target_height) {
  resize_stack(input, input_width, input_height, count, output, target_width, target_height, bilinear_resize_f32);
}

void resize_by_opencv_uint8(uint8_t* input_image, int input_width, int input_height, int boxes_num,
                            uint8_t* output_image, int target_width, int target_height) {
  resize_maps_u8(input_image, input_width, input_height, boxes_num, output_image, target_width, target_height);
}

void resize_by_opencv_fp(float* input_image, int input_width, int input_height, int boxes_num, float* output_image,
                         int target_width, int target_height) {
  resize_maps_f32(input_image, input_width, input_height, boxes_num, output_image, target_width, target_height);
}

void seg_reverse(const uint8_t* seg_mask, uint8_t* cropped_seg, uint8_t* seg_mask_real, int model_in_height,
                 int model_in_width, int cropped_height, int cropped_width, int ori_in_height, int ori_in_width,
                 int y_pad, int x_pad) {
  if (y_pad == 0 && x_pad == 0 && ori_in_height == model_in_height && ori_in_width == model_in_width) {
    if (ori_in_height > 0 && ori_in_width > 0) {
      std::memcpy(seg_mask_real, seg_mask, static_cast<size_t>(ori_in_height) * ori_in_width);
    }
    return;
  }
  // The crop must be exactly the inside of the border, or the copy would leave the model
  // mask or overrun the crop buffer; anything else is refused and writes nothing.
  if (y_pad < 0 || x_pad < 0 || cropped_height <= 0 || cropped_width <= 0 ||
      static_cast<long long>(cropped_height) != static_cast<long long>(model_in_height) - 2LL * y_pad ||
      static_cast<long long>(cropped_width) != static_cast<long long>(model_in_width) - 2LL * x_pad) {
    return;
  }
  for (int y = 0; y < cropped_height; ++y) {
    const uint8_t* src = seg_mask + static_cast<size_t>(y + y_pad) * model_in_width + x_pad;
    std::memcpy(cropped_seg + static_cast<size_t>(y) * cropped_width, src, static_cast<size_t>(cropped_width));
  }
  resize_maps_u8(cropped_seg, cropped_width, cropped_height, 1, seg_mask_real, ori_in_width, ori_in_height);
}

void crop_mask_uint8(uint8_t* seg_mask, uint8_t* all_mask_in_one, float* boxes, int boxes_num, int* cls_id,
                     int height, int width) {
  merge_masks(seg_mask, all_mask_in_one, boxes, boxes_num, cls_id, height, width,
              [](uint8_t v) { return v != 0; });
}

void crop_mask_fp(float* seg_mask, uint8_t* all_mask_in_one, float* boxes, int boxes_num, int* cls_id, int height,
                  int width) {
  merge_masks(seg_mask, all_mask_in_one, boxes, boxes_num, cls_id, height, width,
              [](float v) { return v > 0.0f; });
}
