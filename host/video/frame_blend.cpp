/*
 * Mixes each new frame in place with the raw pixels of the one before. Both blending calls first
 * pass one shared check, which sizes the store and drops the remembered frame when the size
 * changes. The state they share is has_prev: recording a frame sets it, a reset or a size change
 * clears it, and nothing is blended while it is 0.
 */
#include "host/video/frame_blend.h"

#include <cstdio>

#include "host/base/breadcrumbs.h"
#include "host/video/frame_store.h"

namespace {

// The common entry: the frame is usable and the store fits it. A size change
// (or a first call) restarts the blender; false when the store cannot be made.
bool prepare(RecompFrameBlend *b, const uint32_t *pixels, int width, int height, size_t pitch) {
  if (!b || !frame_args_ok(pixels, width, height, pitch)) return false;
  if (width != b->width || height != b->height || !b->prev) {
    // On failure the old store, size and has_prev stay as they were, so a later frame of the old
    // size can still blend.
    if (!frame_store_reserve(b->prev, b->capacity, uint64_t(width) * uint64_t(height))) return false;
    b->width = width;
    b->height = height;
    b->has_prev = 0;
  }
  return true;
}

}  // namespace

extern "C" {

RecompFrameBlend *recomp_frame_blend_create(void) { return new (std::nothrow) RecompFrameBlend{}; }

void recomp_frame_blend_destroy(RecompFrameBlend *blend) {
  if (!blend) return;
  delete[] blend->prev;
  delete blend;
}

void recomp_frame_blend_reset(RecompFrameBlend *blend) {
  if (blend) blend->has_prev = 0;
}

int recomp_frame_blend_apply(RecompFrameBlend *b, uint32_t *pixels, int width, int height, size_t pitch) {
  if (!prepare(b, pixels, width, height, pitch)) return 0;
  // Read after prepare, which clears has_prev on a size change.
  const int had = b->has_prev;
  if (had) {
    for (int y = 0; y < height; ++y) {
      uint32_t *row = frame_row(pixels, pitch, y);
      uint32_t *prev = b->prev + static_cast<size_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        // The raw pixel is kept, not the mean, so older frames do not build up: a byte going 0,
        // 255, 0 shows 127 in both later frames.
        const uint32_t cur = row[x];
        row[x] = recomp_pixel_average(cur, prev[x]);
        prev[x] = cur;
      }
    }
  } else {
    frame_store_copy_in(b->prev, pixels, width, height, pitch);
  }
  b->has_prev = 1;
  return had;
}

int recomp_frame_blend_apply_holding(RecompFrameBlend *b, uint32_t *pixels, int width, int height,
                                     size_t pitch) {
  // Compared before prepare runs, since prepare overwrites the stored size.
  const bool same = b && b->prev && width == b->width && height == b->height;
  if (!prepare(b, pixels, width, height, pitch) || !same || !b->has_prev) return 0;
  for (int y = 0; y < height; ++y) {
    uint32_t *row = frame_row(pixels, pitch, y);
    const uint32_t *prev = b->prev + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) row[x] = recomp_pixel_average(row[x], prev[x]);
  }
  return 1;
}

}  // extern "C"

bool frame_blend_configure(RecompFrameBlend **blend, bool frame_blend_on) {
  if (!blend) return false;
  if (frame_blend_on && !*blend) {
    *blend = recomp_frame_blend_create();
    if (!*blend) {
      std::fputs("[video] frame blending unavailable (out of memory)\n", stderr);
      frame_blend_on = false;
    }
  }
  // Reached with the setting off too, when *blend may still be null; reset accepts that.
  recomp_frame_blend_reset(*blend);
  if (frame_blend_on) host_report_breadcrumb("frame blending on ([Graphics] FrameBlend)");
  return frame_blend_on;
}
