// Clips on the host NPU runtime: replay models of many frames, each run returning the frame
// recorded for the input nearest to the one given, with outputs stored raw or as zlib
// streams; models of one frame and version 1 files as before; every malformed clip refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/npu_record.h"
#include "model/replay/clip_writer.h"
#include "model/replay/fingerprint.h"
#include "support/replay_model.h"
#include "support/test_util.h"
#include "utils/file_utils.h"

namespace {

using nlohmann::json;

// Input 0 is 32 * 32 * 3 = 3072 bytes. The geometry used for fingerprints and the input
// description below both derive from this side, so they stay in step.
constexpr int kSide = 32;  // input 0: 1 x 32 x 32 x 3, NHWC
constexpr int kFrames = 6;
const replay_fingerprint::Geometry kGeometry{kSide, kSide, 3};

const json kInput = {{"name", "images"}, {"dims", {1, kSide, kSide, 3}}, {"fmt", "NHWC"}, {"type", "UINT8"}};
const json kFloatOut = {{"name", "scores"}, {"dims", {1, 4}}, {"type", "FP32"}};
const json kInt8Out = {{"name", "q"}, {"dims", {8}}, {"type", "INT8"}, {"qnt_type", "AFFINE"}, {"zp", 0}, {"scale", 0.5}};

// The input of frame k: a different picture each (a bright square in a different place).
std::vector<uint8_t> frame_input(int k) {
  std::vector<uint8_t> px(static_cast<size_t>(kSide) * kSide * 3, 40);
  // Three columns and two rows of positions, enough for six different pictures. For k = 4, x0 is
  // 10 and y0 is 12, so the square covers columns 10 to 19 and rows 12 to 21. The furthest one, k
  // = 5, ends at column 29 and row 21, inside the 32.
  const int x0 = (k % 3) * 10, y0 = (k / 3) * 12;
  for (int y = y0; y < y0 + 10; ++y) {
    for (int x = x0; x < x0 + 10; ++x) {
      for (int c = 0; c < 3; ++c) px[(static_cast<size_t>(y) * kSide + x) * 3 + c] = static_cast<uint8_t>(200 + 10 * c);
    }
  }
  return px;
}

// Computes the fingerprint a clip stores for a frame. Replaying the same pixels must then give a
// distance of 0, so this has to use the same function and geometry as the matching.
std::vector<uint8_t> fingerprint(const std::vector<uint8_t>& px) {
  std::vector<uint8_t> fp(replay_fingerprint::fingerprint_size(kGeometry));
  replay_fingerprint::compute(px.data(), px.size(), kGeometry, fp.data());
  return fp;
}

// Three of the four values depend on k, so the output alone tells which frame was replayed: k = 3
// gives 3, -2, 1.5 and 103. Four floats make 16 bytes.
std::vector<uint8_t> float_bytes(int k) { return pack_floats({1.0f * k, -2.0f, 0.5f * k, 100.0f + k}); }
// The same in every frame but the last: stored once.
std::vector<uint8_t> int8_bytes(int k) { return pack_int8({1, 2, 3, 4, 5, 6, 7, static_cast<int8_t>(k == kFrames - 1 ? 9 : 8)}); }

// Builds the clip the tests share, with frame k made from frame_input(k), float_bytes(k) and
// int8_bytes(k). The two output vectors are gone before file_bytes runs, so add_frame has to have
// taken over their contents by then.
std::vector<uint8_t> clip_bytes(bool compress, int frames = kFrames) {
  replay_writer::Clip clip({kInput}, {kFloatOut, kInt8Out}, compress);
  for (int k = 0; k < frames; ++k) {
    const std::vector<uint8_t> f = float_bytes(k), q = int8_bytes(k);
    EXPECT_TRUE(clip.add_frame({{f.data(), f.size(), f.size()}, {q.data(), q.size(), q.size()}},
                               fingerprint(frame_input(k))));
  }
  return clip.file_bytes();
}

// Returns 0 for a failed load, and the runtime's own code through ret when the caller wants it.
// The bytes are a by-value copy that is freed on return, so the context cannot lean on them.
rknn_context load(std::vector<uint8_t> bytes, int* ret = nullptr) {
  rknn_context ctx = 0;
  const int r = rknn_init(&ctx, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, nullptr);
  if (ret != nullptr) *ret = r;
  return r == 0 ? ctx : 0;
}

// One run's outputs as copies, together with the runtime's record of which frame it chose.
struct Replayed {
  rknn_host_replay_frame frame{};
  std::vector<uint8_t> out0, out1;  // the float output as float, the INT8 output raw
};

// Sets the input and runs.
void set_and_run(rknn_context ctx, const std::vector<uint8_t>& px) {
  rknn_input in{};
  in.index = 0;
  // The record's pointer is not const, hence the cast. The set and the run both happen inside this
  // function, so the caller's vector outlives the moment the runtime needs the pixels.
  in.buf = const_cast<uint8_t*>(px.data());
  in.size = static_cast<uint32_t>(px.size());
  in.type = RKNN_TENSOR_UINT8;
  in.fmt = RKNN_TENSOR_NHWC;
  EXPECT_EQ(rknn_inputs_set(ctx, 1, &in), 0);
  EXPECT_EQ(rknn_run(ctx, nullptr), 0);
}

// Sets the input, runs, fetches both outputs and asks which frame came back.
Replayed run(rknn_context ctx, const std::vector<uint8_t>& px) {
  Replayed r;
  set_and_run(ctx, px);
  rknn_output outs[2] = {};
  outs[0].index = 0;
  outs[0].want_float = 1;
  outs[1].index = 1;
  if (rknn_outputs_get(ctx, 2, outs, nullptr) != 0) {
    // ASSERT cannot be used in a function that returns a value, so the failure is added by hand
    // and the empty result goes back, which the caller's comparison will also reject.
    ADD_FAILURE() << "rknn_outputs_get failed";
    return r;
  }
  const uint8_t* a = static_cast<const uint8_t*>(outs[0].buf);
  const uint8_t* b = static_cast<const uint8_t*>(outs[1].buf);
  // Copied before the release below, after which the runtime's buffers may no longer be read.
  r.out0.assign(a, a + outs[0].size);
  r.out1.assign(b, b + outs[1].size);
  rknn_outputs_release(ctx, 2, outs);
  EXPECT_EQ(rknn_query(ctx, RKNN_QUERY_HOST_REPLAY_FRAME, &r.frame, sizeof r.frame), 0);
  return r;
}

// Checks both the frame number the runtime reports and the bytes it returned, so a right number
// with another frame's data still fails. It fits clips in which frame k was made from input k.
void expect_frame(const Replayed& r, int k) {
  EXPECT_EQ(r.frame.frame, static_cast<uint32_t>(k));
  EXPECT_EQ(r.out0, float_bytes(k)) << "frame " << k;
  EXPECT_EQ(r.out1, int8_bytes(k)) << "frame " << k;
}

TEST(HostNpuClips, EachInputReplaysItsOwnFrameInAnyOrder) {
  // Both encodings go through the same checks, since the way outputs are stored must not show in
  // the results.
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "zlib" : "raw");
    const rknn_context ctx = load(clip_bytes(compress));
    ASSERT_NE(ctx, 0u);
    // Asked before any run: the frame count and the far limit are known from loading alone, while
    // ran is still 0.
    rknn_host_replay_frame before{};
    ASSERT_EQ(rknn_query(ctx, RKNN_QUERY_HOST_REPLAY_FRAME, &before, sizeof before), 0);
    EXPECT_EQ(before.n_frames, static_cast<uint32_t>(kFrames));
    EXPECT_EQ(before.ran, 0);
    EXPECT_EQ(before.fingerprinted, 1);
    EXPECT_EQ(before.far_distance, replay_fingerprint::far_distance(kGeometry));
    // The order jumps back and forth and repeats 5, so a runtime that merely stepped through the
    // frames would fail. An exact copy of a recorded input must be at distance 0.
    for (int k : {3, 0, 5, 5, 1, 4, 2, 0}) {
      const Replayed r = run(ctx, frame_input(k));
      expect_frame(r, k);
      EXPECT_EQ(r.frame.distance, 0u);
      EXPECT_EQ(r.frame.far, 0);
    }
    // Near a frame (a few levels off everywhere): that frame, not far.
    std::vector<uint8_t> near = frame_input(4);
    // The brightest value in the picture is 220, so adding 3 gives at most 223 and cannot wrap
    // round to a dark value.
    for (uint8_t& v : near) v = static_cast<uint8_t>(v + 3);
    Replayed r = run(ctx, near);
    expect_frame(r, 4);
    EXPECT_EQ(r.frame.far, 0);
    // An input of no frame still gets the nearest one, and is reported far.
    std::vector<uint8_t> other(near.size());
    // A ramp that steps by 37 and wraps at 251, quite unlike a flat background with one square.
    for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<uint8_t>(i * 37 % 251);
    r = run(ctx, other);
    // Which frame is nearest to this input is left open; it only has to be a frame of the clip,
    // and its distance has to exceed the far limit.
    EXPECT_LT(r.frame.frame, static_cast<uint32_t>(kFrames));
    EXPECT_GT(r.frame.distance, r.frame.far_distance);
    EXPECT_EQ(r.frame.far, 1);
    rknn_destroy(ctx);
  }
}

