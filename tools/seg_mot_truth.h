// Ground truth of tracks: JSON Lines, one line per frame, as the demo generator writes it.
#ifndef VANTRA_TOOLS_SEG_MOT_TRUTH_H
#define VANTRA_TOOLS_SEG_MOT_TRUTH_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/seg_mot_eval.h"

namespace seg_tool {

constexpr uint64_t kMaxMotTruthBytes = 512ull << 20;
constexpr int kMaxMotTruthDepth = 64;

// The boxes of each frame by frame number.
using MotTruth = std::map<long, std::vector<MotBox>>;

// Parses lines of {"frame": k, "objects": [{"id": n, "box": [x, y, w, h], ...}, ...]} (other
// members ignored, blank lines skipped). False with the reason (and the line) when a line
// is not such an object, a frame comes twice, an id is not a whole number from 0 or comes
// twice in a frame, a box is not four finite numbers with w, h >= 0, the text is larger
// than kMaxMotTruthBytes or a line nests deeper than kMaxMotTruthDepth.
bool parse_mot_truth(const std::string& text, MotTruth* truth, std::string* why);

// parse_mot_truth of a file's content.
bool read_mot_truth(const std::string& path, MotTruth* truth, std::string* why);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_MOT_TRUTH_H
