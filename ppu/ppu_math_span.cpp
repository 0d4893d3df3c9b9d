#include "ppu/ppu_math_span.h"

#include <emmintrin.h>

#include <array>
#include <cstring>

#include "ppu/ppu_line.h"

namespace {

constexpr int kBrightnessLevels = 16;
constexpr int kTableEntries = 127;  // 63 plain, 64 halved; byte 127 is padding
constexpr int kGroup = 8;           // columns a vector step takes

using BuiltTables = std::array<std::array<uint8_t, 128>, kBrightnessLevels>;

const BuiltTables& Built() {
  static const BuiltTables tables = [] {
    BuiltTables t{};
    for (int b = 0; b < kBrightnessLevels; ++b) ppu_brightnessTableFor(b, t[b].data());
    return t;
  }();
  return tables;
}

// Brightness of eight components c (up to 62, clamped to 31): entry c of the built
// table, (((c * 8) | (c / 4)) * b * 4370) >> 16. The factor b * 4370 passes 16 bits
// only at b = 15 (65,550 = 65,536 + 14), where the product's high half gains the
// multiplicand itself; there the step is the multiplicand alone, as c * 8 | c / 4 is
// at most 255 and 255 * 14 < 65,536.
template <bool kFull>
struct Brightness {
  __m128i factor;
  explicit Brightness(int b) : factor(_mm_set1_epi16(static_cast<short>((b * 4370) & 0xFFFF))) {}
  __m128i operator()(__m128i c) const {
    c = _mm_min_epi16(c, _mm_set1_epi16(31));
    const __m128i w = _mm_or_si128(_mm_slli_epi16(c, 3), _mm_srli_epi16(c, 2));
    return kFull ? w : _mm_mulhi_epu16(w, factor);
  }
};

struct Channels {
  __m128i r, g, b;
};

inline Channels Split(__m128i c) {
  const __m128i five = _mm_set1_epi16(31);
  return {_mm_and_si128(c, five), _mm_and_si128(_mm_srli_epi16(c, 5), five), _mm_srli_epi16(c, 10)};
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The span's constants in lanes.
struct Lanes {
  __m128i fixed;
  Channels fixed_rgb;
  explicit Lanes(const PpuMathSpan& s)
      : fixed(_mm_set1_epi16(static_cast<short>(s.fixed))), fixed_rgb(Split(fixed)) {}
};

// Eight columns: main and sub entries in, frame pixels out. kMath: the span's
// colour window lets math happen; kHires: the column averages the sub screen's
// half-pixel with the main screen's.
template <bool kHires, bool kMath, bool kFull>
[[gnu::always_inline]] inline void Group(const PpuMathSpan& s, const Lanes& k, const Brightness<kFull>& bright, const uint16_t* main,
                  const uint16_t* sub, uint32_t* out) {
  // Lookups by entry, put into lanes from registers: eight narrow stores read back
  // as one wide load would wait for the stores to retire.
  const auto lanes = [](auto&& f) { return _mm_setr_epi16(f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7)); };
  const __m128i zero = _mm_setzero_si128();
  const __m128i low15 = _mm_set1_epi16(0x7FFF);
  const __m128i main_colour =
      s.black ? zero
              : _mm_and_si128(lanes([&](int i) { return static_cast<short>(s.cgram[main[i] & 0xFF]); }), low15);
  Channels r = Split(main_colour);
  __m128i sub_backdrop = zero, sub_colour = zero;
  if (kHires || (kMath && s.use_sub)) {
    // The sub screen's colour: its backdrop shows the fixed colour.
    const __m128i se = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub));
    sub_backdrop = _mm_cmpeq_epi16(_mm_and_si128(se, _mm_set1_epi16(0xFF)), zero);
    const __m128i sub_lookup = lanes([&](int i) { return static_cast<short>(s.cgram[sub[i] & 0xFF]); });
    sub_colour = Select(sub_backdrop, k.fixed, _mm_and_si128(sub_lookup, low15));
  }
  if (kMath) {
    const __m128i on = lanes([&](int i) { return static_cast<short>(s.math_on[main[i] >> 8]); });
    const __m128i apply = _mm_cmpgt_epi16(on, zero);
    Channels o = s.use_sub ? Split(sub_colour) : k.fixed_rgb;
    o = {_mm_and_si128(o.r, apply), _mm_and_si128(o.g, apply), _mm_and_si128(o.b, apply)};
    if (s.subtract)
      r = {_mm_subs_epu16(r.r, o.r), _mm_subs_epu16(r.g, o.g), _mm_subs_epu16(r.b, o.b)};
    else
      r = {_mm_add_epi16(r.r, o.r), _mm_add_epi16(r.g, o.g), _mm_add_epi16(r.b, o.b)};
    // A main pixel clipped to black is never halved, nor one over the sub screen's
    // backdrop: halved lanes are multiplied by 1, the others by 2, then all halved.
    if (s.half && !s.black) {
      const __m128i halve = s.use_sub ? _mm_andnot_si128(sub_backdrop, apply) : apply;
      const __m128i times = _mm_add_epi16(_mm_set1_epi16(2), halve);
      r = {_mm_srli_epi16(_mm_mullo_epi16(r.r, times), 1), _mm_srli_epi16(_mm_mullo_epi16(r.g, times), 1),
           _mm_srli_epi16(_mm_mullo_epi16(r.b, times), 1)};
    }
  }
  __m128i red = bright(r.r), green = bright(r.g), blue = bright(r.b);
  if (kHires) {
    const Channels h = Split(sub_colour);
    red = _mm_srli_epi16(_mm_add_epi16(red, bright(h.r)), 1);
    green = _mm_srli_epi16(_mm_add_epi16(green, bright(h.g)), 1);
    blue = _mm_srli_epi16(_mm_add_epi16(blue, bright(h.b)), 1);
  }
  const __m128i gb = _mm_or_si128(_mm_slli_epi16(green, 8), blue);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(gb, red));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(gb, red));
}

