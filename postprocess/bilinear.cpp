// Bilinear resize kernels with the arithmetic of cv::resize INTER_LINEAR on x86-64, written
// so that every architecture computes the same bytes: portable C++ here, the 8-bit row
// passes at this processor's level (utils/kernels/bilinear_rows*), each level giving the
// bytes of its portable loops.
#include "postprocess/bilinear.h"

#include <cmath>
#include <cstring>
#include <new>

#include "utils/kernels/cpu_level.h"

// Arithmetic (established against cv::resize, single channel):
// - Per axis, scale = 1 / (dst / src) in double; output index d has
//   f = (float)((d + 0.5) * scale - 0.5), s = floor(f), f -= s.
//   Horizontally, s < 0 gives s = 0, f = 0 and s >= src_w - 1 gives s = src_w - 1, f = 0.
//   Vertically the weights keep the unclamped f; only the row indices s, s + 1 are clamped.
//   The taps s and s + 1, clamped into the source, are both read, even with weight 0.
// - 8-bit: weights w0 = round((1 - f) * 2048), w1 = round(f * 2048) (ties to even);
//   row value h = S[s0] * w0 + S[s1] * w1; output
//   (((w0y * (h0 >> 4)) >> 16) + ((w1y * (h1 >> 4)) >> 16) + 2) >> 2, saturated to 0..255.
// - float: weights 1 - f and f; h = S[s0] * w0 + S[s1] * w1, output h0 * w0y + h1 * w1y,
//   each product and sum rounded on its own.
// - Equal sizes copy. Exactly half the size in both axes averages 2x2 blocks a b / c d:
//   8-bit (a + b + c + d + 2) >> 2 (what interpolation would give too); float
//   ((a + b) + (c + d)) * 0.25 in the output columns below dst_w rounded down to a multiple
//   of 4, ((((+0 + a) + b) + c) + d) * 0.25 in the rest.

namespace {

constexpr int kWeightBits = 11;
constexpr float kWeightScale = static_cast<float>(1 << kWeightBits);

// Nearest 16-bit integer, ties to even.
int16_t round_to_int16(float v) {
  const float r = std::nearbyint(v);
  if (r >= 32767.0f) return 32767;
  if (r <= -32768.0f) return -32768;
  return static_cast<int16_t>(r);
}

// Fills the taps of one axis; clamp_weights selects the horizontal rule at the borders.
void fill_axis(bilinear_axis* axis, int src, int dst, bool clamp_weights) {
  axis->first.resize(dst);
  axis->second.resize(dst);
  axis->weight_u8.resize(2 * static_cast<size_t>(dst));
  axis->weight_f32.resize(2 * static_cast<size_t>(dst));
  const double scale = 1.0 / (static_cast<double>(dst) / static_cast<double>(src));
  for (int d = 0; d < dst; ++d) {
    const double pos = (static_cast<double>(d) + 0.5) * scale;
    float f = static_cast<float>(pos - 0.5);
    int s = static_cast<int>(std::floor(f));
    f = f - static_cast<float>(s);
    if (clamp_weights) {
      if (s < 0) {
        s = 0;
        f = 0.0f;
      }
      if (s >= src - 1) {
        s = src - 1;
        f = 0.0f;
      }
    }
    const int s0 = s < 0 ? 0 : (s > src - 1 ? src - 1 : s);
    const int s1 = s + 1 < 0 ? 0 : (s + 1 > src - 1 ? src - 1 : s + 1);
    axis->first[d] = s0;
    axis->second[d] = s1;
    const float w0 = 1.0f - f;
    axis->weight_f32[2 * d] = w0;
    axis->weight_f32[2 * d + 1] = f;
    axis->weight_u8[2 * d] = round_to_int16(w0 * kWeightScale);
    axis->weight_u8[2 * d + 1] = round_to_int16(f * kWeightScale);
  }
}

void clear_axis(bilinear_axis* axis) {
  axis->first.clear();
  axis->second.clear();
  axis->weight_u8.clear();
  axis->weight_f32.clear();
}

void span(const bilinear_plan& plan, const bilinear_axis& axis, int dst, int d0, int d1, int* s0, int* s1) {
  if (d0 < 0) d0 = 0;
  if (d1 > dst) d1 = dst;
  if (d0 >= d1) {
    *s0 = 0;
    *s1 = 0;
    return;
  }
  switch (plan.path) {
    case BILINEAR_COPY:
      *s0 = d0;
      *s1 = d1;
      return;
    case BILINEAR_HALVE:
      *s0 = 2 * d0;
      *s1 = 2 * d1;
      return;
    case BILINEAR_INTERPOLATE:
      break;
  }
  *s0 = axis.first[d0];
  *s1 = axis.second[d1 - 1] + 1;
}

bool window_valid(const bilinear_plan& plan, int x0, int y0, int x1, int y1) {
  return plan.dst_w > 0 && plan.dst_h > 0 && x0 >= 0 && y0 >= 0 && x0 < x1 && y0 < y1 && x1 <= plan.dst_w &&
         y1 <= plan.dst_h;
}

// Source row y of the full image in the caller's view, shifted so that index x - src_x0
// is column x.
template <typename T>
const T* view_row(const T* src, ptrdiff_t stride, int src_y0, int y) {
  return src + static_cast<ptrdiff_t>(y - src_y0) * stride;
}

// The two scratch rows of the vertical pass and the source rows they hold; rows advance
// monotonically, so each source row is resampled once per call.
template <typename H>
struct row_pair {
  H* slot[2];
  int held[2] = {-1, -1};

