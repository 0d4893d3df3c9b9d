// Co-op's ROM patches through the kit, over an image with the scan patterns
// planted: the install's records and scans, the patch configuration per mode
// and seat count and its undoing, the rebuilt routines, the guest-PC hook's
// cases, the spawn rule with corner spawns, the opcode hooks and the clock.
#include <gtest/gtest.h>

#include "game/coop/coop.h"
#include "game/coop/coop_queries.h"
#include "tests/game/plugin_sites.h"
#include "tests/game/support/plugin_kit.h"

namespace {

using kit::PluginConsole;
using Bytes = std::vector<uint8_t>;

kit::PluginImage Planted() {
  kit::PluginImage image;
  image.plant(kCoopSites);
  // Boss-object passes: three sites and two look-alikes that are not.
  image.plant(0xC52700, {0xAD, 0xFC, 0x17});
  image.plant(0xC52710, {0xA9, 0x02, 0x22, 0xA3, 0x3B, 0xC4});
  image.plant(0xC52720, {0xA2, 0x03, 0xA9, 0x05, 0xA0, 0x01, 0x22, 0x24, 0x3C, 0xC4});
  image.plant(0xC52730, {0xA9, 0x04, 0x22, 0xA3, 0x3B, 0xC4});
  image.plant(0xC52740, {0xAD, 0xFE, 0x17});
  // Per-player table accesses: two sites and one below the tables.
  image.plant(0xC32000, {0x99, 0xF4, 0x1F});
  image.plant(0xC32010, {0xB9, 0xFF, 0x1F});
  image.plant(0xC32020, {0x9D, 0xF3, 0x1F});
  // A few sites with their own bytes, so restoring them is seen.
  image.plant(0xC4286F, {0x20, 0x79, 0x28});
  image.plant(0xC50300, {0x02});
  image.plant(0xC3119C, {0x02});
  image.plant(0xC40275, {0x34, 0x12});
  image.plant(0xC1002A, {0x20});
  image.plant(0xC43D3D, {0xBD, 0x10, 0x20});
  image.plant(0xC43C83, {0x02});
  // The palette records: the table at $C1:2000, entry 2 naming $C1:3000.
  image.plant(0xC00379, {0x00, 0x20});
  image.plant(0xC12004, {0x00, 0x30});
  Bytes record(22);
  for (int b = 0; b < 22; b++) record[size_t(b)] = uint8_t(b * 3);
  image.plant(0xC13000, record);
  return image;
}

class CoopPatches : public ::testing::Test {
 protected:
  void SetUp() override {
    console_ = std::make_unique<PluginConsole>(image_);
    ASSERT_TRUE(console_->loaded());
    register_normal_coop();
    register_coop_corner_spawns();
  }
  void TearDown() override { mods_.run_resets(); }
  void Install() {
    mods_.activate({"tindral.normal.coop"});
    NormalCoopBeforeFrame();
    ASSERT_TRUE(coop::state().installed);
  }
  static void Stage(uint8_t mode, uint32_t count, uint8_t battle = 0) {
    coop::state().count = count;
    coop::state().active_mask = uint8_t((1u << count) - 1);
    PluginConsole::set_ram(0x1031, mode);
    PluginConsole::set_ram(0x1D1A, battle);
  }
  static Bytes Rom(uint32_t at, size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; i++) b.push_back(PluginConsole::rom(at + uint32_t(i)));
    return b;
  }
  // Addresses whose bytes differ from the planted image, outside the given areas.
  std::vector<uint32_t> Changed(std::initializer_list<std::pair<uint32_t, uint32_t>> except = {}) const {
    std::vector<uint32_t> out;
    for (uint32_t off = 0; off < kit::kImageSize; off++) {
      const uint32_t a = 0xC00000 | off;
      bool skip = false;
      for (auto [from, n] : except) skip |= a >= from && a < from + n;
      if (!skip && PluginConsole::rom(a) != built_[off]) out.push_back(a);
    }
    return out;
  }

  kit::PluginImage image_ = Planted();
  std::vector<uint8_t> built_ = image_.build();
  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
};

TEST_F(CoopPatches, InstallRecordsEverySiteFindsThePlantedScansAndAddsTheHooks) {
  Install();
  EXPECT_EQ(coop::record_count(), 88);
  EXPECT_EQ(coop::boss_site_count(), 3);
  EXPECT_EQ(coop::enemy_site_count(), 2);
  EXPECT_TRUE(coop::opcode_hooks_installed());
  EXPECT_EQ(kit::hook_count(), 7);  // palette, page and distance hooks and the clock
  // Outside a stage only the page allocator and service areas and the two
  // rebuilt routines differ.
  const std::vector<uint32_t> changed = Changed({{0xC57100, 42}, {0xC57140, 29}, {0xC24300, 64}, {0xC57000, 96}});
  EXPECT_TRUE(changed.empty()) << std::hex << changed.front();
  EXPECT_EQ(Rom(0xC57140, 3), (Bytes{0x20, 0xF5, 0x6A}));
  // The reset leaves the ROM byte-identical.
  mods_.run_resets();
  EXPECT_FALSE(coop::state().installed);
  EXPECT_TRUE(Changed().empty());
}

TEST(CoopInstall, StaysOffOnAnotherRomWithALineAndWritesNothing) {
  kit::PluginImage image;  // no scan patterns
  kit::ModRegistryProbe mods;
  PluginConsole console(image);
  register_normal_coop();
  mods.activate({"tindral.normal.coop"});
  testing::internal::CaptureStderr();
  NormalCoopBeforeFrame();
  NormalCoopBeforeFrame();  // no retry
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(coop::state().installed);
  EXPECT_EQ(log.find("[coop] not installed"), 0u);
  EXPECT_EQ(log.find("[coop]", 1), std::string::npos);
  for (uint32_t a : {0xC57100u, 0xC57140u, 0xC4286Fu}) EXPECT_EQ(PluginConsole::rom(a), 0xFF);
  mods.run_resets();
}

