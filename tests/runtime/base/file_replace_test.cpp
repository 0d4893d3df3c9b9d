#include "runtime/base/file_replace.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

class FileReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tindral_replace_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Read(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  int Entries() {
    int n = 0;
    for (auto it = fs::directory_iterator(dir_); it != fs::directory_iterator(); ++it) n++;
    return n;
  }
  fs::path dir_;
};

TEST_F(FileReplace, WritesNewAndReplacesOldFilesKeepingTheirMode) {
  const fs::path p = dir_ / "a.ini";
  ASSERT_TRUE(ReplaceFileContents(p.c_str(), "one", 3));
  EXPECT_EQ(Read(p), "one");
  ASSERT_EQ(chmod(p.c_str(), 0640), 0);
  ASSERT_TRUE(ReplaceFileContents(p.c_str(), "two\n", 4));
  EXPECT_EQ(Read(p), "two\n");
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_TRUE(ReplaceFileContents(p.c_str(), "", 0));
  EXPECT_EQ(Read(p), "");
  EXPECT_EQ(Entries(), 1);
}

// A file that holds a secret is the owner's alone, new or replaced, even
// under a permissive umask and over a file that others could read.
TEST_F(FileReplace, PrivateFilesAreOwnerOnly) {
  const fs::path p = dir_ / "secret";
  mode_t old_mask = umask(0);
  ASSERT_TRUE(ReplacePrivateFileContents(p.c_str(), "id s\n", 5));
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(chmod(p.c_str(), 0644), 0);
  ASSERT_TRUE(ReplacePrivateFileContents(p.c_str(), "id t\n", 5));
  umask(old_mask);
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Read(p), "id t\n");
  EXPECT_EQ(Entries(), 1);
}

TEST_F(FileReplace, FollowsALinkToTheRealFile) {
  fs::create_directory(dir_ / "real");
  ASSERT_TRUE(ReplaceFileContents((dir_ / "real" / "f").c_str(), "old", 3));
  fs::create_symlink("real/f", dir_ / "link");
  ASSERT_TRUE(ReplaceFileContents((dir_ / "link").c_str(), "new", 3));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(Read(dir_ / "real" / "f"), "new");
}

// A writer killed before its rename (at the program's start, say) leaves its
// temporary file: the next write of that file removes it, but never a live
// process's write in progress, another file's or one of another name.
TEST_F(FileReplace, TheNextWriteRemovesTheTemporaryFileOfAKilledWriter) {
  const fs::path target = dir_ / "rom.cfg";
  const fs::path dead = dir_ / "rom.cfg.tmp999999999-0";  // above any process id this system gives
  const fs::path live = dir_ / ("rom.cfg.tmp" + std::to_string(getppid()) + "-0");
  const fs::path other = dir_ / "config.ini.tmp999999999-0";
  const fs::path unlike = dir_ / "rom.cfg.tmp999999999-0.mine";
  for (const fs::path &p : {dead, live, other, unlike}) std::ofstream(p) << "half written";
  ASSERT_TRUE(ReplaceFileContents(target.c_str(), "x", 1));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(unlike));
  EXPECT_EQ(Read(target), "x");
}

TEST_F(FileReplace, FailuresLeaveTheOldFileAndNoLeftovers) {
  const fs::path p = dir_ / "keep.ini";
  ASSERT_TRUE(ReplaceFileContents(p.c_str(), "precious", 8));
  char why[128];
  // A folder that does not exist, and a folder in place of the file.
  EXPECT_FALSE(ReplaceFileContents((dir_ / "none" / "x").c_str(), "x", 1, why, sizeof why));
  EXPECT_NE(std::string(why).find("create temporary file"), std::string::npos) << why;
  fs::create_directory(dir_ / "folder");
  EXPECT_FALSE(ReplaceFileContents((dir_ / "folder").c_str(), "x", 1, why, sizeof why));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_FALSE(ReplaceFileContents("", "x", 1));
  // A write that cannot finish (the file-size limit stands in for a full disk).
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved, small;
  getrlimit(RLIMIT_FSIZE, &saved);
  small = saved;
  small.rlim_cur = 4;
  setrlimit(RLIMIT_FSIZE, &small);
  const bool ok = ReplaceFileContents(p.c_str(), "much longer text", 16, why, sizeof why);
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(ok);
  EXPECT_NE(std::string(why).find("write"), std::string::npos) << why;
  EXPECT_EQ(Read(p), "precious");
  EXPECT_EQ(Entries(), 2);  // keep.ini and the folder
}

}  // namespace
