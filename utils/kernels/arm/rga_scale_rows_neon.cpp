// The host RGA scaler's row passes with NEON: one packed pixel per horizontal step from a
// single 8-byte load, four luma or chroma values per step from one 16-byte window, sixteen
// picked bytes from a few such windows, eight values per vertical step and per colour
// conversion step.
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

void horizontal_groups_neon(const uint8_t *row, const TapGroup *groups, int n, uint32_t *out) {
  // The table lookup puts each value's two neighbours into a pair of 16-bit lanes beside its
  // (2048 - w, w); the widening products of the lanes, added in pairs, give the four values.
  for (int g = 0; g < n; ++g) {
    const TapGroup &t = groups[g];
    const uint16x8_t pairs = vreinterpretq_u16_u8(vqtbl1q_u8(vld1q_u8(row + t.base), vld1q_u8(t.control)));
    const uint16x8_t weights = vreinterpretq_u16_u32(vld1q_u32(t.weights));
    const uint32x4_t lo = vmull_u16(vget_low_u16(pairs), vget_low_u16(weights));
    const uint32x4_t hi = vmull_high_u16(pairs, weights);
    vst1q_u32(out + 4 * g, vpaddq_u32(lo, hi));
  }
}

void pick_bytes_neon(const uint8_t *row, const PickWindow *windows, int n, uint8_t *out) {
  // Each window's table lookup replaces its bytes of the run and keeps the others (0x80 is
  // outside the table).
  uint8x16_t run = vdupq_n_u8(0);
  for (int i = 0; i < n; ++i) {
    const PickWindow &w = windows[i];
    run = vqtbx1q_u8(run, vld1q_u8(row + w.base), vld1q_u8(w.control));
    if (w.last) {
      vst1q_u8(out, run);
      out += 16;
    }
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

void yuv_to_rgb_neon(const uint8_t *luma, const uint8_t *pairs, int u_at, int out_ch, uint8_t *out,
                     int n) {
  const int32x4_t round = vdupq_n_s32(128);
  // Eight 32-bit sums to bytes: shifted and limited to 0..255 by the saturating narrows.
  auto limit = [](int32x4_t lo, int32x4_t hi) {
    return vqmovn_u16(vcombine_u16(vqshrun_n_s32(lo, 8), vqshrun_n_s32(hi, 8)));
  };
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const uint8x8x2_t uv = vld2_u8(pairs + 2 * x);
    const int16x8_t y = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(luma + x), vdup_n_u8(16)));
    const int16x8_t d = vreinterpretq_s16_u16(vsubl_u8(u_at ? uv.val[1] : uv.val[0], vdup_n_u8(128)));
    const int16x8_t e = vreinterpretq_s16_u16(vsubl_u8(u_at ? uv.val[0] : uv.val[1], vdup_n_u8(128)));
    const int32x4_t c_lo = vaddq_s32(vmull_n_s16(vget_low_s16(y), 298), round);
    const int32x4_t c_hi = vaddq_s32(vmull_n_s16(vget_high_s16(y), 298), round);
    const int16x4_t d_lo = vget_low_s16(d), d_hi = vget_high_s16(d);
    const int16x4_t e_lo = vget_low_s16(e), e_hi = vget_high_s16(e);
    const uint8x8_t r = limit(vmlal_n_s16(c_lo, e_lo, 409), vmlal_n_s16(c_hi, e_hi, 409));
    const uint8x8_t g = limit(vmlal_n_s16(vmlal_n_s16(c_lo, d_lo, -100), e_lo, -208),
                              vmlal_n_s16(vmlal_n_s16(c_hi, d_hi, -100), e_hi, -208));
    const uint8x8_t b = limit(vmlal_n_s16(c_lo, d_lo, 516), vmlal_n_s16(c_hi, d_hi, 516));
    if (out_ch == 4) {
      const uint8x8x4_t rgba = {{r, g, b, vdup_n_u8(255)}};
      vst4_u8(out + 4 * x, rgba);
    } else {
      const uint8x8x3_t rgb = {{r, g, b}};
      vst3_u8(out + 3 * x, rgb);
    }
  }
  yuv_to_rgb_portable(luma + x, pairs + 2 * x, u_at, out_ch, out + out_ch * x, n - x);
}

}  // namespace rga_scale

#endif  // __aarch64__
