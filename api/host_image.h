// The host's image record as the entry points read it: the argument checks, the layout of
// its rows for each pixel format, and the packed copy (red and blue exchanged where the
// format asks) that vantra_infer makes of padded or BGR rows and the pool makes of every
// frame.
#ifndef VANTRA_API_HOST_IMAGE_H
#define VANTRA_API_HOST_IMAGE_H

#include <cstdint>

#include "vantra.h"

struct host_image_layout {
  int64_t row_length;    // bytes of pixel data in a row
  int64_t stride;        // bytes between row starts in the host's buffer
  int64_t row_count;     // rows read (luma and chroma rows for NV12/NV21)
  int64_t total;         // row_length x row_count: the packed size
  bool packed;           // stride == row_length
  bool swap_red_blue;    // BGR888 / BGRA8888: bytes 0 and 2 of each pixel exchanged
  int bytes_per_pixel;   // of a luma or interleaved row
  int internal_format;   // the pixel_format_t the library hands the image on as
  int32_t packed_format; // the VANTRA_PIXEL_* code of the packed copy (BGR becomes RGB)
};

// The checks that leave the caller's result untouched: a record of at least 64 bytes,
// version 1, pixels and a positive size.
bool host_image_acceptable(const vantra_image* image);

// The layout of an acceptable record; false for a format, stride or size the library
// refuses (byte counts must fit in 32 bits).
bool host_image_layout_of(const vantra_image* image, host_image_layout* out);

// Copies the image's rows packed into dst (layout.total bytes), exchanging red and blue
// when the layout says so.
void host_image_pack(const vantra_image* image, const host_image_layout& layout, uint8_t* dst);

#endif  // VANTRA_API_HOST_IMAGE_H
