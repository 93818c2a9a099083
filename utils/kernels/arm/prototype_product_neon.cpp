// Prototype logits and signs with NEON: four cells per vector, one vfmaq_f32 per term, the last
// cells of a row that fill no vector through std::fmaf (the same single rounding).
#if defined(__aarch64__)

#include <arm_neon.h>

#include <cmath>
#include <cstring>

#include "utils/kernels/prototype_product_rows.h"

namespace {

constexpr int kLanes = 4;
// Vectors summed in one pass over the planes: enough independent accumulators to hide the
// latency of the multiply-add.
constexpr int kBlockVectors = 8;
constexpr int kBlockCells = kBlockVectors * kLanes;

// The sums of V consecutive vectors of cells, from +0.0f, in ascending k.
template <int V>
inline void sum_vectors(const float* coef, int k_count, const float* cells, size_t plane_stride,
                        float32x4_t (&acc)[V]) {
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) acc[v] = vdupq_n_f32(0.0f);
  for (int k = 0; k < k_count; ++k) {
    const float* plane = cells + static_cast<size_t>(k) * plane_stride;
    const float32x4_t c = vdupq_n_f32(coef[k]);
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) acc[v] = vfmaq_f32(acc[v], c, vld1q_f32(plane + v * kLanes));
  }
}

float cell_sum(const float* coef, int k_count, const float* cell, size_t plane_stride) {
  float t = 0.0f;
  for (int k = 0; k < k_count; ++k) t = std::fmaf(coef[k], cell[static_cast<size_t>(k) * plane_stride], t);
  return t;
}

// 4 in each lane that is > 0, else 0 (NaN compares false).
inline uint32x4_t sign_words(float32x4_t t) {
  return vandq_u32(vcgtq_f32(t, vdupq_n_f32(0.0f)), vdupq_n_u32(4));
}

template <int V>
void logits_vectors(const float* coef, int k_count, const float* cells, size_t plane_stride, float* out) {
  float32x4_t acc[V];
  sum_vectors<V>(coef, k_count, cells, plane_stride, acc);
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) vst1q_f32(out + v * kLanes, acc[v]);
}

template <int V>
void signs_vectors(const float* coef, int k_count, const float* cells, size_t plane_stride, uint8_t* out) {
  float32x4_t acc[V];
  sum_vectors<V>(coef, k_count, cells, plane_stride, acc);
#pragma GCC unroll 4
  for (int v = 0; v + 1 < V; v += 2) {
    const uint16x8_t words = vcombine_u16(vmovn_u32(sign_words(acc[v])), vmovn_u32(sign_words(acc[v + 1])));
    vst1_u8(out + v * kLanes, vmovn_u16(words));
  }
  if (V % 2 == 1) {
    const uint16x4_t words = vmovn_u32(sign_words(acc[V - 1]));
    uint8_t staged[8];
    vst1_u8(staged, vmovn_u16(vcombine_u16(words, words)));
    std::memcpy(out + (V - 1) * kLanes, staged, kLanes);
  }
}

template <typename Out>
using Group = void (*)(const float*, int, const float*, size_t, Out*);

// Whole vectors at the end of a row, by their number (1 .. 7).
constexpr Group<float> kLogitsTails[kBlockVectors] = {
    nullptr,           logits_vectors<1>, logits_vectors<2>, logits_vectors<3>,
    logits_vectors<4>, logits_vectors<5>, logits_vectors<6>, logits_vectors<7>};
constexpr Group<uint8_t> kSignsTails[kBlockVectors] = {
    nullptr,          signs_vectors<1>, signs_vectors<2>, signs_vectors<3>,
    signs_vectors<4>, signs_vectors<5>, signs_vectors<6>, signs_vectors<7>};

// Whole blocks, then the whole vectors left, in one pass; returns the cells done.
template <typename Out>
int vector_part(Group<Out> block, const Group<Out> (&tails)[kBlockVectors], const float* coef, int k_count,
                const float* cells, size_t plane_stride, int width, Out* out) {
  int j = 0;
  for (; width - j >= kBlockCells; j += kBlockCells) block(coef, k_count, cells + j, plane_stride, out + j);
  const int vectors = (width - j) / kLanes;
  if (vectors > 0) {
    tails[vectors](coef, k_count, cells + j, plane_stride, out + j);
    j += vectors * kLanes;
  }
  return j;
}

}  // namespace

void prototype_logits_row_neon(const float* coef, int k_count, const float* cells, size_t plane_stride,
                               int width, float* out) {
  int j = vector_part<float>(logits_vectors<kBlockVectors>, kLogitsTails, coef, k_count, cells, plane_stride,
                             width, out);
  for (; j < width; ++j) out[j] = cell_sum(coef, k_count, cells + j, plane_stride);
}

void prototype_signs_row_neon(const float* coef, int k_count, const float* cells, size_t plane_stride,
                              int width, uint8_t* out) {
  int j = vector_part<uint8_t>(signs_vectors<kBlockVectors>, kSignsTails, coef, k_count, cells, plane_stride,
                               width, out);
  for (; j < width; ++j) out[j] = cell_sum(coef, k_count, cells + j, plane_stride) > 0.0f ? 4 : 0;
}

#endif  // defined(__aarch64__)
