// The overlay of vantra-seg: masks, outlines, boxes and labels drawn onto the image.
#ifndef VANTRA_TOOLS_SEG_OVERLAY_H
#define VANTRA_TOOLS_SEG_OVERLAY_H

#include <cstdint>
#include <string>
#include <vector>

#include "vantra.h"

namespace seg_tool {

// Draws the objects onto an image of 3 bytes per pixel, R, G, B (or B, G, R with `bgr`),
// rows `stride` bytes apart (0: packed): every mask is tinted half-and-half with its class
// colour and outlined in white, then each box is drawn in the class colour and labelled
// with its label and score.
void draw_overlay(uint8_t* pixels, int width, int height, const vantra_result& r,
                  const std::vector<std::string>& labels, bool bgr = false, size_t stride = 0);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_OVERLAY_H
