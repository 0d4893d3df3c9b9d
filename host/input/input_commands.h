// The host-command dispatcher that every input path ends in, the keyboard
// entry and its per-frame poll of the console buttons, the volume step and
// the event pump that overlay loops use while they own the screen. Pad words
// are 12 bits per player in the controller's order (bit 0 B, Y, Select,
// Start, Up, Down, Left, Right, A, X, L, R). Main thread only.
#pragma once
#include <SDL3/SDL_keycode.h>

#include <cstdint>

union SDL_Event;

extern "C" {

typedef void (*OverlayKeyHandler)(SDL_Keycode key, bool repeat);

// The keyboard's pad words, the hotkeys the frame loop takes, and the hold an
// overlay loop puts on input: one record, so a reset is one assignment.
struct InputCommandsState {
  uint32_t input_state = 0;      // keyboard word: player 1 bits 0-11, player 2 bits 12-23
  uint16_t seat_keys[8] = {};    // polled keyboard words of seats 2 to 7
  uint16_t seat_keymap[8] = {};  // words that key-bound pad commands of players 3 to 8 build
  bool savestate_menu_hotkey = false;
  bool rewind_hotkey = false;
  bool open_launcher_hotkey = false;
  bool volume_changed = false;  // both make the shut-down rewrite config.ini
  bool fullscreen_changed = false;
  bool overlay_modal = false;  // an overlay loop owns input
  bool cursor = true;          // the mouse cursor is shown
  // The save-state menu's key handler: while it runs, player 1's bound pad
  // keys also press their buttons (the menu navigates by pad). Set by the menu.
  OverlayKeyHandler savestate_menu_key_handler = nullptr;
  // Pad buttons whose keys went down during overlay pumps, until taken.
  uint32_t tapped = 0;
};
extern InputCommandsState g_input_commands;

// Bit of each pad command in the order Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R.
extern const uint8_t kKbdRemap[12];

// Acts on one press or release of a host command.
void HandleCommand(int command, bool pressed);
// The command bound to a key, then HandleCommand when there is one.
void HandleInput(SDL_Keycode key, SDL_Keymod modifiers, bool pressed);
// Once per simulated frame: the keyboard words of the players whose source is
// the keyboard, from SDL's key-state array (null reads nothing).
void PollKeyboardControls(const bool *key_states);
// Volume by 5 in the direction (+1 or -1), the mixer following.
void HandleVolumeAdjustment(int direction);

// Pumps every pending event for an overlay loop: device events first, key
// releases drop held pad bits (and turbo), key presses go to the handler, and
// a quit clears *running.
void PumpOverlayEvents(bool *running, OverlayKeyHandler handler);
// Players 1 and 2's pad buttons (player 2's above bit 12) whose keys went down
// during the pumps since the last call, so that a tap pressed and released
// within one pump still counts as a press. Clears the record.
uint32_t OverlayTakeTappedButtons(void);

// The frame loop's event handler: devices first, then keys into HandleInput.
// True when the event was used.
bool HostInputHandleEvent(const SDL_Event *event);

// Every pad word, flag and held key back to the start (tests).
void InputCommandsResetForTests(void);

}  // extern "C"
