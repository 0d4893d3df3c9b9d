// The CX4 data ROM: the computed table against its closed forms and telling
// rows, and the optional cross-check against a dump.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/base/env_switch.h"
#include "tests/sound/coprocessors/cx4_program.h"
#include "tests/sound/coprocessors/dsp1_program.h"
#include "tests/support/rom_builder.h"

namespace {

using cx4_asm::Cx4Ptr;

// The forms with this machine's mathematics library, as the table is defined.
uint32_t Form(int entry) {
  // Rounds down and keeps 24 bits, the width of a table entry.
  auto mask = [](double v) { return uint32_t(int64_t(std::floor(v))) & 0xFFFFFF; };
  // Entry 0 has no reciprocal, so it is set to the largest value before the division below could
  // see a zero.
  if (entry == 0) return 0xFFFFFF;
  if (entry < 256) return 0x800000 / uint32_t(entry);
  // The shift by 40 under the root scales the result by 2^20: entry 257 is sqrt(1) = 0x100000. The
  // largest, sqrt(255), is just under 16 and so still fits in 24 bits.
  if (entry < 512) return uint32_t(std::floor(std::sqrt(double(uint64_t(entry - 256) << 40)))) & 0xFFFFFF;
  const int i = entry & 127;
  // The step is pi / 256, so the 128 entries of a section run from 0 to just short of a quarter
  // turn.
  const double angle = i * 3.141592653589793 * 0.00390625;
  // Sections of 128 entries follow from 512 on. Entry 832 gives 320 >> 7 = 2, the tangent, with i
  // = 64.
  switch ((entry - 512) >> 7) {
    case 0: return mask(std::sin(angle) * 16777216.0);
    case 1: return mask(std::asin(i * 0.0078125) * 5340353.715440872);
    // In doubles tan(pi / 4) comes out a hair below 1, and rounding down would give 0x00FFFF, so
    // the exact 1.0 is written out.
    case 2: return i == 64 ? 0x010000 : mask(std::tan(angle) * 65536.0);
    default: {
      const double c = std::floor(std::cos(angle) * 16777216.0);
      // cos(0) scales to 0x1000000, which the mask would turn into 0; entry 896 is held at the
      // largest value instead.
      return c > 16777215.0 ? 0xFFFFFF : mask(c);
    }
  }
}

// Lays the table out as a dump file holds it: three bytes an entry, low byte first, 1024 * 3 =
// 3072 bytes in all.
std::vector<uint8_t> Dump(const Cx4 *c) {
  std::vector<uint8_t> out;
  for (uint32_t v : c->dataRom) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v >> 16));
  }
  return out;
}

Cx4Ptr Chip() { return Cx4Ptr(cx4_create(nullptr, 0, nullptr, 0)); }

TEST(Cx4DataRom, TellingRows) {
  Cx4Ptr c = Chip();
  EXPECT_EQ(cx4_firmware_loaded(c.get()), 0);
  cx4_synthesize_data_rom(c.get());
  EXPECT_EQ(cx4_firmware_loaded(c.get()), 1);
  EXPECT_EQ(c->dataRom[0], 0xFFFFFFu);
  EXPECT_EQ(c->dataRom[3], 0x2AAAAAu);
  EXPECT_EQ(c->dataRom[257], 0x100000u);
  EXPECT_EQ(c->dataRom[576], 0xB504F3u);
  EXPECT_EQ(c->dataRom[832], 0x010000u);
  EXPECT_EQ(c->dataRom[896], 0xFFFFFFu);
  cx4_synthesize_data_rom(nullptr);
}

TEST(Cx4DataRom, EveryEntryMatchesItsClosedForm) {
  Cx4Ptr c = Chip();
  cx4_synthesize_data_rom(c.get());
  for (int i = 0; i < 1024; ++i) EXPECT_EQ(c->dataRom[i], Form(i)) << "entry " << i;
}

// Runs each search in a fresh working directory with the switch unset, so that no dump lying
// elsewhere is picked up through a relative name. good_ comes from a second chip, which leaves the
// chip under test without a table until load() runs.
class Cx4DumpSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = dsp1_asm::FreshDir();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    unsetenv("QUILLON_CX4_ROM");
    env_switch_reset();
    Cx4Ptr ref = Chip();
    cx4_synthesize_data_rom(ref.get());
    good_ = Dump(ref.get());
  }
  // Expects success whether or not a dump turns up, since the computed table is enough, and
  // returns the log, by which the tests tell which file was used.
  std::string load(const char *rom_path = nullptr) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cx4_load_firmware(chip.get(), rom_path));
    return testing::internal::GetCapturedStderr();
  }
  std::string dir_;
  std::vector<uint8_t> good_;
  Cx4Ptr chip = Chip();
};

