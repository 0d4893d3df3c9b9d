/*
 * Changes and describes the input settings held in the model. Player numbers are clamped to 0..7
 * instead of being rejected, and sources and dead zones are written through references fetched
 * from the model. Source and pad mode are linked when modes are per player and the profile lists
 * none: changing the source picks a mode, and a keyboard player is held to mode 2. The multitap
 * and stylus switches share one condition between their available, enabled and toggle functions,
 * so an unavailable switch reads as off and cannot be changed, while its stored value is kept.
 */
#include "launcher/model/launcher_model_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/binds/launcher_binds_consoles.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_capture.h"

namespace {

int32_t clamp_player(int32_t p) { return std::clamp(p, 0, 7); }

// True when pad modes are the plain values 1 and 2, with no profile list to choose from. Callers
// must pass a non-null model.
bool pad_modes_without_list(const LauncherModel *m) {
  const bool list = m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
  return m->pad_modes_offered && m->per_player_pad_modes && !list;
}

}  // namespace

void launcher_model_cycle_player_src(LauncherModel *m, int32_t player) {
  const int32_t p = clamp_player(player);
  // The stored source is clamped before it is stepped, so a stray 7 counts as 2 and moves on to 0.
  int32_t *src = lm_player_source_ref(m, p);
  *src = (std::clamp(*src, 0, 2) + 1) % 3;
  // Keyboard takes mode 2 and gamepad mode 1, which keeps the pair consistent with the keyboard
  // rule in launcher_model_set_pad_mode. Source 0 leaves the mode alone.
  if (pad_modes_without_list(m)) {
    if (*src == 1) m->settings.pad_mode[p] = 2;
    if (*src == 2) m->settings.pad_mode[p] = 1;
  }
}

// Selects the keyboard for player 1 whether the mouse goes on or off; the argument decides just
// the mouse flag.
void launcher_model_set_mouse_source(LauncherModel *m, int on) {
  if (!m->mouse_offered) return;
  *lm_player_source_ref(m, 0) = 1;
  // The pad's id, slot, name and GUID are dropped together, so a later switch to gamepad does not
  // show the earlier pad's name.
  m->player_pad_id[0] = 0;
  m->settings.pad_slot[0] = 0;
  m->pad_name[0][0] = '\0';
  m->settings.GuidP1[0] = '\0';
  if (pad_modes_without_list(m)) m->settings.pad_mode[0] = 2;
  m->settings.mouse_enabled = on ? 1 : 0;
}

void launcher_model_set_pad_mode(LauncherModel *m, int32_t player, int32_t mode) {
  if (!m->pad_modes_offered || !m->per_player_pad_modes) return;
  // pad_mode is one value per player: every operation reads and writes the player's own entry.
  const int32_t slot = clamp_player(player);
  const LauncherSystemProfile *pr = m->profile;
  // With a profile list, a mode is stored if its id is listed and otherwise ignored. The return
  // keeps listed ids away from the 1-or-2 rule below.
  if (pr && pr->pad_modes && pr->pad_mode_count > 0) {
    for (int32_t i = 0; i < pr->pad_mode_count; ++i)
      if (pr->pad_modes[i].id == mode) m->settings.pad_mode[slot] = mode;
    return;
  }
  // A keyboard player accepts mode 2 and nothing else. For other sources, values below 2 become 1
  // and the rest 2, so 0 is stored as 1 and 3 as 2.
  if (mode != 2 && launcher_model_player_source(m, slot) == 1) return;
  m->settings.pad_mode[slot] = mode < 2 ? 1 : 2;
}

int32_t launcher_model_deadzone_delta(LauncherModel *m, int32_t player, int32_t d) {
  // The sum is clamped, not the step: 95 plus 10 gives 100. The caller gets the value actually
  // stored.
  int32_t *dz = lm_player_deadzone_ref(m, clamp_player(player));
  *dz = std::clamp(*dz + d, 0, 100);
  return *dz;
}

void launcher_model_set_deadzone(LauncherModel *m, int32_t player, int32_t v) {
  *lm_player_deadzone_ref(m, clamp_player(player)) = std::clamp(v, 0, 100);
}

int32_t launcher_model_cycle_deadzone_pct(LauncherModel *m) {
  // Rounds down to a multiple of 5 before stepping: 12 becomes 10, then 15. A stored 80 is first
  // cut to 50 and so wraps to 0.
  int32_t v = std::clamp(m->settings.DeadzoneP1, 0, 50);
  v -= v % 5;
  v = v >= 50 ? 0 : v + 5;
  m->settings.DeadzoneP1 = m->settings.DeadzoneP2 = v;
  return v;
}

const char *launcher_model_deadzone_pct_label(const LauncherModel *m) {
  // The next call overwrites this buffer, so callers must use or copy the text before then. A
  // stored 80 is shown as 50%.
  static char buf[8];
  std::snprintf(buf, sizeof buf, "%d%%", int(std::clamp(m->settings.DeadzoneP1, 0, 50)));
  return buf;
}

void launcher_model_set_mouse_sensitivity(LauncherModel *m, float s) {
  m->settings.mouse_sensitivity = std::clamp(s, 0.01f, 0.5f);
}
void launcher_model_toggle_mouse_invert_x(LauncherModel *m) { m->settings.mouse_invert_x = !m->settings.mouse_invert_x; }
void launcher_model_toggle_mouse_invert_y(LauncherModel *m) { m->settings.mouse_invert_y = !m->settings.mouse_invert_y; }

