// The best-class scan with NEON: four positions per vector for channel-major scores (one
// greater-than compare and two bit selects per vector of scores), four classes per vector
// for position-major ones, reduced to the first greatest lane. The positions or classes
// that fill no vector go through the portable loops.
#if defined(__aarch64__)

#include <arm_neon.h>

#include <cstring>
#include <limits>

#include "utils/kernels/best_class_scan.h"

namespace {

constexpr int kLanes = 4;
// Vectors of positions kept in registers over all classes.
constexpr int kBlockVectors = 8;

// Four consecutive scores from element `index` as floats. 8-bit values are widened, the
// zero point subtracted in 32-bit integers and the difference converted exactly (the caller
// keeps |zp| small enough), then scaled: the bits of the portable formula.
template <ScoreType T>
inline float32x4_t load4(const uint8_t* bytes, size_t index, int32x4_t zp, float32x4_t scale) {
  if (T == ScoreType::kFloat32) {
    float v[kLanes];
    std::memcpy(v, bytes + index * sizeof(float), sizeof v);
    return vld1q_f32(v);
  }
  uint32_t word;
  std::memcpy(&word, bytes + index, sizeof word);
  const uint8x8_t raw = vreinterpret_u8_u32(vdup_n_u32(word));
  int32x4_t wide;
  if (T == ScoreType::kInt8) {
    wide = vmovl_s16(vget_low_s16(vmovl_s8(vreinterpret_s8_u8(raw))));
  } else {
    wide = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(vmovl_u8(raw))));
  }
  return vmulq_f32(vcvtq_f32_s32(vsubq_s32(wide, zp)), scale);
}

// One step of the scan: lanes where v > best (false for NaN) take v and class k.
inline void take_greater(float32x4_t v, int32x4_t k, float32x4_t& best, int32x4_t& class_of) {
  const uint32x4_t greater = vcgtq_f32(v, best);
  best = vbslq_f32(greater, v, best);
  class_of = vbslq_s32(greater, k, class_of);
}

template <ScoreType T, int V>
void planes_block(const uint8_t* bytes, size_t class_stride, int class_count, size_t n, int32x4_t zp,
                  float32x4_t scale, float* best, int32_t* class_of) {
  float32x4_t b[V];
  int32x4_t c[V];
  for (int v = 0; v < V; ++v) {
    b[v] = vdupq_n_f32(-std::numeric_limits<float>::infinity());
    c[v] = vdupq_n_s32(-1);
  }
  for (int k = 0; k < class_count; ++k) {
    const size_t row = static_cast<size_t>(k) * class_stride + n;
    const int32x4_t kv = vdupq_n_s32(k);
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) take_greater(load4<T>(bytes, row + v * kLanes, zp, scale), kv, b[v], c[v]);
  }
  for (int v = 0; v < V; ++v) {
    vst1q_f32(best + n + v * kLanes, b[v]);
    vst1q_s32(class_of + n + v * kLanes, c[v]);
  }
}

ScoreTensor shifted(const ScoreTensor& s, size_t offset) {
  ScoreTensor t = s;
  t.data = static_cast<const uint8_t*>(s.data) + offset * (s.type == ScoreType::kFloat32 ? sizeof(float) : 1);
  return t;
}

template <ScoreType T>
void planes(const ScoreTensor& s, size_t class_stride, int class_count, size_t count, float* best,
            int32_t* class_of) {
  const uint8_t* bytes = static_cast<const uint8_t*>(s.data);
  const int32x4_t zp = vdupq_n_s32(s.zp);
  const float32x4_t scale = vdupq_n_f32(s.scale);
  size_t n = 0;
  for (; count - n >= kBlockVectors * kLanes; n += kBlockVectors * kLanes) {
    planes_block<T, kBlockVectors>(bytes, class_stride, class_count, n, zp, scale, best, class_of);
  }
  for (; count - n >= kLanes; n += kLanes) planes_block<T, 1>(bytes, class_stride, class_count, n, zp, scale, best, class_of);
  if (n < count) best_class_planes_portable(shifted(s, n), class_stride, class_count, count - n, best + n, class_of + n);
}

