// Seeded synthetic clips for tracking: objects that move, cross, hide and come back, seen
// through a noisy detector (dropped, jittered and weak detections), with their ground truth.
#ifndef VANTRA_TESTS_SUPPORT_TRACK_SCENES_H
#define VANTRA_TESTS_SUPPORT_TRACK_SCENES_H

#include <cstdint>
#include <vector>

#include "tools/seg_mot_eval.h"
#include "vantra.h"

struct TrackSceneParams {
  uint32_t seed = 1;
  int frames = 150;
  int objects = 8;
  int width = 1280, height = 720;
  int classes = 1;             // class ids 0 .. classes - 1
  bool crossing = false;       // objects in pairs on one line, moving towards each other
  int max_hidden_frames = 0;   // each object hides once for up to this many frames
  double drop_rate = 0.0;      // detections dropped at random
  double jitter_px = 0.0;      // each box edge moved by up to this much
  double weak_rate = 0.0;      // detections given a score of 0.15 .. 0.45
};

// One frame: the true boxes of the visible objects, and the detector's result (masks are
// ellipses in the boxes, owned by the frame).
struct TrackSceneFrame {
  std::vector<MotBox> truth;
  vantra_result result;
  std::vector<std::vector<uint8_t>> masks;
};

class TrackScene {
 public:
  explicit TrackScene(const TrackSceneParams& params);
  int frames() const { return params_.frames; }
  // Builds frame k (0-based); the same k always gives the same frame.
  void frame(int k, TrackSceneFrame* out) const;

 private:
  struct Object {
    double x, y, vx, vy, w, h;
    int class_id;
    int hide_start, hide_length;
  };
  TrackSceneParams params_;
  std::vector<Object> objects_;
};

// Runs a tracker over the scene and scores it against the truth.
MotFigures run_track_scene(const TrackScene& scene, const vantra_tracker_params& params);

#endif  // VANTRA_TESTS_SUPPORT_TRACK_SCENES_H
