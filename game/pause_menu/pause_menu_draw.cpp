// The pause panel inside the picture processor: at line 1 the menu's tiles go
// into free BG3 character slots and the panel into BG3's tile map; the colour
// window darkens the picture behind it between its top and bottom lines; at
// line 224 every word and register is put back.
#include <cstring>

#include "game/boss_rush/boss_rush.h"
#include "game/glue/draw_edits.h"
#include "game/menu_font.h"
#include "game/pause_menu/pause_menu.h"
#include "game/pause_menu/pause_menu_state.h"
#include "game/ptbr/ptbr.h"
#include "ppu/ppu.h"
#include "runtime/frame/rtl_game.h"

namespace pause_menu {

namespace {

constexpr int kTiles = 41;
// Tile order: 0 is the blank, 1 to 26 the letters, 27 to 30 the hand, 31 to 38 the frame, then the
// two accented letters.
constexpr int kHand = 27, kFrame = 31, kATilde = 39, kIAcute = 40;
constexpr uint32_t kCharBase = 0x5000;
// Leaves room for the 328 tile words (41 x 8) and the largest panel, 15 rows of 26 cells = 390,
// with the texts and the hand on top.
constexpr int kMaxSaved = 1600;

// 16 x 16: 'W' colour 3, '#' colour 2, ' ' the background.
const char *const kPauseHand[16] = {
    "     ###        ", "    #WWW#       ", "    #WWW########", "    #WWWWWWWWWW#",
    "  ###WWW########", " #WWWWWWW#      ", " #WWWWWWW###    ", "##WWWWWWWWWW#   ",
    "#WWWWWWWWWWW#   ", "###WWWWWWWWW#   ", "#W#WWWWWWWWW#   ", "#W#WWWWWWWW#    ",
    "#W##WWWWWW#     ", "### ######      ", "                ", "                ",
};
const uint8_t kATildeRows[8] = {0x28, 0x14, 0x38, 0x44, 0x7C, 0x44, 0x44, 0x00};
const uint8_t kIAcuteRows[8] = {0x08, 0x38, 0x10, 0x10, 0x10, 0x10, 0x38, 0x00};
// Top-left corner, top edge and left edge; the other pieces are mirrors.
const uint8_t kCorner[8][8] = {{0, 2, 3, 0, 0, 0, 0, 0}, {2, 2, 2, 2, 2, 2, 2, 2}, {3, 2, 3, 3, 3, 3, 3, 3},
                               {0, 2, 3, 0, 0, 0, 0, 0}, {0, 2, 3, 0, 0, 0, 0, 0}, {0, 2, 3, 0, 0, 0, 0, 0},
                               {0, 2, 3, 0, 0, 0, 0, 0}, {0, 2, 3, 0, 0, 0, 0, 0}};
const uint8_t kTopEdge[8][8] = {{0}, {2, 2, 2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3, 3, 3}};
const uint8_t kLeftEdge[8][8] = {{0, 2, 3}, {0, 2, 3}, {0, 2, 3}, {0, 2, 3}, {0, 2, 3}, {0, 2, 3}, {0, 2, 3}, {0, 2, 3}};

struct Drawing {
  bool drawn = false;
  uint16_t glyph_first = 0;
  tnd::DrawEdits saved;
  uint8_t tm = 0, ts = 0, tmw = 0, tsw = 0, cgwsel = 0, cgadsub = 0;
  uint16_t fixed_color = 0;
  uint8_t window_select[4] = {};
  uint8_t wh0 = 0, wh1 = 0;
  bool blend_panel = false;
  uint8_t panel_top = 0, panel_bottom = 0;
  uint16_t map_base = 0;
};
Drawing s_draw;

// 2 bits per pixel: word r holds row r's plane 0 (low byte) and plane 1, bit 7 the leftmost pixel.
void Encode(const uint8_t pixels[8][8], uint16_t *out) {
  for (int r = 0; r < 8; r++) {
    uint8_t p0 = 0, p1 = 0;
    for (int c = 0; c < 8; c++) {
      if (pixels[r][c] & 1) p0 |= uint8_t(0x80 >> c);
      if (pixels[r][c] & 2) p1 |= uint8_t(0x80 >> c);
    }
    out[r] = uint16_t(p0 | p1 << 8);
  }
}

void FromRows(const uint8_t rows[8], uint8_t bg, uint16_t *out) {
  uint8_t px[8][8];
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) px[r][c] = (rows[r] & (0x80 >> c)) ? 3 : bg;
  Encode(px, out);
}

void Mirror(const uint8_t in[8][8], bool h, bool v, uint16_t *out) {
  uint8_t px[8][8];
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) px[r][c] = in[v ? 7 - r : r][h ? 7 - c : c];
  Encode(px, out);
}