// Outputs held across runs keep the frame they were fetched from, raw or inflated, and a
// caller writing to them changes no later fetch.
TEST(HostNpuClips, HeldOutputsKeepTheirFrameWhileLaterRunsChooseOthers) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "zlib" : "raw");
    const rknn_context ctx = load(clip_bytes(compress));
    ASSERT_NE(ctx, 0u);
    // The records are cleared on each fetch, so nothing from an earlier one, such as its buffer
    // pointer, is passed back to the runtime.
    auto fetch = [ctx](rknn_output* outs) {
      outs[0] = rknn_output{};
      outs[0].index = 0;
      outs[0].want_float = 1;
      outs[1] = rknn_output{};
      outs[1].index = 1;
      return rknn_outputs_get(ctx, 2, outs, nullptr);
    };
    auto bytes = [](const rknn_output& o) {
      const uint8_t* p = static_cast<const uint8_t*>(o.buf);
      return std::vector<uint8_t>(p, p + o.size);
    };
    rknn_output first[2], second[2], third[2];
    set_and_run(ctx, frame_input(3));
    ASSERT_EQ(fetch(first), 0);
    // Writes over the raw INT8 output the test still holds. If that buffer were the model's own
    // storage, the 0x5A bytes would come back when frame 3 is fetched again below.
    std::memset(first[1].buf, 0x5A, first[1].size);
    // Frame 5 differs from frame 3 in the INT8 output as well, ending in 9 instead of 8, so both
    // held outputs can be told apart from the new ones.
    set_and_run(ctx, frame_input(5));
    ASSERT_EQ(fetch(second), 0);
    EXPECT_EQ(bytes(first[0]), float_bytes(3));
    EXPECT_EQ(bytes(first[1]), std::vector<uint8_t>(first[1].size, 0x5A));
    EXPECT_EQ(bytes(second[0]), float_bytes(5));
    EXPECT_EQ(bytes(second[1]), int8_bytes(5));
    ASSERT_EQ(rknn_outputs_release(ctx, 2, first), 0);
    // Back to frame 3 after its first outputs were overwritten and released. The fetch must give
    // the recorded bytes, while the outputs of frame 5, still held, must not change.
    set_and_run(ctx, frame_input(3));
    ASSERT_EQ(fetch(third), 0);
    EXPECT_EQ(bytes(third[0]), float_bytes(3));
    EXPECT_EQ(bytes(third[1]), int8_bytes(3));
    EXPECT_EQ(bytes(second[0]), float_bytes(5));
    ASSERT_EQ(rknn_outputs_release(ctx, 2, second), 0);
    ASSERT_EQ(rknn_outputs_release(ctx, 2, third), 0);
    rknn_destroy(ctx);
  }
}

