// Seeded segmentation models of either output layout, written as replay models.
#include "support/seg_models.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "postprocess/postprocess.h"
#include "support/replay_model.h"

namespace {

// Builds replay models whose recorded outputs hold known boxes, scores and mask coefficients, so a
// test can run a decoder on results fixed in advance. One generator, seeded from the spec, is
// passed by reference through object placement, tensor filling and prototype making, so the order
// of draws is part of the output: a draw added or moved changes what follows it for the same seed.
// Both layouts get their objects from place_objects() as float values, and tensor() turns these
// into the requested element type at the end. The tiny-box, flat and dataless writers draw no
// random numbers and depend only on their arguments.
struct Rng {
  std::mt19937 engine;
  explicit Rng(uint32_t seed) : engine(seed) {}
  // Uniform in [0, 1), from the raw 32-bit output (the same on every standard library).
  double unit() { return static_cast<double>(engine()) / 4294967296.0; }
  float uniform(float lo, float hi) { return static_cast<float>(lo + (hi - lo) * unit()); }
  // unit() stays below 1, so the product truncates to 0..n-1; with n = 80 a draw of 0.5 gives 40.
  int below(int n) { return static_cast<int>(unit() * n); }
  // Uses up a draw even for p = 0, which is never true, so changing a probability to 0 does not
  // shift the sequence here.
  bool chance(float p) { return unit() < p; }
};

// Affine 8-bit encoding of a tensor's values over [lo, hi].
struct Quant {
  float scale;
  int zp;
  int8_t encode(float v) const {
    // Reads back as (q - zp) x scale; values outside the range saturate at -128 or 127 instead of
    // wrapping.
    const long q = std::lround(v / scale) + zp;
    return static_cast<int8_t>(std::min(127L, std::max(-128L, q)));
  }
};

Quant quant_for(float lo, float hi) {
  // The floor on the range keeps the scale above zero when lo equals hi, as encode() divides by
  // it.
  const float scale = std::max(hi - lo, 1e-3f) / 255.0f;
  // Puts lo at -128. For -192..832 the scale is about 4.016 and lo / scale rounds to -48, so zp is
  // -80 and 832 encodes as 207 - 80 = 127.
  return Quant{scale, static_cast<int>(-128 - std::lround(lo / scale))};
}

// lo and hi matter only for "INT8", where they set the scale and zero point; the float types store
// the values unclamped.
ReplayTensor tensor(const std::string& name, std::vector<int64_t> dims, const std::vector<float>& values,
                    const std::string& type, float lo, float hi) {
  ReplayTensor t{name, std::move(dims), type};
  if (type == "INT8") {
    const Quant q = quant_for(lo, hi);
    std::vector<int8_t> raw(values.size());
    for (size_t i = 0; i < values.size(); ++i) raw[i] = q.encode(values[i]);
    t.qnt_type = "AFFINE";
    t.zp = q.zp;
    t.scale = q.scale;
    t.data = pack_int8(raw);
  } else if (type == "FP16") {
    std::vector<uint16_t> raw(values.size());
    for (size_t i = 0; i < values.size(); ++i) raw[i] = float_to_half(values[i]);
    t.data = pack_uint16(raw);
  } else {
    t.data = pack_floats(values);
  }
  return t;
}

// Smooth random maps: values on a coarse grid, interpolated, in [-1, 1].
std::vector<float> smooth_planes(Rng& rng, int planes, int h, int w) {
  const int gh = 6, gw = 6;
  std::vector<float> out(static_cast<size_t>(planes) * h * w);
  // Six cells a side need seven corner values a side.
  std::vector<float> grid((gh + 1) * (gw + 1));
  for (int p = 0; p < planes; ++p) {
    for (float& g : grid) g = rng.uniform(-1.0f, 1.0f);
    for (int y = 0; y < h; ++y) {
      // Stretches rows 0..h-1 over 0..gh, so the last row lands exactly on the last grid line; the
      // max() avoids dividing by zero for a plane one row high.
      const float fy = static_cast<float>(y) * gh / std::max(1, h - 1);
      // On the last row fy is 6, which would start a cell past the grid; capping iy at 5 leaves ty
      // = 1, so the row takes its values from corner row 6.
      const int iy = std::min(gh - 1, static_cast<int>(fy));
      const float ty = fy - iy;
      for (int x = 0; x < w; ++x) {
        const float fx = static_cast<float>(x) * gw / std::max(1, w - 1);
        const int ix = std::min(gw - 1, static_cast<int>(fx));
        const float tx = fx - ix;
        // g[0] and g[1] are the upper corners of the cell, g[gw + 1] and g[gw + 2] the lower ones,
        // one grid row further on.
        const float* g = &grid[iy * (gw + 1) + ix];
        const float top = g[0] * (1 - tx) + g[1] * tx;
        const float bottom = g[gw + 1] * (1 - tx) + g[gw + 2] * tx;
        out[(static_cast<size_t>(p) * h + y) * w + x] = top * (1 - ty) + bottom * ty;
      }
    }
  }
  return out;
}

// Centre and sides are in model-input pixels; `empty` asks for all-zero mask coefficients.
struct Placed {
  float cx, cy, w, h, score;
  int cls;
  bool empty;
};

// May return more than s.objects entries, because twins are appended right after their originals;
// callers must size by the result.
std::vector<Placed> place_objects(Rng& rng, const SegModelSpec& s, int classes) {
  std::vector<Placed> objects;
  // The smallest square grid that holds the objects: 32 objects give 6 per row, so 36 cells.
  const int per_row = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(s.objects)))));
  for (int i = 0; i < s.objects; ++i) {
    Placed o;
    o.w = rng.uniform(s.min_box, s.max_box);
    o.h = rng.uniform(s.min_box, s.max_box);
    if (s.grid) {
      const float cell_w = static_cast<float>(s.model_w) / per_row;
      const float top = s.grid_top * s.model_h;
      const float cell_h = (s.grid_bottom - s.grid_top) * s.model_h / per_row;
      // Capping at 90% of the cell keeps a gap between neighbours: at 640 pixels and 6 per row a
      // cell is about 106.7 wide and a box at most 96.
      o.w = std::min(o.w, cell_w * 0.9f);
      o.h = std::min(o.h, cell_h * 0.9f);
      o.cx = (static_cast<float>(i % per_row) + 0.5f) * cell_w;
      o.cy = top + (static_cast<float>(i / per_row) + 0.5f) * cell_h;
    } else {
      // With outside = 0.1 and a 640-pixel input, centres fall between -64 and 704, so some boxes
      // are cut by the border.
      o.cx = rng.uniform(-s.outside, 1.0f + s.outside) * s.model_w;
      o.cy = rng.uniform(-s.outside, 1.0f + s.outside) * s.model_h;
    }
    o.score = rng.uniform(0.3f, 0.99f);
    o.cls = rng.below(classes);
    o.empty = rng.chance(s.empty_masks);
    objects.push_back(o);
    if (!s.grid && rng.chance(s.twins) && classes > 1) {
      Placed twin = o;
      // The step is 1..classes-1, so after the wrap the class always differs: class 79 of 80 with
      // a draw of 0 becomes class 0. This needs the classes > 1 test above.
      twin.cls = (o.cls + 1 + rng.below(classes - 1)) % classes;
      // Keeps the twin's score within 0.008 of the original's, so either of the two can rank
      // first.
      twin.score = std::min(0.995f, o.score + rng.uniform(-0.008f, 0.008f));
      twin.cx += rng.uniform(-1.0f, 1.0f);
      twin.empty = rng.chance(0.5f);
      objects.push_back(twin);
    }
  }
  return objects;
}

