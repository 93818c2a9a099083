// The command line of vantra-seg: its options, their parsing and the help text.
#ifndef VANTRA_TOOLS_SEG_OPTIONS_H
#define VANTRA_TOOLS_SEG_OPTIONS_H

#include <string>
#include <vector>

namespace seg_tool {

constexpr int kMaxRepeat = 100000;
constexpr int kMaxStride = 1000000;
constexpr int kMaxClassId = 9999;
constexpr int kMaxWorkers = 64;
constexpr int kMaxTrackBuffer = 10000;  // the tracker's own bound

// How an input was named: as a file, folder or glob (what it is is settled when the run
// starts), with --video, or with --camera.
enum class InputKind { kAuto, kVideo, kCamera };

struct Input {
  InputKind kind = InputKind::kAuto;
  std::string arg;  // as given: a path, a pattern, or a camera's device path or index
};

struct Options {
  std::string model;
  std::vector<Input> inputs;  // in command-line order
  std::string out;            // overlay PNG of the one input, empty: none
  std::string out_dir;        // per-input overlays and JSON, empty: none
  std::string json;           // detections JSON, "-": JSON Lines on standard output, empty: none
  std::string coco;           // COCO results file, empty: none
  std::string coco_gt;        // COCO ground truth for the ids, empty: numbered in order
  std::string labels;         // label file, empty: YOLO_LABELS_PATH if set, else built in
  std::vector<int> classes;   // class ids to keep, empty: all
  int max_det = 0;            // objects kept per input, 0: all
  int max_frames = 0;         // frames run per video or camera, 0: all
  int stride = 1;             // every stride-th frame of a video or camera
  float conf = -1.0f;         // negative: not given on the command line
  float nms = -1.0f;
  bool agnostic = false;
  bool check = false;  // also compare the fast path with the reference path
  bool quiet = false;    // the library's diagnostic lines off (the default; wins over verbose)
  bool verbose = false;  // the library's diagnostic lines on
  bool recursive = false;  // folders with their subfolders
  bool save_txt = false;   // YOLO segmentation label files in out_dir/labels
  bool save_crop = false;  // per-object crops in out_dir/crops/<label>
  int line_width = 0;      // drawing: box line width, 0: from the image size
  bool hide_labels = false;
  bool hide_conf = false;
  bool hide_boxes = false;
  bool hide_masks = false;
  int repeat = 1;
  int workers = 0;     // pool workers, 0: the NPU's cores; 1: one context, one input at a time
  bool track = false;  // one tracker per video, camera, folder, glob or list
  // Tracker settings, negative: the library's default.
  float tracker_high = -1.0f;
  float tracker_low = -1.0f;
  float tracker_new = -1.0f;
  float tracker_match = -1.0f;
  int tracker_buffer = -1;
  bool tracker_mask_iou = false;
  bool tracker_across_classes = false;
  std::string eval;  // ground truth of the tracks (JSON Lines, one line per frame), empty: none
};

enum class ParseStatus { kRun, kHelp, kVersion, kError };

// The text of --help.
const char* usage_text();

// Parses argv; on kError `error` holds one line (without the program name).
ParseStatus parse_options(int argc, const char* const* argv, Options* o, std::string* error);

// Whether `o` sends JSON Lines to standard output (--json -).
bool json_to_stdout(const Options& o);

// The VANTRA_LOG value a command line asks for: "quiet" unless --verbose is given (and
// with --quiet), else "stderr" with --json - (standard output then carries only JSON),
// otherwise null (VANTRA_LOG as set, standard output by default). It looks only for
// those two options, so that it can run before the library is loaded, ahead of any parse.
const char* log_mode_for_arguments(int argc, const char* const* argv);

// A threshold as the library settles it when none is given: the environment variable's
// leading number (0 for text without one), else the built-in default.
float effective_threshold(float given, const char* env_name, float fallback);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_OPTIONS_H
