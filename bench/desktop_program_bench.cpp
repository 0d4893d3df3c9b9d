// The desktop program unpaced beside the console alone on the same program:
// the CPU time of a frame of TindralRecomp (SDL's dummy video and audio
// drivers, the first-run settings with DisableFrameDelay and WindowScale 1,
// the picture presented every frame) against a frame of the whole console
// with the picture drawn (RtlRunFrame and the draw hook, as frame_bench runs
// them, with the picture processor's flags the program's settings give). The
// dummy driver has no OpenGL, so SDL picks its software renderer, the one
// that stretches the frame on the CPU; a desktop's default (OutputMethod 0,
// Renderer Auto) is SDL's OpenGL renderer, whose stretch is the GPU's (under
// Xvfb Mesa's llvmpipe does that GPU work on the CPU too, so a run there
// measures the driver more than the host). The program's frame is the
// difference of two runs of different lengths, so its start-up and shut-down
// drop out; its threads are counted with it. Aim: the program within 10 % of the console alone ("host_share"
// below 10 %). The machine's noise lands whole on the difference: read the
// median of several repetitions (--benchmark_repetitions).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/config/config.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "tests/support/bench_programs.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

// Frames of the run whose cost is subtracted: past the first fill of the
// rewind ring (60 snapshots, one every 6 frames), whose buffers are new memory.
constexpr int kShortRun = 400;
constexpr int kLongRun = 1400;  // frames of the measured run
constexpr int kWarmFrames = 30;  // past the sound program's upload

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The picture processor's flags the first-run settings give the program
// (NewRenderer 1, NoSpriteLimits 1), so both draw the same picture the same way.
constexpr uint32_t kProgramRenderFlags = kPpuRenderLayered | kPpuRenderNoSpriteLimits;

// CPU seconds of the console alone over `frames` frames, the picture drawn each.
double ConsoleAlone(const std::vector<uint8_t> &rom, int frames) {
  std::vector<uint32_t> pixels(256 * 224);
  RtlRegisterGame(rtl_interpreted_game_info());
  if (!SnesInit(rom.data(), rom.size())) return -1;
  PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, kProgramRenderFlags);
  for (int i = 0; i < kWarmFrames; ++i) RtlRunFrame(0);
  const double start = ThreadCpuSeconds();
  for (int i = 0; i < frames; ++i) {
    RtlRunFrame(0);
    g_rtl_game_info->draw_ppu_frame();
    benchmark::DoNotOptimize(pixels.data());
  }
  const double spent = ThreadCpuSeconds() - start;
  rtl_console_shutdown();
  return spent;
}

// CPU seconds (user and system, every thread) of the program over `frames`
// frames of the ROM in `dir`, or a negative number when it did not end well.
double ProgramRun(const fs::path &dir, int frames) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "QUILLON_", 8) && std::strncmp(*e, "TND_", 4) && std::strncmp(*e, "SDL_", 4))
      env.emplace_back(*e);
  for (const char *v : {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1"}) env.emplace_back(v);
  env.push_back("QUILLON_RUN_FRAMES=" + std::to_string(frames));
  const std::string program = TINDRAL_PROGRAM, config = (dir / "config.ini").string(),
                    rom = (dir / "program.sfc").string();
  std::vector<char *> argv = {const_cast<char *>(program.c_str()), const_cast<char *>("--config"),
                              const_cast<char *>(config.c_str()), const_cast<char *>(rom.c_str()), nullptr};
  std::vector<char *> envp;
  for (std::string &s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addchdir_np(&io, dir.c_str());
  posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &io, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&io);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void DesktopBesideConsole(benchmark::State &state, const std::vector<uint8_t> &rom, const char *name) {
  const fs::path dir = fs::temp_directory_path() / ("desktop_program_bench_" + std::to_string(getpid()) + "_" + name);
  fs::create_directories(dir);
  std::ofstream(dir / "program.sfc", std::ios::binary).write(reinterpret_cast<const char *>(rom.data()),
                                                              std::streamsize(rom.size()));
  // The first-run settings file, unpaced and at WindowScale 1.
  std::string config = kDefaultConfigIniContent;
  for (const char *line : {"NewRenderer = 1", "NoSpriteLimits = 1"})
    if (config.find(line) == std::string::npos)
      return state.SkipWithError((std::string("the console draws as the settings file's ") + line + " does; it has no such line").c_str());
  for (const auto &[from, to] : {std::pair<std::string, std::string>{"DisableFrameDelay = 0", "DisableFrameDelay = 1"},
                                 {"WindowScale = 3", "WindowScale = 1"}}) {
    const size_t at = config.find(from);
    if (at == std::string::npos) return state.SkipWithError(("the settings file has no " + from).c_str());
    config.replace(at, from.size(), to);
  }
  std::ofstream(dir / "config.ini") << config;
  double console_total = 0, program_total = 0;
  for (auto _ : state) {
    const double console = ConsoleAlone(rom, kLongRun - kShortRun) / (kLongRun - kShortRun);
    const double longer = ProgramRun(dir, kLongRun), shorter = ProgramRun(dir, kShortRun);
    if (console < 0 || longer < 0 || shorter < 0) {
      state.SkipWithError("the console or the program did not run the ROM");
      break;
    }
    const double program = (longer - shorter) / (kLongRun - kShortRun);
    state.SetIterationTime(program);
    console_total += console;
    program_total += program;
  }
  if (!std::getenv("DESKTOP_BENCH_KEEP")) fs::remove_all(dir);
  if (console_total <= 0) return;
  state.counters["console_us"] = console_total / double(state.iterations()) * 1e6;
  state.counters["host_share_%"] = (program_total / console_total - 1.0) * 100.0;
}

void BM_DesktopBusyRendering(benchmark::State &state) { DesktopBesideConsole(state, test_support::RenderRom(), "busy_rendering"); }
void BM_DesktopCpuHeavy(benchmark::State &state) { DesktopBesideConsole(state, test_support::CpuHeavyRom(), "cpu_heavy"); }

// The least of a column over the repetitions.
double Least(const std::vector<double> &v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

}  // namespace

// The time column is the program's CPU time a frame; with repetitions a
// "_min" row beside the median (the least of each column on its own).
BENCHMARK(BM_DesktopBusyRendering)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Least);
BENCHMARK(BM_DesktopCpuHeavy)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Least);
