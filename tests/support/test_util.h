// Small helpers shared by the test programs: stdout capture, scoped environment
// variables, unique temporary paths and whole-file reads and writes.
#ifndef VANTRA_TESTS_SUPPORT_TEST_UTIL_H
#define VANTRA_TESTS_SUPPORT_TEST_UTIL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Runs fn and returns what it printed to standard output. Pending output is flushed
// before the capture starts, and fn's output before it ends, so nothing leaks across.
std::string capture_stdout(const std::function<void()>& fn);
// The same for standard error.
std::string capture_stderr(const std::function<void()>& fn);

// Sets (value non-null) or removes (value null) an environment variable for one scope;
// the destructor puts back what was there before, a value or no variable at all.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_value_ = false;
  std::string old_value_;
};

// A path under $VANTRA_TEST_TMP (created when missing; /tmp when unset) that no other
// test or process uses: current test name, process id and a counter, then `suffix`.
// Each call gives a new path.
std::string test_temp_path(const std::string& suffix = "");

// The bytes of the file at `path`; none when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);

// Writes `bytes` as the whole file at `path`; false when the file cannot be written.
bool write_bytes_file(const std::string& path, const std::vector<uint8_t>& bytes);

#endif  // VANTRA_TESTS_SUPPORT_TEST_UTIL_H
