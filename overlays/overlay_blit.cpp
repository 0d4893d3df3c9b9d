#include "overlays/overlay_blit.h"

#include <algorithm>
#include <cstring>

#include "overlays/overlay_image.h"

namespace {

uint32_t *row_at(uint32_t *base, int pitch, int64_t row) {
  return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(base) + row * pitch);
}
const uint32_t *row_at(const uint32_t *base, int pitch, int64_t row) {
  return reinterpret_cast<const uint32_t *>(reinterpret_cast<const uint8_t *>(base) + row * pitch);
}

// A pitch shorter than a row would make rows overlap and the last one run past
// the buffer's end, so such targets are refused like a zero pitch.
bool target_ok(const uint32_t *p, int pitch, int w, int h) {
  return p && w > 0 && h > 0 && pitch > 0 && int64_t{pitch} >= int64_t{w} * 4;
}

// Walks floor(j * from / to) for j = start, start + 1, ... without a division per step.
struct StepSampler {
  int64_t at, rem;
  const int64_t from, to;
  StepSampler(int64_t start, int64_t from_, int64_t to_)
      : at(start * from_ / to_), rem(start * from_ % to_), from(from_), to(to_) {}
  void next() {
    rem += from;
    while (rem >= to) {
      rem -= to;
      ++at;
    }
  }
};

}  // namespace

extern "C" {

void snes_ovl_blit_panel_rect(uint32_t *dst, int dst_pitch, int dst_width, int dst_height, const uint32_t *src,
                              int src_width, int src_height, int x, int y, int w, int h) {
  if (w <= 0 || h <= 0 || src_width <= 0 || src_height <= 0 || !src) return;
  if (!target_ok(dst, dst_pitch, dst_width, dst_height)) return;
  // Only the rectangle's part inside the target is visited; sample positions
  // are those of the whole rectangle.
  const int64_t i0 = std::max<int64_t>(0, -int64_t{y}), i1 = std::min<int64_t>(h, int64_t{dst_height} - y);
  const int64_t j0 = std::max<int64_t>(0, -int64_t{x}), j1 = std::min<int64_t>(w, int64_t{dst_width} - x);
  for (int64_t i = i0; i < i1; ++i) {
    const uint32_t sy = static_cast<uint32_t>(src_height) * static_cast<uint32_t>(i) / static_cast<uint32_t>(h);
    const uint32_t *srow = src + static_cast<size_t>(sy) * src_width;
    uint32_t *drow = row_at(dst, dst_pitch, y + i) + x;
    // Column j samples (j * source width) / w; stepped, not divided per pixel.
    StepSampler sx(j0, src_width, w);
    for (int64_t j = j0; j < j1; ++j, sx.next()) drow[j] = snes_ovl_blend_pixel(drow[j], srow[sx.at]);
  }
}

void snes_ovl_blit_panel(uint32_t *dst, int dst_pitch, int dst_width, int dst_height, const uint32_t *src,
                         int src_width, int src_height) {
  if (dst_width <= 0 || dst_height <= 0 || src_width <= 0 || src_height <= 0) return;
  const uint64_t tw = static_cast<uint64_t>(dst_width), th = static_cast<uint64_t>(dst_height);
  const uint64_t sw = static_cast<uint64_t>(src_width), sh = static_cast<uint64_t>(src_height);
  uint64_t W = tw, H = tw * sh / sw;
  if (tw * sh >= th * sw) {
    W = th * sw / sh;
    H = sh * W / sw;
  }
  if (H > th) {
    H = th;
    W = th * sw / sh;
  }
  const int wi = static_cast<int>(std::min<uint64_t>(W, tw)), hi = static_cast<int>(H);
  snes_ovl_blit_panel_rect(dst, dst_pitch, dst_width, dst_height, src, src_width, src_height,
                           (dst_width - wi) / 2, (dst_height - hi) / 2, wi, hi);
}

void snes_ovl_upscale_frame(uint32_t *dst, int dst_pitch, int dst_width, int dst_height, const uint32_t *src,
                            int src_pitch, int src_width, int src_height) {
  if (!target_ok(dst, dst_pitch, dst_width, dst_height) || !target_ok(src, src_pitch, src_width, src_height)) return;
  int64_t last_sy = -1;
  for (int64_t i = 0; i < dst_height; ++i) {
    const int64_t sy = int64_t{src_height} * i / dst_height;
    uint32_t *drow = row_at(dst, dst_pitch, i);
    if (sy == last_sy) {  // an enlarged row repeats the one above it
      std::memcpy(drow, row_at(dst, dst_pitch, i - 1), size_t(dst_width) * 4);
      continue;
    }
    last_sy = sy;
    const uint32_t *srow = row_at(src, src_pitch, sy);
    StepSampler sx(0, src_width, dst_width);
    for (int64_t j = 0; j < dst_width; ++j, sx.next()) drow[j] = srow[sx.at];
  }
}

}  // extern "C"
