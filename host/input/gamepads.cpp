/*
 * Gives SDL devices to seats and turns their events into pad bits and host commands. A device
 * arriving is opened, refused or put into one of eight slots; from then on its events are matched
 * to the slot by instance id. Buttons are looked up in the binding table, and the command found
 * goes to the pad words here or on to HandleCommand. The left stick skips the commands and leaves
 * its direction in the slot, where the frame code picks it up. Removing a device releases what it
 * still held.
 */
#include "host/input/gamepads.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/config/config.h"
#include "host/config/gamepad_map.h"
#include "host/config/host_commands.h"
#include "host/host_api.h"
#include "host/input/input_commands.h"
#include "host/input/input_selftest.h"
#include "host/input/touch_pad.h"

// A free slot needs instance -1, since the seat checks count 0 and above as taken. The player
// number equals the slot index, as ClearSlot also sets it.
GamepadSlot g_gamepad[8] = {{0, -1, nullptr, nullptr, 0, 0, 0, {}, 0, 0}, {0, -1, nullptr, nullptr, 0, 1, 0, {}, 0, 0},
                            {0, -1, nullptr, nullptr, 0, 2, 0, {}, 0, 0}, {0, -1, nullptr, nullptr, 0, 3, 0, {}, 0, 0},
                            {0, -1, nullptr, nullptr, 0, 4, 0, {}, 0, 0}, {0, -1, nullptr, nullptr, 0, 5, 0, {}, 0, 0},
                            {0, -1, nullptr, nullptr, 0, 6, 0, {}, 0, 0}, {0, -1, nullptr, nullptr, 0, 7, 0, {}, 0, 0}};
uint32_t g_pad_buttons = 0;
uint16_t g_seat_pad[8] = {};
uint32_t g_seat_instance[8] = {};

namespace {

constexpr int kSdlButtons = 15;  // SDL's buttons 0..14 reach the table; 15 and 16 are the triggers
constexpr int kTriggerPress = 16000, kTriggerRelease = 12000;
// How far an axis must move before HandleDeviceEvent tells the touch pad that another device is in
// use; smaller movements such as stick drift do not count.
constexpr int kOtherInputAxis = 16001;
// Eight segments of 45 degrees, clockwise from Up: Up, Up+Right, Right and so on to Up+Left.
const uint8_t kSegmentToButtons[8] = {0x10, 0x90, 0x80, 0xA0, 0x20, 0x60, 0x40, 0x50};

// Only resets the fields; an open device must be closed first or its handle is lost.
void ClearSlot(int n) {
  g_gamepad[n] = GamepadSlot{};
  g_gamepad[n].instance = -1;
  g_gamepad[n].player = uint8_t(n);
}

int SlotOf(SDL_JoystickID id) {
  for (int i = 0; i < 8; i++)
    if (g_gamepad[i].instance >= 0 && uint32_t(g_gamepad[i].instance) == id) return i;
  return -1;
}

bool Connected(SDL_JoystickID id) {
  int n = 0;
  // SDL lists mapped gamepads here as well as raw joysticks. The array belongs to the caller,
  // hence the SDL_free.
  SDL_JoystickID *ids = SDL_GetJoysticks(&n);
  bool found = false;
  for (int i = 0; ids && i < n; i++) found = found || ids[i] == id;
  SDL_free(ids);
  return found;
}

// Another device while the self-test pad is attached, or one already seated.
bool Refused(SDL_JoystickID id) {
  uint32_t selftest = OverlaySelftestPadId();
  return SlotOf(id) >= 0 || (selftest != 0 && id != selftest);
}

bool SeatOpen(int seat, int seats) {
  // The range is tested before the arrays are indexed, since a candidate seat can be -1 from SDL's
  // player index.
  return seat >= 0 && seat < seats && g_config.enable_gamepad[seat] && g_gamepad[seat].instance < 0;
}

// Gamepad pad commands act on the gamepad words; others go to the dispatcher.
void GamepadCommand(int cmd, bool pressed) {
  if (cmd <= 0) return;
  if (cmd >= kCmdControls && cmd < kCmdControls + 24) {
    // Players 1 and 2 share a word. The first command of player 2 has offset 0, which kKbdRemap
    // turns into 4, so it sets bit 16.
    int bit = cmd < kCmdControlsP2 ? kKbdRemap[cmd - kCmdControls] : 12 + kKbdRemap[cmd - kCmdControlsP2];
    if (pressed)
      g_pad_buttons |= 1u << bit;
    else
      g_pad_buttons &= ~(1u << bit);
  } else if (cmd >= kCmdControlsP3 && cmd < kCmdCount) {
    // Twelve commands per seat: offset 14 is seat 3, player 4, and its third command, which is bit
    // 6.
    uint16_t &w = g_seat_pad[2 + (cmd - kCmdControlsP3) / 12];
    uint16_t bit = uint16_t(1u << kKbdRemap[(cmd - kCmdControlsP3) % 12]);
    w = pressed ? uint16_t(w | bit) : uint16_t(w & ~bit);
  } else if (!g_input_commands.overlay_modal) {
    HandleCommand(cmd, pressed);
  }
}

void RemoveSlot(int n) {
  GamepadSlot &s = g_gamepad[n];
  // Has to run before ClearSlot wipes held and command; otherwise the pad bits of a device pulled
  // out with a button down would stay set.
  for (int b = 0; b < kGamepadButtons; b++)
    if ((s.held & (1u << b)) && s.command[b]) GamepadCommand(s.command[b], false);
  if (s.joystick) SDL_CloseJoystick(s.joystick);
  if (s.gamepad) SDL_CloseGamepad(s.gamepad);
  ClearSlot(n);
}

// The event is a union, so the id must be read through the member that belongs to the type. 0 is
// SDL's invalid id.
SDL_JoystickID EventDevice(const SDL_Event *e) {
  switch (e->type) {
    case SDL_EVENT_JOYSTICK_AXIS_MOTION: return e->jaxis.which;
    case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
    case SDL_EVENT_JOYSTICK_BUTTON_UP: return e->jbutton.which;
    case SDL_EVENT_JOYSTICK_REMOVED: return e->jdevice.which;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: return e->gaxis.which;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: return e->gbutton.which;
    case SDL_EVENT_GAMEPAD_REMOVED: return e->gdevice.which;
    default: return 0;
  }
}

}  // namespace

