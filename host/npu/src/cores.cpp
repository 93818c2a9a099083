// Emulated NPU cores. The NPU has VANTRA_NPU_CORES cores (1 to 3, default 3); a run holds
// one core (mask AUTO: any free one; a one-core mask: that core) or, for a mask of several
// cores, all of them at once, for the model's run time divided by the speed-up of that
// many cores. Runs that find no core free wait in arrival order: a later run never takes a
// core an earlier waiting run could use. Waiting and running cost no CPU (a condition
// variable, then sleep_until). This emulates the scheduling only; it measures no board.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "hostnpu_internal.h"

namespace hostnpu {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kDefaultCores = 3;
// Speed-up of one inference spread over 1, 2 or 3 cores: a board does not split one
// inference perfectly.
constexpr double kSpeedUp[kMaxCores] = {1.0, 1.6, 2.0};

// A setting from the environment: null when unset or empty.
const char* setting(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr || v[0] == '\0' ? nullptr : v;
}

// VANTRA_NPU_CORES: exactly one digit from 1 to kMaxCores. False when malformed.
bool core_count(uint32_t* n) {
  const char* v = setting("VANTRA_NPU_CORES");
  if (v == nullptr) {
    *n = kDefaultCores;
    return true;
  }
  if (v[0] < '1' || v[0] > static_cast<char>('0' + kMaxCores) || v[1] != '\0') return false;
  *n = static_cast<uint32_t>(v[0] - '0');
  return true;
}

// A plain decimal number of milliseconds (digits, optionally a point and more digits)
// from 0 to kMaxRunMs, read without the locale. False otherwise.
bool parse_ms(const char* s, double* out) {
  double value = 0.0;
  size_t digits = 0;
  for (; *s >= '0' && *s <= '9'; ++s, ++digits) {
    value = value * 10.0 + (*s - '0');
    if (value > kMaxRunMs) return false;
  }
  if (digits == 0) return false;
  if (*s == '.') {
    ++s;
    double place = 0.1;
    size_t fraction = 0;
    for (; *s >= '0' && *s <= '9'; ++s, ++fraction, place /= 10.0) value += (*s - '0') * place;
    if (fraction == 0) return false;
  }
  if (*s != '\0' || value > kMaxRunMs) return false;
  *out = value;
  return true;
}

// The run time: VANTRA_NPU_RUN_MS when set, else the model's, else 0. False when the
// variable is malformed.
bool run_time_ms(const Timing& timing, double* ms) {
  if (const char* v = setting("VANTRA_NPU_RUN_MS")) return parse_ms(v, ms);
  *ms = timing.has_run_ms ? timing.run_ms : 0.0;
  return true;
}

uint32_t all_cores(uint32_t n) { return (1u << n) - 1u; }

uint32_t count_cores(uint32_t cores) {
  uint32_t n = 0;
  for (; cores != 0; cores &= cores - 1) ++n;
  return n;
}

// The cores a mask allows on an NPU of n cores, and whether a run needs all of them at
// once. False for a core the NPU lacks or a bit that names no core.
bool resolve_mask(uint32_t mask, uint32_t n, uint32_t* allowed, bool* together) {
  if (mask == RKNN_NPU_CORE_AUTO || mask == RKNN_NPU_CORE_ALL) {
    *allowed = all_cores(n);
    *together = mask == RKNN_NPU_CORE_ALL;
    return true;
  }
  if ((mask & ~all_cores(n)) != 0) return false;
  *allowed = mask;
  *together = true;
  return true;
}

struct Waiter {
  uint32_t allowed = 0;
  bool together = false;  // needs every core of `allowed`; else any one of them
  Clock::duration hold{};
  uint32_t granted = 0;  // set with `until` when the cores are given
  Clock::time_point until{};
  std::condition_variable cv;
};

class Scheduler {
 public:
  // Blocks until the waiter has its cores; they are held until `until`.
  void acquire(Waiter* w) {
    std::unique_lock<std::mutex> lock(mu_);
    queue_.push_back(w);
    dispatch();
    w->cv.wait(lock, [w] { return w->granted != 0; });
  }

  void release(uint32_t cores) {
    std::lock_guard<std::mutex> lock(mu_);
    busy_ &= ~cores;
    dispatch();
  }

  void state(uint32_t* busy, uint32_t* waiting) {
    std::lock_guard<std::mutex> lock(mu_);
    *busy = busy_;
    *waiting = static_cast<uint32_t>(queue_.size());
  }

