// Resize of packed 8-bit maps on the RGA accelerator. The accelerator only reads and
// writes device buffers, so both maps are staged: DMA-heap buffers on RK3588, DRM dumb
// buffers on RK356x.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include <im2d.h>
#include "postprocess/device/device_buffers.h"
#include "utils/log.h"

namespace {

constexpr const char* kResizeName = "rga_resize";
constexpr int kFormatGray8 = 0x1500;  // 8-bit luma only
constexpr int kStatusSuccess = 1;

// A staging buffer: its dma-buf descriptor, the process mapping and the mapping's size.
struct StagingBuffer {
  int fd = -1;
  int handle = 0;  // DRM dumb buffers only
  void* mapping = nullptr;
  size_t size = 0;
};

// Bytes of a w x h map; 0 when a side is not positive or the count does not fit the int
// that the buffer import takes.
size_t map_bytes(int width, int height) {
  if (width <= 0 || height <= 0) {
    return 0;
  }
  const int64_t bytes = static_cast<int64_t>(width) * height;
  return bytes > INT_MAX ? 0 : static_cast<size_t>(bytes);
}

// Checks the caller's maps; false (with one line printed) when the call cannot be made.
bool check_maps(const uint8_t* src, int src_width, int src_height, const uint8_t* dst,
                int dst_width, int dst_height, size_t* src_bytes, size_t* dst_bytes) {
  *src_bytes = map_bytes(src_width, src_height);
  *dst_bytes = map_bytes(dst_width, dst_height);
  if (src == nullptr || dst == nullptr || *src_bytes == 0 || *dst_bytes == 0) {
    log_printf("%s: invalid maps (src %s %dx%d, dst %s %dx%d)\n", kResizeName,
           src == nullptr ? "null" : "set", src_width, src_height, dst == nullptr ? "null" : "set",
           dst_width, dst_height);
    return false;
  }
  // The copies in and out assume one byte per pixel in the staging buffers too.
  const float bpp = get_bpp_from_format(kFormatGray8);
  if (bpp != 1.0f) {
    log_printf("%s: the 8-bit format reports %g bytes per pixel\n", kResizeName, bpp);
    return false;
  }
  return true;
}

// Imports both staging buffers, scales the source into the destination and copies
// dst_bytes of the result to dst. When an import fails nothing runs and dst is untouched.
void scale_staged(const StagingBuffer& src_buf, int src_width, int src_height,
                  const StagingBuffer& dst_buf, int dst_width, int dst_height,
                  bool import_source_first, uint8_t* dst, size_t dst_bytes) {
  using handle_t = decltype(importbuffer_fd(0, 0));
  handle_t src_handle = 0;
  handle_t dst_handle = 0;
  if (import_source_first) {
    src_handle = importbuffer_fd(src_buf.fd, static_cast<int>(src_buf.size));
    dst_handle = importbuffer_fd(dst_buf.fd, static_cast<int>(dst_buf.size));
  } else {
    dst_handle = importbuffer_fd(dst_buf.fd, static_cast<int>(dst_buf.size));
    src_handle = importbuffer_fd(src_buf.fd, static_cast<int>(src_buf.size));
  }

  if (src_handle == 0 || dst_handle == 0) {
    log_printf("%s: failed to import the staging buffers\n", kResizeName);
  } else {
    rga_buffer_t dst_img = wrapbuffer_handle(dst_handle, dst_width, dst_height, kFormatGray8);
    rga_buffer_t src_img = wrapbuffer_handle(src_handle, src_width, src_height, kFormatGray8);
    const auto status = imresize(src_img, dst_img, 0, 0, 0, 1, nullptr);
    if (status == kStatusSuccess) {
      log_printf("%s running success!\n", kResizeName);
    } else {
      log_printf("%s running failed, %s\n", kResizeName, imStrError_t(status));
    }
    // A failed job still hands back what the destination buffer holds.
    std::memcpy(dst, dst_buf.mapping, dst_bytes);
  }

  if (src_handle != 0) {
    releasebuffer_handle(src_handle);
  }
  if (dst_handle != 0) {
    releasebuffer_handle(dst_handle);
  }
}

void release_heap_buffer(const StagingBuffer& buf) {
  munmap(buf.mapping, buf.size);
  close(buf.fd);
}

}  // namespace

