// The least round trip of recent samples: the least of a two-second window
// and of the window before it. A sample that waited at either end for that
// side's next pump or bundle (its frame pacing) is longer than the link's
// trip; the least over a window is the link's own, within the ends' waits.
#pragma once
#include <cstdint>

// A plain record (zeroed: no sample yet), so that it can live in zeroed records.
struct RNetLeastRtt {
  static constexpr uint64_t kWindowMs = 2000;
  uint32_t window_min;       // the current window's least sample
  uint32_t last_window_min;  // the one before's (0: none)
  uint64_t window_start;     // 0: no sample yet

  // A sample of `ms` taken at `now_ms`.
  void note(uint32_t ms, uint64_t now_ms) {
    if (window_start == 0 || now_ms - window_start >= kWindowMs) {
      last_window_min = window_start ? window_min : 0;
      window_min = ms;
      window_start = now_ms ? now_ms : 1;
    } else if (ms < window_min) {
      window_min = ms;
    }
  }
  // The least of both windows; 0 before any sample (a real one of 0 reads 1).
  uint32_t value() const {
    if (window_start == 0) return 0;
    const uint32_t least = last_window_min && last_window_min < window_min ? last_window_min : window_min;
    return least ? least : 1;
  }
};
