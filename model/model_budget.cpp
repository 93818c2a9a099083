// The limits of what a model file may make the library allocate, checked when the model is
// loaded: input sides, anchor positions, output bytes and the decoders' working memory.
#include "model/model_budget.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/tensor_codes.h"
#include "postprocess/output_geometry.h"
#include "postprocess/postprocess.h"
#include "utils/log.h"
#include "vantra.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr int kThirteenOutputs = 13;
constexpr int kBranches = 3;

// Product of an attribute's dimensions in 64 bits, saturating instead of wrapping.
uint64_t dims_product(const rknn_tensor_attr& attr) {
  const uint32_t n = attr.n_dims < 16 ? attr.n_dims : 16;
  uint64_t p = 1;
  for (uint32_t i = 0; i < n; ++i) {
    if (attr.dims[i] != 0 && p > UINT64_MAX / attr.dims[i]) return UINT64_MAX;
    p *= attr.dims[i];
  }
  return p;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::string dims_text(const rknn_tensor_attr& attr) {
  std::string text = "[";
  const uint32_t n = attr.n_dims < 16 ? attr.n_dims : 16;
  for (uint32_t i = 0; i < n; ++i) text += (i ? ", " : "") + std::to_string(attr.dims[i]);
  return text + "]";
}

// Anchor positions of the two-output layout: candidate elements over values per position.
uint64_t two_output_positions(const rknn_app_context_t* ctx, const output_geometry& g) {
  const uint64_t channels = 4 + static_cast<uint64_t>(g.classes) + static_cast<uint64_t>(g.proto_channels);
  return dims_product(ctx->output_attrs[0]) / channels;
}

// Grid cells of the thirteen-output layout's three branches (their box distributions).
uint64_t thirteen_output_cells(const rknn_app_context_t* ctx) {
  uint64_t cells = 0;
  for (int b = 0; b < kBranches; ++b) {
    const rknn_tensor_attr& box = ctx->output_attrs[4 * b];
    cells += static_cast<uint64_t>(box.dims[2]) * box.dims[3];
  }
  return cells;
}

// Working memory of a two-output decode, at most: the best class of every position, the
// candidate set (box, score, class, position, coefficients, order and mask cache per
// candidate), the prototypes as float planes, two logit maps at prototype resolution and
// the model-size maps of the mask paths.
uint64_t two_output_decode_bytes(const output_geometry& g, uint64_t positions, uint64_t model_area) {
  const uint64_t per_position = 8 + 40 + 4 * static_cast<uint64_t>(g.proto_channels);
  const uint64_t proto_area = static_cast<uint64_t>(g.proto_height) * static_cast<uint64_t>(g.proto_width);
  uint64_t bytes = saturating_mul(positions, per_position);
  bytes = saturating_add(bytes, saturating_mul(proto_area, 4 * static_cast<uint64_t>(g.proto_channels) + 8));
  return saturating_add(bytes, 16 * model_area);
}

// The same for a thirteen-output decode: candidates of every cell as the arrays grow
// (up to twice their size while they move), the prototypes, and the maps of the kept
// objects at prototype and model resolution.
uint64_t thirteen_output_decode_bytes(uint64_t cells, uint64_t model_area) {
  const uint64_t per_cell = 3 * (4 * (4 + 1 + 1 + PROTO_CHANNEL)) + 8;
  const uint64_t proto = 2 * 4 * static_cast<uint64_t>(PROTO_CHANNEL) * PROTO_HEIGHT * PROTO_WIDTH;
  const uint64_t maps = static_cast<uint64_t>(OBJ_NUMB_MAX_SIZE) * PROTO_HEIGHT * PROTO_WIDTH;
  return saturating_add(saturating_add(saturating_mul(cells, per_cell), proto + maps),
                        saturating_mul(model_area, OBJ_NUMB_MAX_SIZE + 16));
}

int over_output_budget(const char* what, uint64_t bytes, uint64_t budget) {
  log_printf("%s %llu bytes, over the output budget of %llu bytes (%s=%llu)\n", what,
             static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(budget),
             VANTRA_MAX_OUTPUT_MB_ENV, static_cast<unsigned long long>(budget / kMiB));
  return -1;
}

int over_positions(const char* what, uint64_t positions) {
  log_printf("model has %llu %s, over the limit of %d\n", static_cast<unsigned long long>(positions), what,
             VANTRA_MAX_POSITIONS);
  return -1;
}

}  // namespace

