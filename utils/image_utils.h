// Letterbox conversion (CPU and RGA) and image files, over the image records of
// utils/image_buffer.h.
#ifndef VANTRA_UTILS_IMAGE_UTILS_H
#define VANTRA_UTILS_IMAGE_UTILS_H

#include <cstdint>

#include "utils/image_buffer.h"
#include "utils/export.h"

// Byte count of the image's pixels; 0 for a null record or an unknown format.
VANTRA_EXPORT int get_image_size(const image_buffer_t* image);

// Scale src into dst keeping the aspect ratio and fill the rest with color.
VANTRA_EXPORT int convert_image_with_letterbox(image_buffer_t* src_image, image_buffer_t* dst_image,
                                               letterbox_t* letterbox, char color);
// Crop src_box of src, scale it into dst_box of dst (null boxes: whole images).
VANTRA_EXPORT int convert_image(image_buffer_t* src_img, image_buffer_t* dst_img, image_box_t* src_box,
                                image_box_t* dst_box, char color);

VANTRA_EXPORT int read_image(const char* path, image_buffer_t* image);
VANTRA_EXPORT int write_image(const char* path, const image_buffer_t* image);

// Internal paths of convert_image.
int convert_image_cpu(image_buffer_t* src, image_buffer_t* dst, image_box_t* src_box,
                      image_box_t* dst_box, char color);
int convert_image_rga(image_buffer_t* src, image_buffer_t* dst, image_box_t* src_box,
                      image_box_t* dst_box, char color);
int crop_and_scale_image_c(const unsigned char* src, int src_width, int src_height, int crop_x,
                           int crop_y, int crop_width, int crop_height, unsigned char* dst,
                           int dst_width, int box_x, int box_y, int box_width, int box_height);

#endif  // VANTRA_UTILS_IMAGE_UTILS_H
