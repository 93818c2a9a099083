// Two-output decoder: layout recognition, element access for every layout and element
// type, the candidate filters and trace lines, mask-aware suppression, the 128-result cap,
// refusal of tensors that do not fit their buffers, instance-mask storage and compaction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "postprocess/postprocess.h"
#include "support/test_util.h"
#include "vantra.h"

namespace {

// Element type codes as they are written to rknn_tensor_attr.type.
constexpr int kFp32 = 0;
constexpr int kInt8 = 2;
constexpr int kUint8 = 3;
constexpr int kModel = 16;  // model input width and height of the small fixtures
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A tensor in memory order with its attributes; 8-bit types are quantised from the values.
struct Tensor {
  // The values stay real numbers here whatever the type; Model::set_tensor turns them into bytes.
  // The product of dims should equal the number of values, because the attributes take the one
  // from dims and the element count from values.
  std::vector<uint32_t> dims;
  std::vector<float> values;
  int type = kFp32;
  int32_t zp = 0;
  float scale = 1.0f;
};

Tensor zeros(std::vector<uint32_t> dims) {
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  return Tensor{dims, std::vector<float>(n, 0.0f)};
}

// One filled position of the candidate tensor. The box is given by centre and size in model input
// pixels. The scores must have one entry per class and the coefficients one per mask channel,
// since the channel offsets follow from their lengths.
struct Candidate {
  size_t position;
  float cx, cy, w, h;
  std::vector<float> scores;
  std::vector<float> coefficients;
};

Tensor candidate_tensor(int classes, int mask_channels, size_t positions, const std::vector<Candidate>& cands,
                        bool channel_major) {
  // Channel order is four box numbers, then the class scores, then the mask coefficients. With 2
  // classes and 2 mask channels that makes 8, and the first score is channel 4.
  const size_t channels = 4 + classes + mask_channels;
  Tensor t;
  t.dims = channel_major ? std::vector<uint32_t>{1, static_cast<uint32_t>(channels), static_cast<uint32_t>(positions)}
                         : std::vector<uint32_t>{1, static_cast<uint32_t>(positions), static_cast<uint32_t>(channels)};
  // Positions that no candidate fills keep a score of 0 and so stay below the thresholds used
  // here.
  t.values.assign(channels * positions, 0.0f);
  for (const Candidate& c : cands) {
    std::vector<float> v = {c.cx, c.cy, c.w, c.h};
    v.insert(v.end(), c.scores.begin(), c.scores.end());
    v.insert(v.end(), c.coefficients.begin(), c.coefficients.end());
    for (size_t ch = 0; ch < v.size(); ++ch) {
      // For 8 channels and 3 positions, channel 4 of position 1 is element 4 * 3 + 1 = 13 when
      // channel-major and 1 * 8 + 4 = 12 when position-major.
      t.values[channel_major ? ch * positions + c.position : c.position * channels + ch] = v[ch];
    }
  }
  return t;
}

// Prototypes whose channel j is the constant value[j]; planar [1, C, H, W] or
// interleaved [1, H, W, C] (then H and W must lie outside 2..256).
Tensor constant_protos(const std::vector<float>& value, int height, int width, bool planar) {
  const size_t mc = value.size();
  const size_t area = static_cast<size_t>(height) * width;
  Tensor t;
  t.dims = planar ? std::vector<uint32_t>{1, static_cast<uint32_t>(mc), static_cast<uint32_t>(height),
                                          static_cast<uint32_t>(width)}
                  : std::vector<uint32_t>{1, static_cast<uint32_t>(height), static_cast<uint32_t>(width),
                                          static_cast<uint32_t>(mc)};
  t.values.resize(mc * area);
  for (size_t j = 0; j < mc; ++j) {
    // Planar storage puts all pixels of one channel together, interleaved storage puts all
    // channels of one pixel together. For {1, -1} on 4 x 4 that is sixteen 1s followed by sixteen
    // -1s, against 1, -1, 1, -1 and so on.
    for (size_t p = 0; p < area; ++p) t.values[planar ? j * area + p : p * mc + j] = value[j];
  }
  return t;
}

// Channel 0 is +1 and channel 1 is -1 everywhere: coefficients {1, 0} give a mask over the
// whole box, {0, 1} no mask at all.
Tensor sign_protos() { return constant_protos({1.0f, -1.0f}, 4, 4, true); }
// Against sign_protos the mask logit is 1 * 1 + 0 * -1 = 1 at each pixel, which is positive and
// sets the mask.
const std::vector<float> kWithMask = {1.0f, 0.0f};
// Here the logit is 0 * 1 + 1 * -1 = -1 at each pixel, so no pixel is set.
const std::vector<float> kNoMask = {0.0f, 1.0f};

// Only records how to quantise; the values are converted when the tensor goes into a Model.
Tensor quantised(Tensor t, int type, int32_t zp, float scale) {
  t.type = type;
  t.zp = zp;
  t.scale = scale;
  return t;
}

// A value-initialised context with two outputs and exactly sized output buffers.
struct Model {
  // ctx points into attrs, and outputs point into buffers. A Model therefore has to stay where it
  // was built: after a move, ctx.output_attrs would still refer to the old object.
  rknn_app_context_t ctx{};
  rknn_tensor_attr attrs[2]{};
  rknn_output outputs[2]{};
  std::unique_ptr<uint8_t[]> buffers[2];

