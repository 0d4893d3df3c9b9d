// The pause menu's state, shared by its logic and its drawing.
#pragma once
#include <cstdint>

namespace pause_menu {

struct State {
  bool enabled = false;
  bool installed = false;
  bool hook_chained = false;
  bool open_menu = false, confirm_menu = false;
  uint8_t selection = 0;
  bool action_requested = false, resume_requested = false;
  uint8_t sound_pending = 0;
  bool returning = false, keep_campaign = false;
  uint8_t campaign_values[50] = {};
  uint8_t campaign_lives = 0;
  uint16_t previous[5] = {};
};

State &state();
// Enabled, or a boss rush is running.
bool live();
// Clears the drawing state (the picture is never left drawn between frames).
void reset_drawing();

}  // namespace pause_menu
