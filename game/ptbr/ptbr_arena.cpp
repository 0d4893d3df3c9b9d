// The battle-arena screen: the English arena word and name (sprites) are
// hidden and "Fase" with the Portuguese arena name is placed as new 8 x 8
// sprites, lettered with the 8 x 16 font the game keeps in sprite VRAM.
#include <cstring>

#include "game/ptbr/ptbr_draw.h"
#include "ppu/ppu.h"

namespace ptbr {

namespace {

// Recognises the arena screen by comparing OAM words with fixed layouts, then swaps its English
// sprites for newly lettered ones. arena_screen runs the whole pass: it reads the arena number
// from a sprite, sorts all 128 sprites into hidden, free and in use, has ArenaText letter two
// canvases from the font in VRAM, and looks for a free tile run. Only when the undo log has room
// for everything does it write, with ArenaWriteLine cutting the canvases into sprites.
// s_arena_last carries the number from frame to frame.
const char *const kBattleArenas[14] = {
    nullptr,
    "O cl\xC3\xA1ssico",
    "Zona das esteiras",
    "Esconde-esconde no teto",
    "Dois holofotes",
    "A toda velocidade",
    "Neve e gelo!",
    "Dando a volta",
    "Dirija meu carrinho",
    "Rua sem sa\xC3\xAD" "da",
    "Ops! S\xC3\xB3 bombas!",
    "Ciclos estranhos",
    "Esteiras trai\xC3\xA7oeiras",
    "Trilhos misteriosos",
};
const char kBattleStage[] = "Fase";

constexpr int kArenaWidth = 208;
struct ArenaCanvas {
  uint8_t px[16][kArenaWidth];
};

// Last number read, kept for frames where the screen matches but no number sprite does. It returns
// to 0 when the screen no longer matches.
uint32_t s_arena_last = 0;

// Bit 1 of a sprite's high OAM pair selects the large size, 16 x 16 here.
bool Large(const Ppu *ppu, int s) { return (sprite_high(ppu, s) & 2) != 0; }

bool BattleTitle(const Ppu *ppu) {
  static const uint16_t kTitles[2][9] = {
      {0x2080, 0x2082, 0x2084, 0x2086, 0x2088, 0x208A, 0x208C, 0x208E, 0x20A0},
      {0x22A2, 0x22A4, 0x22A6, 0x22A8, 0x22AA, 0x22AC, 0x22AE, 0x22C0, 0x22C2}};
  for (const auto &title : kTitles) {
    bool match = true;
    // The first nine sprites must stand in a row at y = 19, x = 56, 72 and so on to 184, all
    // large, with the tiles of one title throughout.
    for (int k = 0; k < 9 && match; k++)
      match = sprite_word(ppu, k, 0) == (19 << 8 | (56 + 16 * k)) && sprite_word(ppu, k, 1) == title[k] && Large(ppu, k);
    if (match) return true;
  }
  return false;
}

bool EnglishWord(const Ppu *ppu) {
  static const uint16_t kFirst[3] = {0xAB5A, 0xAB6A, 0xAB7A}, kSecond[3] = {0x24C4, 0x24C6, 0x24C8};
  for (int k = 0; k < 3; k++)
    if (sprite_word(ppu, k, 0) != kFirst[k] || sprite_word(ppu, k, 1) != kSecond[k] || !Large(ppu, k)) return false;
  return true;
}

// The arena shown by the number sprite s (0: none).
uint32_t ArenaNumber(const Ppu *ppu, int s) {
  const uint16_t second = sprite_word(ppu, s, 1);
  if (sprite_word(ppu, s, 0) != 0xAB8A || (second & 0xFE00) != 0x2000 || !Large(ppu, s)) return 0;
  // Tiles 202, 204 and 206 are arenas 1 to 3, 224 to 238 are 4 to 11, and 256 and 258 are 12 and
  // 13. The gaps arise because a large sprite also covers the tile row below its own, 16 numbers
  // on.
  const int t = second & 0x1FF;
  if (t < 202 || (t - 202) % 2) return 0;
  const int k = (t - 202) / 2;
  if (k <= 2) return uint32_t(k + 1);
  if (k >= 11 && k <= 18) return uint32_t(k - 7);
  if (k == 27) return 12;
  if (k == 28) return 13;
  return 0;
}

void SetPixel(uint8_t cell[16][8], int r, int x, uint8_t v) {
  if (r >= 0 && r < 16 && x >= 0 && x < 8) cell[r][x] = v;
}

// Text in the game's sprite font (tiles in sprite VRAM) into a 208 x 16
// canvas; the width in pixels, 0 when a character has no glyph or the text is
// too wide.
int ArenaText(const Ppu *ppu, const char *text, ArenaCanvas *canvas) {
  // Must start empty, because glyph pixels are only stored where the canvas is still 0.
  std::memset(canvas, 0, sizeof *canvas);
  int pen = 0;
  for (const char *p = text; *p;) {
    const uint8_t raw = next_char(p);
    if (raw == ' ') {
      pen += 6;
      continue;
    }
    uint8_t c = raw;
    int accent = kNoAccent;
    if (raw >= 0x80) {
      // Only the lower-case accents and Ç/ç.
      c = native_base(raw, &accent);
      const bool lower = c >= 'a' && c <= 'z';
      if (accent == kNoAccent || (!lower && raw != 0xC7)) return 0;
    }
    uint32_t d;
    // Each character is two tiles, d above d + 1. 'A' starts at 2, 'Z' is 52, 'a' follows at 54
    // and 'z' is 104.
    if (c >= 'A' && c <= 'Z') d = 2u * (c - 64);
    else if (c >= 'a' && c <= 'z') d = 2u * c - 140;
    else if (c == '!') d = 110;
    else if (c == '?') d = 112;
    else if (c == '-') d = 124;
    else return 0;
    // A glyph cell is 8 pixels wide, so 200 is the last pen position that fits it into 208.
    if (pen > 200) return 0;
    uint8_t cell[16][8];
    for (int r = 0; r < 16; r++) {
      const uint32_t at = sprite_tile_word(ppu, d + (r < 8 ? 0 : 1)) + uint32_t(r & 7);
      const uint16_t low = vram(ppu, at), high = vram(ppu, at + 8);
      for (int x = 0; x < 8; x++) {
        const int b = 7 - x;
        // Four-bit tile data: the word at "at" holds planes 0 and 1 in its low and high byte, and
        // the word 8 further on holds planes 2 and 3.
        cell[r][x] = uint8_t((low >> b & 1) | (low >> (b + 8) & 1) << 1 | (high >> b & 1) << 2 | (high >> (b + 8) & 1) << 3);
      }
    }
    // Accent pixels as {row, column} within the 8 x 16 cell.
    static const int kCedillaMarks[][2] = {{14, 3}, {15, 2}}, kTildeMarks[][2] = {{1, 2}, {0, 3}, {1, 4}, {0, 5}},
                     kAcuteMarks[][2] = {{1, 4}, {2, 3}}, kCircMarks[][2] = {{2, 2}, {1, 3}, {2, 4}};
    const int(*marks)[2] = nullptr;
    int count = 0;
    switch (accent) {
      case kCedilla: marks = kCedillaMarks; count = 2; break;
      case kTilde: marks = kTildeMarks; count = 4; break;
      case kAcute: marks = kAcuteMarks; count = 2; break;
      case kCircumflex: marks = kCircMarks; count = 3; break;
      default: break;
    }
    // First a ring of colour 1 around each mark, only on empty pixels so the letter stays whole;
    // then the marks themselves in colour 4 over whatever is there.
    for (int i = 0; i < count; i++)
      for (int dr = -1; dr <= 1; dr++)
        for (int dx = -1; dx <= 1; dx++) {
          const int r = marks[i][0] + dr, x = marks[i][1] + dx;
          if (r >= 0 && r < 16 && x >= 0 && x < 8 && !cell[r][x]) cell[r][x] = 1;
        }
    for (int i = 0; i < count; i++) SetPixel(cell, marks[i][0], marks[i][1], 4);
    // Cells are 8 wide but the pen moves 7 at most, so neighbours overlap; the earlier glyph's
    // pixels win.
    for (int r = 0; r < 16; r++)
      for (int x = 0; x < 8; x++)
        if (pen + x < kArenaWidth && !canvas->px[r][pen + x]) canvas->px[r][pen + x] = cell[r][x];
    // Goes by the base letter, so an accented i advances 4 like a plain one.
    switch (c) {
      case 'l': case 'I': case 'i': pen += 4; break;
      case 'f': case 'r': case 't': case '-': pen += 6; break;
      case '!': pen += 3; break;
      default: pen += 7; break;
    }
  }
  return pen;
}

// Places a rendered line as 8 x 8 sprites: the top half at y, the bottom
// half at y + 8; tiles from *next, sprites from the free list at *cursor.
void ArenaWriteLine(Ppu *ppu, const ArenaCanvas &canvas, int width, int x, int y, uint32_t palette, uint32_t *next,
                    const int *free_list, int *cursor) {
  // Rounds up to whole tiles: the 28 pixels of "Fase" need 4 per half, 8 sprites in all. The
  // caller must have reserved that many tiles and free sprites, as nothing is checked here.
  const int n = (width + 7) / 8;
  for (int half = 0; half < 2; half++)
    for (int i = 0; i < n; i++) {
      // Tile and cursor run on through both halves and back to the caller, so the next line
      // continues where this one stopped.
      const uint32_t h = (*next)++;
      const int s = free_list[(*cursor)++];
      Canvas tile{};
      for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
          const int xx = 8 * i + c;
          tile.px[r][c] = xx < kArenaWidth ? canvas.px[8 * half + r][xx] : 0;
        }
      put_tile(ppu, sprite_tile_word(ppu, h), tile, 0, 0, 4);
      put_oam(ppu, 2 * s, uint16_t(((y + 8 * half) & 0xFF) << 8 | ((x + 8 * i) & 0xFF)));
      put_oam(ppu, 2 * s + 1, uint16_t(palette << 9 | (h & 0x1FF) | 0x2000));
      const int byte = s >> 2, shift = 2 * (s & 3);
      // Clears both high bits, making the sprite small and keeping its x below 256 even if the
      // slot held a large one.
      put_high_oam(ppu, byte, uint8_t(ppu->high_oam[byte] & ~(3 << shift)));
    }
}

}  // namespace

