// The pool on the host runtime's emulated NPU cores: 1920 x 1080 frames (RGB and NV12) with
// 32 objects each, a 25 ms run per inference (3 cores: at most 120 frames/s), for 1, 2, 3
// and 6 workers (and 3 workers of one context each) beside one context called frame after
// frame. Prints one table:
//   frames/s     a producer thread submitting as fast as the pool takes frames, this thread
//                taking (300 frames after a warm-up of 30)
//   % of limit   frames/s over cores / run time
//   latency      median and 95th percentile from submit to take, with the frames offered
//                at 95 % of the measured rate (the single context: one call)
//   CPU/frame    user + system time of the process over the frames of the first run
// and then resident memory over 10,000 frames through 3 workers (run time 2 ms there):
// after 1,000 frames, at the end, and the peak after the warm-up.
//
//   build/bench/bench_pool [--frames N] [--rss-frames N] [--run-ms N] [--nv12 0|1]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "bench/bench_util.h"
#include "support/infer_outcome.h"
#include "support/seg_models.h"
#include "vantra.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kCores = 3;
constexpr int kWarmup = 30;

using Clock = std::chrono::steady_clock;

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n + 1);
  }
  return 0;
}

double cpu_seconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The benchmark scene's model (as bench_infer's: 32 objects on a grid, every one kept)
// with its run time on the emulated cores.
std::string write_model(int run_ms) {
  SegModelSpec s;
  s.objects = 32;
  s.grid = true;
  s.min_box = 40.0f / 3;
  s.max_box = 100.0f;
  s.empty_masks = 0.0f;
  s.grid_top = 140.0f / 640;
  s.grid_bottom = 500.0f / 640;
  s.mask_bias = 2.0f;
  s.extra_positions = 8400 - 32;
  const std::string path = "/tmp/vantra-bench-pool-" + std::to_string(getpid()) + "-" + std::to_string(run_ms) + ".vnpu";
  if (!write_seg_model(path, s)) std::abort();
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t nul = bytes.find('\0', 8);
  nlohmann::json doc = nlohmann::json::parse(bytes.substr(8, nul - 8));
  doc["timing"] = {{"run_ms", run_ms}};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "VNPUMDL1" << doc.dump() << bytes.substr(nul);
  return path;
}

std::vector<uint8_t> make_frame(int format) {
  std::vector<uint8_t> f(static_cast<size_t>(kWidth) * kHeight * (format == VANTRA_PIXEL_NV12 ? 3 : 6) / 2);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>((i * 31) >> 3);
  return f;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[k];
}

struct Row {
  double fps = 0, p50 = 0, p95 = 0, cpu_ms = 0;
  int objects = 0;
};

// Frames through the pool: a producer submits `frames` (after the warm-up), offering them
// every `interval_s` seconds (0: as fast as they are taken); returns frames/s, latencies
// and CPU time per frame over the frames after the warm-up.
Row run_pool(vantra_pool* pool, const vantra_image& image, int frames, double interval_s) {
  const int total = kWarmup + frames;
  std::vector<Clock::time_point> submitted(static_cast<size_t>(total));
  std::atomic<int> failures{0};
  std::thread producer([&] {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < total; i++) {
      if (interval_s > 0) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(interval_s * i)));
      }
      submitted[static_cast<size_t>(i)] = Clock::now();
      if (vantra_pool_submit(pool, &image, static_cast<uint64_t>(i), -1) != VANTRA_OK) failures++;
    }
  });
  std::unique_ptr<vantra_result> r(new vantra_result);
  std::vector<double> latency;
  Clock::time_point start;
  double cpu_start = 0;
  Row row;
  for (int i = 0; i < total; i++) {
    if (i == kWarmup) {
      start = Clock::now();
      cpu_start = cpu_seconds();
    }
    uint64_t tag = 0;
    if (vantra_pool_take(pool, r.get(), &tag, -1) != VANTRA_OK || tag != static_cast<uint64_t>(i)) failures++;
    if (i >= kWarmup) latency.push_back(seconds_since(submitted[static_cast<size_t>(i)]) * 1000.0);
    row.objects = r->object_count;
  }
  const double seconds = seconds_since(start);
  row.cpu_ms = (cpu_seconds() - cpu_start) * 1000.0 / frames;
  producer.join();
  if (failures > 0) std::fprintf(stderr, "bench_pool: %d frames failed\n", failures.load());
  row.fps = frames / seconds;
  row.p50 = percentile(latency, 0.5);
  row.p95 = percentile(latency, 0.95);
  return row;
}

Row run_single(const std::string& model, const vantra_image& image, int frames) {
  vantra_context* ctx = nullptr;
  if (vantra_create(model.c_str(), nullptr, 0, &ctx, 0.25f, 0.45f) != VANTRA_OK) std::abort();
  std::unique_ptr<vantra_result> r(new vantra_result);
  for (int i = 0; i < kWarmup; i++) vantra_infer(ctx, &image, r.get());
  std::vector<double> latency;
  const Clock::time_point start = Clock::now();
  const double cpu_start = cpu_seconds();
  for (int i = 0; i < frames; i++) {
    const Clock::time_point t = Clock::now();
    if (vantra_infer(ctx, &image, r.get()) != VANTRA_OK) std::abort();
    latency.push_back(seconds_since(t) * 1000.0);
  }
  Row row;
  row.fps = frames / seconds_since(start);
  row.cpu_ms = (cpu_seconds() - cpu_start) * 1000.0 / frames;
  row.p50 = percentile(latency, 0.5);
  row.p95 = percentile(latency, 0.95);
  row.objects = r->object_count;
  vantra_destroy(ctx);
  return row;
}

