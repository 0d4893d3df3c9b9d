/*
 * Keeps the sound unit in step with the CPU on one of two paths, picked by g_apu_frame_time_valid.
 * While it is 0, estimated CPU cycles, and at times wall-clock time, become owed audio cycles that
 * are run before a port is touched. Once rtl_apu_begin_frame sets it, port writes are queued for a
 * target audio cycle and syncs run the unit to the target of the current master clock.
 * rtl_apu_finish_frame closes each frame and passes the audio clock on through g_apu_frame_clock.
 */
#include "runtime/console/apu_bridge.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "runtime/translated/cpu_state.h"
#include "runtime/services/diag_services.h"
#include "runtime/base/env_switch.h"
#include "runtime/services/host_services.h"
#include "runtime/services/netplay_services.h"
#include "runtime/console/snes.h"
#include "sound/apu.h"
#include "sound/dsp.h"
#include "sound/msu1.h"

uint8_t g_apu_frame_time_valid = 0;
uint8_t g_extended_frame_timing = 0;
uint64_t g_apu_frame_start_master = 0;
// [0] is the master clock at frame start; the rest are audio cycles: [1] the frame's base, [2] the
// target it ended on, [3] its length. Only extended timing fills [2] and [3].
uint64_t g_apu_frame_clock[4] = {0, 0, 0, 0};
uint64_t g_apu_pace_cycles_estimate = 0;
uint64_t g_apu_last_sync_cycles = 0;
uint64_t g_apu_last_sync_master = 0;
uint64_t g_main_cpu_cycles_estimate = 0;
uint8_t g_interp_apu_driving = 0;

namespace {

uint64_t s_apu_boundary_ns = 0;
uint64_t s_apu_boundary_calls = 0;

constexpr int kMaxObservers = 8;
constexpr uint64_t kWallCyclesPerMs = 1024;
constexpr uint64_t kWallMaxMs = 32;
constexpr uint64_t kConsumingWindowMs = 250;
constexpr uint64_t kPaceCheckClocks = 1024;

template <typename Fn>
struct ObserverList {
  Fn fns[kMaxObservers] = {};
  int count = 0;

