#include "sound/dsp.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>

#include "runtime/services/diag_services.h"
#include "runtime/base/byte_order.h"
#include "runtime/base/state_stream.h"
#include "sound/dsp_shadow.h"
#include "sound/dsp_tables.h"

namespace {

constexpr uint8_t kRegKon = 0x4C;
constexpr uint8_t kRegKoff = 0x5C;
constexpr uint8_t kRegFlg = 0x6C;
constexpr uint8_t kRegEndx = 0x7C;

constexpr uint8_t kPhaseAttack = 0;
constexpr uint8_t kPhaseDecay = 1;
constexpr uint8_t kPhaseSustain = 2;
constexpr uint8_t kPhaseRelease = 4;

inline int clamp16(int v) { return std::clamp(v, -32768, 32767); }

inline uint16_t read16(const uint8_t *ram, uint32_t address) {
  return uint16_t(ram[address & 0xFFFF] | ram[(address + 1) & 0xFFFF] << 8);
}

inline void write16(uint8_t *ram, uint32_t address, int value) {
  ram[address & 0xFFFF] = uint8_t(value);
  ram[(address + 1) & 0xFFFF] = uint8_t(value >> 8);
}

// Decodes the BRR block at brrAddress (header + 8 data bytes) into
// decoded[3..18], keeping the previous block's last three samples in 0..2.
void decode_brr_block(Dsp *dsp, DspVoice &v) {
  const uint8_t *ram = dsp->ram;
  v.decoded[0] = v.decoded[16];
  v.decoded[1] = v.decoded[17];
  v.decoded[2] = v.decoded[18];
  uint8_t header = ram[v.brrAddress];
  v.brrAddress = uint16_t(v.brrAddress + 1);
  v.brrFlags = header & 3;
  int filter = (header >> 2) & 3;
  int shift = header >> 4;
  int old = v.brrOld, older = v.brrOlder;
  int data = 0;
  for (int i = 0; i < 16; i++) {
    int n;
    if ((i & 1) == 0) {
      data = ram[v.brrAddress];
      v.brrAddress = uint16_t(v.brrAddress + 1);
      n = data >> 4;
    } else {
      n = data & 15;
    }
    n = (n ^ 8) - 8;  // signed nibble -8..7
    int s;
    if (shift <= 12) s = (n * (1 << shift)) >> 1;
    else s = n < 0 ? -2048 : 0;  // shifts 13-15 keep only the sign
    switch (filter) {
      case 1: s += old + (-old >> 4); break;
      case 2: s += 2 * old + ((-3 * old) >> 5) - older + (older >> 4); break;
      case 3: s += 2 * old + ((-13 * old) >> 6) - older + ((3 * older) >> 4); break;
      default: break;
    }
    s = clamp16(s);
    s = int16_t(uint16_t(s * 2)) >> 1;  // keep the low 15 bits, sign-extended
    v.decoded[3 + i] = int16_t(s);
    older = old;
    old = s;
  }
  v.brrOld = int16_t(old);
  v.brrOlder = int16_t(older);
}

// decode_brr_block with the filter and shift taken once for the block: the
// same samples, history and address (the short-cut path's; the full path
// keeps the block's long way).
template <int kFilter>
[[gnu::always_inline]] inline void decode_brr_samples(const uint8_t *ram, DspVoice &v, int shift) {
  int old = v.brrOld, older = v.brrOlder;
  uint16_t at = v.brrAddress;
  for (int i = 0; i < 16; i += 2) {
    const int data = ram[at];
    at = uint16_t(at + 1);
    for (int half = 0; half < 2; ++half) {
      const int n = ((half ? data & 15 : data >> 4) ^ 8) - 8;  // signed nibble -8..7
      int s = shift <= 12 ? (n * (1 << shift)) >> 1 : (n < 0 ? -2048 : 0);
      if (kFilter == 1) s += old + (-old >> 4);
      if (kFilter == 2) s += 2 * old + ((-3 * old) >> 5) - older + (older >> 4);
      if (kFilter == 3) s += 2 * old + ((-13 * old) >> 6) - older + ((3 * older) >> 4);
      s = int16_t(uint16_t(clamp16(s) * 2)) >> 1;  // clamped, then the low 15 bits sign-extended
      v.decoded[3 + i + half] = int16_t(s);
      older = old;
      old = s;
    }
  }
  v.brrAddress = at;
  v.brrOld = int16_t(old);
  v.brrOlder = int16_t(older);
}

void decode_brr_block_fast(Dsp *dsp, DspVoice &v) {
  const uint8_t *ram = dsp->ram;
  v.decoded[0] = v.decoded[16];
  v.decoded[1] = v.decoded[17];
  v.decoded[2] = v.decoded[18];
  const uint8_t header = ram[v.brrAddress];
  v.brrAddress = uint16_t(v.brrAddress + 1);
  v.brrFlags = header & 3;
  const int shift = header >> 4;
  switch ((header >> 2) & 3) {
    case 0: decode_brr_samples<0>(ram, v, shift); break;
    case 1: decode_brr_samples<1>(ram, v, shift); break;
    case 2: decode_brr_samples<2>(ram, v, shift); break;
    default: decode_brr_samples<3>(ram, v, shift); break;
  }
}

inline int gaussian(const int16_t *d, int f) {
  int t = (kDspGauss[255 - f] * d[0]) >> 10;
  t += (kDspGauss[511 - f] * d[1]) >> 10;
  t += (kDspGauss[256 + f] * d[2]) >> 10;
  t = int16_t(uint16_t(t));  // the first three taps wrap at 16 bits
  t += (kDspGauss[f] * d[3]) >> 10;
  return clamp16(t) >> 1;
}

// The four weights of each fraction f in the order the samples take them
// (G[255 - f], G[511 - f], G[256 + f], G[f]), side by side.
struct GaussWeights {
  alignas(8) int16_t w[256][4];
};
GaussWeights MakeGaussWeights() {
  GaussWeights t{};
  for (int f = 0; f < 256; ++f) {
    t.w[f][0] = kDspGauss[255 - f];
    t.w[f][1] = kDspGauss[511 - f];
    t.w[f][2] = kDspGauss[256 + f];
    t.w[f][3] = kDspGauss[f];
  }
  return t;
}
const GaussWeights kGaussWeights = MakeGaussWeights();

// gaussian with the fraction's weights read from one row.
[[gnu::always_inline]] inline int gaussian_by_row(const int16_t *d, int f) {
  const int16_t *g = kGaussWeights.w[f];
  int t = ((g[0] * d[0]) >> 10) + ((g[1] * d[1]) >> 10) + ((g[2] * d[2]) >> 10);
  t = int16_t(uint16_t(t));  // the first three taps wrap at 16 bits
  t += (g[3] * d[3]) >> 10;
  return clamp16(t) >> 1;
}

// The sample a voice plays this frame: the noise value or the Gaussian
// interpolation (by rows of weights on the short-cut path).
template <bool kShortCuts>
[[gnu::always_inline]] inline int voice_sample(const Dsp *dsp, const DspVoice &v) {
  if (v.useNoise) return dsp->noise;
  const int16_t *d = &v.decoded[v.pitchCounter >> 12];
  const int f = (v.pitchCounter >> 4) & 255;
  return kShortCuts ? gaussian_by_row(d, f) : gaussian(d, f);
}

// The interpolated samples of all eight voices at their counters (gaussian
// for each), in vectors: each voice's four samples times its fraction's four
// weights as 32-bit products, shifted, summed as gaussian sums them (the first
// three wrapping at 16 bits), saturated to 16 bits and halved.
void gaussian_eight(const Dsp *dsp, int16_t out[8]) {
  __m128i products[8];
  for (int vi = 0; vi < 8; vi += 2) {
    const DspVoice &a = dsp->voices[vi], &b = dsp->voices[vi + 1];
    const auto samples = [](const DspVoice &v) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&v.decoded[v.pitchCounter >> 12]));
    };
    const auto weights = [](const DspVoice &v) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kGaussWeights.w[(v.pitchCounter >> 4) & 255]));
    };
    const __m128i d = _mm_unpacklo_epi64(samples(a), samples(b));
    const __m128i w = _mm_unpacklo_epi64(weights(a), weights(b));
    const __m128i lo = _mm_mullo_epi16(d, w), hi = _mm_mulhi_epi16(d, w);
    products[vi] = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 10);
    products[vi + 1] = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 10);
  }
  __m128i sums[2];
  for (int g = 0; g < 2; ++g) {
    const __m128i *p = products + 4 * g;
    // Four voices' taps side by side: tap k of voices 4g to 4g + 3 in one vector.
    const __m128i t0 = _mm_unpacklo_epi32(p[0], p[1]), t1 = _mm_unpacklo_epi32(p[2], p[3]);
    const __m128i t2 = _mm_unpackhi_epi32(p[0], p[1]), t3 = _mm_unpackhi_epi32(p[2], p[3]);
    const __m128i tap0 = _mm_unpacklo_epi64(t0, t1), tap1 = _mm_unpackhi_epi64(t0, t1);
    const __m128i tap2 = _mm_unpacklo_epi64(t2, t3), tap3 = _mm_unpackhi_epi64(t2, t3);
    __m128i t = _mm_add_epi32(_mm_add_epi32(tap0, tap1), tap2);
    t = _mm_srai_epi32(_mm_slli_epi32(t, 16), 16);  // wraps at 16 bits
    sums[g] = _mm_add_epi32(t, tap3);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_srai_epi16(_mm_packs_epi32(sums[0], sums[1]), 1));
}

