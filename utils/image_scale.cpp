// The CPU bilinear scaler of interleaved 8-bit planes: per-column taps, the gathered bytes
// of each source row, and the weighting of four neighbours in float, vectorised for x86-64
// (AVX2 with FMA, chosen at run time) and AArch64 (NEON) beside the portable loop.
#include "utils/image_scale.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace image_scale {

namespace {

// One output column or row: the source sample at or before the position (near), its
// neighbour (far: the next one, or the previous one at the last sample) and the weight of
// the far one.
struct Tap {
  int near_index;
  int far_index;
  float weight;
};

Tap tap_at(int i, float ratio, int crop_start, int last) {
  const float t = static_cast<float>(i) * ratio;
  const float ti = std::trunc(t);
  int a = crop_start + static_cast<int>(ti);
  if (a > last) a = last;
  int b = (a == last) ? a - 1 : a + 1;
  if (b < 0) b = 0;
  return {a, b, t - ti};
}

// One channel value from the four neighbours: p11/p21 the near/far samples of the first
// source row, p12/p22 those of the second, fx/fy the weights of the far samples.
inline unsigned char weigh(float p11, float p21, float p12, float p22, float fx, float ifx,
                           float fy, float ify) {
  float value = p21 * fx * ify;
  value = std::fmaf(ify, p11 * ifx, value);
  value = std::fmaf(ifx, p12 * fy, value);
  value = std::fmaf(fy, p22 * fx, value);
  // The weights sum to one; the clamp only keeps a rounding excess from wrapping.
  if (value > 255.0f) value = 255.0f;
  if (value < 0.0f) value = 0.0f;
  return static_cast<unsigned char>(value);
}

// ---------------------------------------------------------------- row weighting kernels
// out[k] for n elements from the gathered near/far bytes of the two source rows (n1, f1,
// n2, f2), the per-element column weights fx and 1 - fx, and the row weights fy and 1 - fy.

using WeighRow = void (*)(const unsigned char* n1, const unsigned char* f1,
                          const unsigned char* n2, const unsigned char* f2, const float* fx,
                          const float* ifx, float fy, float ify, unsigned char* out, int n);

void weigh_row_portable(const unsigned char* n1, const unsigned char* f1,
                        const unsigned char* n2, const unsigned char* f2, const float* fx,
                        const float* ifx, float fy, float ify, unsigned char* out, int n) {
  for (int k = 0; k < n; k++) {
    out[k] = weigh(static_cast<float>(n1[k]), static_cast<float>(f1[k]),
                   static_cast<float>(n2[k]), static_cast<float>(f2[k]), fx[k], ifx[k], fy, ify);
  }
}

#if defined(__x86_64__)

__attribute__((target("avx2,fma"))) inline __m256 load8_as_float(const unsigned char* p) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
}

// Eight elements at a time with the same operations in the same order as weigh(); the
// scalar tail inlines weigh() with hardware fused multiply-adds.
__attribute__((target("avx2,fma"))) void weigh_row_avx2(
    const unsigned char* n1, const unsigned char* f1, const unsigned char* n2,
    const unsigned char* f2, const float* fx, const float* ifx, float fy, float ify,
    unsigned char* out, int n) {
  const __m256 vfy = _mm256_set1_ps(fy);
  const __m256 vify = _mm256_set1_ps(ify);
  const __m256 top = _mm256_set1_ps(255.0f);
  const __m256 bottom = _mm256_setzero_ps();
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256 wx = _mm256_loadu_ps(fx + k);
    const __m256 iwx = _mm256_loadu_ps(ifx + k);
    __m256 value = _mm256_mul_ps(_mm256_mul_ps(load8_as_float(f1 + k), wx), vify);
    value = _mm256_fmadd_ps(vify, _mm256_mul_ps(load8_as_float(n1 + k), iwx), value);
    value = _mm256_fmadd_ps(iwx, _mm256_mul_ps(load8_as_float(n2 + k), vfy), value);
    value = _mm256_fmadd_ps(vfy, _mm256_mul_ps(load8_as_float(f2 + k), wx), value);
    value = _mm256_max_ps(_mm256_min_ps(value, top), bottom);
    const __m256i q = _mm256_cvttps_epi32(value);
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(words, words));
  }
  for (; k < n; k++) {
    out[k] = weigh(static_cast<float>(n1[k]), static_cast<float>(f1[k]),
                   static_cast<float>(n2[k]), static_cast<float>(f2[k]), fx[k], ifx[k], fy, ify);
  }
}

