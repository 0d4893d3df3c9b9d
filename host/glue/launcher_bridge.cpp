/*
 * Translates between the host's g_config and the launcher's settings record, runs the launcher
 * window before or during a game, and puts the result into effect. Both entry points follow the
 * same path: seed the records, run the window, then commit the settings to g_config and config.ini
 * unless no window came up. The in-game path also keeps a copy of the old config and compares it
 * with the committed one, then either applies the changes to the running game or fills g_relaunch
 * and ends the loop. The launcher's config record points into static buffers here, so a new
 * seeding overwrites what an earlier record refers to.
 */
#include "host/glue/launcher_bridge.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/audio_output.h"
#include "host/base/breadcrumbs.h"
#include "host/base/paths.h"
#include "host/config/config_writer.h"
#include "host/config/gamepad_map.h"
#include "host/config/key_map.h"
#include "host/config/keybinds.h"
#include "host/desktop_game.h"
#include "host/glue/mod_startup.h"
#include "host/host_api.h"
#include "host/input/gamepads.h"
#include "host/input/input_commands.h"
#include "host/input/overlay_hooks.h"
#include "host/loop/host_session.h"
#include "host/loop/overlay_loops.h"
#include "host/loop/present.h"
#include "host/loop/relaunch.h"
#include "host/video/frame_blend.h"
#include "host/video/opengl_renderer.h"
#include "host/video/renderer.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_records.h"
#include "overlays/osd.h"
#include "overlays/rewind.h"
#include "runtime/base/env_switch.h"
#include "runtime/cart/cart.h"
#include "runtime/cart/rom_identity.h"
#include "runtime/state/rtl_state.h"

