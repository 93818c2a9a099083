// Image file kinds by their leading bytes, header sizes and EXIF orientation.
#include "utils/photo_format.h"

#include <cstdio>
#include <cstring>

#include "vantra.h"

namespace {

// The size test comes first, so memcmp stays inside the buffer and a short file just fails to
// match. The length n is passed because some magics contain zero bytes.
bool starts_with(const uint8_t* b, size_t size, const char* magic, size_t n, size_t at = 0) {
  return size >= at + n && std::memcmp(b + at, magic, n) == 0;
}

// Built byte by byte, so neither alignment nor the host's byte order matters: 80 07 gives 0x0780,
// which is 1920.
uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t le24(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(p[2]) << 16; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]); }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// A TIFF structure (a TIFF file, or the EXIF block inside another file): its byte order and
// the entries of its first directory.
class tiff_reader {
 public:
  // Any early return leaves ok_ false, which makes find() fail without reading the data.
  tiff_reader(const uint8_t* b, size_t size) : b_(b), size_(size) {
    if (size < 8) return;
    if (b[0] == 'I' && b[1] == 'I') {
      little_ = true;
    } else if (b[0] != 'M' || b[1] != 'M') {
      return;
    }
    // Read in the byte order just found, so little_ has to be set before this.
    if (u16(2) != 42) return;
    ifd_ = u32(4);
    // The directory must start after the 8-byte header and have room for its 2-byte entry count;
    // size - 2 cannot wrap, as size is at least 8 here.
    ok_ = ifd_ >= 8 && ifd_ <= size - 2;
  }

  // The value of a SHORT or LONG entry of the first directory with one value.
  bool find(uint32_t tag, uint32_t* value) const {
    if (!ok_) return false;
    const uint32_t count = u16(ifd_);
    for (uint32_t i = 0; i < count; ++i) {
      // After the 2-byte count come 12-byte entries of tag, type, count and value: with the
      // directory at 8, entry 1 starts at 8 + 2 + 12 = 22.
      const size_t at = static_cast<size_t>(ifd_) + 2 + 12 * static_cast<size_t>(i);
      // The entry count comes from the file, so each entry is checked against the end of the data
      // before it is read.
      if (at + 12 > size_) return false;
      if (u16(at) != tag || u32(at + 4) != 1) continue;
      const uint32_t type = u16(at + 2);
      // A SHORT fills the first two bytes of the 4-byte value field in either byte order. Read as
      // a LONG, big-endian 00 06 00 00 would give 393216 instead of 6.
      if (type == 3) {
        *value = u16(at + 8);
        return true;
      }
      if (type == 4) {
        *value = u32(at + 8);
        return true;
      }
      return false;
    }
    return false;
  }

 private:
  uint32_t u16(size_t at) const { return little_ ? le16(b_ + at) : be16(b_ + at); }
  uint32_t u32(size_t at) const { return little_ ? le32(b_ + at) : be32(b_ + at); }

  const uint8_t* b_;
  size_t size_;
  bool little_ = false;
  bool ok_ = false;
  uint32_t ifd_ = 0;
};

int orientation_of_tiff(const uint8_t* b, size_t size) {
  uint32_t v = 1;
  // A missing tag, a broken directory or a value out of range all count as upright, so callers get
  // a number from 1 to 8.
  if (!tiff_reader(b, size).find(0x0112, &v) || v < 1 || v > 8) return 1;
  return static_cast<int>(v);
}

// EXIF data as APP1 and eXIf/EXIF chunks carry it, with or without the "Exif\0\0" prefix.
int orientation_of_exif(const uint8_t* b, size_t size) {
  if (starts_with(b, size, "Exif\0\0", 6)) return orientation_of_tiff(b + 6, size - 6);
  return orientation_of_tiff(b, size);
}

