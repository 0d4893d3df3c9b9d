/*
 * Keeps up to eight SDL gamepads open between polls and reports them to the launcher. Each
 * launcher_input_poll rebuilds the caller's list from SDL, opens newly seen pads into s_open,
 * reads gyroscopes if asked and closes held pads that are no longer listed. The at-rest and
 * button-mask queries look only at s_open, so a poll must have opened the pad first.
 */
#include "launcher/launcher_input.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

LauncherPadInfo g_pads[8];
int32_t g_pad_count = 0;

namespace {

constexpr int kSlots = 8;
constexpr int kButtons = 26;
constexpr int kAxes = 6;
constexpr int kAtRestLimit = 7999;

struct OpenPad {
  SDL_JoystickID id;
  SDL_Gamepad *pad;
  int32_t gyro_on;  // switched on by this layer
};
OpenPad s_open[kSlots];

// A free slot is recognised by its null pad, not by its id, which is 0 once cleared.
OpenPad *find_slot(SDL_JoystickID id) {
  for (auto &s : s_open)
    if (s.pad && s.id == id) return &s;
  return nullptr;
}

void gyro_off(OpenPad &s) {
  if (s.gyro_on && s.pad) SDL_SetGamepadSensorEnabled(s.pad, SDL_SENSOR_GYRO, false);
  s.gyro_on = 0;
}

void close_slot(OpenPad &s) {
  // The sensor is switched off first, because that call needs the pad still open.
  gyro_off(s);
  if (s.pad) SDL_CloseGamepad(s.pad);
  s = OpenPad{};
}

void copy_cut(char *dst, size_t cap, const char *src) {
  std::snprintf(dst, cap, "%s", src ? src : "");
}

OpenPad *open_slot(SDL_JoystickID id, const LauncherPadInfo &info) {
  for (auto &s : s_open) {
    if (s.pad) continue;
    // On failure pad stays null, so the slot remains free and the next poll tries again.
    s.pad = SDL_OpenGamepad(id);
    if (!s.pad) return nullptr;  // listed, but not held
    s.id = id;
    char *mapping = SDL_GetGamepadMapping(s.pad);
    std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n",
                 static_cast<unsigned>(id), info.name, info.guid[0] ? info.guid : "unknown", mapping ? mapping : "");
    SDL_free(mapping);
    return &s;
  }
  return nullptr;  // no free slot: listed, not opened
}

}  // namespace

extern "C" {

int32_t launcher_input_poll(LauncherPadInfo *out, int32_t capacity, int gyro_wanted) {
  if (!out || capacity < 1) return 0;
  if (capacity > kSlots) capacity = kSlots;
  std::memset(out, 0, sizeof(LauncherPadInfo) * static_cast<size_t>(capacity));
  int count = 0;
  SDL_JoystickID *ids = SDL_GetGamepads(&count);
  if (!ids || count <= 0) {
    SDL_free(ids);
    // With nothing listed, or a failed query, every held pad is closed here, since the clean-up
    // loop at the end is not reached.
    launcher_input_shutdown();
    return 0;
  }
  int32_t n = 0;
  for (int i = 0; i < count && n < capacity; ++i) {
    const SDL_JoystickID id = ids[i];
    LauncherPadInfo &e = out[n++];
    e.id = id;
    const char *name = SDL_GetGamepadNameForID(id);
    copy_cut(e.name, sizeof e.name, name ? name : "Gamepad");
    SDL_GUIDToString(SDL_GetGamepadGUIDForID(id), e.guid, sizeof e.guid);
    OpenPad *s = find_slot(id);
    if (!s) s = open_slot(id, e);
    if (!s) continue;
    if (!gyro_wanted) {
      gyro_off(*s);
      continue;
    }
    if (!s->gyro_on && SDL_GamepadHasSensor(s->pad, SDL_SENSOR_GYRO) &&
        SDL_SetGamepadSensorEnabled(s->pad, SDL_SENSOR_GYRO, true))
      s->gyro_on = 1;
    float v[3] = {0, 0, 0};
    if (s->gyro_on && SDL_GetGamepadSensorData(s->pad, SDL_SENSOR_GYRO, v, 3)) {
      e.gyro_valid = 1;
      e.gyro = v[2];
    }
  }
  SDL_free(ids);
  // Pads no longer listed are let go.
  for (auto &s : s_open) {
    if (!s.pad) continue;
    bool listed = false;
    // The comparison uses the list as cut to capacity: with capacity 2 and three pads connected, a
    // held third pad is closed.
    for (int32_t i = 0; i < n; ++i) listed = listed || out[i].id == s.id;
    if (!listed) close_slot(s);
  }
  return n;
}

int launcher_input_gamepad_at_rest(uint32_t id) {
  OpenPad *s = find_slot(id);
  if (!s) return 1;
  for (int b = 0; b < kButtons; ++b)
    if (SDL_GetGamepadButton(s->pad, static_cast<SDL_GamepadButton>(b))) return 0;
  for (int a = 0; a < kAxes; ++a) {
    const int v = SDL_GetGamepadAxis(s->pad, static_cast<SDL_GamepadAxis>(a));
    // 7999 still counts as rest and 8000 does not, in either direction.
    if (v < -kAtRestLimit || v > kAtRestLimit) return 0;
  }
  return 1;
}

uint32_t launcher_input_gamepad_button_mask(uint32_t id) {
  OpenPad *s = find_slot(id);
  if (!s) return 0;
  uint32_t mask = 0;
  // Buttons 0 and 3 held give 1 + 8 = 9; all 26 bits fit the 32-bit mask.
  for (int b = 0; b < kButtons; ++b)
    if (SDL_GetGamepadButton(s->pad, static_cast<SDL_GamepadButton>(b))) mask |= 1u << b;
  return mask;
}

void launcher_input_shutdown(void) {
  for (auto &s : s_open)
    if (s.pad) close_slot(s);
}

}  // extern "C"
