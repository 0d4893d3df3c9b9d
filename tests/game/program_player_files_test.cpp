// The player's files damaged in the ways a disk or another tool damages them,
// with TindralRecomp run as the player runs it: each case writes the files,
// takes their SHA-256, runs the program and compares the digests after. A
// damaged battery-RAM file costs neither the backup nor the progress in it,
// a slot-0 state the program refuses survives the autosave, a FIFO in place
// of a file never holds the program, and the player is told in the window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/hashes.h"
#include "tests/game/program_runner.h"
#include "tests/support/rom_builder.h"
#include "tests/support/hang_bound.h"

namespace {

namespace fs = std::filesystem;

std::string Sha(const fs::path &p) {
  const std::string bytes = SlurpFile(p);
  uint8_t d[32];
  sha256_compute(bytes.data(), bytes.size(), d);
  char h[65];
  hash_to_hex(d, 32, h);
  return fs::exists(p) ? h : "(none)";
}

std::string Bytes(size_t n, uint8_t value) { return std::string(n, char(value)); }

// Random bytes from a fixed seed: the same "damage" on every run.
std::string Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, 0);
  for (char &c : s) c = char(rng());
  return s;
}

class PlayerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("player_files_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "saves");
    // Stores $5A at the first battery-RAM byte unless it already holds it, in
    // which case it stores $A5 at the second: the saved file tells whether
    // the start saw the first byte.
    test_support::RomBuilder rom(test_support::RomLayout::kHiRom, 0x10000);
    rom.header().chipset = 0x02;
    rom.header().ram_size_code = 0x03;  // 8 KiB
    rom.reset(0x8000).code(0x8001, {0xE2, 0x20, 0xAF, 0x00, 0x60, 0x30, 0xC9, 0x5A, 0xF0, 0x08, 0xA9, 0x5A, 0x8F,
                                    0x00, 0x60, 0x30, 0x80, 0xFE, 0xA9, 0xA5, 0x8F, 0x01, 0x60, 0x30, 0x80, 0xFE});
    const std::vector<uint8_t> image = rom.build();
    std::ofstream(dir_ / "battery.sfc", std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
    std::ofstream(dir_ / "config.ini") << "[General]\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs three frames; a program still running after a minute is ended (and
  // the test fails on its status), so a file that blocks cannot hang the run.
  // The build's program runs from a link in the test's folder (its rom.cfg
  // and keybinds.ini stay there); another is started where it is.
  int Run(const std::string &program = TINDRAL_PROGRAM) {
    const std::string exe = program == TINDRAL_PROGRAM ? ProgramLinkedIn(dir_, program).string() : program;
    std::vector<std::string> argv = {exe, "--config", "config.ini", "battery.sfc"};
    const pid_t pid = SpawnProgramIn(dir_, argv,
                                     {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_FRAME_SKIP=1",
                                      "QUILLON_NO_LAUNCHER=1", "QUILLON_RUN_FRAMES=3"},
                                     {"QUILLON_", "TND_"});
    bool done = false;
    std::thread guard([&] {
      for (const HangBound bound("the program's three frames"); !__atomic_load_n(&done, __ATOMIC_ACQUIRE) && bound.waiting();)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!__atomic_load_n(&done, __ATOMIC_ACQUIRE)) kill(pid, SIGKILL);
    });
    const int status = WaitProgram(pid);
    __atomic_store_n(&done, true, __ATOMIC_RELEASE);
    guard.join();
    out_ = SlurpFile(dir_ / "out.txt");
    return status;
  }
  void Put(const char *rel, const std::string &bytes) { std::ofstream(dir_ / rel, std::ios::binary) << bytes; }
  std::string Digest(const char *rel) { return Sha(dir_ / rel); }
  bool Said(const std::string &text) const { return out_.find(text) != std::string::npos; }

  fs::path dir_;
  std::string out_;
};

// The battery ROM's backup as the previous session left it: the first byte set.
std::string GoodBackup() {
  std::string b = Bytes(8192, 0);
  b[0] = 0x5A;
  return b;
}

