// COCO ground truth for vantra-seg's ids: a COCO instances file, read as a stream with
// bounded nesting and size, keeping only the image ids and the category ids.
#ifndef VANTRA_TOOLS_SEG_COCO_GT_H
#define VANTRA_TOOLS_SEG_COCO_GT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace seg_tool {

// Bounds of a ground-truth file: the 2017 training instances (448 MB, 5 levels deep) fit.
constexpr uint64_t kMaxCocoGtBytes = 512ull << 20;
constexpr int kMaxCocoGtDepth = 64;

// What a COCO ground-truth file (instances JSON) tells about ids.
struct CocoGroundTruth {
  std::map<std::string, int64_t> image_ids;  // by file name (the last part of file_name)
  std::vector<int64_t> category_ids;         // ascending: class k has entry k
};

// Reads "images" (each with an integer "id" and a string "file_name"; the first of equal
// names counts) and "categories" (each with an integer "id"); of a key given twice the
// last counts, as in any JSON reader. False with the reason for text that is not such a
// document, is larger than kMaxCocoGtBytes or nests deeper than kMaxCocoGtDepth.
bool parse_coco_gt(const std::string& text, CocoGroundTruth* gt, std::string* why);
bool read_coco_gt(const std::string& path, CocoGroundTruth* gt, std::string* why);

// The last part of a path, what image ids are matched by.
std::string file_name_of(const std::string& path);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_COCO_GT_H
