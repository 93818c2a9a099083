// Letterbox geometry, the CPU crop/scale/pad path and its scalers.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_image.h"
#include "support/test_util.h"
#include "utils/image_utils.h"

namespace {

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

// The grid that a 2 x 2 source with samples a b / c d becomes when scaled into 4 x 4:
// halfway samples in between, and the last row and column mirrored back.
std::vector<int> up2x2(int a, int b, int c, int d) {
  const int top[4] = {a, (a + b) / 2, b, (a + b) / 2};
  const int bottom[4] = {c, (c + d) / 2, d, (c + d) / 2};
  std::vector<int> out;
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      int mid = (top[j] + bottom[j]) / 2;
      const int rows[4] = {top[j], mid, bottom[j], mid};
      out.push_back(rows[i]);
    }
  }
  return out;
}

TEST(GetImageSize, ByteCountsAndRefusals) {
  struct Case {
    int width, height, format, expected;
  };
  const Case cases[] = {
      {640, 640, PIXEL_FORMAT_RGB888, 1228800},
      {640, 640, PIXEL_FORMAT_RGBA8888, 1638400},
      {640, 640, PIXEL_FORMAT_GRAY8, 409600},
      {1920, 1080, PIXEL_FORMAT_YUV420SP_NV12, 3110400},
      {1920, 1080, PIXEL_FORMAT_YUV420SP_NV21, 3110400},
      {3, 3, PIXEL_FORMAT_YUV420SP_NV12, 13},
      {640, 640, 5, 0},
      {640, 640, -1, 0},
      // Byte counts beyond an int32 (or negative sizes) are not addressable images.
      {30000, 30000, PIXEL_FORMAT_RGB888, 0},
      {46341, 46341, PIXEL_FORMAT_GRAY8, 0},
      {-4, -4, PIXEL_FORMAT_GRAY8, 0},
      {40000, 40000, PIXEL_FORMAT_YUV420SP_NV12, 0},
  };
  for (const Case& c : cases) {
    image_buffer_t image = make_image(c.width, c.height, c.format, nullptr);
    image.width_stride = 9999;
    image.height_stride = 7;
    image.size = 1;
    image.fd = 3;
    EXPECT_EQ(get_image_size(&image), c.expected) << c.width << "x" << c.height << " f" << c.format;
  }
  EXPECT_EQ(get_image_size(nullptr), 0);
}

