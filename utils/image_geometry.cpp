// Byte counts of image records and the checks of records and boxes that both conversion
// paths share.
#include "utils/image_geometry.h"

#include <climits>
#include <cstdint>

int get_image_size(const image_buffer_t* image) {
  if (image == nullptr) return 0;
  // Computed in 64 bits: a byte count that does not fit an int32 (or a negative dimension)
  // is not an image this library can address, and yields 0 like an unknown format.
  if (image->width < 0 || image->height < 0) return 0;
  int64_t pixels = static_cast<int64_t>(image->width) * image->height;
  int64_t bytes;
  switch (image->format) {
    case PIXEL_FORMAT_GRAY8:
      bytes = pixels;
      break;
    case PIXEL_FORMAT_RGB888:
      bytes = pixels * 3;
      break;
    case PIXEL_FORMAT_RGBA8888:
      bytes = pixels * 4;
      break;
    case PIXEL_FORMAT_YUV420SP_NV21:
    case PIXEL_FORMAT_YUV420SP_NV12:
      bytes = pixels * 3 / 2;
      break;
    default:
      return 0;
  }
  if (bytes > INT_MAX) return 0;
  return static_cast<int>(bytes);
}

namespace image_geometry {

bool image_is_addressable(const image_buffer_t* image) {
  return image != nullptr && image->width > 0 && image->height > 0 && get_image_size(image) > 0;
}

bool resolve_box(const image_buffer_t* image, const image_box_t* box, int* x, int* y, int* w,
                 int* h) {
  if (box == nullptr) {
    *x = 0;
    *y = 0;
    *w = image->width;
    *h = image->height;
    return true;
  }
  // Widths in 64 bits: right - left + 1 of extreme values must not wrap into a valid size.
  int64_t bw = static_cast<int64_t>(box->right) - box->left + 1;
  int64_t bh = static_cast<int64_t>(box->bottom) - box->top + 1;
  if (box->left < 0 || box->top < 0 || bw < 1 || bh < 1 || box->left + bw > image->width ||
      box->top + bh > image->height) {
    return false;
  }
  *x = box->left;
  *y = box->top;
  *w = static_cast<int>(bw);
  *h = static_cast<int>(bh);
  return true;
}

}  // namespace image_geometry