TEST_F(PlayerFiles, DamagedBatteryRamFileLoadsTheBackupAndKeepsIt) {
  struct Case {
    const char *name;
    std::string current;  // empty: a FIFO in its place
  } cases[] = {{"cut short", Bytes(100, 0x11)}, {"empty", ""}, {"a FIFO", "fifo"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "saves");
    fs::create_directories(dir_ / "saves");
    Put("saves/save.srm.bak", GoodBackup());
    if (c.current == "fifo") ASSERT_EQ(mkfifo((dir_ / "saves/save.srm").c_str(), 0644), 0);
    else Put("saves/save.srm", c.current);
    const std::string backup_before = Digest("saves/save.srm.bak");
    ASSERT_EQ(Run(), 0) << out_;
    // The backup is untouched, and the game went on from it: the saved file
    // holds the backup's first byte and the second byte the game set on seeing it.
    EXPECT_EQ(Digest("saves/save.srm.bak"), backup_before) << out_;
    std::string expected = GoodBackup();
    expected[1] = char(0xA5);
    Put("expected.bin", expected);
    EXPECT_EQ(Digest("saves/save.srm"), Digest("expected.bin")) << out_;
    EXPECT_TRUE(Said("window notice: saves/save.srm is damaged; loaded the backup saves/save.srm.bak")) << out_;
  }
}

TEST_F(PlayerFiles, OverLongBatteryRamFileIsSaidAndTheBackupKept) {
  std::string longer = Bytes(40000, 0);
  longer[0] = 0x5A;
  Put("saves/save.srm", longer);
  Put("saves/save.srm.bak", Bytes(8192, 0x22));
  const std::string backup_before = Digest("saves/save.srm.bak");
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(Digest("saves/save.srm.bak"), backup_before);
  EXPECT_EQ(fs::file_size(dir_ / "saves/save.srm"), 8192u);
  EXPECT_EQ(SlurpFile(dir_ / "saves/save.srm")[1], char(0xA5)) << "the first 8 KiB were loaded";
  EXPECT_TRUE(Said("window notice: saves/save.srm is longer than the battery RAM (40000 of 8192 bytes)")) << out_;
}

// A save that cannot be written at exit (here a folder where its temporary
// file goes, as a full disk or a locked folder would) leaves both copies as
// they were and is said.
TEST_F(PlayerFiles, BatteryRamThatCannotBeWrittenAtExitLeavesBothCopies) {
  Put("saves/save.srm", GoodBackup());
  Put("saves/save.srm.bak", Bytes(8192, 0x22));
  std::filesystem::create_directories(dir_ / "saves/save.srm.tmp");
  const std::string current = Digest("saves/save.srm"), backup = Digest("saves/save.srm.bak");
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(Digest("saves/save.srm"), current);
  EXPECT_EQ(Digest("saves/save.srm.bak"), backup);
  EXPECT_TRUE(Said("Unable to write saves/save.srm.tmp (Is a directory); the previous save is kept\n")) << out_;
}

// What the launcher's Clear leaves (the old save kept as save.srm.bak, no
// save.srm) is a cleared save: the game starts without it, saves a fresh one
// at its exit, and the kept copy stays as it was. A whole save.srm.tmp where
// save.srm is missing is the newest save, cut off between the renames of an
// exit save; it is the one the game goes on from.
TEST_F(PlayerFiles, AClearedSaveStaysClearedAndACutOffWriteIsTheNewestSave) {
  std::string fresh = Bytes(8192, 0);
  fresh[0] = 0x5A;  // what the game stores on seeing an empty battery RAM
  std::string went_on = GoodBackup();
  went_on[1] = char(0xA5);  // what it stores on seeing its own mark
  struct Case {
    const char *name;
    bool cut_off;  // save.srm.tmp: the newest whole save
    std::string saved;
  } cases[] = {{"cleared", false, fresh}, {"cut between the renames", true, went_on}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "saves");
    fs::create_directories(dir_ / "saves");
    Put("saves/save.srm.bak", Bytes(8192, 0x22));
    if (c.cut_off) Put("saves/save.srm.tmp", GoodBackup());
    const std::string kept = Digest("saves/save.srm.bak");
    ASSERT_EQ(Run(), 0) << out_;
    Put("expected.bin", c.saved);
    EXPECT_EQ(Digest("saves/save.srm"), Digest("expected.bin")) << out_;
    EXPECT_EQ(Digest("saves/save.srm.bak"), kept) << "the kept copy stays kept";
    EXPECT_FALSE(fs::exists(dir_ / "saves/save.srm.tmp"));
    EXPECT_EQ(Said("[saves] saves/save.srm missing; loaded saves/save.srm.tmp"), c.cut_off) << out_;
  }
}

