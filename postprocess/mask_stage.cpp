// The mask stage: the two mask forms behind one interface. The full-size form runs the
// plain chain over whole maps and stores a source-size mask per result; the windowed form
// runs the same chain over each object's window (fast_masks.cpp).
#include "postprocess/mask_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "postprocess/decode_common.h"
#include "postprocess/fast_masks.h"
#include "postprocess/mask_maps.h"
#include "postprocess/postprocess.h"
#include "utils/log.h"

namespace {

// Buffers held here come from malloc or calloc, so they must go back through free; the default
// delete would be undefined behaviour. unique_ptr skips the deleter for null, so a failed
// allocation can be held and tested like any other.
struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
using ByteBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

// Crops a full-size mask to its non-zero rectangle as 0/255 bytes in a new malloc'd buffer.
// out->data stays null when the mask is empty; false only when the crop cannot be allocated.
bool crop_full_mask(const uint8_t* mask, int width, int height, object_mask* out) {
  // The limits start inverted, so the first non-zero pixel sets all four, and max_x stays -1
  // exactly when the mask is empty. A single pixel at x=2, y=1 ends as 2..2 and 1..1, which gives
  // a 1 x 1 crop.
  int min_x = width, min_y = height, max_x = -1, max_y = -1;
  for (int y = 0; y < height; y++) {
    const uint8_t* row = mask + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; x++) {
      if (row[x] == 0) continue;
      if (x < min_x) min_x = x;
      if (x > max_x) max_x = x;
      if (y < min_y) min_y = y;
      if (y > max_y) max_y = y;
    }
  }
  *out = object_mask{nullptr, 0, 0, 0, 0, true};
  if (max_x < 0) return true;
  const int w = max_x - min_x + 1;
  const int h = max_y - min_y + 1;
  // w and h are at least 1 here, so a null pointer can only mean that the allocation failed. On
  // success the buffer passes to the caller through out, marked as owned.
  uint8_t* data = static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * h));
  if (data == nullptr) return false;
  for (int r = 0; r < h; r++) {
    const uint8_t* src = mask + static_cast<size_t>(min_y + r) * width + min_x;
    uint8_t* dst = data + static_cast<size_t>(r) * w;
    for (int c = 0; c < w; c++) dst[c] = src[c] != 0 ? 255 : 0;
  }
  *out = object_mask{data, min_x, min_y, w, h, true};
  return true;
}

// A logits-chain store failed at `slot`: the list keeps no mask and no result, and the
// entries after the slot read as they did before the decoder reached them.
int give_up_at(object_detect_result_list* od_results, int slot) {
  // The loop below uses count as its bound, so count is cleared last; zeroing it earlier would
  // leave the later entries unwiped.
  free_list_masks(od_results, slot);
  for (int k = slot + 1; k < od_results->count && k < OBJ_NUMB_MAX_SIZE; ++k) {
    std::memset(&od_results->results[k], 0, sizeof(od_results->results[k]));
  }
  od_results->count = 0;
  return -1;
}

}  // namespace

mask_stage::mask_stage(mask_form form, fast_masks* windowed)
    : windowed_(form == mask_form::windowed ? windowed : nullptr) {
  if (windowed_ != nullptr) fast_masks_begin(windowed_);
}

// Worked out from the active flag each time, so the answer can change during a call: prepare sets
// the flag and abandon clears it, and the methods that branch on form() follow.
mask_form mask_stage::form() const {
  return windowed_ != nullptr && windowed_->active ? mask_form::windowed : mask_form::full_size;
}

void mask_stage::prepare(int proto_w, int proto_h, const rknn_app_context_t* ctx, const letterbox_t* letter_box) {
  // These sizes shape every later map, so prepare has to run before has_mask or make_masks. With
  // the initial 0 x 0, resized_ would be empty while a non-empty box would still index into it.
  model_width_ = ctx->model_width;
  model_height_ = ctx->model_height;
  if (windowed_ != nullptr) windowed_->active = fast_masks_prepare(windowed_, proto_w, proto_h, ctx, letter_box);
}

float* mask_stage::prototype_scratch(size_t values) {
  // The buffer is chosen by the current form, so call this after prepare. resize keeps old values
  // and may move the storage: the caller must fill the planes itself and drop any pointer from an
  // earlier call.
  std::vector<float>& planar = form() == mask_form::windowed ? windowed_->planar : planar_;
  planar.resize(values);
  return planar.data();
}

