// The normal game's character picker through the kit, on a console whose
// game record is the glue's (so its own snapshots carry the picker's block):
// opening on both entry patterns, B hidden from the select screen, accepting
// and cancelling back to the snapshot, re-pick by B, the PC hook re-applying
// the choices, and the "BNC2" block's invariants.
#include <gtest/gtest.h>

#include "game/character_picker/character_picker.h"
#include "game/glue/game_records.h"
#include "game/glue/plugin_hooks.h"
#include "runtime/base/byte_order.h"
#include "runtime/base/hashes.h"
#include "runtime/state/snapshot.h"
#include "tests/game/support/plugin_kit.h"
#include "tests/support/rom_builder.h"

namespace {

using kit::PluginConsole;

// The game's locations and code addresses, as the game has them.
constexpr uint32_t kMode = 0x1031;
constexpr uint32_t kTask0Low = 0x0C90, kTask0High = 0x0CB8, kTask0Bank = 0x0CE0;
constexpr uint32_t kSeatCharacter = 0x625F, kSeatColour = 0x6264, kSeatKind = 0x6269;
constexpr uint32_t kConfirmed = 0x1038;
constexpr uint32_t kPlayerCharacter = 0x16C2, kPlayerPalette = 0x16DA;
constexpr uint32_t kActiveMask1 = 0x1D24, kActiveMask2 = 0x1D25;
constexpr uint32_t kStateFlags = 0x1D1A;
constexpr uint32_t kMenuState = 0x0D08, kMenuCounter = 0x0010;
constexpr uint32_t kEntryReturns = 0x2003;
constexpr uint32_t kOpensAt = 0xC71257;
constexpr uint32_t kNewGame = 0xC7100E, kContinue = 0xC70D59;
constexpr uint32_t kSelectEntry = 0xC689CF, kSelectReady = 0xC68E68;
constexpr uint32_t kRecordsSet = 0xC21697, kRestart = 0xC428B4;

const uint8_t kNewGameReturns[6] = {0xFF, 0x0B, 0xC7, 0xE6, 0x10, 0xC7};
const uint8_t kContinueReturns[6] = {0xEA, 0x0B, 0xC7, 0x2B, 0x0E, 0xC7};
constexpr uint32_t kMarker = 0x3000;  // a byte of game state the snapshot must bring back

uint32_t Task0() {
  return PluginConsole::ram(kTask0Low) | PluginConsole::ram(kTask0High) << 8 | PluginConsole::ram(kTask0Bank) << 16;
}
void SetTask0(uint32_t a) {
  PluginConsole::set_ram(kTask0Low, uint8_t(a));
  PluginConsole::set_ram(kTask0High, uint8_t(a >> 8));
  PluginConsole::set_ram(kTask0Bank, uint8_t(a >> 16));
}

class Picker : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::PluginImage image;
    // Palette bases of characters 1 to 10 at $C0:BB4D + character.
    image.plant(0xC0BB4E, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0});
    console_ = std::make_unique<PluginConsole>(image, &kGameInfo);
    ASSERT_TRUE(console_->loaded());
    register_normal_characters();
    mods_.activate({"tindral.normal.characters"});
  }
  void TearDown() override { mods_.run_resets(); }

  // The game about to start a normal game from the given menu.
  static void AboutToStart(const uint8_t *returns) {
    PluginConsole::set_ram(kMode, 3);
    SetTask0(kOpensAt);
    for (int i = 0; i < 6; i++) PluginConsole::set_ram(kEntryReturns + i, returns[i]);
    PluginConsole::set_ram(kMarker, 0xAA);
    PluginConsole::set_ram(kMenuState, 2);
    PluginConsole::set_ram16(kMenuCounter, 7);
  }
  // Both glue moments of one frame, without the guest frame between them.
  static void Frame() {
    NormalCharacterBeforeFrame();
    NormalCharacterInstallHook();
    NormalCharacterFrame();
  }
  static void Open(const uint8_t *returns = kNewGameReturns) {
    AboutToStart(returns);
    NormalCharacterFrame();
    ASSERT_EQ(PluginConsole::ram(kMode), 4);
    PluginConsole::set_ram(kMarker, 0xBB);  // the select screen's own changes
  }
  static void Confirm(uint8_t character, uint8_t colour) {
    SetTask0(kSelectReady);
    PluginConsole::set_ram(kSeatCharacter, character);
    PluginConsole::set_ram(kSeatColour, colour);
    Frame();  // ready
    PluginConsole::set_ram(kConfirmed, 1);
    Frame();  // finished
  }

  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
};

