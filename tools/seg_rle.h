// Masks of vantra-seg's results as COCO run-length counts, and their areas.
#ifndef VANTRA_TOOLS_SEG_RLE_H
#define VANTRA_TOOLS_SEG_RLE_H

#include <cstdint>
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

// Non-zero bytes of the object's mask.
uint64_t mask_area(const vantra_object& obj);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_RLE_H
