// Per-thread decoder settings: storage, the environment fallback of the class-agnostic
// flag, timings, and isolation between threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "model/runtime_config.h"
#include "support/test_util.h"
#include "vantra.h"

namespace {

// Runs fn on a fresh thread, whose settings all start unset.
template <typename Fn>
auto on_fresh_thread(Fn fn) {
  // Default-constructed here and assigned inside the thread, so fn must return a value type that
  // allows both. The read below comes after join(), so it sees the finished write without a lock.
  decltype(fn()) value{};
  std::thread t([&] { value = fn(); });
  t.join();
  return value;
}

TEST(RuntimeConfig, ClassAgnosticFlagFromEnvironmentWhileUnset) {
  {
    // The variable is absent in this block, and an unset flag then reads as 0.
    ScopedEnv env("YOLO_CLASS_AGNOSTIC_NMS", nullptr);
    EXPECT_EQ(0, on_fresh_thread([] { return yolo_adapter_get_class_agnostic_nms(); }));
  }
  // Letter case is ignored, but the whole value has to match: "oN" turns the flag on, while "onn",
  // "11", "1 " and " on" leave it off, so neither a prefix nor a padded word counts.
  const struct { const char* value; int expected; } cases[] = {
      {"1", 1},  {"TRUE", 1}, {"Yes", 1}, {"oN", 1},  {"true", 1},
      {"0", 0},  {"false", 0}, {"no", 0},  {"2", 0},   {"11", 0},
      {"", 0},   {"1 ", 0},   {" on", 0}, {"onn", 0}, {"y", 0},
  };
  for (const auto& c : cases) {
    ScopedEnv env("YOLO_CLASS_AGNOSTIC_NMS", c.value);
    EXPECT_EQ(c.expected, on_fresh_thread([] { return yolo_adapter_get_class_agnostic_nms(); }))
        << "value '" << c.value << "'";
  }
}

TEST(RuntimeConfig, StoredFlagWinsOverEnvironmentAndIsNormalised) {
  ScopedEnv env("YOLO_CLASS_AGNOSTIC_NMS", "1");
  // The environment says 1 and the stored flag says 0. Getting 0 back shows that a stored zero
  // differs from a flag never set.
  EXPECT_EQ(0, on_fresh_thread([] {
              yolo_adapter_set_class_agnostic_nms(0);
              return yolo_adapter_get_class_agnostic_nms();
            }));
  // With the variable removed, a 1 can come only from the stored flag. 5 and -3 both read back as
  // 1.
  for (int flag : {5, -3, 1}) {
    unsetenv("YOLO_CLASS_AGNOSTIC_NMS");
    EXPECT_EQ(1, on_fresh_thread([flag] {
                yolo_adapter_set_class_agnostic_nms(flag);
                return yolo_adapter_get_class_agnostic_nms();
              }));
  }
}

TEST(RuntimeConfig, EnvironmentIsReadAfreshWhileUnset) {
  EXPECT_TRUE(on_fresh_thread([] {
    // Both reads happen on one thread that stores no flag; a value cached at the first read would
    // give 1 twice.
    setenv("YOLO_CLASS_AGNOSTIC_NMS", "on", 1);
    const int first = yolo_adapter_get_class_agnostic_nms();
    setenv("YOLO_CLASS_AGNOSTIC_NMS", "off", 1);
    const int second = yolo_adapter_get_class_agnostic_nms();
    // The environment belongs to the whole process, so the variable is removed before the thread
    // ends.
    unsetenv("YOLO_CLASS_AGNOSTIC_NMS");
    return first == 1 && second == 0;
  }));
}

TEST(RuntimeConfig, ThresholdsAreStoredUnchanged) {
  EXPECT_TRUE(on_fresh_thread([] {
    // -1.0f is what a thread reads before it stores thresholds.
    const bool fresh = runtime_config_confidence_threshold() == -1.0f &&
                       runtime_config_nms_threshold() == -1.0f;
    yolo_adapter_set_thresholds(-1.0f, 0.6f);
    const bool stored = runtime_config_confidence_threshold() == -1.0f &&
                        runtime_config_nms_threshold() == 0.6f;
    // NaN is unequal even to itself, so std::isnan has to check it. The 0.0f must also come back
    // as given, not as unset.
    yolo_adapter_set_thresholds(NAN, 0.0f);
    const bool nan_kept = std::isnan(runtime_config_confidence_threshold()) &&
                          runtime_config_nms_threshold() == 0.0f;
    return fresh && stored && nan_kept;
  }));
}

TEST(RuntimeConfig, PerformanceSkipsNullPointers) {
  EXPECT_TRUE(on_fresh_thread([] {
    // The -1 start values tell a written 0.0 from a variable that was never touched.
    double pre = -1, inf = -1, post = -1;
    yolo_adapter_get_performance(&pre, &inf, &post);
    const bool zero = pre == 0.0 && inf == 0.0 && post == 0.0;
    runtime_config_set_preprocess_ms(1.5);
    runtime_config_set_inference_ms(2.5);
    runtime_config_set_postprocess_ms(3.5);
    pre = inf = post = -1;
    yolo_adapter_get_performance(nullptr, &inf, nullptr);
    const bool only_inference = inf == 2.5;
    yolo_adapter_get_performance(&pre, nullptr, &post);
    // pre and post were copied out before the reset, so they still hold 1.5 and 3.5 in the final
    // check, while the new read into after gives 0.0.
    runtime_config_reset_timings();
    double after = -1;
    yolo_adapter_get_performance(nullptr, nullptr, &after);
    return zero && only_inference && pre == 1.5 && post == 3.5 && after == 0.0;
  }));
}

TEST(RuntimeConfig, SettingsDoNotCrossThreads) {
  unsetenv("YOLO_CLASS_AGNOSTIC_NMS");
  // These calls set the test's own thread. The fresh threads below must not see them, and the last
  // two checks show that those threads changed nothing here either.
  yolo_adapter_set_class_agnostic_nms(1);
  yolo_adapter_set_thresholds(0.9f, 0.1f);
  runtime_config_set_inference_ms(7.0);
  EXPECT_EQ(0, on_fresh_thread([] { return yolo_adapter_get_class_agnostic_nms(); }));
  EXPECT_EQ(-1.0f, on_fresh_thread([] { return runtime_config_confidence_threshold(); }));
  EXPECT_EQ(0.0, on_fresh_thread([] {
              double inf = -1;
              yolo_adapter_get_performance(nullptr, &inf, nullptr);
              return inf;
            }));
  EXPECT_EQ(1, yolo_adapter_get_class_agnostic_nms());
  EXPECT_EQ(0.9f, runtime_config_confidence_threshold());
}

}  // namespace
