// The C entry points of object tracking: settings checked, results turned into detections,
// the frame's lists handed back in tracker-owned arrays.
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "postprocess/track/tracker.h"
#include "vantra.h"

// Puts a C interface over the C++ tracker, with one heap handle holding the tracker, a reused list
// of detections and the last frame's id lists. Creation checks the settings and copies them in;
// each update turns the result's objects into detections, runs the tracker on them and writes the
// ids back. The lost and ended lists are handed out as pointers into the handle, so a caller must
// read them before the next update, reset or destroy.
struct vantra_tracker {
  explicit vantra_tracker(const vantra_track::TrackerSettings& s) : tracker(s) {}
  vantra_track::Tracker tracker;
  vantra_track::FrameTracks frame;
  std::vector<vantra_track::Detection> detections;
};

namespace {

// A larger struct_size passes, so a caller's record may have grown at its end; a smaller one is
// refused because reading it would run past its memory.
bool record_ok(uint32_t struct_size, uint32_t version, size_t needed) {
  return struct_size >= needed && version == 1;
}

// NaN fails both comparisons and so counts as out of range.
bool unit(float v) { return v >= 0.0f && v <= 1.0f; }

}  // namespace

extern "C" {

void vantra_tracker_default_params(vantra_tracker_params* params) {
  if (params == nullptr) return;
  std::memset(params, 0, sizeof(*params));
  const vantra_track::TrackerSettings d;
  params->struct_size = sizeof(*params);
  params->version = 1;
  params->high_threshold = d.high_threshold;
  params->low_threshold = d.low_threshold;
  params->new_track_threshold = d.new_track_threshold;
  params->match_threshold = d.match_threshold;
  params->track_buffer = d.track_buffer;
  params->per_class = d.per_class ? 1 : 0;
  params->mask_iou = d.mask_iou ? 1 : 0;
}

int vantra_tracker_create(const vantra_tracker_params* params, vantra_tracker** out_tracker) {
  if (out_tracker == nullptr) return VANTRA_ERR_ARGUMENT;
  *out_tracker = nullptr;
  vantra_tracker_params p;
  vantra_tracker_default_params(&p);
  if (params != nullptr) {
    if (!record_ok(params->struct_size, params->version, sizeof(vantra_tracker_params))) return VANTRA_ERR_ARGUMENT;
    // The whole record replaces the defaults, so a field left at zero means zero, not the default.
    p = *params;
  }
  if (!unit(p.high_threshold) || !unit(p.low_threshold) || !unit(p.new_track_threshold) ||
      !unit(p.match_threshold) || p.low_threshold > p.high_threshold || p.track_buffer < 0 ||
      p.track_buffer > 10000)
    return VANTRA_ERR_ARGUMENT;
  vantra_track::TrackerSettings s;
  s.high_threshold = p.high_threshold;
  s.low_threshold = p.low_threshold;
  s.new_track_threshold = p.new_track_threshold;
  s.match_threshold = p.match_threshold;
  s.track_buffer = p.track_buffer;
  s.per_class = p.per_class != 0;
  s.mask_iou = p.mask_iou != 0;
  vantra_tracker* t = new (std::nothrow) vantra_tracker(s);
  if (t == nullptr) return VANTRA_ERR_CREATE;
  *out_tracker = t;
  return VANTRA_OK;
}

int vantra_tracker_update(vantra_tracker* tracker, const vantra_result* result, vantra_track_update* update) {
  if (tracker == nullptr || result == nullptr || update == nullptr ||
      !record_ok(update->struct_size, update->version, sizeof(vantra_track_update)) || result->object_count < 0 ||
      result->object_count > VANTRA_MAX_OBJECTS)
    return VANTRA_ERR_ARGUMENT;
  try {
    tracker->detections.clear();
    for (int i = 0; i < result->object_count; i++) {
      const vantra_object& o = result->objects[i];
      vantra_track::Detection d;
      d.x = o.box_x;
      d.y = o.box_y;
      d.w = o.box_w;
      d.h = o.box_h;
      // An entry not marked valid takes part in nothing.
      d.score = o.valid == 1 ? o.score : NAN;
      d.class_id = o.class_id;
      if (o.mask_data != nullptr && o.mask_width > 0 && o.mask_height > 0) {
        // Only the pointer is taken: the mask's bytes stay the caller's and must live through this
        // call.
        d.mask = o.mask_data;
        d.mask_x = o.mask_offset_x;
        d.mask_y = o.mask_offset_y;
        d.mask_width = o.mask_width;
        d.mask_height = o.mask_height;
        // A stride below the width is taken as packed rows: width 20 with stride 0 gives 20, with
        // stride 32 gives 32.
        d.mask_stride = o.mask_stride > o.mask_width ? o.mask_stride : o.mask_width;
      }
      // Every object is pushed, valid or not, so detection i stays object i and the ids can be
      // written back by index.
      tracker->detections.push_back(d);
    }
    tracker->tracker.update(tracker->detections, &tracker->frame);
  } catch (const std::bad_alloc&) {
    // The update may have stopped partway, so the tracker starts over instead of going on half
    // changed; the caller's record is still unwritten here.
    tracker->tracker.reset();
    return VANTRA_ERR_CREATE;
  }
  const vantra_track::FrameTracks& f = tracker->frame;
  // Slots past this frame's objects read 0, the same value that keeps an object out of the active
  // count.
  std::memset(update->track_ids, 0, sizeof(update->track_ids));
  int active = 0;
  for (size_t i = 0; i < f.ids.size(); i++) {
    update->track_ids[i] = f.ids[i];
    active += f.ids[i] != 0;
  }
  update->active_count = active;
  update->lost_count = static_cast<int32_t>(f.lost_ids.size());
  update->ended_count = static_cast<int32_t>(f.ended_ids.size());
  // data() of an empty vector need not be null, so an empty list is turned into null here.
  update->lost_ids = f.lost_ids.empty() ? nullptr : f.lost_ids.data();
  update->ended_ids = f.ended_ids.empty() ? nullptr : f.ended_ids.data();
  return VANTRA_OK;
}

void vantra_tracker_reset(vantra_tracker* tracker) {
  if (tracker == nullptr) return;
  tracker->tracker.reset();
  tracker->frame = vantra_track::FrameTracks();
}

void vantra_tracker_destroy(vantra_tracker* tracker) { delete tracker; }

}  // extern "C"
