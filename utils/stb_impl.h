// The image codecs the library builds in from stb, behind functions of its own so that
// stb's symbols stay private to one unit (internal to the library).
#ifndef VANTRA_UTILS_STB_IMPL_H
#define VANTRA_UTILS_STB_IMPL_H

namespace vantra_stb {

// Decodes a PNG or JPEG file with its components as stored; null on failure. Release the
// pixels with free_pixels.
unsigned char* load(const char* path, int* width, int* height, int* components);
// The size and components a PNG or JPEG file's header declares; false when it has none.
bool info(const char* path, int* width, int* height, int* components);
// The same from a file's bytes in memory, and the size and components their header declares
// (false when it declares none).
unsigned char* load_memory(const unsigned char* bytes, int size, int* width, int* height, int* components);
bool info_memory(const unsigned char* bytes, int size, int* width, int* height, int* components);
void free_pixels(unsigned char* pixels);
// Writes packed rows of the given components as PNG; non-zero on success.
int write_png(const char* path, int width, int height, int components, const void* pixels);

}  // namespace vantra_stb

#endif  // VANTRA_UTILS_STB_IMPL_H
