// Image records for the tests.
#include "support/test_image.h"

// Starts from a zeroed record and borrows the pixel buffer, so the vector must outlive it without
// being resized.
image_buffer_t make_image(int width, int height, int format, std::vector<unsigned char>* pixels) {
  image_buffer_t image = {};
  image.width = width;
  image.height = height;
  image.format = format;
  if (pixels != nullptr) {
    image.data = pixels->data();
    image.size = static_cast<int>(pixels->size());
  }
  return image;
}
