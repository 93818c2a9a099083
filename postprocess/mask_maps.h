// The mask maps the decoders build: coefficient products over the prototype planes and
// bilinear resizes of map stacks (the exported matmul_by_cpu_* and resize_by_opencv_* call
// these).
#ifndef VANTRA_POSTPROCESS_MASK_MAPS_H
#define VANTRA_POSTPROCESS_MASK_MAPS_H

#include <cstdint>

// Row i of out (cells values) is 4 where the fused product of coefficient row i (k values of
// coef) with the k prototype planes (cells values each, one after another) is > 0, else 0
// (NaN gives 0). rows <= 0 or cells <= 0 writes nothing; k <= 0 gives zeros.
void coefficient_signs(const float* coef, const float* prototypes, uint8_t* out, int rows, int k, int cells);

// The same products as floats (k <= 0 gives +0.0f).
void coefficient_logits(const float* coef, const float* prototypes, float* out, int rows, int k, int cells);

// Bilinear resize of each of count maps (input_width x input_height, one after another) to
// target_width x target_height with the portable kernels of postprocess/bilinear.h. Empty
// sizes write nothing; sizes the kernels refuse (too large) leave every output map all zero.
void resize_maps_u8(const uint8_t* input, int input_width, int input_height, int count, uint8_t* output,
                    int target_width, int target_height);
void resize_maps_f32(const float* input, int input_width, int input_height, int count, float* output,
                     int target_width, int target_height);

#endif  // VANTRA_POSTPROCESS_MASK_MAPS_H
