// vantra-seg --check: one image through both mask paths of the library, compared field by
// field and mask byte by mask byte.
#ifndef VANTRA_TOOLS_SEG_CHECK_H
#define VANTRA_TOOLS_SEG_CHECK_H

#include <string>

#include "vantra.h"

namespace seg_tool {

// Runs the image once on the fast path and once with VANTRA_DECODE=reference (the
// variable is put back as it was) and compares the two results, timings aside. Returns
// an empty string when every field and mask byte agrees, else what differs first.
std::string check_mask_paths(vantra_context* context, const vantra_image& image, int* objects);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_CHECK_H
