// Row functions of the prototype product at each processor level, called by
// prototype_product.cpp only.
#ifndef VANTRA_UTILS_KERNELS_PROTOTYPE_PRODUCT_ROWS_H
#define VANTRA_UTILS_KERNELS_PROTOTYPE_PRODUCT_ROWS_H

#include <cstddef>
#include <cstdint>

// Each computes width consecutive cells of one row: cells[j] is cell j of plane 0, and the same
// cell of plane k is cells[k * plane_stride + j]. Called with k_count >= 1 and width >= 1.
// The logits are out[j] = the fused sum of the cell; the signs are 4 where it is > 0, else 0.
void prototype_logits_row_portable(const float* coef, int k_count, const float* cells, size_t plane_stride,
                                   int width, float* out);
void prototype_signs_row_portable(const float* coef, int k_count, const float* cells, size_t plane_stride,
                                  int width, uint8_t* out);

#if defined(__x86_64__)
// Needs AVX2 and FMA: call only at CpuLevel::kAvx2.
void prototype_logits_row_avx2(const float* coef, int k_count, const float* cells, size_t plane_stride,
                               int width, float* out);
void prototype_signs_row_avx2(const float* coef, int k_count, const float* cells, size_t plane_stride,
                              int width, uint8_t* out);
#endif

#if defined(__aarch64__)
void prototype_logits_row_neon(const float* coef, int k_count, const float* cells, size_t plane_stride,
                               int width, float* out);
void prototype_signs_row_neon(const float* coef, int k_count, const float* cells, size_t plane_stride,
                              int width, uint8_t* out);
#endif

#endif  // VANTRA_UTILS_KERNELS_PROTOTYPE_PRODUCT_ROWS_H
