// coco_check RESULTS CATEGORIES IMAGE_ID:DOCUMENT...: checks a vantra-seg COCO results file
// against the per-image JSON documents of the same run.
//
// The entries of each image id must be, in order, the detections of its document:
// category (CATEGORIES, "10,20,30", gives the category of class 0, 1, 2, ...), box, score,
// size, and the compressed counts decoded back to the document's plain counts. Exit status
// 0 when everything agrees.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "seg_tool/coco_rle_decoder.h"

namespace {

using Json = nlohmann::json;

// Mismatches are counted rather than ending the run, so one run reports them all; main turns the
// count into the exit status.
int failures = 0;

void fail(const std::string& what) {
  std::fprintf(stderr, "coco_check: %s\n", what.c_str());
  ++failures;
}

// With exceptions switched off, bad syntax gives a discarded value instead of a throw. A file that
// cannot be opened leaves the stream in a failed state.
bool read_json(const std::string& path, Json* out) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  *out = Json::parse(text.str(), nullptr, false);
  if (!in || out->is_discarded()) {
    fail("cannot read JSON file " + path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: coco_check RESULTS CATEGORIES IMAGE_ID:DOCUMENT...\n");
    return 2;
  }
  Json results;
  if (!read_json(argv[1], &results)) return 1;
  if (!results.is_array()) {
    fail("the results are not a list");
    return 1;
  }
  std::vector<long long> categories;
  std::stringstream list(argv[2]);
  // The position in the list is the class id: "10,20,30" makes categories[1] equal 20.
  for (std::string item; std::getline(list, item, ',');) categories.push_back(std::atoll(item.c_str()));

  // Entries keep their order from the results file within each image, which lets entry i be
  // compared with detection i.
  std::map<long long, std::vector<Json>> by_image;
  for (const Json& entry : results) by_image[entry.at("image_id").get<long long>()].push_back(entry);

  size_t checked = 0;
  for (int a = 3; a < argc; ++a) {
    const std::string arg = argv[a];
    // Only the first colon splits, so the document path may contain more of them.
    const size_t colon = arg.find(':');
    const long long image_id = std::atoll(arg.substr(0, colon).c_str());
    Json doc;
    if (!read_json(arg.substr(colon + 1), &doc)) continue;
    const Json& detections = doc.at("detections");
    // An image without results gets an empty list here, so a document without detections agrees
    // with it.
    const std::vector<Json>& entries = by_image[image_id];
    const std::string where = "image " + std::to_string(image_id);
    if (entries.size() != detections.size()) {
      fail(where + ": " + std::to_string(entries.size()) + " results, " + std::to_string(detections.size()) +
           " detections");
      continue;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      const Json& e = entries[i];
      const Json& d = detections[i];
      const std::string at = where + " result " + std::to_string(i);
      const int cls = d.at("class_id").get<int>();
      // The range tests come first so that categories is not indexed with a class id outside the
      // list.
      if (cls < 0 || static_cast<size_t>(cls) >= categories.size() ||
          e.at("category_id").get<long long>() != categories[cls]) {
        fail(at + ": category " + e.at("category_id").dump() + " for class " + std::to_string(cls));
      }
      // Numbers compare by value, so 1 equals 1.0, but without any tolerance for rounding.
      if (e.at("bbox") != d.at("box")) fail(at + ": bbox " + e.at("bbox").dump() + ", box " + d.at("box").dump());
      if (e.at("score") != d.at("score")) fail(at + ": score differs");
      const Json& seg = e.at("segmentation");
      if (seg.at("size") != d.at("segmentation").at("size")) fail(at + ": size differs");
      std::vector<uint64_t> decoded;
      if (!seg_tool_test::decode_coco_rle(seg.at("counts").get<std::string>(), &decoded)) {
        fail(at + ": counts do not decode");
      } else if (decoded != d.at("segmentation").at("counts").get<std::vector<uint64_t>>()) {
        fail(at + ": decoded counts differ from the document's");
      }
      ++checked;
    }
    // Removing what has been compared leaves only the results that no document accounts for, which
    // are reported after the loop. The entries reference is invalid from here on.
    by_image.erase(image_id);
  }
  for (const auto& rest : by_image) fail("results for image " + std::to_string(rest.first) + " that has no document");
  // Without this, an empty results list and documents without detections would pass although
  // nothing was compared.
  if (checked == 0) fail("no results checked");
  if (failures == 0) std::printf("coco_check: %zu results agree\n", checked);
  return failures == 0 ? 0 : 1;
}
