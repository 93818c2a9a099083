// What a model file may make the library allocate: models over a limit are refused when the
// context is created, with one line naming the limit; models that neither decoder reads say
// so; a call's log lines are capped; images of any aspect are letterboxed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/yolov8_seg.h"
#include "support/infer_outcome.h"
#include "support/replay_model.h"
#include "support/seg_models.h"
#include "support/test_util.h"
#include "vantra.h"

namespace {

// Counts matches that do not overlap, since each search resumes just past the previous match. The
// text searched for must not be empty, or the search would find the same place forever.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
  return n;
}

// Describes a model by its shapes alone. In the two-output layout the candidates dimension is 4
// box values plus classes plus coefficients, so {1, 7, n} with 2 prototypes means one class. Zero
// point and scale keep their defaults unless the caller sets them afterwards.
DatalessTwoOutput two_output(std::vector<int64_t> candidates, std::vector<int64_t> prototypes,
                             const char* type = "INT8", int side = 640) {
  DatalessTwoOutput m;
  m.candidates = std::move(candidates);
  m.prototypes = std::move(prototypes);
  m.type = type;
  m.input_w = m.input_h = side;
  return m;
}

// Creates a context from the model; the printed lines go to *out.
int create(const std::string& model, vantra_context** ctx, std::string* out) {
  // The capture helper returns the printed text, so the status comes back through this captured
  // variable. A context created here belongs to the caller, who destroys it.
  int ret = 0;
  *out = capture_stdout([&] { ret = vantra_create(model.c_str(), nullptr, 0, ctx, 0.25f, 0.45f); });
  return ret;
}

