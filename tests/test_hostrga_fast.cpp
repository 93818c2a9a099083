// Host RGA library: the separable scaler and the row fill against the pixel-by-pixel jobs
// they replace, over seeded random formats, strides, rectangles and colours; and the row
// passes of every processor level this machine runs against the portable loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "im2d.h"
#include "utils/kernels/rga_scale_rows.h"

namespace {

constexpr int kRgba = 0x0, kRgb = 0x200, kNv12 = 0xa00, kNv21 = 0xe00, kLuma = 0x1500;
const int kFormats[] = {kRgba, kRgb, kNv12, kNv21, kLuma};

bool is_420(int fmt) { return fmt == kNv12 || fmt == kNv21; }
int pixel_bytes(int fmt) { return fmt == kRgba ? 4 : fmt == kRgb ? 3 : 1; }

// ---------------------------------------------------------------- the previous jobs

namespace previous {

enum class Layout { kRgba, kRgb, kYuv420, kLuma };

struct View {
  const uint8_t *src;
  uint8_t *dst;
  Layout layout;
  bool vu_order;
  int width, height;
  size_t pitch, chroma_off;
};

int layout_pixel_bytes(Layout l) { return l == Layout::kRgba ? 4 : l == Layout::kRgb ? 3 : 1; }
bool is_yuv(Layout l) { return l == Layout::kYuv420 || l == Layout::kLuma; }

struct Pixel {
  int c[4];
};

Pixel to_family(const Pixel &p, bool from_yuv, bool to_yuv) {
  if (from_yuv == to_yuv) return p;
  Pixel out;
  if (to_yuv) {
    const int r = p.c[0], g = p.c[1], b = p.c[2];
    out.c[0] = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
    out.c[1] = (-38 * r - 74 * g + 112 * b + 128 + (128 << 8)) >> 8;
    out.c[2] = (112 * r - 94 * g - 18 * b + 128 + (128 << 8)) >> 8;
  } else {
    auto clamp_shift8 = [](int v) {
      if (v < 0) return 0;
      v >>= 8;
      return v > 255 ? 255 : v;
    };
    const int c = 298 * (p.c[0] - 16), d = p.c[1] - 128, e = p.c[2] - 128;
    out.c[0] = clamp_shift8(c + 409 * e + 128);
    out.c[1] = clamp_shift8(c - 100 * d - 208 * e + 128);
    out.c[2] = clamp_shift8(c + 516 * d + 128);
  }
  out.c[3] = p.c[3];
  return out;
}

template <typename Make>
void write_rect(const View &dst, const im_rect &rect, Make make) {
  const int x_end = rect.x + rect.width, y_end = rect.y + rect.height;
  switch (dst.layout) {
    case Layout::kRgba:
    case Layout::kRgb: {
      const int n = layout_pixel_bytes(dst.layout);
      for (int y = rect.y; y < y_end; ++y) {
        uint8_t *row = dst.dst + static_cast<size_t>(y) * dst.pitch;
        for (int x = rect.x; x < x_end; ++x) {
          const Pixel p = make(x, y);
          uint8_t *o = row + static_cast<size_t>(x) * n;
          for (int k = 0; k < n; ++k) o[k] = static_cast<uint8_t>(p.c[k]);
        }
      }
      break;
    }
    case Layout::kLuma:
      for (int y = rect.y; y < y_end; ++y) {
        uint8_t *row = dst.dst + static_cast<size_t>(y) * dst.pitch;
        for (int x = rect.x; x < x_end; ++x) row[x] = static_cast<uint8_t>(make(x, y).c[0]);
      }
      break;
    case Layout::kYuv420: {
      const int u_at = dst.vu_order ? 1 : 0;
      for (int y = rect.y; y < y_end; y += 2) {
        uint8_t *row0 = dst.dst + static_cast<size_t>(y) * dst.pitch;
        uint8_t *row1 = row0 + dst.pitch;
        uint8_t *crow = dst.dst + dst.chroma_off + static_cast<size_t>(y / 2) * dst.pitch;
        for (int x = rect.x; x < x_end; x += 2) {
          const Pixel p[4] = {make(x, y), make(x + 1, y), make(x, y + 1), make(x + 1, y + 1)};
          row0[x] = static_cast<uint8_t>(p[0].c[0]);
          row0[x + 1] = static_cast<uint8_t>(p[1].c[0]);
          row1[x] = static_cast<uint8_t>(p[2].c[0]);
          row1[x + 1] = static_cast<uint8_t>(p[3].c[0]);
          const int u = (p[0].c[1] + p[1].c[1] + p[2].c[1] + p[3].c[1] + 2) >> 2;
          const int v = (p[0].c[2] + p[1].c[2] + p[2].c[2] + p[3].c[2] + 2) >> 2;
          crow[x + u_at] = static_cast<uint8_t>(u);
          crow[x + 1 - u_at] = static_cast<uint8_t>(v);
        }
      }
      break;
    }
  }
}

constexpr int kFracBits = 11;
constexpr uint32_t kOne = 1u << kFracBits;

struct Tap {
  int i0, i1;
  uint32_t w;
};

void make_taps(int source_start, int sn, int dn, std::vector<Tap> *taps) {
  taps->resize(static_cast<size_t>(dn));
  for (int i = 0; i < dn; ++i) {
    int64_t num = (2 * static_cast<int64_t>(i) + 1) * sn - dn;
    if (num < 0) num = 0;
    const int64_t q = (num << kFracBits) / (2 * static_cast<int64_t>(dn));
    int64_t i0 = q >> kFracBits;
    uint32_t w = static_cast<uint32_t>(q & (kOne - 1));
    int64_t i1 = i0 + 1;
    if (i0 >= sn - 1) {
      i0 = i1 = sn - 1;
      w = 0;
    }
    (*taps)[static_cast<size_t>(i)] = {static_cast<int>(source_start + i0),
                                       static_cast<int>(source_start + i1), w};
  }
}

int lerp4(int a, int b, int c, int d, uint32_t wx, uint32_t wy) {
  const uint64_t ix = kOne - wx, iy = kOne - wy;
  const uint64_t s = static_cast<uint64_t>(a) * ix * iy + static_cast<uint64_t>(b) * wx * iy +
                     static_cast<uint64_t>(c) * ix * wy + static_cast<uint64_t>(d) * wx * wy +
                     (1u << (2 * kFracBits - 1));
  return static_cast<int>(s >> (2 * kFracBits));
}

Pixel sample(const View &src, const Tap &tx, const Tap &ty) {
  Pixel p = {};
  p.c[3] = 255;
  const uint8_t *r0 = src.src + static_cast<size_t>(ty.i0) * src.pitch;
  const uint8_t *r1 = src.src + static_cast<size_t>(ty.i1) * src.pitch;
  switch (src.layout) {
    case Layout::kRgba:
    case Layout::kRgb: {
      const int n = layout_pixel_bytes(src.layout);
      const size_t x0 = static_cast<size_t>(tx.i0) * n, x1 = static_cast<size_t>(tx.i1) * n;
      for (int k = 0; k < n; ++k)
        p.c[k] = lerp4(r0[x0 + k], r0[x1 + k], r1[x0 + k], r1[x1 + k], tx.w, ty.w);
      break;
    }
    case Layout::kLuma:
      p.c[0] = lerp4(r0[tx.i0], r0[tx.i1], r1[tx.i0], r1[tx.i1], tx.w, ty.w);
      p.c[1] = p.c[2] = 128;
      break;
    case Layout::kYuv420: {
      p.c[0] = lerp4(r0[tx.i0], r0[tx.i1], r1[tx.i0], r1[tx.i1], tx.w, ty.w);
      const uint8_t *c0 = src.src + src.chroma_off + static_cast<size_t>(ty.i0 / 2) * src.pitch;
      const uint8_t *c1 = src.src + src.chroma_off + static_cast<size_t>(ty.i1 / 2) * src.pitch;
      const size_t x0 = static_cast<size_t>(tx.i0 / 2) * 2, x1 = static_cast<size_t>(tx.i1 / 2) * 2;
      const int u_at = src.vu_order ? 1 : 0;
      p.c[1] = lerp4(c0[x0 + u_at], c0[x1 + u_at], c1[x0 + u_at], c1[x1 + u_at], tx.w, ty.w);
      p.c[2] = lerp4(c0[x0 + 1 - u_at], c0[x1 + 1 - u_at], c1[x0 + 1 - u_at], c1[x1 + 1 - u_at],
                     tx.w, ty.w);
      break;
    }
  }
  return p;
}

void scale(const View &src, const View &dst, const im_rect &srect, const im_rect &drect) {
  std::vector<Tap> xs, ys;
  make_taps(srect.x, srect.width, drect.width, &xs);
  make_taps(srect.y, srect.height, drect.height, &ys);
  const bool from_yuv = is_yuv(src.layout), to_yuv = is_yuv(dst.layout);
  write_rect(dst, drect, [&](int x, int y) {
    const Pixel p = sample(src, xs[static_cast<size_t>(x - drect.x)],
                           ys[static_cast<size_t>(y - drect.y)]);
    return to_family(p, from_yuv, to_yuv);
  });
}

void fill(const View &dst, const im_rect &rect, uint32_t c) {
  Pixel p;
  p.c[0] = static_cast<int>(c & 0xff);
  p.c[1] = static_cast<int>((c >> 8) & 0xff);
  p.c[2] = static_cast<int>((c >> 16) & 0xff);
  p.c[3] = static_cast<int>((c >> 24) & 0xff);
  const Pixel q = to_family(p, false, is_yuv(dst.layout));
  write_rect(dst, rect, [&q](int, int) { return q; });
}

}  // namespace previous

// ---------------------------------------------------------------- random buffers

struct Rng {
  std::mt19937 gen;
  explicit Rng(uint32_t seed) : gen(seed) {}
  int in(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
  int even_if(bool even, int v) { return even ? (v + 1) / 2 * 2 : v; }
  // Mostly small sizes, now and then a wide one.
  int size() { return in(0, 7) == 0 ? in(60, 400) : in(1, 36); }
};

// A buffer with a random row and plane padding (or none), imported by address and wrapped; its
// pixels and padding hold random bytes.
struct Buffer {
  int fmt, w, h, ws, hs;
  std::vector<uint8_t> mem;
  rga_buffer_handle_t handle = 0;
  rga_buffer_t buf;

