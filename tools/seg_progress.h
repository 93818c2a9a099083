// The progress line and the closing summary of a vantra-seg run over many inputs.
#ifndef VANTRA_TOOLS_SEG_PROGRESS_H
#define VANTRA_TOOLS_SEG_PROGRESS_H

#include <cstddef>
#include <string>

#include "tools/seg_timing.h"

namespace seg_tool {

// "12/40  8.3 per second  0:03 left" after `done` of `total` inputs (images and frames) in
// `elapsed_seconds`; with total 0 (a camera: no end known) "12 done  8.3 per second".
std::string progress_line(size_t done, size_t total, double elapsed_seconds);

struct RunCounts {
  size_t inputs = 0;   // images and frames run
  size_t failed = 0;   // inputs that failed: unreadable files, videos that did not open, ...
  size_t objects = 0;  // objects kept, over all inputs
  double seconds = 0.0;
  bool interrupted = false;
};

// The closing lines: counts, then the mean and median of each phase over every run.
std::string summary_text(const RunCounts& counts, const RunTimings& timings);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_PROGRESS_H
