// The player's own dumps, when TND_TEST_ROM (and TND_TEST_VRL_ROM for the
// prequel) name them: every plug-in's expected bytes and free areas must
// match the real image, and the addresses the plug-ins hook must hold code.
// Skipped without the dumps.
#include <gtest/gtest.h>

#include "tests/game/plugin_sites.h"
#include "tests/game/support/plugin_kit.h"

namespace {

// Guest addresses the plug-ins' PC and pre-opcode hooks wait for.
const uint32_t kHookedAddresses[] = {
    0xC53B1C, 0xC53B2D, 0xC50659, 0xC5065C,  // infinite lives
    0xC50400, 0xC50BEF, 0xC50460,            // infinite time
    0xC21697, 0xC428B4,                      // character picker
    0xC20230,                                // boss rush: the script dispatch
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
  for (uint32_t a : kHookedAddresses) {
    const uint32_t at = a & 0x3FFFFF;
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
