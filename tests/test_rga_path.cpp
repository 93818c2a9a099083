// The accelerator path of convert_image and each of its fallbacks to the CPU, driven by the
// host RGA library's fault injection (VANTRA_RGA_FAIL).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_image.h"
#include "support/test_util.h"
#include "utils/image_utils.h"

namespace {

using Bytes = std::vector<unsigned char>;

// 32 x 16 sources whose left half has one colour and right half another; letterboxed into
// 64 x 64 they become the box (0, 16, 63, 47) at scale 2.
const char kLetterboxLine[] =
    "scale=2.000000 dst_box=(0 16 63 47) allow_slight_change=1 _left_offset=0 _top_offset=16 "
    "padding_w=0 padding_h=32\n";
const char kFillLine[] = "fill dst image (x y w h)=(0 0 64 64) with color=0x72727272\n";

Bytes two_colour_rgb(const unsigned char left[3], const unsigned char right[3]) {
  Bytes out;
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 32; x++) {
      const unsigned char* c = x < 16 ? left : right;
      out.insert(out.end(), c, c + 3);
    }
  }
  return out;
}

Bytes two_colour_nv12(const int left[3], const int right[3]) {
  Bytes out;
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 32; x++) out.push_back(static_cast<unsigned char>(x < 16 ? left[0] : right[0]));
  }
  for (int y = 0; y < 8; y++) {
    for (int p = 0; p < 16; p++) {
      const int* c = p < 8 ? left : right;
      out.push_back(static_cast<unsigned char>(c[1]));
      out.push_back(static_cast<unsigned char>(c[2]));
    }
  }
  return out;
}

// Counts pixels of a 64 x 64 RGB letterbox that are off: background rows must be exactly
// 114, box columns clear of the colour edge within tol of the expected colours.
int off_pixels(const unsigned char* rgb, const int left[3], const int right[3], int tol) {
  int bad = 0;
  for (int y = 0; y < 64; y++) {
    for (int x = 0; x < 64; x++) {
      const unsigned char* p = rgb + (y * 64 + x) * 3;
      for (int c = 0; c < 3; c++) {
        if (y < 16 || y > 47) {
          bad += p[c] != 114;
        } else if (x <= 28 || x >= 36) {
          int want = x <= 28 ? left[c] : right[c];
          bad += std::abs(p[c] - want) > tol;
        }
      }
    }
  }
  return bad;
}

TEST(RgaPath, Nv12LetterboxedIntoRgbByTheAccelerator) {
  // Y, U, V of each half, and the colours BT.601 limited range gives for them:
  // R = 1.164 (Y - 16) + 1.596 (V - 128), G = 1.164 (Y - 16) - 0.392 (U - 128) -
  // 0.813 (V - 128), B = 1.164 (Y - 16) + 2.017 (U - 128).
  const int yuv_left[3] = {100, 90, 170};   // 164.8, 78.5, 21.1
  const int yuv_right[3] = {180, 140, 100};  // 146.2, 209.0, 215.1
  const int rgb_left[3] = {165, 79, 21};
  const int rgb_right[3] = {146, 209, 215};
  Bytes src_pixels = two_colour_nv12(yuv_left, yuv_right);
  image_buffer_t src = make_image(32, 16, PIXEL_FORMAT_YUV420SP_NV12, &src_pixels);
  image_buffer_t dst = make_image(64, 64, PIXEL_FORMAT_RGB888, nullptr);
  letterbox_t box = {};
  int status = -1;
  const std::string out =
      capture_stdout([&] { status = convert_image_with_letterbox(&src, &dst, &box, 114); });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(out, std::string(kLetterboxLine) + kFillLine);
  ASSERT_NE(dst.data, nullptr);
  EXPECT_EQ(off_pixels(dst.data, rgb_left, rgb_right, 3), 0);
  EXPECT_EQ(box.y_pad, 16);
  free(dst.data);

  // The CPU path cannot change formats, so when the accelerator is unavailable the same
  // pair fails.
  ScopedEnv faults("VANTRA_RGA_FAIL", "import");
  dst.data = nullptr;
  EXPECT_EQ(capture_stdout([&] {
    EXPECT_EQ(convert_image_with_letterbox(&src, &dst, &box, 114), -1);
  }), std::string(kLetterboxLine) +
                "src handle error 0\n"
                "try convert image use cpu\n");
  free(dst.data);
}

