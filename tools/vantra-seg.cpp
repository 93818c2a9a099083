// vantra-seg: runs images, folders, globs, videos and cameras through a segmentation model
// with libvantra (loaded once for all of them), prints the objects and timings, and writes
// overlays, JSON, annotated videos and COCO results. See usage_text() in seg_options.cpp
// (vantra-seg --help).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "tools/seg_check.h"
#include "tools/seg_coco.h"
#include "tools/seg_filter.h"
#include "tools/seg_image_header.h"
#include "tools/seg_json.h"
#include "tools/seg_labels.h"
#include "tools/seg_mot_eval.h"
#include "tools/seg_mot_truth.h"
#include "tools/seg_options.h"
#include "tools/seg_output_names.h"
#include "tools/seg_overlay.h"
#include "tools/seg_progress.h"
#include "tools/seg_rle.h"
#include "tools/seg_shapes.h"
#include "tools/seg_sources.h"
#include "tools/seg_timing.h"
#include "tools/seg_video.h"
#include "tools/seg_write.h"
#include "tools/tool_messages.h"
#include "utils/image_budget.h"
#include "utils/image_utils.h"
#include "vantra.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;
constexpr double kDefaultVideoFps = 25.0;
constexpr size_t kTrailPoints = 30;  // box centres drawn behind a tracked object

// The library may print a line while it is loaded, before main, and it follows VANTRA_LOG
// then too; but the C library sets up the environment that getenv reads only after the
// functions of the program's .preinit_array, the only code of ours that runs before the
// shared libraries' initialisers. So unless --verbose asks for the library's lines (and
// for --verbose with --json -) that code points standard output's descriptor at /dev/null
// (or at standard error) for the time of the loading, and main puts it back and sets
// VANTRA_LOG for every later line.
int g_saved_stdout = -1;  // the real standard output while it is pointed elsewhere

// Whether VANTRA_LOG in `env` already sends the library's lines where `mode` wants them,
// or nowhere.
bool log_already(char** env, const char* mode) {
  for (char** e = env; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "VANTRA_LOG=", 11) != 0) continue;
    const char* value = *e + 11;
    return std::strcmp(value, "quiet") == 0 || std::strcmp(value, mode) == 0;
  }
  return false;
}

void redirect_stdout_while_loading(int argc, char** argv, char** envp) {
  const char* mode = seg_tool::log_mode_for_arguments(argc, argv);
  if (mode == nullptr || log_already(envp, mode)) return;
  const int target = std::strcmp(mode, "quiet") == 0 ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : ::dup(STDERR_FILENO);
  if (target < 0) return;
  g_saved_stdout = ::dup(STDOUT_FILENO);
  if (g_saved_stdout >= 0) ::dup2(target, STDOUT_FILENO);
  ::close(target);
}
__attribute__((section(".preinit_array"), used)) void (*const kRedirectStdoutWhileLoading)(int, char**, char**) =
    redirect_stdout_while_loading;

// VANTRA_LOG as --verbose, --quiet and --json - want it, and standard output back where it
// belongs.
void settle_log_mode(int argc, char** argv) {
  const char* mode = seg_tool::log_mode_for_arguments(argc, argv);
  if (mode != nullptr && !log_already(environ, mode)) setenv("VANTRA_LOG", mode, 1);
  if (g_saved_stdout >= 0) {
    std::fflush(stdout);  // what the library printed while loading goes where it was sent
    ::dup2(g_saved_stdout, STDOUT_FILENO);
    ::close(g_saved_stdout);
    g_saved_stdout = -1;
  }
}

volatile std::sig_atomic_t g_interrupted = 0;
void on_interrupt(int) { g_interrupted = 1; }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The progress line on standard error, kept at the bottom of a terminal: every other line
// of the run clears it first, and it is drawn again after each input.
class Progress {
 public:
  void start(bool enabled) {
    enabled_ = enabled;
    start_ = std::chrono::steady_clock::now();
  }
  void add_total(size_t n) { total_ += n; }
  void set_unbounded() { unbounded_ = true; }
  void done_one() { ++done_; }
  void clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }
  void draw() {
    if (!enabled_) return;
    std::fflush(stdout);
    const std::string line = seg_tool::progress_line(done_, unbounded_ ? 0 : total_, seconds_since(start_));
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  }

 private:
  bool enabled_ = false;
  bool shown_ = false;
  bool unbounded_ = false;
  size_t done_ = 0;
  size_t total_ = 0;
  std::chrono::steady_clock::time_point start_;
};

Progress g_progress;

// The tool's own report lines: standard output, or standard error when standard output
// carries JSON Lines.
FILE* g_text = stdout;

// One line on standard error. Standard output is flushed first so that the library's
// lines and ours keep their order on a terminal.
void complain(const std::string& message) {
  g_progress.clear();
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

// mkdir -p.
bool make_folders(const std::string& path, std::string* why) {
  std::string part;
  size_t pos = 0;
  while (pos <= path.size()) {
    const size_t slash = path.find('/', pos);
    part = path.substr(0, slash == std::string::npos ? path.size() : slash);
    pos = slash == std::string::npos ? path.size() + 1 : slash + 1;
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      *why = std::strerror(errno);
      return false;
    }
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = "is not a folder";
    return false;
  }
  return true;
}

const char* host_format_name(int vantra_format) {
  switch (vantra_format) {
    case VANTRA_PIXEL_BGR888:
      return "BGR888";
    default:
      return "RGB888";
  }
}

// The format name the report gives an image file: as stored (grey, colour, colour with
// alpha, CMYK).
const char* photo_format_name(const vantra_photo& p) {
  switch (p.file_channels) {
    case 1:
      return "GRAY8";
    case 2:
      return "GRAY8+alpha";
    case 4:
      return p.file_type == VANTRA_FILE_JPEG ? "CMYK" : "RGBA8888";
    default:
      return "RGB888";
  }
}

// A decoded image that frees itself.
struct Photo {
  vantra_photo record;
  Photo() {
    std::memset(&record, 0, sizeof record);
    record.struct_size = sizeof record;
    record.version = 1;
  }
  ~Photo() { vantra_photo_free(&record); }
  Photo(const Photo&) = delete;
  Photo& operator=(const Photo&) = delete;
};

