// Object tracking: the assignment solver against brute force, ids through motion, weak
// frames, hiding and crossing, the lists of lost and ended tracks, hostile results, and the
// figures on seeded synthetic clips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <vector>

#include "postprocess/track/assignment.h"
#include "support/track_scenes.h"
#include "vantra.h"

namespace {

// The least cost of a limited assignment by trying every matching (small sizes only).
double brute_force(const std::vector<double>& c, int rows, int cols, double limit, int row, std::vector<char>& used) {
  // With all rows decided, each column still free adds limit / 2, the same price an unmatched row
  // pays.
  if (row == rows) {
    int free_cols = 0;
    for (int k = 0; k < cols; k++) free_cols += !used[k];
    return free_cols * limit / 2;
  }
  // Start from leaving this row unmatched, which is allowed whatever the costs are. With limit / 2
  // charged on each side, a pair of cost x beats leaving both ends free exactly when x < limit.
  double best = limit / 2 + brute_force(c, rows, cols, limit, row + 1, used);
  for (int k = 0; k < cols; k++) {
    const double x = c[row * cols + k];
    // The negated comparison also skips a NaN cost, which x > limit would let through.
    if (used[k] || !(x <= limit)) continue;
    used[k] = 1;
    best = std::min(best, x + brute_force(c, rows, cols, limit, row + 1, used));
    // Give the column back, so that the next choice for this row starts from the same state.
    used[k] = 0;
  }
  return best;
}

// Compares total costs and not the matchings themselves, since two different matchings can tie for
// the least cost.
TEST(Assignment, LimitedAndSparseSolversFindTheLeastCost) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int trial = 0; trial < 300; trial++) {
    // Rows run through 1 to 5 and columns through 1 to 6, so 30 trials in a row cover each shape
    // once and 300 cover it ten times.
    const int rows = 1 + trial % 5, cols = 1 + (trial / 5) % 6;
    const double limit = 0.3 + 0.6 * u(rng);
    std::vector<double> c(rows * cols);
    // About two cells in five cost 5.0, above the largest possible limit of 0.9, so they can't be
    // matched and the matrix has holes.
    for (double& x : c) x = u(rng) < 0.4 ? 5.0 : u(rng);
    if (trial % 7 == 0) c[0] = NAN;
    for (const auto& m : {vantra_track::solve_limited(c, rows, cols, limit), vantra_track::solve_sparse(c, rows, cols, limit)}) {
      double total = 0;
      std::vector<char> taken(cols, 0);
      for (int r = 0; r < rows; r++) {
        // A negative entry marks a row without a column; it pays the same limit / 2 as in
        // brute_force.
        if (m[r] < 0) {
          total += limit / 2;
          continue;
        }
        // This also fails for a matched NaN cell, because a comparison with NaN is false.
        ASSERT_LE(c[r * cols + m[r]], limit);
        ASSERT_FALSE(taken[m[r]]);
        taken[m[r]] = 1;
        total += c[r * cols + m[r]];
      }
      for (int k = 0; k < cols; k++) total += taken[k] ? 0 : limit / 2;
      std::vector<char> used(cols, 0);
      EXPECT_NEAR(total, brute_force(c, rows, cols, limit, 0, used), 1e-9) << "trial " << trial;
    }
  }
}

// Class 0 is the default, so most scenes leave the last member out of the braces.
struct Box {
  float x, y, w, h, score;
  int class_id = 0;
};

