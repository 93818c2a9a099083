// Mask coefficient products (CPU and NPU runtime), half-precision conversion, clamping,
// map resizing, reverse letterboxing and class-id merging; the page buffer behind the
// stored masks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "postprocess/postprocess.h"
#include "utils/page_buffer.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A (2 x 3) and B (3 x 4), all values exact in half precision. C row 0 = {0, 1, 1, 0}.
struct Product {
  std::vector<float> A = {1, 2, -1, 0, 0, 0};
  std::vector<float> B = {1, 0, -1, 0.5f, 0, 1, 1, -0.25f, 1, 1, 0, 0};
  std::vector<float> expected = {0, 1, 1, 0, 0, 0, 0, 0};
};

TEST(MatmulCpu, KnownProductAsFloatAndAsTwoLevelMap) {
  Product p;
  std::vector<float> c_fp(8, 99.0f);
  matmul_by_cpu_fp(p.A, p.B.data(), c_fp.data(), 2, 3, 4);
  EXPECT_EQ(c_fp, p.expected);

  std::vector<uint8_t> c_u8(8, 77);
  matmul_by_cpu_uint8(p.A, p.B.data(), c_u8.data(), 2, 3, 4);
  EXPECT_EQ(c_u8, (std::vector<uint8_t>{0, 4, 4, 0, 0, 0, 0, 0}));
}

TEST(MatmulCpu, EachTermIsOneFusedMultiplyAdd) {
  // (-1 - 2^-11) * 1 + (1 + 2^-12)^2 = 2^-24 exactly; rounding the second product first
  // would give 0. The tiny positive sum still marks the pixel.
  const float e = std::ldexp(1.0f, -12);
  std::vector<float> A = {-1.0f - 2 * e, 1.0f + e};
  std::vector<float> B = {1.0f, 1.0f + e};
  float c_fp = -1;
  uint8_t c_u8 = 0;
  matmul_by_cpu_fp(A, B.data(), &c_fp, 1, 2, 1);
  matmul_by_cpu_uint8(A, B.data(), &c_u8, 1, 2, 1);
  EXPECT_EQ(c_fp, std::ldexp(1.0f, -24));
  EXPECT_EQ(c_u8, 4);

  std::vector<float> nan_a = {kNaN};
  std::vector<float> one = {1.0f};
  matmul_by_cpu_uint8(nan_a, one.data(), &c_u8, 1, 1, 1);
  EXPECT_EQ(c_u8, 0);
}

TEST(MatmulCpu, EmptyDimensions) {
  Product p;
  std::vector<float> c_fp(8, 99.0f);
  std::vector<uint8_t> c_u8(8, 77);
  matmul_by_cpu_fp(p.A, p.B.data(), c_fp.data(), 0, 3, 4);
  matmul_by_cpu_uint8(p.A, p.B.data(), c_u8.data(), 2, 3, 0);
  EXPECT_EQ(c_fp, std::vector<float>(8, 99.0f));
  EXPECT_EQ(c_u8, std::vector<uint8_t>(8, 77));
  matmul_by_cpu_fp(p.A, p.B.data(), c_fp.data(), 2, 0, 4);
  matmul_by_cpu_uint8(p.A, p.B.data(), c_u8.data(), 2, 0, 4);
  EXPECT_EQ(c_fp, std::vector<float>(8, 0.0f));
  EXPECT_EQ(c_u8, std::vector<uint8_t>(8, 0));
}

TEST(MatmulNpu, KnownProductThroughTheRuntime) {
  Product p;
  std::vector<float> c(8, 99.0f);
  matmul_by_npu_fp(p.A, p.B.data(), c.data(), 2, 3, 4, nullptr);
  EXPECT_EQ(c, p.expected);

  // A product the runtime refuses (no inner dimension) leaves C zeroed.
  std::vector<float> refused(8, 99.0f);
  matmul_by_npu_fp(p.A, p.B.data(), refused.data(), 2, 0, 4, nullptr);
  EXPECT_EQ(refused, std::vector<float>(8, 0.0f));
}

