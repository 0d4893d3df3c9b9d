// The save root and slot names, battery RAM with its temporary and backup
// files (and failures injected at every step), the legacy migration, and
// slot files written in one piece.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "runtime/base/player_notice.h"
#include "tests/runtime/state/state_fixture.h"

namespace {

using state_test::StateTest;
namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const char *path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Failure injection: the step named fails once the test arms it, with the
// error number the system would give.
struct Faults {
  bool short_write = false;   // a full disk
  bool flush = false;         // EIO
  bool commit = false;        // EIO
  int fail_rename_from_suffix = 0;  // 1: renames onto ".bak" (EROFS), 2: of ".tmp" (EROFS)
  bool no_links = false;      // a file system without hard links (EPERM), as FAT has
} g_faults;

bool EndsWith(const char *s, const char *suffix) {
  const size_t n = std::strlen(s), m = std::strlen(suffix);
  return n >= m && std::strcmp(s + n - m, suffix) == 0;
}

SaveFileOps FaultyOps() {
  SaveFileOps ops = save_file_ops();
  ops.write = [](const void *data, size_t size, FILE *f) {
    if (g_faults.short_write) return std::fwrite(data, 1, size / 2, f);
    return std::fwrite(data, 1, size, f);
  };
  ops.flush = [](FILE *f) { return g_faults.flush ? (errno = EIO, -1) : std::fflush(f); };
  ops.commit = [](FILE *f) { return g_faults.commit ? (errno = EIO, -1) : std::fflush(f); };
  ops.rename = [](const char *from, const char *to) {
    if (g_faults.fail_rename_from_suffix == 1 && EndsWith(to, ".bak")) return errno = EROFS, -1;
    if (g_faults.fail_rename_from_suffix == 2 && EndsWith(from, ".tmp") && !EndsWith(from, ".bak.tmp"))
      return errno = EROFS, -1;
    return std::rename(from, to);
  };
  ops.link = [](const char *from, const char *to) { return g_faults.no_links ? (errno = EPERM, -1) : ::link(from, to); };
  return ops;
}

class SavesTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    g_faults = Faults{};
    player_notice_reset();
  }
};

TEST(SaveRoot, TrimmingAndDefaults) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"saves/net//", "saves/net"}, {"/", "/"}, {nullptr, "saves"}, {"", "saves"},
               {"a\\b\\", "a\\b"},          {"x", "x"}};
  for (const Case &c : cases) {
    RtlSetSaveRoot(c.in);
    EXPECT_STREQ(RtlSaveRoot(), c.out) << (c.in ? c.in : "(null)");
  }
  RtlSetSaveRoot(std::string(200, 'r').c_str());
  EXPECT_EQ(std::strlen(RtlSaveRoot()), 95u);
  RtlSetSaveRoot(nullptr);
}

TEST(SaveRoot, SessionRootsStayInsideTheProgramsFolders) {
  struct Case {
    const char *root;
    bool taken;
  } cases[] = {
      {"saves/net/session1", true}, {"saves/..x", true},   {"..", false},          {"saves/../../etc", false},
      {"saves\\..\\up", false},     {"/etc", false},       {"\\\\server\\share", false}, {"C:saves", false},
      {"c:\\saves", false},         {"saves/a/..", false}, {nullptr, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.root ? c.root : "(null)");
    RtlSetSaveRoot("saves/before");
    EXPECT_EQ(RtlSetSessionSaveRoot(c.root), c.taken);
    if (!c.taken) {
      EXPECT_STREQ(RtlSaveRoot(), "saves/before");
    }
  }
  RtlSetSaveRoot(nullptr);
}

TEST_F(SavesTest, EnsureSaveDirCreatesTheParentOfSavesRoots) {
  RtlSetSaveRoot("saves/net");
  RtlEnsureSaveDir();
  EXPECT_TRUE(fs::is_directory("saves/net"));
  RtlSetSaveRoot("profile");
  RtlSetQuickSaveRoot("quick/");
  RtlEnsureSaveDir();
  EXPECT_TRUE(fs::is_directory("profile"));
  EXPECT_TRUE(fs::is_directory("quick"));
  RtlSetQuickSaveRoot("");
}

