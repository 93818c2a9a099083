// Record on the board, replay on a PC: an inference with VANTRA_NPU_RECORD set writes a
// replay model of the outputs it fetched; running the same image through that file on the
// host runtime must give the same result record and the same mask bytes.
//
// The library records once per process, so every recording runs in a child process of
// its own; the parent compares the original model with the recording.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/npu_record.h"
#include "support/infer_outcome.h"
#include "support/replay_model.h"
#include "support/test_util.h"
#include "utils/file_utils.h"
#include "vantra.h"

namespace {

InferOutcome infer(const std::string& model, const std::vector<uint8_t>& rgb, int width, int height) {
  vantra_context* ctx = nullptr;
  InferOutcome o;
  o.ret = vantra_create(model.c_str(), nullptr, 0, &ctx, 0.25f, 0.45f);
  if (o.ret != 0) return o;
  o = infer_copied(ctx, host_image(rgb.data(), width, height, VANTRA_PIXEL_RGB888));
  vantra_destroy(ctx);
  return o;
}

// Runs `body` in a child process and returns its exit status (-1 when it did not exit).
template <typename F>
int in_child(F body) {
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const int code = body();
    fflush(stdout);
    _exit(code);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Both calls succeeded with the same fields (timings aside) and mask bytes.
void expect_same(const InferOutcome& a, const InferOutcome& b) {
  ASSERT_EQ(a.ret, 0);
  expect_same_outcome(a, b, "recorded and replayed");
}

std::vector<uint8_t> test_image(int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 % 251);
  return rgb;
}

// Deterministic values in [lo, hi].
std::vector<int8_t> noise(size_t n, int lo, int hi, uint32_t seed) {
  std::vector<int8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = static_cast<int8_t>(lo + static_cast<int>((seed >> 8) % static_cast<uint32_t>(hi - lo + 1)));
  }
  return v;
}

// A small two-output float model: 2 classes, 2 mask channels of 8 x 8, 6 positions; two
// candidates of different classes. `score` is the first candidate's score.
std::vector<ReplayTensor> two_output_outputs(float score) {
  const int n = 6, c = 4 + 2 + 2;
  std::vector<float> cand(static_cast<size_t>(c) * n, 0.0f);
  auto at = [&](int ch, int pos) -> float& { return cand[static_cast<size_t>(ch) * n + pos]; };
  at(0, 1) = 12.0f, at(1, 1) = 15.0f, at(2, 1) = 14.0f, at(3, 1) = 12.0f, at(4, 1) = score;
  at(6, 1) = 1.0f, at(7, 1) = -0.25f;
  at(0, 4) = 22.0f, at(1, 4) = 19.0f, at(2, 4) = 9.0f, at(3, 4) = 9.0f, at(5, 4) = 0.6f;
  at(6, 4) = -0.5f, at(7, 4) = 1.5f;
  std::vector<float> proto(2 * 8 * 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      proto[y * 8 + x] = 2.5f - std::abs(x - 3) - std::abs(y - 3.5f);
      proto[64 + y * 8 + x] = 2.0f - std::abs(x - 5.5f) - std::abs(y - 4);
    }
  }
  ReplayTensor cand_t{"output0", {1, c, n}};
  cand_t.data = pack_floats(cand);
  ReplayTensor proto_t{"output1", {1, 2, 8, 8}};
  proto_t.data = pack_floats(proto);
  return {cand_t, proto_t};
}

