// The desktop program unpaced beside the console alone on the same program.
//
// What it measures: the frame loop of TindralRecomp (SDL's dummy video and
// audio drivers, the first-run settings with DisableFrameDelay and WindowScale
// 1, the picture presented every frame) against the whole console with the
// picture drawn (RtlRunFrame and the draw hook, as frame_bench runs them, with
// the picture processor's flags the program's settings give), over the same
// frames of the same program: kMeasuredFrames frames after kWarmFrames. For
// each it takes the wall time and the CPU time of the thread that runs the
// frames: the program reports its loop thread's over that window itself (the
// frame loop's profile window, QUILLON_HOST_PROFILE), so its start-up, its
// shut-down and its sound thread stay out; the console alone is timed in this
// process. The two alternate, in turn first, kPairs times; each column gets
// its least, median and spread (CV), and the host's share is the program's
// over the console's, least over least and median over median, beside the
// median of the shares of the adjacent pairs and their quartiles. Run it on
// one quiet core (taskset -c N): the wall times then also hold what the
// program's other threads take from its loop on that core, and what the
// machine's hypervisor takes from the core (its steal, printed beside them);
// the CPU times hold neither, so on a shared machine they are the figure to read.
//
// The dummy driver has no OpenGL, so SDL picks its software renderer, the one
// that stretches the frame on the CPU; a desktop's default (OutputMethod 0,
// Renderer Auto) is SDL's OpenGL renderer, whose stretch is the GPU's (under
// Xvfb Mesa's llvmpipe does that GPU work on the CPU too, so a run there
// measures the driver more than the host). Aim: the program within 10 % of the
// console alone ("share_cpu_med_%" and "share_wall_med_%" below 10).
// DESKTOP_BENCH_PAIRS sets the number of pairs; DESKTOP_BENCH_KEEP keeps the
// program's folder (its settings, the ROM and the last run's standard error);
// DESKTOP_BENCH_PROGRAM runs another build of the program (a before-and-after).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// Frames before the window: past the first fill of the rewind ring (60
// snapshots, one every 6 frames), whose buffers are new memory, and past the
// sound program's upload.
constexpr int kWarmFrames = 400;
constexpr int kMeasuredFrames = 600;
constexpr int kDefaultPairs = 31;

double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Wall and loop-thread CPU seconds of one timed window.
struct Window {
  double wall = -1, cpu = -1;
  bool ok() const { return wall > 0 && cpu > 0; }
};

// The picture processor's flags the first-run settings give the program
// (NewRenderer 1, NoSpriteLimits 1), so both draw the same picture the same way.
constexpr uint32_t kProgramRenderFlags = kPpuRenderLayered | kPpuRenderNoSpriteLimits;

// The console alone over the window, the picture drawn each frame.
Window ConsoleAlone(const std::vector<uint8_t> &rom) {
  std::vector<uint32_t> pixels(256 * 224);
  RtlRegisterGame(rtl_interpreted_game_info());
  if (!SnesInit(rom.data(), rom.size())) return {};
  PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, kProgramRenderFlags);
  auto frame = [&] {
    RtlRunFrame(0);
    g_rtl_game_info->draw_ppu_frame();
    benchmark::DoNotOptimize(pixels.data());
  };
  for (int i = 0; i < kWarmFrames; ++i) frame();
  const double wall = Seconds(CLOCK_MONOTONIC), cpu = Seconds(CLOCK_THREAD_CPUTIME_ID);
  for (int i = 0; i < kMeasuredFrames; ++i) frame();
  Window w{Seconds(CLOCK_MONOTONIC) - wall, Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu};
  rtl_console_shutdown();
  return w;
}