TEST_F(SavesTest, SlotNames) {
  RtlGameInfo with_stem{}, with_id{}, bare{};
  with_stem.save_stem = "save";
  with_id.id = "tindral";
  struct Case {
    const RtlGameInfo *game;
    const char *quick_root;
    int slot;
    const char *name;
  } cases[] = {
      {&with_stem, nullptr, 3, "saves/save3.sav"},     {&with_stem, nullptr, 12, "saves/savequick.sav"},
      {&with_stem, "quick", 12, "quick/savequick.sav"}, {nullptr, "quick", 12, "quick/quick.sav"},
      {&with_id, nullptr, 0, "saves/tindral_save0.sav"}, {&with_id, nullptr, 12, "saves/tindral_quick.sav"},
      {&bare, nullptr, 19, "saves/save19.sav"},         {&bare, "quick", 3, "saves/save3.sav"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RtlRegisterGame(c.game);
    RtlSetQuickSaveRoot(c.quick_root);
    char name[128];
    EXPECT_EQ(RtlSaveSlotPath(c.slot, name, sizeof name), int(std::strlen(c.name)));
    EXPECT_STREQ(name, c.name);
  }
  char small[8];
  RtlSaveSlotPath(3, small, sizeof small);
  EXPECT_STREQ(small, "saves/s");
  RtlSetQuickSaveRoot(nullptr);
  char sram[64];
  RtlSramFilePath(sram, sizeof sram);
  EXPECT_STREQ(sram, "saves/save.srm");
}

TEST_F(SavesTest, BatteryRamRotationKeepsTheNewestAndThePrevious) {
  Start();
  ASSERT_EQ(g_sram_size, 8192u);
  std::memset(g_sram, 0x11, g_sram_size);
  ASSERT_TRUE(RtlTryWriteSram());
  std::memset(g_sram, 0x22, g_sram_size);
  ASSERT_TRUE(RtlWriteSram());
  EXPECT_EQ(ReadFile("saves/save.srm"), std::vector<uint8_t>(8192, 0x22));
  EXPECT_EQ(ReadFile("saves/save.srm.bak"), std::vector<uint8_t>(8192, 0x11));
  EXPECT_FALSE(fs::exists("saves/save.srm.tmp"));
  std::memset(g_sram, 0, g_sram_size);
  RtlReadSram();
  EXPECT_EQ(g_sram[0], 0x22);
  EXPECT_EQ(g_sram[8191], 0x22);
}

TEST_F(SavesTest, BatteryRamFailuresLoseNothing) {
  Start();
  std::memset(g_sram, 0x11, g_sram_size);
  ASSERT_TRUE(RtlWriteSram());
  std::memset(g_sram, 0x22, g_sram_size);
  ASSERT_TRUE(RtlWriteSram());  // save.srm 0x22, save.srm.bak 0x11
  const SaveFileOps faulty = FaultyOps();
  save_file_set_ops(&faulty);
  struct Case {
    const char *name;
    Faults faults;
    const char *message;  // the player's notice, with the cause and what is kept
    uint8_t bak;          // what the backup holds afterwards
  } cases[] = {
      {"full disk", {true, false, false, 0, false},
       "Unable to write saves/save.srm.tmp (No space left on device); the previous save is kept", 0x11},
      {"failed flush", {false, true, false, 0, false},
       "Unable to write saves/save.srm.tmp (Input/output error); the previous save is kept", 0x11},
      {"failed commit", {false, false, true, 0, false},
       "Unable to write saves/save.srm.tmp (Input/output error); the previous save is kept", 0x11},
      // The new backup (a link, or a copy where there are no links) cannot take the old one's place.
      {"failed rotation", {false, false, false, 1, false},
       "Unable to rotate saves/save.srm to saves/save.srm.bak (Read-only file system); the previous save is kept", 0x11},
      {"failed rotation without links", {false, false, false, 1, true},
       "Unable to rotate saves/save.srm to saves/save.srm.bak (Read-only file system); the previous save is kept", 0x11},
      // The backup is already a second name of the current file, which stays.
      {"failed publish", {false, false, false, 2, false},
       "Unable to publish saves/save.srm (Read-only file system); the previous save is kept", 0x22},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    player_notice_reset();
    std::memset(g_sram, 0x33, g_sram_size);
    g_faults = c.faults;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlTryWriteSram());
    const std::string err = testing::internal::GetCapturedStderr();
    g_faults = Faults{};
    char notice[256] = "";
    player_notice_take(notice, sizeof notice);
    EXPECT_STREQ(notice, c.message) << err;
    EXPECT_EQ(ReadFile("saves/save.srm"), std::vector<uint8_t>(8192, 0x22));
    if (c.bak) {
      EXPECT_EQ(ReadFile("saves/save.srm.bak"), std::vector<uint8_t>(8192, c.bak));
    }
    EXPECT_FALSE(fs::exists("saves/save.srm.tmp"));
    EXPECT_FALSE(fs::exists("saves/save.srm.bak.tmp"));
    // What the player has is still there to read.
    std::memset(g_sram, 0, g_sram_size);
    RtlReadSram();
    EXPECT_EQ(g_sram[100], 0x22);
  }
  // With the faults gone the next write goes through.
  std::memset(g_sram, 0x44, g_sram_size);
  EXPECT_TRUE(RtlWriteSram());
  EXPECT_EQ(ReadFile("saves/save.srm"), std::vector<uint8_t>(8192, 0x44));
  EXPECT_EQ(ReadFile("saves/save.srm.bak"), std::vector<uint8_t>(8192, 0x22));
  // On a file system without links the backup is a copy.
  g_faults.no_links = true;
  std::memset(g_sram, 0x55, g_sram_size);
  EXPECT_TRUE(RtlWriteSram());
  EXPECT_EQ(ReadFile("saves/save.srm"), std::vector<uint8_t>(8192, 0x55));
  EXPECT_EQ(ReadFile("saves/save.srm.bak"), std::vector<uint8_t>(8192, 0x44));
  EXPECT_FALSE(fs::exists("saves/save.srm.bak.tmp"));
}

