/*
 * Keeps the launcher's binding-capture state on the LauncherModel: the begin functions set flags
 * for what is armed, the set_captured functions write the received code into the settings, and the
 * cancel functions drop the flags. A capture must be armed first, since both setters return early
 * while capture_active is 0. capture_pad decides which setter takes the code, and assist_capture
 * sends it to the assist binds instead of the configured player's. Bind-all re-arms this same
 * state step by step through launcher_model_map_all_advance.
 */
#include "launcher/model/launcher_model_capture.h"

#include "launcher/model/launcher_model.h"

#include <cstdio>

namespace {

int32_t clamp_player(int32_t p) { return p < 0 ? 0 : (p > 7 ? 7 : p); }

// Bind-all order: d-pad, left stick, face buttons, right stick, shoulders, Start/Select, stick clicks.
constexpr int32_t kMapAllOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

// Drops the assist, hotkey and camera captures too, so one press cannot serve two of them. It also
// resets the slot and capture_pad, so callers wanting slot 1 or a pad must set those after this
// call.
void arm(LauncherModel *m, int32_t button) {
  m->capture_active = 1;
  m->capture_index = button;
  m->capture_slot = 0;
  m->capture_mouse_ok = 1;
  m->camera_capture = 0;
  m->capture_pad = 0;
  m->assist_capture = 0;
  m->hotkey_capture = 0;
}

// A gamepad player with no stored GUID counts as a keyboard player here, so bind-all then waits
// for keys.
bool map_all_from_pad(const LauncherModel *m) {
  const int32_t p = clamp_player(m->config_player);
  return launcher_model_player_source(m, p) == 2 && launcher_model_player_guid(m, p)[0] != '\0';
}

}  // namespace

int32_t launcher_model_capture_button_count(const LauncherModel *m) {
  if (!m->profile) return 12;
  const int32_t n = m->profile->button_count;
  return n < 0 ? 0 : (n > 24 ? 24 : n);
}

// The settings hold one named field per player, so a table of addresses makes them indexable. The
// pointer leads into m->settings and writes through it take effect there; player 9 is clamped to 7
// and gets SourceP8.
int32_t *lm_player_source_ref(LauncherModel *m, int32_t player) {
  RecompLauncherCSettings &s = m->settings;
  int32_t *v[8] = {&s.SourceP1, &s.SourceP2, &s.SourceP3, &s.SourceP4, &s.SourceP5, &s.SourceP6, &s.SourceP7, &s.SourceP8};
  return v[clamp_player(player)];
}

char *lm_player_guid_ref(LauncherModel *m, int32_t player) {
  RecompLauncherCSettings &s = m->settings;
  char *v[8] = {s.GuidP1, s.GuidP2, s.GuidP3, s.GuidP4, s.GuidP5, s.GuidP6, s.GuidP7, s.GuidP8};
  return v[clamp_player(player)];
}

int32_t *lm_player_deadzone_ref(LauncherModel *m, int32_t player) {
  RecompLauncherCSettings &s = m->settings;
  int32_t *v[8] = {&s.DeadzoneP1, &s.DeadzoneP2, &s.DeadzoneP3, &s.DeadzoneP4,
                   &s.DeadzoneP5, &s.DeadzoneP6, &s.DeadzoneP7, &s.DeadzoneP8};
  return v[clamp_player(player)];
}

int32_t launcher_model_player_source(const LauncherModel *m, int32_t player) {
  return *lm_player_source_ref(const_cast<LauncherModel *>(m), player);
}

const char *launcher_model_player_guid(const LauncherModel *m, int32_t player) {
  return lm_player_guid_ref(const_cast<LauncherModel *>(m), player);
}

