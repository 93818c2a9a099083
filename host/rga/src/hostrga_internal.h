// Internal pieces of the host RGA library shared by its units: the buffer table, the
// resolved view of a wrapped buffer, fault injection and the colour arithmetic.
#ifndef VANTRA_HOST_RGA_INTERNAL_H
#define VANTRA_HOST_RGA_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "im2d.h"

// The public calls are the only symbols the shared library exports.
#define HOSTRGA_API __attribute__((visibility("default")))

namespace hostrga {

// Memory behind one handle. A descriptor import owns its mapping and unmaps it when the
// last reference goes, so a buffer released while another thread still works on it stays
// mapped until that job has finished.
struct Block {
  uint8_t *base = nullptr;
  size_t bytes = 0;
  bool writable = true;
  bool owns_mapping = false;
  Block() = default;
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
  ~Block();
};

// Reference to the memory of a handle, or null when the handle is unknown.
std::shared_ptr<Block> find_block(rga_buffer_handle_t handle);

enum class Layout { kRgba, kRgb, kYuv420, kLuma };

// A wrapped buffer checked against its imported memory: every byte it describes lies
// inside the block.
struct View {
  std::shared_ptr<Block> block;
  const uint8_t *src = nullptr;  // pixels to read (may be a private copy)
  uint8_t *dst = nullptr;        // pixels to write, null for a read-only view
  Layout layout = Layout::kRgba;
  bool vu_order = false;  // NV21: V before U in the chroma pairs
  int width = 0;
  int height = 0;
  size_t pitch = 0;        // bytes per row of the packed or luma plane
  size_t chroma_off = 0;   // offset of the chroma plane (4:2:0 layouts)
  size_t needed = 0;       // bytes the geometry covers
};

// Bytes per pixel of a packed layout, 1 for the luma plane of the others.
int layout_pixel_bytes(Layout layout);

// Checks buf (handle, format, geometry against the imported bytes) and fills view.
// want_write asks for a destination. Returns IM_STATUS_SUCCESS or a failure status.
IM_STATUS resolve_view(const rga_buffer_t &buf, bool want_write, View *view);

// Checks that rect lies inside the view and is not empty; on a 4:2:0 destination x, y,
// width and height must also be even so that every chroma pair written belongs wholly to
// the rectangle.
IM_STATUS check_rect(const View &view, const im_rect &rect, bool is_destination);

// True when VANTRA_RGA_FAIL lists the given operation (read at every call).
bool fault_injected(const char *operation);

// BT.601 limited range in 8-bit fixed point, integer arithmetic (identical results on
// every machine). The offsets keep every shifted value non-negative, so the shifts are
// plain floor divisions.
struct Yuv {
  int y, u, v;
};
struct Rgb {
  int r, g, b;
};

inline Yuv rgb_to_yuv(int r, int g, int b) {
  Yuv out;
  out.y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
  out.u = (-38 * r - 74 * g + 112 * b + 128 + (128 << 8)) >> 8;
  out.v = (112 * r - 94 * g - 18 * b + 128 + (128 << 8)) >> 8;
  return out;
}

inline int clamp_shift8(int v) {
  if (v < 0) return 0;
  v >>= 8;
  return v > 255 ? 255 : v;
}

inline Rgb yuv_to_rgb(int y, int u, int v) {
  const int c = 298 * (y - 16), d = u - 128, e = v - 128;
  Rgb out;
  out.r = clamp_shift8(c + 409 * e + 128);
  out.g = clamp_shift8(c - 100 * d - 208 * e + 128);
  out.b = clamp_shift8(c + 516 * d + 128);
  return out;
}

inline bool is_yuv(Layout l) { return l == Layout::kYuv420 || l == Layout::kLuma; }

// Scales srect of src into drect of dst bilinearly at pixel centres, converting the
// colour family where the layouts differ; only drect of dst is written. The views and
// rectangles have been checked, and src does not share memory with dst. Throws
// std::bad_alloc when its row buffers cannot be had.
void scale_views(const View &src, const View &dst, const im_rect &srect, const im_rect &drect);

}  // namespace hostrga

#endif  // VANTRA_HOST_RGA_INTERNAL_H
