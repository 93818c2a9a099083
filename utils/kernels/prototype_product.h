// Per-cell sums of mask coefficients times prototype planes, one fused multiply-add per term,
// computed at the processor level of cpu_level().
#ifndef VANTRA_UTILS_KERNELS_PROTOTYPE_PRODUCT_H
#define VANTRA_UTILS_KERNELS_PROTOTYPE_PRODUCT_H

#include <cstddef>
#include <cstdint>

#include "utils/kernels/cpu_level.h"

// Logit of each cell (x, y) in the window [x0, x1) x [y0, y1) of a stack of k_count planes:
//   t = 0.0f; for k in 0 .. k_count - 1: t = std::fmaf(coef[k], planes[k * plane_stride + y * row_stride + x], t)
// written to out[(y - y0) * out_stride + (x - x0)]. Strides count floats (out_stride: elements
// of out). Every implementation gives these bits exactly, NaN included. An empty window writes
// nothing; k_count <= 0 gives +0.0f everywhere (coef and planes are then not read).
void prototype_logits(const float* coef, int k_count, const float* planes, size_t plane_stride,
                      ptrdiff_t row_stride, int x0, int y0, int x1, int y1, float* out, ptrdiff_t out_stride);

// The same sums, thresholded: 4 where t > 0, else 0 (NaN gives 0).
void prototype_signs(const float* coef, int k_count, const float* planes, size_t plane_stride,
                     ptrdiff_t row_stride, int x0, int y0, int x1, int y1, uint8_t* out, ptrdiff_t out_stride);

// The two functions at the given level; false (and nothing written) when this machine cannot
// run it.
bool prototype_logits_with(CpuLevel level, const float* coef, int k_count, const float* planes,
                           size_t plane_stride, ptrdiff_t row_stride, int x0, int y0, int x1, int y1, float* out,
                           ptrdiff_t out_stride);
bool prototype_signs_with(CpuLevel level, const float* coef, int k_count, const float* planes,
                          size_t plane_stride, ptrdiff_t row_stride, int x0, int y0, int x1, int y1, uint8_t* out,
                          ptrdiff_t out_stride);

#endif  // VANTRA_UTILS_KERNELS_PROTOTYPE_PRODUCT_H
