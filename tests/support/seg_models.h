// Seeded segmentation models of either output layout, as replay models: objects placed at
// random (or on a grid, for benchmarks), smooth random prototypes, any element type.
#ifndef VANTRA_TESTS_SUPPORT_SEG_MODELS_H
#define VANTRA_TESTS_SUPPORT_SEG_MODELS_H

#include <cstdint>
#include <string>
#include <vector>

struct SegModelSpec {
  bool thirteen = false;       // thirteen-output layout, else two-output
  std::string type = "FP32";   // "FP32", "FP16" or "INT8" (affine-quantized)
  int model_w = 640;
  int model_h = 640;
  int objects = 32;            // candidates placed above the confidence threshold
  float min_box = 13.0f;       // box sides, model-input pixels
  float max_box = 100.0f;
  bool grid = false;           // objects on a grid of cells, not overlapping
  float outside = 0.1f;        // how far past the input's border centres may lie (fraction)
  float empty_masks = 0.1f;    // share of objects whose coefficients are all 0
  float twins = 0.0f;          // share of objects with an overlapping twin of another class
  float grid_top = 0.0f;       // rows of the input the grid covers (fractions of its height)
  float grid_bottom = 1.0f;
  float mask_bias = 0.0f;      // added through a constant prototype: > 0 fills more of each box
  // Two-output layout only.
  int classes = 80;
  int mask_channels = 32;
  int proto_w = 160;
  int proto_h = 160;
  bool channel_major = true;   // candidates [1, C, N], else [1, N, C]
  bool proto_planar = true;    // prototypes [1, M, H, W], else [1, H, W, M]
  int extra_positions = 200;   // positions below the threshold
  uint32_t seed = 1;
};

// Writes the model to `path`; false when it cannot be written.
bool write_seg_model(const std::string& path, const SegModelSpec& params);

// Hostile models, for the decoders' time bounds.
// Two-output, `side` x `side` input: `count` boxes of 1.5 pixels a side, 2 pixels apart, none
// overlapping enough to suppress another (count up to (side / 2) squared).
bool write_tiny_boxes_model(const std::string& path, int count, int side = 640);
// Thirteen-output, `input_side` (default: grid) square input with branch grids of grid,
// grid/2 and grid/4 cells: no data at all (every element 0) and zero point -128, so that
// every cell passes with the same score. About 1.6 KB.
bool write_flat_thirteen_model(const std::string& path, int grid, int input_side = 0);

// A two-output model without data: every element is 0 as stored, so each reads as
// (0 - zp) x scale. A few hundred bytes, whatever sizes it declares.
struct DatalessTwoOutput {
  int input_w = 640;
  int input_h = 640;
  std::vector<int64_t> candidates = {1, 116, 8400};
  std::vector<int64_t> prototypes = {1, 32, 160, 160};
  std::string type = "INT8";  // 8-bit types are affine-quantised
  int zp = 0;
  float scale = 1.0f;
};
bool write_dataless_two_output_model(const std::string& path, const DatalessTwoOutput& params);

#endif  // VANTRA_TESTS_SUPPORT_SEG_MODELS_H
