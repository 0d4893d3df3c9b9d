// What other plug-ins ask of and hand to the battle rules (false, or the
// game's own value, while that plug-in is off).
#pragma once
#include <cstdint>

struct Ppu;

bool BattleRulesEnabled();
// The start countdown runs (nobody moves, the clock stands still).
bool BattleRulesCountdownActive();
// The extra characters' special abilities are off.
bool BattleRulesAbilitiesOff();
// A rolling bomb kicks a standing one on.
bool BattleRulesDomino();
// The throw range 1..5 (3 is the game's own).
uint8_t BattleRulesThrowRange();
// The battle rules page is on screen.
bool BattleRulesPageOpen();
// Writes the rules page's body texts (through PtbrBlankMap and
// PtbrDrawBodyText) at line 1 of the frame being drawn.
void BattleRulesApplyText(Ppu *ppu);