// `step` is the distance between consecutive coefficients: 1 for a plain array, the plane size
// when channels are stored one after another. Empty objects take no draws.
void coefficients(Rng& rng, const SegModelSpec& s, const Placed& o, int count, float* out, size_t step) {
  for (int k = 0; k < count; ++k) out[k * step] = o.empty ? 0.0f : rng.uniform(-1.0f, 1.0f);
  // Works together with bias_plane(): plane 0 is 1 everywhere, so this coefficient adds mask_bias
  // to the coefficient-prototype sum at each pixel.
  if (!o.empty && s.mask_bias != 0.0f) out[0] = s.mask_bias;
}

// Prototype plane 0 constant when a mask bias is asked for.
void bias_plane(const SegModelSpec& s, std::vector<float>* planes, size_t area) {
  if (s.mask_bias != 0.0f) std::fill(planes->begin(), planes->begin() + area, 1.0f);
}

std::vector<ReplayTensor> two_output(Rng& rng, const SegModelSpec& s) {
  const std::vector<Placed> objects = place_objects(rng, s, s.classes);
  // Taken from the placed list, not from s.objects, so that twins get positions too.
  const int n = static_cast<int>(objects.size()) + s.extra_positions;
  const int c = 4 + s.classes + s.mask_channels;
  std::vector<float> cand(static_cast<size_t>(c) * n);
  auto at = [&](int pos, int ch) -> float& {
    // In [1, C, N] the positions of one channel are adjacent, in [1, N, C] the channels of one
    // position; the code below fills both through this one accessor.
    return s.channel_major ? cand[static_cast<size_t>(ch) * n + pos] : cand[static_cast<size_t>(pos) * c + ch];
  };
  // Objects at random positions, the rest below the threshold.
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng.engine);
  for (int i = 0; i < n; ++i) {
    const int pos = order[i];
    const bool object = i < static_cast<int>(objects.size());
    // Filler positions get a 20 x 20 box, no object score and zero coefficients. Braces evaluate
    // left to right, so the two draws keep their order.
    const Placed o = object ? objects[i] : Placed{rng.uniform(0, s.model_w), rng.uniform(0, s.model_h), 20, 20, 0, 0, true};
    at(pos, 0) = o.cx;
    at(pos, 1) = o.cy;
    at(pos, 2) = o.w;
    at(pos, 3) = o.h;
    // Background scores stay under about 0.2, below the 0.3 that placed objects start from; the
    // object's own class is overwritten next.
    for (int k = 0; k < s.classes; ++k) at(pos, 4 + k) = rng.uniform(0.0f, 0.2f);
    // An 8-bit candidate tensor shares one scale with the box values: scores large enough
    // to survive it.
    if (object) at(pos, 4 + o.cls) = s.type == "INT8" ? o.score * static_cast<float>(s.model_w + s.model_h) : o.score;
    std::vector<float> coef(s.mask_channels);
    coefficients(rng, s, o, s.mask_channels, coef.data(), 1);
    for (int k = 0; k < s.mask_channels; ++k) at(pos, 4 + s.classes + k) = coef[k];
  }
  const float span = static_cast<float>(std::max(s.model_w, s.model_h));
  // The range leaves room for centres outside the input. At 640 pixels one 8-bit step is about 4,
  // so a plain score of 0.99 would round to 0, while 0.3 x 1280 = 384 still encodes well above
  // zero.
  ReplayTensor cand_t = tensor("output0", s.channel_major ? std::vector<int64_t>{1, c, n} : std::vector<int64_t>{1, n, c},
                               cand, s.type, -0.3f * span, 1.3f * span);

  std::vector<float> planes = smooth_planes(rng, s.mask_channels, s.proto_h, s.proto_w);
  // Must run before the interleaving below, since it fills the first `area` values as one whole
  // plane.
  bias_plane(s, &planes, static_cast<size_t>(s.proto_h) * s.proto_w);
  std::vector<int64_t> proto_dims{1, s.mask_channels, s.proto_h, s.proto_w};
  if (!s.proto_planar) {
    const size_t area = static_cast<size_t>(s.proto_h) * s.proto_w;
    std::vector<float> interleaved(planes.size());
    for (int k = 0; k < s.mask_channels; ++k)
      for (size_t p = 0; p < area; ++p) interleaved[p * s.mask_channels + k] = planes[k * area + p];
    planes.swap(interleaved);
    proto_dims = {1, s.proto_h, s.proto_w, s.mask_channels};
  }
  return {cand_t, tensor("output1", proto_dims, planes, s.type, -1.0f, 1.0f)};
}

