// The ROM picker and warning boxes of the program started without the
// launcher: the desktop's file dialog (SDL's, which asks the desktop portal or
// zenity) and a message box, both only where a person can see them; a headless
// run gets no picker, so the choice ends as "No ROM selected".
#pragma once

extern "C" {

// Installs the picker and the warning box into the ROM choice (runtime/cart).
void host_rom_picker_install(void);

}  // extern "C"
