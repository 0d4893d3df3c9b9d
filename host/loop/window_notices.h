// What the player must know about their files, shown in the game's window:
// the notices the runtime and the host kept (battery RAM read from its
// backup, a save that could not be written, a settings file that was not
// usable) become toasts one after the other, each once the previous has gone.
#pragma once

extern "C" {

// Shows the next kept notice when no toast is on screen (once a frame).
void HostShowWindowNotices(void);

}  // extern "C"
