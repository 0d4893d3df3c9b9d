/*
 * Keeps recent events and one fatal message in a single static ring, with one mutex guarding all
 * of its fields. Writers advance write_idx without folding it and take the slot modulo the ring
 * size, so new events replace the oldest. Readers get copies, so no pointer into the ring leaves
 * these functions. The fatal text is stored apart from the entries, so later breadcrumbs cannot
 * push it out.
 */
#include "host/base/breadcrumbs.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <sched.h>

#include "host/base/monotonic_clock.h"

namespace {

// Plain storage with constant initialisation, so breadcrumbs work from the
// first static constructor on and the crash path never meets a half-built ring.
struct Ring {
  std::mutex lock;
  HostBreadcrumbEntry entries[kHostBreadcrumbCount];
  uint32_t write_idx;
  bool started;
  unsigned long long base_ms;
  bool has_fatal;
  char fatal[kHostFatalText];
};
Ring g_bc_ring;

// Takes no lock itself: callers hold it, except for the last resort at the end of
// host_breadcrumb_snapshot.
void Copy(HostBreadcrumbSnapshot *out) {
  out->write_idx = g_bc_ring.write_idx;
  const uint32_t n = g_bc_ring.write_idx < uint32_t(kHostBreadcrumbCount) ? g_bc_ring.write_idx
                                                                           : uint32_t(kHostBreadcrumbCount);
  out->count = int(n);
  // After 165 breadcrumbs n is 160 and first is 5, so the copy reads slots 5 to 159 and then 0 to
  // 4, oldest first.
  const uint32_t first = g_bc_ring.write_idx - n;
  for (uint32_t i = 0; i < n; i++) {
    const HostBreadcrumbEntry &e = g_bc_ring.entries[(first + i) % kHostBreadcrumbCount];
    out->events[i].ms = e.ms;
    std::memcpy(out->events[i].text, e.text, sizeof e.text);
    // A copy made without the lock may catch a half-written text, so the terminator is set here
    // again.
    out->events[i].text[kHostBreadcrumbText - 1] = 0;
  }
  out->has_fatal = g_bc_ring.has_fatal;
  std::memcpy(out->fatal, g_bc_ring.fatal, sizeof out->fatal);
  out->fatal[kHostFatalText - 1] = 0;
}

}  // namespace

extern "C" {

void host_report_breadcrumb(const char *format, ...) {
  if (!format) return;
  // The line is formatted into a local buffer before locking, which keeps the time under the lock
  // short.
  char line[kHostBreadcrumbText];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);  // cut at 191 characters
  va_end(ap);
  uint32_t ms;
  {
    std::lock_guard<std::mutex> hold(g_bc_ring.lock);
    // The clock is read under the lock so that times follow the order of the entries.
    const unsigned long long now = host_monotonic_ms();
    if (!g_bc_ring.started) {
      g_bc_ring.started = true;
      g_bc_ring.base_ms = now;
    }
    ms = uint32_t(now - g_bc_ring.base_ms);
    HostBreadcrumbEntry &e = g_bc_ring.entries[g_bc_ring.write_idx % kHostBreadcrumbCount];
    e.ms = ms;
    std::memcpy(e.text, line, sizeof line);
    g_bc_ring.write_idx++;
  }
  // Printing uses the local copies after the lock is released, so slow output does not hold up
  // other threads.
  std::fprintf(stderr, "[host +%u.%03us] %s\n", ms / 1000, ms % 1000, line);
  std::fflush(stdout);
  std::fflush(stderr);
}

int host_breadcrumb_count(void) {
  std::lock_guard<std::mutex> hold(g_bc_ring.lock);
  return g_bc_ring.write_idx < uint32_t(kHostBreadcrumbCount) ? int(g_bc_ring.write_idx) : kHostBreadcrumbCount;
}

bool host_breadcrumb_get(int i, uint32_t *ms_out, char *text, int text_size) {
  std::lock_guard<std::mutex> hold(g_bc_ring.lock);
  const int count =
      g_bc_ring.write_idx < uint32_t(kHostBreadcrumbCount) ? int(g_bc_ring.write_idx) : kHostBreadcrumbCount;
  if (i < 0 || i >= count) return false;
  const HostBreadcrumbEntry &e =
      g_bc_ring.entries[(g_bc_ring.write_idx - uint32_t(count) + uint32_t(i)) % kHostBreadcrumbCount];
  if (ms_out) *ms_out = e.ms;
  if (text && text_size > 0) std::snprintf(text, size_t(text_size), "%s", e.text);
  return true;
}

void host_report_fatal(const char *message) {
  const char *m = message ? message : "(null)";
  {
    std::lock_guard<std::mutex> hold(g_bc_ring.lock);
    std::snprintf(g_bc_ring.fatal, sizeof g_bc_ring.fatal, "%s", m);
    g_bc_ring.has_fatal = true;
  }
  // The lock must be released by now, because host_report_breadcrumb takes it again and the mutex
  // is not recursive.
  host_report_breadcrumb("FATAL: %s", m);
}

bool host_report_has_fatal(void) {
  std::lock_guard<std::mutex> hold(g_bc_ring.lock);
  return g_bc_ring.has_fatal;
}

void host_breadcrumb_snapshot(HostBreadcrumbSnapshot *out, bool may_block) {
  if (!out) return;
  if (may_block) {
    std::lock_guard<std::mutex> hold(g_bc_ring.lock);
    Copy(out);
    return;
  }
  // Yielding between tries gives a holder on another thread the chance to finish, while the fixed
  // limit keeps a crash handler from waiting forever.
  for (int tries = 0; tries < 1000; tries++) {
    if (g_bc_ring.lock.try_lock()) {
      Copy(out);
      g_bc_ring.lock.unlock();
      return;
    }
    sched_yield();
  }
  Copy(out);  // the holder is stuck (perhaps under this very handler): best effort
}

}  // extern "C"

void host_breadcrumb_reset_for_tests() {
  std::lock_guard<std::mutex> hold(g_bc_ring.lock);
  g_bc_ring.write_idx = 0;
  // base_ms needs no reset: the next breadcrumb sees started false and takes a new base.
  g_bc_ring.started = false;
  g_bc_ring.has_fatal = false;
  g_bc_ring.fatal[0] = 0;
}
