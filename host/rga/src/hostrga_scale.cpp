// The scaler of the host RGA library: bilinear sampling at pixel centres in exact integer
// arithmetic as two separable passes (per-axis taps, a horizontal pass per source row into
// row buffers kept across output rows, then the vertical pass), followed row by row by the
// destination's colour family and layout. Where no neighbour is weighted (the same size,
// whole-number ratios) the passes reduce to picking source pixels. The row passes and the
// 4:2:0 to RGB conversion are those of the processor level (kernels/rga_scale_rows.h),
// which all give the same values.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "hostrga_internal.h"
#include "utils/kernels/rga_scale_rows.h"

namespace hostrga {

namespace {

using rga_scale::kFracBits;
using rga_scale::kOne;
using rga_scale::PixelTap;

// Source taps of one output row or column: the two neighbours and the weight of the
// second.
struct Tap {
  int i0, i1;
  uint32_t w;
};

// Pixel-centre sampling: output index i of dn covers source position
// (i + 0.5) * sn / dn - 0.5 within the source span, clamped to [0, sn - 1]. Exact
// integer arithmetic (dimensions are at most 65536, so products stay below 2^45).
std::vector<Tap> make_taps(int source_start, int sn, int dn) {
  std::vector<Tap> taps(static_cast<size_t>(dn));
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
    taps[static_cast<size_t>(i)] = {static_cast<int>(source_start + i0),
                                    static_cast<int>(source_start + i1), w};
  }
  return taps;
}

// The row passes of the process's processor level, taken once.
const rga_scale::RowPasses &passes() {
  static const rga_scale::RowPasses chosen = rga_scale::row_passes(cpu_level());
  return chosen;
}

// ---------------------------------------------------------------- row passes

// The horizontal pass over one plane of the source: `ch` values per output pixel, and the
// rows it produced last, kept for the output rows that need them again. The vector passes'
// plans are made when a row first needs them.
class PlanePass {
 public:
  // Plane rows start at base + r * pitch and hold row_bytes readable bytes.
  PlanePass(std::vector<PixelTap> taps, int ch, const uint8_t *base, size_t pitch,
            size_t row_bytes)
      : taps_(std::move(taps)), ch_(ch), base_(base), pitch_(pitch), row_bytes_(row_bytes) {
    // Every second neighbour unweighted: the value is the first one's, times 2048.
    for (size_t x = 0; x < taps_.size(); ++x) {
      const PixelTap &t = taps_[x];
      nearest_ = nearest_ && (t.weights >> 16) == 0;
      in_order_ = in_order_ && static_cast<size_t>(t.off0) == x * static_cast<size_t>(ch_);
    }
    in_order_ = in_order_ && nearest_;
  }

  // The horizontal values of plane row r; `keep` names a row that must stay available.
  const uint32_t *row(int r, int keep) {
    if (rows_[0] == r) return buf_[0].data();
    if (rows_[1] == r) return buf_[1].data();
    if (buf_[0].empty()) plan_rows();
    const int slot = rows_[0] == keep ? 1 : 0;
    const uint8_t *src = base_ + static_cast<size_t>(r) * pitch_;
    uint32_t *out = buf_[slot].data();
    if (!groups_.empty())
      passes().horizontal_groups(src, groups_.data(), static_cast<int>(groups_.size()), out);
    else if (fast_ > 0)
      passes().horizontal_packed(src, taps_.data(), fast_, ch_, out);
    rga_scale::horizontal_portable(src, taps_.data(), fast_, static_cast<int>(taps_.size()), ch_, out);
    rows_[slot] = r;
    return out;
  }

