// page_buffer: an anonymous mapping grown with mremap, in steps that at least double it.
#include "utils/page_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

page_buffer::~page_buffer() {
  if (data_ != nullptr) munmap(data_, size_);
}

bool page_buffer::grow(size_t n) {
  if (n <= size_) return true;
  const long page_size = sysconf(_SC_PAGESIZE);
  const size_t page = page_size > 0 ? static_cast<size_t>(page_size) : 4096;
  size_t want = size_ * 2 > n ? size_ * 2 : n;
  if (want > SIZE_MAX - page) return false;
  want = (want + page - 1) / page * page;
  void* p = data_ == nullptr ? mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                             : mremap(data_, size_, want, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<uint8_t*>(p);
  size_ = want;
  return true;
}
