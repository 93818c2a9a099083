// A result drawn onto its image with OpenCV's imgproc: tinted and outlined masks, boxes,
// labels with scores and track ids, and track trails.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vantra.h"

namespace {

// Draws straight into the caller's three-byte-per-pixel buffer through a cv::Mat that wraps it.
// The two drawing entry points first validate the image and their own arguments, then draw inside
// a try block so that OpenCV errors and failed allocations come back as an error code. Colours
// come from one palette lookup already in the image's channel order, and a trail given a positive
// track id as its key matches that track's box. The image's shorter side sets the font size and
// the default line width.
constexpr int kMaxLineWidth = 64;
constexpr size_t kLabelBytes = 63;

// Distinct colours, R, G, B (reversed for B, G, R images); key k gets entry k modulo the
// count.
cv::Scalar key_color(int key, bool bgr) {
  static const uint8_t kPalette[][3] = {
      {230, 25, 75},  {60, 180, 75},  {0, 130, 200}, {245, 130, 48}, {145, 30, 180},
      {70, 200, 200}, {240, 50, 230}, {160, 200, 40}, {250, 190, 190}, {0, 128, 128},
      {170, 110, 40}, {128, 0, 0}};
  constexpr int kCount = sizeof kPalette / sizeof kPalette[0];
  // The second modulo keeps negative keys in range, since C++ remainders take the sign of the key:
  // -1 gives -1, then 11, the last entry, while 12 wraps to 0.
  const int k = ((key % kCount) + kCount) % kCount;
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

// At most kLabelBytes of a label field, cut back to the start of a UTF-8 sequence that
// would not fit whole.
std::string label_text(const char* label, size_t field_size) {
  // Looks one byte past the limit, so that a label of exactly 63 bytes can be told from a longer
  // one. The field size bounds the scan, so the label need not be terminated.
  const size_t n = strnlen(label, std::min(field_size, kLabelBytes + 1));
  if (n <= kLabelBytes) return std::string(label, n);
  auto byte = [label](size_t i) { return static_cast<unsigned char>(label[i]); };
  // A continuation byte just past the cut: its sequence began before, at `start`.
  size_t start = kLabelBytes;
  // Steps back at most three bytes, the most continuation bytes a sequence can have. Malformed
  // text therefore cannot push the cut far back.
  for (int back = 0; back < 3 && start > 0 && (byte(start) & 0xC0) == 0x80; ++back) --start;
  // A three-byte character starting at byte 62 would end at 65, past 63, so the text is cut to 62
  // bytes. If byte 63 itself starts a character, nothing is split and all 63 bytes stay.
  const bool splits =
      start < kLabelBytes && (byte(start) & 0xC0) == 0xC0 && start + sequence_length(byte(start)) > kLabelBytes;
  return std::string(label, splits ? start : kLabelBytes);
}

bool image_ok(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t format, size_t* step) {
  // The width limit keeps a packed row's byte count, three per pixel, within int.
  if (pixels == nullptr || width <= 0 || height <= 0 || width > INT_MAX / 3) return false;
  if (format != VANTRA_PIXEL_RGB888 && format != VANTRA_PIXEL_BGR888) return false;
  // A stride of zero or less selects tightly packed rows; a positive one must hold at least a full
  // row. The step is written only on success.
  const size_t packed = static_cast<size_t>(width) * 3;
  if (stride > 0 && static_cast<size_t>(stride) < packed) return false;
  *step = stride > 0 ? static_cast<size_t>(stride) : packed;
  return true;
}

// The size of the label font and the default line width, from the image's size.
double font_scale_for(int width, int height) { return std::max(0.4, std::min(width, height) / 800.0); }
// A 1920x1080 image gives scale 1.35 and thickness 2; a short side below 320 gets the minimum
// scale 0.4 and thickness 1.
int default_thickness(double font_scale) { return std::max(1, static_cast<int>(std::lround(font_scale * 1.5))); }

void tint_mask(cv::Mat& img, const vantra_object& obj, const cv::Scalar& c) {
  const int width = img.cols;
  const int height = img.rows;
  for (int y = 0; y < obj.mask_height; ++y) {
    // The sum is taken in 64 bits so that an extreme offset cannot overflow before the bounds
    // test. Mask parts outside the image are skipped.
    const int64_t iy = static_cast<int64_t>(obj.mask_offset_y) + y;
    if (iy < 0 || iy >= height) continue;
    const uint8_t* row = obj.mask_data + static_cast<size_t>(y) * static_cast<size_t>(obj.mask_width);
    for (int x = 0; x < obj.mask_width; ++x) {
      const int64_t ix = static_cast<int64_t>(obj.mask_offset_x) + x;
      if (row[x] == 0 || ix < 0 || ix >= width) continue;
      uint8_t* px = img.ptr<uint8_t>(static_cast<int>(iy)) + 3 * ix;
      // An even blend of pixel and colour, rounded down: 100 under 230 becomes 165. The colour
      // must already be in the image's channel order.
      for (int ch = 0; ch < 3; ++ch) px[ch] = static_cast<uint8_t>((px[ch] + static_cast<int>(c[ch])) / 2);
    }
  }
}

void outline_mask(cv::Mat& img, const vantra_object& obj) {
  // The mask's outline, so that its fit to the object shows whatever the colours.
  cv::Mat mask = cv::Mat(obj.mask_height, obj.mask_width, CV_8UC1, const_cast<uint8_t*>(obj.mask_data)).clone();
  std::vector<std::vector<cv::Point>> contours;
  // Works on the cloned mask, so the caller's const data is not written. The offset moves contour
  // points from mask to image coordinates, and only outer contours are taken, so holes get no
  // outline.
  cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE,
                   cv::Point(obj.mask_offset_x, obj.mask_offset_y));
  cv::drawContours(img, contours, -1, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
}

bool has_mask(const vantra_object& obj) {
  return obj.mask_data != nullptr && obj.mask_width > 0 && obj.mask_height > 0;
}

// Expects arguments already checked by the caller. When track_ids is set it must have an entry for
// each object drawn, as it is indexed in step with the objects.
int draw(cv::Mat& img, bool bgr, const vantra_result& r, const vantra_draw_params& p) {
  const int width = img.cols;
  const int height = img.rows;
  const int count = std::max(0, std::min(r.object_count, VANTRA_MAX_OBJECTS));
  auto color_of = [&](int i) {
    // Only positive track ids count; any other value falls back to the class id for the colour.
    const int track = p.track_ids != nullptr ? p.track_ids[i] : 0;
    return key_color(track > 0 ? track : r.objects[i].class_id, bgr);
  };
  // All tints go on before any outline, box or label, so that one object's mask cannot tint over
  // another's annotations.
  if (p.hide_masks == 0) {
    for (int i = 0; i < count; ++i) {
      if (has_mask(r.objects[i])) tint_mask(img, r.objects[i], color_of(i));
    }
  }
  const double font_scale = font_scale_for(width, height);
  const int thickness = default_thickness(font_scale);
  const int font = cv::FONT_HERSHEY_SIMPLEX;
  for (int i = 0; i < count; ++i) {
    const vantra_object& obj = r.objects[i];
    const cv::Scalar c = color_of(i);
    // Boxes far outside the image are drawn clipped: keep the corners within int.
    auto coord = [](double v) { return static_cast<int>(std::max(-1e6, std::min(1e6, std::isfinite(v) ? v : 0.0))); };
    const int x0 = coord(obj.box_x);
    const int y0 = coord(obj.box_y);
    // The far corner is exclusive: x 10 with width 20 gives 30, and the box is drawn to column 29.
    // Non-finite coordinates become 0.
    const int x1 = coord(obj.box_x + obj.box_w);
    const int y1 = coord(obj.box_y + obj.box_h);
    if (p.hide_masks == 0 && has_mask(obj)) outline_mask(img, obj);
    // Width 3 runs k from -1 to 1 and width 4 from -1 to 2, so an even width puts its extra pixel
    // outside the box.
    if (p.hide_boxes == 0 && p.line_width > 0) {
      // Exactly line_width pixels: nested one-pixel outlines around the box's own.
      for (int k = -(p.line_width - 1) / 2; k <= p.line_width / 2; ++k)
        cv::rectangle(img, cv::Point(x0 - k, y0 - k), cv::Point(x1 - 1 + k, y1 - 1 + k), c, 1);
    } else if (p.hide_boxes == 0) {
      cv::rectangle(img, cv::Point(x0, y0), cv::Point(x1 - 1, y1 - 1), c, thickness);
    }
    if (p.hide_labels != 0) continue;

    std::string text;
    if (p.track_ids != nullptr && p.track_ids[i] > 0) text = "id:" + std::to_string(p.track_ids[i]) + " ";
    text += label_text(obj.label, sizeof obj.label);
    if (p.hide_scores == 0) {
      char score[32];
      std::snprintf(score, sizeof score, " %.2f", static_cast<double>(obj.score));
      text += score;
    }
    int baseline = 0;
    const cv::Size ts = cv::getTextSize(text, font, font_scale, thickness, &baseline);
    const int pad = 3;
    const int tw = ts.width + 2 * pad;
    const int th = ts.height + baseline + 2 * pad;
    // Above the box when there is room, else just inside its top edge.
    int tx = std::max(0, std::min(x0, width - tw));
    // With th 20, a box top at 50 puts the label at 30, and a top at 10 leaves it at 10. A top
    // above the image gives 0.
    int ty = y0 - th >= 0 ? y0 - th : std::max(0, y0);
    cv::rectangle(img, cv::Rect(tx, ty, tw, th), c, cv::FILLED);
    // Undoes the channel swap, because the brightness weights below apply to red, green and blue
    // in that order.
    const cv::Scalar rgb = bgr ? cv::Scalar(c[2], c[1], c[0]) : c;
    const double luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    // Dark ink on light fills: (250, 190, 190) has a brightness near 208 and gets black, (230, 25,
    // 75) near 92 gets white.
    const cv::Scalar ink = luma > 150 ? cv::Scalar(0, 0, 0) : cv::Scalar(255, 255, 255);
    // putText takes the left end of the text's baseline, not its top corner, hence the added text
    // height. Descenders use the baseline space counted in th.
    cv::putText(img, text, cv::Point(tx + pad, ty + pad + ts.height), font, font_scale, ink, thickness, cv::LINE_AA);
  }
  return VANTRA_OK;
}

bool params_ok(const vantra_draw_params& p) {
  // A larger struct_size is accepted. Line width 0 is valid and means the default thickness.
  return p.struct_size >= sizeof(vantra_draw_params) && p.version == 1 && p.line_width >= 0 &&
         p.line_width <= kMaxLineWidth;
}

bool result_ok(const vantra_result& r) {
  const int count = std::max(0, std::min(r.object_count, VANTRA_MAX_OBJECTS));
  for (int i = 0; i < count; ++i) {
    const vantra_object& o = r.objects[i];
    // Negative mask sizes fail the call, while a null mask or a zero size passes and is later
    // skipped by has_mask.
    if (o.mask_data != nullptr && (o.mask_width < 0 || o.mask_height < 0)) return false;
  }
  return true;
}

}  // namespace

extern "C" {

void vantra_draw_default_params(vantra_draw_params* params) {
  if (params == nullptr) return;
  // Zero in every option means that masks, boxes, labels and scores are shown, no track ids are
  // used and the line width follows the image size.
  std::memset(params, 0, sizeof(*params));
  params->struct_size = sizeof(*params);
  params->version = 1;
}

int vantra_draw_result(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t format,
                       const vantra_result* result, const vantra_draw_params* params) {
  size_t step = 0;
  if (result == nullptr || !image_ok(pixels, width, height, stride, format, &step) || !result_ok(*result))
    return VANTRA_ERR_ARGUMENT;
  vantra_draw_params p;
  vantra_draw_default_params(&p);
  if (params != nullptr) {
    // Checked before the copy, so the struct is known to be large enough to be read whole.
    if (!params_ok(*params)) return VANTRA_ERR_ARGUMENT;
    p = *params;
  }
  try {
    // Wraps the caller's pixels without copying, so drawing changes them in place. An exception
    // midway can leave the image partly drawn.
    cv::Mat img(height, width, CV_8UC3, pixels, step);
    return draw(img, format == VANTRA_PIXEL_BGR888, *result, p);
  } catch (const cv::Exception&) {
    return VANTRA_ERR_ARGUMENT;
  } catch (const std::bad_alloc&) {
    return VANTRA_ERR_ARGUMENT;
  }
}

int vantra_draw_trail(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t format,
                      const float* points, int32_t point_count, int32_t color_key, int32_t line_width) {
  size_t step = 0;
  // A null points pointer is accepted when the count is 0; the call then succeeds and leaves the
  // image unchanged.
  if (!image_ok(pixels, width, height, stride, format, &step) || point_count < 0 ||
      (points == nullptr && point_count > 0) || line_width < 0 || line_width > kMaxLineWidth)
    return VANTRA_ERR_ARGUMENT;
  try {
    cv::Mat img(height, width, CV_8UC3, pixels, step);
    const int thickness = line_width > 0 ? line_width : default_thickness(font_scale_for(width, height));
    const cv::Scalar c = key_color(color_key, format == VANTRA_PIXEL_BGR888);
    std::vector<cv::Point> line;
    for (int32_t i = 0; i < point_count; ++i) {
      const float x = points[2 * i];
      const float y = points[2 * i + 1];
      // Points hold x, y pairs. A non-finite point is dropped without breaking the trail: its
      // neighbours are joined directly.
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      // Clamped before rounding so that the conversion to int stays in range.
      line.emplace_back(static_cast<int>(std::lround(std::max(-1e6f, std::min(1e6f, x)))),
                        static_cast<int>(std::lround(std::max(-1e6f, std::min(1e6f, y)))));
    }
    // A single point has no segment to draw, so it becomes a dot: thickness 5 gives radius 2, and
    // the radius is at least 1.
    if (line.size() == 1) cv::circle(img, line[0], std::max(1, thickness / 2), c, cv::FILLED, cv::LINE_8);
    if (line.size() > 1) cv::polylines(img, line, false, c, thickness, cv::LINE_8);
    return VANTRA_OK;
  } catch (const cv::Exception&) {
    return VANTRA_ERR_ARGUMENT;
  } catch (const std::bad_alloc&) {
    return VANTRA_ERR_ARGUMENT;
  }
}

}  // extern "C"
