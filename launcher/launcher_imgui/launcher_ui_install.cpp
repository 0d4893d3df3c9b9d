/*
 * Fills two tables of function pointers and hands them to the launcher shell: one for the window,
 * one for what the frame loop asks of the model. Some entries point straight at existing
 * functions; the lambdas adapt a model field or a differing signature, turning flags into int. The
 * installer then registers the binding loader and the key name lookups. It keeps no state of its
 * own.
 */
#include "launcher/launcher_imgui/launcher_ui_install.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_window_loop.h"
#include "launcher/launcher_imgui/launcher_capture_route.h"
#include "launcher/launcher_imgui/launcher_main_window.h"
#include "launcher/launcher_imgui/launcher_pick.h"
#include "launcher/binds/launcher_keybinds.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_capture.h"
#include "launcher/launcher_shell.h"
#include "launcher/launcher_shell_model.h"
#include "launcher/launcher_text.h"

namespace {

// The theme is a local whose address goes to the backend, which is fine while the backend uses it
// only until launcher_backend_run returns.
int32_t run(LauncherPlatform *platform, LauncherModel *model, const char *theme_key) {
  const LauncherTheme theme = launcher_theme_by_name(theme_key);
  return launcher_backend_run(platform, model, &theme);
}

void images(const LauncherModel *m, LauncherShellImages *out) {
  const LauncherSystemProfile *p = m->profile;
  out->boxart_path = m->boxart_path;
  // Without a profile, or with one that names no pad image, this falls back to "pad.tga"; the
  // other profile images become null when there is no profile.
  out->pad_image = p && p->pad_image ? p->pad_image : "pad.tga";
  out->pad_analog_image = p ? p->pad_analog_image : nullptr;
  out->pad_digital_image = p ? p->pad_digital_image : nullptr;
  out->brand_image = p ? p->brand_image : nullptr;
  out->wordmark_image = p ? p->wordmark_image : nullptr;
  out->pak_ports = launcher_model_pak_ports(m);
}

}  // namespace

void launcher_ui_install(void) {
  LauncherShellOps shell{};
  shell.open = launcher_platform_open;
  shell.close = launcher_platform_close;
  shell.set_icon = launcher_platform_set_icon;
  shell.set_quit_sdl = launcher_platform_set_quit_sdl;
  shell.run = run;
  shell.picker_selftest = [] { return launcher_file_picker_selftest() ? 1 : 0; };
  launcher_shell_install(&shell);

  LauncherShellModelOps ops{};
  ops.pending_action = [](const LauncherModel *m) { return m->pending_action; };
  ops.set_pending_action = [](LauncherModel *m, int32_t a) { m->pending_action = a; };
  ops.in_game = [](const LauncherModel *m) { return int(m->in_game); };
  ops.gyro_offered = [](const LauncherModel *m) { return int(m->gyro_offered); };
  ops.capture_armed = [](const LauncherModel *m) {
    return int(m->capture_active || m->hotkey_capture || m->camera_capture);
  };
  ops.route_capture_event = route_capture_event;
  ops.poll_capture = poll_capture;
  ops.automap_running = [](const LauncherModel *m) { return int(m->map_all); };
  ops.pads_changed = [](LauncherModel *m, const LauncherPadInfo *pads, int32_t count) {
    launcher_binds_hydrate_snes_pad_names(m, pads, count);
  };
  ops.begin_capture = [](LauncherModel *m, int32_t button) { launcher_model_begin_capture(m, button); };
  ops.begin_hk_capture = launcher_model_begin_hk_capture;
  ops.images = images;
  ops.draw_ui = draw_ui;
  ops.set_view = launcher_model_set_view;
  ops.clear_lobby_list_requested = [](LauncherModel *m) { m->lobby_list_requested = 0; };
  ops.set_config_player = launcher_model_open_config;
  ops.commit_on_resume = [](LauncherModel *m) { mod_commit_launch(m); };
  ops.keep_on_close = mod_keep_on_close;
  ops.mod_provider = [](const LauncherModel *m) { return m->mod_provider; };
  ops.effective_rom_path = launcher_model_effective_rom_path;
  // For example, view 4 with a loaded game and no job running gives 1, while view 7 gives 0
  // whatever the other two say.
  ops.mod_prepare_allowed = [](const LauncherModel *m) {
    const bool netplay_view = m->view == 3 || m->view == 7 || m->view == 8 || m->view == 9;
    return int(m->rom_loaded && !m->job_running && !netplay_view);
  };
  // A null error clears the stored text and leaves the view as it is. A non-null one, even an
  // empty text, is stored and moves the user to view 4.
  ops.mod_commit_result = [](LauncherModel *m, const char *error) {
    if (!error) {
      m->mod_error_text[0] = 0;
      return;
    }
    lm_copy(m->mod_error_text, error);
    launcher_model_set_view(m, 4);
  };
  ops.draw_backdrop = [](float x, float y, float w, float h) { draw_crt_background(ImVec2(x, y), ImVec2(w, h)); };
  ops.timing_mark = launcher_boot_timing_mark;
  launcher_shell_model_install(&ops);
  launcher_bindings_loader_install(launcher_binds_load);
  // This lookup takes SDL keycodes, the one below takes scancodes; the two number spaces differ,
  // so the functions cannot be swapped.
  launcher_binds_set_key_name_lookup([](int32_t key) -> const char * { return SDL_GetKeyName(SDL_Keycode(key)); });

  // keybinds.ini holds SDL's own key names once the window is there.
  recompui_keybinds_set_name_lookup(
      [](int code) -> const char * {
        // Scancode 0 is SDL's unknown key, so it gives null like any code out of range. The
        // reverse lookup returns that same 0 for a null or unrecognised name.
        return (code > 0 && code < SDL_SCANCODE_COUNT) ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
      },
      [](const char *name) -> int { return name ? int(SDL_GetScancodeFromName(name)) : 0; });
}
