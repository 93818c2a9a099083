// The bilinear resize's 8-bit row passes with NEON: eight horizontal outputs per two table
// lookups in a 16-byte window and the widening products of the lanes added in pairs, sixteen
// vertical outputs per step (widening products narrowed to their high halves, a 16-bit sum
// and shift, a saturating narrow, or a compare whose narrowed mask also gives the row's
// extent). The outputs after the last group, and rows shorter than a vertical step, go through
// the portable loops.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "utils/kernels/bilinear_rows.h"

namespace bilinear_rows {

namespace {

// Four values from one half of a group's control and weights: 32-bit sums of lane pairs.
inline int32x4_t four_values(uint8x16_t window, const uint8_t* control, const int16_t* weights) {
  const int16x8_t pairs = vreinterpretq_s16_u8(vqtbl1q_u8(window, vld1q_u8(control)));
  const int16x8_t w = vld1q_s16(weights);
  const int32x4_t lo = vmull_s16(vget_low_s16(pairs), vget_low_s16(w));
  const int32x4_t hi = vmull_high_s16(pairs, w);
  return vpaddq_s32(lo, hi);
}

// (a * b) >> 16 in each of eight 16-bit lanes.
inline int16x8_t high_products(int16x8_t a, int16x8_t b) {
  return vshrn_high_n_s32(vshrn_n_s32(vmull_s16(vget_low_s16(a), vget_low_s16(b)), 16), vmull_high_s16(a, b), 16);
}

// Eight outputs before the limit, as 16-bit lanes: (p + q + 2) >> 2 in 16 bits.
inline int16x8_t sums8(const int16_t* h0, const int16_t* h1, int16x8_t b0, int16x8_t b1) {
  const int16x8_t p = high_products(vld1q_s16(h0), b0);
  const int16x8_t q = high_products(vld1q_s16(h1), b1);
  return vshrq_n_s16(vaddq_s16(vaddq_s16(p, q), vdupq_n_s16(2)), 2);
}

}  // namespace

void horizontal_groups_neon(const uint8_t* row, const TapGroup* groups, int n, int16_t* h) {
  for (int g = 0; g < n; ++g) {
    const TapGroup& t = groups[g];
    const uint8x16_t window = vld1q_u8(row + t.base);
    const int32x4_t lo = four_values(window, t.control, t.weights);
    const int32x4_t hi = four_values(window, t.control + 16, t.weights + 8);
    // The narrowing shift keeps the low 16 bits of each value >> 4.
    vst1q_s16(h + 8 * g, vshrn_high_n_s32(vshrn_n_s32(lo, 4), hi, 4));
  }
}

void vertical_neon(const int16_t* h0, const int16_t* h1, int16_t b0, int16_t b1, uint8_t* out, int n) {
  if (n < 16) {
    vertical_portable(h0, h1, b0, b1, out, n);
    return;
  }
  const int16x8_t w0 = vdupq_n_s16(b0), w1 = vdupq_n_s16(b1);
  // The last step ends with the row, overlapping the one before: it writes the same bytes.
  for (int i = 0;; i += 16) {
    if (i > n - 16) i = n - 16;
    const uint8x8_t lo = vqmovun_s16(sums8(h0 + i, h1 + i, w0, w1));
    vst1q_u8(out + i, vqmovun_high_s16(lo, sums8(h0 + i + 8, h1 + i + 8, w0, w1)));
    if (i == n - 16) break;
  }
}

void vertical_limited_neon(const int16_t* h0, const int16_t* h1, int16_t b0, int16_t b1, uint8_t* out, int n,
                           int* first, int* last) {
  if (n < 16) {
    vertical_limited_portable(h0, h1, b0, b1, out, n, first, last);
    return;
  }
  const int16x8_t w0 = vdupq_n_s16(b0), w1 = vdupq_n_s16(b1);
  const int16x8_t zero = vdupq_n_s16(0);
  int a = -1, b = -1;
  // The last step ends with the row, overlapping the one before: it writes the same bytes,
  // and its non-zero bytes are none before the first found nor after the last.
  for (int i = 0;; i += 16) {
    if (i > n - 16) i = n - 16;
    // Lanes above 0 become all ones, narrowed to the byte 255.
    const uint8x8_t lo = vmovn_u16(vcgtq_s16(sums8(h0 + i, h1 + i, w0, w1), zero));
    const uint8x16_t v = vmovn_high_u16(lo, vcgtq_s16(sums8(h0 + i + 8, h1 + i + 8, w0, w1), zero));
    vst1q_u8(out + i, v);
    // Four bits per byte, byte j at bits 4j..4j+3.
    const uint64_t bits = vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(v), 4)), 0);
    if (bits != 0) {
      if (a < 0) a = i + __builtin_ctzll(bits) / 4;
      b = i + 15 - __builtin_clzll(bits) / 4;
    }
    if (i == n - 16) break;
  }
  if (a < 0) {
    *first = 1;
    *last = 0;
    return;
  }
  *first = a;
  *last = b;
}

}  // namespace bilinear_rows

#endif  // __aarch64__
