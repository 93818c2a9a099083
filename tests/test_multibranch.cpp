// The decoder entry and the thirteen-output layout: thresholds, the score-sum gate, box
// distributions, suppression, the result cap, letterbox mapping, masks, and the refusal
// of models whose outputs do not fit the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "postprocess/fast_masks.h"
#include "postprocess/postprocess.h"
#include "support/test_util.h"
#include "vantra.h"

namespace {

// Builds models entirely in memory and runs the decoder on them, so that each expected box, score
// and mask can be worked out by hand. Model owns the tensors, their attributes and the result
// list. A test puts objects into single grid cells, bends one property if it needs to, calls
// decode once and inspects the list and at times the captured stdout. The class-agnostic switch
// lives outside any Model, so the fixture resets it before each test. Untouched cells hold values
// that give no object, so whatever is found comes from the cells a test has set.
constexpr int kOutputs = 13;
// With zero point -128 the int8 range maps to exactly 0..1: raw -128 is 0 and raw 127 is 255 / 255
// = 1.
constexpr float kScoreScale = 1.0f / 255.0f;  // class scores and score sums of quantized models
constexpr float kCoefScale = 1.0f / 16.0f;    // coefficients and prototypes of quantized models

// The values are offsets within a branch: output index = 4 * branch + role, so the class scores of
// branch 2 are output 9. Tests that work on branch 0 pass the bare role as the index.
enum Role { kBox = 0, kClass = 1, kSum = 2, kCoef = 3 };

// Thirteen outputs in memory. Values are given as the tensor holds them: floats for a
// float model, raw int8 for a quantized one.
struct Model {
  // ctx.output_attrs points at attrs, and each outs[i].buf into f or q of the same object. A
  // copied Model would still refer to the tensors of its source, so keep a Model where it was
  // built.
  rknn_app_context_t ctx;
  rknn_tensor_attr attrs[kOutputs] = {};
  rknn_output outs[kOutputs] = {};
  std::vector<float> f[kOutputs];
  std::vector<int8_t> q[kOutputs];
  // No border and scale 1: until a test replaces it, source coordinates equal model input
  // coordinates.
  letterbox_t lb{0, 0, 1.0f};
  object_detect_result_list list;
  bool quant;
  int bins;

  // grids holds the cells per side of each branch, and side / grid is the stride: side 64 with {8,
  // 4, 2} gives strides 8, 16 and 32. Source and model input start at the same size. The list is
  // zeroed because the destructor frees every mask pointer in it, even if nothing was ever
  // decoded.
  Model(int side, std::array<int, 3> grids, bool is_quant, int bins_per_side = 16)
      : quant(is_quant), bins(bins_per_side) {
    ctx.io_num.n_output = kOutputs;
    ctx.output_attrs = attrs;
    ctx.model_width = ctx.model_height = side;
    ctx.src_width = ctx.src_height = side;
    ctx.is_quant = quant;
    for (int b = 0; b < 3; ++b) {
      const int g = grids[b];
      reshape(4 * b + kBox, 4 * bins, g, g);
      reshape(4 * b + kClass, 80, g, g);
      reshape(4 * b + kSum, 1, g, g);
      reshape(4 * b + kCoef, 32, g, g);
    }
    reshape(12, 32, 160, 160);
    memset(&list, 0, sizeof(list));
  }
  ~Model() {
    for (uint8_t* m : list.masks) free(m);
  }

  // The prototypes need their own case: 12 % 4 is 0, which would give them the role and scale of a
  // box tensor.
  static int role_of(int i) { return i == 12 ? kCoef : i % 4; }

  // Gives output i the shape [1, c, h, w] with a fresh buffer of neutral values.
  void reshape(int i, int c, int h, int w) {
    // Attributes, buffer and byte sizes are renewed together, so a reshaped output stays
    // consistent in itself and only its shape can be objected to. Values set in that output before
    // are lost; call put afterwards if they matter.
    rknn_tensor_attr& a = attrs[i];
    a.index = i;
    a.n_dims = 4;
    a.dims[0] = 1;
    a.dims[1] = c;
    a.dims[2] = h;
    a.dims[3] = w;
    a.n_elems = c * h * w;
    const int role = role_of(i);
    const bool score_like = role == kClass || role == kSum;
    // Neutral means a real value of 0: raw -128 for quantized scores and score sums, raw 0 for
    // everything else.
    a.zp = quant && score_like ? -128 : 0;
    a.scale = !quant ? 1.0f : score_like ? kScoreScale : role == kBox ? 1.0f : kCoefScale;
    const size_t n = a.n_elems;
    if (quant) {
      q[i].assign(n, static_cast<int8_t>(a.zp));
      outs[i].buf = q[i].data();
      outs[i].size = n;
      a.size = n;
    } else {
      f[i].assign(n, 0.0f);
      outs[i].buf = f[i].data();
      // Sizes are in bytes, so float tensors count four per element while int8 tensors have as
      // many bytes as elements.
      outs[i].size = n * 4;
      a.size = n * 4;
    }
    outs[i].index = i;
  }

