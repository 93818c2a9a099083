// The best class of each anchor position of a score tensor: the first strictly greatest
// score, computed at the processor level of cpu_level().
#ifndef VANTRA_UTILS_KERNELS_BEST_CLASS_H
#define VANTRA_UTILS_KERNELS_BEST_CLASS_H

#include <cstddef>
#include <cstdint>

#include "utils/kernels/cpu_level.h"

// How the scores are stored: 32-bit floats as they are, or 8-bit values read as
// (float)((int64_t)q - zp) * scale.
enum class ScoreType { kFloat32, kInt8, kUint8 };

// The scores of a tensor: element i at data + i * (4 for floats, else 1).
struct ScoreTensor {
  const void* data;
  ScoreType type;
  int32_t zp;
  float scale;
};

// For every position n in [0, count): best[n] starts at -infinity and class_of[n] at -1; for
// k = 0 .. class_count - 1 in order, score k of n replaces them when it is strictly greater.
// Equal scores keep the lower class, NaN never wins, and a position with no number above
// -infinity keeps (-infinity, -1). Every implementation gives these bits exactly.
// Planes: score k of position n is element k * class_stride + n (channel-major tensors).
void best_class_planes(const ScoreTensor& scores, size_t class_stride, int class_count, size_t count, float* best,
                       int32_t* class_of);
// Rows: score k of position n is element n * position_stride + k (position-major tensors).
void best_class_rows(const ScoreTensor& scores, size_t position_stride, int class_count, size_t count, float* best,
                     int32_t* class_of);

// The two functions at the given level; false (and nothing written) when this machine cannot
// run it.
bool best_class_planes_with(CpuLevel level, const ScoreTensor& scores, size_t class_stride, int class_count,
                            size_t count, float* best, int32_t* class_of);
bool best_class_rows_with(CpuLevel level, const ScoreTensor& scores, size_t position_stride, int class_count,
                          size_t count, float* best, int32_t* class_of);

#endif  // VANTRA_UTILS_KERNELS_BEST_CLASS_H
