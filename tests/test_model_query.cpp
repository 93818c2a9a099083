// The model query and class names of the C interface: what vantra_get_model_info reports
// for each output layout (and for outputs no decoder takes), its record checks, names cut
// at a character boundary, and the labels of inferred objects with and without names.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/class_labels.h"
#include "support/infer_outcome.h"
#include "support/replay_model.h"
#include "support/seg_models.h"
#include "support/test_util.h"
#include "vantra.h"

namespace {

struct Context {
  vantra_context* ctx = nullptr;
  explicit Context(const std::string& model) {
    capture_stdout([&] { EXPECT_EQ(VANTRA_OK, vantra_create(model.c_str(), nullptr, 0, &ctx, 0.25f, 0.45f)); });
  }
  ~Context() { vantra_destroy(ctx); }
};

vantra_model_info query(vantra_context* ctx) {
  vantra_model_info info;
  std::memset(&info, 0xAB, sizeof info);
  info.struct_size = sizeof info;
  info.version = 1;
  EXPECT_EQ(VANTRA_OK, vantra_get_model_info(ctx, &info));
  return info;
}

// One input of the given size (NHWC, as the seg models have it) and outputs of the given
// dimensions, all elements zero.
std::string attribute_model(const std::vector<std::vector<int64_t>>& outputs, const std::string& type = "FP32") {
  ReplayTensor input{"images", {1, 256, 320, 3}, "UINT8"};
  input.fmt = "NHWC";
  std::vector<ReplayTensor> tensors;
  for (size_t i = 0; i < outputs.size(); ++i) {
    ReplayTensor t{"output" + std::to_string(i), outputs[i], type};
    if (type == "INT8") t.qnt_type = "AFFINE";
    tensors.push_back(t);
  }
  const std::string path = test_temp_path(".vnpu");
  EXPECT_TRUE(write_replay_model(path, {input}, tensors));
  return path;
}

// The thirteen outputs of a 320 x 256 input: three branches of box, score, score sum and
// coefficients, then the prototypes.
std::vector<std::vector<int64_t>> thirteen_dims() {
  std::vector<std::vector<int64_t>> dims;
  for (int stride : {8, 16, 32}) {
    const int64_t h = 256 / stride, w = 320 / stride;
    for (int64_t channels : {64, 80, 1, 32}) dims.push_back({1, channels, h, w});
  }
  dims.push_back({1, 32, 160, 160});
  return dims;
}

TEST(ModelInfo, ReportsWhatTheDecodersReadFromTheOutputs) {
  const std::vector<int64_t> proto = {1, 32, 160, 160};
  std::vector<std::vector<int64_t>> bad_thirteen = thirteen_dims();
  bad_thirteen[1][1] = 79;  // the thirteen-output layout has 80 classes
  const struct {
    const char* what;
    std::vector<std::vector<int64_t>> outputs;
    std::string type;
    int layout, classes, proto_c, proto_h, proto_w, quantized;
  } cases[] = {
      {"two outputs", {{1, 116, 8400}, proto}, "FP32", 2, 80, 32, 160, 160, 0},
      {"candidates channels last", {{1, 8400, 116}, proto}, "FP32", 2, 80, 32, 160, 160, 0},
      {"three classes, 16 x 80 x 96 prototypes", {{1, 23, 8400}, {1, 16, 80, 96}}, "FP32", 2, 3, 16, 80, 96, 0},
      {"one class", {{1, 37, 8400}, proto}, "FP32", 2, 1, 32, 160, 160, 0},
      {"prototypes channels last", {{1, 116, 100}, {1, 300, 400, 32}}, "FP32", 2, 80, 32, 300, 400, 0},
      {"quantized", {{1, 116, 8400}, proto}, "INT8", 2, 80, 32, 160, 160, 1},
      {"thirteen outputs", thirteen_dims(), "FP32", 13, 80, 32, 160, 160, 0},
      {"thirteen, quantized", thirteen_dims(), "INT8", 13, 80, 32, 160, 160, 1},
      // Outputs no decoder takes: every inference finds nothing.
      {"no room for a class", {{1, 36, 8400}, proto}, "FP32", 0, 0, 0, 0, 0, 0},
      {"more than 80 classes", {{1, 117, 8400}, proto}, "FP32", 0, 0, 0, 0, 0, 0},
      {"no prototype channels", {{1, 116, 8400}, {1, 1, 1}}, "FP32", 0, 0, 0, 0, 0, 0},
      {"one output", {{1, 116, 8400}}, "FP32", 0, 0, 0, 0, 0, 0},
      {"thirteen with 79 classes", bad_thirteen, "FP32", 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Context model(attribute_model(c.outputs, c.type));
    ASSERT_NE(nullptr, model.ctx);
    const vantra_model_info info = query(model.ctx);
    EXPECT_EQ(320, info.input_width);
    EXPECT_EQ(256, info.input_height);
    EXPECT_EQ(3, info.input_channels);
    EXPECT_EQ(c.layout, info.output_layout);
    EXPECT_EQ(c.classes, info.class_count);
    EXPECT_EQ(c.quantized, info.quantized);
    EXPECT_EQ(c.proto_c, info.prototype_channels);
    EXPECT_EQ(c.proto_h, info.prototype_height);
    EXPECT_EQ(c.proto_w, info.prototype_width);
  }
}

TEST(ModelInfo, RecordChecksAndTheBytesItWrites) {
  Context model(attribute_model({{1, 116, 8400}, {1, 32, 160, 160}}));
  ASSERT_NE(nullptr, model.ctx);
  vantra_model_info info;
  const struct {
    uint32_t struct_size, version;
  } refused[] = {{63, 1}, {0, 1}, {64, 0}, {64, 2}};
  for (const auto& r : refused) {
    std::memset(&info, 0x5A, sizeof info);
    info.struct_size = r.struct_size;
    info.version = r.version;
    EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_get_model_info(model.ctx, &info)) << r.struct_size << " " << r.version;
    EXPECT_EQ(0x5A5A5A5A, info.input_width);  // untouched
  }
  EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_get_model_info(nullptr, &info));
  EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_get_model_info(model.ctx, nullptr));

  // A larger record of a later version of the header: the first 64 bytes are written, the
  // reserved ones as zeros, the rest left as they are.
  uint8_t bigger[200];
  std::memset(bigger, 0xAB, sizeof bigger);
  vantra_model_info* head = reinterpret_cast<vantra_model_info*>(bigger);
  head->struct_size = sizeof bigger;
  head->version = 1;
  ASSERT_EQ(VANTRA_OK, vantra_get_model_info(model.ctx, head));
  EXPECT_EQ(sizeof bigger, head->struct_size);
  EXPECT_EQ(1u, head->version);
  EXPECT_EQ(80, head->class_count);
  for (size_t i = offsetof(vantra_model_info, reserved); i < sizeof(vantra_model_info); ++i) EXPECT_EQ(0, bigger[i]);
  for (size_t i = sizeof(vantra_model_info); i < sizeof bigger; ++i) EXPECT_EQ(0xAB, bigger[i]);
}

