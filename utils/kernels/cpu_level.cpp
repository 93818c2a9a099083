// The one choice of processor level. libvantra says on its log when VANTRA_CPU cannot be
// followed; the host RGA library compiles the same choice and follows it silently.
#include "utils/kernels/cpu_level.h"

#include <cstdlib>
#include <cstring>

#if defined(VANTRA_BUILDING_LIBRARY)
#include "utils/log.h"
#endif

namespace {

constexpr CpuLevel kLevels[] = {CpuLevel::kPortable, CpuLevel::kAvx2, CpuLevel::kNeon};

CpuLevel choose_at_load() {
  const CpuLevelChoice choice = choose_cpu_level(std::getenv("VANTRA_CPU"));
#if defined(VANTRA_BUILDING_LIBRARY)
  if (!choice.refusal.empty()) log_printf("%s\n", choice.refusal.c_str());
#endif
  return choice.level;
}

// Made while the library loads, before any kernel runs.
[[maybe_unused]] const CpuLevel g_level_at_load = cpu_level();

}  // namespace

const char* cpu_level_name(CpuLevel level) {
  switch (level) {
    case CpuLevel::kPortable:
      return "portable";
    case CpuLevel::kAvx2:
      return "avx2";
    case CpuLevel::kNeon:
      return "neon";
  }
  return "unknown";
}

bool cpu_level_runs(CpuLevel level) {
  switch (level) {
    case CpuLevel::kPortable:
      return true;
    case CpuLevel::kAvx2:
#if defined(__x86_64__)
      // The level's kernels use AVX2 and FMA, and SSE4.1, which every such processor has.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("sse4.1");
#else
      return false;
#endif
    case CpuLevel::kNeon:
#if defined(__aarch64__)
      return true;
#else
      return false;
#endif
  }
  return false;
}

CpuLevelChoice choose_cpu_level(const char* requested) {
  if (requested == nullptr || *requested == '\0') {
    for (CpuLevel level : {CpuLevel::kAvx2, CpuLevel::kNeon}) {
      if (cpu_level_runs(level)) return {level, ""};
    }
    return {CpuLevel::kPortable, ""};
  }
  for (CpuLevel level : kLevels) {
    if (std::strcmp(requested, cpu_level_name(level)) != 0) continue;
    if (cpu_level_runs(level)) return {level, ""};
    return {CpuLevel::kPortable, std::string("VANTRA_CPU=") + requested +
                                     ": this processor does not run that level; using the portable kernels"};
  }
  return {CpuLevel::kPortable, std::string("VANTRA_CPU=") + requested +
                                   ": unknown level (portable, avx2 or neon); using the portable kernels"};
}

CpuLevel cpu_level() {
  static const CpuLevel level = choose_at_load();
  return level;
}
