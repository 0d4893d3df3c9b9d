// Clipped drawing primitives over overlay images (pixels, width, height; row
// stride = width). They store colours as given (alpha included, no blending),
// hold no state, never allocate, and drop whatever falls outside the target.
#pragma once
#include <cstdint>

extern "C" {

// Inner face of a pad-button icon.
constexpr uint32_t kSnesOvlButtonFace = 0xFF171B25u;

// Sets every pixel of x..x+w-1 by y..y+h-1; nothing for w or h of 0 or less.
void snes_ovl_fill_rect(uint32_t *pixels, int width, int height, int x, int y, int w, int h, uint32_t colour);
// Sets the one-pixel outline of that rectangle (top and bottom rows, then the side columns).
void snes_ovl_stroke_rect(uint32_t *pixels, int width, int height, int x, int y, int w, int h, uint32_t colour);
// Sets every pixel within distance r of (cx, cy) (dx^2 + dy^2 <= r^2); r 0 is one pixel, below 0 nothing.
void snes_ovl_fill_disc(uint32_t *pixels, int width, int height, int cx, int cy, int r, uint32_t colour);
// One glyph of FONT8 at (x, y), each glyph pixel a scale by scale block: lower case
// is drawn as upper case, codes outside space..Z as '?', nothing for scale below 1.
void snes_ovl_draw_char(uint32_t *pixels, int width, int height, int x, int y, char c, uint32_t colour, int scale);
// The bytes of a zero-terminated text one after another, 8 * scale apart; null draws nothing.
void snes_ovl_draw_text(uint32_t *pixels, int width, int height, int x, int y, const char *text, uint32_t colour,
                        int scale);
// A round 19 by 19 pad-button icon with its top-left at (x, y): a rim in the colour,
// the dark face, and the character in the colour.
void snes_ovl_draw_button(uint32_t *pixels, int width, int height, int x, int y, char c, uint32_t colour);

}  // extern "C"

// One 8-byte glyph (bit 0 of a row byte the leftmost pixel) at (x, y) in scale by
// scale blocks; the shared inner step of the text drawers of every overlay.
void snes_ovl_draw_glyph(uint32_t *pixels, int width, int height, int x, int y, const uint8_t *glyph,
                         uint32_t colour, int scale);
