// The desktop program run end to end with a fake game and the input devices
// installed: a script's time-out ends it with status 3, the pad self-test
// opens and closes a fake save-state browser and rewind browser from a
// virtual pad alone, and SDL's disk audio driver records the tone that the
// sound source renders. Each run is a child process.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/audio_output.h"
#include "host/base/paths.h"
#include "host/desktop_game.h"
#include "host/input/desktop_input.h"
#include "host/input/gamepads.h"
#include "host/input/input_commands.h"
#include "host/input/input_runtime.h"
#include "host/input/input_selftest.h"
#include "host/input/overlay_hooks.h"
#include "host/loop/game_runtime.h"
#include "tests/support/tone_measure.h"
#include "tests/support/rom_builder.h"

namespace {

namespace fs = std::filesystem;

// Only its address matters: SetUp casts it to an RtlGameInfo pointer and FakeInit ignores that
// argument. It is a plain int, so no field may be read through the pointer.
const int kGameRecord = 0;
// Static storage starts as zeros and FakeFrame writes nothing, so a script waiting for 0100 to
// become nonzero has to time out.
uint8_t s_ram[kWorkRamSize];
bool FakeInit(const RtlGameInfo *, const char *, const uint8_t *, size_t size) { return size > 0; }
void FakeFrame(uint32_t) {}
HostGameRuntime FakeRuntime() {
  HostGameRuntime r{};
  r.name = "fake";
  r.init = FakeInit;
  r.run_frame = FakeFrame;
  return r;
}

// A save-state browser and a rewind browser that close when B is pressed,
// pumping events as the real overlay loops do.
// FAKE_IGNORES_B makes both ignore B. The menu's pad navigation saves on X
// and loads (and closes) on A; the counts are printed when the program ends.
bool s_menu_open = false, s_rewind_open = false;
// EXPECT_EXIT runs its statement in a child, so these counts start afresh for each run and the
// parent never sees them change. The tests read them from the line that Run prints.
int s_menu_opened = 0, s_rewind_opened = 0, s_presents = 0, s_saves = 0, s_loads = 0, s_launches = 0;
// Ends when the flag is cleared, when a pump clears `running`, or after 1000 pumps, so an overlay
// nobody closes cannot hang the run. In the last two cases `*open` stays true.
void RunOverlay(bool *open) {
  const bool ignores_b = std::getenv("FAKE_IGNORES_B") != nullptr;
  g_input_commands.overlay_modal = true;
  bool running = true;
  for (int pump = 0; *open && running && pump < 1000; pump++) {
    PumpOverlayEvents(&running, nullptr);
    // The self-test's tick comes first in the condition so that it runs on every pump, whatever
    // the pad holds. With FAKE_IGNORES_B its result is the only thing here that closes the
    // overlay.
    if (OverlaySelftestPadTick(pump) || (!ignores_b && (g_pad_buttons & 0x1))) *open = false;
    SDL_Delay(1);
  }
  g_input_commands.overlay_modal = false;
}
// Saving leaves the menu open, loading closes it. A word with both bits, 0x300, counts one of
// each.
void MenuPad(uint32_t pad) {
  if (pad & 0x200) s_saves++;
  if (pad & 0x100) s_loads++, s_menu_open = false;
}
// The entries are matched by position, so their order must follow the members of HostOverlayHooks.
const HostOverlayHooks kFakeOverlays = {
    [](uint32_t input) {
      // Both bits are needed: 0x800 alone masks to 0x800, not 0x804. The check for a closed menu
      // makes a held gesture count as one opening. The hook after this one opens the menu without
      // counting it.
      if ((input & 0x804) == 0x804 && !s_menu_open) s_menu_open = true, s_menu_opened++;
      return s_menu_open;
    },
    [](uint32_t) { return s_menu_open = true; },
    [] { return s_menu_open; },
    MenuPad,
    [] { s_menu_open = false; },
    [] { RunOverlay(&s_menu_open); },
    [] { s_presents++; },
    [] { return s_rewind_open; },
    [] {
      // Counts each call, even if the browser is already open, so "rewind 1" also shows that the
      // gesture fired just once.
      s_rewind_opened++;
      return s_rewind_open = true;
    },
    [] { RunOverlay(&s_rewind_open); },
    [] {
      s_launches++;
      return true;
    },
};

// A 1 kHz tone at the device rate, with a ring that always holds enough.
double s_phase = 0;
int FullRing() { return 5000; }
// Writes interleaved stereo with the same sample on both sides. The phase carries over between
// calls; starting it anew for each block would break the wave and spoil the measured frequency.
void Tone(int16_t *out, int frames, int) {
  for (int i = 0; i < frames; i++) {
    int16_t v = int16_t(8000 * std::sin(s_phase));
    out[2 * i] = out[2 * i + 1] = v;
    // One step is 1/48 of a turn, so a period takes 48 samples. That is 1 kHz only when the device
    // runs at 48000.
    s_phase += 2 * M_PI * 1000.0 / 48000.0;
  }
}

// A file that cannot be opened gives an empty string, which the caller's length check then
// catches.
std::string Slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class InputProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side out of each other's folder. Clearing
    // it first removes what an earlier process with the same id may have left.
    dir_ = fs::path(::testing::TempDir()) / ("input_program_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(test_support::WriteFileBytes((dir_ / "game.sfc").string(), test_support::PlainCartridge()));
    game_.display_name = "Tindral";
    game_.game_info = reinterpret_cast<const RtlGameInfo *>(&kGameRecord);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Meant for the child of an EXPECT_EXIT: it changes the working directory, the environment and
  // the host's global hooks, and never returns. Leaving through std::exit also keeps the locals
  // handed to the host alive for the whole run.
  [[noreturn]] void Run(std::vector<std::string> env, std::vector<std::string> args) {
    // Relative names such as config.ini and out.raw then land in the scratch folder. No test
    // expects status 99, so a failure here cannot pass for a result.
    if (chdir(dir_.c_str()) != 0) std::_Exit(99);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("QUILLON_RUN_FRAMES", "600", 0);
    setenv("QUILLON_NO_FRAME_SKIP", "1", 1);
    // The program lives in the scratch folder: what it keeps beside itself
    // (rom.cfg, keybinds.ini) stays there, and no other test's stands in.
    quillon_paths_set_exe_path_override((dir_ / "game").c_str());
    // putenv keeps the pointer it is given, hence a copy that is never freed. This follows the
    // defaults above so that a test's own value wins, as SDL_AUDIODRIVER=disk does over dummy.
    for (auto &e : env) putenv(strdup(e.c_str()));
    HostGameRuntime fake = FakeRuntime();
    quillon_host_set_runtime(&fake);
    HostInputRuntime rt{};
    rt.work_ram = [] { return s_ram; };
    quillon_host_set_input_runtime(&rt);
    // Only the variable's presence counts, not its value.
    if (!std::getenv("FAKE_NO_OVERLAYS")) quillon_host_set_overlay_hooks(&kFakeOverlays);
    HostAudioSource tone{FullRing, Tone, nullptr};
    quillon_host_set_audio_source(&tone);
    quillon_desktop_use_input();
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = quillon_desktop_main(&game_, int(args.size()), argv.data());
    // Goes to stderr because that is the stream EXPECT_EXIT matches its pattern against.
    std::fprintf(stderr, "opened: menu %d rewind %d; presents %d saves %d loads %d launches %d\n", s_menu_opened,
                 s_rewind_opened, s_presents, s_saves, s_loads, s_launches);
    std::exit(status);
  }
  [[noreturn]] void RunWithoutOverlays(std::vector<std::string> env) {
    env.push_back("FAKE_NO_OVERLAYS=1");
    Run(env, {"game", "--config", "config.ini", "game.sfc"});
  }
  fs::path dir_;
  DesktopGameDescriptor game_{};
};

TEST_F(InputProgram, AScriptWhoseUntilTimesOutEndsWithStatus3) {
  // The quit line must not be reached: it would end the run with status 0, as the second script
  // shows, so status 3 can only come from the time-out.
  std::ofstream(dir_ / "s.txt") << "press a 2\nuntil 0100 != 0 10\nquit\n";
  EXPECT_EXIT(Run({}, {"game", "--config", "config.ini", "--script", "s.txt", "game.sfc"}),
              ::testing::ExitedWithCode(3), "until 00100 timed out after 10 frames(.|\n)*exit: script until timed out");
  std::ofstream(dir_ / "q.txt") << "wait 3\nquit\n";
  EXPECT_EXIT(Run({}, {"game", "--config", "config.ini", "--script", "q.txt", "game.sfc"}),
              ::testing::ExitedWithCode(0), "script f=3 quit(.|\n)*exit: script quit after 3 frames");
}

TEST_F(InputProgram, PadSelfTestOpensAndClosesBothOverlaysFromTheVirtualPad) {
  std::ofstream(dir_ / "config.ini") << "[General]\nDisableFrameDelay = 1\n";
  // The second gesture starts 60 frames after the first, at 360, so 430 frames leave 70 for the
  // rewind browser to open and close.
  EXPECT_EXIT(Run({"QUILLON_OVERLAY_SELFTEST_PAD=300", "QUILLON_RUN_FRAMES=430"},
                  {"game", "--config", "config.ini", "game.sfc"}),
              ::testing::ExitedWithCode(0),
              // Each press reaches the overlays on the frame after it, also unpaced.
              "virtual gamepad attached(.|\n)*frame 300: holding Select\\+R on the pad(.|\n)*"
              "frame 301: save-state browser open(.|\n)*frame 360: holding Select\\+R3 on the pad(.|\n)*"
              "frame 361: rewind open(.|\n)*"
              "ok: browser and rewind both opened and closed from the pad(.|\n)*opened: menu 1 rewind 1");
}

TEST_F(InputProgram, PadSelfTestReportsAnOverlayThatNeverOpens) {
  std::ofstream(dir_ / "config.ini") << "[General]\nDisableFrameDelay = 1\n[Controller]\nRewindGesture = none\n";
  // The program still ends with status 0 when the self-test fails; the verdict is only in the
  // printed text.
  EXPECT_EXIT(Run({"QUILLON_OVERLAY_SELFTEST_PAD=0x10", "QUILLON_RUN_FRAMES=140"},
                  {"game", "--config", "config.ini", "game.sfc"}),
              ::testing::ExitedWithCode(0),
              "FAIL: rewind never opened from the pad gesture(.|\n)*\\[overlay_selftest_pad\\] FAIL\n");
}

TEST_F(InputProgram, PadSelfTestClosesABrowserThatIgnoresB) {
  std::ofstream(dir_ / "config.ini") << "[General]\nDisableFrameDelay = 1\n";
  // The limit of 40 pumps comes well before RunOverlay's own 1000, so the messages show the
  // self-test giving up, not the fake loop running out.
  EXPECT_EXIT(Run({"QUILLON_OVERLAY_SELFTEST_PAD=5", "QUILLON_RUN_FRAMES=130", "FAKE_IGNORES_B=1"},
                  {"game", "--config", "config.ini", "game.sfc"}),
              ::testing::ExitedWithCode(0),
              "FAIL: save-state browser did not close from the pad within 40 pumps(.|\n)*"
              "FAIL: rewind did not close from the pad within 40 pumps(.|\n)*\\[overlay_selftest_pad\\] FAIL\n");
}

TEST_F(InputProgram, FrameTriggeredSwitchesDriveTheSaveStateMenu) {
  std::ofstream(dir_ / "config.ini") << "[General]\nDisableFrameDelay = 1\n";
  // The switch takes hexadecimal too: 0x20 is frame 32.
  EXPECT_EXIT(Run({"QUILLON_OVERLAY_SELFTEST=0x20", "QUILLON_OVERLAY_SELFTEST_SAVELOAD=1", "QUILLON_RUN_FRAMES=40"},
                  {"game", "--config", "config.ini", "game.sfc"}),
              ::testing::ExitedWithCode(0),
              "opening save-state browser at frame 32\n(.|\n)*pad X \\(save\\)\\.\\.\\.\n(.|\n)*pad A \\(load\\)\\.\\.\\.\n"
              "(.|\n)*after load, menu is closed\n(.|\n)*pumped 30 present passes, closed: ok\n(.|\n)*"
              "presents 31 saves 1 loads 1");
  EXPECT_EXIT(Run({"QUILLON_OVERLAY_SELFTEST=10", "QUILLON_OVERLAY_SELFTEST_SAVEONLY=1", "QUILLON_RUN_FRAMES=20"},
                  {"game", "--config", "config.ini", "game.sfc"}),
              ::testing::ExitedWithCode(0),
              "pad X \\(save\\) only\n(.|\n)*pumped 30 present passes, closed: ok\n(.|\n)*presents 30 saves 1 loads 0");
  // This run is a new child, so the saves of the runs above are not in its counts.
  EXPECT_EXIT(Run({"QUILLON_OVERLAY_SELFTEST_LOADAT=12", "QUILLON_RUN_FRAMES=20"},
                  {"game", "--config", "config.ini", "game.sfc"}),
              ::testing::ExitedWithCode(0),
              "loading the state saved earlier, at frame 12\n(.|\n)*load issued\n(.|\n)*saves 0 loads 1");
  // The in-game launcher switch needs a descriptor that offers the launcher.
  EXPECT_EXIT(Run({"QUILLON_INGAME_LAUNCHER_SELFTEST=7", "QUILLON_RUN_FRAMES=20"},
                  {"game", "--config", "config.ini", "game.sfc"}),
              ::testing::ExitedWithCode(0), "launches 0\n");
  // Set outside the EXPECT_EXIT statement, so the next child starts with the changed descriptor.
  game_.ingame_launcher = 1;
  EXPECT_EXIT(Run({"QUILLON_INGAME_LAUNCHER_SELFTEST=7", "QUILLON_RUN_FRAMES=20"},
                  {"game", "--config", "config.ini", "game.sfc"}),
              ::testing::ExitedWithCode(0), "opening the launcher at frame 7\n(.|\n)*launches 1\n");
}

TEST_F(InputProgram, WithoutAMenuTheSwitchSaysTheGestureDidNotOpenIt) {
  // Clearing the hooks is not enough by itself, since Run would install the fake ones again;
  // FAKE_NO_OVERLAYS stops that.
  EXPECT_EXIT(
      {
        quillon_host_set_overlay_hooks(nullptr);
        std::ofstream(dir_ / "config.ini") << "[General]\nDisableFrameDelay = 1\n";
        RunWithoutOverlays({"QUILLON_OVERLAY_SELFTEST=3", "QUILLON_RUN_FRAMES=5"});
      },
      ::testing::ExitedWithCode(0), "opening save-state browser at frame 3\n(.|\n)*FAILED: gesture did not open it\n");
}

TEST_F(InputProgram, TheDiskDriverRecordsTheRenderedTone) {
  // The rate has to match the 48000 in Tone's phase step, or the recorded pitch would be off.
  std::ofstream(dir_ / "config.ini") << "[Sound]\nAudioFreq = 48000\n";
  EXPECT_EXIT(Run({"SDL_AUDIODRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=out.raw", "QUILLON_RUN_FRAMES=60"},
                  {"game", "--config", "config.ini", "game.sfc"}),
              ::testing::ExitedWithCode(0), "audio device opened: freq=48000 \\(want 48000\\) ch=2");
  std::string raw = Slurp(dir_ / "out.raw");
  // A frame is two 16-bit samples, 4 bytes.
  const size_t frames = raw.size() / 4;
  ASSERT_GT(frames, 24000u) << "less than half a second written";
  std::vector<int16_t> left(frames);
  // Copies the first two bytes of each 4-byte frame, the left sample; the right one is the same by
  // Tone's making.
  for (size_t i = 0; i < frames; i++) std::memcpy(&left[i], raw.data() + 4 * i, 2);
  // After the leading silence.
  size_t start = 0;
  while (start < frames && std::abs(left[start]) < 1000) start++;
  const ToneMeasure tone = MeasureTone(std::vector<int16_t>(left.begin() + long(start), left.end()), 48000.0);
  // At 1 kHz, 100 periods are a tenth of a second, enough for a steady average.
  ASSERT_GT(tone.periods, 100);
  const double hz = tone.hz;
  const int peak = tone.peak;
  EXPECT_NEAR(hz, 1000.0, 2.0);
  // Tone's amplitude is 8000, so this also shows that the samples reached the file without being
  // scaled.
  EXPECT_NEAR(peak, 8000, 10);
}

}  // namespace
