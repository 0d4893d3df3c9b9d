// Mod-runtime, game-glue and netplay call points: defaults and installed hooks.
#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/services/game_services.h"
#include "runtime/services/mod_services.h"
#include "runtime/services/netplay_services.h"

namespace {

// Needs the service tables to be uninstalled. The calls with a result then answer 0, and the void
// ones pass by returning.
TEST(ModServices, DefaultsDoNothing) {
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 0);
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0);
  snes_text_xlate_on_vram_write_c(0, 0);
  EXPECT_EQ(snes_netplay_active(), 0);
  EXPECT_EQ(snes_rb_probe_armed(), 0);
  snes_rb_probe_after_frame(0);
  debug_on_wram_write_byte(0, 0, 0);
  EXPECT_EQ(g_interp_bridge_pc_hook, nullptr);
}

// Installs one table at a time and clears it before the next, since an installed table outlasts
// the call and would otherwise reach later tests.
TEST(ModServices, InstalledFunctionsAreCalledAndExceptionsStopAtTheBoundary) {
  static int ticks = 0;
  ModRuntimeServices m{};
  m.frame_tick = [] {
    ++ticks;
    throw std::runtime_error("boom");
  };
  // The 7 given for 0x2140 comes back as 1, so callers see a flag and not the raw value. For
  // 0x2141 it throws an int, which a catch of std::exception alone would miss, and the caller gets
  // 0.
  m.filter_apu_write = [](unsigned address, unsigned) -> int {
    if (address == 0x2141) throw 5;
    return address == 0x2140 ? 7 : 0;
  };
  m.synthetic_sram_size = [] { return 8192; };
  mod_services_install(&m);
  snes_mod_runtime_frame_tick_c();  // the exception does not escape
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 0), 1);
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2141, 0), 0);
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 8192);
  mod_services_install(nullptr);
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0);

  static uint32_t last_offset = 0;
  GameDebugHooks g{};
  g.wram_write_byte = [](uint32_t offset, uint8_t, uint8_t) { last_offset = offset; };
  game_services_install(&g);
  debug_on_wram_write_byte(0x1234, 0, 1);
  game_services_install(nullptr);
  EXPECT_EQ(last_offset, 0x1234u);

  NetplayServices n{};
  // Answers 3 and not 1, so the check can tell a normalised flag from a value passed straight
  // through.
  n.netplay_active = [] { return 3; };
  netplay_services_install(&n);
  EXPECT_EQ(snes_netplay_active(), 1);
  netplay_services_install(nullptr);
  EXPECT_EQ(snes_netplay_active(), 0);
}

}  // namespace