  Model(const Tensor& cand, const Tensor& proto) {
    ctx.io_num.n_output = 2;
    ctx.output_attrs = attrs;
    ctx.model_width = kModel;
    ctx.model_height = kModel;
    // Source and model input have the same size here, so with the default letterbox of decode()
    // boxes come back in the coordinates they were given in. Tests that need another source size
    // change it after construction.
    ctx.src_width = kModel;
    ctx.src_height = kModel;
    set_tensor(0, cand);
    set_tensor(1, proto);
  }

  // Writes the attributes, the bytes and the output record from one Tensor so that all three
  // agree. Tests of bad input spoil one of them afterwards.
  void set_tensor(int i, const Tensor& t) {
    rknn_tensor_attr& a = attrs[i];
    std::memset(&a, 0, sizeof(a));
    a.index = static_cast<uint32_t>(i);
    a.n_dims = static_cast<uint32_t>(t.dims.size());
    for (size_t d = 0; d < t.dims.size(); ++d) a.dims[d] = t.dims[d];
    a.n_elems = static_cast<uint32_t>(t.values.size());
    a.type = t.type;
    a.zp = t.zp;
    a.scale = t.scale;
    const bool byte_type = t.type == kInt8 || t.type == kUint8;
    const size_t bytes = t.values.size() * (byte_type ? 1 : 4);
    a.size = static_cast<uint32_t>(bytes);
    // Allocate exactly what the tensor needs, so that reading past its end leaves the allocation.
    // An empty tensor gets one byte while its recorded size stays 0.
    buffers[i].reset(new uint8_t[bytes > 0 ? bytes : 1]);
    for (size_t e = 0; e < t.values.size(); ++e) {
      if (byte_type) {
        // The inverse of (q - zp) * scale. With scale 0.25 and zp 20, 0.75 becomes 3 + 20 = 23 and
        // decodes to 0.75 again. Nothing is clamped, so values, scale and zp must be chosen to fit
        // the 8-bit range.
        const long q = std::lround(t.values[e] / t.scale) + t.zp;
        // A signed value passes through int8_t to keep its bit pattern: -4 is stored as the byte
        // 252.
        buffers[i][e] = static_cast<uint8_t>(t.type == kInt8 ? static_cast<uint8_t>(static_cast<int8_t>(q)) : q);
      } else {
        std::memcpy(&buffers[i][4 * e], &t.values[e], 4);
      }
    }
    outputs[i].index = static_cast<uint32_t>(i);
    outputs[i].buf = buffers[i].get();
    outputs[i].size = static_cast<uint32_t>(bytes);
  }

  // Replaces buffer i by one of exactly `bytes` bytes holding the start of the old one.
  void shrink_buffer(int i, size_t bytes) {
    // The new size must not exceed the old one, as that many bytes are copied. The attributes stay
    // as they were, so afterwards they promise more data than the buffer holds.
    std::unique_ptr<uint8_t[]> small(new uint8_t[bytes]);
    std::memcpy(small.get(), buffers[i].get(), bytes);
    buffers[i] = std::move(small);
    // The assignment above freed the old buffer, so the output record has to be pointed at the new
    // one.
    outputs[i].buf = buffers[i].get();
    outputs[i].size = static_cast<uint32_t>(bytes);
  }
};

// Owns the masks that the decoder hangs on the list and frees them at the end. Copying is disabled
// because two copies would free the same masks.
struct Decoded {
  bool recognised = false;
  object_detect_result_list list{};
  std::string out;
  Decoded() = default;
  Decoded(const Decoded&) = delete;
  ~Decoded() {
    for (uint8_t* m : list.masks) free(m);
  }
};

// Runs the decoder and keeps its return value, its result list and all it printed. The default
// letterbox has no border and scale 1, so coordinates pass through unchanged.
std::unique_ptr<Decoded> decode(Model& m, float conf, float nms, letterbox_t lb = {0, 0, 1.0f}) {
  auto d = std::make_unique<Decoded>();
  d->out = capture_stdout([&] {
    d->recognised = post_process_ultralytics_two_output(&m.ctx, m.outputs, &lb, conf, nms, &d->list);
  });
  return d;
}

std::vector<std::string> lines_starting_with(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

// The model-size mask of the box [4, 12) x [4, 12).
std::vector<uint8_t> centre_block_mask() {
  std::vector<uint8_t> mask(kModel * kModel, 0);
  for (int y = 4; y < 12; ++y) {
    for (int x = 4; x < 12; ++x) mask[y * kModel + x] = 255;
  }
  return mask;
}

// A missing mask counts as unequal. Otherwise the mask must hold at least as many bytes as the
// expected one, since that many are compared.
bool mask_equals(const uint8_t* mask, const std::vector<uint8_t>& expected) {
  return mask != nullptr && std::memcmp(mask, expected.data(), expected.size()) == 0;
}

size_t nonzero_bytes(const uint8_t* mask, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) count += mask[i] != 0;
  return count;
}

// The environment variable and the suppression mode outlast a single test, so both are set back
// before each one.
class TwoOutput : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("YOLO_SEG_DEBUG");
    yolo_adapter_set_class_agnostic_nms(0);
  }
};

