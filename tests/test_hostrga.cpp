// Host RGA library: imports, geometry checks, fill, scale/convert jobs, resize, fault
// injection. Expected colours are the textbook BT.601 limited-range values.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "im2d.h"
#include "support/test_util.h"

namespace {

// The two 4:2:0 formats differ only in the order of each chroma byte pair: Cb then Cr for kNv12,
// Cr then Cb for kNv21. kLuma is a lone plane with one byte per pixel.
constexpr int kRgba = 0x0, kRgb = 0x200, kNv12 = 0xa00, kNv21 = 0xe00, kLuma = 0x1500;

// The first factor is widened to size_t so the whole product is computed in that type, and 4:2:0
// multiplies before it halves: 6x4 gives 6 * 4 * 3 / 2 = 36 bytes. A format outside the list
// counts as one byte per pixel.
size_t bytes_for(int w, int h, int fmt) {
  switch (fmt) {
    case kRgba: return size_t(w) * h * 4;
    case kRgb: return size_t(w) * h * 3;
    case kNv12:
    case kNv21: return size_t(w) * h * 3 / 2;
    default: return size_t(w) * h;
  }
}

// A tightly packed image in ordinary memory, imported by address and wrapped.
struct Image {
  int w, h, fmt;
  // The handle refers to this vector's storage by address, so tests may change its bytes but must
  // not resize or reassign it in a way that moves them. As a member it outlives the destructor
  // body, so the handle is released while the bytes still exist.
  std::vector<uint8_t> mem;
  rga_buffer_handle_t handle = 0;
  rga_buffer_t buf;

  // Both strides equal the visible size, which is what makes the image tightly packed. A failed
  // import is recorded by EXPECT and construction carries on.
  Image(int w_, int h_, int fmt_, uint8_t fill = 0)
      : w(w_), h(h_), fmt(fmt_), mem(bytes_for(w_, h_, fmt_), fill) {
    im_handle_param_t p = {uint32_t(w), uint32_t(h), uint32_t(fmt)};
    handle = importbuffer_virtualaddr(mem.data(), &p);
    EXPECT_NE(handle, 0u);
    buf = wrapbuffer_handle_t(handle, w, h, w, h, fmt);
  }
  ~Image() {
    // A test that releases the handle itself must set it to 0, or it would be released a second
    // time here.
    if (handle) releasebuffer_handle(handle);
  }
  // A copy would release the same handle twice, and its buf would still point at the first image's
  // bytes.
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;

  // For the packed formats only: whatever is not kRgba is stepped at 3 bytes. In a 4-wide RGB
  // image, pixel (2,1) starts at (4 + 2) * 3 = 18.
  uint8_t *px(int x, int y) { return &mem[(size_t(y) * w + x) * (fmt == kRgba ? 4 : 3)]; }
  uint8_t &luma(int x, int y) { return mem[size_t(y) * w + x]; }
  // Chroma rows follow the w * h luma bytes, one for every two luma rows. Halving and then
  // doubling x lands on the first byte of the pair, so all four pixels of a 2x2 block give the
  // same address: in a 6x4 image (2,2) and (3,3) both give 24 + 6 + 2 = 32.
  uint8_t *chroma(int x, int y) { return &mem[size_t(w) * h + size_t(y / 2) * w + (x / 2) * 2]; }
};

const im_rect kNoRect = {0, 0, 0, 0};

rga_buffer_t no_pattern() {
  rga_buffer_t p;
  memset(&p, 0, sizeof(p));
  return p;
}

// Runs a job with no pattern, no pattern rectangle and no flags. The status is returned unchecked
// because callers use this for refusals as well as successes.
IM_STATUS process(const Image &src, Image &dst, im_rect s, im_rect d) {
  return improcess(src.buf, dst.buf, no_pattern(), s, d, kNoRect, 0);
}

im_rect whole(const Image &i) { return {0, 0, i.w, i.h}; }

// Red goes in the lowest byte, so (1, 2, 3) becomes 0x00030201. Callers cast the result to int,
// the type in which imfill_t is given its colour.
uint32_t rgba_word(int r, int g, int b, int a = 0) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// Textbook BT.601 limited-range colours: R, G, B -> Y, Cb, Cr.
struct Colour {
  int r, g, b, y, u, v;
};
// The values match the usual 8-bit integer form, such as Y = ((66R + 129G + 25B + 128) >> 8) + 16,
// which gives 82 for red. Rounding the real-valued formula would give 81, so a change of
// arithmetic in the library can break the exact comparisons below.
const Colour kColours[] = {
    {255, 0, 0, 82, 90, 240},   {0, 255, 0, 144, 54, 34},    {0, 0, 255, 41, 240, 110},
    {255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128},
};

// The caller owns and closes the descriptor. ftruncate extends the empty file with zero bytes,
// which the descriptor test counts on for the pixels it does not fill.
int memfd(size_t bytes) {
  int fd = memfd_create("hostrga", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, off_t(bytes)), 0);
  return fd;
}