uint64_t model_output_budget() {
  const char* env = std::getenv(VANTRA_MAX_OUTPUT_MB_ENV);
  if (env != nullptr && env[0] >= '0' && env[0] <= '9') {
    char* end = nullptr;
    errno = 0;
    const unsigned long long mb = std::strtoull(env, &end, 10);
    if (errno == 0 && *end == '\0' && mb > 0 && mb <= UINT64_MAX / kMiB) return mb * kMiB;
  }
  return static_cast<uint64_t>(VANTRA_MAX_OUTPUT_MB_DEFAULT) * kMiB;
}

uint64_t model_output_bytes(const rknn_app_context_t* app_ctx) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < app_ctx->io_num.n_output; ++i) {
    const rknn_tensor_attr& attr = app_ctx->output_attrs[i];
    const uint64_t elems = dims_product(attr);
    uint64_t bytes = app_ctx->is_quant ? tensor_bytes(static_cast<int>(attr.type), elems) : saturating_mul(elems, 4);
    if (elems == UINT64_MAX) bytes = UINT64_MAX;
    if (app_ctx->is_quant && attr.size > bytes) bytes = attr.size;
    total = saturating_add(total, bytes);
  }
  return total;
}

int check_model_budget(const rknn_app_context_t* app_ctx) {
  const int w = app_ctx->model_width;
  const int h = app_ctx->model_height;
  if (w < 1 || h < 1 || w > VANTRA_MAX_MODEL_SIDE || h > VANTRA_MAX_MODEL_SIDE) {
    log_printf("model input %dx%d is outside the limit of 1 to %d pixels a side\n", w, h, VANTRA_MAX_MODEL_SIDE);
    return -1;
  }
  const uint64_t budget = model_output_budget();
  const uint64_t outputs = model_output_bytes(app_ctx);
  if (outputs > budget) return over_output_budget("model outputs need", outputs, budget);

  const uint64_t model_area = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  uint64_t decode = 0;
  output_geometry g;
  if (two_output_geometry(app_ctx, &g)) {
    const uint64_t positions = two_output_positions(app_ctx, g);
    if (positions > VANTRA_MAX_POSITIONS) return over_positions("anchor positions", positions);
    decode = two_output_decode_bytes(g, positions, model_area);
  } else if (thirteen_output_geometry(app_ctx, &g)) {
    const uint64_t cells = thirteen_output_cells(app_ctx);
    if (cells > VANTRA_MAX_POSITIONS) return over_positions("grid cells", cells);
    decode = thirteen_output_decode_bytes(cells, model_area);
  }
  if (decode > budget) return over_output_budget("decoding the model's outputs needs", decode, budget);
  return 0;
}

void report_unrecognised_layout(const rknn_app_context_t* app_ctx) {
  const uint32_t n = app_ctx->io_num.n_output;
  output_geometry g;
  if (two_output_geometry(app_ctx, &g)) {
    // Heads of strides 8, 16 and 32 over the input: the positions of every real model.
    uint64_t expected = 0;
    for (int stride = 8; stride <= 32; stride *= 2) {
      expected += static_cast<uint64_t>(app_ctx->model_width / stride) * (app_ctx->model_height / stride);
    }
    const uint64_t positions = two_output_positions(app_ctx, g);
    if (positions != expected) {
      log_printf("model has %llu anchor positions (%d classes, %d coefficients) where a %dx%d input with strides "
                 "8, 16 and 32 has %llu: its boxes may be misread\n",
                 static_cast<unsigned long long>(positions), g.classes, g.proto_channels, app_ctx->model_width,
                 app_ctx->model_height, static_cast<unsigned long long>(expected));
    }
    return;
  }
  if (thirteen_output_geometry(app_ctx, &g)) return;
  if (n == 2) {
    log_printf("model outputs %s and %s are not the two-output layout (prototypes of 2 to 256 channels, "
               "candidates of 4 box values, 1 to 80 classes and one coefficient per prototype channel): "
               "no objects will be found\n",
               dims_text(app_ctx->output_attrs[0]).c_str(), dims_text(app_ctx->output_attrs[1]).c_str());
  } else if (n >= static_cast<uint32_t>(kThirteenOutputs)) {
    log_printf("model outputs are not the thirteen-output layout (three branches of box distributions, 80 class "
               "scores, score sums and 32 coefficients, prototypes [1, 32, 160, 160]): no objects will be found\n");
  } else {
    log_printf("model outputs: %u, neither 2 nor 13: no objects will be found\n", static_cast<unsigned>(n));
  }
}