TEST_F(TwoOutput, RecognisesTheLayoutFromTheAttributes) {
  struct Case {
    const char* name;
    std::vector<uint32_t> cand;
    std::vector<uint32_t> proto;
    bool recognised;
    const char* line;
  };
  // A recognised pair needs candidate channels = 4 + classes + prototype channels. 116 = 4 + 80 +
  // 32 fits, and 117 would need 81 classes and is refused. In the third case 8 = 4 + 2 + 2 leaves
  // 2 classes. With interleaved 160 x 160 prototypes, 160 is taken for the channel count, which is
  // more than 116 channels can hold.
  const Case cases[] = {
      {"channel-major", {1, 116, 8400}, {1, 32, 160, 160}, true,
       "two-output segmentation adapter: positions=8400 classes=80, no detections\n"},
      {"position-major", {1, 8400, 116}, {1, 32, 160, 160}, true,
       "two-output segmentation adapter: positions=8400 classes=80, no detections\n"},
      {"two dims, one position", {1, 8}, {1, 2, 4, 4}, true,
       "two-output segmentation adapter: positions=1 classes=2, no detections\n"},
      {"interleaved protos read 160 as the channel count", {1, 116, 8400}, {1, 160, 160, 32}, false, ""},
      {"81 classes", {1, 117, 8400}, {1, 32, 160, 160}, false, ""},
      {"three spatial prototype sizes", {1, 8, 3}, {2, 2, 4, 4}, false, ""},
      {"candidate tensor of one dimension", {8}, {1, 2, 4, 4}, false, ""},
      {"prototype tensor of two dimensions", {1, 8, 3}, {2, 16}, false, ""},
  };
  for (const Case& c : cases) {
    // All scores are zero, so a recognised layout ends in the summary line without detections and
    // a refused one prints nothing.
    Model m(zeros(c.cand), zeros(c.proto));
    auto d = decode(m, 0.25f, 0.45f);
    EXPECT_EQ(d->recognised, c.recognised) << c.name;
    EXPECT_EQ(d->out, c.line) << c.name;
    EXPECT_EQ(d->list.count, 0) << c.name;
  }
}

TEST_F(TwoOutput, NotRecognisedLeavesOrClearsTheList) {
  Model m(zeros({1, 8, 3}), zeros({1, 2, 4, 4}));
  // A plain list and not a Decoded: after the fill below its mask pointers are garbage, and the
  // destructor of Decoded would try to free them.
  object_detect_result_list list;
  letterbox_t lb = {0, 0, 1.0f};

  // Three outputs: refused at once, the list is not touched.
  m.ctx.io_num.n_output = 3;
  // The fill pattern makes an untouched list recognisable: each 4-byte count reads 0x5A5A5A5A.
  std::memset(&list, 0x5A, sizeof(list));
  EXPECT_FALSE(post_process_ultralytics_two_output(&m.ctx, m.outputs, &lb, 0.25f, 0.45f, &list));
  EXPECT_EQ(list.count, 0x5A5A5A5A);

  // Two outputs but a candidate count that is no multiple of the channel count: refused
  // after the list was cleared.
  m.ctx.io_num.n_output = 2;
  // The tensor has 8 * 3 = 24 elements; 25 can't be divided into 8 channels.
  m.attrs[0].n_elems = 25;
  std::memset(&list, 0x5A, sizeof(list));
  EXPECT_FALSE(post_process_ultralytics_two_output(&m.ctx, m.outputs, &lb, 0.25f, 0.45f, &list));
  object_detect_result_list cleared{};
  EXPECT_EQ(0, std::memcmp(&list, &cleared, sizeof(list)));
}

