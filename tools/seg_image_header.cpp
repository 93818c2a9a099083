// PNG and JPEG header sizes.
#include "tools/seg_image_header.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "utils/image_budget.h"

namespace seg_tool {
namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

bool read_bytes(FILE* f, uint8_t* out, size_t n) { return std::fread(out, 1, n, f) == n; }

uint32_t big_endian(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

bool png_size(FILE* f, uint32_t* width, uint32_t* height) {
  uint8_t head[16];  // the chunk length and type, then width and height
  if (!read_bytes(f, head, sizeof head) || std::memcmp(head + 4, "IHDR", 4) != 0) return false;
  *width = big_endian(head + 8, 4);
  *height = big_endian(head + 12, 4);
  return true;
}

// The frame header markers (start of frame, every coding process).
bool is_frame_marker(int m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Walks the markers as a JPEG decoder does: bytes before a marker are skipped, 0xFF fill
// bytes too, and segments are passed over by their length up to the first frame header.
bool jpeg_size(FILE* f, uint32_t* width, uint32_t* height) {
  for (;;) {
    int c = std::getc(f);
    while (c != EOF && c != 0xFF) c = std::getc(f);
    while (c == 0xFF) c = std::getc(f);
    if (c == EOF) return false;
    const int marker = c;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return false;  // end of image, scan data: no frame
    uint8_t length_bytes[2];
    if (!read_bytes(f, length_bytes, 2)) return false;
    const uint32_t length = big_endian(length_bytes, 2);
    if (length < 2) return false;
    if (is_frame_marker(marker)) {
      uint8_t frame[5];  // precision, height, width
      if (length < 7 || !read_bytes(f, frame, sizeof frame)) return false;
      *height = big_endian(frame + 1, 2);
      *width = big_endian(frame + 3, 2);
      return *height != 0;  // a height set later in the scan: left to the decoder
    }
    if (std::fseek(f, static_cast<long>(length) - 2, SEEK_CUR) != 0) return false;
  }
}

}  // namespace

bool read_image_header_size(const std::string& path, uint32_t* width, uint32_t* height) {
  File f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (f == nullptr) return false;
  uint8_t magic[8];
  if (!read_bytes(f.get(), magic, 2)) return false;
  if (magic[0] == 0xFF && magic[1] == 0xD8) return jpeg_size(f.get(), width, height);
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!read_bytes(f.get(), magic + 2, 6) || std::memcmp(magic, kPng, 8) != 0) return false;
  return png_size(f.get(), width, height);
}

std::string pixel_budget_refusal(uint32_t width, uint32_t height, uint64_t budget) {
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  if (pixels <= budget) return "";
  return "is " + std::to_string(width) + "x" + std::to_string(height) + " (" + std::to_string(pixels) +
         " pixels), more than the " + std::to_string(budget) + " pixels an image may have (" +
         kMaxImagePixelsVariable + ")";
}

}  // namespace seg_tool
