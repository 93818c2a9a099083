// Bytes in an anonymous memory file (memfd), and copy-on-write views of them. The file's
// room is allocated up front, so that running out of memory is a failed reset() rather
// than a fault on a later write through the mapping.
#include "mapped_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

namespace hostnpu {
namespace {

size_t page_size() {
  static const size_t size = [] {
    const long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<size_t>(n) : size_t{4096};
  }();
  return size;
}

// True when the page map (`pagemap`) shows no page of v written. The map tells for each
// page whether it is present, swapped, and whether it is a file page: a written page of a
// private mapping is an anonymous copy, present or swapped.
bool pages_unwritten(int pagemap, const View& v) {
  constexpr uint64_t kPresent = uint64_t{1} << 63, kSwapped = uint64_t{1} << 62, kFile = uint64_t{1} << 61;
  const size_t page = page_size();
  const uintptr_t first = reinterpret_cast<uintptr_t>(v.base) / page;
  const size_t pages = (v.length + page - 1) / page;
  uint64_t entries[512];
  for (size_t done = 0; done < pages;) {
    const size_t n = pages - done < 512 ? pages - done : 512;
    const ssize_t got = pread(pagemap, entries, n * sizeof entries[0], static_cast<off_t>((first + done) * sizeof entries[0]));
    if (got != static_cast<ssize_t>(n * sizeof entries[0])) return false;
    for (size_t i = 0; i < n; ++i) {
      if ((entries[i] & kSwapped) != 0 || ((entries[i] & kPresent) != 0 && (entries[i] & kFile) == 0)) return false;
    }
    done += n;
  }
  return true;
}

}  // namespace

MappedBytes::~MappedBytes() { clear(); }

MappedBytes::MappedBytes(MappedBytes&& other) noexcept { *this = std::move(other); }

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
  if (this != &other) {
    clear();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    frozen_ = std::exchange(other.frozen_, false);
    heap_ = std::move(other.heap_);  // the same block: data_ stays valid
    other.heap_.clear();
  }
  return *this;
}

void MappedBytes::clear() {
  if (fd_ >= 0) {
    if (data_ != nullptr) munmap(data_, size_);
    close(fd_);
  }
  fd_ = -1;
  data_ = nullptr;
  size_ = 0;
  frozen_ = false;
  std::vector<uint8_t>().swap(heap_);
}

bool MappedBytes::reset(size_t n) {
  if (n == size_ && data_ != nullptr && !frozen_) return true;
  clear();
  if (n == 0) return true;
  const int fd = memfd_create("vantra-npu-bytes", MFD_CLOEXEC);
  if (fd >= 0) {
    void* p = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(n)) == 0 && fallocate(fd, 0, 0, static_cast<off_t>(n)) == 0)
      p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) {
      fd_ = fd;
      data_ = static_cast<uint8_t*>(p);
      size_ = n;
      return true;
    }
    close(fd);
  }
  try {
    heap_.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  data_ = heap_.data();
  size_ = n;
  return true;
}

void MappedBytes::freeze() {
  if (fd_ >= 0 && data_ != nullptr) mprotect(data_, size_, PROT_READ);
  frozen_ = true;
}

View MappedBytes::view(size_t offset, size_t n) const {
  View v;
  if (fd_ < 0 || n == 0 || offset > size_ || n > size_ - offset) return v;
  const size_t start = offset - offset % page_size();
  const size_t length = offset - start + n;
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd_, static_cast<off_t>(start));
  if (p == MAP_FAILED) return v;
  v.base = p;
  v.length = length;
  v.data = static_cast<uint8_t*>(p) + (offset - start);
  return v;
}

View zero_view(size_t n) {
  View v;
  if (n == 0) return v;
  void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return v;
  v.base = v.data = p;
  v.length = n;
  return v;
}

bool view_unwritten(const View& v) {
  // Opened for each check: a descriptor kept open would still read the page map of the
  // process that opened it after a fork.
  if (v.data == nullptr) return false;
  const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) return false;
  const bool unwritten = pages_unwritten(pagemap, v);
  close(pagemap);
  return unwritten;
}

void release_view(const View& v) {
  if (v.data != nullptr) munmap(v.base, v.length);
}

}  // namespace hostnpu
