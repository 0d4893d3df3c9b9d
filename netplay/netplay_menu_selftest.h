// The netplay menu's self-test (SNES_NET_MENU_SELFTEST): the host drives the
// shared save/load menu through open, save to slot 12, close, open, load it,
// close, open, cancel; a guest checks that it can neither open nor use the
// menu (the program stops abnormally when it can) and reports the mirrored
// menu. SNES_NET_MENU_SELFTEST_SHOTS names a folder for BMP captures of the
// menu picture. Reported on standard error; main thread only.
#pragma once
#include <cstdint>

extern "C" {

// Once per frame of a netplay match, with the frame counter.
void NetplayMenuSelftest(uint32_t frame);
// Writes "<folder>/menu-<name>-<number>.bmp" of the menu picture.
void NetplayMenuSelftestShot(const char *name, int number);
// Forgets the switches read once and the phase (tests).
void NetplayMenuSelftestReset(void);

}  // extern "C"
