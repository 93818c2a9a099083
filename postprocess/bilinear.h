// Single-channel bilinear resize (8-bit and float) that reproduces cv::resize INTER_LINEAR
// as computed on x86-64, for the whole output or any rectangle of it, with the same bytes on
// every architecture and processor level.
#ifndef VANTRA_POSTPROCESS_BILINEAR_H
#define VANTRA_POSTPROCESS_BILINEAR_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/kernels/bilinear_rows.h"

// Largest source or target side a plan accepts.
constexpr int BILINEAR_MAX_SIDE = 1 << 16;

// How a size pair is resized: equal sizes are copied; an exact 2x reduction of both sides
// averages 2x2 blocks; everything else interpolates between two taps per axis.
enum bilinear_path : int { BILINEAR_INTERPOLATE, BILINEAR_COPY, BILINEAR_HALVE };

// Taps of one axis, one entry per output index (BILINEAR_INTERPOLATE only). Both source
// indices are read, even where the second weight is zero; they never decrease along the axis.
struct bilinear_axis {
  std::vector<int32_t> first;      // source index of the first tap, clamped into the source
  std::vector<int32_t> second;     // source index of the second tap, clamped into the source
  std::vector<int16_t> weight_u8;  // two 11-bit fixed-point weights per output index
  std::vector<float> weight_f32;   // two float weights per output index
};

// Tap geometry of one bilinear resize (single channel), computed once per size pair and
// reusable; also holds the row scratch of the kernels, so one thread at a time uses it.
struct bilinear_plan {
  int src_w = 0, src_h = 0, dst_w = 0, dst_h = 0;
  bilinear_path path = BILINEAR_INTERPOLATE;
  // BILINEAR_HALVE, float: output columns below this one are summed pairwise per row,
  // the rest left to right starting from +0.
  int halve_pairwise_end = 0;
  bilinear_axis x, y;
  // Two horizontally resampled rows, dst_w each; 8-bit rows hold the row value >> 4.
  std::vector<int16_t> rows_u8;
  std::vector<float> rows_f32;
  // The 8-bit horizontal pass's groups of eight outputs, made for each call's window.
  std::vector<bilinear_rows::TapGroup> groups_u8;
};

// Fills the plan for a src_w x src_h -> dst_w x dst_h resize; false for sizes <= 0 or above
// BILINEAR_MAX_SIDE (or when memory runs out), leaving the plan empty.
bool bilinear_plan_init(bilinear_plan* plan, int src_w, int src_h, int dst_w, int dst_h);

// Source columns [*s0, *s1) read by output columns [d0, d1); likewise rows. The range is
// clipped to the output; an empty one gives 0, 0.
void bilinear_src_cols(const bilinear_plan& plan, int d0, int d1, int* s0, int* s1);
void bilinear_src_rows(const bilinear_plan& plan, int d0, int d1, int* s0, int* s1);

// Computes output pixels [x0,x1) x [y0,y1) of the full resize, bit for bit the same as
// those pixels of the whole output. Source view: full-image pixel (x, y) is at
// src[(y - src_y0) * src_stride + (x - src_x0)]; only the pixels in the spans above are
// read. Output pixel (x, y) goes to dst[(y - y0) * dst_stride + (x - x0)]. A rectangle
// that is empty or leaves the output writes nothing.
void bilinear_resize_u8(bilinear_plan& plan, const uint8_t* src, ptrdiff_t src_stride, int src_x0, int src_y0,
                        uint8_t* dst, ptrdiff_t dst_stride, int x0, int y0, int x1, int y1);
void bilinear_resize_f32(bilinear_plan& plan, const float* src, ptrdiff_t src_stride, int src_x0, int src_y0,
                         float* dst, ptrdiff_t dst_stride, int x0, int y0, int x1, int y1);

// Columns [x0, x1) and rows [y0, y1) of a window, relative to its corner; empty when x0 >= x1.
struct bilinear_rect {
  int x0, y0, x1, y1;
  bool empty() const { return x0 >= x1; }
};

// bilinear_resize_u8 in one pass with the limit of a mask: each output pixel is written as
// 255 where the resize gives a non-zero value and 0 elsewhere, and the rectangle of those
// pixels, relative to (x0, y0), is returned (empty when there is none, or when the window
// writes nothing).
bilinear_rect bilinear_resize_u8_limited(bilinear_plan& plan, const uint8_t* src, ptrdiff_t src_stride, int src_x0,
                                         int src_y0, uint8_t* dst, ptrdiff_t dst_stride, int x0, int y0, int x1,
                                         int y1);

#endif  // VANTRA_POSTPROCESS_BILINEAR_H
