// The chat font: one TrueType/OpenType file held in memory, two glyph caches
// of a chosen pixel height (slot 0 the chat window, slot 1 the name tags), and
// the glyph painter that composites coverage onto the current target image
// (32-bit ARGB, not premultiplied). Main thread only.
#pragma once
#include <cstdint>

struct ChatGlyph {
  uint8_t *bitmap;  // coverage 0..255, rows packed; null for a glyph without outline
  int width, height;
  int x_offset, y_offset;  // top-left of the bitmap from the pen on the baseline (y down)
  float advance;
  int ready;
};

constexpr int kChatGlyphEntries = 248;
constexpr long kChatFontMaxBytes = 32L * 1024 * 1024;

struct ChatFontMetrics {
  int pixel_height;
  float scale;
  int ascent, descent;  // both positive
};

extern "C" {
// 1 when the file was loaded as the font (an earlier font stays on failure).
int host_chat_load_font(const char *path);
int host_chat_font_loaded(void);
}

// Selects the slot (0 or 1) and sets its pixel height; the same height keeps its glyphs.
void set_font_px(unsigned slot, int pixel_height);
// Metrics of the current slot.
const ChatFontMetrics &chat_font_metrics(void);
// The glyph of the current slot for a code point ("?" for one outside the cache or the font).
const ChatGlyph &glyph(unsigned code_point);
// The cache entry a code point maps to before the "?" fallback, -1 outside both ranges.
int chat_glyph_entry(unsigned code_point);
// The image draw_glyph paints onto.
void chat_set_target(uint32_t *pixels, int width, int height);
void draw_glyph(const ChatGlyph &g, int x, int baseline_y, int colour, int alpha);
// Composites colour at coverage alpha a (1..254) over an ARGB pixel.
uint32_t chat_composite(uint32_t dst, int colour, int a);
// Frees the font and both caches (tests).
void chat_font_reset_for_tests(void);
