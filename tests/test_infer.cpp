// vantra_infer end to end through the host runtime: replay models whose correct answer is
// worked out by hand, the argument checks, pixel formats and strides, failures, threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/infer_outcome.h"
#include "support/replay_model.h"
#include "support/test_util.h"
#include "vantra.h"

namespace {

// ---- the two-output float model -------------------------------------------------------
// Input 60 x 60 (not a multiple of 16, so the CPU letterbox runs; a 60 x 60 source is
// copied unchanged). Candidates [1, 9, 2]: box, 3 classes, 2 mask coefficients, channel
// major. Prototypes [1, 2, 15, 15], upscaled 4x to the input: channel 0 is +1 on columns
// 2..9 and rows 1..7 (input pixels 8..39 x 4..31), channel 1 on columns 7..13 and rows
// 8..14 (input 28..55 x 32..59), -1 elsewhere. Each box lies inside its positive area with
// a margin of 4 pixels, so the mask is exactly the box.
//   object A: centre (24, 18), size 24 x 20 -> box [12, 36) x [8, 28), class 0, score 0.9
//   object B: centre (42, 46), size 20 x 16 -> box [32, 52) x [38, 54), class 2, score 0.8
constexpr int kSide = 60;

// One candidate as the model emits it: a box by centre and size in input pixels, a score per class
// and the weights of the two prototypes. The fields follow the order of the nine output channels.
struct TwoOutputObjects {
  float cx, cy, w, h;
  float scores[3];
  float coeffs[2];
};

// Writes a replay model that returns these objects whatever image it is given, and yields its
// path. The faults object is passed to the model writer; tests use it to make the run fail or take
// longer. A failed write is reported, but the path is still returned.
std::string two_output_model(const std::vector<TwoOutputObjects>& objects, nlohmann::json faults = nlohmann::json()) {
  const int n = static_cast<int>(objects.size());
  std::vector<float> cand(9 * n);
  for (int i = 0; i < n; i++) {
    const auto& o = objects[i];
    const float values[9] = {o.cx, o.cy, o.w, o.h, o.scores[0], o.scores[1], o.scores[2], o.coeffs[0], o.coeffs[1]};
    // Channel-major layout puts value c of object i at c * n + i. With two objects, the width (c =
    // 2) of the second lands at index 5.
    for (int c = 0; c < 9; c++) cand[c * n + i] = values[c];
  }
  std::vector<float> proto(2 * 15 * 15, -1.0f);
  for (int y = 1; y < 8; y++)
    for (int x = 2; x < 10; x++) proto[y * 15 + x] = 1.0f;
  // Channel 1 starts at 225 = 15 * 15, right after the first prototype.
  for (int y = 8; y < 15; y++)
    for (int x = 7; x < 14; x++) proto[225 + y * 15 + x] = 1.0f;

  ReplayTensor in;
  in.name = "images";
  in.dims = {1, 3, kSide, kSide};
  ReplayTensor out0;
  out0.name = "output0";
  out0.dims = {1, 9, n};
  out0.data = pack_floats(cand);
  ReplayTensor out1;
  out1.name = "output1";
  out1.dims = {1, 2, 15, 15};
  out1.data = pack_floats(proto);
  const std::string path = test_temp_path(".vnpu");
  EXPECT_TRUE(write_replay_model(path, {in}, {out0, out1}, faults));
  return path;
}

// The coefficients {1, 0} and {0, 1} each select one prototype, so the weighted sum is +1 in that
// object's positive area and -1 outside. The lower class scores of 0.05 to 0.2 stay under the
// default threshold of 0.25, and the boxes meet only in a small corner.
const std::vector<TwoOutputObjects> kTwoObjects = {
    {24, 18, 24, 20, {0.9f, 0.1f, 0.2f}, {1, 0}},
    {42, 46, 20, 16, {0.1f, 0.05f, 0.8f}, {0, 1}},
};

// The stride is in bytes and must be at least width * 3. Bytes beyond the pixels keep the fill
// 0xEE, and neighbouring bytes and rows differ by 7 and 13, so a misplaced row or channel changes
// the data.
std::vector<uint8_t> rgb_pattern(int width, int height, int stride) {
  std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height, 0xEE);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width * 3; x++) pixels[y * stride + x] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
  return pixels;
}


