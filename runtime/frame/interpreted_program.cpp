/*
 * Starts the console for a program with no translated code. SnesInit releases any earlier console,
 * builds a new one over g_ram, publishes its parts through globals, loads the cartridge, then
 * selects the interpreter before reset, so that order must hold. It calls the initialize hook of
 * whichever record g_rtl_game_info holds, so a record has to be registered before SnesInit for its
 * hook to run.
 */
#include "runtime/frame/interpreted_program.h"

#include <climits>

#include "ppu/ppu.h"
#include "runtime/cart/cart.h"
#include "runtime/console/joypad.h"
#include "runtime/console/snes.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"

namespace {

void interpreted_initialize() {
  joypad_set_multitap(0, false);
  joypad_set_multitap(1, false);
  snes_beam_frame_driver_reset();
}

const RtlGameInfo kInterpretedGame = [] {
  RtlGameInfo g{};
  g.id = "interpreted";
  g.initialize = interpreted_initialize;
  g.run_one_frame = snes_beam_frame_driver_run_frame;
  g.draw_ppu_frame = snes_beam_frame_driver_draw_ppu_frame;
  g.save_stem = "save";
  g.session_reset = snes_beam_frame_driver_reset;
  g.hardware_reset = snes_beam_frame_driver_reset;
  g.exec_state_bound = snes_beam_frame_driver_exec_state_bound;
  g.exec_state_save = snes_beam_frame_driver_exec_state_save;
  g.exec_state_load = snes_beam_frame_driver_exec_state_load;
  return g;
}();

}  // namespace

const RtlGameInfo *rtl_interpreted_game_info() { return &kInterpretedGame; }

extern "C" Snes *SnesInit(const uint8_t *rom, size_t size) {
  // snes_loadRom takes an int, so a larger size would not survive the cast. Rejecting here, before
  // the shutdown, leaves a running console untouched.
  if (!rom || size == 0 || size > size_t(INT_MAX)) return nullptr;
  rtl_console_shutdown();
  // The console over the work RAM.
  Snes *s = snes_init(g_ram);
  if (!s) return nullptr;
  g_snes = s;
  g_snes_cpu = s->cpu;
  g_ppu = s->ppu;
  g_dma = s->dma;
  // The cartridge.
  if (!snes_loadRom(s, rom, int(size))) {
    // The globals already point into the new console, so a failed load is undone through the full
    // shutdown.
    rtl_console_shutdown();
    return nullptr;
  }
  g_rom = s->cart->rom;
  g_sram = s->cart->ram;
  g_sram_size = s->cart->ram_size;
  // The register file and the program: nothing translated, all interpreted.
  cpu_state_init(&g_cpu, g_ram);
  cpu_select_interpreted_program();
  // Reset, then the game's own start-up.
  RtlReset(0);
  if (g_rtl_game_info && g_rtl_game_info->initialize) g_rtl_game_info->initialize();
  return s;
}