// Each letterbox is checked on its log line, its record and where the pixels land: a grey
// source of 200 leaves at least 199 inside the box (truncation) and 114 everywhere else.
TEST(Letterbox, GeometryLogLineAndPlacement) {
  struct Case {
    int src_w, src_h, dst_w, dst_h;
    const char* line;
    int x_pad, y_pad;
    float scale;
    int left, top, right, bottom;
  };
  const Case cases[] = {
      {1920, 1080, 640, 640,
       "scale=0.333333 dst_box=(0 140 639 499) allow_slight_change=1 _left_offset=0 "
       "_top_offset=140 padding_w=0 padding_h=280\n",
       0, 140, 640.0f / 1920.0f, 0, 140, 639, 499},
      {810, 1080, 640, 640,
       "scale=0.592593 dst_box=(80 0 559 639) allow_slight_change=1 _left_offset=80 "
       "_top_offset=0 padding_w=160 padding_h=0\n",
       80, 0, 640.0f / 1080.0f, 80, 0, 559, 639},
      {100, 300, 640, 640,
       "scale=2.133333 dst_box=(214 0 425 639) allow_slight_change=1 _left_offset=214 "
       "_top_offset=0 padding_w=428 padding_h=0\n",
       214, 0, 640.0f / 300.0f, 214, 0, 425, 639},
      {642, 500, 640, 640,
       "scale=0.996885 dst_box=(0 70 639 567) allow_slight_change=1 _left_offset=0 "
       "_top_offset=70 padding_w=0 padding_h=142\n",
       0, 70, 640.0f / 642.0f, 0, 70, 639, 567},
      {800, 600, 642, 642,
       "scale=0.802500 dst_box=(0 80 641 559) allow_slight_change=1 _left_offset=0 "
       "_top_offset=80 padding_w=2 padding_h=162\n",
       0, 80, 642.0f / 800.0f, 0, 80, 641, 559},
      {1000, 1000, 640, 640,
       "scale=0.640000 dst_box=(0 0 639 639) allow_slight_change=1 _left_offset=0 "
       "_top_offset=0 padding_w=0 padding_h=0\n",
       0, 0, 0.64f, 0, 0, 639, 639},
      // A side that scales to nothing keeps one row or column.
      {640, 1, 640, 640,
       "scale=1.000000 dst_box=(0 318 639 318) allow_slight_change=1 _left_offset=0 "
       "_top_offset=318 padding_w=0 padding_h=639\n",
       0, 318, 1.0f, 0, 318, 639, 318},
      {1, 480, 640, 640,
       "scale=1.333333 dst_box=(318 0 318 639) allow_slight_change=1 _left_offset=318 "
       "_top_offset=0 padding_w=639 padding_h=0\n",
       318, 0, 640.0f / 480.0f, 318, 0, 318, 639},
      {65500, 10, 640, 640,
       "scale=0.009771 dst_box=(0 318 639 318) allow_slight_change=1 _left_offset=0 "
       "_top_offset=318 padding_w=0 padding_h=639\n",
       0, 318, 640.0f / 65500.0f, 0, 318, 639, 318},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.src_w) + "x" + std::to_string(c.src_h));
    std::vector<unsigned char> src_pixels(static_cast<size_t>(c.src_w) * c.src_h, 200);
    image_buffer_t src = make_image(c.src_w, c.src_h, PIXEL_FORMAT_GRAY8, &src_pixels);
    image_buffer_t dst = make_image(c.dst_w, c.dst_h, PIXEL_FORMAT_GRAY8, nullptr);
    letterbox_t box = {-1, -1, -1.0f};

    int ret = -1;
    const std::string out =
        capture_stdout([&] { ret = convert_image_with_letterbox(&src, &dst, &box, 114); });
    ASSERT_EQ(ret, 0) << out;
    EXPECT_EQ(first_line(out), c.line);
    EXPECT_EQ(box.x_pad, c.x_pad);
    EXPECT_EQ(box.y_pad, c.y_pad);
    EXPECT_EQ(box.scale, c.scale);
    ASSERT_NE(dst.data, nullptr) << "destination allocated for the caller";

    int misplaced = 0;
    for (int y = 0; y < c.dst_h; y++) {
      for (int x = 0; x < c.dst_w; x++) {
        bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
        unsigned char v = dst.data[static_cast<size_t>(y) * c.dst_w + x];
        if (inside ? v < 199 : v != 114) misplaced++;
      }
    }
    EXPECT_EQ(misplaced, 0);
    free(dst.data);
  }
}

TEST(Letterbox, RecordFilledEvenWhenConversionFails) {
  // No pixels anywhere and a dma-buf destination: nothing is allocated, the conversion
  // fails, but the geometry has already been stored.
  image_buffer_t src = make_image(810, 1080, PIXEL_FORMAT_RGB888, nullptr);
  image_buffer_t dst = make_image(640, 640, PIXEL_FORMAT_RGB888, nullptr);
  dst.fd = 1000;
  letterbox_t box = {-1, -1, -1.0f};
  capture_stdout([&] {
    EXPECT_EQ(convert_image_with_letterbox(&src, &dst, &box, 114), -1);
  });
  EXPECT_EQ(dst.data, nullptr);
  EXPECT_EQ(box.x_pad, 80);
  EXPECT_EQ(box.y_pad, 0);

  // A destination whose byte count overflows cannot be allocated.
  image_buffer_t huge = make_image(50000, 50000, PIXEL_FORMAT_RGB888, nullptr);
  std::string out = capture_stdout([&] {
    EXPECT_EQ(convert_image_with_letterbox(&src, &huge, nullptr, 114), -1);
  });
  EXPECT_NE(out.find("malloc size 0 error\n"), std::string::npos) << out;
  EXPECT_EQ(huge.data, nullptr);

  image_buffer_t empty = make_image(0, 10, PIXEL_FORMAT_RGB888, nullptr);
  EXPECT_EQ(convert_image_with_letterbox(&empty, &dst, &box, 114), -1);
}

