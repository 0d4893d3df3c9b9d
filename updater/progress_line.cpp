/*
 * Turns a running count into one console line that is redrawn in place, and passes the same count
 * on to updater_report_progress. progress_begin stamps the start time and settles whether the
 * output is a terminal; updates then draw over the line until progress_end or progress_break
 * closes it. The output and the clock are shared by the whole process, so progress_set_output must
 * come before progress_begin to decide how that line is shown.
 */
#include "updater/progress_line.h"

#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "updater/updater_log.h"
#include "updater/updater_report.h"

namespace {

double monotonic_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int s_terminal = -1;  // -1: ask the output

bool output_is_terminal() {
  if (s_terminal >= 0) return s_terminal != 0;
  return isatty(fileno(updater_output())) == 1;
}

// The carriage return goes back to the line's start, and padding to 79 columns wipes what a longer
// earlier text left there. Only the ended line goes to updater_log_line, not each redraw.
void draw(TndProgress *p, int64_t done, bool end_line) {
  char line[256];
  TndFormatProgress(line, sizeof line, p->label, done, p->total, g_progress_clock() - p->start, p->bytes, p->unit);
  std::fprintf(updater_output(), end_line ? "\r%-79s\n" : "\r%-79s", line);
  std::fflush(updater_output());
  if (end_line) updater_log_line(line);
}

}  // namespace

double (*g_progress_clock)(void) = monotonic_seconds;

void progress_set_output(void *file, int terminal) {
  updater_set_output(static_cast<FILE *>(file));
  s_terminal = terminal;
}

void TndFormatDuration(double seconds, char *out, size_t size) {
  // Written as a negation because NaN fails every comparison and so lands here too.
  if (!(seconds >= 0) || seconds > 359999) {
    std::snprintf(out, size, "--:--");
    return;
  }
  // Rounds to the nearest second before splitting: 59.6 becomes 60 and prints "1:00".
  const long s = long(seconds + 0.5);
  if (s < 3600) std::snprintf(out, size, "%ld:%02ld", s / 60, s % 60);
  else std::snprintf(out, size, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
}

void TndFormatProgress(char *out, size_t size, const char *label, int64_t done, int64_t total, double elapsed,
                       int bytes, const char *unit) {
  const bool known = total > 0;
  int64_t shown = done < 0 ? 0 : done;
  if (known && shown > total) shown = total;
  // A rate of 0 means not known yet: it leaves out the speed and the estimate. The first quarter
  // second would divide by almost nothing.
  const double rate = shown > 0 && elapsed > 0.25 ? double(shown) / elapsed : 0;
  const double mb = 1048576.0;
  char amount[96], rate_text[32] = "", tail[48], d[24];
  if (bytes) {
    if (known) std::snprintf(amount, sizeof amount, "%.1f/%.1f MB", double(shown) / mb, double(total) / mb);
    else std::snprintf(amount, sizeof amount, "%.1f MB", double(shown) / mb);
    if (rate > 0) std::snprintf(rate_text, sizeof rate_text, "  %.1f MB/s", rate / mb);
  } else if (known) {
    std::snprintf(amount, sizeof amount, "%lld/%lld %s", (long long)shown, (long long)total, unit ? unit : "");
  } else {
    std::snprintf(amount, sizeof amount, "%lld %s", (long long)shown, unit ? unit : "");
  }
  if (!label) label = "";
  if (known) {
    char bar[25];
    // Division rounds down, so bar and percentage are full only at the total: 999 of 1000 gives 23
    // marks and 99%.
    const int64_t filled = shown * 24 / total;
    for (int i = 0; i < 24; i++) bar[i] = i < filled ? '#' : '-';
    bar[24] = 0;
    const int pct = int(shown * 100 / total);
    // With 30 of 120 MB after 10 seconds the rate is 3 MB/s, and the 90 MB left give "ETA 0:30".
    if (shown < total && rate > 0) {
      TndFormatDuration(double(total - shown) / rate, d, sizeof d);
      std::snprintf(tail, sizeof tail, "ETA %s", d);
    } else if (shown < total) {
      std::snprintf(tail, sizeof tail, "ETA --:--");
    } else {
      TndFormatDuration(elapsed, d, sizeof d);
      std::snprintf(tail, sizeof tail, "done in %s", d);
    }
    std::snprintf(out, size, "%-12s [%s] %3d%%  %s%s  %s", label, bar, pct, amount, rate_text, tail);
    return;
  }
  TndFormatDuration(elapsed, tail, sizeof tail);
  if (bytes || shown > 0) std::snprintf(out, size, "%-12s %s%s  %s", label, amount, rate_text, tail);
  else std::snprintf(out, size, "%-12s ...  %s", label, tail);
}

void progress_begin(TndProgress *p, const char *label, int64_t total, int bytes, const char *unit) {
  p->label = label;
  p->total = total;
  p->bytes = bytes;
  p->unit = unit;
  p->start = g_progress_clock();
  p->last_draw = -1;
  p->terminal = output_is_terminal() ? 1 : 0;
  p->drawn = 0;
}

void progress_update(TndProgress *p, int64_t done, int force) {
  // Reported before the terminal test and the 0.2 second limit, which hold back drawing only.
  updater_report_progress(p->label, done, p->total, force != 0);
  if (!p->terminal) return;
  const double now = g_progress_clock();
  if (!force && p->last_draw >= 0 && now - p->last_draw < 0.2) return;
  draw(p, done, false);
  p->last_draw = now;
  p->drawn = 1;
}

void progress_end(TndProgress *p, int64_t done) {
  updater_report_progress(p->label, done, p->total, true);
  // Without an open line, as off a terminal or after progress_break, the final text goes out
  // through say instead.
  if (p->terminal && p->drawn) {
    draw(p, done, true);
  } else {
    char line[256];
    TndFormatProgress(line, sizeof line, p->label, done, p->total, g_progress_clock() - p->start, p->bytes, p->unit);
    say("%s", line);
  }
  p->drawn = 0;
}

// Accepts null, which the tree copy passes when it shows no progress.
void progress_break(TndProgress *p) {
  if (p && p->terminal && p->drawn) {
    std::fputc('\n', updater_output());
    std::fflush(updater_output());
  }
  if (p) p->drawn = 0;
}