  // Makes sure source rows r0 and r1 are resampled; returns their slots.
  template <typename Resample>
  void fetch(int r0, int r1, int* k0, int* k1, Resample resample) {
    int a = held[0] == r0 ? 0 : (held[1] == r0 ? 1 : -1);
    int b = held[0] == r1 ? 0 : (held[1] == r1 ? 1 : -1);
    if (a < 0) {
      a = b == 0 ? 1 : 0;
      resample(r0, slot[a]);
      held[a] = r0;
      if (r1 == r0) b = a;
    }
    if (b < 0) {
      b = 1 - a;
      resample(r1, slot[b]);
      held[b] = r1;
    }
    *k0 = a;
    *k1 = b;
  }
};

template <typename T>
void copy_window(const bilinear_plan& plan, const T* src, ptrdiff_t src_stride, int src_x0, int src_y0, T* dst,
                 ptrdiff_t dst_stride, int x0, int y0, int x1, int y1) {
  (void)plan;
  const size_t bytes = static_cast<size_t>(x1 - x0) * sizeof(T);
  for (int y = y0; y < y1; ++y) {
    std::memcpy(dst + static_cast<ptrdiff_t>(y - y0) * dst_stride,
                view_row(src, src_stride, src_y0, y) + (x0 - src_x0), bytes);
  }
}

// The rectangle of the limited rows seen so far: each row reports its first and last
// non-zero column.
struct limit_bounds {
  bilinear_rect rect{0, 0, 0, 0};
  bool any = false;
  void add_row(int y, int first, int last) {
    if (first > last) return;
    if (!any) {
      rect = bilinear_rect{first, y, last + 1, y + 1};
      any = true;
      return;
    }
    if (first < rect.x0) rect.x0 = first;
    if (last + 1 > rect.x1) rect.x1 = last + 1;
    rect.y1 = y + 1;
  }
};

// The limit of a row written by another path, and its extent.
void limit_row(uint8_t* row, int n, int* first, int* last) {
  for (int i = 0; i < n; ++i) row[i] = row[i] != 0 ? 255 : 0;
  bilinear_rows::nonzero_extent(row, 0, n, first, last);
}

// The 8-bit row passes of this processor's level.
const bilinear_rows::RowPasses& passes_u8() {
  static const bilinear_rows::RowPasses passes = bilinear_rows::row_passes(cpu_level());
  return passes;
}

// The vertical passes (float here, 8-bit in utils/kernels/) run in blocks of kBlock outputs
// with a constant trip count and unaliased pointers, which the compiler vectorises at -O2 as
// well; the rest one by one. The horizontal passes gather, one output at a time, where the
// 8-bit one cannot take its outputs eight at a time from a window of the source row.
constexpr int kBlock = 16;

// Horizontal pass, 8-bit: h[i] = (S[first] * w0 + S[second] * w1) >> 4, with source column
// x at s[x - offset].
void horizontal_u8(const uint8_t* __restrict s, int offset, const int32_t* __restrict first,
                   const int32_t* __restrict second, const int16_t* __restrict w, int16_t* __restrict h, int n) {
  for (int i = 0; i < n; ++i) {
    const int32_t v = s[first[i] - offset] * w[2 * i] + s[second[i] - offset] * w[2 * i + 1];
    h[i] = static_cast<int16_t>(v >> 4);
  }
}

// The 8-bit horizontal pass of one call's outputs: the groups made for them at the level,
// the outputs after the groups one by one.
struct horizontal_u8_groups {
  bilinear_rows::HorizontalGroups kernel;
  const bilinear_rows::TapGroup* groups;
  int made;

