// vantra_infer end to end, one thread, each call beside its floor: what any code producing
// the same outputs has to do at least. The floor of a workload is its own preparation of
// the model input (a 1920 x 1080 RGB frame: cv::resize into the 640 x 640 input; a 640 x 640
// frame: a copy; an NV12 frame: cv::resize of its luma and its chroma plane), one read of
// the model's outputs and one write of the call's cropped masks into resident buffers.
//
// Fair to both: source frames rotate through more bytes than twice the last-level cache,
// so every call and every floor reads a frame that is not in cache, as a camera frame
// arrives; the call and its floor alternate repetition by repetition (in both orders) and
// the ratio is taken per repetition, so the machine's noise moves both sides of it alike.
//
// Counters: call_ms and floor_ms (medians), ratio (median of the per-repetition ratios),
// masks_mib (the bytes of one call's cropped masks),
// reference_ms (VANTRA_DECODE=reference, a few calls) and speedup (reference / call);
// context_mib, peak_mib, retained_mib and retained_pss_mib from a fresh process
// (infer_memory): the resident size vantra_create adds, then the peak and the resident
// size over ten calls, and the proportional size after them (a page mapped twice counted
// once), above what the process held right after creating the context. Three runs of each workload: the
// _median, _min and _max rows give the spread.
// Run: build/bench/bench_infer --benchmark_display_aggregates_only=true
#include <benchmark/benchmark.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_util.h"
#include "support/infer_outcome.h"
#include "support/seg_models.h"
#include "vantra.h"

namespace {

constexpr int kModelSide = 640;

// Bytes of the largest cache this processor has (the last level), from sysfs; 32 MiB when
// it cannot be read.
size_t last_level_cache_bytes() {
  size_t largest = 0;
  for (int i = 0; i < 16; ++i) {
    std::ifstream in("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/size");
    if (!in) break;
    std::string text;
    in >> text;
    size_t value = std::strtoull(text.c_str(), nullptr, 10);
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) value <<= 10;
    if (!text.empty() && text.back() == 'M') value <<= 20;
    largest = std::max(largest, value);
  }
  return largest > 0 ? largest : size_t{32} << 20;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

enum class Floor { kResize, kCopy, kPlanes };

struct Workload {
  SegModelSpec params;
  int format;
  int width, height;
  Floor floor;
};

size_t frame_bytes(const Workload& w) {
  const size_t pixels = static_cast<size_t>(w.width) * w.height;
  return w.format == VANTRA_PIXEL_NV12 ? pixels * 3 / 2 : pixels * 3;
}

// Source frames that together hold more than twice the last-level cache, each with a
// pattern of its own.
std::vector<std::vector<uint8_t>> make_frames(const Workload& w) {
  const size_t bytes = frame_bytes(w);
  const size_t count = std::max<size_t>(4, 2 * last_level_cache_bytes() / bytes + 2);
  std::vector<std::vector<uint8_t>> frames(count, std::vector<uint8_t>(bytes));
  for (size_t f = 0; f < count; ++f) {
    for (size_t i = 0; i < bytes; ++i) frames[f][i] = static_cast<uint8_t>(((i + 7 * f) * 31) >> 3);
  }
  return frames;
}

// The floor's buffers: the model input, an output-sized block to read and a block the size
// of the call's masks to write.
class FloorWork {
 public:
  FloorWork(const Workload& w, size_t output_bytes, size_t mask_bytes)
      : w_(w), input_(kModelSide * kModelSide * 3, 114), outputs_(output_bytes / 8 + 1, 1),
        masks_(mask_bytes + 1, 0), mask_bytes_(mask_bytes) {}

