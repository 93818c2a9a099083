// The JSON document of a vantra-seg run, and its text for people.
#ifndef VANTRA_TOOLS_SEG_JSON_H
#define VANTRA_TOOLS_SEG_JSON_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/seg_options.h"
#include "tools/seg_timing.h"
#include "vantra.h"

namespace seg_tool {

struct ImageInfo {
  std::string path;
  int width = 0;
  int height = 0;
  const char* format = "";
  long frame = -1;  // a video's frame number, -1 for an image
};

using Json = nlohmann::ordered_json;  // keys in the order written

// The shortest decimal that reads back as the same float, as a double: 0.9f is written
// 0.9 rather than 0.8999999761581421.
double float_for_json(float v);

// The JSON document of one run. labels[i] is the label printed for objects[i]; with
// track_ids (tracking) each detection gets "track_id": track_ids[i], null for 0 (no track).
Json result_json(const Options& o, const ImageInfo& image, float conf, float nms,
                 const vantra_result& r, const std::vector<std::string>& labels,
                 const RunTimings& timings, const std::vector<int32_t>* track_ids = nullptr);

// JSON text for people: objects indented, arrays of plain values (boxes, run-length
// counts) on one line.
void write_readable(const Json& j, std::string* out, int indent = 0);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_JSON_H