// Whether any FIR coefficient is non-zero.
inline bool fir_live(const Dsp *dsp) {
  uint64_t c;
  std::memcpy(&c, dsp->fir, sizeof c);
  return c != 0;
}

// Whether a rate of `period` frames (a rate-table entry; 0 never) falls due
// on this frame. The chip has one counter for all of them, which counts down
// each frame from 30,719 to 0 and round; a rate falls due where the counter
// plus its offset is a multiple of its period, the offset being 0 for the
// periods that are powers of two, 1,040 for those that 3 divides and 536 for
// those that 5 divides (30,720 is a multiple of every period, so the counter's
// wrap keeps each rate's rhythm). Every period is 2^k times 1, 3 or 5, and a
// number is a multiple of 2^k x 3 (or x 5) when it is one of 2^k and of 3 (or
// 5): no division by the period, and a first test that is mostly false. A
// period that is no table entry never falls due.
static_assert(kDspRateCounterSpan % 2048 == 0 && kDspRateCounterSpan % 1536 == 0 && kDspRateCounterSpan % 1280 == 0,
              "the counter's span is a multiple of every period");

inline bool rate_due(const Dsp *dsp, uint16_t period) {
  if (period == 0) return false;
  const unsigned k = unsigned(__builtin_ctz(period));
  const unsigned odd = period >> k;
  const uint32_t x = uint32_t(dsp->rateCounter) + (odd == 3 ? 1040u : odd == 5 ? 536u : 0u);
  if ((x & ((1u << k) - 1)) != 0) return false;
  return odd == 1 || (odd == 3 && x % 3 == 0) || (odd == 5 && x % 5 == 0);
}