// One object (box [4, 12)^2, class 0, score 0.75, mask coefficients {1, 0}) in every layout
// and element type: all decode to the same result.
TEST_F(TwoOutput, EveryLayoutAndElementTypeDecodesTheSameObject) {
  // The numbers are all multiples of the quantisation steps used below, 0.25 for candidates and
  // 0.5 for prototypes. They survive the 8-bit types without rounding, which is why the score can
  // be compared exactly.
  const std::vector<Candidate> cands = {{1, 8, 8, 8, 8, {0.75f, 0.25f}, kWithMask}};
  struct Case {
    const char* name;
    bool channel_major;
    bool proto_planar;
    int cand_type, cand_zp;
    int proto_type, proto_zp;
    const char* proto_dims;
  };
  const Case cases[] = {
      {"float, channel-major, planar", true, true, kFp32, 0, kFp32, 0, "2x4x4"},
      {"float, position-major, interleaved", false, false, kFp32, 0, kFp32, 0, "2x257x257"},
      {"int8 channel-major, uint8 interleaved", true, false, kInt8, -4, kUint8, 100, "2x257x257"},
      {"uint8 position-major, int8 planar", false, true, kUint8, 20, kInt8, -3, "2x4x4"},
  };
  for (const Case& c : cases) {
    Tensor cand = candidate_tensor(2, 2, 3, cands, c.channel_major);
    // Interleaved prototypes need sides above 256, or a side would be taken for the channel count.
    // As each channel is constant, the larger grid still gives the same mask.
    Tensor proto = c.proto_planar ? sign_protos() : constant_protos({1.0f, -1.0f}, 257, 257, false);
    if (c.cand_type != kFp32) cand = quantised(cand, c.cand_type, c.cand_zp, 0.25f);
    if (c.proto_type != kFp32) proto = quantised(proto, c.proto_type, c.proto_zp, 0.5f);
    Model m(cand, proto);
    auto d = decode(m, 0.5f, 0.45f);
    ASSERT_TRUE(d->recognised) << c.name;
    ASSERT_EQ(d->list.count, 1) << c.name;
    const detection_entry& e = d->list.results[0];
    EXPECT_EQ(e.box.left, 4) << c.name;
    EXPECT_EQ(e.box.top, 4) << c.name;
    EXPECT_EQ(e.box.right, 12) << c.name;
    EXPECT_EQ(e.box.bottom, 12) << c.name;
    EXPECT_EQ(e.score, 0.75f) << c.name;
    EXPECT_EQ(e.class_id, 0) << c.name;
    EXPECT_TRUE(mask_equals(d->list.masks[0], centre_block_mask())) << c.name;
    // The summary names the prototypes as channels x height x width, whichever way they are
    // stored.
    EXPECT_EQ(d->out, std::string("two-output segmentation adapter: positions=3 classes=2 detections=1 proto=") +
                          c.proto_dims + "\n")
        << c.name;
  }
}

TEST_F(TwoOutput, BoxesMapBackThroughTheLetterboxAndAreCompacted) {
  // A 32 x 24 source in the 16 x 16 input: scale 0.5, 2 border rows above and below.
  const std::vector<Candidate> cands = {
      {0, 8, 8, 8, 8, {0.9f, 0}, kWithMask},   // inside
      {1, 2, 2, 4, 4, {0.8f, 0}, kWithMask},   // reaches into the top border
      {2, 12, 1, 4, 2, {0.7f, 0}, kWithMask},  // entirely in the top border
  };
  Model m(candidate_tensor(2, 2, 3, cands, true), sign_protos());
  m.ctx.src_width = 32;
  m.ctx.src_height = 24;
  // A model coordinate m maps to (m - border) / scale. The first box spans 4 to 12 both ways: x
  // becomes 8 to 24, and y becomes (4 - 2) / 0.5 = 4 to (12 - 2) / 0.5 = 20. The third spans y
  // from 0 to 2, which maps to -4 to 0, so nothing of it is left after clamping and it is removed.
  auto d = decode(m, 0.25f, 0.45f, letterbox_t{0, 2, 0.5f});
  ASSERT_TRUE(d->recognised);
  ASSERT_EQ(d->list.count, 2);
  const detection_box& a = d->list.results[0].box;
  EXPECT_EQ(std::vector<int>({a.left, a.top, a.right, a.bottom}), std::vector<int>({8, 4, 24, 20}));
  const detection_box& b = d->list.results[1].box;  // top -4 clamped to 0
  EXPECT_EQ(std::vector<int>({b.left, b.top, b.right, b.bottom}), std::vector<int>({0, 0, 8, 4}));
  EXPECT_EQ(d->list.results[1].score, 0.8f);
  ASSERT_NE(d->list.masks[0], nullptr);
  // Masks have the size of the source image, so the index is row 12 times the source width 32,
  // plus column 16.
  EXPECT_EQ(d->list.masks[0][12 * 32 + 16], 255);  // centre of the first object
  EXPECT_EQ(d->list.masks[0][0], 0);
  // Three objects were decoded and two remain, so the slot behind them must not keep a mask
  // pointer.
  EXPECT_EQ(d->list.masks[2], nullptr);
  EXPECT_EQ(d->out,
            "two-output segmentation adapter: positions=3 classes=2 detections=2 proto=2x4x4\n"
            "filtered invalid segmentation results=1\n");
}

