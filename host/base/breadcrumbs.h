// The host report's flight recorder: a ring of the last 160 notable events
// (breadcrumbs), each echoed to standard error with its time, and the fatal
// record that Die fills. It sits below the runtime so that every layer can
// leave breadcrumbs; the report writer (overlays/host_report.h) turns a
// snapshot of it into "last_run_report.json".
#pragma once
#include <cstdint>

extern "C" {

constexpr int kHostBreadcrumbCount = 160;
constexpr int kHostBreadcrumbText = 192;  // 191 characters and the terminator
constexpr int kHostFatalText = 512;       // 511 characters and the terminator

// Formats a line (cut at 191 characters), keeps it in the ring with the
// milliseconds since the first breadcrumb, and prints "[host +s.mmms] line"
// to standard error (then flushes standard output and standard error). Any
// thread may call it.
void host_report_breadcrumb(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Entries kept (at most 160), and entry i counted from the oldest; false when
// i is out of range. The text is cut to text_size.
int host_breadcrumb_count(void);
bool host_breadcrumb_get(int i, uint32_t *ms_out, char *text, int text_size);

// Records the message as the run's fatal error ("(null)" for null, cut to 511
// characters) and leaves the breadcrumb "FATAL: <message>".
void host_report_fatal(const char *message);
bool host_report_has_fatal(void);

// A consistent copy of the ring and the fatal record, oldest event first.
struct HostBreadcrumbEntry {
  uint32_t ms;
  char text[kHostBreadcrumbText];
};
struct HostBreadcrumbSnapshot {
  uint32_t write_idx;  // breadcrumbs ever written
  int count;           // events held: min(write_idx, 160)
  HostBreadcrumbEntry events[kHostBreadcrumbCount];
  bool has_fatal;
  char fatal[kHostFatalText];
};
// Copies under the ring's lock. With may_block false (a crash handler, which
// may have interrupted the lock's holder on its own thread) the lock is only
// tried for a short while and the copy is taken without it when it stays held.
// Allocates nothing.
void host_breadcrumb_snapshot(HostBreadcrumbSnapshot *out, bool may_block);

}  // extern "C"

// Tests start the ring, its clock and the fatal record afresh.
void host_breadcrumb_reset_for_tests();
