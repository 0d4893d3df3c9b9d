/*
 * Lets ImGui text show colour emoji by swapping each sequence for a single code point whose glyph
 * is a picture. emoji_display makes the swap and creates sprites as it meets new sequences,
 * emoji_restore turns the code points back into the sequences, and the input callback uses both
 * while a field is edited. The sprite table links them with the font loader, which draws a glyph
 * from the sprite its code point indexes. A pixel size must be set before any sequence is swapped,
 * and the loader must be merged into the atlas for the glyphs to appear.
 */
#include "launcher/launcher_emoji_text.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/emoji/emoji.h"

namespace {

// The text and code point stay for the life of the entry, while the size and RGBA pixels belong to
// the current pixel size. ready is true only while those pixels are present.
struct EmojiSprite {
  std::string text;
  uint32_t codepoint = 0;
  int32_t w = 0, h = 0;
  std::vector<uint8_t> pixels;
  bool ready = false;
};

std::vector<EmojiSprite> g_emoji_sprites;  // never shrinks while the launcher runs: an index is a code point
// Maps the bytes of a sequence to its index in g_emoji_sprites, including sequences that could not
// be drawn.
std::unordered_map<std::string, size_t> g_emoji_lookup;
int g_emoji_px = 0;
size_t g_emoji_sprite_bytes = 0;
// Raised when a new sprite is drawn or the pixel size changes, and lowered by
// emoji_sprites_take_dirty.
bool g_emoji_atlas_dirty = false;

// Checked before a sprite is drawn, so the total can pass the limit by the last sprite admitted.
bool within_budget() { return g_emoji_sprite_bytes <= kEmojiMaxSpriteBytes; }

// Adds to the byte total without taking anything off, so it must be called only for a sprite whose
// old pixels are no longer counted. On failure the sprite stays not ready and the total is
// unchanged.
bool draw_sprite(EmojiSprite &s, int px) {
  RecompEmojiImage img{};
  if (!recomp_emoji_render(s.text.data(), s.text.size(), px, &img)) return false;
  s.w = img.w, s.h = img.h;
  s.pixels.assign(img.pixels, img.pixels + size_t(img.w) * img.h * 4);
  recomp_emoji_free(&img);
  s.ready = true;
  g_emoji_sprite_bytes += s.pixels.size();
  return true;
}

// The sprite code point for a sequence, 0 when it stays text.
uint32_t sprite_for(const char *seq, size_t len) {
  if (g_emoji_px <= 0) return 0;
  std::string key(seq, len);
  auto it = g_emoji_lookup.find(key);
  // A sequence that failed at this size is answered from the table and not drawn again on each
  // call.
  if (it != g_emoji_lookup.end()) {
    const EmojiSprite &s = g_emoji_sprites[it->second];
    return s.ready ? s.codepoint : 0;
  }
  // Past either limit a new sequence stays text and gets no entry, so it can still be added if a
  // later size change brings the total back within budget.
  if (g_emoji_sprites.size() >= kEmojiMaxSprites || !within_budget()) return 0;
  const size_t index = g_emoji_sprites.size();
  EmojiSprite s;
  s.text = key;
  s.codepoint = kEmojiFirstCodepoint + static_cast<uint32_t>(index);
  if (draw_sprite(s, g_emoji_px)) g_emoji_atlas_dirty = true;
  g_emoji_sprites.push_back(std::move(s));
  g_emoji_lookup.emplace(std::move(key), index);  // kept even when drawing failed: tried again at the next size
  // Reads the stored entry because s has been moved from.
  return g_emoji_sprites[index].ready ? g_emoji_sprites[index].codepoint : 0;
}

// The lower bound is tested first, since the unsigned subtraction would wrap for a smaller code
// point. The pointer is good only until the table next grows or is reset.
const EmojiSprite *sprite_of(uint32_t cp) {
  if (cp < kEmojiFirstCodepoint || cp - kEmojiFirstCodepoint >= g_emoji_sprites.size()) return nullptr;
  return &g_emoji_sprites[cp - kEmojiFirstCodepoint];
}

// Appends as much of [p, p + n) as fits before the terminator; true when all of it did.
bool append(char *out, size_t size, size_t *o, const char *p, size_t n) {
  // One byte is kept for the terminator, so size must be at least 1 and *o at most size - 1.
  const size_t room = size - 1 - *o;
  const size_t take = std::min(room, n);
  std::memcpy(out + *o, p, take);
  *o += take;
  return take == n;
}

// ---- The glyph source: sprite code points drawn at whatever size a font is baked at.

bool loader_contains(ImFontAtlas *, ImFontConfig *, ImWchar cp) {
  const EmojiSprite *s = sprite_of(cp);
  return s && s->ready;
}

// Works in two ways: with out_advance_x set it reports only the width and packs nothing, otherwise
// it fills in the glyph and copies its pixels into the atlas.
bool loader_load_glyph(ImFontAtlas *atlas, ImFontConfig *src, ImFontBaked *baked, void *, ImWchar cp,
                       ImFontGlyph *out_glyph, float *out_advance_x) {
  const EmojiSprite *s = sprite_of(cp);
  if (!s || !s->ready) return false;
  // Turns the font's size into real pixels. Size 20 at density 2 gives px 40; a 40 by 40 sprite is
  // then used as it is, with an advance of 41 / 2 = 20.5.
  const float density = src->RasterizerDensity * baked->RasterizerDensity;
  const int px = std::max(1, static_cast<int>(std::lround(baked->Size * density)));
  // The sprite itself at its own size, else the sequence drawn afresh at this one.
  RecompEmojiImage fresh{};
  const uint8_t *pixels = s->pixels.data();
  int w = s->w, h = s->h;
  if (px != s->h) {
    if (!recomp_emoji_render(s->text.data(), s->text.size(), px, &fresh)) return false;
    pixels = fresh.pixels, w = fresh.w, h = fresh.h;
  }
  // The extra pixel leaves a gap between neighbouring emoji.
  const float advance = (w + 1) / density;
  bool ok = true;
  if (out_advance_x) {
    *out_advance_x = advance;
  } else {
    out_glyph->Codepoint = cp;
    out_glyph->AdvanceX = advance;
    const ImFontAtlasRectId id = ImFontAtlasPackAddRect(atlas, w, h);
    // When the atlas has no room the function still runs on to the end, so a freshly drawn image
    // is released.
    if (id == ImFontAtlasRectId_Invalid) {
      ok = false;
    } else {
      ImTextureRect *r = ImFontAtlasPackGetRect(atlas, id);
      const float gw = w / density, gh = h / density;
      out_glyph->X0 = 0;
      // Centres the picture in the line height and rounds down to a whole unit: size 20 with a
      // height of 16 gives 2.
      out_glyph->Y0 = std::floor((baked->Size - gh) * 0.5f);
      out_glyph->X1 = gw;
      out_glyph->Y1 = out_glyph->Y0 + gh;
      out_glyph->Visible = true;
      // Keeps the picture's own colours; without it ImGui would tint the glyph with the text
      // colour.
      out_glyph->Colored = true;
      out_glyph->PackId = id;
      ImFontAtlasBakedSetFontGlyphBitmap(atlas, baked, src, out_glyph, r, pixels, ImTextureFormat_RGBA32, w * 4);
    }
  }
  recomp_emoji_free(&fresh);
  return ok;
}

bool loader_yes(ImFontAtlas *) { return true; }
void loader_none(ImFontAtlas *) {}
bool loader_src_init(ImFontAtlas *, ImFontConfig *) { return true; }
void loader_src_destroy(ImFontAtlas *, ImFontConfig *) {}
bool loader_baked_init(ImFontAtlas *, ImFontConfig *, ImFontBaked *, void *) { return true; }
void loader_baked_destroy(ImFontAtlas *, ImFontConfig *, ImFontBaked *, void *) {}

// The static object lives as long as the process, as it must, because font configurations keep a
// pointer to it.
const ImFontLoader &loader() {
  static const ImFontLoader l = [] {
    ImFontLoader x;
    x.Name = "emoji sprites";
    x.LoaderInit = loader_yes;
    x.LoaderShutdown = loader_none;
    x.FontSrcInit = loader_src_init;
    x.FontSrcDestroy = loader_src_destroy;
    x.FontSrcContainsGlyph = loader_contains;
    x.FontBakedInit = loader_baked_init;
    x.FontBakedDestroy = loader_baked_destroy;
    x.FontBakedLoadGlyph = loader_load_glyph;
    return x;
  }();
  return l;
}

}  // namespace