TEST_F(Picker, ItsOwnSnapshotFitsTheBlock) {
  // The picker refuses snapshots over 393,216 bytes; the console's own (with
  // the picker's block unpadded) must fit.
  EXPECT_TRUE(NormalCharacterSnapshotBossRush());
  const size_t n = RtlSaveSnapshotToMemory(nullptr, 0);
  EXPECT_GT(n, 0u);
  EXPECT_LT(n - 393216, 393216u);  // a user snapshot carries the padded block
}

TEST_F(Picker, OpensOnTheNewGameAndContinuePatternsOnly) {
  for (const uint8_t *returns : {kNewGameReturns, kContinueReturns}) {
    AboutToStart(returns);
    NormalCharacterFrame();
    EXPECT_EQ(PluginConsole::ram(kMode), 4);
    EXPECT_EQ(Task0(), kSelectEntry);
    EXPECT_EQ(PluginConsole::ram(kSeatKind), 1);  // one player
    for (int seat = 1; seat <= 4; seat++) EXPECT_EQ(PluginConsole::ram(kSeatKind + seat), 2);
    EXPECT_EQ(PluginConsole::ram(kConfirmed), 0);
    mods_.activate({"tindral.normal.characters"});  // back to idle
  }
  const uint8_t other[6] = {0xFF, 0x0B, 0xC7, 0xE6, 0x10, 0xC6};
  AboutToStart(other);
  NormalCharacterFrame();
  EXPECT_EQ(PluginConsole::ram(kMode), 3);
  AboutToStart(kNewGameReturns);
  SetTask0(kOpensAt + 1);
  NormalCharacterFrame();
  EXPECT_EQ(PluginConsole::ram(kMode), 3);
}

TEST_F(Picker, AcceptingRestoresTheSnapshotAndWritesTheChoices) {
  Open();
  Confirm(3, 2);
  EXPECT_EQ(PluginConsole::ram(kMode), 3);
  EXPECT_EQ(Task0(), kOpensAt);
  EXPECT_EQ(PluginConsole::ram(kMarker), 0xAA);  // the game as it was
  EXPECT_EQ(PluginConsole::ram(kSeatCharacter), 3);
  EXPECT_EQ(PluginConsole::ram(kSeatColour), 2);
  EXPECT_EQ(PluginConsole::ram(kPlayerCharacter), 2);
  EXPECT_EQ(PluginConsole::ram(kPlayerPalette), 2 + 0x30);
  // Chosen: the same point does not open it again.
  NormalCharacterFrame();
  EXPECT_EQ(PluginConsole::ram(kMode), 3);
}

// A ROM that is not the game's and smaller than the palette table: the
// palette base is the byte the bus shows at $C0:BB4D + character (a 32 KiB
// LoROM image mirrors it from offset $3B4D + character), never a read past
// the image.
TEST_F(Picker, APaletteBaseOfASmallRomIsReadThroughTheBus) {
  mods_.run_resets();
  console_.reset();
  test_support::RomBuilder small(test_support::RomLayout::kLoRom, 0x8000, 0xFF);
  small.bytes_at(0x3B50, {0x5A});  // character 3
  console_ = std::make_unique<PluginConsole>(small.build(), &kGameInfo);
  ASSERT_TRUE(console_->loaded());
  register_normal_characters();
  mods_.activate({"tindral.normal.characters"});
  Open();
  Confirm(3, 2);
  EXPECT_EQ(PluginConsole::ram(kPlayerCharacter), 2);
  EXPECT_EQ(PluginConsole::ram(kPlayerPalette), 2 + 0x5A);
}