// Logits of one coefficient row over the whole prototype map (one fused multiply-add per
// term, in ascending channel order), resized to the model input into resized_.
void mask_stage::full_logits(const prototype_planes& planes, const float* coefficients) {
  // Needs planes.data to be non-null. logits_ and resized_ are reused by each call, so a caller
  // must finish reading one object's logits before asking for the next.
  const size_t area = static_cast<size_t>(planes.height) * planes.width;
  logits_.resize(area);
  for (size_t p = 0; p < area; ++p) {
    float sum = 0.0f;
    for (int j = 0; j < planes.channels; ++j) {
      // Cell p of channel j lies at j * plane_stride + p: with a stride of 6, cell 4 is read at 4,
      // 10, 16 and so on. Splitting the fused step or reordering the channels changes the
      // rounding, which can flip the sign of a sum close to zero.
      sum = std::fmaf(coefficients[j], planes.data[static_cast<size_t>(j) * planes.plane_stride + p], sum);
    }
    logits_[p] = sum;
  }
  resized_.resize(static_cast<size_t>(model_width_) * model_height_);
  resize_maps_f32(logits_.data(), planes.width, planes.height, 1, resized_.data(), model_width_, model_height_);
}

bool mask_stage::has_mask(const prototype_planes& planes, const float* coefficients, const mask_box& box) {
  if (form() == mask_form::windowed) return fast_float_box_has_mask(windowed_, planes, coefficients, box);
  // Tested before the product because full_logits computes the whole map however small the box is.
  // The scan after it stops at the first positive logit, and a NaN does not count as positive.
  if (box.empty()) return false;
  full_logits(planes, coefficients);
  for (int y = box.top; y < box.bottom; ++y) {
    const float* row = resized_.data() + static_cast<size_t>(y) * model_width_;
    for (int x = box.left; x < box.right; ++x) {
      if (row[x] > 0.0f) return true;
    }
  }
  return false;
}

int mask_stage::make_masks(const kept_detections& kept, const rknn_app_context_t* ctx, const letterbox_t* letter_box,
                           object_detect_result_list* od_results, mask_report report, void* user) {
  const bool windowed = form() == mask_form::windowed;
  if (kept.chain == mask_chain::logits) {
    return windowed ? windowed_logit_masks(kept, ctx, letter_box, od_results, report, user)
                    : full_logit_masks(kept, ctx, letter_box, od_results, report, user);
  }
  if (windowed) {
    windowed_sign_masks(kept, ctx, letter_box, od_results);
  } else {
    full_sign_masks(kept, ctx, letter_box, od_results);
  }
  return 0;
}

