// Boss rush through the kit: the title-menu patch applied and undone byte for
// byte, the title cursor remap, parking for the picker, the four injection
// steps on a guest run of stub routines (stack bytes, registers, redirects),
// frame counting, the end of a rush, snapshot refusal, the "BRSH" block and
// the timer's pixels.
#include <gtest/gtest.h>

#include "game/boss_rush/boss_rush.h"
#include "game/character_picker/character_picker.h"
#include "game/coop/coop.h"
#include "game/coop/coop_queries.h"
#include "game/glue/game_records.h"
#include "ppu/ppu.h"
#include "runtime/base/byte_order.h"
#include "runtime/state/snapshot.h"
#include "tests/game/plugin_sites.h"
#include "tests/game/support/plugin_kit.h"

namespace {

using kit::PluginConsole;

// The game's locations and script addresses, as the game has them.
constexpr uint32_t kMode = 0x1031, kCursor = 0x1032, kMenuLevel = 0x1036;
constexpr uint32_t kScript = 0x000A;
constexpr uint32_t kTask2 = 0x0C92;
constexpr uint32_t kActiveMask1 = 0x1D24, kActiveMask2 = 0x1D25;
constexpr uint32_t kFlags = 0x1D1A, kPauseFlag = 0x1D1D, kFlags2 = 0x1D1E;
constexpr uint32_t kDisplay = 0x0300;
constexpr uint32_t kSetting = 0x6274, kSetting2 = 0x6248, kSetting3 = 0x6254;
constexpr uint32_t kDispatch = 0xC20230, kAfterDispatch = 0xC20234;
constexpr uint32_t kTitleChoice = 0xC718A8, kTitleLimit = 0xC719DB, kNormalScreens = 0xC70B82;
constexpr uint32_t kSiteA = 0xC71918, kSiteB = 0xC7193A;
constexpr uint32_t kPark0 = 0xC73100, kPark1 = 0xC73108, kPark2 = 0xC73110;
constexpr uint32_t kCallFirst = 0xC0499C, kCallSecond = 0xC2033A, kCallThird = 0xC4286F;
// The character picker's select screen.
constexpr uint32_t kSelectReady = 0xC68E68;
constexpr uint32_t kSeatCharacter = 0x625F, kSeatColour = 0x6264, kConfirmed = 0x1038;
constexpr uint32_t kPlayerCharacter = 0x16C2;

const std::vector<kit::ExpectedSite> &kRushSites = kBossRushSites;

void SetScript(uint32_t p) {
  PluginConsole::set_ram(kScript, uint8_t(p));
  PluginConsole::set_ram(kScript + 1, uint8_t(p >> 8));
  PluginConsole::set_ram(kScript + 2, uint8_t(p >> 16));
}
uint32_t Script() {
  return PluginConsole::ram(kScript) | PluginConsole::ram(kScript + 1) << 8 | PluginConsole::ram(kScript + 2) << 16;
}
void SetTask(uint32_t low, uint32_t a) {
  PluginConsole::set_ram(low, uint8_t(a));
  PluginConsole::set_ram(low + 0x28, uint8_t(a >> 8));
  PluginConsole::set_ram(low + 0x50, uint8_t(a >> 16));
}
// The block's fields: pending, picker, active.
std::vector<uint8_t> Block() { return kit::save_block(BossRushSave); }

class BossRush : public ::testing::Test {
 protected:
  void SetUp() override { Start(kit::PluginImage().plant(kRushSites)); }
  void Start(const kit::PluginImage &image) {
    console_.reset();
    image_ = image.build();
    console_ = std::make_unique<PluginConsole>(image, &kGameInfo);
    ASSERT_TRUE(console_->loaded());
    register_boss_rush();
    register_normal_characters();
    register_normal_coop();
  }
  void TearDown() override { mods_.run_resets(); }
  void Enable(bool picker = false) {
    if (picker) mods_.activate({"tindral.boss.rush", "tindral.normal.characters"});
    else mods_.activate({"tindral.boss.rush"});
    BossRushBeforeFrame();
  }
  static kit::Arrival Dispatch(uint8_t command, CpuState *cpu = nullptr) {
    static CpuState local;
    local = kit::cpu_state({.a = 0x55, .x = command, .y = 0x1234, .s = 0x1FF0});
    return kit::arrive(kDispatch, cpu ? cpu : &local);
  }
  static void ChooseRushOnTitle() {
    PluginConsole::set_ram(kMode, 2);
    PluginConsole::set_ram(kMenuLevel, 0);
    PluginConsole::set_ram(kCursor, 2);
    SetScript(kTitleChoice);
    Dispatch(0x0B);
    PluginConsole::set_ram(kMenuLevel, 1);  // the player-count menu
    BossRushAfterFrame();
  }

  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
  std::vector<uint8_t> image_;
};

TEST_F(BossRush, PatchIsAppliedAndUndoneByteForByte) {
  Enable();
  // Three script pieces that park the title script: one per waiting place.
  const std::vector<uint8_t> parking = {0xFD, 0x0E, 0x01, 0x00, 0x00, 0x44, 0x7A, 0xDA,
                                        0xFD, 0x0E, 0x01, 0x00, 0x00, 0x44, 0x08, 0xE8,
                                        0xFD, 0x0E, 0x01, 0x00, 0x00, 0x44, 0x22, 0xE8};
  EXPECT_EQ(PluginConsole::rom(0xC73100, parking.size()), parking);
  EXPECT_EQ(PluginConsole::rom(kTitleLimit), 3);
  // Nothing else of the image changes.
  std::vector<uint8_t> expected = image_;
  for (size_t i = 0; i < parking.size(); i++) expected[kit::rom_offset(0xC73100 + uint32_t(i))] = parking[i];
  expected[kit::rom_offset(kTitleLimit)] = 3;
  EXPECT_EQ(std::vector<uint8_t>(g_rom, g_rom + kit::kImageSize), expected);
  EXPECT_EQ(kit::hook_count(), 1);
  mods_.run_resets();
  EXPECT_EQ(std::vector<uint8_t>(g_rom, g_rom + kit::kImageSize), image_);
  // Any site that differs: nothing is written and no hook waits.
  for (size_t i = 0; i < kRushSites.size(); i++) {
    kit::PluginImage other;
    other.plant(kRushSites);
    other.plant(kRushSites[i].address + 1, {0x00});
    Start(other);
    Enable();
    EXPECT_EQ(std::vector<uint8_t>(g_rom, g_rom + kit::kImageSize), image_) << kRushSites[i].what;
    EXPECT_EQ(kit::hook_count(), 0) << kRushSites[i].what;
    EXPECT_FALSE(BossRushTitleMenu());
  }
}

TEST_F(BossRush, TitleCursorIsRemappedAndBackingOutDropsTheRush) {
  Enable();
  PluginConsole::set_ram(kMode, 2);
  PluginConsole::set_ram(kMenuLevel, 0);
  EXPECT_TRUE(BossRushTitleMenu());
  SetScript(kTitleChoice);
  const std::pair<uint8_t, uint8_t> cursors[] = {{0, 0}, {1, 1}, {3, 2}, {2, 0}};
  for (auto [cursor, seen] : cursors) {
    PluginConsole::set_ram(kCursor, cursor);
    Dispatch(0x0B);
    EXPECT_EQ(PluginConsole::ram(kCursor), seen) << int(cursor);
    EXPECT_EQ(Block()[4], cursor == 2 ? 1 : 0) << int(cursor);
  }
  PluginConsole::set_ram(kMenuLevel, 1);
  BossRushAfterFrame();
  EXPECT_EQ(Block()[4], 2);
  PluginConsole::set_ram(kCursor, 2);
  EXPECT_EQ(BossRushPlayerMenuCategory(), 3u);
  PluginConsole::set_ram(kMenuLevel, 0);  // backed out
  BossRushAfterFrame();
  EXPECT_EQ(Block()[4], 0);
  EXPECT_EQ(BossRushPlayerMenuCategory(), 0u);
}

// The co-op player menu's count, stepped down from one seat, becomes the
// rush's roster: seats 0 to n - 1, whatever the game's own two-player mask.
TEST_F(BossRush, ACoopPlayerMenuOfThreeToFiveSeatsIsTheRoster) {
  struct Case {
    unsigned seats;
    uint8_t roster;
  };
  for (const Case c : {Case{3, 0x07}, Case{4, 0x0F}, Case{5, 0x1F}}) {
    Start(kit::PluginImage().plant(kRushSites));
    mods_.activate({"tindral.boss.rush", "tindral.normal.coop"});
    BossRushBeforeFrame();
    ChooseRushOnTitle();
    kit::PpuFields menu;  // the title's extended player menu: its tiles on layer 3
    menu.bgmode = 0x09;
    menu.bgsc[2] = 0x41;
    menu.vram = {{0x424B, uint16_t(0x2000 | 302)}, {0x424C, 261}, {0x428B, 278}, {0x428C, 261}};
    ASSERT_TRUE(kit::ppu_set(menu));
    for (unsigned step = 1; step < c.seats; step++) {
      for (uint16_t pad : {uint16_t(kit::kPadDown), uint16_t(0)}) {
        kit::set_pad(0, pad);
        NormalCoopBeforeFrame();
        NormalCoopAfterFrame();
      }
    }
    ASSERT_TRUE(NormalCoopPlayerMenu());
    EXPECT_EQ(BossRushPlayerMenuCategory(), c.seats);
    PluginConsole::set_ram(kActiveMask1, 3);
    PluginConsole::set_ram(kActiveMask2, 3);
    SetScript(kSiteA);
    CpuState cpu = kit::cpu_state({.x = 0x0B});
    for (int step = 0; step < 4; step++) Dispatch(0x0B, &cpu);
    ASSERT_TRUE(BossRushActive()) << c.seats;
    EXPECT_EQ(BossRushRoster(), c.roster) << c.seats;
    EXPECT_EQ(Block()[10], uint8_t(c.roster << 3 | 3)) << c.seats;  // roster above the copy of $1D24
    EXPECT_EQ(Block()[9], 3) << c.seats;
    mods_.run_resets();
  }
}

TEST_F(BossRush, WithThePickerTheScriptParksUntilThePickerIsDone) {
  Enable(true);
  ChooseRushOnTitle();
  SetScript(kSiteB);
  Dispatch(0x0B);
  EXPECT_EQ(Script(), kPark2);
  EXPECT_EQ(Block()[5], 1);
  SetScript(kPark2 + 5);  // the parked script comes back to the dispatch
  Dispatch(0x0B);
  EXPECT_EQ(Script(), kPark2);
  SetTask(kTask2, kPark2 + 3);
  BossRushAfterFrame();  // parked: the title snapshot is taken
  EXPECT_EQ(Block()[5], 4);
  SetScript(kPark2 + 1);
  Dispatch(0x0B);
  EXPECT_EQ(Script(), kSiteB);  // back to the site until the normal screens come
  PluginConsole::set_ram(kMode, 3);
  SetScript(kNormalScreens);
  Dispatch(9);
  EXPECT_EQ(Script(), kPark0);
  SetTask(0x0C90, kPark0 + 2);
  BossRushAfterFrame();  // the picker opens
  EXPECT_EQ(PluginConsole::ram(kMode), 4);
  BossRushPickerDone(true);
  EXPECT_EQ(PluginConsole::ram(kDisplay), 0x80);
  // A cancelled picker: back to the title menu's script, nothing pending.
  PluginConsole::set_ram(kMode, 2);
  PluginConsole::set_ram(kFlags2, 0);
  SetScript(kPark2 + 2);
  const kit::Arrival a = Dispatch(0x0B);
  EXPECT_TRUE(a.redirected);
  EXPECT_EQ(a.target, kAfterDispatch);
  EXPECT_EQ(Script(), kSiteB + 2);
  EXPECT_EQ(PluginConsole::ram(kFlags2), 4);
  EXPECT_EQ(Block()[4], 0);
  EXPECT_FALSE(BossRushActive());
}

TEST_F(BossRush, AnAcceptedPickerStartsTheRushWithTheChoices) {
  Enable(true);
  ChooseRushOnTitle();
  PluginConsole::set_ram(kFlags2, 0);
  PluginConsole::set_ram(0x3000, 0xAA);  // title-screen state the snapshot must bring back
  SetScript(kSiteA);
  Dispatch(0x0B);  // parked for the picker
  SetTask(kTask2, kPark1);
  BossRushAfterFrame();  // title snapshot taken
  PluginConsole::set_ram(kMode, 3);
  SetTask(0x0C90, kPark0);
  BossRushAfterFrame();  // picker open
  ASSERT_EQ(PluginConsole::ram(kMode), 4);
  PluginConsole::set_ram(0x3000, 0xBB);
  // One seat picks character 6 in colour 1 and confirms.
  SetTask(0x0C90, kSelectReady);
  PluginConsole::set_ram(kSeatCharacter, 6);
  PluginConsole::set_ram(kSeatColour, 1);
  NormalCharacterFrame();
  PluginConsole::set_ram(kConfirmed, 1);
  NormalCharacterFrame();
  EXPECT_EQ(PluginConsole::ram(kMode), 2);  // back on the title with the choice applied
  EXPECT_EQ(PluginConsole::ram(0x3000), 0xAA);
  EXPECT_EQ(PluginConsole::ram(kPlayerCharacter), 5);
  EXPECT_EQ(PluginConsole::ram(kDisplay), 0x80);
  EXPECT_TRUE(BossRushKeepChoices());
  NormalCharacterFrame();  // the title menus keep the choices while the rush hands over
  EXPECT_EQ(kit::save_block(NormalCharacterSave)[4], 2);  // chosen
  // The parked script comes back to the dispatch: the rush starts.
  SetScript(kPark1 + 4);
  CpuState cpu = kit::cpu_state({.x = 0x0B, .s = 0x1FF0});
  const kit::Arrival a = Dispatch(0x0B, &cpu);
  EXPECT_EQ(a.target, kCallFirst);
  for (int step = 1; step < 4; step++) {
    cpu.s = uint16_t(cpu.s + 3);
    Dispatch(0x0B, &cpu);
  }
  EXPECT_TRUE(BossRushActive());
  EXPECT_EQ(Script(), kSiteA + 2);
}

TEST_F(BossRush, TheFourInjectionStepsCallTheGamesRoutinesAndResume) {
  Enable();
  ChooseRushOnTitle();
  PluginConsole::set_ram(kActiveMask2, 0);  // no mask yet: one player
  PluginConsole::set_ram(kFlags2, 0);
  PluginConsole::set_ram(kSetting, 0x05);
  SetScript(kSiteA);
  CpuState cpu = kit::cpu_state({.a = 0x1155, .x = 0x0B, .y = 0x1234, .s = 0x1FF0});
  kit::Arrival a = Dispatch(0x0B, &cpu);
  EXPECT_TRUE(a.redirected);
  EXPECT_EQ(a.target, kCallFirst);
  EXPECT_EQ(a.pushed, (std::vector<uint8_t>{0xC2, 0x02, 0x2F}));
  EXPECT_EQ(cpu.a, 0x1100);
  cpu.s = uint16_t(cpu.s + 3);  // the routine's RTL
  a = Dispatch(0x0B, &cpu);
  EXPECT_EQ(a.target, kCallSecond);
  EXPECT_EQ(cpu.a & 0xFF, 4);
  cpu.s = uint16_t(cpu.s + 3);
  a = Dispatch(0x0B, &cpu);
  EXPECT_EQ(a.target, kCallThird);
  EXPECT_EQ(cpu.a & 0xFF, 0);
  EXPECT_EQ(PluginConsole::ram(kMode), 0x67);
  EXPECT_EQ(PluginConsole::ram(kSetting), 0x85);
  EXPECT_EQ(PluginConsole::ram(kSetting2), 0x67);
  EXPECT_EQ(PluginConsole::ram(kActiveMask2), 1);
  EXPECT_EQ(PluginConsole::ram(kActiveMask1), 1);
  cpu.s = uint16_t(cpu.s + 3);
  cpu.x = 0x7777;
  a = Dispatch(0x0B, &cpu);
  EXPECT_EQ(a.target, kAfterDispatch);
  EXPECT_TRUE(a.pushed.empty());
  EXPECT_EQ(cpu.a, 0x1155);
  EXPECT_EQ(cpu.x, 0x0B);
  EXPECT_EQ(cpu.y, 0x1234);
  EXPECT_EQ(cpu.s, 0x1FF0);
  EXPECT_EQ(Script(), kSiteA + 2);
  EXPECT_EQ(PluginConsole::ram(kFlags2), 4);
  EXPECT_TRUE(BossRushActive());
  EXPECT_EQ(BossRushFrames(), 0u);
  EXPECT_EQ(BossRushRoster(), 1);
  EXPECT_EQ(Block()[4], 0);
}

TEST_F(BossRush, InjectionOnAGuestRunOfStubRoutines) {
#ifndef TINDRAL_BOSS_RUSH_GUEST
  GTEST_SKIP() << "ca65 is not installed";
#else
  kit::GuestRom rom(TINDRAL_BOSS_RUSH_GUEST);
  ASSERT_TRUE(rom.ok());
  kit::PluginImage image = rom.image();
  image.plant(kRushSites);
  Start(image);
  Enable();
  ChooseRushOnTitle();
  PluginConsole::set_ram(kFlags2, 0);
  PluginConsole::set_ram(kActiveMask2, 3);
  PluginConsole::set_ram(kActiveMask1, 3);
  SetScript(kSiteB);
  console_->run(1);
  EXPECT_EQ(PluginConsole::ram(0x0400), 0x00);  // each routine got its A
  EXPECT_EQ(PluginConsole::ram(0x0401), 0x04);
  EXPECT_EQ(PluginConsole::ram(0x0402), 0x00);
  EXPECT_EQ(PluginConsole::ram(0x0403), 0x67);  // the mode the third one saw
  // The return address on the first routine's stack: $C2:022F (low, high, bank from S + 1).
  EXPECT_EQ(PluginConsole::ram(0x0410), 0x2F);
  EXPECT_EQ(PluginConsole::ram(0x0411), 0x02);
  EXPECT_EQ(PluginConsole::ram(0x0412), 0xC2);
  // The caller got its registers back.
  EXPECT_EQ(PluginConsole::ram(0x0420), 0x55);
  EXPECT_EQ(PluginConsole::ram16(0x0421), 0x000B);
  EXPECT_EQ(PluginConsole::ram16(0x0423), 0x1234);
  EXPECT_EQ(PluginConsole::ram16(0x0425), 0x1FFF);
  EXPECT_EQ(Script(), kSiteB + 2);
  EXPECT_TRUE(BossRushActive());
  EXPECT_EQ(BossRushRoster(), 3);
#endif
}

TEST_F(BossRush, FramesCountOnlyInVisiblePlayAndTheRushEndsAtTheTitle) {
  Enable();
  const std::vector<uint8_t> running = {'B', 'R', 'S', 'H', 0, 0, 1, 0x80, 0, 1, 1, 13, 0, 0, 0, 0};
  ASSERT_TRUE(kit::load_block(BossRushLoad, running));
  struct Case {
    uint8_t mode, flags, display, pause;
    bool counts;
  };
  const Case cases[] = {
      {13, 0, 0x0F, 0, true},  {115, 0, 0x01, 0, true}, {12, 0, 0x0F, 0, false}, {13, 1, 0x0F, 0, false},
      {13, 0, 0x8F, 0, false}, {13, 0, 0x00, 0, false}, {13, 0, 0x0F, 1, false}, {116, 0, 0x0F, 0, false},
  };
  for (const Case &c : cases) {
    const uint32_t before = BossRushFrames();
    PluginConsole::set_ram(kMode, c.mode);
    PluginConsole::set_ram(kFlags, c.flags);
    PluginConsole::set_ram(kDisplay, c.display);
    PluginConsole::set_ram(kPauseFlag, c.pause);
    BossRushAfterFrame();
    EXPECT_EQ(BossRushFrames() - before, c.counts ? 1u : 0u) << int(c.mode) << " " << int(c.display);
  }
  // While a rush runs every snapshot is refused.
  EXPECT_FALSE(BossRushSnapshotsAllowed());
  EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), 0u);
  // The last boss: mode $6F then $AA; the timer stops.
  PluginConsole::set_ram(kDisplay, 0x0F);
  PluginConsole::set_ram(kMode, 0x6F);
  BossRushAfterFrame();
  PluginConsole::set_ram(kMode, 0xAA);
  BossRushAfterFrame();
  EXPECT_TRUE(BossRushFinished());
  const uint32_t final_frames = BossRushFrames();
  PluginConsole::set_ram(kMode, 13);
  BossRushAfterFrame();
  EXPECT_EQ(BossRushFrames(), final_frames);
  PluginConsole::set_ram(kSetting, 0x00);
  PluginConsole::set_ram(kMode, 2);
  BossRushAfterFrame();
  EXPECT_FALSE(BossRushActive());
  EXPECT_EQ(PluginConsole::ram(kSetting), 0x80);  // the saved bit is back
  EXPECT_TRUE(BossRushSnapshotsAllowed());
  EXPECT_GT(RtlSaveSnapshotToMemory(nullptr, 0), 0u);
}