  // The vertically weighted values of plane rows r0 and r1 (weight w on r1): ch values per
  // output pixel.
  void sample(int r0, int r1, uint32_t w, uint8_t *out) {
    if (w == 0 && nearest_) {
      // Both passes reduce to the first neighbours of row r0: (v * 2048 * 2048 + 2^21) >> 22
      // is v. The same size (the pixels in order) is a copy.
      const uint8_t *src = base_ + static_cast<size_t>(r0) * pitch_;
      if (in_order_) {
        memcpy(out, src, taps_.size() * static_cast<size_t>(ch_));
        return;
      }
      if (picked_ < 0) plan_picks();
      if (!windows_.empty()) passes().pick_bytes(src, windows_.data(), static_cast<int>(windows_.size()), out);
      // The bytes after the runs: the rest of a pixel, then whole pixels.
      const size_t c = static_cast<size_t>(ch_), n = taps_.size() * c;
      size_t b = static_cast<size_t>(picked_);
      for (; b < n && b % c != 0; ++b) out[b] = src[taps_[b / c].off0 + b % c];
      for (size_t x = b / c; x < taps_.size(); ++x)
        for (size_t k = 0; k < c; ++k) out[x * c + k] = src[taps_[x].off0 + k];
      return;
    }
    const uint32_t *h0 = row(r0, r1);
    const uint32_t *h1 = row(r1, r0);
    passes().vertical(h0, h1, w, out, static_cast<int>(taps_.size()) * ch_);
  }

 private:
  // The row buffers and the pixels the vector horizontal pass gives: packed pixels whose
  // second neighbour is the next one (or unweighted) with eight bytes readable from the
  // first, or the groups of luma and chroma values.
  void plan_rows() {
    const size_t n = taps_.size() * static_cast<size_t>(ch_) + 1;
    buf_[0].resize(n);
    buf_[1].resize(n);
    if (ch_ == 3 || ch_ == 4) {
      // The first offsets never decrease, so those pixels are a prefix.
      for (const PixelTap &t : taps_) {
        const bool next_or_unweighted = t.off1 == t.off0 + ch_ || (t.weights >> 16) == 0;
        if (!next_or_unweighted || static_cast<size_t>(t.off0) + 8 > row_bytes_) break;
        ++fast_;
      }
      return;
    }
    groups_.resize(taps_.size() * static_cast<size_t>(ch_) / 4);
    const int made = rga_scale::tap_groups(taps_.data(), static_cast<int>(taps_.size()), ch_, row_bytes_,
                                           groups_.data());
    groups_.resize(static_cast<size_t>(made));
    fast_ = made * 4 / ch_;
  }

  // The windows of the picked bytes.
  void plan_picks() {
    windows_.resize(taps_.size() * static_cast<size_t>(ch_) / 16 * rga_scale::kMaxPickWindows);
    int made = 0;
    picked_ = 16 * rga_scale::pick_windows(taps_.data(), static_cast<int>(taps_.size()), ch_, row_bytes_,
                                           windows_.data(), &made);
    windows_.resize(static_cast<size_t>(made));
  }

  std::vector<PixelTap> taps_;
  int ch_;
  const uint8_t *base_;
  size_t pitch_;
  size_t row_bytes_;
  bool nearest_ = true;   // every tap takes its first neighbour alone
  bool in_order_ = true;  // ... and that is pixel x itself
  int fast_ = 0;          // the pixels the vector horizontal pass gives
  std::vector<rga_scale::TapGroup> groups_;
  int picked_ = -1;  // the bytes the windows give (-1: not planned yet)
  std::vector<rga_scale::PickWindow> windows_;
  int rows_[2] = {-1, -1};
  std::vector<uint32_t> buf_[2];
};

std::vector<PixelTap> pixel_taps(const std::vector<Tap> &xs, int bytes_per_sample, bool pairs) {
  std::vector<PixelTap> taps(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) {
    const Tap &t = xs[i];
    // A 4:2:0 chroma row: each luma neighbour reads the pair of its 2 x 2 block.
    const int a = pairs ? t.i0 / 2 : t.i0, b = pairs ? t.i1 / 2 : t.i1;
    taps[i] = {a * bytes_per_sample, b * bytes_per_sample, (kOne - t.w) | (t.w << 16)};
  }
  return taps;
}

// Sampled source rows in the source's own colour family.
class Sampler {
 public:
  Sampler(const View &src, const std::vector<Tap> &xs)
      : src_(src), width_(static_cast<int>(xs.size())) {
    const size_t row_bytes = static_cast<size_t>(src.width) * layout_pixel_bytes(src.layout);
    const int ch = layout_pixel_bytes(src.layout);
    plane_.reset(new PlanePass(pixel_taps(xs, ch, false), ch, src.src, src.pitch, row_bytes));
    if (src.layout == Layout::kYuv420)
      chroma_.reset(new PlanePass(pixel_taps(xs, 2, true), 2, src.src + src.chroma_off, src.pitch,
                                  static_cast<size_t>((src.width + 1) / 2) * 2));
  }