void resize_by_rga_rk3588(uint8_t* src, int src_width, int src_height, uint8_t* dst,
                          int dst_width, int dst_height) {
  size_t src_bytes = 0;
  size_t dst_bytes = 0;
  if (!check_maps(src, src_width, src_height, dst, dst_width, dst_height, &src_bytes,
                  &dst_bytes)) {
    return;
  }

  StagingBuffer dst_buf;
  StagingBuffer src_buf;
  if (dma_buf_alloc(dst_bytes, &dst_buf.fd, &dst_buf.mapping) != 0) {
    log_printf("%s: failed to allocate the staging buffers\n", kResizeName);
    return;
  }
  dst_buf.size = dst_bytes;
  if (dma_buf_alloc(src_bytes, &src_buf.fd, &src_buf.mapping) != 0) {
    log_printf("%s: failed to allocate the staging buffers\n", kResizeName);
    release_heap_buffer(dst_buf);
    return;
  }
  src_buf.size = src_bytes;

  std::memcpy(src_buf.mapping, src, src_bytes);
  scale_staged(src_buf, src_width, src_height, dst_buf, dst_width, dst_height, false, dst,
               dst_bytes);

  release_heap_buffer(src_buf);
  release_heap_buffer(dst_buf);
}

void resize_by_rga_rk356x(uint8_t* src, int src_width, int src_height, uint8_t* dst,
                          int dst_width, int dst_height) {
  size_t src_bytes = 0;
  size_t dst_bytes = 0;
  if (!check_maps(src, src_width, src_height, dst, dst_width, dst_height, &src_bytes,
                  &dst_bytes)) {
    return;
  }
  const int bits_per_pixel = static_cast<int>(get_bpp_from_format(kFormatGray8) * 8);

  StagingBuffer src_buf;
  StagingBuffer dst_buf;
  src_buf.mapping = drm_buf_alloc(src_width, src_height, bits_per_pixel, &src_buf.fd,
                                  &src_buf.handle, &src_buf.size, 0);
  if (src_buf.mapping == nullptr) {
    log_printf("%s: failed to allocate the staging buffers\n", kResizeName);
    return;
  }
  dst_buf.mapping = drm_buf_alloc(dst_width, dst_height, bits_per_pixel, &dst_buf.fd,
                                  &dst_buf.handle, &dst_buf.size, 0);
  if (dst_buf.mapping == nullptr) {
    log_printf("%s: failed to allocate the staging buffers\n", kResizeName);
    drm_buf_destroy(src_buf.fd, src_buf.handle, src_buf.mapping, src_buf.size);
    return;
  }

  // The driver pads dumb buffers as it likes; the maps must fit the mappings, and the
  // sizes must fit the import.
  const size_t import_limit = static_cast<size_t>(INT_MAX);
  if (src_buf.size < src_bytes || dst_buf.size < dst_bytes || src_buf.size > import_limit ||
      dst_buf.size > import_limit) {
    log_printf("%s: staging buffers of %zu and %zu bytes do not fit maps of %zu and %zu bytes\n",
           kResizeName, src_buf.size, dst_buf.size, src_bytes, dst_bytes);
  } else {
    std::memcpy(src_buf.mapping, src, src_bytes);
    scale_staged(src_buf, src_width, src_height, dst_buf, dst_width, dst_height, true, dst,
                 dst_bytes);
  }

  drm_buf_destroy(src_buf.fd, src_buf.handle, src_buf.mapping, src_buf.size);
  drm_buf_destroy(dst_buf.fd, dst_buf.handle, dst_buf.mapping, dst_buf.size);
}