TEST_F(Picker, OutOfRangeAndExtraCharactersApplyAsCharacterOne) {
  for (uint8_t c : {0, 20, 200, 11, 19}) {
    mods_.activate({"tindral.normal.characters"});
    Open();
    Confirm(c, 4);
    EXPECT_EQ(PluginConsole::ram(kSeatCharacter), 1) << int(c);
    EXPECT_EQ(PluginConsole::ram(kPlayerCharacter), 0) << int(c);
    EXPECT_EQ(PluginConsole::ram(kPlayerPalette), 4 + 0x10) << int(c);
  }
}

TEST_F(Picker, BIsHiddenFromTheSelectScreenAndOnlyANewPressAtTheReadyPointCancels) {
  kit::set_pad(0, kit::kPadB | kit::kPadA);
  NormalCharacterBeforeFrame();  // B already held before the picker opens
  Open(kContinueReturns);
  NormalCharacterBeforeFrame();
  EXPECT_EQ(kit::pad(0), kit::kPadA);  // the game sees no B
  NormalCharacterFrame();
  EXPECT_EQ(kit::pad(0), kit::kPadB | kit::kPadA);  // and gets it back after the frame
  SetTask0(kSelectReady);
  Frame();
  EXPECT_EQ(PluginConsole::ram(kMode), 4);  // held, not pressed: no cancel
  kit::set_pad(0, 0);
  Frame();
  SetTask0(kSelectEntry);
  kit::set_pad(0, kit::kPadB);
  Frame();  // a press away from the ready point: no cancel
  EXPECT_EQ(PluginConsole::ram(kMode), 4);
  kit::set_pad(0, 0);
  Frame();
  SetTask0(kSelectReady);
  kit::set_pad(1, kit::kPadB);  // seat 1 does not pick
  Frame();
  EXPECT_EQ(PluginConsole::ram(kMode), 4);
  kit::set_pad(0, kit::kPadB);
  NormalCharacterBeforeFrame();  // seat 0 presses B: cancelled
  EXPECT_EQ(PluginConsole::ram(kMode), 3);
  EXPECT_EQ(PluginConsole::ram(kMarker), 0xAA);
  EXPECT_EQ(Task0(), kContinue);  // back to the menu it came from
  EXPECT_EQ(PluginConsole::ram(kMenuState), 1);
  EXPECT_EQ(PluginConsole::ram16(kMenuCounter), 4);
  NormalCharacterFrame();
  EXPECT_EQ(PluginConsole::ram(kMode), 3);  // not chosen; the continue point forgets nothing more
}

TEST_F(Picker, BBeforeAStageReopensThePickerFromTheFirstSnapshot) {
  Open();
  Confirm(5, 1);
  ASSERT_EQ(PluginConsole::ram(kPlayerCharacter), 4);
  SetTask0(0xC71380);
  PluginConsole::set_ram(kMarker, 0xCC);
  kit::set_pad(0, 0);
  Frame();
  EXPECT_EQ(PluginConsole::ram(kMode), 3);
  kit::set_pad(0, kit::kPadB);
  NormalCharacterBeforeFrame();
  EXPECT_EQ(PluginConsole::ram(kMode), 4);  // picking again
  EXPECT_EQ(Task0(), kSelectEntry);
  EXPECT_EQ(kit::pad(0), 0);  // the B that re-opened it is hidden too
  NormalCharacterFrame();
  Confirm(7, 3);
  EXPECT_EQ(PluginConsole::ram(kMarker), 0xAA);  // the first opening's snapshot
  EXPECT_EQ(PluginConsole::ram(kPlayerCharacter), 6);
  EXPECT_EQ(PluginConsole::ram(kPlayerPalette), 3 + 0x70);
}

