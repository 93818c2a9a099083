// The best-class scan with AVX2: eight positions per vector for channel-major scores (one
// ordered greater-than compare and two blends per vector of scores), eight classes per
// vector for position-major ones, reduced to the first greatest lane. The positions or
// classes that fill no vector go through the portable loops.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>
#include <limits>

#include "utils/kernels/best_class_scan.h"

// Only these functions use the instructions: the rest of the library keeps the baseline.
#define VANTRA_AVX2 __attribute__((target("avx2")))

namespace {

constexpr int kLanes = 8;
// Vectors of positions kept in registers over all classes.
constexpr int kBlockVectors = 4;

// Eight consecutive scores from element `index` as floats. 8-bit values are widened, the
// zero point subtracted in 32-bit integers and the difference converted exactly (the caller
// keeps |zp| small enough), then scaled: the bits of the portable formula.
template <ScoreType T>
VANTRA_AVX2 inline __m256 load8(const uint8_t* bytes, size_t index, __m256i zp, __m256 scale) {
  if (T == ScoreType::kFloat32) return _mm256_loadu_ps(reinterpret_cast<const float*>(bytes + index * sizeof(float)));
  const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + index));
  const __m256i wide = T == ScoreType::kInt8 ? _mm256_cvtepi8_epi32(raw) : _mm256_cvtepu8_epi32(raw);
  return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(wide, zp)), scale);
}

// One step of the scan: lanes where v > best (ordered, so NaN never) take v and class k.
VANTRA_AVX2 inline void take_greater(__m256 v, __m256i k, __m256& best, __m256i& class_of) {
  const __m256 greater = _mm256_cmp_ps(v, best, _CMP_GT_OQ);
  best = _mm256_blendv_ps(best, v, greater);
  class_of = _mm256_blendv_epi8(class_of, k, _mm256_castps_si256(greater));
}

// V vectors of positions from n, over all classes.
template <ScoreType T, int V>
VANTRA_AVX2 void planes_block(const uint8_t* bytes, size_t class_stride, int class_count, size_t n, __m256i zp,
                              __m256 scale, float* best, int32_t* class_of) {
  __m256 b[V];
  __m256i c[V];
  for (int v = 0; v < V; ++v) {
    b[v] = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    c[v] = _mm256_set1_epi32(-1);
  }
  for (int k = 0; k < class_count; ++k) {
    const size_t row = static_cast<size_t>(k) * class_stride + n;
    const __m256i kv = _mm256_set1_epi32(k);
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) take_greater(load8<T>(bytes, row + v * kLanes, zp, scale), kv, b[v], c[v]);
  }
  for (int v = 0; v < V; ++v) {
    _mm256_storeu_ps(best + n + v * kLanes, b[v]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(class_of + n + v * kLanes), c[v]);
  }
}

// The tensor from element `offset` on.
ScoreTensor shifted(const ScoreTensor& s, size_t offset) {
  ScoreTensor t = s;
  t.data = static_cast<const uint8_t*>(s.data) + offset * (s.type == ScoreType::kFloat32 ? sizeof(float) : 1);
  return t;
}

template <ScoreType T>
VANTRA_AVX2 void planes(const ScoreTensor& s, size_t class_stride, int class_count, size_t count, float* best,
                        int32_t* class_of) {
  const uint8_t* bytes = static_cast<const uint8_t*>(s.data);
  const __m256i zp = _mm256_set1_epi32(s.zp);
  const __m256 scale = _mm256_set1_ps(s.scale);
  size_t n = 0;
  for (; count - n >= kBlockVectors * kLanes; n += kBlockVectors * kLanes) {
    planes_block<T, kBlockVectors>(bytes, class_stride, class_count, n, zp, scale, best, class_of);
  }
  for (; count - n >= kLanes; n += kLanes) planes_block<T, 1>(bytes, class_stride, class_count, n, zp, scale, best, class_of);
  if (n < count) best_class_planes_portable(shifted(s, n), class_stride, class_count, count - n, best + n, class_of + n);
}

