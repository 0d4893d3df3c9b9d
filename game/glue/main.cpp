// TindralRecomp: registers the game's plug-ins, sets the netplay defaults and
// runs the desktop host with the game's records over the linked program.
// `--check-rom [path]` only checks the dump and reports its board.
#include <cstdio>
#include <cstring>

#include "game/glue/game_records.h"
#include "game/glue/netplay_callbacks.h"
#include "game/glue/plugin_hooks.h"
#include "game/glue/plugin_table.h"
#ifdef TINDRAL_LAUNCHER_UI
#include "game/glue/rebuild_window.h"
#include "game/glue/update_window.h"
#endif
#include "game/glue/rom_identity_setting.h"
#include "game/glue/rom_report.h"
#include "game/glue/startup_launcher.h"
#include "host/glue/launcher_bridge.h"
#include "host/loop/console_devices.h"
#include "host/loop/console_runtime.h"
#include "netplay/host_netplay_frame.h"
#include "netplay/netplay_config.h"

#ifdef TINDRAL_GENERATED_PROGRAM
// The identity of the ROM the generator wrote this program for (src/gen).
extern "C" const char quillon_generated_rom_sha256[];
extern "C" const char quillon_generated_rom_crc32[];
#endif

namespace {

// The descriptor with the identity in force: the build's own, else the one the
// player or packager supplied (TND_ROM_SHA256 and TND_ROM_CRC32, or
// rom_identity.txt); a refused setting is reported and nothing verifies.
DesktopGameDescriptor WithIdentity(TindralIdentitySetting *setting) {
  DesktopGameDescriptor host = kGameHost;
  if (host.rom_sha256 && std::strlen(host.rom_sha256) == 64) return host;
#ifdef TINDRAL_GENERATED_PROGRAM
  host.rom_sha256 = quillon_generated_rom_sha256;
  host.rom_crc32 = quillon_generated_rom_crc32;
  return host;
#endif
  SnesRomIdentity none{};
  if (TindralResolveIdentitySetting(&none, setting)) {
    host.rom_sha256 = setting->sha256_hex;
    host.rom_crc32 = setting->crc32_hex;
  } else if (setting->error[0]) {
    std::fprintf(stderr, "Identity setting refused (%s): %s.\n", setting->origin, setting->error);
  }
  return host;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--check-rom") == 0) {
    argv[1] = argv[0];
    return TindralRomReport(argc - 1, argv + 1, &kTindralRomIdentity, stdout);
  }
#ifdef TINDRAL_LAUNCHER_UI
  // The deferred rebuild's progress window (the script starts it on a desktop).
  if (argc > 1 && std::strcmp(argv[1], "--rebuild-progress") == 0) return tnd_rebuild_window(argc - 2, argv + 2);
  // The update's progress window (the launcher's update button starts it).
  if (argc > 1 && std::strcmp(argv[1], "--update-progress") == 0) return tnd_update_window(argc - 2, argv + 2);
#endif
  tnd::install_plugin_table();
  tnd::run_registrations();
  // The netplay defaults, remembering whether the player chose the mode.
  snes_netplay_set_env_defaults();
  TndForceDelaySync();
  static TindralIdentitySetting setting;
  static DesktopGameDescriptor host = WithIdentity(&setting);
  quillon_host_use_console_runtime();
  quillon_host_use_console_devices();
  quillon_host_use_ingame_launcher();
  snes_netplay_host_install();
#ifdef TINDRAL_LAUNCHER_UI
#ifdef TINDRAL_SETUP_FORM
  constexpr bool kSetupForm = true;
#else
  constexpr bool kSetupForm = false;
#endif
  tnd_install_startup_launcher(&host, kSetupForm);
#endif
  return quillon_desktop_main(&host, argc, argv);
}
