// Pause menu through the kit: the sound patch applied and undone, opening and
// closing with the game's pause, navigation and the question, each exit with
// its work-RAM writes at the pause loop, the campaign values kept across a
// return to the world map, the panel built in BG3 and put back after the
// frame (darkening only when the game uses no colour math), its picture, and
// the "PMS1" block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "game/boss_rush/boss_rush.h"
#include "game/boss_rush/boss_rush_results.h"
#include "game/glue/game_records.h"
#include "game/menu_font.h"
#include "game/pause_menu/pause_menu.h"
#include "ppu/ppu.h"
#include "tests/game/plugin_sites.h"
#include "tests/game/support/plugin_kit.h"
#include "tests/support/golden_image.h"

namespace {

using kit::PluginConsole;

// The game's locations and code addresses, as the game has them.
constexpr uint32_t kPaused = 0x1D1D, kFlags = 0x1D1A, kFlags2 = 0x1D1E, kPlay = 0x0AEE, kMode = 0x1031;
constexpr uint32_t kReturnMode = 0x1046, kLeave = 0x00B1, kStageSelect = 0x35B2, kDrawA = 0x15A2, kDrawB = 0x1BA3;
constexpr uint32_t kWorldMapEnd = 0x0373, kLives = 0x1D23;
constexpr uint32_t kTestSite = 0xC500B7, kSoundCall = 0xC50096, kStub = 0xC57180, kStubSound = 0xC57185;
constexpr uint32_t kLoopSite = 0xC500C8, kRestoreSite = 0xC428CE, kScreenSite = 0xC21AEC;

class PauseMenu : public ::testing::Test {
 protected:
  void SetUp() override { Start(kit::PluginImage().plant(kPauseMenuSites)); }
  void Start(const kit::PluginImage &image) {
    console_.reset();
    console_ = std::make_unique<PluginConsole>(image, &kGameInfo);
    ASSERT_TRUE(console_->loaded());
    register_pause_menu();
    register_boss_rush();
    // The results screen keeps its state past a boss-rush test; the glue's reset clears it.
    BossRushResultsReset();
  }
  void TearDown() override { mods_.run_resets(); }
  void Enable() {
    mods_.activate({"tindral.pause.menu"});
    PauseMenuBeforeFrame();
  }
  // The game in play (battle or a normal-game stage) and paused.
  static void PlayAndPause(bool battle) {
    PluginConsole::set_ram(kPlay, 1);
    PluginConsole::set_ram(kFlags, battle ? 1 : 0);
    PluginConsole::set_ram(kFlags2, 0);
    PluginConsole::set_ram(kMode, battle ? 4 : 20);
    PluginConsole::set_ram(kPaused, 1);
    PauseMenuAfterFrame();
  }
  // One frame's pad press on seat (released on the next frame).
  static void Press(uint16_t buttons, int seat = 0) {
    kit::set_pad(seat, buttons);
    PauseMenuBeforeFrame();
    kit::set_pad(seat, 0);
    PauseMenuBeforeFrame();
  }
  static uint8_t Sound() {
    kit::arrive_pc(kTestSite);
    return PluginConsole::rom(kStubSound);
  }

  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
};

TEST_F(PauseMenu, PatchIsAppliedAndUndoneByteForByte) {
  Enable();
  ASSERT_TRUE(PauseMenuState().installed);
  const uint8_t jump[4] = {0x5C, 0x80, 0x71, 0xC5};
  for (int i = 0; i < 4; i++) EXPECT_EQ(PluginConsole::rom(kTestSite + uint32_t(i)), jump[i]);
  // PHP; PHA; PHX; PHY; LDA #0 (the sound number); BEQ +8; XBA; LDA #2; XBA;
  // JSL $C0:0CED; PLY; PLX; PLA; PLP; STZ $B1; LDY #4; JMP $00BB.
  const std::vector<uint8_t> stub = {0x08, 0x48, 0xDA, 0x5A, 0xA9, 0x00, 0xF0, 0x08, 0xEB, 0xA9, 0x02, 0xEB, 0x22, 0xED,
                                     0x0C, 0xC0, 0x7A, 0xFA, 0x68, 0x28, 0x64, 0xB1, 0xA0, 0x04, 0x4C, 0xBB, 0x00};
  EXPECT_EQ(PluginConsole::rom(0xC57180, stub.size()), stub);
  EXPECT_EQ(PluginConsole::rom(0xC57180 + 27), 0xFF);
  mods_.run_resets();
  EXPECT_FALSE(PauseMenuState().installed);
  for (const kit::ExpectedSite &site : kPauseMenuSites) {
    for (uint32_t i = 0; i < (site.free_length ? site.free_length : uint32_t(site.expected.size())); i++)
      EXPECT_EQ(PluginConsole::rom(site.address + i), site.free_length ? 0xFF : site.expected[i]) << site.what;
  }
}

TEST_F(PauseMenu, OtherBytesLeaveTheGameAloneEveryFrame) {
  Start(kit::PluginImage().plant(kPauseMenuSites).plant(kSoundCall, {0x22, 0xED, 0x0C, 0xC1}));
  Enable();
  PauseMenuBeforeFrame();
  EXPECT_FALSE(PauseMenuState().installed);
  EXPECT_EQ(PluginConsole::rom(kTestSite), 0x64);
  PlayAndPause(true);
  EXPECT_FALSE(PauseMenuState().open_menu);  // no menu without the patch
}

TEST_F(PauseMenu, OpensWithThePauseAndClosesWhenTheGameUnpauses) {
  Enable();
  PluginConsole::set_ram(kPaused, 1);
  PluginConsole::set_ram(kMode, 2);  // a title menu: not play
  PauseMenuAfterFrame();
  EXPECT_FALSE(PauseMenuState().open_menu);
  PlayAndPause(false);
  EXPECT_TRUE(PauseMenuState().open_menu);
  PluginConsole::set_ram(kPaused, 0);
  PauseMenuAfterFrame();
  EXPECT_FALSE(PauseMenuState().open_menu);
}

TEST_F(PauseMenu, BattleNavigationWrapsAndForceDrawActsAtOnce) {
  Enable();
  PlayAndPause(true);
  Press(kit::kPadDown);
  EXPECT_EQ(PauseMenuState().selection, 1);
  EXPECT_EQ(Sound(), 1);
  EXPECT_EQ(Sound(), 0);  // played once
  Press(kit::kPadDown, 3);  // any seat steers the menu
  EXPECT_EQ(PauseMenuState().selection, 2);
  Press(kit::kPadDown);
  EXPECT_EQ(PauseMenuState().selection, 0);
  Press(kit::kPadUp);
  EXPECT_EQ(PauseMenuState().selection, 2);
  Press(kit::kPadUp);
  // Start on FORCE DRAW: no question; at the pause loop every seat is marked.
  for (uint32_t i = 0; i < 5; i++) {
    PluginConsole::set_ram(kDrawA + i, 0x01);
    PluginConsole::set_ram(kDrawB + i, 0x03);
  }
  Press(kit::kPadStart);
  EXPECT_TRUE(PauseMenuState().action_requested);
  EXPECT_FALSE(PauseMenuState().confirm_menu);
  kit::arrive_pc(kLoopSite);
  for (uint32_t i = 0; i < 5; i++) {
    EXPECT_EQ(PluginConsole::ram(kDrawA + i), 0x81);
    EXPECT_EQ(PluginConsole::ram(kDrawB + i), 0x01);
  }
  EXPECT_EQ(PluginConsole::ram(kLeave), 1);  // the game leaves its pause
  EXPECT_TRUE(PauseMenuState().open_menu);   // until the game unpauses
  kit::arrive_pc(kLoopSite);
  EXPECT_EQ(PluginConsole::ram(kLeave), 0);
}

TEST_F(PauseMenu, QuestionAsksFirstAndBackReturnsToTheExitEntry) {
  Enable();
  PlayAndPause(true);
  Press(kit::kPadUp);  // RETURN TO STAGE SELECT
  Press(kit::kPadStart);
  EXPECT_TRUE(PauseMenuState().confirm_menu);
  EXPECT_EQ(PauseMenuState().selection, 0);  // "NO"
  EXPECT_EQ(Sound(), 4);
  Press(kit::kPadB);
  EXPECT_FALSE(PauseMenuState().confirm_menu);
  EXPECT_EQ(PauseMenuState().selection, 2);
  EXPECT_EQ(Sound(), 3);
  // NO closes the question on the exit entry; YES leaves.
  Press(kit::kPadStart);
  Press(kit::kPadStart);
  EXPECT_FALSE(PauseMenuState().confirm_menu);
  EXPECT_FALSE(PauseMenuState().action_requested);
  EXPECT_EQ(PauseMenuState().selection, 2);
  Press(kit::kPadStart);
  Press(kit::kPadDown);
  EXPECT_EQ(PauseMenuState().selection, 1);  // "YES"
  Press(kit::kPadStart);
  EXPECT_TRUE(PauseMenuState().action_requested);
  kit::arrive_pc(kLoopSite);
  EXPECT_EQ(PluginConsole::ram(kStageSelect), 1);
  EXPECT_EQ(PluginConsole::ram(kMode), 4);
  EXPECT_EQ(PluginConsole::ram(kPaused), 0);
  EXPECT_EQ(PluginConsole::ram(kFlags2) & 4, 4);
  EXPECT_FALSE(PauseMenuState().open_menu);
}

TEST_F(PauseMenu, BackInTheMenuResumesWithoutASound) {
  Enable();
  PlayAndPause(false);
  Press(kit::kPadDown);
  Sound();
  Press(kit::kPadB);
  EXPECT_TRUE(PauseMenuState().resume_requested);
  EXPECT_EQ(Sound(), 0);
  kit::arrive_pc(kLoopSite);
  EXPECT_EQ(PluginConsole::ram(kLeave), 1);
}

TEST_F(PauseMenu, WorldMapReturnKeepsTheCampaignUntilTheGameRestoresIt) {
  Enable();
  PlayAndPause(false);
  PluginConsole::set_ram(kMode, 40);
  PluginConsole::set_ram(kFlags, 0x40);
  PluginConsole::set_ram(kLives, 7);
  const uint16_t arrays[10] = {0x16C2, 0x16DA, 0x1662, 0x167A, 0x1782, 0x15D2, 0x15EA, 0x17CA, 0x4EBD, 0x4ED5};
  for (int a = 0; a < 10; a++)
    for (int s = 0; s < 5; s++) PluginConsole::set_ram(arrays[a] + uint32_t(s), uint8_t(a * 5 + s + 1));
  Press(kit::kPadDown);
  Press(kit::kPadStart);
  Press(kit::kPadDown);
  Press(kit::kPadStart);
  kit::arrive_pc(kLoopSite);
  EXPECT_EQ(PluginConsole::ram(kMode), 3);
  EXPECT_EQ(PluginConsole::ram(kReturnMode), 40);
  EXPECT_EQ(PluginConsole::ram(kFlags) & 0x40, 0);
  EXPECT_TRUE(PauseMenuState().keep_campaign);
  EXPECT_TRUE(PauseMenuState().returning);
  // The game loses the seats' values on its way; they come back at $C4:28CE.
  for (int a = 0; a < 10; a++)
    for (int s = 0; s < 5; s++) PluginConsole::set_ram(arrays[a] + uint32_t(s), 0);
  PluginConsole::set_ram(kLives, 0);
  PauseMenuBeforeFrame();  // mode 3: still returning
  EXPECT_TRUE(PauseMenuState().returning);
  kit::arrive_pc(kRestoreSite);
  for (int a = 0; a < 10; a++)
    for (int s = 0; s < 5; s++) EXPECT_EQ(PluginConsole::ram(arrays[a] + uint32_t(s)), a * 5 + s + 1);
  EXPECT_EQ(PluginConsole::ram(kLives), 7);
  // The world-map screen: its script and level mark the end of the return.
  PluginConsole::set_ram(0x0A, 0x9A);
  PluginConsole::set_ram(0x0B, 0x0B);
  PluginConsole::set_ram(0x0C, 0xC7);
  PluginConsole::set_ram16(0xBD, 0x1036);
  kit::arrive_pc(kScreenSite);
  EXPECT_EQ(PluginConsole::ram(kWorldMapEnd), 4);
  EXPECT_FALSE(PauseMenuState().returning);
  EXPECT_TRUE(PauseMenuState().keep_campaign);
  kit::arrive_pc(kScreenSite);  // a second arrival ends the keeping
  EXPECT_FALSE(PauseMenuState().keep_campaign);
}

TEST_F(PauseMenu, BlockRoundTripsAndRefusesBadFields) {
  Enable();
  PlayAndPause(true);
  Press(kit::kPadDown);
  const std::vector<uint8_t> block = kit::save_block(PauseMenuSave);
  ASSERT_EQ(block.size(), 73u);
  EXPECT_EQ(std::memcmp(block.data(), "PMS1", 4), 0);
  EXPECT_EQ(block[4], 1);  // open
  EXPECT_EQ(block[7], 1);  // selection
  EXPECT_EQ(block[8], 1);  // sound
  mods_.run_resets();
  Enable();
  ASSERT_TRUE(kit::load_block(PauseMenuLoad, block));
  EXPECT_TRUE(PauseMenuState().open_menu);
  EXPECT_EQ(PauseMenuState().selection, 1);
  EXPECT_EQ(kit::save_block(PauseMenuSave), block);
  struct Bad {
    int offset;
    uint8_t value;
  } bad[] = {{0, 'X'}, {4, 2}, {5, 2}, {7, 3}, {8, 5}, {22, 10}, {27, 0x80}, {9, 2}, {11, 2}};
  for (const Bad &b : bad) {
    std::vector<uint8_t> broken = block;
    broken[size_t(b.offset)] = b.value;
    EXPECT_FALSE(kit::load_block(PauseMenuLoad, broken)) << b.offset;
    EXPECT_FALSE(PauseMenuState().open_menu) << b.offset;  // cleared
  }
  // confirm_menu 1 with open_menu 0; a question with selection 2.
  std::vector<uint8_t> confirm_closed = block;
  confirm_closed[4] = 0;
  confirm_closed[5] = 1;
  EXPECT_FALSE(kit::load_block(PauseMenuLoad, confirm_closed));
  std::vector<uint8_t> question = block;
  question[5] = 1;
  question[7] = 2;
  EXPECT_FALSE(kit::load_block(PauseMenuLoad, question));
  // The second array's bytes only need to stay below $80; later arrays are free.
  std::vector<uint8_t> free_bytes = block;
  free_bytes[32] = 0xFF;
  EXPECT_TRUE(kit::load_block(PauseMenuLoad, free_bytes));
  EXPECT_TRUE(kit::load_block(PauseMenuLoad, {}));  // an older snapshot without the block
}

// The picture processor as the game sets it up in play: mode 1 with BG3 in
// front, BG3's characters at $5000 and its map at $7C00, BG1 a checker.
struct Scene {
  static constexpr uint32_t kMap3 = 0x7C00;
  static void Set(bool colour_math) {
    Ppu *p = g_ppu;
    p->inidisp = 0x0F;
    p->bgmode = 0x09;
    p->obsel = 0x03;
    p->bgsc[0] = 0x00;  // BG1 map at 0
    p->bg12nba = 0x02;  // BG1 characters at $2000
    p->bgsc[2] = 0x7C;
    p->bg34nba = 0x05;
    p->tm = 0x01;
    p->tmw = 0x04;
    p->ts = 0;
    p->cgwsel = colour_math ? 0x02 : 0;
    p->cgadsub = colour_math ? 0x41 : 0;
    std::memset(p->windowsel, 0, 4);
    p->window[0] = 7;
    p->window[1] = 9;
    p->fixed_color = 0x1234;
    // BG1: tiles 1 (colour 5) and 2 (colour 6) in a checker of 16-pixel squares.
    for (int r = 0; r < 8; r++) {
      p->vram[0x2000 + 16 + r] = 0x00FF;
      p->vram[0x2000 + 16 + 8 + r] = 0x00FF;
      p->vram[0x2000 + 32 + r] = 0xFF00;
      p->vram[0x2000 + 32 + 8 + r] = 0x00FF;
    }
    for (int r = 0; r < 32; r++)
      for (int c = 0; c < 32; c++) p->vram[32 * r + c] = uint16_t(((r / 2 + c / 2) & 1) ? 1 : 2);
    // BG3's map: empty but for a game tile (number 3) on row 12, inside the panel.
    for (int i = 0; i < 1024; i++) p->vram[kMap3 + uint32_t(i)] = 0;
    p->vram[kMap3 + 32 * 12 + 10] = 0x0003;
    p->vram[kMap3 + 32 * 1 + 1] = 0x0100;  // tile 256 is in use
    p->cgram[0] = 0x0000;
    p->cgram[1] = 0x2064;  // BG3 colour 1: the opaque panel
    p->cgram[3] = 0x7FFF;
    p->cgram[5] = 0x5A80;
    p->cgram[6] = 0x16A5;
    p->cgram[26] = 0x02FF;  // palette 6: the frame's outer line
    p->cgram[27] = 0x7FFF;
  }
};

struct Snapshot {
  std::vector<uint16_t> vram;
  uint8_t tm, ts, tmw, tsw, cgwsel, cgadsub, windowsel[4], wh0, wh1;
  uint16_t fixed;
  static Snapshot of(const Ppu *p) {
    Snapshot s;
    s.vram.assign(p->vram, p->vram + 32768);
    s.tm = p->tm, s.ts = p->ts, s.tmw = p->tmw, s.tsw = p->tsw, s.cgwsel = p->cgwsel, s.cgadsub = p->cgadsub;
    std::memcpy(s.windowsel, p->windowsel, 4);
    s.wh0 = p->window[0], s.wh1 = p->window[1], s.fixed = p->fixed_color;
    return s;
  }
  bool operator==(const Snapshot &o) const {
    return vram == o.vram && tm == o.tm && ts == o.ts && tmw == o.tmw && tsw == o.tsw && cgwsel == o.cgwsel &&
           cgadsub == o.cgadsub && std::memcmp(windowsel, o.windowsel, 4) == 0 && wh0 == o.wh0 && wh1 == o.wh1 &&
           fixed == o.fixed;
  }
};

TEST_F(PauseMenu, PanelIsBuiltInBg3AndPutBackAfterTheFrame) {
  Enable();
  PlayAndPause(true);
  Scene::Set(false);
  const Snapshot before = Snapshot::of(g_ppu);
  const uint32_t writes = g_ppu->vram_writes;
  PauseMenuObserve(g_ppu, 1, nullptr);
  const PauseMenuView v = PauseMenuState();
  ASSERT_TRUE(v.drawn);
  EXPECT_EQ(v.glyph_first, 257);  // tile 256 is used by the map
  EXPECT_TRUE(v.blend_panel);
  EXPECT_EQ(v.panel_top, 13);
  EXPECT_EQ(v.panel_bottom, 24);
  auto map = [](int row, int col) { return g_ppu->vram[Scene::kMap3 + 32 * row + col]; };
  const uint16_t g = v.glyph_first;
  EXPECT_EQ(map(13, 2), 0x391F + 1);      // top-left corner, palette 6, priority
  EXPECT_EQ(map(13, 3), 0x391F + 1 + 1);  // top edge
  EXPECT_EQ(map(24, 29), 0x391F + 1 + 7);
  EXPECT_EQ(map(16, 5), g | 0x2000);      // blank
  EXPECT_EQ(map(17, 7), (g + 18) | 0x2000);  // "R" of RESUME
  EXPECT_EQ(map(19, 7), (g + 6) | 0x2000);   // "F" of FORCE DRAW
  EXPECT_EQ(map(21, 7), (g + 18) | 0x2000);  // "R" of RETURN TO STAGE SELECT
  EXPECT_EQ(map(17, 4), (g + 27) | 0x2000);  // the hand on RESUME
  EXPECT_EQ(map(18, 5), (g + 30) | 0x2000);
  // "A" in its tile: the glyph's top row 0E in columns 1..5, colour 3.
  EXPECT_EQ(g_ppu->vram[0x5000 + 8 * (g + 1)], (0x0E << 2) | (0x0E << 2) << 8);
  EXPECT_EQ(g_ppu->tm & 4, 4);
  EXPECT_EQ(g_ppu->tmw & 4, 0);
  EXPECT_EQ(g_ppu->vram_writes, writes + 1);
  // Darkening between the panel's lines.
  PauseMenuObserve(g_ppu, 104, nullptr);
  EXPECT_EQ(g_ppu->cgwsel, 0x10);
  EXPECT_EQ(g_ppu->cgadsub, 0x7B);
  EXPECT_EQ(g_ppu->windowsel[2], 0x20);
  EXPECT_EQ(g_ppu->window[0], 16);
  EXPECT_EQ(g_ppu->window[1], 239);
  EXPECT_EQ(g_ppu->fixed_color, 0);
  PauseMenuObserve(g_ppu, 200, nullptr);
  EXPECT_EQ(g_ppu->cgwsel, 0);
  EXPECT_EQ(g_ppu->window[0], 7);
  PauseMenuObserve(g_ppu, 224, nullptr);
  EXPECT_FALSE(PauseMenuState().drawn);
  EXPECT_TRUE(Snapshot::of(g_ppu) == before);
  EXPECT_EQ(g_ppu->vram_writes, writes + 2);
}

TEST_F(PauseMenu, GameColourMathDrawsAnOpaquePanelWithoutDarkening) {
  Enable();
  PlayAndPause(false);
  Scene::Set(true);
  const Snapshot before = Snapshot::of(g_ppu);
  PauseMenuObserve(g_ppu, 1, nullptr);
  ASSERT_TRUE(PauseMenuState().drawn);
  EXPECT_FALSE(PauseMenuState().blend_panel);
  EXPECT_EQ(PauseMenuState().panel_top, 10);
  EXPECT_EQ(PauseMenuState().panel_bottom, 22);
  // The letters' background is colour 1.
  const uint16_t g = PauseMenuState().glyph_first;
  EXPECT_EQ(g_ppu->vram[0x5000 + 8 * g], 0x00FF);
  PauseMenuObserve(g_ppu, 80, nullptr);
  EXPECT_EQ(g_ppu->cgwsel, 0x02);
  EXPECT_EQ(g_ppu->cgadsub, 0x41);
  EXPECT_EQ(g_ppu->vram[Scene::kMap3 + 32 * 12 + 10], 0x0003);  // the game's tile on row 12 stays
  PauseMenuObserve(g_ppu, 224, nullptr);
  EXPECT_TRUE(Snapshot::of(g_ppu) == before);
}

TEST_F(PauseMenu, NothingIsDrawnInAnotherModeOrWithoutFreeTiles) {
  Enable();
  PlayAndPause(true);
  Scene::Set(false);
  g_ppu->bg34nba = 0x04;
  PauseMenuObserve(g_ppu, 1, nullptr);
  EXPECT_FALSE(PauseMenuState().drawn);
  Scene::Set(false);
  for (int i = 0; i < 256; i++) g_ppu->vram[Scene::kMap3 + uint32_t(i)] = uint16_t(256 + 40 * (i % 7));
  PauseMenuObserve(g_ppu, 1, nullptr);
  EXPECT_FALSE(PauseMenuState().drawn);
  // Input still works.
  Press(kit::kPadDown);
  EXPECT_EQ(PauseMenuState().selection, 1);
}

// The panel as the picture processor draws it: the battle menu over the
// checker, darkened behind the panel; the question in the normal game with
// the game's colour math (opaque).
TEST_F(PauseMenu, PanelAsThePictureProcessorDrawsIt) {
  struct Case {
    bool battle, question, colour_math;
    const char *name;
    uint64_t hash;
  } cases[] = {{true, false, false, "pause_battle", 0xd9047258f64c3142ull},
               {false, true, true, "pause_question", 0xb1d2b494dc3a7ef8ull}};
  for (const Case &c : cases) {
    mods_.run_resets();
    Enable();
    PlayAndPause(c.battle);
    if (c.question) {
      Press(kit::kPadDown);
      Press(kit::kPadStart);
    }
    Scene::Set(c.colour_math);
    const Snapshot before = Snapshot::of(g_ppu);
    console_->draw();
    const std::vector<uint32_t> &px = console_->pixels();
    if (const char *dir = std::getenv("TND_PICTURE_DIR"))
      golden::WritePng(std::string(dir) + "/" + c.name + ".png", px.data(), 256, 224, 256);
    EXPECT_TRUE(golden::MatchesGolden(c.name, px.data(), 256, 224, 256, c.hash));
    EXPECT_TRUE(Snapshot::of(g_ppu) == before);
  }
}

}  // namespace