TEST(HostNpuClips, ContextsOnSeveralThreadsEachGetTheirInputsFrames) {
  // Two contexts loaded from the file, two duplicates sharing the first one's model.
  const std::vector<uint8_t> bytes = clip_bytes(true);
  // Contexts 0 and 1 load the bytes separately; 2 and 3 are filled in as duplicates of 0. Together
  // they cover threads with a model of their own and threads that share one.
  rknn_context ctxs[4] = {load(bytes), load(bytes), 0, 0};
  ASSERT_NE(ctxs[0], 0u);
  ASSERT_NE(ctxs[1], 0u);
  ASSERT_EQ(rknn_dup_context(&ctxs[0], &ctxs[2]), 0);
  ASSERT_EQ(rknn_dup_context(&ctxs[0], &ctxs[3]), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&ctxs, t] {
      // Seeding with the thread number gives each thread its own order and the same order on each
      // execution. Ten rounds of six frames make 60 runs a thread.
      std::mt19937 rng(static_cast<uint32_t>(t));
      std::vector<int> order;
      for (int round = 0; round < 10; ++round) {
        for (int k = 0; k < kFrames; ++k) order.push_back(k);
      }
      std::shuffle(order.begin(), order.end(), rng);
      for (int k : order) expect_frame(run(ctxs[t], frame_input(k)), k);
    });
  }
  for (std::thread& t : threads) t.join();
  // Context 0 is destroyed first, while its duplicates are still open, so they must be able to
  // close without it.
  for (rknn_context c : ctxs) rknn_destroy(c);
}

