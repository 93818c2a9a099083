// vantra-seg: runs one image through a segmentation model with libvantra, prints the
// objects and timings, and optionally writes an overlay PNG and a JSON file of the
// detections. See usage_text() in seg_options.cpp (vantra-seg --help).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "postprocess/postprocess.h"
#include "tools/seg_check.h"
#include "tools/seg_json.h"
#include "tools/seg_options.h"
#include "tools/seg_overlay.h"
#include "tools/seg_rle.h"
#include "tools/seg_timing.h"
#include "utils/image_utils.h"
#include "vantra.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// One line on standard error. Standard output is flushed first so that the library's
// lines and ours keep their order on a terminal.
void complain(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "vantra-seg: %s\n", message.c_str());
}

// Empty when `path` is a readable regular file, else why not.
std::string unreadable_reason(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::strerror(errno);
  std::fclose(f);
  return "";
}

bool check_input_file(const std::string& path, const char* what) {
  const std::string why = unreadable_reason(path);
  if (why.empty()) return true;
  complain(std::string("cannot read ") + what + " '" + path + "': " + why);
  return false;
}

// Owns what the program acquires, so that every exit path releases it.
struct Session {
  image_buffer_t image = {};
  vantra_context* context = nullptr;
  bool labels_loaded = false;
  ~Session() {
    vantra_destroy(context);
    std::free(image.data);
    if (labels_loaded) deinit_post_process();
  }
};

// The host pixel format for an image as read_image delivers it.
bool host_format(int pixel_format, int* vantra_format, int* channels, const char** name) {
  switch (pixel_format) {
    case PIXEL_FORMAT_GRAY8:
      *vantra_format = VANTRA_PIXEL_GRAY8;
      *channels = 1;
      *name = "GRAY8";
      return true;
    case PIXEL_FORMAT_RGB888:
      *vantra_format = VANTRA_PIXEL_RGB888;
      *channels = 3;
      *name = "RGB888";
      return true;
    case PIXEL_FORMAT_RGBA8888:
      *vantra_format = VANTRA_PIXEL_RGBA8888;
      *channels = 4;
      *name = "RGBA8888";
      return true;
    default:
      return false;
  }
}

// The image as packed RGB, for drawing the overlay.
std::vector<uint8_t> to_rgb(const image_buffer_t& img, int channels) {
  const size_t n = static_cast<size_t>(img.width) * static_cast<size_t>(img.height);
  std::vector<uint8_t> rgb(n * 3);
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = img.data[i * channels + (channels == 1 ? 0 : c)];
  }
  return rgb;
}

