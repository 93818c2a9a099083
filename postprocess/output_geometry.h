// What the decoders make of a loaded model's outputs, read from the tensor attributes
// alone: which layout takes them, the class count and the prototype size.
#ifndef VANTRA_POSTPROCESS_OUTPUT_GEOMETRY_H
#define VANTRA_POSTPROCESS_OUTPUT_GEOMETRY_H

#include <cstdint>
#include <vector>

#include "model/app_context.h"
#include "rknn_api.h"

struct output_geometry {
  int layout = 0;  // 2 or 13: the decoder that takes the outputs; 0: none does
  int classes = 0;
  int proto_channels = 0;
  int proto_height = 0;
  int proto_width = 0;
};

// The geometry of a loaded model, as decode_outputs would decode it: the two-output decoder
// first, then the thirteen-output one. All zero when neither takes the outputs.
output_geometry model_output_geometry(const rknn_app_context_t* app_ctx);

// The decoders' own checks, each true with *geometry filled when its layout takes the
// attributes of the model's outputs (fetched buffers assumed to be as the attributes say).
bool two_output_geometry(const rknn_app_context_t* app_ctx, output_geometry* geometry);
bool thirteen_output_geometry(const rknn_app_context_t* app_ctx, output_geometry* geometry);

// Output buffers that stand for what the runtime would fetch, for checks that only look at
// whether a buffer is there and how large it may be: n of them, none to be read.
std::vector<rknn_output> stand_in_outputs(uint32_t n);

#endif  // VANTRA_POSTPROCESS_OUTPUT_GEOMETRY_H
