// A console with a synthetic LoROM cartridge for the interpreter-bridge tests:
// work RAM, the console record and its globals, the register file over the
// console's work RAM, and the bridge, dispatcher and shadow stack back at
// start-up. Code goes into the ROM image at CPU addresses before load().
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ppu/ppu.h"
#include "runtime/base/env_switch.h"
#include "runtime/cart/cart.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/console/snes.h"
#include "runtime/interp/bridge_rings.h"
#include "runtime/interp/interp_bridge.h"
#include "runtime/interp/lle_scheduler.h"
#include "runtime/interp/pre_opcode_hooks.h"
#include "runtime/interp/tier_dispatch.h"
#include "runtime/services/game_services.h"
#include "runtime/translated/cpu_bus.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/dispatcher.h"
#include "runtime/translated/rtl_accessors.h"
#include "runtime/translated/shadow_stack.h"
#include "runtime/translated/translated_program.h"
#include "runtime/translated/watchdog.h"
#include "runtime/translated/write_log.h"
#include "runtime/translated/coverage_capture.h"
#include "tests/support/rom_builder.h"

namespace test_support {

class BridgeConsole : public ::testing::Test {
 protected:
  BridgeConsole() : rom(RomLayout::kLoRom, 0x40000, 0xEA) {}

  void SetUp() override {
    interp_bridge_reset_for_tests();
    cpu_dispatch_reset();
    cpu_bus_reset();
    shadow_stack_reset();
    watchdog_reset();
    rtl_accessors_reset();
    write_log_reset();
    tier2_capture_reset_for_tests();
    interp_tier_install();
    write_log_install();
  }
  void TearDown() override {
    unload();
    interp_bridge_reset_for_tests();
    cpu_dispatch_reset();
    shadow_stack_reset();
    watchdog_reset();
    rtl_accessors_reset();
  }

  // Builds the image and installs the console with it as g_snes; g_cpu runs over
  // the console's work RAM in native mode, 8-bit registers, S = $01FF.
  void load() {
    unload();
    wram.assign(kSnesWramSize, 0);
    snes = snes_init(wram.data());
    ASSERT_NE(snes, nullptr);
    g_snes = snes;
    g_snes_cpu = snes->cpu;
    g_ppu = snes->ppu;
    g_dma = snes->dma;
    image = rom.build();
    ASSERT_TRUE(snes_loadRom(snes, image.data(), int(image.size())));
    snes_reset(snes, true);
    cpu_state_init(&g_cpu, wram.data());
    g_cpu.flag_e = 0;
    g_cpu.flag_i = 1;
  }
  void unload() {
    g_snes = nullptr;
    g_snes_cpu = nullptr;
    g_ppu = nullptr;
    g_dma = nullptr;
    if (snes) snes_free(snes);
    snes = nullptr;
  }
  // Code at a CPU address of the ROM (before load) or of work RAM (after).
  void code(uint32_t address, const std::vector<uint8_t> &bytes) {
    if ((address >> 16 & 0xFE) == 0x7E) {
      for (size_t i = 0; i < bytes.size(); ++i) wram[((address & 0x1FFFF) + i) & 0x1FFFF] = bytes[i];
    } else {
      rom.code(address, bytes);
    }
  }
  // A return address on the guest stack, as a JSR into the run would leave it:
  // S becomes $01FD, the exit S of a plain run that must end at the RTS.
  void pretend_called() {
    wram[0x1FE] = 0x00;
    wram[0x1FF] = 0x90;
    g_cpu.s = 0x01FD;
  }
  static void set_env(const char *name, const char *value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
    env_switch_reset();
  }

  RomBuilder rom;
  std::vector<uint8_t> image;
  std::vector<uint8_t> wram;
  Snes *snes = nullptr;
  CpuState *cpu = &g_cpu;
};

}  // namespace test_support
