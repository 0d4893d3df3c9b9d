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
// Button shown in grid cell i of n (the profile's column order when it fits, else i).
int32_t binding_card_cell_button(const LauncherModel *m, int32_t cell, int32_t count);