TEST_F(CoopPatches, ConfigurePerModeAndCount) {
  Install();
  struct Case { uint8_t mode; uint32_t count; uint8_t in_play; bool boss; };
  for (const Case c : {Case{13, 5, 5, false}, Case{106, 5, 3, true}, Case{105, 5, 4, true}, Case{13, 3, 3, false}}) {
    SCOPED_TRACE(int(c.mode));
    Stage(c.mode, c.count);
    NormalCoopBeforeFrame();
    for (uint32_t a : {0xC50300u, 0xC20CA0u, 0xC56196u, 0xC561C7u, 0xC16BA2u, 0xC03740u, 0xC3119Cu, 0xC16B33u,
                       0xC3FF77u})
      EXPECT_EQ(PluginConsole::rom(a), c.in_play) << std::hex << a;
    const uint8_t raise = c.boss ? uint8_t(c.in_play - 2) : 0;
    EXPECT_EQ(PluginConsole::rom(0xC52701), 0xFC + raise);
    EXPECT_EQ(PluginConsole::rom(0xC52711), 0x02 + raise);
    EXPECT_EQ(PluginConsole::rom(0xC52721), 0x03 + raise);
    EXPECT_EQ(PluginConsole::rom(0xC52731), 0x04);  // not a site
    EXPECT_EQ(PluginConsole::rom(0xC43C83), 0x02 + raise);
    if (c.boss) {
      EXPECT_EQ(Rom(0xC24340, 12), (Bytes{0xA7, 0x0D, 0x3A, 0xC9, 0x02, 0x90, 0x03, 0x18, 0x69, raise, 0xAA, 0x60}));
      EXPECT_EQ(Rom(0xC216B8, 4), (Bytes{0x20, 0x40, 0x43, 0xEA}));
    } else {
      EXPECT_EQ(PluginConsole::rom(0xC216B8), 0xFF);
    }
    // $1FF4 -> $0100, $1FFF -> $011A (sixth table, second entry).
    EXPECT_EQ(Rom(0xC32001, 2), (Bytes{0x00, 0x01}));
    EXPECT_EQ(Rom(0xC32011, 2), (Bytes{0x1A, 0x01}));
    EXPECT_EQ(Rom(0xC32021, 2), (Bytes{0xF3, 0x1F}));
    EXPECT_EQ(Rom(0xC40275, 2), (Bytes{0x1E, 0x01}));
    EXPECT_EQ(PluginConsole::rom(0xC1002A), 0x1F);
    EXPECT_EQ(PluginConsole::rom(0xC1004A), 0xFF);  // only a $20 becomes $1F
    EXPECT_EQ(Rom(0xC43D3D, 3), (Bytes{0xBD, 0x21, 0x20}));
    EXPECT_EQ(Rom(0xC4286F, 3), (Bytes{0x4C, 0x00, 0x5B}));
    EXPECT_EQ(Rom(0xC21697, 3), (Bytes{0x4C, 0x00, 0x43}));
    EXPECT_EQ(Rom(0xC5060E, 3), (Bytes{0x4C, 0x00, 0x70}));
    EXPECT_EQ(Rom(0xC0374D, 4), (Bytes{0x5C, 0x50, 0x43, 0xC2}));
    EXPECT_EQ(PluginConsole::rom(0xC21F2C), 0x24);
    EXPECT_EQ(PluginConsole::ram(0x1CBF), 5);
    EXPECT_EQ(PluginConsole::ram(0x011E), 0x13);
  }
  // The per-seat call routine for three seats.
  EXPECT_EQ(Rom(0xC45B00, 19), (Bytes{0xA9, 0, 0x20, 0x06, 0x29, 0xA9, 1, 0x20, 0x06, 0x29, 0xA9, 2, 0x20, 0x06, 0x29,
                                      0x4C, 0x79, 0x28, 0xFF}));
  // The battle game: every patched byte back, $011E cleared, $1CBF kept.
  Stage(13, 5, 1);
  NormalCoopBeforeFrame();
  const std::initializer_list<std::pair<uint32_t, uint32_t>> routines = {
      {0xC45B00, 32}, {0xC24300, 64}, {0xC57000, 96}, {0xC57100, 42}, {0xC57140, 29}};
  EXPECT_TRUE(Changed(routines).empty());
  EXPECT_EQ(PluginConsole::ram(0x011E), 0);
  EXPECT_EQ(PluginConsole::ram(0x1CBF), 5);
  // Two seats in a stage: restored, and $1CBF back to 2.
  Stage(13, 5);
  NormalCoopBeforeFrame();
  EXPECT_EQ(PluginConsole::rom(0xC50300), 5);
  Stage(13, 2);
  NormalCoopBeforeFrame();
  EXPECT_TRUE(Changed(routines).empty());
  EXPECT_EQ(PluginConsole::ram(0x011E), 0);
  EXPECT_EQ(PluginConsole::ram(0x1CBF), 2);
  mods_.run_resets();
  EXPECT_TRUE(Changed().empty());
}

// The whole image of a co-op stage, written out from the patch list over
// the planted image: every site's and routine's bytes as the game's code must
// see them, and nothing else changed.
struct StageCase {
  uint8_t mode;
  uint32_t count;
  uint8_t in_play;
  bool drav;  // modes 103 to 110: the drav-king and boss-number patches
};

