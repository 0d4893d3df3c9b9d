// The one resampler of the emoji images: an area average that weights each
// source colour by its alpha, so transparent edges do not darken the result.
#include <algorithm>
#include <cstdint>

#include "launcher/emoji/emoji.h"

namespace {

// Source span [lo, hi) of output index n: at least one source element, cut at the source size.
void span(int n, int src, int dst, int *lo, int *hi) {
  *lo = static_cast<int>(int64_t(n) * src / dst);
  *hi = std::min(src, std::max(*lo + 1, static_cast<int>(int64_t(n + 1) * src / dst)));
}

uint8_t to_byte(double v) { return static_cast<uint8_t>(std::clamp(static_cast<int>(v + 0.5), 0, 255)); }

}  // namespace

void emoji_area_average(const uint8_t *src, int sw, int sh, size_t stride, uint8_t *dst, int dw, int dh) {
  if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  for (int y = 0; y < dh; ++y) {
    int y0, y1;
    span(y, sh, dh, &y0, &y1);
    for (int x = 0; x < dw; ++x) {
      int x0, x1;
      span(x, sw, dw, &x0, &x1);
      double sa = 0, sr = 0, sg = 0, sb = 0;
      int count = 0;
      for (int sy = y0; sy < y1; ++sy) {
        const uint8_t *row = src + size_t(sy) * stride;
        for (int sx = x0; sx < x1; ++sx, ++count) {
          const uint8_t *p = row + size_t(sx) * 4;
          const double a = p[3] / 255.0;
          sa += a, sr += a * p[0], sg += a * p[1], sb += a * p[2];
        }
      }
      uint8_t *o = dst + (size_t(y) * dw + x) * 4;
      if (count == 0 || sa <= 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      o[0] = to_byte(sr / sa), o[1] = to_byte(sg / sa), o[2] = to_byte(sb / sa);
      o[3] = to_byte(sa / count * 255);
    }
  }
}

extern "C" void recomp_emoji_free(RecompEmojiImage *image) {
  if (!image) return;
  delete[] image->pixels;
  *image = RecompEmojiImage{};
}
