// The desktop program run end to end with a small fake game (a runtime table
// whose draw hook paints a known pattern): RUN_FRAMES, the start-up
// breadcrumbs, the present log, screenshots, the frame-timing file and the
// start-up failures. Each run is a child process (the entry point installs
// process-wide handlers and SDL).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/base/paths.h"
#include "host/desktop_game.h"
#include "host/loop/game_runtime.h"
#include "runtime/base/hashes.h"
#include "runtime/services/host_services.h"
#include "tests/support/rom_builder.h"

namespace {

namespace fs = std::filesystem;

const int kGameRecord = 0;
uint32_t *s_target = nullptr;
size_t s_pitch = 0;
uint32_t s_frames_run = 0;

// The fake picture of frame n: x in red, y in green, n in blue.
uint32_t Pattern(int x, int y, uint32_t n) { return 0xff000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | (n & 255); }

bool FakeInit(const RtlGameInfo *, const char *, const uint8_t *, size_t size) { return size > 0; }
void FakeFrame(uint32_t) { s_frames_run++; }
void FakeBegin(uint32_t *pixels, size_t pitch, uint32_t, unsigned) { s_target = pixels, s_pitch = pitch; }
void FakeDraw() {
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++)
      reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(s_target) + y * s_pitch)[x] = Pattern(x, y, s_frames_run);
}
uint32_t FakeCounter() { return s_frames_run; }

const HostGameRuntime kFake = {"fake", FakeInit, FakeFrame, FakeDraw, FakeBegin, nullptr,
                               nullptr, FakeCounter, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr};

std::string Slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

uint32_t PatternCrc(uint32_t n) {
  uint32_t crc = 0;
  uint32_t row[256];
  for (int y = 0; y < 224; y++) {
    for (int x = 0; x < 256; x++) row[x] = Pattern(x, y, n);
    crc = crc32_update(crc, row, sizeof row);
  }
  return crc;
}

class FrameLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("frame_loop_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(test_support::WriteFileBytes((dir_ / "game.sfc").string(), test_support::PlainCartridge()));
    game_.display_name = "Tindral";
    game_.game_info = reinterpret_cast<const RtlGameInfo *>(&kGameRecord);
  }
  void TearDown() override { fs::remove_all(dir_); }
  [[noreturn]] void Run(std::vector<std::string> env, std::vector<std::string> args = {"game", "--config", "config.ini", "game.sfc"}) {
    if (chdir(dir_.c_str()) != 0) std::_Exit(99);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("QUILLON_RUN_FRAMES", "30", 0);  // a run that should fail never hangs the suite
    setenv("QUILLON_NO_FRAME_SKIP", "1", 1);  // every frame presents however busy the machine is
    // The program lives in the scratch folder: what it keeps beside itself
    // (rom.cfg, keybinds.ini) stays there, and no other test's stands in.
    quillon_paths_set_exe_path_override((dir_ / "game").c_str());
    for (auto &e : env) putenv(strdup(e.c_str()));
    quillon_host_set_runtime(&kFake);
    quillon_host_set_runtime(&kFake);
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::exit(quillon_desktop_main(&game_, int(args.size()), argv.data()));
  }
  [[noreturn]] void RunWithoutRuntime() {
    quillon_host_set_runtime(nullptr);
    if (chdir(dir_.c_str()) != 0) std::_Exit(99);
    // The program lives in the scratch folder: what it keeps beside itself
    // (rom.cfg, keybinds.ini) stays there, and no other test's stands in.
    quillon_paths_set_exe_path_override((dir_ / "game").c_str());
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    char a0[] = "game", a1[] = "--config", a2[] = "config.ini", a3[] = "game.sfc";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    std::exit(quillon_desktop_main(&game_, 4, argv));
  }
  fs::path dir_;
  DesktopGameDescriptor game_{};
};

TEST_F(FrameLoop, RunFramesRunsExactlyThatManyFramesAndEndsWithZero) {
  EXPECT_EXIT(Run({"QUILLON_RUN_FRAMES=5"}), ::testing::ExitedWithCode(0), "exit: RUN_FRAMES reached after 5 frames");
  std::string report = Slurp(dir_ / "last_run_report.json");
  // The start-up breadcrumbs, in order.
  const char *order[] = {"host_report: Tindral", "config parsed:", "rom resolved:", "SDL init ok: video=dummy",
                         "rom loaded: 32768 bytes", "SnesInit: ok", "window created:", "sdl renderer:",
                         "renderer initialized: sdl", "entering main loop", "first frame simulated",
                         "exit: RUN_FRAMES reached after 5 frames", "video totals: simulations=5 presentations=5"};
  size_t at = 0;
  for (const char *line : order) {
    size_t found = report.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << report;
    at = found;
  }
}