TEST(PlaneScaler, HandDerivedExamples) {
  // 2 x 2 into 4 x 4: the last row and column mirror back to the previous source pixel.
  const unsigned char up_src[] = {10, 20, 30, 40};
  std::vector<unsigned char> up(16, 0);
  ASSERT_EQ(crop_and_scale_image_c(up_src, 2, 2, 0, 0, 2, 2, up.data(), 4, 0, 0, 4, 4), 0);
  EXPECT_EQ(up, (std::vector<unsigned char>{10, 15, 20, 15, 20, 25, 30, 25, 30, 35, 40, 35, 20,
                                            25, 30, 25}));

  // 3 x 3 into 2 x 2: 127.5 truncates to 127.
  const unsigned char down_src[] = {0, 255, 0, 255, 0, 255, 0, 255, 0};
  std::vector<unsigned char> down(4, 9);
  ASSERT_EQ(crop_and_scale_image_c(down_src, 3, 3, 0, 0, 3, 3, down.data(), 2, 0, 0, 2, 2), 0);
  EXPECT_EQ(down, (std::vector<unsigned char>{0, 127, 127, 127}));

  // A one-pixel-wide source: the neighbour column is the pixel itself, not the byte before.
  std::vector<unsigned char> narrow_src = {10, 20};
  std::vector<unsigned char> narrow(8, 0);
  ASSERT_EQ(crop_and_scale_image_c(narrow_src.data(), 1, 2, 0, 0, 1, 2, narrow.data(), 2, 0, 0, 2, 4),
            0);
  EXPECT_EQ(narrow, (std::vector<unsigned char>{10, 10, 15, 15, 20, 20, 15, 15}));

  EXPECT_EQ(capture_stdout([&] {
    EXPECT_EQ(crop_and_scale_image_c(up_src, 2, 2, 0, 0, 2, 2, nullptr, 4, 0, 0, 4, 4), -1);
  }), "dst buffer is null\n");
}

TEST(PlaneScaler, RefusesCropOrBoxOutsideItsPlane) {
  const unsigned char src[] = {1, 2, 3, 4};
  std::vector<unsigned char> dst(16, 0);
  struct Case {
    int crop_x, crop_y, crop_w, crop_h, box_x, box_y, box_w, box_h;
  };
  const Case cases[] = {
      {1, 0, 2, 2, 0, 0, 4, 4},   // crop past the right edge
      {0, 1, 2, 2, 0, 0, 4, 4},   // crop past the bottom
      {-1, 0, 2, 2, 0, 0, 4, 4},  // crop left of the plane
      {0, 0, 0, 2, 0, 0, 4, 4},   // empty crop
      {0, 0, 2, 2, 1, 0, 4, 4},   // box past the destination row
      {0, 0, 2, 2, 0, -1, 4, 4},  // box above the destination
      {0, 0, 2, 2, 0, 0, 4, 0},   // empty box
      {0, 0, 2, INT_MAX, 0, 0, 4, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crop_and_scale_image_c(src, 2, 2, c.crop_x, c.crop_y, c.crop_w, c.crop_h, dst.data(),
                                     4, c.box_x, c.box_y, c.box_w, c.box_h),
              -1);
  }
  EXPECT_EQ(dst, std::vector<unsigned char>(16, 0));
}

// Packed RGB and RGBA: every channel (alpha included) follows the grey example, offset by
// 50 per channel.
TEST(InterleavedScaler, EachChannelInterpolatedAlike) {
  for (int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    const int format = channels == 3 ? PIXEL_FORMAT_RGB888 : PIXEL_FORMAT_RGBA8888;
    const int base[4] = {10, 20, 30, 40};
    std::vector<unsigned char> src_pixels;
    for (int p = 0; p < 4; p++) {
      for (int c = 0; c < channels; c++) src_pixels.push_back(static_cast<unsigned char>(base[p] + 50 * c));
    }
    std::vector<unsigned char> dst_pixels(16 * channels, 0);
    image_buffer_t src = make_image(2, 2, format, &src_pixels);
    image_buffer_t dst = make_image(4, 4, format, &dst_pixels);
    int status = -1;
    const std::string out =
        capture_stdout([&] { status = convert_image_cpu(&src, &dst, nullptr, nullptr, 114); });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(out, "finish\n");
    std::vector<int> grid = up2x2(10, 20, 30, 40);
    for (int p = 0; p < 16; p++) {
      for (int c = 0; c < channels; c++) {
        EXPECT_EQ(dst_pixels[p * channels + c], grid[p] + 50 * c) << "pixel " << p << " channel " << c;
      }
    }
  }
}

