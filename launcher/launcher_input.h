// The launcher's gamepads: up to eight SDL gamepads held open for the launcher,
// listed every frame, with an at-rest test and a held-button mask for binding
// captures and an optional gyroscope reading. ImGui's SDL back end does its
// own gamepad navigation; nothing here feeds ImGui.
#pragma once
#include <cstdint>

extern "C" {

// One listed gamepad (116 bytes).
struct LauncherPadInfo {
  uint32_t id;     // SDL joystick instance identifier
  char name[64];   // SDL's name, or "Gamepad"
  char guid[40];   // SDL's GUID text (32 hexadecimal digits)
  int32_t gyro_valid;  // 1 when gyro holds a reading from this poll
  float gyro;          // rotation rate about the sensor's z axis (rad/s)
};

// Lists the connected gamepads into out (at most min(capacity, 8)), opening new ones
// and closing those gone; reads gyroscopes when wanted. Returns the count written.
int32_t launcher_input_poll(LauncherPadInfo *out, int32_t capacity, int gyro_wanted);
// 1 when no button is held and every axis is within +-7999, or the pad is not held here.
int launcher_input_gamepad_at_rest(uint32_t id);
// Bit i set while button i (0..25) is held; 0 for a pad not held here.
uint32_t launcher_input_gamepad_button_mask(uint32_t id);
// Closes every held pad (switching off gyroscopes switched on here).
void launcher_input_shutdown(void);

}  // extern "C"

static_assert(sizeof(LauncherPadInfo) == 116, "LauncherPadInfo is 116 bytes");

// The launcher's pad list, refilled every frame by the frame loop.
extern LauncherPadInfo g_pads[8];
extern int32_t g_pad_count;
