// The boss rush's results screen: the run's time over the picture, the
// comparison with the online ranking, name entry for an offline run that
// enters the top 5, the send question and its outcome with the category's
// top 5; the top 5 beside the title's player-count menu; the toast that save
// states are off. Its hooks act only through the boss rush's queries.
#pragma once
#include <cstdint>

struct BrBoard;

void BossRushResultsBeforeFrame();
void BossRushResultsAfterFrame();
void BossRushResultsDraw();
void BossRushResultsReset();

// One category's top-5 box into the picture.
void draw_top(int x0, int y0, int x1, unsigned category, const BrBoard *board, unsigned highlighted);

// The screen's state (0 none, 1 reading, 2 name entry, 3 send question,
// 4 sending, 5 outcome) and outcome (-1 nothing submitted, 0 declined, 2 sent,
// 3 not top 5, 4 failed), for tests.
int BossRushResultsState();
int BossRushResultsOutcome();

// The netplay session and the chat overlay's seat names the screen asks
// (default: the netplay layer's; no chat names); tests give their own.
struct BossRushResultsSession {
  int (*active)();
  int (*is_host)();
  const char *(*seat_name)(int seat);
};
void BossRushResultsSetSession(const BossRushResultsSession *session);
