// DSP-1 firmware-free command set: the fixed-point procedures of the verified
// commands (products, sine and cosine, inverse, lengths, rotation and the
// projection set-up, raster and point projection).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "sound/coprocessors/dsp1.h"
#include "sound/coprocessors/exact_trig.h"

namespace {

// Answers the commands in plain fixed-point arithmetic, without the chip's program.
// dsp1_hle_execute_state checks a request against the shape table and then computes it directly or
// through a helper. Command 0x02 fills the projection state in SetUp, and Raster and Project only
// read it, so 0x0A and 0x06 fail until a set-up has succeeded. Most helpers carry a number as a
// 16-bit mantissa with a separate exponent; Normalize builds such a pair and Truncate turns it
// back into an integer.
struct Shape {
  uint8_t code, inputs, outputs;
};
constexpr Shape kShapes[] = {{0x00, 2, 1}, {0x20, 2, 1}, {0x02, 7, 4}, {0x04, 2, 2}, {0x10, 2, 2}, {0x06, 3, 3},
                             {0x08, 3, 2}, {0x0C, 3, 2}, {0x0A, 1, 4}, {0x18, 4, 1}, {0x28, 3, 1}, {0x80, 0, 0}};

// Sine table value of a 16-bit angle that is a multiple of 256: the sine
// times 32,768, truncated toward zero and limited to 16 bits. The quarter wave
// comes from the exact evaluator (same bits on every machine); the other
// quarters follow by symmetry, which truncation toward zero preserves.
int32_t T(uint32_t angle) {
  static const auto table = [] {
    struct {
      int32_t v[256];
    } t{};
    for (int k = 0; k < 256; ++k) {
      const int half = k & 127;
      // The second half of each half wave mirrors the first: k = 100 reads the sine of step 28.
      const int j = half <= 64 ? half : 128 - half;
      double s = std::trunc(exact_sin(j * M_PI / 128) * 32768.0);
      if (k >= 128) s = -s;
      // Only the positive peak needs the limit: k = 64 would be 32,768 and becomes 32,767, while k
      // = 192 keeps -32,768.
      t.v[k] = int32_t(std::clamp(s, -32768.0, 32767.0));
    }
    return t;
  }();
  return table.v[(angle >> 8) & 255];
}

// Turns the low byte of an angle into radians scaled by 32,768, the step for the correction in
// dsp1_sin and dsp1_cos. 128 gives 402.
int32_t M(int16_t a) { return ((a & 255) * 102944) >> 15; }

// v must not be zero, as the builtin is undefined there; both callers test for it first.
int HighestBit(uint32_t v) { return 31 - __builtin_clz(v); }

void Normalize(int16_t v, int16_t &mantissa, int16_t &exponent) {
  // The XOR flips negative values, so one search finds the first bit that differs from the sign.
  // 0x0100 shifts by 6 to 0x4000.
  const int32_t f = (v ^ (v >> 15)) & 0x7FFF;
  const int s = f ? 14 - HighestBit(uint32_t(f)) : 15;
  mantissa = int16_t(uint16_t(v) << s);
  // The shift is subtracted from the exponent passed in, so callers can chain steps but must set
  // the exponent beforehand.
  exponent = int16_t(exponent - s);
}

void NormalizeDouble(int32_t v, int16_t &mantissa, int16_t &exponent) {
  const uint32_t f = uint32_t(v ^ (v >> 31)) & 0x3FFFFFFF;
  const int s = f ? 29 - HighestBit(f) : 30;
  // A shift of 4 also clears the low four mantissa bits; the other shifts keep them.
  if (s == 4) mantissa = int16_t((uint32_t(v) >> 11) & 0xFFF0);
  else mantissa = int16_t((uint32_t(v) << s) >> 15);
  // Unlike Normalize, this stores the shift count itself: a larger exponent here means a smaller
  // number.
  exponent = int16_t(s);
}

int16_t Truncate(int16_t c, int32_t e) {
  // A positive exponent saturates by sign to 32,767 or -32,767 and does not shift left, so a
  // result too large for 16 bits cannot wrap.
  if (e > 0) return c > 0 ? 32767 : c < 0 ? -32767 : 0;
  if (e < 0) return -e < 16 ? int16_t(c >> -e) : 0;
  return c;
}

int16_t ShiftR(int16_t c, int32_t d) {
  // Even without a shift the value is multiplied by 32767/32768, so 0x4000 comes out as 0x3FFF.
  if (d <= 0) return int16_t(c * 32767 >> 15);
  if (d > 15) return 0;
  return int16_t(c >> d);
}

// a * b >> 15 kept to 16 bits.
int16_t Mul15(int32_t a, int32_t b) { return int16_t((a * b) >> 15); }

uint32_t DistanceNode(uint32_t i) {
  const uint64_t v = (uint64_t(i) * 0x3FFF0005ull) >> 6;
  // The double root is only a first guess; the integer loops after it make the result the exact
  // floor. Node 64 is 32,767.
  uint64_t r = uint64_t(std::sqrt(double(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return uint32_t(r);
}

bool Length(const int16_t *in, int16_t *out) {
  const int32_t s = int32_t(uint32_t(in[0] * in[0]) + uint32_t(in[1] * in[1]) + uint32_t(in[2] * in[2]));
  if (s == 0) {
    out[0] = 0;
    return true;
  }
  int16_t mant = 0, e = 0;
  NormalizeDouble(s, mant, e);
  // The exponent must be even for its half to be a whole shift, so an odd one moves one bit into
  // the mantissa.
  const int32_t u = mant >> (e & 1);
  const int32_t i = u >> 9;
  // The interpolation covers nodes 16 to 63; other inputs make the command fail.
  if (i < 16 || i > 63) return false;
  const int32_t r = int32_t(DistanceNode(uint32_t(i)));
  const int32_t d = int32_t(DistanceNode(uint32_t(i + 1))) - r;
  const int32_t f = u & 511;
  // The shift by half the exponent undoes the normalization. For the vector (256, 0, 0) the
  // exponent is 13 and the node is 16, so 16,383 >> 6 gives 255.
  out[0] = int16_t((r - ((u & 0x200) ? d : 0) + ((f * d) >> 9)) >> (e >> 1));
  return true;
}

bool SetUp(Dsp1HleState &st, const int16_t *in, int16_t *out) {
  const int16_t base_x = in[0], base_y = in[1], base_z = in[2], eye = in[3], screen = in[4], azimuth = in[5],
                zenith = in[6];
  // Cleared first, so a refused set-up also invalidates the previous projection.
  st.parameterValid = false;
  // The limit is 78.75 degrees either way, which keeps the cosine inverted below well away from
  // zero.
  if (zenith < -0x3800 || zenith > 0x3800) return false;
  st.sinAzimuth = dsp1_sin(azimuth);
  st.cosAzimuth = dsp1_cos(azimuth);
  st.sinZenith = dsp1_sin(zenith);
  st.cosZenith = dsp1_cos(zenith);
  st.normalX = Mul15(-st.sinAzimuth, st.sinZenith);
  st.normalY = Mul15(st.cosAzimuth, st.sinZenith);
  st.normalZ = Mul15(st.cosZenith, 32767);
  int16_t cx = int16_t(Mul15(st.normalX, eye) + base_x);
  int16_t cy = int16_t(Mul15(st.normalY, eye) + base_y);
  const int16_t cz = int16_t(Mul15(st.normalZ, eye) + base_z);
  // The origin lies one screen distance back from the point just found, along the same normal.
  st.originX = int16_t(cx - Mul15(screen, st.normalX));
  st.originY = int16_t(cy - Mul15(screen, st.normalY));
  st.originZ = int16_t(cz - Mul15(screen, st.normalZ));
  st.screenDistance = screen;
  st.screenExponent = 0;
  Normalize(screen, st.screenMantissa, st.screenExponent);
  int16_t c = 0, e = 0;
  Normalize(cz, c, e);
  st.planeMantissa = c;
  st.planeExponent = e;
  int16_t sc = 0, se = 0;
  dsp1_inverse(st.cosZenith, 0, &sc, &se);
  Normalize(Mul15(sc, c), c, e);
  e = int16_t(e + se);
  // k is the height cz times the tangent of the zenith angle, built as secant times sine; it moves
  // cx and cy to the point returned in out[2] and out[3].
  const int16_t k = Mul15(Truncate(c, e), st.sinZenith);
  cx = int16_t(cx + Mul15(st.sinAzimuth, k));
  cy = int16_t(cy - Mul15(st.cosAzimuth, k));
  st.verticalOffset = Mul15(screen, st.cosZenith);
  int16_t cs = 0;
  dsp1_inverse(st.sinZenith, 0, &cs, &e);
  Normalize(st.verticalOffset, c, e);
  Normalize(Mul15(c, cs), c, e);
  out[0] = 0;
  out[1] = Truncate(int16_t(-c), e);
  out[2] = cx;
  out[3] = cy;
  dsp1_inverse(st.cosZenith, 0, &st.secantMantissa, &st.secantExponent);
  st.parameterValid = true;
  return true;
}

void Raster(const Dsp1HleState &st, int16_t line, int16_t *out) {
  int16_t c = 0, e = 0;
  dsp1_inverse(int16_t(Mul15(line, st.sinZenith) + st.verticalOffset), 7, &c, &e);
  e = int16_t(e + st.planeExponent);
  const int16_t c1 = Mul15(c, st.planeMantissa);
  // e1 must be taken before the next line changes e; c1 likewise keeps the unnormalized product
  // for the second pair.
  int16_t e1 = int16_t(e + st.secantExponent);
  Normalize(c1, c, e);
  const int16_t t = Truncate(c, e);
  out[0] = Mul15(t, st.cosAzimuth);
  out[2] = Mul15(t, st.sinAzimuth);
  // The second pair equals the first scaled by the secant of the zenith angle and turned by a
  // quarter.
  Normalize(Mul15(c1, st.secantMantissa), c, e1);
  const int16_t v = Truncate(c, e1);
  out[1] = Mul15(v, -st.sinAzimuth);
  out[3] = Mul15(v, st.cosAzimuth);
}

void Project(const Dsp1HleState &st, const int16_t *in, int16_t *out) {
  int16_t px, py, pz, ex, ey, ez;
  // The differences are taken in 32 bits because two 16-bit coordinates can lie up to 65,535
  // apart.
  NormalizeDouble(int32_t(in[0]) - st.originX, px, ex);
  NormalizeDouble(int32_t(in[1]) - st.originY, py, ey);
  NormalizeDouble(int32_t(in[2]) - st.originZ, pz, ez);
  // Halving each mantissa and lowering its exponent keeps the value while leaving headroom for the
  // sums below.
  px = int16_t(px >> 1);
  py = int16_t(py >> 1);
  pz = int16_t(pz >> 1);
  ex--, ey--, ez--;
  // The smallest exponent belongs to the largest coordinate. The others shift right to match it,
  // so the three can be added.
  const int32_t r = std::min({ex, ey, ez});
  px = ShiftR(px, ex - r);
  py = ShiftR(py, ey - r);
  pz = ShiftR(pz, ez - r);
  const int16_t g = int16_t(-(Mul15(st.normalX, px) + Mul15(st.normalY, py) + Mul15(st.normalZ, pz)));
  // Returns g to ordinary units, in 64 bits because the left shift can exceed 32.
  int64_t a = 16 - r >= 0 ? int64_t(g) * (int64_t(1) << (16 - r)) : int64_t(g) >> (r - 16);
  // Without this, halving -1 with an arithmetic shift would leave -1 and not zero.
  if (a == -1) a = 0;
  a >>= 1;
  a += uint16_t(st.screenDistance);
  int16_t c10, e2, c4, e4;
  NormalizeDouble(int32_t(a), c10, e2);
  dsp1_inverse(c10, 0, &c4, &e4);
  const int16_t s = Mul15(c4, st.screenMantissa);
  const int32_t scale = st.screenExponent + e2 - r + 1;
  const int16_t h = int16_t(Mul15(px, Mul15(st.cosAzimuth, 32767)) + Mul15(py, Mul15(st.sinAzimuth, 32767)));
  int16_t c = 0, e7 = 0;
  // Normalize copies its first argument, so c can be reused; scale holds the exponents common to
  // both screen coordinates.
  Normalize(Mul15(h, s), c, e7);
  out[0] = Truncate(c, scale + e7);
  const int16_t w = int16_t(Mul15(px, (-st.sinAzimuth * st.cosZenith) >> 15) +
                            Mul15(py, Mul15(st.cosAzimuth, st.cosZenith)) + Mul15(pz, (-st.sinZenith * 32767) >> 15));
  int16_t e6 = 0;
  Normalize(Mul15(w, s), c, e6);
  out[1] = Truncate(c, scale + e6);
  Normalize(s, c, e4);
  out[2] = Truncate(c, e4 + st.screenExponent + e2 - 22);
}

}  // namespace

extern "C" {

bool dsp1_hle_command_shape(uint8_t command, uint8_t *inputs, uint8_t *outputs) {
  for (const Shape &s : kShapes)
    if (s.code == command) {
      if (inputs) *inputs = s.inputs;
      if (outputs) *outputs = s.outputs;
      return true;
    }
  return false;
}

int16_t dsp1_sin(int16_t a) {
  // Negating -32,768 gives the same 16-bit value, so without this line the recursion below would
  // not end.
  if (a == -32768) return 0;
  if (a < 0) return int16_t(-dsp1_sin(int16_t(-a)));
  const uint32_t h = uint32_t(a) & 0x7F00;
  // First-order step from the table: sin(h) plus cos(h) times the low byte in radians. Angle
  // 0x0080 gives 401.
  return int16_t(std::min<int32_t>(32767, T(h) + ((T((h + 0x4000) & 0xFFFF) * M(a)) >> 15)));
}

int16_t dsp1_cos(int16_t a) {
  if (a == -32768) return -32768;
  if (a < 0) a = int16_t(-a);
  const uint32_t h = uint32_t(a) & 0xFF00;
  const int32_t r = T((h + 0x4000) & 0xFFFF) - ((T(h) * M(a)) >> 15);
  // Near half a turn the correction can pass the lower limit: angle 0x7FFF reaches -32,777 and
  // returns -32,767.
  return r < -32768 ? int16_t(-32767) : int16_t(r);
}

void dsp1_inverse(int16_t c, int16_t e, int16_t *ic, int16_t *ie) {
  if (c == 0) {
    *ic = 32767;
    *ie = 47;
    return;
  }
  int32_t m = c == -32768 ? 32767 : std::abs(int32_t(c));
  int32_t exp = e;
  // Scales the mantissa into 0x4000 to 0x7FFF while exp keeps the value unchanged; zero was
  // handled above, so the loop ends.
  while (m < 0x4000) {
    m *= 2;
    exp--;
  }
  if (m == 0x4000) {
    if (c > 0) {
      *ic = 32767;
    } else {
      *ic = -16384;
      exp--;
    }
  } else {
    const uint32_t mm = uint32_t(m) & 0x7F80;
    // The first guess uses only the upper mantissa bits and is limited to 32,767. Two correction
    // steps follow: c = 0x6000 with e = 0 ends at 21,846 with exponent 1, or 1.3333 for 0.75.
    const int32_t g = int32_t(std::min<uint32_t>(32767, (mm / 2 + 0x20000000u) / mm));
    int32_t x = g + ((-(g * ((m * g) >> 15))) >> 15);
    x = int16_t(x * 2);
    const int32_t y = x + ((-(x * ((m * x) >> 15))) >> 15);
    *ic = int16_t(c > 0 ? 2 * y : -2 * y);
  }
  *ie = int16_t(1 - exp);
}

void dsp1_hle_state_reset(Dsp1HleState *state) {
  if (state) *state = Dsp1HleState{};
}

bool dsp1_hle_execute_state(Dsp1HleState *state, uint8_t command, const int16_t *in, uint32_t input_count,
                            int16_t *out, uint32_t output_capacity, uint32_t *produced) {
  // Set before any check, so a failed command reports no output words.
  if (produced) *produced = 0;
  uint8_t want_in = 0, want_out = 0;
  if (!dsp1_hle_command_shape(command, &want_in, &want_out)) return false;
  // The input count must match exactly, while the output array may be larger than needed.
  if (input_count != want_in || output_capacity < want_out) return false;
  if (command != 0x80 && (!in || !out)) return false;
  switch (command) {
    case 0x00: out[0] = Mul15(in[0], in[1]); break;
    case 0x20: out[0] = int16_t(Mul15(in[0], in[1]) | 1); break;
    case 0x04:
      // out[0] is written before the inputs are read again, so the two arrays must not overlap.
      out[0] = Mul15(in[1], dsp1_sin(in[0]));
      out[1] = Mul15(in[1], dsp1_cos(in[0]));
      break;
    case 0x10: dsp1_inverse(in[0], in[1], &out[0], &out[1]); break;
    case 0x08: {
      // Unsigned arithmetic lets large sums wrap at 32 bits without signed overflow. The low word
      // goes out first: (1, 2, 2) gives 18 and 0.
      const uint32_t r = 2 * (uint32_t(in[0] * in[0]) + uint32_t(in[1] * in[1]) + uint32_t(in[2] * in[2]));
      out[0] = int16_t(r);
      out[1] = int16_t(r >> 16);
      break;
    }
    case 0x0C: {
      const int16_t s = dsp1_sin(in[0]), c = dsp1_cos(in[0]);
      out[0] = int16_t(Mul15(in[2], s) + Mul15(in[1], c));
      out[1] = int16_t(Mul15(in[2], c) - Mul15(in[1], s));
      break;
    }
    case 0x18: {
      const uint32_t v = uint32_t(in[0] * in[0]) + uint32_t(in[1] * in[1]) + uint32_t(in[2] * in[2]) -
                         uint32_t(in[3] * in[3]);
      out[0] = int16_t(v >> 15);
      break;
    }
    case 0x28:
      if (!Length(in, out)) return false;
      break;
    case 0x02:
      if (!state || !SetUp(*state, in, out)) return false;
      break;
    case 0x0A:
      if (!state || !state->parameterValid) return false;
      Raster(*state, in[0], out);
      break;
    case 0x06:
      if (!state || !state->parameterValid) return false;
      Project(*state, in, out);
      break;
    default: break;  // $80: no work
  }
  if (produced) *produced = want_out;
  return true;
}

bool dsp1_hle_execute(uint8_t command, const int16_t *inputs, uint32_t input_count, int16_t *outputs,
                      uint32_t output_capacity, uint32_t *produced) {
  // Without a state, commands 0x02, 0x0A and 0x06 return false; the others do not need one.
  return dsp1_hle_execute_state(nullptr, command, inputs, input_count, outputs, output_capacity, produced);
}

}  // extern "C"
