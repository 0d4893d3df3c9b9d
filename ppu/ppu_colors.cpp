/*
 * Converts 15-bit console colours to the 24-bit values an imitated display would show and applies
 * them to finished pixels. snes_color_lut_setup_kind does the floating-point work: it decodes
 * levels with the display's gamma, converts its primaries to sRGB, lifts black and encodes to
 * bytes. snes_color_lut_map then needs one lookup per pixel. Both share the table and the active
 * flag, so mapping changes colours only after a setup has returned 1.
 */
#include "ppu/ppu_colors.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "runtime/base/env_switch.h"

namespace {

// gamma and gain shape the decoded level, black is the linear light added at level 0, and red_x
// and green_x are chromaticities paired with the shared y values below.
struct KindParams {
  const char* id;
  const char* display;
  double gamma, gain, black, red_x, green_x;
};

// Indexed by kind number, so the order has to match SnesColorLutKind; the functions below also
// carry the limits 3 and 4 as literals.
constexpr KindParams kKinds[4] = {
    {"raw", "Raw", 1.0, 1.0, 0.0, 0.0, 0.0},
    {"crt", "CRT", 2.4, 0.92, 0.004, 0.63, 0.31},
    {"composite", "Composite", 2.5, 0.90, 0.012, 0.63, 0.31},
    {"trinitron", "Trinitron", 2.35, 0.95, 0.002, 0.625, 0.28},
};

constexpr double kRedY = 0.34, kGreenY = 0.595, kBlueX = 0.155, kBlueY = 0.070;
constexpr double kWhite[3] = {0.9504559270516716, 1.0, 1.0890577507598784};
constexpr double kXyzToSrgb[3][3] = {
    {3.2409699419045217, -1.5373831775700935, -0.49861076029300333},
    {-0.96924363628088, 1.8759675015077206, 0.041555057407175605},
    {0.05563007969699363, -0.2039769588889765, 1.0569715142428784},
};

std::unique_ptr<uint32_t[]> g_table;  // kept for the process once allocated
bool g_active = false;

// Inverse of a 3x3 matrix; the primaries matrix is always well conditioned.
void Invert3(const double m[3][3], double out[3][3]) {
  double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  double inv = 1.0 / det;
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * inv;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * inv;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * inv;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
}

// The matrix from the kind's linear RGB to linear sRGB, through CIE XYZ with D65.
void BuildConversion(const KindParams& k, double conv[3][3]) {
  const double xs[3] = {k.red_x, k.green_x, kBlueX};
  const double ys[3] = {kRedY, kGreenY, kBlueY};
  double prim[3][3];
  for (int c = 0; c < 3; ++c) {
    // Each column is the XYZ of one primary at luminance 1. Blue gives X = 0.155 / 0.07, about
    // 2.21.
    prim[0][c] = xs[c] / ys[c];
    prim[1][c] = 1.0;
    prim[2][c] = (1.0 - xs[c] - ys[c]) / ys[c];
  }
  double inv[3][3];
  Invert3(prim, inv);
  double s[3];
  // Solves for the primary strengths that add up to the D65 white, so equal red, green and blue
  // stay neutral after conversion.
  for (int r = 0; r < 3; ++r) s[r] = inv[r][0] * kWhite[0] + inv[r][1] * kWhite[1] + inv[r][2] * kWhite[2];
  double to_xyz[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) to_xyz[r][c] = prim[r][c] * s[c];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      conv[r][c] = kXyzToSrgb[r][0] * to_xyz[0][c] + kXyzToSrgb[r][1] * to_xyz[1][c] +
                   kXyzToSrgb[r][2] * to_xyz[2][c];
}

double EncodeSrgb(double l) {
  if (l <= 0.0) return 0.0;
  if (l >= 1.0) return 1.0;
  if (l <= 0.0031308) return l * 12.92;
  return 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

uint32_t ToByte(double v) {
  v = std::fmin(std::fmax(v, 0.0), 1.0);
  return static_cast<uint32_t>(std::floor(v * 255.0 + 0.5));
}

}  // namespace

extern "C" {

bool snes_color_lut_kind_from_name(const char* name, int* out) {
  if (!name || !out) return false;
  for (int k = 0; k < 4; ++k) {
    if (std::strcmp(name, kKinds[k].id) == 0) {
      *out = k;
      return true;
    }
  }
  return false;
}

const char* snes_color_lut_kind_name(int kind) {
  if (kind < 0 || kind > 3) return kKinds[0].display;
  return kKinds[kind].display;
}

int snes_color_lut_setup_kind(int kind) {
  // Cleared first, so an unknown kind or a failed allocation leaves mapping off instead of running
  // on with the previous kind.
  g_active = false;
  if (kind == 0) return 0;
  if (kind < 0 || kind > 3) return -1;
  if (!g_table) {
    g_table.reset(new (std::nothrow) uint32_t[32768]);
    if (!g_table) return -1;
  }
  const KindParams& k = kKinds[kind];
  double conv[3][3];
  BuildConversion(k, conv);
  // Decoded channel values depend only on the 5-bit level: compute them once.
  double decoded[32];
  for (int v = 0; v < 32; ++v) decoded[v] = std::fmin(std::pow(v / 31.0, k.gamma) * k.gain, 1.0);
  for (int i = 0; i < 32768; ++i) {
    const double rgb[3] = {decoded[i & 31], decoded[(i >> 5) & 31], decoded[i >> 10]};
    uint32_t out[3];
    for (int r = 0; r < 3; ++r) {
      double l = conv[r][0] * rgb[0] + conv[r][1] * rgb[1] + conv[r][2] * rgb[2];
      // Colours outside sRGB come out negative or above 1 and are clamped before the black lift.
      // For kind 1, colour 0 becomes 0.004 and encodes to byte 13, not 0.
      l = std::fmin(std::fmax(l, 0.0), 1.0);
      l = l * (1.0 - k.black) + k.black;
      out[r] = ToByte(EncodeSrgb(l));
    }
    g_table[i] = out[0] << 16 | out[1] << 8 | out[2];
  }
  g_active = true;
  return 1;
}

bool snes_color_lut_setup(void) {
  static EnvSwitch s_screen("QUILLON_SCREEN");
  const char* v = s_screen.value();
  if (!v || !*v || std::strcmp(v, "raw") == 0) return false;
  int kind = 0;
  if (!snes_color_lut_kind_from_name(v, &kind)) return false;
  return snes_color_lut_setup_kind(kind) == 1;
}

bool snes_color_lut_active(void) { return g_active; }

void snes_color_lut_map(const uint32_t* src, uint32_t* dst, int count) {
  if (!src || !dst || count <= 0) return;
  if (!g_active || !g_table) {
    if (src != dst) std::memmove(dst, src, static_cast<size_t>(count) * 4);
    return;
  }
  const uint32_t* t = g_table.get();
  for (int i = 0; i < count; ++i) {
    uint32_t p = src[i];
    // Keeps the top five bits of each channel and moves red to the low end of the index: 0xFF8040
    // gives 31 + (16 << 5) + (8 << 10) = 8735.
    uint32_t idx = ((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10;
    // Table entries have a zero top byte, so the pixel's own is kept.
    dst[i] = (p & 0xFF000000u) | t[idx];
  }
}

uint32_t snes_color_lut_entry(int index15) {
  // Does not test g_active: the last table stays readable after mapping is switched off.
  if (!g_table || index15 < 0 || index15 > 32767) return 0;
  return g_table[index15];
}

}  // extern "C"