constexpr int kEnvelopeTop = 0x7FF;

// One frame of a voice's envelope, as the chip works it: every frame it works
// out the next level for the mode it is in, and moves the phase by that level
// (attack turns to decay on the frame the level would pass $7FF, in GAIN as in
// ADSR; decay turns to sustain on the frame the level's top three bits equal
// the sustain level, which in GAIN mode the GAIN register's top three bits
// stand for), but keeps the level only on frames its rate falls due. Release
// takes 8 every frame. Inlined into both frame variants: it runs for every
// voice of every frame.
[[gnu::always_inline]] inline void step_envelope(Dsp *dsp, int vi) {
  DspVoice &v = dsp->voices[vi];
  const int e = v.envelope;
  if (v.envPhase == kPhaseRelease) {
    v.envelope = uint16_t(std::max(e - 8, 0));
    return;
  }
  const auto exp_decrease = [](int level) { return level - 1 - ((level - 1) >> 8); };
  int level;
  uint16_t period;
  uint8_t sustain_bits;
  if (!v.useGain) {
    sustain_bits = dsp->regs[vi * 16 + 6] >> 5;
    if (v.envPhase == kPhaseAttack) {
      period = v.attackPeriod;
      level = e + (period == 1 ? 0x400 : 0x20);
    } else {
      period = v.envPhase == kPhaseDecay ? v.decayPeriod : v.sustainPeriod;
      level = exp_decrease(e);
    }
  } else {
    sustain_bits = dsp->regs[vi * 16 + 7] >> 5;
    if (v.directGain) {
      period = 1;
      level = v.gainValue;
    } else {
      period = v.gainPeriod;
      switch (v.gainMode & 3) {
        case 0: level = e - 0x20; break;
        case 1: level = exp_decrease(e); break;
        case 2: level = e + 0x20; break;
        // The bend is looked for in last frame's level (as 16 bits: below 0 is past it too).
        default: level = e + (uint16_t(v.hiddenLevel) >= 0x600 ? 8 : 0x20); break;
      }
    }
  }
  if (v.envPhase == kPhaseDecay && (level >> 8) == sustain_bits) v.envPhase = kPhaseSustain;
  v.hiddenLevel = int16_t(level);
  if (level < 0 || level > kEnvelopeTop) {
    level = level < 0 ? 0 : kEnvelopeTop;
    if (v.envPhase == kPhaseAttack) v.envPhase = kPhaseDecay;
  }
  if (rate_due(dsp, period)) v.envelope = uint16_t(level);
}

}  // namespace

extern "C" Dsp *dsp_init(uint8_t *ram) {
  Dsp *dsp = new (std::nothrow) Dsp();
  if (!dsp) return nullptr;
  dsp->ram = ram;
  dsp->shadow = dsp_shadow_create();
  return dsp;
}

extern "C" void dsp_free(Dsp *dsp) {
  if (!dsp) return;
  dsp_shadow_free(dsp->shadow);
  delete dsp;
}

extern "C" void dsp_reset(Dsp *dsp) {
  if (!dsp) return;
  uint8_t *ram = dsp->ram;
  DspShadow *shadow = dsp->shadow;
  bool fullPath = dsp->fullPath;
  *dsp = Dsp();
  dsp->ram = ram;
  dsp->shadow = shadow;
  dsp->fullPath = fullPath;
  dsp->regs[kRegEndx] = 0xFF;
  // FLG reads back the state reset leaves: soft reset, mute, echo writes off.
  // A sound program that edits FLG with a read-modify-write must not turn
  // echo writes on at ESA 0 by accident.
  dsp->regs[kRegFlg] = 0xE0;
  dsp->mute = true;
  dsp->softReset = true;
  dsp->noise = -0x4000;
  dsp->echoFrames = 1;
  dsp->echoRemain = 1;
}

extern "C" uint8_t dsp_read(Dsp *dsp, uint8_t address) { return dsp->regs[address & 0x7F]; }