// ------------------------------------------------------------------ imports

TEST(HostRga, ImportByAddressAcceptsOnlyKnownFormatsAndSizes) {
  uint8_t mem[64] = {};
  struct Case {
    void *ptr;
    uint32_t w, h, fmt;
    bool ok;
  } cases[] = {
      {mem, 2, 2, kRgba, true},  {mem, 2, 2, kRgb, true},   {mem, 2, 2, kNv12, true},
      {mem, 2, 2, kNv21, true},  {mem, 2, 2, kLuma, true},  {nullptr, 2, 2, kRgb, false},
      {mem, 0, 2, kRgb, false},  {mem, 2, 0, kRgb, false},  {mem, 2, 2, 0xffffffffu, false},
      {mem, 2, 2, 0x100, false}, {mem, 2, 2, 5, false},     {mem, 0x80000000u, 1, kLuma, false},
  };
  for (const Case &c : cases) {
    im_handle_param_t p = {c.w, c.h, c.fmt};
    rga_buffer_handle_t h = importbuffer_virtualaddr(c.ptr, &p);
    EXPECT_EQ(h != 0, c.ok) << c.w << "x" << c.h << " fmt 0x" << std::hex << c.fmt;
    if (h) {
      EXPECT_EQ(releasebuffer_handle(h), IM_STATUS_SUCCESS);
    }
  }
  EXPECT_EQ(importbuffer_virtualaddr(mem, nullptr), 0u);

  const struct {
    int fmt;
    float bpp;
  } bpp[] = {{kRgba, 4.f}, {kRgb, 3.f}, {kNv12, 1.5f}, {kNv21, 1.5f}, {kLuma, 1.f}, {-1, 0.f},
             {0x1234, 0.f}};
  // Exact comparison is sound here because 1.5 and the whole numbers have exact float
  // representations. Unknown formats give 0.
  for (const auto &b : bpp) EXPECT_EQ(get_bpp_from_format(b.fmt), b.bpp) << b.fmt;
}

TEST(HostRga, ReleaseForgetsHandlesAndUnknownHandlesFail) {
  Image img(2, 2, kRgb, 7);
  // The copy keeps the old handle number after the release, so the fill below must fail when the
  // library looks the handle up.
  rga_buffer_t stale = img.buf;
  ASSERT_EQ(releasebuffer_handle(img.handle), IM_STATUS_SUCCESS);
  // Refusals are tested as <= 0 throughout, which leaves the exact error code open.
  EXPECT_LE(releasebuffer_handle(img.handle), 0);
  img.handle = 0;
  EXPECT_LE(releasebuffer_handle(0), 0);
  EXPECT_LE(releasebuffer_handle(0x7fffffffu), 0);
  EXPECT_LE(imfill_t(stale, {0, 0, 2, 2}, 0, 1), 0);
  EXPECT_EQ(img.mem, std::vector<uint8_t>(12, 7));
}

