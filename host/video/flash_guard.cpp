/*
 * Softens sudden brightness or colour jumps by moving a frame only part of the way from the last
 * output to the new picture. Each call to recomp_flash_guard_apply measures the channel means,
 * looks for reversals against the previous input (in_b, in_g, in_r), then compares with the
 * previous output (out_b, out_g, out_r). The frame is either accepted as it is or rewritten in
 * place. In both cases prev ends up holding what was output, the starting point for the next
 * frame. All state lives in the guard, which the caller creates and destroys.
 */
#include "host/video/flash_guard.h"

#include <algorithm>
#include <cstdlib>

#include "host/video/frame_store.h"

namespace {

struct Means {
  int32_t b, g, r;
};

// Channel means over one pixel in eight: every 4th column of every 2nd row.
Means sample_means(const uint32_t *pixels, int width, int height, size_t pitch) {
  uint64_t sb = 0, sg = 0, sr = 0, n = 0;
  for (int y = 0; y < height; y += 2) {
    const uint32_t *row = frame_row(const_cast<uint32_t *>(pixels), pitch, y);
    for (int x = 0; x < width; x += 4) {
      const uint32_t p = row[x];
      sb += p & 0xFF;
      sg += (p >> 8) & 0xFF;
      sr += (p >> 16) & 0xFF;
      ++n;
    }
  }
  // Keeps the division valid when no pixel was sampled.
  n = std::max<uint64_t>(n, 1);
  return {static_cast<int32_t>(sb / n), static_cast<int32_t>(sg / n), static_cast<int32_t>(sr / n)};
}

int32_t largest_change(const Means &a, int32_t b, int32_t g, int32_t r) {
  return std::max({std::abs(a.b - b), std::abs(a.g - g), std::abs(a.r - r)});
}

// stored + floor((current - stored) * f / 256) for one channel at bit `shift`.
uint32_t step_channel(uint32_t cur, uint32_t stored, int32_t f, int shift) {
  const int32_t c = static_cast<int32_t>((cur >> shift) & 0xFF), s = static_cast<int32_t>((stored >> shift) & 0xFF);
  // f is at most 255, so the result lies between stored and current and cannot spill into the next
  // channel. Stored 200, current 100 and f 64 give 200 - 25 = 175.
  return static_cast<uint32_t>(s + (((c - s) * f) >> 8)) << shift;  // >> of a negative value floors
}

void accept(RecompFlashGuard *g, const uint32_t *pixels, int width, int height, size_t pitch, const Means &in) {
  frame_store_copy_in(g->prev, pixels, width, height, pitch);
  g->out_b = in.b;
  g->out_g = in.g;
  g->out_r = in.r;
  g->consecutive = 0;
}

}  // namespace

extern "C" {

// Null when the allocation fails; the functions below accept a null guard and do nothing or report
// zeros.
RecompFlashGuard *recomp_flash_guard_create(void) { return new (std::nothrow) RecompFlashGuard{}; }

void recomp_flash_guard_destroy(RecompFlashGuard *guard) {
  if (!guard) return;
  delete[] guard->prev;
  delete guard;
}

void recomp_flash_guard_set_limit(RecompFlashGuard *guard, int limit) {
  if (guard) guard->limit = std::clamp(limit, 0, 255);
}

int recomp_flash_guard_get_limit(const RecompFlashGuard *guard) { return guard ? guard->limit : 0; }

// The limit, the statistics and the pixel store stay; with has_prev at 0 the next frame is
// accepted whole.
void recomp_flash_guard_reset(RecompFlashGuard *guard) {
  if (!guard) return;
  guard->has_prev = 0;
  guard->consecutive = 0;
  guard->direction = 0;
  guard->hold = 0;
}

int recomp_flash_guard_apply(RecompFlashGuard *g, uint32_t *pixels, int width, int height, size_t pitch) {
  // A limit of 0 switches the guard off before any state is touched, so such frames are not
  // counted or stored.
  if (!g || !frame_args_ok(pixels, width, height, pitch) || g->limit == 0) return 0;
  // Stored pixels of another size cannot be compared, so the history starts again. The size is
  // recorded only once the store is reserved.
  if (width != g->width || height != g->height || !g->prev) {
    if (!frame_store_reserve(g->prev, g->capacity, uint64_t(width) * uint64_t(height))) return 0;
    g->width = width;
    g->height = height;
    recomp_flash_guard_reset(g);
  }
  g->frames_seen += 1;
  const Means in = sample_means(pixels, width, height, pitch);
  const bool had = g->has_prev != 0;
  if (had) {  // reversals are looked for in the input, before any limiting
    const int32_t d = largest_change(in, g->in_b, g->in_g, g->in_r);
    // The signed sum gives the direction. Red up 40 with blue down 40 sums to 0 and counts as
    // neither brighter nor darker.
    const int32_t s = (in.b - g->in_b) + (in.g - g->in_g) + (in.r - g->in_r);
    g->max_delta = std::max(g->max_delta, d);
    if (d >= g->limit && s != 0) {
      const int32_t dir = s > 0 ? 1 : -1;
      // With a limit of 30, grey means of 50, 200, 50 set direction 1 and then -1, which starts
      // the hold. Further reversals during a hold renew it without being counted again.
      if (g->direction != 0 && g->direction != dir) {
        if (g->hold == 0) g->reversals += 1;
        g->hold = kRecompFlashGuardHoldFrames;
      }
      g->direction = dir;
    }
  }
  if (g->hold > 0) g->hold -= 1;
  g->in_b = in.b;
  g->in_g = in.g;
  g->in_r = in.r;
  if (!had) {
    accept(g, pixels, width, height, pitch, in);
    g->has_prev = 1;
    return 0;
  }
  const int32_t D = largest_change(in, g->out_b, g->out_g, g->out_r);
  // Outside a hold at most two frames in a row are limited and the next passes, so a lasting scene
  // change arrives quickly. During a hold that way out is closed, and large changes stay limited.
  if (D <= g->limit || (g->consecutive >= 2 && g->hold == 0)) {
    accept(g, pixels, width, height, pitch, in);
    return 0;
  }
  // D is above the limit here, so it is not 0 and the share is below one. A limit of 32 with D at
  // 128 gives f = 64, a quarter of the way.
  const int32_t f = std::clamp(g->limit * 256 / D, 1, 255);
  for (int y = 0; y < height; ++y) {
    uint32_t *row = frame_row(pixels, pitch, y);
    uint32_t *prev = g->prev + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const uint32_t c = row[x], s = prev[x];
      const uint32_t out =
          (c & 0xFF000000u) | step_channel(c, s, f, 16) | step_channel(c, s, f, 8) | step_channel(c, s, f, 0);
      row[x] = out;
      prev[x] = out;
    }
  }
  // Measured again because rounding in each pixel can shift the means from the calculated step.
  const Means out = sample_means(pixels, width, height, pitch);
  g->out_b = out.b;
  g->out_g = out.g;
  g->out_r = out.r;
  g->consecutive += 1;
  g->frames_limited += 1;
  return 1;
}

void recomp_flash_guard_get_stats(const RecompFlashGuard *guard, RecompFlashGuardStats *out) {
  if (!out) return;
  *out = RecompFlashGuardStats{};
  if (!guard) return;
  out->frames_seen = guard->frames_seen;
  out->frames_limited = guard->frames_limited;
  out->reversals = guard->reversals;
  out->max_delta = guard->max_delta;
  out->hold_active = guard->hold > 0 ? 1 : 0;
}

}  // extern "C"
