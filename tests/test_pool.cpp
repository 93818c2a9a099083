// The pool: every frame's result equal to vantra_infer on one context, in submission order,
// from a producer and a consumer thread; its bounds, timeouts, end of stream, failing
// frames and destruction mid-stream; and how the NPU's cores are counted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/app_context.h"
#include "model/replay/clip_writer.h"
#include "model/replay/fingerprint.h"
#include "model/npu_cores.h"
#include "support/infer_outcome.h"
#include "support/seg_models.h"
#include "support/test_util.h"
#include "vantra.h"

namespace {

// The small two-output or thirteen-output model the soak program uses; `faults` added to
// its description (e.g. a run delay).
std::string seg_model(bool thirteen, const nlohmann::json& faults = nlohmann::json()) {
  SegModelSpec params;
  params.thirteen = thirteen;
  params.type = thirteen ? "INT8" : "FP32";
  params.model_w = params.model_h = 320;
  params.objects = 12;
  params.min_box = 10.0f;
  params.max_box = 80.0f;
  params.outside = 0.0f;
  params.mask_bias = 0.5f;
  params.proto_w = params.proto_h = 80;
  params.twins = 0.2f;
  params.seed = thirteen ? 7 : 3;
  const std::string path = test_temp_path(".vnpu");
  EXPECT_TRUE(write_seg_model(path, params));
  if (faults.is_null()) return path;
  std::vector<uint8_t> bytes = read_file(path);
  const auto nul = std::find(bytes.begin() + 8, bytes.end(), uint8_t{0});
  nlohmann::json doc = nlohmann::json::parse(std::string(bytes.begin() + 8, nul));
  doc["faults"] = faults;
  const std::string text = "VNPUMDL1" + doc.dump() + std::string(nul, bytes.end());
  EXPECT_TRUE(write_bytes_file(path, std::vector<uint8_t>(text.begin(), text.end())));
  return path;
}

// A frame of the stream: its pixels and the record over them.
struct Frame {
  std::vector<uint8_t> pixels;
  vantra_image image;
};

Frame make_frame(int width, int height, int format, int padding, uint32_t seed) {
  const int bpp = format == VANTRA_PIXEL_RGB888 || format == VANTRA_PIXEL_BGR888 ? 3
                  : format == VANTRA_PIXEL_RGBA8888 || format == VANTRA_PIXEL_BGRA8888 ? 4 : 1;
  const int rows = format == VANTRA_PIXEL_NV12 || format == VANTRA_PIXEL_NV21 ? height * 3 / 2 : height;
  const int stride = width * bpp + padding;
  Frame f;
  f.pixels.resize(static_cast<size_t>(stride) * rows);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : f.pixels) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  f.image = host_image(f.pixels.data(), width, height, format, padding > 0 ? stride : 0);
  return f;
}

// Frames of several sizes and formats, one of which (grey) no path takes to the model: it
// fails in its turn and the stream goes on.
std::vector<Frame> stream_frames() {
  std::vector<Frame> frames;
  const struct {
    int w, h, format, padding;
  } kinds[] = {
      {640, 480, VANTRA_PIXEL_RGB888, 0},  {500, 375, VANTRA_PIXEL_BGR888, 12},
      {320, 240, VANTRA_PIXEL_NV12, 0},    {64, 48, VANTRA_PIXEL_GRAY8, 0},
      {1280, 720, VANTRA_PIXEL_RGB888, 0}, {320, 480, VANTRA_PIXEL_BGRA8888, 0},
      {200, 300, VANTRA_PIXEL_RGB888, 9},
  };
  for (int round = 0; round < 2; round++) {
    for (const auto& k : kinds) {
      frames.push_back(make_frame(k.w, k.h, k.format, k.padding, static_cast<uint32_t>(frames.size())));
    }
  }
  return frames;
}

vantra_pool_options pool_options(int workers, int depth, int per_worker) {
  vantra_pool_options o;
  vantra_pool_default_options(&o);
  o.workers = workers;
  o.queue_depth = depth;
  o.contexts_per_worker = per_worker;
  o.conf_threshold = 0.25f;
  o.nms_threshold = 0.45f;
  return o;
}