// save.srm and its backup are there, whole, at every step of a write: a kill
// or a power cut between any two of them leaves the old save or the new one
// in place, and the backup of before or the new one.
TEST_F(SavesTest, BatteryRamFileNeverDisappearsDuringAWrite) {
  Start();
  std::memset(g_sram, 0x11, g_sram_size);
  ASSERT_TRUE(RtlWriteSram());
  std::memset(g_sram, 0x22, g_sram_size);
  ASSERT_TRUE(RtlWriteSram());  // save.srm 0x22, save.srm.bak 0x11
  static std::vector<std::string> s_seen;  // what the two files held before and after each step
  s_seen.clear();
  auto note = [] {
    auto held = [](const char *path, uint8_t a, uint8_t b) -> std::string {
      const std::vector<uint8_t> now = ReadFile(path);
      if (now == std::vector<uint8_t>(8192, a) || now == std::vector<uint8_t>(8192, b)) return "whole";
      return std::string(path) + " missing or torn";
    };
    s_seen.push_back(held("saves/save.srm", 0x22, 0x33));
    s_seen.push_back(held("saves/save.srm.bak", 0x11, 0x22));
  };
  SaveFileOps watched = save_file_ops();
  static SaveFileOps s_real;
  s_real = watched;
  static void (*s_note)() = nullptr;
  s_note = note;
  watched.open = [](const char *p, const char *m) { return s_note(), s_real.open(p, m); };
  watched.write = [](const void *d, size_t n, FILE *f) { return s_note(), s_real.write(d, n, f); };
  watched.commit = [](FILE *f) { return s_note(), s_real.commit(f); };
  watched.rename = [](const char *a, const char *b) {
    s_note();
    const int rc = s_real.rename(a, b);
    s_note();
    return rc;
  };
  watched.remove = [](const char *p) { return s_note(), s_real.remove(p); };
  watched.link = [](const char *a, const char *b) {
    s_note();
    const int rc = s_real.link(a, b);
    s_note();
    return rc;
  };
  save_file_set_ops(&watched);
  std::memset(g_sram, 0x33, g_sram_size);
  ASSERT_TRUE(RtlWriteSram());
  note();
  ASSERT_GE(s_seen.size(), 12u);
  for (size_t i = 0; i < s_seen.size(); i++) EXPECT_EQ(s_seen[i], "whole") << "step " << i / 2;
  EXPECT_EQ(ReadFile("saves/save.srm"), std::vector<uint8_t>(8192, 0x33));
  EXPECT_EQ(ReadFile("saves/save.srm.bak"), std::vector<uint8_t>(8192, 0x22));
  EXPECT_FALSE(fs::exists("saves/save.srm.bak.tmp"));

  // A write cut off after its link left save.srm and its backup one file: the
  // next write keeps that file as the backup and leaves no second link behind.
  save_file_set_ops(nullptr);
  fs::remove("saves/save.srm.bak");
  ASSERT_EQ(::link("saves/save.srm", "saves/save.srm.bak"), 0);
  std::memset(g_sram, 0x44, g_sram_size);
  ASSERT_TRUE(RtlWriteSram());
  EXPECT_EQ(ReadFile("saves/save.srm"), std::vector<uint8_t>(8192, 0x44));
  EXPECT_EQ(ReadFile("saves/save.srm.bak"), std::vector<uint8_t>(8192, 0x33));
  EXPECT_FALSE(fs::exists("saves/save.srm.bak.tmp"));
}

