// The letterbox scaler's row weighting with AVX2 and FMA: eight elements at a time with the
// same operations in the same order as weigh().
#if defined(__x86_64__)

#include <immintrin.h>

#include "utils/kernels/image_scale_rows.h"

namespace image_scale {

namespace {

// Reads exactly eight bytes from p; values 0 to 255 convert to float without rounding.
__attribute__((target("avx2,fma"))) inline __m256 load8_as_float(const unsigned char* p) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
}

}  // namespace

// The tail inlines weigh() with hardware fused multiply-adds.
__attribute__((target("avx2,fma"))) void weigh_row_avx2(
    const unsigned char* n1, const unsigned char* f1, const unsigned char* n2,
    const unsigned char* f2, const float* fx, const float* ifx, float fy, float ify,
    unsigned char* out, int n) {
  const __m256 vfy = _mm256_set1_ps(fy);
  const __m256 vify = _mm256_set1_ps(ify);
  const __m256 top = _mm256_set1_ps(255.0f);
  const __m256 bottom = _mm256_setzero_ps();
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256 wx = _mm256_loadu_ps(fx + k);
    const __m256 iwx = _mm256_loadu_ps(ifx + k);
    // Float rounding depends on the order of the terms, so moving one could change the low bits of
    // the sum and, after truncation, a byte.
    __m256 value = _mm256_mul_ps(_mm256_mul_ps(load8_as_float(f1 + k), wx), vify);
    value = _mm256_fmadd_ps(vify, _mm256_mul_ps(load8_as_float(n1 + k), iwx), value);
    value = _mm256_fmadd_ps(iwx, _mm256_mul_ps(load8_as_float(n2 + k), vfy), value);
    value = _mm256_fmadd_ps(vfy, _mm256_mul_ps(load8_as_float(f2 + k), wx), value);
    // A NaN becomes 255 here, since the minimum returns its second operand when either is NaN.
    value = _mm256_max_ps(_mm256_min_ps(value, top), bottom);
    // Truncates toward zero, so 254.9 gives 254.
    const __m256i q = _mm256_cvttps_epi32(value);
    // Packing the two 128-bit halves keeps the elements in order; a 256-bit pack would interleave
    // them.
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(words, words));
  }
  // With n = 19 the vectors give elements 0 to 15 and this loop 16 to 18, so nothing past n is
  // read or written.
  for (; k < n; k++) {
    out[k] = weigh(static_cast<float>(n1[k]), static_cast<float>(f1[k]),
                   static_cast<float>(n2[k]), static_cast<float>(f2[k]), fx[k], ifx[k], fy, ify);
  }
}

}  // namespace image_scale

#endif  // __x86_64__