TEST_F(PlayerFiles, RefusedAutosaveStateIsKeptAsBackupBeforeTheAutosave) {
  std::ofstream(dir_ / "config.ini") << "[General]\nAutosave = 1\n";
  const std::string refused = Noise(5000, 7);  // damaged, or another build's
  Put("saves/save0.sav", refused);
  const std::string before = Digest("saves/save0.sav");
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(Digest("saves/save0.sav.bak"), before) << out_;
  EXPECT_NE(Digest("saves/save0.sav"), before);
  EXPECT_TRUE(Said("window notice: saves/save0.sav was not loaded; it will be kept as saves/save0.sav.bak")) << out_;
  EXPECT_TRUE(Said("*** Saving slot 0: saves/save0.sav")) << out_;
  // The next start loads the new autosave and leaves the kept one alone.
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(Digest("saves/save0.sav.bak"), before);
  EXPECT_FALSE(Said("was not loaded")) << out_;
}

// With Autosave on, a FIFO where the autosave goes is said, and the state
// the game saves at its exit takes its place.
TEST_F(PlayerFiles, AFifoInTheAutosavesPlaceIsSaid) {
  std::ofstream(dir_ / "config.ini") << "[General]\nAutosave = 1\n";
  ASSERT_EQ(mkfifo((dir_ / "saves/save0.sav").c_str(), 0644), 0);
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_TRUE(Said("saves/save0.sav is not a save file (a FIFO or a device); it was not loaded, and a save "
                   "replaces it")) << out_;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "saves/save0.sav"));
}

TEST_F(PlayerFiles, FifosInPlaceOfTheFilesNeverHoldTheProgram) {
  fs::remove(dir_ / "config.ini");
  for (const char *rel : {"config.ini", "config.local.ini", "saves/save.srm", "saves/save0.sav"})
    ASSERT_EQ(mkfifo((dir_ / rel).c_str(), 0644), 0) << rel;
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_TRUE(Said("window notice: config.ini cannot be read (not a regular file); defaults used")) << out_;
  // The window shows one notice at a time; the second waits for the first.
  EXPECT_TRUE(Said("saves/save.srm cannot be read (not a regular file) and has no good backup")) << out_;
}

// keybinds.ini and rom.cfg live beside the program: a copy of it in the
// test's folder meets FIFOs there.
TEST_F(PlayerFiles, FifosBesideTheProgramNeverHoldIt) {
  fs::create_directories(dir_ / "bin");
  fs::copy_file(TINDRAL_PROGRAM, dir_ / "bin/TindralRecomp");
  for (const char *rel : {"bin/keybinds.ini", "bin/rom.cfg"})
    ASSERT_EQ(mkfifo((dir_ / rel).c_str(), 0644), 0) << rel;
  ASSERT_EQ(Run((dir_ / "bin/TindralRecomp").string()), 0) << out_;
  EXPECT_TRUE(Said("window notice: keybinds.ini cannot be read (not a regular file); default keys used")) << out_;
  EXPECT_TRUE(fs::is_fifo(dir_ / "bin/keybinds.ini")) << "not the program's to replace";
}

TEST_F(PlayerFiles, ConfigOfRandomBytesIsSaidAsPrintableTextAndTheGameRuns) {
  // Random bytes as they come (with NUL bytes), and without NUL bytes, so
  // that every line is read and refused.
  std::string lines_of_noise = Noise(6000, 11);
  for (char &c : lines_of_noise) c = c == 0 ? '\n' : c;
  struct Case {
    const char *name;
    std::string bytes;
    std::vector<std::string> said;
  } cases[] = {
      {"binary", Noise(6000, 11), {"window notice: config.ini is not a settings file; defaults used"}},
      {"lines", "[General]\n" + lines_of_noise,
       {"lines not understood; defaults kept", "window notice: config.ini: ", "more lines not understood"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Put("config.ini", c.bytes);
    const std::string before = Digest("config.ini");
    ASSERT_EQ(Run(), 0) << out_;
    EXPECT_EQ(Digest("config.ini"), before);
    for (const std::string &text : c.said) EXPECT_TRUE(Said(text)) << text << "\n" << out_;
    // Nothing of the noise reaches the terminal as control text: every line
    // about the file is printable.
    std::istringstream lines(out_);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("config.ini") == std::string::npos) continue;
      for (char ch : line) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << int(ch) << " in " << line;
    }
  }
}

}  // namespace
