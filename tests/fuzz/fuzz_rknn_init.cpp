// libFuzzer target: any bytes handed to rknn_init must give a status, never a crash; a
// model that loads is then queried and its outputs fetched and released.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rknn_api.h"

namespace {

// Outputs beyond this are not fetched: a valid model may declare gigabytes of zeros.
constexpr uint32_t kMaxFetchBytes = 1u << 20;

void exercise(rknn_context ctx) {
  rknn_input_output_num num{};
  if (rknn_query(ctx, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num) != 0) return;
  for (uint32_t i = 0; i < num.n_input && i < 8; ++i) {
    rknn_tensor_attr attr{};
    attr.index = i;
    rknn_query(ctx, RKNN_QUERY_INPUT_ATTR, &attr, sizeof attr);
  }
  std::vector<rknn_output> outs;
  for (uint32_t i = 0; i < num.n_output && i < 16; ++i) {
    rknn_tensor_attr attr{};
    attr.index = i;
    if (rknn_query(ctx, RKNN_QUERY_OUTPUT_ATTR, &attr, sizeof attr) != 0) continue;
    if (attr.size > kMaxFetchBytes || attr.n_elems > kMaxFetchBytes / 4) continue;
    rknn_output out{};
    out.index = i;
    out.want_float = static_cast<uint8_t>(i % 2);
    outs.push_back(out);
  }
  // rknn_run is left out: a model may ask for a long delay.
  if (!outs.empty() &&
      rknn_outputs_get(ctx, static_cast<uint32_t>(outs.size()), outs.data(), nullptr) == 0) {
    rknn_outputs_release(ctx, static_cast<uint32_t>(outs.size()), outs.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  std::vector<uint8_t> model(data, data + size);  // rknn_init takes a writable pointer
  rknn_context ctx = 0;
  if (rknn_init(&ctx, model.empty() ? nullptr : model.data(), static_cast<uint32_t>(size), 0,
                nullptr) == 0) {
    exercise(ctx);
    rknn_destroy(ctx);
  }
  return 0;
}
