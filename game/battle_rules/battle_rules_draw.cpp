// The rules page and the countdown on screen: the page's body text in the
// game's menu tile map (undone within the frame), the cursor sprite moved to
// the page line, the scroll marks, and over a running countdown the darkened
// picture, the seat markers and the big digit.
#include "game/battle_rules/battle_rules.h"

#include "game/menu_font.h"
#include "game/ptbr/ptbr.h"
#include "ppu/ppu.h"
#include "runtime/frame/rtl_game.h"

namespace battle_rules {

namespace {

struct Label {
  const char *en, *pt;
};
// The first Portuguese label is split after \xAD because the following "c" is a hex digit and
// would be read as part of the escape.
const Label kLabels[kRules] = {
    {"Instant Start", "In\xC3\xAD" "cio imediato"}, {"Shuffle Spawn", "Embaralhar"},
    {"Disable Skills", "Sem habilidades"},           {"Domino", "Domin\xC3\xB3"},
    {"Throw Range", "Alcance"},
};
constexpr uint32_t kWhite = 0xFFF8F8F8u, kBlack = 0xFF000000u;
constexpr uint32_t kSeatBox[5] = {0xFFE8E8E8u, 0xFF404040u, 0xFFD83C3Cu, 0xFF3C64D8u, 0xFF3CB43Cu};

// Clips to the surface without moving the far edge: x0 = -3 with w = 15 fills columns 0 to 11.
void Fill(const MenuSurface &s, int x0, int y0, int w, int h, uint32_t c) {
  for (int y = y0 < 0 ? 0 : y0; y < y0 + h && y < s.height; y++)
    for (int x = x0 < 0 ? 0 : x0; x < x0 + w && x < s.width; x++) s.pixels[y * s.stride + x] = c;
}

// The black copy must come first, or it would cover the white glyph; its offset stays 2 pixels at
// any scale.
void Shadowed(const MenuSurface &s, int x, int y, int code, int scale) {
  glyph_at(s, x + 2, y + 2, code, kBlack, scale);
  glyph_at(s, x, y, code, kWhite, scale);
}

uint16_t Word(uint32_t at) { return uint16_t(g_ram[at] | g_ram[at + 1] << 8); }

void SeatMarker(const MenuSurface &s, int seat) {
  // Slot in use, alive, and on screen.
  if (g_ram[0x17FA + seat] > 95 || (g_ram[0x15A2 + seat] & 0x80)) return;
  // The subtraction wraps in 16 bits and is then read as signed, so a seat left of the view turns
  // negative: 0x0010 - 0x0020 is 0xFFF0, or -16, and is rejected below.
  const int x = int16_t(uint16_t((g_ram[0x182A + seat] | g_ram[0x1842 + seat] << 8) - Word(0x1D3B)));
  const int y = int16_t(uint16_t((g_ram[0x1872 + seat] | g_ram[0x188A + seat] << 8) - Word(0x1D3D)));
  if (x < 0 || x >= 256 || y < 0 || y >= 224) return;
  const int h = y - ((g_ram[0x1782 + seat] & 0x80) ? 25 : 17);
  if (h < 8 || h > 223) return;
  // The box normally sits above the anchor h: h = 100 gives rows 85 to 97 and a pointer ending at
  // row 100. Under h = 40 it flips below: h = 30 gives rows 52 to 64 with the pointer going up to
  // row 49.
  const bool below = h < 40;
  const int t = below ? h + 22 : h - 15;
  Fill(s, x - 7, t, 15, 13, kBlack);
  Fill(s, x - 6, t + 1, 13, 11, kSeatBox[seat]);
  glyph_at(s, x - 2, t + 3, '1' + seat, seat == 1 ? kWhite : kBlack, 1);
  for (int row = 0; row < 3; row++) {
    const int half = 2 - row;  // 5, 3 and 1 pixels, the point towards the player
    Fill(s, x - half, below ? t - 1 - row : t + 13 + row, 2 * half + 1, 1, kBlack);
  }
}

}  // namespace

}  // namespace battle_rules