std::string format_ms(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

void print_table(const vantra_result& r, const std::vector<std::string>& labels) {
  size_t label_width = 5;
  for (const std::string& l : labels) label_width = std::max(label_width, std::min<size_t>(l.size(), 32));
  const int lw = static_cast<int>(label_width);
  std::printf("\n%d object%s\n", r.object_count, r.object_count == 1 ? "" : "s");
  if (r.object_count <= 0) return;
  std::printf("%3s  %5s  %-*s  %6s  %-26s  %9s\n", "#", "class", lw, "label", "score",
              "box (x, y, w, h)", "mask area");
  for (int i = 0; i < r.object_count && i < VANTRA_MAX_OBJECTS; ++i) {
    const vantra_object& o = r.objects[i];
    char box[64];
    std::snprintf(box, sizeof box, "%.0f, %.0f, %.0f, %.0f", static_cast<double>(o.box_x),
                  static_cast<double>(o.box_y), static_cast<double>(o.box_w), static_cast<double>(o.box_h));
    std::printf("%3d  %5d  %-*.*s  %6.3f  %-26s  %9llu\n", i, o.class_id, lw, lw, labels[i].c_str(),
                static_cast<double>(o.score), box,
                static_cast<unsigned long long>(seg_tool::mask_area(o)));
  }
}

void print_timings(const vantra_result& r, const seg_tool::RunTimings& t) {
  const size_t runs = t.total.size();
  if (runs <= 1) {
    std::printf("\ntimings (ms): preprocess %s, inference %s, postprocess %s, total %s\n",
                format_ms(r.preprocess_ms).c_str(), format_ms(r.inference_ms).c_str(),
                format_ms(r.postprocess_ms).c_str(), format_ms(r.total_ms).c_str());
    return;
  }
  std::printf("\ntimings over %zu runs (ms)  %10s  %10s  %10s\n", runs, "min", "median", "max");
  const struct {
    const char* name;
    const std::vector<double>* values;
  } rows[] = {{"preprocess", &t.preprocess},
              {"inference", &t.inference},
              {"postprocess", &t.postprocess},
              {"total", &t.total}};
  for (const auto& row : rows) {
    const seg_tool::TimingStats s = seg_tool::timing_stats(*row.values);
    std::printf("  %-24s  %10.3f  %10.3f  %10.3f\n", row.name, s.min, s.median, s.max);
  }
}

int run(const seg_tool::Options& opt) {
  Session session;
  if (!check_input_file(opt.model, "model") || !check_input_file(opt.image, "image")) return kExitFailure;
  if (!opt.labels.empty() && !check_input_file(opt.labels, "label file")) return kExitFailure;

  if (read_image(opt.image.c_str(), &session.image) != 0 || session.image.data == nullptr) {
    complain("cannot decode image '" + opt.image + "': not a JPEG or PNG file the library can read");
    return kExitFailure;
  }
  image_buffer_t& img = session.image;
  int vantra_format = 0, channels = 0;
  const char* format_name = "";
  if (img.width <= 0 || img.height <= 0 || !host_format(img.format, &vantra_format, &channels, &format_name)) {
    complain("image '" + opt.image + "' has no usable size or pixel format (raw .data dumps carry none; "
             "give a JPEG or PNG)");
    return kExitFailure;
  }

  // The label table reads YOLO_LABELS_PATH; --labels takes precedence over it.
  if (!opt.labels.empty()) setenv("YOLO_LABELS_PATH", opt.labels.c_str(), 1);
  const char* labels_env = std::getenv("YOLO_LABELS_PATH");
  if (labels_env != nullptr && labels_env[0] != '\0') {
    init_post_process();
    session.labels_loaded = true;
  }

  const float conf = seg_tool::effective_threshold(opt.conf, "YOLO_CONF_THRESHOLD", 0.25f);
  const float nms = seg_tool::effective_threshold(opt.nms, "YOLO_NMS_THRESHOLD", 0.45f);
  const int rc = vantra_create(opt.model.c_str(), nullptr, opt.agnostic ? 1 : 0, &session.context, conf, nms);
  if (rc != VANTRA_OK) {
    complain("the runtime did not accept model '" + opt.model + "' (vantra_create returned " +
             std::to_string(rc) + ")");
    return kExitFailure;
  }

  vantra_image host = {};
  host.struct_size = sizeof(vantra_image);
  host.version = 1;
  host.data = img.data;
  host.width = img.width;
  host.height = img.height;
  host.stride = 0;
  host.format = vantra_format;

  std::unique_ptr<vantra_result> result(new vantra_result());
  seg_tool::RunTimings timings;
  for (int i = 0; i < opt.repeat; ++i) {
    const int ret = vantra_infer(session.context, &host, result.get());
    if (ret != VANTRA_OK) {
      std::string why = "inference failed on image '" + opt.image + "' (vantra_infer returned " +
                        std::to_string(ret) + ")";
      if (vantra_format != VANTRA_PIXEL_RGB888) {
        why += std::string("; only the RGA accelerator path converts ") + format_name +
               " input, and it did not here (it needs a width that is a multiple of 16 and a "
               "format it converts): save the image as RGB";
      }
      complain(why);
      return kExitFailure;
    }
    timings.add(*result);
  }
  const vantra_result& r = *result;

  std::vector<std::string> labels;
  for (int i = 0; i < r.object_count && i < VANTRA_MAX_OBJECTS; ++i) {
    const vantra_object& o = r.objects[i];
    std::string label(o.label, strnlen(o.label, sizeof o.label));
    if (session.labels_loaded) {
      const char* name = coco_cls_to_name(o.class_id);
      if (std::strcmp(name, "null") != 0) label = name;
    }
    labels.push_back(label);
  }

  std::printf("\nvantra-seg: model %s, image %s (%dx%d %s), conf %.3g, nms %.3g%s\n", opt.model.c_str(),
              opt.image.c_str(), img.width, img.height, format_name, static_cast<double>(conf),
              static_cast<double>(nms), opt.agnostic ? ", class-agnostic" : "");
  print_table(r, labels);
  print_timings(r, timings);
  std::fflush(stdout);

  if (!opt.json.empty()) {
    seg_tool::ImageInfo info;
    info.path = opt.image;
    info.width = img.width;
    info.height = img.height;
    info.format = format_name;
    std::string text;
    seg_tool::write_readable(seg_tool::result_json(opt, info, conf, nms, r, labels, timings), &text);
    std::ofstream out(opt.json, std::ios::binary | std::ios::trunc);
    out << text << '\n';
    out.close();
    if (!out) {
      complain("cannot write JSON file '" + opt.json + "'");
      return kExitFailure;
    }
    std::printf("wrote %s\n", opt.json.c_str());
  }

  if (!opt.out.empty()) {
    std::vector<uint8_t> rgb = to_rgb(img, channels);
    seg_tool::draw_overlay(rgb.data(), img.width, img.height, r, labels);
    image_buffer_t overlay = {};
    overlay.width = img.width;
    overlay.height = img.height;
    overlay.format = PIXEL_FORMAT_RGB888;
    overlay.data = rgb.data();
    overlay.size = static_cast<int>(rgb.size());
    // The PNG writer reports success as 1.
    if (write_image(opt.out.c_str(), &overlay) != 1) {
      complain("cannot write overlay '" + opt.out + "'");
      return kExitFailure;
    }
    std::printf("wrote %s\n", opt.out.c_str());
  }

  if (opt.check) {
    int objects = 0;
    const std::string difference = seg_tool::check_mask_paths(session.context, host, &objects);
    if (!difference.empty()) {
      complain("check: the fast and the reference mask paths differ: " + difference);
      return kExitFailure;
    }
    std::printf("check: the fast and the reference mask paths agree (%d objects, every field and mask byte)\n",
                objects);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  seg_tool::Options opt;
  std::string error;
  switch (seg_tool::parse_options(argc, argv, &opt, &error)) {
    case seg_tool::ParseStatus::kHelp:
      std::fputs(seg_tool::usage_text(), stdout);
      return 0;
    case seg_tool::ParseStatus::kError:
      complain(error);
      return kExitUsage;
    case seg_tool::ParseStatus::kRun:
      break;
  }
  // The library reads VANTRA_LOG for every line, the first of them printed when it is
  // loaded, before main: with the switch not yet in the environment, start again with it.
  if (opt.quiet) {
    const char* log = std::getenv("VANTRA_LOG");
    if (log == nullptr || std::strcmp(log, "quiet") != 0) {
      setenv("VANTRA_LOG", "quiet", 1);
      execv("/proc/self/exe", argv);
      // Not possible here (no /proc): the lines after this point are still quiet.
    }
  }
  try {
    return run(opt);
  } catch (const std::exception& e) {
    complain(std::string("unexpected failure: ") + e.what());
    return kExitFailure;
  }
}