void launcher_model_set_mouse_bind(LauncherModel *m, int32_t index, int32_t button) {
  if (index < 0 || index > 2) return;
  // Any negative button is stored as -1, which gives an unbound entry a single form.
  m->settings.mouse_binds[index] = button < 0 ? -1 : button;
}

void launcher_model_set_gyro_sensitivity(LauncherModel *m, float s) {
  if (m->gyro_offered) m->settings.gyro_sensitivity = std::clamp(s, 0.25f, 4.0f);
}

const char *launcher_model_player_src_label(const LauncherModel *m, int32_t player) {
  static const char *const kNames[3] = {"None", "Keyboard", "Gamepad"};
  const int32_t p = clamp_player(player);
  const int32_t src = std::clamp(launcher_model_player_source(m, p), 0, 2);
  if (src == 1 && p == 0 && m->mouse_offered) return m->settings.mouse_enabled ? "Keyboard + Mouse" : "Keyboard";
  if (src == 2) {
    // The plain name "Gamepad" tells the user nothing about the device, so it falls through to the
    // GUID, then to the generic label. A returned pad name points into the model and changes with
    // it.
    if (m->pad_name[p][0] && std::strcmp(m->pad_name[p], "Gamepad") != 0) return m->pad_name[p];
    const char *guid = launcher_model_player_guid(m, p);
    if (guid[0]) return guid;
  }
  return kNames[src];
}

const char *launcher_button_name(int32_t i) {
  static const char *const k[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
  return (i >= 0 && i < 12) ? k[i] : "?";
}

const char *launcher_hotkey_name(int32_t i) {
  // Names are matched by position, so a new hotkey must be placed at its own index and the bound
  // below raised with it.
  static const char *const k[18] = {"Fullscreen",      "Reset",         "Pause",           "Pause (dimmed)",
                                    "Fast-forward",    "Window bigger", "Window smaller",  "Volume up",
                                    "Volume down",     "FPS readout",   "Toggle renderer", "Solar level up",
                                    "Solar level down", "Resume live solar", "Rewind",     "Save states menu",
                                    "Open launcher",   "Fast-forward toggle"};
  return (i >= 0 && i < 18) ? k[i] : "?";
}

namespace {

// Guards null at each level, so the functions built on it accept a null model.
bool psx_over_two(const LauncherModel *m) {
  return m && m->profile && m->profile->key && std::strcmp(m->profile->key, "psx") == 0 && m->players > 2;
}

// Analog pads on tap seats need analog pads offered, or a mode other than D-Pad.
bool multitap_analog_allowed(const LauncherModel *m) {
  // Refused when modes are shared and the shared mode is 2. With per-player modes, entry 0 does
  // not speak for the other seats and is not consulted.
  return psx_over_two(m) && !(!m->per_player_pad_modes && m->settings.pad_mode[0] == 2);
}

// Unset 0 and off -1 both become 1, and 1 becomes -1. Once flipped, a flag does not return to 0,
// so a choice stays distinct from unset.
void flip_tristate(int32_t *v) { *v = *v > 0 ? -1 : 1; }

}  // namespace

int launcher_model_multitap_available(const LauncherModel *m) { return psx_over_two(m); }
// The condition is tested along with the setting, so a multitap left on reads as off when the
// player count drops to two.
int launcher_model_multitap_enabled(const LauncherModel *m) { return psx_over_two(m) && m->settings.multitap != 0; }
void launcher_model_toggle_multitap(LauncherModel *m) {
  if (psx_over_two(m)) m->settings.multitap = !m->settings.multitap;
}
int launcher_model_multitap_analog_available(const LauncherModel *m) { return multitap_analog_allowed(m); }
int launcher_model_multitap_analog_enabled(const LauncherModel *m) {
  return multitap_analog_allowed(m) && m->settings.multitap_analog != 0;
}
void launcher_model_toggle_multitap_analog(LauncherModel *m) {
  if (multitap_analog_allowed(m)) m->settings.multitap_analog = !m->settings.multitap_analog;
}
int launcher_model_virtual_stylus_available(const LauncherModel *m) { return m && m->virtual_stylus_offered; }
int launcher_model_virtual_stylus_enabled(const LauncherModel *m) {
  return m && m->virtual_stylus_offered && m->settings.virtual_stylus != 0;
}
void launcher_model_toggle_virtual_stylus(LauncherModel *m) {
  if (m && m->virtual_stylus_offered) m->settings.virtual_stylus = !m->settings.virtual_stylus;
}
// The NES binding file keeps the light gun's flags too (nothing for other profiles).
static void store_zapper(LauncherModel *m) {
  // Both flags are sent together, reduced to on or off; 0 and -1 each count as off.
  launcher_binds_set_zapper(m, m->settings.zapper_mouse > 0, m->settings.zapper_crosshair > 0);
}
void launcher_model_toggle_zapper_mouse(LauncherModel *m) {
  if (!m || !m->light_gun_offered) return;
  // The flip must come first, because store_zapper reads the new value from the settings.
  flip_tristate(&m->settings.zapper_mouse);
  store_zapper(m);
}
void launcher_model_toggle_zapper_crosshair(LauncherModel *m) {
  if (!m || !m->light_gun_offered) return;
  flip_tristate(&m->settings.zapper_crosshair);
  store_zapper(m);
}
