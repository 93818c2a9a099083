// vantra-demo-gen DIR: writes a demo that runs anywhere into DIR:
//   demo-scene.png, demo-scene.jpg  a 640 x 480 scene with a circle, a rectangle and a triangle
//   demo-labels.txt                 class names of the demo: circle, rectangle, triangle
//   demo-two-output.vnpu            replay model, two float outputs: candidates [1,116,8400]
//                                   and prototypes [1,32,160,160]
//   demo-thirteen-output.vnpu       replay model, thirteen INT8 outputs: three branches of box
//                                   distribution, class scores, score sum and coefficients,
//                                   then the prototypes
// and in DIR/video:
//   demo-video.avi                  a moving scene: 120 frames of 1280 x 720, Motion JPEG, seven
//                                   shapes that cross, hide one another, enter and leave
//   demo-video-two-output.vnpu      clips (replay models of 120 frames, chosen by what the
//   demo-video-thirteen-output.vnpu input shows) of both layouts that segment each frame
//   demo-video-truth.jsonl          the ground truth of the video, one JSON line per frame
// Both models "detect" exactly the three shapes: each shape has a candidate whose box is
// the shape's bounding box, plus a weaker duplicate one cell further right that suppression
// removes. Prototype channel k holds the signed distance to shape k (positive inside) at
// prototype resolution, and shape k's coefficients select channel k, so the decoded masks
// follow the shapes' outlines. The clips do the same for each frame of the video. Without
// OpenCV's video I/O in the build there is no moving scene.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "model/replay/clip_writer.h"
#include "model/replay/fingerprint.h"
#include "model/replay/replay_writer.h"
#include "tools/seg_rle.h"
#include "tools/seg_video.h"
#include "utils/image_utils.h"