std::vector<ReplayTensor> thirteen_output(Rng& rng, const SegModelSpec& s) {
  // This layout has a fixed 80 classes, whatever s.classes says.
  const std::vector<Placed> objects = place_objects(rng, s, 80);
  std::vector<ReplayTensor> outputs;
  for (int b = 0; b < 3; ++b) {
    const int stride = 8 << b;
    const int gh = std::max(1, s.model_h / stride);
    const int gw = std::max(1, s.model_w / stride);
    // Differs from `stride` when the input is smaller than one cell: a height of 16 in the last
    // branch gives one row and a real stride of 16, not 32.
    const int real_stride = s.model_h / gh;
    const size_t plane = static_cast<size_t>(gh) * gw;
    // The 64 distance channels are 4 sides of 16 bins each.
    std::vector<float> dist(64 * plane), scores(80 * plane), sums(plane), coef(32 * plane);
    for (float& v : dist) v = rng.uniform(-2.0f, 2.0f);
    for (float& v : scores) v = rng.uniform(0.0f, 0.2f);
    for (float& v : sums) v = rng.uniform(0.0f, 0.2f);
    for (float& v : coef) v = rng.uniform(-1.0f, 1.0f);
    // Deals objects out to the branches in turn, regardless of their size: object 4 goes to branch
    // 1.
    for (size_t i = b; i < objects.size(); i += 3) {
      const Placed& o = objects[i];
      // A centre outside the input is moved to the nearest border cell, so the index stays inside
      // the plane.
      const int x = std::min(gw - 1, std::max(0, static_cast<int>(o.cx / real_stride)));
      const int y = std::min(gh - 1, std::max(0, static_cast<int>(o.cy / real_stride)));
      const size_t cell = static_cast<size_t>(y) * gw + x;
      // Peaked distributions: each side about half the box, in cells.
      const float half[4] = {o.w / 2, o.h / 2, o.w / 2, o.h / 2};
      for (int side = 0; side < 4; ++side) {
        // A box 100 wide at stride 8 has a half side of 6.25 cells, so bin 6; half sides beyond
        // the last bin are held at 15.
        const int bin = std::min(15, std::max(0, static_cast<int>(half[side] / real_stride)));
        // A softmax over 6 against fifteen values of -2 puts about 0.995 of the weight on the
        // chosen bin.
        for (int k = 0; k < 16; ++k) dist[(side * 16 + k) * plane + cell] = k == bin ? 6.0f : -2.0f;
      }
      scores[o.cls * plane + cell] = o.score;
      sums[cell] = o.score;
      // Channel k of this cell lies k planes further on, hence the plane size as step.
      coefficients(rng, s, o, 32, &coef[cell], plane);
    }
    const std::string n = std::to_string(b);
    outputs.push_back(tensor("box" + n, {1, 64, gh, gw}, dist, s.type, -8.0f, 8.0f));
    outputs.push_back(tensor("score" + n, {1, 80, gh, gw}, scores, s.type, 0.0f, 1.0f));
    outputs.push_back(tensor("sum" + n, {1, 1, gh, gw}, sums, s.type, 0.0f, 1.0f));
    outputs.push_back(tensor("coef" + n, {1, 32, gh, gw}, coef, s.type, -1.0f, 1.0f));
  }
  std::vector<float> planes = smooth_planes(rng, 32, 160, 160);
  bias_plane(s, &planes, 160 * 160);
  outputs.push_back(tensor("proto", {1, 32, 160, 160}, planes, s.type, -1.0f, 1.0f));
  return outputs;
}

}  // namespace

