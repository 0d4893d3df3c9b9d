// The deadline of a download that stops moving: the transfer is given up when
// no byte has arrived for the stall limit, however long the whole download
// takes. Time is passed in (seconds on any steady clock), so the rule is
// tested without waiting.
#pragma once

struct DownloadWatch {
  double limit_s = 0;        // seconds without progress that end the download; 0: no limit
  double last_move_s = 0;    // when the amount last grew (or the watch started)
  long long last_done = -1;  // bytes at that moment
  bool stalled = false;      // the limit was reached
};

// Starts watching at `now_s`.
void download_watch_start(DownloadWatch *w, double now_s, double limit_s);
// Notes the amount received so far; true (and `stalled` set) once nothing
// has arrived for the limit.
bool download_watch_note(DownloadWatch *w, double now_s, long long done);
