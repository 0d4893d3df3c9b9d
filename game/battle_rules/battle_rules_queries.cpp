/*
 * Fixed answers: the page counts as closed, no text is written.
 */
#include "game/battle_rules/battle_rules_queries.h"

bool BattleRulesPageOpen() { return false; }
void BattleRulesApplyText(Ppu *) {}
