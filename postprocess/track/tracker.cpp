// Multi-object tracking by two rounds of association. Each frame: the tracks predict their
// boxes; confident detections are matched to every track (score-weighted IoU, optimal
// assignment); the tracks left over that were seen last frame get a second chance with the
// weak detections; tracks still unmatched are lost, and given up after the buffer; tracks
// started last frame are confirmed by a match now (or dropped); confident detections left
// over start tracks.
#include "postprocess/track/tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "postprocess/track/assignment.h"
#include "postprocess/track/box_iou.h"

namespace vantra_track {
namespace {

// Fixed limits of the later rounds, as usual for this method: weak detections and
// unconfirmed tracks.
constexpr double kWeakMatchLimit = 0.5;
constexpr double kUnconfirmedMatchLimit = 0.7;
// A lost track that overlaps a tracked one this much is the same object: given up.
constexpr double kDuplicateIou = 0.85;
// Lost tracks kept at most (the oldest go first), so that a stream of unmatched
// detections cannot grow the tracker without bound.
constexpr size_t kMaxLostTracks = 2048;

bool usable(const Detection& d) {
  if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.w) || !std::isfinite(d.h) ||
      !std::isfinite(d.score))
    return false;
  if (!(d.w > 0.0f) || !(d.h > 0.0f)) return false;
  // The filter's measurement must be finite too (an aspect of w / h for a sliver).
  const double aspect = static_cast<double>(d.w) / d.h;
  return std::isfinite(aspect) && std::isfinite(static_cast<double>(d.x) + d.w) &&
         std::isfinite(static_cast<double>(d.y) + d.h);
}

void measurement(const Detection& d, double z[4]) {
  z[0] = static_cast<double>(d.x) + static_cast<double>(d.w) / 2.0;
  z[1] = static_cast<double>(d.y) + static_cast<double>(d.h) / 2.0;
  z[2] = static_cast<double>(d.w) / static_cast<double>(d.h);
  z[3] = static_cast<double>(d.h);
}

bool has_mask(const Detection& d) {
  return d.mask != nullptr && d.mask_width > 0 && d.mask_height > 0 && d.mask_stride >= d.mask_width;
}

int64_t mask_area(const Detection& d) {
  int64_t n = 0;
  for (int r = 0; r < d.mask_height; r++) {
    const uint8_t* row = d.mask + static_cast<size_t>(r) * d.mask_stride;
    for (int c = 0; c < d.mask_width; c++) n += row[c] != 0;
  }
  return n;
}

}  // namespace

double Tracker::cost(const Track& t, const Detection& d, bool fuse_score) const {
  if (settings_.per_class && t.class_id != d.class_id) return std::numeric_limits<double>::infinity();
  const double h = t.filter.mean[3];
  const double w = t.filter.mean[2] * h;
  const double x = t.filter.mean[0] - w / 2.0, y = t.filter.mean[1] - h / 2.0;
  double sim = box_iou(x, y, w, h, d.x, d.y, d.w, d.h);
  // Objects that cross share much of their boxes but little of their masks: compare the
  // track's last mask, moved as its box is predicted to move, with the detection's.
  if (sim > 0.0 && settings_.mask_iou && !t.mask.empty() && has_mask(d)) {
    const int dx = static_cast<int>(std::lround(t.filter.mean[0] - t.mask_cx));
    const int dy = static_cast<int>(std::lround(t.filter.mean[1] - t.mask_cy));
    const int tx = t.mask_x + dx, ty = t.mask_y + dy;
    const int x0 = std::max(tx, d.mask_x), y0 = std::max(ty, d.mask_y);
    const int x1 = std::min(tx + t.mask_width, d.mask_x + d.mask_width);
    const int y1 = std::min(ty + t.mask_height, d.mask_y + d.mask_height);
    int64_t inter = 0;
    for (int r = y0; r < y1; r++) {
      const uint8_t* a = t.mask.data() + static_cast<size_t>(r - ty) * t.mask_width + (x0 - tx);
      const uint8_t* b = d.mask + static_cast<size_t>(r - d.mask_y) * d.mask_stride + (x0 - d.mask_x);
      for (int i = 0; i < x1 - x0; i++) inter += (a[i] != 0) & (b[i] != 0);
    }
    const int64_t uni = t.mask_area + detection_mask_area_[&d - detections_] - inter;
    sim = uni > 0 ? static_cast<double>(inter) / static_cast<double>(uni) : 0.0;
  }
  if (fuse_score) sim = sim * d.score;
  return 1.0 - sim;
}