WeighRow pick_weigh_row() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return weigh_row_avx2;
  return weigh_row_portable;
}

#elif defined(__aarch64__)

inline void load8_as_float(const unsigned char* p, float32x4_t* lo, float32x4_t* hi) {
  const uint16x8_t w = vmovl_u8(vld1_u8(p));
  *lo = vcvtq_f32_u32(vmovl_u16(vget_low_u16(w)));
  *hi = vcvtq_f32_u32(vmovl_u16(vget_high_u16(w)));
}

inline uint32x4_t weigh4(float32x4_t p11, float32x4_t p21, float32x4_t p12, float32x4_t p22,
                         float32x4_t wx, float32x4_t iwx, float32x4_t vfy, float32x4_t vify) {
  float32x4_t value = vmulq_f32(vmulq_f32(p21, wx), vify);
  value = vfmaq_f32(value, vify, vmulq_f32(p11, iwx));
  value = vfmaq_f32(value, iwx, vmulq_f32(p12, vfy));
  value = vfmaq_f32(value, vfy, vmulq_f32(p22, wx));
  value = vmaxq_f32(vminq_f32(value, vdupq_n_f32(255.0f)), vdupq_n_f32(0.0f));
  return vcvtq_u32_f32(value);  // truncates, as the scalar conversion does
}

// Eight elements at a time with the same operations in the same order as weigh().
void weigh_row_neon(const unsigned char* n1, const unsigned char* f1, const unsigned char* n2,
                    const unsigned char* f2, const float* fx, const float* ifx, float fy,
                    float ify, unsigned char* out, int n) {
  const float32x4_t vfy = vdupq_n_f32(fy);
  const float32x4_t vify = vdupq_n_f32(ify);
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    float32x4_t a_lo, a_hi, b_lo, b_hi, c_lo, c_hi, d_lo, d_hi;
    load8_as_float(n1 + k, &a_lo, &a_hi);
    load8_as_float(f1 + k, &b_lo, &b_hi);
    load8_as_float(n2 + k, &c_lo, &c_hi);
    load8_as_float(f2 + k, &d_lo, &d_hi);
    const uint32x4_t lo = weigh4(a_lo, b_lo, c_lo, d_lo, vld1q_f32(fx + k), vld1q_f32(ifx + k),
                                 vfy, vify);
    const uint32x4_t hi = weigh4(a_hi, b_hi, c_hi, d_hi, vld1q_f32(fx + k + 4),
                                 vld1q_f32(ifx + k + 4), vfy, vify);
    vst1_u8(out + k, vmovn_u16(vcombine_u16(vmovn_u32(lo), vmovn_u32(hi))));
  }
  for (; k < n; k++) {
    out[k] = weigh(static_cast<float>(n1[k]), static_cast<float>(f1[k]),
                   static_cast<float>(n2[k]), static_cast<float>(f2[k]), fx[k], ifx[k], fy, ify);
  }
}

WeighRow pick_weigh_row() { return weigh_row_neon; }

#else

WeighRow pick_weigh_row() { return weigh_row_portable; }

#endif

WeighRow best_weigh_row() {
  static const WeighRow chosen = pick_weigh_row();
  return chosen;
}

// ---------------------------------------------------------------- the row-by-row scaler

// Gathers of three-byte pixels copy four bytes: one spare byte after the last element.
constexpr size_t kSpare = 4;

// The taps of every element (pixel j, channel c at k = j * channels + c) of an output row.
struct ColumnTaps {
  int32_t* near_offset;  // byte offset in a source row of the element's near sample
  int32_t* far_offset;
  float* fx;   // weight of the far sample
  float* ifx;  // 1 - fx
  int pixels;
  int word_pixels;  // leading pixels whose samples can be read as four-byte words
};

