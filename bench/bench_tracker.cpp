// Tracker update per frame on a seeded crowd (50 and 128 objects, 10 % of detections
// dropped, boxes jittered), beside its floor: the IoU of every track with every detection
// of the frame, which any matching has to look at once.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "postprocess/track/box_iou.h"
#include "support/track_scenes.h"
#include "vantra.h"

namespace {

constexpr int kFrames = 120;

// Builds the whole sequence ahead of timing. Each frame is its own heap object, so growth of the
// vector moves only pointers.
std::vector<std::unique_ptr<TrackSceneFrame>> make_frames(int objects, bool masks) {
  TrackSceneParams p;
  p.objects = objects;
  p.frames = kFrames;
  p.classes = 3;
  p.drop_rate = 0.1;
  p.jitter_px = 3;
  // The fixed seed gives the runs with and without mask IoU the same scene parameters.
  p.seed = 11;
  const TrackScene scene(p);
  std::vector<std::unique_ptr<TrackSceneFrame>> frames;
  for (int k = 0; k < kFrames; k++) {
    frames.push_back(std::make_unique<TrackSceneFrame>());
    scene.frame(k, frames.back().get());
    // Only the mask pointers are cleared; boxes and object counts stay as generated.
    if (!masks)
      for (int n = 0; n < frames.back()->result.object_count; n++) frames.back()->result.objects[n].mask_data = nullptr;
  }
  return frames;
}

void BM_TrackerUpdate(benchmark::State& state) {
  const int objects = static_cast<int>(state.range(0));
  const bool mask_iou = state.range(1) != 0;
  const auto frames = make_frames(objects, mask_iou);
  vantra_tracker_params params;
  vantra_tracker_default_params(&params);
  params.mask_iou = mask_iou;
  vantra_tracker* tracker = nullptr;
  if (vantra_tracker_create(&params, &tracker) != VANTRA_OK) {
    state.SkipWithError("create failed");
    return;
  }
  vantra_track_update update;
  // Zeroing must come before the size and version are set, or it would wipe them.
  std::memset(&update, 0, sizeof(update));
  update.struct_size = sizeof(update);
  update.version = 1;
  int k = 0;
  for (auto _ : state) {
    // k reaches 120 after the last frame. The reset then keeps frame 0 from being matched against
    // tracks left by frame 119, and the pause keeps its cost out of the result.
    if (k == kFrames) {
      state.PauseTiming();
      vantra_tracker_reset(tracker);
      k = 0;
      state.ResumeTiming();
    }
    vantra_tracker_update(tracker, &frames[k++]->result, &update);
    benchmark::DoNotOptimize(update.track_ids[0]);
  }
  vantra_tracker_destroy(tracker);
  // One item is one frame, so the rate reads as frames per second.
  state.SetItemsProcessed(state.iterations());
}

// The floor: one IoU per (previous frame's object, this frame's object) pair.
void BM_TrackerFloor(benchmark::State& state) {
  const auto frames = make_frames(static_cast<int>(state.range(0)), false);
  // Starts at 1 because each step pairs frame k with frame k - 1.
  int k = 1;
  for (auto _ : state) {
    const vantra_result& a = frames[k - 1]->result;
    const vantra_result& b = frames[k]->result;
    double sum = 0;
    // The work grows with the product of the two counts: two full frames of 50 objects make 2,500
    // pairs, two of 128 make 16,384.
    for (int i = 0; i < a.object_count; i++)
      for (int j = 0; j < b.object_count; j++) {
        const vantra_object& p = a.objects[i];
        const vantra_object& q = b.objects[j];
        sum += vantra_track::box_iou(p.box_x, p.box_y, p.box_w, p.box_h, q.box_x, q.box_y, q.box_w, q.box_h);
      }
    // Using the sum keeps the compiler from dropping the loops.
    benchmark::DoNotOptimize(sum);
    // After frame 119 the index returns to 1, not 0, so the last frame is never paired with the
    // first.
    k = k + 1 == kFrames ? 1 : k + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_TrackerUpdate)->ArgsProduct({{50, 128}, {0, 1}})->ArgNames({"objects", "mask_iou"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrackerFloor)->Arg(50)->Arg(128)->ArgName("objects")->Unit(benchmark::kMicrosecond);