// Walks the segments that follow the two-byte start marker until an Exif segment or the image
// data; anything malformed ends the walk with 1.
int jpeg_orientation(const uint8_t* b, size_t size) {
  size_t pos = 2;
  while (pos + 4 <= size) {
    if (b[pos] != 0xFF) return 1;
    const uint8_t marker = b[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    // These markers stand alone: taking the next two bytes as a length would lose the start of the
    // following segment.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return 1;  // the image data starts: no EXIF before it
    // The length counts its own two bytes but not the marker: 16 means 14 bytes of data from pos +
    // 4 and a step of 18. A value below 2 would make length - 2 wrap.
    const size_t length = be16(b + pos + 2);
    if (length < 2 || pos + 2 + length > size) return 1;
    // APP1 can carry other data too, such as XMP, so a segment without the prefix is stepped over.
    if (marker == 0xE1 && starts_with(b + pos + 4, length - 2, "Exif\0\0", 6))
      return orientation_of_exif(b + pos + 4, length - 2);
    pos += 2 + length;
  }
  return 1;
}

int png_orientation(const uint8_t* b, size_t size) {
  // Chunks follow the 8-byte signature. Each has a length, a type, its data and a checksum, so 12
  // bytes beside the data; the checksum is not verified.
  size_t pos = 8;
  while (pos + 12 <= size) {
    const size_t length = be32(b + pos);
    // Subtracting, which the loop condition keeps from wrapping, avoids adding a length taken from
    // the file to pos.
    if (length > size - pos - 12) return 1;
    if (std::memcmp(b + pos + 4, "eXIf", 4) == 0) return orientation_of_exif(b + pos + 8, length);
    if (std::memcmp(b + pos + 4, "IEND", 4) == 0) return 1;
    pos += 12 + length;
  }
  return 1;
}

// RIFF chunks after "RIFF", the size and "WEBP": calls f(fourcc, data, size) until it
// returns true.
template <typename F>
bool each_webp_chunk(const uint8_t* b, size_t size, F f) {
  size_t pos = 12;
  while (pos + 8 <= size) {
    const size_t length = le32(b + pos + 4);
    if (length > size - pos - 8) return false;
    if (f(b + pos, b + pos + 8, length)) return true;
    // Odd-sized data is followed by a pad byte that the length leaves out: 5 bytes of data make a
    // step of 8 + 5 + 1 = 14.
    pos += 8 + length + (length & 1);
  }
  return false;
}

int webp_orientation(const uint8_t* b, size_t size) {
  int orientation = 1;
  each_webp_chunk(b, size, [&](const uint8_t* fourcc, const uint8_t* data, size_t length) {
    if (std::memcmp(fourcc, "EXIF", 4) != 0) return false;
    orientation = orientation_of_exif(data, length);
    return true;
  });
  return orientation;
}

// Bytes from 0x80 up pass, so UTF-8 text qualifies; one control character other than tab, line
// feed or carriage return in the first 512 bytes rules text out.
bool looks_like_text(const uint8_t* b, size_t size) {
  const size_t n = size < 512 ? size : 512;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = b[i];
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    if (c == 0x7F) return false;
  }
  return n > 0;
}

// Case matters, and only the first 1024 bytes are searched; they are copied by length because the
// file's bytes need not end in a zero.
bool text_contains(const uint8_t* b, size_t size, const char* needle) {
  const size_t n = size < 1024 ? size : 1024;
  const std::string head(reinterpret_cast<const char*>(b), n);
  return head.find(needle) != std::string::npos;
}

std::string leading_bytes(const uint8_t* b, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && i < 8; ++i) {
    // Room for a space, two hex digits and the terminating zero.
    char hex[4];
    std::snprintf(hex, sizeof hex, "%s%02x", i == 0 ? "" : " ", b[i]);
    text += hex;
  }
  return text;
}

}  // namespace

// The first match wins, so the order counts: signatures come before the text test, which could
// otherwise claim a PDF, whose opening bytes are printable.
photo_kind identify_photo(const uint8_t* b, size_t size) {
  photo_kind k;
  k.file_type = VANTRA_FILE_OTHER;
  auto is = [&](int type, const char* what) {
    k.file_type = type;
    k.description = what;
    return k;
  };
  if (size == 0) return is(VANTRA_FILE_UNKNOWN, "an empty file");
  if (starts_with(b, size, "\xFF\xD8\xFF", 3)) return is(VANTRA_FILE_JPEG, "a JPEG image");
  if (starts_with(b, size, "\x89PNG\r\n\x1A\n", 8)) return is(VANTRA_FILE_PNG, "a PNG image");
  // Two letters alone could open a text file, so the header size at byte 14 must be a known one as
  // well.
  if (starts_with(b, size, "BM", 2) && size >= 26) {
    const uint32_t header = le32(b + 14);
    if (header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108 ||
        header == 124)
      return is(VANTRA_FILE_BMP, "a BMP image");
  }
  if (starts_with(b, size, "II*\0", 4) || starts_with(b, size, "MM\0*", 4)) return is(VANTRA_FILE_TIFF, "a TIFF image");
  if (starts_with(b, size, "II+\0", 4) || starts_with(b, size, "MM\0+", 4)) return is(VANTRA_FILE_OTHER, "a BigTIFF image");
  if (starts_with(b, size, "RIFF", 4) && starts_with(b, size, "WEBP", 4, 8)) return is(VANTRA_FILE_WEBP, "a WebP image");
  if (starts_with(b, size, "RIFF", 4) && starts_with(b, size, "AVI ", 4, 8)) return is(VANTRA_FILE_OTHER, "an AVI video");
  if (starts_with(b, size, "RIFF", 4) && starts_with(b, size, "WAVE", 4, 8)) return is(VANTRA_FILE_OTHER, "a WAV sound file");
  if (starts_with(b, size, "GIF87a", 6) || starts_with(b, size, "GIF89a", 6)) return is(VANTRA_FILE_OTHER, "a GIF image");
  // The first four bytes are the box's size, so the mark sits at 4 and the major brand at 8. A
  // brand not listed below is reported as video.
  if (starts_with(b, size, "ftyp", 4, 4) && size >= 12) {
    const std::string brand(reinterpret_cast<const char*>(b + 8), 4);
    if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "heim" || brand == "heis" ||
        brand == "mif1" || brand == "msf1")
      return is(VANTRA_FILE_OTHER, "a HEIF (HEIC) image");
    if (brand == "avif" || brand == "avis") return is(VANTRA_FILE_OTHER, "an AVIF image");
    return is(VANTRA_FILE_OTHER, "an MP4 or QuickTime video");
  }
  if (starts_with(b, size, "\x1A\x45\xDF\xA3", 4)) return is(VANTRA_FILE_OTHER, "a Matroska or WebM video");
  if (starts_with(b, size, "\0\0\0\x0CjP  ", 8) || starts_with(b, size, "\xFF\x4F\xFF\x51", 4))
    return is(VANTRA_FILE_OTHER, "a JPEG 2000 image");
  if (starts_with(b, size, "%PDF", 4)) return is(VANTRA_FILE_OTHER, "a PDF document");
  if (starts_with(b, size, "8BPS", 4)) return is(VANTRA_FILE_OTHER, "a Photoshop (PSD) image");
  if (starts_with(b, size, "\0\0\1\0", 4)) return is(VANTRA_FILE_OTHER, "a Windows icon");
  if (starts_with(b, size, "PK\3\4", 4)) return is(VANTRA_FILE_OTHER, "a ZIP archive");
  if (starts_with(b, size, "\x1F\x8B", 2)) return is(VANTRA_FILE_OTHER, "a gzip archive");
  if (size >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' && (b[2] == '\n' || b[2] == ' ' || b[2] == '\r'))
    return is(VANTRA_FILE_OTHER, "a PNM (PBM, PGM or PPM) image");
  if (looks_like_text(b, size)) {
    if (text_contains(b, size, "<svg")) return is(VANTRA_FILE_OTHER, "an SVG drawing");
    if (text_contains(b, size, "<html") || text_contains(b, size, "<!DOCTYPE html") ||
        text_contains(b, size, "<!doctype html"))
      return is(VANTRA_FILE_OTHER, "an HTML page");
    return is(VANTRA_FILE_OTHER, "a text file");
  }
  k.file_type = VANTRA_FILE_UNKNOWN;
  k.description = "not an image file of a known kind (its first bytes are " + leading_bytes(b, size) + ")";
  return k;
}