// Matches tracks to detections (indices into tracks_ and the frame's detections) and
// removes the matched ones from both index lists.
void Tracker::match(std::vector<int>& track_idx, std::vector<int>& det_idx, const std::vector<Detection>& dets,
                    double limit, bool fuse_score, std::vector<std::pair<int, int>>* matched) {
  matched->clear();
  const int rows = static_cast<int>(track_idx.size()), cols = static_cast<int>(det_idx.size());
  if (rows == 0 || cols == 0) return;
  std::vector<double> c(static_cast<size_t>(rows) * cols);
  for (int r = 0; r < rows; r++)
    for (int k = 0; k < cols; k++)
      c[static_cast<size_t>(r) * cols + k] = cost(tracks_[track_idx[r]], dets[det_idx[k]], fuse_score);
  const std::vector<int> m = solve_sparse(c, rows, cols, limit);
  std::vector<char> det_taken(cols, 0);
  std::vector<int> rest_tracks;
  for (int r = 0; r < rows; r++) {
    if (m[r] >= 0) {
      matched->emplace_back(track_idx[r], det_idx[m[r]]);
      det_taken[m[r]] = 1;
    } else {
      rest_tracks.push_back(track_idx[r]);
    }
  }
  std::vector<int> rest_dets;
  for (int k = 0; k < cols; k++)
    if (!det_taken[k]) rest_dets.push_back(det_idx[k]);
  track_idx.swap(rest_tracks);
  det_idx.swap(rest_dets);
}

void Tracker::assign(Track& t, const Detection& d, bool fresh_filter) {
  double z[4];
  measurement(d, z);
  if (fresh_filter || !kalman_update(&t.filter, z)) kalman_initiate(&t.filter, z);
  t.state = State::kTracked;
  t.last_frame = frame_;
  t.score = d.score;
  t.class_id = d.class_id;
  t.mask.clear();
  if (settings_.mask_iou && has_mask(d)) {
    t.mask.resize(static_cast<size_t>(d.mask_width) * d.mask_height);
    for (int r = 0; r < d.mask_height; r++)
      std::copy(d.mask + static_cast<size_t>(r) * d.mask_stride,
                d.mask + static_cast<size_t>(r) * d.mask_stride + d.mask_width,
                t.mask.begin() + static_cast<size_t>(r) * d.mask_width);
    t.mask_x = d.mask_x;
    t.mask_y = d.mask_y;
    t.mask_width = d.mask_width;
    t.mask_height = d.mask_height;
    t.mask_area = detection_mask_area_[&d - detections_];
    t.mask_cx = z[0];
    t.mask_cy = z[1];
  }
}

void Tracker::confirm(Track& t) {
  if (t.activated) return;
  t.activated = true;
  t.id = next_id_++;
}