bool write_seg_model(const std::string& path, const SegModelSpec& params) {
  Rng rng(params.seed);
  ReplayTensor input{"images", {1, params.model_h, params.model_w, 3}, "UINT8"};
  // The dims put channels last, so the default "NCHW" must be replaced.
  input.fmt = "NHWC";
  const std::vector<ReplayTensor> outputs = params.thirteen ? thirteen_output(rng, params) : two_output(rng, params);
  return write_replay_model(path, {input}, outputs);
}

bool write_tiny_boxes_model(const std::string& path, int count, int side) {
  const int n = count;
  // Needs side of at least 2, because the positions are divided by it; 640 gives 320 boxes per
  // row.
  const int per_row = side / 2;
  const int c = 4 + 1 + 2;  // one class, two mask coefficients
  std::vector<float> cand(static_cast<size_t>(c) * n);
  for (int i = 0; i < n; ++i) {
    // Box 0 spans 0 to 1.5 and box 1 starts at 2, leaving half a pixel between them. With both
    // prototypes all 1, coefficients 1 and 0 give a mask value of 1 everywhere.
    const float values[7] = {2.0f * static_cast<float>(i % per_row) + 0.75f,
                             2.0f * static_cast<float>(i / per_row) + 0.75f, 1.5f, 1.5f, 0.9f, 1.0f, 0.0f};
    for (int k = 0; k < c; ++k) cand[static_cast<size_t>(k) * n + i] = values[k];
  }
  ReplayTensor input{"images", {1, side, side, 3}, "UINT8"};
  input.fmt = "NHWC";
  ReplayTensor cand_t{"output0", {1, c, n}};
  cand_t.data = pack_floats(cand);
  ReplayTensor proto{"output1", {1, 2, 8, 8}};
  proto.data = pack_floats(std::vector<float>(2 * 8 * 8, 1.0f));
  return write_replay_model(path, {input}, {cand_t, proto});
}