vantra_pool* make_pool(const std::string& model, int workers, int contexts_per_worker = 0) {
  vantra_pool_options o;
  vantra_pool_default_options(&o);
  o.workers = workers;
  o.contexts_per_worker = contexts_per_worker;
  o.conf_threshold = 0.25f;
  o.nms_threshold = 0.45f;
  vantra_pool* pool = nullptr;
  if (vantra_pool_create(model.c_str(), &o, &pool) != VANTRA_OK) std::abort();
  return pool;
}

int arg_value(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; i++) {
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = arg_value(argc, argv, "--frames", 300);
  const int rss_frames = arg_value(argc, argv, "--rss-frames", 10000);
  const int run_ms = arg_value(argc, argv, "--run-ms", 25);
  const int only_nv12 = arg_value(argc, argv, "--nv12", -1);  // 0: RGB rows only, 1: NV12 rows only
  cv::setNumThreads(0);
  setenv("VANTRA_LOG", "quiet", 1);
  setenv("VANTRA_NPU_CORES", std::to_string(kCores).c_str(), 1);
  const double limit = kCores * 1000.0 / run_ms;
  const std::string model = write_model(run_ms);

  std::printf("pool on %d emulated NPU cores, %d ms a run (limit %.0f frames/s), %dx%d frames, %d frames a row\n\n",
              kCores, run_ms, limit, kWidth, kHeight, frames);
  std::printf("%-6s %-16s %8s %8s %12s %12s %10s %8s\n", "input", "workers", "frames/s", "% limit", "latency p50",
              "latency p95", "CPU/frame", "objects");
  for (int format : {VANTRA_PIXEL_RGB888, VANTRA_PIXEL_NV12}) {
    if (only_nv12 >= 0 && (only_nv12 == 1) != (format == VANTRA_PIXEL_NV12)) continue;
    const char* name = format == VANTRA_PIXEL_NV12 ? "NV12" : "RGB";
    const std::vector<uint8_t> pixels = make_frame(format);
    const vantra_image image = host_image(pixels.data(), kWidth, kHeight, format);
    const Row single = run_single(model, image, std::max(frames / 4, 20));
    std::printf("%-6s %-16s %8.1f %7.1f%% %9.1f ms %9.1f ms %7.2f ms %8d\n", name, "one context", single.fps,
                100.0 * single.fps / limit, single.p50, single.p95, single.cpu_ms, single.objects);
    // The last row: three workers of one context each, without the second context that
    // prepares and decodes while the other runs.
    const struct {
      int workers, contexts;
      const char* label;
    } rows[] = {{1, 0, "1 worker"}, {2, 0, "2 workers"}, {3, 0, "3 workers"}, {6, 0, "6 workers"},
                {3, 1, "3, one context"}};
    for (const auto& row : rows) {
      vantra_pool* pool = make_pool(model, row.workers, row.contexts);
      const Row fast = run_pool(pool, image, frames, 0.0);
      const Row paced = run_pool(pool, image, frames, 1.0 / (0.95 * fast.fps));
      vantra_pool_destroy(pool);
      std::printf("%-6s %-16s %8.1f %7.1f%% %9.1f ms %9.1f ms %7.2f ms %8d   (CPU x%.2f)\n", name, row.label,
                  fast.fps, 100.0 * fast.fps / limit, paced.p50, paced.p95, fast.cpu_ms, fast.objects,
                  fast.cpu_ms / single.cpu_ms);
    }
  }

  // Resident memory over many frames, with a short run so that it takes seconds.
  if (rss_frames > 0) {
    const std::string quick = write_model(2);
    const std::vector<uint8_t> pixels = make_frame(VANTRA_PIXEL_RGB888);
    const vantra_image image = host_image(pixels.data(), kWidth, kHeight, VANTRA_PIXEL_RGB888);
    vantra_pool* pool = make_pool(quick, 3);
    run_pool(pool, image, 1000 - kWarmup, 0.0);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak from here on
    const long after_1000 = status_kib("VmRSS:");
    run_pool(pool, image, rss_frames - 1000 - kWarmup, 0.0);
    const long at_end = status_kib("VmRSS:");
    const long peak = status_kib("VmHWM:");
    vantra_pool_destroy(pool);
    std::printf("\nresident memory, 3 workers, RGB: %ld KiB after 1,000 frames, %ld KiB after %d, peak %ld KiB (%+ld KiB)\n",
                after_1000, at_end, rss_frames, peak, peak - after_1000);
    std::remove(quick.c_str());
  }
  std::remove(model.c_str());
  return 0;
}
