// The save root and slot names, battery RAM with its temporary and backup
// files (and failures injected at every step), the legacy migration, and
// slot files written in one piece.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

// Failure injection: the step named fails once the test arms it.
struct Faults {
  bool short_write = false;   // a full disk
  bool flush = false;
  bool commit = false;
  int fail_rename_from_suffix = 0;  // 1: renames of the real file (rotation), 2: of ".tmp" (publish)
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
  ops.flush = [](FILE *f) { return g_faults.flush ? -1 : std::fflush(f); };
  ops.commit = [](FILE *f) { return g_faults.commit ? -1 : std::fflush(f); };
  ops.rename = [](const char *from, const char *to) {
    if (g_faults.fail_rename_from_suffix == 1 && EndsWith(to, ".bak")) return -1;
    if (g_faults.fail_rename_from_suffix == 2 && EndsWith(from, ".tmp")) return -1;
    return std::rename(from, to);
  };
  return ops;
}

class SavesTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    g_faults = Faults{};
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
    const char *message;
    uint8_t bak;  // what the backup holds afterwards (0: none)
  } cases[] = {
      {"full disk", {true, false, false, 0}, "Unable to write saves/save.srm.tmp", 0x11},
      {"failed flush", {false, true, false, 0}, "Unable to write saves/save.srm.tmp", 0x11},
      {"failed commit", {false, false, true, 0}, "Unable to write saves/save.srm.tmp", 0x11},
      {"failed rotation", {false, false, false, 1}, "Unable to rotate saves/save.srm to saves/save.srm.bak", 0},
      {"failed publish", {false, false, false, 2}, "Unable to publish saves/save.srm", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(g_sram, 0x33, g_sram_size);
    g_faults = c.faults;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlTryWriteSram());
    const std::string err = testing::internal::GetCapturedStderr();
    g_faults = Faults{};
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(ReadFile("saves/save.srm"), std::vector<uint8_t>(8192, 0x22));
    if (c.bak) {
      EXPECT_EQ(ReadFile("saves/save.srm.bak"), std::vector<uint8_t>(8192, c.bak));
    }
    EXPECT_FALSE(fs::exists("saves/save.srm.tmp"));
    // What the player has is still there to read.
    std::memset(g_sram, 0, g_sram_size);
    RtlReadSram();
    EXPECT_EQ(g_sram[100], 0x22);
  }
  // With the faults gone the next write goes through.
  std::memset(g_sram, 0x44, g_sram_size);
  EXPECT_TRUE(RtlWriteSram());
  EXPECT_EQ(ReadFile("saves/save.srm"), std::vector<uint8_t>(8192, 0x44));
}

TEST_F(SavesTest, BatteryRamFromTheBackupWhenACrashLeftOnlyIt) {
  Start();
  fs::create_directories("saves");
  ASSERT_TRUE(test_support::WriteFileBytes("saves/save.srm.bak", std::vector<uint8_t>(8192, 0x5C)));
  testing::internal::CaptureStderr();
  RtlReadSram();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_sram[0], 0x5C);
}

// A current file that is not the cartridge's whole battery RAM (cut short, not
// a regular file, longer than battery RAM) never costs the backup: the backup
// is loaded when the current file is damaged, stays as it was through the
// next write, and the player is told.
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
    if (c.current == 8192) EXPECT_EQ(ReadFile("saves/save.srm.bak"), std::vector<uint8_t>(8192, 0x01));
    else if (c.backup) EXPECT_EQ(ReadFile("saves/save.srm.bak"), backup);
    else EXPECT_FALSE(fs::exists("saves/save.srm.bak"));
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
  for (Faults f : {Faults{true, false, false, 0}, Faults{false, false, true, 0}, Faults{false, false, false, 2}}) {
    g_faults = f;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlSaveLoad(1, 3));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Save write error: saves/save3.sav"), std::string::npos);
    EXPECT_EQ(ReadFile("saves/save3.sav"), slot);
    EXPECT_FALSE(fs::exists("saves/save3.sav.tmp"));
  }
  g_faults = Faults{};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(RtlSaveLoad(0, 3));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(state_test::Snapshot(), saved);
}

}  // namespace
