#include "runtime/translated/watchdog.h"

#include <chrono>
#include <cstdio>

#include "runtime/translated/shadow_stack.h"
#include "runtime/console/snes.h"

extern "C" {
uint64_t g_frame_start_clock = 0;
uint8_t g_watchdog_enabled = 0;
uint8_t g_watchdog_tripped = 0;
uint32_t g_watchdog_counter = 0;
uint64_t g_refresh_charged_upto = 0;
uint64_t s_refresh_phase = 0;
}

namespace {

constexpr uint32_t kSampleEvery = 10000;
constexpr double kFrameLimitSeconds = 5.0;
constexpr uint64_t kLineClocks = kRefreshStepLineClocks;
constexpr uint64_t kRefreshClocksPerLine = 40;
constexpr uint64_t kRefreshGapLimit = 5588308;  // 4,097 lines: a gap this long is not charged

// Milliseconds of wall time since the first reading, on a clock that never steps
// back (the processor-time clock would stop while the process waits).
uint64_t steady_ms() {
  using namespace std::chrono;
  static const steady_clock::time_point s_start = steady_clock::now();
  return uint64_t(duration_cast<milliseconds>(steady_clock::now() - s_start).count());
}

WatchdogClock s_clock = nullptr;
uint64_t s_frame_calls = 0;
int s_recovery_depth = 0;  // frames running under watchdog_run_frame

constexpr int kRecoveryHooks = 8;
void (*s_recovery[kRecoveryHooks])() = {};
int s_recovery_count = 0;

void report_trip(double elapsed) {
  const uint8_t mode = g_cpu.ram ? g_cpu.ram[0x100] : 0;
  std::fprintf(stderr,
               "\n=== WATCHDOG: Frame %d exceeded %.1fs ===\nGame mode: %d | WatchdogCheck calls: %llu\nCall stack "
               "(most recent first):\n",
               int(snes_frame_counter), elapsed, int(mode), (unsigned long long)s_frame_calls);
  const int32_t depth = g_recomp_stack_top;
  if (depth <= 0) {
    std::fprintf(stderr, "  (empty — last was %s)\n", g_last_recomp_func ? g_last_recomp_func : "(none)");
  }
  for (int32_t i = 0; i < depth && i < kRecompStackLevels; ++i) {
    const char *name = g_recomp_stack[depth - 1 - i];
    std::fprintf(stderr, "  [%d] %s\n", i, name ? name : "?");
  }
  std::fputc('\n', stderr);
  RecompStackBalDumpStderr();
  std::fflush(stderr);
}

}  // namespace

void watchdog_set_clock(WatchdogClock clock) { s_clock = clock; }

uint64_t watchdog_now_ms() { return s_clock ? s_clock() : steady_ms(); }

uint64_t watchdog_frame_calls() { return s_frame_calls; }

bool watchdog_add_recovery_hook(void (*hook)()) {
  if (!hook || s_recovery_count >= kRecoveryHooks) return false;
  s_recovery[s_recovery_count++] = hook;
  return true;
}

bool watchdog_run_frame(void (*frame)()) {
  WatchdogFrameStart();
  if (!frame) return false;
  ++s_recovery_depth;
  try {
    frame();
    --s_recovery_depth;
    return false;
  } catch (const WatchdogTrip &) {
    --s_recovery_depth;
    // The unwound frame may have left levels pushed, a tail-call context pending
    // or an interrupt context open: put back what the next frame start expects.
    shadow_stack_frame_reset();
    for (int i = 0; i < s_recovery_count; ++i) s_recovery[i]();
    return true;
  }
}

void watchdog_reset() {
  g_frame_start_clock = 0;
  g_watchdog_enabled = g_watchdog_tripped = 0;
  g_watchdog_counter = 0;
  g_refresh_charged_upto = s_refresh_phase = 0;
  s_clock = nullptr;
  s_frame_calls = 0;
  s_recovery_count = 0;
  s_recovery_depth = 0;
}

extern "C" {

void WatchdogFrameStart(void) {
  g_frame_start_clock = watchdog_now_ms();
  g_watchdog_enabled = 1;
  g_watchdog_tripped = 0;
  g_watchdog_counter = 0;
  s_frame_calls = 0;
  shadow_stack_frame_reset();
}

void snes_refresh_charge(void) {
  const uint64_t now = g_cpu.master_clock;
  if (g_refresh_charged_upto == 0 || g_refresh_charged_upto > now) {
    g_refresh_charged_upto = now;  // not started, or the clock was set back by a load
    return;
  }
  const uint64_t delta = now - g_refresh_charged_upto + s_refresh_phase;
  if (delta >= kRefreshGapLimit) {
    s_refresh_phase = 0;
  } else if (delta >= kLineClocks) {
    s_refresh_phase = delta % kLineClocks;
    g_cpu.master_clock += kRefreshClocksPerLine * (delta / kLineClocks);
  } else {
    s_refresh_phase = delta;
  }
  g_refresh_charged_upto = g_cpu.master_clock;
}

void WatchdogCheck(void) {
  snes_refresh_charge();
  if (snes_frame_counter == 0 || !g_watchdog_enabled) return;
  ++s_frame_calls;
  if (g_watchdog_counter < kSampleEvery - 1) {
    ++g_watchdog_counter;
    return;
  }
  g_watchdog_counter = 0;
  const uint64_t now = watchdog_now_ms();
  const double elapsed = now > g_frame_start_clock ? double(now - g_frame_start_clock) / 1000.0 : 0.0;
  if (!(elapsed > kFrameLimitSeconds)) return;
  report_trip(elapsed);
  g_watchdog_enabled = 0;
  g_watchdog_tripped = 1;
  // Without a recovery point to catch it the frame cannot be left early; it goes
  // on with the watchdog disabled rather than ending the program.
  if (s_recovery_depth > 0) throw WatchdogTrip();
}

void snes_refresh_exempt(void) { g_refresh_charged_upto = g_cpu.master_clock; }

void snes_refresh_state_get(uint64_t *out_phase, uint64_t *out_charged_upto) {
  if (out_phase) *out_phase = s_refresh_phase;
  if (out_charged_upto) *out_charged_upto = g_refresh_charged_upto;
}

void snes_refresh_state_set(uint64_t phase, uint64_t charged_upto) {
  s_refresh_phase = phase;
  g_refresh_charged_upto = charged_upto;
}

}  // extern "C"