TEST(HostNpuClips, TiesGoToTheLowestFrameAndOneFrameModelsNeedNoFingerprint) {
  // Frames 1 and 2 share a fingerprint: the input picks frame 1.
  replay_writer::Clip clip({kInput}, {kFloatOut, kInt8Out}, true);
  // Frames 1 and 2 both get the fingerprint of input 1 but keep different outputs, so the returned
  // bytes show which of the two equally near frames was picked.
  const int inputs[3] = {0, 1, 1};
  for (int k = 0; k < 3; ++k) {
    const std::vector<uint8_t> f = float_bytes(k), q = int8_bytes(k);
    ASSERT_TRUE(clip.add_frame({{f.data(), f.size(), f.size()}, {q.data(), q.size(), q.size()}},
                               fingerprint(frame_input(inputs[k]))));
  }
  rknn_context ctx = load(clip.file_bytes());
  ASSERT_NE(ctx, 0u);
  expect_frame(run(ctx, frame_input(1)), 1);
  rknn_destroy(ctx);

  // One frame, no fingerprint: every input gets it, never far.
  replay_writer::Clip one({kInput}, {kFloatOut, kInt8Out}, true);
  const std::vector<uint8_t> f = float_bytes(2), q = int8_bytes(2);
  ASSERT_TRUE(one.add_frame({{f.data(), f.size(), f.size()}, {q.data(), q.size(), q.size()}}, {}));
  ctx = load(one.file_bytes());
  ASSERT_NE(ctx, 0u);
  // The input is picture 5 although the outputs were made for k = 2. The frame number is 0 and the
  // data is that of 2, so expect_frame does not fit and the fields are checked one by one.
  const Replayed r = run(ctx, frame_input(5));
  EXPECT_EQ(r.frame.frame, 0u);
  EXPECT_EQ(r.frame.fingerprinted, 0);
  EXPECT_EQ(r.frame.far, 0);
  EXPECT_EQ(r.out0, float_bytes(2));
  EXPECT_EQ(r.out1, int8_bytes(2));
  rknn_destroy(ctx);
}

// What a model shows the caller: every attribute and both outputs in both forms.
std::vector<uint8_t> observed(rknn_context ctx) {
  // Everything is appended to a single byte string, so two models can be compared with one
  // equality check. The query records start out zeroed, which keeps leftover stack bytes from
  // making equal models look different.
  std::vector<uint8_t> seen;
  auto keep = [&seen](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    seen.insert(seen.end(), b, b + n);
  };
  rknn_input_output_num num{};
  EXPECT_EQ(rknn_query(ctx, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num), 0);
  keep(&num, sizeof num);
  for (uint32_t cmd : {1u, 2u}) {
    for (uint32_t i = 0; i < (cmd == 1 ? num.n_input : num.n_output); ++i) {
      rknn_tensor_attr a{};
      a.index = i;
      EXPECT_EQ(rknn_query(ctx, cmd, &a, sizeof a), 0);
      keep(&a, sizeof a);
    }
  }
  for (uint8_t want_float : {0, 1}) {
    // Runs without setting an input, which the one-frame models passed in here must allow.
    EXPECT_EQ(rknn_run(ctx, nullptr), 0);
    std::vector<rknn_output> outs(num.n_output);
    for (uint32_t i = 0; i < num.n_output; ++i) {
      outs[i] = rknn_output{};
      outs[i].index = i;
      outs[i].want_float = want_float;
    }
    EXPECT_EQ(rknn_outputs_get(ctx, num.n_output, outs.data(), nullptr), 0);
    for (const rknn_output& o : outs) {
      // The size goes in ahead of the bytes, so two models that split the same bytes differently
      // between their outputs do not compare equal.
      keep(&o.size, sizeof o.size);
      keep(o.buf, o.size);
    }
    rknn_outputs_release(ctx, num.n_output, outs.data());
  }
  return seen;
}

