// The CPU bilinear scaler of interleaved 8-bit planes: per-column taps, the gathered bytes
// of each source row, and the weighting of four neighbours in float (the portable row here,
// the x86-64 and AArch64 rows in x86/ and arm/).
#include "utils/kernels/image_scale.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "utils/kernels/image_scale_rows.h"

namespace image_scale {

namespace {

// One output column or row: the source sample at or before the position (near), its
// neighbour (far: the next one, or the previous one at the last sample) and the weight of
// the far one.
struct Tap {
  int near_index;
  int far_index;
  float weight;
};

Tap tap_at(int i, float ratio, int crop_start, int last) {
  const float t = static_cast<float>(i) * ratio;
  const float ti = std::trunc(t);
  int a = crop_start + static_cast<int>(ti);
  if (a > last) a = last;
  int b = (a == last) ? a - 1 : a + 1;
  if (b < 0) b = 0;
  return {a, b, t - ti};
}

using WeighRow = void (*)(const unsigned char* n1, const unsigned char* f1,
                          const unsigned char* n2, const unsigned char* f2, const float* fx,
                          const float* ifx, float fy, float ify, unsigned char* out, int n);

// The row weighting of the level; the portable one where this machine cannot run it.
WeighRow weigh_row_at(CpuLevel level) {
  if (!cpu_level_runs(level)) return weigh_row_portable;
  switch (level) {
    case CpuLevel::kPortable:
      return weigh_row_portable;
    case CpuLevel::kAvx2:
#if defined(__x86_64__)
      return weigh_row_avx2;
#else
      return weigh_row_portable;
#endif
    case CpuLevel::kNeon:
#if defined(__aarch64__)
      return weigh_row_neon;
#else
      return weigh_row_portable;
#endif
  }
  return weigh_row_portable;
}

// ---------------------------------------------------------------- the row-by-row scaler

// Gathers of three-byte pixels copy four bytes: one spare byte after the last element.
constexpr size_t kSpare = 4;

// The taps of every element (pixel j, channel c at k = j * channels + c) of an output row.
struct ColumnTaps {
  int32_t* near_offset;  // byte offset in a source row of the element's near sample
  int32_t* far_offset;
  float* fx;   // weight of the far sample
  float* ifx;  // 1 - fx
  int pixels;
  int word_pixels;  // leading pixels whose samples can be read as four-byte words
};

// The near and far bytes of every element of one source row.
struct GatheredRow {
  int row;
  unsigned char* near_bytes;
  unsigned char* far_bytes;
};

void gather(const unsigned char* row, const ColumnTaps& taps, int channels, GatheredRow* out) {
  // Locals, so that the byte stores cannot make the compiler reload the arrays.
  const int32_t* near_offset = taps.near_offset;
  const int32_t* far_offset = taps.far_offset;
  unsigned char* near_bytes = out->near_bytes;
  unsigned char* far_bytes = out->far_bytes;
  int j = 0;
  if (channels == 3 || channels == 4) {
    // Whole pixels as four-byte words, the far sample being the next pixel; with three
    // channels the fourth byte is the next pixel's first, overwritten by the next copy (or
    // landing in the spare byte).
    const int words = taps.word_pixels;
    for (; j < words; j++) {
      const int k = j * channels;
      const unsigned char* p = row + near_offset[k];
      std::memcpy(near_bytes + k, p, 4);
      std::memcpy(far_bytes + k, p + channels, 4);
    }
  }
  const int n = taps.pixels * channels;
  for (int k = j * channels; k < n; k++) {
    near_bytes[k] = row[near_offset[k]];
    far_bytes[k] = row[far_offset[k]];
  }
}

bool overlaps(const unsigned char* a, size_t a_bytes, const unsigned char* b, size_t b_bytes) {
  const uintptr_t a0 = reinterpret_cast<uintptr_t>(a);
  const uintptr_t b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + b_bytes && b0 < a0 + a_bytes;
}

// Pixel by pixel in row order, for a box that shares memory with the source.
void scale_plane_reference(const unsigned char* src, int src_width, int src_height, int channels,
                           int crop_x, int crop_y, int crop_width, int crop_height,
                           unsigned char* dst, int dst_width, int box_x, int box_y, int box_width,
                           int box_height) {
  const float ratio_x = static_cast<float>(crop_width) / static_cast<float>(box_width);
  const float ratio_y = static_cast<float>(crop_height) / static_cast<float>(box_height);
  const size_t src_row = static_cast<size_t>(src_width) * channels;
  const size_t dst_row = static_cast<size_t>(dst_width) * channels;
  const int last_x = src_width - 1;
  const int last_y = src_height - 1;

  for (int i = 0; i < box_height; i++) {
    const Tap ty = tap_at(i, ratio_y, crop_y, last_y);
    const float fy = ty.weight;
    const unsigned char* row1 = src + static_cast<size_t>(ty.near_index) * src_row;
    const unsigned char* row2 = src + static_cast<size_t>(ty.far_index) * src_row;
    unsigned char* out =
        dst + static_cast<size_t>(box_y + i) * dst_row + static_cast<size_t>(box_x) * channels;

    for (int j = 0; j < box_width; j++) {
      const Tap tx = tap_at(j, ratio_x, crop_x, last_x);
      const float fx = tx.weight;
      const unsigned char* p11 = row1 + static_cast<size_t>(tx.near_index) * channels;
      const unsigned char* p21 = row1 + static_cast<size_t>(tx.far_index) * channels;
      const unsigned char* p12 = row2 + static_cast<size_t>(tx.near_index) * channels;
      const unsigned char* p22 = row2 + static_cast<size_t>(tx.far_index) * channels;
      for (int c = 0; c < channels; c++) {
        out[static_cast<size_t>(j) * channels + c] =
            weigh(static_cast<float>(p11[c]), static_cast<float>(p21[c]),
                  static_cast<float>(p12[c]), static_cast<float>(p22[c]), fx, 1.0f - fx, fy,
                  1.0f - fy);
      }
    }
  }
}

}  // namespace

void weigh_row_portable(const unsigned char* n1, const unsigned char* f1,
                        const unsigned char* n2, const unsigned char* f2, const float* fx,
                        const float* ifx, float fy, float ify, unsigned char* out, int n) {
  for (int k = 0; k < n; k++) {
    out[k] = weigh(static_cast<float>(n1[k]), static_cast<float>(f1[k]),
                   static_cast<float>(n2[k]), static_cast<float>(f2[k]), fx[k], ifx[k], fy, ify);
  }
}

void scale_plane(const unsigned char* src, int src_width, int src_height, int channels,
                 int crop_x, int crop_y, int crop_width, int crop_height, unsigned char* dst,
                 int dst_width, int box_x, int box_y, int box_width, int box_height,
                 CpuLevel level) {
  const size_t src_row = static_cast<size_t>(src_width) * channels;
  const size_t dst_row = static_cast<size_t>(dst_width) * channels;
  // Rows are gathered before the rows written from them: with shared memory only the
  // pixel-by-pixel order gives the same bytes.
  const size_t written = static_cast<size_t>(box_height - 1) * dst_row +
                         static_cast<size_t>(box_width) * channels;
  if (channels < 1 || channels > 4 ||
      overlaps(src, src_row * static_cast<size_t>(src_height),
               dst + static_cast<size_t>(box_y) * dst_row + static_cast<size_t>(box_x) * channels,
               written)) {
    scale_plane_reference(src, src_width, src_height, channels, crop_x, crop_y, crop_width,
                          crop_height, dst, dst_width, box_x, box_y, box_width, box_height);
    return;
  }
  const WeighRow weigh_row = weigh_row_at(level);

  const float ratio_x = static_cast<float>(crop_width) / static_cast<float>(box_width);
  const float ratio_y = static_cast<float>(crop_height) / static_cast<float>(box_height);
  const int last_x = src_width - 1;
  const int last_y = src_height - 1;

  // One block for the taps of the whole output row and two gathered source rows, so that
  // every source row is read in one sweep. Without the memory the pixel-by-pixel order
  // gives the same bytes.
  const size_t n = static_cast<size_t>(box_width) * channels;
  std::unique_ptr<unsigned char[]> block(
      new (std::nothrow) unsigned char[n * (2 * sizeof(int32_t) + 2 * sizeof(float)) +
                                       4 * (n + kSpare)]);
  if (!block) {
    scale_plane_reference(src, src_width, src_height, channels, crop_x, crop_y, crop_width,
                          crop_height, dst, dst_width, box_x, box_y, box_width, box_height);
    return;
  }
  ColumnTaps taps;
  taps.near_offset = reinterpret_cast<int32_t*>(block.get());
  taps.far_offset = taps.near_offset + n;
  taps.fx = reinterpret_cast<float*>(taps.far_offset + n);
  taps.ifx = taps.fx + n;
  taps.pixels = box_width;
  taps.word_pixels = 0;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(taps.ifx + n);
  GatheredRow rows[2];
  for (GatheredRow& r : rows) {
    r.row = -1;
    r.near_bytes = bytes;
    r.far_bytes = bytes + n + kSpare;
    bytes += 2 * (n + kSpare);
  }

  for (int j = 0; j < box_width; j++) {
    const Tap tx = tap_at(j, ratio_x, crop_x, last_x);
    const float ifx = 1.0f - tx.weight;
    for (int c = 0; c < channels; c++) {
      const size_t k = static_cast<size_t>(j) * channels + c;
      taps.near_offset[k] = tx.near_index * channels + c;
      taps.far_offset[k] = tx.far_index * channels + c;
      taps.fx[k] = tx.weight;
      taps.ifx[k] = ifx;
    }
    // Up to two pixels before the row's last, the far sample is the next pixel and a word
    // read at either stays inside the row; the near index never decreases along a row, so
    // these pixels are a prefix.
    if (tx.near_index <= last_x - 2) taps.word_pixels = j + 1;
  }

  // The slot holding source row r, gathered unless it is there already; `keep` names a row
  // that must stay.
  auto fetch = [&](int r, int keep) -> const GatheredRow& {
    if (rows[0].row == r) return rows[0];
    if (rows[1].row == r) return rows[1];
    GatheredRow& slot = rows[0].row == keep ? rows[1] : rows[0];
    gather(src + static_cast<size_t>(r) * src_row, taps, channels, &slot);
    slot.row = r;
    return slot;
  };
  for (int i = 0; i < box_height; i++) {
    const Tap ty = tap_at(i, ratio_y, crop_y, last_y);
    const GatheredRow& first = fetch(ty.near_index, ty.far_index);
    const GatheredRow& second = fetch(ty.far_index, ty.near_index);
    unsigned char* out =
        dst + static_cast<size_t>(box_y + i) * dst_row + static_cast<size_t>(box_x) * channels;
    weigh_row(first.near_bytes, first.far_bytes, second.near_bytes, second.far_bytes, taps.fx,
              taps.ifx, ty.weight, 1.0f - ty.weight, out, static_cast<int>(n));
  }
}

}  // namespace image_scale