// The program's own figures for the window, from the profile window line it
// writes at exit; an empty window when it did not end well or said otherwise.
Window ProgramRun(const fs::path &dir) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "QUILLON_", 8) && std::strncmp(*e, "TND_", 4) && std::strncmp(*e, "SDL_", 4))
      env.emplace_back(*e);
  for (const char *v : {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1", "QUILLON_HOST_PROFILE=1"})
    env.emplace_back(v);
  env.push_back("QUILLON_RUN_FRAMES=" + std::to_string(kWarmFrames + kMeasuredFrames));
  env.push_back("QUILLON_HOST_PROFILE_START_FRAME=" + std::to_string(kWarmFrames + 1));
  const char *other = std::getenv("DESKTOP_BENCH_PROGRAM");
  const std::string program = other && *other ? other : TINDRAL_PROGRAM, config = (dir / "config.ini").string(),
                    rom = (dir / "program.sfc").string(), err = (dir / "stderr.txt").string();
  std::vector<char *> argv = {const_cast<char *>(program.c_str()), const_cast<char *>("--config"),
                              const_cast<char *>(config.c_str()), const_cast<char *>(rom.c_str()), nullptr};
  std::vector<char *> envp;
  for (std::string &s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addchdir_np(&io, dir.c_str());
  posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&io, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &io, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&io);
  if (spawned != 0) return {};
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::ifstream in(err);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("video profile window: ");
    if (at == std::string::npos) continue;
    unsigned first = 0, last = 0;
    Window w;
    if (std::sscanf(line.c_str() + at, "video profile window: first=%u last=%u seconds=%lf loop_thread_cpu_seconds=%lf",
                    &first, &last, &w.wall, &w.cpu) == 4 &&
        first == unsigned(kWarmFrames + 1) && last - first + 1 == unsigned(kMeasuredFrames))
      return w;
  }
  return {};
}

struct Spread {
  double least = 0, median = 0, cv = 0;
};
Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.least = v.front();
  const size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  double mean = 0, square = 0;
  for (double x : v) mean += x;
  mean /= double(n);
  for (double x : v) square += (x - mean) * (x - mean);
  s.cv = n > 1 && mean > 0 ? std::sqrt(square / double(n - 1)) / mean * 100.0 : 0;
  return s;
}

double Share(double program, double console) { return (program / console - 1.0) * 100.0; }

// The ticks of this core so far, and of them the ones its hypervisor gave
// another machine ("steal"), from /proc/stat: a wall time holds those too.
struct CoreTicks {
  double all = 0, steal = 0;
};
CoreTicks TicksOfThisCore() {
  CoreTicks t;
  std::ifstream in("/proc/stat");
  const std::string name = "cpu" + std::to_string(sched_getcpu());
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first != name) continue;
    double v = 0;
    for (int i = 0; fields >> v; ++i) {
      t.all += v;
      if (i == 7) t.steal = v;
    }
  }
  return t;
}

// The pairs' shares at a quarter and three quarters of their order.
std::pair<double, double> Quartiles(std::vector<double> v) {
  if (v.empty()) return {0, 0};
  std::sort(v.begin(), v.end());
  return {v[(v.size() - 1) / 4], v[(3 * (v.size() - 1) + 3) / 4]};
}

