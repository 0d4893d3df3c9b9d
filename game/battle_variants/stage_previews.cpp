/*
 * Builds small preview pictures of the battle stages straight from the game's ROM data.
 * prepare_all goes through the stages once: read_layout extracts blocked cells and start
 * positions, render_arena runs the graphics script into private tile and colour memory and draws
 * the arena, and scale_arena shrinks it. If the script gives no picture, Schematic draws the cells
 * from the layout instead. Item and start marks go on last, and image hands out the finished
 * result. The tile, colour, picture and priority buffers are shared scratch space, so one arena is
 * rendered at a time.
 */
#include "game/battle_variants/stage_previews.h"

#include <cstring>
#include <initializer_list>

#include "game/menu_font.h"
#include "runtime/translated/translated_program.h"

namespace stage_previews {

namespace {

constexpr uint32_t kDirectory = 0xC60000, kLayoutStreams = 0xD0A000, kMetatiles = 0xD00000,
                   kAttributes = 0xD08000, kTileLoads = 0xC01C96, kPaletteLoads = 0xC00379;
// A cell takes 7 preview pixels, so 15 by 13 cells cover 105 by 91.
constexpr int kCellsX = 15, kCellsY = 13, kCell = 7;

const uint32_t kSeat[5] = {0xFFF4F4F4, 0xFF383838, 0xFFE04848, 0xFF4870E8, 0xFF48C048};
const uint32_t kInk[5] = {0xFF202020, 0xFFF4F4F4, 0xFFF4F4F4, 0xFFF4F4F4, 0xFF202020};
constexpr uint32_t kOutline = 0xFF000000, kItem = 0xFFF0C040;
constexpr uint32_t kFace = 0xFF9DA0C0, kLight = 0xFFD8DAF0, kDark = 0xFF5A5C7A;
constexpr uint32_t kFloorEven = 0xFF432A52, kFloorOdd = 0xFF3A2246;

bool s_prepared = false;
uint8_t s_items_ok[kStages];
bool s_layout_done[kStages][4];
StageLayout s_layouts[kStages][4];
bool s_images_ready[kStages][kEntries];
uint32_t s_images[kStages][kEntries][kWidth * kHeight];
uint8_t s_vram[65536];
uint16_t s_cgram[256];
// Holds the most recently rendered arena; the next render overwrites it, including what
// arena_pixels returned.
uint32_t s_pic[kArenaWidth * kArenaHeight];
uint8_t s_prio[kArenaWidth * kArenaHeight];

uint32_t Pointer(uint32_t at) {
  return rom_byte(at) | uint32_t(rom_byte(at + 1)) << 8 | uint32_t(rom_byte(at + 2)) << 16;
}
uint16_t Word(uint32_t at) { return uint16_t(rom_byte(at) | rom_byte(at + 1) << 8); }

// Record data pointed at by a 1-based table of 3-byte pointers to 3-byte pointers.
uint32_t Indirect(uint32_t table, int entry) { return Pointer(Pointer(table + 3u * uint32_t(entry - 1))); }

// Widens 5-bit channels, red lowest, by repeating their top bits: 31 becomes 255 and 16 becomes
// 132, so full white stays full white.
uint32_t Argb(uint16_t c) {
  const uint32_t r = c & 31, g = (c >> 5) & 31, b = (c >> 10) & 31;
  const auto wide = [](uint32_t x) { return (x << 3) | (x >> 2); };
  return 0xFF000000u | wide(r) << 16 | wide(g) << 8 | wide(b);
}

bool PairAt(uint32_t record, int i) { return rom_byte(record + uint32_t(i)) == 0xFF && rom_byte(record + uint32_t(i) + 1) == 0x79; }

// The set-up scripts' flag that picks the second layout id of a command.
bool FlagF(int entry, bool *found) {
  *found = false;
  // Kind 1 is searched before kind 3, and the first marker pair found decides; the byte right
  // after the pair is the flag.
  for (int kind : {1, 3}) {
    const uint32_t record = handler(entry, kind);
    if (!record) continue;
    // Steps by two but tests both i and i + 1, so pairs starting at offsets 0 to 39 are found.
    for (int i = 0; i <= 38; i += 2) {
      if (PairAt(record, i)) {
        *found = true;
        return rom_byte(record + uint32_t(i) + 2) == 1;
      }
      if (PairAt(record, i + 1)) {
        *found = true;
        return rom_byte(record + uint32_t(i) + 3) == 1;
      }
    }
  }
  return false;
}

// The layout command of the graphics scripts: map id and layout id (0: none).
void LayoutCommand(int entry, bool flag, uint8_t *map, uint8_t *layout) {
  *map = *layout = 0;
  for (int kind : {2, 6, 7}) {
    const uint32_t script = handler(entry, kind);
    if (!script) continue;
    // Tries each byte offset as a possible start rather than decoding the script, so a match needs
    // the 0x27 and the opcodes that follow it in their places.
    for (uint32_t i = 0; i < 64; i++) {
      const uint32_t at = script + i;
      if (rom_byte(at) != 0x27) continue;
      const uint8_t form = rom_byte(at + 2);
      if (form == 0x0B && rom_byte(at + 4) == 0x0C) {
        *map = rom_byte(at + 3);
        *layout = rom_byte(at + 5);
        return;
      }
      if (form == 0x0A) {
        *map = rom_byte(at + 4);
        *layout = flag && rom_byte(at + 5) == 0x0C ? rom_byte(at + 6) : rom_byte(at + 3);
        return;
      }
    }
  }
}

// Copies one numbered tile block into s_vram; a counts from 1, and 0 means nothing to load. The
// target comes from the record unless the script supplies its own.
void TileLoad(uint8_t set, uint8_t a, bool own_address, uint8_t lo, uint8_t hi) {
  if (a == 0) return;
  const uint32_t record = 0xE30000u | uint32_t(uint16_t(Word(kTileLoads + 2u * set) + 8u * (a - 1u)));
  const uint8_t low = own_address ? lo : rom_byte(record), high = own_address ? hi : rom_byte(record + 1);
  const uint32_t n = Word(record + 2);
  // The two bytes form a word address, doubled to a byte address: high 0x20 and low 0x10 give
  // 0x4020.
  const uint32_t d = ((uint32_t(high) << 9) % 65536u) + 2u * low;
  // Blocks that would run past the 64 KiB buffer are skipped whole, since both copy paths below
  // write n bytes unchecked.
  if (n == 0 || d + n > 65536u) return;
  const uint32_t source = Pointer(record + 4);
  // The top bit of the record's last byte marks plain data; otherwise the source is compressed.
  if (rom_byte(record + 7) & 0x80) {
    for (uint32_t i = 0; i < n; i++) s_vram[d + i] = rom_byte(source + i);
  } else {
    decompress(source, s_vram + d, n);
  }
}

// The record holds the first colour index, a word count at +2 and the colours from +4. The count
// is capped at 256 and the index wraps, so writes stay inside s_cgram.
void PaletteLoad(uint8_t set, uint8_t a) {
  if (a == 0) return;
  const uint16_t offset = Word(kPaletteLoads + 2u * set);
  const uint16_t p = Word(0x810000u | uint16_t(offset + 2u * (a - 1u)));
  const uint32_t at = 0x810000u | p;
  const uint8_t first = rom_byte(at);
  uint32_t count = Word(at + 2);
  if (count > 256) count = 256;
  for (uint32_t i = 0; i < count; i++) s_cgram[(first + i) & 255] = Word(at + 4 + 2 * i);
}

// Runs the graphics script; the map id and the two layer layouts it leaves.
bool RunScript(uint32_t script, uint8_t *map, uint8_t *a, uint8_t *b) {
  // Cleared first so that tiles and colours of the stage rendered before do not show through.
  std::memset(s_vram, 0, sizeof s_vram);
  std::memset(s_cgram, 0, sizeof s_cgram);
  *map = *a = *b = 0;
  uint8_t set = 4;
  // Each case must advance by the opcode's full length, or operands would be read as opcodes. An
  // unknown opcode ends the run, because its length is not known here; 64 bytes is the limit.
  for (uint32_t pos = script; pos < script + 64;) {
    const uint8_t op = rom_byte(pos);
    const uint8_t p1 = rom_byte(pos + 1), p2 = rom_byte(pos + 2), p3 = rom_byte(pos + 3);
    switch (op) {
      case 0x0A: *a = p1; *map = p2; pos += 3; break;
      case 0x0B: *map = p1; pos += 2; break;
      case 0x0C: *b = p1; pos += 2; break;
      case 0x26: set = p1; pos += 2; break;
      case 0x27: TileLoad(set, p1, false, 0, 0); pos += 2; break;
      case 0x29: TileLoad(set, p1, true, p2, p3); pos += 4; break;
      case 0x2A: PaletteLoad(set, p1); pos += 2; break;
      default: pos = script + 64; break;
    }
  }
  // Drawing needs a map and at least one layer: map 0 would index before the table in Render.
  return *map != 0 && (*a != 0 || *b != 0);
}

void DrawTile(int x0, int y0, uint16_t word, int pass) {
  const uint32_t base = uint32_t(word & 0x3FF) * 32u;
  const int palette = (word >> 10) & 7;
  // Gives 1 and 2 for plain tiles of the first and second layer, 3 and 4 for priority tiles. A
  // priority tile of the first layer (3) thus covers a plain one of the second (2). Backdrop
  // pixels hold 0.
  const uint8_t prio = uint8_t(2 * ((word >> 13) & 1) + pass + 1);
  const bool hflip = word & 0x4000, vflip = word & 0x8000;
  for (int r = 0; r < 8; r++) {
    const int sr = vflip ? 7 - r : r;
    const uint8_t b0 = s_vram[(base + 2u * uint32_t(sr)) & 0xFFFF], b1 = s_vram[(base + 2u * uint32_t(sr) + 1) & 0xFFFF];
    const uint8_t b2 = s_vram[(base + 16u + 2u * uint32_t(sr)) & 0xFFFF],
                  b3 = s_vram[(base + 17u + 2u * uint32_t(sr)) & 0xFFFF];
    for (int c = 0; c < 8; c++) {
      const int bit = 7 - (hflip ? 7 - c : c);
      const int index = (b0 >> bit & 1) | (b1 >> bit & 1) << 1 | (b2 >> bit & 1) << 2 | (b3 >> bit & 1) << 3;
      // Colour 0 is transparent: it changes neither picture nor priority, so the layer below stays
      // visible.
      if (index == 0) continue;
      const int x = x0 + c, y = y0 + r;
      if (x >= kArenaWidth || y >= kArenaHeight) continue;
      const size_t at = size_t(y) * kArenaWidth + size_t(x);
      if (prio < s_prio[at]) continue;
      s_prio[at] = prio;
      s_pic[at] = Argb(s_cgram[palette * 16 + index]);
    }
  }
}

// Relies on the tiles and colours RunScript has just loaded. Layout rows are 16 ids wide although
// 15 are drawn, and an id selects four tile words in the order top left, top right, bottom left,
// bottom right.
void Render(uint8_t map, uint8_t a, uint8_t b) {
  const uint32_t backdrop = Argb(s_cgram[0]);
  for (uint32_t &p : s_pic) p = backdrop;
  std::memset(s_prio, 0, sizeof s_prio);
  // The map id counts from 1, hence the minus one; the table yields an offset within bank $D0.
  const uint32_t definitions = 0xD00000u | Word(kMetatiles + 2u * (map - 1u));
  const uint8_t layers[2] = {a, b};
  for (int pass = 0; pass < 2; pass++) {
    if (layers[pass] == 0) continue;
    uint8_t ids[256];
    decompress(Indirect(kLayoutStreams, layers[pass]), ids, 256);
    for (int row = 0; row < kCellsY; row++)
      for (int col = 0; col < kCellsX; col++) {
        const uint32_t def = definitions + 8u * ids[16 * row + col];
        for (int q = 0; q < 4; q++)
          DrawTile(16 * col + 8 * (q % 2), 16 * row + 8 * (q / 2), Word(def + 2u * uint32_t(q)), pass);
      }
  }
}

// Clips to the picture, so callers may draw over its edges.
void Put(uint32_t *img, int x, int y, uint32_t c) {
  if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) img[y * kWidth + x] = c;
}

void ItemMarks(uint32_t *img, const StageLayout &l) {
  for (int r = 0; r < kCellsY; r++)
    for (int c = 0; c < kCellsX; c++) {
      if (l.blocked[16 * r + c]) continue;
      // Three by three pixels in the middle of a free cell: a dark ring around one item-coloured
      // pixel.
      for (int y = 2; y <= 4; y++)
        for (int x = 2; x <= 4; x++) Put(img, kCell * c + x, kCell * r + y, x == 3 && y == 3 ? kItem : kOutline);
    }
}

void Schematic(uint32_t *img, const StageLayout &l, bool items) {
  for (int r = 0; r < kCellsY; r++)
    for (int c = 0; c < kCellsX; c++) {
      const int x0 = kCell * c, y0 = kCell * r;
      if (l.blocked[16 * r + c]) {
        for (int y = 0; y < kCell; y++)
          for (int x = 0; x < kCell; x++) {
            uint32_t colour = kFace;
            // The dark edge is tested first, so the two corners where light and dark meet come out
            // dark.
            if (y == 6 || x == 6) colour = kDark;
            else if (y == 0 || x == 0) colour = kLight;
            Put(img, x0 + x, y0 + y, colour);
          }
      } else {
        const uint32_t floor = ((r + c) & 1) ? kFloorOdd : kFloorEven;
        for (int y = 0; y < kCell; y++)
          for (int x = 0; x < kCell; x++) Put(img, x0 + x, y0 + y, floor);
        if (items)
          for (int y = 3; y <= 4; y++)
            for (int x = 3; x <= 4; x++) Put(img, x0 + x, y0 + y, kItem);
      }
    }
}

void Letter(uint32_t *img, int x, int y, const uint8_t *glyph, uint32_t ink) {
  // Bit 0x10 is the leftmost of a glyph's five columns.
  for (int r = 0; r < 7; r++)
    for (int c = 0; c < 5; c++)
      if (glyph[r] & (0x10 >> c)) Put(img, x + c, y + r, ink);
}

void StartMarks(uint32_t *img, const StageLayout &l) {
  for (int seat = 0; seat < 5; seat++) {
    if (!(l.mask & (1 << seat))) continue;
    const int x = l.column[seat], y = l.row[seat];
    // Centres the 15-pixel box on its 7-pixel cell and keeps it inside the picture: column 1
    // starts at 3, and column 14 is capped to 94 - 4 = 90, ending at pixel 104. Rows work alike,
    // with row 12 starting at 80.
    const int bx = x == 0 ? 0 : (7 * x < 94 ? 7 * x : 94) - 4;
    const int by = y == 0 ? 0 : (7 * y < 82 ? 7 * y : 82) - 2;
    for (int j = 0; j < 11; j++)
      for (int i = 0; i < 15; i++)
        Put(img, bx + i, by + j, i == 0 || i == 14 || j == 0 || j == 10 ? kOutline : kSeat[seat]);
    Letter(img, bx + 2, by + 2, kMenuLetters['P' - 'A'], kInk[seat]);
    Letter(img, bx + 8, by + 2, kMenuDigits[seat + 1], kInk[seat]);
  }
}

}  // namespace