extern "C" void dsp_write(Dsp *dsp, uint8_t address, uint8_t value) {
  address &= 0x7F;
  audio_trace_on_reg_write(address, value);
  DspVoice &v = dsp->voices[address >> 4];
  switch (address & 15) {
    case 0x0: v.volumeLeft = int8_t(value); break;
    case 0x1: v.volumeRight = int8_t(value); break;
    case 0x2: v.pitch = uint16_t((v.pitch & 0x3F00) | value); break;
    case 0x3: v.pitch = uint16_t((v.pitch & 0x00FF) | (value & 0x3F) << 8); break;
    case 0x4: v.sourceNumber = value; break;
    case 0x5:
      v.attackPeriod = kDspRates[(value & 15) * 2 + 1];
      v.decayPeriod = kDspRates[((value >> 4) & 7) * 2 + 16];
      v.useGain = (value & 0x80) == 0;
      break;
    case 0x6:
      v.sustainPeriod = kDspRates[value & 31];
      v.sustainLevel = uint16_t(((value >> 5) + 1) * 256);
      break;
    case 0x7:
      v.directGain = (value & 0x80) == 0;
      if (v.directGain) {
        v.gainValue = uint16_t(value * 16);
      } else {
        v.gainMode = (value >> 5) & 3;
        v.gainPeriod = kDspRates[value & 31];
      }
      break;
    case 0xF: dsp->fir[address >> 4] = int8_t(value); break;
    case 0xC:
      switch (address) {
        case 0x0C: dsp->masterLeft = int8_t(value); break;
        case 0x1C: dsp->masterRight = int8_t(value); break;
        case 0x2C: dsp->echoLeft = int8_t(value); break;
        case 0x3C: dsp->echoRight = int8_t(value); break;
        case kRegKon:
          for (int i = 0; i < 8; i++) dsp->voices[i].keyOn = (value >> i) & 1;
          break;
        case kRegKoff:
          for (int i = 0; i < 8; i++) dsp->voices[i].keyOff = (value >> i) & 1;
          break;
        case kRegFlg:
          dsp->softReset = (value & 0x80) != 0;
          dsp->mute = (value & 0x40) != 0;
          dsp->echoWrites = (value & 0x20) == 0;
          dsp->noisePeriod = kDspRates[value & 31];
          break;
        case kRegEndx: value = 0; break;
        default: break;
      }
      break;
    case 0xD:
      switch (address) {
        case 0x0D: dsp->feedback = int8_t(value); break;
        case 0x2D:
          for (int i = 0; i < 8; i++) dsp->voices[i].pitchModulation = (value >> i) & 1;
          break;
        case 0x3D:
          for (int i = 0; i < 8; i++) dsp->voices[i].useNoise = (value >> i) & 1;
          break;
        case 0x4D:
          for (int i = 0; i < 8; i++) dsp->voices[i].echoOn = (value >> i) & 1;
          break;
        case 0x5D: dsp->dirPage = uint16_t(value << 8); break;
        case 0x6D: dsp->echoBase = uint16_t(value << 8); break;
        case 0x7D: dsp->echoFrames = (value & 15) ? uint16_t((value & 15) * 512) : 1; break;
        default: break;
      }
      break;
    default: break;  // ENVX, OUTX and the unused slots live in the register file only
  }
  dsp->regs[address] = value;
}

extern "C" int16_t dsp_getSample(Dsp *dsp, int voice, int sampleIndex, int fraction) {
  const DspVoice &v = dsp->voices[voice & 7];
  return int16_t(gaussian(&v.decoded[sampleIndex & 15], fraction & 255));
}

