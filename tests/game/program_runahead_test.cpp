// Run-ahead as a player meets it: with RunAhead = 2 in config.ini the picture
// shows a press two frames earlier than without, while the console's own
// state (the per-frame work-RAM digests of the state trace) stays the same.
// The ROM turns the backdrop white on the frame the console sees a button.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/game/program_runner.h"

#ifdef TINDRAL_PAD_BACKDROP
namespace {

namespace fs = std::filesystem;

struct ProgramResult {
  int status = -1;
  std::string out;
  int first_white = -1;            // the frame number of the first white present
  std::vector<std::string> states;  // the state trace's lines
  int presents = 0;
};

ProgramResult RunWith(int run_ahead) {
  fs::path dir = fs::path(::testing::TempDir()) / ("program_runahead_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(TINDRAL_PAD_BACKDROP, dir / "pad.sfc");
  std::ofstream(dir / "config.ini") << "[General]\nRunAhead = " << run_ahead << "\n";
  std::ofstream(dir / "press.txt") << "wait 20\npress a 10\n";
  ProgramResult r;
  r.status = RunProgramIn(dir,
                          {TINDRAL_PROGRAM, "--config", "config.ini", "--script", "press.txt", "pad.sfc"},
                          {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_FRAME_SKIP=1",
                           "QUILLON_NO_LAUNCHER=1", "QUILLON_RUN_FRAMES=40", "QUILLON_PRESENT_LOG=presents.csv",
                           "TND_STATE_TRACE=1"},
                          &r.out);
  std::istringstream csv(SlurpFile(dir / "presents.csv"));
  std::string line;
  std::getline(csv, line);  // header
  while (std::getline(csv, line)) {
    // present,frame,alpha,crc32,luma
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
    if (f.size() != 5) continue;
    r.presents++;
    if (r.first_white < 0 && std::stod(f[4]) > 200) r.first_white = std::stoi(f[1]);
  }
  std::istringstream out(r.out);
  while (std::getline(out, line))
    if (line.rfind("tnd state frame=", 0) == 0) r.states.push_back(line);
  fs::remove_all(dir);
  return r;
}

TEST(ProgramRunAhead, TwoFramesAheadShowsAPressTwoFramesEarlierWithTheSameStates) {
  const ProgramResult off = RunWith(0);
  ASSERT_EQ(off.status, 0) << off.out;
  const ProgramResult ahead = RunWith(2);
  ASSERT_EQ(ahead.status, 0) << ahead.out;
  EXPECT_NE(ahead.out.find("[runahead] 2 frame(s)"), std::string::npos) << ahead.out;
  ASSERT_GT(off.first_white, 0) << off.out;
  EXPECT_EQ(ahead.first_white, off.first_white - 2);
  // One picture per displayed frame, none lost or doubled by the speculative frames.
  EXPECT_EQ(off.presents, 40);
  EXPECT_EQ(ahead.presents, 40);
  ASSERT_EQ(off.states.size(), 40u);
  EXPECT_EQ(ahead.states, off.states);
}

}  // namespace
#endif