  Buffer(Rng &rng, int fmt_, int w_, int h_, bool padded = true) : fmt(fmt_), w(w_), h(h_) {
    const bool even = is_420(fmt);
    ws = rng.even_if(even, w + (padded && rng.in(0, 2) == 0 ? rng.in(1, 5) : 0));
    hs = rng.even_if(even, h + (padded && rng.in(0, 3) == 0 ? rng.in(1, 3) : 0));
    const size_t pitch = static_cast<size_t>(ws) * pixel_bytes(fmt);
    // Imported as a luma block of just the bytes the wrap describes (one row, so that a
    // read past them leaves the allocation), or of 256-byte rows when that row would be
    // too long; the wrap gives the format.
    const size_t bytes = pitch * hs + (even ? pitch * (hs / 2) : 0);
    const size_t row = bytes <= 65536 ? bytes : 256;
    mem.resize((bytes + row - 1) / row * row);
    for (auto &b : mem) b = static_cast<uint8_t>(rng.gen());
    im_handle_param_t p = {static_cast<uint32_t>(row), static_cast<uint32_t>(mem.size() / row),
                           static_cast<uint32_t>(kLuma)};
    handle = importbuffer_virtualaddr(mem.data(), &p);
    EXPECT_NE(handle, 0u);
    buf = wrapbuffer_handle_t(handle, w, h, ws, hs, fmt);
  }
  ~Buffer() {
    if (handle) releasebuffer_handle(handle);
  }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;

