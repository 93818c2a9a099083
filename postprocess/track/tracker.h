// Multi-object tracking of one stream of results: ids that follow objects from frame to
// frame, by two rounds of matching predicted boxes to detections (confident ones first,
// then weak ones for the tracks left over).
#ifndef VANTRA_POSTPROCESS_TRACK_TRACKER_H
#define VANTRA_POSTPROCESS_TRACK_TRACKER_H

#include <cstdint>
#include <utility>
#include <vector>

#include "postprocess/track/kalman_box.h"

namespace vantra_track {

struct TrackerSettings {
  float high_threshold = 0.5f;
  float low_threshold = 0.1f;
  float new_track_threshold = 0.6f;
  float match_threshold = 0.8f;
  int track_buffer = 30;
  bool per_class = true;
  bool mask_iou = false;
};

// One detection of a frame. mask (optional) is mask_width x mask_height bytes, non-zero
// inside, its rows mask_stride apart, placed at (mask_x, mask_y) in the image.
struct Detection {
  float x, y, w, h;  // top-left corner and size
  float score;
  int class_id;
  const uint8_t* mask = nullptr;
  int mask_x = 0, mask_y = 0, mask_width = 0, mask_height = 0, mask_stride = 0;
};

// A detection's outcome and the frame's lists, filled by Tracker::update.
struct FrameTracks {
  std::vector<int32_t> ids;        // per detection: the track id, 0 for none
  std::vector<int32_t> lost_ids;   // seen last frame, not in this one
  std::vector<int32_t> ended_ids;  // given up this frame
};

class Tracker {
 public:
  explicit Tracker(const TrackerSettings& settings) : settings_(settings) {}
  // Advances one frame. Throws std::bad_alloc (the caller resets then).
  void update(const std::vector<Detection>& detections, FrameTracks* out);
  void reset();

 private:
  enum class State { kNew, kTracked, kLost };
  struct Track {
    int32_t id = 0;  // given when the track is confirmed
    State state = State::kNew;
    bool activated = false;
    KalmanBox filter;
    int class_id = 0;
    float score = 0.0f;
    int start_frame = 0, last_frame = 0;
    // The mask of the last match, and the box centre it was seen at (mask IoU only).
    std::vector<uint8_t> mask;
    int mask_x = 0, mask_y = 0, mask_width = 0, mask_height = 0;
    int64_t mask_area = 0;
    double mask_cx = 0.0, mask_cy = 0.0;
  };

  double cost(const Track& t, const Detection& d, bool fuse_score) const;
  void match(std::vector<int>& track_idx, std::vector<int>& det_idx, const std::vector<Detection>& dets,
             double limit, bool fuse_score, std::vector<std::pair<int, int>>* matched);
  void assign(Track& t, const Detection& d, bool fresh_filter);
  void confirm(Track& t);

  TrackerSettings settings_;
  std::vector<Track> tracks_;
  int frame_ = 0;
  int32_t next_id_ = 1;
  // The frame being matched, and its detections' mask areas (mask IoU only).
  const Detection* detections_ = nullptr;
  std::vector<int64_t> detection_mask_area_;
};

}  // namespace vantra_track

#endif  // VANTRA_POSTPROCESS_TRACK_TRACKER_H
