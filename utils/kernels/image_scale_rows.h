// Row weighting functions of the letterbox scaler at each processor level, and the one
// channel value they all compute; called by image_scale.cpp only.
#ifndef VANTRA_UTILS_KERNELS_IMAGE_SCALE_ROWS_H
#define VANTRA_UTILS_KERNELS_IMAGE_SCALE_ROWS_H

#include <cmath>

namespace image_scale {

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

// out[k] = weigh(...) for n elements from the gathered near/far bytes of the two source rows
// (n1, f1, n2, f2), the per-element column weights fx and 1 - fx, and the row weights fy and
// 1 - fy.
void weigh_row_portable(const unsigned char* n1, const unsigned char* f1,
                        const unsigned char* n2, const unsigned char* f2, const float* fx,
                        const float* ifx, float fy, float ify, unsigned char* out, int n);

#if defined(__x86_64__)
// Needs AVX2 and FMA: call only at CpuLevel::kAvx2.
void weigh_row_avx2(const unsigned char* n1, const unsigned char* f1, const unsigned char* n2,
                    const unsigned char* f2, const float* fx, const float* ifx, float fy, float ify,
                    unsigned char* out, int n);
#endif

#if defined(__aarch64__)
void weigh_row_neon(const unsigned char* n1, const unsigned char* f1, const unsigned char* n2,
                    const unsigned char* f2, const float* fx, const float* ifx, float fy, float ify,
                    unsigned char* out, int n);
#endif

}  // namespace image_scale

#endif  // VANTRA_UTILS_KERNELS_IMAGE_SCALE_ROWS_H
