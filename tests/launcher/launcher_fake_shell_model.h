// A small stand-in for the launcher model, plugged into the shell through its
// model table: it records what the shell asks and answers from plain fields.
#pragma once
#include <SDL3/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_shell_model.h"
#include "runtime/base/env_switch.h"

struct FakeLauncherModel {
  int32_t pending_action = 0;
  int in_game = 0;
  int capture_armed = 0;
  int32_t view = 0;
  int32_t config_player = 0;
  int lobby_cleared = 0;
  int commits = 0;
  int kept = 0;  // keep_on_close calls
  int prepared = 0;
  std::vector<int32_t> captures, hk_captures;
  std::vector<uint32_t> routed_events;
  std::vector<float> draw_widths;
  std::vector<std::string> marks;
  std::string boxart_path, pad_image = "pad.tga";
  // Set when a draw should press Play (pending action 1) on that frame.
  int play_on_frame = -1;
  // The mod commit: the provider, the game file, whether idle frames may
  // prepare, the frame on which a draw presses PLAY through s_launch_commit
  // (its answers kept), and what the shell reported ("(cleared)" for success).
  const RecompLauncherCModProvider *mods = nullptr;
  std::string rom = "game.sfc";
  int prepare_allowed = 1;
  int launch_on_frame = -1;
  std::vector<int> launch_results;
  std::vector<std::string> mod_results;
};

inline FakeLauncherModel *fake(LauncherModel *m) { return reinterpret_cast<FakeLauncherModel *>(m); }
inline const FakeLauncherModel *fake(const LauncherModel *m) { return reinterpret_cast<const FakeLauncherModel *>(m); }
inline LauncherModel *as_model(FakeLauncherModel *f) { return reinterpret_cast<LauncherModel *>(f); }

inline FakeLauncherModel *&fake_current() {
  static FakeLauncherModel *c = nullptr;
  return c;
}

// Installs the fake's table; timing marks land in the current fake.
inline void install_fake_shell_model(FakeLauncherModel *current) {
  fake_current() = current;
  LauncherShellModelOps ops{};
  ops.pending_action = [](const LauncherModel *m) { return fake(m)->pending_action; };
  ops.set_pending_action = [](LauncherModel *m, int32_t a) { fake(m)->pending_action = a; };
  ops.in_game = [](const LauncherModel *m) { return fake(m)->in_game; };
  ops.capture_armed = [](const LauncherModel *m) { return fake(m)->capture_armed; };
  ops.route_capture_event = [](LauncherModel *m, const SDL_Event *e) { fake(m)->routed_events.push_back(e->type); };
  ops.commit_on_resume = [](LauncherModel *m) { ++fake(m)->commits; };
  ops.keep_on_close = [](LauncherModel *m) { ++fake(m)->kept; };
  ops.prepare_launch = [](LauncherModel *m, const LauncherPadInfo *, int32_t) { ++fake(m)->prepared; };
  ops.images = [](const LauncherModel *m, LauncherShellImages *out) {
    out->boxart_path = fake(m)->boxart_path.c_str();
    out->pad_image = fake(m)->pad_image.c_str();
  };
  ops.draw_ui = [](LauncherModel *m, const LauncherTheme *, float w) {
    auto *f = fake(m);
    f->draw_widths.push_back(w);
    if (static_cast<int>(f->draw_widths.size()) == f->play_on_frame) f->pending_action = 1;
    if (static_cast<int>(f->draw_widths.size()) == f->launch_on_frame && s_launch_commit) {
      const int r = s_launch_commit->launch(f->mods, f->in_game != 0, f->rom.c_str());
      f->launch_results.push_back(r);
      if (r == kModCommitReady) f->pending_action = 1;
    }
  };
  ops.mod_provider = [](const LauncherModel *m) { return fake(m)->mods; };
  ops.effective_rom_path = [](const LauncherModel *m) { return fake(m)->rom.c_str(); };
  ops.mod_prepare_allowed = [](const LauncherModel *m) { return fake(m)->prepare_allowed; };
  ops.mod_commit_result = [](LauncherModel *m, const char *error) {
    fake(m)->mod_results.push_back(error ? error : "(cleared)");
    if (error) fake(m)->view = 4;
  };
  ops.set_view = [](LauncherModel *m, int32_t v) { fake(m)->view = v; };
  ops.clear_lobby_list_requested = [](LauncherModel *m) { ++fake(m)->lobby_cleared; };
  ops.set_config_player = [](LauncherModel *m, int32_t p) { fake(m)->config_player = p; };
  ops.begin_capture = [](LauncherModel *m, int32_t b) { fake(m)->captures.push_back(b); };
  ops.begin_hk_capture = [](LauncherModel *m, int32_t b) { fake(m)->hk_captures.push_back(b); };
  ops.timing_mark = [](const char *label) {
    if (fake_current()) fake_current()->marks.push_back(label);
  };
  launcher_shell_model_install(&ops);
}

// Headless SDL for window tests: the dummy video driver and SDL's software renderer.
inline void use_headless_sdl() {
  setenv("SDL_VIDEO_DRIVER", "dummy", 1);
  setenv("SDL_AUDIO_DRIVER", "dummy", 1);
  setenv("RUV_RENDER_DRIVER", "software", 1);
  setenv("RUV_FORCE_USABLE_BOUNDS", "3000x2000", 1);
  env_switch_reset();
}