TEST(FloatToHalf, RoundsToNearestEvenWithSubnormalsInfinityAndNaN) {
  struct Case {
    float value;
    uint16_t bits;
  };
  const Case cases[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {65504.0f, 0x7BFF},
      {65519.0f, 0x7BFF},
      {65520.0f, 0x7C00},  // the tie above the largest finite half rounds to infinity
      {-65520.0f, 0xFC00},
      {1e9f, 0x7C00},
      {kInf, 0x7C00},
      {-kInf, 0xFC00},
      {kNaN, 0x7E00},
      {-kNaN, 0xFE00},
      {1.0f + std::ldexp(1.0f, -11), 0x3C00},      // tie, down to even
      {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},  // tie, up to even
      {1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -20), 0x3C01},
      {std::ldexp(1.0f, -14), 0x0400},              // smallest normal
      {std::ldexp(1023.5f, -24), 0x0400},           // subnormal tie rounds up into the normals
      {std::ldexp(1.0f, -24), 0x0001},              // smallest subnormal
      {-std::ldexp(1.0f, -24), 0x8001},
      {std::ldexp(1.5f, -24), 0x0002},              // subnormal ties to even
      {std::ldexp(2.5f, -24), 0x0002},
      {std::ldexp(1.0f, -25), 0x0000},              // tie with zero
      {std::nextafter(std::ldexp(1.0f, -25), 1.0f), 0x0001},
      {std::ldexp(1.0f, -40), 0x0000},
      {-std::ldexp(1.0f, -40), 0x8000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(float_to_half(c.value), c.bits) << "value " << c.value;
  }
}

TEST(Clamp, TruncatesInsideAndSaturatesOutside) {
  const struct {
    float value;
    int expected;
  } cases[] = {{-5.7f, 0}, {12.9f, 12}, {640.0f, 640}, {700.0f, 640}, {0.0f, 0}, {kNaN, 0}, {639.99f, 639}};
  for (const auto& c : cases) EXPECT_EQ(clamp(c.value, 0, 640), c.expected) << c.value;
}

TEST(ResizeByOpencv, ScalesEveryMapOfTheStack) {
  // Two 2x2 maps scaled to 4x4: each output map is OpenCV's bilinear scaling of its own map.
  std::vector<uint8_t> maps = {0, 4, 4, 0, 4, 4, 4, 4};
  std::vector<uint8_t> out(32, 9);
  resize_by_opencv_uint8(maps.data(), 2, 2, 2, out.data(), 4, 4);
  cv::Mat expected0;
  cv::resize(cv::Mat(2, 2, CV_8UC1, maps.data()), expected0, cv::Size(4, 4), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(0, std::memcmp(out.data(), expected0.data, 16));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.end()), std::vector<uint8_t>(16, 4));

  std::vector<float> fmaps = {-1, 1, 1, -1, 2, 2, 2, 2};
  std::vector<float> fout(18, 7.0f);
  resize_by_opencv_fp(fmaps.data(), 2, 2, 2, fout.data(), 3, 3);
  cv::Mat fexpected0;
  cv::resize(cv::Mat(2, 2, CV_32FC1, fmaps.data()), fexpected0, cv::Size(3, 3), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(0, std::memcmp(fout.data(), fexpected0.data, 9 * sizeof(float)));
  EXPECT_EQ(fout[0], -1.0f);
  EXPECT_EQ(std::vector<float>(fout.begin() + 9, fout.end()), std::vector<float>(9, 2.0f));

  std::vector<uint8_t> untouched(16, 9);
  resize_by_opencv_uint8(maps.data(), 2, 2, 0, untouched.data(), 4, 4);
  EXPECT_EQ(untouched, std::vector<uint8_t>(16, 9));
}

// A 640 x 640 model mask with a block of 255 and an expected source mask computed from its
// inner rows [y_pad, y_pad + rows).
struct ReverseCase {
  int source_width;
  int source_height;
  int y_pad;
  int rows;  // rows of the model mask that reach the source mask
};

TEST(SegReverse, CutsTheBorderAndScalesTheRest) {
  const int model = 640;
  std::vector<uint8_t> model_mask(model * model, 0);
  for (int y = 100; y < 600; ++y) {
    for (int x = 50; x < 300; ++x) model_mask[y * model + x] = 255;
  }
  const ReverseCase cases[] = {
      {1920, 1080, 140, 360},  // rows 140 .. 499
      {642, 500, 70, 500},     // rows 70 .. 569: two bottom border rows stay in the crop
      {320, 320, 0, 640},      // no border, smaller source: the whole mask is scaled
  };
  for (const ReverseCase& c : cases) {
    const int cropped_height = model - 2 * c.y_pad;
    ASSERT_EQ(cropped_height, c.rows);
    std::vector<uint8_t> crop(static_cast<size_t>(cropped_height) * model, 0);
    std::vector<uint8_t> source(static_cast<size_t>(c.source_width) * c.source_height, 7);
    seg_reverse(model_mask.data(), crop.data(), source.data(), model, model, cropped_height, model,
                c.source_height, c.source_width, c.y_pad, 0);

    cv::Mat inner = cv::Mat(model, model, CV_8UC1, model_mask.data()).rowRange(c.y_pad, c.y_pad + c.rows).clone();
    cv::Mat expected;
    cv::resize(inner, expected, cv::Size(c.source_width, c.source_height), 0, 0, cv::INTER_LINEAR);
    ASSERT_TRUE(expected.isContinuous());
    EXPECT_EQ(0, std::memcmp(source.data(), expected.data, source.size())) << c.source_width << "x" << c.source_height;
  }
}

