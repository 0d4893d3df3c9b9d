#include "game/subordinate/subordinate.h"

#include <cstring>

#include "game/extra_characters/extra_queries.h"
#include "game/glue/draw_edits.h"
#include "game/glue/plugin_hooks.h"
#include "game/glue/rom_patch.h"
#include "game/selection_colors/palette_records.h"
#include "game/subordinate/subordinate_art.h"
#include "mods/mod_runtime_c.h"
#include "ppu/ppu.h"

namespace {

using palette_records::rom;

// The selection screen needs five blocks at most, one for the grid figure and four for the
// portrait; in-game poses need two. The two cases exclude each other, since one wants mode 4 and
// the other a mode above 4.
constexpr int kMaxBorrowed = 8;
constexpr int kMaxSaved = 2304;
constexpr uint32_t kFrameRows[3] = {0x095800, 0x096340, 0x096360};
constexpr uint32_t kMode = 0x1031, kHandlerLow = 0x0C90, kHandlerMid = 0x0CB8, kHandlerHigh = 0x0CE0;
constexpr uint32_t kSeatCharacter = 0x625F, kSeatColour = 0x6264, kSeatFigure = 0x62BF, kObjectSlot = 0x06DF;
constexpr uint32_t kObjectX = 0x055F, kObjectY = 0x05BF, kGameCharacter = 0x16C2, kBody = 0x35C5;
constexpr uint32_t kGraphicsSet = 0x04FF, kObjectState = 0x079F, kBattle = 0x1D1A;

const uint8_t kGridX[14] = {0xC9, 0x09, 0xF0, 0x09, 0xCE, 0x28, 0x1D, 0xA9, 0x90, 0x22, 0x09, 0x00, 0xC0, 0x60};
const uint8_t kGridSkip[9] = {0x20, 0x00, 0x60, 0x80, 0x04, 0xEA, 0xEA, 0xEA, 0xEA};
// These nine bytes must stand at the site before it is patched. They return unchanged inside
// kGridX, from index 4 on.
const uint8_t kGridSkipExpected[9] = {0xCE, 0x28, 0x1D, 0xA9, 0x90, 0x22, 0x09, 0x00, 0xC0};
const uint8_t kFaceTable[3] = {0x20, 0x60, 0xC2};
const uint8_t kAltTable[3] = {0x30, 0x60, 0xC2};

bool s_enabled = false, s_installed = false, s_patched = false, s_drawn = false;
tnd::RomUndo s_undo;
uint8_t s_figure[24][16];
uint8_t s_canvas[32][32];
int s_borrowed[kMaxBorrowed];
int s_borrowed_count = 0;
tnd::DrawEdits s_saved;
// SetEntry writes the high object table directly and not through s_saved, so that table needs its
// own copy for the restore.
uint8_t s_saved_high[32];

uint8_t ram(uint32_t a) { return g_ram[a & 0x1FFFF]; }

void reset_plugin() {
  tnd::rom_patch_undo(&s_undo);
  s_patched = s_installed = s_enabled = false;
}

// ---- Install ----

void Install() {
  // Set before the checks, so a ROM that fails them is not tried again on each frame; only the
  // reset callback clears it.
  s_installed = true;
  // The three LDA long,X sites keep their opcode; their operands are whatever
  // this revision has, so the expected bytes are read back.
  uint8_t face1[4], face2[4], alt[4];
  const uint32_t lda[3] = {0xC5129B, 0xC51319, 0xC512EE};
  uint8_t *lda_bytes[3] = {face1, face2, alt};
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 4; k++) lda_bytes[i][k] = rom(lda[i] + uint32_t(k));
  const uint8_t want_lda[1] = {0xBF};
  uint8_t face1_new[4] = {0xBF, kFaceTable[0], kFaceTable[1], kFaceTable[2]};
  uint8_t face2_new[4] = {0xBF, kFaceTable[0], kFaceTable[1], kFaceTable[2]};
  uint8_t alt_new[4] = {0xBF, kAltTable[0], kAltTable[1], kAltTable[2]};
  // A site that does not start with the expected opcode ends the install with nothing written and
  // s_patched still false.
  for (int i = 0; i < 3; i++)
    if (lda_bytes[i][0] != want_lda[0]) return;
  // The two ten-entry tables: the game's nine entries, then the subordinate's.
  uint8_t face_table[10], alt_table[10];
  for (uint32_t k = 0; k < 9; k++) {
    face_table[k] = rom(0xC21470 + k);
    alt_table[k] = rom(0xC512FE + k);
  }
  // Index 9 is the new character's number in the game. The same two values are the object states
  // that Poses acts on.
  face_table[9] = 0x1D;
  alt_table[9] = 0x27;
  static const uint8_t kCell0[3] = {0x4F, 0x00, 0x4A}, kCell0New[3] = {0x4F, 0x0A, 0x4A};
  static const uint8_t kZero[1] = {0x00}, kSix[1] = {0x06};
  static const uint8_t kCell1[3] = {0x4F, 0x01, 0x4A}, kCell1New[3] = {0x4F, 0x0A, 0x4A};
  static const uint8_t kCell5[3] = {0x4F, 0x05, 0x4A}, kCell5New[3] = {0x4F, 0x06, 0x4A};
  // Every site is checked before anything is written, the free area for the
  // new routine and tables included (it must read $FF throughout).
  const tnd::RomSite sites[11] = {
      {0xC68B1F, kCell0, kCell0New, 3},
      {0xC68B2E, kZero, kSix, 1},
      {0xC68B01, kCell1, kCell1New, 3},
      {0xC68B0F, kCell5, kCell5New, 3},
      {0xC26000, nullptr, kGridX, sizeof kGridX},
      {0xC21276, kGridSkipExpected, kGridSkip, sizeof kGridSkip},
      {0xC26020, nullptr, face_table, sizeof face_table},
      {0xC26030, nullptr, alt_table, sizeof alt_table},
      {0xC5129B, face1, face1_new, 4},
      {0xC51319, face2, face2_new, 4},
      {0xC512EE, alt, alt_new, 4},
  };
  s_patched = tnd::rom_patch_apply(&s_undo, sites, 11) && s_undo.count == 11;
}

