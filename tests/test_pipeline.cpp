// Settings as values: the pipeline decodes with the settings record it is given and
// touches no per-thread state; the entry points build that record and leave the thread's
// settings and timings as hosts have always read them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/settings.h"
#include "model/runtime_config.h"
#include "model/yolov8_seg.h"
#include "model/pipeline.h"
#include "postprocess/mask_stage.h"
#include "support/infer_outcome.h"
#include "support/seg_models.h"
#include "support/test_util.h"
#include "vantra.h"

namespace {

// Side of both the model input and the test image, so the picture needs no scaling.
constexpr int kSide = 96;

// Writes a small generated model, in the two-output or thirteen-output layout, and returns its
// path. The prototype side of 24 is a quarter of the 96-pixel input.
std::string small_model(bool thirteen) {
  SegModelSpec params;
  params.thirteen = thirteen;
  params.model_w = params.model_h = kSide;
  params.objects = 6;
  params.min_box = 10.0f;
  params.max_box = 40.0f;
  params.empty_masks = 0.0f;
  params.classes = 4;
  params.mask_channels = 8;
  params.proto_w = params.proto_h = 24;
  params.extra_positions = 120;
  const std::string path = test_temp_path(".vnpu");
  EXPECT_TRUE(write_seg_model(path, params));
  return path;
}

// Keeps a loaded model and a flat grey image together for one scope. `image` points into `pixels`,
// so the object should stay where it was built, and the model is released on every way out.
struct Loaded {
  rknn_app_context_t ctx;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(static_cast<size_t>(kSide) * kSide * 3, 90);
  image_buffer_t image{};

  explicit Loaded(const std::string& model) {
    capture_stdout([&] { EXPECT_EQ(0, init_yolov8_seg_model(model.c_str(), &ctx)); });
    // The strides count pixels, not bytes: 96, while the buffer holds 96 * 96 * 3 = 27648 bytes.
    image.width = image.height = image.width_stride = image.height_stride = kSide;
    image.format = PIXEL_FORMAT_RGB888;
    image.data = pixels.data();
    image.size = static_cast<int>(pixels.size());
  }
  ~Loaded() { release_yolov8_seg_model(&ctx); }

  // One pipeline run with full-size masks; the list's masks are freed.
  int objects(const infer_settings& settings, phase_times* times) {
    object_detect_result_list list;
    mask_stage masks(mask_form::full_size, nullptr);
    // A start value of -100 makes the check below fail if the pipeline is never reached.
    int ret = -100;
    capture_stdout([&] { ret = run_pipeline(&ctx, &image, settings, masks, &list, times); });
    EXPECT_EQ(0, ret);
    // The masks belong to the caller after the run; free accepts the null entries, so the whole
    // array can be walked.
    for (uint8_t* m : list.masks) free(m);
    return list.count;
  }
};

// Sets everything the thread holds for the decoder: thresholds, the class-agnostic switch and the
// three timings. A negative time cannot be measured, so it marks a value nobody has overwritten.
void set_thread_state(float conf, float nms, int agnostic, double ms) {
  yolo_adapter_set_thresholds(conf, nms);
  yolo_adapter_set_class_agnostic_nms(agnostic);
  runtime_config_set_preprocess_ms(ms);
  runtime_config_set_inference_ms(ms);
  runtime_config_set_postprocess_ms(ms);
}

TEST(Pipeline, DecodesWithItsRecordAndLeavesTheThreadAlone) {
  for (const bool thirteen : {false, true}) {
    SCOPED_TRACE(thirteen ? "thirteen-output" : "two-output");
    Loaded m(small_model(thirteen));
    // Thread settings under which nothing would pass, and timings the pipeline must not touch.
    set_thread_state(2.0f, 0.0f, 1, -7.0);
    // The environment also asks for a threshold of 2, so falling back to it instead of the record
    // would find nothing either.
    ScopedEnv conf_env("YOLO_CONF_THRESHOLD", "2");

    phase_times times;
    const int found = m.objects(infer_settings{0.25f, 0.45f, false, false, mask_form::full_size}, &times);
    EXPECT_GT(found, 0);
    // The same image with a threshold of 2 in the record gives no objects, which shows that the
    // count follows the record.
    EXPECT_EQ(0, m.objects(infer_settings{2.0f, 0.45f, false, false, mask_form::full_size}, &times));
    double pre = 0, inf = 0, post = 0;
    yolo_adapter_get_performance(&pre, &inf, &post);
    // The -7 marks must survive both runs.
    EXPECT_EQ(-7.0, pre);
    EXPECT_EQ(-7.0, inf);
    EXPECT_EQ(-7.0, post);
    EXPECT_EQ(2.0f, runtime_config_confidence_threshold());
    EXPECT_EQ(1, yolo_adapter_get_class_agnostic_nms());

    // The exported form builds the same record from the thread and publishes its times.
    set_thread_state(0.25f, 0.45f, 0, -7.0);
    object_detect_result_list list;
    capture_stdout([&] { EXPECT_EQ(0, inference_yolov8_seg_model(&m.ctx, &m.image, &list)); });
    // The thread now holds the thresholds of the first record, 0.25 and 0.45, so the count must
    // match that run.
    EXPECT_EQ(found, list.count);
    for (uint8_t* mask : list.masks) free(mask);
    yolo_adapter_get_performance(&pre, &inf, &post);
    // Any value from zero up shows that the -7 mark was replaced by a measured time.
    EXPECT_GE(pre, 0.0);
    EXPECT_GE(inf, 0.0);
    EXPECT_GE(post, 0.0);
  }
}

TEST(Pipeline, VantraInferLeavesTheThreadHoldingTheContextsSettingsAndTimes) {
  const std::string model = small_model(false);
  vantra_context* ctx = nullptr;
  capture_stdout([&] { ASSERT_EQ(0, vantra_create(model.c_str(), nullptr, 1, &ctx, 0.3f, 0.5f)); });
  // Set after creation and different from the context's 0.3, 0.5 and class-agnostic 1, so only the
  // inference call can bring those back.
  set_thread_state(0.9f, 0.1f, 0, -7.0);
  std::vector<uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 3, 90);
  const InferOutcome out = infer_copied(ctx, host_image(pixels.data(), kSide, kSide, VANTRA_PIXEL_RGB888));
  ASSERT_EQ(0, out.ret);
  EXPECT_GT(out.result->object_count, 0);
  EXPECT_EQ(0.3f, runtime_config_confidence_threshold());
  EXPECT_EQ(0.5f, runtime_config_nms_threshold());
  EXPECT_EQ(1, yolo_adapter_get_class_agnostic_nms());
  double pre = 0, inf = 0, post = 0;
  yolo_adapter_get_performance(&pre, &inf, &post);
  // Compared exactly: the thread must hold the very times the result reports, not a second
  // measurement.
  EXPECT_EQ(out.result->preprocess_ms, pre);
  EXPECT_EQ(out.result->inference_ms, inf);
  EXPECT_EQ(out.result->postprocess_ms, post);
  vantra_destroy(ctx);
}

}  // namespace
