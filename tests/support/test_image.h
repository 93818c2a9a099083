// Image records over pixels that a test owns.
#ifndef VANTRA_TESTS_SUPPORT_TEST_IMAGE_H
#define VANTRA_TESTS_SUPPORT_TEST_IMAGE_H

#include <vector>

#include "utils/image_utils.h"

// A width x height record of `format` over *pixels (data and size; null pixels: none).
image_buffer_t make_image(int width, int height, int format, std::vector<unsigned char>* pixels);

#endif  // VANTRA_TESTS_SUPPORT_TEST_IMAGE_H
