// Letterbox geometry, the choice between the accelerator and the CPU, and the CPU
// crop/scale/pad path.
#include "utils/image_utils.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils/image_geometry.h"
#include "utils/kernels/image_scale.h"
#include "utils/log.h"

namespace {

using image_geometry::image_is_addressable;
using image_geometry::resolve_box;

// The 4:2:0 chroma plane as an image of (width / 2) x (height / 2) pairs, crop and box
// halved. A plane with no pairs (an image one pixel wide or high) has nothing to scale.
struct ChromaJob {
  bool empty;
  int src_pairs_w, src_pairs_h, dst_pairs_w;
  int crop_x, crop_y, crop_w, crop_h;
  int box_x, box_y, box_w, box_h;
};

ChromaJob chroma_job(const image_buffer_t* src, const image_buffer_t* dst, int sx, int sy,
                     int sw, int sh, int dx, int dy, int dw, int dh) {
  ChromaJob job;
  job.src_pairs_w = src->width / 2;
  job.src_pairs_h = src->height / 2;
  job.dst_pairs_w = dst->width / 2;
  job.box_w = dw / 2;
  job.box_h = dh / 2;
  job.empty = job.src_pairs_w < 1 || job.src_pairs_h < 1 || job.box_w < 1 || job.box_h < 1;
  // With odd sizes a halved crop corner may sit on the pair just past the plane; keep it
  // on the plane's last pair.
  job.crop_x = sx / 2 < job.src_pairs_w ? sx / 2 : job.src_pairs_w - 1;
  job.crop_y = sy / 2 < job.src_pairs_h ? sy / 2 : job.src_pairs_h - 1;
  job.crop_w = sw / 2;
  job.crop_h = sh / 2;
  job.box_x = dx / 2;
  job.box_y = dy / 2;
  return job;
}

void scale_chroma(const image_buffer_t* src, const image_buffer_t* dst, const ChromaJob& job) {
  if (job.empty) return;
  const unsigned char* src_uv = src->data + static_cast<size_t>(src->width) * src->height;
  unsigned char* dst_uv = dst->data + static_cast<size_t>(dst->width) * dst->height;
  image_scale::scale_plane(src_uv, job.src_pairs_w, job.src_pairs_h, 2, job.crop_x, job.crop_y,
                           job.crop_w, job.crop_h, dst_uv, job.dst_pairs_w, job.box_x, job.box_y,
                           job.box_w, job.box_h);
}

// Sets every byte of a plane (`bytes` in all, `pitch` a row) outside the rectangle of
// `rows` rows from `top` and `width` row bytes from `left` to value. An empty rectangle
// leaves nothing out.
void fill_outside(unsigned char* plane, size_t bytes, size_t pitch, size_t left, size_t width,
                  size_t top, size_t rows, unsigned char value) {
  if (rows == 0 || width == 0) {
    memset(plane, value, bytes);
    return;
  }
  memset(plane, value, top * pitch);
  for (size_t r = top; r < top + rows; r++) {
    unsigned char* row = plane + r * pitch;
    memset(row, value, left);
    memset(row + left + width, value, pitch - left - width);
  }
  const size_t end = (top + rows) * pitch;
  memset(plane + end, value, bytes - end);
}

bool images_overlap(const image_buffer_t* a, const image_buffer_t* b) {
  const uintptr_t a0 = reinterpret_cast<uintptr_t>(a->data);
  const uintptr_t b0 = reinterpret_cast<uintptr_t>(b->data);
  return a0 < b0 + static_cast<size_t>(get_image_size(b)) &&
         b0 < a0 + static_cast<size_t>(get_image_size(a));
}

}  // namespace

int crop_and_scale_image_c(const unsigned char* src, int src_width, int src_height, int crop_x,
                           int crop_y, int crop_width, int crop_height, unsigned char* dst,
                           int dst_width, int box_x, int box_y, int box_width, int box_height) {
  if (dst == nullptr) {
    log_printf("dst buffer is null\n");
    return -1;
  }
  // The crop must lie in the source and the box's columns in the destination rows; the
  // destination's height is not known here, its callers check the box's rows.
  if (src == nullptr || src_width < 1 || src_height < 1 || crop_x < 0 || crop_y < 0 ||
      crop_width < 1 || crop_height < 1 || crop_width > src_width - crop_x ||
      crop_height > src_height - crop_y || box_x < 0 || box_y < 0 || box_width < 1 ||
      box_height < 1 || box_width > dst_width - box_x) {
    return -1;
  }
  image_scale::scale_plane(src, src_width, src_height, 1, crop_x, crop_y, crop_width,
                           crop_height, dst, dst_width, box_x, box_y, box_width, box_height);
  return 0;
}

