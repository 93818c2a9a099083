// The 8-bit row passes of the bilinear resize: the portable loops, the tap groups of the
// horizontal pass, and the choice of level (the x86-64 and AArch64 passes in x86/ and arm/).
#include "utils/kernels/bilinear_rows.h"

namespace bilinear_rows {

namespace {

// The portable vertical passes run in blocks of kBlock outputs with a constant trip count
// and unaliased pointers, which the compiler vectorises at -O2 as well; the rest one by one.
constexpr int kBlock = 16;

}  // namespace

void nonzero_extent(const uint8_t* row, int lo, int hi, int* first, int* last) {
  int a = lo;
  while (a < hi && row[a] == 0) ++a;
  if (a == hi) {
    *first = 1;
    *last = 0;
    return;
  }
  int b = hi - 1;
  while (row[b] == 0) --b;
  *first = a;
  *last = b;
}

int make_groups(const int32_t* first, const int32_t* second, const int16_t* w, int n, int offset,
                TapGroup* groups) {
  if (n <= 0) return 0;
  const int begin = first[0] - offset;
  const int end = second[n - 1] + 1 - offset;
  if (end - begin < 16) return 0;
  const int count = n / 8;
  for (int g = 0; g < count; ++g) {
    const int i0 = 8 * g;
    // Taps never decrease along the row: the window starts at the first one, or ends with
    // the readable columns.
    int base = first[i0] - offset;
    if (base > end - 16) base = end - 16;
    TapGroup& t = groups[g];
    for (int k = 0; k < 8; ++k) {
      const int i = i0 + k;
      const int a = first[i] - offset - base;
      const int b = w[2 * i + 1] != 0 ? second[i] - offset - base : a;
      if (a < 0 || a > 15 || b < 0 || b > 15) return g;
      t.control[4 * k] = static_cast<uint8_t>(a);
      t.control[4 * k + 1] = 0x80;
      t.control[4 * k + 2] = static_cast<uint8_t>(b);
      t.control[4 * k + 3] = 0x80;
      t.weights[2 * k] = w[2 * i];
      t.weights[2 * k + 1] = w[2 * i + 1];
    }
    t.base = base;
  }
  return count;
}

void horizontal_groups_portable(const uint8_t* row, const TapGroup* groups, int n, int16_t* h) {
  for (int g = 0; g < n; ++g) {
    const TapGroup& t = groups[g];
    const uint8_t* window = row + t.base;
    for (int k = 0; k < 8; ++k) {
      const int32_t v = window[t.control[4 * k]] * t.weights[2 * k] + window[t.control[4 * k + 2]] * t.weights[2 * k + 1];
      h[8 * g + k] = static_cast<int16_t>(v >> 4);
    }
  }
}

void vertical_portable(const int16_t* __restrict h0, const int16_t* __restrict h1, int16_t b0, int16_t b1,
                       uint8_t* __restrict out, int n) {
  int i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (int j = 0; j < kBlock; ++j) out[i + j] = combine(h0[i + j], h1[i + j], b0, b1);
  }
  for (; i < n; ++i) out[i] = combine(h0[i], h1[i], b0, b1);
}

// Each block of outputs is also OR-ed together, so that the row's first and last non-zero
// block are known without reading the row again.
void vertical_limited_portable(const int16_t* __restrict h0, const int16_t* __restrict h1, int16_t b0, int16_t b1,
                               uint8_t* __restrict out, int n, int* first, int* last) {
  int first_block = -1, last_block = -1;
  int i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    uint8_t any = 0;
    for (int j = 0; j < kBlock; ++j) {
      const uint8_t v = combine(h0[i + j], h1[i + j], b0, b1) != 0 ? 255 : 0;
      out[i + j] = v;
      any |= v;
    }
    if (any != 0) {
      if (first_block < 0) first_block = i;
      last_block = i;
    }
  }
  const int blocks_end = i;
  for (; i < n; ++i) out[i] = combine(h0[i], h1[i], b0, b1) != 0 ? 255 : 0;
  int tail_first = 1, tail_last = 0;
  nonzero_extent(out, blocks_end, n, &tail_first, &tail_last);
  if (first_block < 0) {
    *first = tail_first;
    *last = tail_last;
    return;
  }
  int a = 0, b = 0, unused = 0;
  nonzero_extent(out, first_block, first_block + kBlock, &a, &unused);
  nonzero_extent(out, last_block, last_block + kBlock, &unused, &b);
  *first = a;
  *last = tail_first <= tail_last ? tail_last : b;
}

RowPasses row_passes(CpuLevel level) {
  const RowPasses portable{horizontal_groups_portable, vertical_portable, vertical_limited_portable};
  if (!cpu_level_runs(level)) return portable;
  switch (level) {
    case CpuLevel::kPortable:
      return portable;
    case CpuLevel::kAvx2:
#if defined(__x86_64__)
      return RowPasses{horizontal_groups_avx2, vertical_avx2, vertical_limited_avx2};
#else
      return portable;
#endif
    case CpuLevel::kNeon:
#if defined(__aarch64__)
      return RowPasses{horizontal_groups_neon, vertical_neon, vertical_limited_neon};
#else
      return portable;
#endif
  }
  return portable;
}

}  // namespace bilinear_rows
