// Drawing of vantra-seg's overlay with OpenCV's imgproc.
#include "tools/seg_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace seg_tool {
namespace {

// Distinct colours, R, G, B (reversed for B, G, R images); class c gets entry c modulo the
// count.
cv::Scalar class_color(int class_id, bool bgr) {
  static const uint8_t kPalette[][3] = {
      {230, 25, 75},  {60, 180, 75},  {0, 130, 200}, {245, 130, 48}, {145, 30, 180},
      {70, 200, 200}, {240, 50, 230}, {160, 200, 40}, {250, 190, 190}, {0, 128, 128},
      {170, 110, 40}, {128, 0, 0}};
  constexpr int kCount = sizeof kPalette / sizeof kPalette[0];
  const int k = ((class_id % kCount) + kCount) % kCount;
  const uint8_t* p = kPalette[k];
  return bgr ? cv::Scalar(p[2], p[1], p[0]) : cv::Scalar(p[0], p[1], p[2]);
}

// The length of the UTF-8 sequence that `lead` starts; 1 for a byte that starts none.
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string overlay_label(const std::string& label) {
  if (label.size() <= kOverlayLabelBytes) return label;
  auto byte = [&label](size_t i) { return static_cast<unsigned char>(label[i]); };
  // A continuation byte just past the cut: its sequence began before, at `start`.
  size_t start = kOverlayLabelBytes;
  for (int back = 0; back < 3 && start > 0 && (byte(start) & 0xC0) == 0x80; ++back) --start;
  const bool splits = start < kOverlayLabelBytes && (byte(start) & 0xC0) == 0xC0 &&
                      start + sequence_length(byte(start)) > kOverlayLabelBytes;
  return label.substr(0, splits ? start : kOverlayLabelBytes);
}

void draw_overlay(uint8_t* pixels, int width, int height, const vantra_result& r,
                  const std::vector<std::string>& labels, bool bgr, size_t stride) {
  cv::Mat img(height, width, CV_8UC3, pixels, stride == 0 ? static_cast<size_t>(cv::Mat::AUTO_STEP) : stride);
  const int count = std::max(0, std::min(r.object_count, VANTRA_MAX_OBJECTS));
  for (int i = 0; i < count; ++i) {
    const vantra_object& obj = r.objects[i];
    if (obj.mask_data == nullptr) continue;
    const cv::Scalar c = class_color(obj.class_id, bgr);
    for (int y = 0; y < obj.mask_height; ++y) {
      const int iy = obj.mask_offset_y + y;
      if (iy < 0 || iy >= height) continue;
      const uint8_t* row = obj.mask_data + static_cast<size_t>(y) * static_cast<size_t>(obj.mask_width);
      for (int x = 0; x < obj.mask_width; ++x) {
        const int ix = obj.mask_offset_x + x;
        if (row[x] == 0 || ix < 0 || ix >= width) continue;
        uint8_t* px = img.ptr<uint8_t>(iy) + 3 * ix;
        for (int ch = 0; ch < 3; ++ch) px[ch] = static_cast<uint8_t>((px[ch] + static_cast<int>(c[ch])) / 2);
      }
    }
  }
  const double font_scale = std::max(0.4, std::min(width, height) / 800.0);
  const int thickness = std::max(1, static_cast<int>(std::lround(font_scale * 1.5)));
  const int font = cv::FONT_HERSHEY_SIMPLEX;
  for (int i = 0; i < count; ++i) {
    const vantra_object& obj = r.objects[i];
    const cv::Scalar c = class_color(obj.class_id, bgr);
    const int x0 = static_cast<int>(obj.box_x);
    const int y0 = static_cast<int>(obj.box_y);
    const int x1 = static_cast<int>(obj.box_x + obj.box_w);
    const int y1 = static_cast<int>(obj.box_y + obj.box_h);
    if (obj.mask_data != nullptr && obj.mask_width > 0 && obj.mask_height > 0) {
      // The mask's outline, so that its fit to the object shows whatever the colours.
      cv::Mat mask = cv::Mat(obj.mask_height, obj.mask_width, CV_8UC1,
                             const_cast<uint8_t*>(obj.mask_data)).clone();
      std::vector<std::vector<cv::Point>> contours;
      cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE,
                       cv::Point(obj.mask_offset_x, obj.mask_offset_y));
      cv::drawContours(img, contours, -1, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
    }
    cv::rectangle(img, cv::Point(x0, y0), cv::Point(x1 - 1, y1 - 1), c, thickness);

    char score[32];
    std::snprintf(score, sizeof score, " %.2f", static_cast<double>(obj.score));
    const std::string text =
        overlay_label(i < static_cast<int>(labels.size()) ? labels[i] : std::string(obj.label, strnlen(obj.label, sizeof obj.label))) + score;
    int baseline = 0;
    const cv::Size ts = cv::getTextSize(text, font, font_scale, thickness, &baseline);
    const int pad = 3;
    const int tw = ts.width + 2 * pad;
    const int th = ts.height + baseline + 2 * pad;
    // Above the box when there is room, else just inside its top edge.
    int tx = std::max(0, std::min(x0, width - tw));
    int ty = y0 - th >= 0 ? y0 - th : std::max(0, y0);
    cv::rectangle(img, cv::Rect(tx, ty, tw, th), c, cv::FILLED);
    const cv::Scalar rgb = bgr ? cv::Scalar(c[2], c[1], c[0]) : c;
    const double luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    const cv::Scalar ink = luma > 150 ? cv::Scalar(0, 0, 0) : cv::Scalar(255, 255, 255);
    cv::putText(img, text, cv::Point(tx + pad, ty + pad + ts.height), font, font_scale, ink, thickness,
                cv::LINE_AA);
  }
}

}  // namespace seg_tool
