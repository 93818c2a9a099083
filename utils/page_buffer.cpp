// page_buffer: an anonymous mapping grown in steps that at least double it (a new mapping,
// the bytes copied; growth is rare once the buffer has met its largest use).
#include "utils/page_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

page_buffer::~page_buffer() {
  if (data_ != nullptr) munmap(data_, size_);
}

bool page_buffer::grow(size_t n, size_t keep) {
  if (n <= size_) return true;
  const long page_size = sysconf(_SC_PAGESIZE);
  const size_t page = page_size > 0 ? static_cast<size_t>(page_size) : 4096;
  size_t want = size_ * 2 > n ? size_ * 2 : n;
  if (want > SIZE_MAX - page) return false;
  want = (want + page - 1) / page * page;
  void* p = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  if (data_ != nullptr) {
    std::memcpy(p, data_, keep < size_ ? keep : size_);
    munmap(data_, size_);
  }
  data_ = static_cast<uint8_t*>(p);
  size_ = want;
  return true;
}
