// Tracking figures after the CLEAR MOT rules (per-frame matching that keeps last frame's
// pairs, switches and fragmentations per true object) and the identity measure (one
// track id per true object for the whole clip, chosen to maximise the frames they share).
#include "tools/seg_mot_eval.h"

#include <map>
#include <set>
#include <utility>

#include "postprocess/track/assignment.h"
#include "postprocess/track/box_iou.h"

namespace {

double iou(const MotBox& a, const MotBox& b) { return vantra_track::box_iou(a.x, a.y, a.w, a.h, b.x, b.y, b.w, b.h); }

struct TruthHistory {
  int last_track = 0;       // the track id of its last match, 0 before any
  bool matched_last = false;  // in the last frame it was present in
  bool ever_matched = false;
};

}  // namespace

MotFigures evaluate_mot(const std::vector<MotFrame>& frames, double iou_threshold) {
  MotFigures f;
  std::map<int, TruthHistory> history;
  std::map<int, int> previous_pairs;  // truth id -> track id matched last frame
  std::map<std::pair<int, int>, long> shared;  // (truth id, track id) -> frames matched by IoU
  std::set<int> truth_ids, track_ids;
  for (const MotFrame& frame : frames) {
    const int nt = static_cast<int>(frame.truth.size()), nh = static_cast<int>(frame.tracks.size());
    f.truth_boxes += nt;
    f.track_boxes += nh;
    for (const MotBox& t : frame.truth) truth_ids.insert(t.id);
    for (const MotBox& h : frame.tracks) track_ids.insert(h.id);
    for (const MotBox& t : frame.truth)
      for (const MotBox& h : frame.tracks)
        if (iou(t, h) >= iou_threshold) shared[{t.id, h.id}]++;

    std::vector<int> truth_match(nt, -1);
    std::vector<char> track_taken(nh, 0);
    // Last frame's pairs that still overlap enough are kept.
    for (int i = 0; i < nt; i++) {
      const auto prev = previous_pairs.find(frame.truth[i].id);
      if (prev == previous_pairs.end()) continue;
      for (int j = 0; j < nh; j++)
        if (!track_taken[j] && frame.tracks[j].id == prev->second && iou(frame.truth[i], frame.tracks[j]) >= iou_threshold) {
          truth_match[i] = j;
          track_taken[j] = 1;
          break;
        }
    }
    std::vector<int> rows, cols;
    for (int i = 0; i < nt; i++)
      if (truth_match[i] < 0) rows.push_back(i);
    for (int j = 0; j < nh; j++)
      if (!track_taken[j]) cols.push_back(j);
    std::vector<double> cost(rows.size() * cols.size());
    for (size_t r = 0; r < rows.size(); r++)
      for (size_t c = 0; c < cols.size(); c++) {
        const double v = iou(frame.truth[rows[r]], frame.tracks[cols[c]]);
        cost[r * cols.size() + c] = v >= iou_threshold ? 1.0 - v : 2.0;
      }
    const std::vector<int> m = vantra_track::solve_sparse(cost, static_cast<int>(rows.size()),
                                                          static_cast<int>(cols.size()), 1.0 - iou_threshold);
    for (size_t r = 0; r < rows.size(); r++)
      if (m[r] >= 0) truth_match[rows[r]] = cols[m[r]];

    std::map<int, int> pairs;
    for (int i = 0; i < nt; i++) {
      TruthHistory& h = history[frame.truth[i].id];
      if (truth_match[i] < 0) {
        f.misses++;
        h.matched_last = false;
        continue;
      }
      const int track = frame.tracks[truth_match[i]].id;
      f.matches++;
      if (h.last_track != 0 && h.last_track != track) f.id_switches++;
      if (h.ever_matched && !h.matched_last) f.fragmentations++;
      h.last_track = track;
      h.matched_last = true;
      h.ever_matched = true;
      pairs[frame.truth[i].id] = track;
    }
    for (int j = 0; j < nh; j++) {
      bool used = false;
      for (int i = 0; i < nt && !used; i++) used = truth_match[i] == j;
      if (!used) f.false_positives++;
    }
    previous_pairs.swap(pairs);
  }
  f.mota = f.truth_boxes > 0
               ? 1.0 - static_cast<double>(f.misses + f.false_positives + f.id_switches) / f.truth_boxes
               : 0.0;
  // Identity: one track per true object (and the reverse) maximising the frames they share.
  const std::vector<int> truths(truth_ids.begin(), truth_ids.end()), tracks(track_ids.begin(), track_ids.end());
  const int n = static_cast<int>(truths.size() + tracks.size());
  if (n > 0) {
    std::map<int, int> track_col;
    for (size_t j = 0; j < tracks.size(); j++) track_col[tracks[j]] = static_cast<int>(j);
    std::map<int, int> truth_row;
    for (size_t i = 0; i < truths.size(); i++) truth_row[truths[i]] = static_cast<int>(i);
    std::vector<double> cost(static_cast<size_t>(n) * n, 0.0);
    for (const auto& s : shared)
      cost[static_cast<size_t>(truth_row[s.first.first]) * n + track_col[s.first.second]] = -static_cast<double>(s.second);
    const std::vector<int> m = vantra_track::solve_square(cost, n);
    for (size_t i = 0; i < truths.size(); i++)
      if (m[i] >= 0 && m[i] < static_cast<int>(tracks.size()))
        f.id_true_positives += static_cast<long>(-cost[i * n + m[i]]);
  }
  const long denominator = f.truth_boxes + f.track_boxes;
  f.idf1 = denominator > 0 ? 2.0 * f.id_true_positives / denominator : 0.0;
  return f;
}
