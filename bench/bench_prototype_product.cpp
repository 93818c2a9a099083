// Speed of the prototype product on one thread: 32 planes of 160 x 160, the whole map and a
// 40 x 40 window, the portable kernel against the one chosen for this processor.
// Run: build/bench/bench_prototype_product
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/kernels/prototype_product.h"

namespace {

constexpr int kPlanes = 32;
constexpr int kSide = 160;
// The cast comes first so that the product is formed in size_t; it is also the distance in floats
// from one plane to the next, 25,600.
constexpr size_t kPlaneCells = static_cast<size_t>(kSide) * kSide;

// One fixed seed fills the 32 coefficients and then the 819,200 plane values, so both kernels work
// on the same numbers in every run.
struct Stack {
  std::vector<float> coef;
  std::vector<float> planes;
  Stack() : coef(kPlanes), planes(kPlanes * kPlaneCells) {
    uint32_t x = 12345;
    auto next = [&x] {
      x = x * 1664525u + 1013904223u;
      // The shift keeps 24 bits, 0 to 16,777,215; taking away 8,388,608 and dividing by it gives
      // values from -1 up to but not including 1, both signs included.
      return static_cast<float>(static_cast<int>(x >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
    };
    for (float& c : coef) c = next();
    for (float& p : planes) p = next();
  }
};

const Stack& stack() {
  // Built on the first call, which each benchmark makes ahead of its timed loop, and shared from
  // then on.
  static const Stack s;
  return s;
}

// Arguments: window side, and 0 for the portable kernel or 1 for the chosen one.
void BM_PrototypeLogits(benchmark::State& state) {
  const Stack& s = stack();
  const int side = static_cast<int>(state.range(0));
  const bool chosen = state.range(1) != 0;
  // Centres the square window, and serves for rows as well as columns: side 40 gives 60 to 100,
  // side 160 gives 0 to 160.
  const int x0 = (kSide - side) / 2;
  std::vector<float> out(static_cast<size_t>(side) * side);
  for (auto _ : state) {
    if (chosen) {
      prototype_logits(s.coef.data(), kPlanes, s.planes.data(), kPlaneCells, kSide, x0, x0, x0 + side, x0 + side,
                       out.data(), side);
    } else {
      prototype_logits_with(CpuLevel::kPortable, s.coef.data(), kPlanes, s.planes.data(), kPlaneCells, kSide,
                            x0, x0, x0 + side, x0 + side, out.data(), side);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Counts output cells, 25,600 or 1,600 per iteration, so the rates of the two window sizes can
  // be compared directly.
  state.SetItemsProcessed(state.iterations() * side * side);
  // Where the chosen level is the portable one, both rows carry the same label.
  state.SetLabel(cpu_level_name(chosen ? cpu_level() : CpuLevel::kPortable));
}
BENCHMARK(BM_PrototypeLogits)->ArgNames({"side", "chosen"})->ArgsProduct({{kSide, 40}, {0, 1}});

void BM_PrototypeSigns(benchmark::State& state) {
  const Stack& s = stack();
  const int side = static_cast<int>(state.range(0));
  const bool chosen = state.range(1) != 0;
  const int x0 = (kSide - side) / 2;
  // One byte per cell here instead of a float; the input and windows match those of
  // BM_PrototypeLogits.
  std::vector<uint8_t> out(static_cast<size_t>(side) * side);
  for (auto _ : state) {
    if (chosen) {
      prototype_signs(s.coef.data(), kPlanes, s.planes.data(), kPlaneCells, kSide, x0, x0, x0 + side, x0 + side,
                      out.data(), side);
    } else {
      prototype_signs_with(CpuLevel::kPortable, s.coef.data(), kPlanes, s.planes.data(), kPlaneCells, kSide,
                           x0, x0, x0 + side, x0 + side, out.data(), side);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * side * side);
  state.SetLabel(cpu_level_name(chosen ? cpu_level() : CpuLevel::kPortable));
}
BENCHMARK(BM_PrototypeSigns)->ArgNames({"side", "chosen"})->ArgsProduct({{kSide, 40}, {0, 1}});

}  // namespace