template <ScoreType T>
VANTRA_AVX2 void rows(const ScoreTensor& s, size_t position_stride, int class_count, size_t count, float* best,
                      int32_t* class_of) {
  const uint8_t* bytes = static_cast<const uint8_t*>(s.data);
  const __m256i zp = _mm256_set1_epi32(s.zp);
  const __m256 scale = _mm256_set1_ps(s.scale);
  const int vector_classes = class_count - class_count % kLanes;
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (size_t n = 0; n < count; ++n) {
    const size_t first = n * position_stride;
    float b = -std::numeric_limits<float>::infinity();
    int32_t c = -1;
    if (vector_classes > 0) {
      __m256 lane_best = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
      __m256i lane_class = _mm256_set1_epi32(-1);
      for (int k = 0; k < vector_classes; k += kLanes) {
        take_greater(load8<T>(bytes, first + static_cast<size_t>(k), zp, scale),
                     _mm256_add_epi32(_mm256_set1_epi32(k), lane), lane_best, lane_class);
      }
      // Each lane holds the first greatest of its classes; the first greatest of all is the
      // greatest lane with the lowest class. Lanes are never NaN, so max is exact; lanes
      // that took no class hold -infinity and class -1 and are left out.
      __m256 top = _mm256_max_ps(lane_best, _mm256_permute2f128_ps(lane_best, lane_best, 1));
      top = _mm256_max_ps(top, _mm256_permute_ps(top, 0x4E));
      top = _mm256_max_ps(top, _mm256_permute_ps(top, 0xB1));
      const __m256i taken = _mm256_cmpgt_epi32(lane_class, _mm256_set1_epi32(-1));
      const __m256i at_top = _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(lane_best, top, _CMP_EQ_OQ)), taken);
      __m256i low = _mm256_blendv_epi8(_mm256_set1_epi32(std::numeric_limits<int32_t>::max()), lane_class, at_top);
      low = _mm256_min_epi32(low, _mm256_permute2x128_si256(low, low, 1));
      low = _mm256_min_epi32(low, _mm256_shuffle_epi32(low, 0x4E));
      low = _mm256_min_epi32(low, _mm256_shuffle_epi32(low, 0xB1));
      const int winners = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(lane_class, low)));
      if (winners != 0 && _mm256_movemask_ps(_mm256_castsi256_ps(taken)) != 0) {
        alignas(32) float lb[kLanes];
        _mm256_store_ps(lb, lane_best);
        const int winner = __builtin_ctz(static_cast<unsigned>(winners));
        b = lb[winner];
        c = _mm256_cvtsi256_si32(low);
      }
    }
    for (int k = vector_classes; k < class_count; ++k) {
      const float v = score_of<T>(s, first + static_cast<size_t>(k));
      if (v > b) {
        b = v;
        c = k;
      }
    }
    best[n] = b;
    class_of[n] = c;
  }
}

}  // namespace

VANTRA_AVX2 void best_class_planes_avx2(const ScoreTensor& scores, size_t class_stride, int class_count,
                                        size_t count, float* best, int32_t* class_of) {
  switch (scores.type) {
    case ScoreType::kInt8:
      return planes<ScoreType::kInt8>(scores, class_stride, class_count, count, best, class_of);
    case ScoreType::kUint8:
      return planes<ScoreType::kUint8>(scores, class_stride, class_count, count, best, class_of);
    case ScoreType::kFloat32:
      return planes<ScoreType::kFloat32>(scores, class_stride, class_count, count, best, class_of);
  }
}

VANTRA_AVX2 void best_class_rows_avx2(const ScoreTensor& scores, size_t position_stride, int class_count,
                                      size_t count, float* best, int32_t* class_of) {
  switch (scores.type) {
    case ScoreType::kInt8:
      return rows<ScoreType::kInt8>(scores, position_stride, class_count, count, best, class_of);
    case ScoreType::kUint8:
      return rows<ScoreType::kUint8>(scores, position_stride, class_count, count, best, class_of);
    case ScoreType::kFloat32:
      return rows<ScoreType::kFloat32>(scores, position_stride, class_count, count, best, class_of);
  }
}

#endif  // defined(__x86_64__)
