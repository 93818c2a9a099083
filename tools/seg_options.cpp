// Parsing of vantra-seg's command line, and its help text.
#include "tools/seg_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace seg_tool {
namespace {

// A float in [lo, hi] written as a whole decimal number; NaN, infinities and trailing
// text are refused.
bool parse_float_in(const std::string& text, float lo, float hi, float* out) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(begin, &end);
  if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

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

bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

const char* usage_text() {
  return "usage: vantra-seg --model FILE --image FILE [options]\n"
         "\n"
         "Runs one image through a segmentation model with libvantra and prints the objects\n"
         "found (class, label, score, box, mask area) and the time of each phase.\n"
         "\n"
         "  --model FILE    compiled model file (on a PC: a replay model of the host runtime)\n"
         "  --image FILE    JPEG or PNG image (grey, RGB or RGBA)\n"
         "  --out FILE      write an overlay PNG: masks tinted per class, boxes, labels, scores\n"
         "  --json FILE     write the detections as JSON: class, label, score, box, mask\n"
         "                  rectangle, mask as COCO run-length encoding, timings\n"
         "  --labels FILE   class names, one per line (line k names class k, up to 80);\n"
         "                  default: the file named by YOLO_LABELS_PATH, if set; without\n"
         "                  one the labels are class_N\n"
         "  --conf X        confidence threshold, 0 to 1 (default: YOLO_CONF_THRESHOLD if\n"
         "                  set, else 0.25)\n"
         "  --nms X         suppression IoU threshold, 0 to 1 (default: YOLO_NMS_THRESHOLD\n"
         "                  if set, else 0.45)\n"
         "  --agnostic      suppress overlapping boxes across classes, not only within one\n"
         "  --repeat N      run the image N times (1 to 100000) and print the minimum,\n"
         "                  median and maximum of each timing; results are from the last run\n"
         "  --check         run the image through both mask paths of the library (the fast\n"
         "                  default and VANTRA_DECODE=reference) and report whether every\n"
         "                  field and mask byte agrees; exit status 1 when not\n"
         "  --quiet         leave out the library's own progress lines (as VANTRA_LOG=quiet;\n"
         "                  VANTRA_LOG=stderr sends them to standard error instead)\n"
         "  -h, --help      print this text and exit\n"
         "\n"
         "Options take their value as the next argument or after '=' (--conf=0.5).\n"
         "The library prints its own progress lines on standard output before the table\n"
         "(see --quiet).\n"
         "Errors go to standard error; the exit status is 0 on success, 1 when a file,\n"
         "the model or the inference fails, and 2 for a bad command line.\n";
}

ParseStatus parse_options(int argc, const char* const* argv, Options* o, std::string* error) {
  *o = Options();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") return ParseStatus::kHelp;
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      *error = "unexpected argument '" + arg + "' (options start with --, see --help)";
      return ParseStatus::kError;
    }
    std::string name = arg;
    std::string value;
    bool inline_value = false;
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    bool* flag = name == "--agnostic" ? &o->agnostic : name == "--check" ? &o->check : name == "--quiet" ? &o->quiet : nullptr;
    if (flag != nullptr) {
      if (inline_value) {
        *error = "option " + name + " takes no value";
        return ParseStatus::kError;
      }
      *flag = true;
      continue;
    }
    static const char* const kValued[] = {"--model", "--image", "--out",    "--json",
                                          "--labels", "--conf", "--nms",    "--repeat"};
    bool known = false;
    for (const char* k : kValued) known = known || name == k;
    if (!known) {
      *error = "unknown option '" + name + "' (see --help)";
      return ParseStatus::kError;
    }
    if (!inline_value) {
      // A following option is not taken for a file name or a number.
      if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0) {
        *error = "option " + name + " needs a value";
        return ParseStatus::kError;
      }
      value = argv[++i];
    }
    if (value.empty()) {
      *error = "option " + name + " needs a value";
      return ParseStatus::kError;
    }
    if (name == "--model") {
      o->model = value;
    } else if (name == "--image") {
      o->image = value;
    } else if (name == "--out") {
      o->out = value;
    } else if (name == "--json") {
      o->json = value;
    } else if (name == "--labels") {
      o->labels = value;
    } else if (name == "--conf" || name == "--nms") {
      float* target = name == "--conf" ? &o->conf : &o->nms;
      if (!parse_float_in(value, 0.0f, 1.0f, target)) {
        *error = "option " + name + " needs a number from 0 to 1, not '" + value + "'";
        return ParseStatus::kError;
      }
    } else {  // --repeat
      if (!parse_int_in(value, 1, kMaxRepeat, &o->repeat)) {
        *error = "option --repeat needs a whole number from 1 to " + std::to_string(kMaxRepeat) +
                 ", not '" + value + "'";
        return ParseStatus::kError;
      }
    }
  }
  if (o->model.empty()) {
    *error = "--model FILE is required (see --help)";
    return ParseStatus::kError;
  }
  if (o->image.empty()) {
    *error = "--image FILE is required (see --help)";
    return ParseStatus::kError;
  }
  // The image writer chooses the codec by the file name; an overlay is always PNG.
  if (!o->out.empty() && !ends_with(o->out, ".png") && !ends_with(o->out, ".PNG")) {
    *error = "--out must name a .png file, not '" + o->out + "'";
    return ParseStatus::kError;
  }
  return ParseStatus::kRun;
}

float effective_threshold(float given, const char* env_name, float fallback) {
  if (given >= 0.0f) return given;
  const char* env = std::getenv(env_name);
  if (env != nullptr) return std::strtof(env, nullptr);
  return fallback;
}

}  // namespace seg_tool
