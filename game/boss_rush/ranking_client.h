// The boss-rush online ranking client: the results screen asks it for the
// board and submits finished runs; a worker thread (started on demand, ended
// when idle) reads the board message, edits it when a run enters the top 5
// and posts a notice. The emulation thread only takes the lock to copy.
#pragma once

#include "game/boss_rush/ranking_board.h"

enum BrSubmitState : int { kBrSubmitIdle = 0, kBrSubmitPending = 1, kBrSubmitSent = 2, kBrSubmitNotTop = 3,
                           kBrSubmitFailed = 4 };

// The configuration (read once) has a URL.
bool BrNetConfigured();
// Asks for a board read (at most one a minute unless forced).
void BrNetRefresh(bool forced);
// -1 when not configured; else 0 not read, 1 ready (copied to board), -1 the
// last read failed.
int BrNetBoard(BrBoard *board);
void BrNetSubmit(const BrEntry *entry);
int BrNetSubmitState(unsigned *rank);
void BrNetSubmitClear();

// Tests: waits for the worker to end, forgets the configuration (read again
// on the next query), the board and the submission; sets the clock of
// fetched_at (seconds; null: the monotonic clock).
void BrNetResetForTests(double (*clock_seconds)());
// Tests: waits until no worker runs (at most ms); true when none does.
bool BrNetWaitIdleForTests(int ms);
