// The gamepad binding table of [GamepadMap]: per player and button, a chain of
// bindings, each with the buttons that must be held with it (a chord), chords
// before plain presses; the default pad layout; the look-up that every button
// event runs (an array index and a short chain walk, without allocation).
#pragma once
#include <cstdint>

extern "C" {

// Buttons 0 to 14 are SDL's gamepad buttons South, East, West, North, Back,
// Guide, Start, left stick, right stick, left shoulder, right shoulder, d-pad
// up, down, left, right; 15 and 16 are the left and right triggers.
constexpr int kGamepadButtons = 17;
constexpr int kGamepadPlayers = 8;
constexpr int kGamepadSlots = kGamepadPlayers * kGamepadButtons;  // player * 17 + button
constexpr int kGamepadMapMaxEntries = 1024;

// Default button for each pad command Up..R: d-pad, Back as Select, Start,
// East as A, South as B, North as X, West as Y, shoulders as L and R.
extern const uint8_t kDefaultGamepadCmds[12];

// The button whose name starts the text (case-insensitive; "Back", "Guide",
// "Start", "L3", "R3", "L1", "R1", "DpadUp".."DpadRight", "L2", "R2", "Lb",
// "Rb", "A", "B", "X", "Y" in that order), moving the text past the name; -1
// when none does.
int ParseGamepadButtonName(const char **text);
// Binds the comma-separated tokens of a value to commands first, first+1, ..
// (at most count tokens; all to 0 for Null) on the chains of `player`. A
// token is button names joined by '+': the last is the button, the others
// must be held with it. Unknown tokens print a message and are skipped.
void ParseGamepadArray(int player, char *text, uint16_t first, uint16_t count);
// Applies one [GamepadMap] value to the binding name kKeyNameId[name_index]:
// pad commands go to their player's chains (and count as that player's own
// controls); every other name goes to player 1's chains.
void GamepadMapParseBinding(int name_index, char *value);
// Gives each player below the pad seats without a Controls line of their own
// the default layout (plain presses, behind any chords).
void AddDefaultGamepadControls(void);
// The command of the first binding on a slot (player * 17 + button) whose
// held buttons are all in `held` (bit n = button n), or 0.
int FindCmdForGamepadButton(int slot, uint32_t held);
// Empties the table and rebuilds it from [GamepadMap] of `path` (null:
// "config.ini") and of "config.local.ini", leaving the gamepad slot switches
// and the dead zone as they are, then adds the default controls.
void ConfigReloadGamepadMap(const char *path);

// Entries in the table (tests and diagnostics).
int GamepadMapEntryCount(void);
// Forgets every binding (tests).
void GamepadMapResetForTests(void);

}  // extern "C"