TEST_F(FrameLoop, PresentLogCrcsAreTheFramesInEveryAspectMode) {
  for (int aspect = 0; aspect < 3; aspect++) {
    std::ofstream(dir_ / "config.ini") << "[Graphics]\nDisplayAspect = " << (aspect == 0 ? "4:3" : aspect == 1 ? "8:7" : "1:1")
                                       << "\n";
    fs::remove(dir_ / "presents.csv");
    EXPECT_EXIT(Run({"QUILLON_RUN_FRAMES=3", "QUILLON_PRESENT_LOG=presents.csv"}), ::testing::ExitedWithCode(0),
                "RUN_FRAMES reached");
    std::string csv = Slurp(dir_ / "presents.csv");
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "present,frame,alpha,crc32,luma");
    for (uint32_t n = 1; n <= 3; n++) {
      ASSERT_TRUE(std::getline(lines, line)) << "aspect " << aspect;
      char crc[9];
      std::snprintf(crc, sizeof crc, "%08x", PatternCrc(n));
      EXPECT_EQ(line.substr(0, line.rfind(',')), std::to_string(n - 1) + "," + std::to_string(n) + ",1.0000," + crc);
    }
    EXPECT_FALSE(std::getline(lines, line));
  }
}

TEST_F(FrameLoop, ScreenshotIsAP6FileOfTheChosenFrame) {
  EXPECT_EXIT(Run({"QUILLON_RUN_FRAMES=4", "QUILLON_SCREENSHOT=shot.ppm", "QUILLON_SCREENSHOT_FRAME=0x3"}),
              ::testing::ExitedWithCode(0), "screenshot: wrote shot.ppm \\(256x224\\) at frame 3");
  std::string ppm = Slurp(dir_ / "shot.ppm");
  const std::string header = "P6\n256 224\n255\n";
  ASSERT_EQ(ppm.size(), header.size() + 256 * 224 * 3);
  EXPECT_EQ(ppm.substr(0, header.size()), header);
  size_t bad = 0;
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) {
      const unsigned char *p = reinterpret_cast<const unsigned char *>(ppm.data()) + header.size() + (y * 256 + x) * 3;
      if (p[0] != x || p[1] != y || p[2] != 3) bad++;
    }
  EXPECT_EQ(bad, 0u);
}

TEST_F(FrameLoop, FrameTimingFileHasItsHeaderAndOneLinePerPresent) {
  EXPECT_EXIT(Run({"QUILLON_RUN_FRAMES=3", "QUILLON_FRAME_TIMING=timing.csv"}), ::testing::ExitedWithCode(0),
              "video profile: stage=deadline-wait");
  std::istringstream lines(Slurp(dir_ / "timing.csv"));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line,
            "frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,hook_ms,"
            "events_ms,wait_ms");
  int rows = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.substr(0, 2), std::to_string(++rows) + ",");
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 11);
  }
  EXPECT_EQ(rows, 3);
}

// The game's hooks get what start-up promises: its extra sound player made
// and reset once, and the sound's rate in every frame's information (0 while
// the sound is off).
void FrameInfoToStderr(const DesktopFrameInfo *info) {
  if (info->frame <= 2) std::fprintf(stderr, "frame %u audio=%d\n", info->frame, info->audio_rate_hz);
}
struct FakeSpcPlayer {
  SpcPlayerHead head;
};
void FakeSpcReset(void *) { std::fprintf(stderr, "spc reset\n"); }
void *FakeSpcCreate() {
  static FakeSpcPlayer player{{nullptr, nullptr, FakeSpcReset}};
  return &player;
}

TEST_F(FrameLoop, TheGameGetsItsSoundPlayerAndTheAudioRate) {
  game_.frame_info = FrameInfoToStderr;
  game_.create_spc_player = FakeSpcCreate;
  std::ofstream(dir_ / "config.ini") << "[Sound]\nAudioFreq = 48000\n";
  EXPECT_EXIT(Run({"QUILLON_RUN_FRAMES=2"}), ::testing::ExitedWithCode(0),
              "spc reset\n.*SPC player initialized.*frame 1 audio=48000\n.*frame 2 audio=48000");
  std::ofstream(dir_ / "config.ini") << "[Sound]\nEnableAudio = false\n";
  EXPECT_EXIT(Run({"QUILLON_RUN_FRAMES=1"}), ::testing::ExitedWithCode(0), "frame 1 audio=0\n");
}

TEST_F(FrameLoop, StartUpFailuresEndWithTheirStatus) {
  EXPECT_EXIT(Run({}, {"game", "--bogus"}), ::testing::ExitedWithCode(2), "unknown option: --bogus");
  EXPECT_EXIT(Run({}, {"game", "--rom"}), ::testing::ExitedWithCode(2), "--rom requires a path");
  EXPECT_EXIT(Run({}, {"game", "--launcher", "--no-launcher"}), ::testing::ExitedWithCode(2), "mutually exclusive");
  EXPECT_EXIT(Run({}, {"game", "-h"}), ::testing::ExitedWithCode(0), "usage:");
  EXPECT_EXIT(Run({}, {"game", "--config", "config.ini"}), ::testing::ExitedWithCode(1),
              "You must legally own a copy of Tindral\\.");
  // A named ROM that cannot be read is refused, naming the file and why.
  EXPECT_EXIT(Run({}, {"game", "--config", "config.ini", "absent.sfc"}), ::testing::ExitedWithCode(1),
              "'[^']*absent\\.sfc' cannot be opened: No such file or directory");
  std::ofstream(dir_ / "empty.sfc");
  EXPECT_EXIT(Run({}, {"game", "--config", "config.ini", "empty.sfc"}), ::testing::ExitedWithCode(1), "");
  // No runtime in the build: SnesInit fails and the program ends through Die.
  EXPECT_EXIT(RunWithoutRuntime(), ::testing::ExitedWithCode(1), "Error: unable to load rom");
}

}  // namespace
