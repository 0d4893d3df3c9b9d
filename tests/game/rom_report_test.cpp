#include "game/glue/rom_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/base/paths.h"
#include "runtime/base/hashes.h"
#include "tests/support/rom_builder.h"

namespace {

namespace fs = std::filesystem;
using test_support::RomBuilder;
using test_support::RomLayout;

class RomReport : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TND_ROM_SHA256");
    unsetenv("TND_ROM_CRC32");
    dir_ = fs::path(::testing::TempDir()) / ("rom_report_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    quillon_paths_set_exe_path_override((dir_ / "TindralRecomp").c_str());
    RomBuilder b(RomLayout::kHiRom, 128 * 1024, 0x5A);
    b.header().title = "TINDRAL";
    b.header().chipset = 0x02;
    b.header().ram_size_code = 3;
    b.reset(0x8000);
    rom_ = b.build();
    uint8_t d[32];
    sha256_compute(rom_.data(), rom_.size(), d);
    hash_to_hex(d, 32, sha_);
    path_ = (dir_ / "tindral.sfc").string();
    ASSERT_TRUE(test_support::WriteFileBytes(path_, rom_));
  }
  void TearDown() override {
    quillon_paths_set_exe_path_override(nullptr);
    fs::remove_all(dir_);
  }
  // Runs the report with the given arguments; returns the exit status and its text.
  // A file's SHA-256 in hexadecimal, as an identity names it.
  static std::string Sha256Hex(const std::vector<uint8_t> &bytes) {
    uint8_t d[32];
    sha256_compute(bytes.data(), bytes.size(), d);
    char sha[65];
    hash_to_hex(d, 32, sha);
    return sha;
  }
  int Run(std::vector<std::string> args, const SnesRomIdentity *id, std::string *text) {
    std::vector<char *> argv;
    std::string prog = "TindralRecomp";
    argv.push_back(prog.data());
    for (auto &a : args) argv.push_back(a.data());
    FILE *out = std::tmpfile();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = TindralRomReport(int(argv.size()), argv.data(), id, out);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    std::rewind(out);
    text->clear();
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, out)) text->append(buf, n);
    std::fclose(out);
    return rc;
  }
  fs::path dir_;
  std::vector<uint8_t> rom_;
  char sha_[65];
  std::string path_;
};