template <ScoreType T>
void rows(const ScoreTensor& s, size_t position_stride, int class_count, size_t count, float* best,
          int32_t* class_of) {
  const uint8_t* bytes = static_cast<const uint8_t*>(s.data);
  const int32x4_t zp = vdupq_n_s32(s.zp);
  const float32x4_t scale = vdupq_n_f32(s.scale);
  const int vector_classes = class_count - class_count % kLanes;
  const int32_t lane_index[kLanes] = {0, 1, 2, 3};
  const int32x4_t lane = vld1q_s32(lane_index);
  for (size_t n = 0; n < count; ++n) {
    const size_t first = n * position_stride;
    float b = -std::numeric_limits<float>::infinity();
    int32_t c = -1;
    if (vector_classes > 0) {
      float32x4_t lane_best = vdupq_n_f32(-std::numeric_limits<float>::infinity());
      int32x4_t lane_class = vdupq_n_s32(-1);
      for (int k = 0; k < vector_classes; k += kLanes) {
        take_greater(load4<T>(bytes, first + static_cast<size_t>(k), zp, scale), vaddq_s32(vdupq_n_s32(k), lane),
                     lane_best, lane_class);
      }
      // Each lane holds the first greatest of its classes; the first greatest of all is the
      // greatest lane with the lowest class. Lanes are never NaN, so max is exact; lanes
      // that took no class hold -infinity and class -1 and are left out.
      const float top = vmaxvq_f32(lane_best);
      const uint32x4_t taken = vcgeq_s32(lane_class, vdupq_n_s32(0));
      const uint32x4_t at_top = vandq_u32(vceqq_f32(lane_best, vdupq_n_f32(top)), taken);
      const int32_t low =
          vminvq_s32(vbslq_s32(at_top, lane_class, vdupq_n_s32(std::numeric_limits<int32_t>::max())));
      if (vmaxvq_u32(taken) != 0) {
        float lb[kLanes];
        int32_t lc[kLanes];
        vst1q_f32(lb, lane_best);
        vst1q_s32(lc, lane_class);
        for (int l = 0; l < kLanes; ++l) {
          if (lc[l] == low) b = lb[l];
        }
        c = low;
      }
    }
    for (int k = vector_classes; k < class_count; ++k) {
      const float v = score_of<T>(s, first + static_cast<size_t>(k));
      if (v > b) {
        b = v;
        c = k;
      }
    }
    best[n] = b;
    class_of[n] = c;
  }
}

}  // namespace

void best_class_planes_neon(const ScoreTensor& scores, size_t class_stride, int class_count, size_t count,
                            float* best, int32_t* class_of) {
  switch (scores.type) {
    case ScoreType::kInt8:
      return planes<ScoreType::kInt8>(scores, class_stride, class_count, count, best, class_of);
    case ScoreType::kUint8:
      return planes<ScoreType::kUint8>(scores, class_stride, class_count, count, best, class_of);
    case ScoreType::kFloat32:
      return planes<ScoreType::kFloat32>(scores, class_stride, class_count, count, best, class_of);
  }
}

void best_class_rows_neon(const ScoreTensor& scores, size_t position_stride, int class_count, size_t count,
                          float* best, int32_t* class_of) {
  switch (scores.type) {
    case ScoreType::kInt8:
      return rows<ScoreType::kInt8>(scores, position_stride, class_count, count, best, class_of);
    case ScoreType::kUint8:
      return rows<ScoreType::kUint8>(scores, position_stride, class_count, count, best, class_of);
    case ScoreType::kFloat32:
      return rows<ScoreType::kFloat32>(scores, position_stride, class_count, count, best, class_of);
  }
}

#endif  // defined(__aarch64__)
