#include "game/glue/game_records.h"

#include "game/glue/netplay_callbacks.h"
#include "mods/launcher_provider.h"
#include "runtime/frame/beam_frame_driver.h"

// The expected identity of the player's dump is a build setting
// (TINDRAL_ROM_SHA256 and TINDRAL_ROM_CRC32); main replaces it with the one
// the player supplies when the build carries none.
#ifndef TINDRAL_ROM_SHA256
#define TINDRAL_ROM_SHA256 ""
#endif
#ifndef TINDRAL_ROM_CRC32
#define TINDRAL_ROM_CRC32 ""
#endif

const RtlGameInfo kGameInfo = [] {
  RtlGameInfo g{};
  g.id = "tindral";
  g.initialize = GameInitialize;
  g.run_one_frame = GameRunOneFrame;
  g.draw_ppu_frame = GameDrawPpuFrame;
  g.save_stem = "save";
  g.save_extra = GameSaveExtra;
  g.load_extra = GameLoadExtra;
  g.after_load = GameAfterLoad;
  g.session_reset = GameSessionReset;
  g.hardware_reset = GameHardwareReset;
  g.coverage_default = 0;
  g.min_snapshot_version = 0;
  g.exec_state_bound = snes_beam_frame_driver_exec_state_bound;
  g.exec_state_save = snes_beam_frame_driver_exec_state_save;
  g.exec_state_load = snes_beam_frame_driver_exec_state_load;
  g.snapshot_allowed = GameSnapshotAllowed;
  return g;
}();

const DesktopGameDescriptor kGameHost = [] {
  DesktopGameDescriptor d{};
  d.display_name = "Tindral";
  d.window_title = "Tindral";
  d.region = "USA";
  d.rom_filename = "Tindral (USA).sfc";
  d.rom_sha256 = TINDRAL_ROM_SHA256;
  d.rom_crc32 = TINDRAL_ROM_CRC32;
  d.mod_game_id = "tindral-jpn";
  d.launcher_mod_provider = snes_mod_runtime_launcher_provider_c;
  d.version = TINDRAL_GAME_VERSION;
  d.sram_path = "saves/save.srm";
  d.game_info = &kGameInfo;
  d.pad_seats = 5;
  // No Shader row in the launcher: a preset is chosen in config.ini, which the
  // launcher keeps as it is.
  d.netplay_prepare = TndPrepareNetplay;
  d.netplay_ready = TndNetplayReady;
  return d;
}();
