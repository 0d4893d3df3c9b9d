// The Game Boy profile's keyboard keys in "runtime_prefs.ini" (the game's
// preference file): two slots per button, lines "keyboard.<button>.<slot>=
// key:<scancode>" or "=none". A key drives one button only. Writes replace the
// sixteen lines in place and keep every other preference.
#pragma once
#include <cstdint>

extern "C" {

constexpr int kGbBindButtons = 8;  // up down left right a b start select

void rui_gb_binds_init(const char *path);
int32_t rui_gb_binds_get_slot(const char *path, int32_t button, int32_t slot);
int32_t rui_gb_binds_get(const char *path, int32_t button);
// Non-zero (nothing changed) for a slot above 1, a button above 7 or a code above 511.
int rui_gb_binds_set_slot(const char *path, int32_t button, int32_t slot, int32_t code);
int rui_gb_binds_set(const char *path, int32_t button, int32_t code);
void rui_gb_binds_reset(const char *path);
void rui_gb_binds_forget(void);  // tests

}  // extern "C"
