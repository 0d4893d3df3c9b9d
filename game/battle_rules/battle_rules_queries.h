// What the Portuguese presentation asks of and hands to the battle rules.
// Until that plug-in is built it answers as switched off.
#pragma once

struct Ppu;

// The battle rules page is on screen.
bool BattleRulesPageOpen();
// Writes the rules page's body texts (through PtbrBlankMap and
// PtbrDrawBodyText) at line 1 of the frame being drawn.
void BattleRulesApplyText(Ppu *ppu);