// Owns one vantra_context for the length of a scope. It must not be copied, because both copies
// would destroy the same context. The model path is needed only for the constructor call.
struct Context {
  vantra_context* ctx = nullptr;
  Context(const std::string& model, float conf = 0.25f, float nms = 0.45f, int agnostic = 0) {
    // Log output from creation is swallowed here, so that a test's own capture holds just the
    // lines of vantra_infer.
    capture_stdout([&] { EXPECT_EQ(0, vantra_create(model.c_str(), nullptr, agnostic, &ctx, conf, nms)); });
  }
  ~Context() { vantra_destroy(ctx); }
};

// The result embeds its whole object array, so it is kept on the heap. A non-zero fill lets a test
// see which bytes vantra_infer has written or cleared.
std::unique_ptr<vantra_result> new_result(uint8_t fill = 0) {
  std::unique_ptr<vantra_result> result(new vantra_result);
  std::memset(result.get(), fill, sizeof(vantra_result));
  return result;
}

// Checks every field exactly, without tolerance, which works because the 60 x 60 source is not
// scaled and the model's numbers are chosen to give whole pixels. Labels are the fallback form,
// such as class_2 for class 2.
void expect_object(const vantra_object& obj, int class_id, float score, int left, int top, int width, int height) {
  EXPECT_EQ(1u, obj.valid);
  EXPECT_EQ(class_id, obj.class_id);
  EXPECT_EQ("class_" + std::to_string(class_id), std::string(obj.label));
  EXPECT_EQ(score, obj.score);
  EXPECT_EQ(static_cast<float>(left), obj.box_x);
  EXPECT_EQ(static_cast<float>(top), obj.box_y);
  EXPECT_EQ(static_cast<float>(width), obj.box_w);
  EXPECT_EQ(static_cast<float>(height), obj.box_h);
  // The mask is the box itself: every byte 255.
  EXPECT_EQ(left, obj.mask_offset_x);
  EXPECT_EQ(top, obj.mask_offset_y);
  EXPECT_EQ(width, obj.mask_width);
  EXPECT_EQ(height, obj.mask_height);
  // Mask rows are packed: the stride equals the width, so the mask is one run of width * height
  // bytes.
  EXPECT_EQ(width, obj.mask_stride);
  EXPECT_EQ(static_cast<float>(left), obj.mask_rect_x);
  EXPECT_EQ(static_cast<float>(top), obj.mask_rect_y);
  EXPECT_EQ(static_cast<float>(width), obj.mask_rect_w);
  EXPECT_EQ(static_cast<float>(height), obj.mask_rect_h);
  // A fatal check leaves this helper alone, not the calling test. It is needed here because the
  // loop below reads through the pointer.
  ASSERT_NE(nullptr, obj.mask_data);
  for (int i = 0; i < width * height; i++) ASSERT_EQ(255, obj.mask_data[i]) << "mask byte " << i;
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&obj);
  // Bytes 92 to 99 and 116 to 127 lie between the named fields and must be zero, as must the tail
  // from 156 to 927. The offsets are part of the binary layout, so moving a field means revising
  // these numbers.
  for (int off : {92, 116}) {
    for (int i = 0; i < (off == 92 ? 8 : 12); i++) EXPECT_EQ(0, raw[off + i]);
  }
  for (int i = 156; i < 928; i++) ASSERT_EQ(0, raw[i]) << "reserved byte " << i;
}

void expect_two_objects(const vantra_result& r) {
  // The count must be confirmed first, since the helper then dereferences the masks of both
  // entries. Objects are expected in order of falling score, 0.9 before 0.8.
  ASSERT_EQ(2, r.object_count);
  expect_object(r.objects[0], 0, 0.9f, 12, 8, 24, 20);
  expect_object(r.objects[1], 2, 0.8f, 32, 38, 20, 16);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&r.objects[2]);
  // The other 126 slots must be entirely zero, so stale content from the caller's buffer cannot
  // pass for an object.
  for (size_t i = 0; i < sizeof(vantra_object) * 126; i++) ASSERT_EQ(0, raw[i]);
}