// ---- Drawing ----

struct Entry {
  // Nine bits, 0 to 511: an object hanging 8 pixels off the left edge has x 504.
  uint16_t x;
  uint8_t y, tile_low, attr;
  bool large;
  uint16_t tile() const { return uint16_t(tile_low | (attr & 1) << 8); }
  uint8_t palette() const { return (attr >> 1) & 7; }
  bool flipped() const { return attr & 0xC0; }
};

Entry Read(const Ppu *ppu, int i) {
  // An object has two words in the main table and two bits in the high one, packed four objects to
  // a byte. Object 5 uses words 10 and 11 and bits 2 and 3 of high byte 1: the ninth bit of x,
  // then the size.
  const uint16_t w0 = ppu->oam[2 * i], w1 = ppu->oam[2 * i + 1];
  const uint8_t high = uint8_t(ppu->high_oam[i >> 2] >> (2 * (i & 3)));
  return {uint16_t((w0 & 0xFF) | (high & 1) << 8), uint8_t(w0 >> 8), uint8_t(w1), uint8_t(w1 >> 8), (high & 2) != 0};
}
// Entries parked at Y $E0-$EF are hidden; every other one counts as shown.
bool Visible(const Entry &e) { return e.y < 0xE0 || e.y > 0xEF; }

// Callers ask for a whole group of edits at once, so a tile or block is not left half written when
// the record is full.
bool Room(int n) { return s_saved.count + n <= kMaxSaved; }
void Vram(Ppu *ppu, uint32_t word, uint16_t v) { tnd::draw_edit_vram(&s_saved, ppu, word & 0x7FFF, v); }
void Oam(Ppu *ppu, uint32_t word, uint16_t v) { tnd::draw_edit_oam(&s_saved, ppu, word, v); }
void Colour(Ppu *ppu, uint32_t index, uint16_t v) { tnd::draw_edit_cgram(&s_saved, ppu, index, v); }

