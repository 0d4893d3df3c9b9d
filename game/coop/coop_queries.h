// What the other plug-ins ask of the co-op normal game. Each answers as for a
// switched-off co-op (the game's own one or two players) while co-op is off.
#pragma once
#include <cstdint>

// The seat count in a normal-game stage or in the title's player menu; else
// the game's own count (2 when bits 0 and 1 of $1D25 are set, else 1).
unsigned NormalCoopPlayerCount();
// The title's extended player menu is on screen (modes 2 and 3).
bool NormalCoopPlayerMenu();
// Before a return to the world map: every parked seat gets its values back.
void NormalCoopPrepareWorldMapReturn();
// The archive id recorded for an object refused a sprite page (0: none).
uint8_t NormalCoopPagelessArchive(uint32_t object);
