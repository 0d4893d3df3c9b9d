// The updater's messages: each goes to standard output as one line and, while
// the log is open, is appended to "updater.log" in the installation folder.
#pragma once
#include <cstdio>

// Prints the message and a line feed (flushed), and appends it to the log.
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Appends a line to the log only.
void updater_log_line(const char *text);
// Opens "updater.log" in `dir` for appending and writes the run's header
// ("---- " and the local date and time). False when it cannot be opened.
bool updater_log_open(const char *dir);
void updater_log_close(void);
// Where messages go (standard output by default); tests give a file.
void updater_set_output(FILE *out);
FILE *updater_output(void);