Bytes ExpectedStage(const Bytes &image, const StageCase &c) {
  Bytes e = image;
  auto put = [&](uint32_t a, const Bytes &bytes) {
    for (size_t i = 0; i < bytes.size(); i++) e[kit::rom_offset(a + uint32_t(i))] = bytes[i];
  };
  auto add = [&](uint32_t a, uint8_t d) { e[kit::rom_offset(a)] = uint8_t(e[kit::rom_offset(a)] + d); };
  const uint8_t n = c.in_play;
  // Written at the install: the sprite-page allocator and its service.
  put(0xC57100, {0xDA, 0xA2, 0x00, 0xBD, 0x00, 0x1D, 0x30, 0x15, 0xE8, 0xE0, 0x10, 0x90, 0xF6, 0xA2,
                 0x0F, 0x98, 0xDD, 0x00, 0x1D, 0xF0, 0x0B, 0xCA, 0x10, 0xF8, 0xA0, 0x7F, 0x4C, 0x04,
                 0x6B, 0x4C, 0x04, 0x6B, 0x8A, 0x0A, 0x09, 0x60, 0x8D, 0x11, 0x1D, 0x18, 0xFA, 0x60});
  put(0xC57140, {0x20, 0xF5, 0x6A, 0xB0, 0x09, 0x20, 0x36, 0x6B, 0x20, 0x77, 0x6B, 0x4C, 0xEE, 0x6A, 0xBC,
                 0xD6, 0x1C, 0x20, 0x56, 0x6B, 0x4C, 0xEE, 0x6A, 0x20, 0x36, 0x6B, 0x4C, 0xEE, 0x6A});
  // The spawn routine for every seat in play; the revive routine with nobody to revive.
  Bytes spawn = {0xDA, 0x5A};
  for (uint8_t s = 0; s < n; s++) spawn.insert(spawn.end(), {0xA2, s, 0xA9, s, 0x22, 0x69, 0x2A, 0xC4});
  spawn.insert(spawn.end(), {0x7A, 0xFA, 0x60});
  put(0xC24300, spawn);
  put(0xC57000, {0x4C, 0x5C, 0x06});
  // The stage's patches.
  for (uint32_t a : {0xC40275u, 0xC40817u, 0xC40B43u, 0xC41E00u, 0xC42BFDu, 0xC43588u, 0xC43CA2u,
                     0xC43F97u, 0xC4434Au, 0xC4435Eu, 0xC4443Eu, 0xC44F2Fu, 0xC451BFu, 0xC454E4u,
                     0xC45509u, 0xC4501Au, 0xC45028u, 0xC4504Au, 0xC450ABu, 0xC450B3u, 0xC450E0u,
                     0xC450EEu, 0xC450FAu, 0xC5265Au, 0xC43D39u, 0xC43D51u, 0xC43D6Bu, 0xC43D82u})
    put(a, {0x1E, 0x01});
  put(0xC1002A, {0x1F});  // planted $20; $C1:004A holds $FF and keeps it
  put(0xC43C75, {0xA9, 0x05, 0xEA, 0x8D, 0xBF, 0x1C});
  put(0xC42261, {0x13});
  put(0xC45B40, {0xDA, 0xBD, 0xDA, 0x16, 0xAA, 0xBD, 0xFA, 0x17, 0x30, 0x0B, 0xAA, 0xBD, 0xDF, 0x06,
                 0xC9, 0x08, 0xB0, 0x03, 0xFA, 0x60, 0xEA, 0xFA, 0xBD, 0xDA, 0x16, 0x1A, 0x60});
  put(0xC453F0, {0x20, 0x40, 0x5B, 0xEA});
  for (uint32_t a : {0xC43D3Du, 0xC43D43u, 0xC43D54u, 0xC43D5Au, 0xC43D71u, 0xC43D77u, 0xC43D89u, 0xC43D8Fu})
    add(a + 1, 0x11);
  Bytes call;
  for (uint8_t s = 0; s < c.count; s++) call.insert(call.end(), {0xA9, s, 0x20, 0x06, 0x29});
  call.insert(call.end(), {0x4C, 0x79, 0x28});
  put(0xC45B00, call);
  put(0xC4286F, {0x4C, 0x00, 0x5B});
  for (uint32_t a : {0xC50300u, 0xC20CA0u, 0xC56196u, 0xC561C7u, 0xC16BA2u, 0xC03740u}) put(a, {n});
  put(0xC56AF5, {0x4C, 0x00, 0x71});
  put(0xC56AE3, {0x4C, 0x40, 0x71});
  put(0xC5060E, {0x4C, 0x00, 0x70});
  put(0xC32001, {0x00, 0x01});  // $1FF4: the first table's first entry
  put(0xC32011, {0x1A, 0x01});  // $1FFF: the sixth table's second entry
  put(0xC34766, {0x1E});
  for (uint32_t a : {0xC3119Cu, 0xC313A9u, 0xC32CB3u, 0xC347FBu, 0xC34817u, 0xC315C0u, 0xC31938u, 0xC327AFu,
                     0xC3296Cu, 0xC32EE9u, 0xC33CA7u, 0xC348AEu, 0xC02DB1u, 0xC119ABu, 0xC15D74u, 0xC16B33u})
    put(a, {n});
  put(0xC3FF70, {0x20, 0x5C, 0x47, 0x5A, 0xA0, 0x02, 0xC0, n, 0xB0, 0x0D, 0xB9, 0xA2, 0x15,
                 0x29, 0x80, 0xD0, 0x03, 0x20, 0xCC, 0x46, 0xC8, 0x80, 0xEF, 0x7A, 0x60});
  put(0xC34B8F, {0x20, 0x70, 0xFF});
  if (c.drav) {
    const uint8_t extra = uint8_t(n - 2);
    put(0xC24340, {0xA7, 0x0D, 0x3A, 0xC9, 0x02, 0x90, 0x03, 0x18, 0x69, extra, 0xAA, 0x60});
    put(0xC216B8, {0x20, 0x40, 0x43, 0xEA});
    put(0xC216EE, {0x20, 0x40, 0x43, 0xEA});
    for (uint32_t a : {0xC52701u, 0xC52711u, 0xC52721u}) add(a, extra);  // the three planted boss passes
    for (uint32_t a : {0xC43C83u, 0xC43C8Cu, 0xC43C98u, 0xC43C9Fu}) add(a, extra);
  }
  put(0xC24350, {0xE0, 0x05, 0x90, 0x08, 0xE0, 0x13, 0xB0, 0x04, 0x5C, 0x51, 0x37, 0xC0, 0x5C, 0x78, 0x37, 0xC0});
  put(0xC0374D, {0x5C, 0x50, 0x43, 0xC2});
  put(0xC21F2C, {0x24});
  put(0xC21697, {0x4C, 0x00, 0x43});
  return e;
}

TEST_F(CoopPatches, AStageShowsEveryPatchedByteAndNothingElse) {
  Install();
  for (const StageCase c : {StageCase{13, 3, 3, false}, StageCase{105, 5, 4, true}, StageCase{111, 5, 5, false}}) {
    SCOPED_TRACE(int(c.mode));
    Stage(c.mode, c.count);
    NormalCoopBeforeFrame();
    coop::build_spawn();
    coop::state().revive_mask = 0;
    coop::build_rejoin();
    const Bytes expected = ExpectedStage(built_, c);
    int shown = 0;
    for (uint32_t off = 0; off < kit::kImageSize; off++) {
      const uint8_t seen = PluginConsole::rom(0xC00000 | off);
      if (seen != expected[off] && shown++ < 8)
        ADD_FAILURE() << std::hex << "$" << (0xC00000 | off) << ": " << int(seen) << ", expected " << int(expected[off]);
    }
    EXPECT_EQ(shown, 0);
  }
}

