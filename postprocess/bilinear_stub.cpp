// TEMPORARY STUB (not committed)
#include "postprocess/bilinear.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
// Resizes by handing the work to cv::resize. Plan setup stores the four sizes and refuses those
// that are not positive. Each resize call then works out which source pixels its output rectangle
// needs, copies them into a full-size image, resizes that whole image and copies the rectangle
// out.
bool bilinear_plan_init(bilinear_plan* p, int sw, int sh, int dw, int dh) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return false;
  p->src_w = sw; p->src_h = sh; p->dst_w = dw; p->dst_h = dh; return true;
}
static void span(int s, int d, int d0, int d1, int* s0, int* s1) {
  if (d0 >= d1) { *s0 = *s1 = 0; return; }
  double scale = 1.0 / ((double)d / s);
  // Pixel centres are aligned: going from 4 to 8, output 0 falls at -0.25, so its tap is -1 until
  // the clamp below makes it 0. The last tap gets +2, one for the second tap and one for the
  // exclusive end.
  auto tap = [&](int dx) { float f = (float)((dx + 0.5) * scale - 0.5); int i = (int)std::floor(f); return i; };
  int a = tap(d0), b = tap(d1 - 1) + 2;
  if (2 * d == s) { a = 2 * d0; b = 2 * d1; }
  *s0 = std::max(0, std::min(a, s - 1)); *s1 = std::min(s, std::max(b, 1));
  if (*s1 <= *s0) *s1 = *s0 + 1;
}
void bilinear_src_cols(const bilinear_plan& p, int d0, int d1, int* s0, int* s1) { span(p.src_w, p.dst_w, d0, d1, s0, s1); }
void bilinear_src_rows(const bilinear_plan& p, int d0, int d1, int* s0, int* s1) { span(p.src_h, p.dst_h, d0, d1, s0, s1); }
// T must be the element type that type names, because at<T> does no conversion.
template <typename T>
static void run(bilinear_plan& p, const T* src, ptrdiff_t ss, int sx0, int sy0, T* dst, ptrdiff_t ds, int x0, int y0, int x1, int y1, int type) {
  if (x0 >= x1 || y0 >= y1) return;
  int a, b, c, d; bilinear_src_cols(p, x0, x1, &a, &b); bilinear_src_rows(p, y0, y1, &c, &d);
  // Resizing at full size keeps each output pixel's sampling position the same whatever rectangle
  // is asked for.
  cv::Mat full(p.src_h, p.src_w, type, cv::Scalar(0));
  for (int y = c; y < d; y++) for (int x = a; x < b; x++) full.at<T>(y, x) = src[(y - sy0) * ss + (x - sx0)];
  cv::Mat out; cv::resize(full, out, cv::Size(p.dst_w, p.dst_h), 0, 0, cv::INTER_LINEAR);
  for (int y = y0; y < y1; y++) for (int x = x0; x < x1; x++) dst[(y - y0) * ds + (x - x0)] = out.at<T>(y, x);
}
void bilinear_resize_u8(bilinear_plan& p, const uint8_t* src, ptrdiff_t ss, int sx0, int sy0, uint8_t* dst, ptrdiff_t ds, int x0, int y0, int x1, int y1) { run(p, src, ss, sx0, sy0, dst, ds, x0, y0, x1, y1, CV_8UC1); }
void bilinear_resize_f32(bilinear_plan& p, const float* src, ptrdiff_t ss, int sx0, int sy0, float* dst, ptrdiff_t ds, int x0, int y0, int x1, int y1) { run(p, src, ss, sx0, sy0, dst, ds, x0, y0, x1, y1, CV_32FC1); }