void launcher_model_set_source(LauncherModel *m, int32_t player, int32_t type, uint32_t pad_index,
                               const char *pad_name, const char *guid) {
  const int32_t p = clamp_player(player);
  type = type < 0 ? 0 : (type > 2 ? 2 : type);
  *lm_player_source_ref(m, p) = type;
  char *g = lm_player_guid_ref(m, p);
  if (type == 2) {
    m->player_pad_id[p] = pad_index;
    // Stored one higher than the pad index so that 0 can mean no pad: pad 0 becomes slot 1.
    m->settings.pad_slot[p] = int32_t(pad_index + 1);
    snprintf(m->pad_name[p], sizeof m->pad_name[p], "%s", pad_name ? pad_name : "Gamepad");
    // The size is spelled out because g is a pointer, and sizeof g would not give the 40-byte
    // buffer's size.
    snprintf(g, 40, "%s", guid ? guid : "");
  } else {
    m->player_pad_id[p] = 0;
    m->settings.pad_slot[p] = 0;
    m->pad_name[p][0] = '\0';
    g[0] = '\0';
  }
  const bool has_list = m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
  // Without a mode list from the profile, the pad mode follows the source: keyboard sets 2,
  // gamepad sets 1, and source 0 leaves the mode as it was.
  if (m->pad_modes_offered && m->per_player_pad_modes && !has_list) {
    if (type == 1) m->settings.pad_mode[p] = 2;
    if (type == 2) m->settings.pad_mode[p] = 1;
  }
}

// Returns the button count whether or not it armed anything; an out-of-range button leaves an
// earlier capture untouched.
int32_t launcher_model_begin_capture(LauncherModel *m, int32_t button) {
  const int32_t n = launcher_model_capture_button_count(m);
  if (button >= 0 && button < n) arm(m, button);
  return n;
}

// The result has two meanings: the button count when the button is refused, otherwise the slot
// armed. With 12 buttons, button 12 returns 12, while button 3 with slot 5 returns 0.
int32_t launcher_model_begin_capture_slot(LauncherModel *m, int32_t button, int32_t slot) {
  const int32_t n = launcher_model_capture_button_count(m);
  if (button < 0 || button >= n) return n;
  arm(m, button);
  m->capture_slot = slot == 1 ? 1 : 0;
  return m->capture_slot;
}

// An out-of-range button does not arm, but it turns a capture already under way into a pad capture
// for the same index.
int32_t launcher_model_begin_pad_capture(LauncherModel *m, int32_t button) {
  const int32_t n = launcher_model_capture_button_count(m);
  if (button >= 0 && button < n) {
    arm(m, button);
    m->capture_pad = 1;
  } else if (m->capture_active) {
    m->capture_pad = 1;
  }
  return n;
}

void launcher_model_begin_map_all(LauncherModel *m) {
  m->map_all = 1;
  m->map_all_pad = 0;
  m->map_all_step = 0;
  const bool pad = map_all_from_pad(m);
  if (launcher_model_capture_button_count(m) == 0) {
    if (pad && m->capture_active) m->capture_pad = 1;
    return;
  }
  arm(m, 0);
  // Must follow arm, which clears capture_pad.
  m->capture_pad = pad ? 1 : 0;
  // A pad player's first press must follow a release, like every later step.
  m->wait_release = pad ? 1 : 0;
}

void launcher_model_map_all_advance(LauncherModel *m) {
  if (!m->map_all) return;
  const int32_t prev = m->map_all_step;
  m->map_all_step = prev + 1;
  // Step 23 is the last entry of the order table, so advancing from it ends the run and disarms
  // the capture.
  if (prev >= 23) {
    m->map_all = 0;
    m->map_all_pad = 0;
    m->map_all_step = 0;
    m->capture_active = 0;
    m->capture_pad = 0;
    return;
  }
  // The table is indexed by step and yields a button: leaving step 7 enters step 8, which is
  // button 6.
  const int32_t button = kMapAllOrder[prev + 1];
  const bool in_range = button < launcher_model_capture_button_count(m);
  // The source is looked up again at each step, so a change of source during the run takes effect
  // at the next one.
  if (map_all_from_pad(m)) {
    m->map_all_pad = 1;
    if (in_range) arm(m, button);
    if (m->capture_active) {
      m->capture_pad = 1;
      m->wait_release = 1;  // the input just bound is probably still held
    }
  } else {
    m->map_all_pad = 0;
    if (in_range) arm(m, button);
  }
}

// Here capture_index holds an assist row rather than a console button; assist_capture tells the
// setters which it is.
void launcher_model_begin_assist_capture(LauncherModel *m, int32_t row, int from_pad) {
  if (row < 0 || row >= m->assist_count) return;
  m->capture_active = 1;
  m->assist_capture = 1;
  m->hotkey_capture = 0;
  m->capture_pad = from_pad ? 1 : 0;
  m->capture_index = row;
  m->capture_slot = 0;
}

