/*
 * Remembers the background tiles of two layers by world position, so that columns beyond the
 * 256-pixel picture can show tiles the tilemap does not hold there. Setters record the coming
 * frame's position and options; WsShadowFrame makes them current and copies the visible tilemap
 * into the layer's maps. After that WsShadowOnVramWrite keeps the maps up to date, and
 * WsShadowTile answers tile lookups for the margins. WsShadowFrame uses up the pending mark, so a
 * layer goes inactive unless WsShadowSetWorld or WsShadowSetPeriodicFold is called again before
 * the next one. The state is file-wide and has no locking.
 */
#include "ppu/ppu_ws_shadow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "ppu/ppu.h"
#include "ppu/ppu_console.h"
#include "runtime/base/env_switch.h"

namespace {

// The valid and guess maps hold one bit per cell in kCells / 8 bytes, a division that rounds down,
// so columns times rows must stay a multiple of 8.
constexpr uint32_t kCells = static_cast<uint32_t>(kWsShadowCols) * kWsShadowRows;
constexpr int kDeck = 32;

// These values index s_marginStats, and WsShadowGetMarginStats copies a whole row out, so
// reordering them changes what callers read in a slot. kWsShadowStats must exceed the last value.
enum Stat : int {
  kLeftHit,
  kLeftMiss,
  kRightHit,
  kRightMiss,
  kPrefill,
  kGuessReplace,
  kLeftFold,
  kRightFold,
  kLeftBlank,
  kRightBlank,
  kLeftFallback,
  kRightFallback,
};

// Owns tiles, valid, guess and tags, which WsShadowSetWorld allocates together and FreeMaps
// releases. Overwriting the struct without FreeMaps would leak them. fold_source is borrowed from
// the Ppu passed to WsShadowFrame.
struct WsShadowLayer {
  uint8_t pending;
  uint8_t active;
  uint8_t wide;
  uint8_t periodic_fold;
  uint8_t fold_request;  // a fold asked for the coming frame; WsShadowFrame turns it into periodic_fold
  uint8_t world_set;
  // Sign of the last horizontal change of world_x, 0 until the first; WsShadowOnVramWrite uses it
  // to pick the neighbouring screen a write belongs to.
  int32_t direction;
  uint32_t tile_shift;
  uint32_t world_x, world_y;
  int32_t scroll_x, scroll_y;
  uint16_t map_base;
  uint16_t* tiles;
  // One bit per cell; while it is clear, the word in tiles is stale and must not be used.
  uint8_t* valid;
  uint8_t* guess;
  uint32_t reserved;
  int32_t blank_tile;  // tile + 1, 0 for none
  uint32_t prev_col, prev_row;
  uint8_t prev_valid;
  uint8_t retain;
  uint32_t capture_cols;
  uint32_t west_keep, east_keep;
  uint32_t respect_writes;
  uint8_t reject_east_echo;
  uint16_t history_base;
  uint8_t history_valid;
  // Low byte of the frame number of the last video memory write to the cell, stored while
  // respect_writes is nonzero; 0 counts as no write.
  uint8_t* tags;
  uint16_t deck_words[kDeck][kDeck];  // [column][row]
  uint8_t deck_flags[kDeck][kDeck];
  uint32_t deck_cols, deck_rows;
  uint32_t deck_world_col;
  uint32_t deck_scroll_y;
  uint8_t deck_valid;
  const uint16_t* fold_source;
  uint8_t fold_cache[32][3];  // cached flag, start column, period
};

WsShadowLayer s_layers[2];
uint64_t s_marginStats[2][kWsShadowStats];

// Words the retain-history heuristics count as empty. Capture still stores them as seen, so a
// blank cell can be valid.
inline bool Blank(uint16_t w) { return w == 0x0000 || w == 0x0200 || w == 0x0DAE; }
inline WsShadowLayer* Layer(int layer) { return layer == 0 || layer == 1 ? &s_layers[layer] : nullptr; }
// The 64-bit parameters let negative or very large positions arrive unwrapped. Cell has no check
// of its own, so this test has to come first.
inline bool InMap(int64_t col, int64_t row) { return col >= 0 && col < kWsShadowCols && row >= 0 && row < kWsShadowRows; }
inline uint32_t Cell(int64_t col, int64_t row) { return static_cast<uint32_t>(row) * kWsShadowCols + static_cast<uint32_t>(col); }
inline bool Bit(const uint8_t* m, uint32_t i) { return (m[i >> 3] >> (i & 7)) & 1; }
inline void SetBit(uint8_t* m, uint32_t i) { m[i >> 3] = static_cast<uint8_t>(m[i >> 3] | (1 << (i & 7))); }
inline void ClearBit(uint8_t* m, uint32_t i) { m[i >> 3] = static_cast<uint8_t>(m[i >> 3] & ~(1 << (i & 7))); }
inline int TileSize(const WsShadowLayer& L) { return 1 << L.tile_shift; }
// 29 rows of 8 pixels make 232, enough for 224 lines that start up to 7 pixels into a row; 16 rows
// of 16 pixels make 256. Both fit in kDeck.
inline int Rows(const WsShadowLayer& L) { return L.tile_shift == 4 ? 16 : 29; }

// Works after a partly failed allocation too, since delete[] accepts null, and nulling the
// pointers makes a second call harmless.
void FreeMaps(WsShadowLayer& L) {
  delete[] L.tiles;
  delete[] L.valid;
  delete[] L.guess;
  delete[] L.tags;
  L.tiles = nullptr;
  L.valid = L.guess = L.tags = nullptr;
}

// A cell the game or the capture has seen: valid, not guessed.
void StoreSeen(WsShadowLayer& L, uint32_t cell, uint16_t tile) {
  L.tiles[cell] = tile;
  SetBit(L.valid, cell);
  ClearBit(L.guess, cell);
}

// The tile words stay in place: with their valid bits clear they are not used.
void ClearHistory(WsShadowLayer& L) {
  if (L.valid) std::memset(L.valid, 0, kCells / 8);
  if (L.guess) std::memset(L.guess, 0, kCells / 8);
  if (L.tags) std::memset(L.tags, 0, kCells);
  L.reserved = 0;
  L.prev_valid = 0;
  L.deck_valid = 0;
}

// Layers in retain mode refuse these edits and take the west viewport calls instead. Accepting
// pending as well as active allows edits both before and after WsShadowFrame.
bool EditAllowed(const WsShadowLayer* L) { return L && !L->retain && L->tiles && (L->active || L->pending); }

// Tilemap word at map row `row`, column `col` of the 64-column pair at the fold source.
uint16_t FoldWord(const WsShadowLayer& L, int row, int col) {
  col &= 63;
  // The second screen starts 1,024 words after the first. Row 2, column 35 gives map_base + 64 + 3
  // + 1024.
  const uint32_t a = L.map_base + static_cast<uint32_t>(row & 31) * 32 + (col & 31) + ((col & 32) ? 1024 : 0);
  return L.fold_source[a & 0x7FFF];
}

// Period (4, 8 or 16) of tilemap row `row` from column `start`, or 0; cached per row.
int FoldRowPeriod(WsShadowLayer& L, int row, int start) {
  // One start column is cached per row, so a lookup with another start computes the period again
  // and replaces the entry.
  uint8_t* c = L.fold_cache[row & 31];
  if (c[0] && c[1] == start) return c[2];
  int period = 0;
  // Shortest first: a row that repeats every 4 columns also repeats every 8 and 16, and the first
  // match ends the search.
  for (int p : {4, 8, 16}) {
    bool same = true;
    for (int i = 0; i < 32 - p && same; ++i) same = FoldWord(L, row, start + i) == FoldWord(L, row, start + i + p);
    if (same) {
      period = p;
      break;
    }
  }
  c[0] = 1;
  c[1] = static_cast<uint8_t>(start);
  c[2] = static_cast<uint8_t>(period);
  return period;
}

// ---- Retain-history mode ----

struct Deck {
  const uint16_t (*words)[kDeck];
  const uint8_t (*flags)[kDeck];
  int cols, rows;
  int world_col;
  // Flags are 0 or 1, so their sum is the number of filled cells in the row.
  int RowCount(int r) const {
    int n = 0;
    for (int c = 0; c < cols; ++c) n += flags[c][r];
    return n;
  }
  int Total() const {
    int n = 0;
    for (int r = 0; r < rows; ++r) n += RowCount(r);
    return n;
  }
  // The row holding the most not-blank cells (at least 5; ties to the lower row), else the
  // last row with any, else -1.
  int MassRow() const {
    int best = -1, best_n = 4, last = -1;
    for (int r = 0; r < rows; ++r) {
      const int n = RowCount(r);
      if (n > 0) last = r;
      if (n > best_n) {
        best_n = n;
        best = r;
      }
    }
    return best >= 0 ? best : last;
  }
};

inline int Sign(int v) { return (v > 0) - (v < 0); }

// Overlap score of the new deck against the previous one with new row r matching old
// row r + off, over their common world columns; *counted gets the cells that counted.
int OverlapScore(const Deck& prev, const Deck& cur, int off, int* counted, int* columns) {
  // A previous deck at column 10 and a new one at 12, both 32 wide, share columns 12 to 41, which
  // makes 30.
  const int c0 = std::max(prev.world_col, cur.world_col);
  const int c1 = std::min(prev.world_col + prev.cols, cur.world_col + cur.cols);
  *columns = std::max(0, c1 - c0);
  int score = 0, n = 0;
  for (int wc = c0; wc < c1; ++wc) {
    const int pc = wc - prev.world_col, nc = wc - cur.world_col;
    for (int r = 0; r < cur.rows; ++r) {
      const int pr = r + off;
      if (pr < 0 || pr >= prev.rows) continue;
      const bool pf = prev.flags[pc][pr], nf = cur.flags[nc][r];
      // Cells blank in both decks are left out, so large empty areas do not pass for agreement.
      if (!pf && !nf) continue;
      ++n;
      // An equal word scores 2 and two different filled cells score 1. A cell filled in one deck
      // alone scores nothing but still counts in n.
      if (pf && nf) score += prev.words[pc][pr] == cur.words[nc][r] ? 2 : 1;
    }
  }
  *counted = n;
  return score;
}

EnvSwitch s_ylog("QUILLON_WS_YLOG");
int s_ylog_lines = 0;

// The vertical shift of the level between the previous deck and the new one (new row r
// shows what old row r + shift showed), from six indicators.
int EstimateShift(WsShadowLayer& L, const Deck& prev, const Deck& cur, bool have_prev, uint32_t new_fine) {
  const int ts = TileSize(L);
  int wrap = 0, deck_d = 0, mass = 0, est = 0, reveal = 0, world_dty = 0;
  int best = -1, id = -1, ldeck = cur.MassRow();
  if (have_prev) {
    const int of = static_cast<int>(L.deck_scroll_y & (ts - 1)), nf = static_cast<int>(new_fine);
    // The fine scroll has crossed a tile boundary, for example from 6 to 1 with 8-pixel tiles. The
    // scroll itself then moves the deck rows, so the indicators based on content are ignored below
    // and world_dty alone can apply.
    wrap = (of >= ts - 3 && nf <= 2) || (of < 3 && nf >= ts - 3);
    const int pr = prev.MassRow();
    // A fullest row that moved up from 20 to 19 gives 1, because new row 19 shows what old row 20
    // showed.
    if (pr >= 0 && ldeck >= 0) deck_d = ldeck < pr ? 1 : ldeck > pr ? -1 : 0;
    const int pt = prev.Total(), nt = cur.Total();
    // With fewer than 8 filled cells in either deck the row counts say too little, and mass stays
    // 0.
    if (pt >= 8 && nt >= 8) {
      int pc[kDeck], nc[kDeck];
      for (int r = 0; r < prev.rows; ++r) pc[r] = prev.RowCount(r);
      for (int r = 0; r < cur.rows; ++r) nc[r] = cur.RowCount(r);
      int scores[17];
      for (int off = -8; off <= 8; ++off) {
        int s = 0;
        for (int r = 0; r < cur.rows; ++r)
          if (r + off >= 0 && r + off < prev.rows) s += std::min(pc[r + off], nc[r]);
        scores[off + 8] = s;
      }
      int bo = -8;
      for (int off = -8; off <= 8; ++off)
        if (scores[off + 8] > scores[bo + 8]) bo = off;
      // The shifted match must beat the unshifted one by at least 3 cells. The sign alone is kept,
      // so this indicator moves the level by one row however far bo lies.
      if (bo != 0 && scores[bo + 8] >= scores[8] + 3) mass = Sign(bo);
    }
    // est: cell-by-cell agreement over the overlapping columns.
    int est_scores[17], est_counted[17], columns = 0;
    for (int off = -8; off <= 8; ++off) est_scores[off + 8] = OverlapScore(prev, cur, off, &est_counted[off + 8], &columns);
    const bool overlap = columns >= 4;
    int best_off = 0;
    if (overlap) {
      for (int off = -8; off <= 8; ++off) {
        // Offsets with fewer than 16 counted cells are skipped, as a small overlap could win by
        // chance.
        if (est_counted[off + 8] < 16) continue;
        if (est_scores[off + 8] > best) {
          best = est_scores[off + 8];
          best_off = off;
        }
      }
      if (est_counted[8] >= 16) id = est_scores[8];
      // A shift needs a lead of 2 over staying put, unless the unshifted overlap was too small to
      // be scored and id is still -1.
      if (best >= 0 && best_off != 0 && (id < 0 || best >= id + 2)) est = best_off;
    }
    // reveal: new content at the top or bottom edge, else the movement of the centre of mass.
    if (pt > 7 && nt > 7) {
      const auto edge = [](const Deck& d, int r0) { return d.RowCount(r0) + d.RowCount(r0 + 1); };
      const int nt2 = edge(cur, 0), pt2 = edge(prev, 0);
      const int nb2 = edge(cur, cur.rows - 2), pb2 = edge(prev, prev.rows - 2);
      // At least 3 filled cells in the top two rows, and 2 more than before, mean that content
      // came in from above: new row r shows old row r - 1. The bottom edge is tested the same way
      // with the opposite sign.
      if (nt2 >= 3 && nt2 >= pt2 + 2) {
        reveal = -1;
      } else if (nb2 >= 3 && nb2 >= pb2 + 2) {
        reveal = 1;
      } else {
        const auto centre = [](const Deck& d) {
          int sw = 0, sn = 0;
          for (int r = 0; r < d.rows; ++r) {
            const int n = d.RowCount(r);
            sw += n * r;
            sn += n;
          }
          // Mean row rounded to nearest without floating point: sw 50 and sn 20 give 120 / 40 = 3
          // for a mean of 2.5. sn is not 0 here because both totals are above 7.
          return (2 * sw + sn) / (2 * sn);
        };
        const int cn = centre(cur), cp = centre(prev);
        reveal = cn < cp ? 1 : cn > cp ? -1 : 0;
      }
    }
    const bool reveal_usable = best < 0 || id < 0 || best > id + 2;
    if (L.prev_valid) {
      const int dty = static_cast<int>(L.world_y >> L.tile_shift) - static_cast<int>(L.prev_row);
      // Larger jumps are ignored. The limit also keeps world_dty + 8 inside the 17-entry score
      // arrays used below.
      if (dty >= -8 && dty <= 8) world_dty = dty;
    }
    // The first indicator that fires decides, so the order of the branches is their priority. With
    // reject_east_echo set, deck_d and mass are the only ones that can apply.
    int apply = 0;
    const bool reject = L.reject_east_echo;
    if (!wrap && deck_d) {
      apply = deck_d;
    } else if (!wrap && mass) {
      apply = mass;
    } else if (!wrap && !reject && reveal_usable && reveal) {
      apply = reveal;
    } else if (!wrap && !reject && est) {
      apply = Sign(est);
    } else if (world_dty && !reject) {
      apply = world_dty;
      // Keep the rows when the overlap agrees at least as well without the shift.
      if (overlap && est_counted[8] >= 16 && est_counted[world_dty + 8] >= 16 &&
          est_scores[8] >= est_scores[world_dty + 8])
        apply = 0;
    }
    // Logs the first 16 calls whatever they found, then those with a nonzero indicator, and stops
    // at 200 lines.
    if (s_ylog.value() && s_ylog.value()[0] == '1' && s_ylog_lines < 200) {
      const bool any = est || mass || reveal || deck_d || world_dty || apply || wrap;
      if (s_ylog_lines < 16 || any) {
        ++s_ylog_lines;
        std::fprintf(stderr,
                     "[ws_ylog] est=%d mass=%d reveal=%d deck_d=%d world_dty=%d apply=%d ldeck=%d best=%d id=%d wy=%u "
                     "sy=%u wrap=%d\n",
                     est, mass, reveal, deck_d, world_dty, apply, ldeck, best, id, L.world_y,
                     static_cast<uint32_t>(L.scroll_y), wrap);
      }
    }
    return apply;
  }
  // Without a previous deck there is nothing to compare, so the remembered columns stay where they
  // are.
  return 0;
}

// The remembered columns west of the view move with the level by s rows.
void ShiftWestColumns(WsShadowLayer& L, const Deck& cur, int s, int west, int W) {
  const int R = Rows(L);
  for (int wc = W - west; wc < W; ++wc) {
    if (!InMap(wc, 0)) continue;
    // The column is rewritten in place, so its old contents are copied first; otherwise a shift
    // would read rows it had already replaced.
    uint16_t old_t[kDeck];
    bool old_v[kDeck];
    for (int r = 0; r < R; ++r) {
      const uint32_t cell = Cell(wc, r);
      old_t[r] = L.tiles[cell];
      old_v[r] = Bit(L.valid, cell);
      // Rows that receive nothing from the shift must end up unknown, so that the fill below can
      // find them.
      ClearBit(L.valid, cell);
    }
    for (int r = 0; r < R; ++r) {
      const int from = r + s;
      if (from >= 0 && from < R && old_v[from]) StoreSeen(L, Cell(wc, r), old_t[from]);
    }
    // Mirrors the deck about the view's left edge: column W - 1 borrows from deck column 0 and W -
    // 3 from column 2.
    const int dc = std::clamp(W - 1 - wc, 0, cur.cols - 1);
    // The rows uncovered by the shift. With R = 29, s = 2 gives rows 27 and 28, and s = -2 gives
    // rows 0 and 1.
    const int r0 = s < 0 ? 0 : R - s, r1 = s < 0 ? -s : R;
    for (int r = std::max(r0, 0); r < std::min(r1, R); ++r) {
      const uint32_t cell = Cell(wc, r);
      if (Bit(L.valid, cell)) continue;
      if (!Blank(cur.words[dc][r])) {
        StoreSeen(L, cell, cur.words[dc][r]);
        continue;
      }
      // The nearest known cell of the same column beyond the uncovered band.
      const int step = s > 0 ? -1 : 1;
      // Walks away from the uncovered band and stops at the first known cell. If that cell is
      // blank, the row stays unknown.
      for (int q = s > 0 ? r0 - 1 : r1; q >= 0 && q < R; q += step) {
        const uint32_t qc = Cell(wc, q);
        if (!Bit(L.valid, qc)) continue;
        if (!Blank(L.tiles[qc])) StoreSeen(L, cell, L.tiles[qc]);
        break;
      }
    }
  }
}

// Fill a kept west column's unknown ends from the best-matching deck column.
void ExtendWestColumns(WsShadowLayer& L, const Deck& cur, int west, int W) {
  const int R = Rows(L);
  for (int wc = W - west; wc < W; ++wc) {
    if (!InMap(wc, 0)) continue;
    int first = -1, last = -1;
    for (int r = 0; r < R; ++r) {
      const uint32_t cell = Cell(wc, r);
      if (Bit(L.valid, cell) && !Blank(L.tiles[cell])) {
        if (first < 0) first = r;
        last = r;
      }
    }
    // A column with no known filled cell offers nothing to match or extend.
    if (first < 0) continue;
    // Starting at 1 means a match needs a score of at least 2. A column with three known tiles,
    // two of them over filled deck cells, scores 2 + 2 - 1 = 3.
    int match = -1, match_score = 1;
    for (int dc = 0; dc < std::min(12, cur.cols); ++dc) {
      int score = 0;
      for (int r = 0; r < R; ++r) {
        const uint32_t cell = Cell(wc, r);
        if (!Bit(L.valid, cell) || Blank(L.tiles[cell])) continue;
        score += cur.flags[dc][r] ? 2 : -1;
      }
      if (score > match_score) {
        match_score = score;
        match = dc;
      }
    }
    // The column's own end tiles serve when no deck column matches.
    uint16_t top = L.tiles[Cell(wc, first)], bottom = L.tiles[Cell(wc, last)];
    if (match >= 0) {
      for (int r = 0; r < R; ++r)
        if (cur.flags[match][r]) {
          top = cur.words[match][r];
          break;
        }
      for (int r = R - 1; r >= 0; --r)
        if (cur.flags[match][r]) {
          bottom = cur.words[match][r];
          break;
        }
    }
    // Cells already known keep their word, even a blank one.
    for (int r = 0; r < first; ++r)
      if (!Bit(L.valid, Cell(wc, r))) StoreSeen(L, Cell(wc, r), top);
    // reject_east_echo also switches off the fill below the last known tile.
    if (!L.reject_east_echo)
      for (int r = last + 1; r < R; ++r)
        if (!Bit(L.valid, Cell(wc, r))) StoreSeen(L, Cell(wc, r), bottom);
  }
}

// Clears the valid bits alone; rows may exceed Rows(L), since positions outside the map are
// skipped.
void ClearColumn(WsShadowLayer& L, int64_t wc, int rows) {
  for (int r = 0; r < rows; ++r)
    if (InMap(wc, r)) ClearBit(L.valid, Cell(wc, r));
}

void FrameLayer(const Ppu* ppu, int index) {
  WsShadowLayer& L = s_layers[index];
  // The pending marks are moved, not copied, so the setters have to ask again for the next frame.
  L.active = L.pending;
  L.pending = 0;
  L.periodic_fold = L.fold_request;
  L.fold_request = 0;
  if (!L.active) return;
  L.wide = ppu->bgsc[index] & 1;
  L.tile_shift = ((ppu->bgmode >> (4 + index)) & 1) ? 4 : 3;
  const int R = Rows(L);
  L.world_set = 0;
  // The fold reads rows at the map base too, so it is taken before the maps are needed.
  L.map_base = static_cast<uint16_t>((ppu->bgsc[index] & 0xFC) << 8);
  // Cached periods describe one frame's tilemap, so they are dropped before the new one is read.
  if (L.periodic_fold) {
    L.fold_source = ppu->vram;
    std::memset(L.fold_cache, 0, sizeof L.fold_cache);
  }
  // A layer that asked for the periodic fold alone has no maps and is finished here.
  if (!L.tiles) return;
  // A different map base means another tilemap, whose tiles must not be mixed with the remembered
  // ones.
  if (L.retain && (!L.history_valid || L.history_base != L.map_base)) {
    ClearHistory(L);
    L.history_base = L.map_base;
    L.history_valid = 1;
  }
  const int ts = TileSize(L);
  // A view that starts inside a tile touches one more column: 16-pixel tiles at world_x 100 give
  // 16 + 1 = 17. With 8-pixel tiles the limit holds the result at 32.
  const int C = std::min<int>(std::max<int>((256 >> L.tile_shift) + (L.world_x % ts ? 1 : 0), static_cast<int>(L.capture_cols)),
                              kDeck);
  const int W = static_cast<int>(L.world_x >> L.tile_shift), WR = static_cast<int>(L.world_y >> L.tile_shift);
  // Scroll selects the place read in the tilemap, while W and WR select the cell written. They
  // differ when WsShadowSetScroll follows WsShadowSetWorld.
  const int VC = L.scroll_x >> L.tile_shift, VR = L.scroll_y >> L.tile_shift;
  const auto word = [&](int c, int r) {
    const int col = VC + c;
    // The mask wraps rows within the 32-row map: VR 30 and r 3 give 33 * 32 = 1056, masked to 32,
    // which is row 1.
    uint32_t a = L.map_base + (static_cast<uint32_t>((VR + r) * 32) & 0x3E0) + (col & 31);
    if (L.wide && (col & 32)) a += 1024;
    return ppu->vram[a & 0x7FFF];
  };
  if (!L.retain) {
    // Rewrites the cells in view and leaves the others, so tiles that scrolled out remain
    // available to the margins.
    for (int c = 0; c < C; ++c)
      for (int r = 0; r < R; ++r)
        if (InMap(W + c, WR + r)) StoreSeen(L, Cell(W + c, WR + r), word(c, r));
    return;
  }
  // Zero filling matters because whole columns are compared and stored, including rows past R.
  uint16_t new_words[kDeck][kDeck] = {};
  uint8_t new_flags[kDeck][kDeck] = {};
  for (int c = 0; c < C; ++c)
    for (int r = 0; r < R; ++r) {
      new_words[c][r] = word(c, r);
      new_flags[c][r] = !Blank(new_words[c][r]);
    }
  // Points into the layer's stored deck, so the copy of the new deck over it must wait until the
  // estimate is done.
  const Deck prev{L.deck_words, L.deck_flags, static_cast<int>(L.deck_cols), static_cast<int>(L.deck_rows),
                  static_cast<int>(L.deck_world_col)};
  const Deck cur{new_words, new_flags, C, R, W};
  const int west = L.west_keep ? static_cast<int>(L.west_keep) : 12;
  const int s = EstimateShift(L, prev, cur, L.deck_valid, static_cast<uint32_t>(L.scroll_y) & (ts - 1));
  // Shift before extending: the extension then fills the ends the shift left unknown.
  if (s) ShiftWestColumns(L, cur, s, west, W);
  ExtendWestColumns(L, cur, west, W);
  const int visible = 256 >> L.tile_shift;
  for (int c = 0; c < C; ++c) {
    bool echo = false;
    // A captured column beyond the picture that equals a visible one is taken for the tilemap
    // repeating itself. This can only happen with 16-pixel tiles, because 8-pixel ones already
    // fill all 32 columns with the picture.
    if (L.reject_east_echo && c >= visible)
      for (int v = 0; v < visible && !echo; ++v)
        echo = std::memcmp(new_words[c], new_words[v], sizeof new_words[c]) == 0 &&
               std::memcmp(new_flags[c], new_flags[v], sizeof new_flags[c]) == 0;
    if (echo) {
      // Also removes what an earlier frame stored in this column, which the margin would otherwise
      // show.
      ClearColumn(L, W + c, R);
      continue;
    }
    // In retain mode rows count from the top of the view rather than of the world, which is how
    // WsShadowTile looks them up.
    for (int r = 0; r < R; ++r)
      if (InMap(W + c, r)) StoreSeen(L, Cell(W + c, r), new_words[c][r]);
  }
  L.prev_col = static_cast<uint32_t>(W);
  L.prev_row = static_cast<uint32_t>(WR);
  L.prev_valid = 1;
  std::memcpy(L.deck_words, new_words, sizeof new_words);
  std::memcpy(L.deck_flags, new_flags, sizeof new_flags);
  L.deck_cols = static_cast<uint32_t>(C);
  L.deck_rows = static_cast<uint32_t>(R);
  L.deck_world_col = static_cast<uint32_t>(W);
  L.deck_scroll_y = static_cast<uint32_t>(L.scroll_y);
  L.deck_valid = 1;
  const int east = static_cast<int>(L.east_keep);
  // Forgets the columns just outside the kept range. With W = 100 and west = 12, columns 72 to 87
  // are cleared and 88 to 99 stay.
  for (int wc = W - west - 16; wc <= W - west - 1; ++wc) ClearColumn(L, wc, R + 4);
  for (int wc = W + C + east; wc <= W + C + east + 7; ++wc) ClearColumn(L, wc, R + 4);
}

}  // namespace

