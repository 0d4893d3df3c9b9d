// The character picker's extra figures: the portrait of every seat on an
// extra character, repainted in borrowed blocks behind the game's own four
// portrait entries, and the grid's standing figures, one row at a time, the
// rows sharing the sprite palettes through line loads and reusing the
// entries of rows above through late placements.
#include <cstring>

#include "game/drav_kings/vrl_rom.h"
#include "game/extra_characters/extra_art.h"
#include "game/extra_characters/extra_characters.h"
#include "game/extra_characters/extra_compose.h"
#include "game/extra_characters/extra_frame.h"
#include "game/extra_characters/extra_memory.h"
#include "game/extra_characters/extra_palette.h"
#include "game/extra_characters/extra_state.h"
#include "ppu/ppu.h"
#include "runtime/translated/translated_program.h"

namespace extra_characters {

namespace {

constexpr uint32_t kAnimBase[2] = {30, 43};
// Columns are in tiles of eight pixels, so 5 means X 40 before scrolling.
constexpr int kGridX6[6] = {5, 9, 13, 17, 21, 25}, kGridX7[7] = {3, 7, 11, 15, 19, 23, 27};
constexpr int kRowTiles2[2] = {15, 20}, kRowTiles3[3] = {12, 16, 20};

int EntryX(const Ppu *ppu, int n) {
  return (ppu->oam[2 * n] & 0xFF) | (ppu->high_oam[n >> 2] >> (2 * (n & 3)) & 1) << 8;
}
bool EntryLarge(const Ppu *ppu, int n) { return ppu->high_oam[n >> 2] >> (2 * (n & 3)) & 2; }
int EntryPalette(const Ppu *ppu, int n) { return ppu->oam[2 * n + 1] >> 9 & 7; }
// The first line below the entry. Y values from 0xF0 count as above the screen, so a large entry
// at 0xF8 ends at 8.
int EntryFoot(const Ppu *ppu, int n) {
  int y = ppu->oam[2 * n] >> 8;
  if (y >= 0xF0) y -= 256;
  return y + (EntryLarge(ppu, n) ? 16 : 8);
}

struct Portrait {
  int family, character, key;
};

// The seat's portrait figure; false when the seat shows a character the
// game draws itself.
bool SeatPortrait(int seat, Portrait *out) {
  const State &st = g_state;
  const uint32_t c = Ram(0x625F + uint32_t(seat));
  const int colour = Ram(kSeatColors + uint32_t(seat)) % 5;
  if (c == 11 || c == 12) {
    *out = {int(c) - 11, -1, c == 11 ? 0 : 8};
  } else if (c >= 13 && c <= 18 && st.rows == 3) {
    // Id 15 with colour 3 gives family 4, character 2 and key 35. A character of -1 in the other
    // cases sends Portraits to load_palette for the colours.
    const int family = int(c) - 11;
    *out = {family, int(c) - 13, family * 8 + colour};
  } else if (c == 19 && st.grelkor_ready) {
    *out = {8, -1, 64};
  } else {
    return false;
  }
  return true;
}

bool ComposePortrait(const Portrait &p) {
  const State &st = g_state;
  clear_canvas();
  if (p.family <= 1) {
    const uint32_t list = step_piece_list(kArchiveAnimations, kArchiveFrames, kAnimBase[p.family] + 1, 0);
    if (list) compose_pieces(list, st.archive, kArchiveBytes, 16, 26, true, 0xFFFFFFFFu);
    // The four portrait blocks take canvas rows 0 to 31; clearing from row 28 leaves the last four
    // of them blank.
    for (int r = 28; r < Blocks::kRows; r++) std::memset(g_blocks.canvas[r], 0, Blocks::kColumns);
    return true;
  }
  if (p.family == 8) {
    const uint32_t list = step_piece_list(kGrelkorAnimations, kGrelkorFrames, 58, 2);
    if (list) compose_pieces(list, st.grelkor, kGrelkorBytes, 16 - st.grelkor_cx, 63 - st.grelkor_bottom, true, 0xFFFFFFFFu);
    const int top = canvas_top();
    // A top at or past the last row means nothing was composed, so there is no portrait to show.
    if (top >= Blocks::kRows) return false;
    static uint8_t rows[24][Blocks::kColumns];
    // The 24 rows from the figure's highest pixel down are moved to rows 4 to 27. They go through
    // a buffer because the canvas is cleared in between; rows past its end become blank.
    for (int r = 0; r < 24; r++) {
      if (top + r < Blocks::kRows)
        std::memcpy(rows[r], g_blocks.canvas[top + r], Blocks::kColumns);
      else
        std::memset(rows[r], 0, Blocks::kColumns);
    }
    clear_canvas();
    std::memcpy(g_blocks.canvas[4], rows, sizeof rows);
    return true;
  }
  static uint8_t picture[32 * 32];
  if (!VrlPortrait(p.character, picture)) return false;
  for (int r = 0; r < 32; r++) std::memcpy(g_blocks.canvas[r], picture + 32 * r, 32);
  return true;
}

void Portraits(Ppu *ppu) {
  // Indexed by figure key, with -1 in the first element while unpainted, so seats with the same
  // key share one set of four blocks. The highest key SeatPortrait gives is 64.
  int32_t blocks[72][4];
  for (auto &b : blocks) b[0] = -1;
  for (int seat = 0; seat < 5; seat++) {
    Portrait p;
    if (!SeatPortrait(seat, &p)) continue;
    const uint32_t o = Ram(0x62BF + uint32_t(seat));
    if (o >= 96) continue;
    const int palette = Ram(0x06DF + o);
    if (palette > 7) continue;
    const int ox = Ram16(0x055F + o), oy = Ram16(0x05BF + o);
    int quadrant[4] = {-1, -1, -1, -1};
    bool alone = true;
    for (int n = 0; n < 128; n++) {
      if (entry_hidden(ppu, n) || EntryPalette(ppu, n) != palette) continue;
      const int x = EntryX(ppu, n), y = ppu->oam[2 * n] >> 8;
      // The portrait is four 16-pixel sprites around the object, at X -8 and +8 and Y -25 and -9.
      // The masks wrap as OAM does: an object at X 4 has its left half at 508.
      const bool left = x == ((ox - 8) & 0x1FF), right = x == ((ox + 8) & 0x1FF);
      const bool top = y == ((oy - 25) & 0xFF), bottom = y == ((oy - 9) & 0xFF);
      // A second word up to 0x3FFF has both flip bits clear; a flipped entry would show the
      // painted block mirrored.
      if (EntryLarge(ppu, n) && ppu->oam[2 * n + 1] <= 0x3FFF && (left || right) && (top || bottom))
        quadrant[(bottom && !top ? 2 : 0) + (right && !left ? 1 : 0)] = n;
    }
    // The palette is about to be overwritten, so any other visible entry using it would change
    // colour too. The seat is then left as drawn.
    for (int n = 0; n < 128; n++) {
      if (entry_hidden(ppu, n) || EntryPalette(ppu, n) != palette) continue;
      alone &= n == quadrant[0] || n == quadrant[1] || n == quadrant[2] || n == quadrant[3];
    }
    if (!alone || quadrant[0] < 0 || quadrant[1] < 0 || quadrant[2] < 0 || quadrant[3] < 0) continue;
    int32_t *b = blocks[p.key];
    if (b[0] < 0) {
      int32_t got[4];
      bool ok = true;
      // All four blocks must be had before anything is painted or any entry is changed, so a
      // portrait is never half replaced for want of blocks.
      for (int q = 0; q < 4 && ok; q++) ok = (got[q] = borrow_block(ppu)) >= 0;
      if (!ok) return;  // out of blocks: the remaining portraits stay as drawn
      if (!ComposePortrait(p)) return;
      for (int q = 0; q < 4; q++) {
        // Bit 0 of q selects the right half and bit 1 the lower half, the same numbering as
        // quadrant, so block 3 is painted from column 16, row 16.
        paint_block(ppu, uint32_t(got[q]), uint32_t(16 * (q & 1)), uint32_t(16 * (q >> 1)));
        b[q] = got[q];
      }
    }
    if (p.character >= 0) {
      const int colour = Ram(kSeatColors + uint32_t(seat)) % 5;
      for (int i = 1; i < 16; i++)
        save_cgram(ppu, uint32_t(128 + 16 * palette + i), VrlPortraitColor(p.character, colour, i));
    } else {
      load_palette(ppu, palette, uint32_t(p.key));
    }
    for (int q = 0; q < 4; q++) {
      const uint32_t w = uint32_t(2 * quadrant[q] + 1);
      // Only the nine-bit tile number changes; palette, priority and flips stay.
      if (!save_oam(ppu, w, uint16_t((ppu->oam[w] & 0xFE00) | b[q]))) break;
    }
  }
}

bool CellOffered(uint32_t id) {
  const State &st = g_state;
  if (id == 11 || id == 12) return st.tnd_extras;
  if (id == 19) return st.tnd_extras && st.grelkor_ready;
  if (id >= 13 && id <= 18) return st.rows == 3;
  return false;
}

void Grid(Ppu *ppu, uint8_t *taken) {
  const State &st = g_state;
  // The last line on which each palette is needed by the rows done so far; -1 means not used yet.
  int32_t last_line[8];
  for (int32_t &l : last_line) l = -1;
  const uint32_t rows = st.rows == 3 ? 3 : 2, cols = st.cols == 6 ? 6 : 7;
  for (uint32_t r = 0; r < rows; r++) {
    const int tiles = rows == 3 ? kRowTiles3[r] : kRowTiles2[r];
    // With tile row 15 and no scroll this is 120 + 32 = 152. It wraps to a byte, and rows past 216
    // are skipped.
    const int y_line = (tiles * 8 - ppu->vscroll[0] + 32) & 0xFF;
    if (y_line > 216) continue;
    struct Figure {
      uint32_t column, id, key;
      int32_t palette;
    } figures[7];
    int count = 0, top = 1 << 30, bottom = -(1 << 30);
    for (uint32_t c = 0; c < cols; c++) {
      const uint32_t id = kGrid[r][c];
      // Composed here only to measure the row. All figures share one canvas, so each is composed
      // again just before it is emitted.
      if (!CellOffered(id) || !compose_grid_figure(id - 1)) continue;
      uint32_t key = 64;
      if (id == 11) key = 0;
      if (id == 12) key = 8;
      if (id >= 13 && id <= 18) key = (id - 11) * 8 + Ram(kCellColors + id - 1) % 5;
      figures[count++] = {c, id, key, -1};
      // Canvas row 50 sits on y_line, matching the -50 passed to emit below.
      const int t = canvas_top() + y_line - 50, b = canvas_bottom() + y_line - 50;
      if (t < top) top = t;
      if (b > bottom) bottom = b;
    }
    if (!count) continue;
    if (top < 2) top = 1;
    for (int f = 0; f < count; f++) {
      Figure &fig = figures[f];
      for (int e = 0; e < f && fig.palette < 0; e++)
        if (figures[e].key == fig.key) fig.palette = figures[e].palette;
      for (int p = 7; p >= 0 && fig.palette < 0; p--) {
        // A palette is free if the rows above are done with it, no other figure in this row has
        // it, and every visible entry still using it ends by the row's top. Entries already marked
        // taken do not count.
        bool free = last_line[p] < top;
        for (int e = 0; e < f && free; e++) free = figures[e].palette != p;
        for (int n = 0; n < 128 && free; n++)
          if (!taken[n] && !entry_hidden(ppu, n) && EntryPalette(ppu, n) == p) free = EntryFoot(ppu, n) <= top;
        if (free) fig.palette = p;
      }
      if (fig.palette < 0) continue;  // not drawn this frame
      // The whole row's bottom is recorded, not this figure's, so a row below that overlaps any
      // part of this one cannot reload the palette.
      last_line[fig.palette] = bottom;
      if (g_frame.line_load_count < Frame::kLineLoads)
        g_frame.line_loads[g_frame.line_load_count++] = {top, fig.palette, fig.key};
    }
    g_frame.late_line = top - 2;
    for (int f = 0; f < count; f++) {
      const Figure &fig = figures[f];
      if (fig.palette < 0) continue;
      const int x = ((cols == 6 ? kGridX6[fig.column] : kGridX7[fig.column]) * 8 - ppu->hscroll[0]) & 0x1FF;
      // Also drops figures that scrolled off the left, since -8 wraps to 504.
      if (x > 240) continue;
      compose_grid_figure(fig.id - 1);
      emit(ppu, x - 8, y_line - 50, fig.palette, 3, nullptr, 0, taken);
    }
    g_frame.late_line = -1;
  }
}

}  // namespace

void picker_pass(Ppu *ppu, uint8_t *taken) {
  if (!ppu || !taken) return;
  // Portraits go first, so they get first call on the blocks. Their entries are not marked taken,
  // so Grid still sees their palettes as in use.
  Portraits(ppu);
  Grid(ppu, taken);
}

}  // namespace extra_characters
