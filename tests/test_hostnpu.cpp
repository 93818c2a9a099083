// The host NPU runtime: replay model loading, queries, inputs, outputs, faults and the
// matrix product, all through the runtime's own C interface.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rknn_api.h"
#include "support/replay_model.h"
#include "support/test_util.h"

namespace {

using nlohmann::json;

// The vector is taken by value, so the bytes handed to rknn_init are freed when this function
// returns; a context made here has to live without them. An empty vector goes in as a null pointer
// with length 0.
int init_from(std::vector<uint8_t> bytes, rknn_context* ctx) {
  return rknn_init(ctx, bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()), 0,
                   nullptr);
}

// One UINT8 picture of 1 x 4 x 4 x 3 = 48 elements, hence 48 bytes. The 48-byte pixel arrays
// further down depend on these dimensions.
ReplayTensor image_input() {
  ReplayTensor t{"images", {1, 4, 4, 3}};
  t.fmt = "NHWC";
  t.type = "UINT8";
  return t;
}

// A context over the given tensors, destroyed at the end of the scope.
struct Model {
  rknn_context ctx = 0;
  // A constructor cannot use ASSERT, which returns from the function, so a failed load is only
  // recorded here and the test carries on. Leaving faults at its default passes a null JSON value.
  explicit Model(const std::vector<ReplayTensor>& outputs, const json& faults = json(),
                 const std::vector<ReplayTensor>& inputs = {image_input()}) {
    int ret = init_from(replay_model_bytes(inputs, outputs, faults), &ctx);
    EXPECT_EQ(ret, 0);
  }
  ~Model() {
    // A handle of 0 means that no context was loaded, so there is nothing to destroy.
    if (ctx != 0) rknn_destroy(ctx);
  }
};

// Asks for one tensor's attributes in a record prefilled with 0xAB, so that a field the runtime
// leaves alone shows up as garbage and not as a believable zero. The return code goes out through
// ret because the record itself is the result.
rknn_tensor_attr query_attr(rknn_context ctx, int cmd, uint32_t index, int* ret) {
  rknn_tensor_attr attr;
  std::memset(&attr, 0xAB, sizeof attr);  // the runtime must clear what it does not fill
  // The index is the caller's part of the request and has to be set after the fill; otherwise the
  // query would ask for tensor 0xABABABAB.
  attr.index = index;
  *ret = rknn_query(ctx, cmd, &attr, sizeof attr);
  return attr;
}

// Copies the buffer out, so the values stay usable after the output is released. The record's size
// is in bytes: 16 bytes give four floats. memcpy makes no demand on the buffer's alignment.
std::vector<float> as_floats(const rknn_output& out) {
  std::vector<float> v(out.size / sizeof(float));
  std::memcpy(v.data(), out.buf, v.size() * sizeof(float));
  return v;
}

// The input half of a description, 48 UINT8 elements with name and fmt left to their defaults. It
// stays valid throughout, so that a case built on it fails because of its own part.
const char* kIn = R"("inputs":[{"dims":[1,4,4,3],"type":"UINT8"}])";

// Pastes the output text in without parsing it, so a case can supply numbers beyond a field's
// range, wrong types or something that is no object at all.
std::string doc_with_output(const std::string& output) {
  return std::string("{") + kIn + R"(,"outputs":[)" + output + "]}";
}

// ------------------------------------------------------------------------- loading