namespace {

constexpr const char *kResumeState = "saves/resume.sav";
const char *const kAspectLabels[3] = {"4:3 (CRT)", "8:7 (Square pixels)", "1:1 (Square frame)"};
char s_subtitle[64];
char s_shader[512];
uint8_t s_sha256[1][32];
// Backs rom_catalog in the launcher's config record. Each seeding clears and refills it, which
// invalidates the pointer given out before.
std::vector<RomCatalogEntry> g_launcher_revisions;
int32_t s_seeded_p1 = -1;  // player 1's source as the last seeding showed it
RecompLauncherCNetplayLaunch s_startup_launch{};  // valid only when the last window started a match

// Truncates to fit and terminates the result; a null source gives an empty string.
void Copy(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// Takes exactly 64 digits, two per byte: "a3" becomes 163. The end pointer stops short of the
// terminator at a character that is not hex, which rejects the digest; out may then be partly
// written.
bool HexDigest(const char *hex, uint8_t out[32]) {
  if (!hex || std::strlen(hex) != 64) return false;
  for (int i = 0; i < 32; i++) {
    const char b[3] = {hex[2 * i], hex[2 * i + 1], 0};
    char *end;
    out[i] = uint8_t(std::strtoul(b, &end, 16));
    if (*end) return false;
  }
  return true;
}

bool SameHex(const char *a, const char *b) {
  // A null or empty digest matches nothing, not even another empty one, so a catalog row without a
  // digest is not marked as accepted.
  if (!a || !b || !*a || std::strlen(a) != std::strlen(b)) return false;
  for (; *a; ++a, ++b)
    if (std::tolower(uint8_t(*a)) != std::tolower(uint8_t(*b))) return false;
  return true;
}

// Turns a raw stick value into a rounded percentage: 10000 gives (1000000 + 16383) / 32767 = 31.
// LauncherCommit does the reverse.
int32_t Deadzone(int32_t raw) { return int32_t((int64_t(raw) * 100 + 32767 / 2) / 32767); }

// The mod runtime's selection file, to tell whether the launcher changed the mods.
bool ReadFile(const char *path, std::string *out) {
  // Cleared before the open, so a missing file leaves an empty string; the return value tells a
  // missing file from an empty one.
  out->clear();
  std::FILE *f = path && *path ? std::fopen(path, "rb") : nullptr;
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  std::fclose(f);
  return true;
}

// The renderer a setting asks for: an empty name follows OutputMethod, as the
// renderer choice reads it (so "" and "auto" are the same renderer).
const char *EffectiveRenderer(const Config *c) {
  if (c->renderer[0]) return c->renderer;
  // With OpenGL output, an empty name compares equal to an explicit "opengl", so going from one to
  // the other does not count as a renderer change.
  return c->output_method == kOutputOpenGl ? "opengl" : c->output_method == kOutputSdlSoftware ? "software" : "auto";
}

void ResumeSound() {
  ResetAudioTimeline();
  // A game that was paused before the launcher opened stays silent.
  SetAudioPaused(g_paused);
}

}  // namespace

extern "C" {

int HostDescribeRom(void *, const uint8_t *rom, size_t size, char *text, size_t text_size) {
  return rom && text && text_size && snes_rom_describe_header(rom, size, text, text_size) ? 1 : 0;
}

// The card refuses what the game's start refuses (quillon_rom_playable): the
// header check, which the setup form's generator asks as well.
int HostCheckRom(void *, const uint8_t *rom, size_t size, char *why, size_t why_size) {
  return cart_image_check(rom, size, why, why_size) ? 1 : 0;
}

// Both ROM sizes for the card and the setup wizard: 2 when the file holds more
// than its header declares.
int HostSizeRom(void *, const uint8_t *rom, size_t size, char *text, size_t text_size) {
  CartImageSizes sizes;
  if (!rom || !text || !text_size || !cart_image_sizes(rom, size, &sizes)) return 0;
  cart_image_size_text(&sizes, text, text_size);
  // A declared size of 0 also gives 2, whatever the file holds. A file no larger than its declared
  // size gives 1, and 0 means there is no text to show.
  return sizes.declared == 0 || sizes.in_file > sizes.declared ? 2 : 1;
}

// The launcher's settings record from a config record; `seen` says that
// config.ini named the players' sources (the defaults name none).
void SeedSettings(RecompLauncherCSettings *s, const Config &g, bool seen) {
  const DesktopGameDescriptor *game = g_game;
  std::memset(s, 0, sizeof *s);
  s->OutputMethod = g.output_method;
  // A scale of 0 is shown as 2, and LauncherCommit then stores the 2.
  s->WindowScale = g.window_scale ? g.window_scale : 2;
  s->Fullscreen = g.fullscreen;
  s->IgnoreAspectRatio = g.ignore_aspect_ratio;
  s->LinearFiltering = g.linear_filtering;
  s->DisplayAspect = g.display_aspect > 2 ? 0 : g.display_aspect;
  Copy(s->Shader, sizeof s->Shader, g.shader);
  s->EnableAudio = g.enable_audio;
  s->AudioFreq = g.audio_freq;
  s->Volume = g.volume;
  int32_t *sources[8] = {&s->SourceP1, &s->SourceP2, &s->SourceP3, &s->SourceP4,
                         &s->SourceP5, &s->SourceP6, &s->SourceP7, &s->SourceP8};
  int32_t *deadzones[8] = {&s->DeadzoneP1, &s->DeadzoneP2, &s->DeadzoneP3, &s->DeadzoneP4,
                           &s->DeadzoneP5, &s->DeadzoneP6, &s->DeadzoneP7, &s->DeadzoneP8};
  for (int i = 0; i < 8; ++i) {
    // Source 1 is the keyboard and 2 a gamepad. A source named in config.ini is shown as it
    // stands; otherwise seats after the first show 2 when their gamepad is enabled and 0 when it
    // is not.
    if (seen && ConfigHasPlayerSource(i)) *sources[i] = g.source_p[i];
    // Player 1 plays on the keyboard unless config.ini says otherwise (its
    // gamepad, when enabled, plays along): show what plays.
    else if (i == 0) *sources[i] = g.source_p[0] == 1 ? 1 : g.enable_gamepad[0] ? 2 : 1;
    else *sources[i] = g.enable_gamepad[i] ? 2 : 0;
    *deadzones[i] = Deadzone(g.gamepad_deadzone);
    s->pad_slot[i] = int32_t(g_seat_instance[i]);
  }
  // Recorded for the real settings and not for the defaults, which are seeded right afterwards and
  // would otherwise overwrite it.
  if (seen) s_seeded_p1 = s->SourceP1;
  s->SkipLauncher = g.skip_launcher;
  s->Msu1Enabled = 0;
  s->FrameBlend = g.frame_blend;
  s->RunAhead = g.run_ahead;
  // The launcher numbers these differently: config 0 becomes 2, 2 becomes 3, and anything else 1.
  // LauncherCommit holds the inverse, and the two must change together.
  s->VSync = g.vsync == 0 ? 2 : g.vsync == 2 ? 3 : 1;
  s->renderer_index = seen ? RendererChoice() : 0;  // the defaults: Auto
  // Without rewind keys these fields stay zero from the memset; LauncherCommit skips them under
  // the same condition, so the zeros never reach g_config.
  if (game && game->rewind_keys) {
    s->RewindEnabled = g.rewind_enabled;
    s->RewindDepth = g.rewind_depth;
    s->RewindInterval = g.rewind_interval;
  }
}

// Fills both records from g_config and g_game. The config record receives pointers to static
// buffers and to the game descriptor's own data, so it stays usable after the return but must not
// be used across another seeding. The result is whatever the game's configure_launcher returns, or
// 0 without one.
int LauncherSeed(RecompLauncherCSettings *s, RecompLauncherCConfig *c, const char *config_path, bool in_game) {
  const DesktopGameDescriptor *game = g_game;
  std::memset(c, 0, sizeof *c);
  SeedSettings(s, g_config, true);
  // "Restore Defaults" on the Settings page: what a fresh config.ini holds.
  static RecompLauncherCSettings s_defaults;
  const Config defaults = ConfigDefaultValues();
  SeedSettings(&s_defaults, defaults, false);
  c->defaults = &s_defaults;
  static char s_save_note[512];
  // A null note means that config.ini can be written; otherwise the launcher gets the text
  // explaining why not.
  c->settings_save_note = ConfigFileWritable(config_path, s_save_note, sizeof s_save_note) ? nullptr : s_save_note;

  c->console_name = "SUPER NINTENDO";
  c->item_word = "ROM";
  c->title = game ? game->display_name : nullptr;
  if (game && game->region && *game->region) {
    std::snprintf(s_subtitle, sizeof s_subtitle, "(%s)", game->region);
    c->subtitle = s_subtitle;
  }
  // The save file's path is withheld while a game is running.
  c->sram_path = in_game || !game ? nullptr : game->sram_path;
  c->players = game ? std::max(1, game->pad_seats) : 1;
  // The game seats the first free pad on Player 1 while its gamepad is on,
  // also beside the keyboard (gamepads.cpp): the launcher shows it there.
  c->keyboard_player_pad = g_config.enable_gamepad[0] ? 1 : 0;
  if (game && game->rom_crc32 && std::strlen(game->rom_crc32) == 8) {
    c->rom_crc32 = uint32_t(std::strtoul(game->rom_crc32, nullptr, 16));
    // A separate flag is needed because 0 is itself a possible CRC.
    c->rom_crc32_given = 1;
  }
  if (game && HexDigest(game->rom_sha256, s_sha256[0])) {
    c->rom_sha256 = s_sha256;
    c->rom_sha256_count = 1;
  }
  if (game && game->accepted_sha1 && game->accepted_sha1_count > 0) {
    c->rom_sha1_list = game->accepted_sha1;
    c->rom_sha1_count = game->accepted_sha1_count;
  }
  c->portable_path = quillon_portable_path;
  c->resolve_stored_path = quillon_resolve_stored_path;
  g_launcher_revisions.clear();
  // A full-length SHA-256 in the descriptor decides alone which revisions are accepted; the SHA-1
  // list counts when there is none. With neither, no row is marked.
  const bool by_sha256 = game && game->rom_sha256 && std::strlen(game->rom_sha256) == 64;
  for (int i = 0; game && game->rom_catalog && i < game->rom_catalog_count; ++i) {
    const SnesRomRevision &r = game->rom_catalog[i];
    bool accepted = false;
    if (by_sha256) {
      accepted = SameHex(r.sha256_hex, game->rom_sha256);
    } else {
      for (int k = 0; game->accepted_sha1 && k < game->accepted_sha1_count; ++k)
        accepted = accepted || SameHex(r.sha1_hex, game->accepted_sha1[k]);
    }
    g_launcher_revisions.push_back({r.name, r.sha256_hex, r.sha1_hex, r.crc32_hex, accepted ? 1 : 0, r.note});
  }
  // Taken after the last push_back, since growth can move the elements.
  c->rom_catalog = g_launcher_revisions.empty() ? nullptr : g_launcher_revisions.data();
  c->rom_catalog_count = int32_t(g_launcher_revisions.size());
  c->rom_note = game ? quillon_desktop_rom_hint(game) : nullptr;
  c->describe_rom = HostDescribeRom;
  c->describe_rom_user = nullptr;
  c->check_rom = HostCheckRom;
  c->check_rom_user = nullptr;
  c->size_rom = HostSizeRom;
  c->size_rom_user = nullptr;
  c->widescreen_offered = game ? int32_t(game->launcher_widescreen) : 0;
  c->msu1_offered = game ? int32_t(game->launcher_msu1) : 0;
  if (game && game->offer_display_aspect) {
    c->display_aspect_offered = 1;
    if (game->aspect_choices && game->aspect_choice_count > 0) {
      c->aspect_choices = game->aspect_choices;
      c->aspect_choice_count = game->aspect_choice_count;
      c->aspect_label = game->aspect_label ? game->aspect_label : "Aspect ratio";
      c->aspect_help = game->aspect_help;
    } else {
      // The three labels match the range 0 to 2 that SeedSettings and LauncherCommit allow for the
      // display aspect.
      c->aspect_choices = kAspectLabels;
      c->aspect_choice_count = 3;
      c->aspect_label = "Display aspect";
      c->aspect_help =
          "4:3 recreates a traditional TV. 8:7 uses square pixels. 1:1 presents the native picture in a square. Also "
          "controls pixel proportions in adaptive widescreen.";
    }
  }
  c->shader_offered = game ? int32_t(game->offer_shader) : 0;
  c->rewind_offered = game && game->rewind_keys ? 1 : 0;
  c->frame_blend_offered = c->run_ahead_offered = c->vsync_offered = 1;
  RendererEnumerate();
  c->renderer_labels = g_renderer_label_ptr;
  c->renderer_count = g_renderer_count;
  c->renderer_note = RendererNote();
  c->hotkey_default = KeyMapDefaultKeyText;
  // The list is the Renderer row's: without the flag the row (and the display card's full layout) stayed hidden.
  c->renderer_offered = g_renderer_count > 0 ? 1 : 0;
  c->config_path = config_path;
  if (game && game->launcher_mod_provider) c->mod_provider = game->launcher_mod_provider();
  c->in_game = in_game ? 1 : 0;
  // Runs last, so the game can override any field filled in above.
  return game && game->configure_launcher ? game->configure_launcher(c) : 0;
}

// The inverse of SeedSettings: brings each value into range, stores it in g_config and writes
// config.ini. Options that the game does not offer keep the value they had, because the launcher's
// copy of them is not the player's choice.
void LauncherCommit(const RecompLauncherCSettings *s, const char *config_path) {
  const DesktopGameDescriptor *game = g_game;
  Config &g = g_config;
  g.output_method = uint8_t(std::clamp<int32_t>(s->OutputMethod, kOutputSdl, kOutputOpenGl));
  // Clamped before the cast, which would otherwise wrap: 300 is stored as 255, not as 44.
  g.window_scale = uint8_t(std::clamp(s->WindowScale, 0, 255));
  g.fullscreen = uint8_t(std::clamp(s->Fullscreen, 0, 2));
  g.ignore_aspect_ratio = s->IgnoreAspectRatio != 0;
  g.linear_filtering = s->LinearFiltering != 0;
  if (game && game->offer_display_aspect) g.display_aspect = uint8_t(s->DisplayAspect > 2 || s->DisplayAspect < 0 ? 0 : s->DisplayAspect);
  if (game && game->offer_shader) {
    Copy(s_shader, sizeof s_shader, s->Shader);
    // An empty shader path is passed on as null.
    ConfigSetShader(s_shader[0] ? s_shader : nullptr);
  }
  // The player's sound choice stands (a launcher snapshot with sound off keeps it off).
  g.enable_audio = s->EnableAudio != 0;
  // A rate of 0 or below leaves the configured one; the upper bound is what uint16_t can hold.
  if (s->AudioFreq > 0) g.audio_freq = uint16_t(std::clamp(s->AudioFreq, 1, 65535));
  g.volume = std::clamp(s->Volume, 0, 100);
  // The volume takes effect here, whichever action closed the launcher.
  AudioSetMixerVolume(AudioMixerVolume(g.volume));
  const int32_t sources[8] = {s->SourceP1, s->SourceP2, s->SourceP3, s->SourceP4,
                              s->SourceP5, s->SourceP6, s->SourceP7, s->SourceP8};
  const int seats = game ? game->pad_seats : 2;
  for (int i = 0; i < 8; ++i) {
    // The first two seats are stored for any game, later ones when the game has them: with
    // pad_seats 4, seats 0 to 3 are written and 4 to 7 keep their config.ini values.
    if (i >= 2 && !(seats > i)) continue;
    // Player 1 left on the keyboard keeps its gamepad as config.ini had it.
    const bool keep_pad = i == 0 && sources[i] == 1 && s_seeded_p1 == 1;
    g.source_p[i] = sources[i];
    if (!keep_pad) g.enable_gamepad[i] = sources[i] == 2;
    // The pad the launcher showed in the seat, also one Player 1 plays beside the keyboard.
    const bool seated = sources[i] == 2 || (i == 0 && sources[i] == 1 && g.enable_gamepad[0]);
    g_seat_instance[i] = seated ? uint32_t(std::max(0, s->pad_slot[i])) : 0;
  }
  // Back from percent to raw: 8 gives (262136 + 50) / 100 = 2621, which Deadzone shows as 8 again.
  g.gamepad_deadzone = (std::clamp(s->DeadzoneP1, 0, 100) * 32767 + 50) / 100;
  g.skip_launcher = s->SkipLauncher != 0;
  g.frame_blend = s->FrameBlend != 0;
  g.run_ahead = s->RunAhead;
  if (game && game->rewind_keys) {
    g.rewind_enabled = s->RewindEnabled != 0;
    if (s->RewindDepth > 0) g.rewind_depth = s->RewindDepth;
    if (s->RewindInterval > 0) g.rewind_interval = s->RewindInterval;
  }
  g.vsync = s->VSync == 3 ? 2 : s->VSync == 2 ? 0 : 1;
  RendererApply(s->renderer_index);
  // The file is written before the key and gamepad maps are reloaded from the same path. If
  // writing fails, the new values still hold in g_config for this run.
  if (!WriteConfigFile(config_path)) snes_osd_push("Settings could not be saved to config.ini", 5000);
  ConfigReloadKeyMap(config_path);
  ConfigReloadGamepadMap(config_path);
}

int32_t LauncherRunStartup(const char *initial_rom, char *rom_out, size_t rom_size) {
  // Emptied first, so the caller reads a valid string even when the launcher returns no ROM.
  if (rom_out && rom_size) rom_out[0] = 0;
  const char *config_path = g_active_config_file && *g_active_config_file ? g_active_config_file : "config.ini";
  static RecompLauncherCSettings settings;
  static RecompLauncherCConfig config;
  LauncherSeed(&settings, &config, config_path, false);
  const int32_t action = recomp_launcher_run_window(g_launcher_title, &settings, &config, ".",
                                                    initial_rom && *initial_rom ? initial_rom : nullptr, rom_out,
                                                    rom_size);
  // Without a window the record holds just what was seeded, so nothing is stored and config.ini is
  // not rewritten.
  if (action != kLauncherActionNoWindow) LauncherCommit(&settings, config_path);
  // Reset for any action but Launch, so an earlier match cannot be picked up again.
  s_startup_launch = action == kLauncherActionLaunch ? settings.netplay_launch : RecompLauncherCNetplayLaunch{};
  return action;
}

// Points to static storage that the next LauncherRunStartup overwrites.
const RecompLauncherCNetplayLaunch *LauncherStartupLaunch(void) {
  return s_startup_launch.valid ? &s_startup_launch : nullptr;
}

// Equal paths match without reading. Otherwise both files are read whole and compared, so a copy
// of the ROM under another name counts as the same game, and a file that cannot be read counts as
// different.
bool SameRomImage(const char *a, const char *b) {
  if (!a || !b || !*a || !*b) return false;
  if (std::strcmp(a, b) == 0) return true;
  std::string x, y;
  return ReadFile(a, &x) && ReadFile(b, &y) && x == y;
}

// Names the first change that a running game cannot take, or returns null when all can be applied
// live. The self-test comes last, so a real change takes precedence and InGameLauncherLaunch can
// tell when the self-test alone asked for the restart.
const char *InGameRestartReason(const Config *before, const Config *after, bool same_rom, bool mods_changed,
                                bool selftest) {
  if (!same_rom) return "a different ROM";
  if (before->enable_audio != after->enable_audio) return "audio output";
  if (before->output_method != after->output_method ||
      std::strcmp(EffectiveRenderer(before), EffectiveRenderer(after)) != 0)
    return "the renderer";
  if (before->audio_freq != after->audio_freq) return "the audio rate";
  if (mods_changed) return "the mods";
  if (selftest) return "the self-test";
  return nullptr;
}

// Returns true when the game goes on, and false when it must end so that g_relaunch can take over.
// Expects g_config to be committed already, with the old values in before.
bool InGameLauncherLaunch(const Config *before, const char *chosen_rom, bool mods_changed, const char **exit_reason) {
  const char *current = g_rom_path ? g_rom_path : "";
  const char *rom = chosen_rom && *chosen_rom ? chosen_rom : current;
  const bool same = SameRomImage(rom, current);
  const bool selftest = HostGetenv("INGAME_LAUNCHER_SELFTEST_RESTART") != nullptr;
  const char *reason = InGameRestartReason(before, &g_config, same, mods_changed, selftest);
  if (!reason) {
    ApplyLiveSettings(before);
    host_report_breadcrumb("in-game launcher CLOSED - settings applied, guest resuming");
    if (HostGetenv("INGAME_LAUNCHER_SELFTEST")) {
      if (g_config.output_method == kOutputOpenGl) RequestScreenshot();
      else std::fprintf(stderr, "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n");
    }
    return true;
  }
  // A new process inherits this environment; with the variables still set, the self-test would ask
  // for another restart there. Both spellings are removed, with the host's prefix and with the
  // game's own.
  if (selftest && std::strcmp(reason, "the self-test") == 0) {
    for (const char *name : {"INGAME_LAUNCHER_SELFTEST_RESTART", "INGAME_LAUNCHER_SELFTEST"}) {
      ::unsetenv((std::string("QUILLON_") + name).c_str());
      if (g_game && g_game->env_prefix && *g_game->env_prefix)
        ::unsetenv((std::string(g_game->env_prefix) + "_" + name).c_str());
    }
    // HostGetenv keeps what it read: without this a later read in this process still sees the self-test.
    env_switch_reset();
  }
  bool resume = false;
  char resume_path[1024] = {};
  // A snapshot belongs to the ROM it was taken from, so a different ROM starts afresh without one.
  if (same) {
    RtlEnsureSaveDir();
    std::snprintf(resume_path, sizeof resume_path, "%s", kResumeState);
    if (char *abs = SDL_GetCurrentDirectory()) {
      // SDL returns the directory with a trailing separator, so the two parts join directly:
      // "/games/" gives "/games/saves/resume.sav". Without a directory the relative path stays.
      std::snprintf(resume_path, sizeof resume_path, "%s%s", abs, kResumeState);
      SDL_free(abs);
    }
    // The snapshot goes to a temporary name and is renamed into place.
    if (!RtlSaveSnapshot(resume_path)) {
      host_report_breadcrumb(
          "in-game launcher: %s changed but the game could not be saved to restart; it applies next time the game starts",
          reason);
      // Restarting without a snapshot would lose the player's position, so the game goes on with
      // the changes it can take now; the others are already in g_config.
      ApplyLiveSettings(before);
      return true;
    }
    resume = true;
  }
  // This is just a request: the false returned below makes RunInGameLauncher stop the loop.
  g_relaunch.requested = true;
  g_relaunch.resume = resume;
  g_relaunch.open_launcher = false;
  Copy(g_relaunch.rom_path, sizeof g_relaunch.rom_path, rom);
  Copy(g_relaunch.resume_path, sizeof g_relaunch.resume_path, resume ? resume_path : "");
  if (exit_reason) *exit_reason = "in-game launcher: restarting to apply a setting";
  host_report_breadcrumb("in-game launcher: %s changed, which a running game cannot take; restarting%s", reason,
                         resume ? " from this moment" : "");
  return false;
}

// Freezes the game, runs the launcher in its place and restores window, cursor, sound and clock
// afterwards. Returns true to resume; on false, running is cleared and exit_reason set where the
// caller passed them.
bool RunInGameLauncher(bool *running, const char **exit_reason) {
  host_report_breadcrumb("in-game launcher OPEN - guest frozen until RESUME (or closing the launcher window)");
  // Must be copied before LauncherCommit overwrites g_config, since the comparisons that follow
  // need the old values.
  const Config before = g_config;
  g_turbo = false;
  std::string mods_before;
  const char *state_toml = g_mod_state_path;
  const bool had_mods = ReadFile(state_toml, &mods_before);
  g_input_commands.overlay_modal = true;
  SetAudioPaused(true);
  if (g_window) SDL_HideWindow(g_window);
  // Set for the length of the launcher's run and cleared straight after, because the game's own
  // window and sound still depend on SDL.
  recomp_launcher_set_preserve_sdl(1);

  RecompLauncherCSettings settings;
  RecompLauncherCConfig config;
  LauncherSeed(&settings, &config, g_active_config_file, true);
  char out[1024] = {};
  const int action = recomp_launcher_run_window(g_launcher_title, &settings, &config, ".",
                                                g_rom_path && *g_rom_path ? g_rom_path : nullptr, out, sizeof out);
  recomp_launcher_set_preserve_sdl(0);
  host_report_breadcrumb("in-game launcher: action=%d rom=%s", action, out[0] ? out : "(unchanged)");

  if (action != kLauncherActionNoWindow) LauncherCommit(&settings, g_active_config_file);
  if (g_window) {
    SDL_ShowWindow(g_window);
    SDL_RaiseWindow(g_window);
  }
  // Drops quit events left from closing the launcher's window, which the game's loop could
  // otherwise take as its own.
  SDL_FlushEvent(SDL_EVENT_QUIT);
  if (g_input_commands.cursor) SDL_ShowCursor();
  else SDL_HideCursor();
  if (g_renderer_funcs.Reconfigure) g_renderer_funcs.Reconfigure();

  // An action other than Quit or Launch resumes the game, as does a launcher that could not open a
  // window.
  bool keep = true;
  if (action == kLauncherActionQuit) {
    keep = false;
    if (exit_reason) *exit_reason = "player quit from the in-game launcher";
  } else if (action == kLauncherActionLaunch) {
    std::string mods_after;
    const bool has_mods = ReadFile(state_toml, &mods_after);
    // The selection file appearing or vanishing counts as a mod change, as does any difference in
    // its bytes.
    keep = InGameLauncherLaunch(&before, out, had_mods != has_mods || mods_before != mods_after, exit_reason);
  }
  if (!keep && running) *running = false;
  // From here on the steps run for each outcome, including a quit or a restart.
  g_input_commands.overlay_modal = false;
  ResumeSound();
  OverlayNoteClosed();
  g_reset_clock = 1;
  return keep;
}

// Brings the running game in line with g_config. Window, frame blending, run-ahead, rewind and
// gamepads are touched when their settings differ from before; the swap interval, renderer and key
// bindings are set again each time.
void ApplyLiveSettings(const Config *before) {
  const Config &g = g_config;
  if (g.fullscreen != before->fullscreen && g_window) {
    SDL_SetWindowFullscreen(g_window, g.fullscreen != 0);
    if (g.fullscreen) SDL_HideCursor();
    else SDL_ShowCursor();
  }
  // A width or height of 0 means the window follows the scale. A fixed size is left alone, and so
  // is a fullscreen window; leaving fullscreen also sets the scale again.
  const bool automatic = g.window_width == 0 || g.window_height == 0;
  if (automatic && !g.fullscreen &&
      (g.window_scale != before->window_scale || g.display_aspect != before->display_aspect ||
       g.fullscreen != before->fullscreen)) {
    // Capped at 10; a scale of 0 keeps the current one.
    if (g.window_scale) g_current_window_scale = uint8_t(std::min<int>(g.window_scale, 10));
    ChangeWindowScale(0);
  }
  int interval = 1;
  // A game with its own presentation rate, or a disabled frame delay, turns the swap interval off
  // whatever VSync says. Otherwise 0 gives 0, 2 gives -1 (adaptive sync) and the rest 1.
  if ((g_game && g_game->presentation_rate && g_game->presentation_rate(0.0) > 0) || g.disable_frame_delay)
    interval = 0;
  else
    interval = g.vsync == 0 ? 0 : g.vsync == 2 ? -1 : 1;
  quillon_opengl_set_vsync(interval);
  if (g_renderer_funcs.Reconfigure) g_renderer_funcs.Reconfigure();
  if (g.frame_blend != before->frame_blend) FrameBlendConfigure();
  if (g.run_ahead != before->run_ahead) snes_runahead_set_frames(g.run_ahead);
  if (g_game && g_game->rewind_keys &&
      (g.rewind_enabled != before->rewind_enabled || g.rewind_depth != before->rewind_depth ||
       g.rewind_interval != before->rewind_interval))
    OverlaysConfigureRewind();
  keybinds_init(g_program_path);
  bool pads_changed = false;
  for (int i = 0; i < 8; ++i)
    pads_changed = pads_changed || g.source_p[i] != before->source_p[i] || g.enable_gamepad[i] != before->enable_gamepad[i];
  if (pads_changed) {
    CloseAllGamepads();
    // Buttons held when the pads close would otherwise stay pressed, as no release arrives from a
    // closed pad.
    g_pad_buttons = 0;
    int count = 0;
    SDL_JoystickID *ids = SDL_GetJoysticks(&count);
    std::fprintf(stderr, "[Gamepad] SDL reports %d joystick(s). enable_gamepad=[%d,%d,%d,%d,%d]\n", count,
                 g.enable_gamepad[0], g.enable_gamepad[1], g.enable_gamepad[2], g.enable_gamepad[3], g.enable_gamepad[4]);
    // SDL returns null on failure, hence the test of ids; the array belongs to the caller and is
    // freed below.
    for (int i = 0; ids && i < count; ++i) {
      const char *name = SDL_GetJoystickNameForID(ids[i]);
      std::fprintf(stderr, "[Gamepad]   #%d name=%s is_game_controller=%d\n", i, name ? name : "(null)",
                   SDL_IsGamepad(ids[i]) ? 1 : 0);
      OpenOneGamepad(ids[i]);
    }
    if (!count)
      std::fprintf(stderr, "[Gamepad] No joysticks detected. Plug a controller in at any time; it is seated as it arrives.\n");
    SDL_free(ids);
  }
}

}  // extern "C"

namespace {
// The hook takes no arguments, so this binds the launcher to the main loop's running flag and exit
// reason.
bool RunLauncherHook() { return RunInGameLauncher(&g_loop.running, &g_loop.exit_reason); }
}  // namespace

extern "C" void quillon_host_use_ingame_launcher(void) {
  // Works on a copy of the current table and changes one entry, so hooks installed earlier stay in
  // place.
  HostOverlayHooks hooks = *quillon_host_overlay_hooks();
  hooks.run_launcher = RunLauncherHook;
  quillon_host_set_overlay_hooks(&hooks);
}