// RGB to RGB, both 16-aligned: each injected failure prints its lines, and wherever the
// accelerator gives up the CPU result is returned.
TEST(RgaPath, EachFailureFallsBackWithItsLines) {
  const unsigned char left[3] = {200, 40, 10};
  const unsigned char right[3] = {20, 100, 250};
  const int left_i[3] = {200, 40, 10};
  const int right_i[3] = {20, 100, 250};
  Bytes src_pixels = two_colour_rgb(left, right);
  image_buffer_t src = make_image(32, 16, PIXEL_FORMAT_RGB888, &src_pixels);

  // What the CPU path makes of it, for the cases that end there.
  Bytes reference(64 * 64 * 3, 0);
  {
    image_buffer_t ref = make_image(64, 64, PIXEL_FORMAT_RGB888, &reference);
    image_box_t src_box = {0, 0, 31, 15};
    image_box_t dst_box = {0, 16, 63, 47};
    int status = -1;
    capture_stdout([&] { status = convert_image_cpu(&src, &ref, &src_box, &dst_box, 114); });
    ASSERT_EQ(status, 0);
  }

  const std::string process_error =
      "Error on improcess STATUS=0\n"
      "RGA error message: Failed\n";
  struct Case {
    const char* faults;
    std::string lines;  // after the letterbox line
    bool on_cpu;
  };
  const Case cases[] = {
      {"", kFillLine, false},
      {"resize", kFillLine, false},  // not a call of this path
      {"import", "src handle error 0\ntry convert image use cpu\nfinish\n", true},
      // The CPU fills the background instead, the accelerator still scales.
      {"fill", kFillLine, false},
      {"process", std::string(kFillLine) + process_error + "try convert image use cpu\nfinish\n",
       true},
      {"fill,process",
       std::string(kFillLine) + process_error + "try convert image use cpu\nfinish\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    // An empty list: no variable at all.
    ScopedEnv faults("VANTRA_RGA_FAIL", *c.faults != '\0' ? c.faults : nullptr);
    Bytes dst_pixels(64 * 64 * 3, 0);
    image_buffer_t dst = make_image(64, 64, PIXEL_FORMAT_RGB888, &dst_pixels);
    int status = -1;
    const std::string out =
        capture_stdout([&] { status = convert_image_with_letterbox(&src, &dst, nullptr, 114); });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(out, kLetterboxLine + c.lines);
    if (c.on_cpu) {
      EXPECT_EQ(dst_pixels, reference);
    } else {
      EXPECT_EQ(off_pixels(dst_pixels.data(), left_i, right_i, 1), 0);
    }
  }
}

TEST(RgaPath, WholeDestinationBoxMeansNoFill) {
  Bytes src_pixels(32 * 16 * 3, 77), dst_pixels(16 * 16 * 3, 0);
  image_buffer_t src = make_image(32, 16, PIXEL_FORMAT_RGB888, &src_pixels);
  image_buffer_t dst = make_image(16, 16, PIXEL_FORMAT_RGB888, &dst_pixels);
  EXPECT_EQ(capture_stdout([&] {
    EXPECT_EQ(convert_image(&src, &dst, nullptr, nullptr, 114), 0);
  }), "");
  EXPECT_EQ(dst_pixels, Bytes(16 * 16 * 3, 77));
}

TEST(RgaPath, GreyHasNoAcceleratorFormat) {
  Bytes src_pixels(32 * 16, 90), dst_pixels(16 * 16, 0);
  image_buffer_t src = make_image(32, 16, PIXEL_FORMAT_GRAY8, &src_pixels);
  image_buffer_t dst = make_image(16, 16, PIXEL_FORMAT_GRAY8, &dst_pixels);
  EXPECT_EQ(capture_stdout([&] {
    EXPECT_EQ(convert_image(&src, &dst, nullptr, nullptr, 114), 0);
  }), "src handle error 0\ntry convert image use cpu\nfinish\n");
  EXPECT_EQ(dst_pixels, Bytes(16 * 16, 90));
}

TEST(RgaPath, DestinationImport) {
  Bytes src_pixels(32 * 16 * 3, 60);
  image_buffer_t src = make_image(32, 16, PIXEL_FORMAT_RGB888, &src_pixels);

  // Neither pixels nor a descriptor: the destination cannot be imported.
  image_buffer_t nothing = make_image(64, 64, PIXEL_FORMAT_RGB888, nullptr);
  EXPECT_EQ(capture_stdout([&] {
    EXPECT_EQ(convert_image_rga(&src, &nothing, nullptr, nullptr, 114), -1);
  }), "dst handle error 0\n");

  // A dma-buf-like descriptor is imported by descriptor, pixels or not.
  const size_t bytes = 64 * 64 * 3;
  int fd = memfd_create("vantra_rga_dst", 0);
  ASSERT_GT(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const unsigned char* pixels = static_cast<const unsigned char*>(mapped);
  image_buffer_t by_fd = make_image(64, 64, PIXEL_FORMAT_RGB888, nullptr);
  by_fd.fd = fd;
  image_box_t src_box = {0, 0, 31, 15};
  image_box_t dst_box = {0, 16, 63, 47};
  int status = -1;
  const std::string out =
      capture_stdout([&] { status = convert_image(&src, &by_fd, &src_box, &dst_box, 114); });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(out, kFillLine);
  EXPECT_EQ(pixels[0], 114);
  EXPECT_EQ(pixels[(20 * 64 + 10) * 3], 60);

  {
    // With the fill failing there is no CPU memory to fill instead.
    ScopedEnv faults("VANTRA_RGA_FAIL", "fill");
    EXPECT_EQ(capture_stdout([&] {
      EXPECT_EQ(convert_image(&src, &by_fd, &src_box, &dst_box, 114), 0);
    }), std::string(kFillLine) + "Warning: Can not fill color on target image\n");
  }
  {
    // No pixels for the CPU either: the fallback fails.
    ScopedEnv faults("VANTRA_RGA_FAIL", "process");
    EXPECT_EQ(capture_stdout([&] {
      EXPECT_EQ(convert_image(&src, &by_fd, &src_box, &dst_box, 114), -1);
    }), std::string(kFillLine) +
                  "Error on improcess STATUS=0\n"
                  "RGA error message: Failed\n"
                  "try convert image use cpu\n");
  }
  munmap(mapped, bytes);
  close(fd);
}

}  // namespace