TEST(Infer, TwoOutputFloatModelEndToEnd) {
  const std::string model = two_output_model(kTwoObjects);
  const std::string dump = test_temp_path(".input");
  ScopedEnv dump_env("VANTRA_NPU_INPUT_DUMP", dump);
  Context c(model);
  const std::vector<uint8_t> pixels = rgb_pattern(kSide, kSide, kSide * 3);
  const vantra_image image = host_image(pixels.data(), kSide, kSide, VANTRA_PIXEL_RGB888);
  // The 0xAB fill makes every untouched byte visible: the zero checks on reserved fields and
  // unused slots pass only if vantra_infer clears the structure itself.
  auto result = new_result(0xAB);
  const std::string out = capture_stdout([&] { ASSERT_EQ(0, vantra_infer(c.ctx, &image, result.get())); });
  EXPECT_EQ(1u, result->inference_ran);
  EXPECT_EQ(0u, result->reserved0);
  EXPECT_EQ(0u, result->reserved1);
  EXPECT_GE(result->preprocess_ms, 0.0);
  EXPECT_GE(result->inference_ms, 0.0);
  EXPECT_GE(result->postprocess_ms, 0.0);
  EXPECT_GE(result->total_ms, result->inference_ms);
  expect_two_objects(*result);
  // The dump holds what the model received. Comparing it with the source shows that a 60 x 60
  // image arrives without scaling, padding or a change of channel order.
  EXPECT_EQ(pixels, read_file(dump)) << "the model input is the source unchanged";
  EXPECT_NE(std::string::npos, out.find("rknn_run\nrknn_run time=")) << out;
  EXPECT_NE(std::string::npos, out.find("two-output segmentation adapter: positions=2 classes=3 detections=2 proto=2x15x15\n"))
      << out;
}

TEST(Infer, BgrAndPaddedRowsAreCopiedHostBufferUntouched) {
  const std::string model = two_output_model(kTwoObjects);
  const std::string dump = test_temp_path(".input");
  ScopedEnv dump_env("VANTRA_NPU_INPUT_DUMP", dump);
  Context c(model);
  // This is the tightly packed RGB image the model should receive. Each case below encodes the
  // same pixels in another layout, so one expected dump serves all the three-byte formats.
  const std::vector<uint8_t> rgb = rgb_pattern(kSide, kSide, kSide * 3);
  const struct { int format; int stride; int bpp; } cases[] = {
      {VANTRA_PIXEL_BGR888, 0, 3}, {VANTRA_PIXEL_BGR888, kSide * 3 + 17, 3},
      {VANTRA_PIXEL_RGB888, kSide * 3 + 4, 3}, {VANTRA_PIXEL_BGRA8888, 0, 4},
  };
  for (const auto& tc : cases) {
    const int row = kSide * tc.bpp;
    // A stride of 0 means tightly packed rows. The padded cases use 180 + 17 = 197 and 180 + 4 =
    // 184 bytes per row; 197 is odd, so no row alignment may be assumed.
    const int stride = tc.stride > 0 ? tc.stride : row;
    // The fill stays in the row padding. If it were copied as pixels, the dump would differ from
    // the RGB image.
    std::vector<uint8_t> host(static_cast<size_t>(stride) * kSide, 0x5A);
    for (int y = 0; y < kSide; y++)
      for (int x = 0; x < kSide; x++) {
        const uint8_t* p = &rgb[(y * kSide + x) * 3];
        uint8_t* q = &host[y * stride + x * tc.bpp];
        const bool bgr = tc.format == VANTRA_PIXEL_BGR888 || tc.format == VANTRA_PIXEL_BGRA8888;
        q[0] = bgr ? p[2] : p[0];
        q[1] = p[1];
        q[2] = bgr ? p[0] : p[2];
        if (tc.bpp == 4) q[3] = 200;
      }
    // The snapshot proves that any channel swap happens in a copy and not in the caller's buffer,
    // and it is compared for the failing format as well.
    const std::vector<uint8_t> before = host;
    const vantra_image image = host_image(host.data(), kSide, kSide, tc.format, tc.stride);
    auto result = new_result();
    const int ret = [&] { int r = 0; capture_stdout([&] { r = vantra_infer(c.ctx, &image, result.get()); }); return r; }();
    EXPECT_EQ(host, before) << "format " << tc.format;
    if (tc.bpp == 3) {
      ASSERT_EQ(0, ret) << "format " << tc.format << " stride " << tc.stride;
      expect_two_objects(*result);
      EXPECT_EQ(rgb, read_file(dump)) << "format " << tc.format << " stride " << tc.stride;
    } else {
      // RGBA input into an RGB model: only the accelerator converts formats, and it is not
      // used for a 60-pixel-wide input, so the letterbox fails.
      EXPECT_EQ(-3, ret);
      // The arguments were accepted, so inference_ran is 1 even though the letterbox failed before
      // the model ran. The code -3 marks such later failures, as opposed to -1 for rejected
      // arguments.
      EXPECT_EQ(1u, result->inference_ran);
      EXPECT_EQ(0, result->object_count);
    }
  }
}

