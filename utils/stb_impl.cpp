// The one unit that compiles the stb image codecs. Every stb function is static here, so
// the library exports none of them and a host that brings its own copy does not collide.
#include "utils/stb_impl.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace vantra_stb {

unsigned char* load(const char* path, int* width, int* height, int* components) {
  return stbi_load(path, width, height, components, 0);
}

bool info(const char* path, int* width, int* height, int* components) {
  return stbi_info(path, width, height, components) != 0;
}

unsigned char* load_memory(const unsigned char* bytes, int size, int* width, int* height, int* components) {
  return stbi_load_from_memory(bytes, size, width, height, components, 0);
}

bool info_memory(const unsigned char* bytes, int size, int* width, int* height, int* components) {
  return stbi_info_from_memory(bytes, size, width, height, components) != 0;
}

void free_pixels(unsigned char* pixels) { stbi_image_free(pixels); }

int write_png(const char* path, int width, int height, int components, const void* pixels) {
  return stbi_write_png(path, width, height, components, pixels, 0);
}

}  // namespace vantra_stb
