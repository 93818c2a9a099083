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

RowPasses row_passes(CpuLevel level) {
  if (!cpu_level_runs(level)) return {horizontal_packed_portable, vertical_portable};
  switch (level) {
    case CpuLevel::kPortable:
      return {horizontal_packed_portable, vertical_portable};
    case CpuLevel::kAvx2:
#if defined(__x86_64__)
      return {horizontal_packed_sse41, vertical_sse41};
#else
      return {horizontal_packed_portable, vertical_portable};
#endif
    case CpuLevel::kNeon:
#if defined(__aarch64__)
      return {horizontal_packed_neon, vertical_neon};
#else
      return {horizontal_packed_portable, vertical_portable};
#endif
  }
  return {horizontal_packed_portable, vertical_portable};
}

}  // namespace rga_scale