int convert_image_cpu(image_buffer_t* src, image_buffer_t* dst, image_box_t* src_box,
                      image_box_t* dst_box, char color) {
  if (src == nullptr || dst == nullptr) return -1;
  if (dst->data == nullptr || src->data == nullptr || src->format != dst->format) return -1;

  const int format = src->format;
  const bool known = format == PIXEL_FORMAT_GRAY8 || format == PIXEL_FORMAT_RGB888 ||
                     format == PIXEL_FORMAT_RGBA8888 || format == PIXEL_FORMAT_YUV420SP_NV21 ||
                     format == PIXEL_FORMAT_YUV420SP_NV12;
  if (!known) {
    // Nothing was converted: report it as the failure it is.
    log_printf("no support format %d\n", format);
    return -1;
  }
  if (!image_is_addressable(src) || !image_is_addressable(dst)) return -1;

  int sx, sy, sw, sh, dx, dy, dw, dh;
  if (!resolve_box(src, src_box, &sx, &sy, &sw, &sh) ||
      !resolve_box(dst, dst_box, &dx, &dy, &dw, &dh)) {
    return -1;
  }

  const bool yuv = format == PIXEL_FORMAT_YUV420SP_NV21 || format == PIXEL_FORMAT_YUV420SP_NV12;
  const ChromaJob chroma = chroma_job(src, dst, sx, sy, sw, sh, dx, dy, dw, dh);
  if (dst_box != nullptr && (dw != dst->width || dh != dst->height)) {
    const unsigned char value = static_cast<unsigned char>(color);
    const size_t bytes = static_cast<size_t>(get_image_size(dst));
    if (images_overlap(src, dst)) {
      // The background may cover source pixels: written first, as the scaler reads them.
      memset(dst->data, value, bytes);
    } else {
      // Only the bands around the box: the scaler writes every byte inside it.
      const size_t pixel_bytes = format == PIXEL_FORMAT_RGB888     ? 3
                                 : format == PIXEL_FORMAT_RGBA8888 ? 4
                                                                   : 1;
      const size_t pitch = static_cast<size_t>(dst->width) * pixel_bytes;
      const size_t plane = pitch * static_cast<size_t>(dst->height);
      fill_outside(dst->data, plane, pitch, static_cast<size_t>(dx) * pixel_bytes,
                   static_cast<size_t>(dw) * pixel_bytes, static_cast<size_t>(dy),
                   static_cast<size_t>(dh), value);
      if (yuv) {
        const size_t pair_pitch = static_cast<size_t>(chroma.dst_pairs_w) * 2;
        fill_outside(dst->data + plane, bytes - plane, pair_pitch,
                     static_cast<size_t>(chroma.box_x) * 2,
                     chroma.empty ? 0 : static_cast<size_t>(chroma.box_w) * 2,
                     static_cast<size_t>(chroma.box_y),
                     chroma.empty ? 0 : static_cast<size_t>(chroma.box_h), value);
      }
    }
  }

  switch (format) {
    case PIXEL_FORMAT_GRAY8: {
      int ret = crop_and_scale_image_c(src->data, src->width, src->height, sx, sy, sw, sh,
                                       dst->data, dst->width, dx, dy, dw, dh);
      if (ret != 0) {
        log_printf("convert_image_cpu fail %d\n", ret);
        return -1;
      }
      break;
    }
    case PIXEL_FORMAT_RGB888:
    case PIXEL_FORMAT_RGBA8888: {
      int channels = format == PIXEL_FORMAT_RGB888 ? 3 : 4;
      image_scale::scale_plane(src->data, src->width, src->height, channels, sx, sy, sw, sh,
                               dst->data, dst->width, dx, dy, dw, dh);
      break;
    }
    default:  // NV21, NV12
      image_scale::scale_plane(src->data, src->width, src->height, 1, sx, sy, sw, sh, dst->data,
                               dst->width, dx, dy, dw, dh);
      scale_chroma(src, dst, chroma);
      break;
  }
  log_printf("finish\n");
  return 0;
}