// Holds one tracker and the records it works on. SetUp fills in the default parameters, a test may
// then change params_, and create() must run before the first step().
class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override { vantra_tracker_default_params(&params_); }
  void TearDown() override { vantra_tracker_destroy(tracker_); }
  void create() { ASSERT_EQ(vantra_tracker_create(&params_, &tracker_), VANTRA_OK); }
  // Feeds one frame; returns the track id of each box.
  std::vector<int> step(const std::vector<Box>& boxes) {
    // Zero the record for each frame: object_count has to restart at 0, and the members that
    // step() does not fill must not carry over from the last frame.
    std::memset(result_.get(), 0, sizeof(vantra_result));
    for (const Box& b : boxes) {
      vantra_object& o = result_->objects[result_->object_count++];
      o.valid = 1;
      o.box_x = b.x, o.box_y = b.y, o.box_w = b.w, o.box_h = b.h;
      o.score = b.score;
      o.class_id = b.class_id;
    }
    std::memset(&update_, 0, sizeof(update_));
    update_.struct_size = sizeof(update_);
    update_.version = 1;
    EXPECT_EQ(vantra_tracker_update(tracker_, result_.get(), &update_), VANTRA_OK);
    // track_ids runs parallel to the boxes passed in. An id of 0 means that the box belongs to no
    // track yet.
    return std::vector<int>(update_.track_ids, update_.track_ids + boxes.size());
  }
  vantra_tracker_params params_;
  vantra_tracker* tracker_ = nullptr;
  std::unique_ptr<vantra_result> result_ = std::make_unique<vantra_result>();
  vantra_track_update update_;
};

TEST_F(TrackerTest, IdsFollowObjectsThroughWeakFramesAndShortAbsences) {
  create();
  // Two objects moving right at 5 px a frame; the first turns weak for frame 10 and the
  // second vanishes for frames 20 to 29.
  std::vector<int> first_ids, second_ids;
  // While hidden, the second object moves on from x = 195 at frame 19 to x = 250 at frame 30.
  // Those two 60 px wide boxes share only 5 px, an IoU of 5 / 115, so the place where it was last
  // seen gives little to match on.
  for (int k = 0; k < 40; k++) {
    std::vector<Box> boxes = {{100.0f + 5 * k, 100, 60, 80, k == 10 ? 0.3f : 0.9f}};
    const bool second_visible = k < 20 || k >= 30;
    if (second_visible) boxes.push_back({100.0f + 5 * k, 400, 60, 80, 0.9f});
    const std::vector<int> ids = step(boxes);
    first_ids.push_back(ids[0]);
    if (second_visible) second_ids.push_back(ids[1]);
    // Frame 20 is the first without the second object, and its track must be listed as lost at
    // once. The last id in second_ids is still the one from frame 19.
    if (k == 20) {
      ASSERT_EQ(update_.lost_count, 1);
      EXPECT_EQ(update_.lost_ids[0], second_ids.back());
    }
  }
  for (int id : first_ids) EXPECT_EQ(id, 1);
  for (int id : second_ids) EXPECT_EQ(id, 2);
}

TEST_F(TrackerTest, NewTracksNeedTheHigherScoreAndASecondFrame) {
  create();
  EXPECT_EQ(step({{0, 0, 50, 50, 0.9f}})[0], 1);  // the stream's first frame counts at once
  EXPECT_EQ(step({{0, 0, 50, 50, 0.9f}, {300, 0, 50, 50, 0.55f}})[1], 0);  // below 0.6: never a track
  EXPECT_EQ(step({{0, 0, 50, 50, 0.9f}, {300, 0, 50, 50, 0.55f}})[1], 0);
  EXPECT_EQ(step({{0, 0, 50, 50, 0.9f}, {600, 0, 50, 50, 0.7f}})[1], 0);  // a new one waits a frame
  // The id is 2, not 3: the weak box at x = 300 never used one up.
  EXPECT_EQ(step({{0, 0, 50, 50, 0.9f}, {600, 0, 50, 50, 0.7f}})[1], 2);
  EXPECT_EQ(update_.active_count, 2);
}

TEST_F(TrackerTest, LostTracksEndAfterTheBufferAndIdsNeverReturn) {
  params_.track_buffer = 5;
  create();
  step({{0, 0, 50, 50, 0.9f}});
  int ended_at = -1;
  // The loop runs past the expected frame, so a track that ends late shows up as 7 or 8 and not
  // just as missing.
  for (int k = 1; k <= 8 && ended_at < 0; k++) {
    step({});
    if (update_.ended_count == 1 && update_.ended_ids[0] == 1) ended_at = k;
  }
  EXPECT_EQ(ended_at, 6);  // may come back in any of 5 frames without it; given up on the sixth
  step({{0, 0, 50, 50, 0.9f}});
  // The same box in the same place is a new object by now. It needs its second frame like other
  // newcomers, and id 1 is not given out again.
  EXPECT_EQ(step({{0, 0, 50, 50, 0.9f}})[0], 2);
  // After a reset, numbering restarts at 1 and the next frame counts as the stream's first, so the
  // id comes without a wait.
  vantra_tracker_reset(tracker_);
  EXPECT_EQ(step({{0, 0, 50, 50, 0.9f}})[0], 1);
}

