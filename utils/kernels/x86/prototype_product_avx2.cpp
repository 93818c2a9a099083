// Prototype logits and signs with AVX2 and FMA: eight cells per vector, one _mm256_fmadd_ps per
// term, the last partial vector of a row loaded and stored under a lane mask.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "utils/kernels/prototype_product_rows.h"

// Only these functions use the instructions: the rest of the library keeps the baseline.
#define VANTRA_AVX2_FMA __attribute__((target("avx2,fma")))

namespace {

constexpr int kLanes = 8;
// Vectors summed in one pass over the planes: enough independent accumulators to hide the
// latency of the multiply-add.
constexpr int kBlockVectors = 8;
constexpr int kBlockCells = kBlockVectors * kLanes;

// Lanes 0 .. count - 1 set (count 1 .. 8).
VANTRA_AVX2_FMA inline __m256i lanes_below(int count) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The sums of V consecutive vectors of cells, from +0.0f, in ascending k. With Masked, the
// last vector reads only the lanes in last (the others are neither read nor meaningful).
template <int V, bool Masked>
VANTRA_AVX2_FMA inline void sum_vectors(const float* coef, int k_count, const float* cells, size_t plane_stride,
                                        __m256i last, __m256 (&acc)[V]) {
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) acc[v] = _mm256_setzero_ps();
  for (int k = 0; k < k_count; ++k) {
    const float* plane = cells + static_cast<size_t>(k) * plane_stride;
    const __m256 c = _mm256_set1_ps(coef[k]);
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
      const __m256 b = (Masked && v == V - 1) ? _mm256_maskload_ps(plane + v * kLanes, last)
                                              : _mm256_loadu_ps(plane + v * kLanes);
      acc[v] = _mm256_fmadd_ps(c, b, acc[v]);
    }
  }
}

// 4 in each byte whose lane is > 0, else 0 (NaN compares false), in the low 8 bytes.
VANTRA_AVX2_FMA inline __m128i sign_bytes(__m256 t) {
  const __m256 positive = _mm256_cmp_ps(t, _mm256_setzero_ps(), _CMP_GT_OQ);
  const __m256i fours = _mm256_and_si256(_mm256_castps_si256(positive), _mm256_set1_epi32(4));
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(fours), _mm256_extracti128_si256(fours, 1));
  return _mm_packus_epi16(words, words);
}

// count cells (V * 8, or with Masked (V - 1) * 8 + 1 .. V * 8) starting at cells.
template <int V, bool Masked>
VANTRA_AVX2_FMA void logits_vectors(const float* coef, int k_count, const float* cells, size_t plane_stride,
                                    int count, float* out) {
  const __m256i last = Masked ? lanes_below(count - (V - 1) * kLanes) : _mm256_setzero_si256();
  __m256 acc[V];
  sum_vectors<V, Masked>(coef, k_count, cells, plane_stride, last, acc);
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) {
    if (Masked && v == V - 1) {
      _mm256_maskstore_ps(out + v * kLanes, last, acc[v]);
    } else {
      _mm256_storeu_ps(out + v * kLanes, acc[v]);
    }
  }
}

template <int V, bool Masked>
VANTRA_AVX2_FMA void signs_vectors(const float* coef, int k_count, const float* cells, size_t plane_stride,
                                   int count, uint8_t* out) {
  const int last_count = count - (V - 1) * kLanes;
  const __m256i last = Masked ? lanes_below(last_count) : _mm256_setzero_si256();
  __m256 acc[V];
  sum_vectors<V, Masked>(coef, k_count, cells, plane_stride, last, acc);
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) {
    const __m128i bytes = sign_bytes(acc[v]);
    if (Masked && v == V - 1) {
      alignas(16) uint8_t staged[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(staged), bytes);
      std::memcpy(out + v * kLanes, staged, static_cast<size_t>(last_count));
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + v * kLanes), bytes);
    }
  }
}

template <typename Out>
using Group = void (*)(const float*, int, const float*, size_t, int, Out*);

// The end of a row, 1 .. 64 cells, by the number of vectors it takes.
constexpr Group<float> kLogitsTails[kBlockVectors] = {
    logits_vectors<1, true>, logits_vectors<2, true>, logits_vectors<3, true>, logits_vectors<4, true>,
    logits_vectors<5, true>, logits_vectors<6, true>, logits_vectors<7, true>, logits_vectors<8, true>};
constexpr Group<uint8_t> kSignsTails[kBlockVectors] = {
    signs_vectors<1, true>, signs_vectors<2, true>, signs_vectors<3, true>, signs_vectors<4, true>,
    signs_vectors<5, true>, signs_vectors<6, true>, signs_vectors<7, true>, signs_vectors<8, true>};

// Whole blocks while more than one block is left, then the rest (1 .. 64 cells) in one pass.
template <typename Out>
VANTRA_AVX2_FMA void row(Group<Out> block, const Group<Out> (&tails)[kBlockVectors], const float* coef,
                         int k_count, const float* cells, size_t plane_stride, int width, Out* out) {
  int j = 0;
  for (; width - j > kBlockCells; j += kBlockCells) {
    block(coef, k_count, cells + j, plane_stride, kBlockCells, out + j);
  }
  const int rest = width - j;
  tails[(rest - 1) / kLanes](coef, k_count, cells + j, plane_stride, rest, out + j);
}

}  // namespace

VANTRA_AVX2_FMA void prototype_logits_row_avx2(const float* coef, int k_count, const float* cells,
                                               size_t plane_stride, int width, float* out) {
  row<float>(logits_vectors<kBlockVectors, false>, kLogitsTails, coef, k_count, cells, plane_stride, width, out);
}

VANTRA_AVX2_FMA void prototype_signs_row_avx2(const float* coef, int k_count, const float* cells,
                                              size_t plane_stride, int width, uint8_t* out) {
  row<uint8_t>(signs_vectors<kBlockVectors, false>, kSignsTails, coef, k_count, cells, plane_stride, width, out);
}

#endif  // defined(__x86_64__)
