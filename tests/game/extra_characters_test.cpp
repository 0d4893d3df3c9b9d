// The extra characters: the install patches every site or none (one byte off
// anywhere leaves the ROM image as it was), the picker's neighbour and cursor
// tables with their wraps, the per-frame cell filling and colour clamps, the
// scenes, the seats' setters and the frame history, and a reset that puts the
// image back byte for byte.
#include <gtest/gtest.h>

#include <memory>

#include "game/extra_characters/extra_characters.h"
#include "game/drav_kings/drav_kings.h"
#include "game/extra_characters/extra_state.h"
#include "tests/game/prequel/prequel_fixture.h"
#include "tests/game/extra_fixture.h"

// The extra characters' tables in work RAM, as indexes of the console's
// 128 KiB ($7F:F800 is $1F800): the twenty cells' characters and colours,
// then each seat's chosen character and its colour.
namespace extra_ram {
constexpr uint32_t kCellCharacters = 0x1F800, kCellColors = 0x1F814, kSeatChoices = 0x1F828, kSeatColors = 0x1F82D;
}  // namespace extra_ram

namespace {

using kit::PluginConsole;
namespace xc = extra_characters;

std::vector<uint8_t> RomBytes(uint32_t at, uint32_t n) {
  std::vector<uint8_t> b;
  for (uint32_t i = 0; i < n; i++) b.push_back(PluginConsole::rom(at + i));
  return b;
}
// The whole image as the console's bus shows it.
std::vector<uint8_t> WholeRom() {
  std::vector<uint8_t> b(kit::kImageSize);
  for (uint32_t i = 0; i < kit::kImageSize; i++) b[i] = PluginConsole::rom(0xC00000 | i);
  return b;
}

class ExtraCharacters : public ::testing::Test {
 protected:
  void Start(const kit::PluginImage &image) {
    console_.reset();
    console_ = std::make_unique<PluginConsole>(image);
    ASSERT_TRUE(console_->loaded());
    register_extra_characters();
    mods_.run_resets();
    before_ = WholeRom();
  }
  void Activate() { mods_.activate({"tindral.extra-characters.characters"}); }
  void TearDown() override {
    mods_.run_resets();
    xc::g_state = xc::State{};
    console_.reset();
  }
  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
  std::vector<uint8_t> before_;
};

TEST_F(ExtraCharacters, InstallRecordsEveryPatchAndResetPutsTheImageBack) {
  ASSERT_FALSE(extra_test::Stream(7680, 0xCC40E4 - 0xCC289D).empty());
  Start(extra_test::Image());
  EXPECT_TRUE(mods_.has_plugin("tindral.extra-characters.characters"));
  EXPECT_EQ(PickerCellCount(), 10u);
  EXPECT_EQ(PickerCellCharacters(), 0x62C9u);
  Activate();
  ExtraCharactersBeforeFrame();
  ASSERT_TRUE(ExtraCharactersInstalled());
  EXPECT_TRUE(TndExtrasEnabled());
  EXPECT_EQ(xc::patch_count(), 56u);  // two rows: the grid's y tiles stay
  EXPECT_EQ(xc::g_state.rows, 2u);
  EXPECT_EQ(xc::g_state.cols, 7u);
  EXPECT_TRUE(xc::g_state.champion_ready);
  EXPECT_TRUE(xc::g_state.grelkor_ready);
  EXPECT_EQ(PickerCellCount(), 19u);
  EXPECT_EQ(PickerCellCharacters(), 0x1F800u);
  EXPECT_EQ(PickerCellColors(), 0x1F814u);

  for (uint32_t a : kExtraCharacterTableSites) EXPECT_EQ(RomBytes(a, 3), (std::vector<uint8_t>{0x00, 0xF8, 0x7F}));
  for (uint32_t a : kExtraColourTableSites) EXPECT_EQ(RomBytes(a, 3), (std::vector<uint8_t>{0x14, 0xF8, 0x7F}));
  // The cursor steps read the neighbour tables; the rest of the 15 bytes stays.
  EXPECT_EQ(RomBytes(0xC68C02, 15), (std::vector<uint8_t>{0x36, 0x34, 0x10, 0xC0, 0x60, 0xC2, 0x5F, 0x34, 0x10, 0x45,
                                                          0x10, 0x01, 0x5F, 0x34, 0x10}));
  EXPECT_EQ(RomBytes(0xC68C78, 15), (std::vector<uint8_t>{0x36, 0x34, 0x10, 0xD4, 0x60, 0xC2, 0x5F, 0x34, 0x10, 0x45,
                                                          0x10, 0x0A, 0x5F, 0x34, 0x10}));
  EXPECT_EQ(RomBytes(0xC68CEE, 11),
            (std::vector<uint8_t>{0x36, 0x34, 0x10, 0xFC, 0x60, 0xC2, 0x5F, 0x34, 0x10, 0x45, 0x0E}));
  EXPECT_EQ(RomBytes(0xC68D62, 11),
            (std::vector<uint8_t>{0x36, 0x34, 0x10, 0xE8, 0x60, 0xC2, 0x5F, 0x34, 0x10, 0x45, 0x0E}));
  EXPECT_EQ(RomBytes(0xC213E7, 4), (std::vector<uint8_t>{0x22, 0x88, 0x60, 0xC2}));
  EXPECT_EQ(RomBytes(0xC42A3C, 5), (std::vector<uint8_t>{0x22, 0x94, 0x60, 0xC2, 0xEA}));
  EXPECT_EQ(RomBytes(0xC43BDF, 6), (std::vector<uint8_t>{0x22, 0xA4, 0x60, 0xC2, 0xEA, 0xEA}));
  EXPECT_EQ(RomBytes(0xC0C93A, 4), (std::vector<uint8_t>{0xBF, 0x10, 0x61, 0xC2}));
  EXPECT_EQ(RomBytes(0xC0C941, 4), (std::vector<uint8_t>{0xBF, 0x24, 0x61, 0xC2}));
  // Seven columns: x tiles 3, 7, 11, 15, 19 for both rows.
  EXPECT_EQ(RomBytes(0xC212D2, 10), (std::vector<uint8_t>{3, 7, 11, 15, 19, 3, 7, 11, 15, 19}));
  EXPECT_EQ(RomBytes(0xC212DC, 10), (std::vector<uint8_t>{15, 15, 15, 15, 15, 20, 20, 20, 20, 20}));
  // The three routines in the free area, and the champion table.
  EXPECT_EQ(RomBytes(0xC26088, 12),
            (std::vector<uint8_t>{0x3A, 0x29, 0x1F, 0xC9, 0x0A, 0x90, 0x02, 0xA9, 0x00, 0xAA, 0x6B, 0xFF}));
  EXPECT_EQ(RomBytes(0xC26094, 16), (std::vector<uint8_t>{0xBF, 0x5F, 0x62, 0x7E, 0x9F, 0x28, 0xF8, 0x7F, 0xC9, 0x0B,
                                                          0x90, 0x02, 0xA9, 0x01, 0x3A, 0x6B}));
  EXPECT_EQ(RomBytes(0xC260A4, 13), (std::vector<uint8_t>{0x9C, 0xE7, 0x0A, 0xC9, 0x0A, 0x90, 0x02, 0xA9, 0x00, 0x9D,
                                                          0xC2, 0x16, 0x6B}));
  EXPECT_EQ(RomBytes(0xC26140, 20), (std::vector<uint8_t>{0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x31,
                                                          0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31}));
  EXPECT_EQ(RomBytes(0xC67971, 3), (std::vector<uint8_t>{0x40, 0x61, 0xC2}));
  // The cursor tables: id 1 at column 0 of row 0 (tile 3, tile 15), Grelkor at column 6.
  EXPECT_EQ(PluginConsole::rom(0xC26110), 24);
  EXPECT_EQ(PluginConsole::rom(0xC26110 + 18), 216);
  EXPECT_EQ(PluginConsole::rom(0xC26124), 144);
  EXPECT_EQ(PluginConsole::rom(0xC26124 + 5), 184);
  // The reference anchors of the planted frames.
  EXPECT_EQ(xc::g_state.drav_cx, 4);
  EXPECT_EQ(xc::g_state.drav_bottom, 8);
  EXPECT_EQ(xc::g_state.grelkor_cx, 8);
  EXPECT_EQ(xc::g_state.grelkor_bottom, 0);

  mods_.run_resets();
  EXPECT_FALSE(ExtraCharactersInstalled());
  EXPECT_FALSE(ExtraCharactersEnabled());
  EXPECT_EQ(PickerCellCount(), 10u);
  EXPECT_TRUE(WholeRom() == before_) << "reset left the image changed";
}

// One byte off at any site (or the free area not all $FF, or the art not
// ending where it must) and the image is untouched; no second try.
TEST_F(ExtraCharacters, OneByteOffLeavesTheRomUntouched) {
  struct Case {
    const char *what;
    uint32_t address;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"first cell-character site", 0xC21240, {0xCA}},
      {"last cell-character site", 0xC6A671 + 2, {0x7F}},
      {"a cell-colour site", 0xC69ADF + 1, {0x63}},
      {"cursor right, last byte", 0xC68C02 + 14, {0x11}},
      {"cursor down, a middle byte", 0xC68D62 + 5, {0x48}},
      {"second portrait", 0xC21356 + 3, {0xAB}},
      {"stage init", 0xC42A3C + 4, {0x3B}},
      {"cursor y", 0xC0C941 + 2, {0xC8}},
      {"grid y, last", 0xC212DC + 9, {0x15}},
      {"set character", 0xC43BDF + 5, {0x17}},
      {"champion reference", 0xC67971 + 2, {0xC7}},
      {"free area, first", 0xC26040, {0x00}},
      {"free area, last", 0xC2615F, {0xFE}},
      {"archive stream ends one byte late", 0xCC289D, extra_test::Stream(7680, 0xCC40E4 - 0xCC289D + 1)},
      {"base-character frame of 17 pieces", extra_test::kBaseFrame, {17}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kit::PluginImage image = extra_test::Image();
    image.plant(c.address, c.bytes);
    Start(image);
    Activate();
    ExtraCharactersBeforeFrame();
    ExtraCharactersBeforeFrame();
    EXPECT_FALSE(ExtraCharactersInstalled());
    EXPECT_EQ(xc::patch_count(), 0u);
    EXPECT_EQ(PickerCellCount(), 10u);
    EXPECT_TRUE(WholeRom() == before_);
    mods_.run_resets();
  }
}

TEST_F(ExtraCharacters, NothingToOfferMakesNoPatch) {
  Start(extra_test::Image());
  xc::g_state.enabled = true;  // on, but neither the game's extras nor the prequel's
  ExtraCharactersBeforeFrame();
  EXPECT_TRUE(xc::g_state.installed);
  EXPECT_FALSE(ExtraCharactersInstalled());
  EXPECT_EQ(PickerCellCount(), 10u);
  EXPECT_TRUE(WholeRom() == before_);
}

TEST_F(ExtraCharacters, AFullPatchTableUndoesEverything) {
  Start(extra_test::Image());
  Activate();
  xc::g_state.patches.count = 60;  // another install's records fill the table
  ExtraCharactersBeforeFrame();
  EXPECT_FALSE(ExtraCharactersInstalled());
  EXPECT_TRUE(xc::g_state.installed);
  EXPECT_TRUE(WholeRom() == before_);
}

// Expected tables by hand from the grid:  1 2 3 4 5 11 19 / 6 7 8 9 10 12 . / 13..18 .
TEST_F(ExtraCharacters, NeighbourAndCursorTablesWrap) {
  Start(extra_test::Image());
  xc::State &st = xc::g_state;
  st.tnd_extras = true, st.grelkor_ready = true, st.rows = 2, st.cols = 7;
  xc::PickerTables t = xc::picker_tables();
  EXPECT_EQ(t.right[19], 1);
  EXPECT_EQ(t.left[1], 19);
  EXPECT_EQ(t.right[12], 6);  // over the empty cell
  EXPECT_EQ(t.left[6], 12);
  EXPECT_EQ(t.down[19], 19);  // nothing below or above Grelkor
  EXPECT_EQ(t.up[19], 19);
  EXPECT_EQ(t.down[11], 12);
  EXPECT_EQ(t.up[1], 6);
  EXPECT_EQ(t.right[0], 0);
  EXPECT_EQ(t.x[18], 27 * 8);
  EXPECT_EQ(t.y[11], 20 * 8 + 24);

  st.grelkor_ready = false;  // Grelkor not offered
  t = xc::picker_tables();
  EXPECT_EQ(t.right[11], 1);
  EXPECT_EQ(t.left[1], 11);
  EXPECT_EQ(t.right[19], 0);
  EXPECT_EQ(t.x[18], 0);

  // Only the prequel's characters: six columns, three rows.
  st.tnd_extras = false, st.rows = 3, st.cols = 6;
  t = xc::picker_tables();
  EXPECT_EQ(t.right[5], 1);
  EXPECT_EQ(t.right[10], 6);
  EXPECT_EQ(t.right[18], 13);
  EXPECT_EQ(t.down[1], 6);
  EXPECT_EQ(t.down[6], 13);
  EXPECT_EQ(t.down[13], 1);
  EXPECT_EQ(t.up[1], 13);
  EXPECT_EQ(t.right[11], 0);
  EXPECT_EQ(t.x[0], 5 * 8);
  EXPECT_EQ(t.x[17], 25 * 8);
  EXPECT_EQ(t.y[0], 12 * 8 + 24);
  EXPECT_EQ(t.y[5], 16 * 8 + 24);
  EXPECT_EQ(t.y[12], 20 * 8 + 24);
  EXPECT_EQ(xc::grid_at(0, 5), 0u);
  EXPECT_EQ(xc::grid_at(2, 5), 18u);
  EXPECT_EQ(xc::grid_at(2, 6), 0u);
}

TEST_F(ExtraCharacters, CellsAreFilledAndColoursClamped) {
  Start(extra_test::Image());
  Activate();
  ExtraCharactersBeforeFrame();
  ASSERT_TRUE(ExtraCharactersInstalled());
  const uint32_t cells = extra_ram::kCellCharacters, colours = extra_ram::kCellColors;
  const uint8_t in[9] = {7, 6, 5, 4, 5, 0, 9, 1, 7};  // cells 10..18
  for (uint32_t k = 0; k < 9; k++) PluginConsole::set_ram(colours + 10 + k, in[k]);
  PluginConsole::set_ram(colours + 3, 9);  // a game cell is the game's own
  ExtraCharactersBeforeFrame();
  const uint8_t want_cells[9] = {11, 12, 0, 0, 0, 0, 0, 0, 19};
  const uint8_t want_colours[9] = {0, 6, 0, 4, 0, 0, 0, 1, 0};
  for (uint32_t k = 0; k < 9; k++) {
    EXPECT_EQ(PluginConsole::ram(cells + 10 + k), want_cells[k]) << "cell " << 10 + k;
    EXPECT_EQ(PluginConsole::ram(colours + 10 + k), want_colours[k]) << "cell " << 10 + k;
  }
  EXPECT_EQ(PluginConsole::ram(colours + 3), 9);

  xc::g_state.rows = 3, xc::g_state.grelkor_ready = false;
  ExtraCharactersBeforeFrame();
  for (uint32_t k = 0; k < 6; k++) EXPECT_EQ(PluginConsole::ram(cells + 12 + k), 13 + k);
  EXPECT_EQ(PluginConsole::ram(cells + 18), 0);
}

TEST_F(ExtraCharacters, SeatsScenesAndFrameHistory) {
  Start(extra_test::Image());
  // Not active: the setters do nothing and the getters answer 0.
  ExtraSetSeatChoice(0, 13);
  EXPECT_EQ(PluginConsole::ram(extra_ram::kSeatChoices), 0);
  Activate();
  ExtraCharactersBeforeFrame();
  ASSERT_TRUE(ExtraCharactersInstalled());
  ExtraSetSeatChoice(4, 19);
  ExtraSetSeatChoice(5, 19);  // no seat 5
  ExtraSetSeatColor(1, 4);
  ExtraSetSeatColor(2, 5);  // colours stop at 4
  EXPECT_EQ(ExtraCharacterSeatChoice(4), 19);
  EXPECT_EQ(PluginConsole::ram(extra_ram::kSeatChoices + 4), 19);
  EXPECT_EQ(PluginConsole::ram(extra_ram::kSeatChoices + 5), 0);
  EXPECT_EQ(ExtraCharacterSeatColor(1), 4);
  EXPECT_EQ(PluginConsole::ram(extra_ram::kSeatColors + 1), 4);
  // The getters read the seats' bytes where the game's stage start wrote them.
  PluginConsole::set_ram(extra_ram::kSeatChoices + 2, 15);
  PluginConsole::set_ram(extra_ram::kSeatColors + 3, 2);
  EXPECT_EQ(ExtraCharacterSeatChoice(2), 15);
  EXPECT_EQ(ExtraCharacterSeatColor(3), 2);
  EXPECT_EQ(ExtraCharacterSeatColor(2), 0);
  EXPECT_EQ(ExtraCharacterSeatChoice(-1), 0);
  EXPECT_EQ(ExtraBaseChoice(10), 10u);
  EXPECT_EQ(ExtraBaseChoice(11), 1u);
  EXPECT_EQ(ExtraBaseChoice(19), 1u);
  EXPECT_EQ(ExtraBaseChoice(20), 20u);

  // Scene 4, selection colours off: the prequel's hero gets its seat number,
  // the game's extras colour 0, a game character keeps its colour.
  const uint8_t chosen[5] = {13, 11, 3, 18, 19};
  for (uint32_t s = 0; s < 5; s++) {
    PluginConsole::set_ram(0x625F + s, chosen[s]);
    PluginConsole::set_ram(extra_ram::kSeatColors + s, 3);
  }
  PluginConsole::set_ram(0x1031, 4);
  ExtraCharactersBeforeFrame();
  const uint8_t want[5] = {0, 0, 3, 3, 0};
  for (int s = 0; s < 5; s++) EXPECT_EQ(ExtraCharacterSeatColor(s), want[s]) << "seat " << s;

  // Scene 2 clears the ten seat bytes.
  for (uint32_t k = 0; k < 10; k++) PluginConsole::set_ram(extra_ram::kSeatChoices + k, uint8_t(1 + k));
  PluginConsole::set_ram(extra_ram::kSeatChoices + 10, 0x5A);  // the byte after them is not theirs
  PluginConsole::set_ram(0x1031, 2);
  ExtraCharactersBeforeFrame();
  for (uint32_t k = 0; k < 10; k++) EXPECT_EQ(PluginConsole::ram(extra_ram::kSeatChoices + k), 0) << k;
  EXPECT_EQ(PluginConsole::ram(extra_ram::kSeatChoices + 10), 0x5A);

  // The frame history keeps the last three distinct pointers of each slot.
  PluginConsole::set_ram(0x1031, 0);
  const uint32_t values[] = {0xC81234, 0xC81234, 0xC85678, 0xD00001, 0xD00001, 0xC80000};
  for (uint32_t v : values) {
    PluginConsole::set_ram16(0x2EEA + 2 * 47, uint16_t(v));
    PluginConsole::set_ram(0x2F4A + 2 * 47, uint8_t(v >> 16));
    ExtraCharactersBeforeFrame();
  }
  EXPECT_EQ(xc::g_state.frame_history[47][0], 0xC80000u);
  EXPECT_EQ(xc::g_state.frame_history[47][1], 0xD00001u);
  EXPECT_EQ(xc::g_state.frame_history[47][2], 0xC85678u);
}

// With the prequel's characters ready: three rows and 57 patches, with the
// game's extras or (the drav-kings plug-in alone) without them.
class ExtraWithPrequel : public prequel_test::PrequelTest {
 protected:
  void SetUp() override {
    PrequelTest::SetUp();
    prequel_test::WriteFile(dir_ / "roms" / "v.sfc", body_);
    console_ = std::make_unique<PluginConsole>(extra_test::Image());
    ASSERT_TRUE(console_->loaded());
    register_drav_kings();
    register_extra_characters();
    mods_.run_resets();
    before_ = WholeRom();
  }
  void TearDown() override {
    mods_.run_resets();
    xc::g_state = xc::State{};
    console_.reset();
    PrequelTest::TearDown();
  }
  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
  std::vector<uint8_t> before_;
};

TEST_F(ExtraWithPrequel, OnlyTheDravKingsWantedGivesSixColumnsAndThreeRows) {
  mods_.activate({"tindral.drav-kings.characters"});
  testing::internal::CaptureStderr();
  ExtraCharactersBeforeFrame();  // switched on by the drav-kings wish
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ExtraCharactersInstalled());
  EXPECT_FALSE(TndExtrasEnabled());
  EXPECT_EQ(xc::patch_count(), 57u);
  EXPECT_EQ(xc::g_state.rows, 3u);
  EXPECT_EQ(xc::g_state.cols, 6u);
  EXPECT_EQ(PickerCellCount(), 19u);
  EXPECT_EQ(RomBytes(0xC212D2, 10), (std::vector<uint8_t>{5, 9, 13, 17, 21, 5, 9, 13, 17, 21}));
  EXPECT_EQ(RomBytes(0xC212DC, 10), (std::vector<uint8_t>{12, 12, 12, 12, 12, 16, 16, 16, 16, 16}));
  // Neighbours by id: down from 6 is the prequel's hero, down from 13 wraps to 1.
  EXPECT_EQ(PluginConsole::rom(0xC260E8 + 6), 13);
  EXPECT_EQ(PluginConsole::rom(0xC260E8 + 13), 1);
  EXPECT_EQ(PluginConsole::rom(0xC260FC + 1), 13);
  EXPECT_EQ(PluginConsole::rom(0xC260C0 + 18), 13);
  EXPECT_EQ(PluginConsole::rom(0xC260C0 + 11), 0);
  ExtraCharactersBeforeFrame();
  const uint8_t want[9] = {0, 0, 13, 14, 15, 16, 17, 18, 0};
  for (uint32_t k = 0; k < 9; k++) EXPECT_EQ(PluginConsole::ram(extra_ram::kCellCharacters + 10 + k), want[k]);
  mods_.run_resets();
  EXPECT_TRUE(WholeRom() == before_);
}

