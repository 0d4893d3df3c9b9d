// TindralRecomp's sound and input as a player meets them, on a small ROM that
// loops a square wave on the audio unit and keeps what pad 1 showed in work
// RAM: SDL's disk audio driver records the tone at the device rate, and the
// virtual self-test pad reaches the game's auto-joypad read (watched by an
// input script's `until`).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/game/program_runner.h"
#include "tests/support/tone_measure.h"

#ifdef TINDRAL_TONE_PAD
namespace {

namespace fs = std::filesystem;

class ProgramDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("program_devices_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy_file(TINDRAL_TONE_PAD, dir_ / "tone.sfc");
  }
  void TearDown() override { fs::remove_all(dir_); }

  int Run(std::vector<std::string> env, std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {TINDRAL_PROGRAM, "--config", "config.ini"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("tone.sfc");
    // No picture is needed: the dummy video driver keeps the GL driver (and its leaks at exit) out.
    env.insert(env.begin(), {"SDL_VIDEODRIVER=dummy", "QUILLON_NO_FRAME_SKIP=1", "QUILLON_NO_LAUNCHER=1"});
    return RunProgramIn(dir_, argv, env, &out_);
  }
  fs::path dir_;
  std::string out_;
};

TEST_F(ProgramDevices, AudioStatsAndTheDumpsPortEventsComeFromTheAudioTrace) {
  std::ofstream(dir_ / "config.ini") << "";
  std::ofstream(dir_ / "dump.txt") << "wait 120\ndump t\nquit\n";
  fs::create_directory(dir_ / "sd");
  ASSERT_EQ(Run({"SDL_AUDIODRIVER=dummy", "QUILLON_AUDIO_STATS=stats.txt", "QUILLON_DUMP_DIR=sd"},
                {"--script", "dump.txt"}),
            0)
      << out_;
  // The header, then a line a second: two seconds of play give two or three.
  std::istringstream stats(SlurpFile(dir_ / "stats.txt"));
  std::string line;
  std::getline(stats, line);
  EXPECT_EQ(line, "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy "
                  "hiwater prod_cpu prod_audio missing_frames priming");
  int lines = 0;
  uint64_t produced = 0;
  while (std::getline(stats, line)) {
    std::istringstream cols(line);
    uint64_t ms;
    cols >> ms >> produced;
    lines++;
  }
  EXPECT_GE(lines, 2);
  EXPECT_GT(produced, 30000u);  // about 32,040 pairs a second
  // The boot ROM's greeting (AA, BB on ports 0 and 1) opens the port events.
  std::istringstream apu(SlurpFile(dir_ / "sd/t.apu.tsv"));
  std::getline(apu, line);
  EXPECT_EQ(line, "# frame\tscanline\thclock\tevent\tport\tvalue\tsample");
  std::getline(apu, line);
  EXPECT_NE(line.find("\tspc_wr\t0\tAA\t"), std::string::npos) << line;
  int rows = 1;
  while (std::getline(apu, line)) rows++;
  EXPECT_GT(rows, 100);
}

TEST_F(ProgramDevices, TheDiskDriverRecordsTheRomsTone) {
  std::ofstream(dir_ / "config.ini") << "[Sound]\nAudioFreq = 48000\n";
  ASSERT_EQ(Run({"SDL_AUDIODRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=out.raw", "QUILLON_RUN_FRAMES=120"}), 0) << out_;
  EXPECT_NE(out_.find("audio device opened: freq=48000 (want 48000) ch=2"), std::string::npos) << out_;
  EXPECT_NE(out_.find("first audio callback"), std::string::npos) << out_;
  std::string raw = SlurpFile(dir_ / "out.raw");
  const size_t frames = raw.size() / 4;
  ASSERT_GT(frames, 48000u) << "less than a second written\n" << out_;
  std::vector<int16_t> left(frames), right(frames);
  for (size_t i = 0; i < frames; i++) {
    std::memcpy(&left[i], raw.data() + 4 * i, 2);
    std::memcpy(&right[i], raw.data() + 4 * i + 2, 2);
  }
  // After the cushion's silence: a square wave of 2,002.5 Hz, the same on both sides.
  size_t start = 0;
  while (start < frames && std::abs(left[start]) < 1000) start++;
  ASSERT_LT(start + 24000, frames) << "the tone starts too late";
  size_t differ = 0;
  for (size_t i = start; i < frames; i++) differ += left[i] != right[i];
  EXPECT_EQ(differ, 0u);
  const ToneMeasure tone = MeasureTone(std::vector<int16_t>(left.begin() + long(start), left.end()), 48000.0);
  ASSERT_GT(tone.periods, 1000);
  const double hz = tone.hz;
  const int peak = tone.peak;
  EXPECT_NEAR(hz, 2002.5, 2002.5 * 0.006) << "the renderer's rate correction stays within 0.5%";
  // The block's 14,336 at gain 2,032/2,048 is 14,224; the voice volume $40 is
  // unity (>> 6), the main volume 127/128: 14,112.
  EXPECT_GT(peak, 13800);
  EXPECT_LT(peak, 14400);
}

TEST_F(ProgramDevices, OverlayAndRewindDumpsAndTheStateTraceWriteTheirFiles) {
  // The self-test pad opens the save-state browser at frame 20 and the rewind
  // filmstrip at frame 80; each overlay's first picture is dumped once.
  std::ofstream(dir_ / "config.ini") << "[General]\nDisableFrameDelay = 1\n";
  ASSERT_EQ(Run({"SDL_AUDIODRIVER=dummy", "QUILLON_OVERLAY_SELFTEST_PAD=20", "QUILLON_RUN_FRAMES=150",
                 "QUILLON_OVERLAY_DUMP=browser.ppm", "QUILLON_REWIND_DUMP=filmstrip.ppm",
                 "QUILLON_STATE_TRACE=state.csv"}),
            0)
      << out_;
  for (const char *kind : {"browser.ppm (512x448, save-state browser)", "filmstrip.ppm (512x448, rewind filmstrip)"}) {
    const std::string line = std::string("[overlay_dump] wrote ") + kind + "\n";
    const size_t at = out_.find(line);
    EXPECT_NE(at, std::string::npos) << kind << "\n" << out_;
    EXPECT_EQ(out_.find(line, at + 1), std::string::npos) << "dumped twice: " << kind;
  }
  for (const char *ppm : {"browser.ppm", "filmstrip.ppm"}) {
    const std::string bytes = SlurpFile(dir_ / ppm);
    EXPECT_EQ(bytes.substr(0, 15), "P6\n512 448\n255\n") << ppm;
    EXPECT_EQ(bytes.size(), 15u + 512 * 448 * 3) << ppm;
  }
  // One line per simulated frame: the frame, the work RAM's CRC and the registers.
  std::istringstream trace(SlurpFile(dir_ / "state.csv"));
  std::string line;
  int lines = 0;
  while (std::getline(trace, line)) {
    lines++;
    EXPECT_EQ(line.rfind(std::to_string(lines) + ",", 0), 0u) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 9) << line;
  }
  EXPECT_GE(lines, 150);
}