TEST(HostRga, ImportByDescriptorMapsTheDmaBuf) {
  const int w = 4, h = 2;
  const int fd = memfd(bytes_for(w, h, kRgb));
  im_handle_param_t p = {w, h, kRgb};
  rga_buffer_handle_t handle = importbuffer_fd(fd, &p);
  ASSERT_NE(handle, 0u);
  rga_buffer_t buf = wrapbuffer_handle(handle, w, h, kRgb);
  // The rectangle covers columns 1 and 2 of both rows, which is bytes 3 to 8 of each 12-byte row.
  ASSERT_EQ(imfill_t(buf, {1, 0, 2, 2}, int(rgba_word(1, 2, 3)), 1), IM_STATUS_SUCCESS);
  // The fill went into the descriptor's memory.
  uint8_t got[24];
  ASSERT_EQ(pread(fd, got, sizeof(got), 0), ssize_t(sizeof(got)));
  const uint8_t want[24] = {0, 0, 0, 1, 2, 3, 1, 2, 3, 0, 0, 0,
                            0, 0, 0, 1, 2, 3, 1, 2, 3, 0, 0, 0};
  EXPECT_EQ(memcmp(got, want, sizeof(want)), 0);
  EXPECT_EQ(releasebuffer_handle(handle), IM_STATUS_SUCCESS);

  // Too small for the description, or not mappable at all.
  im_handle_param_t big = {w, h + 1, kRgb};
  EXPECT_EQ(importbuffer_fd(fd, &big), 0u);
  EXPECT_EQ(importbuffer_fd(fd, 25), 0u);
  EXPECT_EQ(importbuffer_fd(fd, 0), 0u);
  EXPECT_EQ(importbuffer_fd(-1, &p), 0u);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // A pipe is a valid descriptor but has no memory to map, unlike the -1 above.
  EXPECT_EQ(importbuffer_fd(pipe_fds[0], &p), 0u);
  close(pipe_fds[0]);
  close(pipe_fds[1]);

  // Imported by size only: the format comes with the wrap, and must fit the bytes.
  handle = importbuffer_fd(fd, 24);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(imfill_t(wrapbuffer_handle(handle, 4, 6, kLuma), {0, 0, 4, 6},
                     int(rgba_word(255, 255, 255)), 1),
            IM_STATUS_SUCCESS);
  // A 4x7 luma wrap needs 28 bytes. It is refused although the one-row rectangle lies inside the
  // 24, so the whole wrap is checked and not just the pixels touched.
  EXPECT_LE(imfill_t(wrapbuffer_handle(handle, 4, 7, kLuma), {0, 0, 4, 1}, 0, 1), 0);
  EXPECT_EQ(releasebuffer_handle(handle), IM_STATUS_SUCCESS);
  ASSERT_EQ(pread(fd, got, sizeof(got), 0), ssize_t(sizeof(got)));
  EXPECT_EQ(std::vector<uint8_t>(got, got + 24), std::vector<uint8_t>(24, 235));

  // A read-only descriptor serves as a source but never as a destination.
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
  // Opening through /proc makes a new open file on the same memory with its own read-only mode. A
  // dup would share the writable mode of fd.
  const int ro = open(path, O_RDONLY);
  ASSERT_GE(ro, 0);
  handle = importbuffer_fd(ro, 24);
  ASSERT_NE(handle, 0u);
  rga_buffer_t ro_buf = wrapbuffer_handle(handle, 4, 6, kLuma);
  // The import itself succeeds, and only writing is refused. Had this fill gone through, the first
  // byte would be 16 and the copy below would not be all 235.
  EXPECT_LE(imfill_t(ro_buf, {0, 0, 1, 1}, 0, 1), 0);
  Image copy(4, 6, kLuma, 0);
  EXPECT_EQ(imresize(ro_buf, copy.buf), IM_STATUS_SUCCESS);
  EXPECT_EQ(copy.mem, std::vector<uint8_t>(24, 235));
  EXPECT_EQ(releasebuffer_handle(handle), IM_STATUS_SUCCESS);
  close(ro);
  close(fd);
}

// ------------------------------------------------------------------ geometry