// No save.srm is a new save or one the player cleared: the backup stays
// unread (and kept through the next write). A whole save.srm.tmp beside it is
// a write cut off between its renames (an earlier version moved the old file
// aside first): the newest save, and it is loaded.
TEST_F(SavesTest, MissingBatteryRamFileIsEmptyUnlessAWholeWriteWasCutOff) {
  struct Case {
    const char *name;
    bool backup;     // save.srm.bak: 8,192 bytes of 0x5C
    int pending;     // bytes of 0x7E in save.srm.tmp (0: none)
    uint8_t loaded;  // battery RAM after the read (0x33: untouched)
  } cases[] = {
      {"cleared: only the backup", true, 0, 0x33},
      {"cut between the renames", true, 8192, 0x7E},
      {"cut while the temporary file was written", true, 100, 0x33},
      {"first save cut before it was put in place", false, 8192, 0x7E},
      {"nothing at all", false, 0, 0x33},
  };
  Start();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::create_directories("saves");
    const std::vector<uint8_t> backup(8192, 0x5C);
    if (c.backup) {
      ASSERT_TRUE(test_support::WriteFileBytes("saves/save.srm.bak", backup));
    }
    if (c.pending) {
      ASSERT_TRUE(test_support::WriteFileBytes("saves/save.srm.tmp", std::vector<uint8_t>(c.pending, 0x7E)));
    }
    std::memset(g_sram, 0x33, g_sram_size);
    testing::internal::CaptureStderr();
    RtlReadSram();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_sram[0], c.loaded) << err;
    EXPECT_EQ(g_sram[8191], c.loaded) << err;
    if (c.loaded == 0x7E) {
      EXPECT_NE(err.find("[saves] saves/save.srm missing; loaded saves/save.srm.tmp"), std::string::npos) << err;
    }
    std::memset(g_sram, 0x77, g_sram_size);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(RtlWriteSram());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadFile("saves/save.srm"), std::vector<uint8_t>(8192, 0x77));
    if (c.backup) {
      EXPECT_EQ(ReadFile("saves/save.srm.bak"), backup) << "the kept copy stays kept";
    } else {
      EXPECT_FALSE(fs::exists("saves/save.srm.bak"));
    }
    EXPECT_FALSE(fs::exists("saves/save.srm.tmp"));
  }
}