TEST(SegReverse, NoBorderSameSizeCopiesUnchanged) {
  std::vector<uint8_t> model_mask(8 * 6);
  for (size_t i = 0; i < model_mask.size(); ++i) model_mask[i] = (i % 3 == 0) ? 255 : 0;
  std::vector<uint8_t> crop(8 * 6, 0);
  std::vector<uint8_t> source(8 * 6, 1);
  seg_reverse(model_mask.data(), crop.data(), source.data(), 6, 8, 6, 8, 6, 8, 0, 0);
  EXPECT_EQ(source, model_mask);

  // A crop that does not match the border is refused and writes nothing.
  std::vector<uint8_t> small_crop(4, 0);
  std::vector<uint8_t> untouched(8 * 6, 1);
  seg_reverse(model_mask.data(), small_crop.data(), untouched.data(), 6, 8, 2, 2, 6, 8, 1, 1);
  EXPECT_EQ(untouched, std::vector<uint8_t>(8 * 6, 1));
}

TEST(CropMask, MergesIntoClassIdsWithinBoxesFirstObjectWins) {
  // 4x4 maps; object 0 (class 3) covers columns 0..2, object 1 (class 5) columns 1..3,
  // both over all rows; boxes limit object 0 to rows 0..1 and object 1 to rows 1..3.
  std::vector<uint8_t> masks(32, 0);
  std::vector<float> fmasks(32, -1.0f);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 3; ++x) {
      masks[y * 4 + x] = 1;
      fmasks[y * 4 + x] = 0.5f;
    }
    for (int x = 1; x < 4; ++x) {
      masks[16 + y * 4 + x] = 255;
      fmasks[16 + y * 4 + x] = 2.0f;
    }
  }
  std::vector<float> boxes = {0, 0, 4, 2, 0, 1, 4, 4};
  std::vector<int> classes = {3, 5};
  const std::vector<uint8_t> expected = {4, 4, 4, 0,  //
                                         4, 4, 4, 6,  //
                                         0, 6, 6, 6,  //
                                         0, 6, 6, 6};
  std::vector<uint8_t> merged(16, 0);
  crop_mask_uint8(masks.data(), merged.data(), boxes.data(), 2, classes.data(), 4, 4);
  EXPECT_EQ(merged, expected);
  std::vector<uint8_t> merged_fp(16, 0);
  crop_mask_fp(fmasks.data(), merged_fp.data(), boxes.data(), 2, classes.data(), 4, 4);
  EXPECT_EQ(merged_fp, expected);
}

// Growing keeps the bytes asked for (wherever the buffer goes), new bytes read as zero, and
// a size no mapping can have is refused with the buffer left as it was.
TEST(PageBuffer, GrowKeepsTheBytesAndRefusesTheImpossible) {
  page_buffer b;
  EXPECT_EQ(b.data(), nullptr);
  ASSERT_TRUE(b.grow(10, 0));
  EXPECT_GE(b.size(), 10u);
  for (size_t i = 0; i < 10; ++i) b.data()[i] = static_cast<uint8_t>(i + 1);
  for (size_t n : {size_t{5}, size_t{5000}, size_t{1} << 20, (size_t{1} << 20) + 3}) {
    ASSERT_TRUE(b.grow(n, 10)) << n;
    ASSERT_GE(b.size(), n);
    for (size_t i = 0; i < 10; ++i) ASSERT_EQ(b.data()[i], i + 1) << n;
    EXPECT_EQ(b.data()[b.size() - 1], 0) << n;
  }
  const size_t before = b.size();
  uint8_t* const at = b.data();
  EXPECT_FALSE(b.grow(std::numeric_limits<size_t>::max(), 10));
  EXPECT_FALSE(b.grow(std::numeric_limits<size_t>::max() / 2, 10));
  EXPECT_EQ(b.size(), before);
  EXPECT_EQ(b.data(), at);
  EXPECT_EQ(b.data()[9], 10);
}

}  // namespace
