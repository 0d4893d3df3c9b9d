// HUD faces and death stock: the patch's install and uninstall byte for byte
// over planted sites (and no install when one byte differs), the modes it
// lives in, the video-memory-full hook (its redirect only with 8-bit
// registers in native mode, the release through the tick, the suspension per
// mode), the death-stock rebuild requests, the line observer's edits and
// their restoring, the HUD as the picture processor draws it, and a guest run
// of the placed routines on the interpreter with the game's routines stubbed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "game/glue/game_records.h"
#include "game/menu_font.h"
#include "game/normal_hud/normal_hud.h"
#include "ppu/ppu.h"
#include "runtime/interp/pre_opcode_hooks.h"
#include "runtime/translated/translated_program.h"
#include "tests/game/plugin_sites.h"
#include "tests/game/support/plugin_kit.h"
#include "tests/support/golden_image.h"

namespace {

using kit::PluginConsole;
using Bytes = std::vector<uint8_t>;

// The sites, and the game's face-frame table named by LDA $C38000,X at $C5:1319.
kit::PluginImage Planted() {
  kit::PluginImage image;
  image.plant(kNormalHudSites);
  image.plant(0xC51319, {0xBF, 0x00, 0x80, 0xC3});
  for (uint8_t c = 0; c < 12; c++) image.plant(0xC38000 + c, {uint8_t(0x40 + c)});
  return image;
}

std::vector<uint8_t> Image() { return std::vector<uint8_t>(g_rom, g_rom + kit::kImageSize); }

Bytes Rom(uint32_t at, size_t n) {
  Bytes out;
  for (size_t i = 0; i < n; i++) out.push_back(PluginConsole::rom(at + uint32_t(i)));
  return out;
}

class NormalHud : public ::testing::Test {
 protected:
  void Start(const kit::PluginImage &image, const RtlGameInfo *game = nullptr) {
    console_.reset();
    console_ = std::make_unique<PluginConsole>(image, game);
    ASSERT_TRUE(console_->loaded());
    register_normal_hud();
  }
  void SetUp() override { Start(Planted()); }
  void TearDown() override { mods_.run_resets(); }
  void Enable() { mods_.activate({"tindral.normal.hud-faces"}); }
  static void Mode(uint8_t m, uint8_t battle = 0) {
    PluginConsole::set_ram(0x1031, m);
    PluginConsole::set_ram(0x1D1A, battle);
  }
  static void Face(int seat, uint8_t o) {
    PluginConsole::set_ram(0x35C5 + uint32_t(seat), o);
    if (o < 0x60) {
      PluginConsole::set_ram(0x04FF + o, 6);
      PluginConsole::set_ram(0x04A0 + o, 0xF0);
    }
  }
  void Install() {
    Enable();
    Mode(13);
    NormalHudBeforeFrame();
    ASSERT_TRUE(normal_hud::installed());
  }
  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
};

TEST_F(NormalHud, InstallsByteExactAndPutsEveryByteBack) {
  const std::vector<uint8_t> before = Image();
  NormalHudBeforeFrame();
  EXPECT_FALSE(normal_hud::installed()) << "not enabled";
  Install();
  EXPECT_EQ(Rom(0xC505F1, 4), (Bytes{0x22, 0x00, 0x72, 0xC5}));
  EXPECT_EQ(Rom(0xC5126B, 2), (Bytes{0xEA, 0xEA}));
  EXPECT_EQ(Rom(0xC436FF, 5), (Bytes{0x22, 0x80, 0x72, 0xC5, 0xEA}));
  EXPECT_EQ(Rom(0xC42B33, 4), (Bytes{0x22, 0xA0, 0x72, 0xC5}));
  EXPECT_EQ(Rom(0xC50608, 3), (Bytes{0x20, 0xB0, 0x72}));
  EXPECT_EQ(Rom(0xC0193A, 4), (Bytes{0x80, 0x02, 0x80, 0x00})) << "checked, never written";
  // Each routine's first and last byte, and the $FF after it.
  struct Edge {
    uint32_t at;
    uint8_t first;
    uint32_t length;
    uint8_t last;
  };
  for (const Edge &e : {Edge{0xC57200, 0x22, 127, 0x6B}, Edge{0xC57280, 0x48, 30, 0x6B}, Edge{0xC572A0, 0xC9, 9, 0x6B},
                        Edge{0xC572B0, 0x20, 29, 0x60}, Edge{0xC57300, 0x20, 21, 0x60}, Edge{0xC57360, 0xFA, 20, 0xC0},
                        Edge{0xC573C0, 0xAF, 123, 0x60}}) {
    EXPECT_EQ(PluginConsole::rom(e.at), e.first) << std::hex << e.at;
    EXPECT_EQ(PluginConsole::rom(e.at + e.length - 1), e.last) << std::hex << e.at;
    EXPECT_EQ(PluginConsole::rom(e.at + e.length), 0xFF) << std::hex << e.at;
  }
  EXPECT_EQ(Rom(0xC57204, 4), (Bytes{0xDA, 0x5A, 0xA2, 0x00})) << "the entry that skips the replaced call";
  EXPECT_EQ(Rom(0xC572F0, 16), Bytes(16, 0xFF));
  EXPECT_EQ(Rom(0xC57430, 16), (Bytes{0x22, 0x42, 0x13, 0xC0, 0xA9, 0xFF, 0x8F, 0xC6, 0x35, 0x7E, 0x60, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF}));
  PluginConsole::set_ram(0x0ADF, 100);  // exempt: the arrivals leave the plug-in as it is
  CpuState cpu = kit::cpu_state();
  EXPECT_TRUE(kit::arrive(0xC0193A, &cpu).hooked);
  EXPECT_TRUE(kit::arrive(0xC0193C, &cpu).hooked);
  NormalHudBeforeFrame();
  EXPECT_TRUE(normal_hud::installed()) << "a second frame changes nothing";
  mods_.run_resets();
  EXPECT_FALSE(normal_hud::installed());
  EXPECT_FALSE(NormalHudEnabled());
  EXPECT_TRUE(Image() == before);
}

TEST_F(NormalHud, StaysUninstalledWhenOneByteDiffers) {
  for (uint32_t at : {0xC505F1u, 0xC505F4u, 0xC5126Bu, 0xC5126Cu, 0xC436FFu, 0xC43703u, 0xC42B33u, 0xC42B36u,
                      0xC50608u, 0xC5060Au, 0xC0193Au, 0xC0193Du, 0xC57200u, 0xC572FFu, 0xC57300u, 0xC5743Fu}) {
    mods_.run_resets();
    kit::PluginImage image = Planted();
    image.plant(at, {uint8_t(image.at(at) ^ 0x01)});
    Start(image);
    const std::vector<uint8_t> before = Image();
    Enable();
    Mode(13);
    for (int frame = 0; frame < 3; frame++) NormalHudBeforeFrame();
    EXPECT_FALSE(normal_hud::installed()) << std::hex << at;
    EXPECT_TRUE(Image() == before) << std::hex << at;
    EXPECT_EQ(kit::hook_count(), 0) << std::hex << at;
  }
}

void Dummy(CpuState *, uint32_t) {}

// A hook table without room for both hooks: nothing is written, and the
// install is tried again on the next frame.
TEST_F(NormalHud, AFullHookTableKeepsThePatchOutUntilThereIsRoom) {
  const std::vector<uint8_t> before = Image();
  int added = 0;
  while (interp_bridge_add_pre_opcode_hook(0x7E0000 + uint32_t(added), Dummy)) added++;
  ASSERT_EQ(added, kPreOpcodeHookCapacity);
  Enable();
  Mode(13);
  NormalHudBeforeFrame();
  EXPECT_FALSE(normal_hud::installed());
  EXPECT_TRUE(Image() == before);
  ASSERT_TRUE(interp_bridge_remove_pre_opcode_hook(0x7E0000, Dummy));
  NormalHudBeforeFrame();
  EXPECT_FALSE(normal_hud::installed()) << "room for one hook only";
  EXPECT_TRUE(Image() == before);
  ASSERT_TRUE(interp_bridge_remove_pre_opcode_hook(0x7E0001, Dummy));
  NormalHudBeforeFrame();
  EXPECT_TRUE(normal_hud::installed());
  CpuState cpu = kit::cpu_state();
  PluginConsole::set_ram(0x0ADF, 100);
  EXPECT_TRUE(kit::arrive(0xC0193C, &cpu).hooked);
}

TEST_F(NormalHud, InstallsOnlyInTheNormalGamesStagesAndLeavesAtOnce) {
  const std::vector<uint8_t> before = Image();
  Enable();
  struct Case {
    uint8_t mode, battle;
    bool installed;
  };
  for (const Case &c : {Case{8, 0, true}, Case{7, 0, false}, Case{12, 0, false}, Case{13, 0, true}, Case{102, 0, true},
                        Case{103, 0, false}, Case{50, 0, true}, Case{115, 0, false}, Case{116, 0, false},
                        Case{13, 1, false}, Case{13, 2, true}, Case{4, 0, false}}) {
    Mode(c.mode, c.battle);
    NormalHudBeforeFrame();
    EXPECT_EQ(normal_hud::installed(), c.installed) << int(c.mode) << " " << int(c.battle);
    if (!c.installed) {
      EXPECT_TRUE(Image() == before) << int(c.mode);
    }
  }
}

TEST_F(NormalHud, AFullVideoMemoryWithoutALiveFaceSuspendsForTheMode) {
  Install();
  Face(0, 0xFF);
  Face(1, 0xFF);
  CpuState cpu = kit::cpu_state({.m = 1, .xf = 1});
  PluginConsole::set_ram(0x0ADF, 100);
  EXPECT_FALSE(kit::arrive(0xC0193A, &cpu).redirected);
  EXPECT_FALSE(normal_hud::alloc_failed()) << "$0ADF = 100 is exempt";
  PluginConsole::set_ram(0x0ADF, 3);
  EXPECT_FALSE(kit::arrive(0xC0193C, &cpu).redirected);
  EXPECT_TRUE(normal_hud::alloc_failed());
  NormalHudBeforeFrame();
  EXPECT_FALSE(normal_hud::installed());
  EXPECT_EQ(normal_hud::suspended_stage(), 13);
  EXPECT_EQ(Rom(0xC505F1, 4), (Bytes{0x22, 0x86, 0x0C, 0xC5}));
  for (int frame = 0; frame < 3; frame++) NormalHudBeforeFrame();
  EXPECT_FALSE(normal_hud::installed()) << "the same mode keeps it out";
  Mode(14);
  NormalHudBeforeFrame();
  EXPECT_TRUE(normal_hud::installed()) << "a new mode: waiting, then installed at once";
  EXPECT_EQ(normal_hud::suspended_stage(), 0);
  // The reset callback forgets the suspension; a session reset does not.
  PluginConsole::set_ram(0x0ADF, 0);
  kit::arrive(0xC0193A, &cpu);
  NormalHudBeforeFrame();
  EXPECT_EQ(normal_hud::suspended_stage(), 14);
  NormalHudReset();
  EXPECT_EQ(normal_hud::suspended_stage(), 14);
  mods_.run_resets();
  EXPECT_EQ(normal_hud::suspended_stage(), 0);
}

TEST_F(NormalHud, TheRedirectNeedsEightBitRegistersInNativeMode) {
  struct Case {
    uint8_t m, x, e;
    bool redirect;
  };
  for (const Case &c : {Case{1, 1, 0, true}, Case{1, 0, 0, false}, Case{0, 1, 0, false}, Case{0, 0, 0, false},
                        Case{1, 1, 1, false}}) {
    mods_.run_resets();
    Start(Planted());
    Install();
    Face(0, 0x20);
    Face(1, 0xFF);
    CpuState cpu = kit::cpu_state({.m = c.m, .xf = c.x, .e = c.e});
    const kit::Arrival a = kit::arrive(0xC0193A, &cpu);
    EXPECT_EQ(a.redirected, c.redirect) << int(c.m) << int(c.x) << int(c.e);
    if (c.redirect) {
      EXPECT_EQ(a.target, 0xC57360u);
    }
    EXPECT_TRUE(normal_hud::alloc_failed());
  }
  // Not redirected (16-bit index registers): the next frame frees the faces
  // through the tick, and once both are gone the plug-in leaves the stage.
  NormalHudBeforeFrame();
  EXPECT_TRUE(normal_hud::releasing());
  EXPECT_EQ(Rom(0xC50608, 3), (Bytes{0x20, 0x00, 0x73}));
  NormalHudBeforeFrame();
  EXPECT_TRUE(normal_hud::installed()) << "seat 0's face still lives";
  Face(0, 0xFF);
  NormalHudBeforeFrame();
  EXPECT_FALSE(normal_hud::installed());
  EXPECT_FALSE(normal_hud::releasing());
  EXPECT_EQ(normal_hud::suspended_stage(), 13);
  EXPECT_EQ(Rom(0xC50608, 3), (Bytes{0x20, 0xCD, 0x06}));
  // Switched off or not installed, the hook does nothing.
  CpuState cpu = kit::cpu_state({.m = 1, .xf = 1});
  Face(0, 0x20);
  EXPECT_FALSE(kit::arrive(0xC0193A, &cpu).redirected);
  EXPECT_FALSE(normal_hud::alloc_failed());
}

TEST_F(NormalHud, DeathStockRequestsARebuildWhenTheFrameNoLongerMatches) {
  Install();
  struct Case {
    const char *what;
    std::function<void()> change;
    uint8_t request;
  };
  const Case cases[] = {
      {"frame matches character 3", [] {}, 0},
      {"frame of another character", [] { PluginConsole::set_ram(0x079F + 0x20, 0x44); }, 1},
      {"character 9", [] { PluginConsole::set_ram(0x16C2, 9); PluginConsole::set_ram(0x079F + 0x20, 0x40); }, 1},
      {"character 10 never", [] { PluginConsole::set_ram(0x16C2, 10); PluginConsole::set_ram(0x079F + 0x20, 0); }, 0},
      {"no player object", [] { PluginConsole::set_ram(0x17FA, 0x80); PluginConsole::set_ram(0x079F + 0x20, 0); }, 0},
      {"seat state bit 7", [] { PluginConsole::set_ram(0x15A2, 0x80); PluginConsole::set_ram(0x079F + 0x20, 0); }, 0},
      {"face not live", [] { PluginConsole::set_ram(0x04A0 + 0x20, 0xE0); PluginConsole::set_ram(0x079F + 0x20, 0); }, 0},
      {"table load replaced", [] { *SnesRomPtr(0xC51319) = 0xAF; PluginConsole::set_ram(0x079F + 0x20, 0); }, 0},
  };
  for (const Case &c : cases) {
    Face(0, 0x20);
    Face(1, 0xFF);
    PluginConsole::set_ram(0x16C2, 3);
    PluginConsole::set_ram(0x17FA, 0x10);
    PluginConsole::set_ram(0x15A2, 0);
    PluginConsole::set_ram(0x079F + 0x20, 0x43);
    PluginConsole::set_ram(0x35CA, 0);
    PluginConsole::set_ram(0x35CB, 0);
    *SnesRomPtr(0xC51319) = 0xBF;
    c.change();
    NormalHudBeforeFrame();
    EXPECT_EQ(PluginConsole::ram(0x35CA), c.request) << c.what;
    EXPECT_EQ(PluginConsole::ram(0x35CB), 0) << c.what;
  }
}

// The HUD's picture: the two fixed heads (tiles $EE and $F4 onwards, 4 bits
// a pixel) in the lower half of BG2's map ($3800, 32 x 64; BG1's at $3000),
// shown by scrolling BG2 down 256 lines; BG3's text in map rows 0 and 1 (map
// at $4C00, characters at $5000). Each text cell is a 2-bit tile
// with a bar in its first pixel column (or a digit, for the picture).
class HudPicture : public NormalHud {
 protected:
  static constexpr uint32_t kMap = 0x4C00;
  void Scene(bool digits) {
    Ppu *p = g_ppu;
    p->inidisp = 0x0F;
    p->bgmode = 0x01;
    p->bg12nba = 0x00;
    p->bg34nba = 0x05;
    p->obsel = 0x03;
    p->bgsc[0] = 0x30;
    p->bgsc[1] = 0x3A;
    p->bgsc[2] = 0x4C;
    p->tm = 0x06;
    p->vscroll[1] = 255;  // map row 256 on the first line
    p->cgram[0] = 0x2108;
    p->cgram[1] = 0x0000;
    p->cgram[2] = 0x001F;
    p->cgram[3] = 0x7FFF;
    p->cgram[4] = 0x03E0;
    p->cgram[5] = 0x7C00;
    p->cgram[6] = 0x03FF;
    p->cgram[7] = 0x7FE0;  // seat 1's text (palette 1)
    for (int seat = 0; seat < 2; seat++) {
      const uint16_t base = seat ? 0xF4 : 0xEE;
      const uint16_t at[6] = {uint16_t(seat ? 0x3C14 : 0x3C03), uint16_t(seat ? 0x3C15 : 0x3C04),
                              uint16_t(seat ? 0x3C34 : 0x3C23), uint16_t(seat ? 0x3C35 : 0x3C24),
                              uint16_t(seat ? 0x3C54 : 0x3C43), uint16_t(seat ? 0x3C55 : 0x3C44)};
      for (int k = 0; k < 6; k++) {
        p->vram[at[k]] = uint16_t(0x2000 + base + k);
        // Stripes of colours 1, 2, 3 four rows tall down the 24-row head, colour 5 at its sides.
        for (int row = 0; row < 8; row++) {
          const int y = 8 * (k / 2) + row;
          const int c = 1 + (y / 4) % 3 + ((y / 4) % 3 == 2 ? 3 : 0);
          uint8_t planes[4] = {};
          for (int x = 0; x < 8; x++) {
            const int gx = 8 * (k % 2) + x;
            const int v = (gx == 0 || gx == 15) ? 5 : c;
            for (int b = 0; b < 4; b++)
              if (v >> b & 1) planes[b] |= uint8_t(0x80 >> x);
          }
          p->vram[16 * (base + k) + row] = uint16_t(planes[0] | planes[1] << 8);
          p->vram[16 * (base + k) + 8 + row] = uint16_t(planes[2] | planes[3] << 8);
        }
      }
    }
    // Text cells: seat 0 columns 3 to 12, seat 1 columns 21 to 30 of rows 0
    // and 1, tiles 1 to 40 (row 0: the top half, row 1: the bottom half).
    for (int seat = 0; seat < 2; seat++)
      for (int j = 0; j < 10; j++)
        for (int r = 0; r < 2; r++) {
          const uint16_t tile = uint16_t(1 + 20 * seat + 10 * r + j);
          p->vram[kMap + 32 * r + (seat ? 21 : 3) + j] = uint16_t(0x2000 | 0x0400 * seat | tile);
          for (int row = 0; row < 8; row++) {
            uint16_t word = 0x8080;  // a bar in the first column, colour 3
            if (digits) {
              const uint8_t *g = TndMenuGlyph(char('0' + (j + 1) % 10));
              const int gy = (8 * r + row - 2) / 2;  // the first lines blank, as the game's
              const uint8_t bits = (8 * r + row >= 2 && gy < 7) ? uint8_t(g[gy] << 2) : 0;
              word = uint16_t(bits | bits << 8);
            }
            p->vram[0x5000 + 8 * tile + row] = word;
          }
        }
  }
  struct Memories {
    std::vector<uint16_t> vram;
    bool operator==(const Memories &) const = default;
  };
  static Memories Take() { return {std::vector<uint16_t>(g_ppu->vram, g_ppu->vram + 32768)}; }
};

TEST_F(HudPicture, LineOneHidesTheHeadSqueezesTheTextAndLine224PutsItBack) {
  Install();
  Scene(false);
  Face(0, 0x20);
  Face(1, 0x22);
  PluginConsole::set_ram(0x15A2, 0x80);  // seat 0 is down: its text is squeezed
  const Memories before = Take();
  const uint32_t counter = g_ppu->vram_writes;
  NormalHudObserve(g_ppu, 224, nullptr);
  EXPECT_EQ(g_ppu->vram_writes, counter) << "nothing to put back";
  NormalHudObserve(g_ppu, 1, nullptr);
  ASSERT_TRUE(normal_hud::drawn());
  EXPECT_EQ(g_ppu->vram_writes, counter + 1);
  EXPECT_EQ(normal_hud::undo_used(), 270 + 106);
  // Seat 0's head on tiles 640 to 645, seat 1's on 646 to 651.
  const uint16_t head0[6] = {0x3C03, 0x3C04, 0x3C23, 0x3C24, 0x3C43, 0x3C44};
  for (int k = 0; k < 6; k++) EXPECT_EQ(g_ppu->vram[head0[k]], 0x2000 + 640 + k) << k;
  EXPECT_EQ(g_ppu->vram[0x3C14], 0x2000 + 646);
  // Tile 640 (rows 0 to 7 of the left column): rows 0 to 3 as the head's tile
  // $EE, rows 4 to 7 colour 4; tile 644 (rows 16 to 23): rows 16 to 20
  // colour 4, 21 to 23 copied.
  for (int k = 0; k < 8; k++) {
    const bool copied = k < 4;
    EXPECT_EQ(g_ppu->vram[16 * 640 + k], copied ? before.vram[16 * 0xEE + k] : 0x0000) << k;
    EXPECT_EQ(g_ppu->vram[16 * 640 + 8 + k], copied ? before.vram[16 * 0xEE + 8 + k] : 0x00FF) << k;
    EXPECT_EQ(g_ppu->vram[16 * 642 + 8 + k], 0x00FF) << k;
    EXPECT_EQ(g_ppu->vram[16 * 644 + 8 + k], k >= 5 ? before.vram[16 * 0xF2 + 8 + k] : 0x00FF) << k;
  }
  // Seat 0's text: ten cells cleared, eight squeezed cells from column 5 on
  // tiles 256 to 271, the four cells under the face (columns 3 and 4) cleared.
  for (int j = 0; j < 10; j++)
    for (int r = 0; r < 2; r++) {
      const int column = 3 + j;
      const uint16_t expected = column >= 5 && column < 13 ? uint16_t(0x2000 + 256 + 8 * r + column - 5) : 0x2000;
      EXPECT_EQ(g_ppu->vram[kMap + 32 * r + column], expected) << r << "," << column;
    }
  // Bars at source columns 0, 8, .., 72 land where (80x >> 6) is a multiple
  // of 8: x = 0, 7, 13, 26, 32, 39, 45, 58 (columns 24 and 64 fall between).
  const uint16_t bars[8] = {0x8181, 0x0404, 0x0000, 0x2020, 0x8181, 0x0404, 0x0000, 0x2020};
  for (int j = 0; j < 8; j++)
    for (int row = 0; row < 8; row++) {
      EXPECT_EQ(g_ppu->vram[0x5000 + 8 * (256 + j) + row], bars[j]) << j;
      EXPECT_EQ(g_ppu->vram[0x5000 + 8 * (264 + j) + row], bars[j]) << j;
    }
  // Seat 1 (not down): its text stays, the cells under its face are cleared.
  EXPECT_EQ(g_ppu->vram[kMap + 20], 0x2000);
  EXPECT_EQ(g_ppu->vram[kMap + 21], 0x2000);
  EXPECT_EQ(g_ppu->vram[kMap + 32 + 20], 0x2000);
  EXPECT_EQ(g_ppu->vram[kMap + 22], before.vram[kMap + 22]);
  NormalHudObserve(g_ppu, 100, nullptr);
  NormalHudObserve(g_ppu, 1, nullptr);
  EXPECT_EQ(normal_hud::undo_used(), 376) << "line 1 again in the same frame adds nothing";
  mods_.run_resets();
  NormalHudObserve(g_ppu, 224, nullptr);
  EXPECT_FALSE(normal_hud::drawn()) << "restored even when switched off";
  EXPECT_TRUE(Take() == before);
  EXPECT_EQ(g_ppu->vram_writes, counter + 2);
}

TEST_F(HudPicture, WhatTheObserverLeavesAlone) {
  struct Case {
    const char *what;
    std::function<void()> change;
    int undo;  // entries logged at line 1 (seat 0 down, seat 1 without a face)
  };
  const Case cases[] = {
      {"all of it", [] {}, 270},
      {"no free BG3 run: the head only", [] {
         for (uint32_t i = 0; i < 256; i++) g_ppu->vram[kMap + 512 + i] = uint16_t(256 + i);
       }, 102},
      {"no free 4-bit tiles: the text only", [] {
         for (uint32_t i = 0; i < 128; i++) g_ppu->vram[0x3000 + 512 + i] = uint16_t(640 + i);
       }, 168},
      {"a head tile moved", [] { g_ppu->vram[0x3C44] = 0x2000; }, 168},
      {"BG2's map elsewhere", [] { g_ppu->bgsc[1] = 0x38; }, 168},
      {"BG3 map doubled down from $4000", [] { g_ppu->bgsc[2] = 0x42; }, 270},
      {"BG3 map doubled down from $4400", [] { g_ppu->bgsc[2] = 0x46; }, 0},
      {"BG3 map at $5000", [] { g_ppu->bgsc[2] = 0x50; }, 0},
      {"BG3 map doubled across", [] { g_ppu->bgsc[2] = 0x4D; }, 0},
      {"BG mode 0", [] { g_ppu->bgmode = 0; }, 0},
      {"BG3 characters elsewhere", [] { g_ppu->bg34nba = 0x04; }, 0},
      {"sprite base 2", [] { g_ppu->obsel = 0x02; }, 0},
      {"mode 103", [] { PluginConsole::set_ram(0x1031, 103); }, 0},
      {"battle game", [] { PluginConsole::set_ram(0x1D1A, 1); }, 0},
      {"no live face", [] { PluginConsole::set_ram(0x04A0 + 0x20, 0); }, 0},
      {"switched off", [] { NormalHudReset(); }, 270},
  };
  for (const Case &c : cases) {
    mods_.run_resets();
    Start(Planted());
    Install();
    Scene(false);
    Face(0, 0x20);
    Face(1, 0xFF);
    PluginConsole::set_ram(0x15A2, 0x80);
    c.change();
    const Memories before = Take();
    NormalHudObserve(g_ppu, 1, nullptr);
    EXPECT_EQ(normal_hud::undo_used(), c.undo) << c.what;
    EXPECT_EQ(normal_hud::drawn(), c.undo > 0) << c.what;
    NormalHudObserve(g_ppu, 224, nullptr);
    EXPECT_TRUE(Take() == before) << c.what;
  }
  // Enabled is what counts, not installed: off, nothing is drawn.
  mods_.run_resets();
  Start(Planted());
  Scene(false);
  Face(0, 0x20);
  Mode(13);
  NormalHudObserve(g_ppu, 1, nullptr);
  EXPECT_FALSE(normal_hud::drawn());
}

// The two HUD panels as the picture processor draws them through the glue's
// overlay observer, without and with the plug-in (seat 0 down, seat 1 up).
TEST_F(HudPicture, TheHudAsThePictureProcessorDrawsIt) {
  struct Shot {
    bool enabled;
    const char *name;
    uint64_t hash;
  };
  for (const Shot &s : {Shot{false, "hud_faces_off", 0x1fd814bf21e150b1ull}, Shot{true, "hud_faces_on", 0x5b3e1ef3e54b93ddull}}) {
    mods_.run_resets();
    Start(Planted(), &kGameInfo);
    if (s.enabled) Install();
    Mode(13);
    Scene(true);
    Face(0, 0x20);
    Face(1, 0x22);
    PluginConsole::set_ram(0x15A2, 0x80);
    const Memories before = Take();
    console_->draw();
    if (const char *dir = std::getenv("TND_PICTURE_DIR"))
      golden::WritePng(std::string(dir) + "/" + s.name + ".png", console_->pixels().data(), 256, 224, 256);
    EXPECT_TRUE(golden::MatchesGolden(s.name, console_->pixels().data(), 256, 224, 256, s.hash));
    EXPECT_TRUE(Take() == before) << s.name;
  }
}

// The placed routines on the interpreter, over the game's sites with their
// callees stubbed (tests/game/programs/hud_guest.s).
TEST_F(NormalHud, GuestRunOfThePlacedRoutines) {
#ifndef TINDRAL_HUD_GUEST
  GTEST_SKIP() << "ca65 is not installed";
#else
  kit::GuestRom rom(TINDRAL_HUD_GUEST);
  ASSERT_TRUE(rom.ok());
  Start(rom.image());
  Install();
  console_->run(1);
  auto ram = PluginConsole::ram;
  // Ticks at frame counters 8, 9, 4, 12 and 16: the replaced call on the
  // eighth ticks only (8 and 16), the tick's own every time.
  EXPECT_EQ(ram(0x0300), 2);
  EXPECT_EQ(ram(0x0301), 5);
  // The HUD routine: never for seat 0 (its face lives), on each of the five
  // ticks for seat 1 with Y = its object and $1D36 = $A0.
  EXPECT_EQ(ram(0x0314), 5);
  EXPECT_EQ(ram(0x0310), 0);
  EXPECT_EQ(ram(0x0311), 0x12);
  EXPECT_EQ(ram(0x0313), 0xA0);
  // The seat routine: seat 0's rebuild (then cleared), the respawn of seat 1; not seat 3.
  EXPECT_EQ(ram(0x0331), 2);
  EXPECT_EQ(ram(0x0332), 0);
  EXPECT_EQ(ram(0x0333), 1);
  EXPECT_EQ(ram(0x35CA), 0);
  // The death point: $C5:12DD with A = 2 for seat 1 only; both times the
  // game's own code after it sees A = $1D1A and Z from BIT #$01.
  EXPECT_EQ(ram(0x0321), 1);
  EXPECT_EQ(ram(0x0320), 2);
  EXPECT_EQ(ram(0x0362), 2);
  EXPECT_EQ(ram(0x0360), 0x40);
  // The full video memory: redirected, seat 0's face freed (its shared
  // palette slot kept from release), the allocation run again with X intact.
  EXPECT_EQ(ram(0x0351), 0) << "the exit's own code did not run";
  EXPECT_EQ(ram(0x0350), 0xAA);
  EXPECT_EQ(ram(0x0352), 0x5A);
  EXPECT_EQ(ram(0x0340), 1);
  EXPECT_EQ(ram(0x0341), 0x20);
  EXPECT_EQ(ram(0x35C5), 0xFF);
  EXPECT_EQ(ram(0x06DF + 0x20), 0xFF);
  EXPECT_TRUE(normal_hud::alloc_failed());
  NormalHudBeforeFrame();
  EXPECT_FALSE(normal_hud::installed()) << "no face left: out for this stage";
  EXPECT_EQ(normal_hud::suspended_stage(), 13);
#endif
}

}  // namespace
