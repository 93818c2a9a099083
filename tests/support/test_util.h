// Small helpers shared by the test programs: stdout capture, scoped environment
// variables, unique temporary paths, whole-file reads and writes, float bits and a seeded
// random sequence.
#ifndef VANTRA_TESTS_SUPPORT_TEST_UTIL_H
#define VANTRA_TESTS_SUPPORT_TEST_UTIL_H

#include <cstdint>
#include <cstring>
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

// The bits of a float, and the float of given bits.
inline uint32_t bits_of(float f) {
  uint32_t b = 0;
  std::memcpy(&b, &f, sizeof b);
  return b;
}
inline float float_of(uint32_t b) {
  float f = 0;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// splitmix64: the same sequence on every platform.
struct SplitMix64 {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

#endif  // VANTRA_TESTS_SUPPORT_TEST_UTIL_H
