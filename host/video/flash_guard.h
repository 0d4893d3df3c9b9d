// Flash guard: limits how fast the mean brightness of the picture may change from
// one frame to the next, for players sensitive to flashing, and notices rapid
// light/dark reversals (while one was seen in the last 45 frames, every frame over
// the limit is limited; otherwise at most two in a row). Works in place on
// 0xAARRGGBB frames of any pitch. A null record makes every call do nothing.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kRecompFlashGuardDefaultLimit = 12;
constexpr int kRecompFlashGuardHoldFrames = 45;

struct RecompFlashGuard {
  uint32_t *prev = nullptr;  // previous output, rows packed
  uint64_t capacity = 0;     // of prev, in pixels
  int32_t width = 0, height = 0;
  int32_t has_prev = 0;
  int32_t limit = kRecompFlashGuardDefaultLimit;  // largest change of a channel mean per frame, 0..255
  int32_t out_b = 0, out_g = 0, out_r = 0;  // channel means of the last output frame
  int32_t in_b = 0, in_g = 0, in_r = 0;     // channel means of the last input frame
  int32_t consecutive = 0;                  // limited frames in a row
  int32_t direction = 0;                    // of the last large change: +1 brighter, -1 darker
  int32_t hold = 0;                         // frames left of the reversal hold
  uint64_t frames_seen = 0, frames_limited = 0, reversals = 0;
  int32_t max_delta = 0;  // largest input change seen
};

struct RecompFlashGuardStats {
  uint64_t frames_seen;
  uint64_t frames_limited;
  uint64_t reversals;
  int32_t max_delta;
  int32_t hold_active;  // 1 while the reversal hold runs
};

extern "C" {

// A guard with limit 12, or null when out of memory.
RecompFlashGuard *recomp_flash_guard_create(void);
void recomp_flash_guard_destroy(RecompFlashGuard *guard);
// Sets the limit, clamped to 0..255; 0 switches the guard off.
void recomp_flash_guard_set_limit(RecompFlashGuard *guard, int limit);
int recomp_flash_guard_get_limit(const RecompFlashGuard *guard);
// Forgets the previous frame, the run of limited frames, the direction and the hold
// (the statistics stay).
void recomp_flash_guard_reset(RecompFlashGuard *guard);
// Guards one frame in place; 1 when it was limited.
int recomp_flash_guard_apply(RecompFlashGuard *guard, uint32_t *pixels, int width, int height, size_t pitch);
// Zeroes *out, then fills it from the guard.
void recomp_flash_guard_get_stats(const RecompFlashGuard *guard, RecompFlashGuardStats *out);

}  // extern "C"