TEST_F(BossRush, BlockRoundTripsAndEveryStateItWritesLoads) {
  Enable();
  std::vector<uint8_t> b = Block();
  ASSERT_EQ(b.size(), 16u);
  EXPECT_TRUE(kit::load_block(BossRushLoad, b));
  // A rush started with a wide active-player byte (5 has bit 2 set) and mask.
  ChooseRushOnTitle();
  PluginConsole::set_ram(kActiveMask1, 5);
  PluginConsole::set_ram(kActiveMask2, 0x25);
  SetScript(kSiteA);
  CpuState cpu = kit::cpu_state({.x = 0x0B});
  for (int step = 0; step < 4; step++) Dispatch(0x0B, &cpu);
  ASSERT_TRUE(BossRushActive());
  b = Block();
  EXPECT_EQ(b[10] & 4, 0);
  EXPECT_LT(b[9], 32);
  EXPECT_TRUE(kit::load_block(BossRushLoad, b));
  EXPECT_TRUE(BossRushActive());
  struct Bad {
    size_t at;
    uint8_t value;
  };
  for (const Bad &bad : {Bad{0, 'X'}, Bad{4, 3}, Bad{5, 5}, Bad{6, 2}, Bad{7, 0x81}, Bad{8, 2}, Bad{9, 32},
                         Bad{10, 4}}) {
    std::vector<uint8_t> c = b;
    c[bad.at] = bad.value;
    EXPECT_FALSE(kit::load_block(BossRushLoad, c)) << bad.at;
  }
  EXPECT_TRUE(kit::load_block(BossRushLoad, {}));  // an older snapshot without the block
  EXPECT_FALSE(BossRushActive());
}