TEST(Infer, ArgumentChecksLeaveResultUntouchedOrCleared) {
  Context c(two_output_model(kTwoObjects));
  const std::vector<uint8_t> pixels = rgb_pattern(kSide, kSide, kSide * 3);
  const vantra_image good = host_image(pixels.data(), kSide, kSide, VANTRA_PIXEL_RGB888);
  auto result = new_result(0xCD);
  // A byte-for-byte snapshot of the filled result. The first group of bad arguments must be
  // refused before the result is written at all.
  const std::vector<uint8_t> untouched(reinterpret_cast<uint8_t*>(result.get()),
                                       reinterpret_cast<uint8_t*>(result.get()) + sizeof(vantra_result));
  auto same_bytes = [&] { return std::memcmp(untouched.data(), result.get(), sizeof(vantra_result)) == 0; };

  // Each entry spoils one field of a valid image, so a refusal can be traced to that field. A
  // struct_size of 63 is one below the smallest accepted value, 64.
  const struct { const char* what; std::function<void(vantra_image&)> change; } untouched_cases[] = {
      {"struct_size 63", [](vantra_image& i) { i.struct_size = 63; }},
      {"version 0", [](vantra_image& i) { i.version = 0; }},
      {"version 2", [](vantra_image& i) { i.version = 2; }},
      {"null data", [](vantra_image& i) { i.data = nullptr; }},
      {"width 0", [](vantra_image& i) { i.width = 0; }},
      {"height -1", [](vantra_image& i) { i.height = -1; }},
  };
  for (const auto& tc : untouched_cases) {
    vantra_image image = good;
    tc.change(image);
    EXPECT_EQ("", capture_stdout([&] { EXPECT_EQ(-1, vantra_infer(c.ctx, &image, result.get())) << tc.what; }));
    EXPECT_TRUE(same_bytes()) << tc.what;
  }
  EXPECT_EQ(-1, vantra_infer(nullptr, &good, result.get()));
  EXPECT_EQ(-1, vantra_infer(c.ctx, nullptr, result.get()));
  EXPECT_EQ(-1, vantra_infer(c.ctx, &good, nullptr));
  EXPECT_TRUE(same_bytes());

  // These images pass the basic checks but have an impossible format or layout, and the result is
  // cleared. A row of 0x30000000 RGBA pixels needs 3221225472 bytes, 70000 x 70000 grey needs
  // 4900000000, and 40000 x 40000 NV12 needs 2400000000, above the signed 32-bit limit although
  // its luma alone fits. The real buffer has 10800 bytes, so refusal must come before any pixel is
  // read.
  const struct { const char* what; std::function<void(vantra_image&)> change; } cleared_cases[] = {
      {"format 7", [](vantra_image& i) { i.format = 7; }},
      {"format -1", [](vantra_image& i) { i.format = -1; }},
      {"stride below row", [](vantra_image& i) { i.stride = kSide * 3 - 1; }},
      {"row length overflows", [](vantra_image& i) { i.width = 0x30000000; i.format = VANTRA_PIXEL_RGBA8888; }},
      {"buffer overflows 32 bits", [](vantra_image& i) { i.width = 70000; i.height = 70000; i.format = VANTRA_PIXEL_GRAY8; }},
      {"nv12 rows overflow", [](vantra_image& i) { i.width = 40000; i.height = 40000; i.format = VANTRA_PIXEL_NV12; }},
  };
  for (const auto& tc : cleared_cases) {
    vantra_image image = good;
    tc.change(image);
    // Refilled for each case, because the previous refusal has already zeroed the result and would
    // hide a missing clear.
    std::memset(result.get(), 0xCD, sizeof(vantra_result));
    EXPECT_EQ("", capture_stdout([&] { EXPECT_EQ(-1, vantra_infer(c.ctx, &image, result.get())) << tc.what; }));
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(result.get());
    for (size_t i = 0; i < sizeof(vantra_result); i++) ASSERT_EQ(0, raw[i]) << tc.what << " byte " << i;
  }

  // The size check is a lower bound: 64 is the minimum, and a larger value, as from a caller with
  // a longer structure, is accepted too. Only the number changes here, not the storage.
  for (uint32_t size : {64u, 200u}) {
    vantra_image image = good;
    image.struct_size = size;
    capture_stdout([&] { EXPECT_EQ(0, vantra_infer(c.ctx, &image, result.get())); });
    EXPECT_EQ(2, result->object_count);
  }
}

