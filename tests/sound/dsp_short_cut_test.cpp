// The S-DSP's short cuts for silent voices and an idle echo against the full
// computation: two S-DSPs get the same RAM and the same register writes, one
// with every step computed (fullPath), and after every frame their register
// files, newest ring frame and audio RAM must agree; every 64 frames and at
// the end their whole state blocks must too.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/sound/dsp_fixture.h"
#include "tests/support/state_walk.h"

namespace {

struct Write {
  int at;  // frame before which the write lands
  uint8_t reg;
  uint8_t value;
};

struct Scene {
  const char *name;
  uint8_t flg;                                   // FLG written at the start
  std::function<void(DspBench &)> setup;         // RAM and registers, the same for both
  std::vector<Write> writes;                     // in frame order
  int frames;
};

std::vector<uint8_t> state_block(Dsp *dsp) {
  return test_support::SaveWalk([dsp](StateStream *st) { dsp_saveload(dsp, st); });
}

// Samples laid out at $0200 (directory) and $1000 on:
//   source 0: two blocks, the second ends and loops back to the second;
//   source 1: a one-shot of two blocks (end without loop);
//   source 2: one block that ends and loops to itself, filter 0, loud;
//   source 3: the echo buffer's own bytes at $6000, played as BRR.
void lay_samples(DspBench &b) {
  b.dir(0x02, 0, 0x1000, 0x1009);
  b.dir(0x02, 1, 0x1100, 0x1100);
  b.dir(0x02, 2, 0x1200, 0x1200);
  b.dir(0x02, 3, 0x6000, 0x6000);
  b.brr(0x1000, DspBench::header(9, 1, false, false), {0x71, 0x2F, 0xE3, 0x9A, 0x45, 0x0C, 0xB8, 0x67});
  b.brr(0x1009, DspBench::header(8, 2, true, true), {0x1E, 0xF2, 0x7A, 0x8C, 0x33, 0xD5, 0x69, 0x04});
  b.brr(0x1100, DspBench::header(10, 3, false, false), {0x5A, 0xA5, 0x3C, 0xC3, 0x77, 0x88, 0x12, 0xEF});
  b.brr(0x1109, DspBench::header(10, 0, false, true), {0x7F, 0x80, 0x7F, 0x80, 0x11, 0x22, 0x33, 0x44});
  b.brr(0x1200, DspBench::header(12, 0, true, true), {0x77, 0x77, 0x99, 0x99, 0x7F, 0x81, 0x70, 0x07});
  b.w(0x5D, 0x02);
  b.w(0x0C, 0x70);
  b.w(0x1C, 0x90);  // negative master right
}

// Voice v: source, pitch, volumes and an ADSR (fast attack, decay to a
// middle sustain level that decays slowly).
void voice_adsr(DspBench &b, int v, uint8_t srcn, uint16_t pitch, uint8_t volL, uint8_t volR) {
  uint8_t r = uint8_t(v * 16);
  b.w(r | 0, volL);
  b.w(r | 1, volR);
  b.w(r | 2, uint8_t(pitch));
  b.w(r | 3, uint8_t(pitch >> 8));
  b.w(r | 4, srcn);
  b.w(r | 5, uint8_t(0x80 | 0x20 | 0x0E));
  b.w(r | 6, uint8_t(0x60 | 0x14));
}

void echo_setup(DspBench &b, uint8_t esa, uint8_t edl) {
  b.w(0x6D, esa);
  b.w(0x7D, edl);
  const uint8_t fir[8] = {0x50, 0xF0, 0x10, 0x00, 0xE8, 0x20, 0x08, 0x40};
  for (int k = 0; k < 8; k++) b.w(uint8_t(k << 4 | 0x0F), fir[k]);
}

std::vector<Scene> scenes() {
  std::vector<Scene> s;
  s.push_back({"idle after reset, silent voices still walk their samples",
               0xE0,
               [](DspBench &b) {
                 lay_samples(b);
                 for (int v = 0; v < 8; v++) voice_adsr(b, v, uint8_t(v & 3), uint16_t(0x0400 + v * 0x0351), 0x40, 0xC0);
                 b.w(0x2D, 0x0A);
                 b.w(0x4D, 0xFF);
               },
               {{40, 0x4C, 0x3C}, {300, 0x7C, 0x00}, {700, 0x6C, 0xC0}, {702, 0x4C, 0x00}, {900, 0x6C, 0xE0}},
               1200});
  // The soft reset's first frame parks every voice (pitch 0, silent,
  // released); the sound CPU writes their ENVX and OUTX, which the next frame
  // clears again, and later gives one voice a pitch and a key-on, and takes
  // it away again.
  s.push_back({"every voice parked, their ENVX and OUTX written",
               0xE0,
               [](DspBench &b) { lay_samples(b); },
               {{2, 0x6C, 0x20}, {3, 0x08, 0x55}, {3, 0x09, 0xAA}, {10, 0x79, 0x12}, {11, 0x38, 0x7F}, {11, 0x39, 0x80},
                {40, 0x52, 0x00}, {40, 0x53, 0x08}, {41, 0x54, 0x02}, {42, 0x4C, 0x20}, {200, 0x5C, 0x20},
                {210, 0x53, 0x00}, {300, 0x59, 0x33}},
               400});
  s.push_back({"voices at pitch 0: parked, keyed on, released, modulated",
               0x20,
               [](DspBench &b) {
                 lay_samples(b);
                 for (int v = 0; v < 8; v++) voice_adsr(b, v, uint8_t(v & 3), 0, 0x40, 0x40);
                 voice_adsr(b, 2, 2, 0x1234, 0x50, 0x50);  // plays and modulates 3
                 b.w(0x37, 0x7F);                          // voice 3: direct GAIN, loud at once
                 b.w(0x35, 0x00);
                 b.w(0x2D, 0x18);  // 3 and 4 modulated
               },
               {{4, 0x4C, 0x0C},  // 2 and 3 (pitch 0) keyed on
                {6, 0x4C, 0x00},
                {50, 0x4C, 0x20},  // voice 5 at pitch 0 with ADSR: its attack runs
                {52, 0x4C, 0x00},
                {300, 0x5C, 0x28},
                {400, 0x5C, 0x00},
                {560, 0x43, 0x08},  // voice 4 moves, modulated by parked 3 after loud 2
                {600, 0x33, 0x02},  // voice 3 gets a pitch
                {650, 0x4C, 0x20},  // voice 5, parked after its release, keyed on
                {652, 0x4C, 0x00},
                {700, 0x4C, 0x08},
                {702, 0x4C, 0x00},
                {800, 0x33, 0x00},
                {801, 0x32, 0x00},
                {900, 0x6C, 0x80},
                {950, 0x6C, 0x20}},
               1200});
  s.push_back({"key on and off mid-note, release to zero, KON and KOFF together",
               0x20,
               [](DspBench &b) {
                 lay_samples(b);
                 voice_adsr(b, 0, 0, 0x1000, 0x60, 0x50);
                 voice_adsr(b, 3, 2, 0x0873, 0x7F, 0x7F);
                 voice_adsr(b, 6, 0, 0x2F00, 0x90, 0x30);
               },
               {{10, 0x4C, 0x49},
                {12, 0x4C, 0x00},
                {700, 0x5C, 0x09},  // release 0 and 3; 6 plays on
                {1200, 0x5C, 0x00},
                {1500, 0x4C, 0x01},
                {1502, 0x4C, 0x00},
                {2001, 0x4C, 0x48},  // KON and KOFF in the same frame: key-off wins, key-on pending
                {2001, 0x5C, 0x48},
                {2101, 0x5C, 0x00},  // an odd frame: the key-on lands on the next even one
                {2300, 0x7C, 0xFF},
                {2302, 0x4C, 0x00}},
               3000});
  s.push_back({"one-shot ends: ENDX, envelope to zero, the counter runs on",
               0x20,
               [](DspBench &b) {
                 lay_samples(b);
                 voice_adsr(b, 1, 1, 0x3FFF, 0x40, 0x40);
                 voice_adsr(b, 2, 1, 0x0200, 0x40, 0xE0);
                 b.w(0x4C, 0x06);
               },
               {{2, 0x4C, 0x00}, {400, 0x7C, 0x00}, {800, 0x24, 0x02}, {801, 0x4C, 0x04}, {803, 0x4C, 0x00}},
               1600});
  s.push_back({"direct GAIN: key-on loud at once, from the samples before the clear",
               0x20,
               [](DspBench &b) {
                 lay_samples(b);
                 for (int v : {0, 4}) {
                   uint8_t r = uint8_t(v * 16);
                   voice_adsr(b, v, 2, uint16_t(0x0D31 + v * 0x100), 0x7F, 0x81);
                   b.w(r | 5, 0x00);  // GAIN
                   b.w(r | 7, 0x7F);  // direct $7F0
                 }
                 b.w(0x4C, 0x11);
               },
               {{2, 0x4C, 0x00},
                {100, 0x4C, 0x11},  // re-key while playing: the old samples count on this frame
                {102, 0x4C, 0x00},
                {300, 0x07, 0x00},  // direct GAIN 0: silent without release
                {400, 0x07, 0x40},
                {500, 0x47, 0x00},
                {501, 0x4C, 0x10},
                {503, 0x4C, 0x00},
                {504, 0x47, 0x30}},
               800});
  s.push_back({"pitch modulation from silent and playing voices",
               0x20,
               [](DspBench &b) {
                 lay_samples(b);
                 for (int v = 0; v < 6; v++) voice_adsr(b, v, uint8_t(v % 3), uint16_t(0x0900 + v * 0x0211), 0x50, 0x50);
                 b.w(0x2D, 0x3E);  // 1-5 modulated by their predecessors
                 b.w(0x4C, 0x06);  // 0 stays silent, 1 and 2 play, 3-5 silent
               },
               {{2, 0x4C, 0x00}, {600, 0x4C, 0x08}, {602, 0x4C, 0x00}, {900, 0x5C, 0x02}, {1500, 0x5C, 0x00}},
               2000});
  s.push_back({"noise on silent and playing voices",
               0x3A,
               [](DspBench &b) {
                 lay_samples(b);
                 for (int v = 0; v < 4; v++) voice_adsr(b, v, 0, 0x0800, 0x30, 0x70);
                 b.w(0x3D, 0x05);
                 b.w(0x4C, 0x03);
               },
               {{2, 0x4C, 0x00}, {300, 0x6C, 0x3F}, {600, 0x5C, 0x01}, {700, 0x6C, 0x20}, {800, 0x4C, 0x04}},
               1400});
  s.push_back({"echo: volumes, feedback, coefficients and the write bit switched",
               0x20,
               [](DspBench &b) {
                 lay_samples(b);
                 echo_setup(b, 0x60, 0x01);
                 voice_adsr(b, 0, 0, 0x1200, 0x60, 0x40);
                 voice_adsr(b, 5, 3, 0x0700, 0x40, 0x40);  // plays the echo buffer itself
                 b.w(0x4D, 0x21);
               },
               {{5, 0x4C, 0x21},
                {6, 0x4C, 0x00},
                {200, 0x6C, 0x00},  // echo writes on, no echo volume, no feedback
                {500, 0x0D, 0x50},  // feedback
                {800, 0x2C, 0x40},  // echo volume left only
                {900, 0x0D, 0x00},
                {1000, 0x6C, 0x60},  // muted, writes on: RAM still changes
                {1100, 0x5C, 0x21},  // release: the echo tail runs on through the feedback
                {1100, 0x0D, 0x70},
                {1600, 0x6C, 0x20},  // writes off again
                {1650, 0x0D, 0x00},
                {1700, 0x2C, 0x00},  // echo volume right only
                {1700, 0x3C, 0xB0},
                {1800, 0x2C, 0x40},
                {1900, 0x6C, 0x00},
                {2000, 0x2C, 0x00},
                {2000, 0x3C, 0x00},
                {2600, 0x0D, 0x00},
                {2700, 0x7D, 0x00},
                {2900, 0x7D, 0x02}},
               4000});
  s.push_back({"echo with all-zero coefficients, then one coefficient back",
               0x00,
               [](DspBench &b) {
                 lay_samples(b);
                 b.w(0x6D, 0x70);
                 b.w(0x7D, 0x01);
                 b.w(0x0D, 0x7F);
                 b.w(0x2C, 0x7F);
                 b.w(0x3C, 0x7F);
                 for (int i = 0; i < 2048; i++) b.ram[0x7000 + i] = uint8_t(i * 37 + 11);
                 voice_adsr(b, 2, 2, 0x0C00, 0x40, 0x40);
                 b.w(0x4D, 0x04);
                 b.w(0x4C, 0x04);
               },
               {{2, 0x4C, 0x00}, {600, 0x7F, 0x30}, {900, 0x7F, 0x00}, {1200, 0x1F, 0x90}},
               1600});
  s.push_back({"soft reset in the middle of play",
               0x20,
               [](DspBench &b) {
                 lay_samples(b);
                 echo_setup(b, 0x60, 0x01);
                 for (int v = 0; v < 8; v++) voice_adsr(b, v, uint8_t(v & 3), uint16_t(0x0600 + v * 0x0123), 0x50, 0xB0);
                 b.w(0x4D, 0xF0);
                 b.w(0x0D, 0x30);
                 b.w(0x2C, 0x30);
                 b.w(0x4C, 0xFF);
               },
               {{2, 0x4C, 0x00}, {400, 0x6C, 0x80}, {500, 0x6C, 0x00}, {502, 0x4C, 0x55}, {504, 0x4C, 0x00}},
               1000});
  return s;
}

// Random register writes (DIR, ESA and EDL kept to the laid-out areas) and
// random key-ons and key-offs over every voice.
Scene fuzz_scene(unsigned seed) {
  std::mt19937 rng(seed);
  Scene s{"random writes", uint8_t(rng() & 0xFF), [seed](DspBench &b) {
            lay_samples(b);
            std::mt19937 r(seed ^ 0x5EED);
            for (int i = 0; i < 0x800; i++) b.ram[0x6000 + i] = uint8_t(r());
            echo_setup(b, 0x60, 0x01);
            for (int v = 0; v < 8; v++) voice_adsr(b, v, uint8_t(r() & 3), uint16_t(r() & 0x3FFF), uint8_t(r()), uint8_t(r()));
          },
          {}, 3000};
  for (int at = 0; at < s.frames; at++) {
    int n = rng() % 4 == 0 ? 1 + rng() % 3 : 0;
    for (int k = 0; k < n; k++) {
      uint8_t reg = uint8_t(rng() & 0x7F), value = uint8_t(rng());
      if (reg == 0x5D) value = 0x02;
      if (reg == 0x6D) value = uint8_t(0x60 + (value & 7));
      if (reg == 0x7D) value &= 1;
      if ((reg & 15) == 4) value &= 3;
      // Key changes more often than their share, so voices start and stop.
      if (rng() % 3 == 0) reg = rng() & 1 ? 0x4C : 0x5C, value = uint8_t(rng() & rng());
      s.writes.push_back({at, reg, value});
    }
  }
  return s;
}

// Key-ons are looked at on odd frames (the first frame is not one), so a
// KON is held for two frames before it is cleared.

// Runs the scene on both S-DSPs; returns the first disagreement or "".
std::string run_scene(const Scene &scene) {
  DspBench fast(scene.flg), full(scene.flg);
  full.dsp->fullPath = true;
  scene.setup(fast);
  scene.setup(full);
  size_t next = 0;
  for (int at = 0; at < scene.frames; at++) {
    for (; next < scene.writes.size() && scene.writes[next].at == at; next++) {
      fast.w(scene.writes[next].reg, scene.writes[next].value);
      full.w(scene.writes[next].reg, scene.writes[next].value);
    }
    dsp_cycle(fast.dsp);
    dsp_cycle(full.dsp);
    std::string where = std::string(scene.name) + ", frame " + std::to_string(at) + ": ";
    for (int r = 0; r < 128; r++)
      if (fast.dsp->regs[r] != full.dsp->regs[r]) return where + "register " + std::to_string(r) + " differs";
    DspFrame a = fast.frame(fast.dsp->ringWrite - 1), b = full.frame(full.dsp->ringWrite - 1);
    if (a.left != b.left || a.right != b.right) return where + "output frame differs";
    if (fast.ram != full.ram) return where + "audio RAM differs";
    if ((at % 64 == 63 || at == scene.frames - 1) && state_block(fast.dsp) != state_block(full.dsp))
      return where + "state block differs";
  }
  return "";
}

TEST(DspShortCuts, ScenesMatchTheFullComputation) {
  for (const Scene &scene : scenes()) EXPECT_EQ(run_scene(scene), "") << scene.name;
}

TEST(DspShortCuts, RandomWritesMatchTheFullComputation) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) EXPECT_EQ(run_scene(fuzz_scene(seed)), "") << "seed " << seed;
}