TEST_F(CoopPatches, SpawnAndReviveRoutinesFollowTheMasks) {
  Install();
  Stage(13, 5);
  coop::state().active_mask = 0x16;  // seats 1, 2 and 4
  coop::build_spawn();
  EXPECT_EQ(Rom(0xC24300, 30), (Bytes{0xDA, 0x5A, 0xA2, 1, 0xA9, 1, 0x22, 0x69, 0x2A, 0xC4, 0xA2, 2, 0xA9, 2, 0x22,
                                      0x69, 0x2A, 0xC4, 0xA2, 4, 0xA9, 4, 0x22, 0x69, 0x2A, 0xC4, 0x7A, 0xFA, 0x60,
                                      0xFF}));
  coop::state().active_mask = 0;
  coop::build_spawn();
  EXPECT_EQ(Rom(0xC24300, 14), (Bytes{0xDA, 0x5A, 0xA2, 0, 0xA9, 0, 0x22, 0x69, 0x2A, 0xC4, 0x7A, 0xFA, 0x60, 0xFF}));
  coop::state().revive_mask = 0x08;
  coop::build_rejoin();
  EXPECT_EQ(Rom(0xC57000, 19), (Bytes{0xA2, 3, 0x8A, 0x22, 0x69, 0x2A, 0xC4, 0x8A, 0x22, 0xCF, 0x28, 0xC4, 0xCE, 0x23,
                                      0x1D, 0x4C, 0x5C, 0x06, 0xFF}));
}

TEST_F(CoopPatches, GuestPcHookCases) {
  Install();
  Stage(13, 4);
  kit::arrive_pc(0xC4289D);
  EXPECT_EQ(PluginConsole::ram(0x1D23), 6);
  PluginConsole::set_ram(0x008D, 3);
  kit::arrive_pc(0xC42ADC);
  EXPECT_EQ(coop::state().pending_seat, 3);
  EXPECT_EQ(PluginConsole::ram(0x0348), 0x40);
  kit::arrive_pc(0xC42BA5);
  EXPECT_EQ(coop::state().pending_seat, -1);
  for (auto [in, out] : {std::pair{0x06, 2}, {0x07, 3}, {0x04, 1}, {0x05, 1}}) {
    PluginConsole::set_ram(0x4DA2, uint8_t(in));
    kit::arrive_pc(0xC3439A);
    EXPECT_EQ(PluginConsole::ram(0x4DA2), out);
  }
  // Stage set-up of seats 2 and 3.
  image_.at(0);  // (the palette base byte at $C0:BB4E reads $FF in this image)
  kit::arrive_pc(0xC428B4);
  EXPECT_EQ(PluginConsole::ram(0x16DA + 2), uint8_t(0xFF + 2));
  EXPECT_EQ(PluginConsole::ram(0x1D25), 0x0F);
  EXPECT_EQ(PluginConsole::ram(0x1D24), 3);
  // $1D23 takes one per extra seat the game sees.
  PluginConsole::set_ram(0x1D23, 5);
  kit::arrive_pc(0xC53B1C);
  EXPECT_EQ(PluginConsole::ram(0x1D23), 3);
  // A seat leaving: its bit cleared and the routine returns at once.
  PluginConsole::set_ram(0x008D, 1);
  kit::arrive_pc(0xC43794);
  EXPECT_EQ(coop::state().active_mask, 0x0D);
  EXPECT_EQ(PluginConsole::rom(0xC43794), 0x60);
  NormalCoopBeforeFrame();
  EXPECT_EQ(PluginConsole::rom(0xC43794), 0xFF);
  // Revive with a stock of 1: of seats 1 and 3 asking, only seat 1.
  for (int s = 0; s < 4; s++) {
    PluginConsole::set_ram(0x17FA + s, s == 1 || s == 3 ? 0xFF : uint8_t(2 * s));
    PluginConsole::set_ram(0x15A2 + s, 1);
    PluginConsole::set_ram(0x4E8D + s, uint8_t(3 + s));
    PluginConsole::set_ram(0x4EA5 + s, 5);
  }
  PluginConsole::set_ram(0x1D23, 1);
  coop::state().rejoin_pressed = 0x0A;
  kit::arrive_pc(0xC5060E);
  EXPECT_EQ(coop::state().revive_mask, 0x02);
  EXPECT_EQ(coop::state().rejoin_pressed, 0);
  EXPECT_EQ(Rom(0xC57000, 2), (Bytes{0xA2, 1}));
  // The revive routine's entry for seat 1 places it as a rejoin.
  PluginConsole::set_ram(0x15A2 + 1, 0);
  kit::arrive_pc(0xC57002);
  EXPECT_EQ(PluginConsole::ram(0x15A2 + 1), 1);
  EXPECT_EQ(PluginConsole::ram(0x4E8D + 1), 4);
  // Mode 106 with a count of 4: seat 3 parked at its limit.
  Stage(106, 4);
  PluginConsole::set_ram(0x16C2 + 3, 9);
  kit::arrive_pc(0xC43C60);
  EXPECT_EQ(coop::state().benched_mask, 0x08);
  EXPECT_EQ(coop::state().benched[3][0], 9);
  // Outside a stage nothing happens.
  Stage(4, 4);
  PluginConsole::set_ram(0x1D23, 0);
  kit::arrive_pc(0xC4289D);
  EXPECT_EQ(PluginConsole::ram(0x1D23), 0);
}

// The game allocating an extra seat's palette (the two guest PCs): the seat
// waits, and the allocation is kept to its own slot: seat 2 slot 7 ($80),
// seat 3 slot 6 ($40), seat 4 slot 5 ($20). Seats 0 and 1, and a seat not in
// play, are the game's own business.
TEST_F(CoopPatches, EachExtraSeatAllocatesInItsOwnPaletteSlot) {
  Install();
  struct Case {
    uint32_t pc;
    uint8_t seat;
    int pending;
    uint8_t mask;
  };
  const Case cases[] = {{0xC42ADC, 2, 2, 0x80}, {0xC42ADC, 3, 3, 0x40}, {0xC42ADC, 4, 4, 0x20},
                        {0xC42B90, 2, 2, 0x80}, {0xC42B90, 3, 3, 0x40}, {0xC42B90, 4, 4, 0x20},
                        {0xC42ADC, 1, -1, 0x11}, {0xC42B90, 0, -1, 0x11}, {0xC42ADC, 5, -1, 0x11}};
  for (const Case &c : cases) {
    Stage(13, 5);
    coop::state().pending_seat = -1;
    PluginConsole::set_ram(0x0348, 0x11);
    PluginConsole::set_ram(0x008D, c.seat);
    kit::arrive_pc(c.pc);
    EXPECT_EQ(coop::state().pending_seat, c.pending) << std::hex << c.pc << " seat " << int(c.seat);
    EXPECT_EQ(PluginConsole::ram(0x0348), c.mask) << std::hex << c.pc << " seat " << int(c.seat);
  }
  // Four seats in play: seat 4 is not one of them.
  Stage(13, 4);
  coop::state().pending_seat = -1;
  PluginConsole::set_ram(0x0348, 0x11);
  PluginConsole::set_ram(0x008D, 4);
  kit::arrive_pc(0xC42ADC);
  EXPECT_EQ(coop::state().pending_seat, -1);
  EXPECT_EQ(PluginConsole::ram(0x0348), 0x11);
}