  void set(int i, int c, int y, int x, double v) {
    const rknn_tensor_attr& a = attrs[i];
    // Channel-major order, as the shape [1, c, h, w] asks: on an 8 x 8 grid channel 5, row 2,
    // column 3 is element (5 * 8 + 2) * 8 + 3 = 339. Nothing checks the indices, and in a
    // quantized model v must be the raw int8 value, not the real one.
    const size_t at = (static_cast<size_t>(c) * a.dims[2] + y) * a.dims[3] + x;
    if (quant) q[i][at] = static_cast<int8_t>(v); else f[i][at] = static_cast<float>(v);
  }

  // Sets one cell of a branch: a passing score sum, one class score and a box
  // distribution whose bins listed per side share the weight equally.
  void put(int branch, int y, int x, int cls, double score,
           const std::array<std::vector<int>, 4>& sides) {
    set(4 * branch + kSum, 0, y, x, quant ? 127 : 1.0);
    set(4 * branch + kClass, cls, y, x, score);
    for (int s = 0; s < 4; ++s) {
      // Under a softmax, bins at -200 (or -128 with scale 1) weigh practically nothing beside
      // those at 0. The distance is then the mean of the listed bins: {2, 3} gives 2.5 cells. All
      // bins are lowered first, because at the neutral 0 each would count.
      for (int k = 0; k < bins; ++k) set(4 * branch + kBox, s * bins + k, y, x, quant ? -128 : -200.0);
      for (int k : sides[s]) set(4 * branch + kBox, s * bins + k, y, x, 0.0);
    }
  }

  int decode(float conf = 0.25f, float nms = 0.45f) {
    // Stale contents that every path must clear.
    list.count = 77;
    // Entry 100 lies far beyond the few objects most tests have, so clearing only the used part of
    // the list would show. The mask pointers are not filled with junk, since the destructor passes
    // them to free.
    list.results[0].class_id = 55;
    list.results[100].score = 3.0f;
    return post_process(&ctx, outs, &lb, conf, nms, &list);
  }

  std::string decode_captured(float conf = 0.25f, float nms = 0.45f) {
    return capture_stdout([&] { decode(conf, nms); });
  }
};

void expect_cleared(const object_detect_result_list& list) {
  object_detect_result_list zero;
  // The comparison covers the whole struct, mask pointers and padding included, so a single
  // leftover byte or mask fails it.
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(0, list.count);
  EXPECT_EQ(0, memcmp(&zero, &list, sizeof(list)));
}

void expect_box(const detection_entry& e, int left, int top, int right, int bottom) {
  EXPECT_EQ(left, e.box.left);
  EXPECT_EQ(top, e.box.top);
  EXPECT_EQ(right, e.box.right);
  EXPECT_EQ(bottom, e.box.bottom);
}

class MultiBranch : public testing::Test {
 protected:
  // The switch takes no context and outlasts a Model. A test that stops at a failed ASSERT while
  // it is on would otherwise change the suppression in the next one.
  void SetUp() override { yolo_adapter_set_class_agnostic_nms(0); }
};

// Box of cell (3, 2) in the stride-8 branch with these distributions: (8, 12, 44, 48).
const std::array<std::vector<int>, 4> kBoxA = {{{2, 3}, {1}, {2}, {3, 4}}};

TEST_F(MultiBranch, QuantizedClassThreshold) {
  // zp -128, scale 1/255: 0.25 quantizes to trunc(-64.25) = -64 (strictly exceeded).
  const struct { float conf; int raw; int expected; } cases[] = {
      {0.25f, -64, 0}, {0.25f, -63, 1},
      {2.0f, 127, 0},     // above the largest score: threshold 127, nothing passes
      {-1.0f, -127, 1},   // below the smallest: threshold -128
  };
  // Both extreme thresholds are clamped to int8: 2.0 * 255 - 128 = 382 becomes 127, and -1.0 * 255
  // - 128 = -383 becomes -128. In the last case the untouched cells at raw -128 equal the
  // threshold without exceeding it, so still only one object appears.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "conf " << c.conf << " raw " << c.raw);
    Model m(64, {8, 4, 2}, true);
    m.put(0, 2, 3, 2, c.raw, kBoxA);
    const std::string out = m.decode_captured(c.conf);
    ASSERT_EQ(c.expected, m.list.count);
    if (c.expected == 0) {
      expect_cleared(m.list);
      // The stage timings are printed only when there are objects to make masks for.
      EXPECT_EQ("", out);
    } else {
      EXPECT_EQ(2, m.list.results[0].class_id);
      // Compared exactly: raw -63 must give 65 * (1 / 255), computed in float.
      EXPECT_EQ(static_cast<float>(c.raw + 128) * kScoreScale, m.list.results[0].score);
    }
  }
}

