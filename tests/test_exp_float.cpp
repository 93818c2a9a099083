// exp_float: the edges of its range, and seeded random inputs checked against a wider
// reference and hashed; the hash is the same on every architecture. Every float input is
// checked by exp-float-check (tests/exp_float_check.cpp), run by hand.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "support/test_util.h"
#include "utils/exp_float.h"

namespace {

TEST(ExpFloat, EdgesOfTheRange) {
  struct Case {
    uint32_t x, want;
    const char* what;
  };
  const Case cases[] = {
      {0x00000000, 0x3f800000, "+0 gives 1"},
      {0x80000000, 0x3f800000, "-0 gives 1"},
      {0x00000001, 0x3f800000, "smallest subnormal gives 1"},
      {0x33000000, 0x3f800000, "2^-25 gives 1 (below half an ulp of 1)"},
      {0x33800000, 0x3f800001, "2^-24 gives the float after 1"},
      {0xb3000000, 0x3f800000, "-2^-25 gives 1 (just above the boundary below 1)"},
      {0xb3800000, 0x3f7fffff, "-2^-24 gives the float before 1"},
      {0x3f800000, 0x402df854, "e"},
      {0x7f800000, 0x7f800000, "+inf gives +inf"},
      {0xff800000, 0x00000000, "-inf gives +0"},
      {0x42b17217, 0x7f7fff84, "largest finite result"},
      {0x42b17218, 0x7f800000, "first overflow to +inf"},
      {0x7f7fffff, 0x7f800000, "largest float"},
      {0xc2aeac4f, 0x00800026, "the last input with a normal result"},
      {0xc2aeac50, 0x007fffe6, "the first with a subnormal result"},
      {0xc2cff1b4, 0x00000001, "smallest subnormal result"},
      {0xc2cff1b5, 0x00000000, "first underflow to +0"},
      {0xff7fffff, 0x00000000, "most negative float"},
      {0xc27c65d9, 0x11fa2992, "the C libraries of x86-64 (0x11fa2993) and aarch64 disagree here"},
  };
  for (const Case& c : cases) EXPECT_EQ(bits_of(exp_float(float_of(c.x))), c.want) << c.what;

  // NaN stays NaN, its sign and payload kept, quieted.
  for (uint32_t nan : {0x7fc00000u, 0xffc00001u, 0x7fa00000u, 0xff800001u}) {
    EXPECT_EQ(bits_of(exp_float(float_of(nan))), nan | 0x00400000u) << std::hex << nan;
  }
}

// The float nearest to e^x from a wider exp, or false where that value is too near a
// rounding boundary to tell (every such input is settled by exp-float-check).
bool reference(float x, float* out) {
  const long double ref = expl(static_cast<long double>(x));
  const float f = static_cast<float>(ref);
  *out = f;
  if (!(ref > 0) || std::isinf(f) || f == 0.0f) return true;
  const long double step = static_cast<long double>(std::nextafter(f, INFINITY)) - f;
  // The rounding boundaries sit at f +- step / 2; expl is good to far better than 2^-56.
  const long double below = static_cast<long double>(f) - step / 2, above = static_cast<long double>(f) + step / 2;
  const long double margin = ref * 0x1p-56L;
  return ref - below > margin && above - ref > margin;
}

uint64_t fnv1a_word(uint64_t hash, uint32_t word) {
  for (int i = 0; i < 4; ++i) hash = (hash ^ ((word >> (8 * i)) & 0xffu)) * 1099511628211ull;
  return hash;
}

// Two thirds of the inputs in [-110, 95], where results are finite and non-zero or change
// to zero and infinity, a third any bit pattern at all.
TEST(ExpFloat, SeededInputsAreCorrectlyRoundedAndHashTheSameEverywhere) {
  std::mt19937 rng(20261225);
  uint64_t hash = 14695981039346656037ull;
  int checked = 0, misrounded = 0;
  for (int i = 0; i < 300000; ++i) {
    const uint32_t u = static_cast<uint32_t>(rng());
    const float x = i % 3 == 2 ? float_of(u) : static_cast<float>(-110.0 + 205.0 * (u / 4294967296.0));
    const float got = exp_float(x);
    hash = fnv1a_word(hash, bits_of(got));
    float want;
    if (std::isnan(x) || !reference(x, &want)) continue;
    ++checked;
    if (bits_of(got) != bits_of(want)) {
      if (++misrounded <= 10) ADD_FAILURE() << std::hexfloat << "x = " << x << ": " << got << ", want " << want;
    }
  }
  EXPECT_EQ(misrounded, 0);
  EXPECT_GT(checked, 290000);
  EXPECT_EQ(hash, 0x4482d583de402769ull) << std::hex << hash;
}

}  // namespace
