#include "updater/download_watch.h"

void download_watch_start(DownloadWatch *w, double now_s, double limit_s) {
  *w = DownloadWatch{};
  w->limit_s = limit_s;
  w->last_move_s = now_s;
}

bool download_watch_note(DownloadWatch *w, double now_s, long long done) {
  if (done > w->last_done) {
    w->last_done = done;
    w->last_move_s = now_s;
  }
  if (w->limit_s > 0 && now_s - w->last_move_s >= w->limit_s) w->stalled = true;
  return w->stalled;
}