void Tracker::update(const std::vector<Detection>& dets, FrameTracks* out) {
  frame_++;
  out->ids.assign(dets.size(), 0);
  out->lost_ids.clear();
  out->ended_ids.clear();
  detections_ = dets.data();
  detection_mask_area_.assign(dets.size(), 0);

  std::vector<int> high, low;
  for (size_t i = 0; i < dets.size(); i++) {
    const Detection& d = dets[i];
    if (!usable(d)) continue;
    if (d.score >= settings_.high_threshold) {
      high.push_back(static_cast<int>(i));
    } else if (d.score >= settings_.low_threshold) {
      low.push_back(static_cast<int>(i));
    } else {
      continue;
    }
    if (settings_.mask_iou && has_mask(d)) detection_mask_area_[i] = mask_area(d);
  }

  // Confirmed tracks, tracked or lost, predict their boxes; a lost track stops growing.
  std::vector<int> pool, unconfirmed;
  for (size_t i = 0; i < tracks_.size(); i++) {
    Track& t = tracks_[i];
    if (!t.activated) {
      unconfirmed.push_back(static_cast<int>(i));
      continue;
    }
    if (t.state != State::kTracked) t.filter.mean[7] = 0.0;
    kalman_predict(&t.filter);
    pool.push_back(static_cast<int>(i));
  }

  std::vector<std::pair<int, int>> matched;
  // Round one: confident detections against every confirmed track.
  match(pool, high, dets, settings_.match_threshold, true, &matched);
  for (const auto& m : matched) {
    assign(tracks_[m.first], dets[m.second], false);
    out->ids[m.second] = tracks_[m.first].id;
  }
  // Round two: the tracks seen last frame that are left, against the weak detections.
  std::vector<int> recent;
  for (int ti : pool)
    if (tracks_[ti].state == State::kTracked) recent.push_back(ti);
  match(recent, low, dets, kWeakMatchLimit, false, &matched);
  for (const auto& m : matched) {
    assign(tracks_[m.first], dets[m.second], false);
    out->ids[m.second] = tracks_[m.first].id;
  }
  for (int ti : recent) {
    tracks_[ti].state = State::kLost;
    out->lost_ids.push_back(tracks_[ti].id);
  }
  // Tracks started last frame: confirmed by a confident detection, dropped otherwise.
  match(unconfirmed, high, dets, kUnconfirmedMatchLimit, true, &matched);
  for (const auto& m : matched) {
    Track& t = tracks_[m.first];
    assign(t, dets[m.second], false);
    confirm(t);
    out->ids[m.second] = t.id;
  }
  std::vector<char> drop(tracks_.size(), 0);
  for (int ti : unconfirmed) drop[ti] = 1;
  // Confident detections left over start tracks; on a stream's first frame they count at once.
  for (int di : high) {
    const Detection& d = dets[di];
    if (!(d.score >= settings_.new_track_threshold)) continue;
    Track t;
    t.start_frame = frame_;
    assign(t, d, true);
    if (frame_ == 1) {
      confirm(t);
      out->ids[di] = t.id;
    }
    tracks_.push_back(std::move(t));
    drop.push_back(0);
  }
  // Lost tracks beyond the buffer, or on a tracked one, are given up; so are the oldest
  // lost tracks beyond the cap.
  std::vector<int> lost;
  for (size_t i = 0; i < tracks_.size(); i++) {
    const Track& t = tracks_[i];
    if (drop[i] || t.state != State::kLost) continue;
    bool end = frame_ - t.last_frame > settings_.track_buffer;
    for (size_t j = 0; !end && j < tracks_.size(); j++) {
      const Track& o = tracks_[j];
      if (drop[j] || o.state != State::kTracked || !o.activated || o.last_frame != frame_) continue;
      const double th = t.filter.mean[3], tw = t.filter.mean[2] * th;
      const double oh = o.filter.mean[3], ow = o.filter.mean[2] * oh;
      end = box_iou(t.filter.mean[0] - tw / 2, t.filter.mean[1] - th / 2, tw, th, o.filter.mean[0] - ow / 2,
                    o.filter.mean[1] - oh / 2, ow, oh) > kDuplicateIou;
    }
    if (end) {
      drop[i] = 1;
      out->ended_ids.push_back(t.id);
    } else {
      lost.push_back(static_cast<int>(i));
    }
  }
  if (lost.size() > kMaxLostTracks) {
    std::stable_sort(lost.begin(), lost.end(),
                     [&](int a, int b) { return tracks_[a].last_frame < tracks_[b].last_frame; });
    for (size_t k = 0; k < lost.size() - kMaxLostTracks; k++) {
      drop[lost[k]] = 1;
      out->ended_ids.push_back(tracks_[lost[k]].id);
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < tracks_.size(); i++)
    if (!drop[i]) {
      if (kept != i) tracks_[kept] = std::move(tracks_[i]);
      kept++;
    }
  tracks_.resize(kept);
  detections_ = nullptr;
}

void Tracker::reset() {
  tracks_.clear();
  frame_ = 0;
  next_id_ = 1;
}

}  // namespace vantra_track