uint32_t TileWord(const Ppu *ppu, int tile) {
  // The low three bits of obsel give the base in steps of $2000 words, and tiles from $100 on lie
  // in a second table behind it. With obsel 2, tile $1DE is at $4000 + $1000 + $DE0 = $5DE0.
  uint32_t base = uint32_t(ppu->obsel & 7) << 13;
  if (tile & 0x100) base += 0x1000 + (uint32_t((ppu->obsel >> 3) & 3) << 12);
  return (base + uint32_t(tile & 0xFF) * 16) & 0x7FFF;
}

bool Shows(const Ppu *ppu, int tile) {
  for (int i = 0; i < 128; i++) {
    const Entry e = Read(ppu, i);
    if (!Visible(e)) continue;
    const int t = e.tile();
    if (t == tile) return true;
    // A large object is taken as 16 x 16, so it also covers the tile to the right and the two in
    // the row below.
    if (e.large && (t + 1 == tile || t + 16 == tile || t + 17 == tile)) return true;
  }
  return false;
}

// A free 16 x 16 object block (tiles n, n+1, n+16, n+17), or -1.
int borrow_block(const Ppu *ppu) {
  if (s_borrowed_count >= kMaxBorrowed) return -1;
  const bool large_counts = ppu->obsel < 0x20;
  // The search runs downwards through the second tile table and counts a tile as free when no
  // visible object shows it. Numbers ending in $F are skipped because n + 1 would start the next
  // row.
  for (int n = 0x1DE; n >= 0x100; n--) {
    if ((n & 0xF) == 0xF) continue;
    const int tiles[4] = {n, n + 1, n + 16, n + 17};
    bool taken = false;
    // Blocks may not overlap even partly: once $1DE is borrowed, $1DD is refused because its right
    // half is $1DE, and $1DC is the next candidate.
    for (int k = 0; k < s_borrowed_count && !taken; k++) {
      const int b = s_borrowed[k];
      for (int t : tiles) taken |= t == b || t == b + 1 || t == b + 16 || t == b + 17;
    }
    for (int t : tiles) {
      if (taken) break;
      if (large_counts) {
        taken = Shows(ppu, t);
      } else {
        for (int i = 0; i < 128 && !taken; i++) {
          const Entry e = Read(ppu, i);
          taken = Visible(e) && e.tile() == t;
        }
      }
    }
    if (taken) continue;
    s_borrowed[s_borrowed_count++] = n;
    return n;
  }
  return -1;
}

// The 8 x 8 pixels of the canvas at (column, row) into an object tile.
bool write_tile(Ppu *ppu, int tile, int column, int row) {
  if (!Room(16)) return false;
  const uint32_t w = TileWord(ppu, tile);
  for (int r = 0; r < 8; r++) {
    // Each row becomes two words: a holds bit planes 0 and 1, b planes 2 and 3, eight words
    // further on. Colour 10 (binary 1010) in the leftmost pixel sets $8000 in both.
    uint16_t a = 0, b = 0;
    for (int x = 0; x < 8; x++) {
      const uint8_t c = s_canvas[row + r][column + x];
      const int bit = 7 - x;
      a |= uint16_t((c & 1) << bit | (c >> 1 & 1) << (8 + bit));
      b |= uint16_t((c >> 2 & 1) << bit | (c >> 3 & 1) << (8 + bit));
    }
    Vram(ppu, w + uint32_t(r), a);
    Vram(ppu, w + 8 + uint32_t(r), b);
  }
  return true;
}

// A block from the canvas's 16 x 16 area at (column, row).
bool write_block(Ppu *ppu, int n, int column, int row) {
  if (!Room(64)) return false;
  return write_tile(ppu, n, column, row) && write_tile(ppu, n + 1, column + 8, row) &&
         write_tile(ppu, n + 16, column, row + 8) && write_tile(ppu, n + 17, column + 8, row + 8);
}

bool DecodeFigure() {
  bool any = false;
  for (int i = 0; i < 3; i++) {
    uint8_t tile[32];
    for (uint32_t k = 0; k < 32; k++) tile[k] = rom(palette_records::at(kFrameRows[i] + k));
    for (int r = 0; r < 8; r++)
      for (int c = 0; c < 8; c++) {
        const int bit = 7 - c;
        const uint8_t v = uint8_t((tile[2 * r] >> bit & 1) | (tile[2 * r + 1] >> bit & 1) << 1 |
                                  (tile[16 + 2 * r] >> bit & 1) << 2 | (tile[17 + 2 * r] >> bit & 1) << 3);
        // The ROM holds only the left half; column 2, for example, is copied to column 13. If all
        // pixels are 0 the function returns false and Draw leaves the picture alone.
        s_figure[8 * i + r][c] = s_figure[8 * i + r][15 - c] = v;
        any |= v != 0;
      }
  }
  return any;
}

