// The plug-in "tindral.drav-kings.characters": it records whether the
// drav-kings characters are wanted and, once they are, makes sure the
// player's verified Vostrel image is held (the netplay callbacks refuse a
// match without it). Main thread only.
#pragma once

void register_drav_kings();
bool DravKingsWanted();
// False when not wanted; else tries the image the player selected on the Mods
// page, then answers whether a verified image is held. The first answer is
// reported once on standard error.
bool DravKingsReady();

namespace drav_kings {
// Tests: switched off and the one-time report forgotten.
void reset_for_tests();
}  // namespace drav_kings