// One take, its masks copied out (they are the pool's until the next take).
struct Taken {
  int ret = -100;
  uint64_t tag = 0;
  InferOutcome outcome;
};

Taken take_copied(vantra_pool* pool, int32_t timeout_ms = -1) {
  Taken t;
  std::memset(t.outcome.result.get(), 0, sizeof(vantra_result));
  t.ret = vantra_pool_take(pool, t.outcome.result.get(), &t.tag, timeout_ms);
  t.outcome.ret = t.ret;
  for (int i = 0; t.ret == VANTRA_OK && i < t.outcome.result->object_count; ++i) {
    const vantra_object& o = t.outcome.result->objects[i];
    t.outcome.masks.emplace_back(o.mask_data, o.mask_data + static_cast<size_t>(o.mask_width) * o.mask_height);
  }
  return t;
}

struct PoolHandle {
  vantra_pool* pool = nullptr;
  ~PoolHandle() { vantra_pool_destroy(pool); }
};

}  // namespace

// A producer thread submits every frame (and scribbles over its buffer as soon as submit
// returns) while this thread takes: each result, failing frames included, equals the one
// context's result for that frame, in order, whatever the number of workers.
TEST(Pool, ResultsEqualOneContextInSubmissionOrder) {
  ScopedEnv quiet("VANTRA_LOG", "quiet");
  const std::vector<Frame> frames = stream_frames();
  const struct {
    int workers, depth, per_worker;
  } shapes[] = {{1, 1, 1}, {2, 0, 0}, {3, 0, 0}, {6, 2, 0}, {3, 1, 1}};
  for (bool thirteen : {false, true}) {
    const std::string model = seg_model(thirteen);
    vantra_context* ctx = nullptr;
    ASSERT_EQ(VANTRA_OK, vantra_create(model.c_str(), nullptr, 0, &ctx, 0.25f, 0.45f));
    std::vector<InferOutcome> expected;
    int objects = 0;
    for (const Frame& f : frames) {
      expected.push_back(infer_copied(ctx, f.image));
      objects += expected.back().result->object_count;
    }
    vantra_destroy(ctx);
    ASSERT_GT(objects, 0);
    ASSERT_EQ(VANTRA_ERR_INFERENCE, expected[3].ret);  // the grey frame

    for (const auto& shape : shapes) {
      const std::string what = std::string(thirteen ? "thirteen" : "two") + "-output, " +
                               std::to_string(shape.workers) + " workers, depth " + std::to_string(shape.depth) +
                               ", contexts per worker " + std::to_string(shape.per_worker);
      PoolHandle h;
      const vantra_pool_options o = pool_options(shape.workers, shape.depth, shape.per_worker);
      ASSERT_EQ(VANTRA_OK, vantra_pool_create(model.c_str(), &o, &h.pool)) << what;
      std::atomic<int> submit_failures{0};
      std::thread producer([&] {
        for (size_t i = 0; i < frames.size(); i++) {
          Frame copy = frames[i];
          copy.image.data = copy.pixels.data();
          if (vantra_pool_submit(h.pool, &copy.image, 1000 + i, -1) != VANTRA_OK) submit_failures++;
          std::memset(copy.pixels.data(), 0x5A, copy.pixels.size());  // the pool holds its own copy
        }
        vantra_pool_end(h.pool);
      });
      for (size_t i = 0; i < frames.size(); i++) {
        Taken t = take_copied(h.pool);
        EXPECT_EQ(1000 + i, t.tag) << what;
        expect_same_outcome(expected[i], t.outcome, what + ", frame " + std::to_string(i));
      }
      EXPECT_EQ(VANTRA_END_OF_STREAM, take_copied(h.pool).ret) << what;
      producer.join();
      EXPECT_EQ(0, submit_failures.load()) << what;
    }
  }
}

// A clip whose frame k holds the outputs of the seg model of seed 11 + k, recorded for a
// model-size RGB image of its own (which the letterbox hands on unchanged); the images and
// each frame's own one-frame model are returned too.
struct ClipStream {
  std::string clip;
  std::vector<std::string> frame_models;
  std::vector<Frame> images;
};

