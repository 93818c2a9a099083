// Prototype logits and signs: every implementation this machine runs against a plain std::fmaf
// sum, the sign rule, the level in use, and output hashes shared by both architectures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "utils/kernels/prototype_product.h"

// Test names and failure messages show the kernel's name.
void PrintTo(CpuLevel kernel, std::ostream* os) { *os << cpu_level_name(kernel); }

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const float kTiny = std::numeric_limits<float>::denorm_min();

// The seeded sequence, with the draws this test needs.
struct Random : SplitMix64 {
  // A float built from its fields: random sign, biased exponent in [lo, hi], mantissa of
  // mantissa_bits significant bits after the leading one.
  float value(uint32_t lo, uint32_t hi, int mantissa_bits = 23) {
    const uint32_t sign = below(2) << 31;
    const uint32_t exponent = lo + below(hi - lo + 1);
    const uint32_t mantissa = (below(1u << 23) >> (23 - mantissa_bits)) << (23 - mantissa_bits);
    return float_of(sign | (exponent << 23) | mantissa);
  }
};

// A stack of planes with padded rows and padded planes, and its coefficients. Coefficients
// have 12 significant bits, so the product of two is exact (the cancelling cells rely on it);
// the product of one with a general cell is mostly not, so an unfused step shows.
struct Scene {
  int k_count = 0;
  int cols = 0;
  int rows = 0;
  ptrdiff_t row_stride = 0;
  size_t plane_stride = 0;
  std::vector<float> coef;
  std::vector<float> planes;

  float& at(int k, int x, int y) { return planes[k * plane_stride + y * row_stride + x]; }
  const float* coef_data() const { return k_count > 0 ? coef.data() : nullptr; }
  const float* plane_data() const { return k_count > 0 ? planes.data() : nullptr; }
};

// Every cell is one kind across all its planes: ordinary values (some exact zeros), tiny
// (subnormal) or huge magnitudes, a sum that cancels to exactly 0, products that are all -0,
// or ordinary values with one NaN.
Scene make_scene(uint64_t seed, int k_count, int cols, int rows, ptrdiff_t row_stride, size_t plane_stride) {
  Scene s;
  s.k_count = k_count;
  s.cols = cols;
  s.rows = rows;
  s.row_stride = row_stride;
  s.plane_stride = plane_stride;
  Random r{seed};
  const int planes = k_count > 0 ? k_count : 1;
  for (int k = 0; k < planes; ++k) s.coef.push_back(r.below(16) == 0 ? 0.0f : r.value(115, 131, 11));
  // The last row of the last plane ends the buffer: a read past a window's end there is caught
  // by the address sanitizer.
  s.planes.resize((planes - 1) * plane_stride + (rows - 1) * row_stride + cols);
  for (float& v : s.planes) v = r.value(110, 135);  // padding too: read by mistake, it shows
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const uint32_t kind = r.below(16);
      for (int k = 0; k < k_count; ++k) {
        float& v = s.at(k, x, y);
        switch (kind) {
          case 0: v = r.value(0, 2); break;
          case 1: v = r.value(200, 225); break;
          case 2: v = 0.0f; break;
          case 3: v = std::copysign(0.0f, -s.coef[k]); break;
          default: v = r.below(16) == 0 ? std::copysign(0.0f, r.value(127, 127)) : r.value(110, 135);
        }
      }
      if (kind == 2 && k_count >= 2) {
        const int i = static_cast<int>(r.below(k_count - 1));
        const int j = i + 1 + static_cast<int>(r.below(k_count - 1 - i));
        s.at(i, x, y) = s.coef[j];
        s.at(j, x, y) = -s.coef[i];
      }
      if (kind == 4 && k_count > 0) s.at(static_cast<int>(r.below(k_count)), x, y) = kNaN;
    }
  }
  return s;
}

float fused_sum(Scene& s, int x, int y) {
  float t = 0.0f;
  for (int k = 0; k < s.k_count; ++k) t = std::fmaf(s.coef[k], s.at(k, x, y), t);
  return t;
}

struct Window {
  int x0, y0, x1, y1;
};

// Odd offsets and widths 1 .. 17 (every tail of the vector kernels), whole and partial blocks
// of 64 cells, the whole map, and two empty windows. The map is 150 x 4 cells.
std::vector<Window> test_windows() {
  std::vector<Window> windows;
  for (int w = 1; w <= 17; ++w) windows.push_back({2 * w - 1, w % 3, 3 * w - 1, w % 3 + 1 + w % 2});
  for (Window w : {Window{0, 0, 150, 4}, Window{3, 1, 67, 3}, Window{5, 0, 70, 2}, Window{1, 0, 130, 4},
                   Window{7, 2, 47, 4}, Window{85, 3, 150, 4}, Window{9, 1, 9, 3}, Window{20, 3, 10, 4}}) {
    windows.push_back(w);
  }
  return windows;
}