// Four candidates: X (0.9, class 0) and Y (0.5, class 0) lie apart; K at position 0 and c
// at position 1 share the box [4, 12)^2. Debug is on: the expected lines are the
// replacement and empty-mask traces, in order.
TEST_F(TwoOutput, MaskAwareSuppression) {
  // The trace expected for K when it is kept without a mask. Its logits are -1 because kNoMask
  // picks the negative prototype.
  const std::string k_empty =
      "empty segmentation mask candidate=0 position=0 class=1 score=0.800000 box=(4.000,4.000,12.000,12.000) "
      "logits=[-1.000000,-1.000000] class_scores=[0.000000,0.800000,0.000000,0.000000,0.000000,0.000000]";
  struct Case {
    const char* name;
    bool agnostic;
    int k_class;
    float k_score;
    bool k_mask;
    int c_class;
    float c_score;
    bool c_mask;
    std::vector<int> classes;  // of the results, in order
    std::vector<std::string> lines;
  };
  // K has the higher score and is kept first, then c meets it at full overlap. Across classes, c
  // takes its place only if the score gap is at most 0.01 and either c alone has a mask, or both
  // are alike in that and c has the lower class. 0.80 against 0.795 is close enough, 0.78 is not.
  // Within one class c is dropped, and with agnostic off different classes are not compared.
  const Case cases[] = {
      {"masked candidate replaces unmasked kept entry", true, 1, 0.80f, false, 3, 0.795f, true, {0, 3, 0},
       {"mask-aware nms replaced candidate position=0 class=1 score=0.800000 with position=1 class=3 "
        "score=0.795000 overlap=1.000000"}},
      {"score gap above 0.01 drops the candidate", true, 1, 0.80f, false, 3, 0.78f, true, {0, 1, 0}, {k_empty}},
      {"both masked: the lower class replaces", true, 5, 0.80f, true, 2, 0.795f, true, {0, 2, 0},
       {"mask-aware nms replaced candidate position=0 class=5 score=0.800000 with position=1 class=2 "
        "score=0.795000 overlap=1.000000"}},
      {"both masked: a higher class is dropped", true, 2, 0.80f, true, 5, 0.795f, true, {0, 2, 0}, {}},
      {"both unmasked: the lower class replaces", true, 4, 0.80f, false, 1, 0.795f, false, {0, 1, 0},
       {"mask-aware nms replaced candidate position=0 class=4 score=0.800000 with position=1 class=1 "
        "score=0.795000 overlap=1.000000",
        "empty segmentation mask candidate=1 position=1 class=1 score=0.795000 box=(4.000,4.000,12.000,12.000) "
        "logits=[-1.000000,-1.000000] class_scores=[0.000000,0.795000,0.000000,0.000000,0.000000,0.000000]"}},
      {"same class: dropped", true, 1, 0.80f, false, 1, 0.795f, true, {0, 1, 0}, {k_empty}},
      {"per class: different classes both stay", false, 1, 0.80f, false, 3, 0.795f, true, {0, 1, 3, 0}, {k_empty}},
  };
  ScopedEnv debug("YOLO_SEG_DEBUG", "");
  for (const Case& c : cases) {
    std::vector<float> k_scores(6, 0.0f), c_scores(6, 0.0f), x_scores(6, 0.0f), y_scores(6, 0.0f);
    k_scores[c.k_class] = c.k_score;
    c_scores[c.c_class] = c.c_score;
    x_scores[0] = 0.9f;
    y_scores[0] = 0.5f;
    // X and Y touch neither each other nor the shared box, so they are in each result. X is stored
    // after K but scores highest and Y scores lowest, which puts them first and last and shows
    // that results are ordered by score, not by position.
    const std::vector<Candidate> cands = {
        {0, 8, 8, 8, 8, k_scores, c.k_mask ? kWithMask : kNoMask},
        {1, 8, 8, 8, 8, c_scores, c.c_mask ? kWithMask : kNoMask},
        {2, 14, 14, 2, 2, x_scores, kWithMask},
        {3, 2, 14, 2, 2, y_scores, kWithMask},
    };
    yolo_adapter_set_class_agnostic_nms(c.agnostic ? 1 : 0);
    Model m(candidate_tensor(6, 2, 4, cands, true), sign_protos());
    auto d = decode(m, 0.25f, 0.45f);
    ASSERT_TRUE(d->recognised) << c.name;
    std::vector<int> classes;
    for (int i = 0; i < d->list.count; ++i) {
      const detection_entry& e = d->list.results[i];
      classes.push_back(e.class_id);
      ASSERT_NE(d->list.masks[i], nullptr) << c.name;
      // An object without positive logits keeps its slot with an all-zero mask.
      const bool masked = nonzero_bytes(d->list.masks[i], kModel * kModel) > 0;
      // The scores pass through the float tensor unchanged, so equality finds the entry. If K was
      // replaced or c dropped, no entry matches and nothing is checked for it.
      if (e.score == c.k_score && e.class_id == c.k_class) {
        EXPECT_EQ(masked, c.k_mask) << c.name;
      }
      if (e.score == c.c_score && e.class_id == c.c_class) {
        EXPECT_EQ(masked, c.c_mask) << c.name;
      }
    }
    EXPECT_EQ(classes, c.classes) << c.name;
    std::vector<std::string> trace;
    std::istringstream in(d->out);
    for (std::string line; std::getline(in, line);) {
      // Keep only the two kinds of line under test; the summary and other debug output are left
      // out. rfind with position 0 tests for a prefix.
      if (line.rfind("mask-aware nms replaced", 0) == 0 || line.rfind("empty segmentation mask", 0) == 0) {
        trace.push_back(line);
      }
    }
    EXPECT_EQ(trace, c.lines) << c.name;
  }
}

