// Bilinear resize kernels: the bytes of cv::resize INTER_LINEAR on x86-64 (whole outputs,
// special geometries, random sweeps), windows that match the whole output and read only
// their source spans, and fixed output hashes that every architecture must reproduce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "postprocess/bilinear.h"

namespace {

// ---------------------------------------------------------------- data

// Portable generator (splitmix64): the same inputs on every architecture.
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed) {}
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  int in(int lo, int hi) { return lo + below(hi - lo + 1); }
};

float from_bits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

uint32_t to_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Signed zeros, subnormals, tiny, ordinary and large magnitudes; never NaN or infinity.
float random_float(Rng& rng) {
  const uint32_t sign = (rng.next() & 1) ? 0x80000000u : 0u;
  const uint32_t mantissa = static_cast<uint32_t>(rng.next()) & 0x7fffffu;
  uint32_t exponent;
  switch (rng.below(8)) {
    case 0: return from_bits(sign);
    case 1: return from_bits(sign | mantissa);
    case 2: exponent = static_cast<uint32_t>(rng.in(1, 30)); break;
    case 3: exponent = static_cast<uint32_t>(rng.in(200, 247)); break;
    default: exponent = static_cast<uint32_t>(rng.in(97, 157)); break;
  }
  return from_bits(sign | (exponent << 23) | mantissa);
}

// Map-like 8-bit data: uniform bytes, or runs of 0 / 255 with some values between.
std::vector<uint8_t> random_u8(Rng& rng, int w, int h, bool runs) {
  std::vector<uint8_t> v(static_cast<size_t>(w) * h);
  uint8_t level = 0;
  for (auto& p : v) {
    if (!runs) {
      p = static_cast<uint8_t>(rng.next());
    } else {
      if (rng.below(6) == 0) level = rng.below(2) ? 255 : 0;
      p = rng.below(10) == 0 ? static_cast<uint8_t>(rng.next()) : level;
    }
  }
  return v;
}

std::vector<float> random_f32(Rng& rng, int w, int h) {
  std::vector<float> v(static_cast<size_t>(w) * h);
  for (auto& p : v) p = random_float(rng);
  return v;
}

template <typename T>
int cv_type();
template <>
int cv_type<uint8_t>() { return CV_8UC1; }
template <>
int cv_type<float>() { return CV_32FC1; }

void resize(bilinear_plan& plan, const uint8_t* src, ptrdiff_t src_stride, int sx0, int sy0, uint8_t* dst,
            ptrdiff_t dst_stride, int x0, int y0, int x1, int y1) {
  bilinear_resize_u8(plan, src, src_stride, sx0, sy0, dst, dst_stride, x0, y0, x1, y1);
}
void resize(bilinear_plan& plan, const float* src, ptrdiff_t src_stride, int sx0, int sy0, float* dst,
            ptrdiff_t dst_stride, int x0, int y0, int x1, int y1) {
  bilinear_resize_f32(plan, src, src_stride, sx0, sy0, dst, dst_stride, x0, y0, x1, y1);
}

struct Geometry {
  int sw, sh, dw, dh;
};

std::string describe(const Geometry& g) {
  return std::to_string(g.sw) + "x" + std::to_string(g.sh) + " -> " + std::to_string(g.dw) + "x" +
         std::to_string(g.dh);
}

// The whole output of the kernels.
template <typename T>
std::vector<T> full_resize(bilinear_plan& plan, const std::vector<T>& src) {
  std::vector<T> out(static_cast<size_t>(plan.dst_w) * plan.dst_h);
  resize(plan, src.data(), plan.src_w, 0, 0, out.data(), plan.dst_w, 0, 0, plan.dst_w, plan.dst_h);
  return out;
}

std::string value_text(uint8_t v) { return std::to_string(v); }
std::string value_text(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a (0x%08x)", static_cast<double>(v), to_bits(v));
  return buf;
}

