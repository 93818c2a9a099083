// Letterbox geometry, the choice between the accelerator and the CPU, and the CPU
// crop/scale/pad path.
#include "utils/image_utils.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils/image_geometry.h"

namespace {

using image_geometry::image_is_addressable;
using image_geometry::resolve_box;

// Bilinear scale of a crop of an interleaved 8-bit image (channels bytes per pixel) into a
// box of another one, sampling at i * ratio from the crop's corner and truncating. At the
// last row or column of the source the second neighbour is the previous pixel, so the
// weight falls on a mirrored sample; a source of one row or column uses its only pixel.
// The caller has checked that the crop lies in the source and the box in the destination.
void scale_interleaved(const unsigned char* src, int src_width, int src_height, int channels,
                       int crop_x, int crop_y, int crop_width, int crop_height,
                       unsigned char* dst, int dst_width, int box_x, int box_y, int box_width,
                       int box_height) {
  const float ratio_x = static_cast<float>(crop_width) / static_cast<float>(box_width);
  const float ratio_y = static_cast<float>(crop_height) / static_cast<float>(box_height);
  const size_t src_row = static_cast<size_t>(src_width) * channels;
  const size_t dst_row = static_cast<size_t>(dst_width) * channels;
  const int last_x = src_width - 1;
  const int last_y = src_height - 1;

  for (int i = 0; i < box_height; i++) {
    const float t = static_cast<float>(i) * ratio_y;
    const float ty = std::trunc(t);
    int y = crop_y + static_cast<int>(ty);
    if (y > last_y) y = last_y;
    const float fy = t - ty;
    int y2 = (y == last_y) ? y - 1 : y + 1;
    if (y2 < 0) y2 = 0;
    const unsigned char* row1 = src + static_cast<size_t>(y) * src_row;
    const unsigned char* row2 = src + static_cast<size_t>(y2) * src_row;
    unsigned char* out =
        dst + static_cast<size_t>(box_y + i) * dst_row + static_cast<size_t>(box_x) * channels;

    for (int j = 0; j < box_width; j++) {
      const float s = static_cast<float>(j) * ratio_x;
      const float sx = std::trunc(s);
      int x = crop_x + static_cast<int>(sx);
      if (x > last_x) x = last_x;
      const float fx = s - sx;
      int x2 = (x == last_x) ? x - 1 : x + 1;
      if (x2 < 0) x2 = 0;
      const unsigned char* p11 = row1 + static_cast<size_t>(x) * channels;
      const unsigned char* p21 = row1 + static_cast<size_t>(x2) * channels;
      const unsigned char* p12 = row2 + static_cast<size_t>(x) * channels;
      const unsigned char* p22 = row2 + static_cast<size_t>(x2) * channels;

      for (int c = 0; c < channels; c++) {
        float value = static_cast<float>(p21[c]) * fx * (1.0f - fy);
        value = std::fmaf(1.0f - fy, static_cast<float>(p11[c]) * (1.0f - fx), value);
        value = std::fmaf(1.0f - fx, static_cast<float>(p12[c]) * fy, value);
        value = std::fmaf(fy, static_cast<float>(p22[c]) * fx, value);
        // The weights sum to one; the clamp only keeps a rounding excess from wrapping.
        if (value > 255.0f) value = 255.0f;
        if (value < 0.0f) value = 0.0f;
        out[static_cast<size_t>(j) * channels + c] = static_cast<unsigned char>(value);
      }
    }
  }
}

// The 4:2:0 chroma plane as an image of (width / 2) x (height / 2) pairs, crop and box
// halved. A plane with no pairs (an image one pixel wide or high) has nothing to scale.
void scale_chroma(const image_buffer_t* src, const image_buffer_t* dst, int sx, int sy, int sw,
                  int sh, int dx, int dy, int dw, int dh) {
  const int src_pairs_w = src->width / 2;
  const int src_pairs_h = src->height / 2;
  const int dst_pairs_w = dst->width / 2;
  const int box_w = dw / 2;
  const int box_h = dh / 2;
  if (src_pairs_w < 1 || src_pairs_h < 1 || box_w < 1 || box_h < 1) return;
  const unsigned char* src_uv = src->data + static_cast<size_t>(src->width) * src->height;
  unsigned char* dst_uv = dst->data + static_cast<size_t>(dst->width) * dst->height;
  // With odd sizes a halved crop corner may sit on the pair just past the plane; keep it
  // on the plane's last pair.
  int crop_x = sx / 2 < src_pairs_w ? sx / 2 : src_pairs_w - 1;
  int crop_y = sy / 2 < src_pairs_h ? sy / 2 : src_pairs_h - 1;
  scale_interleaved(src_uv, src_pairs_w, src_pairs_h, 2, crop_x, crop_y, sw / 2, sh / 2, dst_uv,
                    dst_pairs_w, dx / 2, dy / 2, box_w, box_h);
}

}  // namespace

