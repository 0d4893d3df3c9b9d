/*
 * Turns keyboard, mouse and gamepad events into binding changes while the model has a capture
 * armed. route_capture_event deals with Escape, the camera capture, Backspace and the hotkey
 * capture in that order, then picks the keyboard, assist or player-pad path by the model's flags.
 * Ordinary bindings are written through the replaceable s_ops table, assist results through the
 * model. after_bind then either moves Map All to its next button or ends the capture. poll_capture
 * adds a check of the pad's current state, for cases where no new event arrives.
 */
#include "launcher/launcher_imgui/launcher_capture_route.h"

#include <SDL3/SDL.h>

#include <cstring>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_capture.h"

namespace {

// The d-pad buttons the PlayStation profile expects for targets Up, Down, Left, Right.
constexpr int32_t kExpect[4] = {SDL_GAMEPAD_BUTTON_DPAD_UP, SDL_GAMEPAD_BUTTON_DPAD_DOWN,
                                SDL_GAMEPAD_BUTTON_DPAD_LEFT, SDL_GAMEPAD_BUTTON_DPAD_RIGHT};
// A stick or trigger must travel this far before it counts as a press.
constexpr int32_t kAxisBindThreshold = 20000;

CaptureRouteOps real_ops() {
  CaptureRouteOps o{};
  o.set_button = launcher_binds_set_button;
  o.set_button_slot = launcher_binds_set_button_slot;
  o.set_field = launcher_binds_set_field;
  o.set_pad_button = launcher_binds_set_pad_button;
  o.set_hotkey = launcher_binds_set_hotkey;
  o.set_camera = launcher_binds_set_camera;
  o.pad_at_rest = launcher_input_gamepad_at_rest;
  o.pad_button_mask = launcher_input_gamepad_button_mask;
  return o;
}

// The two pad queries are tested for null before use, but the six setters are not, so a
// replacement table must fill those.
CaptureRouteOps s_ops = real_ops();

const char *profile_key(const LauncherModel *m) { return (m->profile && m->profile->key) ? m->profile->key : ""; }
bool is_key(const LauncherModel *m, const char *k) { return !strcmp(profile_key(m), k); }
// Under these profiles a player without a known pad ignores pad input; under the others such a
// player accepts any pad.
bool strict(const LauncherModel *m) { return is_key(m, "psx") || is_key(m, "n64"); }
int32_t columns(const LauncherModel *m) { return m->profile ? m->profile->bind_slots : 1; }
// Counts from 0 and is clamped to 0..7. The binding operations count from 1, so callers add 1.
int32_t player_of(const LauncherModel *m) {
  return m->config_player < 0 ? 0 : (m->config_player > 7 ? 7 : m->config_player);
}
bool assist(const LauncherModel *m) { return m->assist_offered && m->assist_capture; }

// May move the capture on to another button, so capture_index and capture_slot must be read before
// this is called.
void after_bind(LauncherModel *m) {
  if (m->map_all)
    launcher_model_map_all_advance(m);
  else
    launcher_model_cancel_capture(m);
}

void cancel_all(LauncherModel *m) {
  launcher_model_cancel_capture(m);
  launcher_model_cancel_hk_capture(m);
  launcher_model_cancel_camera_capture(m);
}

// Stores the scancode by one of four routes: the assist value, a field of kind 1 for "n64", a slot
// for other profiles with two columns, or the single key.
void bind_key(LauncherModel *m, int32_t code) {
  const int32_t p = player_of(m) + 1, b = m->capture_index, slot = m->capture_slot;
  if (assist(m)) {
    launcher_model_set_captured_key(m, code);
  } else if (columns(m) >= 2) {
    if (is_key(m, "n64"))
      s_ops.set_field(m, p, b, slot, 1, code);
    else
      s_ops.set_button_slot(m, p, b, slot, code);
  } else {
    s_ops.set_button(m, p, b, code);
  }
}

// Clearing follows the armed capture's device. Pad bindings get kind 0 and single keys code 0;
// with two columns "psx" clears the slot with code 0 and the others store a field of kind 0 with
// value -1.
void clear_binding(LauncherModel *m) {
  const int32_t p = player_of(m) + 1, b = m->capture_index, slot = m->capture_slot;
  if (m->capture_pad) {
    if (assist(m))
      launcher_model_set_captured_pad(m, 0);
    else
      s_ops.set_pad_button(m, p, b, 0, 0, 0);
  } else if (assist(m)) {
    launcher_model_set_captured_key(m, 0);
  } else if (columns(m) >= 2) {
    if (is_key(m, "psx"))
      s_ops.set_button_slot(m, p, b, slot, 0);
    else
      s_ops.set_field(m, p, b, slot, 0, -1);
  } else {
    s_ops.set_button(m, p, b, 0);
  }
}

uint32_t event_pad(const SDL_Event &e) {
  switch (e.type) {
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: return e.gaxis.which;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: return e.gbutton.which;
    default: return 0;
  }
}

bool is_pad_event(const SDL_Event &e) {
  return e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION || e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN ||
         e.type == SDL_EVENT_GAMEPAD_BUTTON_UP;
}

void assist_pad(LauncherModel *m, const SDL_Event &e) {
  if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
    const int32_t v = e.gaxis.value;
    if (v < kAxisBindThreshold && v > -kAxisBindThreshold) return;
    // An axis is stored as 100 + 2 * axis, plus 1 for the positive direction: axis 1 pushed to
    // -25000 gives 102, to 25000 gives 103.
    launcher_model_set_captured_pad(m, 100 + 2 * int32_t(e.gaxis.axis) + (v > 0 ? 1 : 0));
    launcher_model_cancel_capture(m);
  } else if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
    const int32_t button = e.gbutton.button;
    uint32_t mask = s_ops.pad_button_mask ? s_ops.pad_button_mask(e.gbutton.which) : 0;
    // Adds the button just pressed in case the polled mask does not hold it yet. The limit keeps
    // the shift inside 32 bits.
    if (button < 32) mask |= 1u << button;
    // Two or more held buttons form a chord, stored as 1000 plus the mask: buttons 0 and 4 give
    // 1017. This comes before the Back test below, so Back can be part of a chord.
    if (__builtin_popcount(mask) >= 2) {
      // The chord mask keeps clear of the sign bit (buttons 0..30).
      launcher_model_set_captured_pad(m, int32_t(1000u + (mask & 0x7fffffffu)));
      launcher_model_cancel_capture(m);
      return;
    }
    if (button == SDL_GAMEPAD_BUTTON_BACK) return;  // Select is kept for the chord row's own use
    launcher_model_set_captured_pad(m, launcher_model_assist_pad_button_capture_binding(m, m->capture_index, button));
    launcher_model_cancel_capture(m);
  }
}

