// The host's side of the launcher: the settings snapshot and the launcher
// configuration filled from g_config and the game's descriptor, the snapshot
// written back into g_config and config.ini, and the in-game launcher that
// opens over a running game and either applies what changed live or restarts
// the program from a resume snapshot. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/config/config.h"

struct RecompLauncherCSettings;
struct RecompLauncherCConfig;
struct RecompLauncherCNetplayLaunch;

extern "C" {

// Clears and fills both records; the result of the descriptor's
// configure_launcher hook, or 0.
int LauncherSeed(RecompLauncherCSettings *settings, RecompLauncherCConfig *config, const char *config_path,
                 bool in_game);
// The launcher's ROM details: the internal header's description
// (snes_rom_describe_header); 0 when the image has none.
int HostDescribeRom(void *user, const uint8_t *rom, size_t size, char *text, size_t text_size);
// Writes the snapshot into g_config, then config.ini (path null: "config.ini")
// and the key and gamepad maps.
void LauncherCommit(const RecompLauncherCSettings *settings, const char *config_path);
// The launcher before the game: seeds both records from config.ini (the
// active one, else config.ini in the working folder, which also places
// launcher-window.ini), runs the window with the initial ROM (empty: none)
// and applies the snapshot unless the window could not open. The action.
int32_t LauncherRunStartup(const char *initial_rom, char *rom_out, size_t rom_size);
// The match the last start-up window agreed in a lobby or LAN room (its launch
// record), or null when it started none.
const RecompLauncherCNetplayLaunch *LauncherStartupLaunch(void);
// Opens the in-game launcher over the frozen game; false when the loop must
// end, with *exit_reason set.
bool RunInGameLauncher(bool *running, const char **exit_reason);
// Applies the settings that can change while the game runs.
void ApplyLiveSettings(const Config *before);

// Why a running game cannot take the new settings, or null when it can:
// the first of "a different ROM", "audio output", "the renderer", "the audio
// rate", "the mods", "the self-test".
const char *InGameRestartReason(const Config *before, const Config *after, bool same_rom, bool mods_changed,
                                bool selftest);
// The step after the launcher closed with Launch: applies live, or saves
// "saves/resume.sav" and asks for the restart. chosen_rom null or empty keeps
// the current one. False when the loop must end (a restart was requested).
bool InGameLauncherLaunch(const Config *before, const char *chosen_rom, bool mods_changed, const char **exit_reason);
// Whether two paths hold the same ROM image (same size and bytes).
bool SameRomImage(const char *a, const char *b);
// Installs RunInGameLauncher as the overlay hook the launcher gesture and hotkey open.
void quillon_host_use_ingame_launcher(void);

}  // extern "C"