TEST_F(MultiBranch, NoClassAboveTheStartValueIsNoCandidate) {
  // With a negative threshold every float cell passes the gate and the scan's start
  // value 0.0 exceeds the threshold; only cells where a class beat it are objects.
  Model m(64, {8, 4, 2}, false);
  m.put(0, 2, 3, 1, 0.6, kBoxA);
  // The other 83 cells (64 + 16 + 4 in all) have score sum 0 and class scores 0, which pass -0.5
  // but never beat the start value.
  m.decode(-0.5f);
  ASSERT_EQ(1, m.list.count);
  EXPECT_EQ(1, m.list.results[0].class_id);
  EXPECT_EQ(0.6f, m.list.results[0].score);
}

TEST_F(MultiBranch, ScoreSumGate) {
  const struct { bool quant; double sum; bool null_sum; int expected; } cases[] = {
      {false, 0.25, false, 1},                                // equal to the threshold passes
      {false, std::nextafter(0.25f, 0.0f), false, 0},        // just below is skipped
      {true, -64, false, 1},                                  // quantized threshold -64
      {true, -65, false, 0},
      {false, 0.0, true, 1},                                  // no score-sum buffer: no gate
  };
  // Unlike the class score, the sum may equal the threshold: raw -64 passes here but fails as a
  // class score at the same confidence. The null-buffer case has sum 0, which would be rejected if
  // it were read.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "quant " << c.quant << " sum " << c.sum);
    Model m(64, {8, 4, 2}, c.quant);
    m.put(0, 2, 3, 5, c.quant ? 100 : 0.9, kBoxA);
    // Must follow put, which has just written a passing sum into this cell.
    m.set(kSum, 0, 2, 3, c.sum);
    if (c.null_sum) m.outs[kSum].buf = nullptr;
    m.decode(0.25f);
    EXPECT_EQ(c.expected, m.list.count);
  }
}

TEST_F(MultiBranch, DistributionBoxesPerBranch) {
  for (bool quant : {false, true}) {
    SCOPED_TRACE(quant ? "quantized" : "float");
    Model m(64, {8, 4, 2}, quant);
    // Stride 8, cell (3, 2): ((3 - 2.5) + .5) * 8 = 8, ((2 - 1) + .5) * 8 = 12,
    // ((3 + 2) + .5) * 8 = 44, ((2 + 3.5) + .5) * 8 = 48.
    m.put(0, 2, 3, 4, quant ? 100 : 0.9, kBoxA);
    // Stride 16, cell (1, 2): distances 1, 0, 2, 1 give (8, 40, 56, 56).
    m.put(1, 2, 1, 9, quant ? 90 : 0.8, {{{1}, {0}, {2}, {1}}});
    // Stride 32, cell (1, 0): distances 0, 0, 1, 1 give (48, 16, 80, 48); the right edge
    // is limited to the 64-pixel input.
    m.put(2, 0, 1, 11, quant ? 80 : 0.7, {{{0}, {0}, {1}, {1}}});
    // Results come ordered by falling score, and the scores fall from branch to branch, so result
    // i belongs to branch i.
    m.decode();
    ASSERT_EQ(3, m.list.count);
    EXPECT_EQ(4, m.list.results[0].class_id);
    expect_box(m.list.results[0], 8, 12, 44, 48);
    EXPECT_EQ(9, m.list.results[1].class_id);
    expect_box(m.list.results[1], 8, 40, 56, 56);
    EXPECT_EQ(11, m.list.results[2].class_id);
    expect_box(m.list.results[2], 48, 16, 64, 48);
    if (!quant) {
      EXPECT_EQ(0.9f, m.list.results[0].score);
      EXPECT_EQ(0.7f, m.list.results[2].score);
    }
    // The coefficients are all zero here, yet every object still gets a mask buffer.
    for (int i = 0; i < 3; ++i) EXPECT_NE(nullptr, m.list.masks[i]);
  }
}