TEST(Infer, GreyInputNeverReachesAnRgbModel) {
  Context c(two_output_model(kTwoObjects));
  std::vector<uint8_t> grey(kSide * kSide, 90);
  const vantra_image image = host_image(grey.data(), kSide, kSide, VANTRA_PIXEL_GRAY8);
  auto result = new_result();
  const std::string out = capture_stdout([&] { EXPECT_EQ(-3, vantra_infer(c.ctx, &image, result.get())); });
  EXPECT_NE(std::string::npos, out.find("convert_image_with_letterbox fail! ret=-1\n")) << out;
  EXPECT_EQ(1u, result->inference_ran);
  // The letterbox failed before the model was started, so the inference time stays 0 while
  // inference_ran is already 1.
  EXPECT_EQ(0.0, result->inference_ms);
}

TEST(Infer, FailedRunReportsTimingsAndNoObjects) {
  // The model loads normally and its run call returns -4. That code appears in the log only; the
  // caller receives -3.
  Context bad(two_output_model(kTwoObjects, {{"run", -4}}));
  const std::vector<uint8_t> pixels = rgb_pattern(kSide, kSide, kSide * 3);
  const vantra_image image = host_image(pixels.data(), kSide, kSide, VANTRA_PIXEL_RGB888);
  auto failed = new_result(0x77);
  const std::string out = capture_stdout([&] { EXPECT_EQ(-3, vantra_infer(bad.ctx, &image, failed.get())); });
  EXPECT_NE(std::string::npos, out.find("rknn_run\nrknn_run time=")) << out;
  EXPECT_NE(std::string::npos, out.find("rknn_run fail! ret=-4\n")) << out;
  EXPECT_EQ(1u, failed->inference_ran);
  EXPECT_EQ(0, failed->object_count);
  // Postprocessing is never reached after a failed run, so its time is 0, while the total still
  // covers the steps that did happen. The 0x77 fill shows that these values and the empty object
  // array were really written.
  EXPECT_EQ(0.0, failed->postprocess_ms);
  EXPECT_GT(failed->total_ms, 0.0);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(failed->objects);
  for (size_t i = 0; i < sizeof(failed->objects); i++) ASSERT_EQ(0, raw[i]);
}

// The result holds pointers to masks and not the masks themselves, so their lifetime depends on
// the context. The test reads the first result again after a rejected call and after a failed one.
TEST(Infer, MasksStayValidUntilTheNextSuccessfulCall) {
  Context c(two_output_model(kTwoObjects));
  const std::vector<uint8_t> pixels = rgb_pattern(kSide, kSide, kSide * 3);
  const vantra_image image = host_image(pixels.data(), kSide, kSide, VANTRA_PIXEL_RGB888);
  auto first = new_result();
  capture_stdout([&] { ASSERT_EQ(0, vantra_infer(c.ctx, &image, first.get())); });
  vantra_image bad = image;
  // An unknown format is refused by the argument checks, the earliest of the two failures tried
  // here.
  bad.format = 9;
  auto rejected = new_result();
  EXPECT_EQ(-1, vantra_infer(c.ctx, &bad, rejected.get()));
  expect_two_objects(*first);
  // A failed inference on the same context (grey input cannot be letterboxed into RGB)
  // leaves the masks of the last successful call alone.
  std::vector<uint8_t> grey(kSide * kSide, 90);
  const vantra_image grey_image = host_image(grey.data(), kSide, kSide, VANTRA_PIXEL_GRAY8);
  capture_stdout([&] { EXPECT_EQ(-3, vantra_infer(c.ctx, &grey_image, rejected.get())); });
  expect_two_objects(*first);
  // From this successful call on, the mask pointers in first must no longer be followed, which is
  // why only second is examined.
  auto second = new_result();
  capture_stdout([&] { ASSERT_EQ(0, vantra_infer(c.ctx, &image, second.get())); });
  expect_two_objects(*second);
}

