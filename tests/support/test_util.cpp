// Stdout capture, scoped environment variables, temporary paths and file helpers for
// the tests.
#include "support/test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

// Wraps process-wide state for tests: the output streams, the environment and files on disk. The
// capture functions redirect a whole stream, and GoogleTest allows one capture per stream at a
// time, so calls for the same stream must not nest. ScopedEnv objects for one variable must end in
// reverse order of creation, as each restores what it found.
std::string capture_stdout(const std::function<void()>& fn) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  fn();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::string capture_stderr(const std::function<void()>& fn) {
  fflush(stderr);
  testing::internal::CaptureStderr();
  fn();
  fflush(stderr);
  return testing::internal::GetCapturedStderr();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_value_ = true;
    // Copied, because the setenv() below may invalidate the pointer from getenv().
    old_value_ = old;
  }
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_value_) {
    setenv(name_.c_str(), old_value_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::string test_temp_path(const std::string& suffix) {
  static std::atomic<unsigned> counter{0};
  const char* env = std::getenv("VANTRA_TEST_TMP");
  std::string dir = (env != nullptr && env[0] != '\0') ? env : "/tmp";
  // mkdir -p: every missing level of the folder.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') {
      std::string part = dir.substr(0, pos);
      if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) break;
    }
  }
  std::string test = "notest";
  if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    test = std::string(info->test_suite_name()) + "." + info->name();
  }
  for (char& c : test) {
    // Parameterised test names contain slashes, which would otherwise name folders that do not
    // exist.
    if (c == '/' || c == ' ') c = '_';
  }
  return dir + "/" + test + "." + std::to_string(::getpid()) + "." +
         std::to_string(counter.fetch_add(1)) + suffix;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_bytes_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing comes first so that it happens even after a short write, and it can itself report a
  // failed flush.
  return std::fclose(f) == 0 && ok;
}