int32_t launcher_model_active_button_count(const LauncherModel *m, int32_t player) {
  if (!m->profile) return 12;
  const int32_t mode = m->settings.pad_mode[clamp_player(player)];
  int32_t n = m->profile->button_count;
  // A listed mode whose id matches the player's replaces the profile's own count, which stays in
  // use when none matches. A profile of 12 with a matching mode of 16 gives 16.
  for (int32_t i = 0; m->profile->pad_modes && i < m->profile->pad_mode_count; ++i)
    if (m->profile->pad_modes[i].id == mode) n = m->profile->pad_modes[i].button_count;
  return n < 0 ? 0 : (n > 24 ? 24 : n);
}

// Storing does not disarm: capture_active stays set, so the caller must advance or cancel
// afterwards.
void launcher_model_set_captured_key(LauncherModel *m, int32_t code) {
  if (!m->capture_active || m->capture_pad) return;
  const int32_t b = m->capture_index;
  if (m->assist_capture) {
    if (b >= 0 && b < m->assist_count && b < 8) m->settings.assist_key_binds[b] = code;
    return;
  }
  const int32_t p = clamp_player(m->config_player);
  // Checked against the player's own pad mode, which can have fewer buttons than the profile count
  // used when arming; a code for a button beyond it is dropped.
  if (b >= 0 && b < launcher_model_active_button_count(m, p)) m->settings.key_binds[p][b] = code;
}

void launcher_model_set_captured_pad(LauncherModel *m, int32_t code) {
  if (!m->capture_active || !m->capture_pad) return;
  const int32_t b = m->capture_index;
  if (m->assist_capture) {
    // Rows from 8 on are dropped even if assist_count is larger.
    if (b >= 0 && b < m->assist_count && b < 8) m->settings.assist_pad_binds[b] = code;
    return;
  }
  const int32_t p = clamp_player(m->config_player);
  if (b >= 0 && b < launcher_model_active_button_count(m, p)) m->settings.pad_binds[p][b] = code;
}

int32_t launcher_model_assist_pad_button_capture_binding(const LauncherModel *m, int32_t row, int32_t button) {
  if (button < 0 || button >= 32) return 0;
  // The chord row stores a mask; bit 31 would not fit beside the 1000 offset.
  if (row >= 0 && row == m->assist_capture_default) return button < 31 ? int32_t(1000u + (1u << button)) : 0;
  return button + 1;
}

// Ends bind-all as well, so a later advance returns at once. Hotkey and camera captures have their
// own cancel functions and are left alone.
void launcher_model_cancel_capture(LauncherModel *m) {
  m->capture_active = 0;
  m->capture_pad = 0;
  m->assist_capture = 0;
  m->map_all = 0;
  m->map_all_pad = 0;
  m->map_all_step = 0;
  m->wait_release = 0;
}

// Clearing capture_active makes both bind setters ignore codes while a hotkey is awaited.
void launcher_model_begin_hk_capture(LauncherModel *m, int32_t hotkey) {
  if (hotkey < 0 || hotkey > 17) return;
  m->capture_active = 0;
  m->camera_capture = 0;
  m->hotkey_capture = 1;
  m->hotkey_target = hotkey;
}

void launcher_model_cancel_hk_capture(LauncherModel *m) { m->hotkey_capture = 0; }

void launcher_model_begin_camera_capture(LauncherModel *m, int32_t key) {
  if (key < 0 || key > 11) return;
  m->capture_active = 0;
  m->capture_pad = 0;
  m->hotkey_capture = 0;
  m->camera_capture = 1;
  m->camera_target = key;
}

void launcher_model_cancel_camera_capture(LauncherModel *m) { m->camera_capture = 0; }

void launcher_model_reset_player_bindings(LauncherModel *m, int32_t player) {
  // Binds kept in the settings come back from the host's defaults copy; with none nothing changes.
  if (!m->assist_offered || !m->defaults_available) return;
  const int32_t p = clamp_player(player);
  // Copies all 24 entries whatever the active button count, so binds outside the current pad mode
  // are restored too.
  for (int i = 0; i < 24; ++i) {
    m->settings.key_binds[p][i] = m->defaults.key_binds[p][i];
    m->settings.pad_binds[p][i] = m->defaults.pad_binds[p][i];
  }
}