TEST_F(ExtraWithPrequel, BothGiveSevenColumnsAndThreeRows) {
  mods_.activate({"tindral.drav-kings.characters", "tindral.extra-characters.characters"});
  testing::internal::CaptureStderr();
  ExtraCharactersBeforeFrame();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ExtraCharactersInstalled());
  EXPECT_EQ(xc::patch_count(), 57u);
  EXPECT_EQ(xc::g_state.cols, 7u);
  // Grelkor's column has nothing below it in rows 1 and 2.
  EXPECT_EQ(PluginConsole::rom(0xC260E8 + 19), 19);
  EXPECT_EQ(PluginConsole::rom(0xC260E8 + 12), 18);
  EXPECT_EQ(PluginConsole::rom(0xC26124 + 12), 20 * 8 + 24);
  mods_.run_resets();
  EXPECT_TRUE(WholeRom() == before_);
}

}  // namespace

namespace {

// The player's dump (opt-in): the three archives end where the game says,
// the art checks pass, all 56 patches go in and a reset takes them out.
TEST(ExtraCharactersRealRom, InstallsOnThePlayersDump) {
  const std::vector<uint8_t> bytes = kit::real_rom("TND_TEST_ROM");
  if (bytes.empty()) GTEST_SKIP() << "TND_TEST_ROM does not name a dump";
  kit::ModRegistryProbe mods;
  auto console = std::make_unique<PluginConsole>(kit::PluginImage(bytes));
  ASSERT_TRUE(console->loaded());
  register_extra_characters();
  mods.run_resets();
  const std::vector<uint8_t> before = WholeRom();
  mods.activate({"tindral.extra-characters.characters"});
  ExtraCharactersBeforeFrame();
  EXPECT_TRUE(xc::g_state.art_ready);
  EXPECT_TRUE(xc::g_state.champion_ready);
  EXPECT_TRUE(xc::g_state.grelkor_ready);
  EXPECT_TRUE(ExtraCharactersInstalled());
  EXPECT_EQ(xc::patch_count(), 56u);
  mods.run_resets();
  EXPECT_TRUE(WholeRom() == before);
  xc::g_state = xc::State{};
}

}  // namespace