extern "C" {

// The maps are allocated on the first call and kept. A layer number other than 0 or 1 does
// nothing.
void WsShadowSetWorld(int layer, uint32_t world_x, uint32_t world_y) {
  WsShadowLayer* L = Layer(layer);
  if (!L) return;
  if (!L->tiles) {
    L->tiles = new (std::nothrow) uint16_t[kCells]();
    L->valid = new (std::nothrow) uint8_t[kCells / 8]();
    L->guess = new (std::nothrow) uint8_t[kCells / 8]();
    L->tags = new (std::nothrow) uint8_t[kCells]();
    if (!L->tiles || !L->valid || !L->guess || !L->tags) {
      // One failed allocation releases the rest and resets the layer, its options included. A
      // later call tries again.
      FreeMaps(*L);
      *L = WsShadowLayer{};
      return;
    }
  }
  L->pending = 1;
  L->world_set = 1;
  if (world_x != L->world_x) L->direction = world_x > L->world_x ? 1 : -1;
  L->world_x = world_x;
  L->world_y = world_y;
  // Scroll follows the world position by default, so WsShadowSetScroll has an effect only when
  // called after this.
  L->scroll_x = static_cast<int32_t>(world_x);
  L->scroll_y = static_cast<int32_t>(world_y);
}

void WsShadowSetScroll(int layer, int32_t scroll_x, int32_t scroll_y) {
  if (WsShadowLayer* L = Layer(layer)) {
    L->scroll_x = scroll_x;
    L->scroll_y = scroll_y;
  }
}

// Allocates no maps, so a layer can run on the fold alone.
void WsShadowSetPeriodicFold(int layer) {
  if (WsShadowLayer* L = Layer(layer)) {
    L->pending = 1;
    L->fold_request = 1;
  }
}

void WsShadowSetBlankTile(int layer, uint32_t tile) {
  // Stored plus one so that tile 0 can be chosen while 0 means none; values from 65536 up switch
  // the blank tile off.
  if (WsShadowLayer* L = Layer(layer)) L->blank_tile = tile < 65536 ? static_cast<int32_t>(tile) + 1 : 0;
}
void WsShadowSetRetainHistory(int layer, int on) {
  if (WsShadowLayer* L = Layer(layer)) L->retain = on ? 1 : 0;
}
void WsShadowSetCaptureCols(int layer, uint32_t count) {
  // Can only raise the number of captured columns, and FrameLayer stops at 32.
  if (WsShadowLayer* L = Layer(layer)) L->capture_cols = count;
}
void WsShadowSetRejectEastEcho(int layer, int on) {
  if (WsShadowLayer* L = Layer(layer)) L->reject_east_echo = on ? 1 : 0;
}
void WsShadowSetWestKeep(int layer, int count) {
  // A count of 0 does not mean none: FrameLayer then uses 12 columns.
  if (WsShadowLayer* L = Layer(layer)) L->west_keep = static_cast<uint32_t>(std::clamp(count, 0, 32));
}
void WsShadowSetEastKeep(int layer, int count) {
  if (WsShadowLayer* L = Layer(layer)) L->east_keep = static_cast<uint32_t>(std::clamp(count, 0, 32));
}
void WsShadowSetRespectGameWrites(int layer, int frames) {
  // The limit stays below 256 because the write tags hold one byte of the frame number.
  if (WsShadowLayer* L = Layer(layer)) L->respect_writes = static_cast<uint32_t>(std::clamp(frames, 0, 250));
}

// Forgets tiles and pending requests but keeps the allocated maps, the options and the margin
// statistics.
void WsShadowReset(void) {
  for (WsShadowLayer& L : s_layers) {
    ClearHistory(L);
    L.pending = L.active = L.periodic_fold = L.fold_request = L.world_set = 0;
    L.history_valid = 0;
    std::memset(L.deck_words, 0, sizeof L.deck_words);
    std::memset(L.deck_flags, 0, sizeof L.deck_flags);
    L.deck_cols = L.deck_rows = L.deck_world_col = L.deck_scroll_y = 0;
    std::memset(L.fold_cache, 0, sizeof L.fold_cache);
  }
}

// Fills unknown cells with a guess. A later guess may replace it, but a cell marked as seen is
// left alone.
void WsShadowPrefillTile(int layer, int column, int row, uint16_t tile) {
  WsShadowLayer* L = Layer(layer);
  if (!EditAllowed(L)) return;
  if (!InMap(column, row)) {
    ++s_marginStats[layer][kPrefill];
    return;
  }
  const uint32_t cell = Cell(column, row);
  if (!Bit(L->valid, cell)) {
    L->tiles[cell] = tile;
    SetBit(L->valid, cell);
    SetBit(L->guess, cell);
    ++s_marginStats[layer][kPrefill];
  } else if (Bit(L->guess, cell) && L->tiles[cell] != tile) {
    L->tiles[cell] = tile;
    ++s_marginStats[layer][kGuessReplace];
  }
}

void WsShadowForceTile(int layer, int column, int row, uint16_t tile) {
  WsShadowLayer* L = Layer(layer);
  if (!EditAllowed(L) || !InMap(column, row)) return;
  const uint32_t cell = Cell(column, row);
  const uint32_t n = L->respect_writes, t = L->tags[cell];
  // The age is taken modulo 256: a tag of 250 and a frame ending in 3 give 9, so the write is
  // still respected when n is 9 or more.
  if (n > 0 && t != 0 && ((ppu_console_frame() - t) & 255) <= n) return;  // the game wrote it recently
  StoreSeen(*L, cell, tile);
}

// Accepts cells left of the view within the screen's rows, in retain mode. The layer need not be
// active.
static bool WestViewportCell(const WsShadowLayer* L, int column, int row) {
  if (!L || !L->retain || !L->tiles || !InMap(column, row)) return false;
  return column < static_cast<int64_t>(L->world_x >> L->tile_shift) && row < Rows(*L);
}

void WsShadowForceWestViewportTile(int layer, int column, int row, uint16_t tile) {
  WsShadowLayer* L = Layer(layer);
  if (WestViewportCell(L, column, row)) StoreSeen(*L, Cell(column, row), tile);
}

void WsShadowPrefillWestViewportTile(int layer, int column, int row, uint16_t tile) {
  WsShadowLayer* L = Layer(layer);
  if (WestViewportCell(L, column, row) && !Bit(L->valid, Cell(column, row))) StoreSeen(*L, Cell(column, row), tile);
}

// The cell becomes unknown, so a later prefill can fill it again.
void WsShadowInvalidateTile(int layer, int column, int row) {
  WsShadowLayer* L = Layer(layer);
  if (L && L->tiles && InMap(column, row)) ClearBit(L->valid, Cell(column, row));
}

void WsShadowExtendEdges(void) {}
void WsShadowExtendSolidEdges(void) {}
void WsShadowContinueSeam(void) {}

// Returns 0 for unknown, 1 for seen and 2 for guessed; *tile is left untouched on 0.
int WsShadowDebugCell(int layer, int column, int row, uint16_t* tile) {
  const WsShadowLayer* L = Layer(layer);
  if (!L || !L->tiles || !InMap(column, row)) return 0;
  const uint32_t cell = Cell(column, row);
  if (!Bit(L->valid, cell)) return 0;
  if (tile) *tile = L->tiles[cell];
  return Bit(L->guess, cell) ? 2 : 1;
}

int WsShadowLookupWorldTile(int layer, int column, int row, uint16_t* tile) {
  return WsShadowDebugCell(layer, column, row, tile) ? 1 : 0;
}

void WsShadowGetMarginStats(int layer, uint64_t out[kWsShadowStats]) {
  if (!out) return;
  if (layer == 0 || layer == 1)
    std::memcpy(out, s_marginStats[layer], sizeof s_marginStats[layer]);
  else
    std::memset(out, 0, sizeof(uint64_t) * kWsShadowStats);
}

bool WsShadowLayerActive(int layer) {
  const WsShadowLayer* L = Layer(layer);
  return L && L->active && (L->periodic_fold || L->tiles);
}
int32_t WsShadowWorldX(int layer) { return Layer(layer) ? static_cast<int32_t>(s_layers[layer].world_x) : 0; }
int32_t WsShadowWorldY(int layer) { return Layer(layer) ? static_cast<int32_t>(s_layers[layer].world_y) : 0; }
int32_t WsShadowScrollX(int layer) { return Layer(layer) ? s_layers[layer].scroll_x : 0; }
int32_t WsShadowScrollY(int layer) { return Layer(layer) ? s_layers[layer].scroll_y : 0; }
// Gives the vertical origin WsShadowTile measures from, which is the scroll in retain mode.
int32_t WsShadowPresentWorldY(int layer) {
  const WsShadowLayer* L = Layer(layer);
  if (!L) return 0;
  return L->retain ? L->scroll_y : static_cast<int32_t>(L->world_y);
}

bool WsShadowFollowsVramWrites(void) {
  for (const WsShadowLayer& L : s_layers)
    if (L.active && L.tiles) return true;
  return false;
}

void WsShadowOnVramWrite(uint16_t word_addr, uint16_t word) {
  for (WsShadowLayer& L : s_layers) {
    if (!L.active || !L.tiles) continue;
    // Unsigned wrapping turns an address below the map base into a large offset, which the range
    // test then rejects.
    const uint16_t off = static_cast<uint16_t>(word_addr - L.map_base);
    if (off >= (L.wide ? 2048 : 1024)) continue;
    const int m = off & 31, r = (off / 32) & 31, screen = (off >> 10) & 1;
    // World columns come in blocks of 32, even ones on screen 0 and odd ones on screen 1. With
    // 8-pixel tiles, world_x 600 is in block 2, so a write to screen 1 while moving right goes to
    // block 3, columns 96 to 127.
    int64_t block = L.world_x >> (L.tile_shift + 5);
    if (L.wide && screen != (block & 1)) block += L.direction;
    const int64_t col = block * 32 + m;
    const int64_t base = L.world_y >> L.tile_shift;
    // The first world row at or below the top of the view that falls on tilemap row r: base 30 and
    // r = 1 give 30 + 3 = 33.
    const int64_t row = base + ((r - base) & 31);
    if (!InMap(col, row)) continue;
    const uint32_t cell = Cell(col, row);
    StoreSeen(L, cell, word);
    if (L.respect_writes) L.tags[cell] = static_cast<uint8_t>(ppu_console_frame());
  }
}

// Tries the remembered map, then the periodic fold, then the blank tile, and falls back to
// vram_tile.
uint16_t WsShadowTile(int layer, int x, int y, int hscroll, uint16_t map_addr, uint16_t vram_tile) {
  WsShadowLayer* L = Layer(layer);
  if (!L || !L->active) return vram_tile;
  const int ts = TileSize(*L);
  // A tile wholly inside the picture keeps the tilemap's word; one that straddles an edge is
  // treated as margin.
  if (x >= 0 && x + ts <= 256) return vram_tile;
  uint64_t* st = s_marginStats[layer];
  const bool left = x < 0;
  if (L->tiles) {
    const int64_t wy = L->retain ? ((y - L->scroll_y) & 1023) + (L->scroll_y & (ts - 1))
                                 : ((y - L->scroll_y) & 1023) + static_cast<int64_t>(L->world_y);
    const int64_t wx = static_cast<int64_t>(x) + L->world_x;
    if (wx >= 0 && wy >= 0) {
      const int64_t col = wx >> L->tile_shift, row = wy >> L->tile_shift;
      if (InMap(col, row) && Bit(L->valid, Cell(col, row))) {
        ++st[left ? kLeftHit : kRightHit];
        return L->tiles[Cell(col, row)];
      }
    }
    // Counted in addition to the source that answers further down, so the counters of one lookup
    // can add up to two.
    ++st[left ? kLeftMiss : kRightMiss];
  }
  if (L->periodic_fold && L->fold_source) {
    const uint16_t o = static_cast<uint16_t>(map_addr - L->map_base);
    if (o < 2048) {
      const int row = (o / 32) & 31, f = (hscroll >> L->tile_shift) & 63;
      const int period = FoldRowPeriod(*L, row, f);
      if (period) {
        // Distance in columns from the first visible one, modulo 64. Below 32 the tilemap's own
        // word is used. With f = 10, column 8 gives k = 62; a period of 8 turns that into 6, so
        // column 16 is read.
        const int k = (32 * (o >= 1024) + (o & 31) - f) & 63;
        if (k < 32) return vram_tile;
        ++st[left ? kLeftFold : kRightFold];
        return FoldWord(*L, row, f + k % period);
      }
    }
  }
  if (L->blank_tile) {
    ++st[left ? kLeftBlank : kRightBlank];
    return static_cast<uint16_t>(L->blank_tile - 1);
  }
  ++st[left ? kLeftFallback : kRightFallback];
  return vram_tile;
}

// Call once per frame after the setters; a second call without them would switch the layers off.
void WsShadowFrame(const Ppu* ppu) {
  if (!ppu) return;
  FrameLayer(ppu, 0);
  FrameLayer(ppu, 1);
}

void WsShadowFreeForTest(void) {
  for (WsShadowLayer& L : s_layers) {
    // The maps go first, since the assignment below overwrites their pointers.
    FreeMaps(L);
    L = WsShadowLayer{};
  }
  std::memset(s_marginStats, 0, sizeof s_marginStats);
  s_ylog_lines = 0;
}

}  // extern "C"