// Bit-for-bit comparison of two w x h images with the first difference spelled out.
template <typename T>
::testing::AssertionResult same_bits(const T* got, ptrdiff_t got_stride, const T* want, ptrdiff_t want_stride, int w,
                                     int h) {
  for (int y = 0; y < h; ++y) {
    const T* g = got + y * got_stride;
    const T* e = want + y * want_stride;
    if (std::memcmp(g, e, static_cast<size_t>(w) * sizeof(T)) == 0) continue;
    for (int x = 0; x < w; ++x) {
      if (std::memcmp(&g[x], &e[x], sizeof(T)) != 0) {
        return ::testing::AssertionFailure() << "first difference at (" << x << ", " << y << "): got "
                                             << value_text(g[x]) << ", want " << value_text(e[x]);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- against cv::resize

bool opencv_is_reference() {
#if defined(__x86_64__)
  return true;
#else
  return false;
#endif
}

#define SKIP_UNLESS_X86_64()                                                                     \
  if (!opencv_is_reference()) GTEST_SKIP() << "cv::resize computes other bytes on this architecture"

template <typename T>
::testing::AssertionResult matches_opencv(const Geometry& g, const std::vector<T>& src) {
  bilinear_plan plan;
  if (!bilinear_plan_init(&plan, g.sw, g.sh, g.dw, g.dh)) return ::testing::AssertionFailure() << "no plan";
  const std::vector<T> ours = full_resize(plan, src);
  cv::Mat in(g.sh, g.sw, cv_type<T>(), const_cast<T*>(src.data()));
  cv::Mat want;
  cv::resize(in, want, cv::Size(g.dw, g.dh), 0, 0, cv::INTER_LINEAR);
  return same_bits(ours.data(), g.dw, want.ptr<T>(), static_cast<ptrdiff_t>(want.step1()), g.dw, g.dh);
}

// 8-bit (uniform and map-like data) and float, one seed per geometry.
void expect_matches_opencv(const Geometry& g, uint64_t seed) {
  Rng rng(seed);
  EXPECT_TRUE(matches_opencv(g, random_u8(rng, g.sw, g.sh, false))) << describe(g) << " 8-bit uniform";
  EXPECT_TRUE(matches_opencv(g, random_u8(rng, g.sw, g.sh, true))) << describe(g) << " 8-bit runs";
  EXPECT_TRUE(matches_opencv(g, random_f32(rng, g.sw, g.sh))) << describe(g) << " float";
}

TEST(BilinearVsOpenCV, GeometriesOfEveryKind) {
  SKIP_UNLESS_X86_64();
  const Geometry table[] = {
      // the mask chain's sizes and the measured ones
      {160, 160, 640, 640}, {640, 360, 1920, 1080}, {37, 29, 101, 83}, {640, 480, 641, 479},
      {100, 100, 1366, 768}, {33, 17, 16, 9}, {640, 640, 1920, 1080}, {576, 324, 1280, 720},
      // 1-pixel sources and targets, wide targets
      {1, 1, 1, 3}, {1, 1, 4096, 3}, {1, 7, 5, 1}, {7, 1, 1, 5}, {3, 3, 4096, 2}, {4096, 2, 17, 3},
      {5, 3, 4096, 4}, {160, 160, 4096, 40}, {1, 9, 1, 2}, {2, 2, 1, 3},
      // equal sizes (a copy), one axis equal
      {1, 1, 1, 1}, {64, 64, 64, 64}, {9, 12, 9, 12}, {10, 10, 10, 5}, {10, 10, 5, 10}, {7, 7, 7, 9},
      // exact halves (2x2 averages), odd output widths, one axis halved
      {2, 2, 1, 1}, {8, 8, 4, 4}, {10, 14, 5, 7}, {26, 6, 13, 3}, {130, 4, 65, 2}, {14, 2, 7, 1},
      {2, 30, 1, 15}, {320, 320, 160, 160}, {8, 8, 4, 5}, {8, 9, 4, 4}, {9, 8, 4, 4},
      // other integer ratios
      {12, 12, 4, 4}, {16, 16, 4, 4}, {9, 9, 3, 3}, {5, 5, 10, 10}, {3, 3, 9, 9}, {4, 4, 1, 1},
      // coordinates where scale = src / dst and 1 / (dst / src) round to different taps
      {50921, 1, 512, 1}, {1, 50921, 1, 512}, {39403, 1, 1536, 1}, {1, 39403, 1, 1536},
      // the largest sides a plan accepts
      {BILINEAR_MAX_SIDE, 1, 3, 1}, {3, 1, BILINEAR_MAX_SIDE, 1}, {1, 2, 1, BILINEAR_MAX_SIDE},
  };
  uint64_t seed = 1;
  for (const Geometry& g : table) expect_matches_opencv(g, seed++);
}

// Signed zeros follow each path's order of operations: a plane of -0 stays -0, except in
// the columns of a halving whose sums start from +0 (the last dst_w % 4); mixed zeros too.
TEST(BilinearSignedZeros, FollowTheOrderOfEachSum) {
  const Geometry table[] = {{8, 8, 8, 8},   {14, 6, 7, 3},   {16, 4, 8, 2},  {2, 2, 1, 1},
                            {5, 5, 13, 11}, {13, 11, 5, 4}, {10, 10, 10, 5}, {1, 3, 4, 1}};
  for (const Geometry& g : table) {
    bilinear_plan plan;
    ASSERT_TRUE(bilinear_plan_init(&plan, g.sw, g.sh, g.dw, g.dh));
    const std::vector<float> negative(static_cast<size_t>(g.sw) * g.sh, -0.0f);
    const std::vector<float> out = full_resize(plan, negative);
    const int pairwise_end = plan.path == BILINEAR_HALVE ? g.dw - g.dw % 4 : g.dw;
    for (int y = 0; y < g.dh; ++y) {
      for (int x = 0; x < g.dw; ++x) {
        ASSERT_EQ(x < pairwise_end ? 0x80000000u : 0u, to_bits(out[static_cast<size_t>(y) * g.dw + x]))
            << describe(g) << " at (" << x << ", " << y << ")";
      }
    }
    Rng rng(static_cast<uint64_t>(g.sw * 1000 + g.dw));
    std::vector<float> mixed(negative.size());
    for (float& v : mixed) v = rng.below(2) ? -0.0f : 0.0f;
    if (opencv_is_reference()) {
      EXPECT_TRUE(matches_opencv(g, negative)) << describe(g);
      EXPECT_TRUE(matches_opencv(g, mixed)) << describe(g);
    }
  }
}

TEST(BilinearVsOpenCV, EveryTargetWidthUpTo70) {
  SKIP_UNLESS_X86_64();
  const int source_widths[] = {1, 2, 3, 5, 7, 9, 16, 17, 31, 32, 33, 50, 97};
  uint64_t seed = 100;
  for (int sw : source_widths) {
    for (int dw = 1; dw <= 70; ++dw) expect_matches_opencv({sw, 1 + sw % 5, dw, 1 + dw % 7}, seed++);
  }
}

TEST(BilinearVsOpenCV, RandomGeometries) {
  SKIP_UNLESS_X86_64();
  Rng rng(2024);
  for (int i = 0; i < 3000; ++i) {
    Geometry g{rng.in(1, 48), rng.in(1, 24), rng.in(1, 96), rng.in(1, 24)};
    switch (rng.below(8)) {
      case 0: g.dw = g.sw; g.dh = g.sh; break;
      case 1: g.sw = 2 * g.dw; g.sh = 2 * g.dh; break;
      case 2: g.dw = g.sw * rng.in(2, 4); break;
      default: break;
    }
    expect_matches_opencv(g, rng.next());
  }
  for (int i = 0; i < 16; ++i) {
    Geometry g{rng.in(1, 700), rng.in(1, 400), rng.in(1, 2000), rng.in(1, 200)};
    if (i % 4 == 0) g.sw = 2 * g.dw / 3 + 1, g.sh = 2 * g.dh;  // columns 1.5x up, rows halved
    expect_matches_opencv(g, rng.next());
  }
}

// Run once more by the bilinear_opencv_baseline test with OPENCV_CPU_DISABLE set: then
// OpenCV must really be held to its SSE2 baseline, or that run proves nothing.
TEST(BilinearVsOpenCV, OptionalInstructionSetsAreOffWhenDisabled) {
  SKIP_UNLESS_X86_64();
  if (std::getenv("OPENCV_CPU_DISABLE") == nullptr) GTEST_SKIP() << "OPENCV_CPU_DISABLE is not set";
  const int features[] = {CV_CPU_SSE3, CV_CPU_SSSE3, CV_CPU_SSE4_1, CV_CPU_SSE4_2, CV_CPU_POPCNT,
                          CV_CPU_FP16, CV_CPU_AVX,   CV_CPU_AVX2,   CV_CPU_FMA3,   CV_CPU_AVX_512F};
  for (int f : features) EXPECT_FALSE(cv::checkHardwareSupport(f)) << cv::getHardwareFeatureName(f);
}

// ---------------------------------------------------------------- plans and spans

TEST(BilinearPlan, RefusesUnusableSizesAndForgetsTheOldOnes) {
  const Geometry refused[] = {{0, 4, 4, 4},  {4, 0, 4, 4}, {4, 4, 0, 4}, {4, 4, 4, 0}, {-3, 4, 4, 4},
                              {4, 4, 4, -1}, {BILINEAR_MAX_SIDE + 1, 1, 1, 1}, {1, 1, 1, BILINEAR_MAX_SIDE + 1}};
  for (const Geometry& g : refused) {
    bilinear_plan plan;
    ASSERT_TRUE(bilinear_plan_init(&plan, 3, 3, 5, 5));
    EXPECT_FALSE(bilinear_plan_init(&plan, g.sw, g.sh, g.dw, g.dh)) << describe(g);
    // A refused plan computes nothing, even for the window of the earlier geometry.
    const uint8_t src[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint8_t dst[25];
    std::memset(dst, 0xa5, sizeof dst);
    bilinear_resize_u8(plan, src, 3, 0, 0, dst, 5, 0, 0, 5, 5);
    for (uint8_t v : dst) ASSERT_EQ(0xa5, v) << describe(g);
    int s0 = -1, s1 = -1;
    bilinear_src_cols(plan, 0, 5, &s0, &s1);
    EXPECT_EQ(s0, s1) << describe(g);
  }
  bilinear_plan plan;
  EXPECT_FALSE(bilinear_plan_init(nullptr, 4, 4, 4, 4));
  EXPECT_TRUE(bilinear_plan_init(&plan, BILINEAR_MAX_SIDE, 1, 1, BILINEAR_MAX_SIDE));
}

TEST(BilinearPlan, PathsAndSourceSpans) {
  struct Case {
    Geometry g;
    bilinear_path path;
    bool cols;  // else rows
    int d0, d1, s0, s1;
  };
  const Case cases[] = {
      {{4, 4, 4, 4}, BILINEAR_COPY, true, 1, 3, 1, 3},
      {{8, 6, 4, 3}, BILINEAR_HALVE, true, 1, 3, 2, 6},
      {{8, 6, 4, 3}, BILINEAR_HALVE, false, 2, 3, 4, 6},
      {{8, 8, 4, 5}, BILINEAR_INTERPOLATE, true, 0, 4, 0, 8},
      // 4 -> 8: the first column clamps to column 0 but still reads column 1 with weight 0;
      // the first row reads row 0 twice (row -1 clamped); the last reads the last row twice.
      {{4, 4, 8, 8}, BILINEAR_INTERPOLATE, true, 0, 1, 0, 2},
      {{4, 4, 8, 8}, BILINEAR_INTERPOLATE, false, 0, 1, 0, 1},
      {{4, 4, 8, 8}, BILINEAR_INTERPOLATE, true, 3, 4, 1, 3},
      {{4, 4, 8, 8}, BILINEAR_INTERPOLATE, true, 7, 8, 3, 4},
      {{4, 4, 8, 8}, BILINEAR_INTERPOLATE, false, 7, 8, 3, 4},
      {{4, 4, 8, 8}, BILINEAR_INTERPOLATE, true, 0, 8, 0, 4},
      // 3x downscale: output 1 sits on source 4 exactly and still reads source 5.
      {{9, 9, 3, 3}, BILINEAR_INTERPOLATE, true, 1, 2, 4, 6},
      // clipped and empty ranges
      {{4, 4, 8, 8}, BILINEAR_INTERPOLATE, true, -5, 50, 0, 4},
      {{4, 4, 8, 8}, BILINEAR_INTERPOLATE, true, 3, 3, 0, 0},
      {{4, 4, 8, 8}, BILINEAR_INTERPOLATE, false, 6, 2, 0, 0},
  };
  for (const Case& c : cases) {
    bilinear_plan plan;
    ASSERT_TRUE(bilinear_plan_init(&plan, c.g.sw, c.g.sh, c.g.dw, c.g.dh));
    EXPECT_EQ(c.path, plan.path) << describe(c.g);
    int s0 = -1, s1 = -1;
    (c.cols ? bilinear_src_cols : bilinear_src_rows)(plan, c.d0, c.d1, &s0, &s1);
    EXPECT_EQ(c.s0, s0) << describe(c.g) << (c.cols ? " cols " : " rows ") << c.d0 << ".." << c.d1;
    EXPECT_EQ(c.s1, s1) << describe(c.g) << (c.cols ? " cols " : " rows ") << c.d0 << ".." << c.d1;
  }
}

// ---------------------------------------------------------------- windows

template <typename T>
T poison();
template <>
uint8_t poison<uint8_t>() { return 255; }
// Any read of NaN, whatever its weight, turns the output into NaN.
template <>
float poison<float>() { return std::numeric_limits<float>::quiet_NaN(); }

// Computes window [x0,x1) x [y0,y1) from a copy of its source span alone, framed by one
// poisoned pixel on each side (and the heap ends beyond), into a destination with guard
// columns; the window must equal those pixels of the full output and the guards stay.
template <typename T>
::testing::AssertionResult window_matches(bilinear_plan& plan, const std::vector<T>& src, const std::vector<T>& full,
                                          int x0, int y0, int x1, int y1) {
  int c0, c1, r0, r1;
  bilinear_src_cols(plan, x0, x1, &c0, &c1);
  bilinear_src_rows(plan, y0, y1, &r0, &r1);
  if (c0 < 0 || c1 > plan.src_w || c0 >= c1 || r0 < 0 || r1 > plan.src_h || r0 >= r1) {
    return ::testing::AssertionFailure() << "span " << c0 << ".." << c1 << " x " << r0 << ".." << r1;
  }
  const int view_stride = c1 - c0 + 2;
  std::vector<T> view(static_cast<size_t>(view_stride) * (r1 - r0 + 2), poison<T>());
  for (int y = r0; y < r1; ++y) {
    std::memcpy(&view[static_cast<size_t>(y - r0 + 1) * view_stride + 1], &src[static_cast<size_t>(y) * plan.src_w + c0],
                static_cast<size_t>(c1 - c0) * sizeof(T));
  }
  const int w = x1 - x0, h = y1 - y0, out_stride = w + 3;
  const T guard = static_cast<T>(77);
  std::vector<T> out(static_cast<size_t>(out_stride) * h, guard);
  resize(plan, view.data() + view_stride + 1, view_stride, c0, r0, out.data(), out_stride, x0, y0, x1, y1);
  for (int y = 0; y < h; ++y) {
    for (int x = w; x < out_stride; ++x) {
      if (std::memcmp(&out[static_cast<size_t>(y) * out_stride + x], &guard, sizeof(T)) != 0) {
        return ::testing::AssertionFailure() << "wrote beyond the window in row " << y;
      }
    }
  }
  return same_bits(out.data(), out_stride, &full[static_cast<size_t>(y0) * plan.dst_w + x0], plan.dst_w, w, h);
}

template <typename T>
void check_windows(const Geometry& g, const std::vector<T>& src, Rng& rng) {
  bilinear_plan plan;
  ASSERT_TRUE(bilinear_plan_init(&plan, g.sw, g.sh, g.dw, g.dh));
  const std::vector<T> full = full_resize(plan, src);
  for (int k = 0; k < 6; ++k) {
    int x0 = rng.below(g.dw), x1 = rng.in(x0 + 1, g.dw);
    int y0 = rng.below(g.dh), y1 = rng.in(y0 + 1, g.dh);
    if (k == 0) x0 = 0, x1 = g.dw;  // whole rows
    if (k == 1) x1 = x0 + 1;        // one column
    ASSERT_TRUE(window_matches(plan, src, full, x0, y0, x1, y1))
        << describe(g) << " window " << x0 << ".." << x1 << " x " << y0 << ".." << y1;
  }
  // The plan holds no state of the earlier calls.
  EXPECT_TRUE(same_bits(full_resize(plan, src).data(), g.dw, full.data(), g.dw, g.dw, g.dh)) << describe(g);
}

TEST(BilinearWindows, MatchTheFullOutputAndReadOnlyTheirSpan) {
  Rng rng(77);
  for (int i = 0; i < 600; ++i) {
    Geometry g{rng.in(1, 40), rng.in(1, 30), rng.in(1, 90), rng.in(1, 40)};
    switch (rng.below(6)) {
      case 0: g.dw = g.sw; g.dh = g.sh; break;
      case 1: g.sw = 2 * g.dw; g.sh = 2 * g.dh; break;
      default: break;
    }
    if (i < 4) g = {160, 160, 640 - i, 640};  // the mask chain's sizes
    check_windows(g, random_u8(rng, g.sw, g.sh, i % 2 == 0), rng);
    check_windows(g, random_f32(rng, g.sw, g.sh), rng);
  }
}

// The fused limit: the bytes of the plain resize as 0/255, and the rectangle of the non-zero
// ones, on sparse masks (a 0/255 blob, sometimes none) whose non-zero pixels fall anywhere in
// the row's blocks of 16 and its tail.
TEST(BilinearWindows, LimitedResizeIsTheResizeAt0Or255WithItsRectangle) {
  Rng rng(91);
  for (int i = 0; i < 1500; ++i) {
    Geometry g{rng.in(1, 60), rng.in(1, 30), rng.in(1, 140), rng.in(1, 50)};
    switch (rng.below(6)) {
      case 0: g.dw = g.sw; g.dh = g.sh; break;
      case 1: g.sw = 2 * g.dw; g.sh = 2 * g.dh; break;
      default: break;
    }
    std::vector<uint8_t> src(static_cast<size_t>(g.sw) * g.sh, 0);
    if (rng.below(8) != 0) {
      const int bx0 = rng.below(g.sw), bx1 = rng.in(bx0 + 1, g.sw), by0 = rng.below(g.sh), by1 = rng.in(by0 + 1, g.sh);
      for (int y = by0; y < by1; ++y) {
        for (int x = bx0; x < bx1; ++x) src[static_cast<size_t>(y) * g.sw + x] = rng.below(5) == 0 ? 0 : 255;
      }
    }
    bilinear_plan plan;
    ASSERT_TRUE(bilinear_plan_init(&plan, g.sw, g.sh, g.dw, g.dh));
    const int x0 = rng.below(g.dw), x1 = rng.in(x0 + 1, g.dw), y0 = rng.below(g.dh), y1 = rng.in(y0 + 1, g.dh);
    const int w = x1 - x0, h = y1 - y0;
    std::vector<uint8_t> want(static_cast<size_t>(w) * h), got(want.size(), 77);
    bilinear_resize_u8(plan, src.data(), g.sw, 0, 0, want.data(), w, x0, y0, x1, y1);
    bilinear_rect rect{w, h, 0, 0};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t& v = want[static_cast<size_t>(y) * w + x];
        v = v != 0 ? 255 : 0;
        if (v == 0) continue;
        rect = bilinear_rect{std::min(rect.x0, x), std::min(rect.y0, y), std::max(rect.x1, x + 1), std::max(rect.y1, y + 1)};
      }
    }
    const bilinear_rect r = bilinear_resize_u8_limited(plan, src.data(), g.sw, 0, 0, got.data(), w, x0, y0, x1, y1);
    const std::string what = describe(g) + " window " + std::to_string(x0) + ".." + std::to_string(x1) + " x " +
                             std::to_string(y0) + ".." + std::to_string(y1);
    ASSERT_TRUE(same_bits(got.data(), w, want.data(), w, w, h)) << what;
    if (rect.x1 == 0) {
      EXPECT_TRUE(r.empty()) << what;
    } else {
      EXPECT_EQ(rect.x0, r.x0) << what;
      EXPECT_EQ(rect.y0, r.y0) << what;
      EXPECT_EQ(rect.x1, r.x1) << what;
      EXPECT_EQ(rect.y1, r.y1) << what;
    }
  }
}

// ---------------------------------------------------------------- every architecture

uint64_t fnv1a(const void* data, size_t size, uint64_t h = 0xcbf29ce484222325ull) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// Hash of float outputs by their bit patterns, least significant byte first.
uint64_t fnv1a_bits(const std::vector<float>& v) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (float f : v) {
    const uint32_t u = to_bits(f);
    const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                          static_cast<uint8_t>(u >> 24)};
    h = fnv1a(b, 4, h);
  }
  return h;
}

// The hashes were taken on x86-64, where the same outputs equal cv::resize (checked here too).
TEST(BilinearGolden, SeededOutputsHashTheSameOnEveryArchitecture) {
  struct Case {
    Geometry g;
    uint64_t u8, f32;
  };
  const Case cases[] = {
      {{160, 160, 640, 640}, 15612905883861906921ull, 2989868751921653642ull},
      {{640, 360, 1920, 1080}, 9692260017272016999ull, 3307883034679272097ull},
      {{37, 29, 101, 83}, 18119536126932349661ull, 8849162916618181116ull},
      {{33, 17, 16, 9}, 6779643278611961825ull, 18387907520549893952ull},
      {{262, 62, 131, 31}, 11478904454137741753ull, 14064837792844188576ull},
      {{9, 12, 9, 12}, 7948117149382067795ull, 13090718269274315364ull},
      {{1, 3, 70, 1}, 17686839540560981565ull, 6972073834496962845ull},
  };
  uint64_t seed = 9000;
  for (const Case& c : cases) {
    Rng rng(seed++);
    const std::vector<uint8_t> src8 = random_u8(rng, c.g.sw, c.g.sh, true);
    const std::vector<float> srcf = random_f32(rng, c.g.sw, c.g.sh);
    bilinear_plan plan;
    ASSERT_TRUE(bilinear_plan_init(&plan, c.g.sw, c.g.sh, c.g.dw, c.g.dh));
    const std::vector<uint8_t> out8 = full_resize(plan, src8);
    const std::vector<float> outf = full_resize(plan, srcf);
    EXPECT_EQ(c.u8, fnv1a(out8.data(), out8.size())) << describe(c.g) << " 8-bit";
    EXPECT_EQ(c.f32, fnv1a_bits(outf)) << describe(c.g) << " float";
    if (opencv_is_reference()) {
      EXPECT_TRUE(matches_opencv(c.g, src8)) << describe(c.g);
      EXPECT_TRUE(matches_opencv(c.g, srcf)) << describe(c.g);
    }
  }
}

}  // namespace