TEST(RecordReplay, TwoOutputFloatModelReplaysTheFirstSuccessfulInference) {
  const ReplayTensor input{"images", {1, 3, 32, 32}};
  const std::string model = test_temp_path(".vnpu");
  const std::string other = test_temp_path(".other.vnpu");
  const std::string failing = test_temp_path(".failing.vnpu");
  const std::string recording = test_temp_path(".recorded.vnpu");
  ASSERT_TRUE(write_replay_model(model, {input}, two_output_outputs(0.9f)));
  ASSERT_TRUE(write_replay_model(other, {input}, two_output_outputs(0.7f)));
  ASSERT_TRUE(write_replay_model(failing, {input}, two_output_outputs(0.8f), {{"run", -5}}));
  const int width = 48, height = 32;  // letterboxed with 6 rows of border above
  const std::vector<uint8_t> rgb = test_image(width, height);

  // A failed inference records nothing; the first successful one does, and later ones
  // leave the recording alone.
  const int child = in_child([&] {
    setenv("VANTRA_NPU_RECORD", recording.c_str(), 1);
    if (infer(failing, rgb, width, height).ret != VANTRA_ERR_INFERENCE) return 10;
    if (access(recording.c_str(), F_OK) == 0) return 11;
    if (infer(model, rgb, width, height).ret != 0) return 12;
    if (infer(other, rgb, width, height).ret != 0) return 13;
    return 0;
  });
  ASSERT_EQ(child, 0);

  const InferOutcome original = infer(model, rgb, width, height);
  const InferOutcome replayed = infer(recording, rgb, width, height);
  ASSERT_EQ(original.result->object_count, 2);
  EXPECT_FLOAT_EQ(replayed.result->objects[0].score, 0.9f);
  expect_same(original, replayed);
}

TEST(RecordReplay, ThirteenOutputInt8ModelReplaysRawOutputs) {
  // Model input 64 x 64 (NHWC), grids 8, 4, 2 (strides 8, 16, 32); affine INT8 outputs
  // with a zero point and scale of their own each.
  std::vector<ReplayTensor> outputs;
  const int grids[3] = {8, 4, 2};
  uint32_t seed = 1;
  for (int b = 0; b < 3; ++b) {
    const int g = grids[b];
    const size_t plane = static_cast<size_t>(g) * g;
    const std::string n = std::to_string(b);
    ReplayTensor box{"box" + n, {1, 64, g, g}, "INT8"};
    box.data = pack_int8(noise(64 * plane, -40, 40, seed++));
    std::vector<int8_t> scores(80 * plane, -128), sum(plane, -128);
    if (b == 0) {  // two objects of classes 3 and 41 in branch 0
      scores[3 * plane + 2 * g + 2] = 100, sum[2 * g + 2] = 100;
      scores[41 * plane + 5 * g + 6] = 20, sum[5 * g + 6] = 30;
    } else if (b == 2) {  // a class score above the threshold that the score sum gates out
      scores[7 * plane + 1] = 90;
    }
    ReplayTensor score{"score" + n, {1, 80, g, g}, "INT8"};
    score.data = pack_int8(scores);
    ReplayTensor score_sum{"sum" + n, {1, 1, g, g}, "INT8"};
    score_sum.data = pack_int8(sum);
    ReplayTensor coef{"coef" + n, {1, 32, g, g}, "INT8"};
    coef.data = pack_int8(noise(32 * plane, -100, 100, seed++));
    for (ReplayTensor* t : {&box, &score, &score_sum, &coef}) t->qnt_type = "AFFINE";
    box.zp = 3, box.scale = 0.11f;
    score.zp = score_sum.zp = -128, score.scale = score_sum.scale = 1.0f / 255.0f;
    coef.zp = -2, coef.scale = 0.02f;
    for (const ReplayTensor& t : {box, score, score_sum, coef}) outputs.push_back(t);
  }
  ReplayTensor proto{"proto", {1, 32, 160, 160}, "INT8"};
  proto.qnt_type = "AFFINE";
  proto.zp = 5;
  proto.scale = 0.05f;
  proto.data = pack_int8(noise(32 * 160 * 160, -128, 127, 99));
  outputs.push_back(proto);
  ReplayTensor input{"images", {1, 64, 64, 3}, "UINT8"};
  input.fmt = "NHWC";

  const std::string model = test_temp_path(".vnpu");
  const std::string recording = test_temp_path(".recorded.vnpu");
  ASSERT_TRUE(write_replay_model(model, {input}, outputs));
  const int width = 64, height = 48;  // letterboxed with 8 rows of border above
  const std::vector<uint8_t> rgb = test_image(width, height);

  ASSERT_EQ(in_child([&] {
              setenv("VANTRA_NPU_RECORD", recording.c_str(), 1);
              return infer(model, rgb, width, height).ret == 0 ? 0 : 1;
            }),
            0);
  const InferOutcome original = infer(model, rgb, width, height);
  const InferOutcome replayed = infer(recording, rgb, width, height);
  ASSERT_EQ(original.result->object_count, 2);
  EXPECT_EQ(original.result->objects[0].class_id, 3);
  expect_same(original, replayed);
}