bool SaveWord(Ppu *ppu, uint32_t word, uint16_t value) {
  if (s_draw.saved.count >= kMaxSaved) return false;
  return tnd::draw_edit_vram(&s_draw.saved, ppu, word & 0x7FFF, value);
}

void Text(Ppu *ppu, int row, int column, const char *label) {
  uint32_t at = s_draw.map_base + 32u * uint32_t(row) + uint32_t(column);
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(label); *p; p++, at++) {
    // Tile 0 is the blank, so a space or a byte without a glyph still takes one cell.
    int tile = 0;
    if (*p >= 'A' && *p <= 'Z') {
      tile = 1 + (*p - 'A');
    } else if (*p == 0xC3 && (p[1] == 0x83 || p[1] == 0x8D)) {
      tile = p[1] == 0x83 ? kATilde : kIAcute;
      p++;
    }
    SaveWord(ppu, at, uint16_t((s_draw.glyph_first + tile) | 0x2000));
  }
}

void SaveRegisters(const Ppu *ppu) {
  s_draw.tm = ppu->tm;
  s_draw.ts = ppu->ts;
  s_draw.tmw = ppu->tmw;
  s_draw.tsw = ppu->tsw;
  s_draw.cgwsel = ppu->cgwsel;
  s_draw.cgadsub = ppu->cgadsub;
  s_draw.fixed_color = ppu->fixed_color;
  std::memcpy(s_draw.window_select, ppu->windowsel, 4);
  s_draw.wh0 = ppu->window[0];
  s_draw.wh1 = ppu->window[1];
}

void PutColourBack(Ppu *ppu) {
  ppu->cgwsel = s_draw.cgwsel;
  ppu->cgadsub = s_draw.cgadsub;
  ppu->fixed_color = s_draw.fixed_color;
  std::memcpy(ppu->windowsel, s_draw.window_select, 4);
  ppu->window[0] = s_draw.wh0;
  ppu->window[1] = s_draw.wh1;
}