TEST(HostNpuClips, OneFrameModelsAndVersionOneFilesBehaveAsBefore) {
  ReplayTensor in{"images", {1, 4, 4, 3}, "UINT8"};
  ReplayTensor f{"scores", {1, 4}};
  f.data = float_bytes(3);
  ReplayTensor q{"q", {8}, "INT8"};
  q.qnt_type = "AFFINE";
  q.scale = 0.5f;
  q.data = int8_bytes(3);
  ReplayTensor zeros{"zeros", {2, 3}, "INT16"};
  const std::vector<uint8_t> v1 = replay_model_bytes({in}, {f, q, zeros});
  rknn_context ctx = load(v1);
  ASSERT_NE(ctx, 0u);
  // The version 1 file sets the reference; the variants below must give the same byte string.
  const std::vector<uint8_t> expected = observed(ctx);
  rknn_host_replay_frame rec{};
  ASSERT_EQ(rknn_query(ctx, RKNN_QUERY_HOST_REPLAY_FRAME, &rec, sizeof rec), 0);
  EXPECT_EQ(rec.n_frames, 1u);
  EXPECT_EQ(rec.fingerprinted, 0);
  // The run counts because observed() has already run the model twice by now.
  EXPECT_EQ(rec.ran, 1);
  EXPECT_EQ(rec.far, 0);
  rknn_destroy(ctx);

  // A version 1 file keeps ignoring keys it never knew, the new ones included.
  json doc = replay_model_json({in}, {f, q, zeros});
  // In a version 2 file these values would be refused: frames has to be an array and data_bytes
  // cannot be negative. Here they must make no difference at all.
  doc["frames"] = "anything";
  doc["outputs"][0]["encoding"] = "zlib";
  doc["outputs"][1]["data_bytes"] = -1;
  // The payload is joined by hand in tensor order, 16 bytes of scores and then 8 of q. The zeros
  // tensor has no data and adds nothing.
  std::vector<uint8_t> payload = float_bytes(3);
  const std::vector<uint8_t> q_bytes = int8_bytes(3);
  payload.insert(payload.end(), q_bytes.begin(), q_bytes.end());
  ctx = load(replay_model_bytes_raw(doc.dump(), payload));
  ASSERT_NE(ctx, 0u);
  EXPECT_EQ(observed(ctx), expected);
  rknn_destroy(ctx);

  // The same model as a one-frame clip, raw and compressed.
  const json zeros_desc = {{"name", "zeros"}, {"dims", {2, 3}}, {"type", "INT16"}};
  const json q_desc = {{"name", "q"}, {"dims", {8}}, {"type", "INT8"}, {"qnt_type", "AFFINE"}, {"scale", 0.5}};
  const json in_desc = {{"name", "images"}, {"dims", {1, 4, 4, 3}}, {"type", "UINT8"}};
  for (bool compress : {false, true}) {
    replay_writer::Clip clip({in_desc}, {kFloatOut, q_desc, zeros_desc}, compress);
    const std::vector<uint8_t> a = float_bytes(3), b = int8_bytes(3);
    // The empty third range stands for an output without data, which must read as zeros just as in
    // the version 1 file. The empty fingerprint is allowed because there is only one frame.
    ASSERT_TRUE(clip.add_frame({{a.data(), a.size(), a.size()}, {b.data(), b.size(), b.size()}, {}}, {}));
    ctx = load(clip.file_bytes());
    ASSERT_NE(ctx, 0u);
    EXPECT_EQ(observed(ctx), expected) << (compress ? "zlib" : "raw");
    rknn_destroy(ctx);
  }
}

// ------------------------------------------------------------------ malformed clips

std::vector<uint8_t> zlib(const std::vector<uint8_t>& raw) {
  // compressBound gives the largest size the result can have. compress2 then overwrites n with the
  // size actually used, and the vector is cut to that, since spare bytes after a stream would make
  // it invalid.
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> out(n);
  EXPECT_EQ(compress2(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 6), Z_OK);
  out.resize(n);
  return out;
}

