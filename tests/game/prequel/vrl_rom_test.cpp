// The prequel reader: which files it accepts (size, copier header, digest),
// where it looks and in which order, and the drav-kings plug-in's readiness.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstring>

#include "runtime/base/env_switch.h"

#include "mods/mod_runtime_c.h"
#include "tests/game/prequel/prequel_fixture.h"
#include "tests/game/support/plugin_kit.h"

namespace {

using prequel_test::PrequelTest;
using prequel_test::WithHeader;
using prequel_test::WriteFile;

TEST_F(PrequelTest, AcceptsExactlyTheTwoSizesWithTheDigest) {
  EXPECT_TRUE(VrlRomAccept(body_.data(), body_.size()));
  std::vector<uint8_t> headered = WithHeader(body_);
  EXPECT_TRUE(VrlRomAccept(headered.data(), headered.size()));
  // One byte changed anywhere in the body, or a header of the wrong length.
  std::vector<uint8_t> changed = body_;
  changed[0x2ABCDE] ^= 1;
  EXPECT_FALSE(VrlRomAccept(changed.data(), changed.size()));
  std::vector<uint8_t> short_header(256, 0);
  short_header.insert(short_header.end(), body_.begin(), body_.end());
  EXPECT_FALSE(VrlRomAccept(short_header.data(), short_header.size()));
  EXPECT_FALSE(VrlRomAccept(body_.data(), body_.size() - 1));
  EXPECT_FALSE(VrlRomAccept(nullptr, body_.size()));
  // Without a configured digest (this build's is empty) nothing passes, but
  // the environment's, and only a well-formed one.
  VrlRomSetDigestForTests(nullptr);
  EXPECT_FALSE(VrlRomAccept(body_.data(), body_.size()));
  std::string hex;
  for (uint8_t b : digest_) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  for (const std::string &bad : {hex.substr(1), hex + "0", hex.substr(0, 63) + "g"}) {
    setenv("TND_VRL_SHA256", bad.c_str(), 1);
    env_switch_reset();
    EXPECT_FALSE(VrlRomAccept(body_.data(), body_.size())) << bad;
  }
  for (char &c : hex) c = char(std::toupper(c));
  setenv("TND_VRL_SHA256", hex.c_str(), 1);
  env_switch_reset();
  EXPECT_TRUE(VrlRomAccept(body_.data(), body_.size()));
  unsetenv("TND_VRL_SHA256");
  env_switch_reset();
}

// The two sizes are 4,194,304 bytes and 4,194,816 (a 512-byte copier
// header). One byte of header more or less is refused even though the last
// 4 MiB are the right image, in memory and as a file the search meets.
TEST_F(PrequelTest, SizesOneByteAroundTheTwoAcceptedAreRefused) {
  for (size_t header : {size_t(1), size_t(511), size_t(513)}) {
    std::vector<uint8_t> file(header, 0xEE);
    file.insert(file.end(), body_.begin(), body_.end());
    EXPECT_FALSE(VrlRomAccept(file.data(), file.size())) << header;
    WriteFile(dir_ / "vostrel.sfc", file);
    EXPECT_FALSE(VrlRomLoad((dir_ / "vostrel.sfc").c_str())) << header;
  }
  std::vector<uint8_t> longer = body_;
  longer.push_back(0);
  EXPECT_FALSE(VrlRomAccept(longer.data(), longer.size()));
  WriteFile(dir_ / "vostrel.sfc", longer);
  EXPECT_FALSE(VrlRomLoad((dir_ / "vostrel.sfc").c_str()));
  std::vector<uint8_t> exact(512, 0xEE);
  exact.insert(exact.end(), body_.begin(), body_.end());
  ASSERT_EQ(exact.size(), 4194816u);
  WriteFile(dir_ / "vostrel.sfc", exact);
  EXPECT_TRUE(VrlRomLoad((dir_ / "vostrel.sfc").c_str()));
}

TEST_F(PrequelTest, AHeaderedFileIsHeldWithoutItsHeader) {
  WriteFile(dir_ / "vostrel.smc", WithHeader(body_));
  const uint8_t *image = VrlRom();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(std::memcmp(image, body_.data(), body_.size()), 0);
  EXPECT_STREQ(VrlRomPath(), (dir_.string() + "/vostrel.smc").c_str());
}

TEST_F(PrequelTest, TheVariableComesFirstAndAnEmptyOneIsIgnored) {
  WriteFile(dir_ / "elsewhere" / "mine.bin", body_);  // any name: the variable names the file
  WriteFile(dir_ / "roms" / "vostrel.sfc", body_);
  setenv("TND_VRL_ROM", (dir_ / "elsewhere" / "mine.bin").c_str(), 1);
  ASSERT_NE(VrlRom(), nullptr);
  EXPECT_STREQ(VrlRomPath(), (dir_ / "elsewhere" / "mine.bin").c_str());

  vrl::reset_for_tests();
  setenv("TND_VRL_ROM", "", 1);
  ASSERT_NE(VrlRom(), nullptr);
  EXPECT_STREQ(VrlRomPath(), (dir_.string() + "/roms/vostrel.sfc").c_str());
}

TEST_F(PrequelTest, SearchOrderSkipsRefusedFilesAndMixedCaseNames) {
  // The executable's folder and its "roms" come before the working folder
  // and its "roms"; a damaged copy and a mixed-case name are passed over.
  std::vector<uint8_t> damaged = body_;
  damaged[100] ^= 0x40;
  WriteFile(dir_ / "bin" / "vostrel.sfc", damaged);
  WriteFile(dir_ / "bin" / "roms" / "vostrel.Sfc", body_);
  WriteFile(dir_ / "bin" / "roms" / "tiny.sfc", std::vector<uint8_t>(1000, 0));
  WriteFile(dir_ / "roms" / "later.sfc", body_);
  WriteFile(dir_ / "VOSTREL.SFC", body_);
  std::filesystem::create_directories(dir_ / "folder.sfc");
  ASSERT_NE(VrlRom(), nullptr);
  EXPECT_STREQ(VrlRomPath(), (dir_.string() + "/VOSTREL.SFC").c_str());
}

// A pipe named like a dump (in a folder, or named by the variable) is passed
// over instead of waiting for a writer.
TEST_F(PrequelTest, APipeNamedLikeADumpIsPassedOver) {
  ASSERT_EQ(mkfifo((dir_ / "pipe.sfc").c_str(), 0600), 0);
  WriteFile(dir_ / "roms" / "vostrel.sfc", body_);
  setenv("TND_VRL_ROM", (dir_ / "pipe.sfc").c_str(), 1);
  ASSERT_NE(VrlRom(), nullptr);
  EXPECT_STREQ(VrlRomPath(), (dir_.string() + "/roms/vostrel.sfc").c_str());
  EXPECT_TRUE(VrlRomLoad((dir_ / "pipe.sfc").c_str()));  // held already: nothing is opened
}

TEST_F(PrequelTest, TheRememberedGameRomsFolderIsSearchedLast) {
  WriteFile(dir_ / "games" / "vrl.smc", WithHeader(body_));
  WriteFile(dir_ / "games" / "tindral.sfc", std::vector<uint8_t>(64, 1));
  const std::string line = (dir_ / "games" / "tindral.sfc").string() + "\n";
  WriteFile(dir_ / "bin" / "rom.cfg", std::vector<uint8_t>(line.begin(), line.end()));
  ASSERT_NE(VrlRom(), nullptr);
  EXPECT_STREQ(VrlRomPath(), (dir_.string() + "/games/vrl.smc").c_str());
}

TEST_F(PrequelTest, AFailedSearchIsNotRepeatedButAnExplicitFileStillLoads) {
  EXPECT_EQ(VrlRom(), nullptr);
  WriteFile(dir_ / "vostrel.sfc", body_);
  EXPECT_EQ(VrlRom(), nullptr);  // the run searched once
  EXPECT_EQ(VrlRomPath(), nullptr);
  EXPECT_FALSE(VrlRomLoad(""));
  EXPECT_FALSE(VrlRomLoad(nullptr));
  EXPECT_FALSE(VrlRomLoad((dir_ / "missing.sfc").c_str()));
  EXPECT_TRUE(VrlRomLoad((dir_ / "vostrel.sfc").c_str()));
  EXPECT_NE(VrlRom(), nullptr);
  EXPECT_TRUE(VrlRomLoad("/nonexistent"));  // held already
}

class DravKings : public PrequelTest {
 protected:
  void SetUp() override {
    PrequelTest::SetUp();
    register_drav_kings();
  }
  void TearDown() override {
    mods_.run_resets();
    PrequelTest::TearDown();
  }
  kit::ModRegistryProbe mods_;
};

TEST_F(DravKings, ReadinessIsReportedOnceAndFollowsTheActivation) {
  EXPECT_TRUE(mods_.has_plugin("tindral.drav-kings.characters"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(DravKingsReady());  // not wanted: no search, no report
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  mods_.activate({"tindral.drav-kings.characters"});
  EXPECT_TRUE(DravKingsWanted());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(DravKingsReady());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[drav-kings] no verified Vostrel image found; select it for Drav Kings on the launcher's Mods page\n");
  WriteFile(dir_ / "vostrel.sfc", body_);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(DravKingsReady());  // no second search in this run, and no second line
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  mods_.run_resets();
  EXPECT_FALSE(DravKingsWanted());
  EXPECT_FALSE(DravKingsReady());
}

TEST_F(DravKings, AFoundImageIsNamedInTheReport) {
  WriteFile(dir_ / "roms" / "v.sfc", body_);
  mods_.activate({"tindral.drav-kings.characters"});
  testing::internal::CaptureStderr();
  EXPECT_TRUE(DravKingsReady());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[drav-kings] Vostrel image: " + dir_.string() + "/roms/v.sfc\n");
}

}  // namespace

namespace {

// The player's own Vostrel dump (opt-in): the digest this build was
// configured with, or TND_VRL_SHA256, accepts it and the art decodes.
TEST(PrequelRealDump, TheConfiguredDigestAcceptsThePlayersDump) {
  const char *path = std::getenv("TND_TEST_VRL_ROM");
  if (!path || !*path) GTEST_SKIP() << "TND_TEST_VRL_ROM does not name a dump";
  vrl::reset_for_tests();
  ASSERT_TRUE(VrlRomLoad(path)) << "not accepted: is the build's TINDRAL_VRL_SHA256 (or TND_VRL_SHA256) its digest?";
  uint8_t picture[32 * 32];
  EXPECT_TRUE(VrlFrame(0, 0, picture));
  EXPECT_TRUE(VrlPortrait(5, picture));
  uint8_t block[256];
  EXPECT_TRUE(VrlFireBlock(0, block));
  vrl::reset_for_tests();
}

}  // namespace
