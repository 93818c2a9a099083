// Speed of the host runtime on the demo's clips (120 frames of a 640 x 640 model, outputs as
// zlib streams): one rknn_run that picks the frame for its input by fingerprint and
// inflates it, with another frame's input each time (no cache) and with the same input
// again (the frame kept); and the fetch of the outputs after it. The inputs are the
// frames' own model inputs, made from the fingerprints' thumbnails (the nearest frame is
// the same). Needs the demo files of the build (vantra-demo-gen with video I/O).
// Run: build/bench/bench_clip
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_util.h"
#include "model/replay/fingerprint.h"
#include "rknn_api.h"
#include "utils/file_utils.h"

namespace {

#ifndef VANTRA_DEMO_DIR
#define VANTRA_DEMO_DIR ""
#endif

struct Clip {
  rknn_context ctx = 0;
  uint32_t outputs = 0;
  std::vector<std::vector<uint8_t>> inputs;  // per frame: 640 x 640 x 3, its thumbnail blown up
  bool quant = false;
};

Clip* open_clip(const std::string& name) {
  const std::string path = std::string(VANTRA_DEMO_DIR) + "/video/" + name;
  char* bytes = nullptr;
  const int len = read_data_from_file(path.c_str(), &bytes);
  if (len <= 0) return nullptr;
  Clip* c = new Clip;
  const std::string text(bytes + 8);
  const nlohmann::json doc = nlohmann::json::parse(text);
  const uint8_t* payload = reinterpret_cast<const uint8_t*>(bytes) + 8 + text.size() + 1;
  const int side = 640, grid = replay_fingerprint::kGrid;
  for (const nlohmann::json& f : doc.at("frames")) {
    const uint8_t* fp = payload + f.at("fingerprint").get<size_t>();
    std::vector<uint8_t> px(static_cast<size_t>(side) * side * 3);
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        std::memcpy(&px[(static_cast<size_t>(y) * side + x) * 3], fp + ((y * grid / side) * grid + x * grid / side) * 3, 3);
      }
    }
    c->inputs.push_back(std::move(px));
  }
  c->quant = doc.at("outputs")[0].value("type", "FP32") != "FP32";
  if (rknn_init(&c->ctx, bytes, static_cast<uint32_t>(len), 0, nullptr) != 0) {
    free(bytes);
    delete c;
    return nullptr;
  }
  free(bytes);
  c->outputs = static_cast<uint32_t>(doc.at("outputs").size());
  return c;
}

void set_input(const Clip& c, size_t k) {
  rknn_input in{};
  in.index = 0;
  in.buf = const_cast<uint8_t*>(c.inputs[k].data());
  in.size = static_cast<uint32_t>(c.inputs[k].size());
  in.type = RKNN_TENSOR_UINT8;
  in.fmt = RKNN_TENSOR_NHWC;
  rknn_inputs_set(c.ctx, 1, &in);
}

// arg 0: 0 two-output, 1 thirteen-output; arg 1: 1 another frame each run, 0 the same.
void BM_ClipRun(benchmark::State& state) {
  Clip* c = open_clip(state.range(0) == 0 ? "demo-video-two-output.vnpu" : "demo-video-thirteen-output.vnpu");
  if (c == nullptr) {
    state.SkipWithError("no demo clip in " VANTRA_DEMO_DIR);
    return;
  }
  const bool move = state.range(1) != 0;
  size_t k = 0;
  uint32_t wrong = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (move) k = (k + 7) % c->inputs.size();
    set_input(*c, k);
    state.ResumeTiming();
    rknn_run(c->ctx, nullptr);
    state.PauseTiming();
    rknn_host_replay_frame f{};
    rknn_query(c->ctx, RKNN_QUERY_HOST_REPLAY_FRAME, &f, sizeof f);
    wrong += f.frame != k;
    state.ResumeTiming();
  }
  state.counters["wrong_frames"] = wrong;
  rknn_destroy(c->ctx);
  delete c;
}
BENCHMARK(BM_ClipRun)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond);

// The fetch after a run: the library's form (float for the float clip, raw for INT8).
void BM_ClipFetch(benchmark::State& state) {
  Clip* c = open_clip(state.range(0) == 0 ? "demo-video-two-output.vnpu" : "demo-video-thirteen-output.vnpu");
  if (c == nullptr) {
    state.SkipWithError("no demo clip in " VANTRA_DEMO_DIR);
    return;
  }
  set_input(*c, 3);
  rknn_run(c->ctx, nullptr);
  std::vector<rknn_output> outs(c->outputs);
  for (auto _ : state) {
    for (uint32_t i = 0; i < c->outputs; ++i) {
      outs[i] = rknn_output{};
      outs[i].index = i;
      outs[i].want_float = c->quant ? 0 : 1;
    }
    rknn_outputs_get(c->ctx, c->outputs, outs.data(), nullptr);
    rknn_outputs_release(c->ctx, c->outputs, outs.data());
  }
  rknn_destroy(c->ctx);
  delete c;
}
BENCHMARK(BM_ClipFetch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