TEST(Infer, ThresholdsFromEnvironmentOnlyForNegativeSettings) {
  const std::string model = two_output_model(kTwoObjects);
  const std::vector<uint8_t> pixels = rgb_pattern(kSide, kSide, kSide * 3);
  const vantra_image image = host_image(pixels.data(), kSide, kSide, VANTRA_PIXEL_RGB888);
  ScopedEnv conf("YOLO_CONF_THRESHOLD", "0.85");
  // Thresholds are given at creation, so each count needs a context of its own. The NMS threshold
  // stays fixed at 0.45 and does not affect these two objects.
  auto count_with = [&](float conf_threshold) {
    Context c(model, conf_threshold, 0.45f);
    auto result = new_result();
    capture_stdout([&] { EXPECT_EQ(0, vantra_infer(c.ctx, &image, result.get())); });
    return result->object_count;
  };
  EXPECT_EQ(1, count_with(-1.0f));  // 0.85 from the environment keeps only the 0.9 object
  // NaN compares false with everything, yet it must count as not set and fall back to the
  // environment, just like a negative value.
  EXPECT_EQ(1, count_with(NAN));
  EXPECT_EQ(2, count_with(0.0f));   // a set threshold ignores the environment
  // The variable is now present but not numeric. The threshold becomes 0, which keeps both
  // objects, not the 0.25 that other tests pass.
  setenv("YOLO_CONF_THRESHOLD", "no number", 1);
  EXPECT_EQ(2, count_with(-1.0f));  // strtof gives 0
}

TEST(Infer, ClassAgnosticSuppressionFollowsTheContext) {
  // Two overlapping objects of different classes, scores 0.9 and 0.6: suppressed across
  // classes only when the context asks for it; the environment plays no part.
  const std::vector<TwoOutputObjects> overlapping = {
      {24, 18, 24, 20, {0.9f, 0.0f, 0.0f}, {1, 0}},
      {25, 18, 24, 20, {0.0f, 0.6f, 0.0f}, {1, 0}},
  };
  const std::string model = two_output_model(overlapping);
  const std::vector<uint8_t> pixels = rgb_pattern(kSide, kSide, kSide * 3);
  const vantra_image image = host_image(pixels.data(), kSide, kSide, VANTRA_PIXEL_RGB888);
  ScopedEnv agnostic_env("YOLO_CLASS_AGNOSTIC_NMS", "1");
  // The variable asks for agnostic suppression in both rounds, so two objects in the first round
  // prove that it is not consulted.
  for (int agnostic : {0, 1}) {
    Context c(model, 0.25f, 0.45f, agnostic);
    auto result = new_result();
    capture_stdout([&] { ASSERT_EQ(0, vantra_infer(c.ctx, &image, result.get())); });
    EXPECT_EQ(agnostic ? 1 : 2, result->object_count);
  }
}

TEST(Infer, ContextsOnThreadsRunApartAndOneContextSerialises) {
  // The delay of 30 ms makes calls from different threads overlap in time, so state shared by
  // mistake has a chance to show.
  const std::string slow = two_output_model(kTwoObjects, {{"run_delay_ms", 30}});
  const std::vector<uint8_t> pixels = rgb_pattern(kSide, kSide, kSide * 3);
  const vantra_image image = host_image(pixels.data(), kSide, kSide, VANTRA_PIXEL_RGB888);
  Context shared(slow, 0.25f, 0.45f);
  Context strict(slow, 0.85f, 0.45f);  // keeps one object: its settings must not leak
  // The initial -1 marks a thread that returned before storing a count. Each thread writes its own
  // element, so the vector needs no lock.
  std::vector<int> counts(6, -1);
  // One capture surrounds all the threads, because stdout belongs to the whole process and
  // separate captures would interfere with each other.
  capture_stdout([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++) {
      // The index is captured by value, since the loop goes on changing t while the thread runs.
      threads.emplace_back([&, t] {
        // Threads 2 and 5 use the strict context and the other four compete for the shared one.
        // That gives the expected counts 2, 2, 1, 2, 2, 1.
        vantra_context* ctx = t % 3 == 2 ? strict.ctx : shared.ctx;
        for (int i = 0; i < 2; i++) {
          auto result = new_result();
          if (vantra_infer(ctx, &image, result.get()) != 0) return;
          if (t % 3 != 2) {
            if (result->object_count != 2 || result->objects[1].mask_width != 20) return;
          }
          counts[t] = result->object_count;
        }
      });
    }
    // Joining inside the capture keeps all output in it and ensures that no call is still running
    // when the contexts are destroyed.
    for (auto& th : threads) th.join();
  });
  EXPECT_EQ((std::vector<int>{2, 2, 1, 2, 2, 1}), counts);
}

