// The CPU scaler and background fill against the pixel-by-pixel path they replace, over
// seeded random formats, crops, boxes and kernels.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_util.h"
#include "utils/kernels/image_scale.h"
#include "utils/image_utils.h"

namespace {

// ---------------------------------------------------------------- the previous CPU path

void old_scale(const unsigned char* src, int src_width, int src_height, int channels, int crop_x,
               int crop_y, int crop_width, int crop_height, unsigned char* dst, int dst_width,
               int box_x, int box_y, int box_width, int box_height) {
  // Source pixels per destination pixel, with no half-pixel shift: a crop of 2 over a box of 4
  // gives 0.5, so columns sample at 0, 0.5, 1 and 1.5 from the crop's left edge.
  const float ratio_x = static_cast<float>(crop_width) / static_cast<float>(box_width);
  const float ratio_y = static_cast<float>(crop_height) / static_cast<float>(box_height);
  const size_t src_row = static_cast<size_t>(src_width) * channels;
  const size_t dst_row = static_cast<size_t>(dst_width) * channels;
  const int last_x = src_width - 1;
  const int last_y = src_height - 1;
  for (int i = 0; i < box_height; i++) {
    const float t = static_cast<float>(i) * ratio_y;
    const float ty = std::trunc(t);
    int y = crop_y + static_cast<int>(ty);
    // If the float product rounds up to the full crop height and the crop touches the bottom, y
    // would land one row past the plane; this holds it on the last row.
    if (y > last_y) y = last_y;
    const float fy = t - ty;
    // The second row is bounded by the plane, not by the crop, and the last row mirrors back to
    // the one before. In a plane one row high that gives -1, which becomes 0, so the row is
    // blended with itself.
    int y2 = (y == last_y) ? y - 1 : y + 1;
    if (y2 < 0) y2 = 0;
    const unsigned char* row1 = src + static_cast<size_t>(y) * src_row;
    const unsigned char* row2 = src + static_cast<size_t>(y2) * src_row;
    unsigned char* out =
        dst + static_cast<size_t>(box_y + i) * dst_row + static_cast<size_t>(box_x) * channels;
    for (int j = 0; j < box_width; j++) {
      const float s = static_cast<float>(j) * ratio_x;
      const float sx = std::trunc(s);
      int x = crop_x + static_cast<int>(sx);
      if (x > last_x) x = last_x;
      const float fx = s - sx;
      int x2 = (x == last_x) ? x - 1 : x + 1;
      if (x2 < 0) x2 = 0;
      const unsigned char* p11 = row1 + static_cast<size_t>(x) * channels;
      const unsigned char* p21 = row1 + static_cast<size_t>(x2) * channels;
      const unsigned char* p12 = row2 + static_cast<size_t>(x) * channels;
      const unsigned char* p22 = row2 + static_cast<size_t>(x2) * channels;
      for (int c = 0; c < channels; c++) {
        // Weights are (1-fx)(1-fy), fx(1-fy), (1-fx)fy and fx*fy. The result is compared byte for
        // byte, so the order of the terms and the fused steps matter: regrouping them can change
        // the last float bit and, after truncation, the byte. With p11=10, p21=20, fx=0.5 and fy=0
        // the sum goes 10, then 15, and stays 15.
        float value = static_cast<float>(p21[c]) * fx * (1.0f - fy);
        value = std::fmaf(1.0f - fy, static_cast<float>(p11[c]) * (1.0f - fx), value);
        value = std::fmaf(1.0f - fx, static_cast<float>(p12[c]) * fy, value);
        value = std::fmaf(fy, static_cast<float>(p22[c]) * fx, value);
        if (value > 255.0f) value = 255.0f;
        if (value < 0.0f) value = 0.0f;
        // The cast drops the fraction instead of rounding, so 127.5 is stored as 127.
        out[static_cast<size_t>(j) * channels + c] = static_cast<unsigned char>(value);
      }
    }
  }
}

// Both 4:2:0 formats fall through to 1 because this describes their luma plane; old_convert scales
// their chroma separately with two channels.
int channels_of(int format) {
  return format == PIXEL_FORMAT_RGB888 ? 3 : format == PIXEL_FORMAT_RGBA8888 ? 4 : 1;
}

bool is_yuv(int format) {
  return format == PIXEL_FORMAT_YUV420SP_NV12 || format == PIXEL_FORMAT_YUV420SP_NV21;
}

// The whole destination set to the background when the box leaves room, then the planes
// scaled: what convert_image_cpu did for a valid request.
void old_convert(const image_buffer_t& src, image_buffer_t& dst, int sx, int sy, int sw, int sh,
                 int dx, int dy, int dw, int dh, bool boxed, char color) {
  // A box of the full size has to start at 0,0 and leaves nothing to fill. The fill comes before
  // scaling, and when source and destination are one image it also overwrites pixels that are
  // about to be read, so this order is part of the expected result.
  if (boxed && (dw != dst.width || dh != dst.height))
    memset(dst.data, static_cast<unsigned char>(color), static_cast<size_t>(get_image_size(&dst)));
  old_scale(src.data, src.width, src.height, channels_of(src.format), sx, sy, sw, sh, dst.data,
            dst.width, dx, dy, dw, dh);
  if (!is_yuv(src.format)) return;
  // Halves round down: a 5 x 5 image has 2 x 2 whole chroma pairs.
  const int src_pairs_w = src.width / 2, src_pairs_h = src.height / 2;
  const int box_w = dw / 2, box_h = dh / 2;
  // A box one pixel wide or high holds no whole pair, so its chroma keeps the background or its
  // earlier bytes.
  if (src_pairs_w < 1 || src_pairs_h < 1 || box_w < 1 || box_h < 1) return;
  // With an odd width the last column has no pair of its own: at width 5, sx=4 gives 2, which is
  // clamped to pair 1.
  const int crop_x = sx / 2 < src_pairs_w ? sx / 2 : src_pairs_w - 1;
  const int crop_y = sy / 2 < src_pairs_h ? sy / 2 : src_pairs_h - 1;
  // Chroma starts right after width * height luma bytes. Each pair is scaled as one two-channel
  // pixel, so NV12 and NV21 need no separate handling. A crop one pixel wide passes a width of 0,
  // which makes the ratio 0 and repeats pair crop_x across the box.
  old_scale(src.data + static_cast<size_t>(src.width) * src.height, src_pairs_w, src_pairs_h, 2,
            crop_x, crop_y, sw / 2, sh / 2, dst.data + static_cast<size_t>(dst.width) * dst.height,
            dst.width / 2, dx / 2, dy / 2, box_w, box_h);
}

// ---------------------------------------------------------------- random requests

struct Rng {
  // One generator feeds sizes, boxes and pixel bytes alike, so adding or reordering a draw changes
  // every later request under the same seed.
  std::mt19937 gen;
  explicit Rng(uint32_t seed) : gen(seed) {}
  // Both ends are included, so lo must not exceed hi.
  int in(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
  // Mostly small sizes, now and then one wider than a column chunk.
  int size() { return in(0, 9) == 0 ? in(100, 420) : in(1, 40); }
  std::vector<unsigned char> bytes(size_t n) {
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(gen());
    return v;
  }
};

// Origin and size, unlike image_box_t, whose right and bottom are inclusive corners.
struct Rect {
  int x, y, w, h;
};

// The size is drawn first so that the origin can be limited to what still fits: in a width of 40,
// w=30 leaves x between 0 and 10. The result is never empty and never leaves the plane.
Rect rect_in(Rng& rng, int width, int height) {
  Rect r;
  r.w = rng.in(1, width);
  r.h = rng.in(1, height);
  r.x = rng.in(0, width - r.w);
  r.y = rng.in(0, height - r.h);
  return r;
}

std::string describe(const char* what, int value, int sw, int sh, Rect crop, int dw, int dh,
                     Rect box) {
  char text[160];
  snprintf(text, sizeof text, "%s %d: %dx%d crop (%d %d %d %d) -> %dx%d box (%d %d %d %d)", what,
           value, sw, sh, crop.x, crop.y, crop.w, crop.h, dw, dh, box.x, box.y, box.w, box.h);
  return text;
}

TEST(FastScaler, PlanesMatchThePixelByPixelPathForEveryKernel) {
  Rng rng(20240611);
  int mismatches = 0;
  for (int round = 0; round < 1500 && mismatches < 5; round++) {
    const int channels = rng.in(1, 4);
    const int sw = rng.size(), sh = rng.size(), dw = rng.size(), dh = rng.size();
    const Rect crop = rect_in(rng, sw, sh), box = rect_in(rng, dw, dh);
    const std::vector<unsigned char> src = rng.bytes(static_cast<size_t>(sw) * sh * channels);
    // The destination starts as random bytes and is compared whole, so a kernel that writes
    // outside its box is caught as well.
    const std::vector<unsigned char> start = rng.bytes(static_cast<size_t>(dw) * dh * channels);
    std::vector<unsigned char> want = start;
    old_scale(src.data(), sw, sh, channels, crop.x, crop.y, crop.w, crop.h, want.data(), dw, box.x,
              box.y, box.w, box.h);
    for (CpuLevel level : {CpuLevel::kPortable, CpuLevel::kAvx2, CpuLevel::kNeon}) {
      // Kernels this machine cannot run are skipped, so one run covers just the levels its CPU
      // supports.
      if (!cpu_level_runs(level)) continue;
      // Each level starts from a fresh copy; otherwise bytes left by the previous kernel could
      // hide pixels this one failed to write.
      std::vector<unsigned char> got = start;
      image_scale::scale_plane(src.data(), sw, sh, channels, crop.x, crop.y, crop.w, crop.h,
                               got.data(), dw, box.x, box.y, box.w, box.h, level);
      if (got != want) {
        ADD_FAILURE() << describe("channels", channels, sw, sh, crop, dw, dh, box) << " level "
                      << cpu_level_name(level);
        mismatches++;
      }
    }
  }
}

// A box that shares memory with its source reads pixels written earlier in the same job,
// exactly as the pixel-by-pixel order does.
TEST(FastScaler, SharedMemoryKeepsThePixelByPixelOrder) {
  Rng rng(7);
  for (int round = 0; round < 200; round++) {
    const int channels = rng.in(1, 4);
    const int w = rng.in(2, 60), h = rng.in(2, 60);
    const Rect crop = rect_in(rng, w, h), box = rect_in(rng, w, h);
    const std::vector<unsigned char> start = rng.bytes(static_cast<size_t>(w) * h * channels);
    std::vector<unsigned char> want = start, got = start;
    // The same buffer is source and destination here, so want and got must be separate copies that
    // start out equal.
    old_scale(want.data(), w, h, channels, crop.x, crop.y, crop.w, crop.h, want.data(), w, box.x,
              box.y, box.w, box.h);
    image_scale::scale_plane(got.data(), w, h, channels, crop.x, crop.y, crop.w, crop.h, got.data(),
                             w, box.x, box.y, box.w, box.h);
    ASSERT_EQ(got, want) << describe("channels", channels, w, h, crop, w, h, box);
  }
}

// convert_image_cpu as a whole: background bands, luma and chroma planes, odd 4:2:0 sizes,
// null boxes, and a request whose source and destination are one image.
TEST(FastCpuPath, ConversionsMatchThePreviousPathByteForByte) {
  const int formats[] = {PIXEL_FORMAT_GRAY8, PIXEL_FORMAT_RGB888, PIXEL_FORMAT_RGBA8888,
                         PIXEL_FORMAT_YUV420SP_NV12, PIXEL_FORMAT_YUV420SP_NV21};
  Rng rng(99);
  int mismatches = 0;
  for (int round = 0; round < 1500 && mismatches < 5; round++) {
    const int format = formats[rng.in(0, 4)];
    const bool same_image = rng.in(0, 15) == 0;
    const int sw = rng.size(), sh = rng.size();
    // One image has one size, so the in-place case takes over the source dimensions.
    const int dw = same_image ? sw : rng.size(), dh = same_image ? sh : rng.size();
    const bool src_boxed = rng.in(0, 4) != 0, dst_boxed = rng.in(0, 4) != 0;
    const Rect crop = src_boxed ? rect_in(rng, sw, sh) : Rect{0, 0, sw, sh};
    const Rect box = dst_boxed ? rect_in(rng, dw, dh) : Rect{0, 0, dw, dh};
    const char color = static_cast<char>(rng.in(0, 255));

    image_buffer_t src = {};
    src.width = sw;
    src.height = sh;
    src.format = format;
    image_buffer_t dst = src;
    dst.width = dw;
    dst.height = dh;
    // Only width, height and format are set by now; the byte count is needed before there are
    // pixels to point at.
    std::vector<unsigned char> src_bytes = rng.bytes(static_cast<size_t>(get_image_size(&src)));
    const std::vector<unsigned char> start = rng.bytes(static_cast<size_t>(get_image_size(&dst)));
    std::vector<unsigned char> want = same_image ? src_bytes : start, got = want;

    image_buffer_t old_src = src, old_dst = dst;
    old_dst.data = want.data();
    // In place, each path must read from the buffer it writes: want for the old path, got for the
    // new one.
    old_src.data = same_image ? want.data() : src_bytes.data();
    old_convert(old_src, old_dst, crop.x, crop.y, crop.w, crop.h, box.x, box.y, box.w, box.h,
                dst_boxed, color);

    dst.data = got.data();
    src.data = same_image ? got.data() : src_bytes.data();
    // Inclusive corners: x=2 with w=3 gives right=4.
    image_box_t src_box = {crop.x, crop.y, crop.x + crop.w - 1, crop.y + crop.h - 1};
    image_box_t dst_box = {box.x, box.y, box.x + box.w - 1, box.y + box.h - 1};
    int ret = -1;
    capture_stdout([&] {
      ret = convert_image_cpu(&src, &dst, src_boxed ? &src_box : nullptr,
                              dst_boxed ? &dst_box : nullptr, color);
    });
    // Asserted outside the lambda, where a failure ends the test; inside, it would only return
    // from the lambda.
    ASSERT_EQ(ret, 0);
    if (got != want) {
      ADD_FAILURE() << describe("format", format, sw, sh, crop, dw, dh, box)
                    << (same_image ? " in place" : "") << (dst_boxed ? " boxed" : "");
      mismatches++;
    }
  }
}

}  // namespace
