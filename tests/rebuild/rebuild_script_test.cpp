// The deferred rebuild script run for real against a tiny CMake project in a
// temporary tree whose path has spaces, quotes, '&', '$' and non-ASCII letters.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "host/platform/child_process.h"
#include "rebuild/rebuild_script.h"
#include "rebuild/toolchain.h"
#include "tests/rebuild/rebuild_fixture.h"

using namespace rebuild_test;

namespace {

// Put unquoted into a shell command, this path would split at its spaces, and inside double quotes
// $HOME would be expanded. The runs below succeed only when each use of the path is quoted
// literally.
constexpr const char *kOddName = "pro ject 'q' \"d\" & $HOME ünï";

// Configuring fails unless the waited-for process has ended; each configure
// leaves a mark; the program records its arguments and working folder.
constexpr const char *kCMakeLists = R"(cmake_minimum_required(VERSION 3.20)
project(Tiny C)
if(NOT EXISTS "${CMAKE_SOURCE_DIR}/parent_ended")
  message(FATAL_ERROR "configured before the waited-for process ended")
endif()
file(APPEND "${CMAKE_SOURCE_DIR}/configure_count" "x")
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  message(FATAL_ERROR "not a Release build")
endif()
add_executable(TindralQuillon main.c)
set_target_properties(TindralQuillon PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
)";
// The program opens started.txt by a relative name, so the file appears in the project root only
// when the program was started with that folder as its working directory.
constexpr const char *kMain = R"(#include <stdio.h>
#include <unistd.h>
int main(int argc, char **argv) {
  FILE *f = fopen("started.txt", "w");
  char cwd[4096];
  fprintf(f, "cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
  for (int i = 1; i < argc; i++) fprintf(f, "arg=%s\n", argv[i]);
  fclose(f);
  return 0;
}
)";

struct ScriptFixture : ::testing::Test {
  TempTree t;
  ScopedEnv env;
  std::string root;
  char err[256] = {};
  char out[512] = {};

  void SetUp() override {
    reset_host();
    env.set("VARNEL_TOOLCHAIN_DIR", nullptr).set("VARNEL_TOOLCHAIN_CACHE", t.dir("cache").c_str());
    env.set("CC", nullptr).set("CXX", nullptr);  // a pack activated by an earlier test named its compilers
    root = t.dir(kOddName);
    t.file(std::string(kOddName) + "/CMakeLists.txt", kCMakeLists);
    t.file(std::string(kOddName) + "/main.c", kMain);
    g_codegen_host.ready = 1;
    // The three paths have to agree with the CMake project: the list file sends the executable
    // straight into the binary folder, so exe_path is build_dir plus the target's name.
    std::snprintf(g_codegen_host.project_root, sizeof g_codegen_host.project_root, "%s", root.c_str());
    std::snprintf(g_codegen_host.build_dir, sizeof g_codegen_host.build_dir, "%s/build", root.c_str());
    std::snprintf(g_codegen_host.exe_path, sizeof g_codegen_host.exe_path, "%s/build/TindralQuillon", root.c_str());
    std::strcpy(g_codegen_host.cmake_target, "TindralQuillon");
    // The display name brings its own single quotes, & and $x, so the messages that contain it
    // exercise the quoting apart from the path.
    std::strcpy(g_codegen_host.display, "Tindral 'it''s' & $x");
  }

  // Runs the script waiting for a process that ends after marking
  // "parent_ended"; returns the script's exit status.
  int run_script() {
    // A mark left by the run before would satisfy the list file's check at once, and a script that
    // did not wait would go unnoticed.
    std::remove((root + "/parent_ended").c_str());
    // The sleep keeps the process alive while the script starts, and the mark is made as its last
    // act. A configure that begins too early therefore finds no mark and fails.
    int parent = child_spawn({"/bin/sh", "-c", "sleep 1; : > parent_ended"}, root.c_str());
    EXPECT_GT(parent, 0);
    // An ended child keeps its process id until its parent waits for it. This thread collects it
    // while the main thread is blocked on the script; otherwise the id would still exist for
    // whoever is watching it.
    std::thread reaper([parent] {
      int st;
      waitpid(parent, &st, 0);
    });
    // The script is given the sleeping child's id and not this process's own, since the test
    // itself has to outlive the script to read the results.
    std::string text = rebuild_script_text(parent);
    std::string script = t.file(std::string(kOddName) + "/build/recomp_deferred_rebuild.sh", text, 0755);
    // The script's own output is what the player's terminal shows.
    std::string terminal = root + "/terminal.txt";
    // Removed first, so that searches of the terminal text see the output of this run and not that
    // of an earlier one.
    std::remove(terminal.c_str());
    int pid = child_spawn_detached({"/bin/sh", script}, root.c_str(), terminal.c_str());
    EXPECT_GT(pid, 0);
    int st = 0;
    waitpid(pid, &st, 0);
    // Destroying a std::thread that is still joinable ends the whole program, so the join has to
    // come before the return.
    reaper.join();
    // A script ended by a signal gives -1, which can't be mistaken for the 0 or 1 the tests
    // expect.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string in_root(const std::string &rel) { return read_file(root + "/" + rel); }
};

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) n++;
  return n;
}

}  // namespace

