#include "sound/coprocessors/exact_trig.h"

#include <cmath>
#include <cstdint>

namespace {

// Values are unsigned Q62 fixed point in 128-bit integers (bits above 64 only
// for the tangent's large results).
typedef unsigned __int128 U128;
constexpr int kFrac = 62;

U128 MulQ(U128 a, U128 b) { return (a * b) >> kFrac; }

// A double in [0, 4) converted exactly (its lowest bit is at least 2^-62 for
// the angles used here; smaller bits are dropped).
U128 ToQ(double x) {
  int exp = 0;
  const double m = std::frexp(x, &exp);  // x = m * 2^exp, m in [0.5, 1)
  const uint64_t mant = uint64_t(std::ldexp(m, 53));
  const int shift = exp - 53 + kFrac;
  return shift >= 0 ? U128(mant) << shift : U128(mant) >> -shift;
}

// Round to the nearest double: integer to double conversion rounds to nearest.
double FromQ(U128 q) {
  int drop = 0;
  while ((q >> drop) > U128(UINT64_MAX)) ++drop;
  uint64_t top = uint64_t(q >> drop);
  // Keep a sticky bit so the single rounding below sees the dropped bits.
  if (drop && (q & ((U128(1) << drop) - 1))) top |= 1;
  return std::ldexp(double(top), drop - kFrac);
}

// Taylor series, alternating terms added in signed arithmetic.
void SinCosQ(U128 a, U128 *s, U128 *c) {
  const U128 a2 = MulQ(a, a);
  __int128 sum_s = 0, sum_c = 0;
  U128 term_s = a, term_c = U128(1) << kFrac;
  for (int k = 0; k < 30 && (term_s || term_c); ++k) {
    sum_s += (k & 1) ? -__int128(term_s) : __int128(term_s);
    sum_c += (k & 1) ? -__int128(term_c) : __int128(term_c);
    term_s = MulQ(term_s, a2) / U128((2 * k + 2) * (2 * k + 3));
    term_c = MulQ(term_c, a2) / U128((2 * k + 1) * (2 * k + 2));
  }
  *s = sum_s > 0 ? U128(sum_s) : 0;
  *c = sum_c > 0 ? U128(sum_c) : 0;
}

}  // namespace

double exact_sin(double angle) {
  U128 s, c;
  SinCosQ(ToQ(angle), &s, &c);
  return FromQ(s);
}

double exact_cos(double angle) {
  U128 s, c;
  SinCosQ(ToQ(angle), &s, &c);
  return FromQ(c);
}

double exact_tan(double angle) {
  U128 s, c;
  SinCosQ(ToQ(angle), &s, &c);
  return c ? FromQ((s << kFrac) / c) : HUGE_VAL;
}

double exact_asin(double x) {
  // Newton on sin(y) = x from below: sin is concave on the first quadrant, so
  // the iterates rise monotonically to the root and never pass pi/2.
  const U128 target = ToQ(x);
  U128 y = target;
  for (int i = 0; i < 64; ++i) {
    U128 s, c;
    SinCosQ(y, &s, &c);
    if (s >= target || c == 0) break;
    const U128 step = ((target - s) << kFrac) / c;
    if (step == 0) break;
    y += step;
  }
  return FromQ(y);
}