int convert_image(image_buffer_t* src_img, image_buffer_t* dst_img, image_box_t* src_box,
                  image_box_t* dst_box, char color) {
  if (src_img == nullptr || dst_img == nullptr) return -1;
  // Neither path may touch memory outside the images: refuse boxes that leave them.
  int x, y, w, h;
  if (!resolve_box(src_img, src_box, &x, &y, &w, &h) ||
      !resolve_box(dst_img, dst_box, &x, &y, &w, &h)) {
    return -1;
  }
  if (src_img->width % 16 != 0 || dst_img->width % 16 != 0) {
    log_printf("src width is not 4/16-aligned, convert image use cpu\n");
    return convert_image_cpu(src_img, dst_img, src_box, dst_box, color);
  }
  int ret = convert_image_rga(src_img, dst_img, src_box, dst_box, color);
  if (ret == 0) return 0;
  log_printf("try convert image use cpu\n");
  return convert_image_cpu(src_img, dst_img, src_box, dst_box, color);
}

int convert_image_with_letterbox(image_buffer_t* src_image, image_buffer_t* dst_image,
                                 letterbox_t* letterbox, char color) {
  if (src_image == nullptr || dst_image == nullptr) return -1;
  const int src_w = src_image->width;
  const int src_h = src_image->height;
  const int dst_w = dst_image->width;
  const int dst_h = dst_image->height;
  if (src_w < 1 || src_h < 1 || dst_w < 1 || dst_h < 1) return -1;

  image_box_t src_box = {0, 0, src_w - 1, src_h - 1};
  image_box_t dst_box = {0, 0, dst_w - 1, dst_h - 1};

  const float scale_w = static_cast<float>(dst_w) / static_cast<float>(src_w);
  const float scale_h = static_cast<float>(dst_h) / static_cast<float>(src_h);
  const bool fit_width = scale_w < scale_h;
  float scale;
  int resize_w;
  int resize_h;
  if (fit_width) {
    scale = scale_w;
    resize_w = dst_w;
    resize_h = static_cast<int>(static_cast<float>(src_h) * scale);
  } else {
    scale = scale_h;
    resize_h = dst_h;
    resize_w = static_cast<int>(static_cast<float>(src_w) * scale);
  }

  // Keep the scaled size friendly to the accelerator: width a multiple of 4, height even.
  if (resize_w % 4 != 0) resize_w -= resize_w % 4;
  if (resize_h % 2 != 0) resize_h -= 1;
  // An image far wider than high (or the reverse) keeps at least one row (or column) rather
  // than scaling to nothing.
  if (resize_w < 1) resize_w = 1;
  if (resize_h < 1) resize_h = 1;

  const int padding_w = dst_w - resize_w;
  const int padding_h = dst_h - resize_h;
  int x_pad = 0;
  int y_pad = 0;
  if (fit_width) {
    int top = padding_h / 2;
    if (top % 2 != 0) top -= 1;
    if (top < 0) top = 0;
    dst_box.top = top;
    dst_box.bottom = top + resize_h - 1;
    y_pad = top;
  } else {
    int left = padding_w / 2;
    if (left % 2 != 0) left -= 1;
    if (left < 0) left = 0;
    dst_box.left = left;
    dst_box.right = left + resize_w - 1;
    x_pad = left;
  }

  log_printf("scale=%f dst_box=(%d %d %d %d) allow_slight_change=%d _left_offset=%d _top_offset=%d "
         "padding_w=%d padding_h=%d\n",
         static_cast<double>(scale), dst_box.left, dst_box.top, dst_box.right, dst_box.bottom, 1,
         x_pad, y_pad, padding_w, padding_h);

  if (letterbox != nullptr) {
    letterbox->x_pad = x_pad;
    letterbox->y_pad = y_pad;
    letterbox->scale = scale;
  }

  if (dst_image->data == nullptr && dst_image->fd <= 0) {
    int bytes = get_image_size(dst_image);
    unsigned char* buffer = bytes > 0 ? static_cast<unsigned char*>(malloc(static_cast<size_t>(bytes)))
                                      : nullptr;
    if (buffer == nullptr) {
      log_printf("malloc size %d error\n", bytes);
      return -1;
    }
    dst_image->data = buffer;
  }

  return convert_image(src_image, dst_image, &src_box, &dst_box, color);
}
