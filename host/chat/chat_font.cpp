/*
 * Loads one font file, renders its glyphs on first use and paints them onto a borrowed image. All
 * state sits in g_font: the loader replaces the file and empties both caches, set_font_px picks a
 * cache and its scale, glyph fills entries in it, and draw_glyph blends their coverage into the
 * target. After a load, set_font_px must run before glyphs are fetched, because an emptied cache
 * has scale 0. A glyph reference holds its contents until its slot is cleared by a new height, a
 * load or a reset.
 */
#include "host/chat/chat_font.h"

#include <stb/stb_truetype.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct GlyphCache {
  ChatGlyph entries[kChatGlyphEntries];
  ChatFontMetrics m;
};

// The loaded font, its two glyph caches and the image being drawn into.
struct ChatFontState {
  std::vector<unsigned char> data;  // the file; info points into it
  stbtt_fontinfo info{};
  bool ok = false;
  GlyphCache caches[2] = {};
  int slot = 0;  // the cache in use
  uint32_t *target = nullptr;
  int target_w = 0, target_h = 0;
};

ChatFontState g_font;

GlyphCache &Cache() { return g_font.caches[g_font.slot]; }

// Zeroing also sets pixel_height to 0, so the next set_font_px with a real height does not take
// its early return.
void ClearSlot(GlyphCache &c) {
  for (ChatGlyph &g : c.entries) std::free(g.bitmap);
  std::memset(&c, 0, sizeof c);
}

uint32_t Be32(const unsigned char *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t Be16(const unsigned char *p) { return (uint16_t)(p[0] << 8 | p[1]); }

// stb_truetype trusts the offsets inside a font, so before it sees one the
// table directory must lie inside the file and name the tables it reads.
bool DirectoryInBounds(const std::vector<unsigned char> &d, uint32_t off, const char **why) {
  const size_t n = d.size();
  if ((size_t)off + 12 > n) return *why = "truncated header", false;
  const unsigned char *p = d.data() + off;
  const uint32_t tag = Be32(p);
  if (tag != 0x00010000 && tag != 0x74727565 /* true */ && tag != 0x4F54544F /* OTTO */)
    return *why = "not a TrueType or OpenType font", false;
  const uint32_t tables = Be16(p + 4);
  // The directory is a 12-byte header and 16 bytes for each table, so 10 tables need 172 bytes
  // from off.
  if ((size_t)off + 12 + 16 * (size_t)tables > n) return *why = "truncated table directory", false;
  int need = 0;
  for (uint32_t i = 0; i < tables; ++i) {
    const unsigned char *r = p + 12 + 16 * i;
    // Both values are 32-bit in the file; adding them as 64-bit keeps a huge offset plus length
    // from wrapping to a small, accepted sum.
    const uint64_t start = Be32(r + 8), len = Be32(r + 12);
    if (start + len > n) return *why = "a table lies past the end of the file", false;
    static const char *kNeeded[] = {"cmap", "head", "hhea", "hmtx", "maxp"};
    for (const char *t : kNeeded)
      if (std::memcmp(r, t, 4) == 0) ++need;
  }
  if (need < 5) return *why = "required tables missing", false;
  return true;
}

}  // namespace

extern "C" int host_chat_load_font(const char *path) {
  if (!path || !*path) return 0;
  FILE *f = std::fopen(path, "rb");
  if (!f) return 0;
  const char *why = nullptr;
  std::vector<unsigned char> data;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < 1 || size > kChatFontMaxBytes || std::fseek(f, 0, SEEK_SET) != 0) {
    why = size == 0 ? "empty file" : "size outside 1 byte to 32 MiB";
  } else {
    data.resize((size_t)size);
    if (std::fread(data.data(), 1, data.size(), f) != data.size()) why = "read failed";
  }
  std::fclose(f);
  // Parsing works on local data and info, so a refused file leaves the loaded font and its caches
  // untouched.
  stbtt_fontinfo info{};
  if (!why) {
    const int off = stbtt_GetFontOffsetForIndex(data.data(), 0);
    if (off < 0 || !DirectoryInBounds(data, (uint32_t)off, &why)) {
      if (!why) why = "no font in the file";
    } else if (!stbtt_InitFont(&info, data.data(), off)) {
      why = "required tables or a Unicode character map missing";
    }
  }
  if (why) {
    std::fprintf(stderr, "chat: font %s refused: %s\n", path, why);
    return 0;
  }
  // Cached bitmaps and metrics come from the old font and must go with it.
  ClearSlot(g_font.caches[0]);
  ClearSlot(g_font.caches[1]);
  g_font.data.swap(data);  // the buffer itself stays put, so info's pointers into it hold
  g_font.info = info;
  g_font.ok = true;
  return 1;
}

extern "C" int host_chat_font_loaded(void) { return g_font.ok; }

