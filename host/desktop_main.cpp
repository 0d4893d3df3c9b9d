// quillon_desktop_main: the life of the desktop program. This file holds the
// first phase of start-up (descriptor, crash plumbing, report, command line,
// configuration and the ROM choice); the devices and the game, the frame loop
// and shut-down follow in host/loop/.
#include <SDL3/SDL_keyboard.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/audio_output.h"
#include "host/base/breadcrumbs.h"
#include "host/base/die.h"
#include "host/base/paths.h"
#include "host/config/config.h"
#include "host/config/config_writer.h"
#include "host/config/host_commands.h"
#include "host/config/key_map.h"
#include "host/desktop_game.h"
#include "host/glue/mod_startup.h"
#include "host/host_api.h"
#include "host/host_args.h"
#include "host/loop/host_session.h"
#include "host/loop/present.h"
#include "host/loop/relaunch.h"
#include "host/platform/message_box.h"
#include "host/platform/rom_picker.h"
#include "host/video/opengl_renderer.h"
#include "overlays/host_report.h"
#include "runtime/cart/rom_identity.h"
#include "runtime/base/regular_file.h"

const char *g_program_path = nullptr;
// Before parsing: no launch override of coverage capture (0 would mean "off").
QuillonHostArgs g_host_args = [] {
  QuillonHostArgs a{};
  a.coverage_capture = -1;
  return a;
}();
char g_rom_path_buf[1024];
const char *g_rom_path = nullptr;
bool g_netplay_session = false;
bool g_netplay_host_owns_sram = false;

