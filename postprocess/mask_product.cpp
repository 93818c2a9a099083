// Product of the mask coefficients with the prototypes: C (M x N) = A (M x K) * B (K x N),
// all row-major. On the CPU through the prototype product (one fused multiply-add per term,
// in ascending k: 0/4 signs or float logits), or through the NPU runtime's half-precision
// matrix product.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "utils/kernels/prototype_product.h"
#include "postprocess/mask_maps.h"
#include "postprocess/postprocess.h"

namespace {

// Matrix product type: half-precision A and B, single-precision C.
constexpr int kMatmulFp16xFp16ToFp32 = 1;

// The runtime's matmul type field, whatever integer or enum type its header gives it.
using matmul_type_t = decltype(rknn_matmul_info{}.type);

}  // namespace

void coefficient_signs(const float* coef, const float* prototypes, uint8_t* out, int rows, int k, int cells) {
  if (rows <= 0 || cells <= 0) return;
  // The prototypes are k planes of one row of cells; row i of coef weighs them into row i of
  // out. Only the sign matters: 4 inside (resized later, any non-zero value counts), 0
  // outside, NaN outside.
  for (int i = 0; i < rows; ++i) {
    const float* coef_row = k > 0 ? coef + static_cast<size_t>(i) * k : nullptr;
    prototype_signs(coef_row, k, prototypes, static_cast<size_t>(cells), 0, 0, 0, cells, 1,
                    out + static_cast<size_t>(i) * cells, cells);
  }
}

void coefficient_logits(const float* coef, const float* prototypes, float* out, int rows, int k, int cells) {
  if (rows <= 0 || cells <= 0) return;
  for (int i = 0; i < rows; ++i) {
    const float* coef_row = k > 0 ? coef + static_cast<size_t>(i) * k : nullptr;
    prototype_logits(coef_row, k, prototypes, static_cast<size_t>(cells), 0, 0, 0, cells, 1,
                     out + static_cast<size_t>(i) * cells, cells);
  }
}

void matmul_by_cpu_uint8(std::vector<float>& A, float* B, uint8_t* C, int ROWS_A, int COLS_A, int COLS_B) {
  coefficient_signs(A.data(), B, C, ROWS_A, COLS_A, COLS_B);
}

void matmul_by_cpu_fp(std::vector<float>& A, float* B, float* C, int ROWS_A, int COLS_A, int COLS_B) {
  coefficient_logits(A.data(), B, C, ROWS_A, COLS_A, COLS_B);
}

uint16_t float_to_half(float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof(bits));
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (magnitude > 0x7F800000u) return static_cast<uint16_t>(sign | 0x7E00u);  // NaN
  if (magnitude >= 0x477FF000u) return static_cast<uint16_t>(sign | 0x7C00u);  // >= 65520: infinity
  const uint32_t exponent = magnitude >> 23;
  const uint32_t mantissa = magnitude & 0x007FFFFFu;
  if (magnitude >= 0x38800000u) {
    // Normal half (>= 2^-14): rebias the exponent, keep 10 mantissa bits, round the other
    // 13 to nearest even. A carry out of the mantissa correctly bumps the exponent.
    uint32_t half = ((exponent - 127u + 15u) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) half++;
    return static_cast<uint16_t>(sign | half);
  }
  // Subnormal half: the value in units of 2^-24 is (1.mantissa) * 2^(exponent - 126).
  // Below 2^-26 it rounds to 0 in any case (this also covers zeros and float subnormals).
  if (exponent < 101u) return sign;
  const uint32_t significand = mantissa | 0x00800000u;
  const uint32_t shift = 126u - exponent;  // 14 .. 25
  uint32_t half = significand >> shift;
  const uint32_t rest = significand & ((1u << shift) - 1u);
  const uint32_t halfway = 1u << (shift - 1u);
  if (rest > halfway || (rest == halfway && (half & 1u))) half++;  // may become the smallest normal
  return static_cast<uint16_t>(sign | half);
}

void matmul_by_npu_fp(std::vector<float>& A, float* B, float* C, int ROWS_A, int COLS_A, int COLS_B,
                      rknn_app_context_t* app_ctx) {
  (void)app_ctx;
  const int M = ROWS_A;
  const int K = COLS_A;
  const int N = COLS_B;
  if (M <= 0 || N <= 0) return;
  const size_t c_count = static_cast<size_t>(M) * N;
  // C reads all zero unless the product ran through completely: every runtime result is
  // checked, and on any failure what was created is released and C stays zeroed.
  std::memset(C, 0, c_count * sizeof(float));
  if (K <= 0) return;

  rknn_matmul_info info;
  std::memset(&info, 0, sizeof(info));
  info.M = M;
  info.K = K;
  info.N = N;
  info.type = static_cast<matmul_type_t>(kMatmulFp16xFp16ToFp32);
  rknn_matmul_io_attr io_attr;
  std::memset(&io_attr, 0, sizeof(io_attr));

  const size_t a_count = static_cast<size_t>(M) * K;
  const size_t b_count = static_cast<size_t>(K) * N;
  std::vector<uint16_t> a_half(a_count);
  std::vector<uint16_t> b_half(b_count);
  for (size_t i = 0; i < a_count; ++i) a_half[i] = float_to_half(A[i]);
  for (size_t i = 0; i < b_count; ++i) b_half[i] = float_to_half(B[i]);

  rknn_matmul_ctx ctx = 0;
  if (rknn_matmul_create(&ctx, &info, &io_attr) != 0) return;
  rknn_tensor_mem* mem_a = rknn_create_mem(ctx, io_attr.A.size);
  rknn_tensor_mem* mem_b = mem_a != nullptr ? rknn_create_mem(ctx, io_attr.B.size) : nullptr;
  rknn_tensor_mem* mem_c = mem_b != nullptr ? rknn_create_mem(ctx, io_attr.C.size) : nullptr;

  bool ok = mem_a != nullptr && mem_b != nullptr && mem_c != nullptr && mem_a->virt_addr != nullptr &&
            mem_b->virt_addr != nullptr && mem_c->virt_addr != nullptr;
  if (ok) {
    // Copy no more than both the scratch array and the runtime memory hold; a larger
    // memory (a runtime that pads rows) gets zeros after the data.
    auto fill = [](rknn_tensor_mem* mem, const std::vector<uint16_t>& src) {
      const size_t src_bytes = src.size() * sizeof(uint16_t);
      const size_t n = mem->size < src_bytes ? mem->size : src_bytes;
      std::memcpy(mem->virt_addr, src.data(), n);
      if (mem->size > n) std::memset(static_cast<uint8_t*>(mem->virt_addr) + n, 0, mem->size - n);
    };
    fill(mem_a, a_half);
    fill(mem_b, b_half);
    ok = rknn_matmul_set_io_mem(ctx, mem_a, &io_attr.A) == 0 && rknn_matmul_set_io_mem(ctx, mem_b, &io_attr.B) == 0 &&
         rknn_matmul_set_io_mem(ctx, mem_c, &io_attr.C) == 0 && rknn_matmul_run(ctx) == 0;
  }
  if (ok) {
    const size_t c_bytes = c_count * sizeof(float);
    std::memcpy(C, mem_c->virt_addr, mem_c->size < c_bytes ? mem_c->size : c_bytes);
  }
  if (mem_a != nullptr) rknn_destroy_mem(ctx, mem_a);
  if (mem_b != nullptr) rknn_destroy_mem(ctx, mem_b);
  if (mem_c != nullptr) rknn_destroy_mem(ctx, mem_c);
  rknn_matmul_destroy(ctx);
}
