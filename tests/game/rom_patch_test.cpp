// ROM patches on a synthetic HiROM image: a failing check writes nothing,
// free space must read $FF, undo restores every byte newest first, and the
// chained guest PC hook never overwrites a hook chained after it.
#include <gtest/gtest.h>

#include <vector>

#include "game/glue/game_records.h"
#include "game/glue/pc_hook_chain.h"
#include "game/glue/rom_patch.h"
#include "tests/runtime/frame/frame_fixture.h"
#include "tests/support/rom_builder.h"

namespace {

using test_support::RomBuilder;
using test_support::RomLayout;

class RomPatch : public ::testing::Test {
 protected:
  void SetUp() override {
    RomBuilder rom(RomLayout::kHiRom, 0x20000, 0xFF);
    rom.reset(0x8000).code(0xC08010, {0xA9, 0x01, 0x8D, 0x00, 0x21}).code(0xC18000, {0x11, 0x22, 0x33, 0x44});
    console_ = std::make_unique<FrameConsole>(rom.build(), &kGameInfo);
    ASSERT_TRUE(console_->loaded);
    original_ = Image();
  }
  std::vector<uint8_t> Image() const { return std::vector<uint8_t>(g_rom, g_rom + 0x20000); }
  std::unique_ptr<FrameConsole> console_;
  std::vector<uint8_t> original_;
  tnd::RomUndo undo_;
};

const uint8_t kLdaOne[] = {0xA9, 0x01};
const uint8_t kLdaFive[] = {0xA9, 0x05};
const uint8_t kJsl[] = {0x22, 0x00, 0x90, 0xC1};
const uint8_t kOld4[] = {0x8D, 0x00, 0x21, 0xFF};
const uint8_t kNewCode[] = {0xEA, 0xEA, 0x6B};

TEST_F(RomPatch, MatchingSitesArePatchedAndUndoRestoresEveryByte) {
  const tnd::RomSite sites[] = {
      {0xC08010, kLdaOne, kLdaFive, 2},
      {0xC08012, kOld4, kJsl, 4},
      {0xC19000, nullptr, kNewCode, 3},  // free space receiving new code
  };
  ASSERT_TRUE(tnd::rom_patch_apply(&undo_, sites, 3));
  EXPECT_EQ(*SnesRomPtr(0xC08011), 0x05);
  EXPECT_EQ(*SnesRomPtr(0xC08012), 0x22);
  EXPECT_EQ(*SnesRomPtr(0xC19002), 0x6B);
  EXPECT_EQ(undo_.count, 3);
  tnd::rom_patch_undo(&undo_);
  EXPECT_EQ(Image(), original_);
  EXPECT_EQ(undo_.count, 0);
}

TEST_F(RomPatch, AnyMismatchWritesNothing) {
  const uint8_t wrong[] = {0xA9, 0x02};
  const tnd::RomSite cases[][2] = {
      {{0xC08010, kLdaOne, kLdaFive, 2}, {0xC18000, wrong, kLdaFive, 2}},   // second site differs
      {{0xC08010, kLdaOne, kLdaFive, 2}, {0xC18002, nullptr, kNewCode, 3}},  // "free" space is not $FF
      {{0xC08010, kLdaOne, kLdaFive, 2}, {0x7E0000, nullptr, kNewCode, 3}},  // work RAM is not ROM
  };
  for (const auto &c : cases) {
    EXPECT_FALSE(tnd::rom_sites_match(c, 2));
    EXPECT_FALSE(tnd::rom_patch_apply(&undo_, c, 2));
    EXPECT_EQ(Image(), original_);
    EXPECT_EQ(undo_.count, 0);
  }
}

TEST_F(RomPatch, PatchesOverPatchesAreUndoneNewestFirst) {
  const uint8_t seven[] = {0xA9, 0x07};
  const tnd::RomSite first = {0xC08010, kLdaOne, kLdaFive, 2};
  const tnd::RomSite second = {0xC08010, kLdaFive, seven, 2};
  ASSERT_TRUE(tnd::rom_patch_apply(&undo_, &first, 1));
  ASSERT_TRUE(tnd::rom_patch_apply(&undo_, &second, 1));
  EXPECT_EQ(*SnesRomPtr(0xC08011), 0x07);
  tnd::rom_patch_undo(&undo_);
  EXPECT_EQ(Image(), original_);  // oldest bytes last, so the original wins
}

TEST_F(RomPatch, AnUndoListWithoutRoomRefusesTheWholePatch) {
  std::vector<uint8_t> big(tnd::RomUndo::kMaxBytes + 1, 0xEA);
  const tnd::RomSite site = {0xC10000, nullptr, big.data(), uint32_t(big.size())};
  EXPECT_FALSE(tnd::rom_patch_apply(&undo_, &site, 1));
  EXPECT_EQ(Image(), original_);
}

// The chained PC hook.
std::vector<int> s_calls;
void HookA(uint32_t, uint8_t, uint8_t);
void HookB(uint32_t, uint8_t, uint8_t);
tnd::PcHookLink s_a, s_b;
void HookA(uint32_t pc, uint8_t m, uint8_t x) {
  tnd::pc_hook_call_previous(s_a, pc, m, x);
  s_calls.push_back(1);
}
void HookB(uint32_t pc, uint8_t m, uint8_t x) {
  tnd::pc_hook_call_previous(s_b, pc, m, x);
  s_calls.push_back(2);
}
void Original(uint32_t, uint8_t, uint8_t) { s_calls.push_back(0); }

TEST(PcHookChain, ChainedHooksCallThePreviousAndNeverOverwriteALaterOne) {
  g_interp_bridge_pc_hook = Original;
  tnd::pc_hook_chain(&s_a, HookA);
  tnd::pc_hook_chain(&s_a, HookA);  // once only
  tnd::pc_hook_chain(&s_b, HookB);
  g_interp_bridge_pc_hook(0xC08000, 1, 1);
  EXPECT_EQ(s_calls, (std::vector<int>{0, 1, 2}));
  // A unchains while B still sits on top: the slot keeps B.
  tnd::pc_hook_unchain(&s_a, HookA);
  EXPECT_EQ(g_interp_bridge_pc_hook, HookB);
  EXPECT_FALSE(s_a.installed);
  EXPECT_EQ(s_a.previous, nullptr);
  // B unchains while on top: the hook it found comes back.
  tnd::pc_hook_unchain(&s_b, HookB);
  EXPECT_EQ(g_interp_bridge_pc_hook, HookA);
  g_interp_bridge_pc_hook = nullptr;
}

}  // namespace