TEST(HostNpuInit, RejectsEveryMalformedModel) {
  const std::string ok = doc_with_output(R"({"dims":[4]})");
  const std::vector<uint8_t> payload16(16, 0);
  std::vector<uint8_t> wrong_magic = replay_model_bytes_raw(ok);
  // Index 7 is the last of the eight magic bytes, so VNPUMDL1 becomes VNPUMDL2 while the rest of
  // the model stays valid.
  wrong_magic[7] = '2';
  std::vector<uint8_t> no_nul = replay_model_bytes_raw(ok);
  // This model has no payload, so its last byte is the NUL that ends the description; dropping it
  // leaves the JSON text unterminated.
  no_nul.pop_back();
  // One byte more than the longest name that AcceptsTheLimits loads, which is 255.
  std::string name256(256, 'n');

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Each entry breaks one rule, often by the smallest step. 65536 x 65536 is 2^32 elements, one
  // more than 32 bits can count. 1073741824 elements fit the count, but at the default four bytes
  // each they need 2^32 bytes. Against the 16-byte payload, four floats at offset 1 would end at
  // byte 17, and five floats at offset 0 need 20 bytes. The offset 18446744073709551615 is 2^64 -
  // 1, where adding the length would wrap round to a small number.
  const std::vector<Case> cases = {
      {"wrong magic", wrong_magic},
      {"no NUL after the description", no_nul},
      {"magic only", {'V', 'N', 'P', 'U', 'M', 'D', 'L', '1'}},
      {"truncated magic", {'V', 'N', 'P'}},
      {"malformed JSON", replay_model_bytes_raw("{\"inputs\":[")},
      {"empty description", replay_model_bytes_raw("")},
      {"top level not an object", replay_model_bytes_raw("[]")},
      {"inputs missing", replay_model_bytes_raw(R"({"outputs":[{"dims":[1]}]})")},
      {"outputs missing", replay_model_bytes_raw(std::string("{") + kIn + "}")},
      {"inputs empty", replay_model_bytes_raw(R"({"inputs":[],"outputs":[{"dims":[1]}]})")},
      {"inputs not an array", replay_model_bytes_raw(R"({"inputs":{},"outputs":[{"dims":[1]}]})")},
      {"outputs empty", replay_model_bytes_raw(std::string("{") + kIn + R"(,"outputs":[]})")},
      {"tensor not an object", replay_model_bytes_raw(doc_with_output("3"))},
      {"dims missing", replay_model_bytes_raw(doc_with_output(R"({"type":"INT8"})"))},
      {"dims empty", replay_model_bytes_raw(doc_with_output(R"({"dims":[]})"))},
      {"17 dims", replay_model_bytes_raw(doc_with_output(R"({"dims":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})"))},
      {"zero dim", replay_model_bytes_raw(doc_with_output(R"({"dims":[2,0]})"))},
      {"negative dim", replay_model_bytes_raw(doc_with_output(R"({"dims":[-1]})"))},
      {"fractional dim", replay_model_bytes_raw(doc_with_output(R"({"dims":[1.5]})"))},
      {"dim as text", replay_model_bytes_raw(doc_with_output(R"({"dims":["3"]})"))},
      {"dim beyond 32 bits", replay_model_bytes_raw(doc_with_output(R"({"dims":[4294967296]})"))},
      {"element count overflows", replay_model_bytes_raw(doc_with_output(R"({"dims":[65536,65536]})"))},
      {"byte size overflows", replay_model_bytes_raw(doc_with_output(R"({"dims":[1073741824]})"))},
      {"name of 256 bytes", replay_model_bytes_raw(doc_with_output(R"({"dims":[1],"name":")" + name256 + "\"}"))},
      {"name not text", replay_model_bytes_raw(doc_with_output(R"({"dims":[1],"name":5})"))},
      {"unknown fmt name", replay_model_bytes_raw(doc_with_output(R"({"dims":[1],"fmt":"NCWH"})"))},
      {"unknown type name", replay_model_bytes_raw(doc_with_output(R"({"dims":[1],"type":"FLOAT"})"))},
      {"qnt_type boolean", replay_model_bytes_raw(doc_with_output(R"({"dims":[1],"qnt_type":true})"))},
      {"type code beyond 32 bits", replay_model_bytes_raw(doc_with_output(R"({"dims":[1],"type":4294967296})"))},
      {"fractional zp", replay_model_bytes_raw(doc_with_output(R"({"dims":[1],"zp":1.5})"))},
      {"zp beyond 32 bits", replay_model_bytes_raw(doc_with_output(R"({"dims":[1],"zp":2147483648})"))},
      {"scale as text", replay_model_bytes_raw(doc_with_output(R"({"dims":[1],"scale":"1"})"))},
      {"scale beyond float", replay_model_bytes_raw(doc_with_output(R"({"dims":[1],"scale":1e39})"))},
      {"data past the payload", replay_model_bytes_raw(doc_with_output(R"({"dims":[4],"data":1})"), payload16)},
      {"data longer than the payload", replay_model_bytes_raw(doc_with_output(R"({"dims":[5],"data":0})"), payload16)},
      {"data offset far out", replay_model_bytes_raw(doc_with_output(R"({"dims":[1],"data":18446744073709551615})"), payload16)},
      {"negative data offset", replay_model_bytes_raw(doc_with_output(R"({"dims":[1],"data":-1})"), payload16)},
      {"data offset as text", replay_model_bytes_raw(doc_with_output(R"({"dims":[1],"data":"0"})"), payload16)},
      {"faults not an object", replay_model_bytes_raw(std::string("{") + kIn + R"(,"outputs":[{"dims":[1]}],"faults":[]})")},
      {"positive init fault", replay_model_bytes_raw(std::string("{") + kIn + R"(,"outputs":[{"dims":[1]}],"faults":{"init":3}})")},
      {"run fault as text", replay_model_bytes_raw(std::string("{") + kIn + R"(,"outputs":[{"dims":[1]}],"faults":{"run":"-1"}})")},
      {"negative run delay", replay_model_bytes_raw(std::string("{") + kIn + R"(,"outputs":[{"dims":[1]}],"faults":{"run_delay_ms":-1}})")},
      {"query fault not a list", replay_model_bytes_raw(std::string("{") + kIn + R"(,"outputs":[{"dims":[1]}],"faults":{"query":{}}})")},
      {"query fault without ret", replay_model_bytes_raw(std::string("{") + kIn + R"(,"outputs":[{"dims":[1]}],"faults":{"query":[{"cmd":0}]}})")},
      {"query fault returning 0", replay_model_bytes_raw(std::string("{") + kIn + R"(,"outputs":[{"dims":[1]}],"faults":{"query":[{"cmd":0,"ret":0}]}})")},
      {"attribute query fault without index", replay_model_bytes_raw(std::string("{") + kIn + R"(,"outputs":[{"dims":[1]}],"faults":{"query":[{"cmd":1,"ret":-1}]}})")},
  };
  for (const Case& c : cases) {
    // The handle starts at 77 so that the check for 0 proves that a failed load resets it;
    // starting at 0 it would prove nothing.
    rknn_context ctx = 77;
    EXPECT_LT(init_from(c.bytes, &ctx), 0) << c.what;
    EXPECT_EQ(ctx, 0u) << c.what;
  }

  // The valid model behind most variants loads; length 0 and null pointers do not.
  std::vector<uint8_t> good = replay_model_bytes_raw(ok);
  rknn_context ctx = 0;
  ASSERT_EQ(init_from(good, &ctx), 0);
  // The handle is destroyed here; the three calls below use the variable only as a place for a
  // result, and each of them spoils a single argument.
  EXPECT_EQ(rknn_destroy(ctx), 0);
  EXPECT_LT(rknn_init(&ctx, good.data(), 0, 0, nullptr), 0);
  EXPECT_LT(rknn_init(&ctx, nullptr, static_cast<uint32_t>(good.size()), 0, nullptr), 0);
  EXPECT_LT(rknn_init(nullptr, good.data(), static_cast<uint32_t>(good.size()), 0, nullptr), 0);
}

