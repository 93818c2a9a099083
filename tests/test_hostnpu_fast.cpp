// Host NPU runtime: outputs fetched into kept buffers, and the per-type conversion loops
// against the element-by-element conversion they replace, over every 16-bit pattern.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "rknn_api.h"
#include "support/replay_model.h"

namespace {

// ---------------------------------------------------------------- the previous conversion

float bits_to_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

float previous_half(uint16_t h) {
  uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  uint32_t exponent = (h >> 10) & 0x1Fu;
  uint32_t mantissa = h & 0x3FFu;
  if (exponent == 0) {
    float f = static_cast<float>(mantissa) * 0x1p-24f;
    return sign ? -f : f;
  }
  if (exponent == 31) return bits_to_float(sign | 0x7F800000u | (mantissa << 13));
  return bits_to_float(sign | ((exponent + 112u) << 23) | (mantissa << 13));
}

float previous_dequantise(int64_t q, int32_t zp, float scale) {
  return static_cast<float>(q - zp) * scale;
}

// ---------------------------------------------------------------- helpers

struct Model {
  rknn_context ctx = 0;
  explicit Model(const std::vector<ReplayTensor>& outputs) {
    ReplayTensor in{"images", {1, 2, 2, 3}, "UINT8"};
    in.fmt = "NHWC";
    std::vector<uint8_t> bytes = replay_model_bytes({in}, outputs);
    EXPECT_EQ(rknn_init(&ctx, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, nullptr), 0);
  }
  ~Model() {
    if (ctx != 0) rknn_destroy(ctx);
  }
};

std::vector<uint8_t> bytes_of(const rknn_output& out) {
  const uint8_t* p = static_cast<const uint8_t*>(out.buf);
  return std::vector<uint8_t>(p, p + out.size);
}

std::vector<uint8_t> float_bytes(const std::vector<float>& values) {
  std::vector<uint8_t> b(values.size() * sizeof(float));
  std::memcpy(b.data(), values.data(), b.size());
  return b;
}

// Every 16-bit pattern as FP16, BF16 and affine INT16, every byte as affine INT8 and
// UINT8, and float32 bits (NaN payloads included): the values the element-by-element
// conversion gave, bit for bit, into kept buffers and into an unaligned buffer of the
// caller's.
TEST(HostNpuFastOutputs, EveryTypeConvertsAsBefore) {
  std::vector<uint16_t> patterns(65536);
  for (size_t i = 0; i < patterns.size(); ++i) patterns[i] = static_cast<uint16_t>(i);
  std::vector<uint8_t> all_bytes(256);
  for (size_t i = 0; i < all_bytes.size(); ++i) all_bytes[i] = static_cast<uint8_t>(i);
  const uint32_t float_words[] = {0x7FC00001u, 0xFFBFFFFFu, 0x00000001u, 0x80000000u, 0x3F800000u};

  ReplayTensor half{"half", {65536}, "FP16"};
  half.data = pack_uint16(patterns);
  ReplayTensor bf16{"bf16", {65536}, "BF16"};
  bf16.data = half.data;
  ReplayTensor i16{"i16", {65536}, "INT16"};
  i16.data = half.data;
  i16.qnt_type = "AFFINE";
  i16.zp = -77;
  i16.scale = 0.0137f;
  ReplayTensor i8{"i8", {256}, "INT8"};
  i8.data = all_bytes;
  i8.qnt_type = "AFFINE";
  i8.zp = 13;
  i8.scale = 0.3f;
  ReplayTensor u8{"u8", {256}, "UINT8"};
  u8.data = all_bytes;
  u8.qnt_type = "AFFINE";
  u8.zp = 128;
  u8.scale = 1.0f / 3.0f;
  ReplayTensor f32{"f32", {5}};
  f32.data.resize(sizeof float_words);
  std::memcpy(f32.data.data(), float_words, sizeof float_words);
  Model m({half, bf16, i16, i8, u8, f32});

  std::vector<std::vector<float>> want(6);
  for (uint16_t h : patterns) {
    want[0].push_back(previous_half(h));
    want[1].push_back(bits_to_float(static_cast<uint32_t>(h) << 16));
    want[2].push_back(previous_dequantise(static_cast<int16_t>(h), i16.zp, i16.scale));
  }
  for (uint8_t b : all_bytes) {
    want[3].push_back(previous_dequantise(static_cast<int8_t>(b), i8.zp, i8.scale));
    want[4].push_back(previous_dequantise(b, u8.zp, u8.scale));
  }
  for (uint32_t w : float_words) want[5].push_back(bits_to_float(w));

  rknn_output outs[6] = {};
  for (uint32_t i = 0; i < 6; ++i) {
    outs[i].index = i;
    outs[i].want_float = 1;
  }
  ASSERT_EQ(rknn_outputs_get(m.ctx, 6, outs, nullptr), 0);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(bytes_of(outs[i]), float_bytes(want[i])) << i;
  ASSERT_EQ(rknn_outputs_release(m.ctx, 6, outs), 0);

  std::vector<uint8_t> mine(65536 * sizeof(float) + 1);
  rknn_output pre{};
  pre.index = 0;
  pre.want_float = 1;
  pre.is_prealloc = 1;
  pre.buf = mine.data() + 1;
  pre.size = 65536 * sizeof(float);
  ASSERT_EQ(rknn_outputs_get(m.ctx, 1, &pre, nullptr), 0);
  EXPECT_EQ(bytes_of(pre), float_bytes(want[0]));
}

// Buffers held by a caller are never handed out again before their release, whatever
// fetches come in between; a released one serves the next fetch, grown when the output
// is larger, and a refused fetch holds none.
TEST(HostNpuFastOutputs, KeptBuffersServeFetchesOnlyOnceReleased) {
  ReplayTensor small{"small", {2}};
  small.data = pack_floats({1.5f, -2.5f});
  ReplayTensor large{"large", {1000}, "UINT8"};
  large.data.resize(1000);
  for (size_t i = 0; i < large.data.size(); ++i) large.data[i] = static_cast<uint8_t>(i * 7);
  Model m({small, large});

  rknn_output first{};
  first.index = 0;
  first.want_float = 1;
  ASSERT_EQ(rknn_outputs_get(m.ctx, 1, &first, nullptr), 0);
  rknn_output second = rknn_output{};
  second.index = 0;
  second.want_float = 1;
  ASSERT_EQ(rknn_outputs_get(m.ctx, 1, &second, nullptr), 0);
  EXPECT_NE(first.buf, second.buf);
  std::memset(second.buf, 0, second.size);  // the caller's to scribble on
  EXPECT_EQ(bytes_of(first), small.data);

  void* const kept = first.buf;
  ASSERT_EQ(rknn_outputs_release(m.ctx, 1, &first), 0);
  rknn_output again{};
  again.index = 0;
  again.want_float = 1;
  ASSERT_EQ(rknn_outputs_get(m.ctx, 1, &again, nullptr), 0);
  EXPECT_EQ(again.buf, kept);
  EXPECT_EQ(bytes_of(again), small.data);
  ASSERT_EQ(rknn_outputs_release(m.ctx, 1, &again), 0);

  // The 8-byte buffer is all that is free: grown for the 1000 raw bytes.
  rknn_output raw{};
  raw.index = 1;
  ASSERT_EQ(rknn_outputs_get(m.ctx, 1, &raw, nullptr), 0);
  EXPECT_EQ(bytes_of(raw), large.data);

  // A refused fetch (second record out of range) leaves its first buffer free again.
  void* const grown = raw.buf;
  ASSERT_EQ(rknn_outputs_release(m.ctx, 1, &raw), 0);
  rknn_output pair[2] = {};
  pair[0].index = 1;
  pair[1].index = 9;
  EXPECT_LT(rknn_outputs_get(m.ctx, 2, pair, nullptr), 0);
  EXPECT_EQ(pair[0].buf, nullptr);
  rknn_output after{};
  after.index = 1;
  ASSERT_EQ(rknn_outputs_get(m.ctx, 1, &after, nullptr), 0);
  EXPECT_EQ(after.buf, grown);
  EXPECT_EQ(bytes_of(after), large.data);
  EXPECT_EQ(rknn_outputs_release(m.ctx, 1, &after), 0);
  EXPECT_EQ(rknn_outputs_release(m.ctx, 1, &second), 0);
}

}  // namespace
