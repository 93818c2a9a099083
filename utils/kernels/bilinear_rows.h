// The 8-bit row passes of the single-channel bilinear resize (postprocess/bilinear.cpp) at
// each processor level: the horizontal pass of runs of eight outputs whose taps lie in one
// 16-byte window of the source row, and the vertical pass, plain or with the 0/255 limit of
// a mask and the row's non-zero extent. Every level gives the same bytes.
#ifndef VANTRA_UTILS_KERNELS_BILINEAR_ROWS_H
#define VANTRA_UTILS_KERNELS_BILINEAR_ROWS_H

#include <stdint.h>

#include "utils/kernels/cpu_level.h"

namespace bilinear_rows {

// One output of the vertical pass from two rows that hold h >> 4 and the row weights b0, b1:
// each weighted row is the high half of a 16 x 16-bit product, and the sum is taken in 16
// bits, then saturated to 0..255.
inline uint8_t combine(int16_t g0, int16_t g1, int16_t b0, int16_t b1) {
  const int16_t p = static_cast<int16_t>((static_cast<int32_t>(g0) * b0) >> 16);
  const int16_t q = static_cast<int16_t>((static_cast<int32_t>(g1) * b1) >> 16);
  const int16_t v = static_cast<int16_t>(static_cast<int16_t>(p + q + 2) >> 2);
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Eight consecutive outputs of the horizontal pass taken from the 16-byte window of a source
// row that starts at `base`: output k is
// (window[control[4k]] * weights[2k] + window[control[4k + 2]] * weights[2k + 1]) >> 4,
// kept in 16 bits. Bytes 4k + 1 and 4k + 3 are 0x80, a zero byte to both the x86-64 and the
// AArch64 byte shuffle, so that the shuffled window is the taps as 16-bit lanes beside their
// weights. The weights are a plan's (0..2048, a pair summing to about 2048), so every value
// is below 2^15.
struct TapGroup {
  uint8_t control[32];
  int16_t weights[16];
  int32_t base;
};

// The groups of the first outputs of a row of n outputs whose taps are source columns
// first[i] and second[i] with weights w[2i], w[2i + 1], column c being row index c - offset,
// and where only the columns [first[0], second[n - 1] + 1) may be read: groups[g] gives
// outputs 8g to 8g + 7, for the longest run of groups whose weighted taps lie within 16
// bytes (an unweighted second tap taken as the first), the window staying inside the
// readable columns (at their end it ends with them). groups holds n / 8 entries; returns
// the number made.
int make_groups(const int32_t* first, const int32_t* second, const int16_t* w, int n, int offset,
                TapGroup* groups);

// The horizontal pass of n groups: h[8g + k] for g < n.
using HorizontalGroups = void (*)(const uint8_t* row, const TapGroup* groups, int n, int16_t* h);
// out[i] = combine(h0[i], h1[i], b0, b1) for n outputs.
using Vertical = void (*)(const int16_t* h0, const int16_t* h1, int16_t b0, int16_t b1, uint8_t* out, int n);
// The vertical pass with the limit: out[i] is 255 where combine(...) is non-zero, else 0;
// *first and *last get the first and last index written as 255 (*first > *last when none).
using VerticalLimited = void (*)(const int16_t* h0, const int16_t* h1, int16_t b0, int16_t b1, uint8_t* out,
                                 int n, int* first, int* last);

struct RowPasses {
  HorizontalGroups horizontal_groups;
  Vertical vertical;
  VerticalLimited vertical_limited;
};

// The passes of the level; the portable ones where this machine cannot run it.
RowPasses row_passes(CpuLevel level);

// The first and last non-zero index of row[lo, hi) (*first > *last when there is none).
void nonzero_extent(const uint8_t* row, int lo, int hi, int* first, int* last);

void horizontal_groups_portable(const uint8_t* row, const TapGroup* groups, int n, int16_t* h);
void vertical_portable(const int16_t* h0, const int16_t* h1, int16_t b0, int16_t b1, uint8_t* out, int n);
void vertical_limited_portable(const int16_t* h0, const int16_t* h1, int16_t b0, int16_t b1, uint8_t* out, int n,
                               int* first, int* last);
#if defined(__x86_64__)
// Need AVX2: call only at CpuLevel::kAvx2.
void horizontal_groups_avx2(const uint8_t* row, const TapGroup* groups, int n, int16_t* h);
void vertical_avx2(const int16_t* h0, const int16_t* h1, int16_t b0, int16_t b1, uint8_t* out, int n);
void vertical_limited_avx2(const int16_t* h0, const int16_t* h1, int16_t b0, int16_t b1, uint8_t* out, int n,
                           int* first, int* last);
#endif
#if defined(__aarch64__)
void horizontal_groups_neon(const uint8_t* row, const TapGroup* groups, int n, int16_t* h);
void vertical_neon(const int16_t* h0, const int16_t* h1, int16_t b0, int16_t b1, uint8_t* out, int n);
void vertical_limited_neon(const int16_t* h0, const int16_t* h1, int16_t b0, int16_t b1, uint8_t* out, int n,
                           int* first, int* last);
#endif

}  // namespace bilinear_rows

#endif  // VANTRA_UTILS_KERNELS_BILINEAR_ROWS_H