// Text between sequences is copied unchanged, and so is a sequence without a sprite. An 11-byte
// joined pair becomes 4 bytes. out must not be text itself, as it is emptied before text is read.
void emoji_display(const char *text, char *out, size_t out_size) {
  if (!out || out_size == 0) return;
  out[0] = 0;
  if (!text) return;
  const size_t len = std::strlen(text);
  size_t pos = 0, o = 0;
  while (pos < len && o + 1 < out_size) {
    size_t s = 0, l = 0;
    if (!recomp_emoji_scan(text, len, pos, &s, &l)) {
      append(out, out_size, &o, text + pos, len - pos);
      break;
    }
    if (!append(out, out_size, &o, text + pos, s - pos)) break;
    if (const uint32_t cp = sprite_for(text + s, l)) {
      if (o + 4 > out_size - 1) break;  // a code point is never cut
      // Writes the four-byte UTF-8 form, which is right only from U+10000 up, so the sprite code
      // points must start there; emoji_restore relies on the same length.
      out[o++] = static_cast<char>(0xF0 | (cp >> 18));
      out[o++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (!append(out, out_size, &o, text + s, l)) {
      break;
    }
    pos = s + l;
  }
  out[o] = 0;
}

// The result can be longer than the input, since 4 bytes may grow back into a long sequence. When
// a piece does not fit, copying stops before it, so a sequence is not cut in half.
void emoji_restore(const char *text, char *out, size_t out_size) {
  if (!out || out_size == 0) return;
  out[0] = 0;
  if (!text) return;
  const size_t len = std::strlen(text);
  size_t pos = 0, o = 0;
  while (pos < len) {
    const auto lead = static_cast<uint8_t>(text[pos]);
    size_t n = 1;
    if ((lead & 0xE0) == 0xC0) n = 2;
    else if ((lead & 0xF0) == 0xE0) n = 3;
    else if ((lead & 0xF8) == 0xF0) n = 4;
    // A character cut off by the end of the text is copied byte by byte.
    if (pos + n > len) n = 1;
    const char *piece = text + pos;
    size_t piece_len = n;
    if (n == 4) {
      size_t used = 0;
      const uint32_t cp = emoji_utf8_decode(reinterpret_cast<const uint8_t *>(piece), 4, &used);
      // A malformed piece decodes with used 1 and is copied as it stands. A sprite that is not
      // ready is still restored, because its text is kept.
      if (const EmojiSprite *s = (used == 4) ? sprite_of(cp) : nullptr) piece = s->text.data(), piece_len = s->text.size();
    }
    if (o + piece_len > out_size - 1) break;
    std::memcpy(out + o, piece, piece_len);
    o += piece_len;
    pos += n;
  }
  out[o] = 0;
}

// Restores the whole field before converting it again, so a skin tone or joiner typed after an
// existing sprite can merge with it into one new sequence.
int emoji_input_callback(ImGuiInputTextCallbackData *data) {
  if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
  char restored[1024], shown[1024];
  emoji_restore(data->Buf, restored, sizeof restored);
  emoji_display(restored, shown, sizeof shown);
  const size_t shown_len = std::strlen(shown);
  // Leaves the field alone when nothing would change, or when the result and its terminator would
  // not fit.
  if (std::strcmp(shown, data->Buf) == 0 || shown_len >= static_cast<size_t>(data->BufSize)) return 0;
  // Where the cursor goes: the converted length of the text before it.
  const int cursor = std::clamp(data->CursorPos, 0, std::min(data->BufTextLen, 1023));
  char prefix[1024], prefix_restored[1024], prefix_shown[1024];
  std::memcpy(prefix, data->Buf, size_t(cursor));
  prefix[cursor] = 0;
  emoji_restore(prefix, prefix_restored, sizeof prefix_restored);
  emoji_display(prefix_restored, prefix_shown, sizeof prefix_shown);
  // With "a" and an 11-byte sequence before the cursor, position 12 becomes 1 + 4 = 5. The limit
  // matters because the prefix, converted alone, may come out differently from the same part of
  // the whole text.
  const int at = static_cast<int>(std::min(std::strlen(prefix_shown), shown_len));
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, shown);
  // Set last, because deleting and inserting move the cursor themselves.
  data->CursorPos = data->SelectionStart = data->SelectionEnd = at;
  return 0;
}

// Redraws the sprites in index order until the budget is passed; later ones stay not ready. Code
// points do not change, so text already converted remains valid. A size of 0 or less drops all
// pixels.
void emoji_sprites_set_pixel_size(int px) {
  if (px == g_emoji_px) return;
  g_emoji_px = px;
  g_emoji_sprite_bytes = 0;
  for (EmojiSprite &s : g_emoji_sprites) {
    s.ready = false;
    s.w = s.h = 0;
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<uint8_t>().swap(s.pixels);
    if (px > 0 && within_budget()) draw_sprite(s, px);
  }
  g_emoji_atlas_dirty = true;
}

const ImFontLoader *emoji_sprites_font_loader(void) { return &loader(); }

void emoji_sprites_add_to_font(ImFontAtlas *atlas, float font_size) {
  // Merge mode adds to a font already in the atlas, so there must be one.
  if (!atlas || atlas->Fonts.Size == 0) return;
  // Static because ImGui keeps the pointer to the ranges; the final 0 ends the list. ImWchar must
  // be 32 bits wide to hold these code points.
  static const ImWchar kRange[] = {static_cast<ImWchar>(kEmojiFirstCodepoint),
                                   static_cast<ImWchar>(kEmojiFirstCodepoint + kEmojiMaxSprites - 1), 0};
  ImFontConfig cfg;
  cfg.MergeMode = true;
  cfg.FontLoader = &loader();
  cfg.FontDataOwnedByAtlas = true;  // no font file behind this source
  cfg.GlyphRanges = kRange;
  cfg.SizePixels = font_size;
  std::snprintf(cfg.Name, sizeof cfg.Name, "%s", "emoji sprites");
  atlas->AddFont(&cfg);
}

// Reading clears the flag, so a single caller should own the atlas update.
bool emoji_sprites_take_dirty(void) {
  const bool d = g_emoji_atlas_dirty;
  g_emoji_atlas_dirty = false;
  return d;
}

size_t emoji_sprite_count(void) { return g_emoji_sprites.size(); }
size_t emoji_sprite_bytes(void) { return g_emoji_sprite_bytes; }
int emoji_sprite_pixel_size(void) { return g_emoji_px; }

const char *emoji_sprite_text(uint32_t cp) {
  const EmojiSprite *s = sprite_of(cp);
  return s ? s->text.c_str() : nullptr;
}

bool emoji_sprite_ready(uint32_t cp) {
  const EmojiSprite *s = sprite_of(cp);
  return s && s->ready;
}

// Indexes start again from 0, so text converted earlier must be restored first or its code points
// will find nothing, or another sequence. A pixel size has to be set again before new sprites are
// made.
void emoji_sprites_reset(void) {
  g_emoji_sprites.clear();
  g_emoji_lookup.clear();
  g_emoji_px = 0;
  g_emoji_sprite_bytes = 0;
  g_emoji_atlas_dirty = false;
}
