// Host NPU runtime: outputs fetched as views or into kept buffers, and the per-type conversion loops
// against the element-by-element conversion they replace, over every 16-bit pattern.
#include <cmath>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>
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
// is larger, and a refused fetch holds none. (Converted elements: stored ones are views.)
TEST(HostNpuFastOutputs, KeptBuffersServeFetchesOnlyOnceReleased) {
  ReplayTensor small{"small", {2}, "FP16"};
  small.data = pack_uint16({0x3E00, 0xC100});  // 1.5, -2.5
  const std::vector<uint8_t> small_floats = float_bytes({1.5f, -2.5f});
  ReplayTensor large{"large", {1000}, "UINT8"};
  large.data.resize(1000);
  std::vector<float> large_floats(1000);
  for (size_t i = 0; i < large.data.size(); ++i) {
    large.data[i] = static_cast<uint8_t>(i * 7);
    large_floats[i] = large.data[i];
  }
  Model m({small, large});
  auto request = [](uint32_t index) {
    rknn_output o{};
    o.index = index;
    o.want_float = 1;
    return o;
  };

  rknn_output first = request(0);
  ASSERT_EQ(rknn_outputs_get(m.ctx, 1, &first, nullptr), 0);
  rknn_output second = request(0);
  ASSERT_EQ(rknn_outputs_get(m.ctx, 1, &second, nullptr), 0);
  EXPECT_NE(first.buf, second.buf);
  std::memset(second.buf, 0, second.size);  // the caller's to scribble on
  EXPECT_EQ(bytes_of(first), small_floats);

  void* const kept = first.buf;
  ASSERT_EQ(rknn_outputs_release(m.ctx, 1, &first), 0);
  rknn_output again = request(0);
  ASSERT_EQ(rknn_outputs_get(m.ctx, 1, &again, nullptr), 0);
  EXPECT_EQ(again.buf, kept);
  EXPECT_EQ(bytes_of(again), small_floats);
  ASSERT_EQ(rknn_outputs_release(m.ctx, 1, &again), 0);

  // The 8-byte buffer is all that is free: grown for the 4000 bytes of floats.
  rknn_output grown_one = request(1);
  ASSERT_EQ(rknn_outputs_get(m.ctx, 1, &grown_one, nullptr), 0);
  EXPECT_EQ(bytes_of(grown_one), float_bytes(large_floats));

  // A refused fetch (second record out of range) leaves its first buffer free again.
  void* const grown = grown_one.buf;
  ASSERT_EQ(rknn_outputs_release(m.ctx, 1, &grown_one), 0);
  rknn_output pair[2] = {request(1), request(9)};
  EXPECT_LT(rknn_outputs_get(m.ctx, 2, pair, nullptr), 0);
  EXPECT_EQ(pair[0].buf, nullptr);
  rknn_output after = request(1);
  ASSERT_EQ(rknn_outputs_get(m.ctx, 1, &after, nullptr), 0);
  EXPECT_EQ(after.buf, grown);
  EXPECT_EQ(bytes_of(after), float_bytes(large_floats));
  EXPECT_EQ(rknn_outputs_release(m.ctx, 1, &after), 0);
  EXPECT_EQ(rknn_outputs_release(m.ctx, 1, &second), 0);
}

// True when p lies in a mapping of the runtime's memory files (a view, not a copy).
bool in_memory_file(const void* p) {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return false;
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line, "%lx-%lx", &lo, &hi) == 2 && at >= lo && at < hi)
      found = std::strstr(line, "memfd:vantra-npu-bytes") != nullptr;
  }
  std::fclose(maps);
  return found;
}

