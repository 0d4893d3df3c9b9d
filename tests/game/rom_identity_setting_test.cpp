/*
 * Checks how the expected SHA-256 and CRC-32 of a ROM are read from text and which source supplies
 * them. The parser is run on strings in memory, one table row at a time. The resolver is run on
 * real files in a scratch directory that stands in for the program's folder, and on environment
 * variables. Those variables and the executable path belong to the whole process, so the fixture
 * resets them around each test.
 */
#include "game/glue/rom_identity_setting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "host/base/paths.h"

namespace {

namespace fs = std::filesystem;

const std::string kSha(64, 'a');
// The same digest as kSha in the other case: fed in as kShaUpper, it must come out equal to kSha.
const std::string kShaUpper(64, 'A');

TEST(IdentityText, ParsesAndRefusesWithTheReason) {
  struct Case {
    const char *what;
    std::string text;
    bool ok;
    const char *error_part;
  };
  const Case cases[] = {
      {"both, comments, CRLF, case", "# packaged identity\r\nSHA256 = " + kShaUpper + "\r\ncrc32=cbf43926 # note\r\n",
       true, ""},
      {"crc missing", "sha256 = " + kSha + "\n", false, "the CRC-32 is missing"},
      {"sha missing", "crc32 = CBF43926\n", false, "the SHA-256 is missing"},
      {"empty text", "", false, "the SHA-256 is missing"},
      {"short sha", "sha256 = abc\ncrc32 = CBF43926\n", false, "64 hexadecimal digits"},
      {"sha not hex", "sha256 = " + std::string(63, 'a') + "g\ncrc32 = CBF43926\n", false, "64 hexadecimal"},
      {"crc too long", "sha256 = " + kSha + "\ncrc32 = CBF439260\n", false, "8 hexadecimal digits"},
      {"value with a blank", "sha256 = " + kSha + "\ncrc32 = CBF4 3926\n", false, "8 hexadecimal digits"},
      {"unknown key", "sha1 = 00\n", false, "line 1: unknown key \"sha1\""},
      {"twice", "crc32 = CBF43926\ncrc32 = CBF43926\n", false, "line 2: crc32 is given twice"},
      {"no equals", "\n\nsha256 " + kSha + "\n", false, "line 3 is not \"key = value\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.text;
    // The buffers hold 64 and 8 digits plus the terminator. They start as "x", so a success that
    // left them unwritten would fail the comparisons below.
    char sha[65] = "x", crc[9] = "x", error[256] = "";
    EXPECT_EQ(TindralParseIdentityText(text.data(), sha, crc, error, sizeof error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(std::string(sha), kSha);  // stored lower case
      EXPECT_STREQ(crc, "CBF43926");      // stored upper case
    } else {
      EXPECT_NE(std::string(error).find(c.error_part), std::string::npos) << error;
    }
  }
}

class IdentitySetting : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TND_ROM_SHA256");
    unsetenv("TND_ROM_CRC32");
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::path(::testing::TempDir()) / ("identity_setting_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    // Only the bin directory is created, not the executable: the path just has to say where the
    // identity file is looked for.
    quillon_paths_set_exe_path_override((dir_ / "bin" / "TindralRecomp").c_str());
  }
  void TearDown() override {
    // The precedence test ends with TND_ROM_SHA256 still set, and a failed ASSERT can leave both
    // set.
    unsetenv("TND_ROM_SHA256");
    unsetenv("TND_ROM_CRC32");
    quillon_paths_set_exe_path_override(nullptr);
    fs::remove_all(dir_);
  }
  // Binary mode keeps line ends and control bytes as given. The temporary stream closes at the end
  // of the statement, so the text is written out before the resolver reads it.
  void WriteFile(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }
  fs::path dir_;
};

// The steps build on each other: the identity file stays in place to the end, and one result is
// reused, so values left from an earlier call would show.
TEST_F(IdentitySetting, BuiltInThenEnvironmentThenFile) {
  const SnesRomIdentity none{"", nullptr, 0, "Tindral", nullptr};
  TindralIdentitySetting s;
  // Nothing supplied: no identity and no error.
  EXPECT_FALSE(TindralResolveIdentitySetting(&none, &s));
  EXPECT_EQ(s.source, TindralIdentitySource::kNone);
  EXPECT_STREQ(s.error, "");

  // The file beside the executable.
  WriteFile(dir_ / "bin" / kTindralIdentityFileName, "sha256 = " + kShaUpper + "\ncrc32 = 0badf00d\n");
  ASSERT_TRUE(TindralResolveIdentitySetting(&none, &s)) << s.error;
  EXPECT_EQ(s.source, TindralIdentitySource::kFile);
  EXPECT_EQ(std::string(s.sha256_hex), kSha);
  EXPECT_STREQ(s.crc32_hex, "0BADF00D");
  EXPECT_EQ(fs::path(s.origin), dir_ / "bin" / kTindralIdentityFileName);

  // The environment goes before the file.
  const std::string other(64, 'b');
  setenv("TND_ROM_SHA256", other.c_str(), 1);
  setenv("TND_ROM_CRC32", "12345678", 1);
  ASSERT_TRUE(TindralResolveIdentitySetting(&none, &s)) << s.error;
  EXPECT_EQ(s.source, TindralIdentitySource::kEnvironment);
  EXPECT_EQ(std::string(s.sha256_hex), other);
  EXPECT_STREQ(s.crc32_hex, "12345678");

  // Half an identity in the environment is refused, not completed from the file.
  unsetenv("TND_ROM_CRC32");
  EXPECT_FALSE(TindralResolveIdentitySetting(&none, &s));
  EXPECT_EQ(s.source, TindralIdentitySource::kNone);
  // The previous call stored 64 digits of 'b' here, so a refusal must clear them.
  EXPECT_STREQ(s.sha256_hex, "");
  EXPECT_NE(std::string(s.error).find("the CRC-32 is missing"), std::string::npos) << s.error;

  // A build that carries its own digest keeps it, with the CRC-32 of its entry.
  const std::string own(64, 'c');
  const SnesRomRevision revs[] = {{"Tindral", own.c_str(), nullptr, "AABBCCDD", nullptr}};
  const SnesRomIdentity built{own.c_str(), revs, 1, "Tindral", nullptr};
  // The half identity is still in the environment and would be refused if it were consulted, so
  // success shows that the built-in digest is taken first.
  ASSERT_TRUE(TindralResolveIdentitySetting(&built, &s));
  EXPECT_EQ(s.source, TindralIdentitySource::kBuiltIn);
  EXPECT_EQ(std::string(s.sha256_hex), own);
  EXPECT_STREQ(s.crc32_hex, "AABBCCDD");
}

TEST_F(IdentitySetting, DamagedFilesAreRefusedWithTheReason) {
  const SnesRomIdentity none{"", nullptr, 0, "Tindral", nullptr};
  TindralIdentitySetting s;
  const fs::path file = dir_ / "bin" / kTindralIdentityFileName;
  WriteFile(file, "");
  EXPECT_FALSE(TindralResolveIdentitySetting(&none, &s));
  EXPECT_STREQ(s.error, "the file is empty");
  // 102,400 bytes forming a single comment line: the size is the reason given, not the missing
  // digests.
  WriteFile(file, std::string(100 * 1024, '#'));
  EXPECT_FALSE(TindralResolveIdentitySetting(&none, &s));
  EXPECT_NE(std::string(s.error).find("too large"), std::string::npos);
  // The explicit length 3 keeps the zero byte, at which a plain literal would end. The CRC-32
  // behind that byte is reported missing, although the line before it holds a valid SHA-256.
  WriteFile(file, std::string("sha256 = ") + kSha + "\n" + std::string("\0\x01\x02", 3) + "crc32 = 12345678\n");
  EXPECT_FALSE(TindralResolveIdentitySetting(&none, &s));
  EXPECT_NE(std::string(s.error).find("CRC-32 is missing"), std::string::npos) << s.error;
  EXPECT_STREQ(s.sha256_hex, "");
}

}  // namespace