void Build(Ppu *ppu) {
  const State &s = state();
  // Needs BG mode 1, BG3 characters at word $5000 (5 x $1000, as in kCharBase) and object
  // characters at $6000. BG3 tiles 256 to 511 then fill $5800 to $5FFF, just below the objects.
  // Otherwise nothing is drawn.
  if ((ppu->bgmode & 7) != 1 || (ppu->bg34nba & 0x0F) != 5 || (ppu->obsel & 7) != 3) return;
  const bool battle = (g_ram[0x1D1A] & 1) != 0;
  // 1. Tiles BG3's map uses.
  static bool used[512];
  std::memset(used, 0, sizeof used);
  const uint32_t map = uint32_t(ppu->bgsc[2] & 0xFC) * 256u;
  const uint32_t entries = 1024u << (ppu->bgsc[2] & 3);
  for (uint32_t i = 0; i < entries; i++) {
    const uint16_t tile = ppu->vram[(map + i) & 0x7FFF] & 0x3FF;
    if (tile < 512) used[tile] = true;
  }
  // 2. The first run of 41 free tiles from 256.
  int k = 0;
  // The last start is 256 + 215 = 471, whose 41 tiles end at 511, the last one tracked in used.
  // Without a free run the frame stays as the game made it.
  for (; k <= 215; k++) {
    bool free = true;
    for (int t = 256 + k; t <= 296 + k && free; t++) free = !used[t];
    if (free) break;
  }
  if (k > 215) return;
  s_draw.glyph_first = uint16_t(256 + k);
  s_draw.drawn = true;
  s_draw.saved.count = 0;
  s_draw.map_base = uint16_t(map);
  // 3. Registers.
  SaveRegisters(ppu);
  const uint32_t selects = uint32_t(ppu->windowsel[0]) | uint32_t(ppu->windowsel[1]) << 8 |
                           uint32_t(ppu->windowsel[2]) << 16;
  // Darkening borrows colour math and window 1, so it is chosen only when both math registers are
  // 0 and no layer has a window on: $AAAAA picks the window enable bits of the four backgrounds
  // and the objects. Otherwise the panel gets solid colour 1.
  s_draw.blend_panel = ppu->cgwsel == 0 && ppu->cgadsub == 0 && (selects & 0xAAAAA) == 0;
  s_draw.panel_top = uint8_t(battle ? 13 : 10);
  s_draw.panel_bottom = uint8_t(s.confirm_menu || battle ? 24 : 22);
  // BG3 must be on the main screen and free of the window mask there, or the panel could be
  // missing or cut.
  ppu->tm |= 4;
  ppu->tmw &= uint8_t(~4);
  // 4. Tiles.
  uint16_t tiles[kTiles * 8];
  PauseMenuTiles(s_draw.blend_panel, tiles);
  for (int i = 0; i < kTiles * 8; i++) SaveWord(ppu, kCharBase + 8u * s_draw.glyph_first + uint32_t(i), tiles[i]);
  // 5. The panel.
  const int top = s_draw.panel_top, bottom = s_draw.panel_bottom;
  const int left = battle ? 2 : 3, right = battle ? 29 : 28;
  const uint16_t blank = uint16_t(s_draw.glyph_first | 0x2000);
  // $391F is $3800 + 256 + kFrame: priority, palette 6 and the tile number before k is added.
  // Texts and blanks use $2000, priority with palette 0.
  const auto frame = [&](int piece) { return uint16_t(0x391F + k + piece); };
  // In rows 11, 12, 14 and 15, a cell inside the frame that already holds a tile other than 0 or
  // $80 is left as the game drew it.
  for (int row = top; row <= bottom; row++) {
    for (int col = left; col <= right; col++) {
      const uint32_t at = map + 32u * uint32_t(row) + uint32_t(col);
      uint16_t value;
      if (row == top) value = frame(col == left ? 0 : col == right ? 2 : 1);
      else if (row == bottom) value = frame(col == left ? 5 : col == right ? 7 : 6);
      else if (col == left) value = frame(3);
      else if (col == right) value = frame(4);
      else if ((row == 11 || row == 12 || row == 14 || row == 15) && (ppu->vram[at & 0x7FFF] & 0x37F) != 0) continue;
      else value = blank;
      SaveWord(ppu, at, value);
    }
  }
  // 6. Texts.
  if (s.confirm_menu) {
    Text(ppu, 17, 10, PtbrPauseLabel(0));
    Text(ppu, 19, 16, PtbrPauseLabel(1));
    Text(ppu, 21, 16, PtbrPauseLabel(2));
  } else {
    const int column = battle ? 7 : 8;
    Text(ppu, 17, column, PtbrPauseLabel(3));
    // Row 17 + 2 x entry has to match the selection numbers that Input and Exit act on: entry 1 is
    // the forced draw in battle and the way out otherwise.
    Text(ppu, 19, column, PtbrPauseLabel(battle ? 4 : BossRushActive() ? 7 : 5));
    if (battle) Text(ppu, 21, column, PtbrPauseLabel(6));
  }
  // 7. The hand.
  const int hand_row = 17 + 2 * ((s.confirm_menu ? 1 : 0) + s.selection);
  const int hand_col = s.confirm_menu ? 13 : battle ? 4 : 5;
  for (int i = 0; i < 4; i++) {
    const uint32_t at = map + 32u * uint32_t(hand_row + i / 2) + uint32_t(hand_col + i % 2);
    SaveWord(ppu, at, uint16_t((s_draw.glyph_first + kHand + i) | 0x2000));
  }
  // 8.
  ppu->vram_writes++;
}

}  // namespace

void reset_drawing() {
  s_draw.drawn = false;
  s_draw.saved.count = 0;
}

}  // namespace pause_menu

using pause_menu::s_draw;

