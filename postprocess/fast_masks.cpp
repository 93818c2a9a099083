// Masks computed only where their objects are, written straight into context-owned
// arenas. Every window is cut from the geometry of the whole resize, so each computed
// value is the one the full-size chain computes at that position; values outside the
// windows are known to be zero without computing them.
#include "postprocess/fast_masks.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "utils/kernels/prototype_product.h"

namespace {

// The output span [*d0, *d1) whose taps reach source span [a, b) along one axis, given
// the source span of single outputs (monotone in the output index).
template <typename Span>
void outputs_reaching(int dst_size, int a, int b, Span span, int* d0, int* d1) {
  // First output whose taps end past a.
  int lo = 0, hi = dst_size;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    int s0, s1;
    span(mid, &s0, &s1);
    if (s1 > a) hi = mid; else lo = mid + 1;
  }
  *d0 = lo;
  // First output whose taps start at or past b.
  lo = *d0;
  hi = dst_size;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    int s0, s1;
    span(mid, &s0, &s1);
    if (s0 >= b) hi = mid; else lo = mid + 1;
  }
  *d1 = lo;
}

template <typename T>
T* sized(std::vector<T>& v, size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

bool ready_plan(bilinear_plan* plan, int* made_for, int src_w, int src_h, int dst_w, int dst_h) {
  const int want[4] = {src_w, src_h, dst_w, dst_h};
  if (std::equal(want, want + 4, made_for)) return true;
  std::fill(made_for, made_for + 4, 0);
  if (!bilinear_plan_init(plan, src_w, src_h, dst_w, dst_h)) return false;
  std::copy(want, want + 4, made_for);
  return true;
}

// Source cells of the prototype map that the resize of `box` reads.
mask_box proto_span(const fast_masks* fm, const mask_box& box) {
  mask_box span;
  bilinear_src_cols(fm->proto_to_model, box.left, box.right, &span.left, &span.right);
  bilinear_src_rows(fm->proto_to_model, box.top, box.bottom, &span.top, &span.bottom);
  return span;
}

// Prototype values in one band of window rows, at most (128 KiB of floats): the product's
// runs stay long and its planes stay in cache.
constexpr size_t kBandValues = 32768;

// Calls product(planes, plane_stride, row_stride, x0, y0, x1, y1, first) over the prototype
// cells of `span`, first being the span row of the product's row y0. Float planes are read
// in place; others band by band of rows through read_row into fm->band. Each cell's sum
// only reads its own column of values, so the bands give the bytes of one whole pass.
template <typename Product>
void over_window(fast_masks* fm, const prototype_planes& planes, const mask_box& span, Product product) {
  if (span.empty()) return;
  if (planes.data != nullptr || planes.channels <= 0) {
    product(planes.data, planes.plane_stride, static_cast<ptrdiff_t>(planes.width), span.left, span.top, span.right,
            span.bottom, 0);
    return;
  }
  const int w = span.width();
  const size_t row_values = static_cast<size_t>(planes.channels) * w;
  const int rows = static_cast<int>(
      std::min<size_t>(static_cast<size_t>(span.height()), std::max<size_t>(1, kBandValues / row_values)));
  float* band = sized(fm->band, row_values * rows);
  for (int top = span.top; top < span.bottom; top += rows) {
    const int n = std::min(rows, span.bottom - top);
    const size_t plane = static_cast<size_t>(n) * w;
    for (int k = 0; k < planes.channels; ++k) {
      for (int y = 0; y < n; ++y) {
        planes.read_row(planes.source, k, top + y, span.left, span.right,
                        band + static_cast<size_t>(k) * plane + static_cast<size_t>(y) * w);
      }
    }
    product(band, plane, static_cast<ptrdiff_t>(w), 0, 0, w, n, top - span.top);
  }
}

// Resized logits of the box into fm->resized (box width stride).
void float_box_logits(fast_masks* fm, const prototype_planes& planes, const float* coefficients,
                      const mask_box& box) {
  const mask_box span = proto_span(fm, box);
  const int span_w = span.width();
  float* logits = sized(fm->logits, static_cast<size_t>(span_w) * span.height());
  over_window(fm, planes, span,
              [&](const float* p, size_t plane_stride, ptrdiff_t row_stride, int x0, int y0, int x1, int y1,
                  int first) {
                prototype_logits(coefficients, planes.channels, p, plane_stride, row_stride, x0, y0, x1, y1,
                                 logits + static_cast<size_t>(first) * span_w, span_w);
              });
  float* resized = sized(fm->resized, static_cast<size_t>(box.width()) * box.height());
  bilinear_resize_f32(fm->proto_to_model, logits, span.width(), span.left, span.top, resized, box.width(),
                      box.left, box.top, box.right, box.bottom);
}

// Copies rectangle `r` of a 0/255 window (stride bytes a row) into the arena as the crop
// of its slot; `window` places the window in the source image. Throws std::bad_alloc when
// the arena cannot grow.
void store_crop(fast_masks* fm, mask_crop& crop, const uint8_t* values, int stride, const bilinear_rect& r,
                const mask_box& window) {
  const int w = r.x1 - r.x0;
  const int h = r.y1 - r.y0;
  page_buffer& arena = fm->arena[1 - fm->shown];
  const size_t bytes = static_cast<size_t>(w) * h;
  if (arena.size() - fm->used < bytes && !arena.grow(fm->used + bytes, fm->used)) throw std::bad_alloc();
  uint8_t* out = arena.data() + fm->used;
  for (int row = 0; row < h; ++row) {
    std::memcpy(out + static_cast<size_t>(row) * w, values + static_cast<size_t>(r.y0 + row) * stride + r.x0,
                static_cast<size_t>(w));
  }
  crop = mask_crop{fm->used, window.left + r.x0, window.top + r.y0, w, h};
  fm->used += bytes;
}

}  // namespace

