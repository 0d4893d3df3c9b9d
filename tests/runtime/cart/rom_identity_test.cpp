/*
 * Checks how a ROM file is identified and how the launcher settles on one. Images are built in
 * memory and their hashes computed at run time, so the table of known dumps follows from the
 * builder and no real ROM is needed. The plain tests cover the verdict, its message and the header
 * description for bytes in memory. The RomFiles fixture adds a temporary game folder, a redirected
 * executable path and a scripted picker, to follow the route from command line to rom.cfg to file
 * picker.
 */
#include "runtime/cart/rom_identity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/base/paths.h"
#include "runtime/base/hashes.h"
#include "tests/support/rom_builder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test_support::RomBuilder;
using test_support::RomLayout;
using test_support::WriteFileBytes;

// The digest is 32 bytes, so the text needs 64 digits and a NUL.
std::string Sha256Hex(const Bytes &b) {
  uint8_t d[32];
  char hex[65];
  sha256_compute(b.data(), b.size(), d);
  hash_to_hex(d, 32, hex);
  return hex;
}

// Builds the dump the tests treat as the right one. OtherRom shares its title and size and differs
// in the third constructor argument and the region, so the title cannot tell them apart and the
// hash has to.
Bytes GoodRom() {
  RomBuilder b(RomLayout::kHiRom, 128 * 1024, 0x11);
  b.header().title = "TINDRAL";
  b.header().region = 1;
  b.reset(0x8000);
  return b.build();
}
Bytes OtherRom() {
  RomBuilder b(RomLayout::kHiRom, 128 * 1024, 0x22);
  b.header().title = "TINDRAL";
  b.header().region = 0;
  b.reset(0x8000);
  return b.build();
}

// Known dumps of the test game; the first is the one the program needs.
struct Table {
  std::string good = Sha256Hex(GoodRom());
  std::string other = Sha256Hex(OtherRom());
  std::string upper_good;
  // Holds pointers into good and other, so those strings must not change after construction, and a
  // copied Table would still point into its source.
  std::vector<SnesRomRevision> revs;
  Table() {
    upper_good = good;
    for (char &c : upper_good) c = char(toupper(c));
    revs = {{"Tindral (North America)", good.c_str(), nullptr, nullptr, nullptr},
            {"Tindral (Japan)", other.c_str(), nullptr, nullptr, "The Japanese release is not supported."}};
  }
};

// Passes the needed hash in upper case while the table holds lower case, so a verdict of verified
// also shows that the comparison ignores case.
int32_t Check(const Bytes &img, const Table &t, const char *game, char *msg, size_t n, SnesRomIdentityReport *rep,
              const char *hint = nullptr) {
  return snes_rom_identity_check_image(img.data(), img.size(), t.revs.data(), int(t.revs.size()), t.upper_good.c_str(),
                                       game, hint, rep, msg, n);
}