TEST_F(ProgramDevices, TheSelfTestPadReachesTheOverlaysNotTheGame) {
  // Select+R from the virtual pad at frame 20 opens the save-state browser
  // before the guest frame (its Down and B navigate and close it), and
  // Select+R3 at frame 80 the rewind filmstrip; the buttons that opened and
  // closed them never reach the game: its auto-read word never shows $2010.
  std::ofstream(dir_ / "watch.txt") << "until16 0004 == 2010 200\nquit\n";
  std::ofstream(dir_ / "config.ini") << "[General]\nDisableFrameDelay = 1\n";
  EXPECT_EQ(Run({"SDL_AUDIODRIVER=dummy", "QUILLON_OVERLAY_SELFTEST_PAD=20", "QUILLON_RUN_FRAMES=300"},
                {"--script", "watch.txt"}),
            3)
      << out_;
  EXPECT_NE(out_.find("[overlay_selftest_pad] virtual gamepad attached"), std::string::npos) << out_;
  EXPECT_NE(out_.find("Found controller 'quillon self-test pad' assigning to player 1"), std::string::npos) << out_;
  EXPECT_NE(out_.find("frame 20: holding Select+R on the pad"), std::string::npos) << out_;
  EXPECT_NE(out_.find("save-state browser OPEN"), std::string::npos) << out_;
  EXPECT_NE(out_.find("rewind filmstrip OPEN"), std::string::npos) << out_;
  EXPECT_NE(out_.find("ok: browser and rewind both opened and closed from the pad"), std::string::npos) << out_;
  EXPECT_NE(out_.find("until 00004 timed out"), std::string::npos) << out_;
}

}  // namespace
#endif