// The accepting side of the bounds tested above: a 255-byte name, 16 dimensions and 4294967295
// one-byte elements. With 16 payload bytes, four floats at 0 and two INT8 elements at 14 both end
// exactly at the end. Numeric fmt, type and qnt_type codes load without having a known name, and
// so does a key the runtime does not know.
TEST(HostNpuInit, AcceptsTheLimits) {
  const std::vector<uint8_t> payload16(16, 0);
  const std::vector<std::string> outputs = {
      R"({"dims":[1],"name":")" + std::string(255, 'n') + "\"}",
      R"({"dims":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,2]})",
      R"({"dims":[4],"data":0})",                      // data ends exactly at the payload's end
      R"({"dims":[2],"type":"INT8","data":14})",
      R"({"dims":[4294967295],"type":"INT8"})",         // largest count; no data, nothing stored
      R"({"dims":[1],"fmt":-5,"type":99,"qnt_type":7,"zp":-2147483648,"scale":-0.5})",
      R"({"dims":[1],"data":4,"unknown_key":[1,2]})",
  };
  for (const std::string& out : outputs) {
    rknn_context ctx = 0;
    EXPECT_EQ(init_from(replay_model_bytes_raw(doc_with_output(out), payload16), &ctx), 0) << out;
    rknn_destroy(ctx);
  }
}

// ------------------------------------------------------------------------- queries

TEST(HostNpuQuery, ReportsCountsAndAttributes) {
  ReplayTensor affine{"out_affine", {1, 2, 3}};
  affine.type = "INT8";
  affine.qnt_type = "AFFINE";
  affine.zp = -3;
  affine.scale = 0.5f;
  ReplayTensor int4{"out_int4", {5}};
  int4.type = "INT4";
  ReplayTensor coded{"out_coded", {2, 3}};
  coded.extra = {{"fmt", 7}, {"type", 12}, {"qnt_type", 9}};
  json doc = replay_model_json({image_input()}, {affine, int4, coded});
  // Added to the JSON directly, so that dims is the only key present and the defaults are really
  // put to the test.
  doc["outputs"].push_back({{"dims", json::array({3})}});  // every key defaulted
  doc["outputs"].push_back(
      {{"dims", json::array({3})}, {"type", "BF16"}, {"fmt", "NC1HWC2"}, {"qnt_type", "DFP"}});
  std::vector<uint8_t> bytes = replay_model_bytes_raw(doc.dump());
  rknn_context ctx = 0;
  ASSERT_EQ(init_from(bytes, &ctx), 0);
  std::fill(bytes.begin(), bytes.end(), 0xEE);  // the runtime keeps its own copy

  rknn_input_output_num num;
  ASSERT_EQ(rknn_query(ctx, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num), 0);
  EXPECT_EQ(num.n_input, 1u);
  EXPECT_EQ(num.n_output, 5u);

  struct Expect {
    int cmd;
    uint32_t index;
    const char* name;
    std::vector<uint32_t> dims;
    uint32_t n_elems, size;
    int32_t fmt, type, qnt_type, zp;
    float scale;
  };
  // The columns are command, index, name, dims, element count, bytes, fmt, type, qnt_type, zp and
  // scale. Command 1 asks for an input and 2 for an output. Bytes are elements times width: 3 BF16
  // elements take 6, 6 of the unknown type 12 take 24, and 5 INT4 elements take 2.5, hence 3. An
  // output without a name is called output plus its index.
  const Expect expected[] = {
      {1, 0, "images", {1, 4, 4, 3}, 48, 48, 1, 3, 0, 0, 1.0f},
      {2, 0, "out_affine", {1, 2, 3}, 6, 6, 0, 2, 2, -3, 0.5f},
      {2, 1, "out_int4", {5}, 5, 3, 0, 10, 0, 0, 1.0f},      // two elements a byte, rounded up
      {2, 2, "out_coded", {2, 3}, 6, 24, 7, 12, 9, 0, 1.0f},  // unknown type: four bytes each
      {2, 3, "output3", {3}, 3, 12, 0, 0, 0, 0, 1.0f},        // every default
      {2, 4, "output4", {3}, 3, 6, 2, 11, 1, 0, 1.0f},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.name);
    int ret;
    rknn_tensor_attr attr = query_attr(ctx, e.cmd, e.index, &ret);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(attr.index, e.index);
    EXPECT_STREQ(attr.name, e.name);
    ASSERT_EQ(attr.n_dims, e.dims.size());
    // The entries past n_dims must read 0; the 0xAB fill in query_attr would otherwise show
    // through here.
    for (uint32_t i = 0; i < RKNN_MAX_DIMS; ++i) EXPECT_EQ(attr.dims[i], i < e.dims.size() ? e.dims[i] : 0u);
    EXPECT_EQ(attr.n_elems, e.n_elems);
    EXPECT_EQ(attr.size, e.size);
    EXPECT_EQ(attr.fmt, e.fmt);
    EXPECT_EQ(attr.type, e.type);
    EXPECT_EQ(attr.qnt_type, e.qnt_type);
    EXPECT_EQ(attr.zp, e.zp);
    EXPECT_EQ(attr.scale, e.scale);
    for (uint32_t r : attr.reserved) EXPECT_EQ(r, 0u);
    // Starts at the terminator and requires zeros up to the end of the name field. ASSERT stops at
    // the first wrong byte instead of reporting hundreds.
    for (size_t i = std::strlen(e.name); i < RKNN_MAX_NAME_LEN; ++i) ASSERT_EQ(attr.name[i], 0);
  }
  rknn_destroy(ctx);
}