namespace {

// Standard output and error are fully buffered from start-up on (breadcrumbs
// and the crash path flush them).
char s_stdout_buf[4096];
char s_stderr_buf[4096];

bool Readable(const char *path) {
  FILE *f = OpenRegularFile(path);
  if (!f) return false;
  std::fclose(f);
  return true;
}

// Moves to the parent or grandparent folder when one of them holds config.ini.
void SwitchDirectory() {
  char cwd[4064];
  if (!getcwd(cwd, sizeof cwd) || !cwd[0] || Readable("config.ini")) return;
  for (int up = 0; up < 2; up++) {
    char *cut = std::strrchr(cwd, '/');
    if (!cut || cut == cwd) return;
    *cut = 0;
    char probe[4096 + 16];
    std::snprintf(probe, sizeof probe, "%s/config.ini", cwd);
    if (Readable(probe)) {
      std::printf("Found config.ini in %s\n", cwd);
      if (chdir(cwd) != 0) std::printf("Warning: could not chdir to %s\n", cwd);
      return;
    }
  }
}

const char *DefaultConfigText(const DesktopGameDescriptor *game) {
  return game->default_config_ini && *game->default_config_ini ? game->default_config_ini
                                                                : kDefaultConfigIniContent;
}

void EnsureConfigIniNextToExe(const DesktopGameDescriptor *game) {
  // Only where there is none at all: a config.ini that is there but cannot be
  // read (or a FIFO of that name) is the player's to look at, not to replace,
  // and is said when it is parsed.
  struct stat st;
  if (Readable("config.ini") || lstat("config.ini", &st) == 0) return;
  const char *text = DefaultConfigText(game);
  if (FILE *f = std::fopen("config.ini", "wbx")) {
    bool ok = std::fputs(text, f) >= 0;
    if (std::fclose(f) == 0 && ok) {
      std::printf("[config.ini] Generated config.ini in the anchored directory\n");
      return;
    }
  }
  const char *prog = g_program_path;
  const char *slash = prog ? std::strrchr(prog, '/') : nullptr;
  if (!slash || slash - prog >= 1012) return;
  char dir[1024], path[1100];
  std::snprintf(dir, sizeof dir, "%.*s", int(slash - prog), prog);
  std::snprintf(path, sizeof path, "%s/config.ini", dir);
  if (lstat(path, &st) == 0) return;
  FILE *f = std::fopen(path, "wbx");
  if (!f || std::fputs(text, f) < 0 || std::fclose(f) != 0) {
    std::printf("Warning: could not write default config.ini to %s\n", path);
    return;
  }
  std::printf("[config.ini] Generated %s\n", path);
  if (chdir(dir) != 0) std::printf("Warning: could not chdir to %s\n", dir);
}

void FindRomBesideExe(const DesktopGameDescriptor *game, char *out, size_t size) {
  out[0] = 0;
  if (game->rom_filename && *game->rom_filename) {
    char path[1024], root[1024];
    if (quillon_exe_dir_path(game->rom_filename, path, sizeof path) && Readable(path)) {
      std::snprintf(out, size, "%s", path);
      return;
    }
    if (quillon_game_root_dir(root, sizeof root) &&
        std::snprintf(path, sizeof path, "%s/%s", root, game->rom_filename) < int(sizeof path) && Readable(path)) {
      std::snprintf(out, size, "%s", path);
      return;
    }
    if (Readable(game->rom_filename)) {
      if (!quillon_abspath(game->rom_filename, out, size)) std::snprintf(out, size, "%s", game->rom_filename);
      return;
    }
  }
  if (game->rom_sha256 && std::strlen(game->rom_sha256) == 64 &&
      quillon_rom_locate_sha256_hex(game->rom_sha256, out, size)) {
    host_report_breadcrumb("rom found in the game folder: %s", out);
    return;
  }
  out[0] = 0;
}

// KEYMAP_DUMP: which of the probed keys run a few of the host commands.
void DumpKeyMap() {
  struct Command {
    const char *name;
    int id;
  };
  const Command commands[] = {{"VolumeUp", kCmdVolumeUp},         {"VolumeDown", kCmdVolumeDown},
                              {"SaveStateMenu", kCmdSaveStateMenu}, {"Rewind", kCmdRewind},
                              {"Screenshot", kCmdScreenshot},       {"DisplayPerf", kCmdDisplayPerf},
                              {"Pause", kCmdPause},                 {"Reset", kCmdReset},
                              {"OpenLauncher", kCmdOpenLauncher}};
  struct Key {
    SDL_Keycode code;
    const char *name;
  };
  const Key keys[] = {{SDLK_KP_PLUS, "Keypad +"}, {SDLK_KP_MINUS, "Keypad -"}, {SDLK_F11, "F11"}, {SDLK_F12, "F12"},
                      {SDLK_F, "F"},              {SDLK_P, "P"},               {SDLK_EQUALS, "="}, {SDLK_MINUS, "-"},
                      {SDLK_F7, "F7"},            {SDLK_F8, "F8"},             {SDLK_R, "R"},      {SDLK_L, "L"}};
  const struct {
    SDL_Keymod mod;
    const char *prefix;
  } mods[] = {{SDL_KMOD_NONE, ""}, {SDL_KMOD_LSHIFT, "Shift+"}, {SDL_KMOD_LCTRL, "Ctrl+"}};
  for (const Command &c : commands) {
    char found[64] = "";
    for (const Key &k : keys)
      for (const auto &m : mods)
        if (FindCmdForSdlKey(k.code, m.mod) == c.id) std::snprintf(found, sizeof found, "%s%s", m.prefix, k.name);
    std::printf("[keymap] %s = %s\n", c.name, found[0] ? found : "(unbound among the probed keys)");
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HostStartupLauncherFn s_startup_launcher = nullptr;
bool s_launcher_always = false;

// A ROM to play without asking: the candidate, else the one rom.cfg remembers,
// when it opens.
// A ROM the game would start with: the given or remembered file, which the
// start's own check takes (a file it refuses opens the launcher, whose card
// says why, instead of a start that ends with the refusal).
bool RomAtHand(const char *candidate) {
  char remembered[1024];
  const char *path = candidate;
  if (!path[0]) {
    if (!quillon_rom_cache_read(remembered, sizeof remembered)) return false;
    path = remembered;
  }
  char why[8];
  return Readable(path) && quillon_rom_playable(path, why, sizeof why);
}

// The launcher window could not open: the player is told how to get it to.
[[noreturn]] void DieWithoutWindow() {
  Die("The launcher window could not open. It needs OpenGL 3.0 or newer, which this computer's graphics driver "
      "usually lacks when this happens.\n\n"
      "Install or update the graphics driver (Mesa for Intel and AMD, or the GPU maker's driver).\n\n"
      "To play without the launcher, start the program with --no-launcher and the ROM's path.");
}

bool LauncherWanted() {
  if (g_host_args.paused || g_host_args.script_path || g_host_args.framedump_dir) return false;
  const char *driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && std::strcmp(driver, "dummy") == 0) return false;
  if (g_host_args.no_launcher) return false;
  return HostGetenv("NO_LAUNCHER") == nullptr;
}

// PrepareRun's answer when the launcher's ROM can no longer be played (gone
// since it was chosen): the launcher again, which says why on its card.
constexpr int kBackToTheLauncher = -2;

int PrepareRun(const DesktopGameDescriptor *game, const char *candidate, bool from_launcher);

// The start-up launcher on `initial` (empty: none): -1 when a run follows
// (`from_launcher` when PLAY chose its ROM), else the exit status.
int RunStartupLauncher(const char *initial, bool *from_launcher) {
  host_report_breadcrumb("launcher: opening GUI");
  const int32_t action = s_startup_launcher(initial, g_rom_path_buf, sizeof g_rom_path_buf);
  host_report_breadcrumb("launcher: action=%d rom=%s", action, g_rom_path_buf[0] ? g_rom_path_buf : "(none)");
  if (action == kHostStartupNoWindow) {
    if (!getenv("RECOMP_UI_PICKER_SELFTEST")) DieWithoutWindow();
  } else if (action == kHostStartupLaunch) {
    if (!g_rom_path_buf[0]) {
      std::fprintf(stderr, "launcher: LAUNCH returned without a ROM path; refusing to fall back to a file picker\n");
      return 1;
    }
  } else if (action == kHostStartupQuit || action == kHostStartupRebuild) {
    // A rebuild is started by the launcher's own step, which normally ends the process.
    if (action == kHostStartupQuit) host_report_breadcrumb("exit: player quit from the launcher");
    return 0;
  }
  if (action != kHostStartupLaunch) g_rom_path_buf[0] = 0;
  *from_launcher = action == kHostStartupLaunch;
  return -1;
}

int FirstPhase(const DesktopGameDescriptor *game, int argc, char **argv) {
  g_program_path = argc > 0 && argv ? argv[0] : nullptr;
  g_rom_path_buf[0] = 0;
  if (!quillon_host_args_parse(&argc, &argv, &g_host_args)) return 2;
  if (g_host_args.help) {
    quillon_host_args_usage(g_program_path, nullptr);
    return 0;
  }
  if (!quillon_host_args_reject_unknown(argc, argv, g_program_path, nullptr)) return 2;

  const char *config = g_host_args.config_path;
  if (!config) {
    bool anchored = quillon_anchor_to_exe_dir();
    if (!anchored) SwitchDirectory();
    EnsureConfigIniNextToExe(game);
    char cwd[1024];
    host_report_breadcrumb("config dir anchored: %s (exe-dir anchor: %s)", getcwd(cwd, sizeof cwd) ? cwd : "(unknown)",
                           anchored ? "ok" : "declined");
  }
  if (game->state_menu_keys) ConfigUseStateMenuDefaults();
  if (game->ingame_launcher) ConfigUseInGameLauncherDefaults();
  if (game->pad_seats) ConfigSetPadSeats(quillon_desktop_pad_seats(game));
  ParseConfigFile(config);
  g_active_config_file = config;
  if (Readable("config.local.ini")) ParseConfigFile("config.local.ini");
  if (game->rewind_keys) ConfigEnableRewindKeys();
  if (game->after_config) game->after_config();
  if (g_config.volume < 0) g_config.volume = 0;
  if (g_config.volume > 100) g_config.volume = 100;
  AudioSetMixerVolume(AudioMixerVolume(g_config.volume));
  if (HostGetenv("KEYMAP_DUMP")) DumpKeyMap();
  ConfigApplyMigrations(config);
  host_report_breadcrumb("config parsed: output=%d new_renderer=%d scale=%d fullscreen=%d audio=%d freq=%d samples=%d",
                         g_config.output_method, g_config.new_renderer, g_config.window_scale, g_config.fullscreen,
                         g_config.enable_audio, g_config.audio_freq, g_config.audio_samples);

  HostPrepareRomCatalog(game);
  HostStartModRuntime(game, config != nullptr);
  g_rom_identity_ok =
      quillon_desktop_decode_identity(game->rom_sha256, game->rom_crc32, g_rom_sha256, &g_rom_crc32);

  // The ROM: the command line's, else one beside the executable.
  char candidate[1024];
  if (g_host_args.rom_path)
    std::snprintf(candidate, sizeof candidate, "%s", g_host_args.rom_path);
  else
    FindRomBesideExe(game, candidate, sizeof candidate);
  bool launcher = LauncherWanted() && s_startup_launcher;
  if (LauncherWanted() && !s_startup_launcher)
    host_report_breadcrumb("launcher: not available in this build; starting the game");
  if (launcher && !s_launcher_always && !g_host_args.launcher && g_config.skip_launcher && RomAtHand(candidate)) {
    // "Skip launcher on boot": straight into the game while there is a ROM to play.
    host_report_breadcrumb("launcher: skipped (SkipLauncher in config.ini; --launcher opens it)");
    launcher = false;
  }
  char initial[1024] = "";
  if (candidate[0]) std::snprintf(initial, sizeof initial, "%s", candidate);
  else if (launcher) quillon_rom_cache_read(initial, sizeof initial);
  for (;;) {
    bool from_launcher = false;
    if (launcher) {
      const int status = RunStartupLauncher(initial, &from_launcher);
      if (status >= 0) return status;
    }
    const int status = PrepareRun(game, candidate, from_launcher);
    if (status != kBackToTheLauncher) return status;
    // The same file again: its card says what became of it.
    std::snprintf(initial, sizeof initial, "%s", g_rom_path_buf);
    g_rom_path_buf[0] = 0;
    quillon_host_take_return_script();
  }
}

// The ROM and the match of one run: the ROM checked, a pending match (from
// the environment or the launcher) and the mods committed. -1 when the run
// goes on, else the exit status.
int PrepareRun(const DesktopGameDescriptor *game, const char *candidate, bool from_launcher) {
  char prog[] = "quillon";
  char *rom_argv[3] = {g_program_path ? const_cast<char *>(g_program_path) : prog, const_cast<char *>(candidate),
                       nullptr};
  SnesRomIdentity identity{};
  bool sha_ok = game->rom_sha256 && std::strlen(game->rom_sha256) == 64;
  identity.expected_sha256_hex = sha_ok ? game->rom_sha256 : nullptr;
  identity.revisions = g_rom_catalog;
  identity.revision_count = g_rom_catalog_count;
  identity.game_name = game->display_name;
  identity.hint = quillon_desktop_rom_hint(game);
  // Without a usable candidate or remembered ROM the desktop's file dialog asks.
  host_rom_picker_install();
  if (!g_rom_path_buf[0] &&
      !quillon_launcher_resolve_rom_identity(candidate[0] ? 2 : 1, rom_argv, g_rom_path_buf, sizeof g_rom_path_buf,
                                             &identity)) {
    quillon_host_args_usage(g_program_path, nullptr);
    std::fprintf(stderr, "\nYou must legally own a copy of %s.\n", game->display_name);
    return 1;
  }
  g_rom_path = g_rom_path_buf;
  host_report_breadcrumb("rom resolved: %s", g_rom_path);
  // A file the program cannot play ends the start here, said to the player and
  // forgotten by rom.cfg: a refusal, not a crash.
  char refusal[1400];
  if (!quillon_rom_playable(g_rom_path, refusal, sizeof refusal)) {
    quillon_rom_cache_forget(g_rom_path);
    host_report_breadcrumb("rom refused");
    std::fprintf(stderr, "%s\n", refusal);
    std::fflush(stderr);
    // The launcher's file went (moved, deleted) or changed after it was
    // chosen: back to the launcher, whose card shows why, once for a file (a
    // launcher that hands the same refused file back again gets the box).
    static char s_sent_back[sizeof g_rom_path_buf];
    if (from_launcher && std::strcmp(s_sent_back, g_rom_path) != 0) {
      std::snprintf(s_sent_back, sizeof s_sent_back, "%s", g_rom_path);
      return kBackToTheLauncher;
    }
    host_show_error_box("The game cannot start", refusal);
    return 1;
  }
  if (from_launcher) quillon_rom_cache_write(g_rom_path);

  // A pending match (from the environment or the launcher) makes this run a
  // netplay session; the game prepares itself for it.
  g_netplay_session = false;
  if (const char *port = HostGetenv("DEBUG_PORT"); port && !quillon_desktop_debug_port_valid(port))
    std::fprintf(stderr, "[main] Ignoring invalid QUILLON_DEBUG_PORT='%s'\n", port);
  if (const HostNetplayHooks *np = quillon_host_netplay_hooks(); np->pending) {
    bool host_seat = false;
    if (np->pending(&host_seat)) {
      g_netplay_session = true;
      g_netplay_host_owns_sram = host_seat;
      char why[256] = {};
      if (game->netplay_prepare && !game->netplay_prepare(0, why, sizeof why)) {
        std::fprintf(stderr, "netplay: %s\n", why[0] ? why : "the game refused the match");
        return 1;
      }
    }
  }
  if (!HostCommitMods(g_rom_path)) return 1;

  // The picture processor's flags: the per-line renderer and the sprite limits.
  g_ppu_render_flags = (g_config.new_renderer ? 1u : 0u) | (g_config.no_sprite_limits ? 8u : 0u);
  return -1;
}

// A match from the launcher's rooms ended: the launcher again, on the rooms
// it came from (the lobby connection and the LAN room are this process's, so
// the players are still in their room), then the next run when the player
// starts another match there or plays alone. -1 when a run follows, else the
// exit status.
int BackToTheRooms(const DesktopGameDescriptor *game) {
  // The record stays for the launcher to read the LAN room from; only the request is taken.
  const HostRoomReturn back = g_room_return;
  g_room_return.requested = false;
  g_host_args.lobby_return = back.room;
  std::snprintf(g_host_args.lobby_return_code, sizeof g_host_args.lobby_return_code, "%s", back.code);
  quillon_host_take_return_script();
  char initial[1024];
  std::snprintf(initial, sizeof initial, "%s", g_rom_path_buf);
  host_report_breadcrumb("launcher: back to the rooms%s%s", back.code[0] ? ": " : "", back.code);
  const int32_t action = s_startup_launcher(initial, g_rom_path_buf, sizeof g_rom_path_buf);
  host_report_breadcrumb("launcher: action=%d rom=%s", action, g_rom_path_buf[0] ? g_rom_path_buf : "(none)");
  g_host_args.lobby_return = kLobbyReturnNone;
  g_host_args.lobby_return_code[0] = 0;
  if (action == kHostStartupNoWindow) DieWithoutWindow();
  if (action != kHostStartupLaunch) {
    if (action == kHostStartupQuit) host_report_breadcrumb("exit: player quit from the launcher");
    return 0;
  }
  if (!g_rom_path_buf[0]) {
    std::fprintf(stderr, "launcher: LAUNCH returned without a ROM path; refusing to fall back to a file picker\n");
    return 1;
  }
  for (;;) {
    const int status = PrepareRun(game, g_rom_path_buf, true);
    if (status != kBackToTheLauncher) return status;
    // The file went while the launcher was open: the launcher again on it.
    char initial_again[1024];
    std::snprintf(initial_again, sizeof initial_again, "%s", g_rom_path_buf);
    g_rom_path_buf[0] = 0;
    quillon_host_take_return_script();
    bool from_launcher = false;
    const int launched = RunStartupLauncher(initial_again, &from_launcher);
    if (launched >= 0) return launched;
  }
}

}  // namespace

uint8_t g_rom_sha256[32];
uint32_t g_rom_crc32 = 0;
bool g_rom_identity_ok = false;

extern "C" bool quillon_desktop_decode_identity(const char *sha_hex, const char *crc_hex, uint8_t sha[32],
                                                uint32_t *crc) {
  std::memset(sha, 0, 32);
  *crc = 0;
  if (!sha_hex || !crc_hex || std::strlen(sha_hex) != 64 || std::strlen(crc_hex) != 8) return false;
  uint8_t bytes[32];
  for (int i = 0; i < 32; i++) {
    const int hi = HexDigit(sha_hex[2 * i]), lo = HexDigit(sha_hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = uint8_t(hi << 4 | lo);
  }
  uint32_t value = 0;
  for (int i = 0; i < 8; i++) {
    const int d = HexDigit(crc_hex[i]);
    if (d < 0) return false;
    value = value << 4 | uint32_t(d);
  }
  std::memcpy(sha, bytes, 32);
  *crc = value;
  return true;
}

extern "C" bool quillon_desktop_debug_port_valid(const char *text) {
  if (!text || !*text || *text == '-' || *text == '+' || *text == ' ') return false;
  errno = 0;
  char *end = nullptr;
  const long value = std::strtol(text, &end, 0);
  return errno == 0 && end && *end == 0 && value >= 1 && value <= 65535;
}

extern "C" void quillon_host_set_startup_launcher(HostStartupLauncherFn fn, bool always_open) {
  s_startup_launcher = fn;
  s_launcher_always = fn && always_open;
}

extern "C" int quillon_desktop_main(const DesktopGameDescriptor *game, int argc, char **argv) {
  if (!quillon_desktop_check_descriptor(game)) return 2;
  quillon_desktop_apply_descriptor(game);
  quillon_opengl_set_viewport(game->viewport);
  quillon_opengl_set_window_overlay(quillon_window_overlay());

  // Crash plumbing before anything can fail, then the report.
  host_report_install_crash_handlers();
  std::setvbuf(stdout, s_stdout_buf, _IOFBF, sizeof s_stdout_buf);
  std::setvbuf(stderr, s_stderr_buf, _IOFBF, sizeof s_stderr_buf);
  host_report_init(game->display_name, quillon_desktop_version(game));

  int status = FirstPhase(game, argc, argv);
  if (status >= 0) return status;
  // One run a pass: a match from the launcher's rooms that ends goes back to
  // them, and the next match (or a game alone) is the next pass.
  for (;;) {
    status = quillon_desktop_start_devices();
    if (status != 0) return status;
    const HostNetplayHooks *np = quillon_host_netplay_hooks();
    if (g_netplay_session && np->start && !np->start()) {
      // What a match's end closes (the lobby and its probe threads) closes
      // here too: a thread left running at exit aborts the program.
      if (np->stop) np->stop();
      g_loop.exit_reason = "netplay start failed";
      g_loop.running = false;
      quillon_desktop_shutdown();
      return 1;
    }
    quillon_desktop_run_loop();
    if (np->stop) np->stop();
    const bool back = g_room_return.requested;
    status = quillon_desktop_shutdown();
    if (!back || status != 0) return status;
    status = BackToTheRooms(game);
    if (status >= 0) return status;
  }
}
