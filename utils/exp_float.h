// The library's own single-precision exponential: the same bits on every architecture.
#ifndef VANTRA_UTILS_EXP_FLOAT_H
#define VANTRA_UTILS_EXP_FLOAT_H

// e^x rounded to the nearest float, for every float x: overflow gives +inf, tiny results
// go through the subnormals to +0, -inf gives +0, NaN gives NaN (quieted, payload and sign
// kept). IEEE additions, multiplications and conversions only, no library call.
float exp_float(float x);

#endif  // VANTRA_UTILS_EXP_FLOAT_H
