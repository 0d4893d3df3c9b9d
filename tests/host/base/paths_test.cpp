/*
 * Checks how paths are cleaned, made absolute, shortened for storage and found again after files
 * or the whole installation have moved. Most cases hang on one input, the executable path, which
 * the tests replace through an override; the game root, the search folders and the stored-path
 * lookup all follow from it. The fixture builds a scratch tree for the cases that need real files
 * or a marker. The override and the working folder belong to the whole process, so the fixture
 * puts both back after each test.
 */
#include "host/base/paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A failed assertion here returns from this helper only; the calling test is marked failed but
// goes on.
void Touch(const fs::path &p) {
  fs::create_directories(p.parent_path());
  FILE *f = std::fopen(p.c_str(), "wb");
  ASSERT_TRUE(f) << p;
  std::fputs("x", f);
  std::fclose(f);
}

// A scratch tree: root/ (with the marker) and root/bin/ (the executable).
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at the same time out of each other's tree.
    base_ = fs::path(::testing::TempDir()) / ("paths_test_" + std::to_string(getpid()));
    fs::remove_all(base_);
    root_ = base_ / "root";
    exe_dir_ = root_ / "bin";
    fs::create_directories(exe_dir_);
    Touch(root_ / "rom_identity.txt");
    // No such executable is created: the override is only a path, from which the folder root/bin
    // is taken.
    quillon_paths_set_exe_path_override((exe_dir_ / "TindralRecomp").c_str());
    char cwd[1024];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    old_cwd_ = cwd;
  }
  void TearDown() override {
    quillon_paths_set_exe_path_override(nullptr);
    // The working folder is restored before the tree is removed, because several tests move into
    // it and the process would otherwise stand in a deleted folder.
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    fs::remove_all(base_);
  }
  std::string Str(const fs::path &p) { return p.string(); }
  fs::path base_, root_, exe_dir_;
  std::string old_cwd_;
};