// The implementations compiled for this architecture; the vector one may still be missing
// from this processor.
std::vector<CpuLevel> compiled_kernels() {
#if defined(__x86_64__)
  return {CpuLevel::kPortable, CpuLevel::kAvx2};
#elif defined(__aarch64__)
  return {CpuLevel::kPortable, CpuLevel::kNeon};
#else
  return {CpuLevel::kPortable};
#endif
}

bool runs_here(CpuLevel kernel) {
  float out = 0;
  return prototype_logits_with(kernel, nullptr, 0, nullptr, 0, 0, 0, 0, 1, 1, &out, 1);
}

class PrototypeKernelTest : public testing::TestWithParam<CpuLevel> {
 protected:
  void SetUp() override {
    if (!runs_here(GetParam())) GTEST_SKIP() << "this processor cannot run " << cpu_level_name(GetParam());
  }
};

TEST_P(PrototypeKernelTest, MatchesTheFusedSumBitForBitAndWritesOnlyTheWindow) {
  const CpuLevel kernel = GetParam();
  const float kGuard = -12345.0f;
  const uint8_t kGuardByte = 0xA5;
  uint64_t seed = 1;
  for (int k_count : {-1, 0, 1, 2, 3, 7, 8, 9, 31, 32, 33, 100, 256}) {
    Scene s = make_scene(seed++, k_count, 150, 4, 157, 157 * 4 + 11);
    for (const Window& w : test_windows()) {
      const int width = w.x1 > w.x0 ? w.x1 - w.x0 : 0;
      const int height = w.y1 > w.y0 ? w.y1 - w.y0 : 0;
      const ptrdiff_t out_stride = width + 5;
      const size_t out_size = static_cast<size_t>(height + 1) * out_stride;
      std::vector<float> logits(out_size, kGuard);
      std::vector<uint8_t> signs(out_size, kGuardByte);
      ASSERT_TRUE(prototype_logits_with(kernel, s.coef_data(), k_count, s.plane_data(), s.plane_stride,
                                        s.row_stride, w.x0, w.y0, w.x1, w.y1, logits.data(), out_stride));
      ASSERT_TRUE(prototype_signs_with(kernel, s.coef_data(), k_count, s.plane_data(), s.plane_stride,
                                       s.row_stride, w.x0, w.y0, w.x1, w.y1, signs.data(), out_stride));
      int wrong = 0;
      for (size_t i = 0; i < out_size && wrong < 3; ++i) {
        const int row = static_cast<int>(i / out_stride);
        const int col = static_cast<int>(i % out_stride);
        const bool inside = row < height && col < width;
        const float t = inside ? fused_sum(s, w.x0 + col, w.y0 + row) : kGuard;
        const uint8_t sign = inside ? (t > 0.0f ? 4 : 0) : kGuardByte;
        if (bits_of(logits[i]) != bits_of(t) || signs[i] != sign) {
          ++wrong;
          ADD_FAILURE() << "k_count " << k_count << ", window [" << w.x0 << ", " << w.x1 << ") x [" << w.y0 << ", "
                        << w.y1 << "), output (" << col << ", " << row << "): logit " << logits[i] << " (bits 0x"
                        << std::hex << bits_of(logits[i]) << ", expected 0x" << bits_of(t) << std::dec
                        << "), sign " << int(signs[i]) << " (expected " << int(sign) << ")";
        }
      }
    }
  }
}

