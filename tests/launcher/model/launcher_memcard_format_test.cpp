// The blank PlayStation memory card, checked byte by byte against the card's layout.
#include "launcher/model/launcher_memcard_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/launcher/launcher_fixture.h"

namespace {

class MemcardFormat : public launcher_test::WorkDir {};

uint8_t Xor(const std::string &img, size_t frame) {
  uint8_t x = 0;
  for (size_t i = 0; i < 127; ++i) x ^= uint8_t(img[frame * 128 + i]);
  return x;
}

TEST_F(MemcardFormat, WritesTheFormattedImageWithEveryFrameChecksummed) {
  // An old, longer file at the path is replaced, not overlaid.
  launcher_test::WriteFile(Path("card.mcd"), std::string(200000, 'x'));
  ASSERT_EQ(recompui_memcard_format_file(Path("card.mcd").c_str()), 0);
  const std::string img = launcher_test::ReadFile(Path("card.mcd"));
  ASSERT_EQ(img.size(), 131072u);
  auto at = [&](size_t i) { return uint8_t(img[i]); };
  // Header frame: "MC", zeros, checksum 'M' ^ 'C' = 0x4D ^ 0x43 = 0x0E.
  EXPECT_EQ(at(0), 'M');
  EXPECT_EQ(at(1), 'C');
  EXPECT_EQ(at(0x7F), 0x0E);
  for (size_t i = 2; i < 0x7F; ++i) ASSERT_EQ(at(i), 0) << i;
  // Directory frames 1..15: free (0xA0), no next block, checksum 0xA0 ^ 0xFF ^ 0xFF = 0xA0.
  for (size_t f = 1; f <= 15; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(at(f * 128), 0xA0);
    EXPECT_EQ(at(f * 128 + 8), 0xFF);
    EXPECT_EQ(at(f * 128 + 9), 0xFF);
    EXPECT_EQ(at(f * 128 + 127), 0xA0);
    EXPECT_EQ(at(f * 128 + 127), Xor(img, f));
  }
  EXPECT_EQ(at(0x80), 0xA0);
  EXPECT_EQ(at(0xFF), 0xA0);
  // Broken-frame list 16..35: four 0xFF, 0xFF 0xFF at 8, checksum 0 (six 0xFF cancel).
  for (size_t f = 16; f <= 35; ++f) {
    SCOPED_TRACE(f);
    for (size_t i : {0u, 1u, 2u, 3u, 8u, 9u}) EXPECT_EQ(at(f * 128 + i), 0xFF);
    for (size_t i : {4u, 5u, 6u, 7u, 10u, 126u}) EXPECT_EQ(at(f * 128 + i), 0x00);
    EXPECT_EQ(at(f * 128 + 127), 0x00);
    EXPECT_EQ(Xor(img, f), 0x00);
  }
  EXPECT_EQ(at(0x800), 0xFF);
  EXPECT_EQ(at(0x803), 0xFF);
  EXPECT_EQ(at(0x87F), 0x00);
  for (size_t i = 0x1200; i < 0x1F80; ++i) ASSERT_EQ(at(i), 0) << i;
  EXPECT_EQ(img.substr(0x1F80, 128), img.substr(0, 128));  // the write-test frame
  for (size_t i = 0x2000; i < img.size(); ++i) ASSERT_EQ(at(i), 0xFF) << i;
}

TEST_F(MemcardFormat, RefusesEmptyAndUnwritablePaths) {
  EXPECT_EQ(recompui_memcard_format_file(nullptr), -1);
  EXPECT_EQ(recompui_memcard_format_file(""), -1);
  EXPECT_TRUE(std::filesystem::is_empty(base_));
  EXPECT_EQ(recompui_memcard_format_file(Path("missing/dir/card.mcd").c_str()), -1);
  EXPECT_EQ(recompui_memcard_format_file(Path("").c_str()), -1);  // a folder, not a file
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(recompui_memcard_format_file("/dev/full"), -1);  // the short write is seen
  }
}

}  // namespace

#include <memory>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_hardware.h"
#include "launcher/launcher_profiles.h"

namespace {

class HardwareModel : public launcher_test::WorkDir {};

TEST_F(HardwareModel, NewCardIsWrittenAndInsertedAndPaksKeepTheirState) {
  auto m = std::make_unique<LauncherModel>();
  m->profile = &kSystemProfilePsx;
  m->players = 2;
  EXPECT_EQ(launcher_model_new_memcard(m.get(), 1, Path("new.mcd").c_str()), 0);
  EXPECT_EQ(launcher_test::ReadFile(Path("new.mcd")).size(), 131072u);
  EXPECT_STREQ(m->settings.memcard_path[1], Path("new.mcd").c_str());
  EXPECT_EQ(m->settings.memcard_enabled[1], 1);
  EXPECT_EQ(launcher_model_new_memcard(m.get(), 0, Path("no/such/dir/x.mcd").c_str()), -1);
  EXPECT_EQ(m->settings.memcard_path[0][0], '\0');  // nothing inserted
  EXPECT_EQ(launcher_model_new_memcard(m.get(), 2, Path("x.mcd").c_str()), -1);
  launcher_model_set_memcard_path(m.get(), 0, nullptr);  // a cancelled pick
  EXPECT_EQ(m->settings.memcard_path[0][0], '\0');
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0u);  // a blank card

  // A card with one save over blocks 1..3 and a deleted one in block 6.
  std::string card = launcher_test::ReadFile(Path("new.mcd"));
  card[1 * 128] = char(0x51), card[2 * 128] = char(0x52), card[3 * 128] = char(0x53), card[6 * 128] = char(0xA1);
  launcher_test::WriteFile(Path("used.mcd"), card);
  launcher_model_set_memcard_path(m.get(), 0, Path("used.mcd").c_str());
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0x7u);
  launcher_test::WriteFile(Path("junk.mcd"), std::string(9000, 'x'));  // no "MC" header
  launcher_model_set_memcard_path(m.get(), 0, Path("junk.mcd").c_str());
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0u);
  launcher_test::WriteFile(Path("short.mcd"), "MC");
  uint32_t mask = 99;
  EXPECT_FALSE(recompui_memcard_used_blocks(Path("short.mcd").c_str(), &mask));
  EXPECT_FALSE(recompui_memcard_used_blocks(nullptr, &mask));
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 2), 0u);

  m->profile = &kSystemProfileN64;
  EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 0);
  launcher_model_set_tpak_rom(m.get(), 0, "/gb/a.gb");
  EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 1);  // state 0 with a cartridge: on
  launcher_model_toggle_tpak(m.get(), 0);
  EXPECT_EQ(m->settings.tpak_enabled[0], -1);
  EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 0);
  launcher_model_clear_tpak(m.get(), 0);
  EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 0);
  launcher_model_toggle_tpak(m.get(), 3);  // port beyond the players: ignored
  EXPECT_EQ(m->settings.tpak_enabled[3], 0);
}

}  // namespace
