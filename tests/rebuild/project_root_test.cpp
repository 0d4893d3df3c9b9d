// Project-root discovery, the path rules and the sources check on temporary trees.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "rebuild/codegen_host.h"
#include "tests/rebuild/rebuild_fixture.h"

using namespace rebuild_test;

namespace {

// Fields not set here are zero or null because of the value initialisation. Tests put only a
// pointer to the result in g_codegen_host.cfg, so they keep it in a local that outlives the call.
QuillonCodegenHostConfig default_config() {
  QuillonCodegenHostConfig c{};
  c.cmake_target = "TindralQuillon";
  c.exe_name = "TindralQuillon";
  return c;
}

// Writes the two files that make a folder pass as a project root here; an empty `rel` makes the
// tree's own root one.
void make_root(const TempTree &t, const std::string &rel) {
  t.file(rel + (rel.empty() ? "" : "/") + "quillon/quillon_cli.py", "print()\n");
  t.file(rel + (rel.empty() ? "" : "/") + "recomp/bank00.cfg", "#\n");
}

// Turns an absolute result into the table's form: "<tree>/game" becomes "game" and the tree itself
// "". The compared prefix includes the slash, so a sibling folder whose name merely begins like
// the tree's does not match. A path outside the tree comes back in angle brackets, which equals no
// expected value and shows up in the failure message.
std::string rel_root(const TempTree &t, const std::string &found) {
  std::string r = t.root();
  if (found == r) return "";
  return found.compare(0, r.size() + 1, r + "/") == 0 ? found.substr(r.size() + 1) : "<" + found + ">";
}

}  // namespace