TEST_F(MultiBranch, EqualClassScoresPickTheLowerClass) {
  for (bool quant : {false, true}) {
    Model m(64, {8, 4, 2}, quant);
    m.put(0, 2, 3, 7, quant ? 100 : 0.9, kBoxA);
    // Class 3 is written after class 7 but found first: the scan goes up through the classes and
    // only a strictly larger score replaces the best so far.
    m.set(kClass, 3, 2, 3, quant ? 100 : 0.9);
    m.decode();
    ASSERT_EQ(1, m.list.count);
    EXPECT_EQ(3, m.list.results[0].class_id);
  }
}

TEST_F(MultiBranch, PerClassAndClassAgnosticSuppression) {
  // Boxes (8, 12, 44, 48) and (16, 12, 52, 48): IoU 1073 / 1665 = 0.64.
  const struct { int second_class; int agnostic; int expected; } cases[] = {
      {2, 0, 1}, {6, 0, 2}, {6, 1, 1},
  };
  // The IoU counts pixels inclusively: each box is 37 x 37 = 1369, the overlap 29 x 37 = 1073, the
  // union 2 * 1369 - 1073 = 1665. At 0.64 against a limit of 0.45, only the class rule decides
  // whether both stay. The second box has the higher score and so survives in all three cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.second_class << " agnostic " << c.agnostic);
    yolo_adapter_set_class_agnostic_nms(c.agnostic);
    Model m(64, {8, 4, 2}, false);
    m.put(0, 2, 3, 2, 0.7, kBoxA);
    m.put(0, 2, 4, c.second_class, 0.9, kBoxA);
    m.decode(0.25f, 0.45f);
    ASSERT_EQ(c.expected, m.list.count);
    EXPECT_EQ(0.9f, m.list.results[0].score);
    expect_box(m.list.results[0], 16, 12, 52, 48);
  }
  yolo_adapter_set_class_agnostic_nms(0);
}

TEST_F(MultiBranch, AtMost128Results) {
  Model m(128, {16, 8, 4}, false);
  // Scores rise strictly with i, from 0.3 to 0.81, so the expected order has no ties.
  auto score_of = [](int i) { return 0.3f + 0.002f * static_cast<float>(i); };
  // 256 boxes of 16 x 16 pixels, 8 pixels apart: neighbours overlap with IoU 0.36.
  for (int i = 0; i < 256; ++i) m.put(0, i / 16, i % 16, 0, score_of(i), {{{1}, {1}, {1}, {1}}});
  // Neighbours share 9 of 17 columns: 153 / (2 * 289 - 153) = 0.36. Even where the border clips
  // one of them the ratio is only 9 / 21 = 0.43, below 0.45, so it is the cap and not suppression
  // that drops boxes.
  m.decode(0.25f, 0.45f);
  ASSERT_EQ(128, m.list.count);
  for (int r = 0; r < 128; ++r) {
    // The cap keeps the best: the last result is box 128, the lower half of the scores is gone.
    EXPECT_EQ(score_of(255 - r), m.list.results[r].score) << r;
    EXPECT_NE(nullptr, m.list.masks[r]) << r;
  }
}

