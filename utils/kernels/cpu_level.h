// The processor level every vector kernel runs at: the widest one this build and processor
// run, or the one VANTRA_CPU names, chosen once when the library loads.
#ifndef VANTRA_UTILS_KERNELS_CPU_LEVEL_H
#define VANTRA_UTILS_KERNELS_CPU_LEVEL_H

#include <string>

// portable: the plain C++ loops; avx2: x86-64 with AVX2 and FMA; neon: AArch64.
enum class CpuLevel { kPortable, kAvx2, kNeon };

// The level's name as VANTRA_CPU spells it: "portable", "avx2" or "neon".
const char* cpu_level_name(CpuLevel level);

// True when this build and this processor run the level's kernels (portable always).
bool cpu_level_runs(CpuLevel level);

// What a VANTRA_CPU value gives: the level to use, and the line that says why the value was
// not followed (empty when it was).
struct CpuLevelChoice {
  CpuLevel level;
  std::string refusal;
};

// Unset or empty: the widest level that runs here; a level that runs: that level; an unknown
// name or a level that does not run here: the portable level and a refusal line.
CpuLevelChoice choose_cpu_level(const char* requested);

// The level of this process: choose_cpu_level(VANTRA_CPU) taken once, at load.
CpuLevel cpu_level();

#endif  // VANTRA_UTILS_KERNELS_CPU_LEVEL_H
