// The second phase of start-up: video and sound settings, SDL, the renderer,
// the ROM and the game, the window, battery RAM, and the state in which the
// frame loop starts.
#include <SDL3/SDL.h>
#include <SDL3/SDL_main.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/audio_output.h"
#include "host/base/breadcrumbs.h"
#include "host/config/config.h"
#include "host/config/keybinds.h"
#include "host/base/die.h"
#include "host/host_api.h"
#include "host/loop/frame_profile.h"
#include "host/loop/game_runtime.h"
#include "host/loop/host_session.h"
#include "host/loop/host_tools.h"
#include "host/glue/mod_startup.h"
#include "host/loop/present.h"
#include "host/base/monotonic_clock.h"
#include "host/base/paths.h"
#include "host/video/frame_blend.h"
#include "host/video/opengl_renderer.h"
#include "host/video/renderer.h"
#include "overlays/osd.h"
#include "overlays/osd_sdl.h"
#include "runtime/services/host_services.h"
#include "runtime/base/text_utils.h"

bool g_audio_unavailable = false;
uint32_t g_win_flags = SDL_WINDOW_RESIZABLE;
HostLoop g_loop;

namespace {

HostDeviceHooks s_hooks{};
HostToolHooks s_tools{};

// Autosave, --resume-state, --script and --framedump, in that order.
void StartupStateAndTools() {
  const HostGameRuntime *rt = quillon_host_runtime();
  // A netplay session skips the autosave, so this computer's saved state is not loaded into a
  // match.
  if (g_config.autosave && !g_netplay_session) {
    rt->save_load(0, 0);
    GameReset();
  }
  if (const char *resume = g_host_args.resume_state_path) {
    // This comes after the autosave, so a snapshot that loads is the state play starts from.
    // GameReset then clears host-side state that belonged to the console before the load.
    if (rt->load_snapshot(resume)) {
      GameReset();
      host_report_breadcrumb("resume state %s: %s", "loaded", resume);
      // The file is used once: it is deleted only after a successful load, and a failed load
      // leaves it in place.
      std::remove(resume);
    } else {
      host_report_breadcrumb("resume state %s: %s", "FAILED to load (kept)", resume);
    }
  }
  if (const char *script = g_host_args.script_path) {
    if (!s_tools.load_script)
      host_report_breadcrumb("script: not available in this build; %s not run", script);
    else if (!s_tools.load_script(script))
      host_report_breadcrumb("script: %s could not be loaded", script);
  }
  if (const char *dump = g_host_args.framedump_dir) {
    if (!s_tools.framedump_init)
      host_report_breadcrumb("framedump: not available in this build; %s not written", dump);
    else
      s_tools.framedump_init(dump);
  }
}

// v & (v - 1) clears the lowest set bit, so only a power of two leaves zero: 2048 & 2047 is 0,
// while 1000 & 999 is 992. Zero itself is turned down by the first test.
bool PowerOfTwo(unsigned v) { return v && !(v & (v - 1)); }

void SettleSettings() {
  if (g_config.fullscreen == 1 || g_config.fullscreen == 2) g_win_flags |= SDL_WINDOW_FULLSCREEN;
  unsigned scale = g_config.window_scale == 0 ? 2 : g_config.window_scale;
  g_config.window_scale = uint8_t(scale > 10 ? 10 : scale);
  g_current_window_scale = g_config.window_scale;
  // An unsupported rate is replaced rather than clamped: 96000 becomes 44100, not 48000.
  if (g_config.audio_freq < 11025 || g_config.audio_freq > 48000) g_config.audio_freq = 44100;
  if (g_config.audio_channels != 1 && g_config.audio_channels != 2) g_config.audio_channels = 2;
  if (!PowerOfTwo(g_config.audio_samples)) g_config.audio_samples = 2048;
}

// The fallback is used only when the variable is unset. Text that does not begin with a number
// gives 0, so "abc" acts like "0".
unsigned long SwitchNumber(const char *name, unsigned long fallback) {
  const char *v = HostGetenv(name);
  return v ? std::strtoul(v, nullptr, 10) : fallback;
}

constexpr int kRendererToastMs = 5000;

// The name is cut to 10 characters so that the longest toast is 15 + 10 + 7 = 32 characters.
void TellRendererReplaced(const char *renderer) {
  char toast[64];
  // 32 characters fit across the picture.
  std::snprintf(toast, sizeof toast, "Renderer Auto: %.10s failed", renderer);
  snes_osd_push(toast, kRendererToastMs);
}

// The chosen SDL render driver did not start (SDL lists drivers it was built
// with, not what this computer runs): the game starts with Auto and says so
// rather than closing without a word.
bool RendererFallBackToAuto(void) {
  // Only a named SDL driver has something to fall back to. For OpenGL, software output or Auto the
  // answer is false, and the caller ends the program.
  if (g_config.output_method != kOutputSdl || !g_config.renderer[0] || std::strcmp(g_config.renderer, "auto") == 0) return false;
  char failed[32];
  // Copied before RendererApply runs, so that the messages below name the failed driver whatever
  // that call does to g_config.renderer.
  std::snprintf(failed, sizeof failed, "%s", g_config.renderer);
  std::fprintf(stderr, "[video] Renderer '%s' could not start (%s); using Auto\n", failed, SDL_GetError());
  // Without this the hint could still name the failed driver, and SDL would try the same one
  // again.
  SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
  RendererApply(0);
  g_renderer_funcs = kSdlRendererFuncs;
  if (!g_renderer_funcs.Init(g_window)) return false;
  host_report_breadcrumb("renderer %s failed; fell back to auto", failed);
  TellRendererReplaced(failed);
  return true;
}

// config.ini's WindowSize larger than the display would fail the window (an X
// error naming no setting): the window opens at the display's usable size,
// and the setting is named.
// The largest whole scale of the picture the display holds, when the
// setting's is larger: said, as a WindowSize too large is.
void FitWindowScaleToDisplay(int bw, int bh) {
  SDL_Rect usable{};
  const SDL_DisplayID display = SDL_GetPrimaryDisplay();
  // Without usable bounds the scale stays as configured. The tests on bw and bh also keep the
  // divisions below from dividing by zero.
  if (bw < 1 || bh < 1 || !display || !SDL_GetDisplayUsableBounds(display, &usable) || usable.w < 1 || usable.h < 1)
    return;
  // Whole-number division rounds down and the tighter side decides: a 256x224 picture on a
  // 1920x1040 area gives min(7, 4) = 4. The lower limit of 1 leaves a window even when the picture
  // does not fit at all.
  const int largest = std::max(1, std::min(usable.w / bw, usable.h / bh));
  if (g_current_window_scale <= largest) return;
  std::fprintf(stderr,
               "[video] config.ini: WindowScale = %d (%dx%d) is larger than the display (%dx%d); the window opens at "
               "scale %d (%dx%d)\n",
               g_current_window_scale, bw * g_current_window_scale, bh * g_current_window_scale, usable.w, usable.h,
               largest, bw * largest, bh * largest);
  host_report_breadcrumb("window scale %d fitted to the display: %d", g_current_window_scale, largest);
  snes_osd_push("WindowScale: fitted to display", kRendererToastMs);
  g_current_window_scale = uint8_t(largest);
}

void FitWindowSizeToDisplay(int *ww, int *wh) {
  SDL_Rect usable{};
  const SDL_DisplayID display = SDL_GetPrimaryDisplay();
  if (!display || !SDL_GetDisplayUsableBounds(display, &usable) || usable.w < 1 || usable.h < 1) return;
  if (*ww <= usable.w && *wh <= usable.h) return;
  // Each side is cut by itself, so the proportions can change: 3000x900 on a 1920x1040 area
  // becomes 1920x900. g_config keeps the configured size.
  const int w = std::min(*ww, usable.w), h = std::min(*wh, usable.h);
  std::fprintf(stderr, "[video] config.ini: WindowSize = %dx%d is larger than the display (%dx%d); the window opens at %dx%d\n",
               *ww, *wh, usable.w, usable.h, w, h);
  host_report_breadcrumb("window size %dx%d fitted to the display: %dx%d", *ww, *wh, w, h);
  snes_osd_push("WindowSize: fitted to display", kRendererToastMs);
  *ww = w;
  *wh = h;
}

}  // namespace

