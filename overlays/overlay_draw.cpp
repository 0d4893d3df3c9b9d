#include "overlays/overlay_draw.h"

#include <algorithm>

#include "overlays/font8x8.h"

namespace {

// Clipping is done by cutting each span to the target once, which writes exactly
// the pixels a per-pixel bound test would; 64-bit ends keep x + w from overflowing.
void fill_span(uint32_t *pixels, int width, int height, int64_t x0, int64_t y0, int64_t w, int64_t h,
               uint32_t colour) {
  if (!pixels || width <= 0 || height <= 0 || w <= 0 || h <= 0) return;
  const int64_t x1 = std::min<int64_t>(x0 + w, width), y1 = std::min<int64_t>(y0 + h, height);
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  if (x0 >= x1) return;
  for (int64_t y = y0; y < y1; ++y) std::fill(pixels + y * width + x0, pixels + y * width + x1, colour);
}

}  // namespace

extern "C" {

void snes_ovl_fill_rect(uint32_t *pixels, int width, int height, int x, int y, int w, int h, uint32_t colour) {
  fill_span(pixels, width, height, x, y, w, h, colour);
}

void snes_ovl_stroke_rect(uint32_t *pixels, int width, int height, int x, int y, int w, int h, uint32_t colour) {
  // An empty rectangle has no outline (the sides of a zero-wide one would land
  // left of it).
  if (w <= 0 || h <= 0) return;
  fill_span(pixels, width, height, x, y, w, 1, colour);
  fill_span(pixels, width, height, x, int64_t{y} + h - 1, w, 1, colour);
  fill_span(pixels, width, height, x, y, 1, h, colour);
  fill_span(pixels, width, height, int64_t{x} + w - 1, y, 1, h, colour);
}

void snes_ovl_fill_disc(uint32_t *pixels, int width, int height, int cx, int cy, int r, uint32_t colour) {
  if (r < 0) return;
  const int64_t r2 = int64_t{r} * r;
  for (int64_t dy = -r; dy <= r; ++dy) {
    // The widest dx with dx^2 + dy^2 <= r^2, found by stepping in from r.
    int64_t dx = r;
    while (dx * dx + dy * dy > r2) --dx;
    fill_span(pixels, width, height, cx - dx, cy + dy, 2 * dx + 1, 1, colour);
  }
}

void snes_ovl_draw_char(uint32_t *pixels, int width, int height, int x, int y, char c, uint32_t colour, int scale) {
  unsigned code = static_cast<unsigned char>(c);
  if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
  if (code < 32 || code > 90) code = '?';
  snes_ovl_draw_glyph(pixels, width, height, x, y, FONT8.data() + 8 * (code - 32), colour, scale);
}

void snes_ovl_draw_text(uint32_t *pixels, int width, int height, int x, int y, const char *text, uint32_t colour,
                        int scale) {
  if (!text || scale < 1) return;
  int64_t cx = x;
  for (const char *p = text; *p; ++p, cx += int64_t{8} * scale) {
    if (cx >= width) break;  // everything further right is clipped away
    if (cx + 8 * int64_t{scale} <= 0) continue;
    snes_ovl_draw_char(pixels, width, height, static_cast<int>(cx), y, *p, colour, scale);
  }
}

void snes_ovl_draw_button(uint32_t *pixels, int width, int height, int x, int y, char c, uint32_t colour) {
  snes_ovl_fill_disc(pixels, width, height, x + 9, y + 9, 9, colour);
  snes_ovl_fill_disc(pixels, width, height, x + 9, y + 9, 8, kSnesOvlButtonFace);
  snes_ovl_draw_char(pixels, width, height, x + 5, y + 5, c, colour, 1);
}

}  // extern "C"

void snes_ovl_draw_glyph(uint32_t *pixels, int width, int height, int x, int y, const uint8_t *glyph,
                         uint32_t colour, int scale) {
  if (scale < 1 || !glyph) return;
  for (int r = 0; r < 8; ++r) {
    const uint8_t bits = glyph[r];
    for (int k = 0; k < 8; ++k)
      if (bits & (1u << k))
        fill_span(pixels, width, height, x + int64_t{k} * scale, y + int64_t{r} * scale, scale, scale, colour);
  }
}
