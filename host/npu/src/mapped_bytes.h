// Bytes kept in an anonymous memory file, so that any range of them can be handed out as
// a copy-on-write view: the holder of a view may write to it, and only its own pages
// change. Where no memory file can be made the bytes live on the heap and no view is
// given.
#ifndef VANTRA_HOSTNPU_MAPPED_BYTES_H
#define VANTRA_HOSTNPU_MAPPED_BYTES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostnpu {

// A private mapping handed out: `data` is where the viewed bytes start, inside the pages
// [base, base + length).
struct View {
  void* data = nullptr;
  void* base = nullptr;
  size_t length = 0;
};

class MappedBytes {
 public:
  MappedBytes() = default;
  ~MappedBytes();
  MappedBytes(MappedBytes&& other) noexcept;
  MappedBytes& operator=(MappedBytes&& other) noexcept;
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;

  // Makes room for n writable bytes for the caller to fill (the same room, old bytes and
  // all, when n does not change). False when memory runs out; the bytes are then empty.
  bool reset(size_t n);
  // Makes the bytes read-only from here on (a write through data() faults); a later
  // reset() makes new room.
  void freeze();

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  // A copy-on-write view of the n bytes at offset (n > 0, within the bytes), or a view
  // whose data is null when none can be made: no memory file, or mapping refused.
  View view(size_t offset, size_t n) const;

 private:
  void clear();

  int fd_ = -1;
  uint8_t* data_ = nullptr;  // the shared mapping of the file, or heap_.data()
  size_t size_ = 0;
  bool frozen_ = false;
  std::vector<uint8_t> heap_;  // without a memory file
};

// A copy-on-write view of n zero bytes, or a view whose data is null.
View zero_view(size_t n);

// True when no page of the view has been written since it was mapped (its pages are
// still the viewed bytes' own); false when one has, or when that cannot be told.
bool view_unwritten(const View& v);

// Unmaps a view; a view whose data is null is left alone.
void release_view(const View& v);

}  // namespace hostnpu

#endif  // VANTRA_HOSTNPU_MAPPED_BYTES_H