// The eight voices' samples interpolated together (the short cuts' way
// without pitch modulation) against the full path's one at a time, at the
// samples' extremes, where the first three taps' sum passes 16 bits and wraps
// (three samples of 16,383 at fraction 0 sum to 32,780), and at random:
// every voice playing at a full direct GAIN, one sample a frame, for twelve
// frames inside its block; OUTX, the outputs and the mix must agree.
TEST(DspShortCuts, SamplesInterpolatedTogetherMatchOneByOne) {
  std::mt19937 rng(0x6A55);
  const int16_t extremes[] = {16383, -16384, 16382, -16383, 16376, 0};
  int wrapped = 0;
  for (int round = 0; round < 200; round++) {
    DspBench fast, full;
    full.dsp->fullPath = true;
    for (DspBench *b : {&fast, &full}) {
      b->w(0x0C, 0x7F);
      b->w(0x1C, 0x80);
    }
    for (int v = 0; v < 8; v++) {
      int16_t decoded[19];
      const bool loud = round % 2 == 0;
      for (int16_t &d : decoded)
        d = loud ? extremes[rng() % (v < 4 ? 2 : std::size(extremes))] : int16_t(int(rng() % 32768) - 16384);
      if (v == 0) std::fill(std::begin(decoded), std::end(decoded), int16_t(16383));  // wraps at fraction 0
      const uint16_t counter = uint16_t((rng() % 4) << 12 | (v == 0 || rng() % 3 == 0 ? 0 : (rng() & 0xFF0)));
      const uint8_t volume = uint8_t(rng());
      for (DspBench *b : {&fast, &full}) {
        const uint8_t r = uint8_t(v << 4);
        b->w(r | 0, volume);
        b->w(r | 1, uint8_t(~volume));
        b->w(r | 2, 0x00);  // pitch $1000: one sample a frame, the fraction kept
        b->w(r | 3, 0x10);
        b->w(r | 5, 0x00);  // GAIN
        b->w(r | 7, 0x7F);  // direct, at the top
        DspVoice &dv = b->voice(v);
        std::copy(std::begin(decoded), std::end(decoded), dv.decoded);
        dv.pitchCounter = counter;
        dv.envPhase = 2;
        dv.envelope = 0x7F0;
      }
    }
    for (int f = 0; f < 12; f++) {
      dsp_cycle(fast.dsp);
      dsp_cycle(full.dsp);
      for (int v = 0; v < 8; v++) {
        ASSERT_EQ(fast.dsp->regs[v * 16 + 9], full.dsp->regs[v * 16 + 9]) << "round " << round << " frame " << f << " voice " << v;
        ASSERT_EQ(fast.voice(v).output, full.voice(v).output) << "round " << round << " frame " << f << " voice " << v;
      }
      const DspFrame a = fast.frame(fast.dsp->ringWrite - 1), b = full.frame(full.dsp->ringWrite - 1);
      ASSERT_EQ(a.left, b.left);
      ASSERT_EQ(a.right, b.right);
      if (f == 0 && dsp_getSample(full.dsp, 0, 1, 0) < 0) ++wrapped;  // 16,383s interpolated negative
    }
  }
  EXPECT_GT(wrapped, 100);
}

