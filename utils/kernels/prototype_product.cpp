// Prototype logits and signs: the portable std::fmaf kernel, the window walk, and the row
// functions of each processor level.
#include "utils/kernels/prototype_product.h"

#include <algorithm>
#include <cmath>

#include "utils/kernels/prototype_product_rows.h"

namespace {

using LogitsRow = void (*)(const float*, int, const float*, size_t, int, float*);
using SignsRow = void (*)(const float*, int, const float*, size_t, int, uint8_t*);

// Holds both row functions of one level, so a single level check in rows_of settles the logits and
// the signs together.
struct RowKernels {
  LogitsRow logits;
  SignsRow signs;
};

// The tables have static storage, so rows_of can hand out their addresses for the life of the
// process.
constexpr RowKernels kPortableRows = {prototype_logits_row_portable, prototype_signs_row_portable};
#if defined(__x86_64__)
constexpr RowKernels kAvx2Rows = {prototype_logits_row_avx2, prototype_signs_row_avx2};
#endif
#if defined(__aarch64__)
constexpr RowKernels kNeonRows = {prototype_logits_row_neon, prototype_signs_row_neon};
#endif

// The fused sum of one cell: ascending k, one rounding per term, from +0.0f.
float cell_sum(const float* coef, int k_count, const float* cell, size_t plane_stride) {
  float t = 0.0f;
  // k is widened before the multiplication so that a far plane's offset is not computed in int.
  // With coef {2, -1} and cell values 3 and 4, t goes 0, 6, 2. Reordering the terms could change
  // the rounding and so the bits of the result.
  for (int k = 0; k < k_count; ++k) t = std::fmaf(coef[k], cell[static_cast<size_t>(k) * plane_stride], t);
  return t;
}

// The row functions of the level, or null when this machine cannot run it.
const RowKernels* rows_of(CpuLevel level) {
  // This run-time test must come before the switch: the #if branches only tell what was built, and
  // an AVX2 table can be built in yet not run on this processor.
  if (!cpu_level_runs(level)) return nullptr;
  switch (level) {
    case CpuLevel::kPortable:
      return &kPortableRows;
    case CpuLevel::kAvx2:
#if defined(__x86_64__)
      return &kAvx2Rows;
#else
      return nullptr;
#endif
    case CpuLevel::kNeon:
#if defined(__aarch64__)
      return &kNeonRows;
#else
      return nullptr;
#endif
  }
  return nullptr;
}

const RowKernels& chosen_rows() {
  // Looked up on the first call and kept. The pointer is not null, because choose_cpu_level
  // returns only levels that cpu_level_runs accepts, and rows_of has a table for each of those.
  static const RowKernels* const rows = rows_of(cpu_level());
  return *rows;
}

// Runs row over each row of the window; k_count <= 0 gives zeros without calling it.
template <typename Out>
void walk_window(void (*row)(const float*, int, const float*, size_t, int, Out*), const float* coef, int k_count,
                 const float* planes, size_t plane_stride, ptrdiff_t row_stride, int x0, int y0, int x1, int y1,
                 Out* out, ptrdiff_t out_stride) {
  // Past this point width is at least 1, as the row functions require.
  if (x1 <= x0 || y1 <= y0) return;
  const int width = x1 - x0;
  for (int y = y0; y < y1; ++y) {
    // Output rows count from y0, while planes are indexed by the absolute x and y.
    Out* out_row = out + static_cast<ptrdiff_t>(y - y0) * out_stride;
    if (k_count <= 0) {
      // Fills width elements only; those between width and out_stride keep their values.
      std::fill_n(out_row, width, Out(0));
      continue;
    }
    // With row_stride 160, x0 = 3 and y = 2, the row starts at float 323 of plane 0; the row
    // function adds k * plane_stride for the later planes.
    row(coef, k_count, planes + (static_cast<ptrdiff_t>(y) * row_stride + x0), plane_stride, width, out_row);
  }
}

}  // namespace

void prototype_logits_row_portable(const float* coef, int k_count, const float* cells, size_t plane_stride,
                                   int width, float* out) {
  for (int j = 0; j < width; ++j) out[j] = cell_sum(coef, k_count, cells + j, plane_stride);
}

// Uses the same cell_sum as the logits, so a sign agrees with its logit; a sum of exactly zero
// gives 0.
void prototype_signs_row_portable(const float* coef, int k_count, const float* cells, size_t plane_stride,
                                  int width, uint8_t* out) {
  // NaN compares false: outside.
  for (int j = 0; j < width; ++j) out[j] = cell_sum(coef, k_count, cells + j, plane_stride) > 0.0f ? 4 : 0;
}

void prototype_logits(const float* coef, int k_count, const float* planes, size_t plane_stride,
                      ptrdiff_t row_stride, int x0, int y0, int x1, int y1, float* out, ptrdiff_t out_stride) {
  walk_window(chosen_rows().logits, coef, k_count, planes, plane_stride, row_stride, x0, y0, x1, y1, out,
              out_stride);
}

void prototype_signs(const float* coef, int k_count, const float* planes, size_t plane_stride,
                     ptrdiff_t row_stride, int x0, int y0, int x1, int y1, uint8_t* out, ptrdiff_t out_stride) {
  walk_window(chosen_rows().signs, coef, k_count, planes, plane_stride, row_stride, x0, y0, x1, y1, out,
              out_stride);
}

bool prototype_logits_with(CpuLevel level, const float* coef, int k_count, const float* planes,
                           size_t plane_stride, ptrdiff_t row_stride, int x0, int y0, int x1, int y1, float* out,
                           ptrdiff_t out_stride) {
  const RowKernels* rows = rows_of(level);
  // Tested before the walk, so out is untouched on false.
  if (rows == nullptr) return false;
  walk_window(rows->logits, coef, k_count, planes, plane_stride, row_stride, x0, y0, x1, y1, out, out_stride);
  // Also true for an empty window, where nothing was written.
  return true;
}

bool prototype_signs_with(CpuLevel level, const float* coef, int k_count, const float* planes,
                          size_t plane_stride, ptrdiff_t row_stride, int x0, int y0, int x1, int y1, uint8_t* out,
                          ptrdiff_t out_stride) {
  const RowKernels* rows = rows_of(level);
  if (rows == nullptr) return false;
  walk_window(rows->signs, coef, k_count, planes, plane_stride, row_stride, x0, y0, x1, y1, out, out_stride);
  return true;
}