// The near and far bytes of every element of one source row.
struct GatheredRow {
  int row;
  unsigned char* near_bytes;
  unsigned char* far_bytes;
};

void gather(const unsigned char* row, const ColumnTaps& taps, int channels, GatheredRow* out) {
  // Locals, so that the byte stores cannot make the compiler reload the arrays.
  const int32_t* near_offset = taps.near_offset;
  const int32_t* far_offset = taps.far_offset;
  unsigned char* near_bytes = out->near_bytes;
  unsigned char* far_bytes = out->far_bytes;
  int j = 0;
  if (channels == 3 || channels == 4) {
    // Whole pixels as four-byte words, the far sample being the next pixel; with three
    // channels the fourth byte is the next pixel's first, overwritten by the next copy (or
    // landing in the spare byte).
    const int words = taps.word_pixels;
    for (; j < words; j++) {
      const int k = j * channels;
      const unsigned char* p = row + near_offset[k];
      std::memcpy(near_bytes + k, p, 4);
      std::memcpy(far_bytes + k, p + channels, 4);
    }
  }
  const int n = taps.pixels * channels;
  for (int k = j * channels; k < n; k++) {
    near_bytes[k] = row[near_offset[k]];
    far_bytes[k] = row[far_offset[k]];
  }
}

bool overlaps(const unsigned char* a, size_t a_bytes, const unsigned char* b, size_t b_bytes) {
  const uintptr_t a0 = reinterpret_cast<uintptr_t>(a);
  const uintptr_t b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + b_bytes && b0 < a0 + a_bytes;
}

// Pixel by pixel in row order, for a box that shares memory with the source.
void scale_plane_reference(const unsigned char* src, int src_width, int src_height, int channels,
                           int crop_x, int crop_y, int crop_width, int crop_height,
                           unsigned char* dst, int dst_width, int box_x, int box_y, int box_width,
                           int box_height) {
  const float ratio_x = static_cast<float>(crop_width) / static_cast<float>(box_width);
  const float ratio_y = static_cast<float>(crop_height) / static_cast<float>(box_height);
  const size_t src_row = static_cast<size_t>(src_width) * channels;
  const size_t dst_row = static_cast<size_t>(dst_width) * channels;
  const int last_x = src_width - 1;
  const int last_y = src_height - 1;

  for (int i = 0; i < box_height; i++) {
    const Tap ty = tap_at(i, ratio_y, crop_y, last_y);
    const float fy = ty.weight;
    const unsigned char* row1 = src + static_cast<size_t>(ty.near_index) * src_row;
    const unsigned char* row2 = src + static_cast<size_t>(ty.far_index) * src_row;
    unsigned char* out =
        dst + static_cast<size_t>(box_y + i) * dst_row + static_cast<size_t>(box_x) * channels;

    for (int j = 0; j < box_width; j++) {
      const Tap tx = tap_at(j, ratio_x, crop_x, last_x);
      const float fx = tx.weight;
      const unsigned char* p11 = row1 + static_cast<size_t>(tx.near_index) * channels;
      const unsigned char* p21 = row1 + static_cast<size_t>(tx.far_index) * channels;
      const unsigned char* p12 = row2 + static_cast<size_t>(tx.near_index) * channels;
      const unsigned char* p22 = row2 + static_cast<size_t>(tx.far_index) * channels;
      for (int c = 0; c < channels; c++) {
        out[static_cast<size_t>(j) * channels + c] =
            weigh(static_cast<float>(p11[c]), static_cast<float>(p21[c]),
                  static_cast<float>(p12[c]), static_cast<float>(p22[c]), fx, 1.0f - fx, fy,
                  1.0f - fy);
      }
    }
  }
}

}  // namespace