  // The packed or luma values of an output row straight into out (the source's own
  // layout).
  void plane(const Tap &ty, uint8_t *out) { plane_->sample(ty.i0, ty.i1, ty.w, out); }

  // The luma and the chroma pairs of an output row of a 4:2:0 source: w bytes into luma,
  // 2w into pairs (in the source's order).
  void luma_and_pairs(const Tap &ty, uint8_t *luma, uint8_t *pairs) {
    plane(ty, luma);
    chroma_->sample(ty.i0 / 2, ty.i1 / 2, ty.w, pairs);
  }

  // An output row as four values per pixel: R, G, B, A or Y, U, V, A. Alpha is 255 unless
  // the source carries it; luma-only gives neutral chroma.
  void quad(const Tap &ty, uint8_t *q) {
    const size_t w = static_cast<size_t>(width_);
    switch (src_.layout) {
      case Layout::kRgba:
        plane(ty, q);
        return;
      case Layout::kRgb:
        scratch_.resize(w * 3);
        plane(ty, scratch_.data());
        for (size_t x = 0; x < w; ++x) {
          q[4 * x] = scratch_[3 * x];
          q[4 * x + 1] = scratch_[3 * x + 1];
          q[4 * x + 2] = scratch_[3 * x + 2];
          q[4 * x + 3] = 255;
        }
        return;
      case Layout::kLuma:
        scratch_.resize(w);
        plane(ty, scratch_.data());
        for (size_t x = 0; x < w; ++x) {
          q[4 * x] = scratch_[x];
          q[4 * x + 1] = q[4 * x + 2] = 128;
          q[4 * x + 3] = 255;
        }
        return;
      case Layout::kYuv420: {
        scratch_.resize(w * 3);
        uint8_t *luma = scratch_.data(), *pairs = luma + w;
        plane(ty, luma);
        chroma_->sample(ty.i0 / 2, ty.i1 / 2, ty.w, pairs);
        const size_t u_at = src_.vu_order ? 1 : 0;
        for (size_t x = 0; x < w; ++x) {
          q[4 * x] = luma[x];
          q[4 * x + 1] = pairs[2 * x + u_at];
          q[4 * x + 2] = pairs[2 * x + 1 - u_at];
          q[4 * x + 3] = 255;
        }
        return;
      }
    }
  }

 private:
  const View &src_;
  int width_;
  std::unique_ptr<PlanePass> plane_, chroma_;
  std::vector<uint8_t> scratch_;
};

// ---------------------------------------------------------------- colour and layout

void quads_to_yuv(uint8_t *q, size_t w) {
  for (size_t x = 0; x < w; ++x, q += 4) {
    const Yuv t = rgb_to_yuv(q[0], q[1], q[2]);
    q[0] = static_cast<uint8_t>(t.y);
    q[1] = static_cast<uint8_t>(t.u);
    q[2] = static_cast<uint8_t>(t.v);
  }
}

void quads_to_rgb(uint8_t *q, size_t w) {
  for (size_t x = 0; x < w; ++x, q += 4) {
    const Rgb t = yuv_to_rgb(q[0], q[1], q[2]);
    q[0] = static_cast<uint8_t>(t.r);
    q[1] = static_cast<uint8_t>(t.g);
    q[2] = static_cast<uint8_t>(t.b);
  }
}

// Writes one row of quads (destination family) at (x, y) of a packed or luma destination.
void write_row(const View &dst, int x, int y, const uint8_t *q, size_t w) {
  uint8_t *row = dst.dst + static_cast<size_t>(y) * dst.pitch;
  switch (dst.layout) {
    case Layout::kRgba:
      memcpy(row + static_cast<size_t>(x) * 4, q, w * 4);
      return;
    case Layout::kRgb: {
      uint8_t *o = row + static_cast<size_t>(x) * 3;
      for (size_t i = 0; i < w; ++i) {
        o[3 * i] = q[4 * i];
        o[3 * i + 1] = q[4 * i + 1];
        o[3 * i + 2] = q[4 * i + 2];
      }
      return;
    }
    case Layout::kLuma: {
      uint8_t *o = row + x;
      for (size_t i = 0; i < w; ++i) o[i] = q[4 * i];
      return;
    }
    case Layout::kYuv420:
      return;  // written in pairs of rows
  }
}

// Writes rows y and y + 1 of a 4:2:0 destination from two rows of quads (Y, U, V): every
// 2 x 2 block gets its four luma values and the rounded mean of their chroma.
void write_yuv_rows(const View &dst, int x, int y, const uint8_t *qa, const uint8_t *qb,
                    size_t w) {
  uint8_t *row0 = dst.dst + static_cast<size_t>(y) * dst.pitch + x;
  uint8_t *row1 = row0 + dst.pitch;
  uint8_t *crow = dst.dst + dst.chroma_off + static_cast<size_t>(y / 2) * dst.pitch + x;
  const size_t u_at = dst.vu_order ? 1 : 0;
  for (size_t i = 0; i < w; i += 2) {
    const uint8_t *a = qa + 4 * i, *b = qb + 4 * i;
    row0[i] = a[0];
    row0[i + 1] = a[4];
    row1[i] = b[0];
    row1[i + 1] = b[4];
    crow[i + u_at] = static_cast<uint8_t>((a[1] + a[5] + b[1] + b[5] + 2) >> 2);
    crow[i + 1 - u_at] = static_cast<uint8_t>((a[2] + a[6] + b[2] + b[6] + 2) >> 2);
  }
}

}  // namespace

