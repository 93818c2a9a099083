// vantra-demo-gen DIR: writes a demo that runs anywhere into DIR:
//   demo-scene.png, demo-scene.jpg  a 640 x 480 scene with a circle, a rectangle and a triangle
//   demo-labels.txt                 class names of the demo: circle, rectangle, triangle
//   demo-two-output.vnpu            replay model, two float outputs: candidates [1,116,8400]
//                                   and prototypes [1,32,160,160]
//   demo-thirteen-output.vnpu       replay model, thirteen INT8 outputs: three branches of box
//                                   distribution, class scores, score sum and coefficients,
//                                   then the prototypes
// Both models "detect" exactly the three shapes: each shape has a candidate whose box is
// the shape's bounding box, plus a weaker duplicate one cell further right that suppression
// removes. Prototype channel k holds the signed distance to shape k (positive inside) at
// prototype resolution, and shape k's coefficients select channel k, so the decoded masks
// follow the shapes' outlines.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/replay/replay_writer.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: vantra-demo-gen DIR\n"
        "Writes a synthetic scene (demo-scene.png, demo-scene.jpg), its class names\n"
        "(demo-labels.txt) and two replay models that segment its three shapes\n"
        "(demo-two-output.vnpu, demo-thirteen-output.vnpu) into DIR, creating it if needed.\n");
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
  return 0;
}
