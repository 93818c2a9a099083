// Checks shared by the CPU and accelerator conversion paths (internal to the library).
#ifndef VANTRA_UTILS_IMAGE_GEOMETRY_H
#define VANTRA_UTILS_IMAGE_GEOMETRY_H

#include "utils/image_utils.h"

// get_image_size (utils/image_utils.h, where hosts find it) is defined beside these in
// image_geometry.cpp.
namespace image_geometry {

// True when the record has positive dimensions, a known format and a byte count that fits
// an int32.
bool image_is_addressable(const image_buffer_t* image);

// Turns an inclusive box (null: the whole image) into x, y, width, height. False when the
// box is empty or does not lie inside the image.
bool resolve_box(const image_buffer_t* image, const image_box_t* box, int* x, int* y, int* w,
                 int* h);

}  // namespace image_geometry

#endif  // VANTRA_UTILS_IMAGE_GEOMETRY_H
