/*
 * Measures the frame loop over successive time windows and leaves a breadcrumb when one had
 * undrawn frames, audio underflows or a low frame rate. PerfWindowReport samples running totals,
 * and PerfWindowStep subtracts the window's opening sample and formats the line.
 */
#include "host/loop/perf_window.h"

#include <cstdio>
#include <cstring>

#include "host/audio_output.h"
#include "host/base/breadcrumbs.h"
#include "host/base/monotonic_clock.h"
#include "host/loop/host_session.h"

namespace {

// Indexed by HostStage, so the order must follow that enum.
const char *const kShortNames[kStageCount] = {"guest", "raster", "acquire", "compose", "present",
                                              "trace", "hook",   "events",  "wait"};

PerfWindow s_window{};

}  // namespace

bool PerfWindowStep(PerfWindow *w, const PerfTotals &now, char *line, size_t line_size) {
  if (!w->open) {
    w->open = true;
    w->start = now;
    return false;
  }
  const double seconds = now.now - w->start.now;
  if (seconds < kPerfWindowSeconds) return false;
  const uint32_t frames = now.frame - w->start.frame;
  const double fps = double(frames) / seconds;
  const uint32_t skipped = now.skipped - w->start.skipped, underflows = now.underflows - w->start.underflows;
  const bool notable = skipped != 0 || underflows != 0 || fps < kPerfSlowFps;
  bool due = false;
  // Limits the log: the first 24 notable windows are reported, then those that find the count at
  // 24, 36, 48 and so on. The frames test also protects the division below.
  if (notable && frames > 0 && (w->notable < 24 || w->notable % 12 == 0) && line && line_size) {
    const double cpu = now.cpu_seconds >= 0 && w->start.cpu_seconds >= 0
                           ? (now.cpu_seconds - w->start.cpu_seconds) * 100.0 / seconds
                           : -1.0;
    int n = std::snprintf(line, line_size, "perf: %.1f fps, %u not drawn, cpu %.0f%%, audio underflows %u, ms/frame",
                          fps, skipped, cpu, underflows);
    // snprintf returns the length it wanted, so n can pass line_size; the loop then stops and the
    // cut line stays terminated.
    for (int s = 0; s < kStageCount && n > 0 && size_t(n) < line_size; s++) {
      if (now.stage_count[s] == w->start.stage_count[s]) continue;
      // Time per frame, not per call: 0.5 s more over 100 frames prints 5.00.
      const double ms = (now.stage_total[s] - w->start.stage_total[s]) * 1000.0 / double(frames);
      n += std::snprintf(line + n, line_size - size_t(n), " %s=%.2f", kShortNames[s], ms);
    }
    due = true;
  }
  if (notable) w->notable++;
  // The closing sample opens the next window, so no time falls between them.
  w->start = now;
  return due;
}

extern "C" {

void PerfWindowReport(uint32_t frame) {
  PerfTotals t{};
  t.now = MonotonicSeconds();
  // Inside a window nothing else is read (the process's CPU time is a system call a frame).
  if (s_window.open && t.now - s_window.start.now < kPerfWindowSeconds) return;
  t.cpu_seconds = ProcessCpuSeconds();
  t.frame = frame;
  t.skipped = g_loop.frames_skipped;
  t.underflows = g_audio_underflow_blocks;
  for (int s = 0; s < kStageCount; s++) t.stage_total[s] = g_timings[s].total, t.stage_count[s] = g_timings[s].count;
  char line[kPerfLineMax];
  if (PerfWindowStep(&s_window, t, line, sizeof(line))) host_report_breadcrumb("%s", line);
}

}  // extern "C"