TEST(RomIdentity, Verdicts) {
  Table t;
  char msg[1536];
  SnesRomIdentityReport rep;
  const Bytes good = GoodRom();

  EXPECT_EQ(Check(good, t, "Tindral", msg, sizeof msg, &rep), kRomVerified);
  EXPECT_EQ(rep.kind, kRomVerified);
  EXPECT_EQ(rep.revision_index, 0);
  EXPECT_EQ(std::string(rep.sha256_hex), t.good);
  EXPECT_EQ(std::strlen(rep.sha1_hex), 40u);
  char crc[9];
  // Rebuilds the expected text from the computed CRC: eight upper-case digits, padded with zeros.
  std::snprintf(crc, sizeof crc, "%08X", crc32_compute(good.data(), good.size()));
  EXPECT_STREQ(rep.crc32_hex, crc);
  EXPECT_STREQ(msg, "");

  // Behind a copier header: the same identity.
  RomBuilder b(RomLayout::kHiRom, 128 * 1024, 0x11);
  b.header().title = "TINDRAL";
  b.reset(0x8000);
  Bytes copier = b.build(true);
  EXPECT_EQ(Check(copier, t, "Tindral", msg, sizeof msg, &rep), kRomVerified);
  EXPECT_EQ(std::string(rep.sha256_hex), t.good);

  // The messages repeat the needed hash in the case the caller gave it.
  const std::string req = "Tindral (North America) (SHA-256 " + t.upper_good + ")";
  // A known other dump.
  EXPECT_EQ(Check(OtherRom(), t, "Tindral", msg, sizeof msg, &rep, "Ask the forum."), kRomWrong);
  EXPECT_EQ(rep.revision_index, 1);
  EXPECT_EQ(std::string(msg), "This is Tindral (Japan). Tindral needs " + req +
                                  ". The Japanese release is not supported. Ask the forum.");
  // A null game name selects the short form, which leaves out the revision's note and the hint.
  EXPECT_EQ(Check(OtherRom(), t, nullptr, msg, sizeof msg, &rep, "Ask the forum."), kRomWrong);
  EXPECT_EQ(std::string(msg), "Wrong ROM: this is Tindral (Japan). Select " + req + ".");

  // No known dump, with a header: the description comes first.
  RomBuilder u(RomLayout::kLoRom, 64 * 1024, 0x33);
  // Quotes inside a title would blur where the quoted text in the message ends, so they come back
  // as spaces: one before HACK, giving two in a row, and the last one trimmed.
  u.header().title = "SOME \"HACK\"";
  u.header().region = 2;
  u.header().version = 1;
  u.reset(0x8000);
  Bytes unknown = u.build();
  std::string sha = Sha256Hex(unknown);
  EXPECT_EQ(Check(unknown, t, "Tindral", msg, sizeof msg, &rep), kRomNotRecognized);
  EXPECT_EQ(std::string(msg), "Its header reads \"SOME  HACK\" v1.1 (Europe). This file does not match any known dump "
                              "(its SHA-256 is " + sha + "). It may be another revision or region, a hack, a "
                              "translation or a bad dump. Tindral needs " + req + ".");
  EXPECT_EQ(Check(unknown, t, nullptr, msg, sizeof msg, &rep), kRomNotRecognized);
  EXPECT_EQ(std::string(msg), "Not a known dump (header \"SOME  HACK\" v1.1, Europe). Select " + req + ".");
  // Without a message buffer the verdict still comes.
  EXPECT_EQ(Check(unknown, t, "Tindral", nullptr, 0, &rep), kRomNotRecognized);
  EXPECT_EQ(Check(OtherRom(), t, "Tindral", nullptr, 0, nullptr), kRomWrong);

  // Archives by their first bytes.
  struct Arc { Bytes bytes; const char *kind; };
  // Each entry is little more than a signature, so recognition cannot depend on the rest of the
  // archive. ZIP appears twice because an archive without entries begins differently.
  const Arc arcs[] = {{{'P', 'K', 3, 4, 0, 0}, "ZIP"},
                      {{'P', 'K', 5, 6}, "ZIP"},
                      {{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0}, "7-Zip"},
                      {{'R', 'a', 'r', '!', 0x1A, 0x07, 0}, "RAR"},
                      {{0x1F, 0x8B}, "gzip"}};
  for (const auto &a : arcs) {
    SCOPED_TRACE(a.kind);
    EXPECT_EQ(Check(a.bytes, t, "Tindral", msg, sizeof msg, &rep), kRomArchive);
    EXPECT_STREQ(rep.archive_kind, a.kind);
    EXPECT_EQ(std::string(msg), std::string("This is a ") + a.kind +
                                    " archive, not a ROM. Extract it first, then select the .sfc or .smc file that "
                                    "was inside.");
  }
  EXPECT_EQ(Check(arcs[0].bytes, t, nullptr, msg, sizeof msg, &rep), kRomArchive);
  EXPECT_STREQ(msg, "This is a ZIP archive: extract the ROM from it first.");

  // One byte: too short for every archive test, no header: not recognised.
  EXPECT_EQ(Check(Bytes{0x1F}, t, nullptr, msg, sizeof msg, &rep), kRomNotRecognized);
  EXPECT_EQ(std::string(msg), "Not a known dump. Select " + req + ".");
  // rep held "ZIP" from the archive check above, so a new check has to clear the report.
  EXPECT_EQ(rep.archive_kind, nullptr);

  // Empty.
  EXPECT_EQ(snes_rom_identity_check_image(nullptr, 0, nullptr, 0, "ab", "Tindral", nullptr, &rep, msg, sizeof msg),
            kRomUnreadable);
  EXPECT_STREQ(msg, "This file is empty.");
  EXPECT_EQ(snes_rom_identity_check_image(good.data(), 0, nullptr, 0, "ab", nullptr, nullptr, &rep, msg, sizeof msg),
            kRomUnreadable);
  EXPECT_STREQ(msg, "Cannot read this file (it is empty).");

  // No expected dump: anything is verified.
  EXPECT_EQ(snes_rom_identity_check_image(unknown.data(), unknown.size(), nullptr, 0, "", "Tindral", nullptr, &rep,
                                          msg, sizeof msg),
            kRomVerified);
  // Messages are cut to the buffer.
  char small[25];
  EXPECT_EQ(Check(OtherRom(), t, "Tindral", small, sizeof small, &rep), kRomWrong);
  // 24 characters and the NUL fill the 25 bytes, so the cut falls right after the first sentence.
  EXPECT_STREQ(small, "This is Tindral (Japan).");
  // The requirement names "the original ROM" when the needed dump is not listed.
  EXPECT_EQ(snes_rom_identity_check_image(unknown.data(), unknown.size(), nullptr, 0, "00ff", nullptr, nullptr, &rep,
                                          msg, sizeof msg),
            kRomNotRecognized);
  EXPECT_NE(std::string(msg).find("Select the original ROM (SHA-256 00ff)."), std::string::npos);
}

