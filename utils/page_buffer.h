// A growable byte buffer in pages of its own mapping: only the pages written to take
// memory.
#ifndef VANTRA_UTILS_PAGE_BUFFER_H
#define VANTRA_UTILS_PAGE_BUFFER_H

#include <cstddef>
#include <cstdint>

class page_buffer {
 public:
  page_buffer() = default;
  ~page_buffer();
  page_buffer(const page_buffer&) = delete;
  page_buffer& operator=(const page_buffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  // Bytes mapped: at least what grow() was last asked for.
  size_t size() const { return size_; }
  // Makes room for at least n bytes, the first `keep` bytes kept (data() may move); the
  // others read as zero once moved. False when memory runs out (nothing changes).
  bool grow(size_t n, size_t keep);

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

#endif  // VANTRA_UTILS_PAGE_BUFFER_H
