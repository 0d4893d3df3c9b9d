/*
 * Answers the Portuguese presentation query with a constant: always switched off.
 */
#include "game/ptbr/ptbr_queries.h"

bool PtbrEnabled() { return false; }
