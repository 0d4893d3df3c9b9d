// The 5 x 7 block font the plug-ins letter their panels, labels and menus
// with: the glyph tables, the look-up, and glyph and shadowed-text drawing
// into a 32-bit ARGB surface (clipped to it).
#pragma once
#include <cstdint>

struct Ppu;

// 7 rows of 5 bits, bit 4 the leftmost column, row 0 the top.
using MenuGlyph = uint8_t[7];
extern const MenuGlyph kMenuLetters[26];
extern const MenuGlyph kMenuDigits[10];

// The glyph of A-Z, 0-9 and '-'; null for any other character.
const uint8_t *TndMenuGlyph(char c);

struct MenuSurface {
  uint32_t *pixels;
  int stride;  // in pixels
  int width;
  int height;
};

// The game's 256 x 224 picture in the picture processor's render target
// (after its left margin); pixels null when there is no target.
MenuSurface menu_surface_from_ppu(const Ppu *ppu);

// Code 1 draws C with a cedilla, code 2 A with a tilde.
enum : int { kMenuCodeCCedilla = 1, kMenuCodeATilde = 2 };

// One glyph with its top-left at (x, y) in scale x scale blocks: A-Z, 0-9,
// '-', the marks '>', '^' and 'v', and codes 1 and 2; other codes draw nothing.
// Scales below 1 draw nothing.
void glyph_at(const MenuSurface &s, int x, int y, int code, uint32_t colour, int scale);
// Text left to right, 6 x scale pixels a character; a space only advances;
// every other character first in black at (x + scale, y + scale).
void menu_text_at(const MenuSurface &s, int x, int y, const char *text, uint32_t colour, int scale);
