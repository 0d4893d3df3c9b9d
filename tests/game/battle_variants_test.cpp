// Battle variants through the kit: the sound stub installed and undone, the
// pad-step hook's states (open on a confirm press, swallow, back, choose,
// inject for the choosing seat, suppress until the pads go quiet), the
// password-effect writes and their restore after the battle, the "BVAR"
// block with and without its tail, and the panel's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "game/battle_variants/battle_variants.h"
#include "game/battle_variants/stage_previews.h"
#include "game/glue/game_records.h"
#include "game/ptbr/ptbr.h"
#include "game/pause_menu/pause_menu.h"
#include "ppu/ppu.h"
#include "runtime/state/snapshot.h"
#include "tests/game/plugin_sites.h"
#include "tests/game/stage_data.h"
#include "tests/game/support/plugin_kit.h"
#include "tests/support/golden_image.h"

namespace {

using kit::PluginConsole;

// The game's locations and code addresses, as the game has them.
constexpr uint32_t kMode = 0x1031, kScriptLow = 0x0C90, kScriptHigh = 0x0CB8, kScriptBank = 0x0CE0;
constexpr uint32_t kStage = 0x625A, kEffects = 0x6274, kEffects2 = 0x6273, kItems = 0x2900;
constexpr uint32_t kPadStep = 0xC00AF9, kStub = 0xC57500, kStubSound = 0xC57507;
constexpr uint8_t kAct = 0x2C, kDir = 0x31;  // direct-page offsets of the pad step

constexpr uint16_t kD = 0x0200;  // the direct page the game's pad step runs with

class BattleVariants : public ::testing::Test {
 protected:
  void SetUp() override {
    stage_previews::reset_for_tests();
    kit::PluginImage image;
    image.plant(kBattleVariantsSites);
    stage_data::plant_stage_one(image);
    Start(image);
  }
  void Start(const kit::PluginImage &image) {
    console_.reset();
    console_ = std::make_unique<PluginConsole>(image, &kGameInfo);
    ASSERT_TRUE(console_->loaded());
    register_battle_variants();
    register_ptbr();
  }
  void TearDown() override {
    mods_.run_resets();
    stage_previews::reset_for_tests();
  }
  void Enable(bool portuguese = false) {
    if (portuguese) mods_.activate({"tindral.battle.variants", "tindral.ptbr.menus"});
    else mods_.activate({"tindral.battle.variants"});
    BattleVariantsBeforeFrame();
  }
  static void StageSelect(uint8_t stage = 1) {
    PluginConsole::set_ram(kMode, 4);
    PluginConsole::set_ram(kScriptLow, 0xAC);
    PluginConsole::set_ram(kScriptHigh, 0xA1);
    PluginConsole::set_ram(kScriptBank, 0xC6);
    PluginConsole::set_ram(kStage, stage);
  }
  // One pass of the pad step with the seat's action and direction bytes.
  static kit::Arrival Step(int seat = -1, uint8_t act = 0, uint8_t dir = 0) {
    for (uint32_t n = 0; n < 20; n++) PluginConsole::set_ram(kD + kAct + n, 0);
    if (seat >= 1) {
      PluginConsole::set_ram(kD + kAct + uint32_t(seat - 1), act);
      PluginConsole::set_ram(kD + kDir + uint32_t(seat - 1), dir);
    }
    CpuState cpu = kit::cpu_state({.d = kD});
    return kit::arrive(kPadStep, &cpu);
  }
  // A press and its release.
  static kit::Arrival Press(int seat, uint8_t act, uint8_t dir = 0) {
    kit::Arrival a = Step(seat, act, dir);
    Step();
    return a;
  }
  static bool PadsClear() {
    for (uint32_t n = 0; n < 20; n++)
      if (PluginConsole::ram(kD + kAct + n)) return false;
    return true;
  }

  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
};

TEST_F(BattleVariants, StubIsInstalledAndUndoneByteForByte) {
  Enable();
  ASSERT_TRUE(BattleVariantsState().hook_installed);
  ASSERT_TRUE(BattleVariantsState().sfx_installed);
  // PHP; REP #$30; PHA; PHX; PHY; LDA #$0200 (its low byte the sound number);
  // SEP #$30; JSL $C0:0CED; REP #$30; PLY; PLX; PLA; PLP; then the hooked
  // PLX; PLY; RTL.
  const std::vector<uint8_t> stub = {0x08, 0xC2, 0x30, 0x48, 0xDA, 0x5A, 0xA9, 0x00, 0x02, 0xE2, 0x30, 0x22,
                                     0xED, 0x0C, 0xC0, 0xC2, 0x30, 0x7A, 0xFA, 0x68, 0x28, 0xFA, 0x7A, 0x6B};
  EXPECT_EQ(PluginConsole::rom(0xC57500, stub.size()), stub);
  EXPECT_EQ(PluginConsole::rom(0xC57500 + 24), 0xFF);
  mods_.run_resets();
  for (uint32_t i = 0; i < 24; i++) EXPECT_EQ(PluginConsole::rom(kStub + i), 0xFF);
  EXPECT_EQ(PluginConsole::rom(kPadStep), 0xFA);
}

TEST_F(BattleVariants, WithoutTheStubTheMenuWorksSilently) {
  kit::PluginImage image;
  image.plant(kBattleVariantsSites).plant(kStub + 5, {0x00});
  Start(image);
  Enable();
  EXPECT_FALSE(BattleVariantsState().sfx_installed);
  StageSelect();
  const kit::Arrival a = Press(1, 0x80);
  EXPECT_TRUE(BattleVariantsMenuOpen());
  EXPECT_FALSE(a.redirected);
}

TEST_F(BattleVariants, ConfirmOpensThePanelAndTheGameNeverSeesIt) {
  Enable();
  StageSelect();
  PluginConsole::set_ram(kMode, 5);  // off the stage select: the pads are the game's
  Step(1, 0x80);
  EXPECT_FALSE(BattleVariantsMenuOpen());
  EXPECT_EQ(PluginConsole::ram(kD + kAct), 0x80);
  Step();
  StageSelect();
  const kit::Arrival a = Step(2, 0x01);
  EXPECT_TRUE(BattleVariantsMenuOpen());
  EXPECT_EQ(BattleVariantsState().cursor, 0);
  EXPECT_TRUE(PadsClear());
  ASSERT_TRUE(a.redirected);
  EXPECT_EQ(a.target, kStub);
  EXPECT_EQ(PluginConsole::rom(kStubSound), 4);
}

TEST_F(BattleVariants, UpWrapsToTheLastEntryOfTheStage) {
  Enable();
  struct Case {
    uint8_t stage;
    int last;
  } cases[] = {{1, 4}, {2, 3}, {14, 3}};
  for (const Case &c : cases) {
    StageSelect(c.stage);
    Press(1, 0x80);
    ASSERT_TRUE(BattleVariantsMenuOpen());
    const kit::Arrival a = Press(1, 0, 0x08);
    EXPECT_EQ(BattleVariantsState().cursor, c.last) << int(c.stage);
    EXPECT_TRUE(a.redirected);
    EXPECT_EQ(PluginConsole::rom(kStubSound), 1);
    Press(1, 0, 0x04);
    EXPECT_EQ(BattleVariantsState().cursor, 0);
    Press(1, 0x08);  // back
    EXPECT_FALSE(BattleVariantsMenuOpen());
    EXPECT_EQ(PluginConsole::rom(kStubSound), 3);
    Step();  // quiet pads end the suppression
    EXPECT_FALSE(BattleVariantsState().suppress);
  }
}

TEST_F(BattleVariants, ChoosingTheItemsVariantWritesTheEffectsAndInjectsForTheSeat) {
  Enable();
  StageSelect(1);
  PluginConsole::set_ram(kEffects, 0xDF);
  PluginConsole::set_ram(kEffects2, 0xFF);
  PluginConsole::set_ram(kItems, 0x01);
  Press(3, 0x80);
  Press(3, 0, 0x08);  // up to entry 4
  const kit::Arrival chosen = Step(3, 0x01);
  EXPECT_FALSE(chosen.redirected);  // no sound for a choice
  EXPECT_TRUE(PadsClear());
  EXPECT_FALSE(BattleVariantsMenuOpen());
  EXPECT_EQ(BattleVariantsState().inject_seat, 3);
  EXPECT_EQ(PluginConsole::ram(kEffects), 0xF8);  // $D8 kept, bits 0-2 cleared, bit 5 set
  EXPECT_EQ(PluginConsole::ram(kEffects2), 0xD8);
  EXPECT_EQ(PluginConsole::ram(kItems), 0x09);
  // The next pass hands the confirm to seat 3 only.
  Step(3, 0x01);
  for (uint32_t n = 0; n < 20; n++) {
    const uint8_t expected = (n == 2 || n == 10 + 2) ? 0x80 : 0;
    EXPECT_EQ(PluginConsole::ram(kD + kAct + n), expected) << n;
  }
  EXPECT_TRUE(BattleVariantsState().suppress);
  Step(1, 0x80);  // still held: swallowed
  EXPECT_TRUE(PadsClear());
  Step();
  EXPECT_FALSE(BattleVariantsState().suppress);
  // The match, then back to the title: the bytes come back once.
  PluginConsole::set_ram(kMode, 30);
  BattleVariantsAfterFrame();
  EXPECT_EQ(PluginConsole::ram(kEffects), 0xF8);
  PluginConsole::set_ram(kMode, 2);
  BattleVariantsAfterFrame();
  EXPECT_EQ(PluginConsole::ram(kEffects), 0xDF);
  EXPECT_EQ(PluginConsole::ram(kEffects2), 0xFF);
  PluginConsole::set_ram(kEffects, 0x11);
  BattleVariantsAfterFrame();
  EXPECT_EQ(PluginConsole::ram(kEffects), 0x11);
}

TEST_F(BattleVariants, OriginalClearsTheVariantBitsAndALowerSeatWins) {
  Enable();
  StageSelect(1);
  PluginConsole::set_ram(kEffects, 0xFF);
  PluginConsole::set_ram(kEffects2, 0x27);
  Press(1, 0x80);
  // Seat 2 backs out while seat 3 confirms in the same pass: seat 2 wins.
  for (uint32_t n = 0; n < 20; n++) PluginConsole::set_ram(kD + kAct + n, 0);
  PluginConsole::set_ram(kD + kAct + 1, 0x08);
  PluginConsole::set_ram(kD + kAct + 2, 0x80);
  CpuState cpu = kit::cpu_state({.d = kD});
  kit::arrive(kPadStep, &cpu);
  EXPECT_FALSE(BattleVariantsMenuOpen());
  EXPECT_EQ(BattleVariantsState().inject_seat, 0);
  EXPECT_EQ(PluginConsole::ram(kEffects), 0xFF);
  Step();
  Press(1, 0x80);
  Step(1, 0x80);
  EXPECT_EQ(PluginConsole::ram(kEffects), 0xD8);
  EXPECT_EQ(PluginConsole::ram(kEffects2), 0x00);
  // A reset puts the bytes back at once.
  mods_.run_resets();
  EXPECT_EQ(PluginConsole::ram(kEffects), 0xFF);
  EXPECT_EQ(PluginConsole::ram(kEffects2), 0x27);
}

TEST_F(BattleVariants, LeavingTheScreenClosesThePanelSilently) {
  Enable();
  StageSelect();
  Press(1, 0x80);
  ASSERT_TRUE(BattleVariantsMenuOpen());
  PluginConsole::set_ram(kScriptLow, 0xAB);  // $C6:A1AB: another script
  const kit::Arrival a = Step(1, 0, 0x04);
  EXPECT_FALSE(BattleVariantsMenuOpen());
  EXPECT_FALSE(a.redirected);
  EXPECT_EQ(PluginConsole::ram(kD + kDir), 0x04);  // untouched
}

TEST_F(BattleVariants, BlockWithAndWithoutItsTail) {
  Enable();
  StageSelect();
  Press(1, 0x80);
  Press(1, 0, 0x04);
  Step(2, 0x10, 0x01);
  const std::vector<uint8_t> block = kit::save_block(BattleVariantsSave);
  ASSERT_EQ(block.size(), 21u);
  EXPECT_EQ(std::memcmp(block.data(), "BVAR", 4), 0);
  EXPECT_EQ(block[4], 1);
  EXPECT_EQ(block[5], 1);
  EXPECT_EQ(block[11], 0x10);  // seat 2's action byte
  mods_.run_resets();
  Enable();
  ASSERT_TRUE(kit::load_block(BattleVariantsLoad, block));
  EXPECT_EQ(kit::save_block(BattleVariantsSave), block);
  std::vector<uint8_t> head(block.begin(), block.begin() + 10);
  ASSERT_TRUE(kit::load_block(BattleVariantsLoad, head));
  EXPECT_TRUE(BattleVariantsMenuOpen());
  EXPECT_EQ(kit::save_block(BattleVariantsSave)[11], 0);  // no tail: the pads start quiet
  struct Bad {
    int offset;
    uint8_t value;
  } bad[] = {{0, 'b'}, {4, 2}, {5, 5}, {6, 6}, {7, 2}, {20, 2}};
  for (const Bad &b : bad) {
    std::vector<uint8_t> broken = block;
    broken[size_t(b.offset)] = b.value;
    EXPECT_FALSE(kit::load_block(BattleVariantsLoad, broken)) << b.offset;
    EXPECT_FALSE(BattleVariantsMenuOpen()) << b.offset;
  }
  EXPECT_TRUE(kit::load_block(BattleVariantsLoad, {}));
}

// The panel over a finished picture: its pixels at the places the layout
// gives, a black box where a preview is missing, and the Portuguese title.
TEST_F(BattleVariants, PanelPixels) {
  struct Case {
    bool portuguese;
    uint8_t stage;
    int downs;
    const char *name;
    uint64_t hash;
  } cases[] = {{false, 1, 0, "variants_stage1_en", 0x4bade168aa47d87cull}, {true, 1, 4, "variants_stage1_items_pt", 0x80c927e1e21250caull},
               {false, 2, 0, "variants_stage2_missing", 0xdc6e533fef015110ull}};
  for (const Case &c : cases) {
    mods_.run_resets();
    Enable(c.portuguese);
    StageSelect(c.stage);
    Press(1, 0x80);
    for (int i = 0; i < c.downs; i++) Press(1, 0, 0x04);
    std::vector<uint32_t> &px = console_->pixels();
    for (int y = 0; y < 224; y++)
      for (int x = 0; x < 256; x++) px[size_t(y) * 256 + size_t(x)] = ((x / 16 + y / 16) & 1) ? 0xFF8080C0u : 0xFF40C080u;
    BattleVariantsDraw();
    auto at = [&](int x, int y) { return px[size_t(y) * 256 + size_t(x)]; };
    EXPECT_EQ(at(1, 1), 0xFF103020u) << c.name;  // darkened
    EXPECT_EQ(at(4, 100), 0xFFE8B830u);          // outer frame
    EXPECT_EQ(at(5, 100), 0xFF8A5A10u);          // inner frame
    EXPECT_EQ(at(8, 100), 0xFF24132Eu);          // panel
    const int t = 50 + 22 * c.downs;
    EXPECT_EQ(at(119, t), 0xFFE8B830u);  // the highlighted entry's frame
    EXPECT_EQ(at(130, t + 1), 0xFF5A3A80u);
    if (c.stage == 1) {
      const uint32_t *img = stage_previews::image(1, c.downs);
      ASSERT_NE(img, nullptr);
      EXPECT_EQ(at(12 + 3, 50 + 3), img[3 * 105 + 3]);
      EXPECT_EQ(at(12 + 104, 50 + 90), img[90 * 105 + 104]);
    } else {
      EXPECT_EQ(at(12, 50), 0xFF000000u);
      EXPECT_EQ(at(116, 140), 0xFF000000u);
    }
    // Legend boxes: English at 76 and 143, Portuguese at 88 and 167.
    EXPECT_EQ(at(c.portuguese ? 88 : 76, 196), 0xFF3CB43Cu);
    EXPECT_EQ(at(c.portuguese ? 167 : 143, 206), 0xFFD83C3Cu);
    if (const char *dir = std::getenv("TND_PICTURE_DIR"))
      golden::WritePng(std::string(dir) + "/" + c.name + ".png", px.data(), 256, 224, 256);
    EXPECT_TRUE(golden::MatchesGolden(c.name, px.data(), 256, 224, 256, c.hash));
  }
}

// Both menus' states ride in the console's snapshots at the blocks' fixed
// sizes: a snapshot with the panel open loads back into an open panel.
TEST_F(BattleVariants, SnapshotsCarryThePanelAndThePauseMenu) {
  const size_t idle = RtlSaveSnapshotToMemory(nullptr, 0);
  ASSERT_GT(idle, 0u);
  register_pause_menu();
  mods_.activate({"tindral.battle.variants", "tindral.pause.menu"});
  BattleVariantsBeforeFrame();
  StageSelect(1);
  Press(1, 0x80);
  Press(1, 0, 0x04);
  ASSERT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), idle);
  std::vector<uint8_t> snap(idle);
  ASSERT_EQ(RtlSaveSnapshotToMemory(snap.data(), snap.size()), idle);
  Press(1, 0x08);  // back: closed
  ASSERT_FALSE(BattleVariantsMenuOpen());
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(snap.data(), snap.size()));
  EXPECT_TRUE(BattleVariantsMenuOpen());
  EXPECT_EQ(BattleVariantsState().cursor, 1);
}

TEST_F(BattleVariants, ClosedOrDisabledDrawsNothing) {
  std::vector<uint32_t> &px = console_->pixels();
  std::fill(px.begin(), px.end(), 0xFF123456u);
  BattleVariantsDraw();  // disabled
  Enable();
  BattleVariantsDraw();  // closed
  EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](uint32_t p) { return p == 0xFF123456u; }));
}

TEST_F(BattleVariants, CursorBeyondTheStageHighlightsOriginal) {
  Enable();
  StageSelect(1);
  Press(1, 0x80);
  Press(1, 0, 0x08);  // entry 4 of stage 1
  PluginConsole::set_ram(kStage, 2);  // the block's stage changed under it: four entries
  std::vector<uint32_t> &px = console_->pixels();
  std::fill(px.begin(), px.end(), 0xFF000000u);
  BattleVariantsDraw();
  EXPECT_EQ(px[50 * 256 + 119], 0xFFE8B830u);  // entry 0 boxed
  EXPECT_NE(px[138 * 256 + 119], 0xFFE8B830u);
}

}  // namespace
