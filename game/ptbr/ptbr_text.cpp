/*
 * Turns one line of text into a small picture of colour indices, in two stages. render_text takes
 * characters one at a time through next_char, has WhiteGlyph, LargeGlyph or native_small draw each
 * into a Cell, and merges the cells into a wide LineBuffer. It then squeezes that line to the
 * field's width and translates the font's colours into those the style asks for. Without a ROM
 * image it hands the request to render_authored, which native_small also uses for characters it
 * does not take from the ROM. Finished large letters are kept in s_blue, so CheckLargeCache has to
 * run before the first LargeGlyph of a text.
 */
#include "game/ptbr/ptbr_text.h"

#include <algorithm>
#include <cstring>

#include "game/menu_font.h"
#include "game/ptbr/ptbr_fonts.h"
#include "runtime/cart/cart.h"
#include "runtime/console/snes.h"
#include "runtime/translated/translated_program.h"

namespace ptbr {

namespace {

// Lines are laid out at their natural width and squeezed later, so this is far wider than a
// canvas. At 8 pixels a character 126 characters fit; the next cell would end at 1032 and
// render_text gives up.
constexpr int kLineWidth = 1024;

struct LineBuffer {
  uint8_t px[kCellHeight][kLineWidth];
};

// A pixel of an 8 x 8 tile in the ROM: 2 or 4 bits, leftmost pixel in bit 7.
uint8_t TilePixel(const RomView &rom, uint32_t offset, int row, int x, int bits) {
  const int bit = 7 - x;
  // Planes 0 and 1 sit side by side in the row's two bytes; planes 2 and 3 follow 16 bytes later.
  // A pixel set in both of the first two bytes reads as 3.
  uint8_t v = uint8_t((rom.at(offset + 2 * row) >> bit & 1) | (rom.at(offset + 2 * row + 1) >> bit & 1) << 1);
  if (bits == 4)
    v |= uint8_t((rom.at(offset + 16 + 2 * row) >> bit & 1) << 2 | (rom.at(offset + 17 + 2 * row) >> bit & 1) << 3);
  return v;
}

// The halves of a glyph are separate tiles: the top one fills rows 0 to 7, the bottom one rows 8
// to 15. Columns 8 and up are not written, so the caller must clear the cell first.
void CopyTiles(const RomView &rom, const SmallEntry &e, int bits, Cell *cell) {
  for (int r = 0; r < 16; r++)
    for (int x = 0; x < 8; x++) cell->px[r][x] = TilePixel(rom, r < 8 ? e.top : e.bottom, r & 7, x, bits);
}

// Clips silently, so accents and outlines may be placed without checking whether they reach past
// the cell.
void Set(Cell *cell, int r, int x, uint8_t v) {
  if (r >= 0 && r < kCellHeight && x >= 0 && x < kCellWidth) cell->px[r][x] = v;
}

// The accent marks the small and white glyphs share.
void SmallAccent(Cell *cell, int accent, uint8_t colour) {
  if (accent == kNoAccent) return;
  // The cedilla hangs below the letter in the last two rows; the other marks use rows 0 and 1.
  if (accent == kCedilla) {
    Set(cell, 14, 3, colour);
    Set(cell, 15, 2, colour);
    return;
  }
  // The marks share this top pixel. The acute adds one pixel below left, the circumflex one on
  // each side below, and the tilde is the circumflex plus a pixel at the top right.
  Set(cell, 0, 3, colour);
  if (accent == kCircumflex || accent == kTilde) {
    Set(cell, 1, 2, colour);
    Set(cell, 1, 4, colour);
  } else if (accent == kAcute) {
    Set(cell, 1, 2, colour);
  }
  if (accent == kTilde) Set(cell, 0, 5, colour);
  // A dark pixel left of the mark, only where the glyph has nothing. Index 1 is kept as outline by
  // both styles that use these marks.
  if (cell->px[0][2] == 0) cell->px[0][2] = 1;
}

uint8_t Upper(uint8_t c) {
  if (c >= 'a' && c <= 'z') return uint8_t(c - 32);
  // Latin-1 capitals lie 0x20 below their small letters. The two exceptions are the division sign
  // and 0xFF, whose capital is not in Latin-1.
  if (c >= 0xE0 && c != 0xF7 && c != 0xFF) return uint8_t(c - 0x20);
  return c;
}

// ---- White menu font ----

int WhiteGlyph(uint8_t c, Cell *cell) {
  // Looks for the shape in three places in turn: the ROM's white font, the drawn digits 3 to 5,
  // then the small font recoloured. Whatever the source, 2 ends up as the stroke and 1 as the
  // outline, which is what render_text expects of this style.
  int accent;
  const uint8_t b = native_base(c, &accent);
  std::memset(cell, 0, sizeof *cell);
  if (b == ' ') return 8;
  // Some letters borrow a similar letter's tiles and are corrected by the switch further down,
  // which therefore tests b and not shape.
  uint8_t shape = b;
  if (b == 'C' || b == 'D' || b == 'Q') shape = 'O';
  if (b == 'F') shape = 'E';
  if (b == 'J') shape = 'U';
  const RomView rom = rom_view();
  if (const SmallEntry *e = find_entry(kNativeWhite, 18, shape)) {
    CopyTiles(rom, *e, 2, cell);
  } else if (b >= '3' && b <= '5') {
    const uint8_t *rows = kWhiteDigits[b - '3'];
    // The first pass lays the outline of the whole digit and the second the strokes. In a single
    // pass the outline of a later pixel would overwrite strokes already drawn.
    for (int pass = 0; pass < 2; pass++)
      for (int i = 0; i < 10; i++)
        for (int k = 0; k < 6; k++) {
          if (!(rows[i] >> (5 - k) & 1)) continue;
          // Strokes take rows 4 to 13 and columns 1 to 6, which leaves one pixel on each side of
          // the 8 columns for the outline.
          const int r = 4 + i, x = 1 + k;
          if (pass == 1) {
            Set(cell, r, x, 2);
            continue;
          }
          for (int dr = -1; dr <= 1; dr++)
            for (int dx = -1; dx <= 1; dx++) Set(cell, r + dr, x + dx, 1);
        }
  } else {
    Cell small;
    // The base letter is passed, not c, so the small font adds no accent of its own; the accent is
    // drawn once, at the end, in this font's stroke colour.
    native_small(b, &small);
    for (int r = 0; r < kCellHeight; r++)
      for (int x = 0; x < kCellWidth; x++) {
        const uint8_t v = small.px[r][x];
        // The small font's stroke colour 4 becomes 2 and its other inked pixels become outline.
        cell->px[r][x] = v == 4 ? 2 : v == 0 ? 0 : 1;
      }
  }
  // Both ends of each range are included and nothing is clipped, so the ranges must lie inside the
  // cell.
  auto fill = [&](int r0, int r1, int x0, int x1, uint8_t v) {
    for (int r = r0; r <= r1; r++)
      for (int x = x0; x <= x1; x++) cell->px[r][x] = v;
  };
  switch (b) {
    case 'T': fill(6, 14, 7, 7, 0); break;
    // Opens the right side of the borrowed O.
    case 'C': fill(6, 10, 4, 7, 0); break;
    // Makes the O's left side a straight, solid stem.
    case 'D': fill(4, 13, 0, 1, 2); break;
    // Takes away the E's bottom bar and leaves the stem in columns 0 to 2.
    case 'F': fill(12, 15, 3, 7, 0); break;
    // Removes the upper part of the U's left arm, so only the hook remains.
    case 'J': fill(3, 10, 0, 3, 0); break;
    case 'Q':
      Set(cell, 12, 5, 2);
      Set(cell, 13, 6, 2);
      Set(cell, 14, 7, 2);
      break;
    default: break;
  }
  SmallAccent(cell, accent, 2);
  return 8;
}

// ---- Large title font ----

// The strokes of J, Q and V, which the large font lacks: 14 rows of 9
// columns (bit 8 leftmost), each row drawn in its row colour.
const uint16_t kBuiltJ[14] = {0x07F, 0x07F, 0x00C, 0x00C, 0x00C, 0x00C, 0x00C,
                              0x00C, 0x00C, 0x00C, 0x18C, 0x18C, 0x0F8, 0x070};
const uint16_t kBuiltQ[14] = {0x07C, 0x0FE, 0x183, 0x183, 0x183, 0x183, 0x183,
                              0x183, 0x19B, 0x18F, 0x0FE, 0x07E, 0x003, 0x001};
const uint16_t kBuiltV[14] = {0x183, 0x183, 0x183, 0x183, 0x0C6, 0x0C6, 0x0C6,
                              0x06C, 0x06C, 0x06C, 0x038, 0x038, 0x010, 0x010};

// One finished letter for each Latin-1 code, accents included. A width of 0 means not built yet,
// which works because LargeGlyph's advances are never 0. The other fields identify the image the
// letters came from.
struct BlueCache {
  Cell cells[256];
  uint8_t width[256];
  const uint8_t *rom = nullptr;
  uint32_t rom_size = 0;
  uint64_t fingerprint = 0;
};
BlueCache s_blue;

// The large font's tiles in this image (FNV-1a): a reloaded image at the same
// address still gets its own letters.
uint64_t FontFingerprint(const RomView &rom) {
  uint64_t h = 1469598103934665603ull;
  for (const BlueEntry &e : kNativeBlue)
    for (uint32_t t : e.tiles)
      for (uint32_t i = 0; i < 32; i++) {
        // Reads outside the image give 0, so a short image still yields a steady value.
        h ^= rom.at(t + i);
        h *= 1099511628211ull;
      }
  return h;
}

// Cuts a letter out of its painted background: read the pixels, mark the background, copy what is
// left. The cell must arrive cleared, as only letter pixels are written.
void BuildFromRom(const RomView &rom, const BlueEntry &e, Cell *cell) {
  // Two extra columns are read on each side so that the background can be followed around the
  // letter. The cell takes w + 2 columns from this, so a width above 22 would write past its row.
  const int w = e.width, span = w + 4;
  uint8_t v[16][32];
  bool bg[16][32];
  for (int r = 0; r < 16; r++)
    for (int x = 0; x < span; x++) {
      const int bit = e.first_bit + x;
      // Tiles 0 to 3 are the upper half and 4 to 7 the lower. With first_bit 6, x 5 is bit 11:
      // column 3 of the second tile.
      v[r][x] = TilePixel(rom, e.tiles[(r < 8 ? 0 : 4) + bit / 8], r & 7, bit & 7, 4);
      const uint8_t p = v[r][x];
      const bool edge = r == 0 || r == 15 || x == 0;
      // Colours 8 to 10 are background wherever they appear. Colour 11 also occurs inside letters,
      // so it starts as background only on the border of the area.
      bg[r][x] = (p >= 8 && p <= 11 && edge) || (p >= 8 && p <= 10) || (p == 11 && x == span - 1);
    }
  // The font's shadow colour 11 that touches the background is background too.
  for (int pass = 0; pass < w + 20; pass++) {
    bool changed = false;
    for (int r = 0; r < 16; r++)
      for (int x = 0; x < span; x++) {
        if (bg[r][x] || v[r][x] != 11) continue;
        if ((r > 0 && bg[r - 1][x]) || (r < 15 && bg[r + 1][x]) || (x > 0 && bg[r][x - 1]) ||
            (x < span - 1 && bg[r][x + 1])) {
          // The map is changed while it is scanned, so background runs far to the right and down
          // within one pass but moves only one pixel left or up. That is why passes repeat until
          // nothing changes.
          bg[r][x] = true;
          changed = true;
        }
      }
    if (!changed) break;
  }
  for (int r = 0; r < 16; r++)
    for (int x = 2; x < span; x++) {
      const uint8_t p = v[r][x];
      // Shifts the letter back over the left margin, so x 2 lands in column 0. Only the face
      // colours are kept; LargeGlyph draws its own outline and shadow. An 11 enclosed by the
      // letter survives here.
      if (!bg[r][x] && (p == 3 || p == 4 || p == 7 || p == 11)) cell->px[r][x - 2] = p;
    }
}

void BuildStrokes(const uint16_t rows[14], Cell *cell) {
  // Bit 8 goes to column 0 and bit 0 to column 8. Rows 14 and 15 stay empty for the outline, the
  // shadow and a cedilla.
  for (int r = 0; r < 14; r++)
    for (int x = 0; x < 9; x++)
      if (rows[r] >> (8 - x) & 1) cell->px[r][x] = kBlueRowColours[r];
}

// Forgets the built letters when the image is another one (once per text).
void CheckLargeCache(const RomView &rom) {
  // Hashing the tiles is the costly part, which is why render_text calls this per text and not per
  // letter.
  const uint64_t print = FontFingerprint(rom);
  if (rom.bytes != s_blue.rom || rom.size != s_blue.rom_size || print != s_blue.fingerprint) {
    // Clearing the widths is enough: LargeGlyph does not read a cell whose width is 0.
    std::memset(s_blue.width, 0, sizeof s_blue.width);
    s_blue.rom = rom.bytes;
    s_blue.rom_size = rom.size;
    s_blue.fingerprint = print;
  }
}

// Small letters are drawn as capitals, but the cache is indexed by the original code, so a letter
// and its capital are built separately. A character with no shape gets an empty cell 12 columns
// wide, and a space 7.
int LargeGlyph(uint8_t c, Cell *out) {
  const RomView rom = rom_view();
  if (s_blue.width[c]) {
    *out = s_blue.cells[c];
    return s_blue.width[c];
  }
  int accent;
  const uint8_t b = Upper(native_base(c, &accent));
  Cell cell{};
  int advance = 7;
  if (b != ' ') {
    int w = 9;  // the built letters and the empty cell: 12 columns with the spacing
    if (const BlueEntry *e = find_blue(b)) {
      w = e->width;
      BuildFromRom(rom, *e, &cell);
    } else if (b == 'J') {
      BuildStrokes(kBuiltJ, &cell);
    } else if (b == 'Q') {
      BuildStrokes(kBuiltQ, &cell);
    } else if (b == 'V') {
      BuildStrokes(kBuiltV, &cell);
    }
    // Outline in 6 around the letter, then its shadow in 1 down and right.
    Cell letter = cell;
    // The outline grows from an untouched copy of the letter. Testing the cell being drawn would
    // let the outline spread from its own new pixels.
    for (int r = 0; r < kCellHeight; r++)
      for (int x = 0; x < kCellWidth; x++) {
        if (!letter.px[r][x]) continue;
        for (int dr = -1; dr <= 1; dr++)
          for (int dx = -1; dx <= 1; dx++) {
            const int rr = r + dr, xx = x + dx;
            if (rr >= 0 && rr < kCellHeight && xx >= 0 && xx < kCellWidth && !cell.px[rr][xx]) cell.px[rr][xx] = 6;
          }
      }
    // Comes after the outline and fills only empty pixels, so the shadow shows just where it
    // reaches beyond the outline.
    for (int r = 0; r < kCellHeight; r++)
      for (int x = 0; x < kCellWidth; x++)
        if (letter.px[r][x] && r + 1 < kCellHeight && x + 2 < kCellWidth && !cell.px[r + 1][x + 2])
          cell.px[r + 1][x + 2] = 1;
    // Accents are centred on the letter's width. For width 9, m is 4: a tilde sets columns 4 and 6
    // in row 0 and columns 3 and 5 in row 1.
    const int m = w / 2;
    if (accent == kCedilla) {
      Set(&cell, 14, m, 7);
      Set(&cell, 15, w > 1 ? m - 1 : m, 7);
    } else if (accent != kNoAccent) {
      Set(&cell, 0, m, 7);
      if (accent == kCircumflex || accent == kTilde) {
        Set(&cell, 1, m - 1, 7);
        Set(&cell, 1, m + 1, 7);
      } else if (accent == kAcute) {
        Set(&cell, 1, m - 1, 7);
      }
      if (accent == kTilde) Set(&cell, 0, m + 2, 7);
      if (w > 3 && m >= 1 && cell.px[0][m - 1] == 0) cell.px[0][m - 1] = 6;
    }
    advance = w + 3;
  }
  s_blue.cells[c] = cell;
  // Must be stored with the cell, since a non-zero width is what marks the entry as built.
  s_blue.width[c] = uint8_t(advance);
  *out = cell;
  return advance;
}

// ---- The program's block font ----

const MenuGlyph kArrow = {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08};
const MenuGlyph kQuestion = {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04};
const MenuGlyph kBang = {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04};
const MenuGlyph kPercent = {0x19, 0x19, 0x02, 0x04, 0x08, 0x13, 0x13};

// A glyph is seven rows of five columns, bit 4 leftmost. Characters without one give null;
// render_authored then draws nothing but still leaves their space.
const uint8_t *BlockGlyph(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return kMenuLetters[c - 'A'];
  if (c >= '0' && c <= '9') return kMenuDigits[c - '0'];
  switch (c) {
    case '>': return kArrow;
    case '?': return kQuestion;
    case '!': return kBang;
    case '%': return kPercent;
    default: return nullptr;
  }
}

}  // namespace

RomView rom_view() {
  // An image of size 0 counts as none, so callers need only test bytes.
  if (!g_rom || !g_snes || !g_snes->cart || !g_snes->cart->rom_size) return {nullptr, 0};
  return {g_rom, g_snes->cart->rom_size};
}

uint8_t next_char(const char *&p) {
  const uint8_t b = uint8_t(*p++);
  // The bytes C3 A9 give A9 | C0 = E9. The second test keeps a lone C3 at the end from carrying p
  // past the terminator. Callers must not call this at the terminator itself.
  if (b == 0xC3 && *p) return uint8_t(uint8_t(*p++) | 0xC0);
  return b;
}

void encode_char(uint8_t c, char out[3]) {
  if (c >= 0xC0) {
    out[0] = char(0xC3);
    // The reverse of next_char: E9 & BF = A9, written after C3. Codes below C0 are stored as one
    // plain byte, which next_char returns unchanged.
    out[1] = char(c & 0xBF);
    out[2] = 0;
  } else {
    out[0] = char(c);
    out[1] = 0;
  }
}

int count_chars(const char *text) {
  int n = 0;
  // Counts characters, not bytes, and takes a null text as empty.
  for (const char *p = text; p && *p; n++) next_char(p);
  return n;
}

uint8_t native_base(uint8_t c, int *accent) {
  // Codes not in the table come back unchanged with kNoAccent. The accent pointer may be null when
  // only the base letter is wanted.
  int a = kNoAccent;
  uint8_t b = c;
  switch (c) {
    case 0xC1: b = 'A'; a = kAcute; break;
    case 0xE1: b = 'a'; a = kAcute; break;
    case 0xC9: b = 'E'; a = kAcute; break;
    case 0xE9: b = 'e'; a = kAcute; break;
    case 0xCD: b = 'I'; a = kAcute; break;
    case 0xED: b = 'i'; a = kAcute; break;
    case 0xD3: b = 'O'; a = kAcute; break;
    case 0xF3: b = 'o'; a = kAcute; break;
    case 0xDA: b = 'U'; a = kAcute; break;
    case 0xFA: b = 'u'; a = kAcute; break;
    case 0xC2: b = 'A'; a = kCircumflex; break;
    case 0xE2: b = 'a'; a = kCircumflex; break;
    case 0xCA: b = 'E'; a = kCircumflex; break;
    case 0xEA: b = 'e'; a = kCircumflex; break;
    case 0xD4: b = 'O'; a = kCircumflex; break;
    case 0xF4: b = 'o'; a = kCircumflex; break;
    case 0xC3: b = 'A'; a = kTilde; break;
    case 0xE3: b = 'a'; a = kTilde; break;
    case 0xD5: b = 'O'; a = kTilde; break;
    case 0xF5: b = 'o'; a = kTilde; break;
    case 0xC7: b = 'C'; a = kCedilla; break;
    case 0xE7: b = 'c'; a = kCedilla; break;
    default: break;
  }
  if (accent) *accent = a;
  return b;
}

// Ink is 4 for strokes whichever way the glyph is made, so render_text can recolour both kinds
// alike. The advance depends on the base letter, so an accented i is as narrow as a plain one.
int native_small(uint8_t c, Cell *cell) {
  int accent;
  const uint8_t b = native_base(c, &accent);
  std::memset(cell, 0, sizeof *cell);
  if (b == ' ') return 5;
  // Digits and other signs are not looked up in the ROM but drawn with the block font below.
  const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '!' || b == '-' || b == '?';
  const SmallEntry *e = letter ? find_entry(kNativeSmall, 55, b) : nullptr;
  if (e) {
    CopyTiles(rom_view(), *e, 4, cell);
  } else {
    char one[3];
    encode_char(b, one);
    Canvas canvas;
    // Only the base letter is drawn here, and the accent is added afterwards. render_authored does
    // not call back into this function, so the two cannot loop.
    render_authored(&canvas, TextRequest{.width = 1, .height = 16, .colour = 4, .style = kSmall, .text = one});
    for (int r = 0; r < 16; r++)
      for (int x = 0; x < 8; x++) cell->px[r][x] = canvas.px[r][x];
    SmallAccent(cell, accent, 4);
    return 7;
  }
  SmallAccent(cell, accent, 4);
  // Proportional widths: "lima" takes 4 + 4 + 8 + 7 = 23 pixels. The white and narrow styles
  // ignore them and use a fixed step.
  switch (b) {
    case 'l': case 'I': case 'i': return 4;
    case 'f': case 'r': case 't': return 6;
    case 'M': case 'W': case 'm': case 'w': return 8;
    case '!': return 3;
    default: return 7;
  }
}

int render_text(Canvas *canvas, const TextRequest &rq) {
  std::memset(canvas, 0, sizeof *canvas);
  // The line is drawn in this case although the result is 0, so 0 does not mean an empty canvas.
  if (!rom_view().bytes) {
    render_authored(canvas, rq);
    return 0;
  }
  if (!rq.text || !*rq.text) return 0;
  const bool tall = rq.height == 32;
  // An unknown style number is treated as the small font.
  const uint32_t style = rq.style <= kSmallNarrow ? rq.style : kSmall;
  if (style >= kLargeBand && style <= kLargeRemap) CheckLargeCache(rom_view());
  LineBuffer line;
  std::memset(&line, 0, sizeof line);
  int pen = 0;
  for (const char *p = rq.text; *p;) {
    const uint8_t c = next_char(p);
    Cell cell;
    int advance;
    if (style == kWhite) advance = WhiteGlyph(c, &cell);
    else if (style >= kLargeBand && style <= kLargeRemap) advance = LargeGlyph(c, &cell);
    else advance = native_small(c, &cell);
    // The room for a whole cell is tested, not just the advance, because the copy below may write
    // to its last column.
    const int span = tall ? 2 * kCellWidth : kCellWidth;
    if (pen + span > kLineWidth) {
      std::memset(canvas, 0, sizeof *canvas);
      return 0;
    }
    for (int r = 0; r < kCellHeight; r++)
      for (int x = 0; x < kCellWidth; x++) {
        const uint8_t v = cell.px[r][x];
        // Cells are wider than the pen's step and overlap. Copying empty pixels would wipe parts
        // of the previous letter.
        if (!v) continue;
        if (tall) {
          line.px[r][pen + 2 * x] = v;
          line.px[r][pen + 2 * x + 1] = v;
        } else {
          line.px[r][pen + x] = v;
        }
      }
    int step = style == kWhite ? 8 : style == kSmallNarrow ? 6 : advance;
    if (tall) step *= 2;
    pen += step;
  }
  // The width is limited to 28 tiles before multiplying, so a huge value can neither overflow nor
  // leave the canvas.
  const int W = int(std::min<uint32_t>(rq.width, kCanvasWidth / 8)) * 8;
  // A is the natural width and D the drawn one. Shorter text keeps its size; longer text is
  // squeezed to the field.
  const int A = pen, D = std::min(A, W);
  const bool centred = (style >= kLargeBand && style <= kLargeRemap) || (style == kWhite && rq.colour == 3);
  const int start = centred ? (W - D) / 2 : 0;
  // The band goes down first because the letters are painted over it, and empty pixels let it
  // show.
  if (style == kLargeBand) {
    static const uint8_t kBand[16] = {8, 9, 10, 10, 11, 11, 11, 11, 11, 11, 11, 10, 10, 10, 9, 9};
    for (int r = 0; r < 16; r++) std::memset(canvas->px[r], kBand[r], size_t(W));
  }
  const int rows = tall ? 30 : 16;
  const uint8_t colour = uint8_t(rq.colour);
  for (int y = 0; y < rows && D > 0; y++) {
    // Tall text stretches 16 rows over 30, so y 15 reads row 8. Rows 30 and 31 stay free for the
    // flat style's band.
    const int sr = 16 * y / rows;
    for (int i = 0; i < D; i++) {
      // Squeezes by skipping columns. With A 120 and D 96, the last column, i 95, reads column
      // 118. When the text fits, A equals D and this is simply i.
      const uint8_t v = line.px[sr][int64_t(i) * A / D];
      if (!v) continue;
      uint8_t out = v;
      switch (style) {
        case kSmall: case kSmallNarrow: out = v == 4 ? colour : 1; break;
        case kWhite: out = (v == 2 || v == 3) ? colour : 1; break;
        case kLargeBand: break;
        // Outline and shadow share index 1, and the whole face takes the one requested colour.
        case kLargeFlat: out = (v == 1 || v == 6) ? 1 : colour; break;
        case kLargeRemap:
          // Each pixel is translated once from its original value, so a 7 turned into 6 is not
          // then turned into 5.
          if (rq.height == 16) out = v == 6 ? 5 : v == 7 ? 6 : v == 11 ? 7 : v;
          else if (tall) out = (v == 1 || v == 6) ? 1 : colour;
          break;
        default: break;
      }
      canvas->px[y][start + i] = out;
    }
  }
  if (style == kLargeFlat && rq.height >= 31)
    for (int r = 30; r < int(std::min<uint32_t>(rq.height, kCanvasHeight)); r++) std::memset(canvas->px[r], 12, size_t(W));
  // The natural width before squeezing, so it can exceed the field.
  return pen;
}

void render_authored(Canvas *canvas, const TextRequest &rq) {
  std::memset(canvas, 0, sizeof *canvas);
  if (!rq.text) return;
  const int d = count_chars(rq.text);
  const int W = int(std::min<uint32_t>(rq.width, kCanvasWidth / 8)) * 8;
  const int height = int(std::min<uint32_t>(rq.height, kCanvasHeight));
  const uint32_t style = rq.style <= kSmallNarrow ? rq.style : kSmall;
  int cw = style == kWhite ? 8 : style == kSmallNarrow ? 6 : 7;
  // These styles divide the field among the characters, up to 11 pixels each: 12 characters in 96
  // pixels get 8. An empty text must not reach the division.
  if (style == kLargeBand || style == kLargeRemap) cw = d ? std::min(W / d, 11) : 11;
  if (style == kLargeFlat) cw = 18;
  if (style == kLargeBand)
    for (int r = 0; r < 16; r++) std::memset(canvas->px[r], r < 8 ? 11 : 10, size_t(W));
  if (style == kLargeFlat && height >= 25)
    for (int r = 24; r < height; r++) std::memset(canvas->px[r], 12, size_t(W));
  const bool bold = style == kWhite || style == kLargeBand || style == kLargeRemap;
  // Crowded text can bring this to 1 or below. The width tests before the strokes then draw
  // nothing, which also keeps w - 1 from being a zero divisor.
  const int w = (style == kSmall || style == kSmallNarrow) ? 5 : cw - 2;
  const int rows_base = rq.height == 32 ? 28 : 14;
  const bool centred = style > kWhite || (style == kWhite && rq.colour == 3);
  // Text wider than its field starts at its left edge and is cut at the right.
  const int start = centred ? std::max(0, (W - d * cw) / 2) : 0;
  auto put = [&](int r, int x, uint8_t v) {
    if (r >= 0 && r < kCanvasHeight && x >= 0 && x < W) canvas->px[r][x] = v;
  };
  int k = 0;
  for (const char *p = rq.text; *p; k++) {
    int accent;
    // Lower case is drawn in capitals: the block font has no small letters.
    const uint8_t b = Upper(native_base(next_char(p), &accent));
    const uint8_t *glyph = BlockGlyph(b);
    if (!glyph) continue;
    const bool capital_accent = accent != kNoAccent && accent != kCedilla;
    // White text starts at row 4, and accented capitals leave two rows for the mark. A cedilla
    // needs no room above.
    const int margin = style == kWhite ? 4 : capital_accent ? 2 : 0;
    const int n = rows_base - margin;
    bool mask[kCanvasHeight][kCellWidth] = {};
    auto mark = [&](int r, int x) {
      if (r >= 0 && r < kCanvasHeight && x >= 0 && x < kCellWidth) mask[r][x] = true;
    };
    for (int i = 0; i < n; i++) {
      // Stretches the seven glyph rows over n: with n 14 each row is used twice.
      const uint8_t bits = glyph[i * 7 / n];
      if (bold && w >= 2) {
        for (int c = 0; c <= w - 2; c++)
          if (bits >> (4 - (5 * c) / (w - 1)) & 1) {
            // Each sampled column is drawn two pixels wide, which makes the strokes bold; sampling
            // stops at w - 2 so the total stays w.
            mark(margin + i, c);
            mark(margin + i, c + 1);
          }
      } else if (!bold && w >= 1) {
        for (int c = 0; c < w; c++)
          if (bits >> (4 - (5 * c) / w) & 1) mark(margin + i, c);
      }
    }
    if (accent == kAcute) {
      mark(0, 3);
      mark(1, 2);
    } else if (accent == kCircumflex) {
      mark(0, 2);
      mark(1, 1);
      mark(1, 3);
    } else if (accent == kTilde) {
      mark(0, 1);
      mark(0, 3);
      mark(1, 2);
    } else if (accent == kCedilla) {
      mark(14, 2);
      mark(15, 1);
    }
    // Placed by character index, so characters without a glyph keep their space.
    const int x0 = start + k * cw;
    // Shadow and outline are put down first and the strokes second, so a letter's outline never
    // covers its own strokes.
    for (int r = 0; r < kCanvasHeight; r++)
      for (int x = 0; x < kCellWidth; x++) {
        if (!mask[r][x]) continue;
        put(r + 1, x0 + x + 1, 1);
        if (bold) {
          put(r - 1, x0 + x, 1);
          put(r, x0 + x - 1, 1);
          put(r, x0 + x + 1, 1);
        }
      }
    for (int r = 0; r < kCanvasHeight; r++)
      for (int x = 0; x < kCellWidth; x++) {
        if (!mask[r][x]) continue;
        uint8_t v = uint8_t(rq.colour);
        // Rows 0 to 6 get a different colour from the rows below, giving a two-tone face.
        if (style == kLargeRemap) v = r <= 6 ? 6 : 3;
        if (style == kLargeBand) v = r <= 6 ? 7 : 3;
        put(r, x0 + x, v);
      }
  }
}

}  // namespace ptbr
