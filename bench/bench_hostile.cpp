// vantra_infer on models built to make the decoders slow (see tests/test_hostile_models.cpp):
// 102,400 tiny boxes that all survive suppression, and as many as the position limit lets a
// model have; a thirteen-output model without data whose every cell passes with the same
// score (input and branch grid of 320, and of 576: 435,456 cells, near the cell limit).
// Run: build/bench/bench_hostile
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "support/infer_outcome.h"
#include "support/seg_models.h"
#include "vantra.h"

namespace {

void run_model(benchmark::State& state, const std::string& model, int side) {
  vantra_context* ctx = nullptr;
  {
    QuietStdout quiet;
    if (vantra_create(model.c_str(), nullptr, 0, &ctx, 0.25f, 0.45f) != 0) {
      state.SkipWithError("vantra_create failed");
      return;
    }
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 3, 100);
  const vantra_image image = host_image(pixels.data(), side, side, VANTRA_PIXEL_RGB888);
  std::unique_ptr<vantra_result> result(new vantra_result());
  {
    QuietStdout quiet;
    for (auto _ : state) {
      if (vantra_infer(ctx, &image, result.get()) != 0) state.SkipWithError("vantra_infer failed");
    }
  }
  state.counters["objects"] = result->object_count;
  vantra_destroy(ctx);
  std::remove(model.c_str());
}

std::string temp_model(const char* name) {
  return "/tmp/vantra-bench-" + std::to_string(getpid()) + "-" + name + ".vnpu";
}

void BM_TinyBoxes(benchmark::State& state) {
  const std::string model = temp_model("tiny");
  if (!write_tiny_boxes_model(model, static_cast<int>(state.range(0)))) std::abort();
  run_model(state, model, 640);
}
BENCHMARK(BM_TinyBoxes)->Arg(25600)->Arg(102400)->Unit(benchmark::kMillisecond);

// As many tiny boxes as the position limit lets a model have, in a 2048 x 2048 input.
void BM_TinyBoxesAtThePositionLimit(benchmark::State& state) {
  const std::string model = temp_model("tiny-limit");
  if (!write_tiny_boxes_model(model, VANTRA_MAX_POSITIONS, 2048)) std::abort();
  run_model(state, model, 2048);
}
BENCHMARK(BM_TinyBoxesAtThePositionLimit)->Unit(benchmark::kMillisecond);

void BM_FlatThirteenOutput(benchmark::State& state) {
  const int grid = static_cast<int>(state.range(0));
  const std::string model = temp_model("flat");
  if (!write_flat_thirteen_model(model, grid)) std::abort();
  run_model(state, model, grid);
}
BENCHMARK(BM_FlatThirteenOutput)->Arg(320)->Arg(576)->Unit(benchmark::kMillisecond);

}  // namespace
