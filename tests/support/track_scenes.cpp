// Seeded synthetic tracking clips.
#include "support/track_scenes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace {

// A value in [0, 1) from the seed, the frame, the object and a purpose, so that frames can
// be built in any order.
double hash_unit(uint32_t seed, int frame, int object, int purpose) {
  uint64_t x = (static_cast<uint64_t>(seed) << 32) ^ (static_cast<uint64_t>(frame) * 0x9E3779B97F4A7C15ull) ^
               (static_cast<uint64_t>(object) << 20) ^ static_cast<uint64_t>(purpose) * 0xBF58476D1CE4E5B9ull;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  // The shift leaves 53 bits, which a double holds exactly, so the quotient stays below 1.
  return static_cast<double>(x >> 11) / 9007199254740992.0;
}

}  // namespace

// Makes the random choices for each object's path, class and hidden span here, once, so that
// frame() can compute any frame directly without replaying earlier ones.
TrackScene::TrackScene(const TrackSceneParams& params) : params_(params) {
  std::mt19937 rng(params.seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double W = params.width, H = params.height;
  for (int i = 0; i < params.objects; i++) {
    Object o;
    o.w = 40 + 60 * u(rng);
    o.h = 40 + 60 * u(rng);
    const double speed = 1.0 + 6.0 * u(rng);
    if (params.crossing) {
      // Pairs on one horizontal line, starting at opposite sides and meeting in the middle.
      const int pair = i / 2;
      // Spreads the pairs evenly over the height: 8 objects make 4 pairs, on lines at 1/5 to 4/5
      // of it.
      const double line = H * (pair + 1) / (params.objects / 2 + 1);
      const bool left = i % 2 == 0;
      o.x = left ? 0.1 * W : 0.9 * W - o.w;
      o.y = line - o.h / 2 + (left ? -8.0 : 8.0);
      // Over the whole clip each object travels 0.8 W - w, which takes the left one to where a
      // right one of its width starts, and the reverse.
      o.vx = (left ? 1.0 : -1.0) * (0.8 * W - o.w) / params.frames;
      o.vy = 0.0;
    } else {
      o.x = (W - o.w) * u(rng);
      o.y = (H - o.h) * u(rng);
      const double angle = 2 * M_PI * u(rng);
      o.vx = speed * std::cos(angle);
      o.vy = speed * std::sin(angle);
    }
    o.class_id = params.classes > 1 ? static_cast<int>(u(rng) * params.classes) % params.classes : 0;
    // Gives 1 to max_hidden_frames; a length of 0 makes the hidden span empty.
    o.hide_length = params.max_hidden_frames > 0 ? 1 + static_cast<int>(u(rng) * params.max_hidden_frames) : 0;
    // Keeps the span inside the clip: 100 frames and a length of 10 give a start of 0..89.
    o.hide_start = static_cast<int>(u(rng) * std::max(1, params.frames - o.hide_length));
    objects_.push_back(o);
  }
}

void TrackScene::frame(int k, TrackSceneFrame* out) const {
  out->truth.clear();
  out->masks.clear();
  std::memset(&out->result, 0, sizeof(out->result));
  const double W = params_.width, H = params_.height;
  for (int i = 0; i < static_cast<int>(objects_.size()); i++) {
    const Object& o = objects_[i];
    // Position after k frames, bouncing off the frame's edges (crossing pairs go straight).
    double x = o.x + o.vx * k, y = o.y + o.vy * k;
    if (!params_.crossing) {
      const double spanx = W - o.w, spany = H - o.h;
      // Folds the straight path into a back-and-forth one of period 2 x spanx: with a span of 100,
      // 130 becomes 70 and -20 becomes 20. The frame must be larger than the box, whose sides stay
      // below 100.
      x = std::fmod(std::fabs(x), 2 * spanx);
      if (x > spanx) x = 2 * spanx - x;
      y = std::fmod(std::fabs(y), 2 * spany);
      if (y > spany) y = 2 * spany - y;
    }
    // A hidden object is missing from the truth as well, so it does not count as a missed
    // detection.
    if (k >= o.hide_start && k < o.hide_start + o.hide_length) continue;
    // Truth is recorded before the drop and capacity tests, so an object skipped by either stays
    // in the truth without a detection. Ids start at 1 and stay the same after hiding.
    out->truth.push_back({i + 1, x, y, o.w, o.h});
    if (hash_unit(params_.seed, k, i, 1) < params_.drop_rate) continue;
    if (out->result.object_count >= VANTRA_MAX_OBJECTS) continue;
    const double j = params_.jitter_px;
    // Each edge moves on its own by up to jitter_px either way, so the size varies as well as the
    // position. The last argument keeps the draws apart; reusing a number would tie two values
    // together.
    const double x0 = x + j * (2 * hash_unit(params_.seed, k, i, 2) - 1);
    const double y0 = y + j * (2 * hash_unit(params_.seed, k, i, 3) - 1);
    const double x1 = x + o.w + j * (2 * hash_unit(params_.seed, k, i, 4) - 1);
    const double y1 = y + o.h + j * (2 * hash_unit(params_.seed, k, i, 5) - 1);
    vantra_object& obj = out->result.objects[out->result.object_count++];
    obj.valid = 1;
    obj.class_id = o.class_id;
    // Weak detections score 0.15 to 0.45, the others 0.7 to 0.95, so the two groups do not
    // overlap.
    obj.score = hash_unit(params_.seed, k, i, 6) < params_.weak_rate
                    ? static_cast<float>(0.15 + 0.3 * hash_unit(params_.seed, k, i, 7))
                    : static_cast<float>(0.7 + 0.25 * hash_unit(params_.seed, k, i, 8));
    const int bx = static_cast<int>(std::lround(x0)), by = static_cast<int>(std::lround(y0));
    // Jitter could shrink a side to nothing; at least one pixel keeps the mask non-empty and the
    // divisions below valid.
    const int bw = std::max(1, static_cast<int>(std::lround(x1 - x0)));
    const int bh = std::max(1, static_cast<int>(std::lround(y1 - y0)));
    obj.box_x = static_cast<float>(bx);
    obj.box_y = static_cast<float>(by);
    obj.box_w = static_cast<float>(bw);
    obj.box_h = static_cast<float>(bh);
    // The ellipse inscribed in the box.
    std::vector<uint8_t> mask(static_cast<size_t>(bw) * bh, 0);
    for (int r = 0; r < bh; r++)
      for (int c = 0; c < bw; c++) {
        // Maps pixel centres to -1..1 across the box: in a box 4 wide, column 0 is at -0.75.
        const double dx = (c + 0.5) / bw * 2 - 1, dy = (r + 0.5) / bh * 2 - 1;
        if (dx * dx + dy * dy <= 1.0) mask[static_cast<size_t>(r) * bw + c] = 255;
      }
    out->masks.push_back(std::move(mask));
    // Taken after the move, from the stored mask. It is valid only until the next frame() call on
    // the same `out`, which clears the masks.
    obj.mask_data = out->masks.back().data();
    obj.mask_width = obj.mask_stride = bw;
    obj.mask_height = bh;
    obj.mask_offset_x = bx;
    obj.mask_offset_y = by;
  }
}

// Feeds the clip's frames in order to one tracker, since its state carries over, and scores the
// tracks against the truth.
MotFigures run_track_scene(const TrackScene& scene, const vantra_tracker_params& params) {
  vantra_tracker* tracker = nullptr;
  std::vector<MotFrame> frames;
  if (vantra_tracker_create(&params, &tracker) != VANTRA_OK) return MotFigures();
  auto frame = std::make_unique<TrackSceneFrame>();
  for (int k = 0; k < scene.frames(); k++) {
    scene.frame(k, frame.get());
    vantra_track_update update;
    std::memset(&update, 0, sizeof(update));
    update.struct_size = sizeof(update);
    update.version = 1;
    // A failed update ends the run early; the frames gathered so far are still evaluated.
    if (vantra_tracker_update(tracker, &frame->result, &update) != VANTRA_OK) break;
    MotFrame mf;
    mf.truth = frame->truth;
    for (int n = 0; n < frame->result.object_count; n++) {
      const vantra_object& o = frame->result.objects[n];
      // track_ids runs parallel to the detections; an id of 0 means no track, so that detection is
      // left out.
      if (update.track_ids[n] != 0) mf.tracks.push_back({update.track_ids[n], o.box_x, o.box_y, o.box_w, o.box_h});
    }
    frames.push_back(std::move(mf));
  }
  // The collected frames hold their own copies of ids and boxes, so the tracker can go before the
  // evaluation.
  vantra_tracker_destroy(tracker);
  return evaluate_mot(frames);
}
