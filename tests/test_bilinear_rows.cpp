// The 8-bit row passes of the bilinear resize: every level this machine runs against the
// portable loops, on the taps and weights of real plans (up- and downscales, windows at both
// edges, odd widths), random and 0/255 source rows, and rows whose non-zero outputs sit at
// the edges of the vector steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "postprocess/bilinear.h"
#include "support/test_util.h"
#include "utils/kernels/bilinear_rows.h"

namespace {

std::vector<CpuLevel> levels_that_run() {
  std::vector<CpuLevel> levels;
  for (CpuLevel level : {CpuLevel::kPortable, CpuLevel::kAvx2, CpuLevel::kNeon}) {
    if (cpu_level_runs(level)) levels.push_back(level);
  }
  return levels;
}

struct Geometry {
  int sw, sh, dw, dh;
  bool grouped;  // upscales: every full group of a window reading 16 columns or more is made
};

const Geometry kGeometries[] = {
    {640, 360, 1920, 1080, true},  // a letterboxed model mask to its source
    {160, 160, 640, 640, true},    // prototypes to the model input
    {213, 120, 1920, 1080, true},  // about 9x, fractional
    {100, 75, 150, 111, true},     // 1.5x
    {31, 17, 45, 80, true},
    {50, 50, 70, 30, true},        // wider, shorter
    {7, 9, 40, 40, true},          // every window reads fewer than 16 columns: no groups
    {1920, 1080, 640, 360, false},  // downscales: groups only where eight outputs fit a window
    {300, 200, 211, 150, false},
};

// Output windows [x0, x1) of a row of `width`: the whole row, both edges, odd widths inside.
std::vector<std::pair<int, int>> windows_of(int width) {
  std::vector<std::pair<int, int>> w = {{0, width}, {0, std::min(width, 17)}, {std::max(0, width - 23), width}};
  const int x0 = width / 3;
  w.push_back({x0, std::min(width, x0 + 101)});
  w.push_back({std::min(width - 1, 5), std::min(width, 5 + 9)});
  return w;
}

std::string name_of(const Geometry& g, int x0, int x1) {
  return std::to_string(g.sw) + "x" + std::to_string(g.sh) + "->" + std::to_string(g.dw) + "x" +
         std::to_string(g.dh) + " [" + std::to_string(x0) + "," + std::to_string(x1) + ")";
}

TEST(BilinearRows, HorizontalGroupsGiveTheGatheredValuesAtEveryLevel) {
  SplitMix64 rng{24};
  for (const Geometry& g : kGeometries) {
    bilinear_plan plan;
    ASSERT_TRUE(bilinear_plan_init(&plan, g.sw, g.sh, g.dw, g.dh));
    ASSERT_EQ(plan.path, BILINEAR_INTERPOLATE);
    for (const auto& [x0, x1] : windows_of(g.dw)) {
      SCOPED_TRACE(name_of(g, x0, x1));
      const int n = x1 - x0;
      const int32_t* first = plan.x.first.data() + x0;
      const int32_t* second = plan.x.second.data() + x0;
      const int16_t* w = plan.x.weight_u8.data() + 2 * x0;
      // The row holds exactly the readable columns, so that a read outside them is caught.
      const int begin = first[0], end = second[n - 1] + 1;
      std::vector<bilinear_rows::TapGroup> groups(n / 8);
      const int made = bilinear_rows::make_groups(first, second, w, n, begin, groups.data());
      ASSERT_LE(made, n / 8);
      if (g.grouped && end - begin >= 16) {
        EXPECT_EQ(made, n / 8);
      }
      if (end - begin < 16) {
        EXPECT_EQ(made, 0);
      }
      for (int round = 0; round < 3; ++round) {
        std::vector<uint8_t> row(static_cast<size_t>(end - begin));
        for (uint8_t& b : row) b = round == 0 ? static_cast<uint8_t>(rng.next()) : (rng.below(3) != 0 ? 255 : 0);
        if (round == 2) row.assign(row.size(), 255);
        std::vector<int16_t> expected(n);
        for (int i = 0; i < n; ++i) {
          expected[i] = static_cast<int16_t>(
              (row[first[i] - begin] * w[2 * i] + row[second[i] - begin] * w[2 * i + 1]) >> 4);
        }
        expected.resize(8 * static_cast<size_t>(made));
        for (CpuLevel level : levels_that_run()) {
          std::vector<int16_t> got(8 * static_cast<size_t>(made), -1);
          bilinear_rows::row_passes(level).horizontal_groups(row.data(), groups.data(), made, got.data());
          EXPECT_EQ(got, expected) << cpu_level_name(level);
        }
      }
    }
  }
}

// A horizontally resampled row (values h >> 4 of 8-bit sources) of one kind.
std::vector<int16_t> row_of_kind(int kind, int n, SplitMix64& rng) {
  std::vector<int16_t> h(n, 0);
  switch (kind) {
    case 0:  // any value of an 8-bit source
      for (int16_t& v : h) v = static_cast<int16_t>(rng.below(32656));
      break;
    case 1:  // a mask: runs of 0 and 255 with the values between them
      for (int i = 0; i < n; ++i) h[i] = (i / 7) % 3 == 0 ? 0 : ((i / 7) % 3 == 1 ? 32640 : static_cast<int16_t>(rng.below(300)));
      break;
    case 2:  // a single small non-zero value at a random place (often left as 0 by the weights)
      h[rng.below(n)] = static_cast<int16_t>(1 + rng.below(200));
      break;
    case 3:  // non-zero at both ends only
      h[0] = h[n - 1] = 32640;
      break;
    default:  // all zero
      break;
  }
  return h;
}

TEST(BilinearRows, VerticalPassesAndTheLimitMatchThePortableLoopsAtEveryLevel) {
  SplitMix64 rng{2024};
  const int widths[] = {1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 100, 301, 1920};
  for (const Geometry& g : kGeometries) {
    bilinear_plan plan;
    ASSERT_TRUE(bilinear_plan_init(&plan, g.sw, g.sh, g.dw, g.dh));
    for (int n : widths) {
      for (int kind = 0; kind < 5; ++kind) {
        const std::vector<int16_t> h0 = row_of_kind(kind, n, rng), h1 = row_of_kind(kind, n, rng);
        // A few output rows' weights: the first, the last and random ones.
        for (int pick = 0; pick < 4; ++pick) {
          const int y = pick == 0 ? 0 : (pick == 1 ? g.dh - 1 : static_cast<int>(rng.below(g.dh)));
          const int16_t b0 = plan.y.weight_u8[2 * y], b1 = plan.y.weight_u8[2 * y + 1];
          SCOPED_TRACE(name_of(g, 0, n) + " kind " + std::to_string(kind) + " row " + std::to_string(y));
          std::vector<uint8_t> plain(n), limited(n);
          bilinear_rows::vertical_portable(h0.data(), h1.data(), b0, b1, plain.data(), n);
          int first = 0, last = 0;
          bilinear_rows::vertical_limited_portable(h0.data(), h1.data(), b0, b1, limited.data(), n, &first, &last);
          for (int i = 0; i < n; ++i) ASSERT_EQ(limited[i], plain[i] != 0 ? 255 : 0) << i;
          int want_first = 0, want_last = 0;
          bilinear_rows::nonzero_extent(plain.data(), 0, n, &want_first, &want_last);
          if (want_first <= want_last) {
            EXPECT_EQ(first, want_first);
            EXPECT_EQ(last, want_last);
          } else {
            EXPECT_GT(first, last);
          }
          for (CpuLevel level : levels_that_run()) {
            const bilinear_rows::RowPasses passes = bilinear_rows::row_passes(level);
            // One spare byte after the row: a step must not write past it.
            std::vector<uint8_t> got(n + 1, 7), got_limited(n + 1, 7);
            passes.vertical(h0.data(), h1.data(), b0, b1, got.data(), n);
            int a = 0, b = 0;
            passes.vertical_limited(h0.data(), h1.data(), b0, b1, got_limited.data(), n, &a, &b);
            EXPECT_EQ(got.back(), 7) << cpu_level_name(level);
            EXPECT_EQ(got_limited.back(), 7) << cpu_level_name(level);
            got.pop_back();
            got_limited.pop_back();
            EXPECT_EQ(got, plain) << cpu_level_name(level);
            EXPECT_EQ(got_limited, limited) << cpu_level_name(level);
            if (want_first <= want_last) {
              EXPECT_EQ(a, want_first) << cpu_level_name(level);
              EXPECT_EQ(b, want_last) << cpu_level_name(level);
            } else {
              EXPECT_GT(a, b) << cpu_level_name(level);
            }
          }
        }
      }
    }
  }
}

}  // namespace
