// The Genesis profile's "settings.ini" ([input.p1] .. [input.p4]): per button a
// keyboard scancode ("key.<Button> = <n>") and a pad binding ("pad.<Button> =
// button:<n> | axis:<n>:<+|-> | none"). Every change rewrites the player's own
// lines in place and keeps the rest of the file; loading never writes.
#pragma once
#include <cstdint>

extern "C" {

constexpr int kGenesisBindPlayers = 4;
constexpr int kGenesisBindButtons = 12;  // Up Down Left Right A B C Start X Y Z Mode

const char *rui_genesis_binds_button_name(int32_t button);
void rui_genesis_binds_init(const char *path);
int32_t rui_genesis_binds_get_key(const char *path, int32_t player, int32_t button);
// kind 0 none, 1 button, 2 axis; sign -1 or +1 for an axis, else 0.
void rui_genesis_binds_get_pad(const char *path, int32_t player, int32_t button, int32_t *kind, int32_t *index,
                               int32_t *sign);
void rui_genesis_binds_set_key(const char *path, int32_t player, int32_t button, int32_t code);
void rui_genesis_binds_set_pad(const char *path, int32_t player, int32_t button, int32_t kind, int32_t index,
                               int32_t value);
void rui_genesis_binds_reset(const char *path, int32_t player);
void rui_genesis_binds_forget(void);  // tests

}  // extern "C"