  horizontal_u8_groups(bilinear_plan& plan, const int32_t* first, const int32_t* second, const int16_t* w, int n,
                       int offset)
      : kernel(passes_u8().horizontal_groups), groups(plan.groups_u8.data()) {
    made = bilinear_rows::make_groups(first, second, w, n, offset, plan.groups_u8.data());
  }
  void operator()(const uint8_t* s, int offset, const int32_t* first, const int32_t* second, const int16_t* w,
                  int16_t* h, int n) const {
    const int done = 8 * made;
    if (made > 0) kernel(s, groups, made, h);
    horizontal_u8(s, offset, first + done, second + done, w + 2 * done, h + done, n - done);
  }
};

inline float combine_f32(float h0, float h1, float b0, float b1) {
  const float p = h0 * b0;
  const float q = h1 * b1;
  return p + q;
}

// Horizontal pass, float: h[i] = S[first] * w0 + S[second] * w1.
void horizontal_f32(const float* __restrict s, int offset, const int32_t* __restrict first,
                    const int32_t* __restrict second, const float* __restrict w, float* __restrict h, int n) {
  for (int i = 0; i < n; ++i) h[i] = combine_f32(s[first[i] - offset], s[second[i] - offset], w[2 * i], w[2 * i + 1]);
}

void vertical_f32(const float* __restrict h0, const float* __restrict h1, float b0, float b1,
                  float* __restrict out, int n) {
  int i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (int j = 0; j < kBlock; ++j) out[i + j] = combine_f32(h0[i + j], h1[i + j], b0, b1);
  }
  for (; i < n; ++i) out[i] = combine_f32(h0[i], h1[i], b0, b1);
}

// The interpolating path of both element types: each source row the window needs is
// resampled horizontally once into one of two kept rows, and each output row is the
// vertical combination of its two.
template <typename T, typename Row, typename Weight, typename Horizontal, typename Vertical>
void interpolate(bilinear_plan& plan, const std::vector<Weight>& x_weights, const std::vector<Weight>& y_weights,
                 std::vector<Row>& row_buffer, const T* src, ptrdiff_t src_stride, int src_x0, int src_y0, T* dst,
                 ptrdiff_t dst_stride, int x0, int y0, int x1, int y1, Horizontal horizontal, Vertical vertical) {
  const int n = x1 - x0;
  const int32_t* first = plan.x.first.data() + x0;
  const int32_t* second = plan.x.second.data() + x0;
  const Weight* wx = x_weights.data() + 2 * static_cast<ptrdiff_t>(x0);
  row_pair<Row> rows;
  rows.slot[0] = row_buffer.data();
  rows.slot[1] = row_buffer.data() + plan.dst_w;
  auto resample = [&](int r, Row* h) { horizontal(view_row(src, src_stride, src_y0, r), src_x0, first, second, wx, h, n); };
  for (int y = y0; y < y1; ++y) {
    int k0 = 0, k1 = 0;
    rows.fetch(plan.y.first[y], plan.y.second[y], &k0, &k1, resample);
    vertical(rows.slot[k0], rows.slot[k1], y_weights[2 * y], y_weights[2 * y + 1],
             dst + static_cast<ptrdiff_t>(y - y0) * dst_stride, n);
  }
}