void arena_screen(Ppu *ppu) {
  // Needs sprite sizes 8 x 8 and 16 x 16 with the base at word 0x6000; the bits that place the
  // second tile table are left open.
  if ((ppu->obsel & 0xE7) != 3) return;
  const bool word = EnglishWord(ppu);
  if (!word && !BattleTitle(ppu)) {
    s_arena_last = 0;
    return;
  }
  // Sprite 3 can carry the number only when sprites 0 to 2 are the English word; 12 and 13 are
  // tried otherwise.
  uint32_t h = word ? ArenaNumber(ppu, 3) : 0;
  if (!h) h = ArenaNumber(ppu, 12);
  if (!h) h = ArenaNumber(ppu, 13);
  if (h) s_arena_last = h;
  h = s_arena_last;

  bool hide[128] = {};
  int free_list[128], free_count = 0, hidden = 0;
  bool used[512] = {};
  for (int s = 0; s < 128; s++) {
    const uint16_t first = sprite_word(ppu, s, 0), second = sprite_word(ppu, s, 1);
    const int y = first >> 8, x = first & 0xFF;
    // Only y 224 to 239 counts as hidden, since a sprite further down can wrap round to the top of
    // the picture.
    const bool on_screen = y < 0xE0 || y > 0xEF;
    // The formula ties tile to position: 0x24C4, 0x24C6 and 0x24C8 give x = 90, 106 and 122, the
    // places EnglishWord expects.
    const bool english_word = y == 0xAB && (second == 0x24C4 || second == 0x24C6 || second == 0x24C8) &&
                              x == 8 * int(second) - 75206;
    const bool english_name = on_screen && (second >> 9 & 7) == 1 && !(second & 0x100) && (second & 0xFF) < 128;
    if (english_word || english_name) {
      hide[s] = true;
      hidden++;
      // A sprite to be hidden may be reused at once. Off-screen ones are taken only from 9 up,
      // which leaves out the nine slots BattleTitle matches.
      free_list[free_count++] = s;
    } else if (!on_screen && s >= 9) {
      free_list[free_count++] = s;
    }
    if (on_screen) {
      const int t = second & 0x1FF;
      used[t] = true;
      // A large sprite shows four tiles: t, its right neighbour and the two 16 further on.
      if (Large(ppu, s)) used[(t + 1) & 511] = used[(t + 16) & 511] = used[(t + 17) & 511] = true;
    }
  }

  ArenaCanvas name, stage;
  const int f = ArenaText(ppu, kBattleStage, &stage);
  // The range check keeps out index 0, which has no name, and any overrun of the table.
  const int l = h >= 1 && h <= 13 ? ArenaText(ppu, kBattleArenas[h], &name) : 0;
  const int columns = (l + 7) / 8 + (f + 7) / 8;
  // Two halves per column: 28 pixels of "Fase" and a 60-pixel name make 4 + 8 columns, so 24 tiles
  // and as many sprites.
  const int n = 2 * (h ? columns : (f + 7) / 8);
  uint32_t q = 0;
  if (h && l && columns >= 1 && columns <= 120 && free_count >= n)
    for (uint32_t start = 256; start + uint32_t(n) + 1 < 497 && !q; start++) {
      bool clear = true;
      for (int i = 0; i < n && clear; i++) clear = !used[start + uint32_t(i)];
      if (clear) q = start;
    }
  // Hidden sprites, then per placed sprite its tile and three OAM entries.
  if (16 * n + hidden + (q ? 3 * n : 0) > log_free()) return;
  if (!hidden && !q) return;
  // Must come before the new sprites are placed: their slots may be among the hidden ones, and
  // hiding afterwards would move them off the screen again.
  for (int s = 0; s < 128; s++)
    if (hide[s]) put_oam(ppu, 2 * s, uint16_t(224 << 8 | (sprite_word(ppu, s, 0) & 0xFF)));
  if (q) {
    uint32_t next = q;
    int cursor = 0;
    ArenaWriteLine(ppu, stage, f, 104, 171, 2, &next, free_list, &cursor);
    // Centres the name: 60 pixels start at x = 98.
    ArenaWriteLine(ppu, name, l, (256 - l) / 2, 195, 1, &next, free_list, &cursor);
    ppu->vram_writes++;
  }
  ppu->oam_writes++;
}

void reset_arena() { s_arena_last = 0; }

}  // namespace ptbr
