// Gamepads and raw joysticks through SDL: eight device slots (slot n is
// player n+1's seat), the seat assignment with the launcher's pinning, the
// device-event handler that every event loop calls first, the left stick as
// an 8-way d-pad with its dead zone, and the triggers as buttons 15 and 16
// with hysteresis. Buttons become pad bits or host commands through the
// gamepad binding table. Main thread only.
#pragma once
#include <cstdint>

struct SDL_Joystick;
struct SDL_Gamepad;
union SDL_Event;

extern "C" {

struct GamepadSlot {
  uint32_t held;          // bit n: button n (0 to 16) is down
  int32_t instance;       // SDL joystick instance id; -1 when free
  SDL_Joystick *joystick; // raw joysticks only
  SDL_Gamepad *gamepad;   // gamepads only (closed on removal)
  uint8_t kind;           // 1 raw joystick, 0 gamepad
  uint8_t player;         // the seat whose binding chains apply
  uint8_t stick_dir;      // d-pad bits from the left stick (Up 0x10, Down 0x20, Left 0x40, Right 0x80)
  uint16_t command[17];   // the command found when each button went down
  int16_t stick_x, stick_y;
};

extern GamepadSlot g_gamepad[8];
extern uint32_t g_pad_buttons;     // gamepad word of players 1 and 2 (bits 0-11, 12-23)
extern uint16_t g_seat_pad[8];     // gamepad words of players 3 to 8
extern uint32_t g_seat_instance[8];  // instance id + 1 the launcher placed in each seat (0 none)

// Seats in use: the descriptor's pad seats, 2 to 8.
int GamepadSeatCount(void);

// Lists and opens every joystick (start-up).
void OpenAllGamepads(void);
void OpenOneGamepad(uint32_t id);
void OpenOneJoystick(uint32_t id);
// True when the event was a device event and has been handled.
bool HandleDeviceEvent(const SDL_Event *event);
void HandleGamepadInput(int slot, int button, bool pressed);
void HandleGamepadAxisInput(int slot, int axis, int value);

// The d-pad bits of a left-stick position (SDL's y axis points down).
uint8_t GamepadStickDirection(int x, int y, int deadzone);

// Closes every device and frees the slots (shut-down and tests).
void CloseAllGamepads(void);

}  // extern "C"