TEST(ShQuote, EscapesOnlySingleQuotes) {
  EXPECT_EQ(sh_quote("plain"), "'plain'");
  // A single quote can't stand inside single quotes, so the quoting is closed, an escaped quote
  // added and the quoting opened again: it's becomes 'it'\''s'.
  EXPECT_EQ(sh_quote("it's"), "'it'\\''s'");
  // Between single quotes the shell expands nothing, so the dollar sign, backticks, double quotes
  // and even the final backslash pass through unchanged.
  EXPECT_EQ(sh_quote("$HOME & `x` \"q\" \\"), "'$HOME & `x` \"q\" \\'");
  // An empty text still needs its pair of quotes, or the shell would drop the argument and shift
  // those after it.
  EXPECT_EQ(sh_quote(""), "''");
}

TEST_F(ScriptFixture, WaitsConfiguresOnceBuildsAndStartsWithLauncher) {
  ASSERT_FALSE(find_on_path("cmake").empty());
  std::strcpy(g_codegen_host.cmake, find_on_path("cmake").c_str());
  ASSERT_EQ(run_script(), 0) << in_root("build/quillon_rebuild.log");
  // The list file appends one x each time CMake processes it, so this also shows that the build
  // step did not set off a second configure.
  EXPECT_EQ(in_root("configure_count"), "x");
  std::string log = in_root("build/quillon_rebuild.log");
  EXPECT_NE(log.find("Waiting for Tindral 'it''s' & $x to exit..."), std::string::npos) << log;
  EXPECT_NE(log.find("Configuring..."), std::string::npos);
  EXPECT_NE(log.find("Building..."), std::string::npos);
  EXPECT_NE(log.find("Starting Tindral"), std::string::npos);
  // The whole file is compared, so an extra argument or a path damaged by quoting would fail here
  // as well.
  EXPECT_EQ(in_root("started.txt"), "cwd=" + root + "\narg=--launcher\n");
  EXPECT_FALSE(is_file((root + "/build/quillon_rebuild_failed.txt").c_str()));
  // The terminal sees the same progress as the log: the stages and the build's steps.
  std::string terminal = in_root("terminal.txt");
  for (const char *line : {"Configuring...", "Building...", "Starting Tindral", "Linking C executable"}) {
    EXPECT_NE(terminal.find(line), std::string::npos) << line << "\n" << terminal;
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }

  // Configured already: the second run only builds.
  std::remove((root + "/started.txt").c_str());
  ASSERT_EQ(run_script(), 0);
  EXPECT_EQ(in_root("configure_count"), "x");
  // Two hits after two runs mean that the log is continued from run to run, not started afresh.
  EXPECT_EQ(count(in_root("build/quillon_rebuild.log"), "Building..."), 2u);
  // The file was deleted before this run, so finding it proves a new start of the program.
  EXPECT_TRUE(is_file((root + "/started.txt").c_str()));

  // A build error leaves the marker and starts nothing; the next good build removes it.
  t.file(std::string(kOddName) + "/main.c", "int main(void) { return syntax error; }\n");
  std::remove((root + "/started.txt").c_str());
  EXPECT_EQ(run_script(), 1);
  EXPECT_EQ(in_root("build/quillon_rebuild_failed.txt"), "failed\n");
  EXPECT_FALSE(is_file((root + "/started.txt").c_str()));
  EXPECT_NE(in_root("build/quillon_rebuild.log").find("Build failed."), std::string::npos);
  EXPECT_NE(in_root("terminal.txt").find("syntax"), std::string::npos) << "the compiler's error reaches the terminal";
  // The message goes on with the project root, so this also checks that the odd path is printed
  // unharmed.
  EXPECT_NE(in_root("terminal.txt").find("Build failed. The errors are above and in " + root), std::string::npos);
  t.file(std::string(kOddName) + "/main.c", kMain);
  ASSERT_EQ(run_script(), 0);
  EXPECT_FALSE(is_file((root + "/build/quillon_rebuild_failed.txt").c_str()));
  EXPECT_TRUE(is_file((root + "/started.txt").c_str()));

  // A half-configured tree (cache without build.ninja) is configured again.
  std::remove((root + "/build/build.ninja").c_str());
  ASSERT_EQ(run_script(), 0);
  // Only the second mark since the start: the build-only run, the failed build and the repaired
  // one in between added none.
  EXPECT_EQ(in_root("configure_count"), "xx");
}

TEST_F(ScriptFixture, ConfigureFailureLeavesTheMarker) {
  std::strcpy(g_codegen_host.cmake, find_on_path("cmake").c_str());
  // This list file stops without looking for parent_ended, so the failure comes from configuring
  // itself and not from the wait.
  t.file(std::string(kOddName) + "/CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\nmessage(FATAL_ERROR no)\n");
  EXPECT_EQ(run_script(), 1);
  EXPECT_EQ(in_root("build/quillon_rebuild_failed.txt"), "failed\n");
  EXPECT_NE(in_root("build/quillon_rebuild.log").find("Configure failed."), std::string::npos);
}