// Folds an address into the 4 MiB from $C00000 and gives 0 where there is no ROM. The readers
// above depend on that 0 instead of checking pointers.
uint8_t rom_byte(uint32_t address) {
  const uint8_t *p = g_rom ? SnesRomPtr(0xC00000u | (address & 0x3FFFFF)) : nullptr;
  return p ? *p : 0;
}

// Looks a kind up in the entry's list of four-byte items, a kind byte and a pointer. A 0 kind ends
// the list, 16 items are the limit, and 0 is returned when nothing matches.
uint32_t handler(int entry, int kind) {
  if (entry < 1) return 0;
  const uint32_t list = Indirect(kDirectory, entry);
  for (uint32_t i = 0; i < 16; i++) {
    const uint8_t k = rom_byte(list + 4 * i);
    if (k == 0) return 0;
    if (k == kind) return Pointer(list + 4 * i + 1);
  }
  return 0;
}

void decompress(uint32_t address, uint8_t *out, size_t length) {
  static const uint8_t kBack[5] = {2, 4, 16, 32, 64};
  // Starts as zeros, so a copy reaching back before the first output byte yields 0.
  uint8_t window[256] = {};
  size_t p = 0;
  uint32_t in = address;
  while (p < length) {
    const uint8_t c = rom_byte(in++);
    // The top three bits select the mode and the low five hold the run length less one. Control
    // byte 0x23 after a 5 gives mode 1 and four values: 6, 7, 8, 9.
    const int mode = c >> 5;
    // Stops at length even in the middle of a run, so out is never overrun. A run makes at least
    // one byte, which guarantees that the outer loop ends.
    for (int n = (c & 0x1F) + 1; n > 0 && p < length; n--, p++) {
      uint8_t v;
      switch (mode) {
        case 0: v = rom_byte(in++); break;
        case 1: v = uint8_t(window[(p - 1) & 255] + 1); break;
        case 2: v = window[(p - 1) & 255]; break;
        // Modes 3 to 7 copy from 2, 4, 16, 32 or 64 bytes back; 16 back is the cell above in a
        // 16-wide layout.
        default: v = window[(p - kBack[mode - 3]) & 255]; break;
      }
      window[p & 255] = v;
      out[p] = v;
    }
  }
}