// A full palette table while an extra seat allocates its own slot: the seat
// shares slot 1, whichever of the three seats it is, but only when the
// allocation is kept to that seat's own slot.
TEST_F(CoopPatches, AnExtraSeatSharesSlot1WhenItsOwnSlotIsTaken) {
  Install();
  Stage(13, 5);
  PluginConsole::set_ram(0x2B11, 9);
  PluginConsole::set_ram(0x034A, 2);
  PluginConsole::set_ram(0x0347, 1);
  struct Case {
    int seat;
    uint8_t mask;
    bool shares;
  };
  for (const Case &c : {Case{2, 0x80, true}, Case{3, 0x40, true}, Case{4, 0x20, true}, Case{4, 0x40, false},
                        Case{2, 0x20, false}, Case{3, 0x80, false}}) {
    coop::state().pending_seat = c.seat;
    PluginConsole::set_ram(0x0348, c.mask);
    for (int n = 5; n < 8; n++) {  // the seats' slots all taken, and by no extra seat's object
      PluginConsole::set_ram(0x2B10 + n, uint8_t(n));
      PluginConsole::set_ram(0x0349 + n, 1);
    }
    CpuState cpu = kit::cpu_state({.x = 0x55});
    const kit::Arrival a = kit::arrive(0xC00303, &cpu);
    if (c.shares) {
      EXPECT_EQ(a.target, 0xC0033Du) << "seat " << c.seat;
      EXPECT_EQ(cpu.x, 1) << "seat " << c.seat;
    } else {
      EXPECT_FALSE(a.redirected) << "seat " << c.seat << " mask " << int(c.mask);
    }
  }
}

TEST_F(CoopPatches, SpawnRuleWithCornerSpawnsAndItsTieBreak) {
  Install();
  mods_.activate({"tindral.normal.coop", "tindral.normal.coop.corner-spawns"});
  NormalCoopBeforeFrame();
  ASSERT_TRUE(CoopCornerSpawnsEnabled());
  Stage(13, 5);
  for (int s = 0; s < 5; s++) {
    PluginConsole::set_ram(0x17FA + s, 0xFF);  // nobody on the field
    PluginConsole::set_ram(0x15A2 + s, 0x80);
  }
  EXPECT_EQ(coop::spawn_tile(2, false), 11 * 16 + 1);
  EXPECT_EQ(coop::spawn_tile(4, false), 6 * 16 + 7);
  // Blocked: of (1,10) and (2,11), both one away, the first in row order.
  PluginConsole::set_ram(0x1052 + 11 * 16 + 1, 0x20);
  EXPECT_EQ(coop::spawn_tile(2, false), 10 * 16 + 1);
  // Column 13 with its left and upper neighbours blocked has no way out
  // (there is no column 14 and no row 12): the nearest tile with one wins.
  PluginConsole::set_ram(0x1152 + 11 * 16 + 12, 0x40);
  PluginConsole::set_ram(0x1052 + 10 * 16 + 13, 0x20);
  EXPECT_EQ(coop::spawn_tile(3, false), 9 * 16 + 13);
  // A live seat's tile is taken.
  PluginConsole::set_ram(0x17FA + 0, 0);
  PluginConsole::set_ram(0x15A2 + 0, 1);
  PluginConsole::set_ram(0x16AA + 0, 6 * 16 + 7);
  EXPECT_EQ(coop::spawn_tile(4, false), 5 * 16 + 7);
  // Placing: no tile leaves the seat out.
  for (int t = 0; t < 256; t++) PluginConsole::set_ram(0x1052 + t, 0x20);
  coop::position(2, false);
  EXPECT_EQ(PluginConsole::ram(0x15A2 + 2), 0x80);
}

TEST_F(CoopPatches, OpcodeHooksRedirectInAStageOnly) {
  Install();
  Stage(13, 3);
  PluginConsole::set_ram(0x17FC, 0x10);  // seat 2's object
  PluginConsole::set_ram(0x06DF + 0x10, 1);
  CpuState cpu = kit::cpu_state({.y = 0x10});
  kit::Arrival a = kit::arrive(0xC437B0, &cpu);
  EXPECT_TRUE(a.redirected);
  EXPECT_EQ(a.target, 0xC437CCu);
  cpu = kit::cpu_state({.y = 0x12});
  EXPECT_FALSE(kit::arrive(0xC437B0, &cpu).redirected);
  // A page that already holds the object's picture is chosen again.
  for (int p = 0; p < 16; p++) PluginConsole::set_ram(0x1D00 + p, uint8_t(0x20 + 2 * p));
  PluginConsole::set_ram(0x1D00 + 3, 0x10);
  PluginConsole::set_ram(0x1D10, 16);
  PluginConsole::set_ram(0x1D11, 3 * 2 | 0x60);
  PluginConsole::set_ram(0x1CCC + 1, 0x44);
  PluginConsole::set_ram(0x1CEA + 1, 1);
  cpu = kit::cpu_state({.x = 1, .y = 0x10});
  kit::arrive(0xC56B77, &cpu);
  PluginConsole::set_ram(0x1D11, 0);
  a = kit::arrive(0xC57140, &cpu);
  EXPECT_EQ(a.target, 0xC57157u);
  EXPECT_EQ(PluginConsole::ram(0x1D11), 0x66);
  // Another picture: the refill is deferred once, then allowed.
  PluginConsole::set_ram(0x1CCC + 1, 0x45);
  a = kit::arrive(0xC57140, &cpu);
  EXPECT_EQ(a.target, 0xC56AF2u);
  EXPECT_EQ(PluginConsole::ram(0x085F + 0x10), 2);
  EXPECT_FALSE(kit::arrive(0xC57140, &cpu).redirected);
  // A refused object's archive is answered only while it owns no page.
  PluginConsole::set_ram(0x1CD6 + 1, 0x10);
  PluginConsole::set_ram(0x04FF + 0x10, 7);
  kit::arrive(0xC5714E, &cpu);
  EXPECT_EQ(NormalCoopPagelessArchive(0x10), 0);  // it owns page 3
  PluginConsole::set_ram(0x1D00 + 3, 0x5E);
  EXPECT_EQ(NormalCoopPagelessArchive(0x10), 0x45);
  // With two seats the hooks do nothing.
  Stage(13, 2);
  cpu = kit::cpu_state({.y = 0x10});
  EXPECT_FALSE(kit::arrive(0xC437B0, &cpu).redirected);
}

