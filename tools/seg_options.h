// The command line of vantra-seg: its options, their parsing and the help text.
#ifndef VANTRA_TOOLS_SEG_OPTIONS_H
#define VANTRA_TOOLS_SEG_OPTIONS_H

#include <string>

namespace seg_tool {

constexpr int kMaxRepeat = 100000;

struct Options {
  std::string model;
  std::string image;
  std::string out;     // overlay PNG, empty: none
  std::string json;    // detections JSON, empty: none
  std::string labels;  // label file, empty: YOLO_LABELS_PATH if set, else none
  float conf = -1.0f;  // negative: not given on the command line
  float nms = -1.0f;
  bool agnostic = false;
  bool check = false;  // also compare the fast path with the reference path
  bool quiet = false;  // the library's diagnostic lines off (VANTRA_LOG=quiet)
  int repeat = 1;
};

enum class ParseStatus { kRun, kHelp, kError };

// The text of --help.
const char* usage_text();

// Parses argv; on kError `error` holds one line (without the program name).
ParseStatus parse_options(int argc, const char* const* argv, Options* o, std::string* error);

// A threshold as the library settles it when none is given: the environment variable's
// leading number (0 for text without one), else the built-in default.
float effective_threshold(float given, const char* env_name, float fallback);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_OPTIONS_H