TEST_F(MultiBranch, LetterboxMappingAndCompaction) {
  // A 64 x 128 image in the 64 x 64 input: scale 0.5, 16 border columns on each side.
  Model m(64, {8, 4, 2}, false);
  m.ctx.src_width = 64;
  m.ctx.src_height = 128;
  m.lb = {16, 0, 0.5f};
  m.put(0, 2, 3, 1, 0.9, kBoxA);                         // (8, 12, 44, 48)
  // Both edges map left of the image, (4 - 16) / 0.5 = -24 and (12 - 16) / 0.5 = -8, and clamp to
  // 0. The box has no width left and is filtered out.
  m.put(0, 5, 0, 2, 0.8, {{{0}, {0}, {1}, {1}}});        // (4, 44, 12, 52): in the border
  const std::string out = m.decode_captured();
  ASSERT_EQ(1, m.list.count);
  // left (8 - 16) / 0.5 = -16 clamps to 0; 12 / 0.5 = 24; (44 - 16) / 0.5 = 56; 96.
  expect_box(m.list.results[0], 0, 24, 56, 96);
  EXPECT_EQ(1, m.list.results[0].class_id);
  EXPECT_NE(nullptr, m.list.masks[0]);
  // The slot of the dropped object must be empty again, with neither its mask nor its class id
  // left behind.
  EXPECT_EQ(nullptr, m.list.masks[1]);
  EXPECT_EQ(0, m.list.results[1].class_id);

  const size_t matmul = out.find("-- matmul_by_cpu_uint8 use: ");
  const size_t resize = out.find("-- resize_by_opencv_uint8 use: ");
  const size_t filtered = out.find("filtered invalid segmentation results=1\n");
  const size_t reverse = out.find("-- instance_seg_reverse use: ");
  // Checked before the order, because npos is the largest position and would satisfy some of the
  // comparisons below.
  ASSERT_NE(std::string::npos, matmul) << out;
  ASSERT_NE(std::string::npos, resize) << out;
  ASSERT_NE(std::string::npos, filtered) << out;
  ASSERT_NE(std::string::npos, reverse) << out;
  EXPECT_LT(matmul, resize);
  EXPECT_LT(resize, filtered);
  EXPECT_LT(filtered, reverse);
  EXPECT_NE(std::string::npos, out.find(" ms\n", reverse));
}

TEST_F(MultiBranch, MasksCoverPrototypeInsideTheBox) {
  // Model input, prototypes and source share one size, so masks pass unscaled.
  for (bool quant : {false, true}) {
    SCOPED_TRACE(quant ? "quantized" : "float");
    Model m(160, {20, 10, 5}, quant);
    // Raw 16 times the scale 1/16.
    const double one = quant ? 16 : 1.0;  // 1.0 in either representation
    // Prototype channel 0 is positive in columns 40..99, rows 30..69.
    for (int y = 30; y < 70; ++y)
      for (int x = 40; x < 100; ++x) m.set(12, 0, y, x, one);
    // Stride 8, cell (7, 6), distances 2, 3, 3, 2: box (44, 28, 84, 68).
    m.put(0, 6, 7, 1, quant ? 100 : 0.9, {{{2}, {3}, {3}, {2}}});
    // Mask value = coefficient * prototype: 1 where channel 0 is set and 0 elsewhere. A value of 0
    // counts as background.
    m.set(kCoef, 0, 6, 7, one);
    // A second object over the same area whose coefficients are all zero.
    m.put(0, 6, 8, 2, quant ? 90 : 0.8, {{{3}, {3}, {2}, {2}}});
    // Both objects have the same box, (44, 28, 84, 68); they survive suppression because their
    // classes differ.
    m.decode();
    ASSERT_EQ(2, m.list.count);
    ASSERT_EQ(1, m.list.results[0].class_id);
    const uint8_t* mask = m.list.masks[0];
    ASSERT_NE(nullptr, mask);
    int wrong = 0;
    for (int y = 0; y < 160; ++y) {
      for (int x = 0; x < 160; ++x) {
        // The box meets the positive area: columns and the bottom are cut by the box, whose right
        // and bottom edges are exclusive, while the top is cut by the prototype, which starts at
        // row 30 and not 28.
        const bool inside = x >= 44 && x < 84 && y >= 30 && y < 68;
        if (mask[y * 160 + x] != (inside ? 255 : 0)) ++wrong;
      }
    }
    EXPECT_EQ(0, wrong);
    const uint8_t* empty = m.list.masks[1];
    ASSERT_NE(nullptr, empty);
    int set = 0;
    for (int i = 0; i < 160 * 160; ++i) set += empty[i] != 0;
    EXPECT_EQ(0, set);
  }
}