// The interpolating path with the limit fused into the vertical pass.
bilinear_rect interpolate_u8_limited(bilinear_plan& plan, const uint8_t* src, ptrdiff_t src_stride, int src_x0,
                                     int src_y0, uint8_t* dst, ptrdiff_t dst_stride, int x0, int y0, int x1, int y1) {
  const int n = x1 - x0;
  const int32_t* first = plan.x.first.data() + x0;
  const int32_t* second = plan.x.second.data() + x0;
  const int16_t* wx = plan.x.weight_u8.data() + 2 * static_cast<ptrdiff_t>(x0);
  row_pair<int16_t> rows;
  rows.slot[0] = plan.rows_u8.data();
  rows.slot[1] = plan.rows_u8.data() + plan.dst_w;
  const horizontal_u8_groups horizontal(plan, first, second, wx, n, src_x0);
  auto resample = [&](int r, int16_t* h) {
    horizontal(view_row(src, src_stride, src_y0, r), src_x0, first, second, wx, h, n);
  };
  const bilinear_rows::VerticalLimited vertical = passes_u8().vertical_limited;
  limit_bounds bounds;
  for (int y = y0; y < y1; ++y) {
    int k0 = 0, k1 = 0;
    rows.fetch(plan.y.first[y], plan.y.second[y], &k0, &k1, resample);
    int a = 0, b = 0;
    vertical(rows.slot[k0], rows.slot[k1], plan.y.weight_u8[2 * y], plan.y.weight_u8[2 * y + 1],
                        dst + static_cast<ptrdiff_t>(y - y0) * dst_stride, n, &a, &b);
    bounds.add_row(y - y0, a, b);
  }
  return bounds.rect;
}

}  // namespace

bool bilinear_plan_init(bilinear_plan* plan, int src_w, int src_h, int dst_w, int dst_h) {
  if (plan == nullptr) return false;
  plan->src_w = plan->src_h = plan->dst_w = plan->dst_h = 0;
  plan->path = BILINEAR_INTERPOLATE;
  plan->halve_pairwise_end = 0;
  clear_axis(&plan->x);
  clear_axis(&plan->y);
  if (src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return false;
  if (src_w > BILINEAR_MAX_SIDE || src_h > BILINEAR_MAX_SIDE || dst_w > BILINEAR_MAX_SIDE ||
      dst_h > BILINEAR_MAX_SIDE) {
    return false;
  }
  try {
    if (src_w == dst_w && src_h == dst_h) {
      plan->path = BILINEAR_COPY;
    } else if (src_w == 2 * dst_w && src_h == 2 * dst_h) {
      plan->path = BILINEAR_HALVE;
      plan->halve_pairwise_end = dst_w - dst_w % 4;
    } else {
      fill_axis(&plan->x, src_w, dst_w, true);
      fill_axis(&plan->y, src_h, dst_h, false);
      plan->rows_u8.resize(2 * static_cast<size_t>(dst_w));
      plan->rows_f32.resize(2 * static_cast<size_t>(dst_w));
      plan->groups_u8.resize(static_cast<size_t>(dst_w) / 8);
    }
  } catch (const std::bad_alloc&) {
    clear_axis(&plan->x);
    clear_axis(&plan->y);
    plan->path = BILINEAR_INTERPOLATE;
    return false;
  }
  plan->src_w = src_w;
  plan->src_h = src_h;
  plan->dst_w = dst_w;
  plan->dst_h = dst_h;
  return true;
}

void bilinear_src_cols(const bilinear_plan& plan, int d0, int d1, int* s0, int* s1) {
  span(plan, plan.x, plan.dst_w, d0, d1, s0, s1);
}

void bilinear_src_rows(const bilinear_plan& plan, int d0, int d1, int* s0, int* s1) {
  span(plan, plan.y, plan.dst_h, d0, d1, s0, s1);
}

void bilinear_resize_u8(bilinear_plan& plan, const uint8_t* src, ptrdiff_t src_stride, int src_x0, int src_y0,
                        uint8_t* dst, ptrdiff_t dst_stride, int x0, int y0, int x1, int y1) {
  if (!window_valid(plan, x0, y0, x1, y1)) return;
  const int n = x1 - x0;
  if (plan.path == BILINEAR_COPY) {
    copy_window(plan, src, src_stride, src_x0, src_y0, dst, dst_stride, x0, y0, x1, y1);
    return;
  }
  if (plan.path == BILINEAR_HALVE) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* a = view_row(src, src_stride, src_y0, 2 * y) + (2 * x0 - src_x0);
      const uint8_t* c = view_row(src, src_stride, src_y0, 2 * y + 1) + (2 * x0 - src_x0);
      uint8_t* out = dst + static_cast<ptrdiff_t>(y - y0) * dst_stride;
      for (int i = 0; i < n; ++i) {
        const int sum = a[2 * i] + a[2 * i + 1] + c[2 * i] + c[2 * i + 1];
        out[i] = static_cast<uint8_t>((sum + 2) >> 2);
      }
    }
    return;
  }
  const horizontal_u8_groups horizontal(plan, plan.x.first.data() + x0, plan.x.second.data() + x0,
                                        plan.x.weight_u8.data() + 2 * static_cast<ptrdiff_t>(x0), n, src_x0);
  interpolate(plan, plan.x.weight_u8, plan.y.weight_u8, plan.rows_u8, src, src_stride, src_x0, src_y0, dst,
              dst_stride, x0, y0, x1, y1, horizontal, passes_u8().vertical);
}

