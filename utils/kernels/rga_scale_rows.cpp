// The host RGA scaler's row passes: the portable loops and the passes of each processor
// level (the x86-64 and AArch64 ones in x86/ and arm/).
#include "utils/kernels/rga_scale_rows.h"

namespace rga_scale {

void horizontal_portable(const uint8_t *row, const PixelTap *taps, int from, int to, int ch,
                         uint32_t *out) {
  for (int x = from; x < to; ++x) {
    const PixelTap &t = taps[x];
    const uint32_t w0 = t.weights & 0xffffu, w1 = t.weights >> 16;
    for (int c = 0; c < ch; ++c)
      out[x * ch + c] = row[t.off0 + c] * w0 + row[t.off1 + c] * w1;
  }
}

void vertical_portable(const uint32_t *h0, const uint32_t *h1, uint32_t w, uint8_t *out, int n) {
  const uint32_t iw = kOne - w;
  for (int k = 0; k < n; ++k)
    out[k] = static_cast<uint8_t>((h0[k] * iw + h1[k] * w + kHalf) >> (2 * kFracBits));
}

void horizontal_packed_portable(const uint8_t *row, const PixelTap *taps, int count, int ch,
                                uint32_t *out) {
  horizontal_portable(row, taps, 0, count, ch, out);
}

namespace {

inline uint8_t limit_shift8(int v) {
  if (v < 0) return 0;
  v >>= 8;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

constexpr RowPasses kPortable = {horizontal_packed_portable, vertical_portable, yuv_to_rgb_portable};

}  // namespace

void yuv_to_rgb_portable(const uint8_t *luma, const uint8_t *pairs, int u_at, int out_ch,
                         uint8_t *out, int n) {
  for (int x = 0; x < n; ++x, out += out_ch) {
    const int c = 298 * (luma[x] - 16), d = pairs[2 * x + u_at] - 128, e = pairs[2 * x + 1 - u_at] - 128;
    out[0] = limit_shift8(c + 409 * e + 128);
    out[1] = limit_shift8(c - 100 * d - 208 * e + 128);
    out[2] = limit_shift8(c + 516 * d + 128);
    if (out_ch == 4) out[3] = 255;
  }
}

RowPasses row_passes(CpuLevel level) {
  if (!cpu_level_runs(level)) return kPortable;
  switch (level) {
    case CpuLevel::kPortable:
      return kPortable;
    case CpuLevel::kAvx2:
#if defined(__x86_64__)
      return {horizontal_packed_sse41, vertical_sse41, yuv_to_rgb_sse41};
#else
      return kPortable;
#endif
    case CpuLevel::kNeon:
#if defined(__aarch64__)
      return {horizontal_packed_neon, vertical_neon, yuv_to_rgb_neon};
#else
      return kPortable;
#endif
  }
  return kPortable;
}

}  // namespace rga_scale