// A current file that is not the cartridge's whole battery RAM (cut short, not
// a regular file, longer than battery RAM) never costs the backup: the backup
// is loaded when the current file is damaged, stays as it was through the
// next write, and the player is told; without a good backup the file itself
// is kept as the backup.
TEST_F(SavesTest, DamagedCurrentFileLoadsAndKeepsTheBackup) {
  struct Case {
    const char *name;
    int current;  // bytes of 0x01 in save.srm; -1: a FIFO; -2: a folder
    bool backup;
    uint8_t first, at_100;  // battery RAM after the read
    const char *notice;     // what the window is told ("" for nothing)
  } cases[] = {
      {"short, with backup", 100, true, 0x5C, 0x5C, "saves/save.srm is damaged; loaded the backup saves/save.srm.bak"},
      {"FIFO, with backup", -1, true, 0x5C, 0x5C, "saves/save.srm is damaged; loaded the backup saves/save.srm.bak"},
      {"folder, with backup", -2, true, 0x5C, 0x5C, "saves/save.srm is damaged; loaded the backup saves/save.srm.bak"},
      {"short, no backup", 100, false, 0x01, 0x33,
       "saves/save.srm is damaged (100 of 8192 bytes) and has no good backup"},
      {"longer", 9000, true, 0x01, 0x01,
       "saves/save.srm is longer than the battery RAM (9000 of 8192 bytes); the first 8192 were loaded"},
      {"longer, no backup", 9000, false, 0x01, 0x01,
       "saves/save.srm is longer than the battery RAM (9000 of 8192 bytes); the first 8192 were loaded"},
      {"whole", 8192, true, 0x01, 0x01, ""},
  };
  Start();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    player_notice_reset();
    fs::remove_all("saves");
    fs::create_directories("saves");
    const std::vector<uint8_t> backup(8192, 0x5C);
    if (c.backup) {
      ASSERT_TRUE(test_support::WriteFileBytes("saves/save.srm.bak", backup));
    }
    if (c.current >= 0) {
      ASSERT_TRUE(test_support::WriteFileBytes("saves/save.srm", std::vector<uint8_t>(c.current, 1)));
    }
    if (c.current == -1) {
      ASSERT_EQ(mkfifo("saves/save.srm", 0644), 0);
    }
    if (c.current == -2) fs::create_directories("saves/save.srm");
    std::memset(g_sram, 0x33, g_sram_size);
    testing::internal::CaptureStderr();
    RtlReadSram();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_sram[0], c.first);
    EXPECT_EQ(g_sram[100], c.at_100);
    char notice[256] = "";
    player_notice_take(notice, sizeof notice);
    EXPECT_STREQ(notice, c.notice) << err;
    if (c.current == -2) continue;  // a folder in its place cannot be replaced by a file
    std::memset(g_sram, 0x77, g_sram_size);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(RtlWriteSram());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadFile("saves/save.srm"), std::vector<uint8_t>(8192, 0x77));
    if (c.current == 8192) {
      EXPECT_EQ(ReadFile("saves/save.srm.bak"), std::vector<uint8_t>(8192, 0x01));
    } else if (c.backup) {
      EXPECT_EQ(ReadFile("saves/save.srm.bak"), backup);
    } else {
      // Without a good backup the file read becomes it (another dump's or
      // tool's save is not just lost).
      EXPECT_EQ(ReadFile("saves/save.srm.bak"), std::vector<uint8_t>(size_t(c.current), 1));
    }
  }
}

