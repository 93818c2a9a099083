// TEMPORARY STUB (not committed)
#pragma once
#include <cstddef>
#include <cstdint>
// Declares two products of coefficients and float planes over a window: one writes each cell's
// sum, the other 4 or 0 by its sign.
void prototype_logits(const float* coef, int k_count, const float* planes, size_t plane_stride, ptrdiff_t row_stride,
                      int x0, int y0, int x1, int y1, float* out, ptrdiff_t out_stride);
void prototype_signs(const float* coef, int k_count, const float* planes, size_t plane_stride, ptrdiff_t row_stride,
                     int x0, int y0, int x1, int y1, uint8_t* out, ptrdiff_t out_stride);