namespace {

// One output frame. With kShortCuts the work whose result cannot reach any
// state is left out: the interpolation of a voice whose envelope is 0 after
// its step (its product with any sample is 0), that voice's share of the
// mixes (adding 0 to an already clamped sum), and the FIR when no echo
// volume, no echo write-back feedback or no coefficient can carry it. Every
// register, RAM byte and ring frame comes out as without them.
constexpr int kNoSample = INT32_MIN;  // outside both the noise and the interpolation range

template <bool kShortCuts>
void run_frame(Dsp *dsp) {
  const uint8_t *ram = dsp->ram;
  // Read once: the register-file stores below could alias them.
  const bool even = dsp->evenSample;
  const bool softReset = dsp->softReset;
  int sumL = 0, sumR = 0, echoL = 0, echoR = 0;
  int previousOutput = 0;
  // With every voice parked (below) the frame's voices only clear their ENVX,
  // OUTX and output, all at once.
  bool anyLive = !kShortCuts;
  for (int vi = 0; vi < 8 && !anyLive; vi++) {
    const DspVoice &v = dsp->voices[vi];
    anyLive = (v.pitch | v.envelope) != 0 || v.envPhase != kPhaseRelease || v.keyOn;
  }
  if (!anyLive) {
    for (int vi = 0; vi < 8; vi++) {
      dsp->regs[vi * 16 + 8] = 0;
      dsp->regs[vi * 16 + 9] = 0;
      dsp->voices[vi].output = 0;
    }
  }
  // A parked voice (silent, released, pitch 0, no key-on pending) stays as
  // it is: a modulated pitch of 0 is 0, the counter stands, the release
  // holds the envelope at 0, and a key-off or soft reset changes nothing.
  const auto parked = [](const DspVoice &v) {
    return kShortCuts && (v.pitch | v.envelope) == 0 && v.envPhase == kPhaseRelease && !v.keyOn;
  };
  // The counter's advance by the pitch; crossing the end of the block decodes
  // the next one.
  const auto advance = [&](DspVoice &v, int vi, int pitch) {
    uint32_t counter = uint32_t(v.pitchCounter) + uint32_t(pitch);
    if (counter > 0xFFFF) {
      if (v.brrFlags & 1) {
        uint32_t entry = uint32_t(dsp->dirPage) + uint32_t(v.sourceNumber) * 4;
        v.brrAddress = read16(ram, entry + 2);
        dsp->regs[kRegEndx] |= uint8_t(1 << vi);
        if ((v.brrFlags & 2) == 0) {
          v.envPhase = kPhaseRelease;
          v.envelope = 0;
        }
      }
      if (kShortCuts) decode_brr_block_fast(dsp, v);
      else decode_brr_block(dsp, v);
    }
    v.pitchCounter = uint16_t(counter);
  };
  // Without pitch modulation no voice reads another's output this frame: the
  // short cuts then advance every voice first and interpolate the eight
  // samples together (a parked voice's advance changes nothing, and its
  // sample is not used).
  bool modulated = false;
  for (int vi = 1; vi < 8; vi++) modulated = modulated || dsp->voices[vi].pitchModulation;
  const bool together = kShortCuts && anyLive && !modulated;
  alignas(16) int16_t samples[8];
  if (together) {
    for (int vi = 0; vi < 8; vi++)
      if (!parked(dsp->voices[vi])) advance(dsp->voices[vi], vi, dsp->voices[vi].pitch);
    gaussian_eight(dsp, samples);
  }
  for (int vi = anyLive ? 0 : 8; vi < 8; vi++) {
    DspVoice &v = dsp->voices[vi];
    if (parked(v)) {
      dsp->regs[vi * 16 + 8] = 0;
      dsp->regs[vi * 16 + 9] = 0;
      v.output = 0;
      previousOutput = 0;
      continue;
    }
    int sample;
    if (together) {
      sample = v.useNoise ? dsp->noise : samples[vi];
    } else {
      // Pitch, modulated by the previous voice's output of this frame.
      int pitch = v.pitch;
      if (vi > 0 && v.pitchModulation) {
        int32_t p = int32_t(v.pitch) * ((previousOutput >> 4) + 0x400);
        pitch = (p < 0 || (p >> 10) > 0x3FFF) ? 0x3FFF : int(p >> 10);
      }
      advance(v, vi, pitch);
      // Sample; with the short cuts it waits until the envelope says it is
      // needed, unless a key-on is about to clear the decoded samples.
      sample = kShortCuts ? kNoSample : voice_sample<kShortCuts>(dsp, v);
    }
    // Keys, on even frames only; key-off wins and leaves key-on pending.
    if (even) {
      if (v.keyOff) {
        v.envPhase = kPhaseRelease;
      } else if (v.keyOn) {
        if (kShortCuts && sample == kNoSample) sample = voice_sample<kShortCuts>(dsp, v);
        v.keyOn = false;
        v.brrFlags = 0;
        uint32_t entry = uint32_t(dsp->dirPage) + uint32_t(v.sourceNumber) * 4;
        v.brrAddress = read16(ram, entry);
        std::fill(std::begin(v.decoded), std::end(v.decoded), int16_t(0));
        v.envelope = 0;
        v.hiddenLevel = 0;
        v.envPhase = kPhaseAttack;
        // A voice that starts again has not reached its end: drivers poll
        // ENDX after a key-on to learn when a one-shot sample finishes.
        dsp->regs[kRegEndx] &= uint8_t(~(1 << vi));
      }
    }
    // Envelope.
    if (softReset) {
      v.envPhase = kPhaseRelease;
      v.envelope = 0;
    } else {
      step_envelope(dsp, vi);
    }
    // Output: ENVX, OUTX and the voice's share of both mixes.
    dsp->regs[vi * 16 + 8] = uint8_t(v.envelope >> 4);
    if (kShortCuts && v.envelope == 0) {
      dsp->regs[vi * 16 + 9] = 0;
      v.output = 0;
      previousOutput = 0;
      continue;
    }
    if (kShortCuts && sample == kNoSample) sample = voice_sample<kShortCuts>(dsp, v);
    int32_t product = int32_t(v.envelope) * sample;
    dsp->regs[vi * 16 + 9] = uint8_t(product >> 18);
    v.output = int16_t(product >> 11);
    previousOutput = v.output;
    int outL = (v.volumeLeft * v.output) >> 6;
    int outR = (v.volumeRight * v.output) >> 6;
    sumL = clamp16(sumL + outL);
    sumR = clamp16(sumR + outR);
    if (v.echoOn) {  // echo input, clamped after each voice
      echoL = clamp16(echoL + outL);
      echoR = clamp16(echoR + outR);
    }
  }

  // Main mix, optionally replaced by the shadow mixer.
  int mainL = std::min((sumL * dsp->masterLeft) >> 7, 32767);
  int mainR = std::min((sumR * dsp->masterRight) >> 7, 32767);
  if (dsp->shadow) dsp_shadow_process(dsp->shadow, dsp, mainL, mainR, &mainL, &mainR);

  // Echo read into the FIR history.
  uint8_t *wram = dsp->ram;
  uint32_t a = (uint32_t(dsp->echoBase) + uint32_t(dsp->echoIndex) * 4) & 0xFFFF;
  int fi = dsp->firIndex & 7;
  dsp->firLeft[fi] = int16_t(int16_t(read16(wram, a)) >> 1);
  dsp->firRight[fi] = int16_t(int16_t(read16(wram, a + 2)) >> 1);
  // FIR: C0 weights the oldest entry, C7 the newest. Its result only
  // reaches the output through the echo volumes (nothing when muted) and RAM
  // through the feedback; all-zero coefficients give 0.
  int firL = 0, firR = 0;
  if (!kShortCuts || (fir_live(dsp) && ((!dsp->mute && (dsp->echoLeft | dsp->echoRight) != 0) ||
                                        (dsp->echoWrites && dsp->feedback != 0)))) {
    for (int k = 0; k < 7; k++) {
      int slot = (fi + k + 1) & 7;
      firL += (dsp->fir[k] * dsp->firLeft[slot]) >> 6;
      firR += (dsp->fir[k] * dsp->firRight[slot]) >> 6;
    }
    firL = int16_t(uint16_t(firL));
    firR = int16_t(uint16_t(firR));
    firL = clamp16(firL + ((dsp->fir[7] * dsp->firLeft[fi]) >> 6)) & ~1;
    firR = clamp16(firR + ((dsp->fir[7] * dsp->firRight[fi]) >> 6)) & ~1;
  }
  // Output with echo.
  int outL = clamp16(mainL + ((firL * dsp->echoLeft) >> 7));
  int outR = clamp16(mainR + ((firR * dsp->echoRight) >> 7));
  // Echo write-back with feedback.
  if (dsp->echoWrites) {
    write16(wram, a, clamp16(echoL + ((firL * dsp->feedback) >> 7)) & ~1);
    write16(wram, a + 2, clamp16(echoR + ((firR * dsp->feedback) >> 7)) & ~1);
  }
  // Advance the FIR slot and the echo ring. The chip reads EDL only on a
  // frame at the ring's start, for the pass that frame begins: a shorter EDL
  // waits for the old pass to run out, and while EDL is 0 every frame is at
  // the start, so a new EDL applies from the frame that is being made.
  dsp->firIndex = uint8_t((fi + 1) & 7);
  if (dsp->echoIndex == 0) dsp->echoRemain = dsp->echoFrames;
  dsp->echoIndex = uint16_t(dsp->echoIndex + 1);
  dsp->echoRemain = uint16_t(dsp->echoRemain - 1);
  if (dsp->echoRemain == 0) {  // back at the start; the count is taken again there
    dsp->echoIndex = 0;
    dsp->echoRemain = dsp->echoFrames;
  }
  // Mute.
  if (dsp->mute) outL = outR = 0;
  // The rate counter moves on, then the noise's rate is looked at; voices of
  // this frame used the noise value from before its step.
  dsp->rateCounter = dsp->rateCounter == 0 ? uint16_t(kDspRateCounterSpan - 1) : uint16_t(dsp->rateCounter - 1);
  if (rate_due(dsp, dsp->noisePeriod)) {
    int n = uint16_t(dsp->noise);
    int fed = (n & 0x7FFE) | (((n >> 1) ^ n) & 1) << 15;
    dsp->noise = int16_t(int16_t(uint16_t(fed)) >> 1);
  }
  // Output ring; a full ring drops the newest frame.
  int dropped = 0;
  if (dsp->ringBack) {
    const uint32_t at = dsp->ringWrite - dsp->ringBack;
    if (int32_t(at - dsp->ringRead) >= 0)
      dsp->ring[at & kDspRingMask] = DspFrame{int16_t(outL), int16_t(outR)};
    else
      dropped = 1;
    dsp->ringBack--;
  } else if (dsp->ringWrite - dsp->ringRead < kDspRingFrames) {
    dsp->ring[dsp->ringWrite & kDspRingMask] = DspFrame{int16_t(outL), int16_t(outR)};
    dsp->ringWrite++;
  } else {
    dropped = 1;
  }
  audio_trace_on_sample(int16_t(outL), int16_t(outR), dropped, int(dsp->ringWrite - dsp->ringRead));
  // The next frame has the other parity; keys are read on even frames only.
  dsp->evenSample = !even;
}

}  // namespace