// Attributes as a runtime may report them: a name filling the whole record without a
// terminator, a name that is not UTF-8, a scale that is not a number, and a fetched buffer
// shorter than the tensor. The recording still loads, with the names cut to what a replay
// model allows, the scale left at 1 and the missing bytes zero.
TEST(RecordReplay, RecordingOfOddAttributesStillLoads) {
  const std::string recording = test_temp_path(".recorded.vnpu");
  ASSERT_EQ(in_child([&] {
              rknn_app_context_t ctx;
              rknn_tensor_attr attrs[3] = {};
              for (rknn_tensor_attr& a : attrs) {
                a.n_dims = 2;
                a.dims[0] = 1;
                a.dims[1] = 4;
                a.scale = 1.0f;
              }
              std::memset(attrs[1].name, 'a', sizeof attrs[1].name);
              attrs[1].type = 2;  // INT8, fetched raw
              std::strcpy(attrs[2].name, "bad\xff");
              attrs[2].scale = NAN;
              ctx.io_num.n_input = 1;
              ctx.io_num.n_output = 2;
              ctx.input_attrs = &attrs[0];
              ctx.output_attrs = &attrs[1];
              const int8_t raw[2] = {-7, 9};  // two of the four INT8 elements
              const float values[4] = {1.5f, -2.0f, 0.25f, 8.0f};
              rknn_output outs[2] = {};
              outs[0].buf = const_cast<int8_t*>(raw);
              outs[0].size = sizeof raw;
              outs[1].want_float = 1;
              outs[1].buf = const_cast<float*>(values);
              outs[1].size = sizeof values;
              setenv("VANTRA_NPU_RECORD", recording.c_str(), 1);
              npu_record_outputs(&ctx, outs);
              ctx.input_attrs = ctx.output_attrs = nullptr;
              return 0;
            }),
            0);

  char* bytes = nullptr;
  const int len = read_data_from_file(recording.c_str(), &bytes);
  ASSERT_GT(len, 0);
  rknn_context rt = 0;
  ASSERT_EQ(rknn_init(&rt, bytes, static_cast<uint32_t>(len), 0, nullptr), 0);
  free(bytes);
  rknn_tensor_attr a[2] = {};
  for (uint32_t i = 0; i < 2; ++i) {
    a[i].index = i;
    ASSERT_EQ(rknn_query(rt, 2, &a[i], sizeof a[i]), 0);
  }
  EXPECT_EQ(std::string(a[0].name), std::string(255, 'a'));
  EXPECT_EQ(a[0].type, 2);
  EXPECT_EQ(std::string(a[1].name), "bad\xef\xbf\xbd");  // the stray byte as U+FFFD
  EXPECT_EQ(a[1].type, 0);
  EXPECT_EQ(a[1].scale, 1.0f);
  rknn_output outs[2] = {};
  outs[0].index = 0;
  outs[1].index = 1;
  ASSERT_EQ(rknn_outputs_get(rt, 2, outs, nullptr), 0);
  ASSERT_EQ(outs[0].size, 4u);
  const int8_t* q = static_cast<const int8_t*>(outs[0].buf);
  EXPECT_EQ(std::vector<int8_t>(q, q + 4), (std::vector<int8_t>{-7, 9, 0, 0}));
  ASSERT_EQ(outs[1].size, 16u);
  EXPECT_EQ(static_cast<const float*>(outs[1].buf)[3], 8.0f);
  rknn_outputs_release(rt, 2, outs);
  rknn_destroy(rt);
}

}  // namespace
