// The host RGA scaler's row passes with SSE4.1: one packed pixel per horizontal step from a
// single 8-byte load, four luma or chroma values per step from one 16-byte window, sixteen
// picked bytes from a few such windows, sixteen values per vertical step, eight pixels per
// colour conversion step.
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

VANTRA_SSE41 void horizontal_groups_sse41(const uint8_t *row, const TapGroup *groups, int n, uint32_t *out) {
  // The shuffle puts each value's two neighbours into a pair of 16-bit lanes beside its
  // (2048 - w, w); one multiply-add of lane pairs gives the four values.
  for (int g = 0; g < n; ++g) {
    const TapGroup &t = groups[g];
    const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + t.base));
    const __m128i pairs = _mm_shuffle_epi8(window, _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.control)));
    const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.weights));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * g), _mm_madd_epi16(pairs, weights));
  }
}

VANTRA_SSE41 void pick_bytes_sse41(const uint8_t *row, const PickWindow *windows, int n, uint8_t *out) {
  // Each window's shuffle gives its bytes of the run and zeros elsewhere.
  __m128i run = _mm_setzero_si128();
  for (int i = 0; i < n; ++i) {
    const PickWindow &w = windows[i];
    const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + w.base));
    run = _mm_or_si128(run, _mm_shuffle_epi8(window, _mm_loadu_si128(reinterpret_cast<const __m128i *>(w.control))));
    if (w.last) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out), run);
      out += 16;
      run = _mm_setzero_si128();
    }
  }
}

VANTRA_SSE41 void vertical_sse41(const uint32_t *h0, const uint32_t *h1, uint32_t w, uint8_t *out, int n) {
  const __m128i vw = _mm_set1_epi32(static_cast<int>(w));
  const __m128i viw = _mm_set1_epi32(static_cast<int>(kOne - w));
  int k = 0;
  // Called directly: a lambda would not take this function's instruction sets, nor inline.
  for (; k + 16 <= n; k += 16) {
    const __m128i lo = _mm_packus_epi32(vertical4(h0 + k, h1 + k, viw, vw), vertical4(h0 + k + 4, h1 + k + 4, viw, vw));
    const __m128i hi =
        _mm_packus_epi32(vertical4(h0 + k + 8, h1 + k + 8, viw, vw), vertical4(h0 + k + 12, h1 + k + 12, viw, vw));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm_packus_epi16(lo, hi));
  }
  vertical_portable(h0 + k, h1 + k, w, out + k, n - k);
}

VANTRA_SSE41 void yuv_to_rgb_sse41(const uint8_t *luma, const uint8_t *pairs, int u_at, int out_ch,
                                   uint8_t *out, int n) {
  // The chroma pairs of eight pixels split into their U and V bytes.
  const __m128i split = u_at ? _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14)
                             : _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  // Exactly in 16-bit lanes: with y = Y - 16, 298 y = 256 y + 42 y, 409 e = 256 e + 153 e,
  // -208 e = -256 e + 48 e and 516 d = 512 d + 4 d, so that each sum shifted by 8 is
  // y + e + ((42 y + 153 e + 128) >> 8), y - e + ((42 y - 100 d + 48 e + 128) >> 8) and
  // y + 2 d + ((42 y + 4 d + 128) >> 8), whose parts stay within -20128..29597; the
  // saturating pack limits them to 0..255 as the portable loop does.
  __m128i k42 = _mm_set1_epi16(42), k153 = _mm_set1_epi16(153), k100 = _mm_set1_epi16(100);
  __m128i k48 = _mm_set1_epi16(48);
  // Factors the compiler cannot see: it would turn each multiply into a slower chain of
  // shifts and adds.
  asm("" : "+x"(k42), "+x"(k153), "+x"(k100), "+x"(k48));
  const __m128i round = _mm_set1_epi16(128);
  const __m128i drop_alpha = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m128i y = _mm_sub_epi16(
        _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(luma + x))), _mm_set1_epi16(16));
    const __m128i uv = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pairs + 2 * x)), split);
    const __m128i d = _mm_sub_epi16(_mm_cvtepu8_epi16(uv), _mm_set1_epi16(128));
    const __m128i e = _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(uv, 8)), _mm_set1_epi16(128));
    const __m128i y42 = _mm_add_epi16(_mm_mullo_epi16(y, k42), round);
    const __m128i r16 =
        _mm_add_epi16(_mm_add_epi16(y, e), _mm_srai_epi16(_mm_add_epi16(y42, _mm_mullo_epi16(e, k153)), 8));
    const __m128i g_low = _mm_sub_epi16(_mm_add_epi16(y42, _mm_mullo_epi16(e, k48)), _mm_mullo_epi16(d, k100));
    const __m128i g16 = _mm_add_epi16(_mm_sub_epi16(y, e), _mm_srai_epi16(g_low, 8));
    const __m128i b16 = _mm_add_epi16(_mm_add_epi16(y, _mm_add_epi16(d, d)),
                                      _mm_srai_epi16(_mm_add_epi16(y42, _mm_slli_epi16(d, 2)), 8));
    const __m128i r = _mm_packus_epi16(r16, r16), g = _mm_packus_epi16(g16, g16), b = _mm_packus_epi16(b16, b16);
    const __m128i rg = _mm_unpacklo_epi8(r, g), ba = _mm_unpacklo_epi8(b, _mm_set1_epi8(-1));
    const __m128i lo = _mm_unpacklo_epi16(rg, ba), hi = _mm_unpackhi_epi16(rg, ba);
    if (out_ch == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x + 16), hi);
    } else {
      // Exactly 24 bytes: twelve of each half.
      const __m128i a = _mm_shuffle_epi8(lo, drop_alpha), c = _mm_shuffle_epi8(hi, drop_alpha);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * x), _mm_or_si128(a, _mm_slli_si128(c, 12)));
      _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 3 * x + 16), _mm_srli_si128(c, 4));
    }
  }
  yuv_to_rgb_portable(luma + x, pairs + 2 * x, u_at, out_ch, out + out_ch * x, n - x);
}

}  // namespace rga_scale

#endif  // __x86_64__
