// A reset audio unit for SPC700 and audio-unit tests, with helpers to place
// code and run instructions.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "sound/apu.h"
#include "sound/spc.h"

struct ApuTestMachine {
  Apu *apu;
  Spc *spc;
  // withBootRom false hides the boot ROM so $FFC0-$FFFF read RAM.
  explicit ApuTestMachine(bool withBootRom = false) : apu(apu_init()), spc(apu->spc) {
    apu_reset(apu);
    apu->iplRomVisible = withBootRom;
  }
  ~ApuTestMachine() { apu_free(apu); }
  ApuTestMachine(const ApuTestMachine &) = delete;
  ApuTestMachine &operator=(const ApuTestMachine &) = delete;

  void poke(uint16_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) apu->ram[at++] = b;
  }
  // Places code at `at`, points pc there and lets the next apu_cycle start it.
  void load(uint16_t at, std::initializer_list<uint8_t> bytes) {
    poke(at, bytes);
    spc->pc = at;
    apu->opcodeCyclesLeft = 0;
  }
  void cycles(uint64_t n) {
    while (n-- != 0) apu_cycle(apu);
  }
};