// A crop inside the source and a box inside a larger destination: the second neighbour
// comes from the whole source (beyond the crop), and the rest of the destination is
// background. On the linear source 10x + 50y + c bilinear sampling is exact.
TEST(InterleavedScaler, CropAndBoxOffsets) {
  std::vector<unsigned char> src_pixels;
  for (int y = 0; y < 4; y++) {
    for (int x = 0; x < 4; x++) {
      for (int c = 0; c < 3; c++) src_pixels.push_back(static_cast<unsigned char>(10 * x + 50 * y + c));
    }
  }
  std::vector<unsigned char> dst_pixels(6 * 6 * 3, 0);
  image_buffer_t src = make_image(4, 4, PIXEL_FORMAT_RGB888, &src_pixels);
  image_buffer_t dst = make_image(6, 6, PIXEL_FORMAT_RGB888, &dst_pixels);
  image_box_t crop = {1, 1, 2, 2};
  image_box_t box = {1, 1, 4, 4};
  int status = -1;
  capture_stdout([&] { status = convert_image_cpu(&src, &dst, &crop, &box, 114); });
  ASSERT_EQ(status, 0);
  for (int y = 0; y < 6; y++) {
    for (int x = 0; x < 6; x++) {
      for (int c = 0; c < 3; c++) {
        int expected = 114;
        if (x >= 1 && x <= 4 && y >= 1 && y <= 4) {
          int i = y - 1, j = x - 1;
          expected = 10 + 5 * j + 50 + 25 * i + c;
        }
        EXPECT_EQ(dst_pixels[(y * 6 + x) * 3 + c], expected) << x << "," << y << " c" << c;
      }
    }
  }
}

// NV12 4 x 4 into 8 x 8: the luma plane on the linear source 10x + 50y (mirrored at the
// last column and row), the chroma pairs as the 2 x 2 example, U and V kept in order.
TEST(ChromaScaler, PairsScaledSeparatelyInOrder) {
  std::vector<unsigned char> src_pixels;
  for (int y = 0; y < 4; y++) {
    for (int x = 0; x < 4; x++) src_pixels.push_back(static_cast<unsigned char>(10 * x + 50 * y));
  }
  const int u[4] = {10, 20, 30, 40};
  for (int p = 0; p < 4; p++) {
    src_pixels.push_back(static_cast<unsigned char>(u[p]));
    src_pixels.push_back(static_cast<unsigned char>(u[p] + 100));
  }
  std::vector<unsigned char> dst_pixels(8 * 8 * 3 / 2, 0);
  image_buffer_t src = make_image(4, 4, PIXEL_FORMAT_YUV420SP_NV12, &src_pixels);
  image_buffer_t dst = make_image(8, 8, PIXEL_FORMAT_YUV420SP_NV12, &dst_pixels);
  int status = -1;
  capture_stdout([&] { status = convert_image_cpu(&src, &dst, nullptr, nullptr, 0); });
  ASSERT_EQ(status, 0);

  const int luma_x[8] = {0, 5, 10, 15, 20, 25, 30, 25};
  const int luma_y[8] = {0, 25, 50, 75, 100, 125, 150, 125};
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) EXPECT_EQ(dst_pixels[y * 8 + x], luma_x[x] + luma_y[y]) << x << "," << y;
  }
  std::vector<int> grid = up2x2(10, 20, 30, 40);
  for (int p = 0; p < 16; p++) {
    EXPECT_EQ(dst_pixels[64 + 2 * p], grid[p]) << "U " << p;
    EXPECT_EQ(dst_pixels[64 + 2 * p + 1], grid[p] + 100) << "V " << p;
  }
}

TEST(CpuPath, BackgroundOnlyWhenTheBoxLeavesRoom) {
  std::vector<unsigned char> src_pixels(4, 200);
  std::vector<unsigned char> dst_pixels(16, 7);
  image_buffer_t src = make_image(2, 2, PIXEL_FORMAT_GRAY8, &src_pixels);
  image_buffer_t dst = make_image(4, 4, PIXEL_FORMAT_GRAY8, &dst_pixels);
  image_box_t corner = {0, 0, 1, 1};
  int status = -1;
  capture_stdout([&] { status = convert_image_cpu(&src, &dst, nullptr, &corner, 114); });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(dst_pixels, (std::vector<unsigned char>{200, 200, 114, 114, 200, 200, 114, 114, 114,
                                                    114, 114, 114, 114, 114, 114, 114}));

  // A 4:2:0 background fills chroma bytes with the same value as luma.
  std::vector<unsigned char> nv_src(6, 50), nv_dst(12 * 2 * 3 / 2, 0);
  image_buffer_t nsrc = make_image(2, 2, PIXEL_FORMAT_YUV420SP_NV21, &nv_src);
  image_buffer_t ndst = make_image(12, 2, PIXEL_FORMAT_YUV420SP_NV21, &nv_dst);
  image_box_t left = {0, 0, 1, 1};
  capture_stdout([&] { status = convert_image_cpu(&nsrc, &ndst, nullptr, &left, 0x72); });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(nv_dst[5], 0x72);   // luma background
  EXPECT_EQ(nv_dst[24 + 11], 0x72);  // chroma background
  EXPECT_EQ(nv_dst[24], 50);
}

