/*
 * Sends one-line records over a descriptor inherited through the environment. Opening checks and
 * claims it; the senders each build a line for one shared writer. A failed write closes the
 * descriptor, so later sends do nothing.
 */
#include "updater/updater_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updater/progress_line.h"

namespace {

int s_fd = -1;
double s_last_progress = -1;

void put(const std::string &line) {
  if (s_fd < 0) return;
  const char *p = line.data();
  size_t left = line.size();
  while (left > 0) {
    // A pipe may take only part of a line: 10 of 25 bytes leaves 15 for the next turn. SIGPIPE
    // must be ignored, or a closed pipe ends the process here.
    const ssize_t n = ::write(s_fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // the window is gone: nothing more is sent
      updater_report_close();
      return;
    }
    p += n;
    left -= size_t(n);
  }
}

}  // namespace

bool updater_report_open(void) {
  const char *v = std::getenv("TND_UPDATE_REPORT_FD");
  if (!v || !*v) return false;
  char *end = nullptr;
  const long fd = std::strtol(v, &end, 10);
  // Refuses trailing characters ("7x"), the standard streams 0 to 2 and numbers not open.
  if (!end || *end || fd < 3 || fd > 1023 || ::fcntl(int(fd), F_GETFD) < 0) return false;
  // The game started at the end must not hold the window's pipe open.
  ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
  s_fd = int(fd);
  ::unsetenv("TND_UPDATE_REPORT_FD");
  return true;
}

void updater_report_close(void) {
  if (s_fd >= 0) ::close(s_fd);
  s_fd = -1;
}

void updater_report_say(const char *text) {
  if (s_fd < 0) return;
  std::string line = "say ";
  // Line breaks would split the record, so "a\nb" goes out as "say a b".
  for (const char *c = text; *c; ++c) line += *c == '\n' || *c == '\r' ? ' ' : *c;
  put(line + "\n");
}

void updater_report_progress(const char *label, int64_t done, int64_t total, bool force) {
  if (s_fd < 0 || !label) return;
  const double now = g_progress_clock();
  // After a report at 10.0 s, one at 10.1 is dropped; forced ones restart the interval too.
  if (!force && s_last_progress >= 0 && now - s_last_progress < 0.2) return;
  s_last_progress = now;
  char line[160];
  std::snprintf(line, sizeof line, "progress %s %lld %lld\n", label, (long long)done, (long long)(total > 0 ? total : 0));
  put(line);
}

void updater_report_end(int code) {
  char line[32];
  std::snprintf(line, sizeof line, "end %d\n", code);
  put(line);
}
