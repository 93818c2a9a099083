// The standard figures of multi-object tracking (MOTA, IDF1, ID switches, fragmentations)
// of a tracker's boxes against ground truth, frame by frame.
#ifndef VANTRA_TOOLS_SEG_MOT_EVAL_H
#define VANTRA_TOOLS_SEG_MOT_EVAL_H

#include <vector>

struct MotBox {
  int id;
  double x, y, w, h;  // top-left corner and size
};

struct MotFrame {
  std::vector<MotBox> truth;
  std::vector<MotBox> tracks;  // boxes with no track (id 0) are left out by the caller
};

struct MotFigures {
  long truth_boxes = 0, track_boxes = 0;
  long matches = 0, false_positives = 0, misses = 0, id_switches = 0, fragmentations = 0;
  long id_true_positives = 0;
  double mota = 0.0;  // 1 - (misses + false positives + switches) / truth boxes
  double idf1 = 0.0;  // 2 IDTP / (truth boxes + track boxes), ids matched once for the whole clip
};

// Boxes match when their IoU is at least iou_threshold. A match kept from the previous
// frame stays while it still overlaps enough; the rest are matched by least total 1 - IoU.
MotFigures evaluate_mot(const std::vector<MotFrame>& frames, double iou_threshold = 0.5);

#endif  // VANTRA_TOOLS_SEG_MOT_EVAL_H