// The model has one input and one output, so index 1 is the first one out of range for both. The
// commands 3 and -1 lie just outside the range 0 to 2, and the record sizes are one byte short.
TEST(HostNpuQuery, RejectsBadArguments) {
  Model m({ReplayTensor{"o", {2}}});
  rknn_input_output_num num;
  rknn_tensor_attr attr{};
  int ret;
  EXPECT_NE(rknn_query(m.ctx, 3, &attr, sizeof attr), 0);
  EXPECT_NE(rknn_query(m.ctx, -1, &attr, sizeof attr), 0);
  query_attr(m.ctx, RKNN_QUERY_INPUT_ATTR, 1, &ret);
  EXPECT_NE(ret, 0);
  query_attr(m.ctx, RKNN_QUERY_OUTPUT_ATTR, 1, &ret);
  EXPECT_NE(ret, 0);
  EXPECT_NE(rknn_query(m.ctx, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num - 1), 0);
  EXPECT_NE(rknn_query(m.ctx, RKNN_QUERY_OUTPUT_ATTR, &attr, sizeof attr - 1), 0);
  EXPECT_NE(rknn_query(m.ctx, RKNN_QUERY_IN_OUT_NUM, nullptr, sizeof num), 0);
  EXPECT_NE(rknn_query(0, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num), 0);

  // A destroyed handle is dead for good, everywhere.
  rknn_context dead = 0;
  ASSERT_EQ(init_from(replay_model_bytes({image_input()}, {ReplayTensor{"o", {2}}}), &dead), 0);
  ASSERT_EQ(rknn_destroy(dead), 0);
  EXPECT_NE(rknn_query(dead, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num), 0);
  EXPECT_NE(rknn_destroy(dead), 0);
  EXPECT_NE(rknn_run(dead, nullptr), 0);
  rknn_output out{};
  EXPECT_NE(rknn_outputs_get(dead, 1, &out, nullptr), 0);
  EXPECT_NE(rknn_outputs_release(dead, 1, &out), 0);
  uint8_t pixels[48] = {};
  // A record that a live context of this model would take: 48 bytes, type code 3 for UINT8, fmt
  // code 1 for NHWC. That leaves the dead handle as the reason for refusing it.
  rknn_input in{0, pixels, 48, 0, 3, 1};
  EXPECT_NE(rknn_inputs_set(dead, 1, &in), 0);
}

// ------------------------------------------------------------------------- inputs

TEST(HostNpuInputs, SetChecksEveryEntryAndRunDumpsInputZero) {
  const std::string dump = test_temp_path(".dump");
  // The variable has to be set before the first rknn_inputs_set, because whether the input is
  // copied for the dump is settled in that call, as the next test shows.
  ScopedEnv env("VANTRA_NPU_INPUT_DUMP", dump);
  Model m({ReplayTensor{"o", {1}}});  // input: 48 elements
  // 96 bytes cover the largest case, 48 FP16 elements of two bytes. The factor 7 is odd, so these
  // 96 values all differ and a shifted or shortened copy would be noticed.
  std::vector<uint8_t> pixels(96);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);

  struct Case {
    const char* what;
    uint32_t index;
    bool null_buf;
    uint32_t size;
    int32_t type;
    bool ok;
  };
  // The type codes are 3 for UINT8, 1 for FP16 and 10 for INT4, so 48 elements need 48, 96 and 24
  // bytes. The order matters: the last accepted row, the 24 INT4 bytes, is the input the dump must
  // hold further down.
  const Case cases[] = {
      {"uint8 exact", 0, false, 48, 3, true},
      {"uint8 one byte short", 0, false, 47, 3, false},
      {"index out of range", 1, false, 48, 3, false},
      {"null buffer", 0, true, 48, 3, false},
      {"fp16 needs two bytes an element", 0, false, 95, 1, false},
      {"fp16 exact", 0, false, 96, 1, true},
      {"int4 rounds up", 0, false, 23, 10, false},
      {"int4 exact", 0, false, 24, 10, true},
  };
  for (const Case& c : cases) {
    rknn_input in{c.index, c.null_buf ? nullptr : pixels.data(), c.size, 0, c.type, 1};
    int ret = rknn_inputs_set(m.ctx, 1, &in);
    if (c.ok) {
      EXPECT_EQ(ret, 0) << c.what;
    } else {
      EXPECT_LT(ret, 0) << c.what;
    }
  }
  EXPECT_LT(rknn_inputs_set(m.ctx, 1, nullptr), 0);

  // The last accepted call (24 bytes) is what the model sees, even after the caller's
  // buffer changed and a refused call came in between.
  std::vector<uint8_t> expected(pixels.begin(), pixels.begin() + 24);
  std::fill(pixels.begin(), pixels.end(), 0);
  // One byte where 48 are needed. The call is refused and must leave the input accepted earlier in
  // place.
  rknn_input short_in{0, pixels.data(), 1, 0, 3, 1};
  EXPECT_LT(rknn_inputs_set(m.ctx, 1, &short_in), 0);
  ASSERT_EQ(rknn_run(m.ctx, nullptr), 0);
  EXPECT_EQ(read_file(dump), expected);

  // A longer input after a shorter one: the dump must equal these 48 bytes alone, so each run
  // replaces the file and does not append to it.
  std::vector<uint8_t> second(48, 0x5A);
  rknn_input in{0, second.data(), 48, 0, 3, 1};
  ASSERT_EQ(rknn_inputs_set(m.ctx, 1, &in), 0);
  ASSERT_EQ(rknn_run(m.ctx, nullptr), 0);
  EXPECT_EQ(read_file(dump), second);
  std::remove(dump.c_str());
}

