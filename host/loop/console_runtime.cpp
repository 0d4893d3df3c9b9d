/*
 * Presents the console's frame, picture, save and run-ahead functions to the host as one runtime
 * table. Wrappers adapt argument lists or guard against a console or PPU that does not exist yet;
 * functions that already fit go into the table directly. The host reaches all of it through the
 * installed table, with the state held in the console's own globals.
 */
#include "host/loop/console_runtime.h"

#include "host/config/config.h"
#include "host/loop/game_runtime.h"
#include "host/loop/host_session.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "ppu/ppu_widescreen.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/console/snes.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/battery_ram.h"
#include "runtime/state/runahead.h"
#include "runtime/state/save_slots.h"
#include "runtime/state/snapshot.h"
#include "runtime/translated/coverage_capture.h"
#include "sound/msu1.h"

namespace {

bool Init(const RtlGameInfo *game, const char *rom_path, const uint8_t *rom, size_t size) {
  // Coverage capture as the player set it: offered when the launch switch or
  // config.ini exposes it, the mode from config.ini, the launch override on top.
  tier2_capture_configure(g_host_args.expose_coverage_mod > 0 || g_config.expose_coverage_mod,
                          g_config.coverage_capture, g_host_args.coverage_capture);
  RtlRegisterGame(game);
  msu1_set_rom_path(rom_path);
  // On failure the registered game and the ROM path stay set, and the extended frame timing is not
  // switched on.
  if (!SnesInit(rom, size)) return false;
  RtlEnableExtendedFrameTiming();
  return true;
}

void RunFrame(uint32_t pad_word) { RtlRunFrame(pad_word); }

void Draw() {
  // The game supplies the drawing function; without it, or without a PPU, nothing is drawn.
  if (g_rtl_game_info && g_rtl_game_info->draw_ppu_frame && g_ppu) g_rtl_game_info->draw_ppu_frame();
}

void BeginDrawing(uint32_t *pixels, size_t pitch, uint32_t flags, unsigned margin) {
  // Without a PPU the pixel buffer is left as it was.
  if (!g_ppu) return;
  PpuBeginDrawing(g_ppu, pixels, pitch, flags);
  PpuSetExtraSpace(g_ppu, margin);
}

int WidescreenPresent(uint32_t *dst, size_t dst_pitch, const uint32_t *frame, int width, int height) {
  RtlWidescreenPresent(dst, dst_pitch, frame, width, height);
  // The table's signature wants an int, so the result is a constant.
  return 0;
}

uint32_t FrameCounter() { return snes_frame_counter; }
void Reset() { RtlReset(1); }
void SkipPicture(bool skip) {
  // The flag lives in the console, so a request made before one exists is dropped.
  if (g_snes) g_snes->skip_present = skip ? 1 : 0;
}

void WriteSram() { RtlWriteSram(); }  // a failure is reported by the writer and keeps the old file

void RunaheadConfigure(int frames) {
  // The count goes in first, so the configure step runs with the new value in place.
  snes_runahead_set_frames(frames);
  snes_runahead_configure();
}
bool RunaheadRunFrame(uint32_t pad_word) { return snes_runahead_run_frame(pad_word); }

// Filled by position: entries must follow the field order of HostGameRuntime. Reset and WriteSram
// have the same type, so swapping them would still compile.
const HostGameRuntime kConsole = {
    "interpreter",     Init,        RunFrame,  Draw,        BeginDrawing, WidescreenPresent, RtlLastFramePeriods,
    FrameCounter,      Reset,       RtlReadSram, WriteSram, SkipPicture,  RtlSaveLoad,       RtlLoadSnapshot,
    RunaheadConfigure, snes_runahead_set_capture, RunaheadRunFrame, snes_runahead_shutdown,
};

}  // namespace

extern "C" {

const HostGameRuntime *quillon_console_runtime(void) { return &kConsole; }
void quillon_host_use_console_runtime(void) { quillon_host_set_runtime(&kConsole); }

}  // extern "C"