// The box moves by 2 px of 50, an IoU of 48 / 52, so overlap alone would join the two frames and
// only the change from class 3 to class 4 can keep them apart. With per_class on, the second box
// starts a new track and reports 0 in its first frame.
TEST_F(TrackerTest, ClassesKeepTracksApartUnlessAcrossClasses) {
  for (int per_class : {1, 0}) {
    params_.per_class = per_class;
    create();
    step({{0, 0, 50, 50, 0.9f, 3}});
    const int id = step({{2, 0, 50, 50, 0.9f, 4}})[0];
    EXPECT_EQ(id, per_class ? 0 : 1) << per_class;
    vantra_tracker_destroy(tracker_);
    // create() overwrites the pointer in the next round, and after the last one TearDown must not
    // destroy the same tracker twice.
    tracker_ = nullptr;
  }
}

TEST_F(TrackerTest, HostileResultsGetCodesOrNoTrackNeverACrash) {
  create();
  const float nan = NAN, inf = INFINITY;
  // Boxes 0 to 4 each have one unusable number, box 5 is ordinary, and box 6 is extreme but
  // finite, so no id is expected of it either way. step() itself checks that the update still
  // returns VANTRA_OK.
  const std::vector<int> ids = step({{nan, 0, 50, 50, 0.9f}, {0, 0, 0, 50, 0.9f}, {0, 0, 50, -5, 0.9f},
                                     {0, 0, inf, 50, 0.9f}, {0, 0, 50, 50, nan}, {500, 500, 50, 50, 0.9f},
                                     {1e30f, 1e30f, 3e38f, 1e-30f, 0.9f}});
  for (size_t i = 0; i < 5; i++) EXPECT_EQ(ids[i], 0) << i;
  // Getting id 1 shows that the rejected boxes before it took no ids.
  EXPECT_EQ(ids[5], 1);
  // The area of such a box, 3e38 * 3e38, overflows a float to infinity.
  step({{1e30f, 1e30f, 3e38f, 1e-30f, 0.9f}, {-3e38f, 0, 3e38f, 3e38f, 0.9f}});  // absurd but finite: no crash
  // 128 objects of one class at one place, frame after frame: every one tracked once.
  std::vector<Box> crowd(VANTRA_MAX_OBJECTS, Box{10, 10, 40, 40, 0.9f});
  for (int k = 0; k < 5; k++) step(crowd);
  std::vector<int> seen(update_.track_ids, update_.track_ids + VANTRA_MAX_OBJECTS);
  std::sort(seen.begin(), seen.end());
  // After sorting, equal neighbours are two boxes with the same id. Zeros are let through, since
  // several boxes may be without a track.
  EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end(), [](int a, int b) { return a != 0 && a == b; }) == seen.end());

  vantra_track_update update;
  std::memset(&update, 0, sizeof(update));
  update.struct_size = sizeof(update);
  update.version = 1;
  result_->object_count = VANTRA_MAX_OBJECTS + 1;
  EXPECT_EQ(vantra_tracker_update(tracker_, result_.get(), &update), VANTRA_ERR_ARGUMENT);
  result_->object_count = -1;
  EXPECT_EQ(vantra_tracker_update(tracker_, result_.get(), &update), VANTRA_ERR_ARGUMENT);
  // Make the result valid again, so that the version is the only thing wrong in the next call.
  result_->object_count = 0;
  update.version = 2;
  EXPECT_EQ(vantra_tracker_update(tracker_, result_.get(), &update), VANTRA_ERR_ARGUMENT);
  EXPECT_EQ(vantra_tracker_update(nullptr, result_.get(), &update), VANTRA_ERR_ARGUMENT);

  struct BadParams { const char* what; void (*edit)(vantra_tracker_params*); };
  const BadParams bad[] = {
      {"version", [](vantra_tracker_params* p) { p->version = 0; }},
      {"size", [](vantra_tracker_params* p) { p->struct_size = 8; }},
      {"high above 1", [](vantra_tracker_params* p) { p->high_threshold = 1.5f; }},
      {"low above high", [](vantra_tracker_params* p) { p->low_threshold = 0.7f; }},
      {"nan match", [](vantra_tracker_params* p) { p->match_threshold = NAN; }},
      {"negative buffer", [](vantra_tracker_params* p) { p->track_buffer = -1; }},
  };
  // Each case starts from fresh defaults and spoils one member, so a refusal can be traced to that
  // member.
  for (const BadParams& b : bad) {
    vantra_tracker_params p;
    vantra_tracker_default_params(&p);
    b.edit(&p);
    // The pointer starts out as something other than null, so the check below proves that a failed
    // create sets it to null. It is never dereferenced here.
    vantra_tracker* t = reinterpret_cast<vantra_tracker*>(&p);
    EXPECT_EQ(vantra_tracker_create(&p, &t), VANTRA_ERR_ARGUMENT) << b.what;
    EXPECT_EQ(t, nullptr) << b.what;
  }
}