TEST(RomIdentity, RevisionLookups) {
  SnesRomRevision crc_only{"crc", nullptr, nullptr, "abcd1234", nullptr};
  SnesRomRevision none{"none", nullptr, "", nullptr, nullptr};
  // When a revision lists a SHA-256, that decides: with "ab" given, the matching CRC32 does not
  // rescue it. The CRC32 counts for crc_only, which has no stronger hash.
  SnesRomRevision both{"both", "AA", nullptr, "ABCD1234", nullptr};
  EXPECT_TRUE(snes_rom_revision_matches(&crc_only, "x", "y", "ABCD1234"));
  EXPECT_FALSE(snes_rom_revision_matches(&none, "x", "y", "ABCD1234"));
  EXPECT_TRUE(snes_rom_revision_matches(&both, "aa", "y", "abcd1234"));
  EXPECT_FALSE(snes_rom_revision_matches(&both, "ab", "y", "abcd1234"));
  EXPECT_FALSE(snes_rom_revision_matches(nullptr, "aa", "y", "abcd1234"));
  SnesRomRevision list[] = {none, both, {"dup", "aa", nullptr, nullptr, nullptr}};
  // Entry 2 has the same hash, so the answer 1 shows that the first match wins; case is ignored
  // here too.
  EXPECT_EQ(snes_rom_revision_find_sha256(list, 3, "AA"), 1);
  EXPECT_EQ(snes_rom_revision_find_sha256(list, 3, "bb"), -1);
  EXPECT_EQ(snes_rom_revision_find_sha256(list, 3, ""), -1);
  EXPECT_EQ(snes_rom_revision_find_sha256(nullptr, 0, "aa"), -1);
  EXPECT_STREQ(snes_rom_verdict_title(0), "ROM verified");
  EXPECT_STREQ(snes_rom_verdict_title(1), "Wrong ROM");
  EXPECT_STREQ(snes_rom_verdict_title(2), "ROM not recognized");
  EXPECT_STREQ(snes_rom_verdict_title(3), "Archive, not a ROM");
  EXPECT_STREQ(snes_rom_verdict_title(4), "ROM unreadable");
  EXPECT_STREQ(snes_rom_region_name(17), "Australia");
  // A code without a name gives null, and the header description then leaves the region out.
  EXPECT_EQ(snes_rom_region_name(18), nullptr);
}