void set_font_px(unsigned slot, int pixel_height) {
  g_font.slot = slot & 1;
  // The slot is switched before this return, so alternating between two slots with fixed heights
  // keeps both caches.
  if (Cache().m.pixel_height == pixel_height) return;
  ClearSlot(Cache());
  Cache().m.pixel_height = pixel_height;
  // Without a font the height is kept but the scale stays 0. Loading one clears the slot, so the
  // next call measures it.
  if (!g_font.ok) return;
  int asc = 0, desc = 0, gap = 0;
  stbtt_GetFontVMetrics(&g_font.info, &asc, &desc, &gap);
  // The scale makes ascent plus descent fill the height: with asc 1600, desc -400 and height 20 it
  // is 0.01, giving ascent 16 and descent 4.
  Cache().m.scale = asc - desc != 0 ? (float)pixel_height / (float)(asc - desc) : 0.f;
  Cache().m.ascent = (int)std::lround(asc * Cache().m.scale);
  Cache().m.descent = (int)std::lround(-desc * Cache().m.scale);
}

const ChatFontMetrics &chat_font_metrics(void) { return Cache().m; }

int chat_glyph_entry(unsigned cp) {
  if (cp >= 0x20 && cp <= 0xFF) return (int)cp - 32;
  // The first range fills entries 0 to 223, and this one continues with 224 to 247, as 0x2010 is
  // 8208.
  if (cp >= 0x2010 && cp <= 0x2027) return (int)cp - 7984;
  return -1;
}

const ChatGlyph &glyph(unsigned cp) {
  static const ChatGlyph kNone{};
  if (!g_font.ok) return kNone;
  int entry = chat_glyph_entry(cp);
  int index = entry >= 0 ? stbtt_FindGlyphIndex(&g_font.info, (int)cp) : 0;
  // Index 0 means the font lacks the character. Space is exempt, so it never shows as "?".
  // Replaced characters share the entry of "?", which is rendered once for each slot.
  if (entry < 0 || (index == 0 && cp != ' ')) {
    entry = '?' - 32;
    cp = '?';
    index = stbtt_FindGlyphIndex(&g_font.info, '?');
  }
  ChatGlyph &g = Cache().entries[entry];
  if (g.ready) return g;
  const float s = Cache().m.scale;
  int adv = 0, lsb = 0;
  stbtt_GetGlyphHMetrics(&g_font.info, index, &adv, &lsb);
  g.advance = adv * s;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetGlyphBitmapBox(&g_font.info, index, s, s, &x0, &y0, &x1, &y1);
  g.width = x1 - x0;
  g.height = y1 - y0;
  g.x_offset = x0;
  g.y_offset = y0;
  g.bitmap = nullptr;
  // A space has an empty box and gets no bitmap. If the allocation fails the bitmap stays null
  // too; draw_glyph skips both, and the advance still holds.
  if (g.width > 0 && g.height > 0) {
    g.bitmap = static_cast<uint8_t *>(std::calloc((size_t)g.width * g.height, 1));
    if (g.bitmap) stbtt_MakeGlyphBitmap(&g_font.info, g.bitmap, g.width, g.height, g.width, s, s, index);
  }
  g.ready = 1;
  return g;
}

// The pixels stay the caller's and must outlive any drawing; null turns drawing off.
void chat_set_target(uint32_t *pixels, int width, int height) {
  g_font.target = pixels;
  g_font.target_w = width;
  g_font.target_h = height;
}

uint32_t chat_composite(uint32_t dst, int colour, int a) {
  const uint32_t da = dst >> 24;
  // Multiplying by 32897 and shifting by 23 divides by 255. Over an opaque pixel with a = 128, r
  // is 255 * 127 / 255 = 127 and oa is 255, so white over black gives 128.
  const uint32_t r = (da * (255u - a) * 32897u) >> 23;
  const uint32_t oa = a + r;
  uint32_t out = oa << 24;
  for (int sh = 0; sh <= 16; sh += 8) {
    const uint32_t c = (colour >> sh) & 0xFF, o = (dst >> sh) & 0xFF;
    // Dividing by oa keeps the colour unpremultiplied; oa is at least a, so a must not be 0.
    out |= ((c * a + o * r) / oa) << sh;
  }
  return out;
}

void draw_glyph(const ChatGlyph &g, int x, int baseline_y, int colour, int alpha) {
  if (!g.bitmap || g.height == 0 || !g_font.target) return;
  colour &= 0xFFFFFF;
  for (int row = 0; row < g.height; ++row) {
    const int ty = baseline_y + g.y_offset + row;
    if (ty < 0 || ty >= g_font.target_h) continue;
    for (int col = 0; col < g.width; ++col) {
      const int tx = x + g.x_offset + col;
      if (tx < 0 || tx >= g_font.target_w) continue;
      const int c = g.bitmap[row * g.width + col];
      // Products up to 254 would divide to 0: with alpha 128, coverage 1 is skipped and coverage 2
      // gives a = 1.
      if (c == 0 || alpha * c <= 254) continue;
      const int a = alpha * c / 255;
      uint32_t &px = g_font.target[(size_t)ty * g_font.target_w + tx];
      // An opaque result hides the old pixel, and a fully transparent pixel has no colour worth
      // mixing, so both cases are written directly.
      if (a >= 255 || (px >> 24) == 0) px = (uint32_t)(a < 255 ? a : 255) << 24 | (uint32_t)colour;
      else px = chat_composite(px, colour, a);
    }
  }
}

void chat_font_reset_for_tests(void) {
  // The caches hold raw pointers that the assignment below would overwrite without freeing.
  ClearSlot(g_font.caches[0]);
  ClearSlot(g_font.caches[1]);
  g_font = ChatFontState{};
}
