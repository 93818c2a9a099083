// DMA-heap and DRM dumb buffers and the accelerated map resize, run against the kernel
// double linked into this program (see tests/kernel_double): the DRM device is there by
// default, so the library's load-time open already succeeded when main starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel_double.h"
#include "postprocess/device/device_buffers.h"
#include "support/test_util.h"

namespace {

// strerror may reuse its buffer on the next call, so the text is copied into a string before it is
// joined with others.
std::string err_text(int err) { return strerror(err); }

// The three lines every dumb buffer creation prints.
std::string creation_lines(unsigned width, unsigned height, unsigned bpp, unsigned long size,
                           unsigned handle) {
  // The size is the one the driver reports back, already rounded to pages, not width times height.
  // The handle is printed as a signed decimal here, while the export failure further down prints
  // it in hexadecimal.
  char text[256];
  snprintf(text, sizeof(text),
           "pagesize is %d\ncreate width=%u, height=%u, bpp=%u, size=%lu dumb buffer\n"
           "out handle= %d\n",
           static_cast<int>(sysconf(_SC_PAGESIZE)), width, height, bpp, size,
           static_cast<int>(handle));
  return text;
}

// The length is compared first because the subtraction would wrap around for a text shorter than
// its tail, and string::compare throws on a position past the end.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Every test starts and ends with the module loaded and every switch off.
class DeviceBuffers : public testing::Test {
 protected:
  // The switches are cleared before load_drm, or a missing device or library left by a test would
  // make the reload fail. Unloading first keeps a single device open. Dropping dumb buffers and
  // unsetting the variable here also covers tests that leave a buffer on purpose or stop early at
  // an ASSERT.
  void TearDown() override {
    kd_reset();
    kd_drop_dumbs();
    unsetenv("VANTRA_RGA_FAIL");
    unload_drm();
    load_drm();
  }
};

TEST_F(DeviceBuffers, HeapAllocationGivesWritableMappingOfRequestedSize) {
  // This is 640 * 640 bytes, exactly 100 pages of 4 KiB, so the length seen by the heap can be
  // compared without any rounding.
  constexpr size_t kBytes = 409600;
  int fd = -1;
  void* mapping = nullptr;
  int ret = 1;
  EXPECT_EQ("", capture_stdout([&] { ret = dma_buf_alloc(kBytes, &fd, &mapping); }));
  ASSERT_EQ(0, ret);
  ASSERT_NE(nullptr, mapping);

  kd_stats s = kd_snapshot();
  EXPECT_EQ(kBytes, s.heap_len);
  EXPECT_EQ(0x80002u, s.heap_fd_flags);
  EXPECT_EQ(0u, s.heap_flags);
  // The text after << appears only when the check fails; the heap device must be closed by now.
  // The buffer has a descriptor of its own, which is the one still open on the next line.
  EXPECT_EQ(0, s.open_heaps) << "the heap device stays open";
  EXPECT_EQ(1, s.open_heap_buffers);

  // The mapping is the buffer behind the descriptor, all of it writable.
  memset(mapping, 0xa5, kBytes);
  std::vector<uint8_t> back(kBytes, 0);
  ASSERT_EQ(static_cast<ssize_t>(kBytes), pread(fd, back.data(), kBytes, 0));
  EXPECT_EQ(std::vector<uint8_t>(kBytes, 0xa5), back);

  // The caller owns both the mapping and the descriptor, and gives them back with plain munmap and
  // close. The buffer count reaches 0 only after that.
  munmap(mapping, kBytes);
  close(fd);
  EXPECT_EQ(0, kd_snapshot().open_heap_buffers);
}

TEST_F(DeviceBuffers, HeapFailuresPrintTheirLineAndLeaveNothingOpen) {
  struct Case {
    const char* name;
    int heap_missing;
    unsigned fail;
    std::string line;
    int ret;
  };
  // The return values differ by stage: a missing heap or a refused allocation gives -1, a failed
  // mapping gives the negated errno.
  const Case cases[] = {
      {"no heap device", 1, 0, "open /dev/dma_heap/system-uncached-dma32 fail!\n", -1},
      {"allocation refused", 0, KD_FAIL_HEAP_ALLOC, "RK_DMA_HEAP_ALLOC_BUFFER failed\n", -1},
      {"mapping fails", 0, KD_FAIL_HEAP_MMAP, "mmap failed: " + err_text(ENOMEM) + "\n", -ENOMEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kd_reset();
    kd_switches.heap_missing = c.heap_missing;
    kd_switches.fail = c.fail;
    // Both outputs start as recognisable values, -7 and the address of fd, so the checks below can
    // show that a failed call writes neither.
    int fd = -7;
    void* mapping = &fd;
    int ret = 0;
    EXPECT_EQ(c.line, capture_stdout([&] { ret = dma_buf_alloc(4096, &fd, &mapping); }));
    EXPECT_EQ(c.ret, ret);
    EXPECT_EQ(-7, fd);
    EXPECT_EQ(static_cast<void*>(&fd), mapping);
    kd_stats s = kd_snapshot();
    EXPECT_EQ(0, s.open_heaps);
    // This matters most for the mapping case, where the allocation had already succeeded and its
    // descriptor has to be closed on the way out.
    EXPECT_EQ(0, s.open_heap_buffers);
  }
}

TEST_F(DeviceBuffers, DumbBufferIsCreatedMappedExportedAndDestroyed) {
  int fd = -1;
  int handle = -1;
  size_t size = 0;
  void* mapping = nullptr;
  // 100 pixels of 4 bytes a row, 30 rows: 12,000 bytes, three pages.
  const std::string out =
      capture_stdout([&] { mapping = drm_buf_alloc(100, 30, 32, &fd, &handle, &size, 0); });
  ASSERT_NE(nullptr, mapping);
  // The caller receives the rounded size, not 12,000, and has to pass that same value to
  // drm_buf_destroy, which needs it to unmap everything.
  EXPECT_EQ(12288u, size);

  kd_stats s = kd_snapshot();
  EXPECT_EQ(100u, s.dumb_width);
  EXPECT_EQ(30u, s.dumb_height);
  EXPECT_EQ(32u, s.dumb_bpp);
  EXPECT_EQ(0u, s.dumb_flags);
  EXPECT_EQ(s.dumb_handle, static_cast<uint32_t>(handle));
  EXPECT_EQ(creation_lines(100, 30, 32, 12288, s.dumb_handle), out);
  EXPECT_EQ(1, s.open_exports);

  // The mapping and the exported descriptor are the same memory.
  memset(mapping, 0x3c, size);
  std::vector<uint8_t> back(size, 0);
  ASSERT_EQ(static_cast<ssize_t>(size), pread(fd, back.data(), size, 0));
  EXPECT_EQ(std::vector<uint8_t>(size, 0x3c), back);

  int ret = -1;
  EXPECT_EQ("", capture_stdout([&] { ret = drm_buf_destroy(fd, handle, mapping, size); }));
  EXPECT_EQ(0, ret);
  // A snapshot is a copy of the counters, so it has to be taken again to see the effect of the
  // destroy.
  s = kd_snapshot();
  EXPECT_EQ(0, s.live_dumbs);
  EXPECT_EQ(0, s.open_exports);
}

// The four faults follow the order of the steps: create, export, request a map offset, map. The
// later the step, the more there is to undo, and in all cases neither a buffer nor an exported
// descriptor may remain.
TEST_F(DeviceBuffers, DumbBufferFailuresPrintTheirLineAndReleaseTheBuffer) {
  struct Case {
    const char* name;
    unsigned fail;
    // The creation lines are printed only after the driver has accepted the request, so a refused
    // creation shows its error line alone.
    bool created;      // the creation lines come first
    std::string line;  // %x stands for the handle
  };
  const Case cases[] = {
      {"creation refused", KD_FAIL_CREATE_DUMB, false,
       "failed to create dumb buffer: " + err_text(EINVAL) + "\n"},
      {"export refused", KD_FAIL_PRIME_EXPORT, true,
       "rk-debug handle_to_fd failed ret=-1,err=" + err_text(EINVAL) + ", handle=%x \n"},
      {"map request refused", KD_FAIL_MAP_DUMB, true,
       "failed to create map dumb: " + err_text(EINVAL) + "\n"},
      {"mapping fails", KD_FAIL_DUMB_MMAP, true,
       "failed to mmap buffer: " + err_text(ENOMEM) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kd_reset();
    kd_switches.fail = c.fail;
    // The pointer starts out non-null, pointing at itself, so that the null result is known to
    // come from the call. The three optional outputs are passed as null.
    void* mapping = &mapping;
    const std::string out =
        capture_stdout([&] { mapping = drm_buf_alloc(64, 64, 8, nullptr, nullptr, nullptr, 0); });
    EXPECT_EQ(nullptr, mapping);

    kd_stats s = kd_snapshot();
    // 64 * 64 pixels at 8 bits are 4096 bytes, exactly one page, so the size needs no rounding.
    std::string expected = c.created ? creation_lines(64, 64, 8, 4096, s.dumb_handle) : "";
    std::string line = c.line;
    // The handle is known only once the call has run, so the two characters "%x" in the expected
    // line are swapped for its hexadecimal form here.
    const size_t at = line.find("%x");
    if (at != std::string::npos) {
      char hex[16];
      snprintf(hex, sizeof(hex), "%x", s.dumb_handle);
      line.replace(at, 2, hex);
    }
    EXPECT_EQ(expected + line, out);
    EXPECT_EQ(0, s.live_dumbs);
    EXPECT_EQ(0, s.open_exports);
  }
}

TEST_F(DeviceBuffers, DestroyWithoutMappingIssuesNoRequestAndFailedDestroyIsReported) {
  // A duplicate of standard output is a real open descriptor. Had the call closed it, F_GETFD
  // below would return -1.
  int untouched = dup(1);
  ASSERT_GE(untouched, 0);
  const int requests = kd_snapshot().drm_requests;
  int ret = 0;
  // A null mapping is turned down before anything else happens: no request reaches the driver and
  // the descriptor stays with the caller.
  EXPECT_EQ("", capture_stdout([&] { ret = drm_buf_destroy(untouched, 1, nullptr, 4096); }));
  EXPECT_EQ(-1, ret);
  EXPECT_EQ(requests, kd_snapshot().drm_requests);
  EXPECT_NE(-1, fcntl(untouched, F_GETFD)) << "the descriptor was closed";
  close(untouched);

  int fd = -1;
  int handle = 0;
  size_t size = 0;
  void* mapping = nullptr;
  capture_stdout([&] { mapping = drm_buf_alloc(16, 16, 8, &fd, &handle, &size, 0); });
  ASSERT_NE(nullptr, mapping);
  // The fault is switched on only after the allocation, so the destroy request is the one thing
  // that fails.
  kd_switches.fail = KD_FAIL_DESTROY_DUMB;
  EXPECT_EQ("failed to destory dumb -1, error=" + err_text(EINVAL) + "\n",
            capture_stdout([&] { ret = drm_buf_destroy(fd, handle, mapping, size); }));
  EXPECT_EQ(-1, ret);
  EXPECT_EQ(0, kd_snapshot().open_exports) << "the descriptor is closed even so";
  // The buffer left in the double is removed by the fixture's TearDown.
  EXPECT_EQ(1, kd_snapshot().live_dumbs) << "the driver kept the buffer";
}

TEST_F(DeviceBuffers, PhysicalAddressIsReportedAndZeroWhenRejected) {
  int fd = -1;
  int handle = 0;
  size_t size = 0;
  void* mapping = nullptr;
  capture_stdout([&] { mapping = drm_buf_alloc(16, 16, 8, &fd, &handle, &size, 0); });
  ASSERT_NE(nullptr, mapping);

  // The double works out an address from the handle, and the library has to report that same value
  // both in its message and as its result.
  const uint32_t expected = kd_phys_address(static_cast<uint32_t>(handle));
  char line[64];
  snprintf(line, sizeof(line), "get phys 0x%x\n", expected);
  uint32_t phys = 0;
  EXPECT_EQ(line, capture_stdout([&] { phys = drm_buf_get_phy(handle); }));
  EXPECT_EQ(expected, phys);

  // Starting from 1 shows that the 0 was really returned. The shifted handle belongs to no buffer,
  // so the request is refused, yet the address line is still printed after the error.
  phys = 1;
  EXPECT_EQ("failed to get phy address: " + err_text(EINVAL) + "\nget phys 0x0\n",
            capture_stdout([&] { phys = drm_buf_get_phy(handle + 1000); }));
  EXPECT_EQ(0u, phys);

  EXPECT_EQ(0, drm_buf_destroy(fd, handle, mapping, size));
}

TEST_F(DeviceBuffers, LoadWithoutDeviceOrLibraryLeavesDrmUnusableAndHeapWorking) {
  // The device opened at load stays open.
  EXPECT_EQ(1, kd_snapshot().open_cards);

  struct Case {
    const char* name;
    int card_missing, libdrm_missing, libdrm_without_ioctl;
    const char* out;
  };
  // All three cases make load_drm return -1, but a library that lacks drmIoctl does so without
  // printing a line.
  const Case cases[] = {
      {"no device", 1, 0, 0, "failed to open /dev/dri/card0\n"},
      {"no library", 0, 1, 0, "[RKNN] Can not find libdrm.so\n"},
      {"library without drmIoctl", 0, 0, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int closes = kd_snapshot().card_closes;
    // Each round starts with the device open, so this unload must close it exactly once. That
    // holds for later rounds because the loop ends with a successful load.
    unload_drm();
    EXPECT_EQ(closes + 1, kd_snapshot().card_closes);
    EXPECT_EQ(0, kd_snapshot().open_cards);

    // The reset clears the previous switches first; setting the new ones before it would lose
    // them.
    kd_reset();
    kd_switches.card_missing = c.card_missing;
    kd_switches.libdrm_missing = c.libdrm_missing;
    kd_switches.libdrm_without_ioctl = c.libdrm_without_ioctl;
    int ret = 0;
    EXPECT_EQ(c.out, capture_stdout([&] { ret = load_drm(); }));
    EXPECT_EQ(-1, ret);
    EXPECT_EQ(0, kd_snapshot().open_cards) << "the device is closed again";

    // Dumb buffers are off, silently and without a request.
    const int requests = kd_snapshot().drm_requests;
    // A non-null mapping is needed here. With null, destroy would return -1 for that reason alone
    // and say nothing about DRM being off.
    int dummy = 0;
    EXPECT_EQ("", capture_stdout([&] {
                EXPECT_EQ(nullptr, drm_buf_alloc(16, 16, 8, nullptr, nullptr, nullptr, 0));
                EXPECT_EQ(0u, drm_buf_get_phy(1));
                EXPECT_EQ(-1, drm_buf_destroy(-1, 1, &dummy, 4096));
              }));
    EXPECT_EQ(requests, kd_snapshot().drm_requests);

    // The heap does not need DRM.
    int fd = -1;
    void* mapping = nullptr;
    ASSERT_EQ(0, dma_buf_alloc(4096, &fd, &mapping));
    munmap(mapping, 4096);
    close(fd);

    // Unloading now has nothing to close.
    const int closes_before_unload = kd_snapshot().card_closes;
    // After a failed load an unload must not close anything, since a second close could hit a
    // descriptor number reused elsewhere.
    unload_drm();
    EXPECT_EQ(closes_before_unload, kd_snapshot().card_closes);

    // The order matters: with the switch of this case still on, the load would fail again.
    kd_reset();
    ASSERT_EQ(0, load_drm());
  }
}

// ---------------------------------------------------------------- accelerated resize

constexpr int kSrcSide = 160;
// The destination is four times the source in both directions, so source column x lands around
// destination column 4x.
constexpr int kDstSide = 640;
constexpr size_t kSrcBytes = static_cast<size_t>(kSrcSide) * kSrcSide;
constexpr size_t kDstBytes = static_cast<size_t>(kDstSide) * kDstSide;
// Both values are above 0, so a destination byte that was never written falls outside the range
// from kLeft to kRight and gets counted.
constexpr uint8_t kLeft = 40;
constexpr uint8_t kRight = 220;

// Bytes that end right before an inaccessible page, so reading one past them faults.
class GuardedBytes {
 public:
  // Rounds the size up to whole pages, adds one page without access and places the data so that it
  // ends where that page begins. With 4 KiB pages, 25,600 bytes take 28,672 plus 4,096, and the
  // data starts 3,072 bytes into the mapping. When the setup fails, data() stays null, which
  // callers have to check.
  explicit GuardedBytes(size_t bytes) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    span_ = (bytes + page_ - 1) / page_ * page_ + page_;
    void* base = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED ||
        mprotect(static_cast<uint8_t*>(base) + span_ - page_, page_, PROT_NONE) != 0) {
      return;
    }
    base_ = static_cast<uint8_t*>(base);
    data_ = base_ + span_ - page_ - bytes;
  }
  ~GuardedBytes() {
    if (base_ != nullptr) munmap(base_, span_);
  }
  uint8_t* data() { return data_; }

 private:
  size_t page_ = 0;
  size_t span_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

// A square map whose left half is kLeft and right half kRight.
void fill_halves(uint8_t* map, int side) {
  // The split is at side / 2, which for the 160-pixel source is column 80.
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      map[static_cast<size_t>(y) * side + x] = x < side / 2 ? kLeft : kRight;
}

// Scaled four times, the halves stay apart except for a few columns at the seam; every
// byte was written (the destination started as zeros).
void expect_scaled_halves(const std::vector<uint8_t>& dst) {
  // Wrong bytes are counted and checked once at the end, so a bad resize gives three failures
  // instead of up to 409,600. The seam lies at column 80 * 4 = 320; columns 300 to 339 may hold
  // blended values, but these too must stay between the two halves' values.
  size_t off_range = 0, wrong_left = 0, wrong_right = 0;
  for (int y = 0; y < kDstSide; ++y) {
    for (int x = 0; x < kDstSide; ++x) {
      const uint8_t v = dst[static_cast<size_t>(y) * kDstSide + x];
      off_range += v < kLeft || v > kRight;
      wrong_left += x < 300 && v != kLeft;
      wrong_right += x >= 340 && v != kRight;
    }
  }
  EXPECT_EQ(0u, off_range);
  EXPECT_EQ(0u, wrong_left);
  EXPECT_EQ(0u, wrong_right);
}

// Covers both kinds of staging memory, heap and dumb buffers, so the same check serves either
// resize path.
void expect_nothing_left_open() {
  kd_stats s = kd_snapshot();
  EXPECT_EQ(0, s.open_heaps);
  EXPECT_EQ(0, s.open_heap_buffers);
  EXPECT_EQ(0, s.live_dumbs);
  EXPECT_EQ(0, s.open_exports);
}

TEST_F(DeviceBuffers, Rk3588ResizeFillsTheWholeDestination) {
  std::vector<uint8_t> src(kSrcBytes);
  fill_halves(src.data(), kSrcSide);
  std::vector<uint8_t> dst(kDstBytes, 0);
  EXPECT_EQ("rga_resize running success!\n", capture_stdout([&] {
              resize_by_rga_rk3588(src.data(), kSrcSide, kSrcSide, dst.data(), kDstSide, kDstSide);
            }));
  expect_scaled_halves(dst);
  // The double keeps the length of the latest allocation only, so seeing the source's 25,600 bytes
  // here shows that the destination's buffer came before it.
  EXPECT_EQ(kSrcBytes, kd_snapshot().heap_len) << "the source is allocated last";
  expect_nothing_left_open();
}

TEST_F(DeviceBuffers, Rk356xResizeReadsOnlyTheSourceMapWhenTheDriverPads) {
  // Pages round the 25,600-byte source up to 28,672 bytes; the switch adds two more pages.
  kd_switches.dumb_extra = 8192;
  // The source ends right at the inaccessible page, so a copy sized by the padded buffer instead
  // of the map would fault at once.
  GuardedBytes src(kSrcBytes);
  ASSERT_NE(nullptr, src.data());
  fill_halves(src.data(), kSrcSide);
  std::vector<uint8_t> dst(kDstBytes, 0);
  const std::string out = capture_stdout([&] {
    resize_by_rga_rk356x(src.data(), kSrcSide, kSrcSide, dst.data(), kDstSide, kDstSide);
  });
  // 25,600 bytes round up to 7 pages, 28,672, and 8,192 more make 36,864, which is 11,264 beyond
  // the end of the map. The destination's 409,600 are already whole pages and become 417,792.
  EXPECT_NE(std::string::npos,
            out.find("create width=160, height=160, bpp=8, size=36864 dumb buffer\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("create width=640, height=640, bpp=8, size=417792 dumb buffer\n"))
      << out;
  // Only the end is compared, because the creation lines of the two dumb buffers come first.
  EXPECT_TRUE(ends_with(out, "rga_resize running success!\n")) << out;
  expect_scaled_halves(dst);
  expect_nothing_left_open();
}

TEST_F(DeviceBuffers, ResizeFailuresReleaseEverything) {
  // Tells how far a failed resize got: before the job runs, the caller's destination keeps its
  // bytes; once the job has run, the staging buffer is copied back even if the job failed.
  enum class Dst { kUntouched, kDestinationBuffer };
  struct Case {
    const char* name;
    bool rk356x;
    const char* rga_fail;
    int heap_missing;
    unsigned fail;
    int src_width;
    bool null_src;
    // Left empty for the job failures, where only the start of the failure message is looked for
    // because the rest of the line is not fixed here.
    std::string tail;  // the end of what is printed
    Dst dst;
  };
  // Shared start of the messages for rejected arguments. It builds the expected lines and later
  // picks out the cases that must stop before any allocation.
  const std::string invalid = "rga_resize: invalid maps (src ";
  // The overflow case asks for 20,000,000 * 160 = 3,200,000,000 bytes, more than a signed 32-bit
  // int can hold. The source vector has only 25,600 bytes, so the rejection must come before
  // anything is read.
  const Case cases[] = {
      {"rk3588 job fails", false, "resize", 0, 0, kSrcSide, false, "", Dst::kDestinationBuffer},
      {"rk356x job fails", true, "resize", 0, 0, kSrcSide, false, "", Dst::kDestinationBuffer},
      {"rk3588 import fails", false, "import", 0, 0, kSrcSide, false,
       "rga_resize: failed to import the staging buffers\n", Dst::kUntouched},
      {"rk356x import fails", true, "import", 0, 0, kSrcSide, false,
       "rga_resize: failed to import the staging buffers\n", Dst::kUntouched},
      {"rk3588 without heap", false, nullptr, 1, 0, kSrcSide, false,
       "open /dev/dma_heap/system-uncached-dma32 fail!\n"
       "rga_resize: failed to allocate the staging buffers\n",
       Dst::kUntouched},
      {"rk3588 heap refuses", false, nullptr, 0, KD_FAIL_HEAP_ALLOC, kSrcSide, false,
       "RK_DMA_HEAP_ALLOC_BUFFER failed\nrga_resize: failed to allocate the staging buffers\n",
       Dst::kUntouched},
      {"rk356x dumb creation refused", true, nullptr, 0, KD_FAIL_CREATE_DUMB, kSrcSide, false,
       "failed to create dumb buffer: " + err_text(EINVAL) +
           "\nrga_resize: failed to allocate the staging buffers\n",
       Dst::kUntouched},
      {"rk3588 null source", false, nullptr, 0, 0, kSrcSide, true,
       invalid + "null 160x160, dst set 640x640)\n", Dst::kUntouched},
      {"rk356x zero width", true, nullptr, 0, 0, 0, false,
       invalid + "set 0x160, dst set 640x640)\n", Dst::kUntouched},
      {"rk3588 byte count overflows", false, nullptr, 0, 0, 20000000, false,
       invalid + "set 20000000x160, dst set 640x640)\n", Dst::kUntouched},
  };
  std::vector<uint8_t> src(kSrcBytes, kLeft);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kd_reset();
    kd_switches.heap_missing = c.heap_missing;
    kd_switches.fail = c.fail;
    if (c.rga_fail != nullptr) setenv("VANTRA_RGA_FAIL", c.rga_fail, 1);
    // The filler 0x5a differs from the zeros of a fresh staging buffer, so an untouched
    // destination and one that was copied over can be told apart.
    std::vector<uint8_t> dst(kDstBytes, 0x5a);
    const int requests = kd_snapshot().drm_requests;
    const std::string out = capture_stdout([&] {
      uint8_t* s = c.null_src ? nullptr : src.data();
      if (c.rk356x)
        resize_by_rga_rk356x(s, c.src_width, kSrcSide, dst.data(), kDstSide, kDstSide);
      else
        resize_by_rga_rk3588(s, c.src_width, kSrcSide, dst.data(), kDstSide, kDstSide);
    });
    // Unset before the checks so that the failure does not carry over into the next case, which
    // may not set the variable itself.
    unsetenv("VANTRA_RGA_FAIL");

    if (c.tail.empty()) {
      EXPECT_NE(std::string::npos, out.find("rga_resize running failed, ")) << out;
    } else {
      EXPECT_TRUE(ends_with(out, c.tail)) << out;
    }
    // compare limits the length to what the string holds, so an empty or short tail simply does
    // not match. For invalid maps the message must be the entire output, with no DRM request made.
    if (c.tail.compare(0, invalid.size(), invalid) == 0) {
      EXPECT_EQ(c.tail, out);
      EXPECT_EQ(requests, kd_snapshot().drm_requests);
    }
    // A fresh destination buffer holds zeros, and a failed job hands those back.
    const uint8_t expected = c.dst == Dst::kUntouched ? 0x5a : 0;
    EXPECT_EQ(std::vector<uint8_t>(kDstBytes, expected), dst);
    expect_nothing_left_open();
  }
}

}  // namespace