// ---- the thirteen-output INT8 model ------------------------------------------------------
// Input 160 x 160, branches with grids 20, 10, 5 (strides 8, 16, 32). One object in branch
// 0 at cell (6, 5): its box distribution is one-hot (logit 20 at bins 2, 1, 3, 2 for left,
// top, right, bottom, -20 elsewhere), so the distances are exactly 2, 1, 3, 2 and the box is
// ((6-2+0.5)*8, (5-1+0.5)*8, (6+3+0.5)*8, (5+2+0.5)*8) = (36, 36, 76, 60). Class 7 has the
// raw score 100 (zero point -128, scale 1/255), every other score and score sum is -128
// (0.0). Its coefficient 0 is 1.0 and prototype 0 is positive on columns 30..89 and rows
// 30..69, so the mask is the box.
std::string thirteen_output_model() {
  const float score_scale = 1.0f / 255.0f;
  const int grids[3] = {20, 10, 5};
  std::vector<ReplayTensor> outputs;
  for (int b = 0; b < 3; b++) {
    const int g = grids[b];
    const int cells = g * g;
    // Row 5, column 6 in row-major order, which is 106 in the 20 x 20 grid. It is used for branch
    // 0 only; in the 5 x 5 grid the index would be out of range.
    const int cell = 5 * g + 6;
    ReplayTensor box;
    // The 64 channels are four sides with 16 distance bins each. The tensors copied from this one
    // inherit its INT8 type and affine quantisation.
    box.dims = {1, 64, g, g};
    box.type = "INT8";
    box.qnt_type = "AFFINE";
    ReplayTensor cls = box;
    cls.dims = {1, 80, g, g};
    cls.zp = -128;
    cls.scale = score_scale;
    ReplayTensor sum = cls;
    sum.dims = {1, 1, g, g};
    ReplayTensor coef = box;
    coef.dims = {1, 32, g, g};
    coef.scale = 1.0f / 64.0f;
    std::vector<int8_t> sums(cells, -128);
    if (b == 0) {
      std::vector<int8_t> dist(64 * cells, -20);
      const int bins[4] = {2, 1, 3, 2};
      // Sides follow each other in blocks of 16 channels. The top side (s = 1) with bin 1 is
      // channel 17, so its value sits at 17 * 400 + 106 = 6906. A lead of 40 over the other bins
      // makes the softmax practically one-hot.
      for (int s = 0; s < 4; s++) dist[(s * 16 + bins[s]) * cells + cell] = 20;
      box.data = pack_int8(dist);
      std::vector<int8_t> scores(80 * cells, -128);
      scores[7 * cells + cell] = 100;
      cls.data = pack_int8(scores);
      // The score sum must be high at the same cell: 127 stands for (127 + 128) / 255 = 1.0. Left
      // at -128 it would read 0.0 and contradict the class score.
      sums[cell] = 127;
      std::vector<int8_t> coeffs(32 * cells, 0);
      // With a scale of 1/64 the raw value 64 is 1.0. Channel 0 comes first, so the cell index
      // alone addresses it.
      coeffs[cell] = 64;
      coef.data = pack_int8(coeffs);
    }
    sum.data = pack_int8(sums);
    // The order box, class scores, score sum, coefficients repeats for the three branches, and the
    // prototypes follow as the thirteenth output. These tensors carry no names, so their position
    // matters.
    outputs.insert(outputs.end(), {box, cls, sum, coef});
  }
  ReplayTensor proto;
  proto.dims = {1, 32, 160, 160};
  proto.type = "INT8";
  proto.qnt_type = "AFFINE";
  proto.scale = 1.0f / 64.0f;
  std::vector<int8_t> protos(32 * 160 * 160, 0);
  for (int y = 0; y < 160; y++)
    for (int x = 0; x < 160; x++) protos[y * 160 + x] = (x >= 30 && x < 90 && y >= 30 && y < 70) ? 64 : -64;
  proto.data = pack_int8(protos);
  outputs.push_back(proto);
  ReplayTensor in;
  in.dims = {1, 160, 160, 3};
  in.fmt = "NHWC";
  in.type = "UINT8";
  const std::string path = test_temp_path(".vnpu");
  EXPECT_TRUE(write_replay_model(path, {in}, outputs));
  return path;
}