extern "C" void dsp_cycle(Dsp *dsp) {
  if (dsp->fullPath) run_frame<false>(dsp);
  else run_frame<true>(dsp);
}

// ---------------------------------------------------------------------------
// State block: explicit little-endian layout at fixed offsets. The whole block
// is encoded from the live record, handed to the stream in one transfer and
// decoded back, so one routine saves, loads, measures and digests.

namespace {

struct BlockWriter {
  uint8_t *b;
  void u8(uint32_t off, uint8_t v) { b[off] = v; }
  void u16(uint32_t off, uint16_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
  }
  void u32(uint32_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) b[off + i] = uint8_t(v >> (8 * i));
  }
};

struct BlockReader {
  const uint8_t *b;
  uint8_t u8(uint32_t off) const { return b[off]; }
  bool flag(uint32_t off) const { return b[off] != 0; }
  int8_t s8(uint32_t off) const { return int8_t(b[off]); }
  uint16_t u16(uint32_t off) const { return uint16_t(b[off] | b[off + 1] << 8); }
  int16_t s16(uint32_t off) const { return int16_t(u16(off)); }
  uint32_t u32(uint32_t off) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t(b[off + i]) << (8 * i);
    return v;
  }
};

constexpr uint32_t kVoicesOffset = 128;
constexpr uint32_t kRingOffset = 884;
constexpr uint32_t kRingWriteOffset = 33652;
constexpr uint32_t kRingReadOffset = 33656;

