// The best-class scan: every level this machine runs against the portable loops over random
// scores with NaN, infinities, ties, signed zeros and denormals, in both layouts and all
// three element types; and the scan's rule itself on a few hand-made positions.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "utils/kernels/best_class.h"

// Test names and failure messages show the kernel's name.
void PrintTo(CpuLevel kernel, std::ostream* os) { *os << cpu_level_name(kernel); }

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const float kTiny = std::numeric_limits<float>::denorm_min();

// The seeded sequence, with the draws this test needs.
struct Random : SplitMix64 {
  // Mostly a few repeated values (ties), with the special ones mixed in.
  float score() {
    const float specials[] = {kNaN, -kNaN, kInf, -kInf, 0.0f, -0.0f, kTiny, -kTiny, 3 * kTiny,
                              std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max()};
    const float ties[] = {0.25f, 0.5f, 0.75f, 0.5f};
    switch (below(4)) {
      case 0:
        return specials[below(sizeof specials / sizeof specials[0])];
      case 1:
        return ties[below(4)];
      default: {
        uint32_t b = static_cast<uint32_t>(next());
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
      }
    }
  }
};

std::vector<CpuLevel> compiled_kernels() {
#if defined(__x86_64__)
  return {CpuLevel::kPortable, CpuLevel::kAvx2};
#elif defined(__aarch64__)
  return {CpuLevel::kPortable, CpuLevel::kNeon};
#else
  return {CpuLevel::kPortable};
#endif
}

struct Scan {
  std::vector<float> best;
  std::vector<int32_t> class_of;
};

// Scans `count` positions of `classes` classes laid out as planes or rows (with padding
// between positions or planes), at the given level; false when the level does not run here.
bool scan(CpuLevel level, bool planes, const ScoreTensor& scores, size_t stride, int classes, size_t count,
          Scan* out) {
  out->best.assign(count, 7.0f);
  out->class_of.assign(count, 99);
  return planes ? best_class_planes_with(level, scores, stride, classes, count, out->best.data(), out->class_of.data())
                : best_class_rows_with(level, scores, stride, classes, count, out->best.data(), out->class_of.data());
}

class BestClassKernelTest : public testing::TestWithParam<CpuLevel> {};

