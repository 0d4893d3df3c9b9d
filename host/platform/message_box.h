// Error message boxes of the desktop host. A box is shown only where a person
// can see it: never without a display, never under the dummy or offscreen
// video drivers, so headless runs cannot block on one.
#pragma once

extern "C" {

// True when a message box may be shown now.
bool host_message_box_allowed(void);
// Shows a modal error box when allowed; otherwise does nothing.
void host_show_error_box(const char *title, const char *message);

}  // extern "C"
