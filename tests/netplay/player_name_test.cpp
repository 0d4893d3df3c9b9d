// The player name in config.ini: load, store in place of the old line or
// into the section, other lines kept, no control byte written, the file
// replaced whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "netplay/player_name.h"

namespace {

namespace fs = std::filesystem;

class PlayerName : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("player_name_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "config.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string &s) { std::ofstream(path_, std::ios::binary) << s; }
  std::string Read() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(PlayerName, StoreTable) {
  struct Case {
    const char *before, *name, *after;
  } cases[] = {
      {"", "Ana", "[Netplay]\nPlayerName = Ana\n"},
      {"[General]\nFullscreen = 1", "Ana", "[General]\nFullscreen = 1\n[Netplay]\nPlayerName = Ana\n"},
      {"[General]\nA = 1\n[netplay]\n# mine\nplayername=Old\nOther = x\n[Sound]\nV = 3\n", "Ana",
       "[General]\nA = 1\n[netplay]\n# mine\nPlayerName = Ana\nOther = x\n[Sound]\nV = 3\n"},
      // The section between two others, without the key: inserted before the next header.
      {"[General]\nA = 1\n[netplay]\nOther = x\n[Sound]\nV = 3\n", "Ana",
       "[General]\nA = 1\n[netplay]\nOther = x\nPlayerName = Ana\n[Sound]\nV = 3\n"},
      // The section last and open at the end.
      {"[Netplay]\nOther = x", "Ana", "[Netplay]\nOther = x\n\nPlayerName = Ana\n"},
      // Only the first name line of the section is replaced.
      {"[Netplay]\nPlayerName = A\nPlayerName = B\n", "Cy", "[Netplay]\nPlayerName = Cy\nPlayerName = B\n"},
      // Control bytes never reach the file: the name stays one line.
      {"[Netplay]\nPlayerName = A\n[X]\n", "Ev\r\n[General]\x01il", "[Netplay]\nPlayerName = Ev[General]il\n[X]\n"},
      {"[Netplay]\nPlayerName = A\n", nullptr, "[Netplay]\nPlayerName = \n"},
  };
  for (const Case &c : cases) {
    Write(c.before);
    ASSERT_EQ(snes_netplay_identity_store_to(path_.c_str(), c.name), 1) << c.before;
    EXPECT_EQ(Read(), c.after) << c.before;
  }
  // Nothing but the file is left in the folder.
  int entries = 0;
  for (auto &e : fs::directory_iterator(dir_)) entries += e.path().filename() == "config.ini" ? 0 : 1;
  EXPECT_EQ(entries, 0);
}

TEST_F(PlayerName, MissingFileIsCreated) {
  ASSERT_EQ(snes_netplay_identity_store_to(path_.c_str(), "Ana"), 1);
  EXPECT_EQ(Read(), "[Netplay]\nPlayerName = Ana\n");
}

TEST_F(PlayerName, LoadReadsTheFirstNameOfTheSection) {
  char name[8];
  EXPECT_EQ(snes_netplay_identity_load_from(path_.c_str(), name, sizeof name), 0);
  Write("PlayerName = Outside\n[General]\nPlayerName = Wrong\n[NETPLAY]\n\t playername =  Ana Bell \r\n");
  ASSERT_EQ(snes_netplay_identity_load_from(path_.c_str(), name, sizeof name), 1);
  EXPECT_STREQ(name, "Ana Bel");  // cut to the buffer
  Write("[Netplay]\nPlayerName =\n");
  EXPECT_EQ(snes_netplay_identity_load_from(path_.c_str(), name, sizeof name), 0);
  EXPECT_STREQ(name, "");
}

TEST_F(PlayerName, AFailedStoreLeavesTheOldFile) {
  // A folder where the file should be cannot be replaced.
  fs::create_directories(dir_ / "sub" / "config.ini");
  const std::string p = (dir_ / "sub" / "config.ini").string();
  EXPECT_EQ(snes_netplay_identity_store_to(p.c_str(), "Ana"), 0);
  EXPECT_TRUE(fs::is_directory(p));
}

}  // namespace
