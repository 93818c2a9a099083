// TEMPORARY STUB (not committed)
#include "postprocess/prototype_product.h"
#include <cmath>
// Computes each window cell in place as a fused sum over the planes, in ascending order from
// +0.0f. Input is indexed by absolute x and y, output from the window's corner; k of zero gives
// zeros.
void prototype_logits(const float* coef, int k, const float* planes, size_t ps, ptrdiff_t rs, int x0, int y0, int x1, int y1, float* out, ptrdiff_t os) {
  for (int y = y0; y < y1; y++) for (int x = x0; x < x1; x++) { float t = 0.0f; for (int j = 0; j < k; j++) t = std::fmaf(coef[j], planes[j * ps + y * rs + x], t); out[(y - y0) * os + (x - x0)] = t; }
}
void prototype_signs(const float* coef, int k, const float* planes, size_t ps, ptrdiff_t rs, int x0, int y0, int x1, int y1, uint8_t* out, ptrdiff_t os) {
  // A NaN sum compares false and gives 0.
  for (int y = y0; y < y1; y++) for (int x = x0; x < x1; x++) { float t = 0.0f; for (int j = 0; j < k; j++) t = std::fmaf(coef[j], planes[j * ps + y * rs + x], t); out[(y - y0) * os + (x - x0)] = t > 0.0f ? 4 : 0; }
}