TEST(RomIdentity, DescribeHeader) {
  char out[320];
  // 48 KiB, header at $7FC0 scoring 7 (complement pair 4, map 2, reset vector 1;
  // the title is mostly unprintable); $FFC0 cannot exist.
  Bytes img(48 * 1024, 0x01);
  uint8_t *h = &img[0x7FC0];
  h[0x15] = 0x20;
  // The complement 0x1234 and checksum 0xEDCB add up to 0xFFFF, which earns the pair its points
  // although the image's real sum is different. That is why the text can quote the title and still
  // report a bad checksum.
  h[0x1C] = 0x34; h[0x1D] = 0x12; h[0x1E] = 0xCB; h[0x1F] = 0xED;
  // This is the high byte of the reset vector; bit 15 set puts the entry point in ROM.
  h[0x3D] = 0x80;
  h[0x19] = 0x01;
  h[0x1B] = 2;
  std::memcpy(h, "AB", 2);
  ASSERT_TRUE(snes_rom_describe_header(img.data(), img.size(), out, sizeof out));
  EXPECT_STREQ(out, "Its header reads \"AB\" v1.2 (North America), but its checksum no longer matches, so it has "
                    "been patched or is a bad dump.");
  h[0x3D] = 0x00;  // 6 still describes; 5 does not
  EXPECT_TRUE(snes_rom_describe_header(img.data(), img.size(), out, sizeof out));
  // 0x21 does not fit a header at the LoROM position, so the map points go and the score drops
  // below the 6 that is needed.
  h[0x15] = 0x21;
  EXPECT_FALSE(snes_rom_describe_header(img.data(), img.size(), out, sizeof out));
  // Failure also clears the buffer, which still held the text of the call before.
  EXPECT_STREQ(out, "");

  // Two candidates scoring 8: the LoROM place wins. A title of spaces is empty.
  RomBuilder b(RomLayout::kLoRom, 64 * 1024, 0x00);
  b.header().title = "";
  b.header().region = 20;  // no region name
  b.reset(0x8000);
  Bytes two = b.build();
  // The copy gets a map byte that fits its HiROM position, so both score alike, and its own title,
  // so the output shows which one was read. These edits come after the builder wrote its checksum,
  // hence the mismatch in the text.
  std::memcpy(&two[0xFFC0], &two[0x7FC0], 64);
  two[0xFFC0 + 0x15] = 0x21;
  std::memcpy(&two[0xFFC0], "SECOND", 6);
  ASSERT_TRUE(snes_rom_describe_header(two.data(), two.size(), out, sizeof out));
  EXPECT_STREQ(out, "Its header reads \"\" v1.0, but its checksum no longer matches, so it has been patched or is a "
                    "bad dump.");
  // A clean image with a valid checksum.
  Bytes good = GoodRom();
  ASSERT_TRUE(snes_rom_describe_header(good.data(), good.size(), out, sizeof out));
  EXPECT_STREQ(out, "Its header reads \"TINDRAL\" v1.0 (North America).");
}

// A scripted picker and a recorder of warning boxes.
struct FakeUi {
  std::deque<std::string> picks;  // each pick; an exhausted script cancels
  int pick_calls = 0;
  std::vector<std::pair<std::string, std::string>> boxes;
  // The callbacks capture nothing and find their way back through context, so the FakeUi must stay
  // at its address while the returned SnesRomUi is in use.
  SnesRomUi ui() {
    SnesRomUi u;
    u.context = this;
    u.pick_file = [](void *c, const char *title, char *out, size_t n) {
      auto *f = static_cast<FakeUi *>(c);
      EXPECT_STREQ(title, "Select SNES ROM");
      f->pick_calls++;
      if (f->picks.empty()) return false;
      // snprintf cuts a long path to the caller's buffer and keeps it terminated.
      std::snprintf(out, n, "%s", f->picks.front().c_str());
      f->picks.pop_front();
      return true;
    };
    u.warning_box = [](void *c, const char *title, const char *text) {
      static_cast<FakeUi *>(c)->boxes.emplace_back(title, text);
    };
    return u;
  }
};

