// The raster jobs: rectangle fill, combined crop/scale/colour conversion (sampled in
// hostrga_scale.cpp), whole-buffer resize, and the status texts. Everything runs
// synchronously on the calling thread.
#include <string.h>

#include <new>
#include <vector>

#include "hostrga_internal.h"

namespace hostrga {

namespace {

// Fills rect of the view with one colour given in the view's own family (R, G, B, A or
// Y, U, V): a pattern row written with memset or memcpy into every row of the rectangle.
// On a 4:2:0 view (even rect) every chroma pair of the rectangle gets U and V.
void fill_rect(const View &view, const im_rect &rect, const int colour[4]) {
  const size_t x = static_cast<size_t>(rect.x), w = static_cast<size_t>(rect.width);
  const int y_end = rect.y + rect.height;
  switch (view.layout) {
    case Layout::kRgba:
    case Layout::kRgb: {
      const size_t n = static_cast<size_t>(layout_pixel_bytes(view.layout));
      bool uniform = true;
      for (size_t k = 1; k < n; ++k) uniform = uniform && colour[k] == colour[0];
      if (uniform && x == 0 && w * n == view.pitch) {
        // Whole rows of one byte value: one run of memory.
        memset(view.dst + static_cast<size_t>(rect.y) * view.pitch, colour[0],
               static_cast<size_t>(rect.height) * view.pitch);
        return;
      }
      std::vector<uint8_t> pattern(w * n);
      for (size_t i = 0; i < w; ++i)
        for (size_t k = 0; k < n; ++k) pattern[i * n + k] = static_cast<uint8_t>(colour[k]);
      for (int y = rect.y; y < y_end; ++y)
        memcpy(view.dst + static_cast<size_t>(y) * view.pitch + x * n, pattern.data(), w * n);
      return;
    }
    case Layout::kLuma:
      for (int y = rect.y; y < y_end; ++y)
        memset(view.dst + static_cast<size_t>(y) * view.pitch + x, colour[0], w);
      return;
    case Layout::kYuv420: {
      for (int y = rect.y; y < y_end; ++y)
        memset(view.dst + static_cast<size_t>(y) * view.pitch + x, colour[0], w);
      const size_t u_at = view.vu_order ? 1 : 0;
      std::vector<uint8_t> pattern(w);
      for (size_t i = 0; i < w; i += 2) {
        pattern[i + u_at] = static_cast<uint8_t>(colour[1]);
        pattern[i + 1 - u_at] = static_cast<uint8_t>(colour[2]);
      }
      for (int y = rect.y; y < y_end; y += 2)
        memcpy(view.dst + view.chroma_off + static_cast<size_t>(y / 2) * view.pitch + x,
               pattern.data(), w);
      return;
    }
  }
}

bool ranges_overlap(const uint8_t *a, size_t an, const uint8_t *b, size_t bn) {
  const uintptr_t a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + bn && b0 < a0 + an;
}

// Scales srect of src into drect of dst, converting the colour family where the formats
// differ. Only drect of dst is written.
IM_STATUS scale_job(const rga_buffer_t &src_buf, const rga_buffer_t &dst_buf, const im_rect &srect,
                    const im_rect &drect) {
  View src, dst;
  IM_STATUS st = resolve_view(src_buf, false, &src);
  if (st != IM_STATUS_SUCCESS) return st;
  st = resolve_view(dst_buf, true, &dst);
  if (st != IM_STATUS_SUCCESS) return st;
  st = check_rect(src, srect, false);
  if (st != IM_STATUS_SUCCESS) return st;
  st = check_rect(dst, drect, true);
  if (st != IM_STATUS_SUCCESS) return st;

  // Reading and writing the same memory would feed already scaled pixels back in.
  std::vector<uint8_t> copy;
  if (ranges_overlap(src.src, src.needed, dst.dst, dst.needed)) {
    copy.assign(src.src, src.src + src.needed);
    src.src = copy.data();
  }

  scale_views(src, dst, srect, drect);
  return IM_STATUS_SUCCESS;
}

bool pattern_absent(const rga_buffer_t &pat, const im_rect &prect) {
  return pat.handle == 0 && pat.vir_addr == nullptr && pat.phy_addr == nullptr &&
         pat.width == 0 && pat.height == 0 && prect.x == 0 && prect.y == 0 &&
         prect.width == 0 && prect.height == 0;
}

}  // namespace

}  // namespace hostrga

