/*
 * Reads CLOCK_MONOTONIC as fractional seconds or whole milliseconds, so setting the wall clock
 * does not disturb measured intervals.
 */
#include "host/base/monotonic_clock.h"

#include <time.h>

extern "C" double MonotonicSeconds(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

extern "C" unsigned long long host_monotonic_ms(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);  // async-signal-safe, so the crash path may read it
  // Rounds down: 2 s and 1,999,999 ns give 2001.
  return (unsigned long long)ts.tv_sec * 1000ull + (unsigned long long)ts.tv_nsec / 1000000ull;
}