bool stage_offers_items(int stage) {
  if (stage < 1 || stage > kStages) return false;
  // A stage owns four consecutive entries starting at 4 * stage + 112, so stage 1 has 116 to 119.
  // The first one decides about items.
  const uint32_t record = handler(4 * stage + 112, 1);
  if (!record) return false;
  for (uint32_t i = 0; i < 24; i++)
    if (rom_byte(record + i) == 0x08 && rom_byte(record + i + 1) == 0x03 && rom_byte(record + i + 2) == 0x49)
      return true;
  return false;
}

// Returns a zeroed layout with valid at 0 if no layout command is found. Missing start positions
// do not make it invalid; mask then stays 0.
StageLayout read_layout(int entry) {
  StageLayout l;
  std::memset(&l, 0, sizeof l);
  bool found;
  const bool flag = FlagF(entry, &found);
  uint8_t map, layout;
  LayoutCommand(entry, flag, &map, &layout);
  if (map == 0 || layout == 0) return l;
  uint8_t ids[256];
  decompress(Indirect(kLayoutStreams, layout), ids, 256);
  const uint32_t attributes = 0xD00000u | Word(kAttributes + 2u * (map - 1u));
  // A cell is blocked if its id is 0 or the id's attribute has the top bit set.
  for (int k = 0; k < 256; k++) l.blocked[k] = ids[k] == 0 || (rom_byte(attributes + ids[k]) & 0x80) ? 1 : 0;
  if (const uint32_t starts = handler(entry, 4)) {
    for (uint32_t i = 0; i < 64;) {
      const uint8_t seat = rom_byte(starts + i + 1);
      // Start records are 0x22, seat, column, row. Bytes are skipped one at a time until the first
      // record fits; after that the first mismatch ends the list.
      if (rom_byte(starts + i) == 0x22 && seat >= 1 && seat <= 5) {
        l.column[seat - 1] = rom_byte(starts + i + 2);
        l.row[seat - 1] = rom_byte(starts + i + 3);
        l.mask |= uint8_t(1 << (seat - 1));
        i += 4;
      } else if (l.mask) {
        break;
      } else {
        i++;
      }
    }
  }
  l.valid = 1;
  return l;
}