TEST_F(TwoOutput, OverlapAtTheThresholdOrNonFiniteThresholdSuppressesNothing) {
  // Same class, boxes [4, 12)^2 and [5, 13)^2: IoU 64/98 (inclusive pixels).
  const std::vector<Candidate> cands = {{0, 8, 8, 8, 8, {0.9f, 0}, kWithMask}, {1, 9, 9, 8, 8, {0.8f, 0}, kWithMask}};
  // With inclusive pixels each box is 9 x 9 = 81 and the shared part, 5 to 12, is 8 x 8 = 64, so
  // the union is 81 + 81 - 64 = 98 and the IoU about 0.653.
  const float iou = CalculateOverlap(4, 4, 12, 12, 5, 5, 13, 13);
  // The equality has to be exact, because the same value serves below as a threshold that the
  // overlap meets but does not exceed.
  ASSERT_EQ(iou, 64.0f / 98.0f);
  const struct {
    float nms;
    int count;
  } cases[] = {{0.45f, 1}, {iou, 2}, {kNaN, 2}, {kInf, 2}};
  // Suppression needs an overlap above the threshold. An equal one keeps both boxes, and nothing
  // compares as greater than NaN or infinity.
  for (const auto& c : cases) {
    Model m(candidate_tensor(2, 2, 2, cands, true), sign_protos());
    auto d = decode(m, 0.25f, c.nms);
    EXPECT_EQ(d->list.count, c.count) << "nms " << c.nms;
  }
}

TEST_F(TwoOutput, MalformedBoxesAreCountedAndReported) {
  // Well above the confidence threshold, so candidates with these scores can only fall to the
  // shape checks.
  const std::vector<float> s = {0.9f, 0.1f};
  const std::vector<Candidate> cands = {
      {0, 8, 8, 0, 8, s, kWithMask},          // zero width
      {1, 8, 8, 8, -2, s, kWithMask},         // negative height
      {2, 8, 8, 33, 8, s, kWithMask},         // wider than twice the input
      {3, 8, 8, 32, 8, {0.6f, 0}, kWithMask},  // exactly twice the input: accepted
      {4, 8, 8, 8, 8, {kInf, 0}, kWithMask},  // infinite score
      {5, kNaN, 8, 8, 8, s, kWithMask},       // NaN centre
  };
  Model m(candidate_tensor(2, 2, 6, cands, true), sign_protos());
  auto d = decode(m, 0.25f, 0.45f);
  ASSERT_TRUE(d->recognised);
  ASSERT_EQ(d->list.count, 1);
  // Only the accepted candidate has score 0.6, so this tells which of the six survived.
  EXPECT_EQ(d->list.results[0].score, 0.6f);
  const detection_box& b = d->list.results[0].box;
  // 32 wide around x = 8 spans -8 to 24, which is clamped to the image, 0 to 16.
  EXPECT_EQ(std::vector<int>({b.left, b.top, b.right, b.bottom}), std::vector<int>({0, 4, 16, 12}));
  // One line per rejected candidate in order of position, then the summary, then the total. Only
  // score and size are printed, so the line for the NaN centre shows a normal size.
  EXPECT_EQ(d->out,
            "filtered malformed segmentation candidate position=0 score=0.900000 size=(0.000,8.000)\n"
            "filtered malformed segmentation candidate position=1 score=0.900000 size=(8.000,-2.000)\n"
            "filtered malformed segmentation candidate position=2 score=0.900000 size=(33.000,8.000)\n"
            "filtered malformed segmentation candidate position=4 score=inf size=(8.000,8.000)\n"
            "filtered malformed segmentation candidate position=5 score=0.900000 size=(8.000,8.000)\n"
            "two-output segmentation adapter: positions=6 classes=2 detections=1 proto=2x4x4\n"
            "filtered malformed segmentation candidates=5\n");
}

TEST_F(TwoOutput, CandidateTraceWithDebugOn) {
  ScopedEnv debug("YOLO_SEG_DEBUG", "");
  // The largest float below 0.7. Position 6 differs from position 5 by this smallest step, which
  // pins the score from which an ordinary position is traced. Positions 13360 and 28920 are traced
  // although they score less.
  const float below = std::nextafter(0.7f, 0.0f);
  const std::vector<Candidate> cands = {
      {5, 8, 8, 8, 8, {0.7f, 0.7f}, kWithMask},   // traced; equal scores: lower class
      {6, 8, 8, 8, 8, {below, 0}, kWithMask},     // not traced
      {100, 8, 8, 8, 8, {0.2f, 0}, kWithMask},    // below the threshold: never traced
      {13360, 8, 8, 8, 8, {0.3f, 0}, kWithMask},  // traced; equal to the threshold
      {28920, 4, 4, 4, 4, {0, 0.4f}, kWithMask},  // traced
  };
  // One position more than the highest index used, so 28920 is the last valid one.
  Model m(candidate_tensor(2, 2, 28921, cands, true), sign_protos());
  // The threshold equals the score at position 13360, which must still pass: the comparison
  // includes equality.
  auto d = decode(m, 0.3f, 0.45f);
  ASSERT_TRUE(d->recognised);
  EXPECT_EQ(lines_starting_with(d->out, "RK_SEG_CANDIDATE"),
            (std::vector<std::string>{
                "RK_SEG_CANDIDATE position=5 class=0 score=0.700000 box=(4.000,4.000,12.000,12.000) "
                "class_scores=[0.700000,0.700000]",
                "RK_SEG_CANDIDATE position=13360 class=0 score=0.300000 box=(4.000,4.000,12.000,12.000) "
                "class_scores=[0.300000,0.000000]",
                "RK_SEG_CANDIDATE position=28920 class=1 score=0.400000 box=(2.000,2.000,6.000,6.000) "
                "class_scores=[0.000000,0.400000]",
            }));
  EXPECT_EQ(d->list.count, 2);  // one per class: positions 6 and 13360 overlap position 5

  // Without the variable nothing is traced.
  unsetenv("YOLO_SEG_DEBUG");
  // The same model is decoded again, so the variable has to be looked up anew and not remembered
  // from the first run.
  auto quiet = decode(m, 0.3f, 0.45f);
  EXPECT_TRUE(lines_starting_with(quiet->out, "RK_SEG_CANDIDATE").empty());
}