int Pairs() {
  const char *v = std::getenv("DESKTOP_BENCH_PAIRS");
  const int n = v ? std::atoi(v) : kDefaultPairs;
  return n >= 1 ? n : kDefaultPairs;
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
  // Microseconds a frame of each run, and each pair's shares.
  std::vector<double> console_wall, console_cpu, program_wall, program_cpu, pair_wall, pair_cpu;
  const int pairs = Pairs();
  const CoreTicks before = TicksOfThisCore();
  for (auto _ : state) {
    for (int i = 0; i < pairs; ++i) {
      Window console, program;
      // In turn first, so that a drift of the machine lands on both alike.
      if (i % 2 == 0) {
        console = ConsoleAlone(rom);
        program = ProgramRun(dir);
      } else {
        program = ProgramRun(dir);
        console = ConsoleAlone(rom);
      }
      if (!console.ok() || !program.ok()) {
        state.SkipWithError("the console or the program did not run the ROM (or gave no profile window)");
        break;
      }
      const double per_frame = 1e6 / kMeasuredFrames;
      console_wall.push_back(console.wall * per_frame), console_cpu.push_back(console.cpu * per_frame);
      program_wall.push_back(program.wall * per_frame), program_cpu.push_back(program.cpu * per_frame);
      pair_wall.push_back(Share(program.wall, console.wall)), pair_cpu.push_back(Share(program.cpu, console.cpu));
    }
    state.SetIterationTime(SpreadOf(program_cpu).median * 1e-6);
  }
  const CoreTicks after = TicksOfThisCore();
  if (!std::getenv("DESKTOP_BENCH_KEEP")) fs::remove_all(dir);
  if (console_cpu.empty()) return;
  const Spread cw = SpreadOf(console_wall), cc = SpreadOf(console_cpu), pw = SpreadOf(program_wall),
               pc = SpreadOf(program_cpu);
  std::printf("%s, %zu pairs of %d frames, us a frame (least / median / CV):\n", name, console_cpu.size(), kMeasuredFrames);
  std::printf("  console alone  CPU %7.1f / %7.1f / %4.1f %%   wall %7.1f / %7.1f / %4.1f %%\n", cc.least, cc.median,
              cc.cv, cw.least, cw.median, cw.cv);
  std::printf("  program loop   CPU %7.1f / %7.1f / %4.1f %%   wall %7.1f / %7.1f / %4.1f %%\n", pc.least, pc.median,
              pc.cv, pw.least, pw.median, pw.cv);
  std::printf("  host share     CPU %+6.2f %% / %+6.2f %%   wall %+6.2f %% / %+6.2f %%  (least over least / median over median)\n",
              Share(pc.least, cc.least), Share(pc.median, cc.median), Share(pw.least, cw.least), Share(pw.median, cw.median));
  const auto [cpu_low, cpu_high] = Quartiles(pair_cpu);
  const auto [wall_low, wall_high] = Quartiles(pair_wall);
  std::printf("  pairs' shares  CPU median %+6.2f %% (quartiles %+.2f %% to %+.2f %%)   wall median %+6.2f %% (%+.2f %% to %+.2f %%)\n",
              SpreadOf(pair_cpu).median, cpu_low, cpu_high, SpreadOf(pair_wall).median, wall_low, wall_high);
  if (after.all > before.all)
    std::printf("  this core's time taken by its hypervisor meanwhile (steal): %.1f %%\n",
                (after.steal - before.steal) / (after.all - before.all) * 100.0);
  std::fflush(stdout);
  state.counters["console_cpu_med_us"] = cc.median;
  state.counters["share_cpu_min_%"] = Share(pc.least, cc.least);
  state.counters["share_cpu_med_%"] = Share(pc.median, cc.median);
  state.counters["share_wall_min_%"] = Share(pw.least, cw.least);
  state.counters["share_wall_med_%"] = Share(pw.median, cw.median);
  state.counters["share_cpu_pairs_%"] = SpreadOf(pair_cpu).median;
}

void BM_DesktopBusyRendering(benchmark::State &state) { DesktopBesideConsole(state, test_support::RenderRom(), "busy_rendering"); }
void BM_DesktopCpuHeavy(benchmark::State &state) { DesktopBesideConsole(state, test_support::CpuHeavyRom(), "cpu_heavy"); }
void BM_DesktopAudioHeavy(benchmark::State &state) { DesktopBesideConsole(state, test_support::AudioHeavyRom(), "audio_heavy"); }
void BM_DesktopBitWait(benchmark::State &state) { DesktopBesideConsole(state, test_support::BitWaitRom(), "bit_wait"); }
void BM_DesktopHandshake(benchmark::State &state) { DesktopBesideConsole(state, test_support::HandshakeRom(), "handshake"); }
void BM_DesktopHiRes(benchmark::State &state) { DesktopBesideConsole(state, test_support::HiResRom(), "hi_res"); }
// An assembled program's case, skipped when the build could not assemble it.
void DesktopAssembled(benchmark::State &state, const char *path, const char *name) {
  const std::vector<uint8_t> rom = test_support::AssembledProgram(path);
  if (rom.empty()) return state.SkipWithError("the program was not assembled");
  DesktopBesideConsole(state, rom, name);
}
void BM_DesktopSuperFxDma(benchmark::State &state) {
  DesktopAssembled(state, test_support::kSuperFxDmaDemoPath, "superfx_dma");
}
void BM_DesktopSuperFxFill(benchmark::State &state) {
  DesktopAssembled(state, test_support::kSuperFxFillDemoPath, "superfx_fill");
}
void BM_DesktopMode7Hdma(benchmark::State &state) {
  DesktopAssembled(state, test_support::kMode7PerspectiveDemoPath, "mode7_hdma");
}
void BM_DesktopHiColour(benchmark::State &state) {
  DesktopAssembled(state, test_support::kHiColourDemoPath, "hicolour");
}

}  // namespace

// The time column is the program loop's median CPU time a frame.
BENCHMARK(BM_DesktopBusyRendering)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DesktopCpuHeavy)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DesktopAudioHeavy)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DesktopBitWait)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DesktopHandshake)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DesktopHiRes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DesktopSuperFxDma)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DesktopSuperFxFill)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DesktopMode7Hdma)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DesktopHiColour)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