void SetEntry(Ppu *ppu, int i, uint16_t x, uint8_t y, int tile, uint8_t attr) {
  if (!Room(2)) return;
  Oam(ppu, uint32_t(2 * i), uint16_t((x & 0xFF) | y << 8));
  Oam(ppu, uint32_t(2 * i + 1), uint16_t((tile & 0xFF) | ((attr & 0xFE) | (tile >> 8 & 1)) << 8));
  const int shift = 2 * (i & 3);
  // Clears both high bits before setting the ninth bit of x, so the entry is always small (8 x 8).
  // For object 6 these are bits 4 and 5 of byte 1.
  ppu->high_oam[i >> 2] = uint8_t((ppu->high_oam[i >> 2] & ~(3 << shift)) | ((x >> 8) & 1) << shift);
}
void SetTile(Ppu *ppu, int i, int tile) {
  if (!Room(1)) return;
  // Only the nine bits of the tile number change; position, palette, priority, flips and size stay
  // as the game set them.
  const uint16_t w1 = ppu->oam[2 * i + 1];
  Oam(ppu, uint32_t(2 * i + 1), uint16_t((tile & 0xFF) | (((w1 >> 8) & 0xFE) | (tile >> 8 & 1)) << 8));
}

uint32_t Handler() { return uint32_t(ram(kHandlerLow) | ram(kHandlerMid) << 8 | ram(kHandlerHigh) << 16); }
bool SelectionScreen() {
  const uint32_t h = Handler();
  return ram(kMode) == 4 && h >= 0xC68B48 && h <= 0xC68EE3;
}

bool PaletteUsed(const Ppu *ppu, int p) {
  for (int i = 0; i < 128; i++) {
    const Entry e = Read(ppu, i);
    if (Visible(e) && e.palette() == p) return true;
  }
  return false;
}

void GridCell(Ppu *ppu) {
  if (ram(PickerCellCharacters() + 9) != 10) return;
  // The cell position comes from ROM in units of 8 pixels, less the background scroll. A cell off
  // the left edge wraps, -8 becoming 504, and is then turned away by the range test below.
  const uint16_t x = uint16_t((rom(0xC212DB) * 8 - ppu->hscroll[0]) & 0x1FF);
  const uint8_t y = uint8_t((rom(0xC212E5) * 8 - ppu->vscroll[0] + 8) & 0xFF);
  if (x > 240 || y > 200) return;
  // The palette's colours are overwritten, so it must be one that no visible object uses: 7 if
  // possible, else 5, else no figure.
  const bool seven = PaletteUsed(ppu, 7);
  if (seven && PaletteUsed(ppu, 5)) return;
  const int palette = seven ? 5 : 7;
  // Three bands of two halves need six hidden entries, taken from the end of the table. With fewer
  // the figure is left out before anything has been edited.
  int free[6], found = 0;
  for (int i = 127; i >= 0 && found < 6; i--)
    if (!Visible(Read(ppu, i))) free[found++] = i;
  if (found < 6) return;
  const int n = borrow_block(ppu);
  if (n < 0 || !Room(8 + 48 + 12)) return;
  const uint8_t cell_colour = ram(PickerCellColors() + 9);
  // Selection colours 0 to 5 choose the record at that offset; a higher value takes offset 7.
  const uint32_t id = uint32_t(rom(0xC0BB57)) + (cell_colour < 6 ? cell_colour : 7);
  if (const uint32_t rec = palette_records::record(id))
    for (uint32_t k = 1; k <= 8; k++)
      Colour(ppu, 128 + 16 * uint32_t(palette) + k, palette_records::rom16(palette_records::at(rec + 4 + 2 * k)));
  std::memset(s_canvas, 0, sizeof s_canvas);
  for (int r = 0; r < 24; r++)
    for (int c = 0; c < 8; c++) s_canvas[r][c] = s_figure[r][c];
  write_tile(ppu, n, 0, 0);
  write_tile(ppu, n + 1, 0, 8);
  write_tile(ppu, n + 16, 0, 16);
  // Palette 7 gives $2E, and $6E with the horizontal flip. The flipped entry makes the right half
  // from the same tile, so three tiles are enough for the figure.
  const uint8_t attr = uint8_t(0x20 | palette << 1), flipped = uint8_t(attr | 0x40);
  const int tiles[3] = {n, n + 1, n + 16};
  for (int band = 0; band < 3; band++) {
    // The console shows objects one line below their stored y, hence the -1.
    const uint8_t yy = uint8_t(y - 1 + 8 * band);
    SetEntry(ppu, free[2 * band], x, yy, tiles[band], attr);
    SetEntry(ppu, free[2 * band + 1], uint16_t((x + 8) & 0x1FF), yy, tiles[band], flipped);
  }
}