TEST_F(Cx4DumpSearch, NoDumpKeepsTheComputedTable) {
  const std::string err = load();
  EXPECT_EQ(err,
            "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is "
            "required)\n");
  EXPECT_EQ(Dump(chip.get()), good_);
  // Without a chip the load reports failure instead of writing a table.
  EXPECT_FALSE(cx4_load_firmware(nullptr, nullptr));
}

TEST_F(Cx4DumpSearch, IdenticalDumpIsVerified) {
  ASSERT_TRUE(test_support::WriteFileBytes("cx4.data.rom", good_));
  EXPECT_EQ(load(), "[cx4] data ROM synthesis VERIFIED bit-exact against cx4.data.rom (1024/1024)\n");
}

TEST_F(Cx4DumpSearch, DifferingDumpWinsAndIsReported) {
  std::vector<uint8_t> bad = good_;
  // Flips one bit in the middle byte of entry 700, so exactly one entry differs and its index can
  // be checked in the message.
  bad[3 * 700 + 1] ^= 0x10;
  ASSERT_TRUE(test_support::WriteFileBytes("cx4.rom", bad));
  const std::string err = load();
  EXPECT_NE(err.find("[cx4] 1 of 1024 synthesized entries differ from cx4.rom (first at 700:"), std::string::npos)
      << err;
  EXPECT_NE(err.find("Trusting the FILE"), std::string::npos);
  EXPECT_EQ(Dump(chip.get()), bad);
}

TEST_F(Cx4DumpSearch, ShortDumpIsSkippedAndLongerIsComparedOnItsStart) {
  // One byte short of 3072: the file is passed over and the search goes on to cx4.data.rom. There
  // the 928 bytes after the first 3072 are left out of the comparison.
  ASSERT_TRUE(test_support::WriteFileBytes("cx4.rom", std::vector<uint8_t>(3071, 0)));
  std::vector<uint8_t> longer = good_;
  longer.resize(4000, 0xEE);
  ASSERT_TRUE(test_support::WriteFileBytes("cx4.data.rom", longer));
  const std::string err = load();
  EXPECT_NE(err.find("[cx4] cx4.rom is 3071 bytes, expected 3072 \xe2\x80\x94 ignoring\n"), std::string::npos) << err;
  EXPECT_NE(err.find("VERIFIED bit-exact against cx4.data.rom"), std::string::npos) << err;
}

TEST_F(Cx4DumpSearch, SwitchToAMissingFileFallsBackToTheFixedNames) {
  setenv("QUILLON_CX4_ROM", (dir_ + "nowhere.rom").c_str(), 1);
  // Follows each change of the environment, so that the next lookup sees the new value.
  env_switch_reset();
  ASSERT_EQ(mkdir("firmware", 0700), 0);
  ASSERT_TRUE(test_support::WriteFileBytes("firmware/cx4.rom", good_));
  EXPECT_NE(load().find("against firmware/cx4.rom"), std::string::npos);
  setenv("QUILLON_CX4_ROM", "firmware/cx4.rom", 1);
  env_switch_reset();
  EXPECT_NE(load().find("against firmware/cx4.rom"), std::string::npos);
}

TEST_F(Cx4DumpSearch, RomFolderIsSearchedLast) {
  ASSERT_EQ(mkdir("game", 0700), 0);
  ASSERT_TRUE(test_support::WriteFileBytes("game/cx4.rom", good_));
  EXPECT_NE(load("game/title.sfc").find("against game/cx4.rom"), std::string::npos);
  // Without a separator the folder is the working one: cx4.rom is tried again.
  ASSERT_TRUE(test_support::WriteFileBytes("cx4.rom", std::vector<uint8_t>(10, 0)));
  const std::string err = load("title.sfc");
  size_t count = 0;
  for (size_t at = err.find("[cx4] cx4.rom is 10 bytes"); at != std::string::npos;
       at = err.find("[cx4] cx4.rom is 10 bytes", at + 1))
    ++count;
  // One message comes from the fixed name and one from the ROM folder. game/cx4.rom no longer
  // takes part, because "title.sfc" names no folder.
  EXPECT_EQ(count, 2u) << err;
}

}  // namespace
