// A result as shapes and pictures: mask outlines as polygons (filled back they give the
// mask), and the drawing of masks, boxes, labels, track ids and trails onto an image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vantra.h"

namespace {

struct Mask {
  int w, h;
  std::vector<uint8_t> bytes;
  void set(int x, int y, uint8_t v = 255) { bytes[static_cast<size_t>(y) * w + x] = v; }
  bool at(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && bytes[static_cast<size_t>(y) * w + x] != 0; }
};

Mask blank(int w, int h) { return {w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, 0)}; }

vantra_polygons empty_record() {
  vantra_polygons p;
  std::memset(&p, 0, sizeof p);
  p.struct_size = sizeof p;
  p.version = 1;
  return p;
}

// The polygons filled back, each on its own and then together, on a canvas of the mask's
// size placed at the offset.
Mask fill_back(const vantra_polygons& p, int w, int h, int ox, int oy) {
  cv::Mat canvas = cv::Mat::zeros(h, w, CV_8UC1);
  const int32_t* pt = p.points;
  for (int i = 0; i < p.polygon_count; ++i) {
    std::vector<cv::Point> poly;
    for (int k = 0; k < p.sizes[i]; ++k, pt += 2) poly.emplace_back(pt[0] - ox, pt[1] - oy);
    cv::Mat one = cv::Mat::zeros(h, w, CV_8UC1);
    cv::fillPoly(one, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(255));
    canvas |= one;
  }
  Mask m = blank(w, h);
  std::memcpy(m.bytes.data(), canvas.data, m.bytes.size());
  return m;
}