using namespace hostrga;

HOSTRGA_API IM_STATUS imfill_t(rga_buffer_t dst, im_rect rect, int color, int sync,
                               int *release_fence_fd) {
  (void)sync;  // every job completes before the call returns
  if (release_fence_fd) *release_fence_fd = -1;
  if (fault_injected("fill")) return IM_STATUS_FAILED;
  try {
    View view;
    IM_STATUS st = resolve_view(dst, true, &view);
    if (st != IM_STATUS_SUCCESS) return st;
    st = check_rect(view, rect, true);
    if (st != IM_STATUS_SUCCESS) return st;
    const uint32_t c = static_cast<uint32_t>(color);
    int colour[4] = {static_cast<int>(c & 0xff), static_cast<int>((c >> 8) & 0xff),
                     static_cast<int>((c >> 16) & 0xff), static_cast<int>((c >> 24) & 0xff)};
    if (is_yuv(view.layout)) {
      const Yuv q = rgb_to_yuv(colour[0], colour[1], colour[2]);
      colour[0] = q.y;
      colour[1] = q.u;
      colour[2] = q.v;
    }
    fill_rect(view, rect, colour);
    return IM_STATUS_SUCCESS;
  } catch (...) {
    return IM_STATUS_FAILED;
  }
}

HOSTRGA_API IM_STATUS improcess(rga_buffer_t src, rga_buffer_t dst, rga_buffer_t pat,
                                im_rect srect, im_rect drect, im_rect prect, int usage) {
  if (fault_injected("process")) return IM_STATUS_FAILED;
  // Blending with a pattern and the extra operation flags are not offered.
  if (!pattern_absent(pat, prect) || usage != 0) return IM_STATUS_NOT_SUPPORTED;
  try {
    return scale_job(src, dst, srect, drect);
  } catch (const std::bad_alloc &) {
    return IM_STATUS_OUT_OF_MEMORY;
  } catch (...) {
    return IM_STATUS_FAILED;
  }
}

HOSTRGA_API IM_STATUS imresize(rga_buffer_t src, rga_buffer_t dst, double fx, double fy,
                               int interpolation, int sync, int *release_fence_fd) {
  (void)sync;
  if (release_fence_fd) *release_fence_fd = -1;
  if (fault_injected("resize")) return IM_STATUS_FAILED;
  // The scale follows from the two buffers; explicit factors and other filters than the
  // default bilinear one are not offered. A format change is improcess's job.
  if (!(fx == 0.0 && fy == 0.0) || interpolation != 0 || src.format != dst.format)
    return IM_STATUS_NOT_SUPPORTED;
  const im_rect srect = {0, 0, src.width, src.height};
  const im_rect drect = {0, 0, dst.width, dst.height};
  try {
    return scale_job(src, dst, srect, drect);
  } catch (const std::bad_alloc &) {
    return IM_STATUS_OUT_OF_MEMORY;
  } catch (...) {
    return IM_STATUS_FAILED;
  }
}

HOSTRGA_API const char *imStrError_t(IM_STATUS status) {
  switch (status) {
    case IM_STATUS_NOERROR: return "No error";
    case IM_STATUS_SUCCESS: return "Success";
    case IM_STATUS_FAILED: return "Failed";
    case IM_STATUS_NOT_SUPPORTED: return "Not supported (format, pattern, flag or size)";
    case IM_STATUS_OUT_OF_MEMORY: return "Out of memory";
    case IM_STATUS_INVALID_PARAM:
      return "Invalid parameter (handle, geometry or rectangle outside its buffer)";
    case IM_STATUS_ILLEGAL_PARAM:
      return "Illegal parameter (odd size or position on a 4:2:0 buffer)";
    case IM_STATUS_ERROR_VERSION: return "Version mismatch";
    default: return "Unknown status";
  }
}
