/*
 * Ends the program on a fatal error: the reason is recorded first, then shown in a message box if
 * one is set, then printed, and exit status 1 follows.
 */
#include "host/die.h"

#include <cstdio>
#include <cstdlib>

#include "host/breadcrumbs.h"

namespace {
DieMessageBoxFn s_message_box = nullptr;
char s_title[256] = "Error";
}  // namespace

extern "C" void host_die_set_message_box(DieMessageBoxFn fn, const char *title) {
  s_message_box = fn;
  // Copied, so the caller's title need not outlive the call.
  std::snprintf(s_title, sizeof s_title, "%s", title && *title ? title : "Error");
}

extern "C" void Die(const char *message) {
  const char *m = message ? message : "";
  host_report_fatal(m);
  if (s_message_box) s_message_box(s_title, m);
  std::fprintf(stderr, "Error: %s\n", m);
  std::fflush(stderr);
  std::exit(1);
}