TEST(HostRga, WrappedGeometryMustFitTheImportedBytes) {
  Image small(2, 2, kRgb, 0x11);  // 12 bytes
  Image dst(4, 4, kRgb, 0x22);
  struct Case {
    int w, h, ws, hs, fmt;
  } bad[] = {
      {4, 4, 4, 4, kRgb},    // larger than imported
      {2, 2, 3, 2, kRgb},    // stride pushes past the end
      {2, 2, 1, 2, kRgb},    // stride below width
      {2, 2, 2, 2, kRgba},   // 16 bytes of 12
      {2, 2, 2, 2, -1},      // unknown format
      {0, 2, 2, 2, kRgb},    // empty
      {3, 2, 4, 2, kNv12},   // odd 4:2:0 width: no defined chroma layout
  };
  for (const Case &c : bad) {
    rga_buffer_t b = wrapbuffer_handle_t(small.handle, c.w, c.h, c.ws, c.hs, c.fmt);
    // A 1x1 rectangle would stay within the imported bytes in most of these cases, so looking at
    // the rectangle alone is not enough to refuse them.
    EXPECT_LE(improcess(b, dst.buf, no_pattern(), {0, 0, 1, 1}, whole(dst), kNoRect, 0), 0)
        << c.w << "x" << c.h << " stride " << c.ws << "x" << c.hs;
    EXPECT_LE(imfill_t(b, {0, 0, 1, 1}, 0, 1), 0);
  }
  EXPECT_EQ(small.mem, std::vector<uint8_t>(12, 0x11));
  EXPECT_EQ(dst.mem, std::vector<uint8_t>(48, 0x22));
  // A luma view over the same 12 bytes fits.
  EXPECT_EQ(imfill_t(wrapbuffer_handle(small.handle, 3, 4, kLuma), {0, 0, 3, 4}, 0, 1),
            IM_STATUS_SUCCESS);
}

TEST(HostRga, RectanglesOutsideOrEmptyAreRefusedAndNothingIsWritten) {
  Image src(4, 4, kRgb, 50);
  Image dst(4, 4, kRgb, 0x5a);
  Image yuv(4, 4, kNv12, 0x5a);
  // In the last rectangle x + w overflows a 32-bit int. Wrapped round it would be -2 and pass a
  // plain "x + w <= width" test, so the bound has to be checked without that sum or in a wider
  // type.
  const im_rect bad[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {3, 0, 2, 2}, {0, 3, 2, 2},
                         {0, 0, 0, 2},  {0, 0, 2, 0},  {0, 0, 5, 4}, {0, 0, -2, 2},
                         {0x7fffffff, 0, 0x7fffffff, 1}};
  for (const im_rect &r : bad) {
    EXPECT_LE(process(src, dst, r, whole(dst)), 0) << "src " << r.x << "," << r.y;
    EXPECT_LE(process(src, dst, whole(src), r), 0) << "dst " << r.x << "," << r.y;
    EXPECT_LE(imfill_t(dst.buf, r, 0, 1), 0);
  }
  // A 4:2:0 destination takes only whole 2x2 blocks.
  const im_rect odd[] = {{1, 0, 2, 2}, {0, 1, 2, 2}, {0, 0, 3, 2}, {0, 0, 2, 3}};
  for (const im_rect &r : odd) {
    EXPECT_LE(process(src, yuv, whole(src), r), 0);
    EXPECT_LE(imfill_t(yuv.buf, r, 0, 1), 0);
  }
  // An odd source rectangle on a 4:2:0 source is fine.
  EXPECT_EQ(process(yuv, dst, {1, 1, 3, 3}, whole(dst)), IM_STATUS_SUCCESS);
  EXPECT_EQ(yuv.mem, std::vector<uint8_t>(24, 0x5a));
  // Pattern blending and extra flags are not offered.
  rga_buffer_t pat = src.buf;
  EXPECT_LE(improcess(src.buf, dst.buf, pat, whole(src), whole(dst), kNoRect, 0), 0);
  EXPECT_LE(improcess(src.buf, dst.buf, no_pattern(), whole(src), whole(dst), {0, 0, 1, 1}, 0), 0);
  EXPECT_LE(improcess(src.buf, dst.buf, no_pattern(), whole(src), whole(dst), kNoRect, 0x80000),
            0);
}

// ------------------------------------------------------------------ fill

