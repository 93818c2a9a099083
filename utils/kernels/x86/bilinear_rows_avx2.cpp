// The bilinear resize's 8-bit row passes with AVX2: eight horizontal outputs per byte
// shuffle of a 16-byte window and one multiply-add of lane pairs, thirty-two vertical outputs
// per step (two high-half products, a 16-bit sum and shift, a saturating pack, or a compare
// and a byte mask that also gives the row's extent). The outputs after the last group, and
// rows shorter than a vertical step, go through the portable loops.
#if defined(__x86_64__)

#include <immintrin.h>

#include "utils/kernels/bilinear_rows.h"

// Only these functions use the instructions: the rest of the library keeps the baseline.
#define VANTRA_AVX2 __attribute__((target("avx2")))

namespace bilinear_rows {

namespace {

// The eight values of one group, in 32-bit lanes.
VANTRA_AVX2 inline __m256i group_values(const uint8_t* row, const TapGroup& t) {
  const __m256i window = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + t.base)));
  const __m256i pairs = _mm256_shuffle_epi8(window, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.control)));
  const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.weights));
  return _mm256_srai_epi32(_mm256_madd_epi16(pairs, weights), 4);
}

// Sixteen outputs before the limit, as 16-bit lanes: (p + q + 2) >> 2 in 16 bits.
VANTRA_AVX2 inline __m256i sums16(const int16_t* h0, const int16_t* h1, __m256i b0, __m256i b1) {
  const __m256i p = _mm256_mulhi_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h0)), b0);
  const __m256i q = _mm256_mulhi_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1)), b1);
  return _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p, q), _mm256_set1_epi16(2)), 2);
}

// Two vectors of sixteen 16-bit lanes to thirty-two bytes in order.
VANTRA_AVX2 inline __m256i in_order(__m256i packed) { return _mm256_permute4x64_epi64(packed, 0xD8); }

}  // namespace

VANTRA_AVX2 void horizontal_groups_avx2(const uint8_t* row, const TapGroup* groups, int n, int16_t* h) {
  // Values stay below 2^15 (the plan's weights), so the saturating pack keeps them.
  int g = 0;
  for (; g + 2 <= n; g += 2) {
    const __m256i v = _mm256_packs_epi32(group_values(row, groups[g]), group_values(row, groups[g + 1]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + 8 * g), in_order(v));
  }
  if (g < n) {
    const __m256i v = group_values(row, groups[g]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 8 * g),
                     _mm256_castsi256_si128(in_order(_mm256_packs_epi32(v, v))));
  }
}

VANTRA_AVX2 void vertical_avx2(const int16_t* h0, const int16_t* h1, int16_t b0, int16_t b1, uint8_t* out, int n) {
  if (n < 32) {
    vertical_portable(h0, h1, b0, b1, out, n);
    return;
  }
  const __m256i w0 = _mm256_set1_epi16(b0), w1 = _mm256_set1_epi16(b1);
  // The last step ends with the row, overlapping the one before: it writes the same bytes.
  for (int i = 0;; i += 32) {
    if (i > n - 32) i = n - 32;
    const __m256i v = _mm256_packus_epi16(sums16(h0 + i, h1 + i, w0, w1), sums16(h0 + i + 16, h1 + i + 16, w0, w1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), in_order(v));
    if (i == n - 32) break;
  }
}

VANTRA_AVX2 void vertical_limited_avx2(const int16_t* h0, const int16_t* h1, int16_t b0, int16_t b1, uint8_t* out,
                                       int n, int* first, int* last) {
  if (n < 32) {
    vertical_limited_portable(h0, h1, b0, b1, out, n, first, last);
    return;
  }
  const __m256i w0 = _mm256_set1_epi16(b0), w1 = _mm256_set1_epi16(b1);
  const __m256i zero = _mm256_setzero_si256();
  int a = -1, b = -1;
  // The last step ends with the row, overlapping the one before: it writes the same bytes,
  // and its non-zero bytes are none before the first found nor after the last.
  for (int i = 0;; i += 32) {
    if (i > n - 32) i = n - 32;
    // Lanes above 0 become all ones, and the signed pack keeps -1 as the byte 255.
    const __m256i lo = _mm256_cmpgt_epi16(sums16(h0 + i, h1 + i, w0, w1), zero);
    const __m256i hi = _mm256_cmpgt_epi16(sums16(h0 + i + 16, h1 + i + 16, w0, w1), zero);
    const __m256i v = in_order(_mm256_packs_epi16(lo, hi));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(v));
    if (bits != 0) {
      if (a < 0) a = i + __builtin_ctz(bits);
      b = i + 31 - __builtin_clz(bits);
    }
    if (i == n - 32) break;
  }
  if (a < 0) {
    *first = 1;
    *last = 0;
    return;
  }
  *first = a;
  *last = b;
}

}  // namespace bilinear_rows

#endif  // __x86_64__
