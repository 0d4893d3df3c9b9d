// The binding card of the controller page (generic layout): every console
// button of the player with its key or gamepad binding, a click arming a
// capture, "Auto Map All" stepping through the buttons one capture at a
// time (in pad mode only once the pad is at rest) and "Reset to Defaults".
#pragma once
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

void draw_binding_card(LauncherModel *m, const LauncherTheme *th);
// The automatic mapping: buttons started so far (-1 idle) and its player (-1 idle).
int32_t binding_card_automap_step(void);
int32_t binding_card_automap_player(void);
void binding_card_reset(void);
// What the "Auto Map All" button does.
void binding_card_start_automap(int32_t player);
// What a pad-mode cell shows for the button: the named settings code when the
// binds live in the settings, else the binding file's text ("(unbound)" when empty).
void binding_card_pad_label(const LauncherModel *m, int32_t player, int32_t button, char *out, int32_t size);
// What the player's cell for `button` shows while no capture is armed: on a pad
// the pad button's name, else the key's (with the second key after " / " where
// the profile keeps two and the second is set).
void binding_card_cell_text(const LauncherModel *m, int32_t player, int32_t button, char *out, int32_t size);
// Button shown in grid cell i of n (the profile's column order when it fits, else i).
int32_t binding_card_cell_button(const LauncherModel *m, int32_t cell, int32_t count);

// The "psx" layout (draw_binding_card hands it over): the gamepad table for a player on a pad
// with a GUID, else the two-slot keyboard table.
void draw_binding_card_psx(LauncherModel *m, const LauncherTheme *th);
// The button at row 0..7, column 0..2 of both PlayStation tables (-1 outside).
int32_t binding_card_psx_button(int32_t row, int32_t column);
// How many of the player's 48 key slots show this bound text (0 for an unbound one).
int32_t binding_card_psx_times_bound(const LauncherModel *m, int32_t player, const char *text);
// The hover text of a keyboard slot, naming the other buttons that share its key.
void binding_card_psx_tooltip(const LauncherModel *m, int32_t player, int32_t button, int32_t slot, char *out,
                              int32_t size);
void binding_card_psx_reset(void);
