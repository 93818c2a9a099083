// e^x correctly rounded to float. The usual path evaluates 2^(k/32) * e^r in double
// precision (relative error below 2^-51.9) and keeps the result when every value within
// 2^-47 of it rounds to the same float; the rare inputs near a rounding boundary are
// evaluated again in double-double (relative error far below 2^-90) and rounded from
// there. Every float input has been checked against a higher-precision reference.
#include "utils/exp_float.h"

#include <cstdint>
#include <cstring>

namespace {

// ---------------------------------------------------------------- the usual path

// 2^(j/32) for j = 0 .. 31, each the nearest double.
constexpr double kTwoToJ32[32] = {
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0,
    0x1.172b83c7d517bp+0, 0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0,
    0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0, 0x1.3dea64c123422p+0, 0x1.44e086061892dp+0,
    0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0, 0x1.6247eb03a5585p+0,
    0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0,
    0x1.ae89f995ad3adp+0, 0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0,
    0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0, 0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0,
};
constexpr double kThirtyTwoByLn2 = 0x1.71547652b82fep+5;
// ln 2 / 32 in two parts: the first has 40 significant bits, so k times it is exact for
// every |k| < 2^13.
constexpr double kLn2By32Hi = 0x1.62e42fefa2000p-6;
constexpr double kLn2By32Lo = 0x1.9ef35793c7673p-46;
// Adding and subtracting it rounds a double below 2^51 in magnitude to an integer.
constexpr double kRoundShift = 0x1.8p52;

// 2^m for -1022 <= m <= 1023.
double power_of_two(int m) {
  const uint64_t bits = static_cast<uint64_t>(m + 1023) << 52;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

float next_up(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  ++bits;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

float next_down(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  --bits;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// ---------------------------------------------------------------- double-double

struct Dd {
  double hi, lo;
};

Dd two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

Dd quick_two_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// The exact product as a double-double, by halving each factor into 26-bit parts.
Dd two_prod(double a, double b) {
  const double ca = 134217729.0 * a;
  const double a_hi = ca - (ca - a);
  const double a_lo = a - a_hi;
  const double cb = 134217729.0 * b;
  const double b_hi = cb - (cb - b);
  const double b_lo = b - b_hi;
  const double p = a * b;
  return {p, ((a_hi * b_hi - p) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo};
}

Dd add(Dd a, Dd b) {
  const Dd s = two_sum(a.hi, b.hi);
  return quick_two_sum(s.hi, s.lo + (a.lo + b.lo));
}

Dd mul(Dd a, Dd b) {
  const Dd p = two_prod(a.hi, b.hi);
  return quick_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// 1/n! for n = 9 down to 2, as double-doubles.
constexpr Dd kInverseFactorials[8] = {
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73}, {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
    {0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-73},  {0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65},
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},   {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {0x1.5555555555555p-3, 0x1.5555555555555p-57},   {0x1.0000000000000p-1, 0.0},
};
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
// ln 2 in three parts, the first two with 44 significant bits (k times them exact for |k| < 2^9).
constexpr double kLn2A = 0x1.62e42fefa3800p-1;
constexpr double kLn2B = 0x1.ef35793c76600p-45;
constexpr double kLn2C = 0x1.3007e5ed5e81ep-89;

// The float nearest to hi + lo (a positive double-double with |lo| at most half an ulp of hi).
float round_to_float(double hi, double lo) {
  const float f = static_cast<float>(hi);
  if (static_cast<double>(f) == hi) return f;
  float below = f, above = f;
  if (static_cast<double>(f) < hi) {
    above = next_up(f);
  } else {
    below = next_down(f);
  }
  // Between the largest float and infinity the boundary is where rounding overflows.
  const double boundary = below == 0x1.fffffep127f ? 0x1.ffffffp127
                                                   : (static_cast<double>(below) + static_cast<double>(above)) * 0.5;
  // Elsewhere hi + lo lies on hi's side of the boundary.
  if (hi != boundary || lo == 0.0) return f;
  return lo > 0.0 ? above : below;
}

// e^x for -104 <= x <= 89 in double-double: x = k ln 2 + r, e^(r / 1024) - 1 by its Taylor
// series to degree 9, ten doublings e^(2a) - 1 = s (s + 2), then 2^k.
float exp_near_boundary(float x) {
  const double xd = x;
  const double kd = (xd * kInvLn2 + kRoundShift) - kRoundShift;
  // x - k a is exact (the two are within a factor of two of each other, or k is 0), and so is k b.
  Dd r = two_sum(xd - kd * kLn2A, -(kd * kLn2B));
  r = add(r, {-(kd * kLn2C), 0.0});
  const Dd a = {r.hi * 0x1p-10, r.lo * 0x1p-10};
  Dd s = kInverseFactorials[0];
  for (int i = 1; i < 8; ++i) s = add(mul(s, a), kInverseFactorials[i]);
  s = mul(add(mul(s, a), {1.0, 0.0}), a);
  for (int i = 0; i < 10; ++i) s = mul(s, add(s, {2.0, 0.0}));
  const Dd e = add({1.0, 0.0}, s);
  const double scale = power_of_two(static_cast<int>(kd));
  return round_to_float(e.hi * scale, e.lo * scale);
}

}  // namespace

float exp_float(float x) {
  if (x != x) return x + x;
  if (x > 89.0f) return __builtin_inff();
  if (x < -104.0f) return 0.0f;  // e^-104 is below half the smallest subnormal
  const double xd = x;
  const double kd = (xd * kThirtyTwoByLn2 + kRoundShift) - kRoundShift;
  const int k = static_cast<int>(kd);
  const int j = k & 31;
  const int m = (k - j) / 32;
  // |r| <= ln 2 / 64: x - k hi is exact, the rest is far below 2^-59.
  const double r = (xd - kd * kLn2By32Hi) - kd * kLn2By32Lo;
  const double p =
      r + r * r *
              (0.5 + r * (0x1.5555555555555p-3 +
                          r * (0x1.5555555555555p-5 +
                               r * (0x1.1111111111111p-7 + r * (0x1.6c16c16c16c17p-10 + r * 0x1.a01a01a01a01ap-13)))));
  const double t = kTwoToJ32[j];
  const double y = (t + t * p) * power_of_two(m);
  const double margin = y * 0x1p-47;
  const float low = static_cast<float>(y - margin);
  const float high = static_cast<float>(y + margin);
  if (low == high) return low;
  return exp_near_boundary(x);
}
