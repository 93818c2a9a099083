// The tests' own reading of COCO compressed run-length strings, written from the format
// (not from the tool's encoder) so that the two check each other.
#ifndef VANTRA_TESTS_SEG_TOOL_COCO_RLE_DECODER_H
#define VANTRA_TESTS_SEG_TOOL_COCO_RLE_DECODER_H

#include <cstdint>
#include <string>
#include <vector>

namespace seg_tool_test {

// Each number is a run of characters c (48 to 111): its low five bits hold the next five
// bits of the number from the lowest up, bit 0x20 says another character follows, and in
// the last character bit 0x10 is the sign, extended over the bits above. From the fourth
// number on the value is a difference to the count two before. False for a character
// outside the range, a number cut off, or a count that comes out negative.
inline bool decode_coco_rle(const std::string& text, std::vector<uint64_t>* counts) {
  std::vector<int64_t> out;
  size_t p = 0;
  while (p < text.size()) {
    uint64_t bits = 0;
    int shift = 0;
    for (;;) {
      if (p >= text.size() || shift > 55) return false;  // more than 60 bits: not a count
      const int c = static_cast<unsigned char>(text[p++]) - 48;
      if (c < 0 || c > 63) return false;
      bits |= static_cast<uint64_t>(c & 0x1f) << shift;
      shift += 5;
      if ((c & 0x20) == 0) {
        if ((c & 0x10) != 0) bits |= ~uint64_t{0} << shift;
        break;
      }
    }
    int64_t value = static_cast<int64_t>(bits);
    if (out.size() > 2) value += out[out.size() - 2];
    if (value < 0) return false;
    out.push_back(value);
  }
  counts->assign(out.begin(), out.end());
  return true;
}

}  // namespace seg_tool_test

#endif  // VANTRA_TESTS_SEG_TOOL_COCO_RLE_DECODER_H
