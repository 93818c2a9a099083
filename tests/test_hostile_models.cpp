// Models whose outputs are built to make the decoders slow: tens of thousands of tiny
// boxes that all survive suppression, and a model without data whose every cell passes
// with the same score. Each call must finish in bounded time (the run's timeout guards
// it) and give the same objects and masks on both mask paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/infer_outcome.h"
#include "support/seg_models.h"
#include "support/test_util.h"
#include "vantra.h"

namespace {

InferOutcome infer(vantra_context* ctx, int side) {
  const std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 3, 100);
  return infer_copied(ctx, host_image(pixels.data(), side, side, VANTRA_PIXEL_RGB888));
}

// Runs the model on both mask paths; the 128 objects found must agree.
void expect_bounded_and_agreeing(const std::string& model, int side, int agnostic) {
  vantra_context* ctx = nullptr;
  capture_stdout([&] { ASSERT_EQ(0, vantra_create(model.c_str(), nullptr, agnostic, &ctx, 0.25f, 0.45f)); });
  ASSERT_NE(nullptr, ctx);
  const InferOutcome fast = infer(ctx, side);
  InferOutcome reference;
  {
    ScopedEnv env("VANTRA_DECODE", "reference");
    reference = infer(ctx, side);
  }
  vantra_destroy(ctx);
  ASSERT_EQ(0, fast.ret);
  EXPECT_EQ(VANTRA_MAX_OBJECTS, fast.result->object_count);
  expect_same_outcome(fast, reference, agnostic ? "class-agnostic" : "per class");
}

TEST(HostileModels, TenThousandsOfTinyBoxesThatAllSurvive) {
  const std::string model = test_temp_path(".vnpu");
  ASSERT_TRUE(write_tiny_boxes_model(model, 102400));
  for (int agnostic : {0, 1}) expect_bounded_and_agreeing(model, 640, agnostic);
}

TEST(HostileModels, EveryCellPassesWithTheSameScore) {
  const std::string model = test_temp_path(".vnpu");
  ASSERT_TRUE(write_flat_thirteen_model(model, 320));
  for (int agnostic : {0, 1}) expect_bounded_and_agreeing(model, 320, agnostic);
}

}  // namespace