// The input is copied only for a dump: without one a run reads nothing of a buffer freed
// after rknn_inputs_set (AddressSanitizer would see it); with one the dump holds the bytes
// set, however the buffer fares afterwards, and an input set before the variable named a
// file is not dumped.
TEST(HostNpuInputs, TheInputIsCopiedOnlyForADump) {
  const std::string dump = test_temp_path(".dump");
  Model m({ReplayTensor{"o", {1}}});  // input: 48 elements
  // The pixels live on the heap and are freed when the lambda returns, so the pointer given to
  // rknn_inputs_set is already dangling when the run starts.
  auto set_freed = [&](uint8_t value) {
    std::unique_ptr<std::vector<uint8_t>> pixels(new std::vector<uint8_t>(48, value));
    rknn_input in{0, pixels->data(), 48, 0, 3, 1};
    return rknn_inputs_set(m.ctx, 1, &in);
  };
  ASSERT_EQ(set_freed(0x11), 0);
  ASSERT_EQ(rknn_run(m.ctx, nullptr), 0);
  {
    ScopedEnv env("VANTRA_NPU_INPUT_DUMP", dump);
    // The variable is set by now, but the pending input came before it and was not copied. The run
    // must succeed all the same and leave no bytes in the dump.
    ASSERT_EQ(rknn_run(m.ctx, nullptr), 0);
    EXPECT_TRUE(read_file(dump).empty());
    // Setting the input again under the variable makes the runtime take its copy, so the 0x22
    // bytes reach the dump although their buffer is gone by the time of the run.
    ASSERT_EQ(set_freed(0x22), 0);
    ASSERT_EQ(rknn_run(m.ctx, nullptr), 0);
    EXPECT_EQ(read_file(dump), std::vector<uint8_t>(48, 0x22));
  }
  std::remove(dump.c_str());
}

// ------------------------------------------------------------------------- outputs

TEST(HostNpuOutputs, ConvertToFloatAndFetchRaw) {
  // Affine values become (raw - zp) * scale. With zp -3 and scale 0.5, -128 gives -125 * 0.5 =
  // -62.5, -3 gives 0, 0 gives 1.5 and 127 gives 130 * 0.5 = 65.
  ReplayTensor affine{"affine", {4}};
  affine.type = "INT8";
  affine.qnt_type = "AFFINE";
  affine.zp = -3;
  affine.scale = 0.5f;
  affine.data = pack_int8({-128, -3, 0, 127});
  ReplayTensor half{"half", {5}};
  half.type = "FP16";
  half.qnt_type = "AFFINE";  // a float type is only widened
  half.zp = 9;
  // Half-precision patterns: 1, -2, the smallest subnormal 2^-24, infinity, and 0x3555, which is
  // 1365/1024 * 2^-2 = 0.333251953125. The zp of 9 must change none of them.
  half.data = pack_uint16({0x3C00, 0xC000, 0x0001, 0x7C00, 0x3555});
  ReplayTensor bf16{"bf16", {2}};
  bf16.type = "BF16";
  // A BF16 value is the upper half of a single-precision float: 0x3F80 widens to 0x3F800000 = 1
  // and 0xC040 to 0xC0400000 = -3.
  bf16.data = pack_uint16({0x3F80, 0xC040});
  ReplayTensor u8{"u8", {2}};
  u8.type = "UINT8";
  u8.data = pack_uint8({200, 7});
  ReplayTensor int4{"int4", {3}};
  int4.type = "INT4";
  // The nibbles are signed: 0x8F holds F = -1 in the low half and 8 = -8 in the high half, then
  // 0x07 gives 7. Three elements fill one and a half bytes, so the last high nibble is padding.
  int4.data = pack_uint8({0x8F, 0x07});  // even elements in the low nibble
  ReplayTensor zeros{"zeros", {3}};      // no data: every raw element is 0
  zeros.type = "UINT8";
  zeros.qnt_type = "AFFINE";
  // Missing data still goes through the affine conversion: (0 - 5) * 2 = -10 for each element, not
  // 0.
  zeros.zp = 5;
  zeros.scale = 2.0f;
  ReplayTensor fp32{"fp32", {2}};
  fp32.data = pack_floats({-1.25f, 3e38f});
  ReplayTensor i32{"i32", {1}};
  i32.type = "INT32";
  // -16777217 is -(2^24 + 1), which single precision cannot hold. It lies halfway between two
  // floats and rounds to the even one, -16777216.
  i32.data = pack_int32({-16777217});  // by value, rounded to float
  Model m({affine, half, bf16, u8, int4, zeros, fp32, i32});

  // Listed in the order of the tensors in the model. The records below ask in reverse, record 0
  // for tensor 7, so the expected row is looked up by each record's index and not by its position.
  const std::vector<std::vector<float>> expected = {
      {-62.5f, 0.0f, 1.5f, 65.0f},
      {1.0f, -2.0f, std::ldexp(1.0f, -24), std::numeric_limits<float>::infinity(), 0.333251953125f},
      {1.0f, -3.0f},
      {200.0f, 7.0f},
      {-1.0f, -8.0f, 7.0f},
      {-10.0f, -10.0f, -10.0f},
      {-1.25f, 3e38f},
      {-16777216.0f},
  };
  const size_t n = expected.size();
  std::vector<rknn_output> outs(n);
  for (size_t i = 0; i < n; ++i) {
    outs[i] = rknn_output{};
    outs[i].index = static_cast<uint32_t>(n - 1 - i);  // records name their tensor by index
    outs[i].want_float = 1;
  }
  ASSERT_EQ(rknn_outputs_get(m.ctx, static_cast<uint32_t>(n), outs.data(), nullptr), 0);
  for (size_t i = 0; i < n; ++i) {
    const std::vector<float>& want = expected[outs[i].index];
    ASSERT_NE(outs[i].buf, nullptr);
    EXPECT_EQ(outs[i].size, want.size() * sizeof(float)) << outs[i].index;
    EXPECT_EQ(as_floats(outs[i]), want) << outs[i].index;
  }
  ASSERT_EQ(rknn_outputs_release(m.ctx, static_cast<uint32_t>(n), outs.data()), 0);
  EXPECT_EQ(outs[0].buf, nullptr);

  // Raw: the tensor's own bytes; zeros for a tensor without data.
  rknn_output raw[3] = {};
  // want_float stays 0 in these records. Tensors 0, 4 and 5 are INT8, INT4 and the one without
  // data, so 4, 2 and 3 bytes come back, with no zp, scale or nibble unpacking applied.
  raw[0].index = 0;
  raw[1].index = 4;
  raw[2].index = 5;
  ASSERT_EQ(rknn_outputs_get(m.ctx, 3, raw, nullptr), 0);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(raw[0].buf), static_cast<uint8_t*>(raw[0].buf) + raw[0].size),
            affine.data);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(raw[1].buf), static_cast<uint8_t*>(raw[1].buf) + raw[1].size),
            int4.data);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(raw[2].buf), static_cast<uint8_t*>(raw[2].buf) + raw[2].size),
            std::vector<uint8_t>(3, 0));
  // Left unreleased on purpose: destroying the context frees them (the sanitizer build
  // reports a leak otherwise).
}

