// Minimum, median, mean and maximum of vantra-seg's timings.
#include "tools/seg_timing.h"

#include <algorithm>
#include <cstddef>

namespace seg_tool {

// Gathers the phase times of runs in four vectors and reduces one vector at a time to its
// statistics. add puts one value on each vector and append joins another set phase by phase, so
// vectors filled only through these two keep the same run at the same index.
TimingStats timing_stats(std::vector<double> values) {
  TimingStats s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  s.min = values.front();
  s.max = values.back();
  // Relies on the sort above: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
  s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  double sum = 0.0;
  for (double v : values) sum += v;
  s.mean = sum / static_cast<double>(n);
  return s;
}

void RunTimings::add(const vantra_result& r) {
  preprocess.push_back(r.preprocess_ms);
  inference.push_back(r.inference_ms);
  postprocess.push_back(r.postprocess_ms);
  total.push_back(r.total_ms);
}

void RunTimings::append(const RunTimings& other) {
  preprocess.insert(preprocess.end(), other.preprocess.begin(), other.preprocess.end());
  inference.insert(inference.end(), other.inference.begin(), other.inference.end());
  postprocess.insert(postprocess.end(), other.postprocess.begin(), other.postprocess.end());
  total.insert(total.end(), other.total.begin(), other.total.end());
}

}  // namespace seg_tool
