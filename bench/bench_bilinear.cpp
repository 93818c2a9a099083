// Speed of the portable bilinear kernels beside cv::resize (one thread) on the mask chain's
// sizes, whole outputs and a window. Run: build/bench/bench_bilinear
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "postprocess/bilinear.h"

namespace {

// Times the project's bilinear resize against OpenCV's on the same generated images, for float and
// 8-bit pixels. The benchmarks are templates over the pixel type: ramp fills the source, cv_type
// gives OpenCV's type code and the run overloads pick the kernel by pointer type. Buffers and plan
// are made before the loop, so the timing holds the resize alone. Rates count output pixels.
template <typename T>
std::vector<T> ramp(int w, int h) {
  std::vector<T> v(static_cast<size_t>(w) * h);
  // Values stay within 0 to 250, so they fit uint8_t and both pixel types get the same image. With
  // w = 160, i = 160 gives (5920 + 11) % 251 = 158.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>((i * 37 + i / w * 11) % 251);
  return v;
}

template <typename T>
int cv_type();
template <>
int cv_type<uint8_t>() { return CV_8UC1; }
template <>
int cv_type<float>() { return CV_32FC1; }

// dst holds just the window, with a row stride of x1 - x0, so its first element is pixel (x0, y0)
// of the full output.
void run(bilinear_plan& plan, const uint8_t* src, uint8_t* dst, int x0, int y0, int x1, int y1) {
  bilinear_resize_u8(plan, src, plan.src_w, 0, 0, dst, x1 - x0, x0, y0, x1, y1);
}
void run(bilinear_plan& plan, const float* src, float* dst, int x0, int y0, int x1, int y1) {
  bilinear_resize_f32(plan, src, plan.src_w, 0, 0, dst, x1 - x0, x0, y0, x1, y1);
}

// Arguments: source width, height, target width, height.
template <typename T>
void BM_Kernel(benchmark::State& state) {
  const int sw = static_cast<int>(state.range(0)), sh = static_cast<int>(state.range(1));
  const int dw = static_cast<int>(state.range(2)), dh = static_cast<int>(state.range(3));
  const std::vector<T> src = ramp<T>(sw, sh);
  std::vector<T> dst(static_cast<size_t>(dw) * dh);
  bilinear_plan plan;
  if (!bilinear_plan_init(&plan, sw, sh, dw, dh)) {
    state.SkipWithError("no plan");
    return;
  }
  for (auto _ : state) {
    run(plan, src.data(), dst.data(), 0, 0, dw, dh);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * dw * dh);
}

template <typename T>
void BM_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  const int sw = static_cast<int>(state.range(0)), sh = static_cast<int>(state.range(1));
  const int dw = static_cast<int>(state.range(2)), dh = static_cast<int>(state.range(3));
  std::vector<T> src = ramp<T>(sw, sh);
  const cv::Mat in(sh, sw, cv_type<T>(), src.data());
  // Already of the target size and type, so cv::resize writes into it without allocating in the
  // loop.
  cv::Mat out(dh, dw, cv_type<T>());
  for (auto _ : state) {
    cv::resize(in, out, cv::Size(dw, dh), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * dw * dh);
}

// A quarter of the 640x640 output (one object's box) from the 160x160 map.
template <typename T>
void BM_KernelWindow(benchmark::State& state) {
  const std::vector<T> src = ramp<T>(160, 160);
  std::vector<T> dst(320 * 320);
  bilinear_plan plan;
  bilinear_plan_init(&plan, 160, 160, 640, 640);
  for (auto _ : state) {
    // 420 - 100 and 520 - 200 are both 320, the side dst was sized for. At scale 4 the window
    // draws on roughly columns 25 to 105 and rows 50 to 130 of the source.
    run(plan, src.data(), dst.data(), 100, 200, 420, 520);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 320 * 320);
}

BENCHMARK(BM_Kernel<float>)->Args({160, 160, 640, 640});
BENCHMARK(BM_OpenCV<float>)->Args({160, 160, 640, 640});
BENCHMARK(BM_Kernel<uint8_t>)->Args({160, 160, 640, 640})->Args({640, 360, 1920, 1080});
BENCHMARK(BM_OpenCV<uint8_t>)->Args({160, 160, 640, 640})->Args({640, 360, 1920, 1080});
BENCHMARK(BM_KernelWindow<float>);
BENCHMARK(BM_KernelWindow<uint8_t>);

}  // namespace