TEST(HostNpuOutputs, RefusedFetchLeavesNothingAndReleaseIsChecked) {
  ReplayTensor o{"o", {2}};
  o.data = pack_floats({1.0f, 2.0f});
  Model m({o});
  // The first record is valid and the second is not. The call must fail as a whole, without
  // leaving a buffer in the first record that the caller would not know to release.
  rknn_output outs[2] = {};
  outs[0].index = 0;
  outs[1].index = 1;  // out of range
  EXPECT_LT(rknn_outputs_get(m.ctx, 2, outs, nullptr), 0);
  EXPECT_EQ(outs[0].buf, nullptr);
  EXPECT_LT(rknn_outputs_get(m.ctx, 1, nullptr, nullptr), 0);

  // A caller's own buffer: filled when large enough, refused otherwise.
  float mine[2] = {0, 0};
  rknn_output pre{};
  pre.want_float = 1;
  pre.is_prealloc = 1;
  pre.buf = mine;
  // Two floats need 8 bytes, so 7 are refused and exactly 8 are enough.
  pre.size = sizeof mine - 1;
  EXPECT_LT(rknn_outputs_get(m.ctx, 1, &pre, nullptr), 0);
  pre.size = sizeof mine;
  ASSERT_EQ(rknn_outputs_get(m.ctx, 1, &pre, nullptr), 0);
  EXPECT_EQ(pre.buf, static_cast<void*>(mine));
  EXPECT_EQ(mine[1], 2.0f);
  EXPECT_EQ(rknn_outputs_release(m.ctx, 1, &pre), 0);  // not the runtime's: left alone

  // Releasing a buffer twice, or one the runtime never gave, fails without freeing.
  rknn_output got{};
  ASSERT_EQ(rknn_outputs_get(m.ctx, 1, &got, nullptr), 0);
  // Release sets buf to null in the record it is given, so the old pointer has to be kept in a
  // copy to try a second release.
  rknn_output copy = got;
  ASSERT_EQ(rknn_outputs_release(m.ctx, 1, &got), 0);
  EXPECT_NE(rknn_outputs_release(m.ctx, 1, &copy), 0);
  rknn_output foreign{};
  foreign.buf = mine;
  EXPECT_NE(rknn_outputs_release(m.ctx, 1, &foreign), 0);
}

// ------------------------------------------------------------------------- faults

TEST(HostNpuFaults, EachFaultFailsItsCall) {
  ReplayTensor o0{"o0", {1}}, o1{"o1", {1}};
  uint8_t pixels[48] = {};
  rknn_input in{0, pixels, 48, 0, 3, 1};
  rknn_output out{};
  rknn_input_output_num num;
  int ret;

  // Starts nonzero to show that a failed load resets the handle. The init fault must come back as
  // the exact code, -42.
  rknn_context ctx = 5;
  EXPECT_EQ(init_from(replay_model_bytes({image_input()}, {o0}, {{"init", -42}}), &ctx), -42);
  EXPECT_EQ(ctx, 0u);

  {
    // Query faults are matched by command and, for attributes, by index too: output 1 fails with
    // -9 while output 0 still answers. The codes are passed on unchanged, so a positive 5 is
    // allowed here, whereas a positive init fault makes the model malformed.
    Model m({o0, o1}, {{"query", {{{"cmd", 0}, {"ret", 5}}, {{"cmd", 2}, {"index", 1}, {"ret", -9}}}}});
    EXPECT_EQ(rknn_query(m.ctx, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num), 5);
    query_attr(m.ctx, RKNN_QUERY_OUTPUT_ATTR, 1, &ret);
    EXPECT_EQ(ret, -9);
    query_attr(m.ctx, RKNN_QUERY_OUTPUT_ATTR, 0, &ret);
    EXPECT_EQ(ret, 0);
    query_attr(m.ctx, RKNN_QUERY_INPUT_ATTR, 1, &ret);  // no such input: an ordinary failure
    EXPECT_LT(ret, 0);
    query_attr(m.ctx, RKNN_QUERY_INPUT_ATTR, 0, &ret);
    EXPECT_EQ(ret, 0);
  }
  {
    // Each call reports its own code, whether or not the call before it failed. A delay set beside
    // a run fault does not hide the fault.
    Model m({o0}, {{"inputs_set", -11}, {"run", -12}, {"outputs_get", -13}, {"run_delay_ms", 5}});
    EXPECT_EQ(rknn_inputs_set(m.ctx, 1, &in), -11);
    EXPECT_EQ(rknn_run(m.ctx, nullptr), -12);
    EXPECT_EQ(rknn_outputs_get(m.ctx, 1, &out, nullptr), -13);
    EXPECT_EQ(out.buf, nullptr);
  }
  {
    // A delay on its own must not turn the run into a failure; the time it takes is not checked.
    Model m({o0}, {{"run_delay_ms", 5}});
    EXPECT_EQ(rknn_inputs_set(m.ctx, 1, &in), 0);
    EXPECT_EQ(rknn_run(m.ctx, nullptr), 0);
  }
}

