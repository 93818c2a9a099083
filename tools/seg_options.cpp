// Parsing of vantra-seg's command line, and its help text.
#include "tools/seg_options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "utils/image_budget.h"

namespace seg_tool {

// Turns the argument list into an Options value or one error message, and holds the help text.
// parse_options goes through the arguments once, from left to right, sorting each into an input, a
// flag or an option with a value, and checks combinations of options only after the last argument.
// The small parsers before it write their result only on success. log_mode_for_arguments scans the
// same raw arguments independently, so its reading of "--" and --json has to stay in step with
// parse_options. effective_threshold settles a threshold afterwards from the option, the
// environment or a default.
static_assert(kDefaultMaxImagePixels == 200000000, "the help text names the pixel budget");
namespace {

// A float in [lo, hi] written as a whole decimal number; NaN, infinities and trailing
// text are refused.
bool parse_float_in(const std::string& text, float lo, float hi, float* out) {
  // An empty string is refused up front, as strtof would convert nothing.
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(begin, &end);
  // Each test catches a different input: "abc" leaves end at begin, "0.5x" leaves text behind,
  // "1e40" overflows a float and sets ERANGE, and "nan" converts without any error but is not
  // finite. errno is cleared above because strtof does not reset it on success.
  if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The range is checked while the value is still a long, before the cast, so hi must itself fit an
// int. Trailing text and overflow are refused as in parse_float_in, and *out keeps its old value
// on failure.
bool parse_int_in(const std::string& text, long lo, long hi, int* out) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(begin, &end, 10);
  if (end == begin || *end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// "0,2,17": class ids from 0 to kMaxClassId, separated by single commas.
bool parse_class_list(const std::string& text, std::vector<int>* out) {
  // Filled separately so that *out changes only when the entire list is good. Ids stay in the
  // order given, and repeated ones are kept.
  std::vector<int> ids;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // Without a further comma the item runs to the end of the text. For "0,2,17" the items start
    // at 0, 2 and 4, and the last one finds no comma. "0,,2" and "0," both produce an empty item,
    // which is refused below.
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int id = 0;
    // Digits only: strtol would also take a sign or leading blanks.
    if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos ||
        !parse_int_in(item, 0, kMaxClassId, &id)) {
      return false;
    }
    ids.push_back(id);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  *out = ids;
  return true;
}

// The length test comes first because s.size() - n would wrap around for a string shorter than the
// suffix.
bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

// Returns one string literal, so the caller has nothing to free. Apart from the pixel budget,
// checked by the static_assert above, the limits and defaults in it are plain text: a change to a
// range in parse_options or to a default has to be made here by hand as well.
const char* usage_text() {
  return "usage: vantra-seg --model FILE [options] INPUT...\n"
         "\n"
         "Runs images, videos or a camera through a segmentation model with libvantra (the\n"
         "model is loaded once for all of them) and prints the objects found (class, label,\n"
         "score, box, mask area) and the time of each phase.\n"
         "\n"
         "Inputs, in the order given, as arguments or with --image:\n"
         "  FILE            an image: JPEG (grey, colour, CMYK), PNG, BMP, TIFF or WebP, told\n"
         "                  apart by its content, turned upright as its EXIF orientation\n"
         "                  says, of at most 200000000 pixels (the size its header declares;\n"
         "                  VANTRA_MAX_IMAGE_PIXELS sets another budget)\n"
         "  FOLDER          its images (.jpg, .jpeg, .png, .bmp, .tif, .tiff, .webp) and\n"
         "                  videos (see VIDEO), in name order; with --recursive those of its\n"
         "                  subfolders too\n"
         "  'PATTERN'       a quoted glob ('shots/*.jpg'; '**' stands for any number of\n"
         "                  folders: 'shots/**/*.jpg'), its files in name order\n"
         "  LIST.txt        a list file: one input per line (a path relative to the list's\n"
         "                  folder, a folder, a glob, a video or a URL); blank lines and\n"
         "                  lines starting with # are skipped\n"
         "  VIDEO           a file named .avi, .mp4, .mkv, .mov, .webm and the like\n"
         "  URL             a stream: rtsp://, rtmp://, http:// or https:// (OpenCV's\n"
         "                  video I/O reads it until it ends or Ctrl-C)\n"
         "  /dev/videoN     a camera\n"
         "  --image FILE    the same as FILE\n"
         "  --video FILE    a video file, whatever its name\n"
         "  --camera DEV    a camera: a device path (/dev/video0) or an index (0)\n"
         "  --max-frames N  run at most N frames of each video or camera\n"
         "  --stride K      run every K-th frame of a video or camera (1 to 1000000)\n"
         "  --recursive     folders with their subfolders\n"
         "\n"
         "Outputs:\n"
         "  --model FILE    compiled model file (on a PC: a replay model of the host runtime)\n"
         "  --out FILE      write an overlay PNG of the one input: masks tinted per class,\n"
         "                  outlines, boxes, labels, scores\n"
         "  --out-dir DIR   for each image write DIR/<name>.png (overlay) and DIR/<name>.json;\n"
         "                  for each video or camera DIR/<name>.avi (annotated video) and\n"
         "                  DIR/<name>.jsonl (one JSON line per frame); created if missing\n"
         "  --json FILE     write the detections as JSON: class, label, score, box, mask\n"
         "                  rectangle, mask as COCO run-length counts, timings; one\n"
         "                  document for one image, else JSON Lines (one line per image or\n"
         "                  frame). '--json -' writes JSON Lines to standard output and\n"
         "                  sends every other line of the run to standard error\n"
         "  --coco FILE     write one COCO results list for the whole run: image_id,\n"
         "                  category_id, bbox, score, segmentation (compressed RLE)\n"
         "  --coco-gt FILE  COCO ground truth (instances JSON): image ids by file name, and\n"
         "                  class k gets the k-th smallest of its category ids (the order of\n"
         "                  the categories in the file plays no part); without it images are\n"
         "                  numbered 1, 2, ... in order and 80-class models use the standard\n"
         "                  COCO category ids (other models: class + 1)\n"
         "  --save-txt      with --out-dir: DIR/labels/<name>.txt for each image (a video's\n"
         "                  frames: <name>_<frame>.txt), one line per object in the YOLO\n"
         "                  segmentation format: class x1 y1 x2 y2 ..., its mask's outline\n"
         "                  (the largest part's) normalised to 0..1 by the image's size;\n"
         "                  an image without objects gets an empty file\n"
         "  --save-crop     with --out-dir: DIR/crops/<label>/<name>.png for each object, the\n"
         "                  image inside its box (more of one label in an image: <name>-2.png,\n"
         "                  <name>-3.png, ...)\n"
         "  The JSON of each object holds its mask's outlines as \"polygons\" too:\n"
         "  [[x1, y1, x2, y2, ...], ...] in image pixels, one per part of the mask.\n"
         "\n"
         "Drawing (overlays, annotated videos):\n"
         "  --line-width N  boxes N pixels wide (1 to 64; default: from the image size)\n"
         "  --hide-labels   no label text\n"
         "  --hide-conf     labels without their score\n"
         "  --hide-boxes    no boxes (with --hide-labels: masks only)\n"
         "  --hide-masks    no mask tint or outline\n"
         "\n"
         "  Files of these names that exist are replaced. Each is written under a\n"
         "  temporary name in its folder and renamed into place once every byte is\n"
         "  written, so a failed write reports an error and leaves what was there. An\n"
         "  output that names an input or another output is refused before the run.\n"
         "\n"
         "Detection:\n"
         "  --labels FILE   class names, one per line (line k names class k); default: the\n"
         "                  file named by YOLO_LABELS_PATH, if set, else the 80 COCO names\n"
         "                  for an 80-class model; without names the labels are class_N\n"
         "  --conf X        confidence threshold, 0 to 1 (default: YOLO_CONF_THRESHOLD if\n"
         "                  set, else 0.25)\n"
         "  --nms X         suppression IoU threshold, 0 to 1 (default: YOLO_NMS_THRESHOLD\n"
         "                  if set, else 0.45)\n"
         "  --agnostic      suppress overlapping boxes across classes, not only within one\n"
         "  --classes LIST  keep only these class ids, comma-separated (--classes 0,2)\n"
         "  --max-det N     keep the N highest-scoring objects of each input (1 to 128)\n"
         "  --repeat N      run each input N times (1 to 100000) and print the minimum,\n"
         "                  median and maximum of each timing; results are from the last run\n"
         "  --check         run each input through both mask paths of the library (the fast\n"
         "                  default and VANTRA_DECODE=reference) and report whether every\n"
         "                  field and mask byte agrees; exit status 1 when not\n"
         "  --workers N     run several inputs or frames at once on a pool of N workers, one\n"
         "                  per NPU core (1 to 64; default: the NPU's cores); results come\n"
         "                  in input order. 1, one image, --repeat and --check run one\n"
         "                  context, one input at a time\n"
         "\n"
         "Tracking (videos, cameras, and the frames of a folder, glob or list in name order):\n"
         "  --track         give each object an id that follows it from frame to frame: one\n"
         "                  tracker per video, camera, folder, glob or list; each object's\n"
         "                  JSON gets \"track_id\" (null for an object without a track), and\n"
         "                  overlays and annotated videos show \"id:N\" and the track's last\n"
         "                  30 box centres. The detector then runs at the lower of --conf\n"
         "                  and --tracker-low so that the tracker sees the weak detections;\n"
         "                  only objects scoring at least --conf are reported (printed,\n"
         "                  JSON, overlays, COCO, label files, crops)\n"
         "  --tracker-high X    score from which detections are matched first (default 0.5)\n"
         "  --tracker-low X     weaker detections are ignored (default 0.1)\n"
         "  --tracker-new X     score from which a detection starts a track (default 0.6)\n"
         "  --tracker-match X   largest cost 1 - IoU x score of a first match (default 0.8)\n"
         "  --tracker-buffer N  frames a lost track may come back in (0 to 10000; default 30)\n"
         "  --tracker-mask-iou  match the tracks seen in the last frame by mask overlap\n"
         "  --tracker-across-classes  let a track match detections of any class\n"
         "  --eval FILE     with --track and one input: score the reported tracks against\n"
         "                  ground truth in JSON Lines, one line per frame: {\"frame\": k,\n"
         "                  \"objects\": [{\"id\": n, \"box\": [x, y, w, h], ...}, ...]} (the\n"
         "                  demo generator's truth file), frames matched by number (a\n"
         "                  video's frame number, the k-th image of a folder); prints MOTA,\n"
         "                  IDF1, ID switches, fragmentations, misses and false positives\n"
         "                  (boxes match at IoU 0.5)\n"
         "\n"
         "  --verbose       print the library's own progress lines too, the one at load\n"
         "                  included (on standard output; VANTRA_LOG=stderr sends them to\n"
         "                  standard error; with '--json -' they go to standard error)\n"
         "  --quiet         leave out the library's lines (the default; wins over --verbose)\n"
         "  --version       print the version and exit\n"
         "  -h, --help      print this text and exit\n"
         "\n"
         "Options take their value as the next argument or after '=' (--conf=0.5); after\n"
         "'--' every argument is an input. The tool prints a report per input (the objects\n"
         "found and the time of each phase); the library's own lines only with --verbose.\n"
         "With more than one input a\n"
         "progress line is shown on standard error when it is a terminal, and a summary\n"
         "(inputs, objects, mean and median of each phase) closes the run.\n"
         "Errors go to standard error. An input that fails is reported and the run goes on\n"
         "with the others. The exit status is 0 on success, 1 when a file, the model, an\n"
         "input, the inference or a write failed, 2 for a bad command line (outputs naming\n"
         "inputs or each other too) and 130 when interrupted.\n";
}

// *o is reset first, so nothing from an earlier call remains. Help and version return as soon as
// they are met: "--help --bogus" gives help, while "--bogus --help" reports the unknown option. On
// any result but kRun, *o may be only partly filled and has not been through the checks at the
// end.
ParseStatus parse_options(int argc, const char* const* argv, Options* o, std::string* error) {
  *o = Options();
  bool only_inputs = false;
  for (int i = 1; i < argc; ++i) {
    // A null entry is treated as an empty argument. Before "--" that falls through to the
    // "unexpected argument" error; after "--" it is added as an input like the others.
    std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (only_inputs || (!arg.empty() && arg[0] != '-')) {
      // Positional inputs and those of --image, --video and --camera go into one list, which keeps
      // the order of the command line.
      o->inputs.push_back({InputKind::kAuto, arg});
      continue;
    }
    if (arg == "--") {
      only_inputs = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") return ParseStatus::kHelp;
    if (arg == "--version") return ParseStatus::kVersion;
    // Catches a lone "-", an empty argument and single-dash words such as "-v". A bare "--" was
    // handled above, so whatever passes has at least one character after the dashes.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      *error = "unexpected argument '" + arg + "' (options start with --, see --help)";
      return ParseStatus::kError;
    }
    std::string name = arg;
    std::string value;
    bool inline_value = false;
    // Splits at the first '=' only, so a value may contain more of them: "--out=a=b.png" gives the
    // name "--out" and the value "a=b.png". inline_value separates "--model=", whose value is
    // empty, from "--model", whose value is the next argument.
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    // Built inside the function because the entries point into the caller's *o. A new flag needs
    // just a row here: it is set and the loop moves on before the options with values are looked
    // at.
    const struct {
      const char* name;
      bool* target;
    } flags[] = {{"--agnostic", &o->agnostic},       {"--check", &o->check},
                 {"--quiet", &o->quiet},             {"--verbose", &o->verbose},
                 {"--recursive", &o->recursive},     {"--save-txt", &o->save_txt},
                 {"--save-crop", &o->save_crop},     {"--hide-labels", &o->hide_labels},
                 {"--hide-conf", &o->hide_conf},     {"--hide-boxes", &o->hide_boxes},
                 {"--hide-masks", &o->hide_masks},   {"--track", &o->track},
                 {"--tracker-mask-iou", &o->tracker_mask_iou},
                 {"--tracker-across-classes", &o->tracker_across_classes}};
    bool* flag = nullptr;
    for (const auto& f : flags) {
      if (name == f.name) flag = f.target;
    }
    if (flag != nullptr) {
      // Even "--track=" is refused, so nobody can write "--track=0" and believe the flag is off.
      if (inline_value) {
        *error = "option " + name + " takes no value";
        return ParseStatus::kError;
      }
      *flag = true;
      continue;
    }
    // Names the options that take a value, so an unknown one is reported before the next argument
    // is consumed. A new option needs both an entry here and a branch or an ints row below; with
    // the entry alone its value would be accepted and then dropped without a message.
    static const char* const kValued[] = {"--model",  "--image",   "--video",   "--camera",  "--out",
                                          "--out-dir", "--json",   "--coco",    "--coco-gt", "--labels",
                                          "--conf",   "--nms",     "--repeat",  "--classes", "--max-det",
                                          "--max-frames", "--stride", "--line-width", "--workers",
                                          "--tracker-high", "--tracker-low", "--tracker-new", "--tracker-match",
                                          "--tracker-buffer", "--eval"};
    bool known = false;
    for (const char* k : kValued) known = known || name == k;
    if (!known) {
      *error = "unknown option '" + name + "' (see --help)";
      return ParseStatus::kError;
    }
    if (!inline_value) {
      // A following option is not taken for a file name or a number.
      if (i + 1 >= argc || argv[i + 1] == nullptr || std::strncmp(argv[i + 1], "--", 2) == 0) {
        *error = "option " + name + " needs a value";
        return ParseStatus::kError;
      }
      // Advances i so that the value is not read again as an argument. Just a leading "--" is
      // refused above, so "--json -" works, and "--conf -1" gets as far as the range check, which
      // rejects it. A value that does begin with "--" can still be given after '='.
      value = argv[++i];
    }
    // Covers both forms, "--model=" and an empty next argument. Several checks below take an empty
    // string to mean that the option was not given.
    if (value.empty()) {
      *error = "option " + name + " needs a value";
      return ParseStatus::kError;
    }
    if (name == "--model") {
      // As with the other single values, a repeated option overwrites the earlier one, so the last
      // counts; inputs are appended instead.
      o->model = value;
    } else if (name == "--image") {
      o->inputs.push_back({InputKind::kAuto, value});
    } else if (name == "--video") {
      o->inputs.push_back({InputKind::kVideo, value});
    } else if (name == "--camera") {
      o->inputs.push_back({InputKind::kCamera, value});
    } else if (name == "--out") {
      o->out = value;
    } else if (name == "--out-dir") {
      o->out_dir = value;
    } else if (name == "--json") {
      o->json = value;
    } else if (name == "--coco") {
      o->coco = value;
    } else if (name == "--coco-gt") {
      o->coco_gt = value;
    } else if (name == "--labels") {
      o->labels = value;
    } else if (name == "--eval") {
      o->eval = value;
    } else if (name == "--conf" || name == "--nms" ||
               (name.compare(0, 10, "--tracker-") == 0 && name != "--tracker-buffer")) {
      // The last case takes whatever is left, which is --tracker-match. Another --tracker- option
      // with a number would end up there too unless it gets a case of its own; --tracker-buffer is
      // kept out by the condition above because it is a whole number, and the two --tracker- flags
      // were dealt with earlier.
      float* target = name == "--conf"           ? &o->conf
                      : name == "--nms"          ? &o->nms
                      : name == "--tracker-high" ? &o->tracker_high
                      : name == "--tracker-low"  ? &o->tracker_low
                      : name == "--tracker-new"  ? &o->tracker_new
                                                 : &o->tracker_match;
      // These options share the range 0 to 1 with both ends allowed. As a value given by the user
      // is therefore never negative, a negative field can stand for "not given" in tracker_set and
      // effective_threshold.
      if (!parse_float_in(value, 0.0f, 1.0f, target)) {
        *error = "option " + name + " needs a number from 0 to 1, not '" + value + "'";
        return ParseStatus::kError;
      }
    } else if (name == "--classes") {
      // A second --classes replaces the first list; the two are not merged.
      if (!parse_class_list(value, &o->classes)) {
        *error = "option --classes needs class ids from 0 to " + std::to_string(kMaxClassId) +
                 " separated by commas, not '" + value + "'";
        return ParseStatus::kError;
      }
    } else {
      // The remaining options are whole numbers, each with its inclusive range and target. The
      // error message takes its limits from the same row, so the two cannot drift apart. Every
      // upper limit has to fit an int, as parse_int_in requires.
      const struct {
        const char* name;
        long lo, hi;
        int* target;
      } ints[] = {{"--repeat", 1, kMaxRepeat, &o->repeat},
                  {"--max-det", 1, 128, &o->max_det},
                  {"--max-frames", 1, INT_MAX, &o->max_frames},
                  {"--stride", 1, kMaxStride, &o->stride},
                  {"--line-width", 1, 64, &o->line_width},
                  {"--workers", 1, kMaxWorkers, &o->workers},
                  {"--tracker-buffer", 0, kMaxTrackBuffer, &o->tracker_buffer}};
      for (const auto& n : ints) {
        if (name != n.name) continue;
        if (!parse_int_in(value, n.lo, n.hi, n.target)) {
          *error = "option " + name + " needs a whole number from " + std::to_string(n.lo) + " to " +
                   std::to_string(n.hi) + ", not '" + value + "'";
          return ParseStatus::kError;
        }
      }
    }
  }
  // From here on the checks concern the command line as a whole. They wait until the loop is done
  // because options may come in any order, as in "--save-txt a.jpg --out-dir d", where the folder
  // follows the flag that needs it.
  if (o->model.empty()) {
    *error = "--model FILE is required (see --help)";
    return ParseStatus::kError;
  }
  // The --out check below reads inputs[0] and relies on this one having ruled out an empty list.
  if (o->inputs.empty()) {
    *error = "no input: give image files, a folder, a quoted glob, --video FILE or --camera DEV (see --help)";
    return ParseStatus::kError;
  }
  // The image writer chooses the codec by the file name; an overlay is always PNG.
  if (!o->out.empty() && !ends_with(o->out, ".png") && !ends_with(o->out, ".PNG")) {
    *error = "--out must name a .png file, not '" + o->out + "'";
    return ParseStatus::kError;
  }
  // Looks only at the number of inputs and how they were given. "--video clip.avi" is refused by
  // its kind, while a plain argument is still kAuto at this point, whatever its name.
  if (!o->out.empty() && (o->inputs.size() > 1 || o->inputs[0].kind != InputKind::kAuto)) {
    *error = "--out writes the overlay of one image: give --out-dir DIR for several inputs or a video";
    return ParseStatus::kError;
  }
  // With both flags set, the message names --save-txt only.
  if ((o->save_txt || o->save_crop) && o->out_dir.empty()) {
    *error = std::string(o->save_txt ? "--save-txt" : "--save-crop") + " writes into the output folder: give --out-dir DIR";
    return ParseStatus::kError;
  }
  // Counts 0 as a given value, since 0 is valid for each of these numbers: "--tracker-low 0"
  // without --track is an error. This depends on Options starting the five numeric fields below 0;
  // a default of 0 or more would make every run without --track fail here.
  const bool tracker_set = o->tracker_high >= 0.0f || o->tracker_low >= 0.0f || o->tracker_new >= 0.0f ||
                           o->tracker_match >= 0.0f || o->tracker_buffer >= 0 || o->tracker_mask_iou ||
                           o->tracker_across_classes;
  // Tracker settings without --track are refused, not ignored, so a forgotten --track shows at
  // once. If --eval is present as well, the message speaks of --eval.
  if ((tracker_set || !o->eval.empty()) && !o->track) {
    *error = std::string(o->eval.empty() ? "the --tracker-* options set" : "--eval scores") + " the tracker: give --track";
    return ParseStatus::kError;
  }
  // Counts command-line inputs, not frames, so a folder or a glob passes as one.
  if (!o->eval.empty() && o->inputs.size() != 1) {
    *error = "--eval scores the tracks of one video, camera, folder, glob or list: give one input";
    return ParseStatus::kError;
  }
  return ParseStatus::kRun;
}

bool json_to_stdout(const Options& o) { return o.json == "-"; }

// Works on the raw arguments and reports no errors; a bad command line is left to parse_options.
// The result is "quiet", "stderr" or nullptr, each a literal or null, so there is nothing to free.
const char* log_mode_for_arguments(int argc, const char* const* argv) {
  bool quiet = false;
  bool verbose = false;
  bool json_stdout = false;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const char* a = argv[i];
    // Arguments after "--" are inputs, so a file named "--verbose" there must not change the mode.
    if (std::strcmp(a, "--") == 0) break;
    if (std::strcmp(a, "--quiet") == 0) quiet = true;
    if (std::strcmp(a, "--verbose") == 0) verbose = true;
    // The last --json counts, as in the parse.
    if (std::strncmp(a, "--json=", 7) == 0) json_stdout = std::strcmp(a + 7, "-") == 0;
    // A value never starts with "--", so "--json" is always the option here.
    if (std::strcmp(a, "--json") == 0 && i + 1 < argc && argv[i + 1] != nullptr) {
      // Assigned, not merely switched on, so a later --json replaces an earlier one: "--json -
      // --json out.json" ends as false.
      json_stdout = std::strcmp(argv[i + 1], "-") == 0;
      // Steps over the value, which has just been used.
      ++i;
    }
  }
  // --quiet wins wherever it stands, and without --verbose the answer is "quiet" as well.
  // "--verbose --json -" gives "stderr", which keeps the library's lines out of the JSON on
  // standard output, and "--verbose --json out.json" gives nullptr.
  if (quiet || !verbose) return "quiet";
  if (json_stdout) return "stderr";
  return nullptr;
}

// The option comes first, then the environment variable, then the fallback. A negative value means
// the option was not given, so "--conf 0" yields 0 and the variable is not consulted.
float effective_threshold(float given, const char* env_name, float fallback) {
  if (given >= 0.0f) return given;
  const char* env = std::getenv(env_name);
  if (env != nullptr) return std::strtof(env, nullptr);
  return fallback;
}

}  // namespace seg_tool