TEST_F(MultiBranch, WindowedMasksMatchFullSizeForEveryPrototypeStorage) {
  // Objects whose windows reach each edge and corner of the prototype map, one over the
  // whole map, and one inside; prototypes and coefficients with signs that vary from cell
  // to cell, so any misplaced value shows in the masks.
  const struct { const char* what; bool quant; bool odd_address; } cases[] = {
      {"float planes read in place", false, false},
      {"float planes at an odd address", false, true},
      {"8-bit planes", true, false},
  };
  struct Object { int branch, y, x, distance; };
  // Distance 15 is the last of the 16 bins. At stride 32 from cell (5, 5) it reaches from -304 to
  // 656, which clips to the whole 320-pixel input. The last object spans (124, 100, 204, 180) and
  // touches no edge.
  const Object objects[] = {{2, 5, 5, 15}, {0, 0, 0, 3},  {0, 0, 39, 3}, {0, 39, 0, 3},
                            {0, 39, 39, 3}, {1, 10, 0, 4}, {1, 0, 10, 4}, {0, 17, 20, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Model m(320, {40, 20, 10}, c.quant);
    m.ctx.src_width = m.ctx.src_height = 400;
    // 320 / 0.8 = 400: the source is larger than the input, so the masks are really resized.
    m.lb = {0, 0, 0.8f};
    // Reseeded for each case, so all three hold the same real values: raw / 16.0 as a float equals
    // raw with the scale 1/16.
    SplitMix64 rng{12345};
    for (int k = 0; k < 32; ++k)
      for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x) {
          const int raw = static_cast<int>(rng.below(128)) - 64;
          m.set(12, k, y, x, c.quant ? raw : raw / 16.0);
        }
    int cls = 0;
    for (const Object& o : objects) {
      const int d = o.distance;
      // A class of its own for each object keeps the one covering the whole map from suppressing
      // others.
      m.put(o.branch, o.y, o.x, cls++, c.quant ? 100 : 0.9, {{{d}, {d}, {d}, {d}}});
      for (int k = 0; k < 32; ++k) {
        const int raw = static_cast<int>(rng.below(16)) - 8;
        m.set(4 * o.branch + kCoef, k, o.y, o.x, c.quant ? raw : raw / 16.0);
      }
    }
    // Declared outside the block because both decodes below read from it.
    std::vector<unsigned char> shifted;
    if (c.odd_address) {
      shifted.assign(m.outs[12].size + 1, 0);
      std::memcpy(shifted.data() + 1, m.f[12].data(), m.outs[12].size);
      m.outs[12].buf = shifted.data() + 1;
    }

    ASSERT_EQ(0, m.decode());
    const int count = sizeof(objects) / sizeof(objects[0]);
    ASSERT_EQ(count, m.list.count);
    std::unique_ptr<fast_masks, void (*)(fast_masks*)> fm(fast_masks_create(), fast_masks_destroy);
    object_detect_result_list fast;
    // The same inputs again, this time with the mask crops going to fm; the full-size masks of the
    // first decode serve as the reference.
    capture_stdout([&] { decode_outputs(&m.ctx, m.outs, &m.lb, 0.25f, 0.45f, &fast, fm.get()); });
    ASSERT_TRUE(fm->active);
    ASSERT_EQ(count, fast.count);
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(0, std::memcmp(&m.list.results[i], &fast.results[i], sizeof(fast.results[i])));
      // The crop is the full-size mask's non-zero rectangle.
      const uint8_t* full = m.list.masks[i];
      ASSERT_NE(nullptr, full);
      // Starts inverted, so a mask without any set pixel leaves x1 below x0 and fails the check
      // instead of comparing an empty crop.
      int x0 = 400, y0 = 400, x1 = 0, y1 = 0;
      for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 400; ++x) {
          if (full[y * 400 + x] == 0) continue;
          x0 = std::min(x0, x);
          y0 = std::min(y0, y);
          x1 = std::max(x1, x + 1);
          y1 = y + 1;
        }
      }
      const mask_crop& crop = fm->crops[fm->slot_crop[i]];
      ASSERT_GT(x1, x0);
      ASSERT_EQ(x0, crop.x);
      ASSERT_EQ(y0, crop.y);
      ASSERT_EQ(x1 - x0, crop.width);
      ASSERT_EQ(y1 - y0, crop.height);
      // Crop rows are packed at crop.width bytes without padding, and set pixels are 255.
      const uint8_t* bytes = fast_mask_bytes(fm.get(), crop);
      int wrong = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) wrong += bytes[(y - y0) * crop.width + (x - x0)] != (full[y * 400 + x] != 0 ? 255 : 0);
      EXPECT_EQ(0, wrong);
    }
  }
}

