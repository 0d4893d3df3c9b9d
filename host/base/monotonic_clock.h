// The one clock of all host timing.
#pragma once

extern "C" {

// Seconds on the system's monotonic clock (an arbitrary origin; only
// differences mean anything).
double MonotonicSeconds(void);
// The same clock in whole milliseconds.
unsigned long long host_monotonic_ms(void);

}  // extern "C"
