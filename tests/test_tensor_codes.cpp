// The library's tensor codes against the host NPU runtime, which keeps its own: each code's
// name loads as that code, queried with the library's commands, and a tensor of each type
// takes the bytes the library counts for it.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/tensor_codes.h"
#include "rknn_api.h"
#include "support/replay_model.h"

namespace {

TEST(TensorCodes, NamesCodesAndSizesAgreeWithTheHostRuntime) {
  // One output of each type, three elements (an odd count, so INT4 rounds up), with the
  // layouts and quantisations cycled through alongside.
  constexpr int kTypes = kTensorTypeBf16 + 1;
  constexpr int kFormats = kTensorFormatUndefined + 1;
  constexpr int kQnts = kTensorQntAffine + 1;
  std::vector<ReplayTensor> outputs;
  for (int type = 0; type < kTypes; ++type) {
    ASSERT_NE(tensor_type_name(type), nullptr) << type;
    ReplayTensor t{"out" + std::to_string(type), {3}, tensor_type_name(type)};
    t.fmt = tensor_format_name(type % kFormats);
    t.qnt_type = tensor_qnt_name(type % kQnts);
    outputs.push_back(t);
  }
  ReplayTensor input{"images", {1, 2, 2, 3}, tensor_type_name(kTensorTypeUint8)};
  std::vector<uint8_t> model = replay_model_bytes({input}, outputs);

  rknn_context ctx = 0;
  ASSERT_EQ(rknn_init(&ctx, model.data(), static_cast<uint32_t>(model.size()), 0, nullptr), 0);
  rknn_input_output_num io;
  std::memset(&io, 0, sizeof io);
  ASSERT_EQ(rknn_query(ctx, kQueryInOutNum, &io, sizeof io), 0);
  EXPECT_EQ(io.n_input, 1u);
  ASSERT_EQ(io.n_output, static_cast<uint32_t>(kTypes));

  rknn_tensor_attr attr;
  std::memset(&attr, 0, sizeof attr);
  ASSERT_EQ(rknn_query(ctx, kQueryInputAttr, &attr, sizeof attr), 0);
  EXPECT_STREQ(attr.name, "images");
  EXPECT_EQ(static_cast<int>(attr.type), kTensorTypeUint8);
  for (int type = 0; type < kTypes; ++type) {
    std::memset(&attr, 0, sizeof attr);
    attr.index = static_cast<uint32_t>(type);
    ASSERT_EQ(rknn_query(ctx, kQueryOutputAttr, &attr, sizeof attr), 0) << type;
    EXPECT_EQ(static_cast<int>(attr.type), type) << tensor_type_name(type);
    EXPECT_EQ(static_cast<int>(attr.fmt), type % kFormats) << tensor_type_name(type);
    EXPECT_EQ(static_cast<int>(attr.qnt_type), type % kQnts) << tensor_type_name(type);
    EXPECT_EQ(attr.size, tensor_bytes(type, 3)) << tensor_type_name(type);
  }
  rknn_destroy(ctx);
}

}  // namespace
