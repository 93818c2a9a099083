// The host RGA scaler's row passes: the portable loops and the passes of each processor
// level (the x86-64 and AArch64 ones in x86/ and arm/).
#include "utils/kernels/rga_scale_rows.h"

#include <stdint.h>

namespace rga_scale {

void horizontal_portable(const uint8_t *row, const PixelTap *taps, int from, int to, int ch,
                         uint32_t *out) {
  // Pixels are indexed by their absolute x in both taps and out, so a call with from above 0 fills
  // in the rest of a row that another pass began.
  for (int x = from; x < to; ++x) {
    const PixelTap &t = taps[x];
    const uint32_t w0 = t.weights & 0xffffu, w1 = t.weights >> 16;
    for (int c = 0; c < ch; ++c)
      out[x * ch + c] = row[t.off0 + c] * w0 + row[t.off1 + c] * w1;
  }
}

void vertical_portable(const uint32_t *h0, const uint32_t *h1, uint32_t w, uint8_t *out, int n) {
  const uint32_t iw = kOne - w;
  // The weights add up to 2048, so no limit is needed: with h0 and h1 both 255 * 2048, the sum is
  // 255 * 2^22, and adding kHalf before the shift still gives 255.
  for (int k = 0; k < n; ++k)
    out[k] = static_cast<uint8_t>((h0[k] * iw + h1[k] * w + kHalf) >> (2 * kFracBits));
}

void horizontal_packed_portable(const uint8_t *row, const PixelTap *taps, int count, int ch,
                                uint32_t *out) {
  horizontal_portable(row, taps, 0, count, ch, out);
}

int tap_groups(const PixelTap *taps, int count, int ch, size_t row_bytes, TapGroup *groups) {
  if ((ch != 1 && ch != 2) || row_bytes < 16) return 0;
  // Values that fill no group are left out: 10 pixels of 1 byte make 2 groups, and values 8 and 9
  // remain for another pass.
  const int n = count * ch / 4;
  const int64_t last_window = static_cast<int64_t>(row_bytes) - 16;
  for (int g = 0; g < n; ++g) {
    int64_t offs[8];
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    TapGroup &group = groups[g];
    for (int k = 0; k < 4; ++k) {
      // v counts values, not pixels: with ch 2, group 1 and k 3 give v = 7, which is channel 1 of
      // pixel 3.
      const int v = 4 * g + k;
      const PixelTap &t = taps[v / ch];
      const uint32_t w0 = t.weights & 0xffffu, w1 = t.weights >> 16;
      int64_t a = static_cast<int64_t>(t.off0) + v % ch, b = static_cast<int64_t>(t.off1) + v % ch;
      // An unweighted neighbour contributes 0 whatever its byte: the other one is read.
      if (w1 == 0) b = a;
      if (w0 == 0) a = b;
      offs[2 * k] = a;
      offs[2 * k + 1] = b;
      lo = a < lo ? a : lo;
      lo = b < lo ? b : lo;
      hi = a > hi ? a : hi;
      hi = b > hi ? b : hi;
      group.weights[k] = t.weights;
    }
    // Near the row end the window moves back: with 20 row bytes and lo = 10, base is 4 and offset
    // 10 gets control 6.
    const int64_t base = lo < last_window ? lo : last_window;
    // The span is measured from the moved base, so each control index lands in 0 to 15. Stopping
    // at the first group that fails keeps the made ones contiguous; the weights already written to
    // groups[g] don't count.
    if (lo < 0 || hi >= static_cast<int64_t>(row_bytes) || hi - base >= 16) return g;
    group.base = static_cast<int32_t>(base);
    for (int j = 0; j < 8; ++j) {
      group.control[2 * j] = static_cast<uint8_t>(offs[j] - base);
      group.control[2 * j + 1] = 0x80;
    }
  }
  return n;
}

void horizontal_groups_portable(const uint8_t *row, const TapGroup *groups, int n, uint32_t *out) {
  for (int g = 0; g < n; ++g) {
    const TapGroup &t = groups[g];
    const uint8_t *window = row + t.base;
    // Only the even control bytes are read; the 0x80 in the odd ones would index past the window.
    for (int k = 0; k < 4; ++k)
      out[4 * g + k] = window[t.control[4 * k]] * (t.weights[k] & 0xffffu) +
                       window[t.control[4 * k + 2]] * (t.weights[k] >> 16);
  }
}

int pick_windows(const PixelTap *taps, int count, int ch, size_t row_bytes, PickWindow *windows,
                 int *made_windows) {
  *made_windows = 0;
  if (row_bytes < 16) return 0;
  // The product is taken in 64 bits so that a large count cannot overflow before the division.
  const int runs = static_cast<int>(static_cast<int64_t>(count) * ch / 16);
  const int64_t last_window = static_cast<int64_t>(row_bytes) - 16;
  int made = 0;
  for (int r = 0; r < runs; ++r) {
    int64_t at[16];
    for (int j = 0; j < 16; ++j) {
      const int64_t b = static_cast<int64_t>(r) * 16 + j;
      at[j] = static_cast<int64_t>(taps[b / ch].off0) + b % ch;
      if (at[j] < 0 || at[j] >= static_cast<int64_t>(row_bytes)) return r;
    }
    // Each window starts at the lowest byte not yet given (or ends with the row) and gives
    // every byte it holds: the fewest windows for the run.
    uint32_t left = 0xffffu;
    // Bit j of left stays set while output byte j has no window. For offsets 0, 2, ... 30, the
    // first window at base 0 gives bytes 0 to 7, left becomes 0xff00, and a second window gives
    // the rest.
    int windows_of_run = 0;
    PickWindow *first = windows + made;
    while (left != 0) {
      // made has not moved yet, so *made_windows still counts whole runs only and the windows
      // begun for this run are ignored.
      if (windows_of_run == kMaxPickWindows) return r;
      int64_t lo = INT64_MAX;
      for (int j = 0; j < 16; ++j)
        if ((left >> j & 1u) != 0 && at[j] < lo) lo = at[j];
      PickWindow &w = first[windows_of_run++];
      w.base = static_cast<int32_t>(lo < last_window ? lo : last_window);
      w.last = 0;
      for (int j = 0; j < 16; ++j) {
        const int64_t i = at[j] - w.base;
        // i is not negative for a pending byte, because base is at most the lowest pending offset.
        // The byte at lo always fits, so each turn clears at least one bit and the loop ends.
        const bool here = (left >> j & 1u) != 0 && i < 16;
        w.control[j] = here ? static_cast<uint8_t>(i) : 0x80;
        if (here) left &= ~(1u << j);
      }
    }
    first[windows_of_run - 1].last = 1;
    made += windows_of_run;
    *made_windows = made;
  }
  return runs;
}

void pick_bytes_portable(const uint8_t *row, const PickWindow *windows, int n, uint8_t *out) {
  for (int i = 0; i < n; ++i) {
    const PickWindow &w = windows[i];
    for (int j = 0; j < 16; ++j)
      if (w.control[j] < 16) out[j] = row[w.base + w.control[j]];
    // Windows of one run fill different bytes of the same 16, so out moves on only after the last.
    if (w.last) out += 16;
  }
}

namespace {

inline uint8_t limit_shift8(int v) {
  // Negative values leave before the shift, so it only ever sees values from 0 up.
  if (v < 0) return 0;
  v >>= 8;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

constexpr RowPasses kPortable = {horizontal_packed_portable, horizontal_groups_portable, pick_bytes_portable,
                                 vertical_portable, yuv_to_rgb_portable};

}  // namespace

void yuv_to_rgb_portable(const uint8_t *luma, const uint8_t *pairs, int u_at, int out_ch,
                         uint8_t *out, int n) {
  for (int x = 0; x < n; ++x, out += out_ch) {
    // Each pixel reads its own chroma pair, so subsampled chroma must already be spread to one
    // pair per pixel. Luma 235 with neutral chroma 128 gives c = 65262, and (65262 + 128) >> 8 =
    // 255.
    const int c = 298 * (luma[x] - 16), d = pairs[2 * x + u_at] - 128, e = pairs[2 * x + 1 - u_at] - 128;
    out[0] = limit_shift8(c + 409 * e + 128);
    out[1] = limit_shift8(c - 100 * d - 208 * e + 128);
    out[2] = limit_shift8(c + 516 * d + 128);
    if (out_ch == 4) out[3] = 255;
  }
}

RowPasses row_passes(CpuLevel level) {
  // This check comes first so that a level the machine cannot run never hands out its vector
  // passes.
  if (!cpu_level_runs(level)) return kPortable;
  switch (level) {
    case CpuLevel::kPortable:
      return kPortable;
    case CpuLevel::kAvx2:
#if defined(__x86_64__)
      return {horizontal_packed_sse41, horizontal_groups_sse41, pick_bytes_sse41, vertical_sse41, yuv_to_rgb_sse41};
#else
      return kPortable;
#endif
    case CpuLevel::kNeon:
#if defined(__aarch64__)
      return {horizontal_packed_neon, horizontal_groups_neon, pick_bytes_neon, vertical_neon, yuv_to_rgb_neon};
#else
      return kPortable;
#endif
  }
  return kPortable;
}

}  // namespace rga_scale
