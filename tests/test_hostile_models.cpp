// Models whose outputs are built to make the decoders slow: tens of thousands of tiny
// boxes that all survive suppression, and a model without data whose every cell passes
// with the same score. Each call must finish in bounded time (the run's timeout guards
// it) and give the same objects and masks on both mask paths.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/seg_models.h"
#include "support/test_util.h"
#include "vantra.h"

namespace {

struct Run {
  int ret = 0;
  std::unique_ptr<vantra_result> result{new vantra_result()};
  std::vector<std::vector<uint8_t>> masks;
};

Run infer(vantra_context* ctx, int side) {
  std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 3, 100);
  vantra_image image{};
  image.struct_size = sizeof image;
  image.version = 1;
  image.data = pixels.data();
  image.width = side;
  image.height = side;
  image.format = VANTRA_PIXEL_RGB888;
  Run r;
  capture_stdout([&] { r.ret = vantra_infer(ctx, &image, r.result.get()); });
  for (int i = 0; i < r.result->object_count; ++i) {
    const vantra_object& o = r.result->objects[i];
    r.masks.emplace_back(o.mask_data, o.mask_data + static_cast<size_t>(o.mask_width) * o.mask_height);
  }
  return r;
}

// Runs the model on both mask paths; the 128 objects found must agree.
void expect_bounded_and_agreeing(const std::string& model, int side, int agnostic) {
  vantra_context* ctx = nullptr;
  capture_stdout([&] { ASSERT_EQ(0, vantra_create(model.c_str(), nullptr, agnostic, &ctx, 0.25f, 0.45f)); });
  ASSERT_NE(nullptr, ctx);
  const Run fast = infer(ctx, side);
  Run reference;
  {
    ScopedEnv env("VANTRA_DECODE", "reference");
    reference = infer(ctx, side);
  }
  vantra_destroy(ctx);
  ASSERT_EQ(0, fast.ret);
  ASSERT_EQ(0, reference.ret);
  EXPECT_EQ(VANTRA_MAX_OBJECTS, fast.result->object_count);
  ASSERT_EQ(reference.result->object_count, fast.result->object_count);
  for (int i = 0; i < fast.result->object_count; ++i) {
    vantra_object a = fast.result->objects[i], b = reference.result->objects[i];
    a.mask_data = b.mask_data = nullptr;
    ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a)) << "object " << i;
    ASSERT_EQ(fast.masks[i], reference.masks[i]) << "object " << i;
  }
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
