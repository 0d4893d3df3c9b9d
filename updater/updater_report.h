// The updater's reports to the program that started it and shows its window:
// when TND_UPDATE_REPORT_FD names an open descriptor (a pipe the window reads),
// every message goes there too as "say <text>", the progress of the download
// and of the installation as "progress <label> <done> <total>" (at most five
// times a second), and the run's end as "end <exit code>". The descriptor is
// the updater's alone (never handed to the game it starts), and a window that
// has gone away costs the run nothing.
#pragma once
#include <cstdint>

// Takes the descriptor from the environment; false when none is set.
bool updater_report_open(void);
void updater_report_close(void);
// One message.
void updater_report_say(const char *text);
// Progress of `label` ("Downloading", "Installing"); `total` 0 or less when
// unknown. Unless `force`, skipped within 0.2 s of the last one.
void updater_report_progress(const char *label, int64_t done, int64_t total, bool force);
// The exit code the run ends with.
void updater_report_end(int code);