namespace {

constexpr int kSceneWidth = 640;
constexpr int kSceneHeight = 480;
constexpr int kModelSize = 640;  // square model input
constexpr int kClasses = 80;
constexpr int kMaskChannels = 32;
constexpr int kProtoSize = 160;
constexpr int kBins = 16;  // distribution bins per box side
constexpr int kStrides[3] = {8, 16, 32};
constexpr float kProtoClamp = 31.75f;  // prototype values in model pixels, within INT8 at scale 1/4

struct Point {
  float x, y;
};

struct Shape {
  const char* name;
  uint8_t color[3];
  bool circle;
  Point center;  // circle
  float radius;
  std::vector<Point> polygon;  // convex, either orientation
  float score;
  int branch;  // detection branch of the thirteen-output model (stride 8, 16, 32)
  // Filled in by prepare(): bounding box in source pixels, right and bottom exclusive.
  float left = 0, top = 0, right = 0, bottom = 0;
};

// The scene's shapes; the class id of a shape is its index. They are drawn in muted
// tones, so that the coloured tint of a mask on an overlay stands out from the shape.
std::vector<Shape> demo_shapes() {
  std::vector<Shape> s(3);
  s[0] = {"circle", {120, 120, 132}, true, {176, 176}, 96, {}, 0.90f, 0};
  s[1] = {"rectangle", {88, 92, 104}, false, {}, 0,
          {{352, 64}, {576, 64}, {576, 224}, {352, 224}}, 0.85f, 1};
  s[2] = {"triangle", {150, 146, 138}, false, {}, 0, {{320, 448}, {608, 448}, {464, 256}}, 0.80f, 2};
  for (Shape& sh : s) {
    if (sh.circle) {
      sh.left = sh.center.x - sh.radius;
      sh.right = sh.center.x + sh.radius;
      sh.top = sh.center.y - sh.radius;
      sh.bottom = sh.center.y + sh.radius;
    } else {
      sh.left = sh.right = sh.polygon[0].x;
      sh.top = sh.bottom = sh.polygon[0].y;
      for (const Point& p : sh.polygon) {
        sh.left = std::min(sh.left, p.x);
        sh.right = std::max(sh.right, p.x);
        sh.top = std::min(sh.top, p.y);
        sh.bottom = std::max(sh.bottom, p.y);
      }
    }
  }
  return s;
}

// Signed distance from (x, y) to the shape's outline, positive inside (source pixels,
// continuous coordinates: pixel (i, j) covers [i, i+1) x [j, j+1)).
float signed_distance(const Shape& s, float x, float y) {
  if (s.circle) return s.radius - std::hypot(x - s.center.x, y - s.center.y);
  const size_t n = s.polygon.size();
  float nearest = INFINITY;
  bool positive = false, negative = false;
  for (size_t i = 0; i < n; ++i) {
    const Point a = s.polygon[i];
    const Point b = s.polygon[(i + 1) % n];
    const float ex = b.x - a.x, ey = b.y - a.y;
    const float t = std::clamp(((x - a.x) * ex + (y - a.y) * ey) / (ex * ex + ey * ey), 0.0f, 1.0f);
    nearest = std::min(nearest, std::hypot(x - (a.x + t * ex), y - (a.y + t * ey)));
    const float cross = ex * (y - a.y) - ey * (x - a.x);
    positive = positive || cross > 0;
    negative = negative || cross < 0;
  }
  const bool inside = !(positive && negative);
  return inside ? nearest : -nearest;
}

// Whether (x, y) lies inside the shape: the sign of signed_distance, found without it.
bool inside(const Shape& s, float x, float y) {
  if (s.circle) {
    const float dx = x - s.center.x, dy = y - s.center.y;
    return std::sqrt(dx * dx + dy * dy) < s.radius;
  }
  // Strictly on one side of every edge (signed_distance's own rule, without distances).
  const size_t n = s.polygon.size();
  bool positive = false, negative = false, on_edge = false;
  for (size_t i = 0; i < n; ++i) {
    const Point a = s.polygon[i];
    const Point b = s.polygon[(i + 1) % n];
    const float cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    positive = positive || cross > 0;
    negative = negative || cross < 0;
    on_edge = on_edge || cross == 0;
  }
  return on_edge ? signed_distance(s, x, y) > 0.0f : !(positive && negative);
}

// The letterbox of the scene into the model input (fitted to the full width or height,
// widths aligned down to 4, heights to 2, an odd border offset lowered by one).
struct Letterbox {
  int x_pad = 0, y_pad = 0;
  float scale = 1.0f;
};

Letterbox scene_letterbox() {
  Letterbox lb;
  const float sw = static_cast<float>(kModelSize) / kSceneWidth;
  const float sh = static_cast<float>(kModelSize) / kSceneHeight;
  if (sw < sh) {
    lb.scale = sw;
    int h = static_cast<int>(kSceneHeight * sw);
    h -= h % 2;
    lb.y_pad = (kModelSize - h) / 2;
    lb.y_pad -= lb.y_pad % 2;
  } else {
    lb.scale = sh;
    int w = static_cast<int>(kSceneWidth * sh);
    w -= w % 4;
    lb.x_pad = (kModelSize - w) / 2;
    lb.x_pad -= lb.x_pad % 2;
  }
  return lb;
}

// A shape's box and centre in model-input pixels.
struct ModelBox {
  float left, top, right, bottom;
};

ModelBox model_box(const Shape& s, const Letterbox& lb) {
  return {s.left * lb.scale + lb.x_pad, s.top * lb.scale + lb.y_pad, s.right * lb.scale + lb.x_pad,
          s.bottom * lb.scale + lb.y_pad};
}

// Prototype pixel (px, py) covers model pixels [4 px, 4 px + 4): its value is sampled at
// the centre, mapped back to the source image.
float proto_value(const Shape& s, const Letterbox& lb, int px, int py) {
  const float step = static_cast<float>(kModelSize) / kProtoSize;
  const float mx = (px + 0.5f) * step, my = (py + 0.5f) * step;
  const float d = signed_distance(s, (mx - lb.x_pad) / lb.scale, (my - lb.y_pad) / lb.scale) * lb.scale;
  return std::clamp(d, -kProtoClamp, kProtoClamp);
}

// The grid cell of a branch that holds the box's centre, and the two-output anchor index
// of that cell (branches of 80 x 80, 40 x 40 and 20 x 20 anchors, one after the other).
struct Cell {
  int branch, x, y;
};

Cell center_cell(const ModelBox& b, int branch) {
  const int stride = kStrides[branch];
  return {branch, static_cast<int>(((b.left + b.right) / 2) / stride),
          static_cast<int>(((b.top + b.bottom) / 2) / stride)};
}

int grid_size(int branch) { return kModelSize / kStrides[branch]; }

int anchor_index(const Cell& c) {
  int base = 0;
  for (int b = 0; b < c.branch; ++b) base += grid_size(b) * grid_size(b);
  return base + c.y * grid_size(c.branch) + c.x;
}

int anchor_count() {
  int n = 0;
  for (int b = 0; b < 3; ++b) n += grid_size(b) * grid_size(b);
  return n;
}

// ---------------------------------------------------------------- replay model files

struct Tensor {
  nlohmann::json desc;
  std::vector<uint8_t> bytes;  // empty: all zero
};

Tensor float_tensor(const char* name, std::vector<int> dims, const std::vector<float>& values) {
  Tensor t;
  t.desc = {{"name", name}, {"dims", dims}, {"fmt", "NCHW"}, {"type", "FP32"}};
  t.bytes.resize(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) {
    uint32_t bits;
    std::memcpy(&bits, &values[i], 4);
    for (int k = 0; k < 4; ++k) t.bytes[4 * i + k] = static_cast<uint8_t>(bits >> (8 * k));
  }
  return t;
}

// Affine INT8: real = (q - zp) * scale.
struct Quant {
  int zp;
  float scale;
  int8_t quantize(float v) const {
    const long q = std::lround(v / scale) + zp;
    return static_cast<int8_t>(std::clamp<long>(q, -128, 127));
  }
};

Tensor int8_tensor(const char* name, std::vector<int> dims, const Quant& q, const std::vector<int8_t>& values) {
  Tensor t;
  t.desc = {{"name", name},     {"dims", dims}, {"fmt", "NCHW"},
            {"type", "INT8"},   {"qnt_type", "AFFINE"},
            {"zp", q.zp},       {"scale", static_cast<double>(q.scale)}};
  t.bytes.resize(values.size());
  std::memcpy(t.bytes.data(), values.data(), values.size());
  return t;
}

bool write_model(const std::string& path, const nlohmann::json& input, const std::vector<Tensor>& outputs) {
  std::vector<replay_writer::Tensor> tensors;
  for (const Tensor& t : outputs) tensors.push_back({t.desc, {t.bytes.data(), t.bytes.size(), t.bytes.size()}});
  return replay_writer::write_model(path, {{input, {}}}, tensors);
}

// ---------------------------------------------------------------- the two models

// One candidate of the demo: a shape, the cell it sits in, its score and its box.
struct Candidate {
  int shape;
  Cell cell;
  float score;
  ModelBox box;
};

// Each shape once at its centre cell, and a weaker duplicate one cell to the right with
// the box shifted by `shift` model pixels (0: the same box).
std::vector<Candidate> demo_candidates(const std::vector<Shape>& shapes, const Letterbox& lb, float shift) {
  std::vector<Candidate> list;
  for (size_t k = 0; k < shapes.size(); ++k) {
    const ModelBox b = model_box(shapes[k], lb);
    const Cell c = center_cell(b, shapes[k].branch);
    list.push_back({static_cast<int>(k), c, shapes[k].score, b});
    Cell next = c;
    next.x += 1;
    ModelBox moved = b;
    moved.left += shift;
    moved.right += shift;
    list.push_back({static_cast<int>(k), next, shapes[k].score - 0.15f, moved});
  }
  return list;
}

std::vector<float> prototypes(const std::vector<Shape>& shapes, const Letterbox& lb) {
  std::vector<float> p(static_cast<size_t>(kMaskChannels) * kProtoSize * kProtoSize, 0.0f);
  for (size_t k = 0; k < shapes.size(); ++k) {
    for (int y = 0; y < kProtoSize; ++y) {
      for (int x = 0; x < kProtoSize; ++x) {
        p[(k * kProtoSize + y) * kProtoSize + x] = proto_value(shapes[k], lb, x, y);
      }
    }
  }
  return p;
}

const nlohmann::json kFloatInput = {{"name", "images"}, {"dims", {1, 3, kModelSize, kModelSize}},
                                    {"fmt", "NCHW"},    {"type", "FP32"}};

// Candidates [1, 4 + 80 + 32, 8400], channel-major: cx, cy, w, h, class scores, coefficients.
bool write_two_output(const std::string& path, const std::vector<Shape>& shapes, const Letterbox& lb) {
  const int positions = anchor_count();
  const int channels = 4 + kClasses + kMaskChannels;
  std::vector<float> cand(static_cast<size_t>(channels) * positions, 0.0f);
  auto at = [&](int c, int n) -> float& { return cand[static_cast<size_t>(c) * positions + n]; };
  for (const Candidate& c : demo_candidates(shapes, lb, 4.0f)) {
    const int n = anchor_index(c.cell);
    at(0, n) = (c.box.left + c.box.right) / 2;
    at(1, n) = (c.box.top + c.box.bottom) / 2;
    at(2, n) = c.box.right - c.box.left;
    at(3, n) = c.box.bottom - c.box.top;
    at(4 + c.shape, n) = c.score;
    at(4 + kClasses + c.shape, n) = 1.0f;
  }
  std::vector<Tensor> outputs;
  outputs.push_back(float_tensor("output0", {1, channels, positions}, cand));
  outputs.push_back(float_tensor("output1", {1, kMaskChannels, kProtoSize, kProtoSize}, prototypes(shapes, lb)));
  return write_model(path, kFloatInput, outputs);
}

// Distribution logits of one box side at distance d (in cells): one strong bin for a
// whole distance, the two neighbouring bins weighted 1 - f and f for a fraction f, so that
// the expectation over the bins is d. The demo boxes need only whole and half distances,
// which stay exact after quantisation (a half gives two equal bins).
bool side_logits(float d, float strength, float logits[kBins]) {
  if (!(d >= 0.0f) || d > kBins - 1) return false;
  const int k = static_cast<int>(d);
  const float f = d - static_cast<float>(k);
  for (int i = 0; i < kBins; ++i) logits[i] = -strength;
  if (f == 0.0f) {
    logits[k] = strength;
  } else {
    logits[k] = strength + std::log(1.0f - f);
    logits[k + 1] = strength + std::log(f);
  }
  return true;
}

bool write_thirteen_output(const std::string& path, const std::vector<Shape>& shapes, const Letterbox& lb) {
  const Quant box_q{0, 0.125f};
  const Quant score_q{-128, 1.0f / 255.0f};
  const Quant coef_q{0, 1.0f / 64.0f};
  const Quant proto_q{0, 0.25f};
  const float strength = 12.0f;  // distribution logits: e^-24 leaves the other bins at nothing

  std::vector<Candidate> cands = demo_candidates(shapes, lb, 0.0f);
  std::vector<Tensor> outputs;
  for (int b = 0; b < 3; ++b) {
    const int g = grid_size(b);
    const size_t plane = static_cast<size_t>(g) * g;
    std::vector<int8_t> box(4 * kBins * plane, 0);
    std::vector<int8_t> score(kClasses * plane, score_q.quantize(0.0f));
    std::vector<int8_t> sum(plane, score_q.quantize(0.0f));
    std::vector<int8_t> coef(kMaskChannels * plane, coef_q.quantize(0.0f));
    for (const Candidate& c : cands) {
      if (c.cell.branch != b) continue;
      const size_t at = static_cast<size_t>(c.cell.y) * g + c.cell.x;
      const float stride = static_cast<float>(kStrides[b]);
      const float cx = c.cell.x + 0.5f, cy = c.cell.y + 0.5f;
      const float d[4] = {cx - c.box.left / stride, cy - c.box.top / stride, c.box.right / stride - cx,
                          c.box.bottom / stride - cy};
      for (int side = 0; side < 4; ++side) {
        float logits[kBins];
        if (!side_logits(d[side], strength, logits)) {
          std::fprintf(stderr, "vantra-demo-gen: %s does not fit its grid cell\n", shapes[c.shape].name);
          return false;
        }
        for (int i = 0; i < kBins; ++i) box[(side * kBins + i) * plane + at] = box_q.quantize(logits[i]);
      }
      score[c.shape * plane + at] = score_q.quantize(c.score);
      sum[at] = score_q.quantize(c.score);
      coef[c.shape * plane + at] = coef_q.quantize(1.0f);
    }
    const std::string n = std::to_string(b);
    outputs.push_back(int8_tensor(("box" + n).c_str(), {1, 4 * kBins, g, g}, box_q, box));
    outputs.push_back(int8_tensor(("score" + n).c_str(), {1, kClasses, g, g}, score_q, score));
    outputs.push_back(int8_tensor(("score_sum" + n).c_str(), {1, 1, g, g}, score_q, sum));
    outputs.push_back(int8_tensor(("coef" + n).c_str(), {1, kMaskChannels, g, g}, coef_q, coef));
  }
  std::vector<float> p = prototypes(shapes, lb);
  std::vector<int8_t> pq(p.size());
  for (size_t i = 0; i < p.size(); ++i) pq[i] = proto_q.quantize(p[i]);
  outputs.push_back(int8_tensor("proto", {1, kMaskChannels, kProtoSize, kProtoSize}, proto_q, pq));

  const nlohmann::json input = {{"name", "images"}, {"dims", {1, kModelSize, kModelSize, 3}},
                                {"fmt", "NHWC"},    {"type", "UINT8"}};
  return write_model(path, input, outputs);
}

// ---------------------------------------------------------------- scene and labels

std::vector<uint8_t> draw_scene(const std::vector<Shape>& shapes) {
  std::vector<uint8_t> rgb(static_cast<size_t>(kSceneWidth) * kSceneHeight * 3);
  for (int y = 0; y < kSceneHeight; ++y) {
    for (int x = 0; x < kSceneWidth; ++x) {
      // A plain background with a faint vertical shade.
      const uint8_t shade = static_cast<uint8_t>(232 - y / 40);
      uint8_t px[3] = {shade, shade, static_cast<uint8_t>(shade + 6)};
      for (const Shape& s : shapes) {
        if (signed_distance(s, x + 0.5f, y + 0.5f) > 0.0f) {
          std::memcpy(px, s.color, 3);
          break;
        }
      }
      std::memcpy(&rgb[(static_cast<size_t>(y) * kSceneWidth + x) * 3], px, 3);
    }
  }
  return rgb;
}

bool make_dirs(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') {
      const std::string part = dir.substr(0, pos);
      if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_text(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// ---------------------------------------------------------------- the moving scene
//
// A video of kVideoFrames frames of kVideoWidth x kVideoHeight: shapes of the three classes
// that move at their own speeds, cross and hide one another, enter and leave the frame.
// Two clips segment it, frame k of each the video's frame k, the way the models above
// segment the still scene: each visible object has a candidate whose box is the bounding
// box of its visible pixels (edges rounded out to the even coordinates a half-size model
// input can give), a weaker duplicate that suppression removes, and its own prototype
// channel holding the signed distance to its visible part. Every frame's fingerprint is
// computed from the frame as the library sees it: the video decoded again and letterboxed.

const char* const kClassNames[] = {"circle", "rectangle", "triangle"};
constexpr int kVideoWidth = 1280;
constexpr int kVideoHeight = 720;
constexpr int kVideoFrames = 120;
constexpr double kVideoFps = 24.0;
// Objects with fewer visible pixels, or a visible box narrower or lower than kMinSide, are
// left out of the frame's ground truth and of its model outputs.
constexpr long kMinVisiblePixels = 600;
constexpr int kMinSide = 16;

struct Mover {
  int cls;
  uint8_t color[3];
  bool circle;
  float radius;                // circle
  std::vector<Point> polygon;  // around the position, convex
  Point start, velocity;       // pixels, pixels per frame
  int depth;                   // a larger depth is drawn over a smaller one
  float score;
};

std::vector<Mover> movers() {
  std::vector<Mover> m(7);
  m[0] = {0, {120, 120, 132}, true, 70, {}, {-100, 200}, {12, 0}, 2, 0.90f};
  m[1] = {1, {88, 92, 104}, false, 0, {{-120, -70}, {120, -70}, {120, 70}, {-120, 70}}, {1100, 260}, {-6, 0}, 1, 0.85f};
  m[2] = {2, {150, 146, 138}, false, 0, {{-90, 80}, {90, 80}, {0, -80}}, {240, 500}, {8, 3}, 3, 0.80f};
  m[3] = {0, {132, 110, 110}, true, 50, {}, {1100, 800}, {0, -7}, 0, 0.88f};
  m[4] = {1, {100, 118, 100}, false, 0, {{-60, -100}, {60, -100}, {60, 100}, {-60, 100}}, {500, 520}, {3, 0}, 2, 0.83f};
  m[5] = {1, {110, 100, 126}, false, 0, {{-80, -30}, {80, -30}, {80, 30}, {-80, 30}}, {1400, 660}, {-16, 0}, 1, 0.87f};
  m[6] = {2, {140, 128, 150}, false, 0, {{-80, -75}, {80, -75}, {0, 75}}, {1230, -80}, {-4, 5}, 4, 0.82f};
  return m;
}

int even(float v) { return 2 * static_cast<int>(std::lround(v / 2.0f)); }

// Mover i at frame k as a Shape, placed on even pixel coordinates.
Shape placed(const Mover& m, int k) {
  Shape s;
  s.name = "";
  std::memcpy(s.color, m.color, 3);
  s.circle = m.circle;
  const Point c = {static_cast<float>(even(m.start.x + m.velocity.x * k)),
                   static_cast<float>(even(m.start.y + m.velocity.y * k))};
  s.center = c;
  s.radius = m.radius;
  for (const Point& p : m.polygon) s.polygon.push_back({c.x + p.x, c.y + p.y});
  s.score = m.score;
  s.branch = 0;
  if (s.circle) {
    s.left = c.x - s.radius, s.right = c.x + s.radius, s.top = c.y - s.radius, s.bottom = c.y + s.radius;
  } else {
    s.left = s.right = s.polygon[0].x;
    s.top = s.bottom = s.polygon[0].y;
    for (const Point& p : s.polygon) {
      s.left = std::min(s.left, p.x), s.right = std::max(s.right, p.x);
      s.top = std::min(s.top, p.y), s.bottom = std::max(s.bottom, p.y);
    }
  }
  return s;
}

// One visible object of a frame.
struct Visible {
  int id;  // the mover, also its prototype channel
  int cls;
  float score;
  int left, top, right, bottom;  // its visible pixels' box, right and bottom exclusive
  long area;
  std::vector<uint8_t> mask;  // frame-size, 0/1
};

struct MovingFrame {
  std::vector<uint8_t> rgb;
  std::vector<Shape> shapes;  // by mover
  std::vector<Visible> visible;
};

MovingFrame moving_frame(const std::vector<Mover>& ms, int k) {
  MovingFrame f;
  for (const Mover& m : ms) f.shapes.push_back(placed(m, k));
  const size_t pixels = static_cast<size_t>(kVideoWidth) * kVideoHeight;
  f.rgb.resize(pixels * 3);
  std::vector<int> owner(pixels, -1);
  for (int y = 0; y < kVideoHeight; ++y) {
    for (int x = 0; x < kVideoWidth; ++x) {
      const uint8_t shade = static_cast<uint8_t>(232 - y / 60);
      uint8_t px[3] = {shade, shade, static_cast<uint8_t>(shade + 6)};
      int best = -1;
      for (size_t i = 0; i < ms.size(); ++i) {
        const Shape& sh = f.shapes[i];
        if (x + 1 <= sh.left || x >= sh.right || y + 1 <= sh.top || y >= sh.bottom) continue;
        if ((best < 0 || ms[i].depth > ms[best].depth) && inside(sh, x + 0.5f, y + 0.5f))
          best = static_cast<int>(i);
      }
      if (best >= 0) std::memcpy(px, ms[best].color, 3);
      owner[static_cast<size_t>(y) * kVideoWidth + x] = best;
      std::memcpy(&f.rgb[(static_cast<size_t>(y) * kVideoWidth + x) * 3], px, 3);
    }
  }
  for (size_t i = 0; i < ms.size(); ++i) {
    Visible v{static_cast<int>(i), ms[i].cls, ms[i].score, kVideoWidth, kVideoHeight, 0, 0, 0, {}};
    v.mask.assign(pixels, 0);
    const Shape& sh = f.shapes[i];
    const int x0 = std::max(0, static_cast<int>(std::floor(sh.left)) - 1);
    const int x1 = std::min(kVideoWidth, static_cast<int>(std::ceil(sh.right)) + 1);
    const int y0 = std::max(0, static_cast<int>(std::floor(sh.top)) - 1);
    const int y1 = std::min(kVideoHeight, static_cast<int>(std::ceil(sh.bottom)) + 1);
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const size_t p = static_cast<size_t>(y) * kVideoWidth + x;
        if (owner[p] != static_cast<int>(i)) continue;
        v.mask[p] = 1;
        v.area++;
        v.left = std::min(v.left, x);
        v.top = std::min(v.top, y);
        v.right = std::max(v.right, x + 1);
        v.bottom = std::max(v.bottom, y + 1);
      }
    }
    if (v.area < kMinVisiblePixels || v.right - v.left < kMinSide || v.bottom - v.top < kMinSide) continue;
    f.visible.push_back(std::move(v));
  }
  return f;
}

// The signed distance to mover i's visible part: inside its shape and outside every shape
// drawn over it.
float visible_distance(const std::vector<Mover>& ms, const MovingFrame& f, int i, float x, float y) {
  float d = signed_distance(f.shapes[static_cast<size_t>(i)], x, y);
  for (size_t j = 0; j < ms.size(); ++j) {
    if (ms[j].depth > ms[static_cast<size_t>(i)].depth) d = std::min(d, -signed_distance(f.shapes[j], x, y));
  }
  return d;
}

std::vector<float> moving_prototypes(const std::vector<Mover>& ms, const MovingFrame& f, const Letterbox& lb) {
  std::vector<float> p(static_cast<size_t>(kMaskChannels) * kProtoSize * kProtoSize, 0.0f);
  const float step = static_cast<float>(kModelSize) / kProtoSize;
  for (const Visible& v : f.visible) {
    for (int y = 0; y < kProtoSize; ++y) {
      for (int x = 0; x < kProtoSize; ++x) {
        const float mx = (x + 0.5f) * step, my = (y + 0.5f) * step;
        const float d = visible_distance(ms, f, v.id, (mx - lb.x_pad) / lb.scale, (my - lb.y_pad) / lb.scale) * lb.scale;
        p[(static_cast<size_t>(v.id) * kProtoSize + y) * kProtoSize + x] = std::clamp(d, -kProtoClamp, kProtoClamp);
      }
    }
  }
  return p;
}

// The model box of a visible object: its box in model pixels, whole numbers (the source
// edges rounded out to even pixels).
ModelBox visible_model_box(const Visible& v, const Letterbox& lb) {
  auto down = [](int s) { return s - (s % 2 + 2) % 2; };
  auto up = [](int s) { return s + (s % 2 + 2) % 2; };
  return {down(v.left) * lb.scale + lb.x_pad, down(v.top) * lb.scale + lb.y_pad, up(v.right) * lb.scale + lb.x_pad,
          up(v.bottom) * lb.scale + lb.y_pad};
}

// Cells of branch 0 taken in one frame.
struct CellSet {
  std::vector<bool> taken = std::vector<bool>(static_cast<size_t>(grid_size(0)) * grid_size(0), false);
  bool take(int x, int y) {
    const int g = grid_size(0);
    if (x < 0 || y < 0 || x >= g || y >= g || taken[static_cast<size_t>(y) * g + x]) return false;
    taken[static_cast<size_t>(y) * g + x] = true;
    return true;
  }
};

// A free cell of branch 0 near the box's centre from which each box side is less than
// the distribution's reach away, starting `right` cells to the right; false when none is.
bool free_cell(const ModelBox& b, int right, CellSet* cells, Cell* out) {
  const int stride = kStrides[0];
  const int cx = static_cast<int>((b.left + b.right) / 2 / stride) + right;
  const int cy = static_cast<int>((b.top + b.bottom) / 2 / stride);
  for (int r = 0; r <= 4; ++r) {
    for (int dy = -r; dy <= r; ++dy) {
      for (int dx = -r; dx <= r; ++dx) {
        if (std::max(std::abs(dx), std::abs(dy)) != r) continue;
        const int x = cx + dx, y = cy + dy;
        // The distances edge_logits aims at, edges 0.2 model pixels in.
        const float d[4] = {x + 0.5f - (b.left + 0.2f) / stride, y + 0.5f - (b.top + 0.2f) / stride,
                            (b.right + 0.2f) / stride - x - 0.5f, (b.bottom + 0.2f) / stride - y - 0.5f};
        bool fits = true;
        for (float v : d) fits = fits && v >= 0.0f && v < kBins - 1.1f;
        if (fits && cells->take(x, y)) {
          *out = {0, x, y};
          return true;
        }
      }
    }
  }
  return false;
}

// The decoder's distance for one side's dequantised logits: the same steps in the same
// precision, with the C library's expf where the decoder has its own exponential (they
// differ by an ulp at most, which the aim of edge_logits leaves room for).
float decoded_distance(const float* logits) {
  float e[kBins], sum = 0.0f;
  for (int k = 0; k < kBins; ++k) {
    e[k] = expf(logits[k]);
    sum += e[k];
  }
  float d = 0.0f;
  for (int k = 0; k < kBins; ++k) d += (e[k] / sum) * static_cast<float>(k);
  return d;
}

// Quantised logits of one side of a box anchored at cell coordinate c (x or y) whose edge,
// as the decoder computes it, lands a little above the whole model coordinate `edge`:
// two neighbouring bins share the weight, searched in the box tensor's quantisation steps.
// `sign` is -1 for the left and top sides (edge = (c - d + 0.5) * stride), +1 otherwise.
bool edge_logits(int c, float edge, int sign, const Quant& q, int8_t out[kBins]) {
  const double s = kStrides[0];
  const double target = edge + 0.2;  // truncated to `edge`, and no mask pixel lost
  const double want = sign < 0 ? c + 0.5 - target / s : target / s - c - 0.5;
  const int k = static_cast<int>(std::floor(want));
  if (k < 0 || k >= kBins - 1) return false;
  const int8_t strong = 96, weak = -96;
  double best_err = 1e9;
  for (int which = 0; which < 2; ++which) {
    for (int v = -128; v <= 127; ++v) {
      float logits[kBins];
      for (int i = 0; i < kBins; ++i) logits[i] = static_cast<float>(weak - q.zp) * q.scale;
      const int qa = which == 0 ? strong : v, qb = which == 0 ? v : strong;
      logits[k] = static_cast<float>(qa - q.zp) * q.scale;
      logits[k + 1] = static_cast<float>(qb - q.zp) * q.scale;
      const float d = decoded_distance(logits);
      const float fc = static_cast<float>(c);
      const float got = sign < 0 ? static_cast<float>((static_cast<double>(fc - d) + 0.5) * s)
                                 : static_cast<float>((static_cast<double>(fc + d) + 0.5) * s);
      const double err = std::fabs(static_cast<double>(got) - target);
      if (got >= edge + 0.01f && got <= edge + 0.45f && err < best_err) {
        best_err = err;
        for (int i = 0; i < kBins; ++i) out[i] = weak;
        out[k] = static_cast<int8_t>(qa);
        out[k + 1] = static_cast<int8_t>(qb);
      }
    }
  }
  return best_err < 1e9;
}

struct FrameOutputs {
  std::vector<Tensor> two, thirteen;
};

bool moving_outputs(const std::vector<Mover>& ms, const MovingFrame& f, const Letterbox& lb, FrameOutputs* out) {
  const std::vector<float> protos = moving_prototypes(ms, f, lb);
  // Candidates: each object once, and its weaker duplicate a cell to the right.
  std::vector<Candidate> cands;
  CellSet cells;
  for (int pass = 0; pass < 2; ++pass) {
    for (const Visible& v : f.visible) {
      const ModelBox b = visible_model_box(v, lb);
      Cell c;
      if (!free_cell(b, pass, &cells, &c)) {
        if (pass == 1) continue;  // no room for the duplicate: left out
        std::fprintf(stderr, "vantra-demo-gen: no cell for object %d (box %.0f,%.0f,%.0f,%.0f)\n", v.id,
                     static_cast<double>(b.left), static_cast<double>(b.top), static_cast<double>(b.right),
                     static_cast<double>(b.bottom));
        return false;
      }
      cands.push_back({v.id, c, pass == 0 ? v.score : v.score - 0.15f, b});
    }
  }
  auto cls_of = [&](int id) { return ms[static_cast<size_t>(id)].cls; };

  // Two-output, float.
  const int positions = anchor_count();
  const int channels = 4 + kClasses + kMaskChannels;
  std::vector<float> cand(static_cast<size_t>(channels) * positions, 0.0f);
  auto at = [&](int ch, int n) -> float& { return cand[static_cast<size_t>(ch) * positions + n]; };
  for (const Candidate& c : cands) {
    const int n = anchor_index(c.cell);
    // The duplicate's box moved right by 4 pixels, or a quarter of a narrow box's width.
    const float shift =
        c.score < ms[static_cast<size_t>(c.shape)].score ? std::min(4.0f, (c.box.right - c.box.left) / 4) : 0.0f;
    at(0, n) = (c.box.left + c.box.right) / 2 + shift;
    at(1, n) = (c.box.top + c.box.bottom) / 2;
    at(2, n) = c.box.right - c.box.left;
    at(3, n) = c.box.bottom - c.box.top;
    at(4 + cls_of(c.shape), n) = c.score;
    at(4 + kClasses + c.shape, n) = 1.0f;
  }
  out->two.clear();
  out->two.push_back(float_tensor("output0", {1, channels, positions}, cand));
  out->two.push_back(float_tensor("output1", {1, kMaskChannels, kProtoSize, kProtoSize}, protos));

  // Thirteen-output, INT8: every object in branch 0, the others empty.
  const Quant box_q{0, 0.125f}, score_q{-128, 1.0f / 255.0f}, coef_q{0, 1.0f / 64.0f}, proto_q{0, 0.25f};
  out->thirteen.clear();
  for (int b = 0; b < 3; ++b) {
    const int g = grid_size(b);
    const size_t plane = static_cast<size_t>(g) * g;
    std::vector<int8_t> box(4 * kBins * plane, 0);
    std::vector<int8_t> score(kClasses * plane, score_q.quantize(0.0f));
    std::vector<int8_t> sum(plane, score_q.quantize(0.0f));
    std::vector<int8_t> coef(kMaskChannels * plane, coef_q.quantize(0.0f));
    for (const Candidate& c : cands) {
      if (b != 0) break;
      const size_t idx = static_cast<size_t>(c.cell.y) * g + c.cell.x;
      const float edges[4] = {c.box.left, c.box.top, c.box.right, c.box.bottom};
      const int anchors[4] = {c.cell.x, c.cell.y, c.cell.x, c.cell.y};
      for (int side = 0; side < 4; ++side) {
        int8_t logits[kBins];
        if (!edge_logits(anchors[side], edges[side], side < 2 ? -1 : 1, box_q, logits)) {
          std::fprintf(stderr, "vantra-demo-gen: object %d does not fit its grid cell\n", c.shape);
          return false;
        }
        for (int i = 0; i < kBins; ++i) box[(side * kBins + i) * plane + idx] = logits[i];
      }
      score[static_cast<size_t>(cls_of(c.shape)) * plane + idx] = score_q.quantize(c.score);
      sum[idx] = score_q.quantize(c.score);
      coef[static_cast<size_t>(c.shape) * plane + idx] = coef_q.quantize(1.0f);
    }
    const std::string n = std::to_string(b);
    out->thirteen.push_back(int8_tensor(("box" + n).c_str(), {1, 4 * kBins, g, g}, box_q, box));
    out->thirteen.push_back(int8_tensor(("score" + n).c_str(), {1, kClasses, g, g}, score_q, score));
    out->thirteen.push_back(int8_tensor(("score_sum" + n).c_str(), {1, 1, g, g}, score_q, sum));
    out->thirteen.push_back(int8_tensor(("coef" + n).c_str(), {1, kMaskChannels, g, g}, coef_q, coef));
  }
  std::vector<int8_t> pq(protos.size());
  for (size_t i = 0; i < protos.size(); ++i) pq[i] = proto_q.quantize(protos[i]);
  out->thirteen.push_back(int8_tensor("proto", {1, kMaskChannels, kProtoSize, kProtoSize}, proto_q, pq));
  return true;
}

// The ground truth of one frame, one JSON line: each visible object's identity, class,
// box (x, y, w, h of its visible pixels) and mask as COCO run-length counts.
nlohmann::json truth_line(int k, const MovingFrame& f) {
  nlohmann::json objects = nlohmann::json::array();
  for (const Visible& v : f.visible) {
    std::vector<uint8_t> mask(v.mask.size());
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = v.mask[i] ? 255 : 0;
    const std::vector<uint64_t> counts =
        seg_tool::coco_rle_counts(mask.data(), kVideoWidth, kVideoHeight, 0, 0, kVideoWidth, kVideoHeight);
    objects.push_back({{"id", v.id},
                       {"class_id", v.cls},
                       {"label", kClassNames[v.cls]},
                       {"box", {v.left, v.top, v.right - v.left, v.bottom - v.top}},
                       {"area", v.area},
                       {"segmentation", {{"size", {kVideoHeight, kVideoWidth}}, {"counts", counts}}}});
  }
  return {{"frame", k}, {"width", kVideoWidth}, {"height", kVideoHeight}, {"objects", objects}};
}

// The model input the library makes of a decoded BGR frame: RGB, letterboxed into the
// model's input by the library's own letterbox.
bool model_input(const cv::Mat& bgr, std::vector<uint8_t>* input) {
  std::vector<uint8_t> rgb(static_cast<size_t>(bgr.cols) * bgr.rows * 3);
  for (int y = 0; y < bgr.rows; ++y) {
    const uint8_t* row = bgr.ptr<uint8_t>(y);
    for (int x = 0; x < bgr.cols; ++x) {
      uint8_t* px = &rgb[(static_cast<size_t>(y) * bgr.cols + x) * 3];
      px[0] = row[3 * x + 2];
      px[1] = row[3 * x + 1];
      px[2] = row[3 * x];
    }
  }
  image_buffer_t src = {};
  src.width = bgr.cols;
  src.height = bgr.rows;
  src.format = PIXEL_FORMAT_RGB888;
  src.data = rgb.data();
  src.size = static_cast<int>(rgb.size());
  input->assign(static_cast<size_t>(kModelSize) * kModelSize * 3, 0);
  image_buffer_t dst = {};
  dst.width = kModelSize;
  dst.height = kModelSize;
  dst.format = PIXEL_FORMAT_RGB888;
  dst.data = input->data();
  dst.size = static_cast<int>(input->size());
  letterbox_t lb;
  return convert_image_with_letterbox(&src, &dst, &lb, 114) == 0;
}

const nlohmann::json kInt8Input = {{"name", "images"}, {"dims", {1, kModelSize, kModelSize, 3}},
                                   {"fmt", "NHWC"},    {"type", "UINT8"}};

std::vector<nlohmann::json> descriptions(const std::vector<Tensor>& ts) {
  std::vector<nlohmann::json> d;
  for (const Tensor& t : ts) d.push_back(t.desc);
  return d;
}

std::vector<replay_writer::Bytes> tensor_bytes_of(const std::vector<Tensor>& ts) {
  std::vector<replay_writer::Bytes> b;
  for (const Tensor& t : ts) b.push_back({t.bytes.data(), t.bytes.size(), t.bytes.size()});
  return b;
}

// Writes the video, its ground truth and both clips. Returns 0, 1 on failure, or 2 when
// this build has no video I/O (the still demo is all there is then).
int write_moving_demo(const std::string& top) {
  // A folder of its own: a folder given to vantra-seg runs its videos too, and the still
  // scene's folder keeps its two images.
  const std::string dir = top + "/video";
  if (!make_dirs(dir)) {
    std::fprintf(stderr, "vantra-demo-gen: cannot create folder '%s': %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  const std::string video_path = dir + "/demo-video.avi";
  std::string why;
  std::unique_ptr<seg_tool::VideoWriter> writer =
      seg_tool::VideoWriter::open(video_path, kVideoWidth, kVideoHeight, kVideoFps, &why);
  if (!writer) {
#if VANTRA_DEMO_VIDEO
    std::fprintf(stderr, "vantra-demo-gen: cannot write %s: %s\n", video_path.c_str(), why.c_str());
    return 1;
#else
    std::printf("no moving demo: %s\n", why.c_str());
    return 2;
#endif
  }
  const std::vector<Mover> ms = movers();
  Letterbox lb;
  {
    // The scene letterbox of the video's size (fitted to the width here).
    const float sw = static_cast<float>(kModelSize) / kVideoWidth;
    lb.scale = sw;
    int h = static_cast<int>(kVideoHeight * sw);
    h -= h % 2;
    lb.y_pad = (kModelSize - h) / 2;
    lb.y_pad -= lb.y_pad % 2;
  }
  // First the video and its ground truth.
  std::string truth;
  for (int k = 0; k < kVideoFrames; ++k) {
    const MovingFrame f = moving_frame(ms, k);
    // Objects of one class must not overlap so much that suppression takes one for the other.
    for (size_t a = 0; a < f.visible.size(); ++a) {
      for (size_t b = a + 1; b < f.visible.size(); ++b) {
        const Visible &p = f.visible[a], &q = f.visible[b];
        if (p.cls != q.cls) continue;
        const float iw = static_cast<float>(std::max(0, std::min(p.right, q.right) - std::max(p.left, q.left)));
        const float ih = static_cast<float>(std::max(0, std::min(p.bottom, q.bottom) - std::max(p.top, q.top)));
        const float inter = iw * ih;
        const float uni = static_cast<float>((p.right - p.left) * (p.bottom - p.top) + (q.right - q.left) * (q.bottom - q.top)) - inter;
        if (inter / uni > 0.3f) {
          std::fprintf(stderr, "vantra-demo-gen: objects %d and %d overlap too much in frame %d\n", p.id, q.id, k);
          return 1;
        }
      }
    }
    cv::Mat bgr(kVideoHeight, kVideoWidth, CV_8UC3);
    for (int y = 0; y < kVideoHeight; ++y) {
      uint8_t* row = bgr.ptr<uint8_t>(y);
      const uint8_t* src = &f.rgb[static_cast<size_t>(y) * kVideoWidth * 3];
      for (int x = 0; x < kVideoWidth; ++x) {
        row[3 * x] = src[3 * x + 2];
        row[3 * x + 1] = src[3 * x + 1];
        row[3 * x + 2] = src[3 * x];
      }
    }
    writer->write(bgr);
    truth += truth_line(k, f).dump() + "\n";
  }
  writer.reset();  // closes the file

  // Then the clips, frame by frame: the outputs of frame k with the fingerprint of frame k
  // as the library will see it, decoded and letterboxed.
  seg_tool::Source source;
  source.kind = seg_tool::SourceKind::kVideo;
  source.path = video_path;
  std::unique_ptr<seg_tool::VideoReader> reader = seg_tool::VideoReader::open(source, &why);
  if (!reader) {
    std::fprintf(stderr, "vantra-demo-gen: cannot read %s back: %s\n", video_path.c_str(), why.c_str());
    return 1;
  }
  const replay_fingerprint::Geometry g{kModelSize, kModelSize, 3};
  std::vector<std::vector<uint8_t>> fps;
  std::unique_ptr<replay_writer::Clip> clips[2];
  cv::Mat frame;
  std::vector<uint8_t> input;
  while (reader->read(&frame)) {
    const int k = static_cast<int>(fps.size());
    if (k >= kVideoFrames || frame.cols != kVideoWidth || frame.rows != kVideoHeight || frame.type() != CV_8UC3 ||
        !model_input(frame, &input)) {
      std::fprintf(stderr, "vantra-demo-gen: %s does not decode to the frames written\n", video_path.c_str());
      return 1;
    }
    fps.emplace_back(replay_fingerprint::fingerprint_size(g));
    replay_fingerprint::compute(input.data(), input.size(), g, fps.back().data());
    FrameOutputs o;
    if (!moving_outputs(ms, moving_frame(ms, k), lb, &o)) return 1;
    if (k == 0) {
      clips[0].reset(new replay_writer::Clip({kFloatInput}, descriptions(o.two), /*compress=*/true, 6));
      clips[1].reset(new replay_writer::Clip({kInt8Input}, descriptions(o.thirteen), /*compress=*/true, 6));
    }
    if (!clips[0]->add_frame(tensor_bytes_of(o.two), fps.back()) ||
        !clips[1]->add_frame(tensor_bytes_of(o.thirteen), fps.back()))
      return 1;
  }
  if (fps.size() != static_cast<size_t>(kVideoFrames)) {
    std::fprintf(stderr, "vantra-demo-gen: %s decodes to %zu frames, not %d\n", video_path.c_str(), fps.size(),
                 kVideoFrames);
    return 1;
  }
  uint32_t nearest = UINT32_MAX;
  for (size_t a = 0; a < fps.size(); ++a) {
    for (size_t b = a + 1; b < fps.size(); ++b)
      nearest = std::min(nearest, replay_fingerprint::distance(fps[a].data(), fps[b].data(), fps[a].size()));
  }
  const char* const files[2] = {"demo-video-two-output.vnpu", "demo-video-thirteen-output.vnpu"};
  for (int l = 0; l < 2; ++l) {
    const std::string path = dir + "/" + files[l];
    if (!clips[l]->write(path)) {
      std::fprintf(stderr, "vantra-demo-gen: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("wrote %s (%d frames, %.1f MB of outputs stored in %.1f MB)\n", path.c_str(), kVideoFrames,
                static_cast<double>(clips[l]->raw_bytes()) / 1e6, static_cast<double>(clips[l]->stored_bytes()) / 1e6);
  }
  if (!write_text(dir + "/demo-video-truth.jsonl", truth)) {
    std::fprintf(stderr, "vantra-demo-gen: cannot write %s/demo-video-truth.jsonl\n", dir.c_str());
    return 1;
  }
  std::printf("wrote %s\nwrote %s/demo-video-truth.jsonl\n", video_path.c_str(), dir.c_str());
  std::printf("demo video %dx%d, %d frames, %zu objects; frame fingerprints at least %u apart\n", kVideoWidth,
              kVideoHeight, kVideoFrames, ms.size(), nearest);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: vantra-demo-gen DIR\n"
        "Writes a synthetic scene (demo-scene.png, demo-scene.jpg), its class names\n"
        "(demo-labels.txt) and two replay models that segment its three shapes\n"
        "(demo-two-output.vnpu, demo-thirteen-output.vnpu) into DIR, creating it if needed;\n"
        "with video I/O also a moving scene (video/demo-video.avi), two clips that segment\n"
        "each of its frames (video/demo-video-two-output.vnpu, video/demo-video-thirteen-output.vnpu)\n"
        "and its ground truth (video/demo-video-truth.jsonl).\n");
    return 0;
  }
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: vantra-demo-gen DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (!make_dirs(dir)) {
    std::fprintf(stderr, "vantra-demo-gen: cannot create folder '%s': %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  const std::vector<Shape> shapes = demo_shapes();
  const Letterbox lb = scene_letterbox();

  std::vector<uint8_t> rgb = draw_scene(shapes);
  image_buffer_t scene = {};
  scene.width = kSceneWidth;
  scene.height = kSceneHeight;
  scene.format = PIXEL_FORMAT_RGB888;
  scene.data = rgb.data();
  scene.size = static_cast<int>(rgb.size());

  std::string labels;
  for (const Shape& s : shapes) labels += std::string(s.name) + "\n";

  struct Step {
    std::string file;
    bool ok;
  };
  const Step steps[] = {
      // The PNG writer reports success as 1, the JPEG writer as 0.
      {"demo-scene.png", write_image((dir + "/demo-scene.png").c_str(), &scene) == 1},
      {"demo-scene.jpg", write_image((dir + "/demo-scene.jpg").c_str(), &scene) == 0},
      {"demo-labels.txt", write_text(dir + "/demo-labels.txt", labels)},
      {"demo-two-output.vnpu", write_two_output(dir + "/demo-two-output.vnpu", shapes, lb)},
      {"demo-thirteen-output.vnpu", write_thirteen_output(dir + "/demo-thirteen-output.vnpu", shapes, lb)},
  };
  int failed = 0;
  for (const Step& s : steps) {
    if (s.ok) {
      std::printf("wrote %s/%s\n", dir.c_str(), s.file.c_str());
    } else {
      std::fprintf(stderr, "vantra-demo-gen: cannot write %s/%s\n", dir.c_str(), s.file.c_str());
      failed = 1;
    }
  }
  if (failed) return 1;
  std::printf("demo scene %dx%d with", kSceneWidth, kSceneHeight);
  for (size_t k = 0; k < shapes.size(); ++k) {
    std::printf("%s %s (class %zu, box %.0f,%.0f %.0fx%.0f)", k == 0 ? "" : ",", shapes[k].name, k,
                static_cast<double>(shapes[k].left), static_cast<double>(shapes[k].top),
                static_cast<double>(shapes[k].right - shapes[k].left),
                static_cast<double>(shapes[k].bottom - shapes[k].top));
  }
  std::printf("\n");
  return write_moving_demo(dir) == 1 ? 1 : 0;
}
