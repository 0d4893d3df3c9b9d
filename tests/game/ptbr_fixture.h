// The Portuguese presentation's test fixture: a synthetic image whose three
// fonts hold block letters at the font tables' offsets (so rendered text can
// be read in a picture), a console over it, and planters for each screen the
// plug-in recognises, written from the game's layouts (tile numbers, sprite
// words) rather than from the plug-in's own tables.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "game/boss_rush/boss_rush.h"
#include "game/coop/coop.h"
#include "game/coop/coop_queries.h"
#include "game/glue/game_records.h"
#include "game/glue/plugin_hooks.h"
#include "game/menu_font.h"
#include "game/ptbr/ptbr.h"
#include "game/ptbr/ptbr_fonts.h"
#include "game/ptbr/ptbr_text.h"
#include "ppu/ppu.h"
#include "tests/game/plugin_sites.h"
#include "tests/game/support/plugin_kit.h"
#include "tests/support/golden_image.h"

namespace ptbr_test {

using kit::PluginConsole;

// 8 x 8 pixels of 0 to 15.
using Tile = std::array<std::array<uint8_t, 8>, 8>;

// Tile bytes as the game stores them: planes 0/1 row pairs, then 2/3.
inline std::vector<uint8_t> TileBytes(const Tile &t, int bits) {
  std::vector<uint8_t> out(size_t(bits == 4 ? 32 : 16), 0);
  for (int r = 0; r < 8; r++)
    for (int x = 0; x < 8; x++) {
      const uint8_t v = t[size_t(r)][size_t(x)];
      const int b = 7 - x;
      out[size_t(2 * r)] |= uint8_t((v & 1) << b);
      out[size_t(2 * r + 1)] |= uint8_t((v >> 1 & 1) << b);
      if (bits == 4) {
        out[size_t(16 + 2 * r)] |= uint8_t((v >> 2 & 1) << b);
        out[size_t(17 + 2 * r)] |= uint8_t((v >> 3 & 1) << b);
      }
    }
  return out;
}

// A 16-row letter: the 5 x 7 block glyph doubled in height (rows 1 to 14,
// columns 1 to 5; small letters in rows 5 to 14), `ink` inside and 1 as its
// shadow below and to the right. Capitals may start lower, leaving the rows
// of the accent marks above them clear.
inline std::array<std::array<uint8_t, 8>, 16> BlockLetter(char c, uint8_t ink, int capital_top = 1) {
  std::array<std::array<uint8_t, 8>, 16> cell{};
  const bool small = c >= 'a' && c <= 'z';
  const uint8_t *g = TndMenuGlyph(small ? char(c - 32) : c);
  static const uint8_t kBang[7] = {4, 4, 4, 4, 4, 0, 4}, kQuestion[7] = {14, 17, 1, 2, 4, 0, 4};
  if (c == '!') g = kBang;
  if (c == '?') g = kQuestion;
  if (!g) return cell;
  const int top = small ? 5 : capital_top, rows = small ? 10 : 15 - capital_top;
  for (int i = 0; i < rows; i++)
    for (int k = 0; k < 5; k++)
      if (g[i * 7 / rows] & (0x10 >> k)) {
        cell[size_t(top + i)][size_t(1 + k)] = ink;
        if (top + i + 1 < 16 && !cell[size_t(top + i + 1)][size_t(2 + k)]) cell[size_t(top + i + 1)][size_t(2 + k)] = 1;
      }
  return cell;
}

inline Tile Half(const std::array<std::array<uint8_t, 8>, 16> &cell, int half) {
  Tile t{};
  for (int r = 0; r < 8; r++) t[size_t(r)] = cell[size_t(8 * half + r)];
  return t;
}

// Plants each tile once: tiles that letters share keep the first letter's half.
class FontPlanter {
 public:
  explicit FontPlanter(kit::PluginImage *image) : image_(image) {}
  void tile(uint32_t offset, const Tile &t, int bits) {
    if (!done_.insert(offset).second) return;
    image_->plant(0xC00000 | offset, TileBytes(t, bits));
  }