// After a crash left only the backup, a write whose publish fails must not
// have removed that backup first: it is the only copy on disk.
TEST_F(SavesTest, BackupAloneSurvivesAFailedPublish) {
  Start();
  fs::create_directories("saves");
  ASSERT_TRUE(test_support::WriteFileBytes("saves/save.srm.bak", std::vector<uint8_t>(8192, 0x5C)));
  const SaveFileOps faulty = FaultyOps();
  save_file_set_ops(&faulty);
  std::memset(g_sram, 0x66, g_sram_size);
  g_faults.fail_rename_from_suffix = 2;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RtlTryWriteSram());
  testing::internal::GetCapturedStderr();
  g_faults = Faults{};
  EXPECT_FALSE(fs::exists("saves/save.srm"));
  EXPECT_FALSE(fs::exists("saves/save.srm.tmp"));
  EXPECT_EQ(ReadFile("saves/save.srm.bak"), std::vector<uint8_t>(8192, 0x5C));
  // A write that goes through publishes the new copy and still keeps the old one.
  EXPECT_TRUE(RtlTryWriteSram());
  EXPECT_EQ(ReadFile("saves/save.srm"), std::vector<uint8_t>(8192, 0x66));
  EXPECT_EQ(ReadFile("saves/save.srm.bak"), std::vector<uint8_t>(8192, 0x5C));
}

TEST_F(SavesTest, LegacyBatteryRamIsMigratedOnce) {
  game_.id = "tindral";
  Start();
  fs::create_directories("saves");
  ASSERT_TRUE(test_support::WriteFileBytes("saves/tindral.srm", std::vector<uint8_t>(8192, 0x6D)));
  testing::internal::CaptureStderr();
  RtlReadSram();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[saves] migrated legacy saves/tindral.srm -> saves/save.srm"), std::string::npos) << err;
  EXPECT_EQ(g_sram[4000], 0x6D);
  EXPECT_EQ(ReadFile("saves/save.srm"), std::vector<uint8_t>(8192, 0x6D));
  EXPECT_TRUE(fs::exists("saves/tindral.srm"));
  EXPECT_FALSE(fs::exists("saves/save.srm.tmp"));
  // Not again once save.srm exists.
  ASSERT_TRUE(test_support::WriteFileBytes("saves/tindral.srm", std::vector<uint8_t>(8192, 0x01)));
  testing::internal::CaptureStderr();
  RtlReadSram();
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("migrated"), std::string::npos);
  EXPECT_EQ(g_sram[4000], 0x6D);
  // Only from the plain "saves" root.
  fs::remove("saves/save.srm");
  RtlSetSaveRoot("saves/net");
  RtlMigrateLegacySram("tindral");
  EXPECT_FALSE(fs::exists("saves/save.srm"));
  EXPECT_FALSE(fs::exists("saves/net/save.srm"));
}

TEST_F(SavesTest, MigrationFailureWritesNoTornFile) {
  Start();
  fs::create_directories("saves");
  ASSERT_TRUE(test_support::WriteFileBytes("saves/tindral.srm", std::vector<uint8_t>(8192, 0x6D)));
  const SaveFileOps faulty = FaultyOps();
  save_file_set_ops(&faulty);
  g_faults.short_write = true;
  testing::internal::CaptureStderr();
  RtlMigrateLegacySram("tindral");
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists("saves/save.srm"));
  EXPECT_FALSE(fs::exists("saves/save.srm.tmp"));
  g_faults = Faults{};
  RtlMigrateLegacySram("tindral");
  EXPECT_EQ(ReadFile("saves/save.srm"), std::vector<uint8_t>(8192, 0x6D));
}

TEST_F(SavesTest, NoBatteryRamTouchesNoFile) {
  Start();
  uint8_t *sram = g_sram;
  g_sram = nullptr;
  EXPECT_TRUE(RtlTryWriteSram());
  RtlReadSram();
  g_sram = sram;
  EXPECT_FALSE(fs::exists("saves"));
}