TEST(HostRga, FillPackedWritesColourBytesInsideTheRectOnly) {
  Image rgb(4, 3, kRgb, 0xaa);
  // The alpha byte 0x44 has no place in a 3-byte pixel and must not spill into the next one.
  ASSERT_EQ(imfill_t(rgb.buf, {1, 1, 2, 1}, int(rgba_word(0x11, 0x22, 0x33, 0x44)), 1),
            IM_STATUS_SUCCESS);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const bool in = y == 1 && (x == 1 || x == 2);
      const uint8_t *p = rgb.px(x, y);
      EXPECT_EQ(p[0], in ? 0x11 : 0xaa);
      EXPECT_EQ(p[1], in ? 0x22 : 0xaa);
      EXPECT_EQ(p[2], in ? 0x33 : 0xaa);
    }
  Image rgba(2, 1, kRgba, 0);
  // Starting from 5 shows that the -1 checked below was stored by the call.
  int fence = 5;
  ASSERT_EQ(imfill_t(rgba.buf, whole(rgba), int(0x72727272), 1, &fence), IM_STATUS_SUCCESS);
  EXPECT_EQ(rgba.mem, std::vector<uint8_t>(8, 0x72));
  EXPECT_EQ(fence, -1);
}

TEST(HostRga, FillYuvUsesBt601LimitedRange) {
  for (const Colour &c : kColours) {
    for (int fmt : {kNv12, kNv21}) {
      // 6x4: fill the middle 2x2 block column (x 2..3) over both block rows.
      Image img(6, 4, fmt, 0x5a);
      ASSERT_EQ(imfill_t(img.buf, {2, 0, 2, 4}, int(rgba_word(c.r, c.g, c.b)), 1),
                IM_STATUS_SUCCESS);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(img.luma(x, y), (x == 2 || x == 3) ? c.y : 0x5a);
      for (int by = 0; by < 2; ++by)
        for (int bx = 0; bx < 3; ++bx) {
          // Pair bx covers pixels 2 * bx and 2 * bx + 1, so bx == 1 is the filled block at x 2..3.
          const uint8_t *pair = img.chroma(bx * 2, by * 2);
          const int first = fmt == kNv12 ? c.u : c.v, second = fmt == kNv12 ? c.v : c.u;
          EXPECT_EQ(pair[0], bx == 1 ? first : 0x5a) << c.r << "," << c.g << "," << c.b;
          EXPECT_EQ(pair[1], bx == 1 ? second : 0x5a);
        }
    }
  }
  // An odd width is accepted here because a luma image has no chroma blocks to split.
  Image grey(3, 1, kLuma, 0);
  ASSERT_EQ(imfill_t(grey.buf, whole(grey), int(rgba_word(255, 255, 255)), 1), IM_STATUS_SUCCESS);
  EXPECT_EQ(grey.mem, std::vector<uint8_t>(3, 235));
}

// ------------------------------------------------------------------ scale and convert

TEST(HostRga, IdentityJobsCopyExactly) {
  for (int fmt : {kRgb, kRgba, kNv12, kNv21, kLuma}) {
    Image src(6, 4, fmt);
    // 37 is odd, so up to 256 consecutive values modulo 256 are all different. The largest image
    // has 6 * 4 * 4 = 96 bytes, so a single misplaced byte shows.
    for (size_t i = 0; i < src.mem.size(); ++i) src.mem[i] = uint8_t(i * 37 + 11);
    Image dst(6, 4, fmt, 0);
    ASSERT_EQ(process(src, dst, whole(src), whole(dst)), IM_STATUS_SUCCESS) << fmt;
    EXPECT_EQ(dst.mem, src.mem) << fmt;
    // Crop: the 2x2 block at (2,2) lands unchanged at (4,0).
    Image crop(6, 4, fmt, 0);
    ASSERT_EQ(process(src, crop, {2, 2, 2, 2}, {4, 0, 2, 2}), IM_STATUS_SUCCESS);
    if (fmt == kLuma || fmt == kNv12 || fmt == kNv21) {
      EXPECT_EQ(crop.luma(4, 0), src.luma(2, 2));
      EXPECT_EQ(crop.luma(5, 1), src.luma(3, 3));
      if (fmt != kLuma) {
        EXPECT_EQ(memcmp(crop.chroma(4, 0), src.chroma(2, 2), 2), 0);
      }
    } else {
      // Compares the lower row of the block, both pixels at once: 2 * 4 or 2 * 3 bytes.
      EXPECT_EQ(memcmp(crop.px(4, 1), src.px(2, 3), fmt == kRgba ? 8 : 6), 0);
    }
  }
}