extern "C" {

// The record is copied, so the caller's own need not outlive the call; null empties the slots.
void quillon_host_set_device_hooks(const HostDeviceHooks *hooks) { s_hooks = hooks ? *hooks : HostDeviceHooks{}; }
void quillon_host_set_tool_hooks(const HostToolHooks *hooks) { s_tools = hooks ? *hooks : HostToolHooks{}; }
const HostToolHooks *quillon_host_tool_hooks(void) { return &s_tools; }
const HostDeviceHooks *quillon_host_device_hooks(void) { return &s_hooks; }

// Brings the host side back in step after the console's state was replaced or reset. It does not
// call the runtime's reset, which ConsoleReset does first.
void GameReset(void) {
  if (g_game && g_game->reset) g_game->reset();
  g_blend_frame = 0;
  g_frozen_w = g_frozen_h = 0;
  // The loop re-bases both deadlines on this flag, so time spent loading is not caught up as a
  // burst of frames.
  g_reset_clock = 1;
  ResetAudioTimeline();  // playback restarts from the new history once the cushion refilled
}

void ConsoleReset(void) {
  host_report_breadcrumb("console reset");
  // The console goes first, so that the game's reset hook runs against the freshly reset console.
  quillon_host_runtime()->reset();
  GameReset();
}

// Returns 0 when the loop can start and 1 when SDL or the window fails; a ROM or renderer failure
// goes to Die instead.
int quillon_desktop_start_devices(void) {
  SettleSettings();

  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_SetMainReady();
  // One failing part fails the whole call, so a computer with no working sound would not start at
  // all without the second try.
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMEPAD)) {
    host_report_breadcrumb("SDL_Init FAILED: %s; retrying without audio", SDL_GetError());
    std::printf("Audio unavailable (%s); starting without sound\n", SDL_GetError());
    g_audio_unavailable = true;
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
      host_report_breadcrumb("SDL_Init FAILED: %s", SDL_GetError());
      std::printf("Failed to init SDL: %s\n", SDL_GetError());
      return 1;
    }
  }
  const char *vd = SDL_GetCurrentVideoDriver(), *ad = g_audio_unavailable ? nullptr : SDL_GetCurrentAudioDriver();
  host_report_breadcrumb("SDL init ok: video=%s audio=%s", vd ? vd : "(none)", ad ? ad : "(none)");

  char exe[1024];
  keybinds_init(quillon_exe_path(exe, sizeof exe) ? exe : nullptr);

  int ww = g_config.window_width, wh = g_config.window_height;
  // A zero in either field means no fixed size, and both sides then come from the scale.
  if (ww == 0 || wh == 0) {
    const int bw = quillon_desktop_window_width(g_game, g_snes_width), bh = quillon_desktop_window_height(g_game);
    FitWindowScaleToDisplay(bw, bh);
    ww = bw * g_current_window_scale;
    wh = bh * g_current_window_scale;
  } else {
    FitWindowSizeToDisplay(&ww, &wh);
  }

  RendererApply(RendererChoice());
  if (const char *replaced = RendererReplaced()) TellRendererReplaced(replaced);
  if (g_config.output_method == kOutputOpenGl) {
    // SDL fixes OpenGL support at window creation, so the flag has to be in place by then.
    g_win_flags |= SDL_WINDOW_OPENGL;
    quillon_opengl_set_vsync(VSyncInterval());
    OpenGLRenderer_Create(&g_renderer_funcs);
  } else {
    g_renderer_funcs = kSdlRendererFuncs;
  }

  size_t rom_size = 0;
  // Cleared so that a failure which sets no errno is reported as an empty or unreadable file, not
  // with an old error.
  errno = 0;
  uint8_t *rom = ReadWholeFile(g_rom_path, &rom_size);
  char why[1200];
  if (!rom) {
    // Name the file: the player has to find out which one the program meant.
    std::snprintf(why, sizeof why, "unable to load rom '%s': %s", g_rom_path ? g_rom_path : "",
                  errno ? std::strerror(errno) : "empty or unreadable file");
    Die(why);
  }
  host_report_breadcrumb("rom loaded: %u bytes", unsigned(rom_size));
  // The hook sees the image before the console does, and must not keep the pointer, since the
  // buffer is freed below.
  if (g_game->rom_loaded) g_game->rom_loaded(rom, uint32_t(rom_size));
  bool ok = quillon_host_runtime()->init(g_game->game_info, g_rom_path, rom, rom_size);
  std::free(rom);  // the console keeps its own copy of the image
  host_report_breadcrumb("SnesInit: %s", ok ? "ok" : "FAILED");
  if (!ok) {
    std::snprintf(why, sizeof why, "unable to load rom '%s': not a cartridge image this program can run", g_rom_path);
    Die(why);
  }
  HostActivateMods();

  FrameBlendConfigure();
  // Run-ahead: config.ini's depth, QUILLON_RUNAHEAD over it (offline play only).
  if (quillon_host_runtime()->runahead_configure) quillon_host_runtime()->runahead_configure(g_config.run_ahead);

  g_window = SDL_CreateWindow(g_window_title, ww, wh, g_win_flags);
  if (!g_window) {
    host_report_breadcrumb("SDL_CreateWindow FAILED: %s", SDL_GetError());
    std::printf("Failed to create window: %s\n", SDL_GetError());
    return 1;
  }
  HostInstallHitTest(g_window);
  host_report_breadcrumb("window created: %dx%d flags=0x%x", ww, wh, unsigned(g_win_flags));
  if (!g_renderer_funcs.Init(g_window) && !RendererFallBackToAuto()) {
    host_report_breadcrumb("renderer init FAILED (output_method=%d)", g_config.output_method);
    std::snprintf(why, sizeof why, "No renderer could start on this computer: %s", SDL_GetError());
    Die(why);
  }
  const char *gallium = std::getenv("GALLIUM_DRIVER");
  host_report_breadcrumb("renderer initialized: %s", g_config.output_method == kOutputOpenGl   ? "opengl"
                                                     : g_config.output_method == kOutputSdlSoftware ? "sdl-software"
                                                                                   : "sdl");
  host_report_breadcrumb("display: %s, %.2f Hz, video driver %s, GALLIUM_DRIVER=%s",
                         (g_win_flags & SDL_WINDOW_FULLSCREEN) ? "fullscreen" : "windowed", DisplayRefresh(),
                         vd ? vd : "(none)", gallium ? gallium : "(unset)");

  // The game's own extra sound player, made once beside the audio unit's lock.
  if (g_game->create_spc_player && !g_spc_player) {
    g_spc_player = g_game->create_spc_player();
    if (g_spc_player) {
      host_spc_player_reset();
      host_report_breadcrumb("SPC player initialized");
    }
  }
  if (!g_config.enable_audio) {
    host_report_breadcrumb("audio disabled in config");
  } else if (!g_audio_unavailable && !OpenAudioOutput()) {
    g_audio_unavailable = true;
  }

  PreparePpuFrame();
  MkDir("saves");
  // In a netplay session the battery RAM is read only when g_netplay_host_owns_sram is set. It
  // comes before StartupStateAndTools, so a state loaded there is applied afterwards.
  if (!g_netplay_session || g_netplay_host_owns_sram) quillon_host_runtime()->read_sram();
  if (s_hooks.start) s_hooks.start();
  StartupStateAndTools();

  g_loop = HostLoop{};
  g_loop.running = true;
  g_loop.exit_reason = "loop ended";
  unsigned long run_frames = SwitchNumber("RUN_FRAMES", 0);
  // The loop stops at the first frame number above the limit: RUN_FRAMES=600 gives 599, so frame
  // 600 is the last one. Unset or 0 gives UINT32_MAX, which no frame number exceeds.
  g_loop.frame_limit = run_frames ? uint32_t(run_frames - 1) : UINT32_MAX;
  if (const char *timing = HostGetenv("FRAME_TIMING")) {
    (void)timing;
    // Any value turns this on, even 0. Should the allocation fail, the pointer stays null and
    // ProfileAppendFrameTiming records nothing.
    g_frame_timings = static_cast<HostFrameTiming *>(std::calloc(kFrameTimingMax, sizeof(HostFrameTiming)));
    g_loop.profile_report = true;
  } else {
    g_loop.profile_report = SwitchNumber("HOST_PROFILE", 0) != 0;
  }
  unsigned long start = SwitchNumber("HOST_PROFILE_START_FRAME", 1);
  // The loop numbers its first frame 1, so 0 or unreadable text is raised to 1.
  g_loop.profile_start_frame = start ? uint32_t(start) : 1;

  snes_osd_use_sdl_clock();
  if (SwitchNumber("OSD_HOLD_CLOCK", 0) != 0) snes_osd_hold_ticks();
  g_loop.origin_seconds = MonotonicSeconds();
  g_loop.origin_cpu = ProcessCpuSeconds();
  double present_hz = g_simulation_hz;
  if (g_game->presentation_rate) {
    // A game without the hook, or one answering 0 or less, presents at the simulation rate.
    double r = g_game->presentation_rate(DisplayRefresh());
    if (r > 0) present_hz = r;
  }
  snes_host_clock_reset(&g_loop.clock, g_loop.origin_seconds, g_simulation_hz, present_hz);
  if (SwitchNumber("OSD_FPS", 0) != 0 || g_config.display_perf_in_title) snes_osd_set_fps_visible(1);
  host_report_breadcrumb("entering main loop");
  return 0;
}

}  // extern "C"
