// Image records: an image in memory with its pixel format, a pixel rectangle, and the
// geometry of a letterbox.
#ifndef VANTRA_UTILS_IMAGE_BUFFER_H
#define VANTRA_UTILS_IMAGE_BUFFER_H

typedef enum {
  PIXEL_FORMAT_GRAY8 = 0,
  PIXEL_FORMAT_RGB888 = 1,
  PIXEL_FORMAT_RGBA8888 = 2,
  PIXEL_FORMAT_YUV420SP_NV21 = 3,
  PIXEL_FORMAT_YUV420SP_NV12 = 4,
} pixel_format_t;

// An image in memory. Rows are tightly packed whatever the stride fields hold; the
// 4:2:0 formats put the chroma plane right after the luma plane. The record never owns
// the memory at data.
typedef struct {
  int width;
  int height;
  int width_stride;
  int height_stride;
  int format;  // a pixel_format_t code
  unsigned char* data;
  int size;
  int fd;
} image_buffer_t;

// Border offsets and scale of a letterbox: destination (x, y) inside the scaled image is
// source ((x - x_pad) / scale, (y - y_pad) / scale).
typedef struct {
  int x_pad;
  int y_pad;
  float scale;
} letterbox_t;

// Inclusive pixel rectangle.
typedef struct {
  int left;
  int top;
  int right;
  int bottom;
} image_box_t;

#endif  // VANTRA_UTILS_IMAGE_BUFFER_H