ClipStream seg_clip(bool thirteen, int frames) {
  ClipStream out;
  std::unique_ptr<replay_writer::Clip> clip;
  for (int k = 0; k < frames; k++) {
    SegModelSpec params;
    params.thirteen = thirteen;
    params.type = thirteen ? "INT8" : "FP32";
    params.model_w = params.model_h = 320;
    params.objects = 8;  // the same tensors in every frame: the seed alone differs
    params.min_box = 10.0f;
    params.max_box = 80.0f;
    params.outside = 0.0f;
    params.proto_w = params.proto_h = 80;
    params.seed = 11 + static_cast<uint32_t>(k);
    const std::string path = test_temp_path(".vnpu");
    EXPECT_TRUE(write_seg_model(path, params));
    out.frame_models.push_back(path);
    // The frame's outputs as the runtime stores them, fetched from its one-frame model.
    std::vector<uint8_t> bytes = read_file(path);
    const auto nul = std::find(bytes.begin() + 8, bytes.end(), uint8_t{0});
    nlohmann::json doc = nlohmann::json::parse(std::string(bytes.begin() + 8, nul));
    rknn_context ctx = 0;
    EXPECT_EQ(0, rknn_init(&ctx, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, nullptr));
    const size_t n = doc["outputs"].size();
    std::vector<rknn_output> fetched(n);
    for (size_t i = 0; i < n; i++) {
      std::memset(&fetched[i], 0, sizeof(rknn_output));
      fetched[i].index = static_cast<uint32_t>(i);
    }
    EXPECT_EQ(0, rknn_outputs_get(ctx, static_cast<uint32_t>(n), fetched.data(), nullptr));
    std::vector<std::vector<uint8_t>> data(n);
    std::vector<replay_writer::Bytes> pieces(n);
    for (size_t i = 0; i < n; i++) {
      const uint8_t* b = static_cast<const uint8_t*>(fetched[i].buf);
      data[i].assign(b, b + fetched[i].size);
      pieces[i] = {data[i].data(), data[i].size(), data[i].size()};
    }
    rknn_input_output_num io{};
    rknn_tensor_attr in0{};
    EXPECT_EQ(0, rknn_query(ctx, RKNN_QUERY_IN_OUT_NUM, &io, sizeof(io)));
    EXPECT_EQ(0, rknn_query(ctx, RKNN_QUERY_INPUT_ATTR, &in0, sizeof(in0)));
    rknn_outputs_release(ctx, static_cast<uint32_t>(n), fetched.data());
    rknn_destroy(ctx);
    replay_fingerprint::Geometry g;
    EXPECT_TRUE(replay_fingerprint::input_geometry(in0.fmt, in0.dims, in0.n_dims, &g));

    Frame image = make_frame(320, 320, VANTRA_PIXEL_RGB888, 0, 100 + static_cast<uint32_t>(k));
    for (size_t i = 0; i < image.pixels.size(); i++)  // far apart: a level of its own each
      image.pixels[i] = static_cast<uint8_t>(20 + 35 * k + (image.pixels[i] & 7));
    std::vector<uint8_t> fingerprint(replay_fingerprint::fingerprint_size(g));
    replay_fingerprint::compute(image.pixels.data(), image.pixels.size(), g, fingerprint.data());
    out.images.push_back(std::move(image));
    out.images.back().image.data = out.images.back().pixels.data();

    if (!clip) {
      std::vector<nlohmann::json> inputs, outputs;
      for (nlohmann::json t : doc["inputs"]) inputs.push_back(t);
      for (nlohmann::json t : doc["outputs"]) {
        t.erase("data");
        outputs.push_back(t);
      }
      clip = std::make_unique<replay_writer::Clip>(inputs, outputs, true);
    }
    EXPECT_TRUE(clip->add_frame(pieces, fingerprint));
  }
  out.clip = test_temp_path(".clip.vnpu");
  EXPECT_TRUE(clip->write(out.clip));
  return out;
}

