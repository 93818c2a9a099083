// Scan functions of the best-class kernel at each processor level, called by best_class.cpp
// only. Each takes the arguments of best_class_planes / best_class_rows with count >= 1 and
// class_count >= 1; the vector ones are called for floats, and for 8-bit scores only when
// |zp| <= kExactZeroPoint (every q - zp is then exact in 32-bit integers and in float).
#ifndef VANTRA_UTILS_KERNELS_BEST_CLASS_SCAN_H
#define VANTRA_UTILS_KERNELS_BEST_CLASS_SCAN_H

#include <cstddef>
#include <cstdint>

#include "utils/kernels/best_class.h"

constexpr int32_t kExactZeroPoint = (1 << 24) - 256;

void best_class_planes_portable(const ScoreTensor& scores, size_t class_stride, int class_count, size_t count,
                                float* best, int32_t* class_of);
void best_class_rows_portable(const ScoreTensor& scores, size_t position_stride, int class_count, size_t count,
                              float* best, int32_t* class_of);

#if defined(__x86_64__)
// Needs AVX2: call only at CpuLevel::kAvx2.
void best_class_planes_avx2(const ScoreTensor& scores, size_t class_stride, int class_count, size_t count,
                            float* best, int32_t* class_of);
void best_class_rows_avx2(const ScoreTensor& scores, size_t position_stride, int class_count, size_t count,
                          float* best, int32_t* class_of);
#endif

#if defined(__aarch64__)
void best_class_planes_neon(const ScoreTensor& scores, size_t class_stride, int class_count, size_t count,
                            float* best, int32_t* class_of);
void best_class_rows_neon(const ScoreTensor& scores, size_t position_stride, int class_count, size_t count,
                          float* best, int32_t* class_of);
#endif

#endif  // VANTRA_UTILS_KERNELS_BEST_CLASS_SCAN_H