TEST_F(RomReport, VerifiedRomReportsItsBoard) {
  SnesRomIdentity id{sha_, nullptr, 0, "Tindral", nullptr};
  std::string text;
  EXPECT_EQ(Run({path_}, &id, &text), 0);
  EXPECT_NE(text.find("Verdict: ROM verified\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Board: HiROM\nROM in its header: 128 KiB\nROM in the file: 128 KiB\nBattery RAM: 8 KiB\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("To play it, start the program with the ROM and without --check-rom.\n"), std::string::npos);
  // The choice is remembered: without arguments rom.cfg brings it back.
  EXPECT_EQ(Run({}, &id, &text), 0);
  EXPECT_NE(text.find("ROM: " + path_ + "\n"), std::string::npos) << text;
}

TEST_F(RomReport, UnverifiedRomsFail) {
  SnesRomIdentity id{"00", nullptr, 0, "Tindral", nullptr};
  std::string text;
  EXPECT_EQ(Run({path_}, &id, &text), 1);
  EXPECT_NE(text.find("Verdict: ROM not recognized\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Board: HiROM"), std::string::npos);
  // This build's own identity knows no digest yet: nothing verifies.
  EXPECT_EQ(Run({path_}, nullptr, &text), 1);
  EXPECT_NE(text.find("Verdict: not verified."), std::string::npos) << text;
  EXPECT_NE(text.find("SHA-256: " + std::string(sha_) + "  CRC-32: "), std::string::npos) << text;
  // A path that does not exist.
  EXPECT_EQ(Run({(dir_ / "none.sfc").string()}, &id, &text), 1);
  EXPECT_NE(text.find("Verdict: ROM unreadable\nThis file could not be read."), std::string::npos) << text;
  // Nothing given and nothing remembered (and no picker).
  fs::remove(dir_ / "rom.cfg");
  EXPECT_EQ(Run({}, &id, &text), 1);
  EXPECT_NE(text.find("No ROM chosen."), std::string::npos) << text;
}

// The ROM size the header declares against the file's, said for every file
// the loader takes; a dump that holds half of it or less is refused (and the
// check fails even when a digest names that very file), one that holds more
// plays with a warning.
TEST_F(RomReport, TheHeadersRomSizeIsHeldAgainstTheFile) {
  struct Case {
    const char *what;
    size_t image, cut;  // the image built, then the bytes of it written
    int size_code;      // 1,024 << code in the header
    int rc;
    std::vector<std::string> parts;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"cut to 100,000 of 512 KiB", 512 * 1024, 100000, 9, 1,
       {"Board: none. It is cut short: its header declares a ROM of 512 KiB, and the file holds only 100,000 "
        "bytes of it (a partial or damaged dump).\n",
        "ROM in its header: 512 KiB\nROM in the file: 100,000 bytes\n",
        "This file cannot be played; choose another dump.\n"},
       {"To play it"}},
      {"exactly half of what the header declares", 256 * 1024, 128 * 1024, 8, 1,
       {"Board: none. It is cut short: its header declares a ROM of 256 KiB, and the file holds only 128 KiB of it"},
       {"To play it"}},
      // 12 Mbit of chips under a 16 Mbit size byte, as such cartridges are made.
      {"1.5 MiB under a 2 MiB header", 1536 * 1024, 1536 * 1024, 11, 0,
       {"Board: HiROM\nROM in its header: 2 MiB\nROM in the file: 1,536 KiB\n", "To play it"},
       {"Warning:"}},
      {"more than the header declares", 512 * 1024, 512 * 1024, 8, 0,
       {"ROM in its header: 256 KiB\nROM in the file: 512 KiB\nWarning: Its header declares a ROM of 256 KiB, and "
        "the file holds more: 512 KiB (an overdump, or a ROM that was enlarged without its header being changed).\n",
        "To play it"},
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RomBuilder b(RomLayout::kHiRom, c.image, 0x5A);
    b.header().title = "TINDRAL";
    b.header().rom_size_code = c.size_code;
    b.reset(0x8000);
    std::vector<uint8_t> rom = b.build();
    rom.resize(c.cut);
    ASSERT_TRUE(test_support::WriteFileBytes(path_, rom));
    // The file's own digest: only the board and the sizes can fail it.
    const std::string sha = Sha256Hex(rom);
    SnesRomIdentity id{sha.c_str(), nullptr, 0, "Tindral", nullptr};
    std::string text;
    EXPECT_EQ(Run({path_}, &id, &text), c.rc) << text;
    EXPECT_NE(text.find("Verdict: ROM verified\n"), std::string::npos) << text;
    for (const auto &part : c.parts) EXPECT_NE(text.find(part), std::string::npos) << part << "\n---\n" << text;
    for (const auto &part : c.absent) EXPECT_EQ(text.find(part), std::string::npos) << part << "\n---\n" << text;
  }
}

// A file the header check refuses fails the check, also when a digest names it.
TEST_F(RomReport, ARefusedFileFailsTheCheckAndIsNotOfferedToPlay) {
  const std::vector<uint8_t> noise = test_support::NoiseBytes(64 * 1024, 2463534242u);
  ASSERT_TRUE(test_support::WriteFileBytes(path_, noise));
  const std::string sha = Sha256Hex(noise);
  SnesRomIdentity id{sha.c_str(), nullptr, 0, "Tindral", nullptr};
  std::string text;
  EXPECT_EQ(Run({path_}, &id, &text), 1) << text;
  EXPECT_NE(text.find("Board: none. No cartridge header was found in it"), std::string::npos) << text;
  EXPECT_NE(text.find("This file cannot be played; choose another dump.\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("To play it"), std::string::npos) << text;
  EXPECT_EQ(text.find("ROM in its header"), std::string::npos) << "no header, no size: " << text;
}

// Without a digest of its own the build takes the one the player or packager
// supplies, beside the program or in the environment.
TEST_F(RomReport, SuppliedIdentityVerifies) {
  unsetenv("TND_ROM_SHA256");
  unsetenv("TND_ROM_CRC32");
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", crc32_compute(rom_.data(), rom_.size()));
  const SnesRomIdentity none{"", nullptr, 0, "Tindral", nullptr};
  const fs::path file = dir_ / "rom_identity.txt";
  std::string text;
  struct Case {
    const char *what;
    std::string file_text;
    int rc;
    std::vector<std::string> parts;
  };
  const std::string other(64, '0');
  const Case cases[] = {
      {"matching", "sha256 = " + std::string(sha_) + "\ncrc32 = " + crc + "\n", 0,
       {"Identity: SHA-256 " + std::string(sha_) + ", CRC-32 " + crc + " (from " + file.string() + ")\n",
        "Verdict: ROM verified\n", "Board: HiROM"}},
      {"another dump", "sha256 = " + other + "\ncrc32 = " + crc + "\n", 1,
       {"Verdict: ROM not recognized\n", "Tindral needs the original ROM (SHA-256 " + other + ")."}},
      {"digests that contradict each other", "sha256 = " + std::string(sha_) + "\ncrc32 = 00000000\n", 1,
       {"Verdict: not verified. The SHA-256 matches but the CRC-32 is " + std::string(crc) + ", not 00000000"}},
      {"damaged file", "sha256 = " + std::string(sha_) + "\n", 1,
       {"Identity setting refused (" + file.string() + "): needs both", "Verdict: not verified."}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(test_support::WriteFileBytes(file.string(), std::vector<uint8_t>(c.file_text.begin(), c.file_text.end())));
    EXPECT_EQ(Run({path_}, &none, &text), c.rc);
    for (const auto &part : c.parts) EXPECT_NE(text.find(part), std::string::npos) << part << "\n---\n" << text;
  }
  // The environment goes before the file.
  setenv("TND_ROM_SHA256", sha_, 1);
  setenv("TND_ROM_CRC32", crc, 1);
  EXPECT_EQ(Run({path_}, &none, &text), 0);
  EXPECT_NE(text.find("(from TND_ROM_SHA256 and TND_ROM_CRC32)"), std::string::npos) << text;
  unsetenv("TND_ROM_SHA256");
  unsetenv("TND_ROM_CRC32");
}

}  // namespace