TEST_F(SavesTest, SlotSaveAndLoadAndFailedWritesKeepTheOldSlot) {
  Start(4);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(RtlSaveLoad(1, 3));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("*** Saving slot 3: saves/save3.sav"), std::string::npos) << out;
  const std::vector<uint8_t> slot = ReadFile("saves/save3.sav");
  const std::vector<uint8_t> saved = state_test::Snapshot();
  EXPECT_EQ(slot, saved);
  Run(3);
  const SaveFileOps faulty = FaultyOps();
  save_file_set_ops(&faulty);
  struct Case {
    Faults faults;
    const char *message;
  } cases[] = {
      {{true, false, false, 0, false},
       "Save write error: saves/save3.sav (No space left on device); the previous save is kept"},
      {{false, false, true, 0, false}, "Save write error: saves/save3.sav (Input/output error); the previous save is kept"},
      {{false, false, false, 2, false},
       "Save write error: saves/save3.sav (Read-only file system); the previous save is kept"},
  };
  for (const Case &c : cases) {
    g_faults = c.faults;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlSaveLoad(1, 3));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos) << c.message;
    EXPECT_EQ(ReadFile("saves/save3.sav"), slot);
    EXPECT_FALSE(fs::exists("saves/save3.sav.tmp"));
  }
  // A slot never written says that nothing was saved.
  g_faults.short_write = true;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RtlSaveLoad(1, 5));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Save write error: saves/save5.sav (No space left on device); nothing was saved"),
            std::string::npos);
  g_faults = Faults{};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(RtlSaveLoad(0, 3));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(state_test::Snapshot(), saved);
}

// Which dump the running program has: its states are guarded with this
// identity, so one program refuses the other's (another dump of the game).
const char *s_rom = "rom-a";
const char *RomIdentity() { return s_rom; }

// Plays as the named dump for a moment and saves slot 0 (the autosave) after
// loading it, as a start and an exit of the program do; returns what the
// load answered and what was saved.
struct Session {
  bool loaded;
  std::vector<uint8_t> saved;
};

// RtlSaveLoad with its lines to the terminal kept out of the test's output.
bool QuietSaveLoad(int command, int slot) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool ok = RtlSaveLoad(command, slot);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  return ok;
}

class RefusedSlotsTest : public SavesTest {
 protected:
  Session Play(const char *rom, int frames) {
    s_rom = rom;
    Session s;
    s.loaded = QuietSaveLoad(0, 0);
    Run(frames);
    EXPECT_TRUE(QuietSaveLoad(1, 0));
    s.saved = ReadFile("saves/save0.sav");
    return s;
  }
  void SetUp() override {
    SavesTest::SetUp();
    game_.identity = RomIdentity;
    s_rom = "rom-a";
  }
};

// ROM A, then ROM B, then A again: each dump's state is kept while the other
// plays and comes back into the slot when its own dump runs, so no state the
// program refused is lost to the autosave.
TEST_F(RefusedSlotsTest, ARefusedStateIsKeptUntilItsOwnRomTakesItBack) {
  Start();
  const Session a1 = Play("rom-a", 2);
  EXPECT_FALSE(a1.loaded) << "no slot yet";
  player_notice_reset();
  const Session b1 = Play("rom-b", 3);
  EXPECT_FALSE(b1.loaded);
  EXPECT_EQ(ReadFile("saves/save0.sav.bak"), a1.saved);
  char notice[300] = "";
  player_notice_take(notice, sizeof notice);
  EXPECT_STREQ(notice, "saves/save0.sav was not loaded; it will be kept as saves/save0.sav.bak");

  // A again: its own state is loaded from where it was kept, and B's is kept there.
  player_notice_reset();
  s_rom = "rom-a";
  ASSERT_TRUE(QuietSaveLoad(0, 0));
  EXPECT_EQ(ReadFile("saves/save0.sav"), a1.saved);
  EXPECT_EQ(ReadFile("saves/save0.sav.bak"), b1.saved);
  player_notice_take(notice, sizeof notice);
  EXPECT_STREQ(notice,
               "saves/save0.sav holds a state this game does not load; it is kept as saves/save0.sav.bak, and this "
               "game's own state kept there was loaded");
  Run(1);
  ASSERT_TRUE(QuietSaveLoad(1, 0));
  const std::vector<uint8_t> a2 = ReadFile("saves/save0.sav");
  EXPECT_NE(a2, a1.saved);
  EXPECT_EQ(ReadFile("saves/save0.sav.bak"), b1.saved) << "B's state is still kept";

  // And B takes its own back the same way.
  const Session b2 = Play("rom-b", 1);
  EXPECT_TRUE(b2.loaded);
  EXPECT_EQ(ReadFile("saves/save0.sav.bak"), a2);
  EXPECT_FALSE(fs::exists("saves/save0.sav.bak.2")) << "two dumps need one kept state";
}

