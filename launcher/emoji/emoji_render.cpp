// The colour back end: the colour emoji font (a bitmap strike of colour
// glyphs) opened with FreeType, the sequence shaped with HarfBuzz so that ZWJ
// sequences, flags, keycaps and skin tones become their single glyphs, the
// glyphs composited at the strike's size and area-averaged down to the height
// asked for. The font is opened at the first use and kept for the process.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "launcher/emoji/emoji.h"

namespace {

constexpr const char *kSystemFont = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
constexpr int kMaxSide = 1024;        // the largest image drawn
constexpr int kMaxCanvasW = 16384;    // the composited strike-size canvas

struct Backend {
  bool tried = false, ok = false;
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  hb_font_t *font = nullptr;
  std::string path = kSystemFont;
};
Backend g;

bool g_probed = false, g_backend = false;

void close_font() {
  if (g.font) hb_font_destroy(g.font);
  if (g.face) FT_Done_Face(g.face);
  if (g.lib) FT_Done_FreeType(g.lib);
  g.font = nullptr, g.face = nullptr, g.lib = nullptr;
  g.tried = g.ok = false;
}

// Keeps the failure: a font that did not open is not tried again until the path changes.
bool give_up() {
  close_font();
  g.tried = true;
  return false;
}

bool open_font() {
  if (g.tried) return g.ok;
  g.tried = true;
  if (FT_Init_FreeType(&g.lib) != 0) return give_up();
  if (FT_New_Face(g.lib, g.path.c_str(), 0, &g.face) != 0 || !FT_HAS_COLOR(g.face)) return give_up();
  // A bitmap colour font has fixed strikes: take the largest; an outline colour font is set to 128 pixels.
  if (g.face->num_fixed_sizes > 0) {
    int best = 0;
    for (int i = 1; i < g.face->num_fixed_sizes; ++i)
      if (g.face->available_sizes[i].height > g.face->available_sizes[best].height) best = i;
    if (FT_Select_Size(g.face, best) != 0) return give_up();
  } else if (FT_Set_Pixel_Sizes(g.face, 0, 128) != 0) {
    return give_up();
  }
  g.font = hb_ft_font_create_referenced(g.face);
  hb_ft_font_set_load_flags(g.font, FT_LOAD_COLOR);
  g.ok = true;
  return true;
}

// Draws one loaded glyph (premultiplied BGRA, or an 8-bit coverage mask in
// white) over the premultiplied RGBA canvas with its origin at (ox, oy).
void composite(const FT_Bitmap &bm, int left, int top, std::vector<uint8_t> &canvas, int cw, int ch) {
  for (unsigned y = 0; y < bm.rows; ++y) {
    const int dy = top + int(y);
    if (dy < 0 || dy >= ch) continue;
    const uint8_t *row = bm.buffer + ptrdiff_t(y) * bm.pitch;
    for (unsigned x = 0; x < bm.width; ++x) {
      const int dx = left + int(x);
      if (dx < 0 || dx >= cw) continue;
      uint8_t r, gr, b, a;
      if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
        b = row[x * 4], gr = row[x * 4 + 1], r = row[x * 4 + 2], a = row[x * 4 + 3];
      } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
        r = gr = b = a = row[x];
      } else {
        continue;
      }
      uint8_t *d = &canvas[(size_t(dy) * cw + dx) * 4];
      const int inv = 255 - a;
      d[0] = uint8_t(r + d[0] * inv / 255);
      d[1] = uint8_t(gr + d[1] * inv / 255);
      d[2] = uint8_t(b + d[2] * inv / 255);
      d[3] = uint8_t(a + d[3] * inv / 255);
    }
  }
}

struct HbBuffer {
  hb_buffer_t *b = hb_buffer_create();
  ~HbBuffer() { hb_buffer_destroy(b); }
};

}  // namespace

extern "C" {

void recomp_emoji_set_font_path(const char *path) {
  close_font();
  g.path = (path && path[0]) ? path : kSystemFont;
  g_probed = g_backend = false;
}

const char *recomp_emoji_freetype_name(void) { return open_font() ? "freetype" : "none"; }

int recomp_emoji_render_freetype(const char *text, size_t length, int px, RecompEmojiImage *out) {
  if (!out) return 0;
  *out = RecompEmojiImage{};
  if (!text || length == 0 || px <= 0 || px > kMaxSide || length > 4096 || !open_font()) return 0;
  HbBuffer buf;
  hb_buffer_add_utf8(buf.b, text, static_cast<int>(length), 0, static_cast<int>(length));
  hb_buffer_guess_segment_properties(buf.b);
  hb_shape(g.font, buf.b, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf.b, &n);
  const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buf.b, &n);
  if (n == 0) return 0;
  int64_t advance = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (info[i].codepoint == 0) return 0;  // the font has no glyph for a piece: leave it to the text fonts
    advance += pos[i].x_advance;
  }
  const FT_Size_Metrics &sm = g.face->size->metrics;
  const int ascent = static_cast<int>(sm.ascender >> 6);
  const int ch = static_cast<int>((sm.ascender - sm.descender) >> 6);
  const int cw = static_cast<int>((advance + 63) >> 6);
  if (ch <= 0 || cw <= 0 || cw > kMaxCanvasW) return 0;
  const int w = static_cast<int>(double(px) * cw / ch + 0.5);
  if (w < 1 || w > kMaxSide) return 0;
  std::vector<uint8_t> canvas(size_t(cw) * ch * 4, 0);
  int64_t pen = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (FT_Load_Glyph(g.face, info[i].codepoint, FT_LOAD_COLOR) != 0) return 0;
    FT_GlyphSlot slot = g.face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return 0;
    const int ox = static_cast<int>((pen + pos[i].x_offset) >> 6);
    const int oy = ascent - static_cast<int>(pos[i].y_offset >> 6);
    composite(slot->bitmap, ox + slot->bitmap_left, oy - slot->bitmap_top, canvas, cw, ch);
    pen += pos[i].x_advance;
  }
  // Back to straight alpha for the resampler and the caller.
  for (size_t i = 0; i < canvas.size(); i += 4) {
    const int a = canvas[i + 3];
    if (a == 0 || a == 255) continue;
    for (int k = 0; k < 3; ++k) canvas[i + k] = uint8_t(std::min(255, canvas[i + k] * 255 / a));
  }
  uint8_t *pixels = new (std::nothrow) uint8_t[size_t(w) * px * 4];
  if (!pixels) return 0;
  emoji_area_average(canvas.data(), cw, ch, size_t(cw) * 4, pixels, w, px);
  *out = RecompEmojiImage{w, px, pixels};
  return 1;
}

int recomp_emoji_backend_available(void) {
  if (!g_probed) {
    g_probed = true;
    RecompEmojiImage probe{};
    g_backend = recomp_emoji_render_freetype("\xF0\x9F\x98\x80", 4, 16, &probe) == 1;
    recomp_emoji_free(&probe);
  }
  return g_backend ? 1 : 0;
}

const char *recomp_emoji_backend_name(void) { return recomp_emoji_backend_available() ? "freetype" : "none"; }

int recomp_emoji_render(const char *text, size_t length, int px, RecompEmojiImage *out) {
  if (!out) return 0;
  *out = RecompEmojiImage{};
  if (!text || length == 0 || px <= 0) return 0;
  char a = 0, b = 0;
  if (recomp_emoji_flags_code(text, length, &a, &b) && recomp_emoji_flags_has(a, b))
    return recomp_emoji_flags_render(a, b, px, out);
  return recomp_emoji_backend_available() ? recomp_emoji_render_freetype(text, length, px, out) : 0;
}

}  // extern "C"
