// The overlay of vantra-seg: masks, outlines, boxes and labels drawn onto the image.
#ifndef VANTRA_TOOLS_SEG_OVERLAY_H
#define VANTRA_TOOLS_SEG_OVERLAY_H

#include <cstdint>
#include <string>
#include <vector>

#include "vantra.h"

namespace seg_tool {

// The most bytes of a label the overlay draws, as many as a result record's label holds.
constexpr size_t kOverlayLabelBytes = 63;

// The first kOverlayLabelBytes bytes of a label, cut back to the start of a UTF-8 sequence
// that would not fit whole.
std::string overlay_label(const std::string& label);

// Draws the objects onto an image of 3 bytes per pixel, R, G, B (or B, G, R with `bgr`),
// rows `stride` bytes apart (0: packed), as vantra_draw_result does in the `style` given
// (null: the defaults), each labelled with labels[i] (see overlay_label) in place of its
// label field when given; false when the library refused the image or the style.
bool draw_overlay(uint8_t* pixels, int width, int height, const vantra_result& r,
                  const std::vector<std::string>& labels, bool bgr = false, size_t stride = 0,
                  const vantra_draw_params* style = nullptr);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_OVERLAY_H