  int add(Fn fn) {
    if (!fn) return 0;
    // A repeated add succeeds but stores nothing, so a single remove undoes any number of adds.
    for (int i = 0; i < count; ++i)
      if (fns[i] == fn) return 1;
    if (count == kMaxObservers) return 0;
    fns[count++] = fn;
    return 1;
  }
  int remove(Fn fn) {
    for (int i = 0; i < count; ++i) {
      if (fns[i] != fn) continue;
      std::copy(fns + i + 1, fns + count, fns + i);  // close the gap, keep the order
      fns[--count] = nullptr;
      return 1;
    }
    return 0;
  }
};

ObserverList<ApuPortWriteObserver> s_write_observers;
ObserverList<ApuPortReadObserver> s_read_observers;

// Wall-clock drive of the legacy path.
uint64_t s_last_wall_ms = 0;
bool s_have_wall = false;
uint32_t s_last_ring_read = 0;
uint64_t s_ring_moved_ms = 0;
bool s_runahead_on = false;

// The setting is in 256ths: 512 doubles the charge and 128 halves it. Unset, empty, non-numeric,
// zero and negative values all give 1.0.
double touch_scale() {
  static EnvSwitch sw("QUILLON_APU_TOUCH_CYCLES");
  const char *v = sw.value();
  if (!v || !*v) return 1.0;
  const double scale = std::atof(v) / 256.0;
  return scale > 0.0 ? scale : 1.0;
}

Apu *console_apu() { return g_snes ? g_snes->apu : nullptr; }

uint64_t now_ns() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

void rtl_apu_observers_clear_for_tests() {
  s_write_observers = {};
  s_read_observers = {};
}

extern "C" {

void rtl_apu_note_runahead(bool on) { s_runahead_on = on; }

void rtl_accumulate_apu_catchup(void) {
  if (g_interp_apu_driving || !g_snes) return;
  const uint64_t delta = g_apu_pace_cycles_estimate - g_apu_last_sync_cycles;
  g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
  const uint64_t scaled = static_cast<uint64_t>(static_cast<double>(delta) * touch_scale());
  // At scale 1.0 a delta of 700 owes 200 audio cycles. The division is on integers, so a delta of
  // 10 owes 2 and the fraction is dropped.
  g_snes->apu_owed_cycles += static_cast<double>(scaled * 2 / 7);
  g_apu_last_sync_master = g_cpu.master_clock;

  const uint64_t now = audio_trace_wall_ms();
  // These modes charge no wall time, but the mark still moves, so the time spent in them is not
  // billed once the wall-clock drive resumes.
  if (snes_rb_probe_armed() || s_runahead_on || snes_netplay_active()) {
    s_last_wall_ms = now;
    s_have_wall = true;
    audio_trace_on_pace(1, 0);
    return;
  }
  Apu *apu = console_apu();
  const uint32_t ring_read = apu && apu->dsp ? apu->dsp->ringRead : 0;
  if (ring_read != s_last_ring_read) {
    s_last_ring_read = ring_read;
    s_ring_moved_ms = now;
  }
  const bool consuming = s_ring_moved_ms != 0 && now - s_ring_moved_ms < kConsumingWindowMs;
  int added = 0;
  if (!consuming && s_have_wall) {
    // The cap limits a long pause to 32 * 1024 = 32,768 cycles.
    const uint64_t ms = std::min<uint64_t>(now - s_last_wall_ms, kWallMaxMs);
    added = static_cast<int>(ms * kWallCyclesPerMs);
    g_snes->apu_owed_cycles += added;
  }
  s_last_wall_ms = now;
  s_have_wall = true;
  audio_trace_on_pace(consuming ? 1 : 0, added);
}

void rtl_sync_apu_to_cpu_locked(void) {
  Apu *apu = console_apu();
  if (!apu) return;
  if (!g_apu_frame_time_valid) {
    rtl_accumulate_apu_catchup();
    snes_catchupApu(g_snes);
    return;
  }
  audio_trace_set_producer(1);
  const uint64_t before = apu->apuCycles;
  const bool reached = apu_runToGuestCycle(apu, rtl_apu_target_for_master(g_cpu.master_clock), kApuSyncBudget);
  audio_trace_on_guest_sync(0, apu->apuCycles - before);
  audio_trace_set_producer(0);
  if (!reached) std::fprintf(stderr, "[apu] CPU-port guest-clock sync timed out\n");
}

void RtlApuWrite(uint32_t address, uint8_t value) {
  // Observers run before the lock is taken; a claimed write ends here, with no catch-up and
  // nothing reaching the unit.
  if (rtl_apu_port_observers_filter(address, value)) return;
  Apu *apu = console_apu();
  if (!apu) return;
  const uint8_t port = address & 3;
  RtlApuLock();
  // On this path the byte lands at once, so the unit must first run the time before the write, or
  // it would see the value too early.
  if (!g_apu_frame_time_valid) {
    rtl_accumulate_apu_catchup();
    snes_catchupApu(g_snes);
  }
  audio_trace_on_cpu_port_write(port, value);
  if (g_apu_frame_time_valid) {
    const uint64_t target = rtl_apu_target_for_master(g_cpu.master_clock);
    while (!apu_schedulePortWrite(apu, port, value, target)) apu_cycle(apu);  // full: drain a slot
  } else {
    apu_writePortNow(apu, port, value);
  }
  RtlApuUnlock();
}

int RtlAddApuPortObserver(ApuPortWriteObserver fn) { return s_write_observers.add(fn); }
int RtlRemoveApuPortObserver(ApuPortWriteObserver fn) { return s_write_observers.remove(fn); }
int RtlAddApuPortReadObserver(ApuPortReadObserver fn) { return s_read_observers.add(fn); }
int RtlRemoveApuPortReadObserver(ApuPortReadObserver fn) { return s_read_observers.remove(fn); }

// Observers share one copy: a change made by one that returns 0 is still seen by the next and kept
// in the result.
uint8_t rtl_apu_port_observers_read(uint32_t address, uint8_t value) {
  uint8_t v = value;
  for (int i = 0; i < s_read_observers.count; ++i)
    if (s_read_observers.fns[i](address, &v)) break;
  return v;
}

bool rtl_apu_port_reads_observed(void) { return s_read_observers.count > 0; }

bool rtl_apu_port_observers_filter(uint32_t address, uint8_t value) {
  bool claimed = false;
  for (int i = 0; i < s_write_observers.count; ++i)
    if (s_write_observers.fns[i](address, value)) claimed = true;
  return claimed;
}

void rtl_apu_pace_check(void) {
  if (!g_apu_frame_time_valid || !console_apu()) return;
  const uint64_t m = g_cpu.master_clock;
  // A master clock below the last mark fails the first test and syncs at once, instead of waiting
  // for the clock to pass the old mark.
  if (m >= g_apu_last_sync_master && m - g_apu_last_sync_master < kPaceCheckClocks) return;
  RtlApuLock();
  // The timed sync does not store this mark itself; without this line every check past the
  // threshold would sync again.
  g_apu_last_sync_master = m;
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
}

void rtl_apu_snapshot_pacing(uint64_t *master_out, uint8_t *valid_out) {
  if (master_out) *master_out = g_apu_frame_start_master;
  if (valid_out) *valid_out = g_apu_frame_time_valid;
}

void rtl_apu_restore_pacing(uint64_t master, uint8_t valid) {
  g_apu_frame_start_master = master;
  g_apu_frame_time_valid = valid ? 1 : 0;
}

// A last frame of 34,176 audio cycles gives 34,176 / 17,088 = 2.0. A length of 0 means no extended
// frame has finished since the reset.
double RtlLastFramePeriods(void) {
  if (!g_extended_frame_timing || g_apu_frame_clock[3] == 0) return 1.0;
  return static_cast<double>(g_apu_frame_clock[3]) / static_cast<double>(kApuCyclesPerFrame);
}

void rtl_apu_perf_snapshot(uint64_t *ns_out, uint64_t *calls_out) {
  if (ns_out) *ns_out = s_apu_boundary_ns;
  if (calls_out) *calls_out = s_apu_boundary_calls;
}

void rtl_apu_note_boundary_time(uint64_t ns) {
  s_apu_boundary_ns += ns;
  ++s_apu_boundary_calls;
}

void RtlNetplayAudioReset(void) {}

void rtl_apu_reset_frame_timeline(void) {
  g_apu_frame_time_valid = 0;
  for (uint64_t &w : g_apu_frame_clock) w = 0;
  g_apu_frame_start_master = g_cpu.master_clock;
  // The estimate and its mark are zeroed together: the catch-up subtracts them unsigned, so a mark
  // left above the estimate would give a huge delta.
  g_main_cpu_cycles_estimate = g_apu_pace_cycles_estimate = g_apu_last_sync_cycles = 0;
  g_apu_last_sync_master = g_cpu.master_clock;
}

void rtl_apu_begin_frame(void) {
  g_apu_frame_start_master = g_cpu.master_clock;
  g_apu_frame_time_valid = 1;
  g_apu_frame_clock[0] = g_cpu.master_clock;
  // Starting from the previous target keeps the extra cycles of a long frame in the audio clock.
  g_apu_frame_clock[1] = g_apu_frame_clock[2];
}

bool rtl_apu_finish_frame(void) {
  static EnvSwitch phase_ms("QUILLON_PHASE_MS");
  const bool timing = phase_ms.present();
  const uint64_t t0 = timing ? now_ns() : 0;
  Apu *apu = console_apu();
  bool reached = true;
  uint64_t frame_cycles = kApuCyclesPerFrame;
  {
    ApuLockGuard lock;
    audio_trace_set_producer(1);
    uint64_t target;
    if (g_extended_frame_timing) {
      const uint64_t base = g_apu_frame_clock[1];
      // An extended frame lasts as long as the CPU ran, but at least 17,088 cycles: with a base of
      // 100,000 and a CPU target of 110,000, the target is 117,088.
      target = std::max(rtl_apu_target_for_master(g_cpu.master_clock), base + kApuCyclesPerFrame);
      g_apu_frame_clock[2] = target;
      g_apu_frame_clock[3] = frame_cycles = target - base;
    } else {
      // Fixed timing goes by the frame counter alone: a count of 100 gives 1,708,800, whatever the
      // master clock says.
      target = static_cast<uint64_t>(snes_frame_counter) * kApuCyclesPerFrame;
    }
    if (apu) {
      const uint64_t before = apu->apuCycles;
      reached = apu_runToGuestCycle(apu, target, kApuSyncBudget);
      audio_trace_on_guest_sync(1, apu->apuCycles - before);
    }
    audio_trace_set_producer(0);
    if (!reached) std::fprintf(stderr, "[apu] frame-boundary guest-clock sync timed out\n");
  }
  if (timing) rtl_apu_note_boundary_time(now_ns() - t0);
  // Outside the lock: the stream reads its file here, never on the audio thread.
  msu1_advance(frame_cycles);
  return reached;
}

bool rtl_apu_frame_timeline_active(void) { return g_apu_frame_time_valid != 0; }
void RtlEnableExtendedFrameTiming(void) { g_extended_frame_timing = 1; }
bool rtl_apu_extended_frame_timing(void) { return g_extended_frame_timing != 0; }

}  // extern "C"
