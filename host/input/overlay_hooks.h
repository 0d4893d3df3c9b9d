// The overlays that input opens from the frame loop, as the loop and the
// input self-tests reach them: the save-state menu (with its pad navigation
// and frozen-picture present), the rewind browser and the in-game launcher,
// each with its own loop. The overlays install their table; by default none
// exists, so nothing opens.
#pragma once
#include <cstdint>

extern "C" {

struct HostOverlayHooks {
  bool (*menu_poll_open)(uint32_t guest_input);  // the menu's own pad gesture; true when it is open
  bool (*menu_open)(uint32_t gesture);           // opens with a gesture word (0x804 Select+R); true when open
  bool (*menu_is_open)(void);
  void (*menu_pad)(uint32_t pad);                // one tick of the menu's pad navigation
  void (*menu_close)(void);
  void (*run_menu_loop)(void);                   // runs the open menu over the frozen picture
  void (*present_frozen)(void);                  // presents the frozen picture with the menu once
  bool (*rewind_is_open)(void);
  bool (*rewind_open)(void);
  void (*run_rewind_loop)(void);
  bool (*run_launcher)(void);                    // false when the frame loop must end
};

// Copies the table; null or null slots fall back to "nothing there".
void quillon_host_set_overlay_hooks(const HostOverlayHooks *hooks);
const HostOverlayHooks *quillon_host_overlay_hooks(void);

}  // extern "C"
