// The two row passes of the host RGA library's scaler at each processor level: exact
// integer bilinear weighting, the same values at every level.
#ifndef VANTRA_UTILS_KERNELS_RGA_SCALE_ROWS_H
#define VANTRA_UTILS_KERNELS_RGA_SCALE_ROWS_H

#include <stddef.h>
#include <stdint.h>

#include "utils/kernels/cpu_level.h"

namespace rga_scale {

// Weights in 1/2048 steps. A horizontal value a * (2048 - w) + b * w stays below 2^19 and
// the vertical sum of two below 2^31, so 32-bit lanes hold every step exactly, and the
// two passes give the same sum as the four-neighbour product in one.
constexpr int kFracBits = 11;
constexpr uint32_t kOne = 1u << kFracBits;
constexpr uint32_t kHalf = 1u << (2 * kFracBits - 1);

// Horizontal taps of one output pixel: the byte offsets in a source row of its two
// neighbours, and their weights (2048 - w in the low half, w in the high half).
struct PixelTap {
  int32_t off0, off1;
  uint32_t weights;
};

// out[x * ch + c] = row[off0 + c] * (2048 - w) + row[off1 + c] * w for pixels [from, to).
void horizontal_portable(const uint8_t *row, const PixelTap *taps, int from, int to, int ch,
                         uint32_t *out);

// out[k] = (h0[k] * (2048 - w) + h1[k] * w + 2^21) >> 22 for n values.
void vertical_portable(const uint32_t *h0, const uint32_t *h1, uint32_t w, uint8_t *out, int n);

// The horizontal pass of pixels [0, count) for packed pixels of 3 or 4 bytes whose second
// neighbour is the next pixel (or has weight 0) and where eight bytes from the first stay
// inside the row: the vector kernels take both neighbours from one 8-byte load. With 3
// channels each pixel stores a fourth value, overwritten by the next pixel (the row buffers
// keep a spare value).
using HorizontalPacked = void (*)(const uint8_t *row, const PixelTap *taps, int count, int ch,
                                  uint32_t *out);
// Four consecutive values of a plane row's horizontal pass taken from one 16-byte window of
// the row at `base`: value k is window[control[4k]] * (weights[k] & 0xffff) +
// window[control[4k + 2]] * (weights[k] >> 16). Bytes 4k + 1 and 4k + 3 are 0x80, a zero
// byte to both the x86-64 and the AArch64 byte shuffle, so that the shuffled window is the
// neighbours as 16-bit lanes beside their weights.
struct TapGroup {
  uint8_t control[16];
  uint32_t weights[4];
  int32_t base;
};

// The groups of the first values of a row of `count` pixels of ch bytes (1 or 2; the
// values are out[x * ch + c]) with rows of row_bytes readable bytes: groups[g] gives values
// 4g to 4g + 3, for the longest run of groups whose neighbours lie within 16 bytes (an
// unweighted neighbour taken as the other one) and whose window stays inside the row (at
// the row end the window ends with it). groups holds count * ch / 4 entries; returns the
// number made, whose values then cover pixels [0, 4 * made / ch).
int tap_groups(const PixelTap *taps, int count, int ch, size_t row_bytes, TapGroup *groups);

// The horizontal pass of the values of n groups: out[4g + k] for g < n.
using HorizontalGroups = void (*)(const uint8_t *row, const TapGroup *groups, int n, uint32_t *out);
// Where no neighbour is weighted, a row of `count` pixels of ch bytes is the bytes
// row[taps[x].off0 + c]; the vector pass makes them sixteen at a time, each run of sixteen
// from a few 16-byte windows of the row: output byte j of a run is window[control[j]] of the
// one window that gives it (0x80 in the others' control).
struct PickWindow {
  uint8_t control[16];
  int32_t base;  // the window's first byte in the row
  int32_t last;  // 1 on the last window of a run: the run is complete
};

// Windows a run may take; a run spread wider (a downscale by more than about 7) is left to
// the plain loop.
constexpr int kMaxPickWindows = 8;

// The windows of the first runs of that row, whose windows stay inside rows of row_bytes
// readable bytes (at the row end the window ends with it), for the longest run of runs
// that take at most kMaxPickWindows each: windows holds count * ch / 16 * kMaxPickWindows
// entries, *made_windows gets the number made; returns the number of runs, which give
// bytes [0, 16 * runs).
int pick_windows(const PixelTap *taps, int count, int ch, size_t row_bytes, PickWindow *windows,
                 int *made_windows);

// The bytes of n windows' runs: 16 bytes a run from out on.
using PickBytes = void (*)(const uint8_t *row, const PickWindow *windows, int n, uint8_t *out);
using Vertical = void (*)(const uint32_t *h0, const uint32_t *h1, uint32_t w, uint8_t *out,
                          int n);
// n pixels from luma[x] and the chroma pair pairs[2x], pairs[2x + 1] (U first, V first
// when u_at is 1) to BT.601 limited-range RGB, out_ch bytes a pixel (3, or 4 with alpha
// 255): with c = 298 (Y - 16), d = U - 128, e = V - 128, R = (c + 409 e + 128) >> 8,
// G = (c - 100 d - 208 e + 128) >> 8, B = (c + 516 d + 128) >> 8, each limited to 0..255.
using YuvToRgb = void (*)(const uint8_t *luma, const uint8_t *pairs, int u_at, int out_ch,
                          uint8_t *out, int n);

struct RowPasses {
  HorizontalPacked horizontal_packed;
  HorizontalGroups horizontal_groups;
  PickBytes pick_bytes;
  Vertical vertical;
  YuvToRgb yuv_to_rgb;
};

// The passes of the level; the portable ones where this machine cannot run it.
RowPasses row_passes(CpuLevel level);

void horizontal_packed_portable(const uint8_t *row, const PixelTap *taps, int count, int ch,
                                uint32_t *out);
void horizontal_groups_portable(const uint8_t *row, const TapGroup *groups, int n, uint32_t *out);
void pick_bytes_portable(const uint8_t *row, const PickWindow *windows, int n, uint8_t *out);
void yuv_to_rgb_portable(const uint8_t *luma, const uint8_t *pairs, int u_at, int out_ch,
                         uint8_t *out, int n);
#if defined(__x86_64__)
// SSE4.1 instructions, run at CpuLevel::kAvx2 (every processor with AVX2 has them).
void horizontal_packed_sse41(const uint8_t *row, const PixelTap *taps, int count, int ch,
                             uint32_t *out);
void horizontal_groups_sse41(const uint8_t *row, const TapGroup *groups, int n, uint32_t *out);
void pick_bytes_sse41(const uint8_t *row, const PickWindow *windows, int n, uint8_t *out);
void vertical_sse41(const uint32_t *h0, const uint32_t *h1, uint32_t w, uint8_t *out, int n);
void yuv_to_rgb_sse41(const uint8_t *luma, const uint8_t *pairs, int u_at, int out_ch,
                      uint8_t *out, int n);
#endif
#if defined(__aarch64__)
void horizontal_packed_neon(const uint8_t *row, const PixelTap *taps, int count, int ch,
                            uint32_t *out);
void horizontal_groups_neon(const uint8_t *row, const TapGroup *groups, int n, uint32_t *out);
void pick_bytes_neon(const uint8_t *row, const PickWindow *windows, int n, uint8_t *out);
void vertical_neon(const uint32_t *h0, const uint32_t *h1, uint32_t w, uint8_t *out, int n);
void yuv_to_rgb_neon(const uint8_t *luma, const uint8_t *pairs, int u_at, int out_ch,
                     uint8_t *out, int n);
#endif

}  // namespace rga_scale

#endif  // VANTRA_UTILS_KERNELS_RGA_SCALE_ROWS_H
