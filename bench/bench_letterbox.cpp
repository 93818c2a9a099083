// Speed of the letterbox of a 1920 x 1080 RGB or NV12 frame into 640 x 640, on the CPU and
// through the RGA library, and of a 640 x 640 frame through the RGA library, each beside its
// floor measured in the same run: cv::resize of the frame (of its two planes) to the scaled
// 640 x 360 on one thread, a copy of the 640 x 640 frame. Run: build/bench/bench_letterbox
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_util.h"
#include "utils/image_utils.h"

namespace {

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;
constexpr int kModelSize = 640;
constexpr int kScaledHeight = 360;  // 1080 * 640 / 1920

// A frame with detail in every channel, so that no weight is trivially zero.
const std::vector<unsigned char>& frame_pixels() {
  static const std::vector<unsigned char> pixels = [] {
    std::vector<unsigned char> p(static_cast<size_t>(kFrameWidth) * kFrameHeight * 3);
    for (size_t i = 0; i < p.size(); i++)
      p[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    return p;
  }();
  return pixels;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The floor: cv::resize of the frame to the scaled size, bilinear, one thread.
struct ResizeFloor {
  cv::Mat src;
  cv::Mat dst;
  ResizeFloor()
      : src(kFrameHeight, kFrameWidth, CV_8UC3, const_cast<unsigned char*>(frame_pixels().data())) {
    cv::setNumThreads(0);
  }
  void run() { cv::resize(src, dst, cv::Size(kModelSize, kScaledHeight), 0, 0, cv::INTER_LINEAR); }
  // Median seconds of one call over `calls` calls.
  double median_seconds(int calls) {
    std::vector<double> samples;
    for (int i = 0; i < calls; i++) {
      const auto start = std::chrono::steady_clock::now();
      run();
      samples.push_back(seconds_since(start));
    }
    return median(samples);
  }
};

void BM_ResizeFloor(benchmark::State& state) {
  ResizeFloor floor;
  for (auto _ : state) {
    floor.run();
    benchmark::DoNotOptimize(floor.dst.data);
  }
}
BENCHMARK(BM_ResizeFloor)->Unit(benchmark::kMillisecond);

// The letterbox of a frame of `format`; `cpu` makes the RGA library refuse its imports, so
// the frame (whose width is a multiple of 16) takes the CPU path. Counters: the floor's
// median in this run and the letterbox's median as a multiple of it.
void run_letterbox(benchmark::State& state, bool cpu, int format, int width, int height,
                   const std::function<void()>& floor_job) {
  std::vector<double> floor_samples;
  for (int i = 0; i < 200; i++) {
    const auto start = std::chrono::steady_clock::now();
    floor_job();
    floor_samples.push_back(seconds_since(start));
  }
  const double floor_seconds = median(floor_samples);
  std::vector<unsigned char> dst_pixels(static_cast<size_t>(kModelSize) * kModelSize * 3);
  image_buffer_t src = {};
  src.width = width;
  src.height = height;
  src.format = format;
  src.data = const_cast<unsigned char*>(frame_pixels().data());
  if (cpu) setenv("VANTRA_RGA_FAIL", "import", 1);
  std::vector<double> samples;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      image_buffer_t dst = {};
      dst.width = kModelSize;
      dst.height = kModelSize;
      dst.format = PIXEL_FORMAT_RGB888;
      dst.data = dst_pixels.data();
      letterbox_t lb;
      const auto start = std::chrono::steady_clock::now();
      const int ret = convert_image_with_letterbox(&src, &dst, &lb, 114);
      samples.push_back(seconds_since(start));
      if (ret != 0) state.SkipWithError("letterbox failed");
      benchmark::DoNotOptimize(dst_pixels.data());
    }
  }
  if (cpu) unsetenv("VANTRA_RGA_FAIL");
  state.counters["floor_ms"] = floor_seconds * 1e3;
  state.counters["x_floor"] = floor_seconds > 0.0 ? median(samples) / floor_seconds : 0.0;
}

void run_letterbox(benchmark::State& state, bool cpu) {
  ResizeFloor floor;
  run_letterbox(state, cpu, PIXEL_FORMAT_RGB888, kFrameWidth, kFrameHeight, [&floor] { floor.run(); });
}

void BM_LetterboxCpu1080p(benchmark::State& state) { run_letterbox(state, true); }
BENCHMARK(BM_LetterboxCpu1080p)->Unit(benchmark::kMillisecond);

void BM_LetterboxRga1080p(benchmark::State& state) { run_letterbox(state, false); }
BENCHMARK(BM_LetterboxRga1080p)->Unit(benchmark::kMillisecond);

// An NV12 frame of the same size; the floor: cv::resize of its two planes.
void run_letterbox_nv12(benchmark::State& state) {
  unsigned char* frame = const_cast<unsigned char*>(frame_pixels().data());
  cv::Mat luma(kFrameHeight, kFrameWidth, CV_8UC1, frame);
  cv::Mat chroma(kFrameHeight / 2, kFrameWidth / 2, CV_8UC2, frame + kFrameWidth * kFrameHeight);
  cv::Mat luma_out, chroma_out;
  cv::setNumThreads(0);
  run_letterbox(state, false, PIXEL_FORMAT_YUV420SP_NV12, kFrameWidth, kFrameHeight, [&] {
    cv::resize(luma, luma_out, cv::Size(kModelSize, kScaledHeight), 0, 0, cv::INTER_LINEAR);
    cv::resize(chroma, chroma_out, cv::Size(kModelSize / 2, kScaledHeight / 2), 0, 0, cv::INTER_LINEAR);
  });
}

void BM_LetterboxRgaNv12(benchmark::State& state) { run_letterbox_nv12(state); }
BENCHMARK(BM_LetterboxRgaNv12)->Unit(benchmark::kMillisecond);

// A 640 x 640 RGB frame, the model's own size; the floor: a copy of it.
void BM_LetterboxRga640(benchmark::State& state) {
  std::vector<unsigned char> copy(static_cast<size_t>(kModelSize) * kModelSize * 3);
  run_letterbox(state, false, PIXEL_FORMAT_RGB888, kModelSize, kModelSize, [&copy] {
    std::memcpy(copy.data(), frame_pixels().data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
  });
}
BENCHMARK(BM_LetterboxRga640)->Unit(benchmark::kMillisecond);

}  // namespace