 private:
  kit::PluginImage *image_;
  std::set<uint32_t> done_;
};

// The large font as a strip of letters: each letter's body (a block letter
// with 2-pixel strokes in the font's row colours 3, 7 and 4, rows 0 to 13)
// is merged into
// the tiles its entry names, at its columns only, on background 9; letters
// that share a tile share it side by side, as in the game's strip.
class LargeStrip {
 public:
  void letter(const ptbr::BlueEntry &e) {
    const uint8_t *g = TndMenuGlyph(e.c);
    static const uint8_t kQuestion[7] = {14, 17, 1, 2, 4, 0, 4};
    if (e.c == '?') g = kQuestion;
    static const uint8_t kRow[14] = {3, 3, 7, 7, 4, 4, 4, 4, 4, 4, 7, 7, 3, 3};
    for (int r = 0; r < 16; r++)
      for (int i = 0; i < 4; i++) tile(e.tiles[(r < 8 ? 0 : 4) + i]);
    const int w = e.width;
    for (int r = 0; r < 14 && g; r++)
      for (int x = 0; x < w; x++) {
        // A letter narrower than the glyph (I) is one solid stroke.
        if (w >= 5 && !(g[r / 2] & (0x10 >> (x * 5 / w)))) continue;
        const int bit = e.first_bit + 2 + x;
        tile(e.tiles[(r < 8 ? 0 : 4) + bit / 8])[size_t(r & 7)][size_t(bit & 7)] = kRow[r];
      }
  }
  void plant(kit::PluginImage *image) const {
    for (const auto &[offset, t] : tiles_) image->plant(0xC00000 | offset, TileBytes(t, 4));
  }