TEST(HostRga, UpscaleSamplesPixelCentresAndRoundsToNearest) {
  // Source row R = 0, 202 (G = 10, B = 20 flat): at pixel centres the doubled row sits at
  // 0, 1/4, 3/4 and (clamped) 1 of the step: 0, 50.5, 151.5, 202 -> 0, 51, 152, 202.
  Image src(2, 1, kRgb);
  const uint8_t row[6] = {0, 10, 20, 202, 10, 20};
  memcpy(src.mem.data(), row, 6);
  Image dst(4, 2, kRgb, 0);
  ASSERT_EQ(process(src, dst, whole(src), whole(dst)), IM_STATUS_SUCCESS);
  // Output x samples the source at (x + 0.5) * 2 / 4 - 0.5, so x = 1 lands at 0.25 and gives 50.5.
  // Halves must round up: rounding to even would give 50. With one source row, both output rows
  // are equal.
  const int want[4] = {0, 51, 152, 202};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(dst.px(x, y)[0], want[x]) << x << "," << y;
      EXPECT_EQ(dst.px(x, y)[1], 10);
      EXPECT_EQ(dst.px(x, y)[2], 20);
    }
}

TEST(HostRga, FlatColoursConvertBetweenRgbAndYuvWhileScaling) {
  for (const Colour &c : kColours) {
    for (int fmt : {kNv12, kNv21}) {
      // RGB 8x4 -> 4:2:0 4x2 (downscale in the same job): exact textbook values.
      Image rgb(8, 4, kRgb);
      for (int i = 0; i < 32; ++i) rgb.mem[i * 3] = c.r, rgb.mem[i * 3 + 1] = c.g, rgb.mem[i * 3 + 2] = c.b;
      Image yuv(4, 2, fmt, 0);
      ASSERT_EQ(process(rgb, yuv, whole(rgb), whole(yuv)), IM_STATUS_SUCCESS);
      const int first = fmt == kNv12 ? c.u : c.v, second = fmt == kNv12 ? c.v : c.u;
      // The 4x2 image has 8 luma bytes, then one chroma row of 4 bytes, which makes two pairs.
      for (int i = 0; i < 8; ++i) EXPECT_EQ(yuv.mem[i], c.y);
      for (int i = 8; i < 12; i += 2) {
        EXPECT_EQ(yuv.mem[i], first);
        EXPECT_EQ(yuv.mem[i + 1], second);
      }
      // And back, upscaled into RGBA: the original colour within 2 steps, alpha opaque.
      Image back(6, 4, kRgba, 0);
      ASSERT_EQ(process(yuv, back, whole(yuv), whole(back)), IM_STATUS_SUCCESS);
      for (int i = 0; i < 24; ++i) {
        // Eight-bit limited range does not invert exactly: red stored as 82, 90, 240 comes back
        // with green near 0.7 instead of 0.
        EXPECT_NEAR(back.mem[i * 4], c.r, 2) << c.r << "," << c.g << "," << c.b;
        EXPECT_NEAR(back.mem[i * 4 + 1], c.g, 2);
        EXPECT_NEAR(back.mem[i * 4 + 2], c.b, 2);
        // Neither the RGB source nor the 4:2:0 image carries alpha, so the conversion must supply
        // 255.
        EXPECT_EQ(back.mem[i * 4 + 3], 255);
      }
    }
  }
}

TEST(HostRga, NoPixelOutsideTheDestinationRectChanges) {
  Image src(4, 4, kRgb, 200);
  for (int fmt : {kRgb, kNv12, kLuma}) {
    Image dst(8, 6, fmt, 0x5a);
    // All four values are even so that the same rectangle is also valid for the 4:2:0 destination.
    const im_rect r = {2, 2, 4, 2};
    ASSERT_EQ(process(src, dst, whole(src), r), IM_STATUS_SUCCESS);
    const bool yuv = fmt != kRgb;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool in = x >= 2 && x < 6 && y >= 2 && y < 4;
        const uint8_t v = yuv ? dst.luma(x, y) : dst.px(x, y)[0];
        // This holds only because the source does not map to the fill value 0x5a (90): grey 200
        // stays 200 in RGB and becomes Y 188, with both chroma bytes 128.
        if (in)
          EXPECT_NE(v, 0x5a);
        else
          EXPECT_EQ(v, 0x5a) << fmt << " at " << x << "," << y;
        // Tests each 2x2 block once, at its top-left pixel, since the block shares one chroma
        // pair.
        if (fmt == kNv12 && x % 2 == 0 && y % 2 == 0) {
          const uint8_t *pair = dst.chroma(x, y);
          EXPECT_EQ(pair[0] == 0x5a && pair[1] == 0x5a, !in) << x << "," << y;
        }
      }
  }
}