TEST_F(MultiBranch, FailedMaskStoreEmptiesTheList) {
  // A border of half the input leaves no image area to map masks into.
  Model m(64, {8, 4, 2}, false);
  m.lb = {0, 32, 1.0f};
  m.put(0, 2, 3, 1, 0.9, kBoxA);
  m.put(1, 2, 1, 9, 0.8, {{{1}, {0}, {2}, {1}}});
  // Two borders of 32 rows use up all 64. The boxes themselves remain valid, the first mapping to
  // rows 0..16, so the list is emptied by the failed masks and not by the filter, which prints
  // nothing.
  const std::string out = m.decode_captured();
  expect_cleared(m.list);
  EXPECT_NE(std::string::npos, out.find("-- matmul_by_cpu_uint8 use: "));
  EXPECT_NE(std::string::npos, out.find("-- resize_by_opencv_uint8 use: "));
  EXPECT_NE(std::string::npos, out.find("-- instance_seg_reverse use: "));
  EXPECT_EQ(std::string::npos, out.find("filtered"));
}

TEST_F(MultiBranch, TwoOutputModelIsLeftToItsDecoder) {
  // Candidate tensor [1, 37, 1] (box, one class, 32 coefficients) and prototypes
  // [1, 32, 2, 2]: the two-output layout, with one object at the input's centre.
  Model m(64, {8, 4, 2}, false);
  m.ctx.io_num.n_output = 2;
  std::vector<float> cand(37, 0.0f);
  // Centre x, centre y, width, height: 32 - 8 = 24 and 32 + 8 = 40 on both axes. Element 4 is the
  // score and the 32 coefficients after it stay zero.
  cand[0] = 32.0f;
  cand[1] = 32.0f;
  cand[2] = 16.0f;
  cand[3] = 16.0f;
  cand[4] = 0.9f;
  std::vector<float> proto(32 * 4, 0.0f);
  // Drops the shape, zero point and scale the constructor gave this slot for the thirteen-output
  // layout.
  m.attrs[0] = {};
  m.attrs[0].n_dims = 3;
  m.attrs[0].dims[0] = 1;
  m.attrs[0].dims[1] = 37;
  m.attrs[0].dims[2] = 1;
  m.attrs[0].n_elems = 37;
  m.attrs[0].size = 37 * 4;
  m.attrs[1] = {};
  m.attrs[1].index = 1;
  m.attrs[1].n_dims = 4;
  m.attrs[1].dims[0] = 1;
  m.attrs[1].dims[1] = 32;
  m.attrs[1].dims[2] = 2;
  m.attrs[1].dims[3] = 2;
  m.attrs[1].n_elems = 128;
  m.attrs[1].size = 128 * 4;
  m.outs[0].buf = cand.data();
  m.outs[0].size = 37 * 4;
  m.outs[1].buf = proto.data();
  m.outs[1].size = 128 * 4;
  const std::string out = capture_stdout([&] { m.decode(); });
  ASSERT_EQ(1, m.list.count) << out;
  EXPECT_EQ(0, m.list.results[0].class_id);
  expect_box(m.list.results[0], 24, 24, 40, 40);
  // The missing timing line shows that the thirteen-output path did not run.
  EXPECT_EQ(std::string::npos, out.find("matmul_by_cpu_uint8")) << out;
}

