// vantra_infer end to end on a 1920 x 1080 frame, one thread, each call beside its floor
// measured in the same run: the cv::resize of the frame to 640 x 360, one read of the
// model's outputs and one write of the call's cropped masks into resident buffers.
// Counters: floor_ms, ratio (call / floor), reference_ms (VANTRA_DECODE=reference),
// speedup (reference / call), peak_mib (peak resident memory over the calls, the first
// included, above what the process held after the context was created).
// Run: build/bench/bench_infer
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n + 1);
  }
  return 0;
}

// Resets the peak resident size to the current one.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct Scene;
double peak_growth_mib(const Scene& scene, vantra_image image);

struct Scene {
  std::string model;
  std::vector<uint8_t> frame;     // RGB888 or NV12
  std::vector<uint8_t> rgb;       // the same picture as RGB888, for the floor's resize
  size_t output_bytes = 0;        // what one read of the model's outputs touches
};

Scene make_scene(const SegModelSpec& params, int format) {
  Scene s;
  s.model = "/tmp/vantra-bench-" + std::to_string(getpid()) + "-" + std::to_string(params.seed) + ".vnpu";
  if (!write_seg_model(s.model, params)) std::abort();
  s.rgb.resize(static_cast<size_t>(kWidth) * kHeight * 3);
  for (size_t i = 0; i < s.rgb.size(); ++i) s.rgb[i] = static_cast<uint8_t>((i * 31) >> 3);
  if (format == VANTRA_PIXEL_NV12) {
    s.frame.resize(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    for (size_t i = 0; i < s.frame.size(); ++i) s.frame[i] = static_cast<uint8_t>((i * 13) >> 4);
  } else {
    s.frame = s.rgb;
  }
  std::ifstream in(s.model, std::ios::binary | std::ios::ate);
  s.output_bytes = static_cast<size_t>(in.tellg());  // the payload is the outputs, nearly all of the file
  return s;
}

// In a child process of its own, so that nothing earlier in this process counts: the
// peak resident memory over five calls, the first included, above what the process held
// right after creating the context.
double peak_growth_mib(const Scene& scene, vantra_image image) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    QuietStdout quiet;
    vantra_context* ctx = nullptr;
    double mib = -1;
    std::unique_ptr<vantra_result> result(new vantra_result);
    if (vantra_create(scene.model.c_str(), nullptr, 0, &ctx, 0.25f, 0.45f) == 0) {
      reset_peak();
      const long base_kib = status_kib("VmRSS:");
      for (int i = 0; i < 5; ++i) vantra_infer(ctx, &image, result.get());
      mib = static_cast<double>(status_kib("VmHWM:") - base_kib) / 1024.0;
    }
    if (write(fds[1], &mib, sizeof mib) != sizeof mib) {}
    _exit(0);
  }
  close(fds[1]);
  double mib = -1;
  if (read(fds[0], &mib, sizeof mib) != sizeof mib) mib = -1;
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return mib;
}

void BM_Infer(benchmark::State& state, SegModelSpec params, int format) {
  const Scene scene = make_scene(params, format);
  vantra_context* ctx = nullptr;
  {
    QuietStdout quiet;
    if (vantra_create(scene.model.c_str(), nullptr, 0, &ctx, 0.25f, 0.45f) != 0) {
      state.SkipWithError("vantra_create failed");
      return;
    }
  }
  const vantra_image image = host_image(scene.frame.data(), kWidth, kHeight, format);
  std::unique_ptr<vantra_result> result(new vantra_result);
  std::memset(result.get(), 0, sizeof *result);

  double call_s = 0;
  int64_t calls = 0;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      if (vantra_infer(ctx, &image, result.get()) != 0) std::abort();
      call_s += seconds_since(start);
      ++calls;
    }
  }

  // The floor, over as many repetitions.
  std::vector<uint8_t> outputs(scene.output_bytes, 1);
  size_t mask_bytes = 0;
  for (int i = 0; i < result->object_count; ++i) {
    mask_bytes += static_cast<size_t>(result->objects[i].mask_width) * result->objects[i].mask_height;
  }
  std::vector<uint8_t> masks(mask_bytes + 1, 0);
  cv::Mat src(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(scene.rgb.data()));
  cv::Mat dst(360, 640, CV_8UC3);
  double floor_s = 0;
  uint64_t sink = 0;
  for (int64_t r = 0; r < calls; ++r) {
    const auto start = std::chrono::steady_clock::now();
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
    const uint64_t* words = reinterpret_cast<const uint64_t*>(outputs.data());
    for (size_t w = 0; w < outputs.size() / 8; ++w) sink += words[w];
    std::memset(masks.data(), static_cast<int>(r & 0xff), mask_bytes);
    benchmark::DoNotOptimize(masks.data());
    floor_s += seconds_since(start);
  }
  benchmark::DoNotOptimize(sink);

  // The reference path, a few calls.
  double reference_s = 0;
  const int reference_calls = 3;
  const int fast_objects = result->object_count;
  {
    QuietStdout quiet;
    setenv("VANTRA_DECODE", "reference", 1);
    for (int r = 0; r < reference_calls; ++r) {
      const auto start = std::chrono::steady_clock::now();
      if (vantra_infer(ctx, &image, result.get()) != 0) std::abort();
      reference_s += seconds_since(start);
    }
    unsetenv("VANTRA_DECODE");
  }
  vantra_destroy(ctx);
  const double peak_mib = peak_growth_mib(scene, image);
  std::remove(scene.model.c_str());

  const double call_ms = 1000.0 * call_s / calls;
  const double floor_ms = 1000.0 * floor_s / calls;
  const double reference_ms = 1000.0 * reference_s / reference_calls;
  if (result->object_count != fast_objects) state.SkipWithError("the reference path found other objects");
  state.counters["objects"] = fast_objects;
  state.counters["floor_ms"] = floor_ms;
  state.counters["ratio"] = call_ms / floor_ms;
  state.counters["reference_ms"] = reference_ms;
  state.counters["speedup"] = reference_ms / call_ms;
  state.counters["peak_mib"] = peak_mib;
}

SegModelSpec scene_spec(bool thirteen, const char* type, int objects, uint32_t seed) {
  SegModelSpec s;
  s.thirteen = thirteen;
  s.type = type;
  s.objects = objects;
  s.grid = true;          // no two objects overlap: all of them are kept
  s.min_box = 40.0f / 3;  // 40 to 300 frame pixels at the letterbox scale of 1/3
  s.max_box = 100.0f;
  s.empty_masks = 0.0f;
  s.grid_top = 140.0f / 640;     // the frame's rows inside the 640 x 640 input
  s.grid_bottom = 500.0f / 640;
  s.mask_bias = 2.0f;
  s.extra_positions = 8400 - objects;
  s.seed = seed;
  return s;
}

// One thread throughout: OpenCV's own pool too, for the floor's resize.
const int kOneThread = (cv::setNumThreads(0), 0);

BENCHMARK_CAPTURE(BM_Infer, two_output_fp32_32, scene_spec(false, "FP32", 32, 1), VANTRA_PIXEL_RGB888)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Infer, two_output_fp32_128, scene_spec(false, "FP32", 128, 2), VANTRA_PIXEL_RGB888)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Infer, thirteen_output_int8_32, scene_spec(true, "INT8", 32, 3), VANTRA_PIXEL_RGB888)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Infer, two_output_fp32_32_nv12, scene_spec(false, "FP32", 32, 4), VANTRA_PIXEL_NV12)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