// The scenes must really exercise the short cuts: silent voices next to
// playing ones, key-ons with a loud first frame, and an echo both idle and
// busy. Counted on the full path, frame by frame.
TEST(DspShortCuts, ScenesCoverSilentAndLoudVoicesAndBothEchoStates) {
  int silent = 0, loud = 0, loudKeyOn = 0, echoIdle = 0, echoBusy = 0;
  for (const Scene &scene : scenes()) {
    DspBench b(scene.flg);
    b.dsp->fullPath = true;
    scene.setup(b);
    size_t next = 0;
    for (int at = 0; at < scene.frames; at++) {
      bool keyed[8] = {};
      for (; next < scene.writes.size() && scene.writes[next].at == at; next++)
        b.w(scene.writes[next].reg, scene.writes[next].value);
      for (int v = 0; v < 8; v++) keyed[v] = b.dsp->evenSample && b.voice(v).keyOn && !b.voice(v).keyOff;
      dsp_cycle(b.dsp);
      for (int v = 0; v < 8; v++) {
        if (b.voice(v).envelope == 0) silent++;
        else loud++;
        if (keyed[v] && b.voice(v).envelope != 0 && b.voice(v).output != 0) loudKeyOn++;
      }
      uint64_t fir;
      std::memcpy(&fir, b.dsp->fir, sizeof fir);
      bool busy = fir != 0 && ((!b.dsp->mute && (b.dsp->echoLeft | b.dsp->echoRight)) ||
                               (b.dsp->echoWrites && b.dsp->feedback));
      (busy ? echoBusy : echoIdle)++;
    }
  }
  EXPECT_GT(silent, 10000);
  EXPECT_GT(loud, 10000);
  EXPECT_GE(loudKeyOn, 2);
  EXPECT_GT(echoIdle, 1000);
  EXPECT_GT(echoBusy, 1000);
}

}  // namespace