TEST_F(CoopPatches, TheClockSparesMountsOnly) {
  Install();
  struct Case { uint8_t first_slot, first_mount, x; bool spared; };
  for (const Case c : {Case{2, 0, 2, false}, Case{2, 0, 19, false}, Case{5, 19, 19, true}, Case{5, 19, 23, true},
                       Case{5, 19, 24, false}, Case{5, 19, 5, false}, Case{5, 0, 5, true}, Case{5, 0, 9, true},
                       Case{5, 0, 10, false}}) {
    PluginConsole::set_ram(0x1CBF, c.first_slot);
    PluginConsole::set_ram(0x011E, c.first_mount);
    CpuState cpu = kit::cpu_state({.x = c.x});
    const kit::Arrival a = kit::arrive(0xC542E9, &cpu);
    EXPECT_EQ(a.redirected, c.spared) << int(c.first_slot) << " " << int(c.first_mount) << " " << int(c.x);
    if (c.spared) {
      EXPECT_EQ(a.target, 0xC542F4u);
    }
    EXPECT_EQ(TndClockIsMount(g_ram, c.x), c.spared);
  }
}

}  // namespace

namespace {

TEST_F(CoopPatches, EnemyDistancesForTheExtraSeats) {
  Install();
  Stage(13, 4);
  NormalCoopBeforeFrame();  // the distance routine is in place
  ASSERT_EQ(PluginConsole::rom(0xC3FF77), 4);
  auto pos = [](uint32_t slot, uint16_t x, uint16_t y) {
    PluginConsole::set_ram(0x182A + slot, uint8_t(x));
    PluginConsole::set_ram(0x1842 + slot, uint8_t(x >> 8));
    PluginConsole::set_ram(0x1872 + slot, uint8_t(y));
    PluginConsole::set_ram(0x188A + slot, uint8_t(y >> 8));
  };
  pos(8, 0x0150, 0x0080);  // the enemy in slot 8
  pos(2, 0x0100, 0x00A0);  // seat 2: left of it and below
  pos(3, 0x0190, 0x0020);  // seat 3: right of it and above
  for (int s = 2; s < 4; s++) {
    PluginConsole::set_ram(0x15A2 + s, 1);
    PluginConsole::set_ram(0x17FC + s - 2, uint8_t(2 * s));
  }
  CpuState cpu = kit::cpu_state({.a = 0x1234, .x = 8, .y = 0x85, .d = 0x0000, .db = 0x7E, .xf = 1});
  const kit::Arrival a = kit::arrive(0xC3FF70, &cpu);
  ASSERT_TRUE(a.redirected);
  EXPECT_EQ(a.target, 0xC3FF88u);
  EXPECT_EQ(PluginConsole::ram(0x0100 + 2), 0x50);  // |dx|
  EXPECT_EQ(PluginConsole::ram(0x0114 + 2), 3);     // x direction: negative
  EXPECT_EQ(PluginConsole::ram(0x0105 + 2), 0x20);
  EXPECT_EQ(PluginConsole::ram(0x0119 + 2), 2);
  EXPECT_EQ(PluginConsole::ram(0x0100 + 3), 0x40);
  EXPECT_EQ(PluginConsole::ram(0x0114 + 3), 1);
  EXPECT_EQ(PluginConsole::ram(0x0105 + 3), 0x60);
  EXPECT_EQ(PluginConsole::ram(0x0119 + 3), 4);
  EXPECT_EQ(PluginConsole::ram(0x0100), 0xFF);  // the rest of the tables cleared
  EXPECT_EQ(PluginConsole::ram16(0x1D2A), 0xFFA0);  // last signed dy
  EXPECT_EQ(PluginConsole::ram(0x00A1), 1);
  EXPECT_EQ(PluginConsole::ram(0x00A3), 4);
  EXPECT_EQ(cpu.a, 0x1201);
  EXPECT_EQ(cpu.flag_n, 1);
  EXPECT_EQ(cpu.flag_z, 0);
  EXPECT_EQ(cpu.flag_c, 1);
  // 16-bit index registers: the guest routine runs.
  CpuState wide = kit::cpu_state({.x = 8, .db = 0x7E, .xf = 0});
  EXPECT_FALSE(kit::arrive(0xC3FF70, &wide).redirected);
}

TEST_F(CoopPatches, PaletteFullSharesOrHandsBackExtraSeatSlots) {
  Install();
  Stage(13, 3);
  PluginConsole::set_ram(0x2B11, 9);  // slot 1 owned and referenced: the shared slot
  PluginConsole::set_ram(0x034A, 2);
  // Seat 2 allocating its own slot: it shares slot 1.
  coop::state().pending_seat = 2;
  PluginConsole::set_ram(0x0348, 0x80);
  CpuState cpu = kit::cpu_state({.x = 0x55});
  kit::Arrival a = kit::arrive(0xC00303, &cpu);
  EXPECT_EQ(a.target, 0xC0033Du);
  EXPECT_EQ(cpu.x, 1);
  // Another allocation of one slot among 5 to 7, all taken; slot 7 is seat 2's.
  coop::state().pending_seat = -1;
  PluginConsole::set_ram(0x0347, 1);
  PluginConsole::set_ram(0x0348, 0xE0);
  for (int n = 5; n < 8; n++) {
    PluginConsole::set_ram(0x2B10 + n, uint8_t(n));
    PluginConsole::set_ram(0x0349 + n, 1);
  }
  PluginConsole::set_ram(0x17FC, 0x10);
  PluginConsole::set_ram(0x06DF + 0x10, 7);
  cpu = kit::cpu_state();
  a = kit::arrive(0xC00303, &cpu);
  EXPECT_EQ(a.target, 0xC002E2u);
  EXPECT_EQ(PluginConsole::ram(0x06DF + 0x10), 1);
  EXPECT_EQ(PluginConsole::ram(0x034A), 3);
  EXPECT_EQ(PluginConsole::ram(0x0349 + 7), 0);
  EXPECT_EQ(PluginConsole::ram(0x2B10 + 7), 0);
  EXPECT_EQ(PluginConsole::ram(0x2B10 + 6), 6);  // not an extra seat's
  // Nothing to hand back: the game reports the full table.
  cpu = kit::cpu_state();
  EXPECT_FALSE(kit::arrive(0xC00303, &cpu).redirected);
}

}  // namespace

