// The raster jobs: rectangle fill, combined crop/scale/colour conversion, whole-buffer
// resize, and the status texts. Everything runs synchronously on the calling thread.
#include <string.h>

#include <new>
#include <vector>

#include "hostrga_internal.h"

namespace hostrga {

// BT.601 limited range in 8-bit fixed point. The offsets keep every shifted value
// non-negative, so the shifts are plain floor divisions.
Yuv rgb_to_yuv(int r, int g, int b) {
  Yuv out;
  out.y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
  out.u = (-38 * r - 74 * g + 112 * b + 128 + (128 << 8)) >> 8;
  out.v = (112 * r - 94 * g - 18 * b + 128 + (128 << 8)) >> 8;
  return out;
}

namespace {

int clamp_shift8(int v) {
  if (v < 0) return 0;
  v >>= 8;
  return v > 255 ? 255 : v;
}

}  // namespace

Rgb yuv_to_rgb(int y, int u, int v) {
  const int c = 298 * (y - 16), d = u - 128, e = v - 128;
  Rgb out;
  out.r = clamp_shift8(c + 409 * e + 128);
  out.g = clamp_shift8(c - 100 * d - 208 * e + 128);
  out.b = clamp_shift8(c + 516 * d + 128);
  return out;
}

namespace {

bool is_yuv(Layout l) { return l == Layout::kYuv420 || l == Layout::kLuma; }

// One pixel in the colour space of its buffer: R, G, B, A or Y, U, V, A.
struct Pixel {
  int c[4];
};

// Converts a pixel between the RGB and YUV families; alpha is kept.
Pixel to_family(const Pixel &p, bool from_yuv, bool to_yuv) {
  if (from_yuv == to_yuv) return p;
  Pixel out;
  if (to_yuv) {
    Yuv q = rgb_to_yuv(p.c[0], p.c[1], p.c[2]);
    out.c[0] = q.y, out.c[1] = q.u, out.c[2] = q.v;
  } else {
    Rgb q = yuv_to_rgb(p.c[0], p.c[1], p.c[2]);
    out.c[0] = q.r, out.c[1] = q.g, out.c[2] = q.b;
  }
  out.c[3] = p.c[3];
  return out;
}

// ------------------------------------------------------------------ writing pixels

// Writes the pixels of rect, produced row by row by make(x, y) in the destination's own
// colour family. On a 4:2:0 destination (even rect) each 2 x 2 block gets the four luma
// values and the rounded mean of their chroma.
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

// ------------------------------------------------------------------ bilinear sampling

constexpr int kFracBits = 11;
constexpr uint32_t kOne = 1u << kFracBits;

// Source taps of one output row or column: the two neighbours and the weight of the
// second, in 1/2048 steps.
struct Tap {
  int i0, i1;
  uint32_t w;
};

// Pixel-centre sampling: output index i of dn covers source position
// (i + 0.5) * sn / dn - 0.5 within the source span, clamped to [0, sn - 1]. Exact
// integer arithmetic (dimensions are at most 65536, so products stay below 2^45).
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

// Reads the four neighbours of a tap pair in the source's own colour family. A 4:2:0
// source gives each luma neighbour the chroma pair of its block; luma-only gives neutral
// chroma. Alpha is 255 unless the source carries it.
Pixel sample(const View &src, const Tap &tx, const Tap &ty) {
  Pixel p = {};
  p.c[3] = 255;
  switch (src.layout) {
    case Layout::kRgba:
    case Layout::kRgb: {
      const int n = layout_pixel_bytes(src.layout);
      const uint8_t *r0 = src.src + static_cast<size_t>(ty.i0) * src.pitch;
      const uint8_t *r1 = src.src + static_cast<size_t>(ty.i1) * src.pitch;
      const size_t x0 = static_cast<size_t>(tx.i0) * n, x1 = static_cast<size_t>(tx.i1) * n;
      for (int k = 0; k < n; ++k)
        p.c[k] = lerp4(r0[x0 + k], r0[x1 + k], r1[x0 + k], r1[x1 + k], tx.w, ty.w);
      break;
    }
    case Layout::kLuma: {
      const uint8_t *r0 = src.src + static_cast<size_t>(ty.i0) * src.pitch;
      const uint8_t *r1 = src.src + static_cast<size_t>(ty.i1) * src.pitch;
      p.c[0] = lerp4(r0[tx.i0], r0[tx.i1], r1[tx.i0], r1[tx.i1], tx.w, ty.w);
      p.c[1] = p.c[2] = 128;
      break;
    }
    case Layout::kYuv420: {
      const uint8_t *r0 = src.src + static_cast<size_t>(ty.i0) * src.pitch;
      const uint8_t *r1 = src.src + static_cast<size_t>(ty.i1) * src.pitch;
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

bool ranges_overlap(const uint8_t *a, size_t an, const uint8_t *b, size_t bn) {
  const uintptr_t a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + bn && b0 < a0 + an;
}

// Scales srect of src into drect of dst, converting the colour family where the formats
// differ. Only drect of dst is written.
IM_STATUS scale_job(const rga_buffer_t &src_buf, const rga_buffer_t &dst_buf, const im_rect &srect,
                    const im_rect &drect) {
  View src, dst;
  IM_STATUS st = resolve_view(src_buf, false, &src);
  if (st != IM_STATUS_SUCCESS) return st;
  st = resolve_view(dst_buf, true, &dst);
  if (st != IM_STATUS_SUCCESS) return st;
  st = check_rect(src, srect, false);
  if (st != IM_STATUS_SUCCESS) return st;
  st = check_rect(dst, drect, true);
  if (st != IM_STATUS_SUCCESS) return st;

  // Reading and writing the same memory would feed already scaled pixels back in.
  std::vector<uint8_t> copy;
  if (ranges_overlap(src.src, src.needed, dst.dst, dst.needed)) {
    copy.assign(src.src, src.src + src.needed);
    src.src = copy.data();
  }

  std::vector<Tap> xs, ys;
  make_taps(srect.x, srect.width, drect.width, &xs);
  make_taps(srect.y, srect.height, drect.height, &ys);
  const bool from_yuv = is_yuv(src.layout), to_yuv = is_yuv(dst.layout);
  write_rect(dst, drect, [&](int x, int y) {
    const Pixel p = sample(src, xs[static_cast<size_t>(x - drect.x)],
                           ys[static_cast<size_t>(y - drect.y)]);
    return to_family(p, from_yuv, to_yuv);
  });
  return IM_STATUS_SUCCESS;
}

bool pattern_absent(const rga_buffer_t &pat, const im_rect &prect) {
  return pat.handle == 0 && pat.vir_addr == nullptr && pat.phy_addr == nullptr &&
         pat.width == 0 && pat.height == 0 && prect.x == 0 && prect.y == 0 &&
         prect.width == 0 && prect.height == 0;
}

}  // namespace

}  // namespace hostrga

using namespace hostrga;

HOSTRGA_API IM_STATUS imfill_t(rga_buffer_t dst, im_rect rect, int color, int sync,
                               int *release_fence_fd) {
  (void)sync;  // every job completes before the call returns
  if (release_fence_fd) *release_fence_fd = -1;
  if (fault_injected("fill")) return IM_STATUS_FAILED;
  try {
    View view;
    IM_STATUS st = resolve_view(dst, true, &view);
    if (st != IM_STATUS_SUCCESS) return st;
    st = check_rect(view, rect, true);
    if (st != IM_STATUS_SUCCESS) return st;
    const uint32_t c = static_cast<uint32_t>(color);
    Pixel p;
    p.c[0] = static_cast<int>(c & 0xff);
    p.c[1] = static_cast<int>((c >> 8) & 0xff);
    p.c[2] = static_cast<int>((c >> 16) & 0xff);
    p.c[3] = static_cast<int>((c >> 24) & 0xff);
    const Pixel q = to_family(p, false, is_yuv(view.layout));
    write_rect(view, rect, [&q](int, int) { return q; });
    return IM_STATUS_SUCCESS;
  } catch (...) {
    return IM_STATUS_FAILED;
  }
}

HOSTRGA_API IM_STATUS improcess(rga_buffer_t src, rga_buffer_t dst, rga_buffer_t pat,
                                im_rect srect, im_rect drect, im_rect prect, int usage) {
  if (fault_injected("process")) return IM_STATUS_FAILED;
  // Blending with a pattern and the extra operation flags are not offered.
  if (!pattern_absent(pat, prect) || usage != 0) return IM_STATUS_NOT_SUPPORTED;
  try {
    return scale_job(src, dst, srect, drect);
  } catch (const std::bad_alloc &) {
    return IM_STATUS_OUT_OF_MEMORY;
  } catch (...) {
    return IM_STATUS_FAILED;
  }
}

HOSTRGA_API IM_STATUS imresize(rga_buffer_t src, rga_buffer_t dst, double fx, double fy,
                               int interpolation, int sync, int *release_fence_fd) {
  (void)sync;
  if (release_fence_fd) *release_fence_fd = -1;
  if (fault_injected("resize")) return IM_STATUS_FAILED;
  // The scale follows from the two buffers; explicit factors and other filters than the
  // default bilinear one are not offered. A format change is improcess's job.
  if (!(fx == 0.0 && fy == 0.0) || interpolation != 0 || src.format != dst.format)
    return IM_STATUS_NOT_SUPPORTED;
  const im_rect srect = {0, 0, src.width, src.height};
  const im_rect drect = {0, 0, dst.width, dst.height};
  try {
    return scale_job(src, dst, srect, drect);
  } catch (const std::bad_alloc &) {
    return IM_STATUS_OUT_OF_MEMORY;
  } catch (...) {
    return IM_STATUS_FAILED;
  }
}

HOSTRGA_API const char *imStrError_t(IM_STATUS status) {
  switch (status) {
    case IM_STATUS_NOERROR: return "No error";
    case IM_STATUS_SUCCESS: return "Success";
    case IM_STATUS_FAILED: return "Failed";
    case IM_STATUS_NOT_SUPPORTED: return "Not supported (format, pattern, flag or size)";
    case IM_STATUS_OUT_OF_MEMORY: return "Out of memory";
    case IM_STATUS_INVALID_PARAM:
      return "Invalid parameter (handle, geometry or rectangle outside its buffer)";
    case IM_STATUS_ILLEGAL_PARAM:
      return "Illegal parameter (odd size or position on a 4:2:0 buffer)";
    case IM_STATUS_ERROR_VERSION: return "Version mismatch";
    default: return "Unknown status";
  }
}
