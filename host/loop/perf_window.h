// The periodic performance line: every five seconds of play, when a window
// skipped presents, heard audio underflows or ran below 58 frames a second, a
// breadcrumb "perf: ..." with the frame rate, the process's CPU share and each
// stage's milliseconds per frame. Main thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/loop/frame_profile.h"

constexpr double kPerfWindowSeconds = 5.0;
constexpr double kPerfSlowFps = 58.0;
constexpr int kPerfLineMax = 512;

// What the loop has counted so far.
struct PerfTotals {
  double now;          // seconds
  double cpu_seconds;  // of the process, -1 when unknown
  uint32_t frame;
  uint32_t skipped;     // presents skipped
  uint32_t underflows;  // sound-output underflows
  double stage_total[kStageCount];
  uint32_t stage_count[kStageCount];
};

struct PerfWindow {
  bool open;
  PerfTotals start;
  uint32_t notable;  // notable windows so far
};

// One step: opens the first window, closes one after five seconds and starts
// the next. True with the line in `line` when a line is due.
bool PerfWindowStep(PerfWindow *window, const PerfTotals &now, char *line, size_t line_size);

extern "C" {
// The loop's call: the current totals, and the breadcrumb when one is due.
void PerfWindowReport(uint32_t frame);
}