TEST_F(BossRush, TimerIsDrawnTopRightInTheScreensBrightness) {
  Enable();
  const std::vector<uint8_t> running = {'B', 'R', 'S', 'H', 0, 0, 1, 0, 0, 1, 1, 13, 0x10, 0x0E, 0, 0};  // 3600
  ASSERT_TRUE(kit::load_block(BossRushLoad, running));
  PluginConsole::set_ram(kMode, 13);
  PluginConsole::set_ram(kFlags, 0);
  g_ppu->inidisp = 0x0F;
  std::fill(console_->pixels().begin(), console_->pixels().end(), 0xFF204080u);
  BossRushDraw();
  const std::vector<uint32_t> &px = console_->pixels();
  auto at = [&](int x, int y) { return px[size_t(y) * 256 + size_t(x)]; };
  // "01:00.00" is 44 pixels wide: it starts at 253 - 44 = 209, row 21.
  EXPECT_EQ(at(210, 21), 0xFFF8F8F8u);  // the 0's top row, column 1
  EXPECT_EQ(at(209, 21), 0xFF000000u);  // column 0 of that row: outline
  EXPECT_EQ(at(209, 20), 0xFF000000u);  // the outline reaches one pixel out
  EXPECT_EQ(at(207, 21), 0xFF204080u);  // two pixels left of the glyph box: untouched
  EXPECT_EQ(at(216, 21), 0xFF000000u);  // 1 (04 0C ...) at 215: outline left of its top pixel
  EXPECT_EQ(at(217, 21), 0xFFF8F8F8u);
  g_ppu->inidisp = 0x07;  // darker screen, darker timer: (7 * 248 * 4370) >> 16 = 115
  BossRushDraw();
  EXPECT_EQ(at(210, 21), 0xFF737373u);
  std::fill(console_->pixels().begin(), console_->pixels().end(), 0xFF204080u);
  g_ppu->inidisp = 0x8F;  // blanked: nothing
  BossRushDraw();
  EXPECT_EQ(at(210, 21), 0xFF204080u);
  EXPECT_EQ(BossRushTextWidth("01:00.00"), 43);
  char t[16];
  BossRushFormat(3600, t, sizeof t);
  EXPECT_STREQ(t, "01:00.00");
}

}  // namespace