bool render_arena(int entry) {
  const uint32_t script = handler(entry, 2);
  if (!script) return false;
  uint8_t map, a, b;
  if (!RunScript(script, &map, &a, &b)) return false;
  Render(map, a, b);
  return true;
}

const uint32_t *arena_pixels() { return s_pic; }

void scale_arena(uint32_t *out) {
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      // Averages a box of source pixels. A box ends just before the next begins, so no pixel is
      // skipped or counted twice: scaling 240 columns to 105, x = 1 covers columns 2 and 3.
      const int x0 = x * kArenaWidth / kWidth, x1 = (x + 1) * kArenaWidth / kWidth - 1;
      const int y0 = y * kArenaHeight / kHeight, y1 = (y + 1) * kArenaHeight / kHeight - 1;
      uint32_t r = 0, g = 0, b = 0, n = 0;
      for (int sy = y0; sy <= y1; sy++)
        for (int sx = x0; sx <= x1; sx++) {
          const uint32_t p = s_pic[sy * kArenaWidth + sx];
          r += (p >> 16) & 0xFF;
          g += (p >> 8) & 0xFF;
          b += p & 0xFF;
          n++;
        }
      out[y * kWidth + x] = 0xFF000000u | (r / n) << 16 | (g / n) << 8 | (b / n);
    }
}

