// The host RGA scaler's row passes with NEON: one pixel per horizontal step from a single
// 8-byte load, eight values per vertical step.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "utils/kernels/rga_scale_rows.h"

namespace rga_scale {

void horizontal_packed_neon(const uint8_t *row, const PixelTap *taps, int count, int ch,
                            uint32_t *out) {
  for (int x = 0; x < count; ++x) {
    const uint16x8_t v = vmovl_u8(vld1_u8(row + taps[x].off0));
    const uint16x4_t a = vget_low_u16(v);
    const uint16x4_t b = ch == 3 ? vget_low_u16(vextq_u16(v, v, 3)) : vget_high_u16(v);
    const uint32_t weights = taps[x].weights;
    uint32x4_t sum = vmull_n_u16(a, static_cast<uint16_t>(weights & 0xffffu));
    sum = vmlal_n_u16(sum, b, static_cast<uint16_t>(weights >> 16));
    vst1q_u32(out + x * ch, sum);
  }
}

void vertical_neon(const uint32_t *h0, const uint32_t *h1, uint32_t w, uint8_t *out, int n) {
  const uint32x4_t half = vdupq_n_u32(kHalf);
  auto four = [&](int k) {
    uint32x4_t sum = vmlaq_n_u32(half, vld1q_u32(h0 + k), kOne - w);
    sum = vmlaq_n_u32(sum, vld1q_u32(h1 + k), w);
    return vmovn_u32(vshrq_n_u32(sum, 2 * kFracBits));
  };
  int k = 0;
  for (; k + 8 <= n; k += 8) vst1_u8(out + k, vmovn_u16(vcombine_u16(four(k), four(k + 4))));
  vertical_portable(h0 + k, h1 + k, w, out + k, n - k);
}

}  // namespace rga_scale

#endif  // __aarch64__