// Writes *width and *height only on success. A kind or layout that no branch handles leaves w and
// h at 0 and fails in the last check.
bool photo_header_size(int file_type, const uint8_t* b, size_t size, int64_t* width, int64_t* height) {
  int64_t w = 0, h = 0;
  if (file_type == VANTRA_FILE_BMP && size >= 26) {
    // The 12-byte header holds unsigned 16-bit sizes; the longer ones hold signed 32-bit sizes,
    // the height at 22 instead of 20.
    if (le32(b + 14) == 12) {
      w = le16(b + 18);
      h = le16(b + 20);
    } else {
      w = static_cast<int32_t>(le32(b + 18));
      h = static_cast<int32_t>(le32(b + 22));
      if (h < 0) h = -h;  // rows stored top-down
    }
  } else if (file_type == VANTRA_FILE_TIFF) {
    const tiff_reader tiff(b, size);
    uint32_t tw = 0, th = 0;
    if (!tiff.find(256, &tw) || !tiff.find(257, &th)) return false;
    w = tw;
    h = th;
  } else if (file_type == VANTRA_FILE_WEBP && size >= 30) {
    if (starts_with(b, size, "VP8 ", 4, 12) && starts_with(b, size, "\x9D\x01\x2A", 3, 23)) {
      // The upper two bits of each field are a scaling hint, not part of the size.
      w = le16(b + 26) & 0x3FFF;
      h = le16(b + 28) & 0x3FFF;
    } else if (starts_with(b, size, "VP8L", 4, 12) && b[20] == 0x2F) {
      const uint32_t bits = le32(b + 21);
      // Two 14-bit fields, each one less than the size: a stored 639 means 640.
      w = static_cast<int64_t>(bits & 0x3FFF) + 1;
      h = static_cast<int64_t>((bits >> 14) & 0x3FFF) + 1;
    } else if (starts_with(b, size, "VP8X", 4, 12)) {
      // 24-bit canvas sizes less one: 7F 07 00 is 1919, so 1920 pixels. The height's last byte is
      // at 29, hence the minimum of 30.
      w = static_cast<int64_t>(le24(b + 24)) + 1;
      h = static_cast<int64_t>(le24(b + 27)) + 1;
    }
  }
  if (w <= 0 || h <= 0) return false;
  *width = w;
  *height = h;
  return true;
}

int photo_exif_orientation(int file_type, const uint8_t* b, size_t size) {
  switch (file_type) {
    case VANTRA_FILE_JPEG:
      return jpeg_orientation(b, size);
    case VANTRA_FILE_PNG:
      return png_orientation(b, size);
    case VANTRA_FILE_WEBP:
      return webp_orientation(b, size);
    default:
      return 1;
  }
}