TEST(HostRga, OverlappingSourceAndDestinationReadTheOriginalPixels) {
  // Doubling the left half of a luma row in place must not feed written pixels back in.
  Image img(4, 1, kLuma);
  const uint8_t row[4] = {0, 202, 99, 99};
  memcpy(img.mem.data(), row, 4);
  // Writing left to right without a copy would replace the 202 by 51 before the third pixel is
  // computed, giving 0.75 * 51, about 38, instead of 152. The two 99s lie outside the source
  // rectangle and must not show in the result.
  ASSERT_EQ(process(img, img, {0, 0, 2, 1}, whole(img)), IM_STATUS_SUCCESS);
  EXPECT_EQ(img.mem, (std::vector<uint8_t>{0, 51, 152, 202}));
}

TEST(HostRga, ResizeScalesALumaMap) {
  // 2x downscale: each output is the mean of its 2x2 block.
  Image src(4, 2, kLuma);
  const uint8_t map[8] = {10, 30, 50, 70, 30, 50, 70, 90};
  memcpy(src.mem.data(), map, 8);
  Image dst(2, 1, kLuma, 0);
  ASSERT_EQ(imresize(src.buf, dst.buf), IM_STATUS_SUCCESS);
  // The blocks are 10, 30, 30, 50 with mean 30, and 50, 70, 70, 90 with mean 70.
  EXPECT_EQ(dst.mem, (std::vector<uint8_t>{30, 70}));

  // A binary mask scaled up keeps 0 and 255 away from its edge.
  Image mask(4, 4, kLuma, 0);
  for (int y = 0; y < 4; ++y) mask.mem[y * 4 + 2] = mask.mem[y * 4 + 3] = 255;
  Image big(16, 16, kLuma, 7);
  int fence = 3;
  ASSERT_EQ(imresize(mask.buf, big.buf, 0, 0, 0, 1, &fence), IM_STATUS_SUCCESS);
  EXPECT_EQ(fence, -1);
  // Only the outer columns are checked, as values between 0 and 255 may appear around the edge.
  // Column 15 samples at 15.5 / 4 - 0.5 = 3.375, past the last source column, so it is clamped to
  // 255.
  for (int y = 0; y < 16; ++y) {
    EXPECT_EQ(big.luma(0, y), 0);
    EXPECT_EQ(big.luma(15, y), 255);
  }

  // Same format only; explicit factors and other filters are not offered.
  Image rgb(2, 1, kRgb, 0);
  EXPECT_LE(imresize(src.buf, rgb.buf), 0);
  EXPECT_LE(imresize(src.buf, dst.buf, 0.5, 0.5), 0);
  EXPECT_LE(imresize(src.buf, dst.buf, 0, 0, 2), 0);
  EXPECT_EQ(rgb.mem, std::vector<uint8_t>(6, 0));
}

// ------------------------------------------------------------------ faults, texts, threads