TEST_P(BestClassKernelTest, GivesThePortableBitsOnRandomScores) {
  const CpuLevel kernel = GetParam();
  if (!best_class_planes_with(kernel, ScoreTensor{nullptr, ScoreType::kFloat32, 0, 1.0f}, 0, 1, 0, nullptr,
                              nullptr)) {
    GTEST_SKIP() << "this processor does not run " << cpu_level_name(kernel);
  }
  const int class_counts[] = {1, 3, 4, 7, 8, 9, 16, 31, 80};
  const size_t position_counts[] = {1, 3, 8, 15, 31, 32, 33, 64, 100, 257};
  const int32_t zero_points[] = {0, -128, 127, 255, (1 << 24) - 256, -((1 << 24) - 256), 1 << 24,
                                 std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
  const float scales[] = {1.0f / 255, 0.5f, -0.25f, 0.0f, 1e-40f, 3e38f, kNaN, kInf};
  Random rng{42};
  for (int type = 0; type < 3; ++type) {
    for (const int classes : class_counts) {
      for (const size_t count : position_counts) {
        for (const bool planes : {true, false}) {
          const ScoreType t = static_cast<ScoreType>(type);
          const size_t element = t == ScoreType::kFloat32 ? 4 : 1;
          // Planes stride past the positions, rows past the classes; one byte of offset
          // leaves the floats unaligned.
          const size_t stride = planes ? count + rng.below(5) : static_cast<size_t>(classes) + rng.below(5);
          const size_t elements = planes ? stride * classes : stride * count;
          std::vector<uint8_t> bytes(elements * element + 1);
          for (size_t i = 0; i < elements; ++i) {
            if (t == ScoreType::kFloat32) {
              const float f = rng.score();
              std::memcpy(&bytes[1 + i * 4], &f, 4);
            } else {
              bytes[1 + i] = static_cast<uint8_t>(rng.below(4) == 0 ? 200 + rng.below(3) : rng.next());
            }
          }
          const ScoreTensor scores{bytes.data() + 1, t, zero_points[rng.below(9)], scales[rng.below(8)]};
          Scan want, got;
          ASSERT_TRUE(scan(CpuLevel::kPortable, planes, scores, stride, classes, count, &want));
          ASSERT_TRUE(scan(kernel, planes, scores, stride, classes, count, &got));
          for (size_t n = 0; n < count; ++n) {
            ASSERT_EQ(bits_of(want.best[n]), bits_of(got.best[n]))
                << "type " << type << (planes ? " planes" : " rows") << " classes " << classes << " count "
                << count << " zp " << scores.zp << " scale " << scores.scale << " position " << n;
            ASSERT_EQ(want.class_of[n], got.class_of[n]) << "position " << n;
          }
        }
      }
    }
  }
}

// The rule, on one position per row of the table, in both layouts.
TEST_P(BestClassKernelTest, FirstStrictlyGreatestWithNaNNeverWinning) {
  const CpuLevel kernel = GetParam();
  if (!best_class_rows_with(kernel, ScoreTensor{nullptr, ScoreType::kFloat32, 0, 1.0f}, 0, 1, 0, nullptr, nullptr)) {
    GTEST_SKIP() << "this processor does not run " << cpu_level_name(kernel);
  }
  struct Row {
    std::vector<float> scores;
    float best;
    int32_t class_of;
  };
  const Row table[] = {
      {{0.5f, 0.9f, 0.9f, 0.1f, 0.9f, 0.2f, 0.3f, 0.4f, 0.9f}, 0.9f, 1},      // ties: the lower class
      {{kNaN, 0.1f, kNaN, 0.2f, kNaN, kNaN, kNaN, kNaN, 0.2f}, 0.2f, 3},      // NaN never wins
      {{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}, -kInf, -1},    // nothing above -inf
      {{-kInf, -kInf, -kInf, -kInf, -kInf, -kInf, -kInf, -kInf, -kInf}, -kInf, -1},
      {{-0.0f, -1.0f, 0.0f, -2.0f, -3.0f, 0.0f, -4.0f, -5.0f, -6.0f}, -0.0f, 0},  // -0 == +0: the first
      {{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, kInf}, kInf, 8},  // the class after the vectors
      {{kTiny, 0.0f, 2 * kTiny, 0.0f, 2 * kTiny, 0.0f, 0.0f, 0.0f, 0.0f}, 2 * kTiny, 2},  // denormals compare
  };
  const int classes = 9;
  const size_t count = sizeof table / sizeof table[0];
  std::vector<float> rows, planes(classes * count);
  for (size_t n = 0; n < count; ++n) {
    rows.insert(rows.end(), table[n].scores.begin(), table[n].scores.end());
    for (int k = 0; k < classes; ++k) planes[k * count + n] = table[n].scores[k];
  }
  for (const bool as_planes : {true, false}) {
    Scan got;
    const ScoreTensor scores{as_planes ? planes.data() : rows.data(), ScoreType::kFloat32, 0, 1.0f};
    ASSERT_TRUE(scan(kernel, as_planes, scores, as_planes ? count : classes, classes, count, &got));
    for (size_t n = 0; n < count; ++n) {
      EXPECT_EQ(bits_of(table[n].best), bits_of(got.best[n])) << "row " << n << (as_planes ? " planes" : " rows");
      EXPECT_EQ(table[n].class_of, got.class_of[n]) << "row " << n << (as_planes ? " planes" : " rows");
    }
  }
  // 8-bit scores dequantise before they compare: q 3 and 5 at scale 0 are both +0 (a tie).
  const uint8_t q[] = {3, 5, 1};
  Scan got;
  ASSERT_TRUE(scan(kernel, false, ScoreTensor{q, ScoreType::kUint8, 4, 0.0f}, 3, 3, 1, &got));
  EXPECT_EQ(bits_of(-0.0f), bits_of(got.best[0]));  // (3 - 4) * 0 = -0, first; 5 and 1 tie with it
  EXPECT_EQ(0, got.class_of[0]);
}

INSTANTIATE_TEST_SUITE_P(Compiled, BestClassKernelTest, testing::ValuesIn(compiled_kernels()),
                         [](const testing::TestParamInfo<CpuLevel>& info) {
                           return std::string(cpu_level_name(info.param));
                         });

}  // namespace
