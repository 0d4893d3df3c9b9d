// The netplay checks ask the drav-kings plug-in for the player's Vostrel
// image: with the feature on, a match is refused until a verified image is
// found, and goes ahead once one is.
#include <gtest/gtest.h>

#include "game/glue/netplay_callbacks.h"
#include "mods/mod_runtime_c.h"
#include "tests/game/prequel/prequel_fixture.h"
#include "tests/mods/mod_fixture.h"

namespace {

using prequel_test::PrequelTest;

// Switches the feature on through an installed manifest, so the tests differ only in what they put
// in the roms folder.
class DravKingsNetplay : public PrequelTest {
 protected:
  void SetUp() override {
    PrequelTest::SetUp();
    Quillon::mod_runtime_reset_for_tests();
    register_drav_kings();
    // With default_enabled the feature is on without any saved player choice; the target repeats
    // the game id and digest passed to the initialize call below.
    mods_test::install(mods_.path(), "tindral.drav-kings", "1",
                       "format_version = 1\nid = \"tindral.drav-kings\"\nversion = \"1\"\nname = \"Drav Kings\"\n"
                       "[[target]]\ngame_id = \"" + mods_test::kGameId + "\"\nrom_sha256 = \"" + mods_test::kRomSha +
                           "\"\n[[feature]]\nid = \"drav_kings\"\nname = \"Drav Kings\"\ndefault_enabled = true\n"
                           "[[plugin]]\nid = \"tindral.drav-kings.characters\"\nfeature = \"drav_kings\"\n");
    ASSERT_EQ(snes_mod_runtime_initialize_c(mods_.path().c_str(), mods_test::kGameId.c_str(), mods_test::kRomSha.c_str()), 1);
    ASSERT_EQ(snes_mod_runtime_commit_c(nullptr), 1) << snes_mod_runtime_last_error_c();
  }
  // Clears the mod runtime and the prequel ROM first, while the base fixture's folder and working
  // directory still exist.
  void TearDown() override {
    Quillon::mod_runtime_reset_for_tests();
    tnd::set_prequel_rom(nullptr);
    PrequelTest::TearDown();
  }
  mods_test::TempDir mods_;
};

TEST_F(DravKingsNetplay, NoVerifiedImageRefusesTheMatch) {
  // All zeros but exactly kVrlImageBytes long, so the size fits and only the digest differs from
  // the accepted one, which is that of the pattern in body_.
  prequel_test::WriteFile(dir_ / "roms" / "damaged.sfc", std::vector<uint8_t>(kVrlImageBytes, 0));
  char message[512] = "";
  EXPECT_EQ(TndNetplayReady(message, sizeof message), 0);
  EXPECT_NE(std::string(message).find("Vostrel"), std::string::npos) << message;
}

TEST_F(DravKingsNetplay, AFoundImageLetsTheMatchGoAhead) {
  // The base SetUp made the digest of body_ the accepted one, so these bytes verify without a
  // header.
  prequel_test::WriteFile(dir_ / "roms" / "vostrel.sfc", body_);
  char message[512] = "";
  EXPECT_EQ(TndNetplayReady(message, sizeof message), 1) << message;
  EXPECT_STREQ(message, "");
}

}  // namespace
