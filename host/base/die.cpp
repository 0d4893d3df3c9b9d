/*
 * Ends the process on a fatal error: Die records the message before calling either installed hook,
 * so a hook that hangs or crashes cannot lose it.
 */
#include "host/base/die.h"

#include <cstdio>
#include <cstdlib>

#include "host/base/breadcrumbs.h"

namespace {
DieMessageBoxFn s_message_box = nullptr;
DieBeforeExitFn s_before_exit = nullptr;
char s_title[256] = "Error";
}  // namespace

extern "C" void host_die_set_message_box(DieMessageBoxFn fn, const char *title) {
  s_message_box = fn;
  // A null or empty title becomes "Error", and a longer one is cut to 255 characters.
  std::snprintf(s_title, sizeof s_title, "%s", title && *title ? title : "Error");
}

extern "C" void host_die_set_before_exit(DieBeforeExitFn fn) { s_before_exit = fn; }

extern "C" void Die(const char *message) {
  const char *m = message ? message : "";
  host_report_fatal(m);
  if (s_message_box) s_message_box(s_title, m);
  std::fprintf(stderr, "Error: %s\n", m);
  std::fflush(stderr);
  if (DieBeforeExitFn stop = s_before_exit) {
    s_before_exit = nullptr;  // once, even if stopping fails into Die again
    stop();
  }
  std::exit(1);
}
