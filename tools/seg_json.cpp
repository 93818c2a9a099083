// The detections, thresholds and timings of a vantra-seg run as JSON.
#include "tools/seg_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/seg_rle.h"
#include "tools/seg_shapes.h"

namespace seg_tool {

// Turns the result of one run into an ordered JSON document, and a JSON value into indented text.
// result_json copies detections, thresholds and timings out of the library's result, passes
// scores, boxes and thresholds through float_for_json so that they print short, and adds min,
// median and max figures when there was more than one run. write_readable walks a value
// recursively and appends to the caller's string without clearing it first.
double float_for_json(float v) {
  // NaN and infinities have no decimal form to search for; nlohmann::json later writes them as
  // null.
  if (!std::isfinite(v)) return static_cast<double>(v);
  char text[32];
  // Nine significant digits are enough for a float to survive the round trip, so the text left by
  // the loop reads back as v. For 0.9f the first try, six digits, already gives "0.9".
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(text, nullptr) == v) break;
  }
  return std::strtod(text, nullptr);
}

namespace {

Json stats_json(const std::vector<double>& v) {
  const TimingStats s = timing_stats(v);
  return {{"min", s.min}, {"median", s.median}, {"max", s.max}};
}

}  // namespace

Json result_json(const Options& o, const ImageInfo& image, float conf, float nms,
                 const vantra_result& r, const std::vector<std::string>& labels,
                 const RunTimings& timings, const std::vector<int32_t>* track_ids) {
  Json detections = Json::array();
  // Keeps the loop within 0 to VANTRA_MAX_OBJECTS whatever count the result carries.
  const int count = std::max(0, std::min(r.object_count, VANTRA_MAX_OBJECTS));
  for (int i = 0; i < count; ++i) {
    const vantra_object& obj = r.objects[i];
    Json d;
    d["class_id"] = obj.class_id;
    d["label"] = i < static_cast<int>(labels.size()) ? labels[i] : std::string(obj.label);
    d["score"] = float_for_json(obj.score);
    if (track_ids != nullptr) {
      // A list shorter than the detections gives 0 for the rest, which becomes null below, as a
      // negative id does.
      const int32_t id = i < static_cast<int>(track_ids->size()) ? (*track_ids)[static_cast<size_t>(i)] : 0;
      d["track_id"] = id > 0 ? Json(id) : Json(nullptr);
    }
    d["box"] = {float_for_json(obj.box_x), float_for_json(obj.box_y), float_for_json(obj.box_w),
                float_for_json(obj.box_h)};
    d["mask_rect"] = {obj.mask_offset_x, obj.mask_offset_y, obj.mask_width, obj.mask_height};
    d["mask_area"] = mask_area(obj);
    d["polygons"] = object_polygons(obj);
    // COCO puts height before width in "size". The counts cover the whole image, so the mask's
    // offsets go in along with the image's size.
    d["segmentation"] = {
        {"size", {image.height, image.width}},
        {"counts", coco_rle_counts(obj.mask_data, obj.mask_width, obj.mask_height, obj.mask_offset_x,
                                   obj.mask_offset_y, image.width, image.height)}};
    detections.push_back(d);
  }
  Json doc;
  doc["model"] = o.model;
  doc["image"] = {{"file", image.path}, {"width", image.width}, {"height", image.height},
                  {"format", image.format}};
  if (image.frame >= 0) doc["frame"] = image.frame;
  doc["thresholds"] = {{"confidence", float_for_json(conf)},
                       {"nms", float_for_json(nms)},
                       {"class_agnostic", o.agnostic}};
  doc["detections"] = detections;
  doc["timings_ms"] = {{"preprocess", r.preprocess_ms},
                       {"inference", r.inference_ms},
                       {"postprocess", r.postprocess_ms},
                       {"total", r.total_ms}};
  doc["runs"] = timings.total.size();
  if (timings.total.size() > 1) {
    doc["timing_stats_ms"] = {{"preprocess", stats_json(timings.preprocess)},
                              {"inference", stats_json(timings.inference)},
                              {"postprocess", stats_json(timings.postprocess)},
                              {"total", stats_json(timings.total)}};
  }
  return doc;
}

void write_readable(const Json& j, std::string* out, int indent) {
  const std::string pad(static_cast<size_t>(indent) * 2, ' ');
  const std::string inner(static_cast<size_t>(indent + 1) * 2, ' ');
  // Labels and paths may hold bytes that are not UTF-8. With the replace handler they come out as
  // U+FFFD, where the default one would throw.
  auto dump = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
  if (j.is_object()) {
    if (j.empty()) {
      *out += "{}";
      return;
    }
    *out += "{\n";
    size_t i = 0;
    for (auto it = j.begin(); it != j.end(); ++it, ++i) {
      *out += inner + dump(Json(it.key())) + ": ";
      write_readable(it.value(), out, indent + 1);
      *out += i + 1 < j.size() ? ",\n" : "\n";
    }
    *out += pad + "}";
  } else if (j.is_array()) {
    bool flat = true;
    // An empty array stays flat and gives []. A list of polygons does not, so each polygon gets a
    // line of its own.
    for (const Json& v : j) flat = flat && v.is_primitive();
    if (flat) {
      *out += dump(j);
      return;
    }
    *out += "[\n";
    for (size_t i = 0; i < j.size(); ++i) {
      *out += inner;
      write_readable(j[i], out, indent + 1);
      *out += i + 1 < j.size() ? ",\n" : "\n";
    }
    *out += pad + "]";
  } else {
    *out += dump(j);
  }
}

}  // namespace seg_tool