bool write_flat_thirteen_model(const std::string& path, int grid, int input_side) {
  if (input_side <= 0) input_side = grid;
  std::vector<ReplayTensor> outputs;
  for (int b = 0; b < 3; ++b) {
    const int g = std::max(1, grid >> b);
    const std::string n = std::to_string(b);
    const std::pair<std::string, int> roles[4] = {{"box", 64}, {"score", 80}, {"sum", 1}, {"coef", 32}};
    // Same names and order as thirteen_output(): box, score, sum and coef for each branch, then
    // the prototypes.
    for (const auto& role : roles) outputs.push_back(ReplayTensor{role.first + n, {1, role.second, g, g}, "INT8"});
  }
  outputs.push_back(ReplayTensor{"proto", {1, 32, 160, 160}, "INT8"});
  for (ReplayTensor& t : outputs) {
    t.qnt_type = "AFFINE";
    // A stored 0 reads as (0 + 128) / 255, about 0.502, in each output.
    t.zp = -128;
    t.scale = 1.0f / 255.0f;
  }
  ReplayTensor input{"images", {1, input_side, input_side, 3}, "UINT8"};
  input.fmt = "NHWC";
  return write_replay_model(path, {input}, outputs);
}

bool write_dataless_two_output_model(const std::string& path, const DatalessTwoOutput& params) {
  ReplayTensor input{"images", {1, params.input_h, params.input_w, 3}, "UINT8"};
  input.fmt = "NHWC";
  ReplayTensor cand{"output0", params.candidates, params.type};
  ReplayTensor proto{"output1", params.prototypes, params.type};
  // Goes through pointers so that the changes reach the two tensors passed to the writer below.
  for (ReplayTensor* t : {&cand, &proto}) {
    if (params.type == "INT8" || params.type == "UINT8") t->qnt_type = "AFFINE";
    t->zp = params.zp;
    t->scale = params.scale;
  }
  return write_replay_model(path, {input}, {cand, proto});
}