TEST(ClassNames, NamesAreCutAtACharacterBoundary) {
  const std::string a60(60, 'a');
  const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
  const struct {
    std::string name, label;
  } cases[] = {
      {"circle", "circle"},
      {std::string(63, 'x'), std::string(63, 'x')},
      {std::string(64, 'x'), std::string(63, 'x')},
      {std::string(1000, 'x'), std::string(63, 'x')},
      {a60 + "a" + e_acute, a60 + "a" + e_acute},                 // 63 bytes: fits
      {a60 + "aa" + e_acute, a60 + "aa"},                         // 2-byte character across the cut
      {a60 + euro + "b", a60 + euro},                             // ends at 63
      {a60 + "a" + euro, a60 + "a"},                              // 3-byte character across the cut
      {a60 + "aa" + euro, a60 + "aa"},
      {a60 + smile, a60},                                         // 4 bytes from byte 60
      {a60.substr(1) + smile + "c", a60.substr(1) + smile},
      {std::string(70, '\x80'), std::string(63, '\x80')},        // no character to keep whole
      {a60 + "aa\xC3" "b", a60 + "aa\xC3"},                        // a lead byte before an ASCII cut
  };
  for (const auto& c : cases) {
    class_label label;
    label.fill('?');
    copy_class_label(c.name.c_str(), &label);
    EXPECT_EQ(c.label, std::string(label.data())) << c.name;
    for (size_t i = c.label.size(); i < label.size(); ++i) EXPECT_EQ('\0', label[i]);
  }
}

// A two-output model with three classes whose objects all carry masks, and the objects
// one RGB frame of it gives.
struct ThreeClassScene {
  std::string model = test_temp_path(".vnpu");
  std::vector<uint8_t> pixels = std::vector<uint8_t>(320 * 256 * 3, 90);
  ThreeClassScene() {
    SegModelSpec params;
    params.classes = 3;
    params.model_w = 320;
    params.model_h = 256;
    params.objects = 12;
    params.grid = true;
    params.empty_masks = 0.0f;
    params.mask_bias = 0.5f;
    params.proto_w = 80;
    params.proto_h = 64;
    params.seed = 7;
    EXPECT_TRUE(write_seg_model(model, params));
  }
  vantra_image image() const { return host_image(pixels.data(), 320, 256, VANTRA_PIXEL_RGB888); }
};