  void run(const uint8_t* frame) {
    switch (w_.floor) {
      case Floor::kResize: {
        // Into the rows of the input the letterbox fills: the frame's aspect at full width.
        const int rows = w_.height * kModelSide / w_.width;
        const int top = (kModelSide - rows) / 2;
        cv::Mat src(w_.height, w_.width, CV_8UC3, const_cast<uint8_t*>(frame));
        cv::Mat dst(rows, kModelSide, CV_8UC3, input_.data() + static_cast<size_t>(top) * kModelSide * 3);
        cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
        break;
      }
      case Floor::kCopy:
        std::memcpy(input_.data(), frame, input_.size());
        break;
      case Floor::kPlanes: {
        const int rows = w_.height * kModelSide / w_.width;
        cv::Mat luma(w_.height, w_.width, CV_8UC1, const_cast<uint8_t*>(frame));
        cv::Mat chroma(w_.height / 2, w_.width / 2, CV_8UC2,
                       const_cast<uint8_t*>(frame) + static_cast<size_t>(w_.width) * w_.height);
        cv::Mat luma_out(rows, kModelSide, CV_8UC1, input_.data());
        cv::Mat chroma_out(rows / 2, kModelSide / 2, CV_8UC2, input_.data() + static_cast<size_t>(rows) * kModelSide);
        cv::resize(luma, luma_out, luma_out.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(chroma, chroma_out, chroma_out.size(), 0, 0, cv::INTER_LINEAR);
        break;
      }
    }
    uint64_t sum = 0;
    for (uint64_t word : outputs_) sum += word;
    benchmark::DoNotOptimize(sum);
    std::memset(masks_.data(), static_cast<int>(++round_ & 0xff), mask_bytes_);
    benchmark::DoNotOptimize(masks_.data());
    benchmark::DoNotOptimize(input_.data());
  }

 private:
  const Workload& w_;
  std::vector<uint8_t> input_;
  std::vector<uint64_t> outputs_;
  std::vector<uint8_t> masks_;
  size_t mask_bytes_;
  unsigned round_ = 0;
};

// Where this program lives, for its memory probe beside it.
std::string own_directory() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string s(path);
  const size_t slash = s.rfind('/');
  return slash == std::string::npos ? "." : s.substr(0, slash);
}

// The fresh process's figures in MiB: context, peak, retained (resident and proportional); -1
// each when the probe could not run.
struct Memory {
  double context = -1, peak = -1, retained = -1, retained_pss = -1;
};

Memory probe_memory(const std::string& model, const Workload& w) {
  Memory m;
  const std::string command = own_directory() + "/infer_memory " + model + " " + std::to_string(w.format) + " " +
                              std::to_string(w.width) + " " + std::to_string(w.height) + " 10";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return m;
  long context = 0, peak = 0, retained = 0, retained_pss = 0;
  if (std::fscanf(pipe, "%ld %ld %ld %ld", &context, &peak, &retained, &retained_pss) == 4) {
    m.context = context / 1024.0;
    m.peak = peak / 1024.0;
    m.retained = retained / 1024.0;
    m.retained_pss = retained_pss / 1024.0;
  }
  pclose(pipe);
  return m;
}

void BM_Infer(benchmark::State& state, Workload w) {
  const std::string model = "/tmp/vantra-bench-" + std::to_string(getpid()) + "-" + std::to_string(w.params.seed) + ".vnpu";
  if (!write_seg_model(model, w.params)) {
    state.SkipWithError("cannot write the model");
    return;
  }
  size_t output_bytes = 0;
  {
    std::ifstream in(model, std::ios::binary | std::ios::ate);
    output_bytes = static_cast<size_t>(in.tellg());  // the payload is the outputs, nearly all of the file
  }
  const std::vector<std::vector<uint8_t>> frames = make_frames(w);
  vantra_context* ctx = nullptr;
  {
    QuietStdout quiet;
    if (vantra_create(model.c_str(), nullptr, 0, &ctx, 0.25f, 0.45f) != 0) {
      state.SkipWithError("vantra_create failed");
      std::remove(model.c_str());
      return;
    }
  }
  std::unique_ptr<vantra_result> result(new vantra_result);
  std::memset(result.get(), 0, sizeof *result);
  size_t next_frame = 0;
  auto call = [&] {
    const vantra_image image = host_image(frames[next_frame++ % frames.size()].data(), w.width, w.height, w.format);
    const auto start = std::chrono::steady_clock::now();
    if (vantra_infer(ctx, &image, result.get()) != 0) std::abort();
    return seconds_since(start);
  };

  std::vector<double> call_s, floor_s, ratios;
  int objects = 0;
  size_t mask_bytes = 0;
  {
    QuietStdout quiet;
    for (int i = 0; i < 3; ++i) call();  // the first calls grow the context's buffers
    objects = result->object_count;
    for (int i = 0; i < objects; ++i)
      mask_bytes += static_cast<size_t>(result->objects[i].mask_width) * result->objects[i].mask_height;
    FloorWork floor(w, output_bytes, mask_bytes);
    auto run_floor = [&] {
      const uint8_t* frame = frames[next_frame++ % frames.size()].data();
      const auto start = std::chrono::steady_clock::now();
      floor.run(frame);
      return seconds_since(start);
    };
    for (int i = 0; i < 3; ++i) run_floor();
    bool call_first = true;
    for (auto _ : state) {
      double c, f;
      if (call_first) {
        c = call();
        f = run_floor();
      } else {
        f = run_floor();
        c = call();
      }
      call_first = !call_first;
      state.SetIterationTime(c);
      call_s.push_back(c);
      floor_s.push_back(f);
      ratios.push_back(c / f);
    }
  }

  // The reference path, a few calls.
  std::vector<double> reference_s;
  {
    QuietStdout quiet;
    setenv("VANTRA_DECODE", "reference", 1);
    for (int r = 0; r < 3; ++r) reference_s.push_back(call());
    unsetenv("VANTRA_DECODE");
  }
  if (result->object_count != objects) state.SkipWithError("the reference path found other objects");
  vantra_destroy(ctx);
  const Memory memory = probe_memory(model, w);
  std::remove(model.c_str());

  const double call_ms = 1e3 * median(call_s);
  state.counters["objects"] = objects;
  state.counters["masks_mib"] = mask_bytes / (1024.0 * 1024.0);
  state.counters["call_ms"] = call_ms;
  state.counters["floor_ms"] = 1e3 * median(floor_s);
  state.counters["ratio"] = median(ratios);
  state.counters["reference_ms"] = 1e3 * median(reference_s);
  state.counters["speedup"] = 1e3 * median(reference_s) / call_ms;
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["context_mib"] = memory.context;
  state.counters["peak_mib"] = memory.peak;
  state.counters["retained_mib"] = memory.retained;
  state.counters["retained_pss_mib"] = memory.retained_pss;
}

SegModelSpec scene_spec(bool thirteen, const char* type, int objects, uint32_t seed, float top, float bottom) {
  SegModelSpec s;
  s.thirteen = thirteen;
  s.type = type;
  s.objects = objects;
  s.grid = true;  // no two objects overlap: all of them are kept
  s.min_box = 40.0f / 3;  // 13 to 100 input pixels: 40 to 300 pixels of a 1920 x 1080 frame
  s.max_box = 100.0f;
  s.empty_masks = 0.0f;
  s.grid_top = top;  // the frame's rows inside the 640 x 640 input
  s.grid_bottom = bottom;
  s.mask_bias = 2.0f;
  s.extra_positions = 8400 - objects;
  s.seed = seed;
  return s;
}

// A 1920 x 1080 frame: letterboxed at 1/3 into rows 140 to 500 of the input.
Workload full_hd(bool thirteen, const char* type, int objects, uint32_t seed, int format = VANTRA_PIXEL_RGB888) {
  return {scene_spec(thirteen, type, objects, seed, 140.0f / 640, 500.0f / 640), format, 1920, 1080,
          format == VANTRA_PIXEL_NV12 ? Floor::kPlanes : Floor::kResize};
}

// A 640 x 640 frame: the input itself.
Workload model_sized(uint32_t seed) {
  return {scene_spec(false, "FP32", 32, seed, 0.0f, 1.0f), VANTRA_PIXEL_RGB888, kModelSide, kModelSide,
          Floor::kCopy};
}

// One thread throughout: OpenCV's own pool too, for the floor's resize.
const int kOneThread = (cv::setNumThreads(0), 0);

void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(3);
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

BENCHMARK_CAPTURE(BM_Infer, two_output_fp32_32, full_hd(false, "FP32", 32, 1))->Apply(configure);
BENCHMARK_CAPTURE(BM_Infer, two_output_fp32_128, full_hd(false, "FP32", 128, 2))->Apply(configure);
BENCHMARK_CAPTURE(BM_Infer, thirteen_output_int8_32, full_hd(true, "INT8", 32, 3))->Apply(configure);
BENCHMARK_CAPTURE(BM_Infer, two_output_fp32_32_640, model_sized(5))->Apply(configure);
BENCHMARK_CAPTURE(BM_Infer, two_output_fp32_32_nv12, full_hd(false, "FP32", 32, 4, VANTRA_PIXEL_NV12))
    ->Apply(configure);

}  // namespace