// Index k names both the kept detection and its list slot. That pairing must hold for the whole
// loop, so results are compacted only after the last mask is stored.
int mask_stage::full_logit_masks(const kept_detections& kept, const rknn_app_context_t* ctx,
                                 const letterbox_t* letter_box, object_detect_result_list* od_results,
                                 mask_report report, void* user) {
  const size_t model_area = static_cast<size_t>(model_width_) * model_height_;
  std::vector<uint8_t> model_mask;
  for (int k = 0; k < kept.count; ++k) {
    const mask_box& box = kept.boxes[k];
    // An empty box is reported with these start values: nothing set, least at +infinity and
    // greatest at -infinity.
    box_mask_stats stats{0, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    full_logits(kept.planes, kept.coefficients + static_cast<size_t>(k) * kept.planes.channels);
    // Clears the previous object's pixels; the loops below only ever write 255 and only inside the
    // box.
    model_mask.assign(model_area, 0);
    if (!box.empty()) {
      for (int y = box.top; y < box.bottom; ++y) {
        const float* row = resized_.data() + static_cast<size_t>(y) * model_width_;
        uint8_t* mask_row = model_mask.data() + static_cast<size_t>(y) * model_width_;
        for (int x = box.left; x < box.right; ++x) {
          const float logit = row[x];
          // The running value is the first argument on purpose: a NaN logit fails the comparison
          // inside std::min and std::max, so the value so far is kept.
          stats.least = std::min(stats.least, logit);
          stats.greatest = std::max(stats.greatest, logit);
          if (logit > 0.0f) {
            mask_row[x] = 255;
            stats.set++;
          }
        }
      }
    }
    if (report != nullptr) report(user, k, stats);
    if (!store_instance_mask(od_results, k, model_mask.data(), model_height_, model_width_, ctx, letter_box)) {
      return give_up_at(od_results, k);
    }
  }
  return compact_results(od_results, ctx->src_width, ctx->src_height, nullptr);
}

int mask_stage::windowed_logit_masks(const kept_detections& kept, const rknn_app_context_t* ctx,
                                     const letterbox_t* letter_box, object_detect_result_list* od_results,
                                     mask_report report, void* user) {
  for (int k = 0; k < kept.count; ++k) {
    const mask_box& box = kept.boxes[k];
    const box_mask_stats stats = fast_float_box_mask(
        windowed_, kept.planes, kept.coefficients + static_cast<size_t>(k) * kept.planes.channels, box);
    if (report != nullptr) report(user, k, stats);
    // The arguments are the same for every object, so this does not depend on k. It stands after
    // the report so that, as in the full-size form, an object is reported before a failure to
    // store it ends the call.
    if (!instance_mask_fits(model_height_, model_width_, ctx, letter_box)) return give_up_at(od_results, k);
    fast_store_mask(windowed_, k, box, ctx, letter_box);
    // Crop k starts out belonging to slot k. compact_results receives this table, and take_crop
    // finds a slot's crop through it, so slot and crop numbers need not stay equal.
    windowed_->slot_crop[k] = k;
  }
  return compact_results(od_results, ctx->src_width, ctx->src_height, windowed_->slot_crop);
}

// Masks: 0/4 maps at prototype resolution, scaled to the model input, then limited to each
// object's box and mapped back to the source image.
void mask_stage::full_sign_masks(const kept_detections& kept, const rknn_app_context_t* ctx,
                                 const letterbox_t* letter_box, object_detect_result_list* od_results) {
  const int count = kept.count;
  const int model_w = model_width_;
  const int model_h = model_height_;
  const prototype_planes& planes = kept.planes;
  const int cells = planes.width * planes.height;
  const size_t model_pixels = static_cast<size_t>(model_w) * static_cast<size_t>(model_h);
  int64_t start = now_us();
  // One block holds the maps of all objects, one after another, so that a single resize call can
  // process the stack.
  ByteBuffer coarse(static_cast<uint8_t*>(malloc(static_cast<size_t>(count) * cells)));
  if (coarse) {
    coefficient_signs(kept.coefficients, planes.data, coarse.get(), count, planes.channels, cells);
  }
  print_step_time("matmul_by_cpu_uint8", start, now_us());
  if (!coarse) {
    drop_results(od_results);
    return;
  }

  start = now_us();
  ByteBuffer resized;
  // Without this test count * model_pixels could wrap around and yield a buffer too small for the
  // maps. When it fails, resized stays null and takes the same exit as a failed malloc.
  if (model_pixels <= SIZE_MAX / static_cast<size_t>(count)) {
    resized.reset(static_cast<uint8_t*>(malloc(static_cast<size_t>(count) * model_pixels)));
  }
  if (resized) {
    resize_maps_u8(coarse.get(), planes.width, planes.height, count, resized.get(), model_w, model_h);
  }
  print_step_time("resize_by_opencv_uint8", start, now_us());
  if (!resized) {
    drop_results(od_results);
    return;
  }

  start = now_us();
  bool stored_all = true;
  for (int k = 0; k < count && stored_all; ++k) {
    // Zeroed because only pixels inside the box are written. The buffer is freed at the end of
    // each pass, so the store must not keep a pointer to it.
    ByteBuffer mask(static_cast<uint8_t*>(calloc(model_pixels, 1)));
    if (!mask) {
      stored_all = false;
      break;
    }
    const mask_box& box = kept.boxes[k];
    const uint8_t* map = resized.get() + static_cast<size_t>(k) * model_pixels;
    for (int y = box.top; y < box.bottom && !box.empty(); ++y) {
      const size_t row = static_cast<size_t>(y) * model_w;
      for (int x = box.left; x < box.right; ++x) {
        // Interpolating between 0 and 4 can give values in between, such as 1 or 3; any of them
        // counts as inside.
        if (map[row + x] != 0) mask.get()[row + x] = 255;
      }
    }
    stored_all = store_instance_mask(od_results, k, mask.get(), model_h, model_w, ctx, letter_box);
  }
  if (stored_all) {
    const int removed = compact_results(od_results, ctx->src_width, ctx->src_height, nullptr);
    if (removed > 0) log_printf("filtered invalid segmentation results=%d\n", removed);
  } else {
    // One object without a mask voids the whole image.
    drop_results(od_results);
  }
  // Released before the clock is read, so the third timing line includes the cost of freeing both
  // stacks.
  coarse.reset();
  resized.reset();
  print_step_time("instance_seg_reverse", start, now_us());
}

// The same masks, each computed only over its box. The three timing lines cover the same
// steps as on the full-size form, summed over the objects.
void mask_stage::windowed_sign_masks(const kept_detections& kept, const rknn_app_context_t* ctx,
                                     const letterbox_t* letter_box, object_detect_result_list* od_results) {
  const int64_t start = now_us();
  int64_t product_us = 0;
  int64_t resize_us = 0;
  // Decided once, before any work. When it is false the loop does not run, yet the three timing
  // lines are still printed, the first two with a sum of 0.
  const bool fits = instance_mask_fits(model_height_, model_width_, ctx, letter_box);
  for (int k = 0; k < kept.count && fits; ++k) {
    const mask_box& box = kept.boxes[k];
    const int64_t t0 = now_us();
    fast_sign_window(windowed_, kept.planes, kept.coefficients + static_cast<size_t>(k) * kept.planes.channels, box);
    const int64_t t1 = now_us();
    // Receives no planes or coefficients: it works from what fast_sign_window left in windowed_
    // for this same box. The three calls must therefore stay in order and finish one object before
    // the next begins.
    fast_sign_box_mask(windowed_, box);
    const int64_t t2 = now_us();
    product_us += t1 - t0;
    resize_us += t2 - t1;
    fast_store_mask(windowed_, k, box, ctx, letter_box);
    windowed_->slot_crop[k] = k;
  }
  print_step_time("matmul_by_cpu_uint8", 0, product_us);
  print_step_time("resize_by_opencv_uint8", 0, resize_us);
  if (fits) {
    const int removed = compact_results(od_results, ctx->src_width, ctx->src_height, windowed_->slot_crop);
    if (removed > 0) log_printf("filtered invalid segmentation results=%d\n", removed);
  } else {
    // No object can have a mask: the image has no results.
    drop_results(od_results);
  }
  // What remains after the two sums is storing, compaction and loop overhead: 900 us in total with
  // 500 for products and 300 for resizing prints as 100.
  print_step_time("instance_seg_reverse", 0, now_us() - start - product_us - resize_us);
}

// With the flag cleared, form() reports full-size, so a later commit does nothing and take_crop
// looks at the list's masks instead of the stored crops.
void mask_stage::abandon() {
  if (windowed_ != nullptr) windowed_->active = false;
}

bool mask_stage::take_crop(object_detect_result_list* od_results, int slot, int src_width, int src_height,
                           object_mask* out) {
  *out = object_mask{nullptr, 0, 0, 0, 0, false};
  if (form() == mask_form::windowed) {
    // The crop is lent, not given: data points into the storage behind windowed_ and owned is
    // false, so the caller must not free it. A width of 0 marks a result without a mask.
    const mask_crop& stored = windowed_->crops[windowed_->slot_crop[slot]];
    if (stored.width == 0) return true;
    *out = object_mask{const_cast<uint8_t*>(fast_mask_bytes(windowed_, stored)), stored.x, stored.y, stored.width,
                       stored.height, false};
    return true;
  }
  uint8_t* mask = od_results->masks[slot];
  if (mask == nullptr) return true;
  const bool cropped = crop_full_mask(mask, src_width, src_height, out);
  // The full-size mask is freed even if the crop could not be allocated, so a false return cannot
  // be retried. Clearing the slot makes a second take report no mask instead of freeing twice.
  free(mask);
  od_results->masks[slot] = nullptr;
  return cropped;
}

void mask_stage::commit() {
  // The full-size form has nothing to do here, since its crops already belong to the caller.
  if (form() == mask_form::windowed) fast_masks_commit(windowed_);
}