// The label of every object of one call, by class id.
std::vector<std::pair<int, std::string>> labels_of(vantra_context* ctx, const vantra_image& image) {
  const InferOutcome o = infer_copied(ctx, image);
  EXPECT_EQ(VANTRA_OK, o.ret);
  std::vector<std::pair<int, std::string>> labels;
  for (int i = 0; i < o.result->object_count; ++i) {
    const vantra_object& obj = o.result->objects[i];
    EXPECT_EQ('\0', obj.label[sizeof obj.label - 1]);
    labels.emplace_back(obj.class_id, std::string(obj.label));
  }
  return labels;
}

TEST(ClassNames, LabelsCarryTheNamesAndFallBackToTheDefault) {
  ThreeClassScene scene;
  Context model(scene.model);
  ASSERT_NE(nullptr, model.ctx);
  ASSERT_EQ(3, query(model.ctx).class_count);
  const vantra_image image = scene.image();

  const auto defaults = labels_of(model.ctx, image);
  std::set<int> classes;
  for (const auto& l : defaults) {
    classes.insert(l.first);
    EXPECT_EQ("class_" + std::to_string(l.first), l.second);
  }
  ASSERT_EQ((std::set<int>{0, 1, 2}), classes);  // the scene shows every case below

  // Copied: the caller's strings may change afterwards. Class 1 has a null name, class 2
  // none at all.
  char first[] = "kreis \xE2\x97\x8F";
  const char* names[] = {first, nullptr};
  ASSERT_EQ(VANTRA_OK, vantra_set_class_names(model.ctx, names, 2));
  first[0] = 'X';
  for (const auto& l : labels_of(model.ctx, image)) {
    EXPECT_EQ(l.first == 0 ? std::string("kreis \xE2\x97\x8F") : "class_" + std::to_string(l.first), l.second);
  }

  // Empty names keep the default; names past the model's classes are never used.
  const char* more[] = {"", "rectangle", "triangle", "never"};
  ASSERT_EQ(VANTRA_OK, vantra_set_class_names(model.ctx, more, 4));
  for (const auto& l : labels_of(model.ctx, image)) {
    EXPECT_EQ(l.first == 0 ? "class_0" : more[l.first], l.second);
  }

  // Refused calls change nothing; count 0 restores the default byte for byte.
  EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_set_class_names(nullptr, more, 4));
  EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_set_class_names(model.ctx, more, -1));
  EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_set_class_names(model.ctx, nullptr, 1));
  for (const auto& l : labels_of(model.ctx, image)) EXPECT_EQ(l.first == 0 ? "class_0" : more[l.first], l.second);
  ASSERT_EQ(VANTRA_OK, vantra_set_class_names(model.ctx, nullptr, 0));
  const InferOutcome restored = infer_copied(model.ctx, image);
  const InferOutcome fresh = [&] {
    Context other(scene.model);
    return infer_copied(other.ctx, image);
  }();
  expect_same_outcome(fresh, restored, "count 0");
  for (int i = 0; i < restored.result->object_count; ++i) {
    EXPECT_EQ(0, std::memcmp(fresh.result->objects[i].label, restored.result->objects[i].label, 64));
  }
}

// Names set on one thread while another runs inferences on the context: every call sees
// one table whole, never a mix (under ThreadSanitizer: no race either).
TEST(ClassNames, SettingNamesBesideRunningInferences) {
  ThreeClassScene scene;
  std::unique_ptr<Context> quiet;
  {
    ScopedEnv log("VANTRA_LOG", "quiet");  // the context keeps it: its calls print nothing
    quiet.reset(new Context(scene.model));
  }
  Context& model = *quiet;
  ASSERT_NE(nullptr, model.ctx);
  const vantra_image image = scene.image();
  const char* first[] = {"a0", "a1", "a2"};
  const char* second[] = {"b0", "b1", "b2"};
  std::atomic<bool> done(false);
  std::atomic<int> renamed(0);
  std::thread namer([&] {
    for (int i = 0; !done; ++i) {
      EXPECT_EQ(VANTRA_OK, vantra_set_class_names(model.ctx, i % 2 == 0 ? first : second, 3));
      renamed++;
    }
  });
  std::unique_ptr<vantra_result> result(new vantra_result());
  auto calls = [&] {
    for (int call = 0; call < 20; ++call) {
      // The names change between any two calls (and, but for the lock, during them).
      const int before = renamed;
      while (renamed == before) std::this_thread::yield();
      ASSERT_EQ(VANTRA_OK, vantra_infer(model.ctx, &image, result.get()));
      std::set<char> tables;
      for (int i = 0; i < result->object_count; ++i) {
        const std::string label = result->objects[i].label;
        ASSERT_EQ(2u, label.size()) << label;
        EXPECT_EQ('0' + result->objects[i].class_id, label[1]);
        tables.insert(label[0]);
      }
      EXPECT_EQ(1u, tables.size()) << "call " << call;
    }
  };
  calls();
  done = true;
  namer.join();
}

}  // namespace
