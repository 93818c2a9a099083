// Scan functions of the best-class kernel at each processor level, called by best_class.cpp
// only. Each takes the arguments of best_class_planes / best_class_rows with count >= 1 and
// class_count >= 1; the vector ones are called for floats, and for 8-bit scores only when
// |zp| <= kExactZeroPoint (every q - zp is then exact in 32-bit integers and in float).
#ifndef VANTRA_UTILS_KERNELS_BEST_CLASS_SCAN_H
#define VANTRA_UTILS_KERNELS_BEST_CLASS_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utils/kernels/best_class.h"

constexpr int32_t kExactZeroPoint = (1 << 24) - 256;

// Score i of a tensor of type T as a float: an 8-bit one is (float)(q - zp) * scale.
template <ScoreType T>
inline float score_of(const ScoreTensor& s, size_t i) {
  const uint8_t* bytes = static_cast<const uint8_t*>(s.data);
  if (T == ScoreType::kInt8)
    return static_cast<float>(static_cast<int64_t>(static_cast<int8_t>(bytes[i])) - s.zp) * s.scale;
  if (T == ScoreType::kUint8) return static_cast<float>(static_cast<int64_t>(bytes[i]) - s.zp) * s.scale;
  float v;
  std::memcpy(&v, bytes + i * sizeof(float), sizeof v);
  return v;
}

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
