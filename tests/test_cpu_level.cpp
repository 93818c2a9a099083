// The processor-level choice: what each VANTRA_CPU value gives on this machine, and that the
// process runs at the level its switch gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "utils/kernels/cpu_level.h"

namespace {

// Tries the vector levels first and falls back to the portable one, which gives the level expected
// when the switch is unset or empty.
CpuLevel widest_here() {
  for (CpuLevel level : {CpuLevel::kAvx2, CpuLevel::kNeon}) {
    if (cpu_level_runs(level)) return level;
  }
  return CpuLevel::kPortable;
}

TEST(CpuLevel, EachSwitchValueGivesALevelAndRefusesWhatCannotBeFollowed) {
  struct Case {
    const char* value;
    CpuLevel level;
    const char* refusal;  // the whole line, empty when followed
  };
  // Whether a vector level can be followed depends on the machine, so the expected level and
  // refusal are worked out from what runs here.
  const bool avx2 = cpu_level_runs(CpuLevel::kAvx2), neon = cpu_level_runs(CpuLevel::kNeon);
  const char* not_here = ": this processor does not run that level; using the portable kernels";
  // Names are matched exactly: "AVX2" is as unknown as "sse4". An empty value counts as unset and
  // is not refused.
  const Case cases[] = {
      {nullptr, widest_here(), ""},
      {"", widest_here(), ""},
      {"portable", CpuLevel::kPortable, ""},
      {"avx2", avx2 ? CpuLevel::kAvx2 : CpuLevel::kPortable, avx2 ? "" : not_here},
      {"neon", neon ? CpuLevel::kNeon : CpuLevel::kPortable, neon ? "" : not_here},
      {"AVX2", CpuLevel::kPortable, ": unknown level (portable, avx2 or neon); using the portable kernels"},
      {"sse4", CpuLevel::kPortable, ": unknown level (portable, avx2 or neon); using the portable kernels"},
  };
  for (const Case& c : cases) {
    const CpuLevelChoice choice = choose_cpu_level(c.value);
    const std::string shown = c.value == nullptr ? "(unset)" : c.value;
    EXPECT_EQ(choice.level, c.level) << shown;
    // A refusal line joins the variable, its value and the reason, as in "VANTRA_CPU=sse4: unknown
    // level ...".
    EXPECT_EQ(choice.refusal, *c.refusal == '\0' ? "" : "VANTRA_CPU=" + shown + c.refusal) << shown;
  }
#if defined(__x86_64__)
  EXPECT_FALSE(neon);
#elif defined(__aarch64__)
  EXPECT_TRUE(neon);
  EXPECT_FALSE(avx2);
#endif
}

TEST(CpuLevel, TheProcessRunsAtTheLevelOfItsSwitch) {
  EXPECT_EQ(cpu_level(), choose_cpu_level(std::getenv("VANTRA_CPU")).level) << cpu_level_name(cpu_level());
  // Even a switch naming an unsupported level must end in one that this processor runs.
  EXPECT_TRUE(cpu_level_runs(cpu_level()));
}

}  // namespace
