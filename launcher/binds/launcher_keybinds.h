// The launcher's copy of "keybinds.ini": the keyboard keys of sixteen pad
// buttons for up to eight players, as SDL scancode names, in sections
// [player1] .. [player8]. Loaded with the bindings, rewritten whole after
// every change on the controller page; the desktop host reads the same file
// (its twelve buttons; l2, r2, l3 and r3 serve deeper pads).
//
// Names go through a small lookup seam: a built-in table of the keys' usual
// names by default (so the model runs without SDL), SDL's own lookup once
// the launcher window installs it.
#pragma once
#include <cstdint>

extern "C" {

constexpr int kKeybindsPlayers = 8;
constexpr int kKeybindsButtons = 16;

// Scancode to name (null or "" when it has none), and name to scancode (0 when unknown).
typedef const char *(*RecompuiScancodeNameFn)(int scancode);
typedef int (*RecompuiScancodeFromNameFn)(const char *name);
// Installs the lookups; null restores the built-in table.
void recompui_keybinds_set_name_lookup(RecompuiScancodeNameFn to_name, RecompuiScancodeFromNameFn from_name);
// The installed lookup's name of a scancode (null or "" when it has none).
const char *recompui_keybinds_scancode_name(int scancode);
// The installed lookup's scancode of a name (0 when unknown).
int recompui_keybinds_scancode_from_name(const char *name);

// Derives the file path from `path`'s folder (working folder when none),
// then reads the file, or writes it with the current binds when it is missing.
void recompui_keybinds_init(const char *path);
// Writes the whole file with the current binds (through a temporary file).
void recompui_keybinds_save(void);
// Player 1's sixteen binds (the first of eight records of 16 ints).
int32_t *recompui_keybinds_get(void);
int recompui_keybinds_button_count(void);
// "a" .. "r3"; "?" above 15.
const char *recompui_keybinds_button_name(int index);
// Players 2..8 address their own binds; any other number addresses player 1.
int recompui_keybinds_get_button(int player, int index);
void recompui_keybinds_set_button(int player, int index, int scancode);
void recompui_keybinds_reset_player(int player);
// A 12-bit pad mask from a key-state array indexed by scancode: bit 0 r, 1 l,
// 2 x, 3 a, 4 right, 5 left, 6 down, 7 up, 8 start, 9 select, 10 y, 11 b.
uint16_t recompui_keybinds_read_player(const uint8_t *key_state, int player);
// The file in use ("" before init or save).
const char *recompui_keybinds_path(void);
// Back to the defaults, no path, no presence flags, built-in names (tests).
void recompui_keybinds_reset(void);

}  // extern "C"