TEST_F(TwoOutput, AtMost128Results) {
  std::vector<Candidate> cands;
  for (int i = 0; i < 129; ++i) {
    // Scores rise with the position from 0.5 to 0.628, so the single candidate beyond the cap is
    // the weakest, at position 0, and not the last one read.
    cands.push_back({static_cast<size_t>(i), 8, 8, 8, 8, {0.5f + 0.001f * i, 0}, kWithMask});
  }
  Model m(candidate_tensor(2, 2, 129, cands, true), sign_protos());
  auto d = decode(m, 0.25f, kNaN);  // nothing is suppressed
  ASSERT_EQ(d->list.count, 128);
  for (int i = 0; i < 128; ++i) {
    // Result i is the candidate from position 128 - i: 0.628 comes first and 0.501 last. The
    // expression repeats the arithmetic that built the scores, so the floats match exactly.
    EXPECT_EQ(d->list.results[i].score, 0.5f + 0.001f * (128 - i)) << i;
    EXPECT_TRUE(mask_equals(d->list.masks[i], centre_block_mask())) << i;
  }
  EXPECT_EQ(d->out, "two-output segmentation adapter: positions=129 classes=2 detections=128 proto=2x4x4\n");
}

TEST_F(TwoOutput, BorderLeavingNoImageEmptiesTheList) {
  const std::vector<Candidate> cands = {{0, 8, 8, 8, 8, {0.9f, 0}, kWithMask}, {1, 2, 2, 2, 2, {0.8f, 0}, kWithMask}};
  Model m(candidate_tensor(2, 2, 2, cands, true), sign_protos());
  // A border of 8 rows above and below leaves 16 - 2 * 8 = 0 rows of image. The layout still
  // counts as recognised, but the list is empty, no mask stays behind and not even the summary is
  // printed.
  auto d = decode(m, 0.25f, 0.45f, letterbox_t{0, kModel / 2, 1.0f});
  EXPECT_TRUE(d->recognised);
  EXPECT_EQ(d->list.count, 0);
  for (uint8_t* mask : d->list.masks) EXPECT_EQ(mask, nullptr);
  EXPECT_EQ(d->out, "");
}

// Attributes that do not fit the fetched buffers: the layout is claimed, nothing is read
// and nothing is found. Buffers are allocated to their exact size, so an overread shows
// under AddressSanitizer.
TEST_F(TwoOutput, TensorsThatDoNotFitTheirBuffersGiveNoResults) {
  const std::vector<Candidate> cands = {{1, 8, 8, 8, 8, {0.9f, 0}, kWithMask}};
  struct Case {
    const char* name;
    void (*spoil)(Model&);
  };
  // The intact candidate tensor is 8 * 3 floats or 96 bytes, the prototypes 2 * 4 * 4 floats or
  // 128 bytes. In the third case 800 elements and 3200 bytes agree with each other, so only a
  // comparison with the dims, which give 24, can expose them.
  const Case cases[] = {
      {"candidate buffer smaller than the dims", [](Model& m) { m.shrink_buffer(0, 16); }},
      {"prototype buffer smaller than the dims", [](Model& m) { m.shrink_buffer(1, 60); }},
      {"element count beyond the dims, buffer size overstated",
       [](Model& m) {
         m.attrs[0].n_elems = 800;
         m.attrs[0].size = 3200;
         m.outputs[0].size = 3200;
       }},
      {"attribute size below the element count",
       [](Model& m) { m.attrs[1].size = m.attrs[1].n_elems * 4 - 4; }},
      {"null prototype buffer", [](Model& m) { m.outputs[1].buf = nullptr; }},
      {"more dimensions than the record holds", [](Model& m) { m.attrs[0].n_dims = 17; }},
      {"no attribute records", [](Model& m) { m.ctx.output_attrs = nullptr; }},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so one spoiled member never mixes with another.
    Model m(candidate_tensor(2, 2, 3, cands, true), sign_protos());
    c.spoil(m);
    auto d = decode(m, 0.25f, 0.45f);
    EXPECT_TRUE(d->recognised) << c.name;
    EXPECT_EQ(d->list.count, 0) << c.name;
    EXPECT_EQ(d->out, "") << c.name;
  }
  // Half-precision tensors are fetched widened to float32: their attribute size counts two
  // bytes per element, the fetched buffer four, and the buffer is what is read.
  Model half(candidate_tensor(2, 2, 3, cands, true), sign_protos());
  for (rknn_tensor_attr& a : half.attrs) {
    a.type = 1;
    // For the candidates this says 24 * 2 = 48 bytes while the buffer keeps its 96. The object
    // must still be found, so an attribute size below the fetched size is no ground for refusal
    // with this type.
    a.size = a.n_elems * 2;
  }
  EXPECT_EQ(decode(half, 0.25f, 0.45f)->list.count, 1);

  Model m(candidate_tensor(2, 2, 3, cands, true), sign_protos());
  object_detect_result_list list{};
  letterbox_t lb = {0, 0, 1.0f};
  // Without output records the layout can still be told from the attributes, so the call claims it
  // and finds nothing.
  EXPECT_TRUE(post_process_ultralytics_two_output(&m.ctx, nullptr, &lb, 0.25f, 0.45f, &list));
  EXPECT_EQ(list.count, 0);
}