TEST_P(PrototypeKernelTest, SignIsFourOnlyAboveZero) {
  const float e = std::ldexp(1.0f, -12);
  struct Case {
    float c0, c1, p0, p1;
    uint8_t sign;
    const char* what;
  };
  const Case cases[] = {
      {1, -1, 0.0f, 0.0f, 0, "zero"},
      {1, -1, -0.0f, -0.0f, 0, "negative zeros"},
      {1, -1, 0.1f, 0.1f, 0, "exact cancellation"},
      {1, -1, kTiny, 0.0f, 4, "smallest subnormal"},
      {1, -1, 0.0f, kTiny, 0, "negative smallest subnormal"},
      {1, -1, kNaN, 0.0f, 0, "NaN"},
      {1, -1, 0.5f, kNaN, 0, "NaN in the last plane"},
      {1, -1, kInf, 1.0f, 4, "infinity"},
      {1, -1, 1.0f, kInf, 0, "minus infinity"},
      // -(1 + 2e) + (1 + e)^2 = 2^-24 exactly; rounding the product first would give 0.
      {-1, 1 + e, 1 + 2 * e, 1 + e, 4, "a product that only a fused step keeps exact"},
  };
  constexpr int kCells = 19;  // a whole vector or more, and a tail
  for (const Case& c : cases) {
    const float coef[2] = {c.c0, c.c1};
    std::vector<float> planes(2 * kCells);
    for (int x = 0; x < kCells; ++x) {
      planes[x] = c.p0;
      planes[kCells + x] = c.p1;
    }
    std::vector<uint8_t> out(kCells, 0xA5);
    ASSERT_TRUE(prototype_signs_with(GetParam(), coef, 2, planes.data(), kCells, kCells, 0, 0, kCells, 1,
                                     out.data(), kCells));
    EXPECT_EQ(out, std::vector<uint8_t>(kCells, c.sign)) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Compiled, PrototypeKernelTest, testing::ValuesIn(compiled_kernels()),
                         [](const testing::TestParamInfo<CpuLevel>& info) {
                           return std::string(cpu_level_name(info.param));
                         });

TEST(PrototypeDispatch, UsesTheProcessLevelAndRefusesAForeignOne) {
  EXPECT_EQ(cpu_level(), choose_cpu_level(std::getenv("VANTRA_CPU")).level);
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool has_avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  EXPECT_EQ(runs_here(CpuLevel::kAvx2), has_avx2);
  const CpuLevel foreign = CpuLevel::kNeon;
#elif defined(__aarch64__)
  EXPECT_TRUE(runs_here(CpuLevel::kNeon));
  const CpuLevel foreign = CpuLevel::kAvx2;
#else
  const CpuLevel foreign = CpuLevel::kNeon;
#endif
  // Another architecture's kernel is refused and writes nothing.
  const float coef = 1.0f;
  const float cell = 2.0f;
  float logit = -1.0f;
  uint8_t sign = 7;
  EXPECT_FALSE(prototype_logits_with(foreign, &coef, 1, &cell, 1, 1, 0, 0, 1, 1, &logit, 1));
  EXPECT_FALSE(prototype_signs_with(foreign, &coef, 1, &cell, 1, 1, 0, 0, 1, 1, &sign, 1));
  EXPECT_EQ(logit, -1.0f);
  EXPECT_EQ(sign, 7);
}

uint64_t fnv1a(const void* data, size_t size, uint64_t hash = 14695981039346656037ull) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

// 32 planes of 160 x 160: the logits of the whole map and the signs of a 40 x 40 window hash
// to the same values on x86-64 and aarch64, through every kernel and through the dispatch.
TEST(PrototypeGolden, SeededMapHashesAreTheSameOnEveryArchitecture) {
  constexpr int kSide = 160;
  Scene s = make_scene(20240611, 32, kSide, kSide, kSide, kSide * kSide);
  const uint64_t kLogitsHash = 0x6346025ed7a7f946ull;
  const uint64_t kSignsHash = 0x0d3b84fb51dfdd5dull;
  std::vector<float> logits(kSide * kSide);
  std::vector<uint8_t> signs(40 * 40);

  prototype_logits(s.coef.data(), 32, s.planes.data(), s.plane_stride, s.row_stride, 0, 0, kSide, kSide,
                   logits.data(), kSide);
  prototype_signs(s.coef.data(), 32, s.planes.data(), s.plane_stride, s.row_stride, 61, 37, 101, 77, signs.data(),
                  40);
  EXPECT_EQ(fnv1a(logits.data(), logits.size() * sizeof(float)), kLogitsHash) << "dispatched";
  EXPECT_EQ(fnv1a(signs.data(), signs.size()), kSignsHash) << "dispatched";

  for (CpuLevel kernel : compiled_kernels()) {
    if (!runs_here(kernel)) continue;
    std::fill(logits.begin(), logits.end(), 0.0f);
    std::fill(signs.begin(), signs.end(), uint8_t{0});
    prototype_logits_with(kernel, s.coef.data(), 32, s.planes.data(), s.plane_stride, s.row_stride, 0, 0, kSide,
                          kSide, logits.data(), kSide);
    prototype_signs_with(kernel, s.coef.data(), 32, s.planes.data(), s.plane_stride, s.row_stride, 61, 37, 101,
                         77, signs.data(), 40);
    EXPECT_EQ(fnv1a(logits.data(), logits.size() * sizeof(float)), kLogitsHash) << cpu_level_name(kernel);
    EXPECT_EQ(fnv1a(signs.data(), signs.size()), kSignsHash) << cpu_level_name(kernel);
  }
}

}  // namespace
