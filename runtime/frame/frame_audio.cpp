#include "runtime/frame/frame_audio.h"

#include <cstdio>

#include "runtime/console/apu_bridge.h"
#include "runtime/console/snes.h"
#include "runtime/services/diag_services.h"
#include "runtime/services/host_services.h"
#include "runtime/translated/cpu_state.h"
#include "sound/apu.h"

namespace {
constexpr uint64_t kFrameSyncBudget = 1048576;
uint64_t s_last_target = 0;
}  // namespace

void rtl_frame_audio_reset() {
  const uint64_t now = g_cpu.master_clock;
  g_apu_frame_time_valid = 0;
  for (uint64_t &c : g_apu_frame_clock) c = 0;
  g_apu_frame_start_master = now;
  g_main_cpu_cycles_estimate = 0;
  g_apu_pace_cycles_estimate = 0;
  g_apu_last_sync_cycles = 0;
  g_apu_last_sync_master = now;
  s_last_target = 0;
}

void rtl_frame_audio_begin() {
  g_apu_frame_start_master = g_cpu.master_clock;
  g_apu_frame_time_valid = 1;
  g_apu_frame_clock[0] = g_cpu.master_clock;
  g_apu_frame_clock[1] = g_apu_frame_clock[2];
}

bool rtl_frame_audio_finish() {
  Apu *apu = g_snes ? g_snes->apu : nullptr;
  uint64_t target;
  if (g_extended_frame_timing) {
    const uint64_t now = g_cpu.master_clock;
    const uint64_t elapsed = now > g_apu_frame_clock[0] ? now - g_apu_frame_clock[0] : 0;
    target = g_apu_frame_clock[1] + elapsed * kApuCyclesPerFrame / kSnesClocksPerFrame;
    if (target < g_apu_frame_clock[1] + kApuCyclesPerFrame) target = g_apu_frame_clock[1] + kApuCyclesPerFrame;
    g_apu_frame_clock[2] = target;
    g_apu_frame_clock[3] = target - g_apu_frame_clock[1];
  } else {
    target = uint64_t(snes_frame_counter) * kApuCyclesPerFrame;
  }
  s_last_target = target;
  if (!apu) return true;
  RtlApuLock();
  audio_trace_set_producer(1);
  const uint64_t before = apu->apuCycles;
  const bool reached = apu_runToGuestCycle(apu, target, kFrameSyncBudget);
  audio_trace_on_guest_sync(1, apu->apuCycles - before);
  audio_trace_set_producer(0);
  if (!reached) std::fprintf(stderr, "[apu] frame-boundary guest-clock sync timed out\n");
  RtlApuUnlock();
  return reached;
}

uint64_t rtl_frame_audio_last_target() { return s_last_target; }
