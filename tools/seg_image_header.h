// The size an image file declares, read from its header without decoding it, so that an
// image beyond the pixel budget (utils/image_budget.h) is refused before any memory is
// spent on it.
#ifndef VANTRA_TOOLS_SEG_IMAGE_HEADER_H
#define VANTRA_TOOLS_SEG_IMAGE_HEADER_H

#include <cstdint>
#include <string>

namespace seg_tool {

// Width and height from the header of a PNG file (its IHDR chunk) or a JPEG file (its
// first frame header), told apart by their content; false for anything else or a header
// that cannot be read, which the decoder then refuses with its own reason.
bool read_image_header_size(const std::string& path, uint32_t* width, uint32_t* height);

// The reason to refuse a width x height image when it has more pixels than `budget`:
// "is 26700x26700 (712890000 pixels), more than the 200000000 pixels an image may have
// (VANTRA_MAX_IMAGE_PIXELS)"; empty when it fits.
std::string pixel_budget_refusal(uint32_t width, uint32_t height, uint64_t budget);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_IMAGE_HEADER_H