// Many dumps in turn: the refused states go down a few kept generations, the
// oldest giving way (and the player told) only when they are all full; a
// state still kept is taken back by its dump from any generation.
TEST_F(RefusedSlotsTest, KeptGenerationsHoldTheLastEightRefusedStates) {
  Start();
  std::vector<std::vector<uint8_t>> states;
  char rom[10][8];
  for (int i = 0; i < 10; i++) {
    std::snprintf(rom[i], sizeof rom[i], "rom-%d", i);
    player_notice_reset();
    states.push_back(Play(rom[i], 1).saved);
    char notice[300] = "", last[300] = "";
    while (player_notice_take(notice, sizeof notice)) std::snprintf(last, sizeof last, "%s", notice);
    // Dumps 0 to 8 push nothing out; the tenth save finds eight kept states
    // (those of dumps 0 to 7) and the oldest, dump 0's, gives way.
    if (i == 9) {
      EXPECT_STREQ(last, "saves/save0.sav.bak.8, the oldest of 8 kept states that were not loaded, gives way");
    }
  }
  // Kept now: dump 8's as .bak down to dump 1's as .bak.8.
  EXPECT_EQ(ReadFile("saves/save0.sav.bak"), states[8]);
  EXPECT_EQ(ReadFile("saves/save0.sav.bak.8"), states[1]);
  EXPECT_FALSE(fs::exists("saves/save0.sav.bak.9"));
  s_rom = rom[1];
  EXPECT_TRUE(QuietSaveLoad(0, 0)) << "dump 1's state is still kept";
  s_rom = rom[0];
  EXPECT_FALSE(QuietSaveLoad(0, 0)) << "dump 0's gave way";
  EXPECT_EQ(ReadFile("saves/save0.sav"), states[1]);
  EXPECT_EQ(ReadFile("saves/save0.sav.bak.8"), states[9]);
}

// A FIFO where the autosave belongs holds no state: the load says so rather
// than being silent, and the save that replaces it says so too.
TEST_F(SavesTest, AFifoInASlotsPlaceIsSaidAndReplaced) {
  Start(2);
  fs::create_directories("saves");
  ASSERT_EQ(mkfifo("saves/save0.sav", 0644), 0);
  EXPECT_FALSE(QuietSaveLoad(0, 0));
  char notice[300] = "";
  player_notice_take(notice, sizeof notice);
  EXPECT_STREQ(notice, "saves/save0.sav is not a save file (a FIFO or a device); it was not loaded, and a save replaces it");
  EXPECT_TRUE(QuietSaveLoad(1, 0));
  player_notice_take(notice, sizeof notice);
  EXPECT_STREQ(notice, "saves/save0.sav is not a save file (a FIFO or a device); the state replaces it");
  struct stat st;
  ASSERT_EQ(::stat("saves/save0.sav", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(QuietSaveLoad(0, 0));
}

}  // namespace
