// Progress line and summary text of vantra-seg.
#include "tools/seg_progress.h"

#include <cmath>
#include <cstdio>

namespace seg_tool {
namespace {

// h:mm:ss, or m:ss under an hour.
std::string clock_text(double seconds) {
  // Rounding up keeps a wait of 0.2 s at 0:01 instead of 0:00; zero, negative and NaN seconds give
  // 0.
  const long s = seconds > 0.0 ? static_cast<long>(std::ceil(seconds)) : 0;
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

std::string progress_line(size_t done, size_t total, double elapsed_seconds) {
  // The rate is the average since the start, and 0 when no time has passed, which also drops the
  // time left below.
  const double rate = elapsed_seconds > 0.0 ? static_cast<double>(done) / elapsed_seconds : 0.0;
  char text[128];
  if (total == 0) {
    std::snprintf(text, sizeof text, "%zu done  %.1f per second", done, rate);
    return text;
  }
  std::snprintf(text, sizeof text, "%zu/%zu  %.1f per second", done, total, rate);
  std::string line = text;
  // The time left assumes the average rate holds: 10 of 40 done in 4 s is 2.5 per second, so the
  // other 30 take 12 s and the line ends in "0:12 left". The check on `done` also keeps the
  // unsigned subtraction from wrapping.
  if (done < total && rate > 0.0) {
    line += "  " + clock_text(static_cast<double>(total - done) / rate) + " left";
  }
  return line;
}

std::string summary_text(const RunCounts& c, const RunTimings& t) {
  char text[256];
  std::snprintf(text, sizeof text, "\nsummary: %zu input%s run, %zu failed, %zu object%s, %.2f s%s\n", c.inputs,
                c.inputs == 1 ? "" : "s", c.failed, c.objects, c.objects == 1 ? "" : "s", c.seconds,
                c.interrupted ? ", interrupted" : "");
  std::string out = text;
  // Without a timed run there is nothing to average, so the counts stand alone.
  if (t.total.empty()) return out;
  std::snprintf(text, sizeof text, "  %-12s  %10s  %10s   (ms over %zu run%s)\n", "phase", "mean", "median",
                t.total.size(), t.total.size() == 1 ? "" : "s");
  out += text;
  const struct {
    const char* name;
    const std::vector<double>* values;
  } rows[] = {{"preprocess", &t.preprocess}, {"inference", &t.inference}, {"postprocess", &t.postprocess},
              {"total", &t.total}};
  for (const auto& row : rows) {
    // Each phase is summed up from its own list, while the run count in the heading is the size of
    // the total list.
    const TimingStats s = timing_stats(*row.values);
    std::snprintf(text, sizeof text, "  %-12s  %10.3f  %10.3f\n", row.name, s.mean, s.median);
    out += text;
  }
  return out;
}

}  // namespace seg_tool