void prepare_all() {
  // Without a ROM nothing is marked as prepared, so a later call tries again.
  if (s_prepared || !g_rom) return;
  for (int s = 1; s <= kStages; s++) {
    s_items_ok[s - 1] = stage_offers_items(s);
    for (int n = 0; n < kEntries; n++) {
      // Entry 4 is the items variant and shares layout 0, which s_layout_done keeps from being
      // read twice. Stage 3 with n = 2 gives entry 126.
      const int l = n < 4 ? n : 0;
      const int e = 4 * s + 112 + l;
      if (!s_layout_done[s - 1][l]) {
        s_layouts[s - 1][l] = read_layout(e);
        s_layout_done[s - 1][l] = true;
      }
      const StageLayout &layout = s_layouts[s - 1][l];
      s_images_ready[s - 1][n] = layout.valid != 0;
      if (!layout.valid) continue;
      uint32_t *img = s_images[s - 1][n];
      if (render_arena(e)) {
        scale_arena(img);
        if (n == 4) ItemMarks(img, layout);
      } else {
        Schematic(img, layout, n == 4);
      }
      // Drawn last so that the start marks lie over the arena and the item marks.
      StartMarks(img, layout);
    }
  }
  s_prepared = true;
}

bool prepared() { return s_prepared; }
bool items_ok(int stage) { return stage >= 1 && stage <= kStages && s_items_ok[stage - 1]; }

// Returns null for numbers out of range and for pictures that are not ready. The pointer leads to
// static storage, so the caller must not free it.
const uint32_t *image(int stage, int entry) {
  if (stage < 1 || stage > kStages || entry < 0 || entry >= kEntries || !s_images_ready[stage - 1][entry])
    return nullptr;
  return s_images[stage - 1][entry];
}

void reset_for_tests() {
  s_prepared = false;
  std::memset(s_items_ok, 0, sizeof s_items_ok);
  // Clearing these flags is enough, as the layouts are read again before they are next used.
  std::memset(s_layout_done, 0, sizeof s_layout_done);
  std::memset(s_images_ready, 0, sizeof s_images_ready);
}

}  // namespace stage_previews
