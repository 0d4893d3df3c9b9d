/*
 * Formats each message once and passes the same line to the output stream, the log and the
 * window's report, in that order. The two streams are shared by the whole process with no lock,
 * and log lines are dropped while no log is open.
 */
#include "updater/updater_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>
#include <string>

#include "updater/updater_report.h"

namespace {
FILE *s_log = nullptr;
FILE *s_out = nullptr;
}  // namespace

FILE *updater_output(void) { return s_out ? s_out : stdout; }
// Null goes back to standard output.
void updater_set_output(FILE *out) { s_out = out; }

void say(const char *fmt, ...) {
  char line[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  std::fprintf(updater_output(), "%s\n", line);
  std::fflush(updater_output());
  updater_log_line(line);
  updater_report_say(line);
}

void updater_log_line(const char *text) {
  if (!s_log) return;
  std::fprintf(s_log, "%s\n", text);
  std::fflush(s_log);
}

bool updater_log_open(const char *dir) {
  // A second open would otherwise leak the first stream.
  updater_log_close();
  const std::string path = std::string(dir) + "/updater.log";
  // Appending never follows a link planted in the log's place.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  s_log = fdopen(fd, "a");
  if (!s_log) {
    // Without a stream nothing else owns the descriptor; after success fclose closes it.
    close(fd);
    return false;
  }
  const std::time_t now = std::time(nullptr);
  struct tm tm;
  char when[64];
  localtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &tm);
  std::fprintf(s_log, "---- %s\n", when);
  std::fflush(s_log);
  return true;
}

void updater_log_close(void) {
  if (s_log) std::fclose(s_log);
  s_log = nullptr;
}
