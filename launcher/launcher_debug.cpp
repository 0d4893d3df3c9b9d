/*
 * Splits a script from the environment into commands and plays them back one step at a time.
 * Mouse, key and text commands push SDL events, so they arrive through the same queue as real
 * input, while view, player and capture commands call the shell model's operations directly. The
 * script text, the command list, the position and the wait counter are globals, so one script runs
 * at a time. launcher_debug_init has to load it before either step function does anything, and
 * both step functions share the same position.
 */
#include "launcher/launcher_debug.h"

#include <SDL3/SDL.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "launcher/launcher_shell_model.h"
#include "launcher/platform/launcher_platform.h"
#include "runtime/base/env_switch.h"

namespace {

constexpr int kMaxCommands = 64;

EnvSwitch g_script_switch("RUV_SCRIPT");

// Holds the script with each separator overwritten by a terminator; g_cmds points into it, so
// those pointers last until the next script is loaded. Text past 2047 bytes is cut.
char g_script[2048];
char *g_cmds[kMaxCommands];
int g_cmd_count = 0;
int g_cmd_index = 0;
int g_wait_frames = 0;
bool g_active = false;
char s_text[256];

// Leading-number reads: text that is no number counts as 0.
int to_int(const char *s) { return static_cast<int>(std::strtol(s, nullptr, 10)); }

// substr stops at the end of a short command, so one shorter than the prefix simply compares
// unequal.
bool starts(std::string_view cmd, std::string_view prefix) { return cmd.substr(0, prefix.size()) == prefix; }

SDL_WindowID window_id(const LauncherPlatform *p) { return (p && p->window) ? SDL_GetWindowID(p->window) : 0; }

// Compares whole names, so "netplay" and "netplay_mode" do not clash. The numbers are what
// set_view receives and do not follow the list's order; an unknown name gives -1, and step then
// leaves the view alone.
int view_index(const char *name) {
  static const struct {
    const char *name;
    int view;
  } kViews[] = {{"dashboard", 0}, {"settings", 1}, {"controller", 2}, {"mods", 4}, {"assist_tools", 5},
                {"credits", 6},   {"netplay_mode", 8}, {"netplay", 3}, {"lobby", 7}};
  for (const auto &v : kViews)
    if (std::strcmp(name, v.name) == 0) return v.view;
  return -1;
}

// A scripted gamepad: "vpad:attach" plugs in an SDL virtual pad with the standard
// layout, "vpad:down:N" / "vpad:up:N" press and release its button N.
SDL_Joystick *s_vpad;

void virtual_pad(const char *what) {
  if (std::strcmp(what, "attach") == 0) {
    // A second attach keeps the pad that is already open.
    if (s_vpad) return;
    SDL_VirtualJoystickDesc d;
    // Clears the description and fills in its version field, which SDL checks before it accepts
    // the structure.
    SDL_INIT_INTERFACE(&d);
    d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    d.naxes = SDL_GAMEPAD_AXIS_COUNT;
    d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    d.name = "Script Pad";
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
    s_vpad = id ? SDL_OpenJoystick(id) : nullptr;
    if (!s_vpad) {
      std::fprintf(stderr, "[dbg] virtual pad: %s\n", SDL_GetError());
      return;
    }
    // A trigger rests at the low end of its axis; left at the middle value 0 it would read as
    // partly pulled.
    SDL_SetJoystickVirtualAxis(s_vpad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
    SDL_SetJoystickVirtualAxis(s_vpad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768);
    std::fprintf(stderr, "[dbg] virtual pad %u attached\n", unsigned(id));
    return;
  }
  const bool down = std::strncmp(what, "down:", 5) == 0;
  if (!s_vpad || (!down && std::strncmp(what, "up:", 3) != 0)) return;
  // The number starts after "down:" (5 characters) or "up:" (3). It is clamped to the standard
  // buttons, so "down:-1" presses button 0.
  SDL_SetJoystickVirtualButton(s_vpad, std::clamp(to_int(what + (down ? 5 : 3)), 0, SDL_GAMEPAD_BUTTON_COUNT - 1),
                               down);
}

bool file_exists(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// Commands that need no model may run while the commit job owns it.
bool needs_model(std::string_view c) {
  // Anything not listed counts as needing the model, so a new or misspelled command waits while
  // there is none. That keeps step from handing a null model to an operation.
  return !(starts(c, "size:") || starts(c, "vpad:") || starts(c, "click:") || starts(c, "key:") || starts(c, "text:") ||
           starts(c, "wait:") || starts(c, "waitfile:") || starts(c, "shot:") || c == "quit");
}

// Returns true at the end of the script or at "quit", and false while it is idle, holding or has
// just run a command. The holds come first, in order: a pending action, a running wait, a missing
// model, a missing file.
bool step(LauncherPlatform *p, LauncherModel *m, bool have_model) {
  const LauncherShellModelOps *ops = launcher_shell_model();
  if (!g_active) return false;
  // A pending action stops the wait countdown too, since this test comes before it.
  if (have_model && ops->pending_action && ops->pending_action(m) != 0) return false;
  if (g_wait_frames > 0) {
    --g_wait_frames;
    return false;
  }
  if (g_cmd_index >= g_cmd_count) return true;
  const char *cmd = g_cmds[g_cmd_index];
  const std::string_view c(cmd);
  if (!have_model && needs_model(c)) return false;
  // A test driving something outside the window (a server it stops and starts)
  // says when it is done by making the file; the script holds until then.
  if (starts(c, "waitfile:") && !file_exists(cmd + 9)) return false;
  // Reached only past every hold, so a held command is tried again at the next step. Moving on
  // before the command runs means a failed one is reported once and not repeated.
  ++g_cmd_index;

  if (starts(c, "view:")) {
    const int v = view_index(cmd + 5);
    if (v == 3 && ops->clear_lobby_list_requested) ops->clear_lobby_list_requested(m);
    if (v >= 0 && ops->set_view) ops->set_view(m, v);
  } else if (starts(c, "player:")) {
    if (ops->set_config_player) ops->set_config_player(m, std::clamp(to_int(cmd + 7), 0, 7));
  } else if (starts(c, "capbtn:")) {
    if (ops->begin_capture) ops->begin_capture(m, to_int(cmd + 7));
  } else if (starts(c, "caphk:")) {
    if (ops->begin_hk_capture) ops->begin_hk_capture(m, to_int(cmd + 6));
  } else if (starts(c, "size:")) {
    int w = 0, h = 0;
    if (std::sscanf(cmd + 5, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && p && p->window) {
      SDL_SetWindowSize(p->window, w, h);
      // The resize request can complete later, so this waits for the window before its metrics are
      // read again.
      SDL_SyncWindow(p->window);
      launcher_platform_refresh_metrics(p);
    }
  } else if (starts(c, "click:")) {
    float x = 0, y = 0;
    if (std::sscanf(cmd + 6, "%f,%f", &x, &y) == 2) synth_click(p, x, y);
  } else if (starts(c, "key:")) {
    const char *name = cmd + 4;
    if (std::strcmp(name, "escape") == 0) {
      synth_key(p, SDLK_ESCAPE);
    } else {
      const SDL_Keycode k = SDL_GetKeyFromName(name);
      if (k == SDLK_UNKNOWN)
        std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
      else
        synth_key(p, k);
    }
  } else if (starts(c, "text:")) {
    std::snprintf(s_text, sizeof s_text, "%s", cmd + 5);
    SDL_Event e{};
    e.type = SDL_EVENT_TEXT_INPUT;
    e.text.windowID = window_id(p);
    e.text.text = s_text;  // s_text outlives the queued event
    SDL_PushEvent(&e);
  } else if (starts(c, "vpad:")) {
    virtual_pad(cmd + 5);
  } else if (starts(c, "wait:")) {
    // The step that reads the command counts as one frame. "wait:3" stores 2, the next two steps
    // count it down, and the following command runs on the third; "wait:0" and "wait:1" add no
    // delay.
    g_wait_frames = std::max(0, to_int(cmd + 5) - 1);
  } else if (starts(c, "shot:")) {
    launcher_capture_png(cmd + 5, p ? p->pixel_w : 0, p ? p->pixel_h : 0);
  } else if (starts(c, "waitfile:")) {
    // Held above until the file was there.
  } else if (c == "quit") {
    return true;
  } else {
    std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
  }
  return false;
}

}  // namespace

extern "C" {

void launcher_debug_init(void) {
  // Runs before the early return, so an empty variable also clears a script loaded earlier.
  launcher_debug_reset();
  const char *env = g_script_switch.value();
  if (!env || !*env) return;
  std::snprintf(g_script, sizeof g_script, "%s", env);
  char *piece = g_script;
  // "view:mods; wait:3;" becomes "view:mods" and "wait:3": leading spaces are skipped and the
  // empty piece after the last separator is dropped. Trailing spaces stay part of a command.
  // Pieces beyond the table's size are ignored.
  while (piece && g_cmd_count < kMaxCommands) {
    char *semi = std::strchr(piece, ';');
    if (semi) *semi = '\0';
    while (*piece == ' ') ++piece;
    if (*piece) g_cmds[g_cmd_count++] = piece;
    piece = semi ? semi + 1 : nullptr;
  }
  g_active = g_cmd_count > 0;
  if (g_active) std::fprintf(stderr, "[dbg] script: %d commands\n", g_cmd_count);
}

// Stays true after the last command has run, until a reset or a new init.
bool launcher_debug_active(void) { return g_active; }

}  // extern "C"

void launcher_debug_reset(void) {
  // Zeroing the count is enough to retire the old pointers, because step and
  // launcher_debug_command check it before they read g_cmds.
  g_cmd_count = 0;
  g_cmd_index = 0;
  g_wait_frames = 0;
  g_active = false;
}

extern "C" {

bool launcher_debug_step(LauncherPlatform *p, LauncherModel *m) {
  const bool ended = step(p, m, true);
  const LauncherShellModelOps *ops = launcher_shell_model();
  if (ended && ops->set_pending_action) ops->set_pending_action(m, 2);
  return ended;
}

bool launcher_debug_step_pending(LauncherPlatform *p) { return step(p, nullptr, false); }

bool launcher_capture_png(const char *path, int32_t max_w, int32_t max_h) {
  if (max_w <= 0 || max_h <= 0 || !path) return false;
  // Each stage runs only if the one before gave a surface, and all paths past this point reach the
  // two destroy calls, which accept null.
  SDL_Renderer *r = launcher_platform_active_renderer();
  SDL_Surface *shot = r ? SDL_RenderReadPixels(r, nullptr) : nullptr;
  // On a little-endian machine this format lies in memory as R, G, B, A, so the first three bytes
  // of each pixel are already in PNG order.
  SDL_Surface *rgba = shot ? SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ABGR8888) : nullptr;
  bool ok = false;
  if (rgba) {
    // A larger target is cropped from its top left corner, not scaled: 1280x720 with a limit of
    // 800x600 gives 800x600.
    const int w = std::min(rgba->w, max_w), h = std::min(rgba->h, max_h);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    for (int y = 0; y < h; ++y) {
      // Rows are found by pitch, since a surface row may be longer than its pixels.
      const auto *row = static_cast<const uint8_t *>(rgba->pixels) + static_cast<size_t>(y) * rgba->pitch;
      for (int x = 0; x < w; ++x) std::memcpy(&rgb[(static_cast<size_t>(y) * w + x) * 3], row + x * 4, 3);
    }
    std::vector<uint8_t> png;
    const auto sink = [](void *ctx, void *data, int size) {
      auto *v = static_cast<std::vector<uint8_t> *>(ctx);
      v->insert(v->end(), static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
    };
    // The PNG is built in memory first, so a failed encoding does not create or truncate the file.
    if (stbi_write_png_to_func(sink, &png, w, h, 3, rgb.data(), w * 3) && !png.empty()) {
      if (FILE *f = std::fopen(path, "wb")) {
        ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
        // Closes the file even after a short write, and counts a failed close as a failed shot
        // because buffered data may be written only then.
        ok = (std::fclose(f) == 0) && ok;
      }
    }
    if (ok) std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, w, h);
  }
  SDL_DestroySurface(rgba);
  SDL_DestroySurface(shot);
  if (!ok) std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
  return ok;
}

// The motion event goes ahead of the press, so the pointer is already at the spot when the button
// goes down.
void synth_click(LauncherPlatform *p, float x, float y) {
  if (p && p->window) SDL_WarpMouseInWindow(p->window, x, y);
  const SDL_WindowID wid = window_id(p);
  SDL_Event e{};
  e.type = SDL_EVENT_MOUSE_MOTION;
  e.motion.windowID = wid;
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
  e = SDL_Event{};
  e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  e.button.windowID = wid;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.down = true;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
  // The release reuses the press event, keeping the same window, button and position.
  e.type = SDL_EVENT_MOUSE_BUTTON_UP;
  e.button.down = false;
  SDL_PushEvent(&e);
}

void synth_key(LauncherPlatform *p, uint32_t key) {
  // The scancode comes from the current keyboard layout, so handlers that read either the scancode
  // or the key code see a matching pair.
  const SDL_Scancode sc = SDL_GetScancodeFromKey(key, nullptr);
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.windowID = window_id(p);
  e.key.scancode = sc;
  e.key.key = key;
  e.key.mod = SDL_KMOD_NONE;
  e.key.down = true;
  e.key.repeat = false;
  SDL_PushEvent(&e);
  e.type = SDL_EVENT_KEY_UP;
  e.key.down = false;
  SDL_PushEvent(&e);
}

}  // extern "C"

int32_t launcher_debug_command_count(void) { return g_cmd_count; }

const char *launcher_debug_command(int32_t i) { return (i >= 0 && i < g_cmd_count) ? g_cmds[i] : nullptr; }