TEST(Paths, Normalise) {
  struct Case { const char *in, *out; };
  // A ".." cancels the name before it, but piles up at the start of a relative path: in
  // "../x/../../y" the second ".." removes x and the third stays, giving "../../y". At the root it
  // has nothing to climb and is dropped.
  const Case cases[] = {{"C:\\a\\.\\b\\..\\c\\", "C:/a/c"}, {"../x/../../y", "../../y"}, {"/../x", "/x"},
                        {"", "."},  {"//server/share/./a", "//server/share/a"}, {"a//b/", "a/b"},
                        {"C:rel\\x", "C:rel/x"}, {"/", "/"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    char out[64];
    // The returned length excludes the terminator.
    size_t n = normalise_path(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out);
    EXPECT_EQ(n, std::string(c.out).size());
  }
  char small[5];
  normalise_path("/abcdef", small, sizeof small);
  EXPECT_STREQ(small, "/abc");  // cut, never overflowed
}

TEST(Paths, ExecutableNames) {
  struct Case { const char *exe, *base; };
  // The .exe ending is cut in either case, except where nothing would be left: ".exe" keeps its
  // whole name.
  const Case cases[] = {{"/x/Game.EXE", "Game"}, {"/x/a.exe", "a"}, {"/x/.exe", ".exe"}, {"/x/Tool", "Tool"}};
  char out[64];
  for (const auto &c : cases) {
    quillon_paths_set_exe_path_override(c.exe);
    ASSERT_TRUE(quillon_exe_basename(out, sizeof out));
    EXPECT_STREQ(out, c.base);
  }
  quillon_paths_set_exe_path_override("/games/t/bin/game");
  ASSERT_TRUE(quillon_exe_dir_path("rom.cfg", out, sizeof out));
  EXPECT_STREQ(out, "/games/t/bin/rom.cfg");
  char tiny[8];
  // The joined path needs 20 characters and a terminator. It is refused and the buffer emptied,
  // since a cut path could name some other file.
  EXPECT_FALSE(quillon_exe_dir_path("rom.cfg", tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "");
  // No folder part, or a relative "./" folder: no usable executable folder.
  for (const char *exe : {"game.exe", "./game"}) {
    quillon_paths_set_exe_path_override(exe);
    EXPECT_FALSE(quillon_exe_dir_path("rom.cfg", out, sizeof out)) << exe;
    EXPECT_FALSE(quillon_anchor_to_exe_dir());
  }
  // Null lifts the override, so the real executable is asked for again and later tests do not
  // inherit "./game".
  quillon_paths_set_exe_path_override(nullptr);
  ASSERT_TRUE(quillon_exe_path(out, sizeof out));  // the test binary itself
  EXPECT_NE(std::string(out).find("host_tests"), std::string::npos);
}

TEST(Paths, Abspath) {
  char out[1024];
  EXPECT_FALSE(quillon_abspath("", out, sizeof out));
  EXPECT_FALSE(quillon_abspath(nullptr, out, sizeof out));
  ASSERT_TRUE(quillon_abspath("/a/./b/../c", out, sizeof out));
  EXPECT_STREQ(out, "/a/c");
  char cwd[1024];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // The file need not exist: the relative path is joined to the working folder as text.
  ASSERT_TRUE(quillon_abspath("x/y.sfc", out, sizeof out));
  EXPECT_EQ(std::string(out), std::string(cwd) + "/x/y.sfc");
  char tiny[4];
  // Unlike normalise_path, which cuts, this one fails when the result does not fit.
  EXPECT_FALSE(quillon_abspath("/abcdef", tiny, sizeof tiny));
}

TEST_F(PathsTest, GameRootByMarker) {
  char out[1024];
  ASSERT_TRUE(quillon_game_root_dir(out, sizeof out));
  EXPECT_EQ(std::string(out), Str(root_));
  // Without a marker in reach the executable's folder is the root.
  fs::remove(root_ / "rom_identity.txt");
  // The search is made anew on each call: with the marker just removed, the answer changes at
  // once.
  ASSERT_TRUE(quillon_game_root_dir(out, sizeof out));
  EXPECT_EQ(std::string(out), Str(exe_dir_));
  // The other marker, three levels up.
  fs::path deep = root_ / "a" / "b" / "c";
  fs::create_directories(deep);
  Touch(root_ / "quillon" / "quillon_cli.py");
  // The executable's folder is now root/a/b/c, so the climb goes b, a, root: three steps.
  quillon_paths_set_exe_path_override((deep / "game").c_str());
  ASSERT_TRUE(quillon_game_root_dir(out, sizeof out));
  EXPECT_EQ(std::string(out), Str(root_));
  // Four levels up is out of reach.
  fs::create_directories(deep / "d");
  // One folder deeper the climb would be c, b, a, root, and the marker at the fourth step is not
  // seen.
  quillon_paths_set_exe_path_override((deep / "d" / "game").c_str());
  ASSERT_TRUE(quillon_game_root_dir(out, sizeof out));
  EXPECT_EQ(std::string(out), Str(deep / "d"));
  // No usable executable folder: the working folder.
  quillon_paths_set_exe_path_override("game.exe");
  ASSERT_EQ(chdir(base_.c_str()), 0);
  ASSERT_TRUE(quillon_game_root_dir(out, sizeof out));
  // getcwd reports the folder with symbolic links resolved, so the expected path is resolved too
  // in case the temporary folder lies behind a link.
  EXPECT_EQ(fs::path(out), fs::canonical(base_));
}

TEST_F(PathsTest, PortablePath) {
  char out[1024];
  ASSERT_TRUE(quillon_portable_path(Str(root_ / "roms" / "x.sfc").c_str(), out, sizeof out));
  EXPECT_STREQ(out, "roms/x.sfc");
  // The string starts with the root's full path but goes on with "x", not a separator, so it must
  // not count as inside.
  ASSERT_TRUE(quillon_portable_path((Str(root_) + "x/y.sfc").c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), Str(root_) + "x/y.sfc");  // a sibling that shares the prefix
  ASSERT_TRUE(quillon_portable_path("/elsewhere/z.sfc", out, sizeof out));
  EXPECT_STREQ(out, "/elsewhere/z.sfc");
  EXPECT_FALSE(quillon_portable_path("", out, sizeof out));
  // Either separator; the root compared exactly (Linux names are case-sensitive).
  quillon_paths_set_exe_path_override("D:/Games/T/game.exe");
  // No marker exists along this made-up path, so the root falls back to the executable's folder,
  // D:/Games/T.
  ASSERT_TRUE(quillon_portable_path("D:\\Games\\T\\roms\\x.sfc", out, sizeof out));
  EXPECT_STREQ(out, "roms/x.sfc");
  // The case differs, so the path is outside the root and stays absolute, yet its separators are
  // still turned into slashes.
  ASSERT_TRUE(quillon_portable_path("d:\\games\\t\\roms\\x.sfc", out, sizeof out));
  EXPECT_STREQ(out, "d:/games/t/roms/x.sfc");
  ASSERT_TRUE(quillon_portable_path("D:/Games/Tx/y.sfc", out, sizeof out));
  EXPECT_STREQ(out, "D:/Games/Tx/y.sfc");
  // The executable now sits beside the marker, which makes root_ the root again for the case test
  // below.
  quillon_paths_set_exe_path_override((Str(root_) + "/game").c_str());
  ASSERT_TRUE(quillon_portable_path((Str(root_.parent_path()) + "/ROOT/roms/x.sfc").c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), Str(root_.parent_path()) + "/ROOT/roms/x.sfc");
  // A relative path is made absolute against the working folder first.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  // The saves folder does not exist; ".." is resolved in the text, without asking the disk.
  ASSERT_TRUE(quillon_portable_path("./saves/../roms/z.sfc", out, sizeof out));
  EXPECT_STREQ(out, "roms/z.sfc");
}

TEST_F(PathsTest, SearchDirs) {
  ASSERT_EQ(chdir(exe_dir_.c_str()), 0);  // the working folder equals the executable's
  char dirs[8][kQuillonPathMax];
  int n = quillon_rom_search_dirs(dirs, 8);
  // Root and executable folder give two entries each, the folder and its roms. The working folder
  // repeats the executable's and adds none. The roms folders were not created, so a folder is
  // listed whether it exists or not.
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::string(dirs[0]), Str(root_));
  EXPECT_EQ(std::string(dirs[1]), Str(root_ / "roms"));
  EXPECT_EQ(std::string(dirs[2]), Str(exe_dir_));
  EXPECT_EQ(std::string(dirs[3]), Str(exe_dir_ / "roms"));
  EXPECT_EQ(quillon_rom_search_dirs(dirs, 3), 3);
  EXPECT_EQ(quillon_rom_search_dirs(dirs, 0), 0);
  // Of the five calls below three add an entry: the second repeats the first once normalised, and
  // the empty folder is skipped.
  int count = 0;
  add_dir(dirs, &count, 8, "/A/b", nullptr);
  add_dir(dirs, &count, 8, "/A/./b/", nullptr);  // the same folder
  add_dir(dirs, &count, 8, "/a/B/", nullptr);    // another folder on Linux
  add_dir(dirs, &count, 8, "", nullptr);
  add_dir(dirs, &count, 8, "/a/b", "roms");
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(dirs[0], "/A/b");
  EXPECT_STREQ(dirs[1], "/a/B");
  EXPECT_STREQ(dirs[2], "/a/b/roms");
  // The limit of 3 is already reached, so the call leaves the list and the count alone.
  add_dir(dirs, &count, 3, "/full", nullptr);
  EXPECT_EQ(count, 3);
}

// The whole installation moves: a root-relative stored path follows it, an
// absolute one from the old place is found again by name in the new roms folder.
TEST_F(PathsTest, MovedInstallation) {
  Touch(root_ / "roms" / "game.sfc");
  char stored_rel[1024], stored_abs[1024], out[1024];
  ASSERT_TRUE(quillon_portable_path(Str(root_ / "roms" / "game.sfc").c_str(), stored_rel, sizeof stored_rel));
  EXPECT_STREQ(stored_rel, "roms/game.sfc");
  std::snprintf(stored_abs, sizeof stored_abs, "%s", Str(root_ / "roms" / "game.sfc").c_str());

  const fs::path moved = base_ / "elsewhere" / "Tindral";
  // rename does not create the target's parent folder, so that has to exist first.
  fs::create_directories(moved.parent_path());
  fs::rename(root_, moved);
  // The marker moved along with the tree, so the root found from the new executable path is the
  // moved one.
  quillon_paths_set_exe_path_override((moved / "bin" / "TindralRecomp").c_str());
  ASSERT_EQ(chdir(base_.c_str()), 0);  // started from anywhere
  ASSERT_TRUE(quillon_resolve_stored_path(stored_rel, out, sizeof out));
  EXPECT_EQ(std::string(out), Str(moved / "roms" / "game.sfc"));
  ASSERT_TRUE(quillon_resolve_stored_path(stored_abs, out, sizeof out));
  EXPECT_EQ(std::string(out), Str(moved / "roms" / "game.sfc"));
  // Beside the executable when the root has no copy.
  fs::rename(moved / "roms" / "game.sfc", moved / "bin" / "game.sfc");
  // root/roms/game.sfc is gone now, so the lookup goes on by file name alone and ends in bin.
  ASSERT_TRUE(quillon_resolve_stored_path(stored_rel, out, sizeof out));
  EXPECT_EQ(std::string(out), Str(moved / "bin" / "game.sfc"));
}

TEST_F(PathsTest, MkDir) {
  const fs::path d = base_ / "made";
  EXPECT_EQ(MkDir(d.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(d));
  EXPECT_NE(MkDir(d.c_str()), 0);  // exists
  // Only the last folder is made; a missing parent is a failure.
  EXPECT_NE(MkDir((base_ / "no" / "parent").c_str()), 0);
  EXPECT_NE(MkDir(""), 0);
  EXPECT_NE(MkDir(nullptr), 0);
}

TEST_F(PathsTest, ResolveStoredPath) {
  char out[1024];
  Touch(root_ / "roms" / "game.sfc");
  ASSERT_TRUE(quillon_resolve_stored_path("roms/game.sfc", out, sizeof out));
  EXPECT_EQ(std::string(out), Str(root_ / "roms" / "game.sfc"));
  // Moved into the root's roms folder: found again by name.
  ASSERT_TRUE(quillon_resolve_stored_path("old/place/game.sfc", out, sizeof out));
  EXPECT_EQ(std::string(out), Str(root_ / "roms" / "game.sfc"));
  // An absolute path that is gone, with the file now beside the executable.
  Touch(exe_dir_ / "other.smc");
  ASSERT_TRUE(quillon_resolve_stored_path("/gone/away/other.smc", out, sizeof out));
  EXPECT_EQ(std::string(out), Str(exe_dir_ / "other.smc"));
  // An absolute path that still exists is returned as it is.
  ASSERT_TRUE(quillon_resolve_stored_path(Str(exe_dir_ / "other.smc").c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), Str(exe_dir_ / "other.smc"));
  // A folder is not a file.
  fs::create_directories(root_ / "roms" / "dir.sfc");
  // Both the direct path and the search by name lead to this folder, and both must reject it.
  EXPECT_FALSE(quillon_resolve_stored_path("roms/dir.sfc", out, sizeof out));
  // Nothing anywhere: false with the best guess.
  EXPECT_FALSE(quillon_resolve_stored_path("missing/none.sfc", out, sizeof out));
  // The guess for a relative path is anchored at the root, so a caller can show a full path; an
  // absolute one is handed back unchanged.
  EXPECT_EQ(std::string(out), Str(root_ / "missing" / "none.sfc"));
  EXPECT_FALSE(quillon_resolve_stored_path("/abs/none.sfc", out, sizeof out));
  EXPECT_STREQ(out, "/abs/none.sfc");
  EXPECT_FALSE(quillon_resolve_stored_path("", out, sizeof out));
  EXPECT_STREQ(out, "");
}

}  // namespace
