// The player's own dumps, when TND_TEST_ROM (and TND_TEST_VRL_ROM for the
// prequel) name them: every plug-in's expected bytes and free areas must
// match the real image, and the addresses the plug-ins hook must hold code.
// Skipped without the dumps.
#include <gtest/gtest.h>

#include "tests/game/plugin_sites.h"
#include "tests/game/support/plugin_kit.h"

namespace {

// Hooked instructions whose bytes the game's code is known to hold there:
// the hook must sit on that very instruction.
struct HookedInstruction {
  const char *what;
  uint32_t address;
  std::vector<uint8_t> bytes;
};
const HookedInstruction kHookedInstructions[] = {
    {"HUD faces: video-memory-full exit, first branch (BRA +2)", 0xC0193A, {0x80, 0x02}},
    {"HUD faces: video-memory-full exit, second branch (BRA +0)", 0xC0193C, {0x80, 0x00}},
    {"pad step: PLX; PLY; RTL", 0xC00AF9, {0xFA, 0x7A, 0x6B}},
    {"co-op: palette allocator full (LDA #$FF)", 0xC00303, {0xA9, 0xFF}},
    {"co-op: seat colouring (PHA)", 0xC437B0, {0x48}},
    {"co-op: seat colouring return (RTS)", 0xC437CC, {0x60}},
    {"co-op: time-stop freeze", 0xC542E9, {0x86, 0x8D, 0xA9, 0x43}},
    {"special abilities: death check (AND #$04)", 0xC42CFE, {0x29, 0x04}},
    {"special abilities: time stop (PHX; LDA $8D)", 0xC542D3, {0xDA, 0xA5, 0x8D}},
    {"special abilities: bomb range (JSL $C5:1A68)", 0xC43040, {0x22, 0x68, 0x1A, 0xC5}},
    {"special abilities: bomb range 2 (JSL $C5:1A6D)", 0xC42787, {0x22, 0x6D, 0x1A, 0xC5}},
    {"gold battle: drop call (JSR $37CD)", 0xC436E8, {0x20, 0xCD, 0x37}},
    {"pause menu: pause-loop test (STZ $B1; LDY #4)", 0xC500B7, {0x64, 0xB1, 0xA0, 0x04}},
};

// Guest addresses the plug-ins' PC and pre-opcode hooks wait for whose
// instruction no one has written down: they must at least be code, not the
// image's free space.
const uint32_t kHookedAddresses[] = {
    0xC53B1C, 0xC53B2D, 0xC50659, 0xC5065C,  // infinite lives
    0xC50400, 0xC50BEF, 0xC50460,            // infinite time
    0xC21697, 0xC428B4,                      // character picker
    0xC20230,                                // boss rush: the script dispatch
    0xC45560, 0xC45563, 0xC4224F, 0xC34C69, 0xC42266, 0xC45797, 0xC457B4, 0xC45973, 0xC52182, 0xC43180,  // mounts
    0xC50007, 0xC20BC1, 0xC50912, 0xC42A3C, 0xC4221D, 0xC216C7, 0xC5245B, 0xC520E7,  // battle rules
    0xC4365A, 0xC43791, 0xC436E6, 0xC436EB, 0xC42B37,                                // gold battle
    0xC500C8, 0xC428CE, 0xC21AEC,                                                    // pause menu
    0xC4286F, 0xC4289D, 0xC42ADC, 0xC42B90, 0xC42AE3, 0xC42BA5, 0xC43C60, 0xC53D5D, 0xC3439A, 0xC43794,
    0xC5060E,  // co-op's guest-PC cases
};

bool IsHiRomImage(const std::vector<uint8_t> &image) {
  return image.size() >= 0x10000 && (image[0xFFD5] & 0x01) && image[0xFFDC] == uint8_t(~image[0xFFDE]) &&
         image[0xFFDD] == uint8_t(~image[0xFFDF]);
}

TEST(RealRom, PluginSitesMatchThePlayersDump) {
  const std::vector<uint8_t> image = kit::real_rom("TND_TEST_ROM");
  if (image.empty()) GTEST_SKIP() << "TND_TEST_ROM does not name a dump";
  ASSERT_EQ(image.size(), kit::kImageSize);
  EXPECT_TRUE(IsHiRomImage(image));
  const std::vector<std::string> bad = kit::mismatched_sites(image, AllPluginSites());
  for (const std::string &b : bad) ADD_FAILURE() << "does not match: " << b;
  for (const HookedInstruction &h : kHookedInstructions) {
    const size_t at = kit::rom_offset(h.address);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + long(at), image.begin() + long(at + h.bytes.size())), h.bytes)
        << h.what;
  }
  for (uint32_t a : kHookedAddresses) {
    const size_t at = kit::rom_offset(a);
    EXPECT_FALSE(image[at] == 0xFF && image[at + 1] == 0xFF && image[at + 2] == 0xFF) << std::hex << a;
  }
}

TEST(RealRom, PrequelDumpIsAHiRomImage) {
  const std::vector<uint8_t> image = kit::real_rom("TND_TEST_VRL_ROM");
  if (image.empty()) GTEST_SKIP() << "TND_TEST_VRL_ROM does not name a dump";
  EXPECT_TRUE(IsHiRomImage(image));
}

TEST(RealRom, MismatchedSitesNamesEachSiteThatDiffers) {
  kit::PluginImage image;
  image.plant(0xC10000, {1, 2, 3});
  const std::vector<kit::ExpectedSite> sites = {
      {"code", 0xC10000, {1, 2, 3}},
      {"other code", 0xC10000, {1, 2, 4}},
      {"free area", 0xC20000, {}, 64},
      {"not free", 0xC0FFFE, {}, 8},
  };
  std::vector<uint8_t> bytes = image.bytes();
  bytes[0x00FFFF] = 0x00;
  EXPECT_EQ(kit::mismatched_sites(bytes, sites), (std::vector<std::string>{"other code at $C1:0000",
                                                                           "not free at $C0:FFFE"}));
}

}  // namespace
