// The desktop's input devices joined to the frame loop: keyboard, gamepads,
// the touch pad, the pad gestures, the input script and the self-tests.
#pragma once
#include <cstdint>

extern "C" {

// Installs the input devices' hooks into the frame loop.
void quillon_desktop_use_input(void);

// The pieces of one frame's input (the hooks call them; tests too).
// Controller-present flags: bit 30 player 1, bit 31 player 2.
uint32_t GetActiveControllers(void);
// Seats 3 up to the seats in use get their pad state directly (offline only).
void PushExtraSeats(void);
// Keyboard, gamepads (with slot 1's stick) and the touch pad, players 1 and 2.
uint32_t HostGuestInput(void);
// Buttons held when an overlay closed stay hidden from the guest until released.
extern uint32_t g_overlay_release_mask;

}  // extern "C"