TEST(ParentDir, Table) {
  // Trailing slashes, doubled slashes and a final "/." do not count as levels; "/" is its own
  // parent and a bare name has the parent ".".
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"/a/b/c", "/a/b"}, {"/a/b/c/", "/a/b"}, {"/a", "/"}, {"/", "/"}, {"a", "."},
      {"a/b", "a"},       {"/a//b", "/a"},     {"/a/b/.", "/a"},
  };
  for (const Case &c : cases) {
    char out[64];
    parent_dir(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

TEST(JoinPath, OneSeparatorAndCapacity) {
  char out[16];
  EXPECT_TRUE(join_path("a", "b", out, sizeof out));
  EXPECT_STREQ(out, "a/b");
  EXPECT_TRUE(join_path("a/", "b", out, sizeof out));
  EXPECT_STREQ(out, "a/b");
  EXPECT_TRUE(join_path("", "b", out, sizeof out));
  EXPECT_STREQ(out, "b");
  EXPECT_TRUE(join_path("0123456", "89abcde", out, sizeof out));  // 15 characters fit
  // 7 + 1 + 8 characters make 16, which leaves no room for the terminator. A failed join yields an
  // empty string, not a cut path.
  EXPECT_FALSE(join_path("0123456", "89abcdef", out, sizeof out));
  EXPECT_STREQ(out, "");
}

// Each row: where roots are, where the executable and working folder are,
// what the variable names; the root found (relative to the tree), or null.
TEST(DiscoverProjectRoot, Table) {
  struct Case {
    const char *name;
    std::vector<std::string> roots;
    const char *exe_dir;  // relative; null: unknown
    const char *cwd;      // relative
    const char *env;      // relative; null: unset
    const char *found;    // null: not found
  } cases[] = {
      {"variable first", {"envroot", "game"}, "game/build", "game", "envroot", "envroot"},
      {"variable not a root falls back", {"game"}, "game/build", "elsewhere", "elsewhere", "game"},
      {"three levels above the executable", {"game"}, "game/a/b/c", "elsewhere", nullptr, "game"},
      {"executable before working folder", {"game", "work"}, "game/build", "work/sub", nullptr, "game"},
      {"working folder's ancestors after", {"work"}, "elsewhere/bin", "work/sub/deeper", nullptr, "work"},
      {"seventh ancestor is the last looked at", {"g"}, "g/1/2/3/4/5/6/7", "elsewhere", nullptr, "g"},
      {"eighth ancestor is too far", {"g"}, "g/1/2/3/4/5/6/7/8", "elsewhere", nullptr, nullptr},
      {"nothing anywhere", {}, "x/bin", "elsewhere", nullptr, nullptr},
  };
  for (const Case &c : cases) {
    reset_host();
    TempTree t;
    for (const std::string &r : c.roots) make_root(t, r);
    // Exists in each tree but holds no root files, so rows can use it as a variable or working
    // folder that must not match.
    t.dir("elsewhere");
    // The added "/." must not use up a level: from g/1/2/3/4/5/6/7/. the folder g still has to be
    // the seventh ancestor.
    std::string exe = c.exe_dir ? t.dir(c.exe_dir) + "/." : "";
    std::snprintf(g_codegen_host.exe_dir, sizeof g_codegen_host.exe_dir, "%s", exe.c_str());
    ASSERT_EQ(chdir(t.dir(c.cwd).c_str()), 0);
    ScopedEnv env;
    // Null unsets the variable, so a value from the developer's shell cannot decide a row.
    env.set("QUILLON_PROJECT_ROOT", c.env ? t.path(c.env).c_str() : nullptr);
    QuillonCodegenHostConfig cfg = default_config();
    g_codegen_host.cfg = &cfg;
    // A marker value: a failed search must leave the buffer untouched.
    std::strcpy(g_codegen_host.project_root, "unchanged");
    int ok = discover_project_root();
    if (c.found) {
      EXPECT_EQ(ok, 1) << c.name;
      EXPECT_EQ(rel_root(t, g_codegen_host.project_root), c.found) << c.name;
    } else {
      EXPECT_EQ(ok, 0) << c.name;
      EXPECT_STREQ(g_codegen_host.project_root, "unchanged") << c.name;
    }
    // Leaves the tree before its destructor deletes it; otherwise the next row would start in a
    // removed folder.
    ASSERT_EQ(chdir("/"), 0);
  }
}

// A folder or generator script that other users may change is never a project root.
TEST(DiscoverProjectRoot, RefusesWhatOthersCanWrite) {
  // Round 0 opens up the folder, round 1 the script.
  for (int which = 0; which < 2; which++) {
    reset_host();
    TempTree t;
    make_root(t, "game");
    std::string target = which == 0 ? t.path("game") : t.path("game/quillon/quillon_cli.py");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // Masking with 07777 drops the file type bits and keeps the existing permissions, so write
    // access for others is the only change.
    ASSERT_EQ(chmod(target.c_str(), (st.st_mode & 07777) | S_IWOTH), 0);
    // Executable, working folder and variable all lead to the same root, so finding it by any of
    // them fails the test.
    std::snprintf(g_codegen_host.exe_dir, sizeof g_codegen_host.exe_dir, "%s", t.dir("game/build").c_str());
    ASSERT_EQ(chdir(t.path("game").c_str()), 0);
    ScopedEnv env;
    env.set("QUILLON_PROJECT_ROOT", t.path("game").c_str());
    QuillonCodegenHostConfig cfg = default_config();
    g_codegen_host.cfg = &cfg;
    EXPECT_EQ(discover_project_root(), 0) << which;
    ASSERT_EQ(chdir("/"), 0);
  }
}

TEST(SourcesMissing, MarkerFileDecides) {
  reset_host();
  TempTree t;
  make_root(t, "");
  ScopedEnv env;
  env.set("QUILLON_PROJECT_ROOT", t.root().c_str());
  QuillonCodegenHostConfig cfg = default_config();
  EXPECT_EQ(quillon_codegen_host_sources_missing(&cfg), 1);
  t.dir("src/gen/dispatch_v2.c");  // a folder does not count
  EXPECT_EQ(quillon_codegen_host_sources_missing(&cfg), 1);
  // The folder has to go first, since a file cannot be created under the same name.
  remove_tree(t.path("src/gen/dispatch_v2.c").c_str());
  t.file("src/gen/dispatch_v2.c", "/* */\n");
  EXPECT_EQ(quillon_codegen_host_sources_missing(&cfg), 0);
  QuillonCodegenHostConfig no_target = cfg;
  no_target.cmake_target = nullptr;
  EXPECT_EQ(quillon_codegen_host_sources_missing(&no_target), 0);
  env.set("QUILLON_PROJECT_ROOT", nullptr);
  reset_host();
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(quillon_codegen_host_sources_missing(&cfg), 0);  // no project root: not "missing"
}

TEST(FileIsNewer, ComparesWithTheRebuiltExecutable) {
  reset_host();
  TempTree t;
  std::string exe = t.file("build/TindralQuillon", "x");
  std::string older = t.file("older", "x"), newer = t.file("newer", "x");
  // Fixed times, since files written back to back could share a timestamp. The second element is
  // the modification time: older 1000, executable 2000, newer 3000.
  struct timespec times[2] = {{1000, 0}, {1000, 0}};
  utimensat(AT_FDCWD, older.c_str(), times, 0);
  times[0].tv_sec = times[1].tv_sec = 2000;
  utimensat(AT_FDCWD, exe.c_str(), times, 0);
  times[0].tv_sec = times[1].tv_sec = 3000;
  utimensat(AT_FDCWD, newer.c_str(), times, 0);
  std::snprintf(g_codegen_host.exe_path, sizeof g_codegen_host.exe_path, "%s", exe.c_str());
  EXPECT_EQ(file_is_newer(newer.c_str()), 1);
  EXPECT_EQ(file_is_newer(older.c_str()), 0);
  // Equal times do not count as newer.
  EXPECT_EQ(file_is_newer(exe.c_str()), 0);
  EXPECT_EQ(file_is_newer(t.path("missing").c_str()), 0);
  // With no executable path there is nothing to compare with, so even the file from 3000 gives 0.
  g_codegen_host.exe_path[0] = 0;
  EXPECT_EQ(file_is_newer(newer.c_str()), 0);
}
