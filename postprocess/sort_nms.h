// The box overlap of both decoders' suppression, inline so that the suppression loops keep
// it in registers (CalculateOverlap, in postprocess.h, is the same function out of line).
#ifndef VANTRA_POSTPROCESS_SORT_NMS_H
#define VANTRA_POSTPROCESS_SORT_NMS_H

namespace overlap_detail {

// fminf / fmaxf as comparisons: a NaN operand yields the other one (NaN only when both are).
// Equal operands give the first; the sign of a zero minimum or maximum never reaches the
// overlap, which adds 1 to their difference.
inline float min_number(float a, float b) { return (b < a || a != a) ? b : a; }
inline float max_number(float a, float b) { return (b > a || a != a) ? b : a; }
// fmax(0.0, v): 0 for NaN and for either zero.
inline double at_least_zero(double v) { return v > 0.0 ? v : 0.0; }

}  // namespace overlap_detail

// Intersection over union of two boxes given by their corners, with the one-pixel inclusive
// convention: corner minima and maxima and their difference in single precision, the +1
// and the clamp at 0 in double; the union in double, stored as float; 0 when it is not
// positive.
inline float box_overlap(float xmin0, float ymin0, float xmax0, float ymax0, float xmin1, float ymin1, float xmax1,
                         float ymax1) {
  using namespace overlap_detail;
  const float iw = min_number(xmax0, xmax1) - max_number(xmin0, xmin1);
  const float ih = min_number(ymax0, ymax1) - max_number(ymin0, ymin1);
  const float w = static_cast<float>(at_least_zero(static_cast<double>(iw) + 1.0));
  const float h = static_cast<float>(at_least_zero(static_cast<double>(ih) + 1.0));
  const float i = w * h;
  const float dx0 = xmax0 - xmin0;
  const float dy0 = ymax0 - ymin0;
  const float dx1 = xmax1 - xmin1;
  const float dy1 = ymax1 - ymin1;
  const double area0 = (static_cast<double>(dx0) + 1.0) * (static_cast<double>(dy0) + 1.0);
  const double area1 = (static_cast<double>(dx1) + 1.0) * (static_cast<double>(dy1) + 1.0);
  const float u = static_cast<float>(area0 + area1 - static_cast<double>(i));
  if (u <= 0.0f) return 0.0f;
  return i / u;
}

#endif  // VANTRA_POSTPROCESS_SORT_NMS_H