namespace {

TEST(CoopGuest, TheFreezeSparesAMountOnARealRun) {
#ifndef TINDRAL_COOP_GUEST
  GTEST_SKIP() << "ca65 is not installed";
#else
  kit::GuestRom rom(TINDRAL_COOP_GUEST);
  ASSERT_TRUE(rom.ok());
  kit::ModRegistryProbe mods;
  PluginConsole console(rom.image());
  ASSERT_TRUE(console.loaded());
  register_normal_coop();
  mods.activate({"tindral.normal.coop"});
  NormalCoopBeforeFrame();
  ASSERT_TRUE(coop::state().installed);
  console.run(1);
  EXPECT_EQ(PluginConsole::ram(0x0220), 0);     // slot 20: not frozen
  EXPECT_EQ(PluginConsole::ram(0x0222), 0x77);  // the hooked STX did not run
  EXPECT_EQ(PluginConsole::ram(0x0221), 0x43);  // slot 10: frozen
  EXPECT_EQ(PluginConsole::ram(0x0223), 10);
  mods.run_resets();
#endif
}

}  // namespace

namespace {

class CoopPalettes : public CoopPatches {};

// Each extra seat's own slot: seat 2 slot 7, seat 3 slot 6, seat 4 slot 5.
TEST_F(CoopPalettes, EachExtraSeatHasItsOwnSlot) {
  Install();
  for (uint32_t seat = 2; seat < 5; seat++) {
    Stage(13, 5);
    const uint32_t i = seat - 2, object = 0x10 + 2 * i;
    for (uint32_t k = 0; k < 3; k++) PluginConsole::set_ram(0x17FC + k, 0xFF);  // no other seat's object
    for (uint32_t n = 5; n < 8; n++) {
      PluginConsole::set_ram(0x0349 + n, 0);
      PluginConsole::set_ram(0x2B10 + n, 0);
    }
    PluginConsole::set_ram(0x17FC + i, uint8_t(object));
    PluginConsole::set_ram(0x180F + i, 0xFF);
    PluginConsole::set_ram(0x06DF + object, 1);
    PluginConsole::set_ram(0x15A4 + i, 1);
    PluginConsole::set_ram(0x034A, 1);
    PluginConsole::set_ram(0x16DC + i, 3);
    PluginConsole::set_ram(0x0069, 0x40);
    NormalCoopAfterFrame();
    EXPECT_EQ(PluginConsole::ram(0x06DF + object), 7 - i) << "seat " << seat;
    EXPECT_EQ(PluginConsole::ram(0x0349 + 7 - i), 1) << "seat " << seat;
    EXPECT_EQ(PluginConsole::ram(0x2B10 + 7 - i), 3) << "seat " << seat;
  }
}

TEST_F(CoopPalettes, AnExtraSeatMovesToItsOwnSlotEverySixteenthFrame) {
  Install();
  Stage(13, 4);
  PluginConsole::set_ram(0x17FC + 1, 0x14);  // seat 3's object and second object, on slot 2
  PluginConsole::set_ram(0x180F + 1, 0x16);
  PluginConsole::set_ram(0x06DF + 0x14, 2);
  PluginConsole::set_ram(0x06DF + 0x16, 2);
  PluginConsole::set_ram(0x17FC, 0xFF);  // seat 2 has no object
  PluginConsole::set_ram(0x15A4 + 1, 1);
  PluginConsole::set_ram(0x034B, 3);
  PluginConsole::set_ram(0x16DC + 1, 3);  // palette id 3: the record named by entry 2
  PluginConsole::set_ram(0x0069, 0x11);
  NormalCoopAfterFrame();
  EXPECT_EQ(PluginConsole::ram(0x06DF + 0x14), 2);  // not a sixteenth frame
  PluginConsole::set_ram(0x0069, 0x20);
  NormalCoopAfterFrame();
  EXPECT_EQ(PluginConsole::ram(0x06DF + 0x14), 6);
  EXPECT_EQ(PluginConsole::ram(0x06DF + 0x16), 6);
  EXPECT_EQ(PluginConsole::ram(0x034B), 1);
  EXPECT_EQ(PluginConsole::ram(0x0349 + 6), 2);
  EXPECT_EQ(PluginConsole::ram(0x2B10 + 6), 3);
  EXPECT_EQ(PluginConsole::ram(0x2B20 + 6), 1);
  EXPECT_EQ(PluginConsole::ram(0x0351), 1);
  for (int b = 4; b <= 21; b++) {
    EXPECT_EQ(PluginConsole::ram(0x2A10 + 32 * 6 + b), b * 3) << b;
    EXPECT_EQ(PluginConsole::ram(0x2DEA + 32 * 6 + b), b * 3) << b;
  }
}

}  // namespace