TEST_F(MultiBranch, MalformedModelsDecodeToNothing) {
  auto base = [] {
    // Held by pointer, so returning it moves only the pointer and the Model's links into itself
    // stay valid.
    auto m = std::make_unique<Model>(64, std::array<int, 3>{8, 4, 2}, false);
    m->put(0, 2, 3, 1, 0.9, kBoxA);
    return m;
  };
  {
    auto m = base();
    m->decode();
    // Without this control the empty lists below could come from an object that was never
    // detectable.
    ASSERT_EQ(1, m->list.count) << "the unbroken model decodes";
  }
  // The object sits in branch 0, while many cases damage branch 1, branch 2 or the prototypes: one
  // bad output must refuse the whole model, not just its own branch.
  const struct { const char* what; std::function<void(Model&)> breakit; } cases[] = {
      {"12 outputs", [](Model& m) { m.ctx.io_num.n_output = 12; }},
      {"two outputs of another layout", [](Model& m) { m.ctx.io_num.n_output = 2; }},
      {"no attributes", [](Model& m) { m.ctx.output_attrs = nullptr; }},
      {"null class buffer", [](Model& m) { m.outs[5].buf = nullptr; }},
      {"null box buffer", [](Model& m) { m.outs[0].buf = nullptr; }},
      {"null prototype buffer", [](Model& m) { m.outs[12].buf = nullptr; }},
      {"short box buffer", [](Model& m) { m.outs[0].size -= 1; }},
      {"short score-sum buffer", [](Model& m) { m.outs[10].size -= 4; }},
      {"short prototype buffer", [](Model& m) { m.outs[12].size -= 4; }},
      {"byte-sized buffers in a float model",
       [](Model& m) { m.outs[9].size = m.attrs[9].n_elems; }},
      {"element count disagrees", [](Model& m) { m.attrs[1].n_elems += 1; }},
      {"three dimensions", [](Model& m) { m.attrs[2].n_dims = 3; }},
      {"batch of two", [](Model& m) { m.attrs[3].dims[0] = 2; }},
      {"huge grid", [](Model& m) { m.attrs[1].dims[2] = 0x80000000u; }},
      {"79 classes", [](Model& m) { m.reshape(1, 79, 8, 8); }},
      {"31 coefficients", [](Model& m) { m.reshape(7, 31, 4, 4); }},
      {"two score-sum channels", [](Model& m) { m.reshape(10, 2, 2, 2); }},
      {"class grid differs", [](Model& m) { m.reshape(5, 80, 3, 4); }},
      {"score-sum grid differs", [](Model& m) { m.reshape(2, 1, 8, 7); }},
      {"coefficient grid differs", [](Model& m) { m.reshape(11, 32, 2, 1); }},
      {"prototypes 160 x 159", [](Model& m) { m.reshape(12, 32, 160, 159); }},
      {"31 prototypes", [](Model& m) { m.reshape(12, 31, 160, 160); }},
      {"zero grid", [](Model& m) { m.reshape(0, 64, 0, 8); }},
      {"grid finer than the input (stride 0)",
       [](Model& m) {
         // All four outputs change together so that the branch agrees with itself and only the
         // stride is wrong: 64 / 65 is 0 in integers.
         m.reshape(8, 64, 65, 65);
         m.reshape(9, 80, 65, 65);
         m.reshape(10, 1, 65, 65);
         m.reshape(11, 32, 65, 65);
       }},
      {"grid wider than the input",
       [](Model& m) {
         // The height alone would give a valid stride, 64 / 2 = 32; only the 65 columns exceed the
         // 64-pixel input.
         m.reshape(8, 64, 2, 65);
         m.reshape(9, 80, 2, 65);
         m.reshape(10, 1, 2, 65);
         m.reshape(11, 32, 2, 65);
       }},
      {"no bins (3 distribution channels)", [](Model& m) { m.reshape(0, 3, 8, 8); }},
      {"branches disagree on bins", [](Model& m) { m.reshape(4, 32, 4, 4); }},
      {"model width 0", [](Model& m) { m.ctx.model_width = 0; }},
      {"absurd model height", [](Model& m) { m.ctx.model_height = 1 << 20; }},
      {"source height 0", [](Model& m) { m.ctx.src_height = 0; }},
      {"letterbox scale 0", [](Model& m) { m.lb.scale = 0.0f; }},
      {"letterbox scale NaN", [](Model& m) { m.lb.scale = std::nanf(""); }},
      {"negative border", [](Model& m) { m.lb.x_pad = -1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = base();
    c.breakit(*m);
    // A refused model also returns 0, so callers learn of it from the empty list and not from the
    // return value.
    EXPECT_EQ(0, m->decode());
    expect_cleared(m->list);
  }
  // Null arguments.
  auto m = base();
  EXPECT_EQ(0, post_process(nullptr, m->outs, &m->lb, 0.25f, 0.45f, &m->list));
  EXPECT_EQ(0, post_process(&m->ctx, nullptr, &m->lb, 0.25f, 0.45f, &m->list));
  EXPECT_EQ(0, post_process(&m->ctx, m->outs, nullptr, 0.25f, 0.45f, &m->list));
  expect_cleared(m->list);
  // With no list there is nothing to clear; the call must simply return.
  EXPECT_EQ(0, post_process(&m->ctx, m->outs, &m->lb, 0.25f, 0.45f, nullptr));
}

}  // namespace