void encode_voice(BlockWriter w, uint32_t o, const DspVoice &v) {
  w.u16(o + 0, v.pitch);
  w.u16(o + 2, v.pitchCounter);
  w.u8(o + 4, v.pitchModulation);
  for (int i = 0; i < 19; i++) w.u16(o + 6 + 2 * i, uint16_t(v.decoded[i]));
  w.u8(o + 44, v.sourceNumber);
  w.u16(o + 46, v.brrAddress);
  w.u8(o + 48, v.brrFlags);
  w.u16(o + 50, uint16_t(v.brrOld));
  w.u16(o + 52, uint16_t(v.brrOlder));
  w.u8(o + 54, v.useNoise);
  w.u16(o + 56, v.attackPeriod);
  w.u16(o + 58, v.decayPeriod);
  w.u16(o + 60, v.sustainPeriod);
  w.u16(o + 62, v.gainPeriod);
  w.u16(o + 64, uint16_t(v.hiddenLevel));
  w.u8(o + 66, v.envPhase);
  w.u16(o + 68, v.sustainLevel);
  w.u8(o + 70, v.useGain);
  w.u8(o + 71, v.gainMode);
  w.u8(o + 72, v.directGain);
  w.u16(o + 74, v.gainValue);
  w.u16(o + 76, v.envelope);
  w.u8(o + 78, v.keyOn);
  w.u8(o + 79, v.keyOff);
  w.u16(o + 80, uint16_t(v.output));
  w.u8(o + 82, uint8_t(v.volumeLeft));
  w.u8(o + 83, uint8_t(v.volumeRight));
  w.u8(o + 84, v.echoOn);
}

// Fields that select code paths or bound values are brought back into their
// ranges, so a crafted block cannot steer the voice outside its states.
void decode_voice(BlockReader r, uint32_t o, DspVoice &v) {
  v.pitch = r.u16(o + 0) & 0x3FFF;
  v.pitchCounter = r.u16(o + 2);
  v.pitchModulation = r.flag(o + 4);
  for (int i = 0; i < 19; i++) v.decoded[i] = r.s16(o + 6 + 2 * i);
  v.sourceNumber = r.u8(o + 44);
  v.brrAddress = r.u16(o + 46);
  v.brrFlags = r.u8(o + 48) & 3;
  v.brrOld = r.s16(o + 50);
  v.brrOlder = r.s16(o + 52);
  v.useNoise = r.flag(o + 54);
  v.attackPeriod = r.u16(o + 56);
  v.decayPeriod = r.u16(o + 58);
  v.sustainPeriod = r.u16(o + 60);
  v.gainPeriod = r.u16(o + 62);
  v.hiddenLevel = r.s16(o + 64);
  uint8_t phase = r.u8(o + 66);
  v.envPhase = phase <= kPhaseSustain ? phase : kPhaseRelease;
  v.sustainLevel = r.u16(o + 68);
  v.useGain = r.flag(o + 70);
  v.gainMode = r.u8(o + 71) & 3;
  v.directGain = r.flag(o + 72);
  v.gainValue = r.u16(o + 74) & 0x7FF;
  v.envelope = r.u16(o + 76) & 0x7FF;
  v.keyOn = r.flag(o + 78);
  v.keyOff = r.flag(o + 79);
  v.output = r.s16(o + 80);
  v.volumeLeft = r.s8(o + 82);
  v.volumeRight = r.s8(o + 83);
  v.echoOn = r.flag(o + 84);
}

