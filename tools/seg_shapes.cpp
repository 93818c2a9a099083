// Outlines, YOLO segmentation labels and crop rectangles of vantra-seg's results.
#include "tools/seg_shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace seg_tool {

// Turns an object's mask and box into outlines, label lines and crop rectangles. The label text is
// built from the polygons of object_polygons: the largest by area_of is kept, and its coordinates
// are scaled and clamped by unit. Failures are not reported separately; an unusable mask gives no
// polygons, and an unusable box gives the default rectangle of size zero.
std::vector<std::vector<int32_t>> object_polygons(const vantra_object& obj) {
  std::vector<std::vector<int32_t>> out;
  if (obj.mask_data == nullptr || obj.mask_width <= 0 || obj.mask_height <= 0) return out;
  vantra_polygons p;
  std::memset(&p, 0, sizeof p);
  p.struct_size = sizeof p;
  p.version = 1;
  if (vantra_mask_polygons(obj.mask_data, obj.mask_width, obj.mask_height, obj.mask_stride, obj.mask_offset_x,
                           obj.mask_offset_y, &p) != VANTRA_OK)
    return out;
  // The points of all polygons lie in one flat array and sizes[i] counts points, not numbers:
  // sizes of 4 and 3 take 8 values, then the next 6. They are copied out before the library's
  // memory is freed.
  const int32_t* pt = p.points;
  for (int i = 0; i < p.polygon_count; ++i) {
    out.emplace_back(pt, pt + 2 * static_cast<size_t>(p.sizes[i]));
    pt += 2 * static_cast<size_t>(p.sizes[i]);
  }
  vantra_polygons_free(&p);
  return out;
}

namespace {

// Shoelace sum; the modulo closes the outline, and fabs makes the direction of travel irrelevant.
// Corners (0,0), (4,0), (4,3), (0,3) sum to 24, so the area is 12.
double area_of(const std::vector<int32_t>& xy) {
  const size_t n = xy.size() / 2;
  double twice = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    twice += static_cast<double>(xy[2 * i]) * xy[2 * j + 1] - static_cast<double>(xy[2 * j]) * xy[2 * i + 1];
  }
  return std::fabs(twice) / 2.0;
}

double unit(double v) { return std::max(0.0, std::min(1.0, v)); }

}  // namespace

std::string yolo_segment_text(const vantra_result& r, int width, int height) {
  std::string text;
  const int count = std::max(0, std::min(r.object_count, VANTRA_MAX_OBJECTS));
  if (width <= 0 || height <= 0) return text;
  for (int i = 0; i < count; ++i) {
    const std::vector<std::vector<int32_t>> polygons = object_polygons(r.objects[i]);
    const std::vector<int32_t>* best = nullptr;
    // Below any real area, so that an outline of area 0 can still be chosen; on a tie the first
    // one stays.
    double best_area = -1.0;
    for (const auto& p : polygons) {
      if (p.size() < 6) continue;
      const double a = area_of(p);
      if (a > best_area) {
        best_area = a;
        best = &p;
      }
    }
    if (best == nullptr) continue;
    text += std::to_string(r.objects[i].class_id);
    char number[32];
    for (size_t k = 0; k < best->size(); k += 2) {
      std::snprintf(number, sizeof number, " %.6f", unit(static_cast<double>((*best)[k]) / width));
      text += number;
      std::snprintf(number, sizeof number, " %.6f", unit(static_cast<double>((*best)[k + 1]) / height));
      text += number;
    }
    text += '\n';
  }
  return text;
}

CropRect crop_rect(const vantra_object& obj, int width, int height) {
  CropRect c;
  if (!std::isfinite(obj.box_x) || !std::isfinite(obj.box_y) || !std::isfinite(obj.box_w) || !std::isfinite(obj.box_h))
    return c;
  const double x0 = std::max(0.0, std::floor(static_cast<double>(obj.box_x)));
  const double y0 = std::max(0.0, std::floor(static_cast<double>(obj.box_y)));
  // The far edge is rounded up from the unrounded sum: x 10.5 with width 5.25 ends at 15.75, so
  // columns 10 to 15 are kept, a width of 6.
  const double x1 = std::min(static_cast<double>(width), std::ceil(static_cast<double>(obj.box_x) + obj.box_w));
  const double y1 = std::min(static_cast<double>(height), std::ceil(static_cast<double>(obj.box_y) + obj.box_h));
  if (x1 <= x0 || y1 <= y0) return c;
  c.x = static_cast<int>(x0);
  c.y = static_cast<int>(y0);
  c.width = static_cast<int>(x1 - x0);
  c.height = static_cast<int>(y1 - y0);
  return c;
}

std::string crop_folder_name(const std::string& label) {
  std::string name = label;
  for (char& ch : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control bytes
    // without this cast.
    const unsigned char u = static_cast<unsigned char>(ch);
    if (ch == '/' || u < 0x20 || u == 0x7F) ch = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "_";
  return name;
}

}  // namespace seg_tool
