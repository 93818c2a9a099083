// Prototype logits and signs: the portable std::fmaf kernel, the window walk, and the choice of
// the vector kernel this processor runs.
#include "postprocess/prototype_product.h"

#include <algorithm>
#include <cmath>

#include "postprocess/prototype_product_kernels.h"

namespace {

using LogitsRow = void (*)(const float*, int, const float*, size_t, int, float*);
using SignsRow = void (*)(const float*, int, const float*, size_t, int, uint8_t*);

// The two row functions of one instruction set, held together so that picking a kernel picks both.
// Each takes the coefficients, their count, the row's first cell in plane 0, the distance between
// planes, the row width and the output row.
struct RowKernels {
  LogitsRow logits;
  SignsRow signs;
};

constexpr RowKernels kScalarRows = {prototype_logits_row_scalar, prototype_signs_row_scalar};
#if defined(__x86_64__)
// Being compiled in does not mean the processor can run these; rows_of asks at run time before
// handing them out.
constexpr RowKernels kAvx2Rows = {prototype_logits_row_avx2, prototype_signs_row_avx2};
#endif
#if defined(__aarch64__)
constexpr RowKernels kNeonRows = {prototype_logits_row_neon, prototype_signs_row_neon};
#endif

// The fused sum of one cell: ascending k, one rounding per term, from +0.0f.
float cell_sum(const float* coef, int k_count, const float* cell, size_t plane_stride) {
  float t = 0.0f;
  // Coefficient k meets the same cell in plane k: with a plane_stride of 25,600, k = 2 reads
  // cell[51200]. Another order of terms could round differently and flip the sign of a sum close
  // to zero.
  for (int k = 0; k < k_count; ++k) t = std::fmaf(coef[k], cell[static_cast<size_t>(k) * plane_stride], t);
  return t;
}

// The row functions of kernel, or null when this machine cannot run it.
const RowKernels* rows_of(PrototypeKernel kernel) {
  switch (kernel) {
    case PrototypeKernel::kScalar:
      return &kScalarRows;
    case PrototypeKernel::kAvx2:
#if defined(__x86_64__)
      // Fills in the processor data that __builtin_cpu_supports reads, which matters if this runs
      // before the static constructors have.
      __builtin_cpu_init();
      // AVX2 and FMA are separate processor features, so each is asked for.
      if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return &kAvx2Rows;
#endif
      return nullptr;
    case PrototypeKernel::kNeon:
#if defined(__aarch64__)
      return &kNeonRows;
#else
      return nullptr;
#endif
  }
  return nullptr;
}

PrototypeKernel choose_kernel() {
  // At most one of the two is compiled in for a given target, so their order here does not affect
  // the choice.
  for (PrototypeKernel kernel : {PrototypeKernel::kAvx2, PrototypeKernel::kNeon}) {
    if (rows_of(kernel) != nullptr) return kernel;
  }
  return PrototypeKernel::kScalar;
}

const RowKernels& chosen_rows() {
  // Looked up once, on first use; C++ makes the initialization of a local static thread-safe. The
  // pointer cannot be null, because choose_kernel returns either a kernel whose rows were found or
  // kScalar.
  static const RowKernels* const rows = rows_of(prototype_kernel());
  return *rows;
}

// Runs row over each row of the window; k_count <= 0 gives zeros without calling it.
template <typename Out>
void walk_window(void (*row)(const float*, int, const float*, size_t, int, Out*), const float* coef, int k_count,
                 const float* planes, size_t plane_stride, ptrdiff_t row_stride, int x0, int y0, int x1, int y1,
                 Out* out, ptrdiff_t out_stride) {
  // An empty or reversed window leaves the output untouched.
  if (x1 <= x0 || y1 <= y0) return;
  const int width = x1 - x0;
  for (int y = y0; y < y1; ++y) {
    // Output rows count from the window's top: with y0 = 10 and out_stride = 64, row y = 12 starts
    // at out + 128.
    Out* out_row = out + static_cast<ptrdiff_t>(y - y0) * out_stride;
    if (k_count <= 0) {
      std::fill_n(out_row, width, Out(0));
      continue;
    }
    // Input is addressed by absolute position, unlike the output: y = 12, x0 = 5 and a row_stride
    // of 160 start at planes + 1925. The product is taken in ptrdiff_t so that it does not
    // overflow int.
    row(coef, k_count, planes + (static_cast<ptrdiff_t>(y) * row_stride + x0), plane_stride, width, out_row);
  }
}

}  // namespace

void prototype_logits_row_scalar(const float* coef, int k_count, const float* cells, size_t plane_stride,
                                 int width, float* out) {
  for (int j = 0; j < width; ++j) out[j] = cell_sum(coef, k_count, cells + j, plane_stride);
}

void prototype_signs_row_scalar(const float* coef, int k_count, const float* cells, size_t plane_stride,
                                int width, uint8_t* out) {
  // NaN compares false: outside.
  for (int j = 0; j < width; ++j) out[j] = cell_sum(coef, k_count, cells + j, plane_stride) > 0.0f ? 4 : 0;
}

PrototypeKernel prototype_kernel() {
  static const PrototypeKernel kernel = choose_kernel();
  return kernel;
}

const char* prototype_kernel_name(PrototypeKernel kernel) {
  switch (kernel) {
    case PrototypeKernel::kScalar:
      return "scalar";
    case PrototypeKernel::kAvx2:
      return "avx2";
    case PrototypeKernel::kNeon:
      return "neon";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
  return "unknown";
}

void prototype_logits(const float* coef, int k_count, const float* planes, size_t plane_stride,
                      ptrdiff_t row_stride, int x0, int y0, int x1, int y1, float* out, ptrdiff_t out_stride) {
  walk_window(chosen_rows().logits, coef, k_count, planes, plane_stride, row_stride, x0, y0, x1, y1, out,
              out_stride);
}

void prototype_signs(const float* coef, int k_count, const float* planes, size_t plane_stride,
                     ptrdiff_t row_stride, int x0, int y0, int x1, int y1, uint8_t* out, ptrdiff_t out_stride) {
  // Out is deduced as uint8_t from both the row function and out, so the two must agree in type.
  walk_window(chosen_rows().signs, coef, k_count, planes, plane_stride, row_stride, x0, y0, x1, y1, out,
              out_stride);
}

bool prototype_logits_with(PrototypeKernel kernel, const float* coef, int k_count, const float* planes,
                           size_t plane_stride, ptrdiff_t row_stride, int x0, int y0, int x1, int y1, float* out,
                           ptrdiff_t out_stride) {
  const RowKernels* rows = rows_of(kernel);
  // False means the kernel cannot run here, and out has not been written. An empty window on a
  // kernel that can run still returns true.
  if (rows == nullptr) return false;
  walk_window(rows->logits, coef, k_count, planes, plane_stride, row_stride, x0, y0, x1, y1, out, out_stride);
  return true;
}

bool prototype_signs_with(PrototypeKernel kernel, const float* coef, int k_count, const float* planes,
                          size_t plane_stride, ptrdiff_t row_stride, int x0, int y0, int x1, int y1, uint8_t* out,
                          ptrdiff_t out_stride) {
  const RowKernels* rows = rows_of(kernel);
  if (rows == nullptr) return false;
  walk_window(rows->signs, coef, k_count, planes, plane_stride, row_stride, x0, y0, x1, y1, out, out_stride);
  return true;
}