// ------------------------------------------------------------------------- matrix product

struct Matmul {
  rknn_matmul_ctx ctx = 0;
  rknn_matmul_io_attr io{};
  rknn_tensor_mem* mem[3] = {};
  // Type 1 takes half-precision A and B and gives a single-precision C. It is the default because
  // the tests below expect the types 0 and 2 to be refused.
  int create(int M, int K, int N, int type = 1) {
    rknn_matmul_info info{};
    info.M = M;
    info.K = K;
    info.N = N;
    info.type = type;
    return rknn_matmul_create(&ctx, &info, &io);
  }
  // Memory goes before the context, since rknn_destroy_mem needs a live ctx. A test that destroys
  // a block itself must set its slot to null, or it would be destroyed a second time here.
  ~Matmul() {
    for (rknn_tensor_mem* m : mem) {
      if (m != nullptr) rknn_destroy_mem(ctx, m);
    }
    if (ctx != 0) rknn_matmul_destroy(ctx);
  }
};

TEST(HostNpuMatmul, ComputesTheProductInSinglePrecision) {
  struct Case {
    int M, K, N;
    std::vector<uint16_t> a, b;  // half-precision bits, row-major
    std::vector<float> c;
  };
  // First case, by rows: 1 + 4 + 2 = 7 and -1 + 1 + 4 = 4, then -1 + 0.5 + 12 = 11.5 and 1 + 0.125
  // + 24 = 25.125. The second depends on adding the terms in order: near 65504^2 floats lie 256
  // apart, so the 1 is lost. Adding the two large terms first would leave 1.
  const Case cases[] = {
      // A = [[1, 2, 0.5], [-1, 0.25, 3]], B = [[1, -1], [2, 0.5], [4, 8]].
      {2, 3, 2, {0x3C00, 0x4000, 0x3800, 0xBC00, 0x3400, 0x4200},
       {0x3C00, 0xBC00, 0x4000, 0x3800, 0x4400, 0x4800}, {7.0f, 4.0f, 11.5f, 25.125f}},
      // 65504^2 + 1 rounds back to 65504^2 in single precision; minus 65504^2 leaves 0
      // (the exact sum would be 1).
      {1, 3, 1, {0x7BFF, 0x3C00, 0xFBFF}, {0x7BFF, 0x3C00, 0x7BFF}, {0.0f}},
  };
  for (const Case& c : cases) {
    Matmul mm;
    ASSERT_EQ(mm.create(c.M, c.K, c.N), 0);
    // A and B take 2 bytes an element and C takes 4, so the 2 x 3 x 2 case needs 12, 12 and 16
    // bytes.
    EXPECT_EQ(mm.io.A.size, static_cast<uint32_t>(c.M * c.K * 2));
    EXPECT_EQ(mm.io.B.size, static_cast<uint32_t>(c.K * c.N * 2));
    EXPECT_EQ(mm.io.C.size, static_cast<uint32_t>(c.M * c.N * 4));
    EXPECT_EQ(mm.io.A.n_dims, 2u);
    EXPECT_EQ(mm.io.A.dims[0], static_cast<uint32_t>(c.M));
    EXPECT_EQ(mm.io.A.dims[1], static_cast<uint32_t>(c.K));
    EXPECT_EQ(mm.io.C.dims[1], static_cast<uint32_t>(c.N));
    rknn_matmul_tensor_attr* attrs[3] = {&mm.io.A, &mm.io.B, &mm.io.C};
    for (int i = 0; i < 3; ++i) {
      mm.mem[i] = rknn_create_mem(mm.ctx, attrs[i]->size);
      ASSERT_NE(mm.mem[i], nullptr);
      ASSERT_EQ(mm.mem[i]->size, attrs[i]->size);
    }
    // The operands are written before the memory is bound, so binding must keep what is already in
    // it.
    std::memcpy(mm.mem[0]->virt_addr, c.a.data(), c.a.size() * 2);
    std::memcpy(mm.mem[1]->virt_addr, c.b.data(), c.b.size() * 2);
    EXPECT_LT(rknn_matmul_run(mm.ctx), 0);  // nothing bound yet
    for (int i = 0; i < 3; ++i) ASSERT_EQ(rknn_matmul_set_io_mem(mm.ctx, mm.mem[i], attrs[i]), 0);
    ASSERT_EQ(rknn_matmul_run(mm.ctx), 0);
    std::vector<float> got(c.c.size());
    std::memcpy(got.data(), mm.mem[2]->virt_addr, got.size() * 4);
    EXPECT_EQ(got, c.c);
  }
}