TEST_F(ScriptFixture, JobWritesTheScriptAndDropsAForeignTree) {
  // CMAKE_HOME_DIRECTORY records the source folder a build tree was configured for. Here it
  // differs from the project root, which makes the tree a foreign one.
  t.file(std::string(kOddName) + "/build/CMakeCache.txt",
         "# cache\nCMAKE_HOME_DIRECTORY:INTERNAL=/somewhere/else\n");
  t.file(std::string(kOddName) + "/build/CMakeFiles/x", "x");
  t.file(std::string(kOddName) + "/build/_deps/sdl-subbuild/x", "x");
  t.file(std::string(kOddName) + "/build/_deps/sdl-src/x", "x");
  struct Step {
    float f;
    std::string m;
  };
  std::vector<Step> steps;
  // A lambda without captures converts to a plain function pointer, so the vector has to travel
  // through the user argument.
  auto cb = [](void *u, float f, const char *m) { static_cast<std::vector<Step> *>(u)->push_back({f, m ? m : ""}); };
  testing::internal::CaptureStderr();
  ASSERT_EQ(host_rebuild_game(nullptr, out, sizeof out, err, sizeof err, cb, &steps), 1) << err;
  std::string errout = testing::internal::GetCapturedStderr();
  EXPECT_NE(errout.find("build tree was configured in another folder; reconfiguring for " + root), std::string::npos);
  EXPECT_FALSE(is_file((root + "/build/CMakeCache.txt").c_str()));
  EXPECT_FALSE(is_dir((root + "/build/CMakeFiles").c_str()));
  EXPECT_FALSE(is_dir((root + "/build/_deps/sdl-subbuild").c_str()));
  // FetchContent's -subbuild folder is a CMake project of its own with absolute paths in its
  // cache, so it goes, while the fetched sources in -src can stay and need no new download.
  EXPECT_TRUE(is_dir((root + "/build/_deps/sdl-src").c_str()));
  EXPECT_EQ(std::string(out), root + "/build/recomp_deferred_rebuild.sh");
  EXPECT_EQ(g_codegen_host.relaunch_is_helper, 1);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_FLOAT_EQ(steps[0].f, 0.40f);
  EXPECT_FLOAT_EQ(steps[1].f, 1.0f);
  std::string script = read_file(out);
  EXPECT_EQ(script.rfind("#!/bin/sh\n", 0), 0u);
  // Here the process to wait for is the caller itself, unlike run_script(), which passes the id of
  // a child.
  EXPECT_NE(script.find("PARENT_PID='" + std::to_string(getpid()) + "'\n"), std::string::npos);
  EXPECT_NE(script.find("ROOT=" + sh_quote(root.c_str()) + "\n"), std::string::npos);
  // Each of the name's four quotes turns into '\'', so the adjacent pair after "it" gives
  // '\'''\''.
  EXPECT_NE(script.find("GAME_NAME='Tindral '\\''it'\\'''\\''s'\\'' & $x'\n"), std::string::npos) << script;

  // The same tree configured here is kept.
  t.file(std::string(kOddName) + "/build/CMakeCache.txt", "CMAKE_HOME_DIRECTORY:INTERNAL=" + root + "//\n");
  // The cache entry ends in two extra slashes and still counts as this folder, so the comparison
  // must not depend on trailing slashes. The callback may be null.
  ASSERT_EQ(host_rebuild_game(nullptr, out, sizeof out, err, sizeof err, nullptr, nullptr), 1);
  EXPECT_TRUE(is_file((root + "/build/CMakeCache.txt").c_str()));
}

TEST_F(ScriptFixture, JobPreconditions) {
  g_codegen_host.ready = 0;
  EXPECT_EQ(host_rebuild_game(nullptr, out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
  EXPECT_STREQ(err, "Project tree is not available.");
  g_codegen_host.ready = 1;
  // No tools and no way to fetch them: the toolchain's reason.
  env.set("PATH", t.dir("empty").c_str()).set("HOME", t.dir("home").c_str());
  // With an empty pin the download is refused before anything is fetched, so this test needs no
  // server.
  toolchain_set_pin_for_tests("", "");
  std::vector<std::string> msgs;
  auto cb = [](void *u, float, const char *m) { static_cast<std::vector<std::string> *>(u)->push_back(m ? m : ""); };
  EXPECT_EQ(host_rebuild_game(nullptr, out, sizeof out, err, sizeof err, cb, &msgs), 0);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs[0], "Toolchain missing — fetching…");
  EXPECT_EQ(std::string(err).rfind("This build has no pinned toolchain download.", 0), 0u) << err;
  // The flag is set to 1 only by a job that succeeds, as the test above shows; a failed one leaves
  // it at 0.
  EXPECT_EQ(g_codegen_host.relaunch_is_helper, 0);
}