// Gives each test a fresh game folder: bin for the executable path and rom.cfg, roms for one right
// and one wrong dump. The process id in the folder name keeps parallel runs apart, and remove_all
// clears what an aborted run with the same id left behind.
class RomFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::path(::testing::TempDir()) / ("rom_identity_" + std::to_string(getpid()));
    fs::remove_all(base_);
    root_ = base_ / "game";
    fs::create_directories(root_ / "roms");
    fs::create_directories(root_ / "bin");
    ASSERT_TRUE(WriteFileBytes((root_ / "rom_identity.txt").string(), {'x'}));
    // Redirects path lookup to the temporary folder; no file of that name is created in bin.
    quillon_paths_set_exe_path_override((root_ / "bin" / "TindralRecomp").c_str());
    good_ = (root_ / "roms" / "tindral.sfc").string();
    other_ = (root_ / "roms" / "japan.smc").string();
    ASSERT_TRUE(WriteFileBytes(good_, GoodRom()));
    ASSERT_TRUE(WriteFileBytes(other_, OtherRom()));
    ui_ = fake_.ui();
    // Passed by address, so ui_ is a fixture member and lives until TearDown has uninstalled it.
    snes_rom_ui_install(&ui_);
  }
  // The picker and the path override are process-wide, and NoPickerByDefault at the end relies on
  // nothing being installed.
  void TearDown() override {
    snes_rom_ui_install(nullptr);
    quillon_paths_set_exe_path_override(nullptr);
    fs::remove_all(base_);
  }
  std::string CacheText() {
    FILE *f = std::fopen((root_ / "bin" / "rom.cfg").c_str(), "rb");
    if (!f) return "<none>";
    char buf[2048] = "";
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    return std::string(buf, n);
  }
  fs::path base_, root_;
  std::string good_, other_;
  FakeUi fake_;
  SnesRomUi ui_;
  Table table_;
  // Borrows pointers from table_, so the result is valid only during the running test.
  SnesRomIdentity Identity() {
    return SnesRomIdentity{table_.good.c_str(), table_.revs.data(), int(table_.revs.size()), "Tindral", nullptr};
  }
};

TEST_F(RomFiles, CheckFile) {
  char msg[1536];
  SnesRomIdentityReport rep;
  auto check = [&](const std::string &p, const char *game) {
    return snes_rom_identity_check_file(p.c_str(), table_.revs.data(), 2, table_.good.c_str(), game, nullptr, &rep,
                                        msg, sizeof msg);
  };
  EXPECT_EQ(check(good_, "Tindral"), kRomVerified);
  // The same dump with a copier header, under ".smc" and ".sfc" names alike.
  RomBuilder b(RomLayout::kHiRom, 128 * 1024, 0x11);
  b.header().title = "TINDRAL";
  b.reset(0x8000);
  // The copier header is found from the contents, so the extension makes no difference.
  for (const char *name : {"copier.smc", "copier.sfc"}) {
    std::string p = (root_ / name).string();
    ASSERT_TRUE(WriteFileBytes(p, b.build(true)));
    EXPECT_EQ(check(p, "Tindral"), kRomVerified) << name;
  }
  EXPECT_EQ(check((root_ / "missing.sfc").string(), "Tindral"), kRomUnreadable);
  EXPECT_STREQ(msg, "This file could not be read. It may have been moved or deleted.");
  EXPECT_EQ(check((root_ / "missing.sfc").string(), nullptr), kRomUnreadable);
  EXPECT_STREQ(msg, "Cannot read this file.");
  std::string empty = (root_ / "empty.sfc").string();
  ASSERT_TRUE(WriteFileBytes(empty, {}));
  EXPECT_EQ(check(empty, "Tindral"), kRomUnreadable);
  EXPECT_STREQ(msg, "This file is empty.");
  std::string one = (root_ / "one.sfc").string();
  ASSERT_TRUE(WriteFileBytes(one, {0x42}));
  EXPECT_EQ(check(one, "Tindral"), kRomNotRecognized);
  // A file far larger than any cartridge is not read.
  std::string big = (root_ / "big.zip").string();
  // One byte over the limit. The leading signature is still looked at, so the oversized ZIP is
  // named as an archive; without it the size is the reason given.
  Bytes huge(kRomIdentityMaxFile + 1, 0);
  huge[0] = 'P'; huge[1] = 'K'; huge[2] = 3; huge[3] = 4;
  ASSERT_TRUE(WriteFileBytes(big, huge));
  EXPECT_EQ(check(big, "Tindral"), kRomArchive);
  EXPECT_STREQ(rep.archive_kind, "ZIP");
  huge[0] = 0;
  ASSERT_TRUE(WriteFileBytes(big, huge));
  EXPECT_EQ(check(big, nullptr), kRomUnreadable);
  EXPECT_STREQ(msg, "Cannot read this file (too large for a ROM).");
  // No expected dump: nothing is read.
  EXPECT_EQ(snes_rom_identity_check_file("/nonexistent", nullptr, 0, nullptr, "T", nullptr, &rep, msg, sizeof msg),
            kRomVerified);
  // -1 stands for no matching revision, as 0 is a valid index.
  EXPECT_EQ(rep.revision_index, -1);
}

