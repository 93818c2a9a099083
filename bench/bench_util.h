// Small helpers of the benchmark programs: silencing the library's lines, wall-clock spans.
#ifndef VANTRA_BENCH_BENCH_UTIL_H
#define VANTRA_BENCH_BENCH_UTIL_H

#include <unistd.h>

#include <chrono>
#include <cstdio>

// Sends standard output to /dev/null for one scope: library diagnostics would drown the report.
struct QuietStdout {
  QuietStdout() {
    std::fflush(stdout);
    saved = dup(1);
    if (!std::freopen("/dev/null", "w", stdout)) {}
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;
  int saved;
};

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

#endif  // VANTRA_BENCH_BENCH_UTIL_H
