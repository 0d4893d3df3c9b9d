/*
 * Answers the hyper-setting query with a constant false, reading no state.
 */
#include "game/gold_battle/gold_battle_queries.h"

bool GoldBattleHyper() { return false; }