TEST(StoreInstanceMask, MapsTheMaskToTheSourceOrRefuses) {
  rknn_app_context_t ctx{};
  ctx.src_width = kModel;
  ctx.src_height = kModel;
  const std::vector<uint8_t> mask = centre_block_mask();
  object_detect_result_list list{};
  letterbox_t none = {0, 0, 1.0f};
  // With no border, scale 1 and equal sizes the stored mask must be a byte for byte copy. The slot
  // index is passed in, and the test uses slot 3 while the list's count is 0.
  ASSERT_TRUE(store_instance_mask(&list, 3, mask.data(), kModel, kModel, &ctx, &none));
  EXPECT_TRUE(mask_equals(list.masks[3], mask));
  // The stored mask belongs to whoever holds the list and is released with free.
  free(list.masks[3]);
  list.masks[3] = nullptr;

  // The first two borders take 8 from both sides of 16 and leave no rows or no columns; the third
  // is negative. A refusal must leave the slot null.
  const letterbox_t refused[] = {{0, kModel / 2, 1.0f}, {kModel / 2, 0, 1.0f}, {0, -1, 1.0f}};
  for (const letterbox_t& lb : refused) {
    EXPECT_FALSE(store_instance_mask(&list, 0, mask.data(), kModel, kModel, &ctx, &lb));
    EXPECT_EQ(list.masks[0], nullptr);
  }
  // The capacity itself is the first index out of range.
  EXPECT_FALSE(store_instance_mask(&list, OBJ_NUMB_MAX_SIZE, mask.data(), kModel, kModel, &ctx, &none));
  ctx.src_width = 0;
  EXPECT_FALSE(store_instance_mask(&list, 0, mask.data(), kModel, kModel, &ctx, &none));
}

TEST(CompactValidSegmentationResults, ClampsRemovesAndClosesGaps) {
  object_detect_result_list list{};
  const detection_entry entries[] = {
      {{-10, 0, -2, 5}, 0.9f, 1},  // right edge negative: removed
      {{5, 5, 20, 20}, 0.8f, 2},   // partly outside a 16 x 16 image: clamped
      {{0, 0, 0, 5}, 0.7f, 3},     // empty: removed
      {{1, 1, 3, 3}, 0.6f, 4},
  };
  for (int i = 0; i < 4; ++i) {
    list.results[i] = entries[i];
    // The masks are never read, only their addresses are compared, so they are left uninitialised.
    list.masks[i] = static_cast<uint8_t*>(malloc(16));
  }
  // Remember the masks of the two entries that stay. Their slots change during compaction, and the
  // test frees them through these pointers.
  uint8_t* kept1 = list.masks[1];
  uint8_t* kept3 = list.masks[3];
  list.count = 4;
  // Returns the new count, which is also written to the list.
  EXPECT_EQ(compact_valid_segmentation_results(&list, 16, 16), 2);
  ASSERT_EQ(list.count, 2);
  const detection_entry& a = list.results[0];
  EXPECT_EQ(std::vector<int>({a.box.left, a.box.top, a.box.right, a.box.bottom, a.class_id}),
            std::vector<int>({5, 5, 16, 16, 2}));
  EXPECT_EQ(a.score, 0.8f);
  EXPECT_EQ(list.results[1].class_id, 4);
  // Masks move along with their entries: entry 1 goes to slot 0 and entry 3 to slot 1.
  EXPECT_EQ(list.masks[0], kept1);
  EXPECT_EQ(list.masks[1], kept3);
  const detection_entry zero{};
  // The vacated slots must be zeroed, so that no old result and no second pointer to a moved mask
  // remains in them.
  for (int i = 2; i < 4; ++i) {
    EXPECT_EQ(0, std::memcmp(&list.results[i], &zero, sizeof(zero))) << i;
    EXPECT_EQ(list.masks[i], nullptr) << i;
  }
  free(kept1);
  free(kept3);

  object_detect_result_list empty{};
  EXPECT_EQ(compact_valid_segmentation_results(&empty, 16, 16), 0);
  EXPECT_EQ(compact_valid_segmentation_results(nullptr, 16, 16), 0);
  list.count = 2;
  list.results[0].box.right = 100;
  // With a zero width the call has to return the count before it touches an entry. The masks in
  // the list were freed above, and a right edge of 100 would otherwise be clamped.
  EXPECT_EQ(compact_valid_segmentation_results(&list, 0, 16), 2);  // no image size: untouched
  EXPECT_EQ(list.results[0].box.right, 100);
}

}  // namespace
