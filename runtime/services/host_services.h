// Desktop-host services the console layers call: the APU mutex shared with the
// audio callback thread, its pacing of the emulation thread, and the optional
// SPC player. The host fills the hooks; with none installed the lock is a plain
// recursive mutex and no pacing happens.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

extern "C" {

// Takes the APU mutex (recursive) and counts the calling thread's depth.
void RtlApuLock(void);
// Drops one level; on the outermost release of the audio-producer thread it
// first paces the emulation against the output ring (see host_services.cpp).
void RtlApuUnlock(void);

// Per-thread state. constinit: no dynamic initialisation, so other files reach
// these directly instead of through a TLS wrapper call.
// Lock depth of the calling thread.
extern constinit thread_local int32_t g_apu_lock_depth;
// Set by the host's main loop while it runs a frame with an open audio device.
extern constinit thread_local uint8_t g_audio_producer_active;
// Set when pacing timed out; pacing is skipped until the audio callback runs again.
extern constinit thread_local uint8_t g_audio_consumer_stalled;
// Work this thread still owes the audio unit (catch-ups it recorded instead of
// running): RtlApuLock calls it, once, before anything under the lock can see
// the unit. Null when nothing is owed.
typedef void (*ApuLockSettleFn)(void);
extern constinit thread_local ApuLockSettleFn g_apu_lock_settle;
// Calls it (once) when set.
inline void host_apu_settle(void) {
  if (const ApuLockSettleFn settle = g_apu_lock_settle) {
    g_apu_lock_settle = nullptr;
    settle();
  }
}

// Stereo frames the ring may hold before the producer is held back (4,096 at
// start; the audio callback adjusts it). The callback count is bumped by the
// host's audio callback. Both cross threads, hence atomic.
extern std::atomic<int32_t> g_audio_high_water;
extern std::atomic<uint32_t> g_audio_callback_count;

// Optional SPC player created by the host from the game's descriptor (null when
// there is none). Its third pointer-sized field is a reset function.
struct SpcPlayerHead {
  void *slot0;
  void *slot1;
  void (*reset)(void *player);
};
extern void *g_spc_player;
// Calls the SPC player's reset function when a player with one exists.
void host_spc_player_reset(void);

// Stereo frames in the output ring, installed by the audio unit's owner; with
// none installed RtlApuUnlock never paces.
typedef int (*HostRingAvailableFn)(void);
void host_set_ring_available_fn(HostRingAvailableFn fn);

}  // extern "C"

// Holds the APU mutex for a scope (RtlApuLock/RtlApuUnlock, pacing included).
struct ApuLockGuard {
  ApuLockGuard() { RtlApuLock(); }
  ~ApuLockGuard() { RtlApuUnlock(); }
  ApuLockGuard(const ApuLockGuard &) = delete;
  ApuLockGuard &operator=(const ApuLockGuard &) = delete;
};

// The APU mutex itself (exists from start-up; the host need not create it).
// The audio callback takes it through RtlApuLock on its own thread.
extern std::recursive_mutex g_audio_mutex;
std::recursive_mutex &host_audio_mutex();

// Pacing clock and sleep, replaceable so tests can drive pacing without real
// time. Null restores the defaults (steady clock milliseconds, a 1 ms sleep).
struct HostPacingClock {
  uint64_t (*now_ms)(void);
  void (*sleep_1ms)(void);
};
void host_set_pacing_clock(const HostPacingClock *clock);
