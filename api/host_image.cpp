// The host's image record: argument checks, row layout per pixel format, packed copies.
#include "api/host_image.h"

#include <cstring>

#include "utils/image_utils.h"

namespace {

// How a host pixel format is read and handed on.
struct FormatInfo {
  int bytes_per_pixel;  // of a luma/interleaved row
  bool semi_planar;     // rows = height * 3 / 2
  bool swap_red_blue;
  int internal_format;
  int32_t packed_format;
};

// For the two BGR codes, internal_format and packed_format name the RGB order: they describe the
// copy after host_image_pack has exchanged the bytes, not the host's buffer. An unknown code
// leaves *info unset, so it must not be read after false.
bool lookup_format(int32_t format, FormatInfo* info) {
  switch (format) {
    case VANTRA_PIXEL_GRAY8: *info = {1, false, false, PIXEL_FORMAT_GRAY8, format}; return true;
    case VANTRA_PIXEL_RGB888: *info = {3, false, false, PIXEL_FORMAT_RGB888, format}; return true;
    case VANTRA_PIXEL_BGR888: *info = {3, false, true, PIXEL_FORMAT_RGB888, VANTRA_PIXEL_RGB888}; return true;
    case VANTRA_PIXEL_RGBA8888: *info = {4, false, false, PIXEL_FORMAT_RGBA8888, format}; return true;
    case VANTRA_PIXEL_BGRA8888:
      *info = {4, false, true, PIXEL_FORMAT_RGBA8888, VANTRA_PIXEL_RGBA8888};
      return true;
    case VANTRA_PIXEL_NV12: *info = {1, true, false, PIXEL_FORMAT_YUV420SP_NV12, format}; return true;
    case VANTRA_PIXEL_NV21: *info = {1, true, false, PIXEL_FORMAT_YUV420SP_NV21, format}; return true;
    default: return false;
  }
}

}  // namespace

bool host_image_acceptable(const vantra_image* image) {
  // The order matters: && stops at the first failure, so nothing is read through a null image, and
  // the later fields are read only once struct_size has passed.
  return image != nullptr && image->struct_size >= 64 && image->version == 1 && image->data != nullptr &&
         image->width > 0 && image->height > 0;
}

bool host_image_layout_of(const vantra_image* image, host_image_layout* out) {
  FormatInfo info;
  if (!lookup_format(image->format, &info)) return false;
  // Byte counts are 32-bit throughout the library: refuse images whose rows or whole
  // buffer would not fit.
  const int64_t row_length = static_cast<int64_t>(image->width) * info.bytes_per_pixel;
  if (row_length <= 0 || row_length > INT32_MAX) return false;
  // A zero or negative stride means rows without padding. 100 pixels of RGB888 make 300 bytes a
  // row: a stride of 320 then leaves 20 bytes of padding, and one of 299 is refused.
  const int64_t stride = image->stride <= 0 ? row_length : image->stride;
  if (row_length > stride) return false;
  const int64_t row_count = info.semi_planar ? static_cast<int64_t>(image->height) * 3 / 2 : image->height;
  // This cannot overflow 64 bits, as row_length is at most 2^31 - 1 and row_count below 1.5 x
  // 2^31. For 1920x1080 NV12 it is 1920 x 1620 = 3110400; padding is not counted.
  const int64_t total = row_length * row_count;
  if (total > INT32_MAX) return false;
  out->row_length = row_length;
  out->stride = stride;
  out->row_count = row_count;
  out->total = total;
  out->packed = stride == row_length;
  out->swap_red_blue = info.swap_red_blue;
  out->bytes_per_pixel = info.bytes_per_pixel;
  out->internal_format = info.internal_format;
  out->packed_format = info.packed_format;
  return true;
}

void host_image_pack(const vantra_image* image, const host_image_layout& layout, uint8_t* dst) {
  if (layout.packed) {
    std::memcpy(dst, image->data, static_cast<size_t>(layout.total));
  } else {
    for (int64_t r = 0; r < layout.row_count; r++) {
      // Reads just the pixel bytes of each row, so the host's buffer may end without padding after
      // its last row.
      std::memcpy(dst + r * layout.row_length, image->data + r * layout.stride,
                  static_cast<size_t>(layout.row_length));
    }
  }
  if (!layout.swap_red_blue) return;
  // Here height equals row_count, as no semi-planar format sets swap_red_blue. The fourth byte of
  // a BGRA pixel stays in place.
  for (int64_t r = 0; r < image->height; r++) {
    uint8_t* row = dst + r * layout.row_length;
    for (int x = 0; x < image->width; x++) {
      uint8_t* px = row + static_cast<int64_t>(x) * layout.bytes_per_pixel;
      const uint8_t t = px[0];
      px[0] = px[2];
      px[2] = t;
    }
  }
}
