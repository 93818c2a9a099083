// Crop, scale, pad and format conversion on the 2D raster accelerator.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <im2d.h>

#include "utils/image_geometry.h"
#include "utils/image_utils.h"
#include "utils/log.h"

namespace {

// The accelerator's own format codes.
constexpr int kRgaFormatRgba8888 = 0x0;
constexpr int kRgaFormatRgb888 = 0x200;
constexpr int kRgaFormatNv12 = 0xa00;
constexpr int kRgaFormatNv21 = 0xe00;
constexpr int kRgaFormatNone = -1;

int to_rga_format(int format) {
  switch (format) {
    case PIXEL_FORMAT_RGB888:
      return kRgaFormatRgb888;
    case PIXEL_FORMAT_RGBA8888:
      return kRgaFormatRgba8888;
    case PIXEL_FORMAT_YUV420SP_NV21:
      return kRgaFormatNv21;
    case PIXEL_FORMAT_YUV420SP_NV12:
      return kRgaFormatNv12;
    default:
      // Grey has no counterpart: the accelerator refuses the job and the CPU takes it.
      return kRgaFormatNone;
  }
}

// Imports the image's pixels, by dma-buf descriptor when it has one, else by address.
// Returns 0 when the accelerator cannot use them.
auto import_image(image_buffer_t* image, int rga_format) {
  im_handle_param_t param = {static_cast<uint32_t>(image->width),
                             static_cast<uint32_t>(image->height),
                             static_cast<uint32_t>(rga_format)};
  // A descriptor wins over data when both are set. Descriptor 0 counts as none, so a record whose
  // fd was left zero is imported by address.
  if (image->fd > 0) return importbuffer_fd(image->fd, &param);
  return importbuffer_virtualaddr(image->data, &param);
}

}  // namespace

// Both boxes are resolved before anything is imported, so the early returns hold no handle; after
// that, each way out releases what was imported. The whole destination is filled before the copy,
// since a later fill would cover the copied pixels.
int convert_image_rga(image_buffer_t* src, image_buffer_t* dst, image_box_t* src_box,
                      image_box_t* dst_box, char color) {
  if (src == nullptr || dst == nullptr) return -1;
  const int src_format = to_rga_format(src->format);
  const int dst_format = to_rga_format(dst->format);

  im_rect src_rect;
  im_rect dst_rect;
  // Box corners are inclusive: left 10 and right 19 give x 10 and width 10.
  if (!image_geometry::resolve_box(src, src_box, &src_rect.x, &src_rect.y, &src_rect.width,
                                 &src_rect.height) ||
      !image_geometry::resolve_box(dst, dst_box, &dst_rect.x, &dst_rect.y, &dst_rect.width,
                                 &dst_rect.height)) {
    return -1;
  }

  auto src_handle = import_image(src, src_format);
  if (src_handle == 0) {
    log_printf("src handle error %d\n", 0);
    return -1;
  }
  // The strides given are the plain width and height, as rows are tightly packed; the record's
  // stride fields are not read.
  rga_buffer_t src_buf = wrapbuffer_handle_t(src_handle, src->width, src->height, src->width,
                                             src->height, src_format);

  auto dst_handle = import_image(dst, dst_format);
  if (dst_handle == 0) {
    log_printf("dst handle error %d\n", 0);
    releasebuffer_handle(src_handle);
    return -1;
  }
  rga_buffer_t dst_buf = wrapbuffer_handle_t(dst_handle, dst->width, dst->height, dst->width,
                                             dst->height, dst_format);

  // resolve_box keeps the rectangle inside the image, so equal sizes mean it covers everything and
  // no border needs colour.
  if (dst_rect.width != dst->width || dst_rect.height != dst->height) {
    const uint8_t byte = static_cast<uint8_t>(color);
    // Repeats the byte in all four channels: 0x80 becomes 0x80808080. Going through uint8_t first
    // keeps a negative char from sign-extending into the upper bits.
    const uint32_t color32 = static_cast<uint32_t>(byte) * 0x01010101u;
    log_printf("fill dst image (x y w h)=(%d %d %d %d) with color=0x%x\n", 0, 0, dst->width,
           dst->height, color32);
    im_rect whole = {0, 0, dst->width, dst->height};
    auto fill_status = imfill_t(dst_buf, whole, static_cast<int>(color32), 1);
    if (fill_status <= 0) {
      if (dst->data != nullptr) {
        // The CPU fills the whole buffer, chroma included, when the accelerator could not. A
        // failed fill does not end the call: the copy still runs.
        int bytes = get_image_size(dst);
        if (bytes > 0) memset(dst->data, byte, static_cast<size_t>(bytes));
      } else {
        log_printf("Warning: Can not fill color on target image\n");
      }
    }
  }

  rga_buffer_t pat_buf;
  memset(&pat_buf, 0, sizeof(pat_buf));
  im_rect pat_rect = {0, 0, 0, 0};
  int ret = 0;
  // One job crops, scales and converts: the sizes of the two rectangles set the scale. The zeroed
  // pattern means no third image takes part.
  auto status = improcess(src_buf, dst_buf, pat_buf, src_rect, dst_rect, pat_rect, 0);
  if (status <= 0) {
    log_printf("Error on improcess STATUS=%d\n", static_cast<int>(status));
    log_printf("RGA error message: %s\n", imStrError_t(status));
    ret = -1;
  }

  releasebuffer_handle(src_handle);
  releasebuffer_handle(dst_handle);
  return ret;
}
