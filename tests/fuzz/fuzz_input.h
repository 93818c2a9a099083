// Shared pieces of the libFuzzer targets: a reader that takes typed values from the front
// of the input (zeros once it runs out), its writer twin for the seed generator, buffers
// of exactly the size they claim, and the harness's own failure report.
#ifndef VANTRA_TESTS_FUZZ_FUZZ_INPUT_H
#define VANTRA_TESTS_FUZZ_FUZZ_INPUT_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz {

// Little-endian values taken in order from the input; past its end every value is 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() {
    const uint32_t lo = u16();
    return lo | (static_cast<uint32_t>(u16()) << 16);
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  float f32() {
    const uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  bool bit() { return (u8() & 1) != 0; }
  // The bytes not read yet.
  const uint8_t* rest() const { return data_ + at_; }
  size_t remaining() const { return at_ < size_ ? size_ - at_ : 0; }
  void skip_all() { at_ = size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Writes what Reader reads back, value for value.
class Writer {
 public:
  Writer& u8(uint8_t v) { bytes.push_back(v); return *this; }
  Writer& u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
  Writer& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
  Writer& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  Writer& f32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return u32(bits);
  }
  Writer& raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return *this;
  }
  Writer& text(const std::string& s) { return raw(s.data(), s.size()); }
  std::vector<uint8_t> bytes;
};

// A malloc'd block of exactly `size` bytes (at least one allocated, so that a zero-size
// buffer still has an address AddressSanitizer guards).
struct ExactBuffer {
  uint8_t* data = nullptr;
  size_t size = 0;
  ExactBuffer() = default;
  ExactBuffer(const ExactBuffer&) = delete;
  ExactBuffer& operator=(const ExactBuffer&) = delete;
  ~ExactBuffer() { std::free(data); }
  // Makes the block exactly n bytes long; the old contents are gone.
  uint8_t* reset(size_t n) {
    std::free(data);
    data = static_cast<uint8_t*>(std::malloc(n == 0 ? 1 : n));
    if (data == nullptr) std::abort();
    size = n;
    return data;
  }
};

// A small deterministic generator for buffer contents.
struct Xorshift {
  uint32_t state;
  explicit Xorshift(uint32_t seed) : state(seed * 2654435761u + 0x9E3779B9u) {
    if (state == 0) state = 1;
  }
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

// A broken invariant: the message on stderr, then abort() so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("fuzz check failed: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

#define FUZZ_CHECK(cond, ...)            \
  do {                                   \
    if (!(cond)) ::fuzz::fail(__VA_ARGS__); \
  } while (0)

// The library's diagnostic lines would drown the fuzzer's own output (and cost time).
inline void silence_stdout() {
  setenv("VANTRA_LOG", "quiet", 1);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

// A per-process file name in VANTRA_TEST_TMP, TMPDIR or /tmp.
inline std::string temp_path(const char* stem) {
  const char* dir = std::getenv("VANTRA_TEST_TMP");
  if (dir == nullptr) dir = std::getenv("TMPDIR");
  if (dir == nullptr) dir = "/tmp";
  std::string folder(dir);
  ::mkdir(folder.c_str(), 0755);
  return folder + "/" + stem + "_" + std::to_string(::getpid());
}

}  // namespace fuzz

#endif  // VANTRA_TESTS_FUZZ_FUZZ_INPUT_H