// A clip's frames, in an order of their own, through pools of 1, 2, 3 and 6 workers: each
// result is the one context's for that frame, which is the result of the frame's own model.
TEST(Pool, ClipFramesEqualOneContextOnEveryPool) {
  ScopedEnv quiet("VANTRA_LOG", "quiet");
  constexpr int kClipFrames = 6;
  for (bool thirteen : {false, true}) {
    const ClipStream s = seg_clip(thirteen, kClipFrames);
    const std::vector<int> order = {3, 0, 5, 1, 1, 4, 2, 0, 5, 3};
    std::vector<InferOutcome> expected;
    vantra_context* ctx = nullptr;
    ASSERT_EQ(VANTRA_OK, vantra_create(s.clip.c_str(), nullptr, 0, &ctx, 0.25f, 0.45f));
    for (int k : order) expected.push_back(infer_copied(ctx, s.images[k].image));
    vantra_destroy(ctx);
    for (int k = 0; k < kClipFrames; k++) {
      vantra_context* own = nullptr;
      ASSERT_EQ(VANTRA_OK, vantra_create(s.frame_models[k].c_str(), nullptr, 0, &own, 0.25f, 0.45f));
      const InferOutcome mine = infer_copied(own, s.images[k].image);
      vantra_destroy(own);
      ASSERT_GT(mine.result->object_count, 0);
      const size_t at = std::find(order.begin(), order.end(), k) - order.begin();
      expect_same_outcome(mine, expected[at], "frame " + std::to_string(k) + " of the clip");
    }
    for (int workers : {1, 2, 3, 6}) {
      const std::string what = std::string(thirteen ? "thirteen" : "two") + "-output clip, " +
                               std::to_string(workers) + " workers";
      PoolHandle h;
      const vantra_pool_options o = pool_options(workers, 0, 0);
      ASSERT_EQ(VANTRA_OK, vantra_pool_create(s.clip.c_str(), &o, &h.pool)) << what;
      std::thread producer([&] {
        for (size_t i = 0; i < order.size(); i++)
          EXPECT_EQ(VANTRA_OK, vantra_pool_submit(h.pool, &s.images[order[i]].image, i, -1)) << what;
        vantra_pool_end(h.pool);
      });
      for (size_t i = 0; i < order.size(); i++) {
        Taken t = take_copied(h.pool);
        EXPECT_EQ(i, t.tag) << what;
        expect_same_outcome(expected[i], t.outcome, what + ", submission " + std::to_string(i));
      }
      EXPECT_EQ(VANTRA_END_OF_STREAM, take_copied(h.pool).ret) << what;
      producer.join();
    }
  }
}

// Class names of the options label the objects (a class without one keeps "class_<k>")
// until new names are given; the model's description is the one context's.
TEST(Pool, ClassNamesAndModelInfo) {
  ScopedEnv quiet("VANTRA_LOG", "quiet");
  const std::string model = seg_model(false);
  const Frame f = make_frame(640, 480, VANTRA_PIXEL_RGB888, 0, 1);
  std::vector<std::string> storage(80);
  std::vector<const char*> names(80, nullptr);
  for (int k = 0; k < 80; k += 2) {
    storage[k] = "name of class " + std::to_string(k) + std::string(60, '.');  // cut to 63 bytes
    names[k] = storage[k].c_str();
  }
  vantra_pool_options o = pool_options(2, 0, 0);
  o.class_names = names.data();
  o.class_name_count = 80;
  PoolHandle h;
  ASSERT_EQ(VANTRA_OK, vantra_pool_create(model.c_str(), &o, &h.pool));
  ASSERT_EQ(VANTRA_OK, vantra_pool_submit(h.pool, &f.image, 7, -1));
  Taken t = take_copied(h.pool);
  ASSERT_EQ(VANTRA_OK, t.ret);
  ASSERT_GT(t.outcome.result->object_count, 0);
  for (int i = 0; i < t.outcome.result->object_count; i++) {
    const vantra_object& obj = t.outcome.result->objects[i];
    const std::string want = obj.class_id % 2 == 0 ? storage[obj.class_id].substr(0, 63)
                                                    : "class_" + std::to_string(obj.class_id);
    EXPECT_EQ(want, std::string(obj.label)) << "object " << i;
  }
  EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_pool_set_class_names(h.pool, nullptr, 1));
  ASSERT_EQ(VANTRA_OK, vantra_pool_set_class_names(h.pool, nullptr, 0));
  ASSERT_EQ(VANTRA_OK, vantra_pool_submit(h.pool, &f.image, 8, -1));
  t = take_copied(h.pool);
  ASSERT_EQ(VANTRA_OK, t.ret);
  for (int i = 0; i < t.outcome.result->object_count; i++) {
    const vantra_object& obj = t.outcome.result->objects[i];
    EXPECT_EQ("class_" + std::to_string(obj.class_id), std::string(obj.label)) << "object " << i;
  }

  vantra_context* ctx = nullptr;
  ASSERT_EQ(VANTRA_OK, vantra_create(model.c_str(), nullptr, 0, &ctx, 0.25f, 0.45f));
  vantra_model_info one{}, pooled{};
  one.struct_size = pooled.struct_size = sizeof(vantra_model_info);
  one.version = pooled.version = 1;
  EXPECT_EQ(VANTRA_OK, vantra_get_model_info(ctx, &one));
  EXPECT_EQ(VANTRA_OK, vantra_pool_get_model_info(h.pool, &pooled));
  EXPECT_EQ(0, std::memcmp(&one, &pooled, sizeof one));
  EXPECT_EQ(80, pooled.class_count);
  EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_pool_get_model_info(nullptr, &pooled));
  vantra_destroy(ctx);
}

