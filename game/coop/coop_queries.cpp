/*
 * Answers a player count of one whatever the game's state.
 */
#include "game/coop/coop_queries.h"

unsigned NormalCoopPlayerCount() { return 1; }
