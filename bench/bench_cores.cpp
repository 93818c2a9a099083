// Rounds per second of the host runtime's emulated NPU cores with a 20 ms run: in each
// round every context (the first loaded, the others rknn_dup_context of it) runs once,
// each on a thread of its own. Arguments: contexts, cores (VANTRA_NPU_CORES), and the
// contexts' mask (0 AUTO, 7 all three cores for each run). Counters: rounds_per_s and
// runs_per_s. The figures follow from the emulation's rules (one run a core at a time,
// several cores 1.6 or 2 times faster); they measure no board.
// Run: build/bench/bench_cores
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "rknn_api.h"
#include "support/replay_model.h"

namespace {

constexpr int kRunMs = 20;

void BM_Rounds(benchmark::State& state) {
  const int n_contexts = static_cast<int>(state.range(0));
  const std::string cores = std::to_string(state.range(1));
  const auto mask = static_cast<rknn_core_mask>(state.range(2));
  setenv("VANTRA_NPU_CORES", cores.c_str(), 1);
  unsetenv("VANTRA_NPU_RUN_MS");

  ReplayTensor in{"images", {1, 4, 4, 3}, "UINT8"};
  nlohmann::json doc = replay_model_json({in}, {ReplayTensor{"o", {4}}});
  doc["timing"] = {{"run_ms", kRunMs}};
  std::vector<uint8_t> bytes = replay_model_bytes_raw(doc.dump());
  std::vector<rknn_context> contexts(static_cast<size_t>(n_contexts), 0);
  if (rknn_init(&contexts[0], bytes.data(), static_cast<uint32_t>(bytes.size()), 0, nullptr) != 0) {
    state.SkipWithError("rknn_init failed");
    return;
  }
  for (size_t i = 1; i < contexts.size(); ++i) rknn_dup_context(&contexts[0], &contexts[i]);
  for (rknn_context c : contexts) {
    if (c == 0 || rknn_set_core_mask(c, mask) != 0) state.SkipWithError("context set-up failed");
  }

  int failures = 0;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    std::vector<int> rets(contexts.size(), 0);
    for (size_t i = 0; i < contexts.size(); ++i)
      threads.emplace_back([&, i] { rets[i] = rknn_run(contexts[i], nullptr); });
    for (std::thread& t : threads) t.join();
    for (int r : rets) failures += r != 0;
  }
  if (failures != 0) state.SkipWithError("a run failed");
  state.counters["rounds_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
  state.counters["runs_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * n_contexts, benchmark::Counter::kIsRate);
  for (rknn_context c : contexts) {
    if (c != 0) rknn_destroy(c);
  }
}

}  // namespace

BENCHMARK(BM_Rounds)
    ->ArgNames({"contexts", "cores", "mask"})
    ->ArgsProduct({{1, 2, 3}, {1, 3}, {RKNN_NPU_CORE_AUTO}})
    ->ArgsProduct({{1, 2, 3}, {3}, {RKNN_NPU_CORE_0_1_2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
