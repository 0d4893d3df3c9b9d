// The NES profile's "keybinds.ini": four players' eight keys, the light gun's
// two flags ([zapper]) and the twelve camera keys ([camera]); the [gamepad]
// sections are the game's own. A missing file is created whole; a file without
// camera keys gains them on load. Changes rewrite only their own lines.
#pragma once
#include <cstdint>

extern "C" {

constexpr int kNesBindPlayers = 4;
constexpr int kNesBindKeys = 8;  // up, down, left, right, a, b, start, select
constexpr int kNesCameraKeys = 12;

void rui_nes_binds_init(const char *path);
int32_t rui_nes_binds_get(const char *path, int32_t player, int32_t key);
void rui_nes_binds_set(const char *path, int32_t player, int32_t key, int32_t code);
void rui_nes_binds_reset(const char *path, int32_t player);
void rui_nes_zapper_get(const char *path, int32_t *mouse, int32_t *crosshair);
void rui_nes_zapper_set(const char *path, int32_t mouse, int32_t crosshair);
int32_t rui_nes_camera_bind_get(const char *path, int32_t key);
void rui_nes_camera_bind_set(const char *path, int32_t key, int32_t code);
void rui_nes_camera_bind_reset(const char *path);
void rui_nes_binds_forget(void);  // tests

}  // extern "C"
