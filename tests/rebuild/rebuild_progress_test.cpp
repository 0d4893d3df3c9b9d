// Reading the deferred rebuild's log for the progress window: stages, the
// build's step counter, failure and a script that ended without starting the game.
#include "rebuild/rebuild_progress.h"

#include <gtest/gtest.h>

#include "tests/rebuild/rebuild_fixture.h"

using namespace rebuild_test;

TEST(RebuildProgress, StagesStepsAndTail) {
  struct Case {
    const char *log;
    bool failed, alive;
    RebuildStage stage;
    const char *status;
    float fraction;
  } cases[] = {
      {"", false, true, RebuildStage::kWaiting, "Waiting for the setup to close…", -1},
      {"Waiting for T to exit...\nConfiguring...\n-- The C compiler\n", false, true, RebuildStage::kConfiguring,
       "Preparing the build…", -1},
      {"Building...\n", false, true, RebuildStage::kBuilding, "Building…", -1},
      {"Building...\n[3/12] Building CXX object a.o\n[6/12] Building CXX object b.o\n", false, true,
       RebuildStage::kBuilding, "Building: step 6 of 12", 0.5f},
      {"Building...\n[12/12] Linking\nStarting T...\n", false, true, RebuildStage::kStarting, "Done. Starting T…", 1},
      {"Building...\n[2/9] x\nerror: y\n\nBuild failed. The errors are above and in /b/log.\n", true, false,
       RebuildStage::kFailed, "Build failed. The errors are above and in /b/log.", -1},
      // The marker alone (a script killed while failing) still counts as a failure.
      {"Building...\n", true, true, RebuildStage::kFailed, "The build failed.", -1},
      // The script is gone without a result.
      {"Building...\n[2/9] x\n", false, false, RebuildStage::kStopped, "The rebuild stopped before T could start.", -1},
      // Not step counters: brackets that are not "[n/m]" with n <= m.
      {"Building...\n[dbg] x\n[9/3] y\n[a/b] z\n", false, true, RebuildStage::kBuilding, "Building…", -1},
  };
  for (const Case &c : cases) {
    RebuildProgress p = rebuild_progress_parse(c.log, c.failed, c.alive);
    EXPECT_EQ(p.stage, c.stage) << c.log;
    EXPECT_EQ(rebuild_progress_status(p, "T"), c.status) << c.log;
    EXPECT_FLOAT_EQ(rebuild_progress_fraction(p), c.fraction) << c.log;
  }
  std::string many;
  for (int i = 0; i < 30; i++) many += "line " + std::to_string(i) + "\r\n";
  RebuildProgress p = rebuild_progress_parse(many, false, true, 5);
  ASSERT_EQ(p.tail.size(), 5u);
  EXPECT_EQ(p.tail.front(), "line 25");
  EXPECT_EQ(p.tail.back(), "line 29");
}

// A failed build's errors as the compiler and ninja said them, first first,
// each compiler error with the two lines after it (its source line and
// marker); the lines of steps that went on are not errors.
TEST(RebuildProgress, AFailedBuildKeepsItsErrors) {
  const std::string log =
      "Building...\n"
      "[1/3] Building CXX object src/gen/a.o\n"
      "FAILED: src/gen/a.o\n"
      "/usr/bin/c++ -O2 -c ../src/gen/a.cpp\n"
      "../src/gen/a.cpp:12:5: error: 'x' was not declared in this scope\n"
      "   12 |     x = 1;\n"
      "      |     ^\n"
      "[2/3] Building CXX object src/gen/b.o\n"
      "[3/3] Linking CXX executable TindralQuillon\n"
      "ninja: build stopped: subcommand failed.\n"
      "Build failed. The errors are above and in /b/log.\n";
  const RebuildProgress p = rebuild_progress_parse(log, true, false, 2);
  EXPECT_EQ(p.stage, RebuildStage::kFailed);
  EXPECT_EQ(p.errors, (std::vector<std::string>{"FAILED: src/gen/a.o", "/usr/bin/c++ -O2 -c ../src/gen/a.cpp",
                                                "../src/gen/a.cpp:12:5: error: 'x' was not declared in this scope",
                                                "   12 |     x = 1;", "      |     ^"}));
  EXPECT_EQ(p.tail, (std::vector<std::string>{"ninja: build stopped: subcommand failed.",
                                              "Build failed. The errors are above and in /b/log."}));
  EXPECT_NE(rebuild_progress_advice(p, "T").find("The build's errors are below"), std::string::npos);
  // Without an error line the failure still shows its last lines.
  const RebuildProgress q = rebuild_progress_parse("Building...\nBuild failed.\n", true, false);
  EXPECT_TRUE(q.errors.empty());
  EXPECT_NE(rebuild_progress_advice(q, "T").find("The last lines of the build are below"), std::string::npos);
  // At most kRebuildErrorLines lines are kept.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "e.cpp:" + std::to_string(i) + ": error: no\n";
  EXPECT_EQ(rebuild_progress_parse(many, true, false).errors.size(), 24u);
}

// The window's words: while it builds, the game starts by itself; once the
// build failed or stopped, the heading says so and the sentence says what next.
TEST(RebuildProgress, HeadingAndAdviceFollowTheStage) {
  const struct {
    const char *log;
    bool failed, alive;
    const char *heading, *advice_start;
  } cases[] = {
      {"Building...\n[3/12] x\n", false, true, "Building T from your ROM",
       "This takes a few minutes. T starts by itself when the build is done"},
      {"Building...\nBuild failed. The errors are above.\n", true, false, "The build of T failed",
       "Nothing was installed; your ROM, settings and saves are as they were."},
      {"Building...\n[2/9] x\n", false, false, "The build of T stopped", "The build ended before it finished"},
  };
  for (const auto &c : cases) {
    const RebuildProgress p = rebuild_progress_parse(c.log, c.failed, c.alive);
    EXPECT_EQ(rebuild_progress_heading(p, "T"), c.heading) << c.log;
    const std::string advice = rebuild_progress_advice(p, "T");
    EXPECT_EQ(advice.rfind(c.advice_start, 0), 0u) << advice;
    // Only a running build promises that the game starts by itself.
    EXPECT_EQ(advice.find("starts by itself") != std::string::npos, !c.failed && c.alive) << advice;
  }
}

TEST(RebuildProgress, LogReadFromTheOffsetAndCut) {
  TempTree t;
  std::string path = t.file("log", "generator output\nWaiting for T to exit...\nBuilding...\n");
  EXPECT_EQ(rebuild_log_read(path.c_str(), 17), "Waiting for T to exit...\nBuilding...\n");
  // Only the last bytes, starting at a whole line.
  EXPECT_EQ(rebuild_log_read(path.c_str(), 0, 15), "Building...\n");
  // A log shorter than the offset was replaced: all of it.
  EXPECT_EQ(rebuild_log_read(path.c_str(), 5000), "generator output\nWaiting for T to exit...\nBuilding...\n");
  EXPECT_EQ(rebuild_log_read((t.path("none")).c_str(), 0), "");
}