// Refused options and arguments: nothing is created or queued.
TEST(Pool, RefusesBadOptionsAndImages) {
  ScopedEnv quiet("VANTRA_LOG", "quiet");
  const std::string model = seg_model(false);
  vantra_pool* pool = nullptr;
  EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_pool_create(nullptr, nullptr, &pool));
  EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_pool_create(model.c_str(), nullptr, nullptr));
  const struct {
    const char* name;
    void (*apply)(vantra_pool_options*);
  } bad[] = {
      {"struct_size 63", [](vantra_pool_options* o) { o->struct_size = 63; }},
      {"version 2", [](vantra_pool_options* o) { o->version = 2; }},
      {"workers -1", [](vantra_pool_options* o) { o->workers = -1; }},
      {"workers 65", [](vantra_pool_options* o) { o->workers = 65; }},
      {"queue depth -1", [](vantra_pool_options* o) { o->queue_depth = -1; }},
      {"three contexts per worker", [](vantra_pool_options* o) { o->contexts_per_worker = 3; }},
      {"class name count -1", [](vantra_pool_options* o) { o->class_name_count = -1; }},
  };
  for (const auto& b : bad) {
    vantra_pool_options o = pool_options(1, 0, 0);
    b.apply(&o);
    EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_pool_create(model.c_str(), &o, &pool)) << b.name;
    EXPECT_EQ(nullptr, pool) << b.name;
  }
  const std::string missing = test_temp_path(".vnpu");
  EXPECT_EQ(VANTRA_ERR_CREATE, vantra_pool_create(missing.c_str(), nullptr, &pool));
  EXPECT_EQ(nullptr, pool);

  PoolHandle h;
  ASSERT_EQ(VANTRA_OK, vantra_pool_create(model.c_str(), nullptr, &h.pool));  // the defaults
  Frame f = make_frame(64, 48, VANTRA_PIXEL_RGB888, 0, 2);
  const struct {
    const char* name;
    void (*apply)(vantra_image*);
  } images[] = {
      {"struct_size 63", [](vantra_image* i) { i->struct_size = 63; }},
      {"null data", [](vantra_image* i) { i->data = nullptr; }},
      {"format 7", [](vantra_image* i) { i->format = 7; }},
      {"stride below the row", [](vantra_image* i) { i->stride = i->width * 3 - 1; }},
      {"buffer overflows 32 bits", [](vantra_image* i) {
         i->width = 70000;
         i->height = 70000;
         i->format = VANTRA_PIXEL_GRAY8;
       }},
  };
  for (const auto& b : images) {
    vantra_image image = f.image;
    b.apply(&image);
    EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_pool_submit(h.pool, &image, 1, -1)) << b.name;
  }
  EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_pool_submit(nullptr, &f.image, 1, -1));
  EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_pool_submit(h.pool, nullptr, 1, -1));
  vantra_result* no_result = nullptr;
  uint64_t tag = 0;
  std::unique_ptr<vantra_result> r(new vantra_result());
  EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_pool_take(h.pool, no_result, &tag, -1));
  EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_pool_take(h.pool, r.get(), nullptr, -1));
  EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_pool_take(nullptr, r.get(), &tag, -1));
  vantra_pool_end(h.pool);
  EXPECT_EQ(VANTRA_END_OF_STREAM, vantra_pool_take(h.pool, r.get(), &tag, 0));  // nothing was queued
  EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_pool_submit(h.pool, &f.image, 1, -1));  // after the end
  vantra_pool_end(nullptr);
  vantra_pool_destroy(nullptr);
}

