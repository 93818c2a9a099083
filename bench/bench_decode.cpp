// Speed of the steps that dominate one inference on a small CPU: the letterbox of a camera
// frame, the two decoders and the mask product. Run: build/bench/bench_decode
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "model/yolov8_seg.h"
#include "postprocess/postprocess.h"
#include "utils/image_utils.h"

namespace {

// Times three CPU steps of inference on synthetic data, without loading a model. The letterbox and
// the mask product run on buffers filled beforehand; the decode benchmark builds by hand the
// context, tensor attributes and output buffers that post_process reads. The large input buffers
// are reused across iterations, so filling them is not timed.
void BM_LetterboxRgb1080p(benchmark::State& state) {
  std::vector<unsigned char> src_pixels(1920 * 1080 * 3);
  for (size_t i = 0; i < src_pixels.size(); i++) src_pixels[i] = static_cast<unsigned char>(i * 31);
  std::vector<unsigned char> dst_pixels(640 * 640 * 3);
  image_buffer_t src = {};
  src.width = 1000;  // not a multiple of 16: the CPU path
  src.height = 1080;
  src.format = PIXEL_FORMAT_RGB888;
  src.data = src_pixels.data();
  QuietStdout quiet;
  for (auto _ : state) {
    image_buffer_t dst = {};
    dst.width = 640;
    dst.height = 640;
    dst.format = PIXEL_FORMAT_RGB888;
    dst.data = dst_pixels.data();
    letterbox_t lb;
    benchmark::DoNotOptimize(convert_image_with_letterbox(&src, &dst, &lb, 114));
  }
}
BENCHMARK(BM_LetterboxRgb1080p)->Unit(benchmark::kMillisecond);

void BM_MaskProductUint8(benchmark::State& state) {
  const int objects = static_cast<int>(state.range(0));
  std::vector<float> coeffs(objects * 32);
  for (size_t i = 0; i < coeffs.size(); i++) coeffs[i] = (i % 7) * 0.1f - 0.3f;
  std::vector<float> protos(32 * 25600);
  // Spreads the values over -1.0 to 0.998 so the products take both signs; i = 1 gives 761 / 500 -
  // 1 = 0.522.
  for (size_t i = 0; i < protos.size(); i++) protos[i] = ((i * 2654435761u) % 1000) / 500.0f - 1.0f;
  std::vector<uint8_t> out(objects * 25600);
  for (auto _ : state) {
    matmul_by_cpu_uint8(coeffs, protos.data(), out.data(), objects, 32, 25600);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MaskProductUint8)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// A 640 x 640 two-output float model with 8400 positions, 80 classes and 32 mask
// channels; `objects` positions score above the threshold.
void BM_TwoOutputDecode(benchmark::State& state) {
  const int objects = static_cast<int>(state.range(0));
  // The 116 channels are 4 box values, 80 class scores and 32 mask coefficients, so classes start
  // at channel 4 and coefficients at 84.
  const int n = 8400, c = 116;
  std::vector<float> cand(static_cast<size_t>(c) * n, 0.0f);
  std::vector<float> proto(32 * 160 * 160);
  for (size_t i = 0; i < proto.size(); i++) proto[i] = ((i * 40503u) % 997) / 498.0f - 1.0f;
  for (int k = 0; k < objects; k++) {
    // Spaces the objects evenly: 10 of them sit 840 positions apart, from 0 to 7560. With more
    // objects than n the step would be 0 and they would overwrite each other.
    const int pos = k * (n / objects);
    // Ten objects to a row, 60 pixels apart with sides of 50, so no two boxes overlap and
    // suppression has no pair to thin out.
    cand[0 * n + pos] = 40.0f + (k % 10) * 60.0f;
    cand[1 * n + pos] = 40.0f + (k / 10) * 60.0f;
    cand[2 * n + pos] = 50.0f;
    cand[3 * n + pos] = 50.0f;
    // Ten objects score 0.5 to 0.536, all different and all above the 0.25 threshold; the
    // untouched positions stay at 0.
    cand[(4 + k % 80) * n + pos] = 0.5f + 0.004f * k;
    // A single coefficient of 1 makes each object's mask one prototype channel, k % 32.
    for (int j = 0; j < 32; j++) cand[(84 + j) * n + pos] = (j == k % 32) ? 1.0f : 0.0f;
  }
  rknn_app_context_t ctx;
  rknn_tensor_attr attrs[2] = {};
  attrs[0].n_dims = 3;
  attrs[0].dims[0] = 1; attrs[0].dims[1] = c; attrs[0].dims[2] = n;
  attrs[0].n_elems = c * n;
  attrs[0].size = c * n * 4;
  attrs[1].n_dims = 4;
  attrs[1].dims[0] = 1; attrs[1].dims[1] = 32; attrs[1].dims[2] = 160; attrs[1].dims[3] = 160;
  attrs[1].n_elems = 32 * 160 * 160;
  attrs[1].size = attrs[1].n_elems * 4;
  ctx.io_num.n_output = 2;
  ctx.output_attrs = attrs;
  ctx.model_width = ctx.model_height = 640;
  ctx.src_width = 640;
  ctx.src_height = 640;
  rknn_output outputs[2] = {};
  outputs[0].buf = cand.data();
  outputs[0].size = attrs[0].size;
  outputs[1].buf = proto.data();
  outputs[1].size = attrs[1].size;
  letterbox_t lb = {0, 0, 1.0f};
  auto* list = new object_detect_result_list;
  QuietStdout quiet;
  for (auto _ : state) {
    post_process(&ctx, outputs, &lb, 0.25f, 0.45f, list);
    // The masks are the caller's to free; without this every iteration would leak them.
    for (int i = 0; i < list->count; i++) free(list->masks[i]);
  }
  delete list;
  // attrs lives on this function's stack, so ctx must not keep pointing at it when it goes away.
  ctx.output_attrs = nullptr;
}
BENCHMARK(BM_TwoOutputDecode)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
