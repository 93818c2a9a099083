// The emulated NPU cores of the host runtime: the model's run time, each context's core
// mask and the scheduler that gives runs their cores in arrival order.
#ifndef VANTRA_HOSTNPU_CORES_H
#define VANTRA_HOSTNPU_CORES_H

#include <atomic>
#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "rknn_api.h"

namespace hostnpu {

constexpr uint32_t kMaxCores = VANTRA_HOSTNPU_MAX_CORES;
// Longest run time a model or VANTRA_NPU_RUN_MS may ask for, in milliseconds.
constexpr double kMaxRunMs = 60000.0;

// The model's "timing" object.
struct Timing {
  bool has_run_ms = false;  // false: no "run_ms" key
  double run_ms = 0.0;      // 0 to kMaxRunMs
};

// A context's use of the cores: its mask and how many of its runs held each core.
struct CoreUse {
  std::atomic<uint32_t> mask{RKNN_NPU_CORE_AUTO};
  std::atomic<uint64_t> runs[kMaxCores] = {};
};

// Reads the optional "timing" key of a replay model's description. False when it is
// present but malformed.
bool parse_timing(const nlohmann::json& doc, Timing* out);

// RKNN_SUCC when `mask` names only cores the emulated NPU has (AUTO and ALL always do),
// else a negative status; a malformed VANTRA_NPU_CORES fails too.
int check_core_mask(uint32_t mask);

// One run on the emulated NPU: waits in arrival order for the cores `use` allows, holds
// them for the run time, then frees them. Returns at once when there is no run time.
// RKNN_SUCC, or a negative status for a malformed setting or a mask the NPU cannot serve.
int run_on_cores(const Timing& timing, CoreUse& use);

}  // namespace hostnpu

#endif  // VANTRA_HOSTNPU_CORES_H
