/*
 * Formats each line into a stack buffer and hands it to one process-wide sink, or to standard
 * error while none is set.
 */
#include "net/rollback/rb_log.h"

#include <cstdarg>
#include <cstdio>

namespace {
RNetRbLogSink s_sink = nullptr;
void *s_sink_user = nullptr;
}  // namespace

extern "C" {

void rnet_rb_log_set_sink(RNetRbLogSink sink, void *user) {
  s_sink = sink;
  s_sink_user = user;
}

void rnet_rb_log(const char *fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (s_sink) {
    // The line lives on this stack frame, so a sink has to copy what it keeps.
    s_sink(s_sink_user, line);
  } else {
    std::fputs(line, stderr);
  }
}

}  // extern "C"