TEST(HostNpuClips, EveryWrongKeyOrValueIsRefused) {
  // A valid two-frame clip by hand: payload = fingerprint 0, fingerprint 1, the float
  // output of each frame compressed, the INT8 output raw in both.
  const std::vector<uint8_t> fp0 = fingerprint(frame_input(0)), fp1 = fingerprint(frame_input(1));
  const std::vector<uint8_t> z0 = zlib(float_bytes(0)), z1 = zlib(float_bytes(1)), q = int8_bytes(0);
  std::vector<uint8_t> payload;
  for (const std::vector<uint8_t>* p : {&fp0, &fp1, &z0, &z1, &q}) payload.insert(payload.end(), p->begin(), p->end());
  // Offsets follow the order of the insertion above: the fingerprints at 0 and fp_n, the first
  // stream at 2 * fp_n, then the second stream and the INT8 bytes, which end the payload.
  const size_t fp_n = fp0.size(), z0_at = 2 * fp_n, z1_at = z0_at + z0.size(), q_at = z1_at + z1.size();
  json out0 = kFloatOut;
  out0["encoding"] = "zlib";
  json out1 = kInt8Out;
  out1["encoding"] = "raw";
  // Both frames point at the same INT8 range, which is allowed. That range gives no data_bytes
  // because a raw output's length follows from its dims and type, here 8 bytes; a zlib range must
  // state its length.
  const json good = {
      {"inputs", {kInput}},
      {"outputs", {out0, out1}},
      {"frames",
       {{{"fingerprint", 0}, {"outputs", {{{"data", z0_at}, {"data_bytes", z0.size()}}, {{"data", q_at}}}}},
        {{"fingerprint", fp_n}, {"outputs", {{{"data", z1_at}, {"data_bytes", z1.size()}}, {{"data", q_at}}}}}}}};
  // The extra bytes go behind the regular payload, so they start at the offset called end below,
  // and the offsets in the valid description stay correct.
  auto bytes = [&payload](const json& doc, const std::vector<uint8_t>& extra = {}) {
    std::vector<uint8_t> p = payload;
    p.insert(p.end(), extra.begin(), extra.end());
    return replay_writer::file_bytes(doc.dump(), {{p.data(), p.size(), p.size()}}, 2);
  };
  {
    // The unchanged clip has to load and replay first; only then does a refusal below say
    // something about the change that was made.
    const rknn_context ctx = load(bytes(good));
    ASSERT_NE(ctx, 0u) << "the valid clip";
    expect_frame(run(ctx, frame_input(1)), 1);
    rknn_destroy(ctx);
  }

  // Streams that inflate past the float output's 16 bytes, short of them, or are damaged,
  // placed at the end of the payload.
  std::vector<uint8_t> long_raw = float_bytes(0);
  // 17 bytes where the output holds 16, the smallest possible excess. The stream of a million
  // zeros below is the extreme one: a few bytes that would inflate to 1 MiB.
  long_raw.push_back(0);
  const std::vector<uint8_t> bomb = zlib(std::vector<uint8_t>(1 << 20, 0));
  const std::vector<uint8_t> too_far = zlib(long_raw);
  std::vector<uint8_t> short_raw = float_bytes(0);
  short_raw.pop_back();
  const std::vector<uint8_t> too_little = zlib(short_raw);
  std::vector<uint8_t> damaged = z0;
  // The last byte belongs to the Adler-32 checksum that closes a zlib stream. The data still
  // inflates to the right 16 bytes, so only checking the stream to its end reveals the damage.
  damaged[damaged.size() - 1] ^= 1;  // the checksum
  std::vector<uint8_t> trailing = z0;
  trailing.push_back(0);
  // Takes three of the four checksum bytes away. The compressed data itself is complete, so
  // counting the inflated bytes would not be enough to notice.
  const std::vector<uint8_t> truncated(z0.begin(), z0.end() - 3);
  const std::vector<uint8_t> raw16 = float_bytes(0);
  const size_t end = payload.size();

  struct Case {
    const char* what;
    std::function<void(json&)> change;
    std::vector<uint8_t> extra;
  };
  // The return type has to be spelled as a reference; a plain lambda would return a copy, and the
  // changes below would never reach the document.
  auto range0 = [](json& d) -> json& { return d["frames"][0]["outputs"][0]; };
  // Each entry changes the valid description in one respect. The bounds are tight where it
  // matters: the INT8 range moved to end - 4 has 4 of its 8 bytes left, a fingerprint at end -
  // fp_n + 1 runs one byte over, and a raw data_bytes of 7 misses the size by one. The last
  // entries point the first range at the extra bytes.
  const std::vector<Case> cases = {
      {"frames not an array", [](json& d) { d["frames"] = json::object(); }, {}},
      {"no frames", [](json& d) { d["frames"] = json::array(); }, {}},
      {"a frame not an object", [](json& d) { d["frames"][1] = 7; }, {}},
      {"a frame without outputs", [](json& d) { d["frames"][1].erase("outputs"); }, {}},
      {"outputs not an array", [](json& d) { d["frames"][1]["outputs"] = "x"; }, {}},
      {"one range too few", [](json& d) { d["frames"][1]["outputs"].erase(1); }, {}},
      {"one range too many", [](json& d) { d["frames"][1]["outputs"].push_back(json::object()); }, {}},
      {"a range not an object", [](json& d) { d["frames"][0]["outputs"][1] = 5; }, {}},
      {"data negative", [&](json& d) { range0(d)["data"] = -1; }, {}},
      {"data past the payload", [&](json& d) { range0(d)["data"] = end; }, {}},
      {"data huge", [&](json& d) { range0(d)["data"] = UINT64_MAX; }, {}},
      {"data a string", [&](json& d) { range0(d)["data"] = "0"; }, {}},
      {"data a float", [&](json& d) { range0(d)["data"] = 1.5; }, {}},
      {"data_bytes zero", [&](json& d) { range0(d)["data_bytes"] = 0; }, {}},
      {"data_bytes negative", [&](json& d) { range0(d)["data_bytes"] = -16; }, {}},
      {"data_bytes past the payload", [&](json& d) { range0(d)["data_bytes"] = end; }, {}},
      {"data_bytes huge", [&](json& d) { range0(d)["data_bytes"] = INT64_MAX; }, {}},
      {"data_bytes a boolean", [&](json& d) { range0(d)["data_bytes"] = true; }, {}},
      {"zlib without data_bytes", [&](json& d) { range0(d).erase("data_bytes"); }, {}},
      {"data_bytes without data", [&](json& d) { range0(d).erase("data"); }, {}},
      {"raw data_bytes not the size", [](json& d) { d["frames"][0]["outputs"][1]["data_bytes"] = 7; }, {}},
      {"raw range past the payload", [&](json& d) { d["frames"][0]["outputs"][1]["data"] = end - 4; }, {}},
      {"encoding unknown", [](json& d) { d["outputs"][0]["encoding"] = "gzip"; }, {}},
      {"encoding not a string", [](json& d) { d["outputs"][0]["encoding"] = 1; }, {}},
      {"an output's own data beside frames", [](json& d) { d["outputs"][1]["data"] = 0; }, {}},
      {"fingerprint missing on one frame", [](json& d) { d["frames"][1].erase("fingerprint"); }, {}},
      {"fingerprints missing on all frames",
       [](json& d) {
         d["frames"][0].erase("fingerprint");
         d["frames"][1].erase("fingerprint");
       },
       {}},
      {"fingerprint negative", [](json& d) { d["frames"][0]["fingerprint"] = -1; }, {}},
      {"fingerprint past the payload", [&](json& d) { d["frames"][0]["fingerprint"] = end - fp_n + 1; }, {}},
      {"fingerprint a string", [](json& d) { d["frames"][0]["fingerprint"] = "0"; }, {}},
      {"fingerprint of an input of 3 dims", [](json& d) { d["inputs"][0]["dims"] = {1, kSide, kSide * 3}; }, {}},
      {"fingerprint of 5 channels", [](json& d) { d["inputs"][0]["dims"] = {1, kSide, kSide, 5}; }, {}},
      {"a stream inflating past the size (bomb)",
       [&](json& d) { range0(d) = {{"data", end}, {"data_bytes", bomb.size()}}; }, bomb},
      {"a stream inflating one byte too far",
       [&](json& d) { range0(d) = {{"data", end}, {"data_bytes", too_far.size()}}; }, too_far},
      {"a stream inflating too little",
       [&](json& d) { range0(d) = {{"data", end}, {"data_bytes", too_little.size()}}; }, too_little},
      {"a damaged stream", [&](json& d) { range0(d) = {{"data", end}, {"data_bytes", damaged.size()}}; }, damaged},
      {"bytes after the stream",
       [&](json& d) { range0(d) = {{"data", end}, {"data_bytes", trailing.size()}}; }, trailing},
      {"a stream cut short",
       [&](json& d) { range0(d) = {{"data", end}, {"data_bytes", truncated.size()}}; }, truncated},
      {"raw bytes declared zlib", [&](json& d) { range0(d) = {{"data", end}, {"data_bytes", raw16.size()}}; }, raw16},
  };
  for (const Case& c : cases) {
    // Starts from a fresh copy, so the changes do not add up from case to case.
    json doc = good;
    c.change(doc);
    int ret = 0;
    const rknn_context ctx = load(bytes(doc, c.extra), &ret);
    EXPECT_LT(ret, 0) << c.what;
    EXPECT_EQ(ctx, 0u) << c.what;
    if (ctx != 0) rknn_destroy(ctx);
  }
  // The same streams in a one-frame model's own output description.
  for (const std::vector<uint8_t>* z : std::vector<const std::vector<uint8_t>*>{&bomb, &too_far, &too_little, &damaged}) {
    json doc = good;
    // Without frames the model has a single frame, whose data is described in the outputs
    // themselves; the bad streams must be refused on that path too.
    doc.erase("frames");
    doc["outputs"][0]["data"] = end;
    doc["outputs"][0]["data_bytes"] = z->size();
    int ret = 0;
    load(bytes(doc, *z), &ret);
    EXPECT_LT(ret, 0);
  }
  // A query record too small.
  const rknn_context ctx = load(bytes(good));
  ASSERT_NE(ctx, 0u);
  rknn_host_replay_frame rec{};
  EXPECT_NE(rknn_query(ctx, RKNN_QUERY_HOST_REPLAY_FRAME, &rec, sizeof rec - 1), 0);
  rknn_destroy(ctx);
}

}  // namespace

