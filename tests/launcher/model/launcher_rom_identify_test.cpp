/*
 * Checks how the launcher model identifies a chosen ROM file: its digests, verdict, headline,
 * message and report. The fixture writes one 64 KiB image both bare and with a 512-byte header,
 * and computes the reference digests from the bare bytes. A test first fills in the config with
 * expected digests, catalog entries or a naming callback, then calls Identify, which starts the
 * model afresh and loads a path. Results are read from the model, so whatever the config points to
 * has to stay alive through that call. The last tests cover output cut to small buffers and a
 * subchannel file chosen without a disc.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "launcher/model/launcher_model.h"
#include "launcher/launcher_text.h"
#include "tests/launcher/launcher_fixture.h"
#include "runtime/base/hashes.h"
#include "tests/support/rom_builder.h"

namespace {

using launcher_test::WriteBytes;
using launcher_test::WriteFile;
using test_support::RomBuilder;
using test_support::RomLayout;

constexpr const char *kNote =
    "Headered (.smc) and headerless (.sfc) copies of the right dump both work; renaming a file does not change "
    "which dump it is.";

// Takes at most 32 bytes: a SHA-256 becomes 64 digits, and with the terminator that fills the
// 65-byte buffer exactly.
std::string Hex(const uint8_t *d, size_t n) {
  char out[65];
  hash_to_hex(d, n, out);
  return out;
}

class RomIdentifyTest : public launcher_test::WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    RomBuilder builder(RomLayout::kLoRom, 0x10000, 0x5A);
    builder.reset(0x8000);
    bare_ = builder.build(false);
    headered_ = builder.build(true);
    // Guards the premise of the header tests: the two files differ in size by exactly the 512
    // bytes that identification has to skip.
    ASSERT_EQ(headered_.size(), bare_.size() + 512);
    WriteBytes(Path("game.sfc"), bare_);
    WriteBytes(Path("game.smc"), headered_);
    // All reference digests come from the bare image, so a headered file can match them only if
    // its header is left out of the hash.
    sha256_compute(bare_.data(), bare_.size(), sha256_);
    uint8_t sha1[20];
    snes_sha1_compute(bare_.data(), bare_.size(), sha1);
    sha1_hex_ = Hex(sha1, 20);
    sha256_hex_ = Hex(sha256_, 32);
    char crc[9];
    crc_ = crc32_compute(bare_.data(), bare_.size());
    std::snprintf(crc, sizeof crc, "%08X", crc_);
    crc_hex_ = crc;

    config_.title = "Tindral";
    config_.console_name = "SUPER NINTENDO";
    config_.rom_note = kNote;
    model_ = std::make_unique<LauncherModel>();
  }
  // Identifies `path` under the current config.
  LauncherModel &Identify(const std::string &path) {
    // Initializing again on each call drops the previous verdict and picks up config edits made
    // since. The returned reference is to the one shared model, so a reference from an earlier
    // call shows the new result too.
    launcher_model_init(model_.get(), nullptr, &config_, nullptr);
    launcher_model_set_rom(model_.get(), path.c_str());
    return *model_;
  }
  std::string Headline() {
    char buf[128];
    launcher_model_rom_headline(model_.get(), buf, sizeof buf);
    return buf;
  }
  // Sets the expected digests, each right or wrong by a small change: one flipped bit in the CRC,
  // or an inverted last byte in the SHA-256. Call it before Identify, which hands the config to
  // the model. The config points at expected_, so the array is a fixture member rather than a
  // local.
  void GiveIdentity(bool crc_right, bool sha_right) {
    config_.rom_crc32 = crc_right ? crc_ : crc_ ^ 1;
    config_.rom_crc32_given = 1;
    std::memcpy(expected_[0], sha256_, 32);
    if (!sha_right) expected_[0][31] ^= 0xFF;
    config_.rom_sha256 = expected_;
    config_.rom_sha256_count = 1;
  }

  std::vector<uint8_t> bare_, headered_;
  uint8_t sha256_[32];
  uint8_t expected_[1][32];
  std::string sha256_hex_, sha1_hex_, crc_hex_;
  uint32_t crc_ = 0;
  // Zeroed, so a test that skips GiveIdentity runs with no expected digest and no catalog.
  RecompLauncherCConfig config_{};
  std::unique_ptr<LauncherModel> model_;
};

TEST_F(RomIdentifyTest, HeaderedAndHeaderlessCopiesGiveTheSameDigestsAndBothVerify) {
  GiveIdentity(true, true);
  for (const char *name : {"game.sfc", "game.smc"}) {
    LauncherModel &m = Identify(Path(name));
    SCOPED_TRACE(name);
    EXPECT_EQ(m.rom_sha256_hex, sha256_hex_);
    EXPECT_EQ(m.rom_sha1_hex, sha1_hex_);
    EXPECT_EQ(m.rom_crc32_hex, crc_hex_);
    EXPECT_EQ(m.rom_verdict, kRomVerdictVerified);
    EXPECT_TRUE(m.rom_crc32_matched && m.rom_sha256_matched);
    EXPECT_EQ(Headline(), "ROM verified");
    EXPECT_EQ(launcher_model_rom_verified(&m), 1);
    EXPECT_STREQ(m.rom_message, "");
  }
  // The loop ended on the headered copy, so the model still describes that one.
  EXPECT_STREQ(model_->rom_name, "game.smc");
  // The image is 65,536 bytes, or 0.0625 MB and half a megabit, which this text shows as 0.06 and
  // 0. The extra 512 bytes of the headered copy would not change the two decimals.
  EXPECT_STREQ(model_->rom_size_text, "0.06 MB (0 Mbit)");
}

TEST_F(RomIdentifyTest, CrcAloneIsNotEnoughUnlessTheCatalogAcceptsTheDump) {
  // With a SHA-256 in the config, a matching CRC32 does not outweigh a SHA-256 that differs: the
  // file counts as unknown, not as verified.
  GiveIdentity(true, false);
  LauncherModel &m = Identify(Path("game.sfc"));
  EXPECT_TRUE(m.rom_crc32_matched);
  EXPECT_FALSE(m.rom_sha256_matched);
  EXPECT_EQ(m.rom_verdict, kRomVerdictUnknown);
  EXPECT_EQ(Headline(), "ROM not recognized");
  // Without a catalog there is no dump name to ask for, so the message falls back to this generic
  // wording with the expected SHA-256.
  std::string need = "the ROM it was built from (SHA-256 " + Hex(expected_[0], 32) + ")";
  EXPECT_EQ(std::string(m.rom_message),
            "This file matches no known dump: it may be another revision or region, a hack, a translation or a bad "
            "dump. Tindral needs " + need + ". " + kNote);
  char report[2048];
  int n = launcher_model_rom_report(&m, report, sizeof report);
  std::string want = "Tindral: ROM not recognized\nFile: " + Path("game.sfc") + "\nSHA-256: " + sha256_hex_ +
                     "\nSHA-1: " + sha1_hex_ + "\nCRC32: " + crc_hex_ + "\nRequired: " + need + "\n" +
                     m.rom_message + "\n";
  EXPECT_EQ(report, want);
  // The return value is the text length without the terminator.
  EXPECT_EQ(n, int(want.size()));

  const std::string crc_text = crc_hex_;
  // This entry gives a CRC32 and no other digest, and is marked accepted. That is enough to verify
  // the file although the SHA-256 in the config still differs. The headered copy is used, so
  // catalog matching also has to ignore the header.
  RomCatalogEntry catalog[] = {{"Tindral (Europe)", "", "", crc_text.c_str(), 1, nullptr}};
  config_.rom_catalog = catalog;
  config_.rom_catalog_count = 1;
  LauncherModel &again = Identify(Path("game.smc"));
  EXPECT_EQ(again.rom_verdict, kRomVerdictVerified);
  EXPECT_STREQ(again.rom_identified_as, "Tindral (Europe)");
}

TEST_F(RomIdentifyTest, CatalogBestMatchPrefersAnAcceptedEntry) {
  GiveIdentity(false, false);
  const std::string lower_sha1 = sha1_hex_;
  std::string upper_sha1 = sha1_hex_;
  for (char &c : upper_sha1) c = char(std::toupper(static_cast<unsigned char>(c)));
  // The file matches the first entry by SHA-1 and the third by SHA-256, neither of them accepted.
  // The second fails on its CRC32 and the fourth has another CRC32, so no accepted entry matches
  // and the first match names the file.
  RomCatalogEntry catalog[] = {
      {"Tindral (Beta)", "", lower_sha1.c_str(), "", 0, "The beta dump crashes in the second world."},
      {"Tindral (Japan)", "", upper_sha1.c_str(), "DEADBEEF", 1, nullptr},  // a present digest differs: ruled out
      {"Tindral (USA)", sha256_hex_.c_str(), "", "", 0, nullptr},
      {"Tindral (USA) [good]", "", "", "00000000", 1, nullptr},
  };
  config_.rom_catalog = catalog;
  config_.rom_catalog_count = 4;
  LauncherModel &m = Identify(Path("game.sfc"));
  EXPECT_EQ(m.rom_verdict, kRomVerdictWrong);
  EXPECT_STREQ(m.rom_identified_as, "Tindral (Beta)");  // first match; no later accepted match
  EXPECT_EQ(Headline(), "Wrong ROM");
  // The message names the dump found, lists the accepted entries as alternatives, then adds the
  // matched entry's own note before the general one. An entry with several digests is listed with
  // its SHA-1 ahead of its CRC32.
  EXPECT_EQ(std::string(m.rom_message),
            "This is Tindral (Beta). Tindral needs Tindral (Japan) (SHA-1 " + upper_sha1 +
                ") or Tindral (USA) [good] (CRC32 00000000). The beta dump crashes in the second world. " + kNote);
  char report[2048];
  launcher_model_rom_report(&m, report, sizeof report);
  EXPECT_NE(std::string(report).find("\nIdentified as: Tindral (Beta)\n"), std::string::npos);

  // A later accepted match replaces a first one that is not accepted.
  catalog[1].dump_crc32 = "";
  // The config still points at the edited array, so a new Identify sees the change. The second
  // entry now matches on its upper-case SHA-1 alone, which also shows that digest text is compared
  // without regard to case.
  LauncherModel &again = Identify(Path("game.sfc"));
  EXPECT_EQ(again.rom_verdict, kRomVerdictVerified);
  EXPECT_STREQ(again.rom_identified_as, "Tindral (Japan)");
}

TEST_F(RomIdentifyTest, ArchivesAreNamedEvenWithoutAnIdentity) {
  struct Case {
    std::vector<uint8_t> head;
    const char *kind;
  };
  const Case cases[] = {
      {{'P', 'K', 3, 4, 0, 0}, "ZIP"},
      {{'P', 'K', 7, 8}, "ZIP"},
      {{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0}, "7-Zip"},
      {{'R', 'a', 'r', '!', 0x1A, 0x07, 0}, "RAR"},
      {{0x1F, 0x8B, 8}, "gzip"},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> file = c.head;
    // The filler makes each file the same size, and the name stays rom.zip even for the RAR and
    // gzip cases, so the kind can come only from the leading bytes.
    file.resize(4000, 0x11);
    WriteBytes(Path("rom.zip"), file);
    LauncherModel &m = Identify(Path("rom.zip"));
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(m.rom_verdict, kRomVerdictArchive);
    EXPECT_EQ(Headline(), "Archive, not a ROM");
    EXPECT_EQ(std::string(m.rom_message), std::string("This is a ") + c.kind +
                                              " archive, not a ROM. Extract it first, then select the ROM file that "
                                              "was inside.");
  }
  // "PK" with other bytes is no archive: with nothing to compare, just not verified.
  WriteBytes(Path("pk.sfc"), {'P', 'K', 1, 2, 9, 9});
  LauncherModel &m = Identify(Path("pk.sfc"));
  // Not verified means there was nothing to compare with; unknown, as in the tests above, means
  // that the comparison failed.
  EXPECT_EQ(m.rom_verdict, kRomVerdictNotVerified);
  EXPECT_STREQ(m.rom_message, "");
  EXPECT_EQ(Headline(), "ROM not verified");
}

TEST_F(RomIdentifyTest, UnreadableFilesKeepTheirPath) {
  WriteFile(Path("empty.sfc"), "");
  LauncherModel &m = Identify(Path("empty.sfc"));
  EXPECT_EQ(m.rom_verdict, kRomVerdictUnreadable);
  EXPECT_STREQ(m.rom_message, "This file is empty.");
  EXPECT_STREQ(m.rom_size_text, "--");
  EXPECT_EQ(Headline(), "ROM unreadable");
  EXPECT_EQ(std::string(m.rom_path), Path("empty.sfc"));

  Identify(Path("nowhere.sfc"));
  EXPECT_STREQ(model_->rom_message, "This file could not be opened. It may have been moved or deleted.");

  // Larger than the cartridge loader takes (16 MiB plus a copier header): not read at all.
  {
    FILE *f = std::fopen(Path("huge.sfc").c_str(), "wb");
    ASSERT_TRUE(f);
    // Seeking and then writing one byte gives 16 MiB + 512 + 1 = 16,777,729 bytes, one more than
    // the limit, without writing the whole content.
    std::fseek(f, long(16 * 1024 * 1024 + 512), SEEK_SET);
    std::fputc(0, f);
    std::fclose(f);
  }
  Identify(Path("huge.sfc"));
  EXPECT_EQ(model_->rom_verdict, kRomVerdictUnreadable);
  EXPECT_STREQ(model_->rom_message, "This file is too large to be a ROM (more than 16 MiB).");
  // An empty digest shows that the content was not hashed.
  EXPECT_STREQ(model_->rom_sha256_hex, "");
  {
    // Opening with "r+b" keeps the length, so the file is still too large. The archive verdict
    // then shows that the leading bytes are looked at even when the size rules out loading.
    FILE *f = std::fopen(Path("huge.sfc").c_str(), "r+b");
    std::fwrite("PK\3\4", 1, 4, f);
    std::fclose(f);
  }
  Identify(Path("huge.sfc"));
  EXPECT_EQ(model_->rom_verdict, kRomVerdictArchive);

  // No file at all.
  Identify("");
  EXPECT_EQ(model_->rom_verdict, kRomVerdictNone);
  EXPECT_EQ(Headline(), "No ROM loaded");
  char report[256];
  launcher_model_rom_report(model_.get(), report, sizeof report);
  EXPECT_STREQ(report, "Tindral: No ROM loaded\nFile: (none)\n");
}

TEST_F(RomIdentifyTest, OnlyTheLoadersCopierHeaderRuleSkipsBytes) {
  // 1,536 bytes that are no cartridge: the size alone does not make a copier header.
  std::vector<uint8_t> odd(1536);
  for (size_t i = 0; i < odd.size(); i++) odd[i] = uint8_t(i * 7);
  WriteBytes(Path("odd.bin"), odd);
  uint8_t whole[32];
  sha256_compute(odd.data(), odd.size(), whole);
  LauncherModel &m = Identify(Path("odd.bin"));
  EXPECT_EQ(m.rom_sha256_hex, Hex(whole, 32));
}

// Stands in for the host's naming callback: it reports the size it was given through user, writes
// one sentence within out_size, and returns 1 to say that it has an answer. It reads bytes[0], so
// it needs a file that is not empty.
int Describe(void *user, const uint8_t *bytes, size_t size, char *out, size_t out_size) {
  *static_cast<size_t *>(user) = size;
  std::snprintf(out, out_size, "It looks like %s.", bytes[0] == 'X' ? "an X file" : "something");
  return 1;
}

TEST_F(RomIdentifyTest, TheHostMayNameAnUnknownFile) {
  GiveIdentity(false, false);
  // Only the SHA-256 is left to compare. The null title becomes "Unknown Game", the null note adds
  // nothing, and the callback's sentence takes the place of the usual guesses about revisions and
  // hacks.
  config_.rom_crc32_given = 0;
  config_.rom_note = nullptr;
  config_.title = nullptr;
  size_t seen = 0;
  config_.describe_rom = Describe;
  config_.describe_rom_user = &seen;
  WriteFile(Path("x.sfc"), "X marks the spot");
  LauncherModel &m = Identify(Path("x.sfc"));
  EXPECT_EQ(seen, 16u);
  EXPECT_EQ(std::string(m.rom_message), "This file matches no known dump. It looks like an X file. Unknown Game needs "
                                        "the ROM it was built from (SHA-256 " + Hex(expected_[0], 32) + ").");
}

TEST_F(RomIdentifyTest, HeadlineAndReportAreCutToTheirBuffers) {
  LauncherModel &m = Identify(Path("game.sfc"));
  char small[6];
  // As with snprintf, the return value is the full length, 16 here, even though five characters
  // and the terminator fit.
  EXPECT_EQ(launcher_model_rom_headline(&m, small, sizeof small), int(std::strlen("ROM not verified")));
  EXPECT_STREQ(small, "ROM n");
  char tiny[10];
  launcher_model_rom_report(&m, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "Tindral: ");
  // A null buffer or a zero size writes nothing and returns 0.
  EXPECT_EQ(launcher_model_rom_report(&m, nullptr, 10), 0);
  EXPECT_EQ(launcher_model_rom_report(&m, tiny, 0), 0);
  char out[8] = "";
  lm_appendf(out, sizeof out, "%s", "abc");
  // Three characters are already in the 8-byte buffer, so four of these seven fit before the
  // terminator.
  lm_appendf(out, sizeof out, "%s", "defghij");
  EXPECT_STREQ(out, "abcdefg");
  EXPECT_EQ(lm_appendf(out, sizeof out, "%s", "k"), 7);  // full: unchanged
  EXPECT_STREQ(out, "abcdefg");
}

TEST_F(RomIdentifyTest, ASubchannelFileBeforeAnyDiscKeepsTheChoice) {
  LauncherModel &m = Identify(Path("game.sfc"));
  // No file of this name is written, so the refusal rests on the extension, matched here in upper
  // case. The error goes to job_error, and the ROM chosen before stays selected.
  launcher_model_set_rom(&m, Path("track.SBI").c_str());
  EXPECT_STREQ(m.job_error, "Select a supported disc first, then select its matching SBI file.");
  EXPECT_EQ(std::string(m.rom_path), Path("game.sfc"));
  EXPECT_EQ(launcher_model_effective_rom_path(&m), std::string(Path("game.sfc")));
  EXPECT_STREQ(launcher_model_effective_rom_path(nullptr), "");
}

}  // namespace
