// The ranking message on the chat service: the board message (five category
// embeds whose footers store the entries in "tndbr1 c=..." form), the notice
// of a new top-5 time, and the parser that rebuilds a board from a fetched
// message. Pure routines; any thread.
#pragma once
#include <cstddef>

#include "game/boss_rush/ranking_board.h"

// The board message's JSON; its length, or 0 when it does not fit.
size_t BrBoardPayload(const BrBoard *board, char *out, size_t capacity);
// The notice for the category's entry at place (1-based); 0 when the entry
// does not exist or the text does not fit.
size_t BrNoticePayload(const BrBoard *board, unsigned category, unsigned place, char *out, size_t capacity);
// Rebuilds the board from every footer in the text (a later footer of a
// category wins); true when at least one footer named a valid category.
bool BrParseBoard(const char *text, BrBoard *board);