void bilinear_resize_f32(bilinear_plan& plan, const float* src, ptrdiff_t src_stride, int src_x0, int src_y0,
                         float* dst, ptrdiff_t dst_stride, int x0, int y0, int x1, int y1) {
  if (!window_valid(plan, x0, y0, x1, y1)) return;
  const int n = x1 - x0;
  if (plan.path == BILINEAR_COPY) {
    copy_window(plan, src, src_stride, src_x0, src_y0, dst, dst_stride, x0, y0, x1, y1);
    return;
  }
  if (plan.path == BILINEAR_HALVE) {
    // Columns [x0, split) are summed pairwise, [split, x1) left to right from +0.
    int split = plan.halve_pairwise_end;
    if (split < x0) split = x0;
    if (split > x1) split = x1;
    for (int y = y0; y < y1; ++y) {
      const float* a = view_row(src, src_stride, src_y0, 2 * y) + (2 * x0 - src_x0);
      const float* c = view_row(src, src_stride, src_y0, 2 * y + 1) + (2 * x0 - src_x0);
      float* out = dst + static_cast<ptrdiff_t>(y - y0) * dst_stride;
      int i = 0;
      for (; i < split - x0; ++i) {
        const float top = a[2 * i] + a[2 * i + 1];
        const float bottom = c[2 * i] + c[2 * i + 1];
        const float sum = top + bottom;
        out[i] = sum * 0.25f;
      }
      for (; i < n; ++i) {
        // The sum starts at +0: four -0 give +0 here (and -0 in the columns above).
        const float s1 = 0.0f + a[2 * i];
        const float s2 = s1 + a[2 * i + 1];
        const float s3 = s2 + c[2 * i];
        const float sum = s3 + c[2 * i + 1];
        out[i] = sum * 0.25f;
      }
    }
    return;
  }
  interpolate(plan, plan.x.weight_f32, plan.y.weight_f32, plan.rows_f32, src, src_stride, src_x0, src_y0, dst,
              dst_stride, x0, y0, x1, y1, horizontal_f32, vertical_f32);
}

bilinear_rect bilinear_resize_u8_limited(bilinear_plan& plan, const uint8_t* src, ptrdiff_t src_stride, int src_x0,
                                         int src_y0, uint8_t* dst, ptrdiff_t dst_stride, int x0, int y0, int x1,
                                         int y1) {
  if (!window_valid(plan, x0, y0, x1, y1)) return bilinear_rect{0, 0, 0, 0};
  if (plan.path == BILINEAR_INTERPOLATE) {
    return interpolate_u8_limited(plan, src, src_stride, src_x0, src_y0, dst, dst_stride, x0, y0, x1, y1);
  }
  // Copies and halvings: each row is limited while it is still in the cache.
  limit_bounds bounds;
  for (int y = y0; y < y1; ++y) {
    bilinear_resize_u8(plan, src, src_stride, src_x0, src_y0, dst + static_cast<ptrdiff_t>(y - y0) * dst_stride,
                       dst_stride, x0, y, x1, y + 1);
    int a = 0, b = 0;
    limit_row(dst + static_cast<ptrdiff_t>(y - y0) * dst_stride, x1 - x0, &a, &b);
    bounds.add_row(y - y0, a, b);
  }
  return bounds.rect;
}
