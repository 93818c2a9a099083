// Model loading and the context lifecycle: attribute lines, geometry, quantisation flag,
// failures that leave nothing behind, and the C entry points around them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "model/yolov8_seg.h"
#include "support/replay_model.h"
#include "support/test_util.h"
#include "vantra.h"

namespace {

// The defaults describe an unquantised FP32 tensor in NCHW order, so a test spells out just the
// properties it varies. Sizes and element counts are not set here; the log checks below show what
// the loader reports for them.
ReplayTensor tensor(const std::string& name, std::vector<int64_t> dims, const std::string& fmt = "NCHW",
                    const std::string& type = "FP32", const std::string& qnt = "NONE", int zp = 0,
                    float scale = 1.0f) {
  ReplayTensor t;
  t.name = name;
  t.dims = std::move(dims);
  t.fmt = fmt;
  t.type = type;
  t.qnt_type = qnt;
  t.zp = zp;
  t.scale = scale;
  return t;
}

// Writes a replay model to a temporary path and returns that path. `faults` names the runtime
// calls that are to fail and with which code. A failed write is reported with EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value, so the path comes back
// either way.
std::string model_file(const std::vector<ReplayTensor>& inputs, const std::vector<ReplayTensor>& outputs,
                       const nlohmann::json& faults = nlohmann::json()) {
  std::string path = test_temp_path(".vnpu");
  EXPECT_TRUE(write_replay_model(path, inputs, outputs, faults));
  return path;
}

// Two outputs of different rank, type and quantisation go through one load, so the whole log can
// be compared as a single text before the context fields and the release are checked.
TEST(ModelLoad, LogsEveryTensorAndSettlesNchwGeometry) {
  const std::string path =
      model_file({tensor("images", {1, 3, 32, 48})},
                 {tensor("out0", {1, 6, 10}, "NCHW", "INT8", "AFFINE", -128, 0.5f),
                  tensor("out1", {1, 2, 4, 4, 5}, "NHWC", "FP16")});
  rknn_app_context_t ctx;
  // ASSERT inside the lambda leaves only the lambda: if the load fails, the test goes on to the
  // text comparison, which then shows what was printed.
  const std::string out = capture_stdout([&] { ASSERT_EQ(0, init_yolov8_seg_model(path.c_str(), &ctx)); });
  // The log shows four dimensions whatever the rank: out0 has three and is padded with 0, while
  // out1 has five and its last one, 5, is not printed but still counts in n_elems (1*2*4*4*5 =
  // 160). Sizes are elements times bytes per element: 4608*4 = 18432 for FP32, 60*1 for INT8 and
  // 160*2 = 320 for FP16.
  EXPECT_EQ(
      "model input num: 1, output num: 2\n"
      "input tensors:\n"
      "  index=0, name=images, n_dims=4, dims=[1, 3, 32, 48], n_elems=4608, size=18432, fmt=NCHW, "
      "type=FP32, qnt_type=NONE, zp=0, scale=1.000000\n"
      "output tensors:\n"
      "  index=0, name=out0, n_dims=3, dims=[1, 6, 10, 0], n_elems=60, size=60, fmt=NCHW, "
      "type=INT8, qnt_type=AFFINE, zp=-128, scale=0.500000\n"
      "  index=1, name=out1, n_dims=5, dims=[1, 2, 4, 4], n_elems=160, size=320, fmt=NHWC, "
      "type=FP16, qnt_type=NONE, zp=0, scale=1.000000\n"
      "model is NCHW input fmt\n"
      "model input height=32, width=48, channel=3\n",
      out);
  EXPECT_NE(0u, ctx.rknn_ctx);
  EXPECT_EQ(1u, ctx.io_num.n_input);
  EXPECT_EQ(2u, ctx.io_num.n_output);
  ASSERT_NE(nullptr, ctx.output_attrs);
  EXPECT_EQ(160u, ctx.output_attrs[1].n_elems);
  // One affine INT8 output is enough to set the flag, although the second output is plain FP16.
  EXPECT_TRUE(ctx.is_quant);
  // Release clears the handle and both attribute pointers, and those cleared values are what let
  // the second call below return 0 without freeing anything twice.
  EXPECT_EQ(0, release_yolov8_seg_model(&ctx));
  EXPECT_EQ(0u, ctx.rknn_ctx);
  EXPECT_EQ(nullptr, ctx.input_attrs);
  EXPECT_EQ(nullptr, ctx.output_attrs);
  EXPECT_EQ(0, release_yolov8_seg_model(&ctx));  // second release does nothing
}

// NCHW is the one layout with its own reading of the dimensions. Other formats, even UNDEFINED,
// take height, width and channel from positions 1, 2 and 3, so {1, 48, 64, 3} gives 48, 64 and 3.
TEST(ModelLoad, NonNchwInputsAreReadAsNhwc) {
  for (const char* fmt : {"NHWC", "NC1HWC2", "UNDEFINED"}) {
    const std::string path = model_file({tensor("in", {1, 48, 64, 3}, fmt)}, {tensor("o", {1, 4})});
    rknn_app_context_t ctx;
    const std::string out = capture_stdout([&] { ASSERT_EQ(0, init_yolov8_seg_model(path.c_str(), &ctx)); });
    EXPECT_NE(std::string::npos, out.find("model is NHWC input fmt\nmodel input height=48, width=64, channel=3\n"))
        << fmt;
    EXPECT_EQ(48, ctx.model_height);
    EXPECT_EQ(64, ctx.model_width);
    EXPECT_EQ(3, ctx.model_channel);
    release_yolov8_seg_model(&ctx);
  }
}

TEST(ModelLoad, UnknownCodesPrintUnknow) {
  ReplayTensor odd = tensor("odd", {2, 2});
  // `extra` puts raw numeric codes in place of the named format, type and quantisation. The load
  // must still succeed, with the placeholder word printed for all three; the misspelling is part
  // of the expected output.
  odd.extra = {{"fmt", 7}, {"type", 12}, {"qnt_type", 9}};
  const std::string path = model_file({tensor("in", {1, 3, 4, 4})}, {odd});
  rknn_app_context_t ctx;
  const std::string out = capture_stdout([&] { ASSERT_EQ(0, init_yolov8_seg_model(path.c_str(), &ctx)); });
  EXPECT_NE(std::string::npos,
            out.find("  index=0, name=odd, n_dims=2, dims=[2, 2, 0, 0], n_elems=4, size=16, fmt=UNKNOW, "
                     "type=UNKNOW, qnt_type=UNKNOW, zp=0, scale=1.000000\n"))
      << out;
  release_yolov8_seg_model(&ctx);
}

// The flag needs both an affine quantisation and a type other than FP16. The second output stays
// FP32 without quantisation throughout, so a true result can only come from the first output, and
// an unquantised neighbour does not cancel it.
TEST(ModelLoad, QuantisedOnlyForAffineOutputThatIsNotFp16) {
  const struct { const char* type; const char* qnt; bool quant; } cases[] = {
      {"INT8", "AFFINE", true}, {"FP16", "AFFINE", false}, {"FP32", "NONE", false},
      {"INT8", "DFP", false},   {"UINT8", "AFFINE", true},
  };
  for (const auto& c : cases) {
    const std::string path = model_file({tensor("in", {1, 3, 4, 4})},
                                        {tensor("o", {1, 8}, "NCHW", c.type, c.qnt, 3, 0.1f),
                                         tensor("p", {1, 8})});
    rknn_app_context_t ctx;
    capture_stdout([&] { ASSERT_EQ(0, init_yolov8_seg_model(path.c_str(), &ctx)); });
    EXPECT_EQ(c.quant, ctx.is_quant) << c.type << " " << c.qnt;
    release_yolov8_seg_model(&ctx);
  }
}

TEST(ModelLoad, QueryFailureOnThirdOutputLeavesContextEmpty) {
  // The fault is keyed to command 2 at index 2. The model has one input and three outputs, so only
  // the attribute query of the third output can match, after the inputs and two outputs have
  // already been read and logged.
  const std::string path =
      model_file({tensor("in", {1, 3, 4, 4})}, {tensor("a", {4}), tensor("b", {4}), tensor("c", {4})},
                 {{"query", {{{"cmd", 2}, {"index", 2}, {"ret", -9}}}}});
  rknn_app_context_t ctx;
  const std::string out = capture_stdout([&] { EXPECT_EQ(-1, init_yolov8_seg_model(path.c_str(), &ctx)); });
  // A find result of 0 means the output starts with this text. The checks after it look for the
  // second output from where the first was found, which also pins their order.
  EXPECT_EQ(0u, out.find("model input num: 1, output num: 3\ninput tensors:\n  index=0, name=in,")) << out;
  const size_t outputs_at = out.find("output tensors:\n  index=0, name=a,");
  ASSERT_NE(std::string::npos, outputs_at) << out;
  EXPECT_NE(std::string::npos, out.find("\n  index=1, name=b,", outputs_at));
  EXPECT_EQ(std::string::npos, out.find("name=c"));
  // The runtime's own code, -9, appears only in the message; the caller gets -1 whatever the code
  // was.
  EXPECT_NE(std::string::npos, out.find("rknn_query fail! ret=-9\n"));
  // Attributes had been gathered by the time of the failure, so these checks show that a partly
  // loaded context is emptied again, down to the model width.
  EXPECT_EQ(0u, ctx.rknn_ctx);
  EXPECT_EQ(nullptr, ctx.input_attrs);
  EXPECT_EQ(nullptr, ctx.output_attrs);
  EXPECT_EQ(0, ctx.model_width);
}

TEST(ModelLoad, CountQueryAndInitFailures) {
  // One context serves four failing loads in a row, and it is checked for leftovers at the end.
  rknn_app_context_t ctx;
  const std::string count_fail =
      model_file({tensor("in", {1, 3, 4, 4})}, {tensor("a", {4})}, {{"query", {{{"cmd", 0}, {"index", 0}, {"ret", 5}}}}});
  // With the count query failing, the error is the whole output: not even the line with the number
  // of inputs and outputs comes before it.
  EXPECT_EQ("rknn_query fail! ret=5\n", capture_stdout([&] { EXPECT_EQ(-1, init_yolov8_seg_model(count_fail.c_str(), &ctx)); }));
  const std::string init_fail = model_file({tensor("in", {1, 3, 4, 4})}, {tensor("a", {4})}, {{"init", -6}});
  EXPECT_EQ("rknn_init fail! ret=-6\n", capture_stdout([&] { EXPECT_EQ(-1, init_yolov8_seg_model(init_fail.c_str(), &ctx)); }));
  const std::string garbage = test_temp_path(".bin");
  ASSERT_TRUE(write_bytes_file(garbage, {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'e', 'l'}));
  // Only the start of the message is compared. The minus sign requires a negative code, but which
  // one the runtime picks for bytes it cannot parse is left open.
  EXPECT_EQ(0u, capture_stdout([&] { EXPECT_EQ(-1, init_yolov8_seg_model(garbage.c_str(), &ctx)); }).find("rknn_init fail! ret=-"));
  const std::string empty = test_temp_path(".bin");
  ASSERT_TRUE(write_bytes_file(empty, {}));
  // An empty file gets as far as the runtime's init and is refused there, with the same message as
  // unreadable contents.
  EXPECT_EQ(0u, capture_stdout([&] { EXPECT_EQ(-1, init_yolov8_seg_model(empty.c_str(), &ctx)); }).find("rknn_init fail! ret=-"));
  EXPECT_EQ(0u, ctx.rknn_ctx);
  EXPECT_EQ(nullptr, ctx.input_attrs);
}

TEST(EntryPoints, VersionAndFixedErrorText) {
  EXPECT_EQ(7, vantra_get_abi_version());
  const char* text = vantra_last_error();
  EXPECT_STREQ("RKNN backend did not provide detailed error information", text);
  vantra_context* ctx = nullptr;
  capture_stdout([&] { vantra_create("/nonexistent/model", nullptr, 0, &ctx, 0.25f, 0.45f); });
  // EXPECT_EQ on two char pointers compares addresses, not characters. A failed create must
  // therefore leave the very same text in place, so a pointer fetched earlier stays usable.
  EXPECT_EQ(text, vantra_last_error());
}

TEST(EntryPoints, CreateRejectsNullArgumentsSilently) {
  // The value 0x1 is a marker that is never dereferenced. Finding it unchanged after the calls
  // proves that a rejected create does not write to the caller's handle, not even a null.
  vantra_context* ctx = reinterpret_cast<vantra_context*>(0x1);
  const std::string out = capture_stdout([&] {
    EXPECT_EQ(-1, vantra_create(nullptr, nullptr, 0, &ctx, 0.25f, 0.45f));
    EXPECT_EQ(-1, vantra_create("model", nullptr, 0, nullptr, 0.25f, 0.45f));
  });
  EXPECT_EQ("", out);
  EXPECT_EQ(reinterpret_cast<vantra_context*>(0x1), ctx);
  // Destroying null has to be accepted quietly; reaching the end of the test is the check.
  vantra_destroy(nullptr);
}

TEST(EntryPoints, CreateFromMissingFileFailsWithMessages) {
  // The path is only named here and no file is written to it, so the open fails. The result is -2,
  // which a caller can tell from the -1 given for null arguments.
  const std::string path = test_temp_path(".missing");
  vantra_context* ctx = reinterpret_cast<vantra_context*>(0x1);
  const std::string out = capture_stdout([&] { EXPECT_EQ(-2, vantra_create(path.c_str(), nullptr, 0, &ctx, 0.25f, 0.45f)); });
  EXPECT_EQ("fopen " + path + " fail!\nload_model fail!\n", out);
  EXPECT_EQ(reinterpret_cast<vantra_context*>(0x1), ctx);
}

TEST(EntryPoints, CreateStoresSettingsUnchanged) {
  const std::string path = model_file({tensor("in", {1, 3, 4, 4})}, {tensor("a", {4})});
  // Thresholds outside 0 to 1 and even NaN are stored as given, without clamping or replacement by
  // defaults. The integer switch becomes a bool, so 5 counts as true.
  const struct { int agnostic; float conf, nms; } cases[] = {{5, -1.0f, -1.0f}, {0, 0.0f, 0.7f}, {1, NAN, 2.0f}};
  for (const auto& c : cases) {
    vantra_context* handle = nullptr;
    capture_stdout([&] { ASSERT_EQ(0, vantra_create(path.c_str(), nullptr, c.agnostic, &handle, c.conf, c.nms)); });
    // The opaque handle points at the application context itself, which is why this cast can read
    // the stored fields.
    auto* app = reinterpret_cast<rknn_app_context_t*>(handle);
    EXPECT_TRUE(app->initialized);
    EXPECT_EQ(c.agnostic != 0, app->class_agnostic);
    // NaN compares unequal to everything, itself included, so EXPECT_EQ could not confirm it.
    if (std::isnan(c.conf)) EXPECT_TRUE(std::isnan(app->conf_threshold)); else EXPECT_EQ(c.conf, app->conf_threshold);
    EXPECT_EQ(c.nms, app->nms_threshold);
    EXPECT_TRUE(app->stored_masks.empty());
    vantra_destroy(handle);
  }
}

}  // namespace