 private:
  // Gives free cores to waiters in arrival order. A waiter left waiting claims the cores
  // it could use, so no later waiter takes them first. The caller holds mu_.
  void dispatch() {
    uint32_t claimed = 0;
    for (auto it = queue_.begin(); it != queue_.end();) {
      Waiter* w = *it;
      const uint32_t open = w->allowed & ~busy_ & ~claimed;
      uint32_t take = 0;
      if (w->together) {
        if (open == w->allowed) take = open;
      } else {
        take = open & (~open + 1u);  // the lowest free core
      }
      if (take == 0) {
        claimed |= w->allowed;
        ++it;
        continue;
      }
      busy_ |= take;
      w->granted = take;
      w->until = Clock::now() + w->hold;  // counted from the grant, not from the wake-up
      it = queue_.erase(it);
      w->cv.notify_one();
    }
  }

  std::mutex mu_;
  uint32_t busy_ = 0;
  std::list<Waiter*> queue_;
};

// Process-wide and never destroyed, so runs during exit stay safe.
Scheduler& scheduler() {
  static Scheduler* instance = new Scheduler;
  return *instance;
}

}  // namespace

bool parse_timing(const json& doc, Timing* out) {
  auto it = doc.find("timing");
  if (it == doc.end()) return true;
  if (!it->is_object()) return false;
  auto run_ms = it->find("run_ms");
  if (run_ms == it->end()) return true;
  // is_number() excludes booleans; the range test also refuses an infinity.
  if (!run_ms->is_number()) return false;
  double v = run_ms->get<double>();
  if (!(v >= 0.0 && v <= kMaxRunMs)) return false;
  out->has_run_ms = true;
  out->run_ms = v;
  return true;
}

int check_core_mask(uint32_t mask) {
  uint32_t n, allowed;
  bool together;
  if (!core_count(&n)) return RKNN_ERR_PARAM_INVALID;
  return resolve_mask(mask, n, &allowed, &together) ? RKNN_SUCC : RKNN_ERR_PARAM_INVALID;
}

int run_on_cores(const Timing& timing, CoreUse& use) {
  uint32_t n;
  double ms;
  Waiter w;
  // The settings may have changed since the mask was set: check them again.
  if (!core_count(&n) || !run_time_ms(timing, &ms) ||
      !resolve_mask(use.mask.load(std::memory_order_relaxed), n, &w.allowed, &w.together))
    return RKNN_ERR_PARAM_INVALID;
  if (ms <= 0.0) return RKNN_SUCC;
  const uint32_t width = w.together ? count_cores(w.allowed) : 1u;
  w.hold = std::chrono::ceil<Clock::duration>(
      std::chrono::duration<double, std::milli>(ms / kSpeedUp[width - 1]));
  scheduler().acquire(&w);
  for (uint32_t i = 0; i < kMaxCores; ++i) {
    if (w.granted & (1u << i)) use.runs[i].fetch_add(1, std::memory_order_relaxed);
  }
  std::this_thread::sleep_until(w.until);
  scheduler().release(w.granted);
  return RKNN_SUCC;
}

}  // namespace hostnpu

using hostnpu::ModelContext;
using hostnpu::registry;

HOSTNPU_EXPORT int rknn_set_core_mask(rknn_context context, rknn_core_mask mask) {
  try {
    std::shared_ptr<ModelContext> ctx = registry().find_model(context);
    if (!ctx) return RKNN_ERR_CTX_INVALID;
    // Read as an integer first: a value outside the enumeration is no enumerator.
    uint32_t bits;
    static_assert(sizeof mask == sizeof bits, "the mask is passed as 32 bits");
    std::memcpy(&bits, &mask, sizeof bits);
    if (int ret = hostnpu::check_core_mask(bits)) return ret;
    ctx->cores.mask.store(bits, std::memory_order_relaxed);
    return RKNN_SUCC;
  } catch (...) {
    return RKNN_ERR_FAIL;
  }
}

HOSTNPU_EXPORT int vantra_hostnpu_query_cores(rknn_context context, vantra_hostnpu_core_info* info) {
  try {
    std::shared_ptr<ModelContext> ctx = registry().find_model(context);
    if (!ctx) return RKNN_ERR_CTX_INVALID;
    if (info == nullptr || info->struct_size < sizeof *info || info->version != 1)
      return RKNN_ERR_PARAM_INVALID;
    vantra_hostnpu_core_info got{};
    got.struct_size = static_cast<uint32_t>(sizeof got);
    got.version = 1;
    if (!hostnpu::core_count(&got.n_cores)) return RKNN_ERR_PARAM_INVALID;
    hostnpu::scheduler().state(&got.busy, &got.waiting);
    got.core_mask = ctx->cores.mask.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < hostnpu::kMaxCores; ++i)
      got.runs[i] = ctx->cores.runs[i].load(std::memory_order_relaxed);
    std::memcpy(info, &got, sizeof got);
    return RKNN_SUCC;
  } catch (...) {
    return RKNN_ERR_FAIL;
  }
}
