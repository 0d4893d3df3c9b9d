// The PlayStation profile's keyboard binds ("keybinds.ini" of the psx game):
// five players, 24 pad inputs, two key slots each. Loaded once into a
// process-wide table, every change written back at once. Null or empty paths
// mean "keybinds.ini"; players 0..4, inputs 0..23, slots 0..1, anything else
// reads as 0 and is ignored on writes.
#pragma once
#include <cstdint>

extern "C" {

constexpr int kPsxBindPlayers = 5;
constexpr int kPsxBindInputs = 24;

// The ini key of an input ("up" .. "rs_right"), null out of range.
const char *rui_psx_binds_key(int32_t input);
void rui_psx_binds_init(const char *path);
int32_t rui_psx_binds_get(const char *path, int32_t player, int32_t input);
int32_t rui_psx_binds_get_slot(const char *path, int32_t player, int32_t input, int32_t slot);
// Setters and save return 0 when the file was written, -1 when it could not be.
int rui_psx_binds_set(const char *path, int32_t player, int32_t input, int32_t code);
int rui_psx_binds_set_slot(const char *path, int32_t player, int32_t input, int32_t slot, int32_t code);
int rui_psx_binds_save(const char *path);
void rui_psx_binds_reset(const char *path, int32_t player);
// Forgets the table so the next call loads again (tests).
void rui_psx_binds_forget(void);

}  // extern "C"