namespace {

TEST_F(CoopPatches, SpawnParksSeatsBeyondTheLimitAndTheCheckMovesABlockedSeat) {
  Install();
  Stage(106, 5);
  PluginConsole::set_ram(0x16C2 + 4, 8);
  kit::arrive_pc(0xC21697);
  EXPECT_EQ(coop::state().benched_mask, 0x18);
  EXPECT_EQ(coop::state().benched[4][0], 8);
  EXPECT_EQ(PluginConsole::ram(0x1D25), 0x07);
  EXPECT_EQ(Rom(0xC24300, 2 + 3 * 8 + 3).back(), 0x60);  // three seats spawned
  // Mode 13: the parked seats come back.
  PluginConsole::set_ram(0x16C2 + 4, 0);
  PluginConsole::set_ram(0x1031, 13);
  kit::arrive_pc(0xC21697);
  EXPECT_EQ(coop::state().benched_mask, 0);
  EXPECT_EQ(PluginConsole::ram(0x16C2 + 4), 8);
  // Seat 2 stands on a wall tile: the check moves it one column right, with its object.
  Stage(13, 3);
  for (int s = 0; s < 3; s++) {
    PluginConsole::set_ram(0x17FA + s, uint8_t(2 * s));
    PluginConsole::set_ram(0x15A2 + s, 1);
  }
  PluginConsole::set_ram(0x16AA + 0, 1 * 16 + 1);
  PluginConsole::set_ram(0x16AA + 1, 1 * 16 + 13);
  PluginConsole::set_ram(0x16AA + 2, 5 * 16 + 5);
  PluginConsole::set_ram(0x4E8D + 0, 4);  // seat 0 at (4, 5): seat 2's target is (5, 5)
  PluginConsole::set_ram(0x4EA5 + 0, 5);
  PluginConsole::set_ram(0x1052 + 5 * 16 + 5, 0x20);
  PluginConsole::set_ram16(0x055F + 4, 0x0050);
  coop::state().spawn_check = true;
  kit::arrive_pc(0xC53D5D);
  EXPECT_FALSE(coop::state().spawn_check);
  EXPECT_EQ(PluginConsole::ram(0x16AA + 2), 4 * 16 + 5);  // (5, 4): first in row order of the nearest
  EXPECT_EQ(PluginConsole::ram(0x4EA5 + 2), 4);
  EXPECT_EQ(PluginConsole::ram16(0x05BF + 4), uint16_t(-16));
  EXPECT_EQ(PluginConsole::ram16(0x055F + 4), 0x0050);
}

// A parked seat keeps its ten entries of the game's per-object tables, in
// this order: $16C2 (character), $16DA (palette id), $1662, $167A, $1782,
// $15D2, $15EA, $17CA, $4EBD, $4ED5, each plus the seat. They ride in "NCP1"
// from byte 41, ten a seat, and come back when the seat does: at the next
// spawn with room for it, and on the pause menu's way back to the world map.
TEST_F(CoopPatches, AParkedSeatKeepsEachOfItsTenValues) {
  static constexpr uint32_t kTen[10] = {0x16C2, 0x16DA, 0x1662, 0x167A, 0x1782,
                                        0x15D2, 0x15EA, 0x17CA, 0x4EBD, 0x4ED5};
  auto value = [](uint32_t seat, uint32_t field) { return uint8_t(0x10 * (field + 1) + seat); };
  auto plant = [&] {
    for (uint32_t s = 0; s < 5; s++)
      for (uint32_t k = 0; k < 10; k++) PluginConsole::set_ram(kTen[k] + s, value(s, k));
  };
  auto forget_parked = [&] {
    for (uint32_t s = 3; s < 5; s++)
      for (uint32_t k = 0; k < 10; k++) PluginConsole::set_ram(kTen[k] + s, 0);
  };
  auto expect_back = [&](const char *how) {
    for (uint32_t s = 0; s < 5; s++)
      for (uint32_t k = 0; k < 10; k++)
        EXPECT_EQ(PluginConsole::ram(kTen[k] + s), value(s, k)) << how << ": seat " << s << " field " << k;
  };
  Install();
  Stage(106, 5);  // three seats in play: seats 3 and 4 parked
  plant();
  kit::arrive_pc(0xC21697);
  ASSERT_EQ(coop::state().benched_mask, 0x18);
  for (uint32_t s = 3; s < 5; s++)
    for (uint32_t k = 0; k < 10; k++)
      EXPECT_EQ(coop::state().benched[s][k], value(s, k)) << "seat " << s << " field " << k;
  const Bytes block = kit::save_block(NormalCoopSave);
  ASSERT_EQ(block.size(), 91u);
  EXPECT_EQ(block[40], 0x18);
  for (uint32_t s = 0; s < 5; s++)
    for (uint32_t k = 0; k < 10; k++)
      EXPECT_EQ(block[41 + 10 * s + k], s >= 3 ? value(s, k) : 0) << "seat " << s << " field " << k;
  // Mode 13 has room for five.
  forget_parked();
  PluginConsole::set_ram(0x1031, 13);
  kit::arrive_pc(0xC21697);
  EXPECT_EQ(coop::state().benched_mask, 0);
  expect_back("the next spawn");
  // Parked again, then back to the world map.
  Stage(106, 5);
  kit::arrive_pc(0xC21697);
  ASSERT_EQ(coop::state().benched_mask, 0x18);
  forget_parked();
  NormalCoopPrepareWorldMapReturn();
  EXPECT_EQ(coop::state().benched_mask, 0);
  expect_back("the way back to the world map");
}

TEST_F(CoopPatches, LoadingABlockMakesTheRomMatch) {
  Install();
  Stage(13, 5);
  const Bytes block = kit::save_block(NormalCoopSave);
  Stage(13, 2);
  NormalCoopBeforeFrame();
  EXPECT_EQ(PluginConsole::rom(0xC50300), 0x02);  // unpatched
  ASSERT_TRUE(kit::load_block(NormalCoopLoad, block));
  EXPECT_EQ(coop::state().count, 5u);
  EXPECT_EQ(PluginConsole::rom(0xC50300), 5);
  EXPECT_EQ(Rom(0xC24300, 3), (Bytes{0xDA, 0x5A, 0xA2}));
}

}  // namespace

namespace {

// The player's dump (opt-in): every one of the install's 88 records is read
// from the real image, both scans find their sites within their bounds, a
// five-seat stage in mode 105 writes its patches, and the reset puts every
// byte back.
TEST(CoopRealRom, InstallsOnThePlayersDumpAndPutsEveryByteBack) {
  const std::vector<uint8_t> dump = kit::real_rom("TND_TEST_ROM");
  if (dump.empty()) GTEST_SKIP() << "TND_TEST_ROM does not name a dump";
  kit::ModRegistryProbe mods;
  PluginConsole console{kit::PluginImage(dump)};
  ASSERT_TRUE(console.loaded());
  register_normal_coop();
  const Bytes before = PluginConsole::rom(0xC00000, kit::kImageSize);
  mods.activate({"tindral.normal.coop"});
  NormalCoopBeforeFrame();
  ASSERT_TRUE(coop::state().installed);
  EXPECT_EQ(coop::record_count(), 88);
  EXPECT_GT(coop::boss_site_count(), 0);
  EXPECT_LT(coop::boss_site_count(), 128);
  EXPECT_GT(coop::enemy_site_count(), 0);
  EXPECT_LT(coop::enemy_site_count(), 64);
  coop::state().count = 5;
  coop::state().active_mask = 0x1F;
  PluginConsole::set_ram(0x1031, 105);
  PluginConsole::set_ram(0x1D1A, 0);
  NormalCoopBeforeFrame();
  for (uint32_t a : {0xC50300u, 0xC20CA0u, 0xC56196u, 0xC561C7u, 0xC16BA2u, 0xC03740u}) EXPECT_EQ(PluginConsole::rom(a), 4);
  EXPECT_EQ(PluginConsole::rom(0xC24350, 16),
            (Bytes{0xE0, 0x05, 0x90, 0x08, 0xE0, 0x13, 0xB0, 0x04, 0x5C, 0x51, 0x37, 0xC0, 0x5C, 0x78, 0x37, 0xC0}));
  EXPECT_EQ(PluginConsole::rom(0xC24349), 2);  // the drav slot's ADC operand: four seats in play, minus 2
  mods.run_resets();
  EXPECT_TRUE(PluginConsole::rom(0xC00000, kit::kImageSize) == before);
}

}  // namespace