fast_masks* fast_masks_create() { return new (std::nothrow) fast_masks(); }

void fast_masks_destroy(fast_masks* fm) { delete fm; }

void fast_masks_begin(fast_masks* fm) {
  fm->used = 0;
  fm->active = false;
}

bool fast_masks_prepare(fast_masks* fm, int proto_w, int proto_h, const rknn_app_context_t* ctx,
                        const letterbox_t* letter_box) {
  if (!ready_plan(&fm->proto_to_model, fm->proto_to_model_size, proto_w, proto_h, ctx->model_width,
                  ctx->model_height)) {
    return false;
  }
  const long long cropped_w = static_cast<long long>(ctx->model_width) - 2LL * letter_box->x_pad;
  const long long cropped_h = static_cast<long long>(ctx->model_height) - 2LL * letter_box->y_pad;
  // No image area (the masks cannot be stored): the decoder's own check empties the list.
  if (cropped_w <= 0 || cropped_h <= 0 || ctx->src_width <= 0 || ctx->src_height <= 0) return true;
  return ready_plan(&fm->crop_to_source, fm->crop_to_source_size, static_cast<int>(cropped_w),
                    static_cast<int>(cropped_h), ctx->src_width, ctx->src_height);
}

box_mask_stats fast_float_box_mask(fast_masks* fm, const prototype_planes& planes, const float* coefficients,
                                   const mask_box& box) {
  box_mask_stats stats{0, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  if (box.empty()) return stats;
  float_box_logits(fm, planes, coefficients, box);
  const size_t n = static_cast<size_t>(box.width()) * box.height();
  const float* resized = fm->resized.data();
  uint8_t* mask = sized(fm->box_mask, n);
  for (size_t i = 0; i < n; ++i) {
    const float logit = resized[i];
    stats.least = std::min(stats.least, logit);
    stats.greatest = std::max(stats.greatest, logit);
    const bool inside = logit > 0.0f;
    mask[i] = inside ? 255 : 0;
    stats.set += inside ? 1 : 0;
  }
  return stats;
}

bool fast_float_box_has_mask(fast_masks* fm, const prototype_planes& planes, const float* coefficients,
                             const mask_box& box) {
  if (box.empty()) return false;
  float_box_logits(fm, planes, coefficients, box);
  const size_t n = static_cast<size_t>(box.width()) * box.height();
  const float* resized = fm->resized.data();
  for (size_t i = 0; i < n; ++i) {
    if (resized[i] > 0.0f) return true;
  }
  return false;
}

void fast_sign_window(fast_masks* fm, const prototype_planes& planes, const float* coefficients,
                      const mask_box& box) {
  if (box.empty()) return;
  const mask_box span = proto_span(fm, box);
  const int span_w = span.width();
  uint8_t* signs = sized(fm->signs, static_cast<size_t>(span_w) * span.height());
  over_window(fm, planes, span,
              [&](const float* p, size_t plane_stride, ptrdiff_t row_stride, int x0, int y0, int x1, int y1,
                  int first) {
                prototype_signs(coefficients, planes.channels, p, plane_stride, row_stride, x0, y0, x1, y1,
                                signs + static_cast<size_t>(first) * span_w, span_w);
              });
}

void fast_sign_box_mask(fast_masks* fm, const mask_box& box) {
  if (box.empty()) return;
  const mask_box span = proto_span(fm, box);
  const size_t n = static_cast<size_t>(box.width()) * box.height();
  uint8_t* resized = sized(fm->resized8, n);
  bilinear_resize_u8(fm->proto_to_model, fm->signs.data(), span.width(), span.left, span.top, resized, box.width(),
                     box.left, box.top, box.right, box.bottom);
  uint8_t* mask = sized(fm->box_mask, n);
  for (size_t i = 0; i < n; ++i) mask[i] = resized[i] != 0 ? 255 : 0;
}

void fast_store_mask(fast_masks* fm, int slot, const mask_box& box, const rknn_app_context_t* ctx,
                     const letterbox_t* letter_box) {
  mask_crop& crop = fm->crops[slot];
  crop = mask_crop{0, 0, 0, 0, 0};
  const int x_pad = letter_box->x_pad;
  const int y_pad = letter_box->y_pad;
  const int cropped_w = ctx->model_width - 2 * x_pad;
  const int cropped_h = ctx->model_height - 2 * y_pad;
  // The part of the box inside the image area, in coordinates of the area without the border.
  const mask_box inner{std::max(box.left, x_pad) - x_pad, std::max(box.top, y_pad) - y_pad,
                       std::min(box.right, x_pad + cropped_w) - x_pad, std::min(box.bottom, y_pad + cropped_h) - y_pad};
  if (box.empty() || inner.empty()) return;
  const uint8_t* box_mask = fm->box_mask.data();
  const int box_w = box.width();

  // Source window and the model-mask window its taps read. With no border and the model's
  // size the mask passes unchanged.
  const bool unchanged = x_pad == 0 && y_pad == 0 && ctx->src_width == ctx->model_width &&
                         ctx->src_height == ctx->model_height;
  mask_box window = inner;
  if (!unchanged) {
    const bilinear_plan& plan = fm->crop_to_source;
    outputs_reaching(ctx->src_width, inner.left, inner.right,
                     [&plan](int d, int* s0, int* s1) { bilinear_src_cols(plan, d, d + 1, s0, s1); }, &window.left,
                     &window.right);
    outputs_reaching(ctx->src_height, inner.top, inner.bottom,
                     [&plan](int d, int* s0, int* s1) { bilinear_src_rows(plan, d, d + 1, s0, s1); }, &window.top,
                     &window.bottom);
    if (window.empty()) return;
    mask_box taps;
    bilinear_src_cols(plan, window.left, window.right, &taps.left, &taps.right);
    bilinear_src_rows(plan, window.top, window.bottom, &taps.top, &taps.bottom);
    // The model mask over the taps: the box's bytes where the box is, 0 around it.
    const int taps_w = taps.width();
    uint8_t* crop_window = sized(fm->crop_window, static_cast<size_t>(taps_w) * taps.height());
    std::memset(crop_window, 0, static_cast<size_t>(taps_w) * taps.height());
    const int x0 = std::max(inner.left, taps.left), x1 = std::min(inner.right, taps.right);
    const int y0 = std::max(inner.top, taps.top), y1 = std::min(inner.bottom, taps.bottom);
    for (int y = y0; y < y1 && x0 < x1; ++y) {
      const uint8_t* src = box_mask + static_cast<size_t>(y + y_pad - box.top) * box_w + (x0 + x_pad - box.left);
      std::memcpy(crop_window + static_cast<size_t>(y - taps.top) * taps_w + (x0 - taps.left), src,
                  static_cast<size_t>(x1 - x0));
    }
    // The resize, the 0/255 limit and the non-zero rectangle in one pass over the window.
    uint8_t* source = sized(fm->source_window, static_cast<size_t>(window.width()) * window.height());
    const bilinear_rect nonzero = bilinear_resize_u8_limited(fm->crop_to_source, crop_window, taps_w, taps.left,
                                                             taps.top, source, window.width(), window.left,
                                                             window.top, window.right, window.bottom);
    if (nonzero.empty()) return;
    store_crop(fm, crop, source, window.width(), nonzero, window);
    return;
  }

  // The box mask itself (0/255 already): its non-zero rectangle. Without a border the
  // window's coordinates are the box's own.
  const uint8_t* values = box_mask + static_cast<size_t>(inner.top - box.top) * box_w + (inner.left - box.left);
  const int values_stride = box_w;
  int min_x = window.width(), min_y = window.height(), max_x = -1, max_y = -1;
  for (int y = 0; y < window.height(); ++y) {
    const uint8_t* row = values + static_cast<size_t>(y) * values_stride;
    int first = 0;
    while (first < window.width() && row[first] == 0) ++first;
    if (first == window.width()) continue;
    int last = window.width() - 1;
    while (row[last] == 0) --last;
    min_x = std::min(min_x, first);
    max_x = std::max(max_x, last);
    if (min_y > y) min_y = y;
    max_y = y;
  }
  if (max_x < 0) return;
  store_crop(fm, crop, values, values_stride, bilinear_rect{min_x, min_y, max_x + 1, max_y + 1}, window);
}

const uint8_t* fast_mask_bytes(const fast_masks* fm, const mask_crop& crop) {
  return fm->arena[1 - fm->shown].data() + crop.offset;
}

void fast_masks_commit(fast_masks* fm) { fm->shown = 1 - fm->shown; }
