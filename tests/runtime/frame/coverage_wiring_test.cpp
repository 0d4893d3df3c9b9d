// Coverage capture as the frame loop drives it: the capture is named after the
// registered game, every frame ticks it, the checkpoint folder is made with any
// parents it lacks, and the program's end writes the last manifest. The run
// happens in a child process, so that its exit is a real one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "runtime/base/env_switch.h"
#include "runtime/translated/coverage_capture.h"
#include "tests/runtime/frame/frame_fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(CoverageWiring, AFrameRunNamedAfterTheGameLeavesAManifestAtExit) {
  const fs::path root = fs::path(testing::TempDir()) / ("coverage_wiring_" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(root, ec);
  const fs::path dir = root / "not" / "yet" / "there";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("QUILLON_TIER2_CAPTURE", "1", 1);
    setenv("QUILLON_COVERAGE_DIR", dir.c_str(), 1);
    env_switch_reset();
    tier2_capture_reset_for_tests();
    // A small loop: inc $10; bra loop.
    FrameConsole c(HandRom({0x78, 0x18, 0xFB, 0xE6, 0x10, 0x80, 0xFC}));
    if (!c.loaded) std::_Exit(3);
    tier2_capture_set_identity(std::string(64, 'a').c_str(), "main", "", "lorom");
    c.run(3);
    std::exit(0);  // a normal exit: the handlers registered by the capture run
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The game's id names the folder (not "unknown"), under parents made on the way.
  const fs::path folder = dir / "interpreted";
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  EXPECT_FALSE(fs::exists(dir / "unknown"));
  int manifests = 0;
  for (const auto &e : fs::directory_iterator(folder)) {
    if (e.path().extension() != ".json") continue;
    ++manifests;
    std::ifstream f(e.path());
    std::stringstream s;
    s << f.rdbuf();
    const nlohmann::json j = nlohmann::json::parse(s.str());
    EXPECT_EQ(j.at("rom_title"), "interpreted");
    EXPECT_EQ(j.at("identity").at("rom_sha256"), std::string(64, 'a'));
    EXPECT_EQ(j.at("checkpoint_complete"), true);
    EXPECT_EQ(e.path().filename().string().rfind("interpreted_", 0), 0u);
  }
  EXPECT_EQ(manifests, 1);
  fs::remove_all(root, ec);
}

}  // namespace
