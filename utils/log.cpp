// The library's diagnostic lines, to the sink of the calling thread.
#include "utils/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The log_sink values count up from 0, so -1 cannot be mistaken for a sink a scope has set.
constexpr int kUnset = -1;
thread_local int t_sink = kUnset;

}  // namespace

log_sink log_sink_from_environment() {
  const char* value = std::getenv("VANTRA_LOG");
  if (value == nullptr) return log_sink::standard_output;
  if (std::strcmp(value, "quiet") == 0) return log_sink::quiet;
  if (std::strcmp(value, "stderr") == 0) return log_sink::standard_error;
  return log_sink::standard_output;
}

int log_printf(const char* format, ...) {
  // With no scope active, VANTRA_LOG is looked up again on each call.
  const log_sink sink = t_sink == kUnset ? log_sink_from_environment() : static_cast<log_sink>(t_sink);
  if (sink == log_sink::quiet) return 0;
  va_list args;
  va_start(args, format);
  const int n = std::vfprintf(sink == log_sink::standard_error ? stderr : stdout, format, args);
  va_end(args);
  return n;
}

// previous_ takes the old value before it is overwritten, so nested scopes unwind one by one, back
// to kUnset; the object must end on the thread that made it.
scoped_log_sink::scoped_log_sink(log_sink sink) : previous_(t_sink) { t_sink = static_cast<int>(sink); }

scoped_log_sink::~scoped_log_sink() { t_sink = previous_; }