TEST(ModelBudget, ModelsOverALimitAreRefusedAtCreation) {
  using Writer = std::function<bool(const std::string&)>;
  // The returned writer holds its own copy of the description, so it stays valid in the case table
  // after the temporary passed in is gone.
  auto dataless = [](DatalessTwoOutput m) { return [m](const std::string& p) { return write_dataless_two_output_model(p, m); }; };
  struct Case {
    const char* name;
    Writer write;
    const char* budget_mb;  // VANTRA_MAX_OUTPUT_MB, null: unset
    std::string line;
  };
  // 512 * 1048576 = 536870912. The last case expects this same text although its variable is set
  // to "512MB": a value that is no plain number leaves the default in force.
  const std::string budget = "over the output budget of 536870912 bytes (VANTRA_MAX_OUTPUT_MB=512)\n";
  // The byte counts are summed over both tensors: 7 * 100000000 + 2 * 8 * 8 = 700000128 for INT8,
  // four times the elements for FP32. The two "largest" cases put the first tensor at 4294967292
  // bytes, just under 2^32, so a 32-bit sum would wrap to 124 or 508 and pass. The 256-coefficient
  // outputs take only 135736384 bytes for 520000 positions, within both limits, so the decoding
  // memory has to be checked by itself. Grid 2048 has 2048^2 + 1024^2 + 512^2 = 5505024 cells.
  const Case cases[] = {
      {"100 M positions", dataless(two_output({1, 7, 100000000}, {1, 2, 8, 8})), nullptr,
       "model outputs need 700000128 bytes, " + budget},
      {"100 M positions, budget lifted", dataless(two_output({1, 7, 100000000}, {1, 2, 8, 8})), "4096",
       "model has 100000000 anchor positions, over the limit of 524288\n"},
      {"largest INT8 tensor", dataless(two_output({1, 7, 613566756}, {1, 2, 8, 8})), nullptr,
       "model outputs need 4294967420 bytes, " + budget},
      {"largest FP32 tensor", dataless(two_output({1, 7, 153391689}, {1, 2, 8, 8}, "FP32")), nullptr,
       "model outputs need 4294967804 bytes, " + budget},
      {"prototypes 32 x 8192 x 8192", dataless(two_output({1, 116, 8400}, {1, 32, 8192, 8192})), nullptr,
       "model outputs need 2148458048 bytes, " + budget},
      {"1 M tiny boxes", dataless(two_output({1, 7, 1000000}, {1, 2, 8, 8}, "FP32")), nullptr,
       "model has 1000000 anchor positions, over the limit of 524288\n"},
      {"input 26000 a side", dataless(two_output({1, 116, 8400}, {1, 32, 160, 160}, "INT8", 26000)), nullptr,
       "model input 26000x26000 is outside the limit of 1 to 4096 pixels a side\n"},
      {"256 coefficients for 520,000 positions", dataless(two_output({1, 261, 520000}, {1, 256, 8, 8})), nullptr,
       "decoding the model's outputs needs 564059648 bytes, " + budget},
      {"thirteen outputs, grid 2048", [](const std::string& p) { return write_flat_thirteen_model(p, 2048); },
       nullptr, "model outputs need 975208448 bytes, " + budget},
      {"thirteen outputs, grid 2048, budget lifted",
       [](const std::string& p) { return write_flat_thirteen_model(p, 2048); }, "2048",
       "model has 5505024 grid cells, over the limit of 524288\n"},
      {"thirteen outputs, grid 4096, input 8192",
       [](const std::string& p) { return write_flat_thirteen_model(p, 4096, 8192); }, nullptr,
       "model input 8192x8192 is outside the limit of 1 to 4096 pixels a side\n"},
      {"prototypes of 537 MB, a budget that is no number",
       dataless(two_output({1, 116, 8400}, {1, 32, 2048, 2048}, "FP32")), "512MB",
       "model outputs need 540768512 bytes, " + budget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string model = test_temp_path(".vnpu");
    ASSERT_TRUE(c.write(model));
    // Stays set until the end of the iteration, so the direct loader call below runs under the
    // same budget as the creation.
    ScopedEnv env(VANTRA_MAX_OUTPUT_MB_ENV, c.budget_mb);
    vantra_context* ctx = nullptr;
    std::string out;
    EXPECT_EQ(VANTRA_ERR_CREATE, create(model, &ctx, &out));
    EXPECT_EQ(nullptr, ctx);
    EXPECT_EQ(1u, count_of(out, c.line)) << out;
    EXPECT_EQ(std::string::npos, out.find("rknn_run")) << "nothing ran";

    // The loader itself refuses it too, and leaves the record empty.
    rknn_app_context_t app;
    // Calling the loader directly shows what it leaves in the record, which the public call does
    // not expose. The capture here only keeps its refusal line out of the test output.
    capture_stdout([&] { EXPECT_EQ(-1, init_yolov8_seg_model(model.c_str(), &app)); });
    EXPECT_EQ(0u, app.rknn_ctx);
    EXPECT_EQ(nullptr, app.output_attrs);
    EXPECT_EQ(0, app.model_width);
  }
}

TEST(ModelBudget, TheEnvironmentLiftsTheOutputBudget) {
  const std::string model = test_temp_path(".vnpu");
  ASSERT_TRUE(write_dataless_two_output_model(model, two_output({1, 116, 8400}, {1, 32, 2048, 2048}, "FP32")));
  vantra_context* ctx = nullptr;
  std::string out;
  // Refused under the default: the prototypes alone are 32 * 2048 * 2048 * 4 = 536870912 bytes,
  // exactly the budget, and the candidates bring the sum to 540768512. The variable is set only
  // after this call, and 1024 MB then has room for the same file.
  EXPECT_EQ(VANTRA_ERR_CREATE, create(model, &ctx, &out));
  ScopedEnv env(VANTRA_MAX_OUTPUT_MB_ENV, "1024");
  ASSERT_EQ(VANTRA_OK, create(model, &ctx, &out)) << out;
  vantra_destroy(ctx);
}

TEST(ModelBudget, LayoutsNeitherDecoderReadsAreNamedAtCreation) {
  struct Case {
    const char* name;
    DatalessTwoOutput model;
    std::string line;  // empty: no such line
  };
  // 117 is 4 + 81 + 32, one class more than the 116 of the last case. In [1, 1008, 10] the longer
  // dimension is taken as positions, leaving 10 = 4 + 2 classes + 4 coefficients. The 8400
  // expected for a 640 input is 80 * 80 + 40 * 40 + 20 * 20.
  const Case cases[] = {
      {"81 classes", two_output({1, 117, 8400}, {1, 32, 160, 160}, "FP32"),
       "model outputs [1, 117, 8400] and [1, 32, 160, 160] are not the two-output layout"},
      {"dims [1, 1008, 10]", two_output({1, 1008, 10}, {1, 4, 160, 160}, "FP32"),
       "model has 1008 anchor positions (2 classes, 4 coefficients) where a 640x640 input with strides 8, 16 and "
       "32 has 8400: its boxes may be misread\n"},
      {"a real geometry", two_output({1, 116, 8400}, {1, 32, 160, 160}, "FP32"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string model = test_temp_path(".vnpu");
    ASSERT_TRUE(write_dataless_two_output_model(model, c.model));
    vantra_context* ctx = nullptr;
    std::string out;
    // These layouts draw a warning, not a refusal, so creation must succeed and the context has to
    // be destroyed in each round.
    ASSERT_EQ(VANTRA_OK, create(model, &ctx, &out));
    if (c.line.empty()) {
      EXPECT_EQ(std::string::npos, out.find("no objects will be found")) << out;
      EXPECT_EQ(std::string::npos, out.find("may be misread")) << out;
    } else {
      EXPECT_EQ(1u, count_of(out, c.line)) << out;
    }
    vantra_destroy(ctx);
  }

  // A single output fits neither decoder whatever its shape, so the count alone decides the
  // message.
  const std::string one_output = test_temp_path(".vnpu");
  ASSERT_TRUE(write_replay_model(one_output, {ReplayTensor{"images", {1, 3, 32, 32}, "UINT8"}},
                                 {ReplayTensor{"out", {1, 4}}}));
  vantra_context* ctx = nullptr;
  std::string out;
  ASSERT_EQ(VANTRA_OK, create(one_output, &ctx, &out));
  EXPECT_NE(std::string::npos, out.find("model outputs: 1, neither 2 nor 13: no objects will be found\n")) << out;
  vantra_destroy(ctx);
}

// Every position passes with an infinite score and an infinite box: each one is malformed
// (and, with the trace on, traced), but only the first few say so.
TEST(ModelBudget, PerCandidateLinesAreCappedPerCall) {
  DatalessTwoOutput m = two_output({1, 7, 8400}, {1, 2, 8, 8});
  // With this zero point a stored 0 stands for (0 + 128) * 1e38, beyond the largest float of about
  // 3.4e38, and so becomes infinite.
  m.zp = -128;
  m.scale = 1e38f;
  const std::string model = test_temp_path(".vnpu");
  ASSERT_TRUE(write_dataless_two_output_model(model, m));
  vantra_context* ctx = nullptr;
  std::string out;
  ASSERT_EQ(VANTRA_OK, create(model, &ctx, &out));
  // Set once the context exists, so the trace lines counted below depend on the variable being
  // read after creation.
  ScopedEnv debug("YOLO_SEG_DEBUG", "1");
  const std::vector<uint8_t> pixels(64 * 64 * 3, 90);
  const vantra_image image = host_image(pixels.data(), 64, 64, VANTRA_PIXEL_RGB888);
  std::unique_ptr<vantra_result> result(new vantra_result());
  // A value no assertion accepts, so a call that never stored its status cannot pass as success.
  int ret = -100;
  out = capture_stdout([&] { ret = vantra_infer(ctx, &image, result.get()); });
  vantra_destroy(ctx);
  EXPECT_EQ(0, ret);
  EXPECT_EQ(0, result->object_count);
  // The two kinds of line are capped separately: each shows 10 and sums up the other 8390 of the
  // 8400 positions in one closing line.
  EXPECT_EQ(10u, count_of(out, "filtered malformed segmentation candidate position=")) << out;
  EXPECT_EQ(1u, count_of(out, "... 8390 more filtered malformed segmentation candidate lines not shown\n"));
  EXPECT_EQ(10u, count_of(out, "RK_SEG_CANDIDATE position="));
  EXPECT_EQ(1u, count_of(out, "... 8390 more RK_SEG_CANDIDATE lines not shown\n"));
  EXPECT_EQ(1u, count_of(out, "two-output segmentation adapter: positions=8400 classes=1, no detections\n"));
  // Bounds the whole output, so a further line printed per position would fail here even if its
  // text is not one counted above.
  EXPECT_LT(out.size(), 8000u);
}

// Images of extreme aspect keep one row or column in the model input and are decoded like
// any other, on both mask paths; their masks stay inside the image.
TEST(ModelBudget, ExtremeAspectRatiosAreLetterboxed) {
  const std::string model = test_temp_path(".vnpu");
  SegModelSpec params;
  params.objects = 40;
  ASSERT_TRUE(write_seg_model(model, params));
  vantra_context* ctx = nullptr;
  std::string out;
  ASSERT_EQ(VANTRA_OK, create(model, &ctx, &out));
  // With a model side of 640, the 65500 x 10 image scales by 640 / 65500, which turns its 10 rows
  // into about 0.1 of a row. Without a minimum of one, the scaled image would be empty. Each shape
  // is tried in both directions.
  const int sizes[][2] = {{640, 1}, {1, 480}, {65500, 10}, {10, 65500}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    const std::vector<uint8_t> pixels(static_cast<size_t>(size[0]) * size[1] * 3, 120);
    const vantra_image image = host_image(pixels.data(), size[0], size[1], VANTRA_PIXEL_RGB888);
    const InferOutcome fast = infer_copied(ctx, image);
    InferOutcome reference;
    {
      // The same context serves both runs, so the decoding path has to be chosen per call and not
      // fixed at creation.
      ScopedEnv env("VANTRA_DECODE", "reference");
      reference = infer_copied(ctx, image);
    }
    // Stops here on failure, because the loop below reads the result's objects.
    ASSERT_EQ(VANTRA_OK, fast.ret);
    expect_same_outcome(fast, reference, "extreme aspect");
    for (int i = 0; i < fast.result->object_count; ++i) {
      const vantra_object& o = fast.result->objects[i];
      // Offset and size are checked together: in the 640 x 1 image a mask of height 1 is valid
      // only at row offset 0.
      EXPECT_LE(o.mask_offset_x + o.mask_width, size[0]);
      EXPECT_LE(o.mask_offset_y + o.mask_height, size[1]);
    }
  }
  vantra_destroy(ctx);
}

}  // namespace
