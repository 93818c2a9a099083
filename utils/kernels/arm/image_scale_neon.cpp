// The letterbox scaler's row weighting with NEON: eight elements at a time with the same
// operations in the same order as weigh().
#if defined(__aarch64__)

#include <arm_neon.h>

#include "utils/kernels/image_scale_rows.h"

namespace image_scale {

namespace {

// Widens eight bytes in two steps, 8 to 16 to 32 bits, then converts; every value 0..255 is exact
// in a float. It reads exactly eight bytes from p.
inline void load8_as_float(const unsigned char* p, float32x4_t* lo, float32x4_t* hi) {
  const uint16x8_t w = vmovl_u8(vld1_u8(p));
  *lo = vcvtq_f32_u32(vmovl_u16(vget_low_u16(w)));
  *hi = vcvtq_f32_u32(vmovl_u16(vget_high_u16(w)));
}

// Weights p11 by iwx * vify, p21 by wx * vify, p12 by iwx * vfy and p22 by wx * vfy. With wx 0.25,
// iwx 0.75 and both vertical weights 0.5, those are 0.375, 0.125, 0.375 and 0.125.
inline uint32x4_t weigh4(float32x4_t p11, float32x4_t p21, float32x4_t p12, float32x4_t p22,
                         float32x4_t wx, float32x4_t iwx, float32x4_t vfy, float32x4_t vify) {
  float32x4_t value = vmulq_f32(vmulq_f32(p21, wx), vify);
  // Each fused step rounds once, so regrouping the terms could change the last bit and, after
  // truncation, the byte.
  value = vfmaq_f32(value, vify, vmulq_f32(p11, iwx));
  value = vfmaq_f32(value, iwx, vmulq_f32(p12, vfy));
  value = vfmaq_f32(value, vfy, vmulq_f32(p22, wx));
  // The limit must come before the narrowing in weigh_row_neon, which keeps only low bits: 256
  // would be stored as 0.
  value = vmaxq_f32(vminq_f32(value, vdupq_n_f32(255.0f)), vdupq_n_f32(0.0f));
  return vcvtq_u32_f32(value);  // truncates, as the scalar conversion does
}

}  // namespace

void weigh_row_neon(const unsigned char* n1, const unsigned char* f1, const unsigned char* n2,
                    const unsigned char* f2, const float* fx, const float* ifx, float fy,
                    float ify, unsigned char* out, int n) {
  const float32x4_t vfy = vdupq_n_f32(fy);
  const float32x4_t vify = vdupq_n_f32(ify);
  int k = 0;
  // Only whole groups of eight enter, so no load passes n; with n = 19, elements 16 to 18 are left
  // to weigh().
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

}  // namespace image_scale

#endif  // __aarch64__