TEST_F(RomFiles, VerifyAndLocate) {
  const Bytes good = GoodRom();
  uint8_t sha[32], other_sha[32];
  sha256_compute(good.data(), good.size(), sha);
  Bytes other = OtherRom();
  sha256_compute(other.data(), other.size(), other_sha);
  EXPECT_TRUE(quillon_rom_verify_crc32(good_.c_str(), crc32_compute(good.data(), good.size())));
  // An expected CRC of 0 switches the check off, so even the other dump passes.
  EXPECT_TRUE(quillon_rom_verify_crc32(other_.c_str(), 0));
  EXPECT_FALSE(quillon_rom_verify_crc32(other_.c_str(), 0x12345678));
  ASSERT_EQ(fake_.boxes.size(), 1u);
  EXPECT_EQ(fake_.boxes[0].first, "Wrong ROM");
  // rfind with position 0 tests for a prefix, which leaves the computed CRC out of the comparison.
  EXPECT_EQ(fake_.boxes[0].second.rfind("ROM CRC32 mismatch.\n\nExpected: 12345678\nGot:      ", 0), 0u);
  EXPECT_TRUE(quillon_rom_verify_sha256(good_.c_str(), sha));
  EXPECT_TRUE(quillon_rom_verify_sha256(good_.c_str(), nullptr));
  EXPECT_FALSE(quillon_rom_verify_sha256(other_.c_str(), sha));
  // Only the mismatch added a box; the match and the null hash, which skips the check, stayed
  // silent.
  EXPECT_EQ(fake_.boxes.size(), 2u);
  uint8_t table[2][32];
  std::memcpy(table[0], other_sha, 32);
  std::memcpy(table[1], sha, 32);
  EXPECT_EQ(quillon_rom_match_sha256(good_.c_str(), table, 2), 1);
  // With a count of 1 the matching second row is out of reach.
  EXPECT_EQ(quillon_rom_match_sha256(good_.c_str(), table, 1), -1);
  EXPECT_EQ(quillon_rom_match_sha256("/nonexistent", table, 2), -1);
  EXPECT_TRUE(quillon_rom_sha256_equals(good_.c_str(), sha));
  EXPECT_FALSE(quillon_rom_sha256_equals(other_.c_str(), sha));
  EXPECT_FALSE(quillon_rom_sha256_equals((root_ / "roms").c_str(), sha));
  char out[1200];
  // Finds the file by its contents in the roms folder, without being told a name.
  ASSERT_TRUE(quillon_rom_locate_sha256(other_sha, out, sizeof out));
  EXPECT_EQ(std::string(out), other_);
  char hex[65];
  hash_to_hex(sha, 32, hex);
  for (char &c : hex) c = char(toupper(c));
  ASSERT_TRUE(quillon_rom_locate_sha256_hex(hex, out, sizeof out));
  EXPECT_EQ(std::string(out), good_);
  EXPECT_FALSE(quillon_rom_locate_sha256_hex("abc", out, sizeof out));
  uint8_t zero[32] = {};
  EXPECT_FALSE(quillon_rom_locate_sha256(zero, out, sizeof out));
}

TEST_F(RomFiles, RomCfgRoundTrip) {
  ASSERT_TRUE(quillon_rom_cache_write(good_.c_str()));
  EXPECT_EQ(CacheText(), "roms/tindral.sfc\n");  // relative to the game root
  char out[1024];
  ASSERT_TRUE(quillon_rom_cache_read(out, sizeof out));
  EXPECT_EQ(std::string(out), good_);
  // The whole installation moves: the stored path still resolves.
  fs::path moved = base_ / "moved";
  // The rename takes rom.cfg along with the folder, so only the executable path has to be updated.
  fs::rename(root_, moved);
  quillon_paths_set_exe_path_override((moved / "bin" / "TindralRecomp").c_str());
  ASSERT_TRUE(quillon_rom_cache_read(out, sizeof out));
  EXPECT_EQ(std::string(out), (moved / "roms" / "tindral.sfc").string());
  fs::rename(moved, root_);
  quillon_paths_set_exe_path_override((root_ / "bin" / "TindralRecomp").c_str());
  // Outside the root: absolute. A CRLF line reads the same.
  ASSERT_TRUE(WriteFileBytes((base_ / "out.sfc").string(), {1}));
  ASSERT_TRUE(quillon_rom_cache_write((base_ / "out.sfc").c_str()));
  EXPECT_EQ(CacheText(), (base_ / "out.sfc").string() + "\n");
  ASSERT_TRUE(WriteFileBytes((root_ / "bin" / "rom.cfg").string(), {'r', 'o', 'm', 's', '/', 'j', 'a', 'p', 'a', 'n',
                                                                      '.', 's', 'm', 'c', '\r', '\n'}));
  ASSERT_TRUE(quillon_rom_cache_read(out, sizeof out));
  EXPECT_EQ(std::string(out), other_);
  // A stale line is kept as it is; an empty path is not written.
  ASSERT_TRUE(WriteFileBytes((root_ / "bin" / "rom.cfg").string(), {'g', 'o', 'n', 'e', '.', 's', 'f', 'c', '\n'}));
  // Reading does not check that the file exists; deciding what to do with a stale entry is left to
  // the launcher.
  ASSERT_TRUE(quillon_rom_cache_read(out, sizeof out));
  EXPECT_STREQ(out, "gone.sfc");
  EXPECT_FALSE(quillon_rom_cache_write(""));
  fs::remove(root_ / "bin" / "rom.cfg");
  EXPECT_FALSE(quillon_rom_cache_read(out, sizeof out));
}