TEST(Infer, ThirteenOutputInt8ModelEndToEnd) {
  const std::string model = thirteen_output_model();
  const std::string dump = test_temp_path(".input");
  ScopedEnv dump_env("VANTRA_NPU_INPUT_DUMP", dump);
  Context c(model);
  // 150 x 150 is not a multiple of 16: the CPU letterbox scales it by 160/150 into the
  // whole input, and the box maps back through that scale.
  const int side = 150;
  const std::vector<uint8_t> pixels = rgb_pattern(side, side, side * 3);
  const vantra_image image = host_image(pixels.data(), side, side, VANTRA_PIXEL_RGB888);
  auto result = new_result();
  const std::string out = capture_stdout([&] { ASSERT_EQ(0, vantra_infer(c.ctx, &image, result.get())); });
  EXPECT_NE(std::string::npos, out.find("-- matmul_by_cpu_uint8 use: ")) << out;
  EXPECT_EQ(160u * 160u * 3u, read_file(dump).size());
  ASSERT_EQ(1, result->object_count) << out;
  const vantra_object& obj = result->objects[0];
  EXPECT_EQ(7, obj.class_id);
  EXPECT_STREQ("class_7", obj.label);
  // The raw score 100 becomes 228 / 255, about 0.894. The expression is written in this form
  // because the comparison is exact and another order of float operations could round differently.
  EXPECT_EQ((100.0f - -128.0f) * (1.0f / 255.0f), obj.score);
  const float scale = 160.0f / 150.0f;
  // Corners are mapped back and truncated before the size is taken: 33.75, 33.75, 71.25 and 56.25
  // become 33, 33, 71 and 56, so the box is 38 x 23. Truncating the scaled width of 37.5 directly
  // would give 37.
  const int left = static_cast<int>(36.0f / scale), top = static_cast<int>(36.0f / scale);
  const int right = static_cast<int>(76.0f / scale), bottom = static_cast<int>(60.0f / scale);
  EXPECT_EQ(static_cast<float>(left), obj.box_x);
  EXPECT_EQ(static_cast<float>(top), obj.box_y);
  EXPECT_EQ(static_cast<float>(right - left), obj.box_w);
  EXPECT_EQ(static_cast<float>(bottom - top), obj.box_h);
  // The 160 x 160 mask of the box, scaled to 150 x 150: its non-zero extent lies within
  // one pixel of the scaled box, and every byte of the crop is 0 or 255.
  EXPECT_NEAR(36.0 * 150 / 160, obj.mask_offset_x, 1.0);
  EXPECT_NEAR(36.0 * 150 / 160, obj.mask_offset_y, 1.0);
  EXPECT_NEAR(40.0 * 150 / 160, obj.mask_width, 2.0);
  EXPECT_NEAR(24.0 * 150 / 160, obj.mask_height, 2.0);
  for (int i = 0; i < obj.mask_width * obj.mask_height; i++) {
    ASSERT_TRUE(obj.mask_data[i] == 0 || obj.mask_data[i] == 255);
  }
  // The centre byte must be set, which rules out an empty mask that the 0-or-255 check above would
  // accept.
  EXPECT_EQ(255, obj.mask_data[(obj.mask_height / 2) * obj.mask_width + obj.mask_width / 2]);
}

TEST(Infer, Nv12OfOddHeightIsReadWithinItsRows) {
  // 60 x 45 NV12: 45 * 3 / 2 = 67 rows. The exact-size buffer lets AddressSanitizer catch
  // any read past them; the CPU letterbox then refuses the format.
  Context c(two_output_model(kTwoObjects));
  // The halved height rounds down, so the buffer has 60 * 67 = 4020 bytes. A reader that rounded
  // up to 68 rows would run 60 bytes past its end.
  std::vector<uint8_t> nv12(60 * 67, 128);
  const vantra_image image = host_image(nv12.data(), 60, 45, VANTRA_PIXEL_NV12);
  auto result = new_result();
  capture_stdout([&] { EXPECT_EQ(-3, vantra_infer(c.ctx, &image, result.get())); });
  // The same limit with padded rows and the NV21 order: 64 * 67 = 4288 bytes, where the row count
  // has to be multiplied by the stride and not by the width.
  std::vector<uint8_t> padded(64 * 67, 128);
  const vantra_image strided = host_image(padded.data(), 60, 45, VANTRA_PIXEL_NV21, 64);
  capture_stdout([&] { EXPECT_EQ(-3, vantra_infer(c.ctx, &strided, result.get())); });
}

}  // namespace