std::string format_ms(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

void print_table(const vantra_result& r, const std::vector<std::string>& labels) {
  size_t label_width = 5;
  for (const std::string& l : labels) label_width = std::max(label_width, std::min<size_t>(l.size(), 32));
  const int lw = static_cast<int>(label_width);
  std::fprintf(g_text, "\n%d object%s\n", r.object_count, r.object_count == 1 ? "" : "s");
  if (r.object_count <= 0) return;
  std::fprintf(g_text, "%3s  %5s  %-*s  %6s  %-26s  %9s\n", "#", "class", lw, "label", "score",
               "box (x, y, w, h)", "mask area");
  for (int i = 0; i < r.object_count && i < VANTRA_MAX_OBJECTS; ++i) {
    const vantra_object& o = r.objects[i];
    char box[64];
    std::snprintf(box, sizeof box, "%.0f, %.0f, %.0f, %.0f", static_cast<double>(o.box_x),
                  static_cast<double>(o.box_y), static_cast<double>(o.box_w), static_cast<double>(o.box_h));
    std::fprintf(g_text, "%3d  %5d  %-*.*s  %6.3f  %-26s  %9llu\n", i, o.class_id, lw, lw, labels[i].c_str(),
                 static_cast<double>(o.score), box, static_cast<unsigned long long>(seg_tool::mask_area(o)));
  }
}

void print_timings(const vantra_result& r, const seg_tool::RunTimings& t) {
  const size_t runs = t.total.size();
  if (runs <= 1) {
    std::fprintf(g_text, "\ntimings (ms): preprocess %s, inference %s, postprocess %s, total %s\n",
                 format_ms(r.preprocess_ms).c_str(), format_ms(r.inference_ms).c_str(),
                 format_ms(r.postprocess_ms).c_str(), format_ms(r.total_ms).c_str());
    return;
  }
  std::fprintf(g_text, "\ntimings over %zu runs (ms)  %10s  %10s  %10s\n", runs, "min", "median", "max");
  const struct {
    const char* name;
    const std::vector<double>* values;
  } rows[] = {{"preprocess", &t.preprocess},
              {"inference", &t.inference},
              {"postprocess", &t.postprocess},
              {"total", &t.total}};
  for (const auto& row : rows) {
    const seg_tool::TimingStats s = seg_tool::timing_stats(*row.values);
    std::fprintf(g_text, "  %-24s  %10.3f  %10.3f  %10.3f\n", row.name, s.min, s.median, s.max);
  }
}

// Where the results of one image or frame go besides the report and the run-wide outputs.
struct InputOutputs {
  std::string overlay_png;                 // an image's overlay, empty: none
  std::string json_document;               // an image's readable JSON document, empty: none
  seg_tool::OutputFile* frame_lines = nullptr;  // a video's DIR/<stem>.jsonl
  seg_tool::VideoWriter* video = nullptr;  // a video's annotated copy
};

// The drawing options of the command line as the library's drawing settings.
vantra_draw_params drawing_style(const seg_tool::Options& o) {
  vantra_draw_params p;
  vantra_draw_default_params(&p);
  p.line_width = o.line_width;
  p.hide_labels = o.hide_labels ? 1 : 0;
  p.hide_scores = o.hide_conf ? 1 : 0;
  p.hide_boxes = o.hide_boxes ? 1 : 0;
  p.hide_masks = o.hide_masks ? 1 : 0;
  return p;
}

class Runner {
 public:
  explicit Runner(const seg_tool::Options& opt) : opt_(opt), result_(new vantra_result()) {}
  ~Runner() {
    for (auto& s : streams_) vantra_tracker_destroy(s.second.tracker);
    vantra_pool_destroy(pool_);
    vantra_destroy(context_);
  }

  int run() {
    if (!check_input_file(opt_.model, "model")) return kExitFailure;
    if (!opt_.labels.empty() && !check_input_file(opt_.labels, "label file")) return kExitFailure;
    if (!opt_.coco_gt.empty() && !check_input_file(opt_.coco_gt, "COCO ground truth")) return kExitFailure;
    if (!opt_.eval.empty()) {
      std::string why;
      if (!check_input_file(opt_.eval, "track ground truth")) return kExitFailure;
      if (!seg_tool::read_mot_truth(opt_.eval, &truth_, &why)) {
        complain("cannot use track ground truth '" + opt_.eval + "': " + why);
        return kExitFailure;
      }
    }
    if (opt_.track && !settle_tracker()) return kExitUsage;

    std::vector<std::string> expansion_errors;
    sources_ = seg_tool::expand_inputs(opt_.inputs, &expansion_errors, opt_.recursive);
    for (const std::string& e : expansion_errors) complain(e);
    counts_.failed += expansion_errors.size();
    if (sources_.empty()) return kExitFailure;
    single_ = sources_.size() == 1 && sources_[0].kind == seg_tool::SourceKind::kImage && expansion_errors.empty();
    if (!opt_.out.empty() && !single_) {
      complain("--out writes the overlay of one image, and the inputs are " + std::to_string(sources_.size()) +
               ": give --out-dir DIR");
      return kExitUsage;
    }
    stems_ = seg_tool::output_stems(sources_);
    const int prepared = prepare_outputs();
    if (prepared != 0) return prepared;
    if (!load_model()) return kExitFailure;

    bool video_wanted = false;
    size_t images = 0;
    for (const seg_tool::Source& s : sources_) {
      if (s.kind == seg_tool::SourceKind::kImage) ++images;
      video_wanted = video_wanted || s.kind != seg_tool::SourceKind::kImage;
    }
    g_progress.start(::isatty(STDERR_FILENO) == 1 && (sources_.size() > 1 || video_wanted));
    g_progress.add_total(images);

    std::signal(SIGINT, on_interrupt);
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < sources_.size() && g_interrupted == 0; ++i) {
      current_source_ = i;
      if (sources_[i].kind == seg_tool::SourceKind::kImage) {
        run_image(i);
      } else {
        run_video(i);
      }
    }
    finish_pending();
    std::signal(SIGINT, SIG_DFL);
    counts_.seconds = seconds_since(start);
    counts_.interrupted = g_interrupted != 0;
    g_progress.clear();

    finish_outputs();
    if (!opt_.eval.empty() && !counts_.interrupted) print_evaluation();
    if (!single_) {
      std::fputs(seg_tool::summary_text(counts_, all_timings_).c_str(), g_text);
      if (!opt_.out_dir.empty()) std::fprintf(g_text, "wrote %zu files to %s\n", files_written_, opt_.out_dir.c_str());
    }
    std::fflush(g_text);
    if (counts_.interrupted) return kExitInterrupted;
    return counts_.failed > 0 ? kExitFailure : 0;
  }

 private:
  // The exit status when the outputs cannot be set up, else 0.
  int prepare_outputs() {
    if (!opt_.out_dir.empty()) {
      std::string why;
      if (!make_folders(opt_.out_dir, &why)) {
        complain("cannot create output folder '" + opt_.out_dir + "': " + why);
        return kExitFailure;
      }
    }
    const std::string clash = seg_tool::find_output_clash(named_files());
    if (!clash.empty()) {
      complain(clash);
      return kExitUsage;
    }
    json_lines_ = !opt_.json.empty() && (seg_tool::json_to_stdout(opt_) || !single_);
    if (json_lines_ && !seg_tool::json_to_stdout(opt_)) {
      std::string why;
      if (!json_file_.open(opt_.json, &why)) {
        complain("cannot write JSON file '" + opt_.json + "'");
        return kExitFailure;
      }
    }
    if (!opt_.coco.empty()) {
      std::string why;
      if (!coco_file_.open(opt_.coco, &why)) {
        complain("cannot write COCO results file '" + opt_.coco + "'");
        return kExitFailure;
      }
      coco_results_ = seg_tool::Json::array();
    }
    if (!opt_.coco_gt.empty()) {
      std::string why;
      if (!seg_tool::read_coco_gt(opt_.coco_gt, &gt_, &why)) {
        complain("cannot use COCO ground truth '" + opt_.coco_gt + "': " + why);
        return kExitFailure;
      }
      have_gt_ = true;
    }
    return 0;
  }

  // Every file the run reads and every file it writes, outputs named on the command line
  // before those named after the inputs.
  std::vector<seg_tool::NamedFile> named_files() const {
    std::vector<seg_tool::NamedFile> files;
    files.push_back({opt_.model, "model"});
    const char* labels_env = std::getenv("YOLO_LABELS_PATH");
    files.push_back({!opt_.labels.empty() ? opt_.labels : labels_env != nullptr ? labels_env : "", "label file"});
    files.push_back({opt_.coco_gt, "COCO ground truth"});
    files.push_back({opt_.eval, "track ground truth"});
    for (const seg_tool::Source& s : sources_) {
      if (s.kind == seg_tool::SourceKind::kStream) continue;  // a URL names no file
      const char* role = s.kind == seg_tool::SourceKind::kImage ? "image"
                         : s.kind == seg_tool::SourceKind::kVideo ? "video"
                                                                  : "camera";
      files.push_back({s.path, role});
    }
    files.push_back({opt_.out, "--out", true});
    if (!seg_tool::json_to_stdout(opt_)) files.push_back({opt_.json, "--json", true});
    files.push_back({opt_.coco, "--coco", true});
    if (!opt_.out_dir.empty()) {
      for (size_t i = 0; i < sources_.size(); ++i) {
        const bool image = sources_[i].kind == seg_tool::SourceKind::kImage;
        for (const char* ext : image ? std::vector<const char*>{".png", ".json"} : std::vector<const char*>{".avi", ".jsonl"}) {
          files.push_back({out_path(i, ext), "the --out-dir file", true, true});
        }
      }
    }
    return files;
  }

  bool load_model() {
    // Labels: --labels, else YOLO_LABELS_PATH, else the COCO names for an 80-class model.
    // A label file that YOLO_LABELS_PATH names but that cannot be read only costs the names,
    // as it does in the library.
    std::string label_path = opt_.labels;
    const char* labels_env = std::getenv("YOLO_LABELS_PATH");
    if (label_path.empty() && labels_env != nullptr && labels_env[0] != '\0') label_path = labels_env;
    if (!label_path.empty()) {
      std::string why;
      if (!seg_tool::read_label_file(label_path, &names_, &why)) {
        if (!opt_.labels.empty()) {
          complain("cannot read label file '" + label_path + "': " + why);
          return false;
        }
        complain("warning: cannot read label file '" + label_path + "' (YOLO_LABELS_PATH): " + why);
        label_path.clear();
      }
    }

    conf_ = seg_tool::effective_threshold(opt_.conf, "YOLO_CONF_THRESHOLD", 0.25f);
    nms_ = seg_tool::effective_threshold(opt_.nms, "YOLO_NMS_THRESHOLD", 0.45f);
    // Several inputs or frames go through a pool, one input at a time through one context.
    const bool pooled = opt_.workers != 1 && !single_ && opt_.repeat == 1 && !opt_.check;
    int rc;
    if (pooled) {
      vantra_pool_options po;
      vantra_pool_default_options(&po);
      po.workers = opt_.workers;
      po.conf_threshold = detector_conf();
      po.nms_threshold = nms_;
      po.class_agnostic = opt_.agnostic ? 1 : 0;
      rc = vantra_pool_create(opt_.model.c_str(), &po, &pool_);
    } else {
      rc = vantra_create(opt_.model.c_str(), nullptr, opt_.agnostic ? 1 : 0, &context_, detector_conf(), nms_);
    }
    if (rc != VANTRA_OK) {
      complain("the runtime did not accept model '" + opt_.model + "' (" +
               (pooled ? "vantra_pool_create" : "vantra_create") + " returned " + std::to_string(rc) + ")" +
               seg_tool::model_refused_hint(opt_.model));
      return false;
    }
    vantra_model_info info = {};
    info.struct_size = sizeof info;
    info.version = 1;
    const int info_rc = pool_ != nullptr ? vantra_pool_get_model_info(pool_, &info) : vantra_get_model_info(context_, &info);
    if (info_rc == VANTRA_OK) model_classes_ = info.class_count;
    if (label_path.empty() && model_classes_ == seg_tool::kCocoClassCount) names_ = seg_tool::coco_names();
    // The results then carry the names (cut to the record's 63 bytes; the report shows
    // them whole).
    std::vector<const char*> names;
    for (const std::string& n : names_) names.push_back(n.c_str());
    if (pool_ != nullptr) {
      vantra_pool_set_class_names(pool_, names.data(), static_cast<int>(names.size()));
    } else {
      vantra_set_class_names(context_, names.data(), static_cast<int>(names.size()));
    }
    return true;
  }

  std::string out_path(size_t source, const char* ext) const { return opt_.out_dir + "/" + stems_[source] + ext; }

  void fail() {
    ++counts_.failed;
    g_progress.draw();
  }

  void run_image(size_t index) {
    const std::string& path = sources_[index].path;
    const int64_t image_id = static_cast<int64_t>(++next_image_id_);
    g_progress.clear();
    if (!check_input_file(path, "image")) return fail();
    uint32_t declared_width = 0;
    uint32_t declared_height = 0;
    if (seg_tool::read_image_header_size(path, &declared_width, &declared_height)) {
      const std::string why = seg_tool::pixel_budget_refusal(declared_width, declared_height, max_image_pixels());
      if (!why.empty()) {
        complain("image '" + path + "' " + why);
        return fail();
      }
    }
    // The decoder by the content, the EXIF orientation applied (vantra_read_photo).
    Photo photo;
    if (vantra_read_photo(path.c_str(), VANTRA_PIXEL_RGB888, &photo.record) != VANTRA_OK) {
      complain("cannot decode image '" + path + "': it " + photo.record.message);
      return fail();
    }

    vantra_image host = {};
    host.struct_size = sizeof(vantra_image);
    host.version = 1;
    host.data = photo.record.data;
    host.width = photo.record.width;
    host.height = photo.record.height;
    host.stride = 0;
    host.format = VANTRA_PIXEL_RGB888;

    seg_tool::ImageInfo info;
    info.path = path;
    info.width = photo.record.width;
    info.height = photo.record.height;
    info.format = photo_format_name(photo.record);

    InputOutputs out;
    if (single_) out.overlay_png = opt_.out;
    if (single_ && !json_lines_) out.json_document = opt_.json;
    if (!opt_.out_dir.empty()) {
      out.overlay_png = out_path(index, ".png");
      out.json_document = out_path(index, ".json");
    }
    dispatch(host, info, out, image_id, nullptr, false);
  }

  void run_video(size_t index) {
    const seg_tool::Source& source = sources_[index];
    // A camera or a stream runs until it ends (or --max-frames, or Ctrl-C).
    const bool camera = source.kind == seg_tool::SourceKind::kCamera || source.kind == seg_tool::SourceKind::kStream;
    const std::string what = source.kind == seg_tool::SourceKind::kStream ? "stream"
                             : camera                                     ? "camera"
                                                                          : "video";
    g_progress.clear();
    std::string why;
    std::unique_ptr<seg_tool::VideoReader> reader = seg_tool::VideoReader::open(source, &why);
    if (reader == nullptr) {
      complain("cannot open " + what + " '" + source.path + "': " + why);
      return fail();
    }
    const long frames = reader->frame_count();
    const long stride = opt_.stride;
    if (camera || frames <= 0) {
      if (opt_.max_frames > 0) {
        g_progress.add_total(static_cast<size_t>(opt_.max_frames));
      } else {
        g_progress.set_unbounded();
      }
    } else {
      long planned = (frames + stride - 1) / stride;
      if (opt_.max_frames > 0 && planned > opt_.max_frames) planned = opt_.max_frames;
      g_progress.add_total(static_cast<size_t>(planned));
    }

    seg_tool::OutputFile lines;
    std::unique_ptr<seg_tool::VideoWriter> writer;
    std::string video_temporary;  // where the writer writes until the video is complete
    if (!opt_.out_dir.empty() && !lines.open(out_path(index, ".jsonl"), &why)) {
      complain("cannot write '" + out_path(index, ".jsonl") + "'");
      return fail();
    }
    const double fps = (reader->fps() > 0.0 ? reader->fps() : kDefaultVideoFps) / static_cast<double>(stride);

    long frame_number = 0;
    long run_frames = 0;
    bool failed = false;
    cv::Mat frame;
    while (g_interrupted == 0 && (opt_.max_frames == 0 || run_frames < opt_.max_frames)) {
      if (!reader->read(&frame)) break;
      if (frame.type() != CV_8UC3) {
        complain(what + " '" + source.path + "' gives frames that are not 8-bit BGR");
        failed = true;
        break;
      }
      if (!opt_.out_dir.empty() && writer == nullptr) {
        video_temporary = seg_tool::reserve_temporary(out_path(index, ".avi"), &why);
        if (!video_temporary.empty()) {
          writer = seg_tool::VideoWriter::open(video_temporary, frame.cols, frame.rows, fps, &why);
        }
        if (writer == nullptr) {
          if (!video_temporary.empty()) ::unlink(video_temporary.c_str());
          complain("cannot write '" + out_path(index, ".avi") + "': " + why);
          failed = true;
          break;
        }
      }
      vantra_image host = {};
      host.struct_size = sizeof(vantra_image);
      host.version = 1;
      host.data = frame.data;
      host.width = frame.cols;
      host.height = frame.rows;
      host.stride = static_cast<int32_t>(frame.step[0]);
      host.format = VANTRA_PIXEL_BGR888;

      seg_tool::ImageInfo info;
      info.path = source.path;
      info.width = frame.cols;
      info.height = frame.rows;
      info.format = host_format_name(host.format);
      info.frame = frame_number;

      InputOutputs out;
      out.frame_lines = lines.is_open() ? &lines : nullptr;
      out.video = writer.get();
      const int64_t image_id = static_cast<int64_t>(++next_image_id_);
      dispatch(host, info, out, image_id, &frame, true);
      ++run_frames;
      g_progress.draw();
      bool more = true;
      for (long k = 1; k < stride && more; ++k) more = reader->skip();
      if (!more) break;
      frame_number += stride;
    }
    finish_pending();  // the frames still in the pool write to this video's files
    if (run_frames == 0 && !failed && g_interrupted == 0) {
      complain(what + " '" + source.path + "' gave no frames");
      failed = true;
    }
    if (writer != nullptr) {
      // The video's index and sizes are written when it is closed: only then is it whole.
      const std::string path = out_path(index, ".avi");
      if (writer->close(&why) && seg_tool::place_file(video_temporary, path, &why)) {
        ++files_written_;
      } else {
        ::unlink(video_temporary.c_str());
        complain("cannot write '" + path + "': " + why);
        failed = true;
      }
      writer.reset();
    }
    if (lines.is_open()) {
      if (lines.bytes() == 0) {
        lines.discard();  // no frame ran: no empty file
      } else if (lines.commit(&why)) {
        ++files_written_;
      } else {
        complain("cannot write '" + out_path(index, ".jsonl") + "'");
        failed = true;
      }
    }
    if (failed) fail();
  }

  // An image or frame handed to the pool whose result has not been written yet: what its
  // outputs need (the pixels of an overlay or of crops, the frame of an annotated video).
  struct Pending {
    uint64_t tag = 0;
    size_t source = 0;       // the input it came from
    vantra_image host = {};  // over `rgb` or `frame` when an output needs the pixels
    std::vector<uint8_t> rgb;
    cv::Mat frame;
    seg_tool::ImageInfo info;
    InputOutputs out;
    int64_t image_id = 0;
    bool video = false;
  };

  void count_failure(bool video) {
    if (video) {
      ++counts_.failed;
    } else {
      fail();
    }
  }

  // One image or frame: run now on the context, or queued in the pool (the results of
  // earlier ones are written while it waits for room).
  void dispatch(const vantra_image& host, const seg_tool::ImageInfo& info, const InputOutputs& out,
                int64_t image_id, const cv::Mat* frame, bool video) {
    if (pool_ == nullptr) {
      if (!run_one(host, info, out, image_id, frame)) return count_failure(video);
      if (!video) g_progress.draw();
      return;
    }
    pending_.emplace_back();
    Pending& p = pending_.back();
    p.tag = next_tag_++;
    p.source = current_source_;
    p.host = host;
    p.host.data = nullptr;
    const bool pixels_needed = !out.overlay_png.empty() || opt_.save_crop;
    if (frame != nullptr && (pixels_needed || out.video != nullptr)) {
      p.frame = frame->clone();
      p.host.data = p.frame.data;
      p.host.stride = static_cast<int32_t>(p.frame.step[0]);
    } else if (pixels_needed) {
      p.rgb.assign(host.data, host.data + static_cast<size_t>(host.width) * host.height * 3);
      p.host.data = p.rgb.data();
    }
    p.info = info;
    p.out = out;
    p.image_id = image_id;
    p.video = video;
    int rc;
    while ((rc = vantra_pool_submit(pool_, &host, p.tag, 0)) == VANTRA_ERR_TIMEOUT) finish_oldest();
    if (rc != VANTRA_OK) {
      complain("inference failed on " + describe(info) + " (vantra_pool_submit returned " + std::to_string(rc) + ")");
      pending_.pop_back();
      count_failure(video);
    }
  }

  // Takes the oldest frame's result from the pool and writes it.
  void finish_oldest() {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    uint64_t tag = 0;
    const int rc = vantra_pool_take(pool_, result_.get(), &tag, -1);
    bool ok = false;
    if (rc != VANTRA_OK) {
      complain("inference failed on " + describe(p.info) + " (vantra_pool_take returned " + std::to_string(rc) + ")");
    } else if (tag != p.tag) {
      complain("the pool gave the result of another input than " + describe(p.info));
    } else {
      seg_tool::RunTimings timings;
      timings.add(*result_);
      const size_t running = current_source_;
      current_source_ = p.source;  // the outputs are named after the input the result is of
      ok = finish_one(p.host, p.info, p.out, p.image_id, p.frame.empty() ? nullptr : &p.frame, timings);
      current_source_ = running;
    }
    if (!ok) return count_failure(p.video);
    if (!p.video) g_progress.draw();
  }

  void finish_pending() {
    while (!pending_.empty()) finish_oldest();
  }

  // One image or frame on the context: inference, then its report and outputs. False when
  // it failed (the reason is printed).
  bool run_one(const vantra_image& host, const seg_tool::ImageInfo& info, const InputOutputs& out,
               int64_t image_id, const cv::Mat* frame) {
    vantra_result& r = *result_;
    seg_tool::RunTimings timings;
    for (int i = 0; i < opt_.repeat; ++i) {
      const int ret = vantra_infer(context_, &host, &r);
      if (ret != VANTRA_OK) {
        complain("inference failed on " + describe(info) + " (vantra_infer returned " + std::to_string(ret) + ")");
        return false;
      }
      timings.add(r);
    }
    return finish_one(host, info, out, image_id, frame, timings);
  }

  // The result in result_ of one image or frame: selection, report and every output.
  // False when an output failed (the reason is printed).
  bool finish_one(const vantra_image& host, const seg_tool::ImageInfo& info, const InputOutputs& out,
                  int64_t image_id, const cv::Mat* frame, const seg_tool::RunTimings& timings) {
    vantra_result& r = *result_;
    std::vector<int32_t> ids;
    if (opt_.track) {
      seg_tool::select_objects(&r, opt_.classes, 0);
      if (!track(info, &r, &ids)) return false;
    } else {
      seg_tool::select_objects(&r, opt_.classes, opt_.max_det);
    }
    ++counts_.inputs;
    counts_.objects += static_cast<size_t>(r.object_count);
    all_timings_.append(timings);
    g_progress.done_one();

    // The names whole, where the record's label field cuts them.
    std::vector<std::string> labels;
    for (int i = 0; i < r.object_count && i < VANTRA_MAX_OBJECTS; ++i) {
      const vantra_object& o = r.objects[i];
      labels.push_back(seg_tool::label_for(o.class_id, names_, std::string(o.label, strnlen(o.label, sizeof o.label))));
    }

    g_progress.clear();
    report(info, r, labels, timings);
    bool ok = true;

    if (json_lines_ || out.frame_lines != nullptr || !out.json_document.empty()) {
      const seg_tool::Json doc =
          seg_tool::result_json(opt_, info, conf_, nms_, r, labels, timings, opt_.track ? &ids : nullptr);
      if (json_lines_ || out.frame_lines != nullptr) {
        const std::string line = doc.dump(-1, ' ', false, seg_tool::Json::error_handler_t::replace) + "\n";
        if (json_lines_ && seg_tool::json_to_stdout(opt_)) {
          std::fputs(line.c_str(), stdout);
          std::fflush(stdout);
        } else if (json_lines_) {
          json_file_.write(line);
        }
        if (out.frame_lines != nullptr) out.frame_lines->write(line);
      }
      if (!out.json_document.empty()) {
        std::string text;
        seg_tool::write_readable(doc, &text);
        text += '\n';
        std::string why;
        if (!seg_tool::write_whole_file(out.json_document, text, &why)) {
          complain("cannot write JSON file '" + out.json_document + "'");
          ok = false;
        } else if (single_ && opt_.out_dir.empty()) {
          std::fprintf(g_text, "wrote %s\n", out.json_document.c_str());
        } else {
          ++files_written_;
        }
      }
    }

    if (!out.overlay_png.empty()) {
      std::vector<uint8_t> rgb(host.data, host.data + static_cast<size_t>(host.width) * host.height * 3);
      draw(rgb.data(), host.width, host.height, 0, false, r, labels, ids);
      const std::vector<uint8_t> png = seg_tool::encode_png_rgb(rgb.data(), host.width, host.height);
      rgb = std::vector<uint8_t>();
      std::string why;
      if (png.empty() || !seg_tool::write_whole_file(out.overlay_png, png.data(), png.size(), &why)) {
        complain("cannot write overlay '" + out.overlay_png + "'");
        ok = false;
      } else if (single_ && opt_.out_dir.empty()) {
        std::fprintf(g_text, "wrote %s\n", out.overlay_png.c_str());
      } else {
        ++files_written_;
      }
    }
    if (out.video != nullptr && frame != nullptr) {
      cv::Mat annotated = frame->clone();
      draw(annotated.data, annotated.cols, annotated.rows, annotated.step[0], true, r, labels, ids);
      out.video->write(annotated);
    }

    if (opt_.save_txt && !save_labels(info, r)) ok = false;
    if (opt_.save_crop && !save_crops(host, info, r, labels)) ok = false;
    if (!opt_.coco.empty()) add_coco(info, r, image_id);

    if (opt_.check) {
      int objects = 0;
      const std::string difference = seg_tool::check_mask_paths(context_, host, &objects);
      if (!difference.empty()) {
        complain("check: the fast and the reference mask paths differ on " + describe(info) + ": " + difference);
        ok = false;
      } else {
        std::fprintf(g_text, "check: the fast and the reference mask paths agree (%d objects, every field and mask byte)\n",
                     objects);
      }
    }
    std::fflush(g_text);
    return ok;
  }

  // The detector's confidence threshold: with --track low enough for the tracker's weak
  // detections, the objects below the user's threshold then left out of every output.
  float detector_conf() const { return opt_.track ? std::min(conf_, tracker_params_.low_threshold) : conf_; }

  // The tracker settings of the command line over the library's defaults; false (with the
  // reason printed) when the library refuses them.
  bool settle_tracker() {
    vantra_tracker_default_params(&tracker_params_);
    if (opt_.tracker_high >= 0.0f) tracker_params_.high_threshold = opt_.tracker_high;
    if (opt_.tracker_low >= 0.0f) tracker_params_.low_threshold = opt_.tracker_low;
    if (opt_.tracker_new >= 0.0f) tracker_params_.new_track_threshold = opt_.tracker_new;
    if (opt_.tracker_match >= 0.0f) tracker_params_.match_threshold = opt_.tracker_match;
    if (opt_.tracker_buffer >= 0) tracker_params_.track_buffer = opt_.tracker_buffer;
    tracker_params_.mask_iou = opt_.tracker_mask_iou ? 1 : 0;
    tracker_params_.per_class = opt_.tracker_across_classes ? 0 : 1;
    vantra_tracker* probe = nullptr;
    if (vantra_tracker_create(&tracker_params_, &probe) != VANTRA_OK) {
      complain("the tracker settings are refused: --tracker-low must not be above --tracker-high");
      return false;
    }
    vantra_tracker_destroy(probe);
    return true;
  }

  // The tracks of a stream: a video or camera, or the images of one command-line input.
  struct TrackStream {
    vantra_tracker* tracker = nullptr;
    long images = 0;  // images seen so far: the frame number of the next one
    std::map<int32_t, std::deque<std::pair<float, float>>> trails;  // box centres, oldest first
  };

  // Feeds every detection of the result to its stream's tracker, then keeps the objects at
  // or above the user's threshold (and --max-det of them) with their ids in `ids`. False
  // when the tracker failed (the reason is printed).
  bool track(const seg_tool::ImageInfo& info, vantra_result* r, std::vector<int32_t>* ids) {
    const seg_tool::Source& source = sources_[current_source_];
    const bool image = source.kind == seg_tool::SourceKind::kImage;
    TrackStream& stream = streams_[{image ? source.input : current_source_, image}];
    const long frame = image ? stream.images++ : info.frame;
    int rc = VANTRA_OK;
    if (stream.tracker == nullptr) rc = vantra_tracker_create(&tracker_params_, &stream.tracker);
    std::unique_ptr<vantra_track_update> update(new vantra_track_update());
    update->struct_size = sizeof *update;
    update->version = 1;
    if (rc == VANTRA_OK) rc = vantra_tracker_update(stream.tracker, r, update.get());
    if (rc != VANTRA_OK) {
      complain("tracking failed on " + describe(info) + " (vantra_tracker_" +
               (stream.tracker == nullptr ? "create" : "update") + " returned " + std::to_string(rc) + ")");
      return false;
    }
    const int count = std::max(0, std::min(r->object_count, VANTRA_MAX_OBJECTS));
    ids->assign(update->track_ids, update->track_ids + count);
    for (int k = 0; k < update->ended_count; ++k) stream.trails.erase(update->ended_ids[k]);
    seg_tool::select_objects(r, {}, opt_.max_det, conf_, ids);
    std::vector<MotBox>* boxes = opt_.eval.empty() ? nullptr : &eval_tracks_[frame];
    for (size_t i = 0; i < ids->size(); ++i) {
      const int32_t id = (*ids)[i];
      if (id <= 0) continue;
      const vantra_object& o = r->objects[i];
      std::deque<std::pair<float, float>>& trail = stream.trails[id];
      trail.emplace_back(o.box_x + o.box_w / 2.0f, o.box_y + o.box_h / 2.0f);
      if (trail.size() > kTrailPoints) trail.pop_front();
      if (boxes != nullptr) boxes->push_back({id, o.box_x, o.box_y, o.box_w, o.box_h});
    }
    current_trails_ = &stream.trails;
    return true;
  }

  // The overlay of a result (with --track: each object's id and trail) onto an image.
  void draw(uint8_t* pixels, int width, int height, size_t stride, bool bgr, const vantra_result& r,
            const std::vector<std::string>& labels, const std::vector<int32_t>& ids) const {
    vantra_draw_params style = style_;
    if (opt_.track && current_trails_ != nullptr) {
      style.track_ids = ids.data();
      const int32_t format = bgr ? VANTRA_PIXEL_BGR888 : VANTRA_PIXEL_RGB888;
      for (int32_t id : ids) {
        const auto it = current_trails_->find(id);
        if (id <= 0 || it == current_trails_->end() || it->second.size() < 2) continue;
        std::vector<float> points;
        for (const auto& p : it->second) {
          points.push_back(p.first);
          points.push_back(p.second);
        }
        vantra_draw_trail(pixels, width, height, static_cast<int32_t>(stride), format, points.data(),
                          static_cast<int32_t>(it->second.size()), id, opt_.line_width);
      }
    }
    seg_tool::draw_overlay(pixels, width, height, r, labels, bgr, stride, &style);
  }

  // --eval: the figures of the reported tracks against the ground truth, over the frames run.
  void print_evaluation() {
    std::vector<MotFrame> frames;
    for (const auto& f : eval_tracks_) {
      MotFrame m;
      const auto t = truth_.find(f.first);
      if (t != truth_.end()) m.truth = t->second;
      m.tracks = f.second;
      frames.push_back(std::move(m));
    }
    size_t unmatched = 0;
    for (const auto& f : eval_tracks_) unmatched += truth_.count(f.first) == 0 ? 1 : 0;
    const MotFigures m = evaluate_mot(frames);
    g_progress.clear();
    std::fprintf(g_text,
                 "\ntracking against %s: %zu frames (%zu without ground truth), %ld true boxes, %ld tracked boxes\n"
                 "  MOTA %.4f, IDF1 %.4f, ID switches %ld, fragmentations %ld, misses %ld, false positives %ld\n",
                 opt_.eval.c_str(), frames.size(), unmatched, m.truth_boxes, m.track_boxes, m.mota, m.idf1,
                 m.id_switches, m.fragmentations, m.misses, m.false_positives);
  }

  // The name of an image's (or a video frame's) label file and crops: its output stem, a
  // frame with its number.
  std::string frame_stem(const seg_tool::ImageInfo& info) const {
    const std::string& stem = stems_[current_source_];
    return info.frame >= 0 ? stem + "_" + std::to_string(info.frame) : stem;
  }

  // --save-txt: DIR/labels/<name>.txt in the YOLO segmentation format.
  bool save_labels(const seg_tool::ImageInfo& info, const vantra_result& r) {
    const std::string folder = opt_.out_dir + "/labels";
    std::string why;
    const std::string path = folder + "/" + frame_stem(info) + ".txt";
    if (!make_folders(folder, &why) ||
        !seg_tool::write_whole_file(path, seg_tool::yolo_segment_text(r, info.width, info.height), &why)) {
      complain("cannot write label file '" + path + "': " + why);
      return false;
    }
    ++files_written_;
    return true;
  }

  // --save-crop: DIR/crops/<label>/<name>.png, the image inside each object's box.
  bool save_crops(const vantra_image& host, const seg_tool::ImageInfo& info, const vantra_result& r,
                  const std::vector<std::string>& labels) {
    const bool bgr = host.format == VANTRA_PIXEL_BGR888;
    const size_t row_bytes = host.stride > 0 ? static_cast<size_t>(host.stride) : static_cast<size_t>(host.width) * 3;
    std::map<std::string, int> taken;
    bool ok = true;
    for (int i = 0; i < r.object_count && i < VANTRA_MAX_OBJECTS; ++i) {
      const seg_tool::CropRect c = seg_tool::crop_rect(r.objects[i], host.width, host.height);
      if (c.width <= 0 || c.height <= 0) continue;
      const std::string folder = opt_.out_dir + "/crops/" + seg_tool::crop_folder_name(labels[i]);
      const int n = ++taken[folder];
      const std::string path = folder + "/" + frame_stem(info) + (n > 1 ? "-" + std::to_string(n) : "") + ".png";
      std::vector<uint8_t> rgb(static_cast<size_t>(c.width) * c.height * 3);
      for (int y = 0; y < c.height; ++y) {
        const uint8_t* src = host.data + static_cast<size_t>(c.y + y) * row_bytes + static_cast<size_t>(c.x) * 3;
        uint8_t* dst = rgb.data() + static_cast<size_t>(y) * c.width * 3;
        for (int x = 0; x < c.width; ++x) {
          dst[3 * x] = src[3 * x + (bgr ? 2 : 0)];
          dst[3 * x + 1] = src[3 * x + 1];
          dst[3 * x + 2] = src[3 * x + (bgr ? 0 : 2)];
        }
      }
      const std::vector<uint8_t> png = seg_tool::encode_png_rgb(rgb.data(), c.width, c.height);
      std::string why;
      if (!make_folders(folder, &why) || png.empty() ||
          !seg_tool::write_whole_file(path, png.data(), png.size(), &why)) {
        complain("cannot write crop '" + path + "': " + why);
        ok = false;
        continue;
      }
      ++files_written_;
    }
    return ok;
  }

  static std::string describe(const seg_tool::ImageInfo& info) {
    if (info.frame >= 0) return "frame " + std::to_string(info.frame) + " of '" + info.path + "'";
    return "image '" + info.path + "'";
  }

  void report(const seg_tool::ImageInfo& info, const vantra_result& r, const std::vector<std::string>& labels,
              const seg_tool::RunTimings& timings) {
    if (single_) {
      std::fprintf(g_text, "\nvantra-seg: model %s, image %s (%dx%d %s), conf %.3g, nms %.3g%s\n", opt_.model.c_str(),
                   info.path.c_str(), info.width, info.height, info.format, static_cast<double>(conf_),
                   static_cast<double>(nms_), opt_.agnostic ? ", class-agnostic" : "");
      print_table(r, labels);
      print_timings(r, timings);
      return;
    }
    if (info.frame >= 0) {
      std::string line = info.path + " frame " + std::to_string(info.frame) + ": " + std::to_string(r.object_count) +
                         (r.object_count == 1 ? " object" : " objects");
      for (int i = 0; i < r.object_count && i < VANTRA_MAX_OBJECTS; ++i) {
        char score[32];
        std::snprintf(score, sizeof score, " %.2f", static_cast<double>(r.objects[i].score));
        line += (i == 0 ? ": " : ", ") + labels[i] + score;
      }
      std::fprintf(g_text, "%s\n", line.c_str());
      return;
    }
    std::fprintf(g_text, "\nimage %s (%dx%d %s)", info.path.c_str(), info.width, info.height, info.format);
    print_table(r, labels);
    std::fprintf(g_text, "timings (ms): preprocess %s, inference %s, postprocess %s, total %s\n",
                 format_ms(r.preprocess_ms).c_str(), format_ms(r.inference_ms).c_str(),
                 format_ms(r.postprocess_ms).c_str(), format_ms(r.total_ms).c_str());
  }

  void add_coco(const seg_tool::ImageInfo& info, const vantra_result& r, int64_t numbered_id) {
    int64_t image_id = numbered_id;
    if (have_gt_) {
      const auto it = info.frame < 0 ? gt_.image_ids.find(seg_tool::file_name_of(info.path)) : gt_.image_ids.end();
      if (it == gt_.image_ids.end()) {
        if (info.frame < 0) {
          complain("warning: '" + seg_tool::file_name_of(info.path) +
                   "' is not an image of the COCO ground truth: left out of the results");
        } else if (!warned_frames_) {
          complain("warning: video frames have no ids in the COCO ground truth: left out of the results");
          warned_frames_ = true;
        }
        return;
      }
      image_id = it->second;
    }
    int unmapped = 0;
    seg_tool::append_coco_results(r, image_id, info.width, info.height, have_gt_ ? &gt_ : nullptr, model_classes_,
                                  &coco_results_, &unmapped);
    if (unmapped > 0 && !warned_categories_) {
      complain("warning: the COCO ground truth has fewer categories than the model's classes: objects of the "
               "others are left out of the results");
      warned_categories_ = true;
    }
  }

  void finish_outputs() {
    std::string why;
    if (json_file_.is_open()) {
      if (!json_file_.commit(&why)) {
        complain("cannot write JSON file '" + opt_.json + "'");
        ++counts_.failed;
      }
    }
    if (coco_file_.is_open()) {
      coco_file_.write(seg_tool::coco_results_text(coco_results_));
      if (!coco_file_.commit(&why)) {
        complain("cannot write COCO results file '" + opt_.coco + "'");
        ++counts_.failed;
      } else {
        std::fprintf(g_text, "wrote %s (%zu results)\n", opt_.coco.c_str(), coco_results_.size());
      }
    }
  }

  const seg_tool::Options& opt_;
  std::unique_ptr<vantra_result> result_;
  vantra_context* context_ = nullptr;
  vantra_pool* pool_ = nullptr;
  std::deque<Pending> pending_;
  uint64_t next_tag_ = 0;
  float conf_ = 0.0f;
  float nms_ = 0.0f;
  std::vector<seg_tool::Source> sources_;
  std::vector<std::string> stems_;
  bool single_ = false;
  std::vector<std::string> names_;
  int model_classes_ = 0;
  bool json_lines_ = false;
  seg_tool::OutputFile json_file_;
  seg_tool::OutputFile coco_file_;
  seg_tool::Json coco_results_;
  seg_tool::CocoGroundTruth gt_;
  bool have_gt_ = false;
  bool warned_frames_ = false;
  bool warned_categories_ = false;
  size_t next_image_id_ = 0;
  size_t current_source_ = 0;
  vantra_draw_params style_ = drawing_style(opt_);
  vantra_tracker_params tracker_params_ = {};
  std::map<std::pair<size_t, bool>, TrackStream> streams_;
  const std::map<int32_t, std::deque<std::pair<float, float>>>* current_trails_ = nullptr;
  seg_tool::MotTruth truth_;
  std::map<long, std::vector<MotBox>> eval_tracks_;  // --eval: the tracked boxes of each frame run
  size_t files_written_ = 0;
  seg_tool::RunCounts counts_;
  seg_tool::RunTimings all_timings_;
};

}  // namespace

int main(int argc, char** argv) {
  settle_log_mode(argc, argv);
  seg_tool::Options opt;
  std::string error;
  switch (seg_tool::parse_options(argc, argv, &opt, &error)) {
    case seg_tool::ParseStatus::kHelp:
      std::fputs(seg_tool::usage_text(), stdout);
      return 0;
    case seg_tool::ParseStatus::kVersion:
      std::printf("%s\n", seg_tool::version_line("vantra-seg").c_str());
      return 0;
    case seg_tool::ParseStatus::kError:
      complain(error);
      return kExitUsage;
    case seg_tool::ParseStatus::kRun:
      break;
  }
  if (seg_tool::json_to_stdout(opt)) g_text = stderr;
  try {
    Runner runner(opt);
    return runner.run();
  } catch (const std::exception& e) {
    complain(std::string("unexpected failure: ") + e.what());
    return kExitFailure;
  }
}