void player_pad(LauncherModel *m, const SDL_Event &e) {
  if (!is_pad_event(e)) return;
  const uint32_t mine = capture_player_pad(m);
  // With a known pad only its own events count. Without one, the strict profiles drop the event.
  if (mine != 0 ? event_pad(e) != mine : strict(m)) return;
  if (m->wait_release) {
    // The event that finds the pad at rest only lifts the wait. It is not bound itself, so letting
    // go of a button never becomes a binding.
    if (!s_ops.pad_at_rest || s_ops.pad_at_rest(event_pad(e))) m->wait_release = 0;
    return;
  }
  const int32_t p = player_of(m) + 1, b = m->capture_index;
  if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
    const int32_t v = e.gaxis.value, axis = e.gaxis.axis;
    if (v < kAxisBindThreshold && v > -kAxisBindThreshold) return;
    // Axes 0 to 3 are the sticks, which "psx" accepts only for its stick directions, buttons 16 to
    // 23. The triggers, axes 4 and 5, pass for any button.
    if (is_key(m, "psx") && axis <= 3 && (b < 16 || b > 23)) return;
    s_ops.set_pad_button(m, p, b, 2, axis, v >= 0 ? 1 : -1);
    after_bind(m);
  } else if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
    const int32_t button = e.gbutton.button;
    if (is_key(m, "psx")) {
      // Each d-pad direction accepts only its own d-pad button, and the next line keeps the d-pad
      // from other targets. That range test relies on SDL numbering the four d-pad buttons
      // consecutively.
      if (b >= 0 && b <= 3 && button != kExpect[b]) return;
      if ((b < 0 || b > 3) && button >= kExpect[0] && button <= kExpect[3]) return;
    }
    s_ops.set_pad_button(m, p, b, 1, button, 0);
    after_bind(m);
  }
}

}  // namespace

// The table is copied, so the caller's need not outlive the call.
void capture_route_set_ops(const CaptureRouteOps *ops) { s_ops = ops ? *ops : real_ops(); }

