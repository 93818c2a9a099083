// The outer outlines of a mask's parts, as polygons in image pixels, through OpenCV's border
// following.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vantra.h"

namespace {

bool record_ok(const vantra_polygons* p) { return p->struct_size >= sizeof(vantra_polygons) && p->version == 1; }

void clear_counts(vantra_polygons* p) {
  p->polygon_count = 0;
  p->point_count = 0;
  p->points = nullptr;
  p->sizes = nullptr;
  std::memset(p->reserved, 0, sizeof p->reserved);
}

int outline(const uint8_t* mask, int32_t width, int32_t height, size_t stride, int32_t offset_x, int32_t offset_y,
            vantra_polygons* out) {
  // A one-pixel frame of zeros around the mask, so that parts touching its edges are
  // followed like any other; the offset takes the frame back out.
  cv::Mat binary = cv::Mat::zeros(height + 2, width + 2, CV_8UC1);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = mask + static_cast<size_t>(y) * stride;
    uint8_t* dst = binary.ptr<uint8_t>(y + 1) + 1;
    for (int32_t x = 0; x < width; ++x) dst[x] = row[x] != 0 ? 1 : 0;
  }
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE,
                   cv::Point(offset_x - 1, offset_y - 1));
  // Each outline starts at its topmost-leftmost point, where the raster scan met it; order
  // the outlines by that point.
  std::sort(contours.begin(), contours.end(), [](const std::vector<cv::Point>& a, const std::vector<cv::Point>& b) {
    return a[0].y != b[0].y ? a[0].y < b[0].y : a[0].x < b[0].x;
  });
  size_t total = 0;
  for (const auto& c : contours) total += c.size();
  if (contours.size() > static_cast<size_t>(INT32_MAX) || total > static_cast<size_t>(INT32_MAX / 2)) return -2;
  int32_t* sizes = static_cast<int32_t*>(std::malloc(std::max<size_t>(1, contours.size()) * sizeof(int32_t)));
  int32_t* points = static_cast<int32_t*>(std::malloc(std::max<size_t>(1, total) * 2 * sizeof(int32_t)));
  if (sizes == nullptr || points == nullptr) {
    std::free(sizes);
    std::free(points);
    return -2;
  }
  size_t k = 0;
  for (size_t i = 0; i < contours.size(); ++i) {
    sizes[i] = static_cast<int32_t>(contours[i].size());
    for (const cv::Point& p : contours[i]) {
      points[k++] = p.x;
      points[k++] = p.y;
    }
  }
  out->polygon_count = static_cast<int32_t>(contours.size());
  out->point_count = static_cast<int32_t>(total);
  out->points = points;
  out->sizes = sizes;
  return 0;
}

}  // namespace

extern "C" {

int vantra_mask_polygons(const uint8_t* mask, int32_t width, int32_t height, int32_t stride, int32_t offset_x,
                         int32_t offset_y, vantra_polygons* polygons) {
  if (polygons == nullptr || !record_ok(polygons)) return VANTRA_ERR_ARGUMENT;
  clear_counts(polygons);
  if (width < 0 || height < 0) return VANTRA_ERR_ARGUMENT;
  if (width == 0 || height == 0) return VANTRA_OK;
  if (mask == nullptr || (stride > 0 && stride < width) || width > INT32_MAX - 2 || height > INT32_MAX - 2)
    return VANTRA_ERR_ARGUMENT;
  // The frame's coordinates stay within int: the mask's far corner must too.
  if (static_cast<int64_t>(offset_x) + width > INT32_MAX || static_cast<int64_t>(offset_y) + height > INT32_MAX ||
      static_cast<int64_t>(offset_x) - 1 < INT32_MIN || static_cast<int64_t>(offset_y) - 1 < INT32_MIN)
    return VANTRA_ERR_ARGUMENT;
  const size_t row_bytes = stride > 0 ? static_cast<size_t>(stride) : static_cast<size_t>(width);
  try {
    return outline(mask, width, height, row_bytes, offset_x, offset_y, polygons);
  } catch (const std::bad_alloc&) {
    return -2;
  } catch (const cv::Exception&) {
    return -2;
  }
}

void vantra_polygons_free(vantra_polygons* polygons) {
  if (polygons == nullptr) return;
  std::free(const_cast<int32_t*>(polygons->points));
  std::free(const_cast<int32_t*>(polygons->sizes));
  polygons->points = nullptr;
  polygons->sizes = nullptr;
  polygons->polygon_count = 0;
  polygons->point_count = 0;
}

}  // extern "C"