using namespace battle_rules;

void BattleRulesPrepareDraw() {
  State &st = state();
  st.blanked = false;
  Ppu *p = g_ppu;
  if (!BattleRulesPageOpen() || !p) return;
  // The attributes are taken from the menu's own tile map before BattleRulesApplyText blanks it,
  // so the page follows the menu's palettes.
  st.attr_label = p->vram[0x30C8] & 0x3C00;
  st.attr_blue = p->vram[0x30D6] & 0x3C00;
  st.attr_red = p->vram[0x31F6] & 0x3C00;
  st.saved_oam0 = p->oam[0];
  // Keeps the low byte, the sprite's X, and replaces Y: cur = 2 gives 71 + 48 = 119. Steps of 24
  // pixels match the three tile rows between page lines.
  p->oam[0] = uint16_t((p->oam[0] & 0xFF) + (71 + 24 * st.cur) * 256);
  p->vram_writes++;
  p->oam_writes++;
  st.blanked = true;
}

void BattleRulesApplyText(Ppu *ppu) {
  const State &st = state();
  // blanked is set only by BattleRulesPrepareDraw, which must run first in the frame to collect
  // the attributes used here.
  if (!st.blanked || !ppu) return;
  const bool pt = PtbrEnabled();
  PtbrBlankMap(ppu, 5, 6, 18, 24, 0x100);
  for (int k = 0; k < kRules; k++) {
    const int row = 9 + 3 * k;
    PtbrDrawBodyText(ppu, row, 8, 14, 584 + 36 * k, st.attr_label, pt ? kLabels[k].pt : kLabels[k].en);
    char digit[2] = {char('0' + st.opt[k]), 0};
    const char *value;
    uint16_t attr;
    if (k == kThrowRange) {
      value = digit;
      // Blue marks the default range of 3 and red any other; the switches below use red for on and
      // blue for off.
      attr = st.opt[k] == 3 ? st.attr_blue : st.attr_red;
    } else {
      const bool yes = st.opt[k] != 0;
      value = yes ? (pt ? "Sim" : "Yes") : (pt ? "N\xC3\xA3o" : "No");
      attr = yes ? st.attr_red : st.attr_blue;
    }
    PtbrDrawBodyText(ppu, row, 22, 4, 612 + 36 * k, attr, value);
  }
}

void BattleRulesFinishDraw() {
  State &st = state();
  // Tests blanked and not the page state, so the sprite is put back even if the page has closed
  // since the prepare step.
  if (!st.blanked) return;
  if (Ppu *p = g_ppu) {
    p->oam[0] = st.saved_oam0;
    p->vram_writes++;
    p->oam_writes++;
  }
  st.blanked = false;
}

void BattleRulesDraw() {
  const State &st = state();
  if (!st.enabled || !g_ppu || !g_ppu->render_target) return;
  const bool counting = st.countdown && in_battle_play();
  if (!st.rules_latch && !counting) return;
  const MenuSurface s = menu_surface_from_ppu(g_ppu);
  if (st.rules_latch && (st.frames & 16) == 0) {
    if (BattleRulesPageOpen()) Shadowed(s, 122, 40, '^', 2);
    Shadowed(s, 122, 184, 'v', 2);
  }
  if (!counting) return;
  for (int y = 0; y < s.height; y++)
    for (int x = 0; x < s.width; x++) {
      uint32_t &p = s.pixels[y * s.stride + x];
      // Takes a quarter off each colour channel; the mask removes bits shifted in from the
      // neighbouring channel. 0xF8 becomes 0xF8 - 0x3E = 0xBA.
      p = (p - ((p >> 2) & 0x3F3F3Fu)) | 0xFF000000u;
    }
  if ((st.countdown & 8) == 0)
    for (int seat = 0; seat < 5; seat++) SeatMarker(s, seat);
  // Rounds up to whole seconds: 180 and 121 show 3, 120 shows 2 and 1 still shows 1, so 0 never
  // appears.
  Shadowed(s, 108, 76, '0' + (st.countdown + 59) / 60, 8);
}
