// A console with a loaded board for the bus-accessor tests: work RAM, the
// console record and its globals, a ROM image whose byte i is (i * 7 + 3) & $FF.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ppu/ppu.h"
#include "runtime/cart/cart.h"
#include "runtime/translated/cpu_bus.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/dispatcher.h"
#include "runtime/base/env_switch.h"
#include "runtime/translated/rtl_accessors.h"
#include "runtime/translated/shadow_stack.h"
#include "runtime/console/snes.h"

namespace test_support {

inline uint8_t rom_pattern(uint32_t i) { return uint8_t(i * 7 + 3); }

class RtlConsole : public ::testing::Test {
 protected:
  // A test that leaves shadow-stack levels pushed must not hand them on.
  void TearDown() override {
    unload();
    shadow_stack_frame_reset();
  }

  // Creates the console; type 0 leaves the cartridge empty.
  void load(uint8_t type, uint32_t rom_size = 0x40000, int sram_size = 0) {
    unload();
    wram.assign(kSnesWramSize, 0);
    snes = snes_init(wram.data());
    ASSERT_NE(snes, nullptr);
    g_snes = snes;
    g_snes_cpu = snes->cpu;
    g_ppu = snes->ppu;
    g_dma = snes->dma;
    cpu_state_init(&g_cpu, wram.data());
    rtl_accessors_reset();
    if (type != kCartNone) {
      rom.resize(rom_size);
      for (uint32_t i = 0; i < rom_size; ++i) rom[i] = rom_pattern(i);
      ASSERT_TRUE(cart_load(snes->cart, type, rom.data(), int(rom_size), sram_size));
    }
  }
  // No console at all: the register file over work RAM only.
  void bare() {
    unload();
    wram.assign(kSnesWramSize, 0);
    cpu_state_init(&g_cpu, wram.data());
    rtl_accessors_reset();
  }
  void unload() {
    g_snes = nullptr;
    g_snes_cpu = nullptr;
    g_ppu = nullptr;
    g_dma = nullptr;
    if (snes) snes_free(snes);
    snes = nullptr;
  }
  Cart *cart() { return snes->cart; }

  std::vector<uint8_t> wram;
  std::vector<uint8_t> rom;
  Snes *snes = nullptr;
  CpuState *cpu = &g_cpu;
};

}  // namespace test_support