// The seeded clips: figures printed, identity kept.
struct SceneCase {
  const char* name;
  TrackSceneParams scene;
};

void print_figures(const char* name, bool mask_iou, const MotFigures& f) {
  std::cout << name << (mask_iou ? " (mask IoU)" : " (box IoU)") << ": MOTA " << f.mota << ", IDF1 " << f.idf1
            << ", ID switches " << f.id_switches << ", fragmentations " << f.fragmentations << ", misses "
            << f.misses << ", false positives " << f.false_positives << " of " << f.truth_boxes << "\n";
}

TEST(TrackScenes, IdentityHoldsOnHardClipsWithAndWithoutMaskIou) {
  std::vector<SceneCase> cases(5);
  cases[0].name = "plain";
  cases[0].scene.objects = 8;
  cases[1].name = "crossing";
  cases[1].scene.crossing = true;
  cases[1].scene.objects = 8;
  cases[1].scene.jitter_px = 2;
  cases[2].name = "hidden up to 20 frames";
  cases[2].scene.max_hidden_frames = 20;
  cases[2].scene.seed = 3;
  cases[3].name = "10% dropped, jitter 3 px, 10% weak";
  cases[3].scene.drop_rate = 0.1;
  cases[3].scene.jitter_px = 3;
  cases[3].scene.weak_rate = 0.1;
  cases[3].scene.seed = 4;
  cases[4].name = "crowd of 50, 3 classes";
  cases[4].scene.objects = 50;
  cases[4].scene.classes = 3;
  cases[4].scene.drop_rate = 0.1;
  cases[4].scene.jitter_px = 3;
  cases[4].scene.max_hidden_frames = 20;
  cases[4].scene.seed = 5;
  for (const SceneCase& c : cases) {
    // Built once per case, so box and mask IoU are measured on the same clip.
    const TrackScene scene(c.scene);
    for (int mask_iou : {0, 1}) {
      vantra_tracker_params p;
      vantra_tracker_default_params(&p);
      p.mask_iou = mask_iou;
      const MotFigures f = run_track_scene(scene, p);
      print_figures(c.name, mask_iou, f);
      EXPECT_GE(f.idf1, 0.90) << c.name << " mask_iou " << mask_iou;
      // Only the clip without added difficulty is held to no id switches and to the MOTA bound;
      // the others must keep IDF1 at 0.90 or more.
      if (std::string(c.name) == "plain") {
        EXPECT_EQ(f.id_switches, 0);
        EXPECT_GE(f.mota, 0.99);
      }
    }
  }
}

}  // namespace