 private:
  Tile &tile(uint32_t offset) {
    auto it = tiles_.find(offset);
    if (it == tiles_.end()) {
      Tile t;
      for (auto &row : t) row.fill(9);
      it = tiles_.emplace(offset, t).first;
    }
    return it->second;
  }
  std::map<uint32_t, Tile> tiles_;
};

inline kit::PluginImage FontImage(int capital_top = 1) {
  kit::PluginImage image;
  FontPlanter plant(&image);
  for (const ptbr::SmallEntry &e : ptbr::kNativeSmall) {
    const auto cell = BlockLetter(e.c, 4, capital_top);
    plant.tile(e.top, Half(cell, 0), 4);
    plant.tile(e.bottom, Half(cell, 1), 4);
  }
  for (const ptbr::SmallEntry &e : ptbr::kNativeWhite) {
    const auto cell = BlockLetter(e.c, 2);
    plant.tile(e.top, Half(cell, 0), 2);
    plant.tile(e.bottom, Half(cell, 1), 2);
  }
  LargeStrip strip;
  for (const ptbr::BlueEntry &e : ptbr::kNativeBlue) strip.letter(e);
  strip.plant(&image);
  return image;
}

// A 16-colour palette for pictures of canvases (0 dark grey).
inline uint32_t PaletteColour(uint8_t v) {
  static const uint32_t kColours[16] = {0x202020, 0x000000, 0xE0E0E0, 0xF0D040, 0x40A0F0, 0x60C060, 0x204080,
                                        0xF08030, 0x803080, 0x5050A0, 0x6868C0, 0x8888E0, 0xC04040, 0x40C0C0,
                                        0xC0C0C0, 0xFFFFFF};
  return 0xFF000000u | kColours[v & 15];
}

// Copies a canvas into a 256 x 224 picture at (x, y).
inline void Blit(std::vector<uint32_t> *picture, const ptbr::Canvas &c, int x, int y, int rows = 32) {
  for (int r = 0; r < rows && y + r < 224; r++)
    for (int i = 0; i < ptbr::kCanvasWidth && x + i < 256; i++)
      (*picture)[size_t(y + r) * 256 + size_t(x + i)] = PaletteColour(c.px[r][i]);
}

// Everything the plug-in must leave as the game set it.
struct Memories {
  std::vector<uint16_t> vram, oam;
  std::vector<uint8_t> high;
  uint8_t tmw = 0;
  uint16_t ws_left = 0, ws_right = 0;
  uint32_t render_flags = 0;
  static Memories of(const Ppu *p) {
    Memories m;
    m.vram.assign(p->vram, p->vram + 32768);
    m.oam.assign(p->oam, p->oam + 256);
    m.high.assign(p->high_oam, p->high_oam + 32);
    m.tmw = p->tmw;
    m.ws_left = p->ws_left;
    m.ws_right = p->ws_right;
    m.render_flags = p->render_flags;
    return m;
  }
  bool operator==(const Memories &o) const {
    return vram == o.vram && oam == o.oam && high == o.high && tmw == o.tmw && ws_left == o.ws_left &&
           ws_right == o.ws_right && render_flags == o.render_flags;
  }
};

class PtbrTest : public ::testing::Test {
 public:
  void SetUp() override { Start(FontImage().plant(kBossRushSites)); }
  void Start(const kit::PluginImage &image) {
    console_.reset();
    console_ = std::make_unique<PluginConsole>(image, &kGameInfo);
    ASSERT_TRUE(console_->loaded());
    register_boss_rush();
    register_normal_coop();
    register_ptbr();
    tnd::run_resets();  // the plug-ins' session state, as a console reset leaves it
    Clear();
  }
  void TearDown() override { mods_.run_resets(); }
  // Which plug-ins are on (every reset runs first, as a commit does).
  void Enable(bool portuguese, bool rush = false, bool coop = false) {
    std::vector<const char *> ids;
    if (portuguese) ids.push_back("tindral.ptbr.menus");
    if (rush) ids.push_back("tindral.boss.rush");
    if (coop) ids.push_back("tindral.normal.coop");
    mods_.run_resets();
    if (ids.empty()) return;
    // ModRegistryProbe::activate takes a list; three fixed shapes cover the tests.
    if (ids.size() == 1) mods_.activate({ids[0]});
    else if (ids.size() == 2) mods_.activate({ids[0], ids[1]});
    else mods_.activate({ids[0], ids[1], ids[2]});
    if (rush) BossRushBeforeFrame();
  }
  static Ppu *ppu() { return g_ppu; }
  // A quiet picture processor: mode 1, BG1 map $3000, BG2 $3800, BG3 $4000,
  // character bases 0 (BG1), $5000 (BG2) and $6000 (BG3), every sprite off
  // screen (Y $E0), VRAM zero.
  static void Clear() {
    Ppu *p = g_ppu;
    std::memset(p->vram, 0, sizeof p->vram);
    for (int s = 0; s < 128; s++) {
      p->oam[2 * s] = 0xE000;
      p->oam[2 * s + 1] = 0;
    }
    std::memset(p->high_oam, 0, sizeof p->high_oam);
    p->bgmode = 1;
    p->bgsc[0] = 0x30;
    p->bgsc[1] = 0x38;
    p->bgsc[2] = 0x40;
    p->bg12nba = 0x50;
    p->bg34nba = 0x06;
    p->obsel = 0x03;
    p->windowsel[1] = 0;
    p->tmw = 0x17;
    p->ws_left = p->ws_right = 0;
    std::memset(g_ram, 0, 0x20000);
  }
  static void Map(int layer, int row, int column, uint16_t word) {
    g_ppu->vram[(((g_ppu->bgsc[layer] & 0xFC) << 8) + row * 32 + column) & 0x7FFF] = word;
  }
  static uint16_t MapAt(int layer, int row, int column) {
    return g_ppu->vram[(((g_ppu->bgsc[layer] & 0xFC) << 8) + row * 32 + column) & 0x7FFF];
  }
  static void Sprite(int s, uint16_t first, uint16_t second, bool large) {
    g_ppu->oam[2 * s] = first;
    g_ppu->oam[2 * s + 1] = second;
    uint8_t &h = g_ppu->high_oam[s >> 2];
    h = uint8_t((h & ~(3 << 2 * (s & 3))) | (large ? 2 : 0) << 2 * (s & 3));
  }
  // Line 1 only (what the observer wrote is then in VRAM and OAM).
  static void FirstLine() { PtbrObserveLine(g_ppu, 1, nullptr); }
  // Lines 2 to 224 (the restore).
  static void RestOfFrame() {
    for (int line = 2; line <= 224; line++) PtbrObserveLine(g_ppu, line, nullptr);
  }

  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
};

// ---- The game's screens, as its own tiles and sprites show them ----

// The title menu: BG3 tiles of PUSH START BUTTON, NORMAL GAME, BATTLE GAME,
// OPTIONS, the cursor on sprite 0 at X 64.
inline void TitleMenu(bool push_start_hidden) {
  struct At {
    int r, c;
    uint16_t t;
  };
  for (At a : {At{18, 11, 277}, {18, 12, 278}, {18, 13, 279}, {20, 11, 279}, {20, 12, 281}, {22, 11, 278},
               {22, 12, 279}, {22, 17, 297}, {25, 15, 304}, {25, 16, 304}, {16, 8, 258}, {16, 9, 259}})
    PtbrTest::Map(2, a.r, a.c, uint16_t(0x2000 | a.t));
  // The letters one row below, which the English BOSS RUSH line takes as its lower halves.
  for (At a : {At{21, 11, 380}, {19, 12, 381}, {23, 17, 382}, {19, 17, 383}, {19, 13, 384}, {26, 16, 385},
               {26, 15, 386}})
    PtbrTest::Map(2, a.r, a.c, uint16_t(0x2000 | a.t));
  PtbrTest::Sprite(0, uint16_t(0x9F << 8 | 64), 0x2BEA, false);
  g_ppu->windowsel[1] = push_start_hidden ? 0x08 : 0;
  g_ram[0x1031] = 2;
  g_ram[0x1036] = 0;
}

// The player-count menu of co-op (mode 2), n seats chosen.
inline void CoopMenu(unsigned n, uint16_t cursor_second = 0x2BE8, uint8_t cursor_y = 0x8F) {
  coop::state().player_menu = true;
  coop::state().count = n;
  g_ram[0x1031] = 2;
  PtbrTest::Sprite(0, uint16_t(cursor_y << 8 | 64), cursor_second, false);
}

// A rank title of the certificate (row 19) or the tips (row 8): columns 4 to
// 27, `blanks` blank tiles (205), the rank's word tiles, one blank, the six
// tiles of the final word, blanks.
inline void RankTitle(int row, int blanks, std::vector<uint16_t> tiles) {
  std::vector<uint16_t> seq(size_t(blanks), 205);
  seq.insert(seq.end(), tiles.begin(), tiles.end());
  seq.push_back(205);
  for (uint16_t t : {493, 495, 496, 493, 497, 498}) seq.push_back(t);
  while (seq.size() < 24) seq.push_back(205);
  for (int i = 0; i < 24; i++) PtbrTest::Map(0, row, 4 + i, uint16_t(0x2000 | seq[size_t(i)]));
}

inline void Certificate() {
  PtbrTest::Map(0, 10, 4, 0x2107);
  PtbrTest::Map(0, 10, 5, 0x2108);
  RankTitle(19, 7, {523, 495, 495, 522});  // rank 5, "DRAV BOM"
}

inline void Tips() {
  PtbrTest::Map(0, 5, 14, 0x21E8);
  PtbrTest::Map(0, 25, 6, 0x21E9);
  RankTitle(8, 6, {490, 497, 494, 522, 497, 498});  // rank 4, "DRAV LÍDER" (two tip lines)
}

// The game-over screen: mode 7 and its four blocks of 16 x 16 sprites.
inline void GameOver() {
  g_ppu->bgmode = 7;
  struct Block {
    int x, y, across, rows;
    uint16_t first;
  };
  int s = 20;
  for (Block b : {Block{62, 23, 4, 2, 0}, {134, 23, 4, 2, 8}, {98, 159, 4, 1, 64}, {98, 183, 2, 1, 72}})
    for (int r = 0; r < b.rows; r++)
      for (int i = 0; i < b.across; i++)
        PtbrTest::Sprite(s++, uint16_t((b.y + 16 * r) << 8 | (b.x + 16 * i)),
                         uint16_t(0x2400 | (b.first + 32 * r + 2 * i)), true);
}

// The battle-arena screen with the English word ARENA (sprites 0 to 2), the
// number sprite (3) of the arena's tile, and the English name in palette 1.
inline void Arena(uint16_t number_tile) {
  g_ppu->obsel = 0x03;
  PtbrTest::Sprite(0, 0xAB5A, 0x24C4, true);
  PtbrTest::Sprite(1, 0xAB6A, 0x24C6, true);
  PtbrTest::Sprite(2, 0xAB7A, 0x24C8, true);
  PtbrTest::Sprite(3, 0xAB8A, uint16_t(0x2000 | number_tile), true);
  for (int i = 0; i < 6; i++) PtbrTest::Sprite(4 + i, uint16_t(0xC3 << 8 | (80 + 8 * i)), uint16_t(0x2200 | (40 + i)), false);
}

}  // namespace ptbr_test