  // The same geometry over other bytes, for the previous jobs.
  previous::View view(std::vector<uint8_t> &bytes) const {
    previous::View v;
    v.src = bytes.data();
    v.dst = bytes.data();
    v.layout = fmt == kRgba  ? previous::Layout::kRgba
               : fmt == kRgb ? previous::Layout::kRgb
               : fmt == kLuma ? previous::Layout::kLuma
                              : previous::Layout::kYuv420;
    v.vu_order = fmt == kNv21;
    v.width = w;
    v.height = h;
    v.pitch = static_cast<size_t>(ws) * pixel_bytes(fmt);
    v.chroma_off = v.pitch * hs;
    return v;
  }
};

im_rect rect_in(Rng &rng, int w, int h, bool even) {
  im_rect r;
  if (even) {
    r.width = 2 * rng.in(1, w / 2);
    r.height = 2 * rng.in(1, h / 2);
    r.x = 2 * rng.in(0, (w - r.width) / 2);
    r.y = 2 * rng.in(0, (h - r.height) / 2);
  } else {
    r.width = rng.in(1, w);
    r.height = rng.in(1, h);
    r.x = rng.in(0, w - r.width);
    r.y = rng.in(0, h - r.height);
  }
  return r;
}

std::string describe(const Buffer &s, const im_rect &sr, const Buffer &d, const im_rect &dr) {
  char text[200];
  snprintf(text, sizeof text,
           "0x%x %dx%d (stride %dx%d) rect (%d %d %d %d) -> 0x%x %dx%d (stride %dx%d) rect "
           "(%d %d %d %d)",
           s.fmt, s.w, s.h, s.ws, s.hs, sr.x, sr.y, sr.width, sr.height, d.fmt, d.w, d.h, d.ws,
           d.hs, dr.x, dr.y, dr.width, dr.height);
  return text;
}

rga_buffer_t no_pattern() {
  rga_buffer_t p;
  memset(&p, 0, sizeof(p));
  return p;
}

TEST(HostRgaFast, ScaleAndConvertMatchThePixelByPixelJob) {
  Rng rng(1234567);
  int mismatches = 0;
  for (int round = 0; round < 1200 && mismatches < 5; ++round) {
    const int sf = kFormats[rng.in(0, 4)], df = kFormats[rng.in(0, 4)];
    Buffer src(rng, sf, rng.even_if(is_420(sf), rng.size()), rng.even_if(is_420(sf), rng.size()));
    Buffer dst(rng, df, rng.even_if(is_420(df), rng.size()), rng.even_if(is_420(df), rng.size()));
    const im_rect sr = rect_in(rng, src.w, src.h, false);
    const im_rect dr = rect_in(rng, dst.w, dst.h, is_420(df));
    std::vector<uint8_t> src_copy = src.mem, want = dst.mem;
    previous::scale(src.view(src_copy), dst.view(want), sr, dr);
    ASSERT_EQ(improcess(src.buf, dst.buf, no_pattern(), sr, dr, {0, 0, 0, 0}, 0), IM_STATUS_SUCCESS)
        << describe(src, sr, dst, dr);
    if (dst.mem != want) {
      ADD_FAILURE() << describe(src, sr, dst, dr);
      ++mismatches;
    }
  }
}

// The shortcuts: rectangles of the same size (copies and pure conversions), whole-number
// ratios (no neighbour weighted) and 4:2:0 to packed RGB, whose rows run through the
// eight-pixel conversion kernels and their tails.
TEST(HostRgaFast, SameSizeWholeRatiosAndYuvToRgbMatchThePixelByPixelJob) {
  Rng rng(9001);
  struct Case {
    int sw, sh, dw, dh;
  };
  const Case cases[] = {{38, 22, 38, 22}, {70, 8, 70, 8},  {96, 54, 32, 18}, {90, 60, 30, 20},
                        {64, 36, 32, 18}, {46, 30, 70, 44}, {34, 26, 10, 6}};
  for (const Case &c : cases) {
    for (int sf : kFormats) {
      for (int df : kFormats) {
        Buffer src(rng, sf, c.sw, c.sh);
        Buffer dst(rng, df, c.dw + 4, c.dh + 2);
        // The whole source into the destination, 2 pixels in: a 4:2:0 destination takes even
        // rectangles only.
        const im_rect sr = {0, 0, c.sw, c.sh}, dr = {2, 2, c.dw, c.dh};
        std::vector<uint8_t> src_copy = src.mem, want = dst.mem;
        previous::scale(src.view(src_copy), dst.view(want), sr, dr);
        ASSERT_EQ(improcess(src.buf, dst.buf, no_pattern(), sr, dr, {0, 0, 0, 0}, 0), IM_STATUS_SUCCESS)
            << describe(src, sr, dst, dr);
        ASSERT_EQ(dst.mem, want) << describe(src, sr, dst, dr);
      }
    }
  }
}

TEST(HostRgaFast, ResizeAndInPlaceJobsMatchThePixelByPixelJob) {
  Rng rng(424242);
  for (int round = 0; round < 300; ++round) {
    const int fmt = kFormats[rng.in(0, 4)];
    const bool even = is_420(fmt);
    Buffer src(rng, fmt, rng.even_if(even, rng.size()), rng.even_if(even, rng.size()));
    Buffer dst(rng, fmt, rng.even_if(even, rng.size()), rng.even_if(even, rng.size()));
    const im_rect sr = {0, 0, src.w, src.h}, dr = {0, 0, dst.w, dst.h};
    std::vector<uint8_t> src_copy = src.mem, want = dst.mem;
    previous::scale(src.view(src_copy), dst.view(want), sr, dr);
    ASSERT_EQ(imresize(src.buf, dst.buf), IM_STATUS_SUCCESS) << describe(src, sr, dst, dr);
    ASSERT_EQ(dst.mem, want) << describe(src, sr, dst, dr);

    // Within one buffer: the job reads the pixels as they were before it started.
    const im_rect from = rect_in(rng, src.w, src.h, false), to = rect_in(rng, src.w, src.h, even);
    std::vector<uint8_t> before = src.mem;
    want = src.mem;
    previous::scale(src.view(before), src.view(want), from, to);
    ASSERT_EQ(improcess(src.buf, src.buf, no_pattern(), from, to, {0, 0, 0, 0}, 0),
              IM_STATUS_SUCCESS);
    ASSERT_EQ(src.mem, want) << describe(src, from, src, to);
  }
}

TEST(HostRgaFast, FillMatchesThePixelByPixelFill) {
  Rng rng(77);
  for (int round = 0; round < 600; ++round) {
    const int fmt = kFormats[rng.in(0, 4)];
    const bool even = is_420(fmt);
    Buffer dst(rng, fmt, rng.even_if(even, rng.size()), rng.even_if(even, rng.size()));
    // Whole buffers too (the letterbox background), and colours of one repeated byte.
    const im_rect r =
        rng.in(0, 3) == 0 ? im_rect{0, 0, dst.w, dst.h} : rect_in(rng, dst.w, dst.h, even);
    const uint32_t colour = rng.in(0, 2) == 0 ? 0x01010101u * static_cast<uint32_t>(rng.in(0, 255))
                                              : static_cast<uint32_t>(rng.gen());
    std::vector<uint8_t> want = dst.mem;
    previous::fill(dst.view(want), r, colour);
    ASSERT_EQ(imfill_t(dst.buf, r, static_cast<int>(colour), 1), IM_STATUS_SUCCESS);
    ASSERT_EQ(dst.mem, want) << describe(dst, r, dst, r) << " colour 0x" << std::hex << colour;
  }
}

// ---------------------------------------------------------------- row passes

std::vector<CpuLevel> levels_that_run() {
  std::vector<CpuLevel> levels;
  for (CpuLevel level : {CpuLevel::kPortable, CpuLevel::kAvx2, CpuLevel::kNeon})
    if (cpu_level_runs(level)) levels.push_back(level);
  return levels;
}

// The scaler's taps of one plane: source pixels [x0, x0 + sn) of a row to dn pixels, ch bytes
// a pixel, or with pairs the chroma pairs of those luma pixels.
std::vector<rga_scale::PixelTap> plane_taps(int x0, int sn, int dn, int ch, bool pairs) {
  std::vector<previous::Tap> xs;
  previous::make_taps(x0, sn, dn, &xs);
  std::vector<rga_scale::PixelTap> taps;
  for (const previous::Tap &t : xs) {
    const int a = pairs ? t.i0 / 2 * 2 : t.i0 * ch, b = pairs ? t.i1 / 2 * 2 : t.i1 * ch;
    taps.push_back({a, b, (previous::kOne - t.w) | (t.w << 16)});
  }
  return taps;
}

// Taps that wander along a row: first neighbours a few bytes apart, going back now and then,
// second neighbours next to them, on them, or anywhere in the row when unweighted.
std::vector<rga_scale::PixelTap> wandering_taps(Rng &rng, int count, int ch, int row_bytes) {
  std::vector<rga_scale::PixelTap> taps;
  int at = rng.in(0, 3);
  for (int x = 0; x < count; ++x) {
    at = std::max(0, std::min(row_bytes - ch, at + rng.in(-2, 5)));
    const uint32_t w = rng.in(0, 2) == 0 ? 0u : static_cast<uint32_t>(rng.in(1, 2047));
    int next = w == 0 ? rng.in(0, row_bytes - ch) : std::min(row_bytes - ch, at + ch * rng.in(0, 1));
    taps.push_back({at, next, (previous::kOne - w) | (w << 16)});
  }
  return taps;
}

// The horizontal pass of a row held in an allocation of exactly row_bytes (a read past the row
// leaves it) at the given level, through the groups and the portable loop after them, as the
// scaler runs it, against the portable loop alone; the values after the row's stay unwritten.
// Returns the share of the values the groups gave.
double check_horizontal(CpuLevel level, const std::vector<uint8_t> &row,
                        const std::vector<rga_scale::PixelTap> &taps, int ch) {
  const int count = static_cast<int>(taps.size()), n = count * ch;
  std::vector<rga_scale::TapGroup> groups(static_cast<size_t>(n / 4));
  const int made = rga_scale::tap_groups(taps.data(), count, ch, row.size(), groups.data());
  std::vector<uint32_t> want(static_cast<size_t>(n)), got(static_cast<size_t>(n) + 4, 0xdeadbeefu);
  rga_scale::horizontal_portable(row.data(), taps.data(), 0, count, ch, want.data());
  rga_scale::row_passes(level).horizontal_groups(row.data(), groups.data(), made, got.data());
  rga_scale::horizontal_portable(row.data(), taps.data(), made * 4 / ch, count, ch, got.data());
  for (int k = 0; k < n; ++k)
    if (got[k] != want[k]) {
      ADD_FAILURE() << "value " << k << " of " << n << ": " << got[k] << " instead of " << want[k];
      break;
    }
  for (int k = n; k < n + 4; ++k) EXPECT_EQ(got[k], 0xdeadbeefu) << "written past the row's values";
  return n == 0 ? 0.0 : 4.0 * made / n;
}

// The same for the picked bytes row[off0 + c]; returns the share of the bytes the windows gave.
double check_picks(CpuLevel level, const std::vector<uint8_t> &row, const std::vector<rga_scale::PixelTap> &taps,
                   int ch) {
  const int count = static_cast<int>(taps.size()), n = count * ch;
  std::vector<rga_scale::PickWindow> windows(static_cast<size_t>(n / 16 * rga_scale::kMaxPickWindows));
  int made_windows = -1;
  const int runs = rga_scale::pick_windows(taps.data(), count, ch, row.size(), windows.data(), &made_windows);
  std::vector<uint8_t> got(static_cast<size_t>(n) + 16, 0xa5);
  rga_scale::row_passes(level).pick_bytes(row.data(), windows.data(), made_windows, got.data());
  for (int b = 0; b < n; ++b) {
    const int want = row[static_cast<size_t>(taps[static_cast<size_t>(b / ch)].off0 + b % ch)];
    if (b < 16 * runs && got[b] != want) {
      ADD_FAILURE() << "byte " << b << " of " << n << ": " << int(got[b]) << " instead of " << want;
      break;
    }
  }
  for (int b = 16 * runs; b < n + 16; ++b) EXPECT_EQ(got[b], 0xa5) << "written past the windows' runs";
  return n == 0 ? 0.0 : 16.0 * runs / n;
}

// A source row of the given width (pixels of ch bytes, luma pixels for chroma pairs) scaled
// from [x0, x0 + sn) to dn pixels: the whole-number ratios and the same size pick bytes,
// the others weigh neighbours; crops up to the row end, rows shorter than a window, and ratios
// too wide for a window (there the plain loops take the row).
TEST(HostRgaRows, EveryLevelGivesThePortableValuesOfLumaChromaAndPackedRows) {
  struct Case {
    int width, x0, sn, dn;
    bool luma_and_chroma_vector;  // every group of a luma and a chroma row from the vector pass
  };
  const Case cases[] = {
      {1920, 0, 1920, 640, true},  // 3:1, no neighbour weighted
      {1920, 0, 1920, 641, true},  {640, 0, 640, 1920, true},  {640, 0, 640, 427, true},
      {38, 0, 38, 13, true},       {40, 6, 30, 17, true},      {48, 20, 28, 28, true},
      {64, 10, 54, 101, true},     {24, 0, 24, 61, true},      {16, 0, 16, 16, true},
      {16, 3, 13, 5, true},        {14, 0, 14, 31, false},     {2, 0, 2, 5, false},
      {200, 4, 190, 40, false},    {300, 0, 300, 50, false},   {1000, 2, 998, 30, false},
  };
  Rng rng(2468);
  for (CpuLevel level : levels_that_run()) {
    for (const Case &c : cases) {
      for (int ch = 1; ch <= 4; ++ch) {
        const bool pairs = ch == 2;  // chroma pairs of a 4:2:0 row; the others: pixels of ch bytes
        const int row_bytes = pairs ? c.width : c.width * ch;
        std::vector<uint8_t> row(static_cast<size_t>(row_bytes));
        for (auto &b : row) b = static_cast<uint8_t>(rng.gen());
        const std::vector<rga_scale::PixelTap> taps = plane_taps(c.x0, c.sn, c.dn, pairs ? 1 : ch, pairs);
        SCOPED_TRACE(std::string(cpu_level_name(level)) + " " + std::to_string(ch) + " bytes, width " +
                     std::to_string(c.width) + ", [" + std::to_string(c.x0) + ", +" + std::to_string(c.sn) +
                     ") to " + std::to_string(c.dn));
        const double picked = check_picks(level, row, taps, ch);
        if (ch <= 2) {
          const double grouped = check_horizontal(level, row, taps, ch);
          // Every whole group and run: the windows at the row end end with it.
          if (c.luma_and_chroma_vector) {
            EXPECT_EQ(grouped, static_cast<double>(c.dn * ch / 4 * 4) / (c.dn * ch));
            EXPECT_EQ(picked, static_cast<double>(c.dn * ch / 16 * 16) / (c.dn * ch));
          }
        }
      }
    }
    // Wandering taps: neighbours out of order, on each other, unweighted ones far away.
    for (int round = 0; round < 300; ++round) {
      const int ch = rng.in(1, 4), row_bytes = rng.in(ch, 120), count = rng.in(1, 70);
      std::vector<uint8_t> row(static_cast<size_t>(row_bytes));
      for (auto &b : row) b = static_cast<uint8_t>(rng.gen());
      const std::vector<rga_scale::PixelTap> taps = wandering_taps(rng, count, ch, row_bytes);
      SCOPED_TRACE(std::string(cpu_level_name(level)) + " round " + std::to_string(round));
      check_picks(level, row, taps, ch);
      if (ch <= 2) check_horizontal(level, row, taps, ch);
    }
  }
}

// The 4:2:0 to RGB conversion at every level against the portable loop: every luma and chroma
// value with three bytes a pixel, and every seventh U with both chroma orders and alpha.
TEST(HostRgaRows, EveryLevelConvertsEveryYuvTripleAsThePortableLoop) {
  std::vector<uint8_t> luma(256), pairs(512);
  for (int y = 0; y < 256; ++y) luma[static_cast<size_t>(y)] = static_cast<uint8_t>(y);
  for (CpuLevel level : levels_that_run()) {
    const rga_scale::YuvToRgb convert = rga_scale::row_passes(level).yuv_to_rgb;
    int mismatches = 0;
    for (int u = 0; u < 256 && mismatches == 0; ++u) {
      for (int v = 0; v < 256; ++v) {
        for (int x = 0; x < 256; ++x) {
          pairs[2 * static_cast<size_t>(x)] = static_cast<uint8_t>(u);
          pairs[2 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(v);
        }
        for (int u_at = 0; u_at < 2; ++u_at) {
          for (int out_ch = 3; out_ch <= 4; ++out_ch) {
            if ((u_at != 0 || out_ch != 3) && u % 7 != 0) continue;
            std::vector<uint8_t> want(256 * 4), got(256 * 4);
            rga_scale::yuv_to_rgb_portable(luma.data(), pairs.data(), u_at, out_ch, want.data(), 256);
            convert(luma.data(), pairs.data(), u_at, out_ch, got.data(), 256);
            if (got != want && ++mismatches <= 3)
              ADD_FAILURE() << cpu_level_name(level) << ": pair (" << u << ", " << v << "), U at " << u_at
                            << ", " << out_ch << " bytes a pixel";
          }
        }
      }
    }
  }
}

// The scaler's 4:2:0 and luma rows through the library, at this process's level: sources
// without row padding, so that the last chroma row (and a luma-only source's last row) ends
// its allocation, crops to the right edge, whole-number and other ratios both ways, and every
// destination layout.
TEST(HostRgaFast, LumaAndChromaPlanesMatchThePixelByPixelJobUpToTheirEnd) {
  struct Case {
    int sw, sh;
    im_rect sr;
    int dw, dh;
  };
  const Case cases[] = {
      {96, 12, {0, 0, 96, 12}, 32, 4},    {96, 12, {0, 0, 96, 12}, 34, 6},    {64, 8, {10, 2, 54, 6}, 100, 10},
      {40, 10, {4, 0, 36, 10}, 12, 4},     {40, 10, {14, 3, 26, 7}, 26, 8},     {18, 6, {0, 0, 18, 6}, 54, 18},
      {30, 4, {1, 1, 29, 3}, 11, 2},       {14, 6, {0, 0, 14, 6}, 30, 10},     {120, 6, {0, 0, 120, 6}, 20, 2},
      {200, 4, {0, 0, 200, 4}, 28, 4},
  };
  Rng rng(1357);
  for (const Case &c : cases) {
    for (int sf : {kNv12, kNv21, kLuma}) {
      for (int df : kFormats) {
        // A 4:2:0 destination takes even rectangles only.
        const int dw = is_420(df) ? (c.dw + 1) / 2 * 2 : c.dw;
        Buffer src(rng, sf, c.sw, c.sh, false);
        Buffer dst(rng, df, dw + 2, c.dh + 2);
        const im_rect dr = {2, 0, dw, c.dh};
        std::vector<uint8_t> src_copy = src.mem, want = dst.mem;
        previous::scale(src.view(src_copy), dst.view(want), c.sr, dr);
        ASSERT_EQ(improcess(src.buf, dst.buf, no_pattern(), c.sr, dr, {0, 0, 0, 0}, 0), IM_STATUS_SUCCESS)
            << describe(src, c.sr, dst, dr);
        ASSERT_EQ(dst.mem, want) << describe(src, c.sr, dst, dr);
      }
    }
  }
}

}  // namespace
