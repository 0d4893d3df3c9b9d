/*
 * Shares one recursive mutex between the emulation and audio callback threads, and slows the
 * emulation when it runs ahead of playback. Each lock raises a per-thread depth and settles owed
 * work; the outermost unlock may wait in pace_producer until the output ring drains. That wait
 * gives up after 250 ms, so a stopped callback does not hold the emulation for good.
 */
#include "runtime/services/host_services.h"

#include <chrono>
#include <thread>

thread_local int32_t g_apu_lock_depth = 0;
thread_local uint8_t g_audio_producer_active = 0;
thread_local uint8_t g_audio_consumer_stalled = 0;
thread_local ApuLockSettleFn g_apu_lock_settle = nullptr;
std::atomic<int32_t> g_audio_high_water{4096};
std::atomic<uint32_t> g_audio_callback_count{0};
void *g_spc_player = nullptr;
std::recursive_mutex g_audio_mutex;

namespace {

HostRingAvailableFn s_ring_available = nullptr;
// Callback count seen when this thread stalled.
thread_local uint32_t s_stall_callback_count = 0;

uint64_t default_now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
void default_sleep_1ms() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

HostPacingClock s_clock{default_now_ms, default_sleep_1ms};

constexpr uint64_t kPaceTimeoutMs = 250;

// Holds the producer back while the ring is above the high-water mark. Called
// with the mutex held at depth 1, just before the outermost release.
void pace_producer() {
  if (!g_audio_producer_active || !s_ring_available) return;
  if (g_audio_consumer_stalled) {
    if (g_audio_callback_count.load(std::memory_order_relaxed) == s_stall_callback_count) return;
    g_audio_consumer_stalled = 0;  // the consumer ran again
  }
  if (s_ring_available() <= g_audio_high_water.load(std::memory_order_relaxed)) return;
  const uint64_t start = s_clock.now_ms();
  // With a mark of 4096 and 4500 frames queued, this sleeps in 1 ms steps until 4096 or fewer
  // remain. The mutex is released around each sleep so the callback can take it; the depth stays 1
  // meanwhile.
  while (s_ring_available() > g_audio_high_water.load(std::memory_order_relaxed)) {
    if (s_clock.now_ms() - start >= kPaceTimeoutMs) {
      g_audio_consumer_stalled = 1;
      s_stall_callback_count = g_audio_callback_count.load(std::memory_order_relaxed);
      // Pacing also stays off on this thread until the host sets the flag again.
      g_audio_producer_active = 0;
      return;
    }
    g_audio_mutex.unlock();
    s_clock.sleep_1ms();
    g_audio_mutex.lock();
  }
}

}  // namespace

std::recursive_mutex &host_audio_mutex() { return g_audio_mutex; }

void host_set_pacing_clock(const HostPacingClock *clock) {
  s_clock = clock ? *clock : HostPacingClock{default_now_ms, default_sleep_1ms};
  // A caller may supply just one hook; the other falls back to its default.
  if (!s_clock.now_ms) s_clock.now_ms = default_now_ms;
  if (!s_clock.sleep_1ms) s_clock.sleep_1ms = default_sleep_1ms;
}

extern "C" void RtlApuLock(void) {
  g_audio_mutex.lock();
  ++g_apu_lock_depth;
  // Settling follows the lock, so the owed work runs with the mutex held.
  host_apu_settle();
}

extern "C" void RtlApuUnlock(void) {
  if (g_apu_lock_depth <= 0) return;  // unbalanced release: nothing is held by this thread
  // Only at depth 1 does a single unlock free the mutex, so nested releases skip pacing.
  if (g_apu_lock_depth == 1) pace_producer();
  --g_apu_lock_depth;
  g_audio_mutex.unlock();
}

extern "C" void host_spc_player_reset(void) {
  auto *head = static_cast<SpcPlayerHead *>(g_spc_player);
  if (head && head->reset) head->reset(g_spc_player);
}

extern "C" void host_set_ring_available_fn(HostRingAvailableFn fn) { s_ring_available = fn; }
