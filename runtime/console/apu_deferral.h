// Deferred audio catch-ups. The interpreter brings the audio unit up to the
// CPU after every write it makes (thousands of times a frame), each time
// taking the lock and running a handful of audio cycles. The unit runs
// cycle-exactly, so n cycles now and m cycles later leave the same state as
// n + m cycles later when nothing reaches the unit in between. A deferred
// catch-up does its accounting at once (the legacy path's owed cycles, the
// catch-up statistics, the last sync time) and only notes the audio time the
// unit would have reached; the unit is run there in one go before anything
// can see or change it: the next RtlApuLock on this thread (every path to the
// unit takes it), the end of the interpreter run, or when the owed cycles
// pass kApuDeferralCapCycles (so the audio thread's output lags by at most
// that much). Emulation thread only.
#pragma once
#include <cstdint>

// About two lines of audio time.
constexpr uint64_t kApuDeferralCapCycles = 128;

// The interpreter's flush (the lock held through it): with catchup, adds
// owed_add to the console's owed cycles, sets g_apu_last_sync_master to
// sync_master and runs the legacy catch-up; then the guest-clock sync of
// rtl_sync_apu_to_cpu_locked. Done as a deferred catch-up when that is exact
// (true); false with nothing done when the caller must flush for real (no
// frame timeline, no clock anchor yet, an audio trace recorder installed,
// deferral off).
bool rtl_apu_defer_flush(uint64_t sync_master, bool catchup, double owed_add);
// Runs the unit to where the deferred catch-ups left it (takes the lock).
void rtl_apu_settle(void);
// True while catch-ups are owed.
bool rtl_apu_deferred(void);
// Flushes done as deferred catch-ups since start-up.
uint64_t rtl_apu_deferred_flushes(void);
// Forgets what is owed to an audio unit about to be freed.
struct Apu;
void rtl_apu_defer_forget(const Apu *apu);
// On by default; off makes every flush run at once (tests compare the two).
void rtl_apu_set_deferral(bool on);