void PauseMenuTiles(bool blend, uint16_t out[41 * 8]) {
  using namespace pause_menu;
  const uint8_t bg = blend ? 0 : 1;
  const uint8_t blank[8] = {};
  FromRows(blank, bg, out);
  for (int l = 0; l < 26; l++) {
    uint8_t rows[8] = {};
    for (int r = 0; r < 7; r++) rows[r] = uint8_t(kMenuLetters[l][r] << 2);  // columns 1..5
    FromRows(rows, bg, out + 8 * (1 + l));
  }
  for (int q = 0; q < 4; q++) {
    uint8_t px[8][8];
    for (int r = 0; r < 8; r++)
      for (int c = 0; c < 8; c++) {
        // q counts the quarters left to right, then down; Build places the four tiles in the same
        // order.
        const char ch = kPauseHand[r + 8 * (q / 2)][c + 8 * (q % 2)];
        px[r][c] = ch == 'W' ? 3 : ch == '#' ? 2 : bg;
      }
    Encode(px, out + 8 * (kHand + q));
  }
  // The order that frame() in Build counts on: top left, top, top right, left, right, bottom left,
  // bottom, bottom right.
  uint16_t *f = out + 8 * kFrame;
  Mirror(kCorner, false, false, f + 0);
  Mirror(kTopEdge, false, false, f + 8);
  Mirror(kCorner, true, false, f + 16);
  Mirror(kLeftEdge, false, false, f + 24);
  Mirror(kLeftEdge, true, false, f + 32);
  Mirror(kCorner, false, true, f + 40);
  Mirror(kTopEdge, false, true, f + 48);
  Mirror(kCorner, true, true, f + 56);
  FromRows(kATildeRows, bg, out + 8 * kATilde);
  FromRows(kIAcuteRows, bg, out + 8 * kIAcute);
}

void PauseMenuObserve(Ppu *ppu, int line, void *) {
  if (!ppu) return;
  if (line == 1) {
    if (s_draw.drawn) {  // a frame that ended early: its edits go back first
      tnd::draw_edits_restore(&s_draw.saved, ppu);
      s_draw.drawn = false;
    }
    if (pause_menu::state().open_menu && pause_menu::live()) pause_menu::Build(ppu);
    return;
  }
  if (!s_draw.drawn) return;
  if (line == 224) {
    tnd::draw_edits_restore(&s_draw.saved, ppu);
    ppu->tm = s_draw.tm;
    ppu->ts = s_draw.ts;
    ppu->tmw = s_draw.tmw;
    ppu->tsw = s_draw.tsw;
    pause_menu::PutColourBack(ppu);
    s_draw.drawn = false;
    return;
  }
  if (!s_draw.blend_panel) return;
  const bool battle = (g_ram[0x1D1A] & 1) != 0;
  if (line == s_draw.panel_top * 8) {
    const uint32_t saved = uint32_t(s_draw.window_select[0]) | uint32_t(s_draw.window_select[1]) << 8 |
                           uint32_t(s_draw.window_select[2]) << 16 | uint32_t(s_draw.window_select[3]) << 24;
    // Keeps the layers' window bits as saved and turns on window 1, not inverted, for the colour
    // window alone.
    const uint32_t selects = (saved & 0xFFFFF) | 0x200000;
    for (int i = 0; i < 4; i++) ppu->windowsel[i] = uint8_t(selects >> (8 * i));
    // The panel's columns in pixels, both ends included: 2 x 8 = 16 to 29 x 8 + 7 = 239 in battle,
    // 3 x 8 = 24 to 28 x 8 + 7 = 231 otherwise.
    ppu->window[0] = uint8_t(battle ? 16 : 24);
    ppu->window[1] = uint8_t(battle ? 239 : 231);
    ppu->fixed_color = 0;
    // Math applies only inside the window and uses the fixed colour, here black. $7B selects add
    // and halve for the backdrop and each layer but BG3, so a channel of 30 behind the panel shows
    // as 15 while the panel keeps its colours.
    ppu->cgwsel = 0x10;
    ppu->cgadsub = 0x7B;
  } else if (line == s_draw.panel_bottom * 8 + 8) {
    pause_menu::PutColourBack(ppu);
  }
}

PauseMenuView PauseMenuState() {
  const pause_menu::State &s = pause_menu::state();
  return {s.installed, s.open_menu, s.confirm_menu, s.action_requested, s.resume_requested, s.returning,
          s.keep_campaign, s.selection, s.sound_pending, s_draw.drawn, s_draw.blend_panel, s_draw.glyph_first,
          s_draw.panel_top, s_draw.panel_bottom};
}
