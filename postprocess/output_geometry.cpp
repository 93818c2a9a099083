// The geometry of a model's outputs as the decoder entry sees them, and the stand-in output
// buffers the decoders' checks are run on.
#include "postprocess/output_geometry.h"

#include <cstdint>

namespace {

// The address every stand-in buffer carries; nothing is ever read from it.
uint8_t stand_in_byte;

}  // namespace

std::vector<rknn_output> stand_in_outputs(uint32_t n) {
  std::vector<rknn_output> outputs(n);
  for (uint32_t i = 0; i < n; ++i) {
    outputs[i] = rknn_output{};
    outputs[i].index = i;
    outputs[i].buf = &stand_in_byte;
    outputs[i].size = UINT32_MAX;
  }
  return outputs;
}

output_geometry model_output_geometry(const rknn_app_context_t* app_ctx) {
  output_geometry geometry;
  if (app_ctx == nullptr) return geometry;
  // The order of the decoder entry: the two-output layout is offered the outputs first.
  if (two_output_geometry(app_ctx, &geometry)) return geometry;
  geometry = output_geometry{};
  if (thirteen_output_geometry(app_ctx, &geometry)) return geometry;
  return output_geometry{};
}
