// The boss-rush screens' picture text: outlined 5 x 7 glyphs (the menu font
// plus a few marks), the time format and a darkened box.
#include <cstdio>

#include "game/boss_rush/boss_rush.h"
#include "game/boss_rush/ranking_board.h"
#include "game/menu_font.h"
#include "ppu/ppu.h"

namespace {

struct Mark {
  char c;
  uint8_t rows[7];
};
// In each row bit 0x10 is the leftmost of the five columns, so 0x1F fills a row and 0x04 is the
// middle column.
const Mark kMarks[] = {
    {':', {0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}}, {'#', {0x0A, 0x1F, 0x0A, 0x0A, 0x1F, 0x0A, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}}, {'<', {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}},
    {'>', {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}}, {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
};

// Tries the menu font before kMarks; null means there is nothing to draw. Each byte from 0x80 up
// becomes '?', so a two-byte UTF-8 letter shows as two marks.
const uint8_t *Glyph(unsigned char c) {
  if (c >= 0x80) c = '?';
  if (c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
  if (const uint8_t *g = TndMenuGlyph(char(c))) return g;
  for (const Mark &m : kMarks)
    if (m.c == char(c)) return m.rows;
  return nullptr;
}

int Advance(char c) { return c == '.' || c == ':' ? 4 : 6; }

// Points outside 256 x 224 are dropped, so text and its outline may hang over an edge.
void Put(uint32_t *pixels, int pitch, int x, int y, uint32_t colour) {
  if (x >= 0 && x < 256 && y >= 0 && y < 224) pixels[size_t(y) * size_t(pitch) + size_t(x)] = colour;
}

BossRushTextProbe s_text_probe = nullptr;

}  // namespace

void draw_text_rgb(uint32_t *pixels, int pitch, int x, int y, const char *text, uint32_t colour) {
  if (!pixels || !text) return;
  // The black outline of the whole string goes down first, then the coloured pixels. In a single
  // pass a glyph's outline could blacken the edge of the one before it.
  for (int pass = 0; pass < 2; pass++) {
    int pen = x;
    for (const char *p = text; *p; pen += Advance(*p), p++) {
      const uint8_t *g = Glyph(static_cast<unsigned char>(*p));
      // The loop still moves the pen, so an unknown character leaves a gap.
      if (!g) continue;
      for (int r = 0; r < 7; r++)
        for (int c = 0; c < 5; c++) {
          if (!(g[r] & (0x10 >> c))) continue;
          if (pass == 0) {
            for (int dy = -1; dy <= 1; dy++)
              for (int dx = -1; dx <= 1; dx++) Put(pixels, pitch, pen + c + dx, y + r + dy, 0xFF000000u);
          } else {
            Put(pixels, pitch, pen + c, y + r, colour);
          }
        }
    }
  }
}

int BossRushTextWidth(const char *text) {
  int w = 0;
  for (const char *p = text ? text : ""; *p; p++) w += Advance(*p);
  // The blank column after the last glyph is not counted: "1:2" is 6 + 4 + 6 - 1 = 15.
  return w - 1;
}

void BossRushSetTextProbe(BossRushTextProbe probe) { s_text_probe = probe; }

void BossRushText(int x, int y, const char *text, uint32_t rgb) {
  // The probe runs before the render target is checked, so it receives the text even when there is
  // no picture.
  if (s_text_probe) s_text_probe(x, y, text ? text : "", rgb & 0xFFFFFF);
  if (!g_ppu || !g_ppu->render_target) return;
  draw_text_rgb(g_ppu->render_target + g_ppu->ws_left, int(g_ppu->render_pitch / 4), x, y, text,
                0xFF000000u | (rgb & 0xFFFFFF));
}

void BossRushShade(int x0, int y0, int x1, int y1) {
  if (!g_ppu || !g_ppu->render_target) return;
  uint32_t *base = g_ppu->render_target + g_ppu->ws_left;
  const int pitch = int(g_ppu->render_pitch / 4);
  for (int y = y0 < 0 ? 0 : y0; y < y1 && y < 224; y++)
    for (int x = x0 < 0 ? 0 : x0; x < x1 && x < 256; x++) {
      uint32_t &p = base[size_t(y) * size_t(pitch) + size_t(x)];
      // Shifting the whole word quarters each channel at once; the mask removes bits that slid in
      // from the channel above. 0x804020 becomes 0x201008.
      p = 0xFF000000u | ((p >> 2) & 0x3F3F3F);
    }
}

void BossRushFormat(uint32_t frames, char *buffer, size_t size) { BrFormatTime(frames, buffer, size); }
