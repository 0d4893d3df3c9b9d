// Where a binding capture's input goes: while a capture is armed the frame
// loop hands every SDL event to route_capture_event (none reaches ImGui) and
// calls poll_capture once a frame. The routing keeps no state of its own; it
// decides which inputs count, encodes them and calls the binding operations.
#pragma once
#include <cstdint>

union SDL_Event;
struct LauncherModel;

// The binding and pad operations the routing calls; the real ones by default,
// a recorder in tests.
struct CaptureRouteOps {
  void (*set_button)(LauncherModel *m, int32_t player, int32_t row, int32_t code);
  void (*set_button_slot)(LauncherModel *m, int32_t player, int32_t row, int32_t slot, int32_t code);
  void (*set_field)(LauncherModel *m, int32_t player, int32_t input, int32_t slot, int32_t kind, int32_t value);
  void (*set_pad_button)(LauncherModel *m, int32_t player, int32_t row, int32_t kind, int32_t index, int32_t value);
  void (*set_hotkey)(LauncherModel *m, int32_t row, int32_t keycode, uint16_t modifiers);
  void (*set_camera)(LauncherModel *m, int32_t key, int32_t code);
  int (*pad_at_rest)(uint32_t id);
  uint32_t (*pad_button_mask)(uint32_t id);
};

// Installs the table (null restores the real operations).
void capture_route_set_ops(const CaptureRouteOps *ops);
// The gamepad of config_player: its stored instance, else (gamepad source with a GUID) the first
// listed pad with that GUID, else 0.
uint32_t capture_player_pad(const LauncherModel *m);
void route_capture_event(LauncherModel *m, const SDL_Event *event);
void poll_capture(LauncherModel *m);