TEST_F(Picker, ThePcHookReappliesTheChoicesAndFixesTheMasksAfterARestart) {
  Open();
  Confirm(2, 1);
  NormalCharacterInstallHook();
  PluginConsole::set_ram(kMode, 13);
  PluginConsole::set_ram(kStateFlags, 0);
  PluginConsole::set_ram(kPlayerCharacter, 9);  // the game's own set-up
  PluginConsole::set_ram(kActiveMask1, 0x1F);
  kit::arrive_pc(kRecordsSet);
  EXPECT_EQ(PluginConsole::ram(kPlayerCharacter), 1);
  EXPECT_EQ(PluginConsole::ram(kActiveMask1), 0x1F);  // no restart: masks alone
  PluginConsole::set_ram(kPlayerCharacter, 9);
  kit::arrive_pc(kRestart);
  EXPECT_EQ(PluginConsole::ram(kPlayerCharacter), 1);
  kit::arrive_pc(kRecordsSet);
  EXPECT_EQ(PluginConsole::ram(kActiveMask1), 1);  // one player: mask 1
  EXPECT_EQ(PluginConsole::ram(kActiveMask2), 1);
  PluginConsole::set_ram(kStateFlags, 1);
  PluginConsole::set_ram(kPlayerCharacter, 9);
  kit::arrive_pc(kRecordsSet);
  EXPECT_EQ(PluginConsole::ram(kPlayerCharacter), 9);  // the state flag stops it
}

TEST_F(Picker, BlockKeepsItsInvariantsAndAPickingStateReloadsIntoThePicker) {
  std::vector<uint8_t> idle = kit::save_block(NormalCharacterSave);
  ASSERT_EQ(idle.size(), 20u + 393216u);
  EXPECT_EQ(std::string(idle.begin(), idle.begin() + 4), "BNC2");
  EXPECT_EQ(get32(idle.data() + 4), 0u);
  EXPECT_EQ(get32(idle.data() + 8), 1u);
  EXPECT_TRUE(kit::load_block(NormalCharacterLoad, idle));
  struct Bad {
    uint32_t offset, value;
  };
  for (const Bad &b : {Bad{4, 4}, Bad{4, 1}, Bad{8, 0}, Bad{8, 6}, Bad{16, 1000}, Bad{12, 10}}) {
    std::vector<uint8_t> bytes = idle;
    put32(bytes.data() + b.offset, b.value);
    EXPECT_FALSE(kit::load_block(NormalCharacterLoad, bytes)) << b.offset << "=" << b.value;
  }
  std::vector<uint8_t> bad_tag = idle;
  bad_tag[3] = '1';
  EXPECT_FALSE(kit::load_block(NormalCharacterLoad, bad_tag));
  // A whole snapshot taken while picking reloads into the picker.
  Open();
  const size_t n = RtlSaveSnapshotToMemory(nullptr, 0);
  std::vector<uint8_t> snap(n);
  ASSERT_EQ(RtlSaveSnapshotToMemory(snap.data(), n), n);
  mods_.activate({"tindral.normal.characters"});
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(snap.data(), n));
  EXPECT_EQ(PluginConsole::ram(kMode), 4);
  Confirm(4, 0);
  EXPECT_EQ(PluginConsole::ram(kMarker), 0xAA);
  EXPECT_EQ(PluginConsole::ram(kPlayerCharacter), 3);
}

// The snapshot bytes of this console, idle and picking, as they were saved
// before the padding was written in one go: stored snapshots and the peers'
// rollback blobs compare them byte for byte.
TEST_F(Picker, SnapshotBytesAreThoseOfTheChunkedPadding) {
  auto snapshot = [] {
    std::vector<uint8_t> snap(RtlSaveSnapshotToMemory(nullptr, 0), 0xAA);  // every byte must be written
    EXPECT_EQ(RtlSaveSnapshotToMemory(snap.data(), snap.size()), snap.size());
    return snap;
  };
  const std::vector<uint8_t> idle = snapshot();
  Open();
  const std::vector<uint8_t> picking = snapshot();
  ASSERT_EQ(idle.size(), 709805u);
  EXPECT_EQ(crc32_compute(idle.data(), idle.size()), 0x854cc0a2u);
  ASSERT_EQ(picking.size(), 709805u);
  EXPECT_EQ(crc32_compute(picking.data(), picking.size()), 0x71870323u);
  // Reloading the picking snapshot passes over its padding to the end.
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(picking.data(), picking.size()));
  EXPECT_EQ(PluginConsole::ram(kMode), 4);
  EXPECT_EQ(snapshot(), picking);
}

}  // namespace
