// The pieces of vantra-seg that do not touch files: option parsing, COCO run-length
// encoding of masks, the JSON document, timing statistics and the overlay drawing. Kept
// in a header so that the tests can check them without starting the program.
#ifndef VANTRA_TOOLS_SEG_TOOL_H
#define VANTRA_TOOLS_SEG_TOOL_H

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vantra.h"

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
  int repeat = 1;
};

enum class ParseStatus { kRun, kHelp, kError };

inline const char* usage_text() {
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
         "  -h, --help      print this text and exit\n"
         "\n"
         "Options take their value as the next argument or after '=' (--conf=0.5).\n"
         "The library prints its own progress lines on standard output before the table.\n"
         "Errors go to standard error; the exit status is 0 on success, 1 when a file,\n"
         "the model or the inference fails, and 2 for a bad command line.\n";
}

// A float in [lo, hi] written as a whole decimal number; NaN, infinities and trailing
// text are refused.
inline bool parse_float_in(const std::string& text, float lo, float hi, float* out) {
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

inline bool parse_int_in(const std::string& text, long lo, long hi, int* out) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(begin, &end, 10);
  if (end == begin || *end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

inline bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Parses argv; on kError `error` holds one line (without the program name).
inline ParseStatus parse_options(int argc, const char* const* argv, Options* o, std::string* error) {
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
    if (name == "--agnostic") {
      if (inline_value) {
        *error = "option --agnostic takes no value";
        return ParseStatus::kError;
      }
      o->agnostic = true;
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

// A threshold as the library settles it when none is given: the environment variable's
// leading number (0 for text without one), else the built-in default.
inline float effective_threshold(float given, const char* env_name, float fallback) {
  if (given >= 0.0f) return given;
  const char* env = std::getenv(env_name);
  if (env != nullptr) return std::strtof(env, nullptr);
  return fallback;
}

// COCO run-length counts of one object's mask over the whole image: column-major
// (down each column, columns left to right), alternating runs that start with a run of
// zeros (possibly empty). Mask bytes that are non-zero are inside; parts of the mask
// rectangle outside the image are ignored.
inline std::vector<uint64_t> coco_rle_counts(const uint8_t* mask, int mask_width, int mask_height,
                                             int offset_x, int offset_y, int image_width,
                                             int image_height) {
  std::vector<uint64_t> counts;
  if (image_width <= 0 || image_height <= 0) return counts;
  bool current = false;
  uint64_t run = 0;
  auto emit = [&](bool value, uint64_t length) {
    if (length == 0) return;
    if (value != current) {
      counts.push_back(run);
      run = 0;
      current = value;
    }
    run += length;
  };
  const int x0 = std::max(0, offset_x);
  const int x1 = std::min(image_width, offset_x + std::max(0, mask_width));
  const int y0 = std::max(0, offset_y);
  const int y1 = std::min(image_height, offset_y + std::max(0, mask_height));
  const uint64_t h = static_cast<uint64_t>(image_height);
  if (mask == nullptr || x0 >= x1 || y0 >= y1) {
    emit(false, static_cast<uint64_t>(image_width) * h);
  } else {
    emit(false, static_cast<uint64_t>(x0) * h);
    for (int x = x0; x < x1; ++x) {
      emit(false, static_cast<uint64_t>(y0));
      for (int y = y0; y < y1; ++y) {
        const uint8_t v = mask[static_cast<size_t>(y - offset_y) * static_cast<size_t>(mask_width) +
                               static_cast<size_t>(x - offset_x)];
        emit(v != 0, 1);
      }
      emit(false, static_cast<uint64_t>(image_height - y1));
    }
    emit(false, static_cast<uint64_t>(image_width - x1) * h);
  }
  counts.push_back(run);
  return counts;
}

inline uint64_t mask_area(const vantra_object& obj) {
  if (obj.mask_data == nullptr || obj.mask_width <= 0 || obj.mask_height <= 0) return 0;
  const size_t n = static_cast<size_t>(obj.mask_width) * static_cast<size_t>(obj.mask_height);
  uint64_t area = 0;
  for (size_t i = 0; i < n; ++i) area += obj.mask_data[i] != 0 ? 1 : 0;
  return area;
}

// The shortest decimal that reads back as the same float, as a double: 0.9f is written
// 0.9 rather than 0.8999999761581421.
inline double float_for_json(float v) {
  if (!std::isfinite(v)) return static_cast<double>(v);
  char text[32];
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(text, nullptr) == v) break;
  }
  return std::strtod(text, nullptr);
}

struct TimingStats {
  double min = 0.0;
  double median = 0.0;
  double max = 0.0;
};

inline TimingStats timing_stats(std::vector<double> values) {
  TimingStats s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  s.min = values.front();
  s.max = values.back();
  s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  return s;
}

// Timings of every run, one vector per phase.
struct RunTimings {
  std::vector<double> preprocess, inference, postprocess, total;
  void add(const vantra_result& r) {
    preprocess.push_back(r.preprocess_ms);
    inference.push_back(r.inference_ms);
    postprocess.push_back(r.postprocess_ms);
    total.push_back(r.total_ms);
  }
};

struct ImageInfo {
  std::string path;
  int width = 0;
  int height = 0;
  const char* format = "";
};

using Json = nlohmann::ordered_json;  // keys in the order written

inline Json stats_json(const std::vector<double>& v) {
  const TimingStats s = timing_stats(v);
  return {{"min", s.min}, {"median", s.median}, {"max", s.max}};
}

// The JSON document of one run. labels[i] is the label printed for objects[i].
inline Json result_json(const Options& o, const ImageInfo& image, float conf, float nms,
                                  const vantra_result& r, const std::vector<std::string>& labels,
                                  const RunTimings& timings) {
  Json detections = Json::array();
  const int count = std::max(0, std::min(r.object_count, VANTRA_MAX_OBJECTS));
  for (int i = 0; i < count; ++i) {
    const vantra_object& obj = r.objects[i];
    Json d;
    d["class_id"] = obj.class_id;
    d["label"] = i < static_cast<int>(labels.size()) ? labels[i] : std::string(obj.label);
    d["score"] = float_for_json(obj.score);
    d["box"] = {float_for_json(obj.box_x), float_for_json(obj.box_y), float_for_json(obj.box_w),
                float_for_json(obj.box_h)};
    d["mask_rect"] = {obj.mask_offset_x, obj.mask_offset_y, obj.mask_width, obj.mask_height};
    d["mask_area"] = mask_area(obj);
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

// JSON text for people: objects indented, arrays of plain values (boxes, run-length
// counts) on one line.
inline void write_readable(const Json& j, std::string* out, int indent = 0) {
  const std::string pad(static_cast<size_t>(indent) * 2, ' ');
  const std::string inner(static_cast<size_t>(indent + 1) * 2, ' ');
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

// Distinct colours, R, G, B; class c gets entry c modulo the count.
inline cv::Scalar class_color(int class_id) {
  static const uint8_t kPalette[][3] = {
      {230, 25, 75},  {60, 180, 75},  {0, 130, 200}, {245, 130, 48}, {145, 30, 180},
      {70, 200, 200}, {240, 50, 230}, {160, 200, 40}, {250, 190, 190}, {0, 128, 128},
      {170, 110, 40}, {128, 0, 0}};
  constexpr int kCount = sizeof kPalette / sizeof kPalette[0];
  const int k = ((class_id % kCount) + kCount) % kCount;
  return cv::Scalar(kPalette[k][0], kPalette[k][1], kPalette[k][2]);
}

// Draws the objects onto an RGB image (3 bytes per pixel, rows packed): every mask is
// tinted half-and-half with its class colour and outlined in white, then each box is
// drawn in the class colour and labelled with its label and score.
inline void draw_overlay(uint8_t* rgb, int width, int height, const vantra_result& r,
                         const std::vector<std::string>& labels) {
  cv::Mat img(height, width, CV_8UC3, rgb);
  const int count = std::max(0, std::min(r.object_count, VANTRA_MAX_OBJECTS));
  for (int i = 0; i < count; ++i) {
    const vantra_object& obj = r.objects[i];
    if (obj.mask_data == nullptr) continue;
    const cv::Scalar c = class_color(obj.class_id);
    for (int y = 0; y < obj.mask_height; ++y) {
      const int iy = obj.mask_offset_y + y;
      if (iy < 0 || iy >= height) continue;
      const uint8_t* row = obj.mask_data + static_cast<size_t>(y) * static_cast<size_t>(obj.mask_width);
      for (int x = 0; x < obj.mask_width; ++x) {
        const int ix = obj.mask_offset_x + x;
        if (row[x] == 0 || ix < 0 || ix >= width) continue;
        uint8_t* px = img.ptr<uint8_t>(iy) + 3 * ix;
        for (int ch = 0; ch < 3; ++ch) px[ch] = static_cast<uint8_t>((px[ch] + static_cast<int>(c[ch])) / 2);
      }
    }
  }
  const double font_scale = std::max(0.4, std::min(width, height) / 800.0);
  const int thickness = std::max(1, static_cast<int>(std::lround(font_scale * 1.5)));
  const int font = cv::FONT_HERSHEY_SIMPLEX;
  for (int i = 0; i < count; ++i) {
    const vantra_object& obj = r.objects[i];
    const cv::Scalar c = class_color(obj.class_id);
    const int x0 = static_cast<int>(obj.box_x);
    const int y0 = static_cast<int>(obj.box_y);
    const int x1 = static_cast<int>(obj.box_x + obj.box_w);
    const int y1 = static_cast<int>(obj.box_y + obj.box_h);
    if (obj.mask_data != nullptr && obj.mask_width > 0 && obj.mask_height > 0) {
      // The mask's outline, so that its fit to the object shows whatever the colours.
      cv::Mat mask = cv::Mat(obj.mask_height, obj.mask_width, CV_8UC1,
                             const_cast<uint8_t*>(obj.mask_data)).clone();
      std::vector<std::vector<cv::Point>> contours;
      cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE,
                       cv::Point(obj.mask_offset_x, obj.mask_offset_y));
      cv::drawContours(img, contours, -1, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
    }
    cv::rectangle(img, cv::Point(x0, y0), cv::Point(x1 - 1, y1 - 1), c, thickness);

    char score[32];
    std::snprintf(score, sizeof score, " %.2f", static_cast<double>(obj.score));
    const std::string text = (i < static_cast<int>(labels.size()) ? labels[i] : std::string(obj.label)) + score;
    int baseline = 0;
    const cv::Size ts = cv::getTextSize(text, font, font_scale, thickness, &baseline);
    const int pad = 3;
    const int tw = ts.width + 2 * pad;
    const int th = ts.height + baseline + 2 * pad;
    // Above the box when there is room, else just inside its top edge.
    int tx = std::max(0, std::min(x0, width - tw));
    int ty = y0 - th >= 0 ? y0 - th : std::max(0, y0);
    cv::rectangle(img, cv::Rect(tx, ty, tw, th), c, cv::FILLED);
    const double luma = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    const cv::Scalar ink = luma > 150 ? cv::Scalar(0, 0, 0) : cv::Scalar(255, 255, 255);
    cv::putText(img, text, cv::Point(tx + pad, ty + pad + ts.height), font, font_scale, ink, thickness,
                cv::LINE_AA);
  }
}

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_TOOL_H