void Portraits(Ppu *ppu) {
  int blocks[4] = {-1, -1, -1, -1};
  for (int s = 0; s < 5; s++) {
    if (ram(kSeatCharacter + uint32_t(s)) != 10) continue;
    const uint8_t o = ram(kSeatFigure + uint32_t(s));
    if (o >= 0x60) continue;
    const uint8_t p = ram(kObjectSlot + o);
    if (p >= 8) continue;
    const int ox = ram(kObjectX + o), oy = ram(kObjectY + o);
    // The seat's figure must be four large objects around its position. For ox and oy of 100 they
    // stand at x 92 and 108 and y 75 and 91.
    const uint16_t xs[2] = {uint16_t((ox - 8) & 0x1FF), uint16_t((ox + 8) & 0x1FF)};
    const uint8_t ys[2] = {uint8_t(oy - 25), uint8_t(oy - 9)};
    int quad[4] = {-1, -1, -1, -1};
    bool stray = false;
    for (int i = 0; i < 128; i++) {
      const Entry e = Read(ppu, i);
      if (!Visible(e) || e.palette() != p) continue;
      int q = -1;
      if (e.large && !e.flipped())
        for (int k = 0; k < 4; k++)
          if (e.x == xs[k & 1] && e.y == ys[k >> 1]) q = k;
      // Another visible object in this palette, or a second one on the same spot, makes the seat
      // be skipped, because new colours would change that object too.
      if (q < 0 || quad[q] >= 0) {
        stray = true;
        break;
      }
      quad[q] = i;
    }
    if (stray || quad[0] < 0 || quad[1] < 0 || quad[2] < 0 || quad[3] < 0) continue;
    // The portrait is put into tiles once, for the first seat that qualifies. Later seats reuse
    // the four blocks and differ only in their palette.
    if (blocks[0] < 0) {
      for (int &b : blocks) {
        b = borrow_block(ppu);
        if (b < 0) return;
      }
      for (int r = 0; r < 32; r++)
        for (int c = 0; c < 32; c++) s_canvas[r][c] = uint8_t(subordinate::kPortrait[r][c] - '0');
      for (int k = 0; k < 4; k++)
        if (!write_block(ppu, blocks[k], 16 * (k & 1), 16 * (k >> 1))) return;
    }
    if (!Room(9 + 4)) return;
    // A colour value above 5 falls back to row 0, as kPortraitColors has six rows.
    uint8_t c = ram(kSeatColour + uint32_t(s));
    if (c > 5) c = 0;
    for (uint32_t k = 0; k < 9; k++) Colour(ppu, 128 + 16 * uint32_t(p) + 1 + k, subordinate::kPortraitColors[c][k]);
    for (int k = 0; k < 4; k++) SetTile(ppu, quad[k], blocks[k]);
  }
}

int PlayerCount() {
  if (ram(kBattle) & 1) return 5;
  const uint8_t mode = ram(kMode);
  // The conditional applies to the whole test: modes 8 and 13 to 115 give two players, the rest
  // five, unless bit 0 at kBattle has already forced five.
  return mode == 8 || (mode >= 13 && mode <= 115) ? 2 : 5;
}