// Stored elements (float32 as float, any type raw) come as copy-on-write views of the
// payload: the same bytes, no copy, and what a caller writes to its view reaches no other
// fetch, no other context over the model and no later fetch. Views are distinct per
// fetch and released like buffers; elements at an offset a malloc'ed block would not
// have, and all-zero ones, come the same.
TEST(HostNpuFastOutputs, StoredElementsAreCopyOnWriteViews) {
  ReplayTensor floats{"floats", {3000}};  // spans pages
  std::vector<float> values(3000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = 0.25f * static_cast<float>(i) - 7.0f;
  floats.data = float_bytes(values);
  ReplayTensor bytes{"bytes", {5}, "INT8"};
  bytes.data = {1, 2, 3, 4, 5};
  ReplayTensor unaligned{"unaligned", {3}};  // right after the 5 bytes
  unaligned.data = float_bytes({1.0f, 2.0f, 3.0f});
  ReplayTensor zeros{"zeros", {64}};
  Model m({floats, bytes, unaligned, zeros});
  const std::vector<std::vector<uint8_t>> want = {floats.data, bytes.data, unaligned.data,
                                                  std::vector<uint8_t>(256, 0)};
  rknn_context dup = 0;
  ASSERT_EQ(rknn_dup_context(&m.ctx, &dup), 0);

  auto fetch_all = [](rknn_context ctx, rknn_output* outs) {
    for (uint32_t i = 0; i < 4; ++i) {
      outs[i] = rknn_output{};
      outs[i].index = i;
      outs[i].want_float = i == 1 ? 0 : 1;
    }
    return rknn_outputs_get(ctx, 4, outs, nullptr);
  };
  rknn_output held[4], later[4], other[4];
  ASSERT_EQ(fetch_all(m.ctx, held), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes_of(held[i]), want[i]) << i;
  EXPECT_TRUE(in_memory_file(held[0].buf));
  EXPECT_TRUE(in_memory_file(held[1].buf));
  EXPECT_FALSE(in_memory_file(held[2].buf));
  for (const rknn_output& o : held) std::memset(o.buf, 0xAB, o.size);

  ASSERT_EQ(fetch_all(m.ctx, later), 0);
  ASSERT_EQ(fetch_all(dup, other), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(later[i].buf, held[i].buf) << i;
    EXPECT_EQ(bytes_of(later[i]), want[i]) << i;
    EXPECT_EQ(bytes_of(other[i]), want[i]) << i;
  }
  ASSERT_EQ(rknn_outputs_release(m.ctx, 4, held), 0);
  const rknn_output stale = later[0];
  rknn_output given_back[4];
  std::memcpy(given_back, later, sizeof later);
  ASSERT_EQ(rknn_outputs_release(m.ctx, 4, given_back), 0);
  rknn_output twice = stale;
  EXPECT_LT(rknn_outputs_release(m.ctx, 1, &twice), 0);  // released already
  EXPECT_LT(rknn_outputs_release(m.ctx, 1, &other[0]), 0);  // the other context's
  // The views given back unwritten serve the next fetch; the written ones are gone.
  rknn_output again[4];
  ASSERT_EQ(fetch_all(m.ctx, again), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes_of(again[i]), want[i]) << i;
  EXPECT_EQ(again[0].buf, later[0].buf);
  EXPECT_EQ(again[1].buf, later[1].buf);
  // Views still held when their contexts go are unmapped with them.
  EXPECT_EQ(rknn_destroy(dup), 0);
}

// A forked child's writes to a view are its own and are seen as writes: the view it gave
// back is not served again, in the child or in the parent.
TEST(HostNpuFastOutputs, ViewsWrittenInAForkedChildAreNotServedAgain) {
  ReplayTensor floats{"floats", {2048}};
  floats.data = float_bytes(std::vector<float>(2048, 3.5f));
  Model m({floats});
  auto fetch = [&m](rknn_output* o) {
    *o = rknn_output{};
    o->want_float = 1;
    return rknn_outputs_get(m.ctx, 1, o, nullptr);
  };
  rknn_output o;
  ASSERT_EQ(fetch(&o), 0);
  ASSERT_EQ(rknn_outputs_release(m.ctx, 1, &o), 0);  // idle, unwritten
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rknn_output c;
    bool ok = fetch(&c) == 0;
    if (ok) std::memset(c.buf, 0, c.size);
    ok = ok && rknn_outputs_release(m.ctx, 1, &c) == 0 && fetch(&c) == 0;
    _exit(ok && bytes_of(c) == floats.data ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(fetch(&o), 0);
  EXPECT_EQ(bytes_of(o), floats.data);
}

}  // namespace
