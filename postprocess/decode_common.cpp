// Steps both output decoders share: float-to-int conversion, model-input to source-image
// coordinates, step timing, the instance-mask store and the result compaction.
#include "postprocess/decode_common.h"

#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "postprocess/postprocess.h"
#include "utils/log.h"

// Converts model-space values to source-image ones and keeps a result list's boxes and masks in
// step. Each mask is a malloc'ed buffer owned by its list slot: storing fills the slot, compaction
// frees or moves it, and dropping the list frees the rest. Conversions saturate instead of
// overflowing, since casting an out-of-range float to int is undefined.
int truncate_to_int(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return INT_MAX;
  if (v < -2147483648.0f) return INT_MIN;
  return static_cast<int>(v);
}

// With limit 640, pad 80 and scale 0.5, 700 clamps to 640, loses the pad to give 560 and becomes
// 1120. A coordinate inside the border comes out negative: 50 gives -60.
int to_source(float model_coord, int model_limit, int pad, float scale) {
  const int64_t shifted = static_cast<int64_t>(clamp(model_coord, 0, model_limit)) - pad;
  return truncate_to_int(static_cast<float>(shifted) / scale);
}

int64_t now_us() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

void print_step_time(const char* name, int64_t start_us, int64_t stop_us) {
  const float ms = static_cast<float>(static_cast<double>(stop_us - start_us) / 1000.0);
  log_printf("-- ");
  log_printf("%s use: %f ms\n", name, ms);
}

void free_list_masks(object_detect_result_list* od_results, int count) {
  // The capacity check allows a count larger than the array, and the null left behind makes a
  // second call harmless.
  for (int i = 0; i < count && i < OBJ_NUMB_MAX_SIZE; ++i) {
    free(od_results->masks[i]);
    od_results->masks[i] = nullptr;
  }
}

void drop_results(object_detect_result_list* od_results) {
  // Must come before the memset, which wipes the only pointers to the masks.
  free_list_masks(od_results, OBJ_NUMB_MAX_SIZE);
  memset(od_results, 0, sizeof(*od_results));
}

bool instance_mask_fits(int model_height, int model_width, const rknn_app_context_t* app_ctx,
                        const letterbox_t* letter_box) {
  // Widened before doubling so a large pad cannot overflow int. A height of 640 with pad 80 leaves
  // 480.
  const long long cropped_height = static_cast<long long>(model_height) - 2LL * letter_box->y_pad;
  const long long cropped_width = static_cast<long long>(model_width) - 2LL * letter_box->x_pad;
  if (cropped_height <= 0 || cropped_width <= 0) return false;
  // A negative border or an empty source image leaves nothing to map the mask onto.
  return letter_box->y_pad >= 0 && letter_box->x_pad >= 0 && app_ctx->src_width > 0 && app_ctx->src_height > 0;
}

// On false the slot is unchanged. On true it owns the new buffer; a pointer already there is
// replaced, not freed.
bool store_instance_mask(object_detect_result_list* od_results, int slot, const uint8_t* model_mask,
                         int model_height, int model_width, const rknn_app_context_t* app_ctx,
                         const letterbox_t* letter_box) {
  if (od_results == nullptr || model_mask == nullptr || app_ctx == nullptr || letter_box == nullptr) return false;
  if (slot < 0 || slot >= OBJ_NUMB_MAX_SIZE) return false;
  if (!instance_mask_fits(model_height, model_width, app_ctx, letter_box)) return false;
  const long long cropped_height = static_cast<long long>(model_height) - 2LL * letter_box->y_pad;
  const long long cropped_width = static_cast<long long>(model_width) - 2LL * letter_box->x_pad;

  std::vector<uint8_t> scratch(static_cast<size_t>(cropped_height) * static_cast<size_t>(cropped_width), 0);
  // Allocated with malloc because the list releases its masks with free.
  uint8_t* stored =
      static_cast<uint8_t*>(malloc(static_cast<size_t>(app_ctx->src_width) * static_cast<size_t>(app_ctx->src_height)));
  if (stored == nullptr) return false;
  seg_reverse(model_mask, scratch.data(), stored, model_height, model_width, static_cast<int>(cropped_height),
              static_cast<int>(cropped_width), app_ctx->src_height, app_ctx->src_width, letter_box->y_pad,
              letter_box->x_pad);
  od_results->masks[slot] = stored;
  return true;
}

int compact_valid_segmentation_results(object_detect_result_list* od_results, int width, int height) {
  return compact_results(od_results, width, height, nullptr);
}

int compact_results(object_detect_result_list* od_results, int width, int height, int* tags) {
  if (od_results == nullptr) return 0;
  const int n = od_results->count;
  if (width <= 0 || height <= 0) return n;
  if (n <= 0) {
    od_results->count = 0;
    return n;
  }
  const int limit = std::min(n, OBJ_NUMB_MAX_SIZE);
  // The upper bound is inclusive because right and bottom are exclusive edges. At width 640, a box
  // from 650 to 700 becomes 640 to 640 and is dropped as empty.
  auto bound = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  int j = 0;
  for (int i = 0; i < limit; ++i) {
    detection_box box = od_results->results[i].box;
    box.left = bound(box.left, width);
    box.right = bound(box.right, width);
    box.top = bound(box.top, height);
    box.bottom = bound(box.bottom, height);
    if (!(box.left < box.right && box.top < box.bottom)) {
      free(od_results->masks[i]);
      od_results->masks[i] = nullptr;
      continue;
    }
    od_results->results[i].box = box;
    // Slot j was dropped or moved out earlier, so no live mask is overwritten. Clearing the old
    // pointer keeps one owner per mask.
    if (j != i) {
      od_results->results[j] = od_results->results[i];
      od_results->masks[j] = od_results->masks[i];
      od_results->masks[i] = nullptr;
      if (tags != nullptr) tags[j] = tags[i];
    }
    j++;
  }
  // Masks in this tail were already freed or moved, so nulling them leaks nothing.
  for (int i = j; i < limit; ++i) {
    std::memset(&od_results->results[i], 0, sizeof(od_results->results[i]));
    od_results->masks[i] = nullptr;
  }
  od_results->count = j;
  return n - j;
}