TEST(HostRga, FailSwitchesMakeTheNamedCallsFail) {
  uint8_t a[16] = {}, b[16] = {};
  im_handle_param_t p = {2, 2, kRgba};
  // 16 bytes is exactly one 2x2 RGBA image, so both descriptor imports below fit and can fail only
  // through the switch.
  const int fd = memfd(16);
  struct Case {
    const char *value;
    bool import, fill, process, resize;
  } cases[] = {
      {"import", true, false, false, false},   {"fill", false, true, false, false},
      {"process", false, false, true, false},  {"resize", false, false, false, true},
      {" fill , resize", false, true, false, true}, {"imports,proc,", false, false, false, false},
  };
  for (const Case &c : cases) {
    // Buffers imported before the switch is set, so the jobs themselves are tested.
    rga_buffer_handle_t ha = importbuffer_virtualaddr(a, &p), hb = importbuffer_virtualaddr(b, &p);
    ASSERT_TRUE(ha && hb);
    rga_buffer_t ba = wrapbuffer_handle(ha, 2, 2, kRgba), bb = wrapbuffer_handle(hb, 2, 2, kRgba);
    {
      // The variable is set only inside this block, because the next round's imports must succeed.
      // The library has to read it on each call: a value remembered from the first round would
      // fail the later cases.
      ScopedEnv env("VANTRA_RGA_FAIL", c.value);
      rga_buffer_handle_t h1 = importbuffer_virtualaddr(a, &p);
      rga_buffer_handle_t h2 = importbuffer_fd(fd, &p);
      rga_buffer_handle_t h3 = importbuffer_fd(fd, 16);
      // Together these two checks demand that the three imports agree: a mix of zero and nonzero
      // handles fails one of them whichever way c.import is set.
      EXPECT_EQ(h1 == 0 && h2 == 0 && h3 == 0, c.import) << c.value;
      EXPECT_EQ(h1 != 0 && h2 != 0 && h3 != 0, !c.import) << c.value;
      for (rga_buffer_handle_t h : {h1, h2, h3})
        if (h) releasebuffer_handle(h);
      EXPECT_EQ(imfill_t(ba, {0, 0, 2, 2}, 1, 1) <= 0, c.fill) << c.value;
      EXPECT_EQ(improcess(ba, bb, no_pattern(), {0, 0, 2, 2}, {0, 0, 2, 2}, kNoRect, 0) <= 0,
                c.process)
          << c.value;
      EXPECT_EQ(imresize(ba, bb) <= 0, c.resize) << c.value;
    }
    EXPECT_EQ(releasebuffer_handle(ha), IM_STATUS_SUCCESS);
    EXPECT_EQ(releasebuffer_handle(hb), IM_STATUS_SUCCESS);
  }
  close(fd);
}

TEST(HostRga, EveryStatusHasAText) {
  // Copied into a string so that the comparison still holds if a later call reuses the same text
  // buffer.
  const std::string success = imStrError_t(IM_STATUS_SUCCESS);
  for (int s : {-1000, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 77, int(0x80000000u)}) {
    const char *t = imStrError_t(s);
    ASSERT_NE(t, nullptr) << s;
    EXPECT_GT(strlen(t), 0u);
    // Positive codes need only some text. Zero and negative ones, unknown codes and the lowest int
    // included, must not read as success.
    if (s <= 0) {
      EXPECT_NE(success, t) << s;
    }
  }
}

TEST(HostRga, ConcurrentImportsGetDistinctHandlesAndJobsStayPrivate) {
  constexpr int kThreads = 4, kRounds = 200;
  // Each thread writes only its own element of seen and failures, so no lock is needed. The main
  // thread reads them after the joins.
  std::vector<std::set<rga_buffer_handle_t>> seen(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &seen, &failures] {
      uint8_t mem[4 * 4];
      im_handle_param_t p = {4, 4, kLuma};
      for (int i = 0; i < kRounds; ++i) {
        rga_buffer_handle_t h = importbuffer_virtualaddr(mem, &p);
        // The steps run left to right and stop at the first failure, so mem[15] is read only after
        // a successful fill. It must be 16, the luma of black, in this thread's own buffer.
        if (!h || imfill_t(wrapbuffer_handle(h, 4, 4, kLuma), {0, 0, 4, 4},
                           int(rgba_word(0, 0, 0)), 1) != IM_STATUS_SUCCESS ||
            mem[15] != 16 || releasebuffer_handle(h) != IM_STATUS_SUCCESS)
          ++failures[t];
        seen[t].insert(h);
      }
    });
  for (auto &th : threads) th.join();
  // Merging drops duplicates, so a handle given out twice, in one thread or in two, leaves fewer
  // than 4 * 200 = 800.
  std::set<rga_buffer_handle_t> all;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0);
    all.insert(seen[t].begin(), seen[t].end());
  }
  // Handles are not reused while the counter has not wrapped.
  EXPECT_EQ(all.size(), size_t(kThreads * kRounds));
}

}  // namespace
