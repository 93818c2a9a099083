// What vantra-seg makes of a result's masks and boxes besides overlays and JSON: outlines
// as polygons, YOLO segmentation label lines, and the rectangles and folder names of
// per-object crops.
#ifndef VANTRA_TOOLS_SEG_SHAPES_H
#define VANTRA_TOOLS_SEG_SHAPES_H

#include <cstdint>
#include <string>
#include <vector>

#include "vantra.h"

namespace seg_tool {

// The outlines of an object's mask (vantra_mask_polygons), each as x1, y1, x2, y2, ... in
// image pixels; none for an object without a mask or when the library refuses it.
std::vector<std::vector<int32_t>> object_polygons(const vantra_object& obj);

// The label file of one image in the YOLO segmentation format: a line "class x1 y1 x2 y2
// ..." per object, its largest outline (by area) normalised by the image's size to 0..1
// with six decimals; objects whose outline has fewer than three points are left out.
std::string yolo_segment_text(const vantra_result& r, int width, int height);

struct CropRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The object's box widened to whole pixels and clipped to the image; empty when nothing
// of it lies inside.
CropRect crop_rect(const vantra_object& obj, int width, int height);

// A label as a folder name: "/" and control bytes become "_", and "", "." and ".." become "_".
std::string crop_folder_name(const std::string& label);

}  // namespace seg_tool

#endif  // VANTRA_TOOLS_SEG_SHAPES_H
