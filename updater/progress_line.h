// The updater's console progress line: a label, a bar with a percentage when
// the total is known, the amount (megabytes with a rate, or counted items),
// and the time left or taken. Redrawn in place at most five times a second,
// and only on a terminal; elsewhere only the final line is written.
#pragma once
#include <cstddef>
#include <cstdint>

struct TndProgress {
  const char *label;
  int64_t total;  // 0 or less: no total
  int32_t bytes;  // amounts are bytes (shown in MB with a rate) rather than items
  const char *unit;
  double start;      // seconds
  double last_draw;  // seconds; -1 when never drawn
  int32_t terminal;
  int32_t drawn;     // a line was drawn and not yet ended
};

// Formats one line into out (cut to fit).
void TndFormatProgress(char *out, size_t size, const char *label, int64_t done, int64_t total, double elapsed,
                       int bytes, const char *unit);
// "m:ss" below an hour, "h:mm:ss" from an hour on; "--:--" for a negative,
// undefined or too large (over 359,999 s) value.
void TndFormatDuration(double seconds, char *out, size_t size);

// The updater's clock in seconds (monotonic); tests replace it.
extern double (*g_progress_clock)(void);
// Where lines and said text go (standard output by default), and whether it is a terminal.
void progress_set_output(void *file, int terminal);

void progress_begin(TndProgress *p, const char *label, int64_t total, int bytes, const char *unit);
void progress_update(TndProgress *p, int64_t done, int force);
void progress_end(TndProgress *p, int64_t done);
// Ends a drawn line with a line feed so that the next message starts afresh.
void progress_break(TndProgress *p);