uint32_t capture_player_pad(const LauncherModel *m) {
  const int32_t p = player_of(m);
  if (m->player_pad_id[p]) return m->player_pad_id[p];
  const char *guid = launcher_model_player_guid(m, p);
  if (launcher_model_player_source(m, p) != 2 || !guid[0]) return 0;
  // Pads of the same model can share a GUID; the first one listed is taken.
  for (int32_t i = 0; i < g_pad_count && i < 8; ++i)
    if (!strcmp(g_pads[i].guid, guid)) return g_pads[i].id;
  return 0;
}

void route_capture_event(LauncherModel *m, const SDL_Event *event) {
  if (!m || !event) return;
  const SDL_Event &e = *event;
  const bool key_down = e.type == SDL_EVENT_KEY_DOWN;
  const bool fresh = key_down && !e.key.repeat;
  // Tested before anything else, so Escape always cancels and can never be bound.
  if (key_down && e.key.scancode == SDL_SCANCODE_ESCAPE) return cancel_all(m);
  if (m->camera_capture) {
    if (!key_down) return;
    const bool backspace = e.key.scancode == SDL_SCANCODE_BACKSPACE;
    // Repeats of a held Backspace are ignored, so only a fresh press clears the camera key.
    if (backspace && !fresh) return;
    s_ops.set_camera(m, m->camera_target, backspace ? 0 : int32_t(e.key.scancode));
    return launcher_model_cancel_camera_capture(m);
  }
  if (fresh && e.key.scancode == SDL_SCANCODE_BACKSPACE) {
    if (m->hotkey_capture) {
      s_ops.set_hotkey(m, m->hotkey_target, 0, 0);
      return launcher_model_cancel_hk_capture(m);
    }
    if (!m->capture_active) return;
    clear_binding(m);
    return after_bind(m);
  }
  if (m->hotkey_capture && !m->capture_active) {
    if (!key_down) return;
    const int32_t sc = e.key.scancode;
    if (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) return;  // a modifier alone is no hotkey
    // Hotkeys keep the layout-dependent keycode with its modifiers, while buttons and camera keys
    // keep the scancode.
    s_ops.set_hotkey(m, m->hotkey_target, int32_t(e.key.key), uint16_t(e.key.mod));
    return launcher_model_cancel_hk_capture(m);
  }
  if (!m->capture_active) return;
  if (!m->capture_pad) {
    if (e.type == SDL_EVENT_MOUSE_BUTTON_DOWN) {
      const int32_t button = e.button.button;
      // Mouse buttons 1 to 5 are stored as 512 + button, so the left one is 513. They need a
      // profile with two columns and capture_mouse_ok; other clicks are ignored and the capture
      // stays armed.
      if (columns(m) >= 2 && m->capture_mouse_ok && button >= 1 && button <= 5) {
        s_ops.set_button_slot(m, player_of(m) + 1, m->capture_index, m->capture_slot, 512 + button);
        after_bind(m);
      }
      return;
    }
    // In Map All, repeats are dropped so that one held key does not fill several buttons in a row.
    if (!key_down || (e.key.repeat && m->map_all)) return;
    bind_key(m, int32_t(e.key.scancode));
    return after_bind(m);
  }
  if (assist(m)) return assist_pad(m, e);
  player_pad(m, e);
}

void poll_capture(LauncherModel *m) {
  if (!m || !m->capture_active || !m->capture_pad) return;
  const uint32_t id = m->player_pad_id[player_of(m)];
  // A pad that has come to rest may send no further event, so the wait is also lifted by polling.
  if (m->wait_release && id && s_ops.pad_at_rest && s_ops.pad_at_rest(id)) m->wait_release = 0;
  if (m->wait_release || !id || !is_key(m, "psx")) return;
  const int32_t b = m->capture_index;
  if (b < 0 || b > 3) return;
  const uint32_t mask = s_ops.pad_button_mask ? s_ops.pad_button_mask(id) : 0;
  // Takes a "psx" d-pad direction from the held state, without needing a new press. Only the
  // target's own direction counts, so holding Up through Map All does not bind Down as well.
  if (!(mask & (1u << kExpect[b]))) return;
  s_ops.set_pad_button(m, player_of(m) + 1, b, 1, kExpect[b], 0);
  after_bind(m);
}