TEST_F(RomFiles, ResolveFromCommandLine) {
  SnesRomIdentity id = Identity();
  char out[1024];
  std::string arg = other_;
  char prog[] = "TindralRecomp", flag[] = "--paused";
  // The ROM is not the first argument: the option before it has to be skipped.
  char *argv[] = {prog, flag, arg.data()};
  // A wrong ROM on the command line is still used, with the warning; no picker.
  testing::internal::CaptureStderr();
  EXPECT_EQ(quillon_launcher_resolve_rom_identity(3, argv, out, sizeof out, &id), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(out), other_);
  EXPECT_EQ(fake_.pick_calls, 0);
  EXPECT_TRUE(fake_.boxes.empty());
  EXPECT_NE(err.find("[Launcher] Wrong ROM: '" + other_ + "'\n[Launcher] This is Tindral (Japan)."), std::string::npos);
  EXPECT_NE(err.find("[Launcher] Warning: continuing anyway with an unverified ROM\n"), std::string::npos);
  // Accepting the file also remembers it, even though it failed verification.
  EXPECT_EQ(CacheText(), "roms/japan.smc\n");
  // The CRC form warns and accepts too.
  testing::internal::CaptureStderr();
  EXPECT_EQ(quillon_launcher_resolve_rom(3, argv, out, sizeof out, 0x1234), 1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warning: CRC mismatch for '" + other_ + "' - continuing anyway"), std::string::npos);
}

TEST_F(RomFiles, ResolveThroughPicker) {
  SnesRomIdentity id = Identity();
  char out[1024];
  char prog[] = "TindralRecomp";
  char *argv[] = {prog};
  // A stale rom.cfg goes straight to the picker without a box; the first pick
  // is wrong (a box explains), the second is right and is remembered.
  ASSERT_TRUE(WriteFileBytes((root_ / "bin" / "rom.cfg").string(), {'/', 'g', 'o', 'n', 'e', '.', 'x', '\n'}));
  // The wrong pick must lead back to the picker rather than end the search, which is why two picks
  // give two calls and one box.
  fake_.picks = {other_, good_};
  testing::internal::CaptureStderr();
  EXPECT_EQ(quillon_launcher_resolve_rom_identity(1, argv, out, sizeof out, &id), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(out), good_);
  EXPECT_EQ(fake_.pick_calls, 2);
  ASSERT_EQ(fake_.boxes.size(), 1u);
  EXPECT_EQ(fake_.boxes[0].first, "Wrong ROM");
  EXPECT_EQ(fake_.boxes[0].second.rfind("This is Tindral (Japan). Tindral needs Tindral (North America)", 0), 0u);
  EXPECT_NE(fake_.boxes[0].second.find("\n\nPlease select the correct ROM file."), std::string::npos);
  EXPECT_EQ(CacheText(), "roms/tindral.sfc\n");
  // Now rom.cfg is good: no picker.
  EXPECT_EQ(quillon_launcher_resolve_rom_identity(1, argv, out, sizeof out, &id), 1);
  // The count stays at 2, so rom.cfg alone was enough.
  EXPECT_EQ(fake_.pick_calls, 2);
  // Cancelled: nothing chosen.
  fs::remove(root_ / "bin" / "rom.cfg");
  testing::internal::CaptureStderr();
  // The pick list is empty and rom.cfg is gone, so the fake picker cancels and out is cleared.
  EXPECT_EQ(quillon_launcher_resolve_rom_identity(1, argv, out, sizeof out, &id), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Launcher] No ROM selected - exiting.\n");
  EXPECT_STREQ(out, "");
  // The several-hash form: an unreadable pick is refused, any readable one loads.
  fake_.picks = {(root_ / "nothing.sfc").string(), other_};
  uint8_t table[1][32] = {};
  testing::internal::CaptureStderr();
  // Being readable is the only condition in this form: the first pick does not exist and is
  // refused, the second matches no row but loads with a warning.
  EXPECT_EQ(quillon_launcher_resolve_rom_sha256_multi(1, argv, out, sizeof out, table, 1), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(out), other_);
  EXPECT_NE(err.find("is not readable - pick again."), std::string::npos);
  EXPECT_NE(err.find("is not a recognized ROM for this build - loading anyway"), std::string::npos);
  // The SHA-256 form refuses a picked wrong file, then the script cancels.
  fs::remove(root_ / "bin" / "rom.cfg");
  fake_.picks = {other_};
  fake_.boxes.clear();
  uint8_t sha[32];
  const Bytes good = GoodRom();
  sha256_compute(good.data(), good.size(), sha);
  testing::internal::CaptureStderr();
  EXPECT_EQ(quillon_launcher_resolve_rom_sha256(1, argv, out, sizeof out, sha), 0);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(fake_.boxes.size(), 1u);
  // A bare hash brings no table of dumps to name the file from, so it is "not recognized" here,
  // while the same file was "Wrong ROM" above.
  EXPECT_EQ(fake_.boxes[0].first, "ROM not recognized");
}

// Without an expected identity nothing verifies: a mistyped path on the command
// line is used once (and then fails to load, naming it) but never remembered,
// and a remembered file that is gone leads to the picker, naming it.
TEST_F(RomFiles, OnlyAFileThatOpensIsRemembered) {
  SnesRomIdentity id{"", nullptr, 0, "Tindral", nullptr};
  char out[1024];
  std::string typo = (root_ / "roms" / "tindarl.sfc").string();
  char prog[] = "TindralRecomp";
  char *argv[] = {prog, typo.data()};
  testing::internal::CaptureStderr();
  EXPECT_EQ(quillon_launcher_resolve_rom_identity(2, argv, out, sizeof out, &id), 1);
  std::string err = testing::internal::GetCapturedStderr();
  // The path is returned for this run, but a file that does not open must not reach rom.cfg, or
  // the typo would come back on the next start.
  EXPECT_EQ(CacheText(), "<none>");
  EXPECT_NE(err.find("'" + typo + "' cannot be opened: No such file or directory. It is not remembered in rom.cfg."),
            std::string::npos)
      << err;

  // A rom.cfg written by an older build with the typo: the picker asks again.
  ASSERT_TRUE(WriteFileBytes((root_ / "bin" / "rom.cfg").string(), Bytes(typo.begin(), typo.end())));
  // The remembered path was written without a line end, which reading accepts.
  fake_.picks = {good_};
  char *no_args[] = {prog};
  testing::internal::CaptureStderr();
  EXPECT_EQ(quillon_launcher_resolve_rom_identity(1, no_args, out, sizeof out, &id), 1);
  err = testing::internal::GetCapturedStderr();
  // One call: the stale entry led to the picker and the first pick opened.
  EXPECT_EQ(fake_.pick_calls, 1);
  EXPECT_EQ(std::string(out), good_);
  EXPECT_NE(err.find("The ROM remembered in rom.cfg: '" + typo +
                     "' cannot be opened: No such file or directory. Choose it again."),
            std::string::npos)
      << err;
  EXPECT_EQ(CacheText(), "roms/tindral.sfc\n");
}

// Uses no fixture, so no picker is installed: the call reports failure and clears the buffer
// instead of leaving the old "x".
TEST(RomIdentityUi, NoPickerByDefault) {
  char out[16] = "x";
  EXPECT_FALSE(quillon_pick_rom_file(out, sizeof out));
  EXPECT_STREQ(out, "");
}

}  // namespace