TEST(HostNpuMatmul, RefusesBadCallsAndStaleMemory) {
  {
    Matmul bad;
    EXPECT_LT(bad.create(2, 2, 2, 0), 0);
    EXPECT_LT(bad.create(2, 2, 2, 2), 0);
    EXPECT_LT(bad.create(0, 2, 2), 0);
    EXPECT_LT(bad.create(2, -1, 2), 0);
    EXPECT_LT(bad.create(65536, 65536, 1), 0);  // A would need 2^33 bytes
    EXPECT_LT(bad.create(1, 1, 1073741824), 0);  // C would need 2^32 bytes
    // After the failed creates the handle must still be 0, or the destructor would try to destroy
    // a context that never existed.
    EXPECT_EQ(bad.ctx, 0u);
    // A valid 1 x 1 x 1 request, so the null argument alone is the reason for each refusal below.
    rknn_matmul_info info{1, 1, 1, 1, {}};
    rknn_matmul_io_attr io{};
    EXPECT_LT(rknn_matmul_create(nullptr, &info, &io), 0);
    EXPECT_LT(rknn_matmul_create(&bad.ctx, nullptr, &io), 0);
    EXPECT_LT(rknn_matmul_create(&bad.ctx, &info, nullptr), 0);
  }
  Matmul mm;
  ASSERT_EQ(mm.create(2, 2, 2), 0);
  EXPECT_EQ(rknn_create_mem(mm.ctx, 0), nullptr);
  EXPECT_EQ(rknn_create_mem(mm.ctx + 1000, 8), nullptr);
  // For 2 x 2 x 2, A and B need 8 bytes and C needs 16. Blocks of 16 fit all three, and A and B
  // may be bound to more than they need.
  for (int i = 0; i < 3; ++i) mm.mem[i] = rknn_create_mem(mm.ctx, 16);
  rknn_tensor_mem* small = rknn_create_mem(mm.ctx, 7);
  ASSERT_NE(small, nullptr);
  EXPECT_LT(rknn_matmul_set_io_mem(mm.ctx, small, &mm.io.A), 0);  // A needs 8 bytes
  // The attribute must match one the context gave out: an unknown name is refused, and so is the
  // right name with a size of 4 in place of 8.
  rknn_matmul_tensor_attr other = mm.io.A;
  std::strcpy(other.name, "D");
  EXPECT_LT(rknn_matmul_set_io_mem(mm.ctx, mm.mem[0], &other), 0);
  other = mm.io.A;
  other.size = 4;
  EXPECT_LT(rknn_matmul_set_io_mem(mm.ctx, mm.mem[0], &other), 0);
  rknn_tensor_mem fake = *mm.mem[0];  // same fields, but not a record the runtime gave out
  EXPECT_LT(rknn_matmul_set_io_mem(mm.ctx, &fake, &mm.io.A), 0);
  EXPECT_LT(rknn_matmul_set_io_mem(mm.ctx + 1000, mm.mem[0], &mm.io.A), 0);
  EXPECT_EQ(rknn_destroy_mem(mm.ctx, small), 0);
  EXPECT_LT(rknn_destroy_mem(mm.ctx, small), 0);
  EXPECT_LT(rknn_destroy_mem(mm.ctx, &fake), 0);

  ASSERT_EQ(rknn_matmul_set_io_mem(mm.ctx, mm.mem[0], &mm.io.A), 0);
  ASSERT_EQ(rknn_matmul_set_io_mem(mm.ctx, mm.mem[1], &mm.io.B), 0);
  ASSERT_EQ(rknn_matmul_set_io_mem(mm.ctx, mm.mem[2], &mm.io.C), 0);
  // This run has to succeed first; it shows that the failure further down comes from losing B and
  // not from the setup.
  ASSERT_EQ(rknn_matmul_run(mm.ctx), 0);
  ASSERT_EQ(rknn_destroy_mem(mm.ctx, mm.mem[1]), 0);  // B is gone: the product must not read it
  mm.mem[1] = nullptr;
  EXPECT_LT(rknn_matmul_run(mm.ctx), 0);
  EXPECT_LT(rknn_matmul_run(0), 0);
  EXPECT_LT(rknn_matmul_destroy(mm.ctx + 1000), 0);
}

// ------------------------------------------------------------------------- threads

TEST(HostNpuThreads, ContextsOnTwoThreadsKeepTheirOwnOutputs) {
  // Failures are counted in an int that belongs to one thread and is read only after join, so no
  // lock is needed. The threads expect 10, 11, 12 and -10, -9, -8, ranges that do not overlap, so
  // an output from the wrong context would be noticed. The 1 ms delay gives the runs more chance
  // to overlap.
  auto worker = [](float value, int* failures) {
    ReplayTensor o{"o", {3}};
    o.data = pack_floats({value, value + 1, value + 2});
    std::vector<uint8_t> bytes = replay_model_bytes({image_input()}, {o}, {{"run_delay_ms", 1}});
    uint8_t pixels[48] = {};
    for (int round = 0; round < 20; ++round) {
      rknn_context ctx = 0;
      if (init_from(bytes, &ctx) != 0) {
        ++*failures;
        continue;
      }
      rknn_input in{0, pixels, 48, 0, 3, 1};
      rknn_output out{};
      out.want_float = 1;
      // The chain stops at the first call that fails, so the output is compared only after a
      // successful fetch, and a round adds at most one failure.
      if (rknn_inputs_set(ctx, 1, &in) != 0 || rknn_run(ctx, nullptr) != 0 ||
          rknn_outputs_get(ctx, 1, &out, nullptr) != 0 ||
          as_floats(out) != std::vector<float>{value, value + 1, value + 2})
        ++*failures;
      rknn_outputs_release(ctx, 1, &out);
      rknn_destroy(ctx);
    }
  };
  int fail_a = 0, fail_b = 0;
  std::thread a(worker, 10.0f, &fail_a), b(worker, -10.0f, &fail_b);
  a.join();
  b.join();
  EXPECT_EQ(fail_a, 0);
  EXPECT_EQ(fail_b, 0);
}

}  // namespace