extern "C" {

int GamepadSeatCount(void) { return g_game ? quillon_desktop_pad_seats(g_game) : 2; }

uint8_t GamepadStickDirection(int x, int y, int deadzone) {
  // Each square can reach 2 to the power 30, so the sum can reach 2 to the power 31, which fits an
  // unsigned 32-bit value but not a signed one.
  uint32_t dist = uint32_t(x * x) + uint32_t(y * y);
  uint32_t dz = uint32_t(deadzone) * uint32_t(deadzone);
  if (dist < dz) return 0;
  float fx = float(x), fy = float(y);
  float h = std::fabs(0.596227f * fx * fy);
  // Approximates the angle without trigonometry: r grows from 0 on the x axis to 1 on the y axis.
  // With q and the sign it becomes a clockwise angle from Right, counted in quarter turns from 0
  // to 4.
  float r = (fy * fy + h) / (fx * fx + fy * fy + 2 * h + 0.000001f);
  float q = x < 0 ? 2.0f : (y < 0 ? 4.0f : 0.0f);
  float s = (x < 0) != (y < 0) ? -r : r;
  int t = int((q + s) * 64 + 0.5f);
  // A full turn is 256 steps. Adding 80 moves Right to segment 2 (64) and centres each segment on
  // its direction (16). Straight down gives t = 64, (64 + 80) / 32 = 4, Down; straight up gives
  // 192, then 8, which wraps to 0, Up.
  return kSegmentToButtons[((t + 80) / 32) % 8];
}

void OpenAllGamepads(void) {
  int n = 0;
  SDL_JoystickID *ids = SDL_GetJoysticks(&n);
  const bool *e = g_config.enable_gamepad;
  std::fprintf(stderr, "[Gamepad] SDL reports %d joystick(s). enable_gamepad=[%d,%d,%d,%d,%d]\n", n, e[0], e[1], e[2], e[3],
              e[4]);
  for (int i = 0; ids && i < n; i++) {
    const char *name = SDL_GetJoystickNameForID(ids[i]);
    std::fprintf(stderr, "[Gamepad]   #%d name=%s is_game_controller=%d\n", i, name ? name : "(null)", SDL_IsGamepad(ids[i]));
    OpenOneGamepad(ids[i]);
  }
  if (n == 0)
    std::fprintf(stderr, "[Gamepad] No joysticks detected. Plug a controller in at any time; it is seated as it arrives.\n");
  SDL_free(ids);
}

void OpenOneGamepad(uint32_t id) {
  if (!SDL_IsGamepad(id)) {
    OpenOneJoystick(id);
    return;
  }
  SDL_Gamepad *pad = SDL_OpenGamepad(id);
  if (!pad) {
    std::printf("Could not open gamepad %d: %s\n", int(id), SDL_GetError());
    return;
  }
  // A device opened at start-up can also be announced by an event and come here twice. SDL counts
  // opens, so this close gives back just the extra one and the seated handle stays valid.
  if (Refused(id)) {
    SDL_CloseGamepad(pad);
    return;
  }
  const int seats = GamepadSeatCount();
  // First choice is a seat pinned to this very device. Pins hold the id plus 1, so that 0 can mean
  // none.
  int seat = -1;
  for (int s = 0; s < seats && seat < 0; s++)
    if (SeatOpen(s, seats) && g_seat_instance[s] == id + 1) seat = s;
  if (seat < 0) {
    int candidates[9];
    // Without a pin, SDL's player index is tried first and then the seats in order; an index that
    // is negative or too high is turned down by SeatOpen.
    candidates[0] = id == OverlaySelftestPadId() ? 0 : SDL_GetGamepadPlayerIndex(pad);
    for (int s = 0; s < 8; s++) candidates[s + 1] = s;
    for (int c : candidates) {
      if (!SeatOpen(c, seats)) continue;
      // If seat 0 holds pin 8, it waits for device 7. Device 9 passes it over while 7 is connected
      // and takes it once 7 is gone.
      uint32_t pinned = g_seat_instance[c];
      // A seat pinned to another connected device is left for it.
      if (pinned == 0 || pinned == id + 1 || !Connected(SDL_JoystickID(pinned - 1))) {
        seat = c;
        break;
      }
    }
  }
  if (seat < 0) {
    SDL_CloseGamepad(pad);
    return;
  }
  const char *name = SDL_GetGamepadName(pad);
  std::printf("Found controller '%s' assigning to player %d\n", name ? name : "(null)", seat + 1);
  ClearSlot(seat);
  g_gamepad[seat].instance = int32_t(id);
  g_gamepad[seat].gamepad = pad;
}

void OpenOneJoystick(uint32_t id) {
  SDL_Joystick *joy = SDL_OpenJoystick(id);
  if (!joy) {
    std::printf("Could not open raw joystick %d: %s\n", int(id), SDL_GetError());
    return;
  }
  if (Refused(id)) {
    SDL_CloseJoystick(joy);
    return;
  }
  const int seats = GamepadSeatCount();
  int seat = -1;
  // Raw joysticks take the first open seat; pins and player index are not consulted.
  for (int s = 0; s < seats && seat < 0; s++)
    if (SeatOpen(s, seats)) seat = s;
  if (seat < 0) {
    SDL_CloseJoystick(joy);
    return;
  }
  ClearSlot(seat);
  g_gamepad[seat].joystick = joy;
  g_gamepad[seat].kind = 1;
  g_gamepad[seat].instance = int32_t(id);
  const char *name = SDL_GetJoystickName(joy);
  std::printf("Found unmapped raw joystick '%s' assigning to player %d\n", name ? name : "(null)", seat + 1);
}

bool HandleDeviceEvent(const SDL_Event *e) {
  if (touch_pad_handle_event(e)) return true;
  if (e->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN ||
      (e->type == SDL_EVENT_GAMEPAD_AXIS_MOTION && std::abs(int(e->gaxis.value)) >= kOtherInputAxis))
    touch_pad_note_other_input();

  // Arrivals are dealt with at once, the other device events go on to the slot lookup, and
  // everything else is left to the caller.
  switch (e->type) {
    case SDL_EVENT_JOYSTICK_ADDED:
      // Devices with a gamepad mapping are opened by their gamepad event.
      if (!SDL_IsGamepad(e->jdevice.which)) OpenOneJoystick(e->jdevice.which);
      return true;
    case SDL_EVENT_GAMEPAD_ADDED:
      OpenOneGamepad(e->gdevice.which);
      return true;
    case SDL_EVENT_JOYSTICK_AXIS_MOTION:
    case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
    case SDL_EVENT_JOYSTICK_BUTTON_UP:
    case SDL_EVENT_JOYSTICK_REMOVED:
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
    case SDL_EVENT_GAMEPAD_REMOVED:
      break;
    default:
      return false;
  }
  int slot = SlotOf(EventDevice(e));
  if (slot < 0) return true;  // a device in no seat
  // SDL sends both joystick and gamepad events for a mapped pad. Each slot listens to one family,
  // so a press is not handled twice.
  const bool raw = g_gamepad[slot].kind == 1;
  switch (e->type) {
    case SDL_EVENT_JOYSTICK_AXIS_MOTION:
      if (raw) HandleGamepadAxisInput(slot, e->jaxis.axis, e->jaxis.value);
      break;
    case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
    case SDL_EVENT_JOYSTICK_BUTTON_UP:
      // Higher button numbers are cut off because 15 and 16 stand for the triggers in the slot.
      if (raw && e->jbutton.button < kSdlButtons) HandleGamepadInput(slot, e->jbutton.button, e->jbutton.down);
      break;
    case SDL_EVENT_JOYSTICK_REMOVED:
      if (raw) RemoveSlot(slot);
      break;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
      if (!raw) HandleGamepadAxisInput(slot, e->gaxis.axis, e->gaxis.value);
      break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
      if (!raw && e->gbutton.button < kSdlButtons) HandleGamepadInput(slot, e->gbutton.button, e->gbutton.down);
      break;
    case SDL_EVENT_GAMEPAD_REMOVED:
      if (!raw) RemoveSlot(slot);
      break;
    default: break;
  }
  return true;
}

void HandleGamepadInput(int slot, int button, bool pressed) {
  if (slot < 0 || slot >= 8 || button < 0 || button >= kGamepadButtons) return;
  GamepadSlot &s = g_gamepad[slot];
  uint32_t bit = 1u << button;
  // A report that changes nothing stops here. The trigger code relies on this, as it calls again
  // for every axis event past a threshold.
  if (((s.held & bit) != 0) == pressed) return;
  s.held ^= bit;
  int cmd;
  if (pressed) {
    // held already includes this button, because the bit was flipped before the lookup.
    cmd = FindCmdForGamepadButton(s.player * kGamepadButtons + button, s.held);
    s.command[button] = uint16_t(cmd);
  } else {
    // The release uses the command stored at the press, so it ends the same one even when a lookup
    // now would find another because other buttons are held.
    cmd = s.command[button];
  }
  GamepadCommand(cmd, pressed);
}

void HandleGamepadAxisInput(int slot, int axis, int value) {
  if (slot < 0 || slot >= 8) return;
  GamepadSlot &s = g_gamepad[slot];
  if (axis == 0 || axis == 1) {
    (axis == 0 ? s.stick_x : s.stick_y) = int16_t(value);
    // Events carry one axis at a time, so the direction is worked out from the newest value of
    // both.
    s.stick_dir = GamepadStickDirection(s.stick_x, s.stick_y, g_config.gamepad_deadzone);
  } else if (axis == 4 || axis == 5) {
    int button = axis == 4 ? 15 : 16;
    // A trigger rising to 16000 presses, keeps its button at 13000 and releases at 11999, so small
    // wavering around one value does not repeat the press.
    if (value >= kTriggerPress)
      HandleGamepadInput(slot, button, true);
    else if (value < kTriggerRelease)
      HandleGamepadInput(slot, button, false);
  }
}

void CloseAllGamepads(void) {
  for (int i = 0; i < 8; i++) {
    if (g_gamepad[i].joystick) SDL_CloseJoystick(g_gamepad[i].joystick);
    if (g_gamepad[i].gamepad) SDL_CloseGamepad(g_gamepad[i].gamepad);
    ClearSlot(i);
  }
  // Nothing is released button by button here; the pad words are emptied directly instead.
  g_pad_buttons = 0;
  std::memset(g_seat_pad, 0, sizeof g_seat_pad);
}

}  // extern "C"
