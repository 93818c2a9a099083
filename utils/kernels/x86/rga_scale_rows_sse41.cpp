// The host RGA scaler's row passes with SSE4.1: one pixel per horizontal step from a single
// 8-byte load, sixteen values per vertical step.
#if defined(__x86_64__)

#include <immintrin.h>

#include "utils/kernels/rga_scale_rows.h"

#define VANTRA_SSE41 __attribute__((target("ssse3,sse4.1")))

namespace rga_scale {

namespace {

VANTRA_SSE41 inline __m128i vertical4(const uint32_t *h0, const uint32_t *h1, __m128i viw, __m128i vw) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h0));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h1));
  const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(a, viw), _mm_mullo_epi32(b, vw)),
                                    _mm_set1_epi32(static_cast<int>(kHalf)));
  return _mm_srli_epi32(sum, 2 * kFracBits);
}

}  // namespace

VANTRA_SSE41 void horizontal_packed_sse41(const uint8_t *row, const PixelTap *taps, int count, int ch,
                                          uint32_t *out) {
  // Bytes a0 a1 a2 (a3) b0 b1 b2 (b3) to 16-bit lanes a0 b0 a1 b1 ...; one multiply-add of
  // lane pairs with (2048 - w, w) gives a value per channel.
  const __m128i mask = ch == 3 ? _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1,
                                               -1, -1)
                               : _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1,
                                               7, -1);
  for (int x = 0; x < count; ++x) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + taps[x].off0));
    const __m128i pairs = _mm_shuffle_epi8(bytes, mask);
    const __m128i weights = _mm_set1_epi32(static_cast<int>(taps[x].weights));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x * ch), _mm_madd_epi16(pairs, weights));
  }
}

VANTRA_SSE41 void vertical_sse41(const uint32_t *h0, const uint32_t *h1, uint32_t w, uint8_t *out, int n) {
  const __m128i vw = _mm_set1_epi32(static_cast<int>(w));
  const __m128i viw = _mm_set1_epi32(static_cast<int>(kOne - w));
  auto four = [&](int k) { return vertical4(h0 + k, h1 + k, viw, vw); };
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i lo = _mm_packus_epi32(four(k), four(k + 4));
    const __m128i hi = _mm_packus_epi32(four(k + 8), four(k + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm_packus_epi16(lo, hi));
  }
  vertical_portable(h0 + k, h1 + k, w, out + k, n - k);
}

}  // namespace rga_scale

#endif  // __x86_64__