// With `ring` false the sample ring's stretch is left unwritten, for a save
// that sends the ring's frames from where they lie.
void encode_block(const Dsp *dsp, uint8_t *b, bool ring) {
  BlockWriter w{b};
  std::copy(std::begin(dsp->regs), std::end(dsp->regs), b);
  for (int i = 0; i < 8; i++) encode_voice(w, kVoicesOffset + i * kDspVoiceStateBytes, dsp->voices[i]);
  w.u16(816, dsp->dirPage);
  w.u8(818, dsp->evenSample);
  w.u8(819, dsp->mute);
  w.u8(820, dsp->softReset);
  w.u8(821, uint8_t(dsp->masterLeft));
  w.u8(822, uint8_t(dsp->masterRight));
  w.u16(824, uint16_t(dsp->noise));
  w.u16(826, dsp->noisePeriod);
  w.u16(828, dsp->rateCounter);
  w.u8(830, dsp->echoWrites);
  w.u8(831, uint8_t(dsp->echoLeft));
  w.u8(832, uint8_t(dsp->echoRight));
  w.u8(833, uint8_t(dsp->feedback));
  w.u16(834, dsp->echoBase);
  w.u16(836, dsp->echoFrames);
  w.u16(838, dsp->echoRemain);
  w.u16(840, dsp->echoIndex);
  w.u8(842, dsp->firIndex);
  for (int i = 0; i < 8; i++) w.u8(843 + i, uint8_t(dsp->fir[i]));
  for (int i = 0; i < 8; i++) w.u16(852 + 2 * i, uint16_t(dsp->firLeft[i]));
  for (int i = 0; i < 8; i++) w.u16(868 + 2 * i, uint16_t(dsp->firRight[i]));
  for (uint32_t i = 0; ring && i < kDspRingFrames; i++) {
    w.u16(kRingOffset + 4 * i, uint16_t(dsp->ring[i].left));
    w.u16(kRingOffset + 4 * i + 2, uint16_t(dsp->ring[i].right));
  }
  w.u32(kRingWriteOffset, dsp->ringWrite);
  w.u32(kRingReadOffset, dsp->ringRead);
}

// With `ring` false the sample ring is left as it is: a save's own block
// holds each frame as its 16 bits, which would come back unchanged.
void decode_block(Dsp *dsp, const uint8_t *b, bool ring) {
  BlockReader r{b};
  std::copy(b, b + 128, dsp->regs);
  for (int i = 0; i < 8; i++) decode_voice(r, kVoicesOffset + i * kDspVoiceStateBytes, dsp->voices[i]);
  dsp->dirPage = r.u16(816);
  dsp->evenSample = r.flag(818);
  dsp->mute = r.flag(819);
  dsp->softReset = r.flag(820);
  dsp->masterLeft = r.s8(821);
  dsp->masterRight = r.s8(822);
  dsp->noise = r.s16(824);
  dsp->noisePeriod = r.u16(826);
  dsp->rateCounter = uint16_t(r.u16(828) % kDspRateCounterSpan);
  dsp->echoWrites = r.flag(830);
  dsp->echoLeft = r.s8(831);
  dsp->echoRight = r.s8(832);
  dsp->feedback = r.s8(833);
  dsp->echoBase = r.u16(834);
  // The echo ring is at most 15 * 512 frames and never empty.
  dsp->echoFrames = std::clamp<uint16_t>(r.u16(836), 1, 15 * 512);
  dsp->echoRemain = std::clamp<uint16_t>(r.u16(838), 1, 15 * 512);
  dsp->echoIndex = r.u16(840) % (15 * 512);
  dsp->firIndex = r.u8(842) & 7;
  for (int i = 0; i < 8; i++) dsp->fir[i] = r.s8(843 + i);
  for (int i = 0; i < 8; i++) dsp->firLeft[i] = r.s16(852 + 2 * i);
  for (int i = 0; i < 8; i++) dsp->firRight[i] = r.s16(868 + 2 * i);
  for (uint32_t i = 0; ring && i < kDspRingFrames; i++) {
    dsp->ring[i].left = r.s16(kRingOffset + 4 * i);
    dsp->ring[i].right = r.s16(kRingOffset + 4 * i + 2);
  }
  dsp->ringWrite = r.u32(kRingWriteOffset);
  dsp->ringRead = r.u32(kRingReadOffset);
  dsp_ring_clamp_cursors(dsp);
}

}  // namespace

extern "C" void dsp_saveload(Dsp *dsp, StateStream *stream) {
  // Per-thread scratch: the block is too large for every caller's stack.
  static thread_local uint8_t block[kDspStateBytes];
  // The sample ring's frames are all written; only the fields around it have
  // spare bytes to clear.
  static_assert(kRingOffset + 4 * kDspRingFrames == kRingWriteOffset, "the ring fills its stretch");
  std::fill(block, block + kRingOffset, uint8_t(0));
  std::fill(block + kRingWriteOffset, std::end(block), uint8_t(0));
  const bool saving = state_stream_saving(stream);
  // A save on a host whose words are already little-endian sends the ring's
  // frames as they lie, which is the block's stretch for them.
  static_assert(sizeof(DspFrame) == 4 && offsetof(DspFrame, right) == 2 &&
                    sizeof(Dsp::ring) == kRingWriteOffset - kRingOffset,
                "the ring's frames lie as the block's stretch holds them");
  if (kHostLittleEndian && saving) {
    encode_block(dsp, block, false);
    ss_bytes(stream, block, kRingOffset);
    ss_bytes(stream, dsp->ring, sizeof dsp->ring);
    ss_bytes(stream, block + kRingWriteOffset, kDspStateBytes - kRingWriteOffset);
  } else {
    encode_block(dsp, block, true);
    ss_bytes(stream, block, kDspStateBytes);
  }
  decode_block(dsp, block, !saving);
}
