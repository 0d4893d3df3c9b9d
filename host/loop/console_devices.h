// The sound source and the input paths' runtime table filled from this
// project's console runtime (the S-DSP's output ring and the audio renderer;
// work RAM, the pads of seats 3 to 8 and the register file), and the desktop
// input devices joined to the frame loop with the save-state menu and rewind.
#pragma once

extern "C" {

// Installs the console's sound source and input table and the input devices.
void quillon_host_use_console_devices(void);

}  // extern "C"
