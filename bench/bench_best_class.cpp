// Speed of the best-class scan on one thread: 8400 positions of 80 classes (a 640 x 640
// two-output model), channel-major and position-major, float and 8-bit scores, the portable
// loops against the kernel chosen for this processor.
// Run: build/bench/bench_best_class
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "utils/kernels/best_class.h"

namespace {

constexpr size_t kPositions = 8400;
constexpr int kClasses = 80;

// Scores as a real model gives them: mostly small, a few objects high.
struct Scores {
  std::vector<float> floats;
  std::vector<uint8_t> bytes;
  Scores() : floats(kPositions * kClasses), bytes(kPositions * kClasses) {
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < floats.size(); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      const float f = static_cast<float>(x >> 8) / static_cast<float>(1 << 24);
      floats[i] = f * f * f * f;
      bytes[i] = static_cast<uint8_t>(floats[i] * 255.0f);
    }
  }
};

const Scores& scores() {
  static const Scores s;
  return s;
}

// Arguments: 1 for channel-major, 1 for 8-bit scores, 0 portable or 1 the chosen level.
void BM_BestClass(benchmark::State& state) {
  const bool planes = state.range(0) != 0;
  const bool bytes = state.range(1) != 0;
  const bool chosen = state.range(2) != 0;
  const Scores& s = scores();
  const ScoreTensor tensor{bytes ? static_cast<const void*>(s.bytes.data()) : s.floats.data(),
                           bytes ? ScoreType::kUint8 : ScoreType::kFloat32, 0, bytes ? 1.0f / 255 : 1.0f};
  const CpuLevel level = chosen ? cpu_level() : CpuLevel::kPortable;
  std::vector<float> best(kPositions);
  std::vector<int32_t> class_of(kPositions);
  for (auto _ : state) {
    if (planes) {
      best_class_planes_with(level, tensor, kPositions, kClasses, kPositions, best.data(), class_of.data());
    } else {
      best_class_rows_with(level, tensor, kClasses, kClasses, kPositions, best.data(), class_of.data());
    }
    benchmark::DoNotOptimize(best.data());
    benchmark::DoNotOptimize(class_of.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPositions) * kClasses);
  state.SetLabel(cpu_level_name(level));
}
BENCHMARK(BM_BestClass)
    ->ArgNames({"planes", "u8", "chosen"})
    ->ArgsProduct({{1, 0}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