int crop_and_scale_image_c(const unsigned char* src, int src_width, int src_height, int crop_x,
                           int crop_y, int crop_width, int crop_height, unsigned char* dst,
                           int dst_width, int box_x, int box_y, int box_width, int box_height) {
  if (dst == nullptr) {
    printf("dst buffer is null\n");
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
  scale_interleaved(src, src_width, src_height, 1, crop_x, crop_y, crop_width, crop_height, dst,
                    dst_width, box_x, box_y, box_width, box_height);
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
    printf("no support format %d\n", format);
    return -1;
  }
  if (!image_is_addressable(src) || !image_is_addressable(dst)) return -1;

  int sx, sy, sw, sh, dx, dy, dw, dh;
  if (!resolve_box(src, src_box, &sx, &sy, &sw, &sh) ||
      !resolve_box(dst, dst_box, &dx, &dy, &dw, &dh)) {
    return -1;
  }

  if (dst_box != nullptr && (dw != dst->width || dh != dst->height)) {
    memset(dst->data, static_cast<unsigned char>(color), static_cast<size_t>(get_image_size(dst)));
  }

  switch (format) {
    case PIXEL_FORMAT_GRAY8: {
      int ret = crop_and_scale_image_c(src->data, src->width, src->height, sx, sy, sw, sh,
                                       dst->data, dst->width, dx, dy, dw, dh);
      if (ret != 0) {
        printf("convert_image_cpu fail %d\n", ret);
        return -1;
      }
      break;
    }
    case PIXEL_FORMAT_RGB888:
    case PIXEL_FORMAT_RGBA8888: {
      int channels = format == PIXEL_FORMAT_RGB888 ? 3 : 4;
      scale_interleaved(src->data, src->width, src->height, channels, sx, sy, sw, sh, dst->data,
                        dst->width, dx, dy, dw, dh);
      break;
    }
    default:  // NV21, NV12
      scale_interleaved(src->data, src->width, src->height, 1, sx, sy, sw, sh, dst->data,
                        dst->width, dx, dy, dw, dh);
      scale_chroma(src, dst, sx, sy, sw, sh, dx, dy, dw, dh);
      break;
  }
  printf("finish\n");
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
    printf("src width is not 4/16-aligned, convert image use cpu\n");
    return convert_image_cpu(src_img, dst_img, src_box, dst_box, color);
  }
  int ret = convert_image_rga(src_img, dst_img, src_box, dst_box, color);
  if (ret == 0) return 0;
  printf("try convert image use cpu\n");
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

  printf("scale=%f dst_box=(%d %d %d %d) allow_slight_change=%d _left_offset=%d _top_offset=%d "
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
      printf("malloc size %d error\n", bytes);
      return -1;
    }
    dst_image->data = buffer;
  }

  return convert_image(src_image, dst_image, &src_box, &dst_box, color);
}
