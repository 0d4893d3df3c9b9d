#include "game/glue/startup_launcher.h"

#include <cstdint>

#include "host/desktop_game.h"
#include "host/glue/launcher_bridge.h"
#include "host/glue/presence_glue.h"
#include "host/host_api.h"
#include "host/loop/host_session.h"
#include "host/loop/relaunch.h"
#include "host/update_check.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_imgui/launcher_netplay_actions.h"
#include "launcher/launcher_imgui/launcher_ui_install.h"
#include "launcher/launcher_records.h"
#include "netplay/host_netplay_frame.h"
#include "netplay/netplay_config.h"
#include "rebuild/codegen_wiring.h"

namespace {

const DesktopGameDescriptor *s_game = nullptr;
bool s_setup_form = false;
int32_t (*s_game_configure)(RecompLauncherCConfig *) = nullptr;

int32_t ConfigureLauncher(RecompLauncherCConfig *config) {
  const int32_t r = s_game_configure ? s_game_configure(config) : 0;
  config->version_text = s_game ? s_game->version : nullptr;
  TndDiscordConfigureLauncher(config);  // the join poll and the room invites
  TndConfigureLauncherUpdate(config);   // the links, the version and the update check
  // Online play from the start-up launcher: the lobby, LAN rooms and Direct IP
  // through the netplay table (not over a running game, and not in the setup form).
  if (!config->in_game && !s_setup_form && !config->netplay) {
    if (const RecompLauncherCNetplayCallbacks *table = snes_netplay_launcher_table()) {
      config->netplay_offered = 1;
      config->netplay = table;
      // Back from a match of the rooms: the launcher opens on them and says why it ended.
      if (g_host_args.lobby_return != kLobbyReturnNone) {
        config->netplay_resume = g_host_args.lobby_return == kLobbyReturnLan ? 2 : 1;
        snes_netplay_host_note_return(g_host_args.lobby_return_code);
        // Back from a LAN room's match in this process: its room, still hosted or joined.
        if (g_host_args.lobby_return == kLobbyReturnLan && g_room_return.lan_room[0])
          config->netplay_lan_room = g_room_return.lan_room;
      }
    }
  }
  if (!config->rom_sha256_count && !config->rom_crc32_given)
    config->unverified_note =
        "This build does not carry the expected digests (SHA-256 and CRC-32) of the game's ROM, so it cannot check "
        "that this file is the right dump. You can still generate: the program is made for this exact file and "
        "accepts only it afterwards. To have your dump checked first, write its digests into rom_identity.txt in "
        "the game's folder (lines \"sha256 = ...\" and \"crc32 = ...\") or set TND_ROM_SHA256 and "
        "TND_ROM_CRC32, then start setup again.";
  // The in-game launcher never runs in the setup form: this is always the start-up.
  if (s_setup_form && !config->in_game) {
    quillon_codegen_host_set_version(s_game ? s_game->version : nullptr);
    quillon_codegen_host_offer_progress_window(1);
    quillon_codegen_host_autowire(config, s_game ? s_game->display_name : nullptr);  // may hand over and end
  }
  return r;
}

// Two enumerations of one set of codes: their values are compared as numbers.
static_assert(int(kHostStartupLaunch) == int(kLauncherActionLaunch) && int(kHostStartupQuit) == int(kLauncherActionQuit) &&
                  int(kHostStartupNoWindow) == int(kLauncherActionNoWindow) &&
                  int(kHostStartupRebuild) == int(kLauncherActionRelaunch),
              "the host reads the launcher's action codes as they are");

int32_t StartupStep(const char *initial_rom, char *rom_out, size_t rom_size) {
  launcher_ui_install();
  const int32_t action = LauncherRunStartup(initial_rom, rom_out, rom_size);
  // A match agreed in a room becomes this run's netplay session.
  snes_netplay_host_set_launch(LauncherStartupLaunch());
  if (action == kLauncherActionRelaunch) quillon_codegen_host_relaunch_or_exit(rom_out);  // normally ends here
  if (action == kLauncherActionLaunch && s_setup_form) return kLauncherActionQuit;  // nothing to play in this form
  return action;
}

}  // namespace

void tnd_install_startup_launcher(DesktopGameDescriptor *game, bool setup_form) {
  s_game = game;
  s_setup_form = setup_form;
  if (game->configure_launcher != ConfigureLauncher) s_game_configure = game->configure_launcher;
  game->configure_launcher = ConfigureLauncher;
  // The program's start-up puts SNES_NET_MODE=delay into its environment as
  // a default; the host's PLAY, like the match, takes the room's rollback
  // choice unless the player set the mode.
  np_set_player_net_mode(snes_netplay_player_net_mode);
  quillon_host_set_startup_launcher(StartupStep, setup_form);
}
