// The reader of track ground truth: each line parsed on its own, masks skipped while they
// are read, nesting bounded before it reaches the stack.
#include "tools/seg_mot_truth.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace seg_tool {
namespace {

// Reads per-frame boxes from JSON Lines text into a map keyed by frame number. read_mot_truth
// loads the file and hands its text to parse_mot_truth, which cuts it into lines and has
// parse_line check each one; an empty string from parse_line means the line was accepted. The
// first refusal stops the parse, and the caller's map is assigned only after every line has
// passed. TooDeep is a type of its own so that the depth limit can be told from a syntax error.
struct TooDeep : std::runtime_error {
  TooDeep() : std::runtime_error("too deep") {}
};

std::string too_large() { return "larger than " + std::to_string(kMaxMotTruthBytes) + " bytes"; }

// nlohmann::json stores integers from 0 up as unsigned and negative ones as signed, hence the two
// branches. A number with a fraction or exponent, such as 3.0, is a float to it and is refused.
bool whole_number(const nlohmann::json& v, long lo, long* out) {
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<long>::max())) return false;
    *out = static_cast<long>(u);
  } else {
    *out = v.get<long>();
  }
  return *out >= lo;
}

// The frame of one line, or the reason it is refused.
std::string parse_line(const std::string& line, long* frame, std::vector<MotBox>* boxes) {
  using nlohmann::json;
  json doc;
  try {
    // Throwing from the callback abandons the line at once. The "segmentation" key sits at depth 3
    // because the line's object, the "objects" array and the object inside it enclose it;
    // returning false there discards the key with its value.
    doc = json::parse(line, [](int depth, json::parse_event_t event, json& parsed) {
      if (depth >= kMaxMotTruthDepth) throw TooDeep();  // the line's object is level 1, at depth 0
      // A mask is not needed for the figures: it is dropped as it is read.
      return !(event == json::parse_event_t::key && depth == 3 && parsed == "segmentation");
    });
  } catch (const TooDeep&) {
    return "nested deeper than " + std::to_string(kMaxMotTruthDepth) + " levels";
  } catch (const json::exception&) {
    return "not JSON";
  }
  if (!doc.is_object()) return "not a JSON object";
  const auto f = doc.find("frame");
  if (f == doc.end() || !whole_number(*f, 0, frame)) return "no \"frame\" number from 0";
  const auto objects = doc.find("objects");
  if (objects == doc.end() || !objects->is_array()) return "no \"objects\" list";
  std::set<long> ids;
  for (const json& o : *objects) {
    long id = 0;
    const auto idv = o.is_object() ? o.find("id") : o.end();
    // MotBox holds its id as an int, so a larger id is refused here before the cast below could
    // change it.
    if (!o.is_object() || idv == o.end() || !whole_number(*idv, 0, &id) || id > std::numeric_limits<int>::max()) {
      return "an object without a whole-number \"id\" from 0";
    }
    if (!ids.insert(id).second) return "id " + std::to_string(id) + " twice in a frame";
    const auto b = o.find("box");
    if (b == o.end() || !b->is_array() || b->size() != 4) return "an object without a \"box\" of four numbers";
    double v[4];
    for (size_t i = 0; i < 4; ++i) {
      if (!(*b)[i].is_number()) return "an object without a \"box\" of four numbers";
      v[i] = (*b)[i].get<double>();
      if (!std::isfinite(v[i])) return "an object without a \"box\" of four numbers";
    }
    if (v[2] < 0.0 || v[3] < 0.0) return "a box of negative size";
    boxes->push_back({static_cast<int>(id), v[0], v[1], v[2], v[3]});
  }
  return "";
}

}  // namespace

// Collects into a local map, so *truth is untouched on failure. Empty text is accepted and gives
// an empty map.
bool parse_mot_truth(const std::string& text, MotTruth* truth, std::string* why) {
  if (text.size() > kMaxMotTruthBytes) {
    *why = too_large();
    return false;
  }
  MotTruth parsed;
  size_t start = 0;
  long line_number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // Counted before the blank-line test, so the number in a message matches what an editor shows.
    ++line_number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    long frame = 0;
    std::vector<MotBox> boxes;
    std::string refusal = parse_line(line, &frame, &boxes);
    // The frame is stored only if the line passed; emplace leaves an existing frame alone and
    // reports it as a duplicate.
    if (refusal.empty() && !parsed.emplace(frame, std::move(boxes)).second) {
      refusal = "frame " + std::to_string(frame) + " twice";
    }
    if (!refusal.empty()) {
      *why = "line " + std::to_string(line_number) + ": " + refusal;
      return false;
    }
  }
  *truth = std::move(parsed);
  return true;
}

bool read_mot_truth(const std::string& path, MotTruth* truth, std::string* why) {
  struct stat st;
  // Refuses a large file before it is loaded. If stat fails, the open below supplies the reason,
  // and parse_mot_truth checks the size of the text actually read.
  if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxMotTruthBytes) {
    *why = too_large();
    return false;
  }
  // Cleared because the stat above may have set it, and the message should come from the open.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    *why = "cannot be read";
    return false;
  }
  return parse_mot_truth(text.str(), truth, why);
}

}  // namespace seg_tool
