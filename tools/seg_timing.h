// Timings of vantra-seg runs: one list per phase, and its minimum, median, mean and
// maximum.
#ifndef VANTRA_TOOLS_SEG_TIMING_H
#define VANTRA_TOOLS_SEG_TIMING_H

#include <vector>

#include "vantra.h"

namespace seg_tool {

struct TimingStats {
  double min = 0.0;
  double median = 0.0;
  double mean = 0.0;
  double max = 0.0;
};

// Minimum, median (the mean of the two middle values for an even count), mean and
// maximum; zeros for no values.
TimingStats timing_stats(std::vector<double> values);

// Timings of every run, one vector per phase.
struct RunTimings {
  std::vector<double> preprocess, inference, postprocess, total;
  void add(const vantra_result& r);
  void append(const RunTimings& other);
};

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_TIMING_H