void scale_plane(const unsigned char* src, int src_width, int src_height, int channels,
                 int crop_x, int crop_y, int crop_width, int crop_height, unsigned char* dst,
                 int dst_width, int box_x, int box_y, int box_width, int box_height,
                 Kernel kernel) {
  const size_t src_row = static_cast<size_t>(src_width) * channels;
  const size_t dst_row = static_cast<size_t>(dst_width) * channels;
  // Rows are gathered before the rows written from them: with shared memory only the
  // pixel-by-pixel order gives the same bytes.
  const size_t written = static_cast<size_t>(box_height - 1) * dst_row +
                         static_cast<size_t>(box_width) * channels;
  if (channels < 1 || channels > 4 ||
      overlaps(src, src_row * static_cast<size_t>(src_height),
               dst + static_cast<size_t>(box_y) * dst_row + static_cast<size_t>(box_x) * channels,
               written)) {
    scale_plane_reference(src, src_width, src_height, channels, crop_x, crop_y, crop_width,
                          crop_height, dst, dst_width, box_x, box_y, box_width, box_height);
    return;
  }
  const WeighRow weigh_row = kernel == Kernel::kPortable ? weigh_row_portable : best_weigh_row();

  const float ratio_x = static_cast<float>(crop_width) / static_cast<float>(box_width);
  const float ratio_y = static_cast<float>(crop_height) / static_cast<float>(box_height);
  const int last_x = src_width - 1;
  const int last_y = src_height - 1;

  // One block for the taps of the whole output row and two gathered source rows, so that
  // every source row is read in one sweep. Without the memory the pixel-by-pixel order
  // gives the same bytes.
  const size_t n = static_cast<size_t>(box_width) * channels;
  std::unique_ptr<unsigned char[]> block(
      new (std::nothrow) unsigned char[n * (2 * sizeof(int32_t) + 2 * sizeof(float)) +
                                       4 * (n + kSpare)]);
  if (!block) {
    scale_plane_reference(src, src_width, src_height, channels, crop_x, crop_y, crop_width,
                          crop_height, dst, dst_width, box_x, box_y, box_width, box_height);
    return;
  }
  ColumnTaps taps;
  taps.near_offset = reinterpret_cast<int32_t*>(block.get());
  taps.far_offset = taps.near_offset + n;
  taps.fx = reinterpret_cast<float*>(taps.far_offset + n);
  taps.ifx = taps.fx + n;
  taps.pixels = box_width;
  taps.word_pixels = 0;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(taps.ifx + n);
  GatheredRow rows[2];
  for (GatheredRow& r : rows) {
    r.row = -1;
    r.near_bytes = bytes;
    r.far_bytes = bytes + n + kSpare;
    bytes += 2 * (n + kSpare);
  }

  for (int j = 0; j < box_width; j++) {
    const Tap tx = tap_at(j, ratio_x, crop_x, last_x);
    const float ifx = 1.0f - tx.weight;
    for (int c = 0; c < channels; c++) {
      const size_t k = static_cast<size_t>(j) * channels + c;
      taps.near_offset[k] = tx.near_index * channels + c;
      taps.far_offset[k] = tx.far_index * channels + c;
      taps.fx[k] = tx.weight;
      taps.ifx[k] = ifx;
    }
    // Up to two pixels before the row's last, the far sample is the next pixel and a word
    // read at either stays inside the row; the near index never decreases along a row, so
    // these pixels are a prefix.
    if (tx.near_index <= last_x - 2) taps.word_pixels = j + 1;
  }

  // The slot holding source row r, gathered unless it is there already; `keep` names a row
  // that must stay.
  auto fetch = [&](int r, int keep) -> const GatheredRow& {
    if (rows[0].row == r) return rows[0];
    if (rows[1].row == r) return rows[1];
    GatheredRow& slot = rows[0].row == keep ? rows[1] : rows[0];
    gather(src + static_cast<size_t>(r) * src_row, taps, channels, &slot);
    slot.row = r;
    return slot;
  };
  for (int i = 0; i < box_height; i++) {
    const Tap ty = tap_at(i, ratio_y, crop_y, last_y);
    const GatheredRow& first = fetch(ty.near_index, ty.far_index);
    const GatheredRow& second = fetch(ty.far_index, ty.near_index);
    unsigned char* out =
        dst + static_cast<size_t>(box_y + i) * dst_row + static_cast<size_t>(box_x) * channels;
    weigh_row(first.near_bytes, first.far_bytes, second.near_bytes, second.far_bytes, taps.fx,
              taps.ifx, ty.weight, 1.0f - ty.weight, out, static_cast<int>(n));
  }
}

}  // namespace image_scale