void Poses(Ppu *ppu) {
  int block27 = -1, block1d = -1;
  for (int s = 0; s < PlayerCount(); s++) {
    // In the game the character is number 9, while the selection screen's RAM holds 10 for it.
    if (ram(kGameCharacter + uint32_t(s)) != 9) continue;
    const uint8_t o = ram(kBody + uint32_t(s));
    if (o >= 0x60 || ram(kGraphicsSet + o) != 6) continue;
    const uint8_t state = ram(kObjectState + o);
    if (state != 0x27 && state != 0x1D) continue;
    const uint16_t x = ram(kObjectX + o);
    const uint8_t y = uint8_t(ram(kObjectY + o) - 0x11);
    for (int i = 0; i < 128; i++) {
      const Entry e = Read(ppu, i);
      if (!Visible(e) || !e.large || e.flipped() || e.x != x || e.y != y) continue;
      // Each of the two poses gets its own block, filled at the first matching object and shared
      // by further players in that state.
      int &block = state == 0x27 ? block27 : block1d;
      if (block < 0) {
        block = borrow_block(ppu);
        if (block < 0) return;
        std::memset(s_canvas, 0, sizeof s_canvas);
        // State $1D uses the upper 16 of the figure's 24 rows.
        for (int r = 0; r < 16; r++)
          for (int c = 0; c < 16; c++)
            s_canvas[r][c] = state == 0x27 ? uint8_t(subordinate::kPose27[r][c] - '0') : s_figure[r][c];
        if (!write_block(ppu, block, 0, 0)) return;
      }
      SetTile(ppu, i, block);
    }
  }
}

void Draw(Ppu *ppu) {
  if (!DecodeFigure()) return;
  s_saved.count = 0;
  s_borrowed_count = 0;
  // Must come before GridCell, whose SetEntry calls alter this table.
  std::memcpy(s_saved_high, ppu->high_oam, sizeof s_saved_high);
  if (SelectionScreen()) {
    // The grid figure's six entries use a palette no visible object had, so Portraits does not
    // find them as strays among a seat's four objects.
    GridCell(ppu);
    Portraits(ppu);
  }
  if (ram(kMode) > 4) Poses(ppu);
  if (s_saved.count) {
    s_drawn = true;
    ppu->vram_writes++;
    ppu->oam_writes++;
  } else {
    std::memcpy(ppu->high_oam, s_saved_high, sizeof s_saved_high);
  }
}

}  // namespace

void register_subordinate() {
  snes_mod_register_reset_callback(reset_plugin);
  tnd::set_before_frame(tnd::BeforeFrame::kSubordinate, SubordinateBeforeFrame);
  tnd::set_observer(tnd::Observer::kSubordinate, SubordinateObserve);
  tnd::set_overlay_query(tnd::OverlayQuery::kSubordinate, SubordinateEnabled);
}

void SubordinateActivate() { s_enabled = true; }
bool SubordinateEnabled() { return s_enabled; }

void SubordinateBeforeFrame() {
  // g_rom may still be null in early frames; the install then waits for a later one.
  if (s_enabled && !s_installed && g_rom) Install();
}

void SubordinateObserve(Ppu *ppu, int line, void *) {
  if (!ppu) return;
  if (line == 224) {
    if (!s_drawn) return;
    // The counters are noted first and set afterwards, so the restore moves each on by exactly one
    // whatever happens to them during it.
    const uint32_t vram_writes = ppu->vram_writes, oam_writes = ppu->oam_writes;
    tnd::draw_edits_restore(&s_saved, ppu);
    std::memcpy(ppu->high_oam, s_saved_high, sizeof s_saved_high);
    ppu->vram_writes = vram_writes + 1;
    ppu->oam_writes = oam_writes + 1;
    s_drawn = false;
    return;
  }
  // Values of obsel from $20 on select other object sizes, for which the 16 x 16 tile arithmetic
  // here would be wrong.
  if (line != 1 || !s_enabled || !s_patched || ppu->obsel >= 0x20) return;
  Draw(ppu);
}

namespace subordinate {
bool patched() { return s_patched; }
bool installed() { return s_installed; }
}  // namespace subordinate
