// Masks of vantra-seg's results as COCO run-length counts, plain and compressed, and their
// areas.
#ifndef VANTRA_TOOLS_SEG_RLE_H
#define VANTRA_TOOLS_SEG_RLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "vantra.h"

namespace seg_tool {

// COCO run-length counts of one object's mask over the whole image: column-major
// (down each column, columns left to right), alternating runs that start with a run of
// zeros (possibly empty). Mask bytes that are non-zero are inside; parts of the mask
// rectangle outside the image are ignored.
std::vector<uint64_t> coco_rle_counts(const uint8_t* mask, int mask_width, int mask_height,
                                      int offset_x, int offset_y, int image_width,
                                      int image_height);

// The counts as the compressed string of COCO results files: each count, from the fourth
// on as its difference to the count two before it (the first three as they are), written
// in 5-bit groups from the lowest up as a signed number, each group with 0x20 set when
// more follow, plus 48 (characters '0' to 'o'). A group ends the number when the rest is
// its sign extension: all zeros (bit 0x10 clear) or all ones (bit 0x10 set).
std::string coco_rle_string(const std::vector<uint64_t>& counts);

// Non-zero bytes of the object's mask.
uint64_t mask_area(const vantra_object& obj);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_RLE_H
