// Intersection over union of two boxes. Header-only: the tracker and the tools' evaluator
// both use it.
#ifndef VANTRA_POSTPROCESS_TRACK_BOX_IOU_H
#define VANTRA_POSTPROCESS_TRACK_BOX_IOU_H

#include <algorithm>
#include <cmath>

namespace vantra_track {

// Boxes as top-left corner and size; 0 when either is empty or the union is not a
// positive finite number.
inline double box_iou(double ax, double ay, double aw, double ah, double bx, double by, double bw, double bh) {
  if (!(aw > 0.0) || !(ah > 0.0) || !(bw > 0.0) || !(bh > 0.0)) return 0.0;
  const double iw = std::min(ax + aw, bx + bw) - std::max(ax, bx);
  const double ih = std::min(ay + ah, by + bh) - std::max(ay, by);
  if (!(iw > 0.0) || !(ih > 0.0)) return 0.0;
  const double inter = iw * ih;
  const double uni = aw * ah + bw * bh - inter;
  if (!(uni > 0.0) || !std::isfinite(uni)) return 0.0;
  return inter / uni;
}

}  // namespace vantra_track

#endif  // VANTRA_POSTPROCESS_TRACK_BOX_IOU_H
