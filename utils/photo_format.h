// What an image file's bytes are, told from its content: its kind, the size its header
// declares and the EXIF orientation it carries, all without decoding any pixel.
#ifndef VANTRA_UTILS_PHOTO_FORMAT_H
#define VANTRA_UTILS_PHOTO_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

struct photo_kind {
  int file_type = 0;        // VANTRA_FILE_*
  std::string description;  // "a JPEG image", "a PDF document", "empty", ...
};

// The kind of the content by its leading bytes (and, for text, what the text looks like).
photo_kind identify_photo(const uint8_t* bytes, size_t size);

// Width and height from the header of a BMP, TIFF (its first image) or WebP file; false when
// the header gives none. JPEG and PNG headers are read by their decoders.
bool photo_header_size(int file_type, const uint8_t* bytes, size_t size, int64_t* width, int64_t* height);

// The EXIF orientation (1 to 8) of a JPEG (APP1 segment), PNG (eXIf chunk) or WebP (EXIF
// chunk) file; 1 when it has none or an unreadable one.
int photo_exif_orientation(int file_type, const uint8_t* bytes, size_t size);

#endif  // VANTRA_UTILS_PHOTO_FORMAT_H
