// The panels through which players set up how they play: the home page's
// controller card (player tabs, pad picture, pad mode, source, Configure and
// the status dot), the settings page's input and hotkey cards, and the
// controller page's panel. The layout rules are plain functions for tests.
#pragma once
#include <cstdint>

struct LauncherModel;

// Hotkeys the card shows: the profile's mask (0x7FF without one), the solar
// hotkeys with the solar sensor, "Open launcher" when the host offers it.
uint32_t hotkey_card_mask(const LauncherModel *model);
// Columns of the hotkey table for a card width: width / 280, 1 to 3.
int hotkey_card_columns(float width);
// Width of one of n player tabs in a row of the given width (at most 120).
float controller_tab_width(float width, int n);
// The tab selected after the player count changed (0 once it falls outside).
int32_t controller_tab_clamp(int32_t tab, int n);
// Player 1's seat in the netplay heading (0-based): the launch record's local
// seat, else the slot of the member named like this player, else 0.
int32_t controller_netplay_seat(const LauncherModel *model);
// Whether this player is in a netplay room or session (a launch record or a
// lobby room): only then does player 1's heading say NETPLAY.
bool controller_in_netplay(const LauncherModel *model);
// What the card's status dot says of a player: playing on the keyboard or a
// seated gamepad, a gamepad player without a gamepad (the others are
// seated first), or no input source.
enum PlayerInputState : int { kPlayerInputConnected = 0, kPlayerInputWaiting = 1, kPlayerInputNone = 2 };
inline constexpr const char *kPlayerInputWords[3] = {"connected", "waiting for a gamepad", "not assigned"};
PlayerInputState player_input_state(const LauncherModel *model, int32_t player);
// The selected tab (tests set it back).
extern int32_t s_player_tab;
