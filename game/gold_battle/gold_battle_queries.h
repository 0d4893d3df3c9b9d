// What other plug-ins ask of the gold battle (false or 0 while it is off).
#pragma once
#include <cstdint>

// The battle's hyper setting is on (bit 6 of $625D), so the battle menu
// offers and labels it.
bool GoldBattleHyper();
// The stage under the stage-select cursor while that screen shows; else 0.
uint8_t GoldBattleArena();