// ------------------------------------------------------------------ the recorder

TEST(HostNpuClips, TheRecorderWritesAClipOfItsRunsUpToTheFrameLimit) {
  const std::string recording = test_temp_path(".clip.vnpu");
  const int runs[5] = {0, 1, 1, 2, 3};  // frame 1 twice; the limit of 4 leaves out the last
  // Empties the stdio buffer before the fork; otherwise parent and child would each hold the
  // pending text and it could be printed twice.
  fflush(stdout);
  // The recording happens in a child process, so the environment variables set for it do not reach
  // the other tests in this one.
  const pid_t pid = fork();
  if (pid == 0) {
    rknn_app_context_t ctx;
    // One array holds the input at 0 and the outputs from 1 on, and the context points into it.
    // The type of the first output is left at 0, the code for 32-bit float.
    rknn_tensor_attr attrs[3] = {};
    attrs[0].n_dims = 4;
    attrs[0].dims[0] = 1;
    attrs[0].dims[1] = attrs[0].dims[2] = kSide;
    attrs[0].dims[3] = 3;
    attrs[0].fmt = RKNN_TENSOR_NHWC;
    attrs[0].type = RKNN_TENSOR_UINT8;
    attrs[1].n_dims = 2;
    attrs[1].dims[0] = 1;
    attrs[1].dims[1] = 4;
    attrs[1].scale = 1.0f;
    std::strcpy(attrs[1].name, "scores");
    attrs[2].n_dims = 1;
    attrs[2].dims[0] = 8;
    attrs[2].type = RKNN_TENSOR_INT8;
    attrs[2].qnt_type = RKNN_TENSOR_QNT_AFFINE_ASYMMETRIC;
    attrs[2].scale = 0.5f;
    std::strcpy(attrs[2].name, "q");
    ctx.io_num.n_input = 1;
    ctx.io_num.n_output = 2;
    ctx.input_attrs = &attrs[0];
    ctx.output_attrs = &attrs[1];
    // Both variables are set before the first npu_record_outputs call, so that the recorder finds
    // them whenever it looks.
    setenv("VANTRA_NPU_RECORD", recording.c_str(), 1);
    setenv("VANTRA_NPU_RECORD_FRAMES", "4", 1);
    for (int k : runs) {
      // These buffers are new in each pass and gone after it, so the recorder must have copied or
      // compressed what it keeps before the call returns.
      std::vector<uint8_t> f = float_bytes(k), q = int8_bytes(k);
      rknn_output outs[2] = {};
      outs[0].want_float = 1;
      outs[0].buf = f.data();
      outs[0].size = static_cast<uint32_t>(f.size());
      outs[1].buf = q.data();
      outs[1].size = static_cast<uint32_t>(q.size());
      const std::vector<uint8_t> px = frame_input(k);
      npu_record_outputs(&ctx, outs, px.data(), px.size());
    }
    ctx.input_attrs = ctx.output_attrs = nullptr;
    fflush(stdout);
    _exit(0);  // no exit handlers: the file was written when the limit was reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code, so WIFEXITED is checked before WEXITSTATUS is
  // read.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::vector<uint8_t> file = read_file(recording);
  ASSERT_GT(file.size(), 8u);
  ASSERT_EQ(std::string(file.begin(), file.begin() + 8), "VNPUMD02");
  // The description follows the eight magic bytes. Parsing from a plain char pointer stops at the
  // NUL that ends it, so the binary payload behind is not read as JSON.
  const json doc = json::parse(reinterpret_cast<const char*>(file.data()) + 8);
  ASSERT_EQ(doc.at("frames").size(), 4u);
  EXPECT_EQ(doc["frames"][1], doc["frames"][2]);  // identical runs: the same ranges
  // Frames 0 and 3 come from k = 0 and k = 2, whose INT8 bytes are equal, so both must refer to
  // the same range.
  EXPECT_EQ(doc["frames"][0]["outputs"][1], doc["frames"][3]["outputs"][1]);  // an unchanged output once
  EXPECT_EQ(doc["outputs"][0]["encoding"], "zlib");

  const rknn_context ctx = load(file);
  ASSERT_NE(ctx, 0u);
  // Frame numbers and k part ways here: input 2 was the fourth run and so became frame 3. The
  // outputs are therefore compared by k, and the frame number is not checked.
  for (int k : {2, 0, 1}) {
    const Replayed r = run(ctx, frame_input(k));
    EXPECT_EQ(r.out0, float_bytes(k));
    EXPECT_EQ(r.out1, int8_bytes(k));
    EXPECT_EQ(r.frame.far, 0);
  }
  // The fifth run (frame 3's input) was not recorded: it is far from every frame kept.
  EXPECT_EQ(run(ctx, frame_input(3)).frame.far, 1);
  rknn_destroy(ctx);
}
