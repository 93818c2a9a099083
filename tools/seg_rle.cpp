// COCO run-length encoding of masks, plain and compressed, and their areas.
#include "tools/seg_rle.h"

#include <algorithm>
#include <cstddef>

namespace seg_tool {

// Walks the whole image column by column, as COCO orders pixels, with everything outside the mask
// as background. In an image 2 wide and 3 high, a single set pixel at x 1, y 1 gives 4, 1, 1; the
// counts add up to width times height.
std::vector<uint64_t> coco_rle_counts(const uint8_t* mask, int mask_width, int mask_height,
                                      int offset_x, int offset_y, int image_width,
                                      int image_height) {
  std::vector<uint64_t> counts;
  if (image_width <= 0 || image_height <= 0) return counts;
  bool current = false;
  uint64_t run = 0;
  auto emit = [&](bool value, uint64_t length) {
    if (length == 0) return;
    // Runs alternate and start with background, so an image whose first pixel is set gets a
    // leading 0 here.
    if (value != current) {
      counts.push_back(run);
      run = 0;
      current = value;
    }
    run += length;
  };
  // The mask's rectangle is clipped to the image; a negative offset skips the mask's first columns
  // or rows.
  const int x0 = std::max(0, offset_x);
  const int x1 = std::min(image_width, offset_x + std::max(0, mask_width));
  const int y0 = std::max(0, offset_y);
  const int y1 = std::min(image_height, offset_y + std::max(0, mask_height));
  const uint64_t h = static_cast<uint64_t>(image_height);
  if (mask == nullptr || x0 >= x1 || y0 >= y1) {
    emit(false, static_cast<uint64_t>(image_width) * h);
  } else {
    emit(false, static_cast<uint64_t>(x0) * h);
    for (int x = x0; x < x1; ++x) {
      emit(false, static_cast<uint64_t>(y0));
      for (int y = y0; y < y1; ++y) {
        const uint8_t v = mask[static_cast<size_t>(y - offset_y) * static_cast<size_t>(mask_width) +
                               static_cast<size_t>(x - offset_x)];
        emit(v != 0, 1);
      }
      emit(false, static_cast<uint64_t>(image_height - y1));
    }
    emit(false, static_cast<uint64_t>(image_width - x1) * h);
  }
  counts.push_back(run);
  return counts;
}

// Each number becomes groups of five bits, lowest first, with 0x20 marking that more follow: 40
// gives 8 with the mark, then 1, written "X1".
std::string coco_rle_string(const std::vector<uint64_t>& counts) {
  std::string text;
  for (size_t i = 0; i < counts.size(); ++i) {
    // Counts of an image fit 63 bits, so do their differences.
    int64_t x = static_cast<int64_t>(counts[i]);
    // From the fourth count on, only the difference from the previous run of the same value is
    // stored, which may be negative.
    if (i > 2) x -= static_cast<int64_t>(counts[i - 2]);
    for (bool more = true; more;) {
      int c = static_cast<int>(x & 0x1f);
      x >>= 5;  // arithmetic: the sign stays
      // Bit 0x10 of the last group is the sign, so 16 needs a second group of 0 or it would read
      // as -16.
      more = (c & 0x10) != 0 ? x != -1 : x != 0;
      if (more) c |= 0x20;
      text.push_back(static_cast<char>(c + 48));
    }
  }
  return text;
}

// Counts set pixels of the object's own mask, without clipping to the image as coco_rle_counts
// does.
uint64_t mask_area(const vantra_object& obj) {
  if (obj.mask_data == nullptr || obj.mask_width <= 0 || obj.mask_height <= 0) return 0;
  const size_t n = static_cast<size_t>(obj.mask_width) * static_cast<size_t>(obj.mask_height);
  uint64_t area = 0;
  for (size_t i = 0; i < n; ++i) area += obj.mask_data[i] != 0 ? 1 : 0;
  return area;
}

}  // namespace seg_tool