TEST(CpuPath, Refusals) {
  std::vector<unsigned char> rgb(4 * 4 * 3, 1), rgba(4 * 4 * 4, 0);
  image_buffer_t src = make_image(4, 4, PIXEL_FORMAT_RGB888, &rgb);
  image_buffer_t dst = make_image(4, 4, PIXEL_FORMAT_RGBA8888, &rgba);

  // The CPU path never converts formats; null pixels are refused likewise, silently.
  image_buffer_t no_data = make_image(4, 4, PIXEL_FORMAT_RGB888, nullptr);
  EXPECT_EQ(capture_stdout([&] {
    EXPECT_EQ(convert_image_cpu(&src, &dst, nullptr, nullptr, 114), -1);
    EXPECT_EQ(convert_image_cpu(&no_data, &src, nullptr, nullptr, 114), -1);
    EXPECT_EQ(convert_image_cpu(&src, &no_data, nullptr, nullptr, 114), -1);
  }), "");

  // A format nothing can scale is a failure, not a success.
  image_buffer_t odd_src = make_image(4, 4, 9, &rgb);
  image_buffer_t odd_dst = make_image(4, 4, 9, &rgba);
  EXPECT_EQ(capture_stdout([&] {
    EXPECT_EQ(convert_image_cpu(&odd_src, &odd_dst, nullptr, nullptr, 114), -1);
  }), "no support format 9\n");

  // A record claiming more pixels than an int32 can count never reaches the scaler.
  image_buffer_t huge = make_image(50000, 50000, PIXEL_FORMAT_RGB888, &rgb);
  std::vector<unsigned char> rgb_dst(4 * 4 * 3, 0);
  image_buffer_t small = make_image(4, 4, PIXEL_FORMAT_RGB888, &rgb_dst);
  EXPECT_EQ(convert_image_cpu(&huge, &small, nullptr, nullptr, 114), -1);
}

// Boxes that leave their image are refused before anything is read or written, by the
// CPU path and by convert_image, which never gets to print a path line.
TEST(CpuPath, RefusesBoxesOutsideTheImages) {
  std::vector<unsigned char> src_pixels(4 * 4, 1), dst_pixels(6 * 6, 0);
  image_buffer_t src = make_image(4, 4, PIXEL_FORMAT_GRAY8, &src_pixels);
  image_buffer_t dst = make_image(6, 6, PIXEL_FORMAT_GRAY8, &dst_pixels);
  const image_box_t ok = {0, 0, 1, 1};
  const struct {
    image_box_t src_box, dst_box;
  } cases[] = {
      {{0, 0, 4, 3}, ok},          // source right edge at the width
      {{0, 0, 3, 4}, ok},          // source bottom at the height
      {{-1, 0, 2, 2}, ok},         // source left of the image
      {{2, 0, 1, 3}, ok},          // empty source box
      {{0, INT_MIN, 3, INT_MAX}, ok},
      {{1, 0, INT_MAX, 1}, ok},    // a width that wraps in 32 bits
      {ok, {0, 0, 6, 5}},          // destination right edge at the width
      {ok, {0, 3, 5, 6}},          // destination bottom at the height
      {ok, {0, -2, 5, 3}},         // destination above the image
      {ok, {INT_MIN, 0, INT_MAX, 1}},
  };
  for (const auto& c : cases) {
    image_box_t src_box = c.src_box, dst_box = c.dst_box;
    EXPECT_EQ(capture_stdout([&] {
      EXPECT_EQ(convert_image_cpu(&src, &dst, &src_box, &dst_box, 114), -1);
      EXPECT_EQ(convert_image(&src, &dst, &src_box, &dst_box, 114), -1);
    }), "");
  }
  EXPECT_EQ(dst_pixels, std::vector<unsigned char>(36, 0)) << "no background was written";
}

TEST(ConvertImage, UnalignedWidthGoesStraightToCpu) {
  std::vector<unsigned char> src_pixels(1000 * 2, 9), dst_pixels(640 * 2, 0);
  image_buffer_t src = make_image(1000, 2, PIXEL_FORMAT_GRAY8, &src_pixels);
  image_buffer_t dst = make_image(640, 2, PIXEL_FORMAT_GRAY8, &dst_pixels);
  EXPECT_EQ(capture_stdout([&] {
    EXPECT_EQ(convert_image(&src, &dst, nullptr, nullptr, 114), 0);
  }), "src width is not 4/16-aligned, convert image use cpu\nfinish\n");
  EXPECT_EQ(dst_pixels, std::vector<unsigned char>(640 * 2, 9));
}

}  // namespace