TEST(MaskPolygons, FilledBackTheyGiveTheMask) {
  // Parts of every sort: a disc, an L touching the mask's edges, pixels joined only at a
  // corner (one part under 8-connectivity), a single pixel and a one-pixel line, with
  // values other than 255 inside.
  Mask disc = blank(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      if ((x - 20) * (x - 20) + (y - 15) * (y - 15) <= 100) disc.set(x, y, 200);
  Mask l_shape = blank(12, 10);
  for (int y = 0; y < 10; ++y) l_shape.set(0, y);
  for (int x = 0; x < 12; ++x) l_shape.set(x, 9, 1);
  Mask diagonal = blank(6, 6);
  for (int i = 0; i < 6; ++i) diagonal.set(i, i);
  Mask parts = blank(20, 8);
  parts.set(15, 1);
  for (int x = 2; x < 9; ++x) parts.set(x, 5);
  for (int y = 3; y < 7; ++y)
    for (int x = 11; x < 14; ++x) parts.set(x, y);
  const struct {
    const char* name;
    const Mask* mask;
    int parts;
  } cases[] = {{"disc", &disc, 1}, {"L", &l_shape, 1}, {"diagonal", &diagonal, 1}, {"parts", &parts, 3}};
  for (const auto& c : cases) {
    const int ox = 7, oy = -3;
    vantra_polygons p = empty_record();
    ASSERT_EQ(vantra_mask_polygons(c.mask->bytes.data(), c.mask->w, c.mask->h, 0, ox, oy, &p), 0) << c.name;
    EXPECT_EQ(p.polygon_count, c.parts) << c.name;
    int total = 0;
    for (int i = 0; i < p.polygon_count; ++i) total += p.sizes[i];
    EXPECT_EQ(total, p.point_count) << c.name;
    const Mask back = fill_back(p, c.mask->w, c.mask->h, ox, oy);
    for (int y = 0; y < c.mask->h; ++y)
      for (int x = 0; x < c.mask->w; ++x) ASSERT_EQ(back.at(x, y), c.mask->at(x, y)) << c.name << " at " << x << "," << y;
    vantra_polygons_free(&p);
    EXPECT_EQ(p.points, nullptr);
    EXPECT_EQ(p.point_count, 0);
  }
}

TEST(MaskPolygons, PointsStartTopLeftRunDownTheLeftSideAndPartsComeInRasterOrder) {
  // Two rectangles in a padded mask (stride 16): the lower-left one is found second. The
  // straight runs keep only their corners.
  std::vector<uint8_t> bytes(16 * 10, 0);
  for (int y = 1; y < 3; ++y)
    for (int x = 8; x < 12; ++x) bytes[y * 16 + x] = 255;
  for (int y = 5; y < 9; ++y)
    for (int x = 0; x < 3; ++x) bytes[y * 16 + x] = 255;
  bytes[0 * 16 + 13] = 255;  // beyond the width of 12: never read
  vantra_polygons p = empty_record();
  ASSERT_EQ(vantra_mask_polygons(bytes.data(), 12, 10, 16, 100, 200, &p), 0);
  ASSERT_EQ(p.polygon_count, 2);
  const std::vector<int32_t> got(p.points, p.points + 2 * p.point_count);
  EXPECT_EQ(got, (std::vector<int32_t>{108, 201, 108, 202, 111, 202, 111, 201,  //
                                       100, 205, 100, 208, 102, 208, 102, 205}));
  vantra_polygons_free(&p);
}

TEST(MaskPolygons, HolesAreFilledAndNothingGivesNoPolygons) {
  Mask ring = blank(9, 9);
  for (int y = 1; y < 8; ++y)
    for (int x = 1; x < 8; ++x)
      if (x < 3 || x > 5 || y < 3 || y > 5) ring.set(x, y);
  vantra_polygons p = empty_record();
  ASSERT_EQ(vantra_mask_polygons(ring.bytes.data(), 9, 9, 0, 0, 0, &p), 0);
  ASSERT_EQ(p.polygon_count, 1);
  const Mask back = fill_back(p, 9, 9, 0, 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(back.at(x, y), x >= 1 && x <= 7 && y >= 1 && y <= 7) << x << "," << y;
  vantra_polygons_free(&p);

  const Mask none = blank(5, 4);
  ASSERT_EQ(vantra_mask_polygons(none.bytes.data(), 5, 4, 0, 0, 0, &p), 0);
  EXPECT_EQ(p.polygon_count, 0);
  vantra_polygons_free(&p);
  ASSERT_EQ(vantra_mask_polygons(nullptr, 0, 0, 0, 0, 0, &p), 0);  // an object without a mask
  EXPECT_EQ(p.polygon_count, 0);
}

TEST(MaskPolygons, RefusesBadArguments) {
  const uint8_t px[4] = {255, 255, 255, 255};
  vantra_polygons p = empty_record();
  EXPECT_EQ(vantra_mask_polygons(px, 2, 2, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(vantra_mask_polygons(nullptr, 2, 2, 0, 0, 0, &p), -1);
  EXPECT_EQ(vantra_mask_polygons(px, -1, 2, 0, 0, 0, &p), -1);
  EXPECT_EQ(vantra_mask_polygons(px, 2, 2, 1, 0, 0, &p), -1);  // stride below the width
  EXPECT_EQ(vantra_mask_polygons(px, 2, 2, 0, INT32_MAX - 1, 0, &p), -1);
  vantra_polygons old = p;
  old.version = 2;
  EXPECT_EQ(vantra_mask_polygons(px, 2, 2, 0, 0, 0, &old), -1);
  old = p;
  old.struct_size = 32;
  EXPECT_EQ(vantra_mask_polygons(px, 2, 2, 0, 0, 0, &old), -1);
  vantra_polygons_free(nullptr);
}

// ---------------------------------------------------------------- drawing

// A grey 200 x 160 image with one object: class 2, box 40,30 80x60, a 20 x 20 mask at 60,50.
struct Scene {
  std::vector<uint8_t> mask = std::vector<uint8_t>(20 * 20, 255);
  std::unique_ptr<vantra_result> result{new vantra_result()};
  Scene() {
    vantra_object& o = result->objects[0];
    o.valid = 1;
    o.class_id = 2;
    std::snprintf(o.label, sizeof o.label, "triangle");
    o.score = 0.875f;
    o.box_x = 40;
    o.box_y = 30;
    o.box_w = 80;
    o.box_h = 60;
    o.mask_data = mask.data();
    o.mask_width = o.mask_height = o.mask_stride = 20;
    o.mask_offset_x = 60;
    o.mask_offset_y = 50;
    result->object_count = 1;
  }
};

constexpr int kW = 200, kH = 160;

std::vector<uint8_t> grey() { return std::vector<uint8_t>(kW * kH * 3, 100); }

const uint8_t* px(const std::vector<uint8_t>& img, int x, int y) { return &img[(static_cast<size_t>(y) * kW + x) * 3]; }

std::vector<uint8_t> drawn(const Scene& s, const vantra_draw_params* params, int format = VANTRA_PIXEL_RGB888) {
  std::vector<uint8_t> img = grey();
  EXPECT_EQ(vantra_draw_result(img.data(), kW, kH, 0, format, s.result.get(), params), 0);
  return img;
}

// Pixels changed inside a rectangle.
int changed(const std::vector<uint8_t>& img, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += px(img, x, y)[0] != 100 || px(img, x, y)[1] != 100 || px(img, x, y)[2] != 100;
  return n;
}

TEST(DrawResult, MaskTintedBoxInItsColourLabelAboveAndNothingElse) {
  Scene s;
  const std::vector<uint8_t> img = drawn(s, nullptr);
  // Class 2's colour is 0, 130, 200: the mask's inside is half grey, half that colour.
  const uint8_t* inside = px(img, 70, 60);
  EXPECT_EQ(std::vector<int>(inside, inside + 3), (std::vector<int>{50, 115, 150}));
  const uint8_t* edge = px(img, 60, 55);  // the mask's outline: white
  EXPECT_EQ(std::vector<int>(edge, edge + 3), (std::vector<int>{255, 255, 255}));
  const uint8_t* box = px(img, 40, 70);  // the box's left edge
  EXPECT_EQ(std::vector<int>(box, box + 3), (std::vector<int>{0, 130, 200}));
  EXPECT_GT(changed(img, 40, 0, 120, 30), 100);  // the label above the box
  EXPECT_EQ(changed(img, 0, 0, 40, kH), 0);      // left of the box, nothing
  EXPECT_EQ(changed(img, 42, 32, 58, 88), 0);    // inside the box, away from the mask
  EXPECT_EQ(changed(img, 121, 30, kW, kH), 0);  // right of the box, below the label
}

TEST(DrawResult, BgrImagesGetTheSameDrawingWithTheBytesReversed) {
  Scene s;
  const std::vector<uint8_t> rgb = drawn(s, nullptr, VANTRA_PIXEL_RGB888);
  const std::vector<uint8_t> bgr = drawn(s, nullptr, VANTRA_PIXEL_BGR888);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    ASSERT_EQ(rgb[i], bgr[i + 2]) << i / 3;
    ASSERT_EQ(rgb[i + 1], bgr[i + 1]) << i / 3;
  }
}

TEST(DrawResult, StyleOptionsLeaveOutWhatTheySay) {
  Scene s;
  vantra_draw_params p;
  vantra_draw_default_params(&p);
  const std::vector<uint8_t> all = drawn(s, &p);
  const int label_pixels = changed(all, 40, 0, 200, 30);

  p.hide_masks = 1;
  std::vector<uint8_t> img = drawn(s, &p);
  EXPECT_EQ(changed(img, 42, 32, 118, 88), 0);
  EXPECT_EQ(changed(img, 0, 0, kW, 30), label_pixels);

  vantra_draw_default_params(&p);
  p.hide_boxes = 1;
  img = drawn(s, &p);
  EXPECT_EQ(changed(img, 38, 31, 43, 89), 0);  // the left edge
  EXPECT_EQ(px(img, 70, 60)[0], 50);           // the mask stays
  EXPECT_EQ(changed(img, 0, 0, kW, 30), label_pixels);

  vantra_draw_default_params(&p);
  p.hide_labels = 1;
  img = drawn(s, &p);
  EXPECT_EQ(changed(img, 0, 0, kW, 29), 0);

  // Without the score the label is narrower; with a track id wider, and in the track's
  // colour (track 5: 70, 200, 200) rather than the class's.
  vantra_draw_default_params(&p);
  p.hide_scores = 1;
  img = drawn(s, &p);
  EXPECT_LT(changed(img, 0, 0, kW, 30), label_pixels);
  EXPECT_GT(changed(img, 0, 0, kW, 30), 0);
  vantra_draw_default_params(&p);
  const int32_t tracks[VANTRA_MAX_OBJECTS] = {5};
  p.track_ids = tracks;
  img = drawn(s, &p);
  EXPECT_GT(changed(img, 0, 0, kW, 30), label_pixels);
  EXPECT_EQ(std::vector<int>(px(img, 40, 70), px(img, 40, 70) + 3), (std::vector<int>{70, 200, 200}));

  // Line widths 3 and 4: the box's edge is that many pixels thick, about the default
  // one-pixel line.
  vantra_draw_default_params(&p);
  p.line_width = 3;
  img = drawn(s, &p);
  EXPECT_EQ(changed(img, 30, 60, 50, 61), 3);
  EXPECT_EQ(changed(img, 39, 60, 42, 61), 3);
  p.line_width = 4;
  img = drawn(s, &p);
  EXPECT_EQ(changed(img, 30, 60, 50, 61), 4);
  EXPECT_EQ(changed(all, 37, 60, 43, 61), 1);
}

TEST(DrawResult, RefusesWhatItCannotDrawOn) {
  Scene s;
  std::vector<uint8_t> img = grey();
  vantra_draw_params p;
  vantra_draw_default_params(&p);
  EXPECT_EQ(vantra_draw_result(nullptr, kW, kH, 0, VANTRA_PIXEL_RGB888, s.result.get(), &p), -1);
  EXPECT_EQ(vantra_draw_result(img.data(), kW, kH, 0, VANTRA_PIXEL_RGB888, nullptr, &p), -1);
  EXPECT_EQ(vantra_draw_result(img.data(), kW, kH, 0, VANTRA_PIXEL_GRAY8, s.result.get(), &p), -1);
  EXPECT_EQ(vantra_draw_result(img.data(), kW, kH, kW * 3 - 1, VANTRA_PIXEL_RGB888, s.result.get(), &p), -1);
  EXPECT_EQ(vantra_draw_result(img.data(), 0, kH, 0, VANTRA_PIXEL_RGB888, s.result.get(), &p), -1);
  p.line_width = 65;
  EXPECT_EQ(vantra_draw_result(img.data(), kW, kH, 0, VANTRA_PIXEL_RGB888, s.result.get(), &p), -1);
  vantra_draw_default_params(&p);
  p.version = 0;
  EXPECT_EQ(vantra_draw_result(img.data(), kW, kH, 0, VANTRA_PIXEL_RGB888, s.result.get(), &p), -1);
  EXPECT_EQ(changed(img, 0, 0, kW, kH), 0);
  // Boxes far outside the image and a long label are drawn clipped, not refused.
  vantra_object& o = s.result->objects[0];
  o.box_x = -1e9f;
  o.box_w = 3e9f;
  std::memset(o.label, 'x', sizeof o.label);  // no terminating zero: 63 bytes drawn
  EXPECT_EQ(vantra_draw_result(img.data(), kW, kH, 0, VANTRA_PIXEL_RGB888, s.result.get(), nullptr), 0);
}

TEST(DrawTrail, ALineThroughThePointsInTheTracksColour) {
  std::vector<uint8_t> img = grey();
  const float points[] = {10, 100, 60, 100, 60, 150};
  ASSERT_EQ(vantra_draw_trail(img.data(), kW, kH, 0, VANTRA_PIXEL_RGB888, points, 3, 5, 1), 0);
  EXPECT_EQ(std::vector<int>(px(img, 30, 100), px(img, 30, 100) + 3), (std::vector<int>{70, 200, 200}));
  EXPECT_EQ(std::vector<int>(px(img, 60, 130), px(img, 60, 130) + 3), (std::vector<int>{70, 200, 200}));
  EXPECT_EQ(changed(img, 0, 0, kW, 95), 0);
  EXPECT_EQ(vantra_draw_trail(img.data(), kW, kH, 0, VANTRA_PIXEL_RGB888, nullptr, 3, 5, 1), -1);
  EXPECT_EQ(vantra_draw_trail(img.data(), kW, kH, 0, VANTRA_PIXEL_RGB888, points, -1, 5, 1), -1);
  EXPECT_EQ(vantra_draw_trail(img.data(), kW, kH, 0, VANTRA_PIXEL_RGB888, nullptr, 0, 5, 0), 0);
}

}  // namespace