template <bool kHires, bool kMath, bool kFull>
void Span(const PpuMathSpan& s, const uint16_t* main, const uint16_t* sub, uint32_t* out, int n) {
  const Lanes k(s);
  const Brightness<kFull> bright(s.brightness);
  int x = 0;
  for (; x + kGroup <= n; x += kGroup) Group<kHires, kMath, kFull>(s, k, bright, main + x, sub + x, out + x);
  if (x == n) return;
  // The last few columns through a full group of copies.
  uint16_t m[kGroup] = {}, e[kGroup] = {};
  uint32_t px[kGroup];
  std::memcpy(m, main + x, (n - x) * sizeof *m);
  std::memcpy(e, sub + x, (n - x) * sizeof *e);
  Group<kHires, kMath, kFull>(s, k, bright, m, e, px);
  std::memcpy(out + x, px, (n - x) * sizeof *px);
}

template <bool kHires, bool kMath>
void SpanAt(const PpuMathSpan& s, const uint16_t* main, const uint16_t* sub, uint32_t* out, int n) {
  if (s.brightness == kBrightnessLevels - 1)
    Span<kHires, kMath, true>(s, main, sub, out, n);
  else
    Span<kHires, kMath, false>(s, main, sub, out, n);
}

}  // namespace

bool ppu_brightnessTableIsBuilt(const uint8_t* table, int b) {
  return b >= 0 && b < kBrightnessLevels && std::memcmp(table, Built()[b].data(), kTableEntries) == 0;
}

void ppu_composeMathSpan(const PpuMathSpan& s, const uint16_t* main, const uint16_t* sub, uint32_t* out, int n) {
  if (s.hires)
    s.math_ok ? SpanAt<true, true>(s, main, sub, out, n) : SpanAt<true, false>(s, main, sub, out, n);
  else
    s.math_ok ? SpanAt<false, true>(s, main, sub, out, n) : SpanAt<false, false>(s, main, sub, out, n);
}
