// Small S-DSP test bench: 64 KiB of audio RAM, a reset S-DSP with soft reset
// and mute released, and helpers that lay out sample directories and BRR
// blocks in RAM.
#pragma once
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/base/env_switch.h"
#include "sound/dsp.h"
#include "sound/dsp_shadow.h"

struct DspBench {
  std::vector<uint8_t> ram = std::vector<uint8_t>(65536, 0);
  Dsp *dsp = nullptr;

  // FLG $20: soft reset and mute off, echo writes off, noise clock stopped.
  // With `shadow` the S-DSP gets a shadow mixer (its ARMED line goes to stderr).
  explicit DspBench(uint8_t flg = 0x20, bool shadow = false) {
    if (shadow) setenv("QUILLON_AUDIO_SHADOW", "1", 1);
    else unsetenv("QUILLON_AUDIO_SHADOW");
    env_switch_reset();
    dsp = dsp_init(ram.data());
    unsetenv("QUILLON_AUDIO_SHADOW");
    env_switch_reset();
    dsp_reset(dsp);
    dsp_write(dsp, 0x6C, flg);
  }
  ~DspBench() { dsp_free(dsp); }
  DspBench(const DspBench &) = delete;
  DspBench &operator=(const DspBench &) = delete;

  void w(uint8_t reg, uint8_t value) { dsp_write(dsp, reg, value); }
  void run(int frames) {
    for (int i = 0; i < frames; i++) dsp_cycle(dsp);
  }
  DspVoice &voice(int v) { return dsp->voices[v]; }
  DspFrame frame(uint32_t i) const { return dsp->ring[i & kDspRingMask]; }

  // Directory entry `srcn` of the directory at page*256.
  void dir(uint8_t page, uint8_t srcn, uint16_t start, uint16_t loop) {
    uint32_t a = page * 256u + srcn * 4u;
    ram[a & 0xFFFF] = uint8_t(start);
    ram[(a + 1) & 0xFFFF] = uint8_t(start >> 8);
    ram[(a + 2) & 0xFFFF] = uint8_t(loop);
    ram[(a + 3) & 0xFFFF] = uint8_t(loop >> 8);
  }
  // One 9-byte BRR block: header (shift << 4 | filter << 2 | loop << 1 | end), then 8 bytes.
  void brr(uint16_t address, uint8_t header, const std::array<uint8_t, 8> &data) {
    ram[address] = header;
    for (int i = 0; i < 8; i++) ram[(address + 1 + i) & 0xFFFF] = data[i];
  }
  static uint8_t header(int shift, int filter, bool loop, bool end) {
    return uint8_t(shift << 4 | filter << 2 | (loop ? 2 : 0) | (end ? 1 : 0));
  }
  // Makes voice v decode the block at `address` on the next frame.
  void decode_next(int v, uint16_t address) {
    voice(v).brrAddress = address;
    voice(v).brrFlags = 0;
    voice(v).pitchCounter = 0xFFFF;
    w(uint8_t(v * 16 + 2), 1);
    w(uint8_t(v * 16 + 3), 0);
  }
};
