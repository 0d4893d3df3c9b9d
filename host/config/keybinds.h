// keybinds.ini beside the executable: the keyboard keys of the 12 console
// buttons for each of up to eight players, as SDL scancode names, in sections
// [player1] .. [player8]. Created with the defaults when missing; read at
// start-up and again after the launcher edited it.
#pragma once
#include <cstdint>

extern "C" {

constexpr int kKeybindButtons = 12;
constexpr int kKeybindPlayers = 8;

// One player's keys: SDL scancodes (0 = unbound) in the order a, b, x, y, l,
// r, start, select, up, down, left, right.
struct KeybindRecord {
  int32_t scancode[kKeybindButtons];
};

// Sets the file's path from the program's path (its folder, then
// "keybinds.ini"; the working folder when it has none; null asks the system
// for the executable's path), loads the defaults, then reads the file, or
// writes it with the defaults when it cannot be opened. 1 when the file was
// read, 0 when the defaults stand.
int keybinds_init(const char *program_path);
// Writes every player's keys to the file (in one step: a failed write keeps
// the old file). Players 3 to 8 are written when the file named them or any
// of their keys is bound.
void keybinds_save(void);
// The eight records, players 1 to 8.
KeybindRecord *keybinds_get(void);
int keybinds_button_count(void);
// "a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left",
// "right"; "?" outside 0 to 11.
const char *keybinds_button_name(int index);
// Player 2 to 8 picks their record; any other number picks player 1's.
int keybinds_get_button(int player, int index);
void keybinds_set_button(int player, int index, int scancode);
void keybinds_reset_player(int player);
// 12-bit pad words from SDL's key-state array (one flag per scancode). The
// runner order is the console controller's: bit 0 B, Y, Select, Start, Up,
// Down, Left, Right, A, X, L, R; the other is the same reversed. A null array
// gives 0.
uint16_t keybinds_read_player_runner(const bool *key_states, int player);
uint16_t keybinds_read_player(const bool *key_states, int player);
// The path in use (tests and messages).
const char *keybinds_path(void);

}  // extern "C"