// One worker with one context and a queue of one: two frames fill the pool, a third times
// out; takes time out until a frame is done; a taken frame's masks stay put while later
// frames run; after the end the remaining frames come out, then the end, again and again.
TEST(Pool, BoundedQueueTimeoutsAndEndOfStream) {
  ScopedEnv quiet("VANTRA_LOG", "quiet");
  const std::string model = seg_model(false, {{"run_delay_ms", 60}});
  const Frame f = make_frame(320, 240, VANTRA_PIXEL_RGB888, 0, 3);
  PoolHandle h;
  const vantra_pool_options o = pool_options(1, 1, 1);
  ASSERT_EQ(VANTRA_OK, vantra_pool_create(model.c_str(), &o, &h.pool));
  ASSERT_EQ(VANTRA_OK, vantra_pool_submit(h.pool, &f.image, 1, 0));
  ASSERT_EQ(VANTRA_OK, vantra_pool_submit(h.pool, &f.image, 2, 0));
  EXPECT_EQ(VANTRA_ERR_TIMEOUT, vantra_pool_submit(h.pool, &f.image, 3, 0));
  EXPECT_EQ(VANTRA_ERR_TIMEOUT, vantra_pool_submit(h.pool, &f.image, 3, 10));
  EXPECT_EQ(VANTRA_ERR_TIMEOUT, take_copied(h.pool, 0).ret);

  Taken first = take_copied(h.pool, 5000);
  ASSERT_EQ(VANTRA_OK, first.ret);
  EXPECT_EQ(1u, first.tag);
  ASSERT_GT(first.outcome.result->object_count, 0);
  ASSERT_EQ(VANTRA_OK, vantra_pool_submit(h.pool, &f.image, 3, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // frames 2 and 3 run meanwhile
  for (int i = 0; i < first.outcome.result->object_count; i++) {
    const vantra_object& obj = first.outcome.result->objects[i];
    EXPECT_EQ(first.outcome.masks[i],
              std::vector<uint8_t>(obj.mask_data, obj.mask_data + static_cast<size_t>(obj.mask_width) * obj.mask_height))
        << "mask " << i;
  }
  vantra_pool_end(h.pool);
  EXPECT_EQ(VANTRA_ERR_ARGUMENT, vantra_pool_submit(h.pool, &f.image, 4, 0));
  EXPECT_EQ(2u, take_copied(h.pool).tag);
  EXPECT_EQ(3u, take_copied(h.pool).tag);
  EXPECT_EQ(VANTRA_END_OF_STREAM, take_copied(h.pool).ret);
  EXPECT_EQ(VANTRA_END_OF_STREAM, take_copied(h.pool, 0).ret);
}

// Destroyed with frames queued and running while a producer waits for room on a thread of
// its own, or with nothing queued while a consumer waits for a result: the waiting call
// returns, nothing hangs (and the sanitizer builds see nothing leak).
TEST(Pool, DestroyMidStreamReleasesAWaitingThread) {
  ScopedEnv quiet("VANTRA_LOG", "quiet");
  const std::string model = seg_model(false, {{"run_delay_ms", 40}});
  const Frame f = make_frame(320, 240, VANTRA_PIXEL_RGB888, 0, 4);
  for (bool producer_waits : {true, false}) {
    vantra_pool* pool = nullptr;
    const vantra_pool_options o = pool_options(2, 1, 1);
    ASSERT_EQ(VANTRA_OK, vantra_pool_create(model.c_str(), &o, &pool));
    if (producer_waits) {
      for (uint64_t tag = 0; tag < 3; tag++) ASSERT_EQ(VANTRA_OK, vantra_pool_submit(pool, &f.image, tag, 0));
    }
    std::atomic<bool> calling{false};
    std::atomic<int> ret{-100};
    std::thread waiter([&] {
      std::unique_ptr<vantra_result> r(new vantra_result());
      uint64_t tag = 0;
      calling = true;
      ret = producer_waits ? vantra_pool_submit(pool, &f.image, 3, -1) : vantra_pool_take(pool, r.get(), &tag, -1);
    });
    while (!calling.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // well inside the call by now
    vantra_pool_destroy(pool);
    waiter.join();
    EXPECT_EQ(producer_waits ? VANTRA_ERR_ARGUMENT : VANTRA_END_OF_STREAM, ret.load());
  }
}

// The device tree names the chip on a board; elsewhere the host runtime's emulated cores.
TEST(NpuCores, CountFromTheDeviceTreeOrTheEmulatedCores) {
  using namespace std::string_literals;
  const struct {
    std::string compatible;
    const char* emulated;
    int cores;
  } cases[] = {
      {"radxa,rock-5b\0rockchip,rk3588\0"s, nullptr, 3},
      {"rockchip,rk3588s-orangepi-5\0rockchip,rk3588s\0"s, "1", 3},
      {"firefly,rk3568-roc-pc\0rockchip,rk3568\0"s, nullptr, 1},
      {"rockchip,rk3566-box\0rockchip,rk3566\0"s, "3", 1},
      {"", nullptr, 3},
      {"", "2", 2},
      {"", "1", 1},
      {"", "0", 3},
      {"", "4", 3},
      {"", "2x", 3},
      {"raspberrypi,5-model-b\0brcm,bcm2712\0"s, "1", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.cores, npu_core_count_from(c.compatible, c.emulated))
        << "compatible '" << c.compatible.c_str() << "', VANTRA_NPU_CORES " << (c.emulated ? c.emulated : "unset");
  }
}

// A context bound to core k runs there; on a one-core NPU the runtime keeps choosing.
TEST(NpuCores, BindingPutsTheRunsOnTheCore) {
  ScopedEnv quiet("VANTRA_LOG", "quiet");
  ScopedEnv cores("VANTRA_NPU_CORES", "3");
  ScopedEnv run("VANTRA_NPU_RUN_MS", "1");
  const std::string model = seg_model(false);
  const Frame f = make_frame(320, 240, VANTRA_PIXEL_RGB888, 0, 5);
  std::unique_ptr<vantra_result> r(new vantra_result());
  for (int core = 0; core < 3; core++) {
    vantra_context* ctx = nullptr;
    ASSERT_EQ(VANTRA_OK, vantra_create(model.c_str(), nullptr, 0, &ctx, 0.25f, 0.45f));
    rknn_app_context_t* app = reinterpret_cast<rknn_app_context_t*>(ctx);
    ASSERT_EQ(0, bind_npu_core(app, core, 3));
    ASSERT_EQ(VANTRA_OK, vantra_infer(ctx, &f.image, r.get()));
    vantra_hostnpu_core_info info{};
    info.struct_size = sizeof(info);
    info.version = 1;
    ASSERT_EQ(0, vantra_hostnpu_query_cores(app->rknn_ctx, &info));
    EXPECT_EQ(1u << core, info.core_mask);
    for (int k = 0; k < 3; k++) EXPECT_EQ(k == core ? 1u : 0u, info.runs[k]) << "core " << core << ", runs on " << k;
    ASSERT_EQ(0, bind_npu_core(app, 0, 1));
    ASSERT_EQ(0, vantra_hostnpu_query_cores(app->rknn_ctx, &info));
    EXPECT_EQ(1u << core, info.core_mask);  // one core: left as it was
    vantra_destroy(ctx);
  }
}