void scale_views(const View &src, const View &dst, const im_rect &srect, const im_rect &drect) {
  const std::vector<Tap> xs = make_taps(srect.x, srect.width, drect.width);
  const std::vector<Tap> ys = make_taps(srect.y, srect.height, drect.height);
  Sampler sampler(src, xs);
  const size_t w = static_cast<size_t>(drect.width);

  // Same layout, packed or luma: the sampled values are the destination bytes.
  if (src.layout == dst.layout && dst.layout != Layout::kYuv420) {
    const size_t n = static_cast<size_t>(layout_pixel_bytes(dst.layout));
    for (int i = 0; i < drect.height; ++i) {
      uint8_t *out = dst.dst + static_cast<size_t>(drect.y + i) * dst.pitch +
                     static_cast<size_t>(drect.x) * n;
      sampler.plane(ys[static_cast<size_t>(i)], out);
    }
    return;
  }

  // 4:2:0 to packed RGB: the sampled luma and chroma converted straight into the rows.
  if (src.layout == Layout::kYuv420 && (dst.layout == Layout::kRgb || dst.layout == Layout::kRgba)) {
    const int n = layout_pixel_bytes(dst.layout);
    std::vector<uint8_t> samples(w * 3);
    uint8_t *luma = samples.data(), *pairs = luma + w;
    for (int i = 0; i < drect.height; ++i) {
      sampler.luma_and_pairs(ys[static_cast<size_t>(i)], luma, pairs);
      uint8_t *out = dst.dst + static_cast<size_t>(drect.y + i) * dst.pitch + static_cast<size_t>(drect.x) * n;
      passes().yuv_to_rgb(luma, pairs, src.vu_order ? 1 : 0, n, out, static_cast<int>(w));
    }
    return;
  }

  const bool from_yuv = is_yuv(src.layout), to_yuv = is_yuv(dst.layout);
  auto convert = [&](uint8_t *q) {
    if (from_yuv == to_yuv) return;
    if (to_yuv)
      quads_to_yuv(q, w);
    else
      quads_to_rgb(q, w);
  };
  std::vector<uint8_t> qa(w * 4), qb;
  if (dst.layout == Layout::kYuv420) {
    qb.resize(w * 4);
    for (int i = 0; i < drect.height; i += 2) {
      sampler.quad(ys[static_cast<size_t>(i)], qa.data());
      sampler.quad(ys[static_cast<size_t>(i + 1)], qb.data());
      convert(qa.data());
      convert(qb.data());
      write_yuv_rows(dst, drect.x, drect.y + i, qa.data(), qb.data(), w);
    }
    return;
  }
  for (int i = 0; i < drect.height; ++i) {
    sampler.quad(ys[static_cast<size_t>(i)], qa.data());
    convert(qa.data());
    write_row(dst, drect.x, drect.y + i, qa.data(), w);
  }
}

}  // namespace hostrga
