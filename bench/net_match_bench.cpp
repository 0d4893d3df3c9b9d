// A match of 2 to 8 seats as players run it: every seat is its own
// TindralRecomp process (SDL's dummy video and audio drivers), started a few
// milliseconds apart so that each keeps a frame phase of its own, the host
// the hub its guests reach it through on loopback, under the session's link
// simulator (NET_MATCH_BENCH_LATENCY_MS each way, 0 by default). Each plays
// kTicks ticks of the two-pad test program with its own seeded test input,
// in delay play (lockstep) or rollback at a delay of 3.
//
// What it measures: each seat's live ticks a second over the match, from its
// own diagnostics samples (two a second, from its first tick to the sample
// that shows its last), against the console's 60.1; "tps_min" is the slowest
// seat's, "tps_max" the fastest's; "digests_equal" is 1 when every seat ended
// on the same state digest. Aim: every seat count at 60 ticks a second
// (tps_min within 5 % of 60.1), digests equal. The time of an iteration is
// the whole match's wall time. The load of the machine moves the figure: run
// it on quiet cores and say the load beside it. NET_MATCH_BENCH_KEEP keeps
// the seats' folders (their logs and diagnostics).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/netplay/program_folder.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr int kTicks = 1200;
constexpr double kConsoleHz = 60.098811862;

// The program's own switches are the seat's alone.
std::vector<std::string> BaseEnvironment() {
  std::vector<std::string> env;
  for (char **e = environ; *e; e++) {
    const std::string kv = *e;
    if (kv.rfind("QUILLON_", 0) == 0 || kv.rfind("SNES_", 0) == 0 || kv.rfind("RNET_", 0) == 0 ||
        kv.rfind("TND_", 0) == 0 || kv.rfind("SDL_", 0) == 0)
      continue;
    env.push_back(kv);
  }
  return env;
}

pid_t Spawn(const fs::path &dir, const std::vector<std::string> &env_strings) {
  const std::string program = TINDRAL_PROGRAM;
  std::vector<std::string> args = {program, "--config", "config.ini", "rom.sfc"};
  std::vector<char *> argv, envp;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = env_strings;
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = (dir / "out.txt").string();
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addchdir_np(&io, dir.c_str());
  posix_spawn_file_actions_addopen(&io, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&io, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &io, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&io);
  return rc == 0 ? pid : -1;
}

std::string Slurp(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Live ticks a second of one seat from its diagnostics samples, and its digest.
struct SeatResult {
  double ticks_per_s = 0;
  std::string digest;
};

SeatResult Measure(const fs::path &dir) {
  SeatResult r;
  const std::string out = Slurp(dir / "out.txt");
  std::smatch m;
  if (std::regex_search(out, m, std::regex("final digest sim=\\d+ frames=\\d+ master=([0-9a-f]+)"))) r.digest = m[1];
  std::vector<std::pair<double, long>> samples;  // (t_ms, sim_tick) of running samples past tick 0
  if (fs::exists(dir / "saves" / "netplay"))
    for (const auto &e : fs::directory_iterator(dir / "saves" / "netplay")) {
      if (e.path().extension() != ".jsonl") continue;
      std::istringstream in(Slurp(e.path()));
      std::string line;
      const std::regex sample("\"t_ms\":(\\d+).*\"running\":1,\"sim_tick\":(\\d+)");
      while (std::getline(in, line))
        if (std::regex_search(line, m, sample) && std::stol(m[2]) > 0)
          samples.push_back({std::stod(m[1]), std::stol(m[2])});
    }
  if (samples.size() < 2) return r;
  long top = 0;
  for (const auto &s : samples) top = std::max(top, s.second);
  size_t last = 0;
  while (samples[last].second != top) last++;
  const double seconds = (samples[last].first - samples[0].first) / 1000.0;
  if (seconds > 0) r.ticks_per_s = double(samples[last].second - samples[0].second) / seconds;
  return r;
}

// The input delay a room's start chooses for this link: the latency budget
// is the largest round trip to another member plus the second largest (a
// guest's inputs reach another guest through the host, across both of their
// links), here twice the simulated latency each; rollback covers the one-way
// trip of that budget in 60 Hz frames, rounded up, 2 to 10; delay play the
// budget in 33 ms steps, rounded up, at most 17, and 3 more (4 with no
// latency measured). NET_MATCH_BENCH_DELAY chooses one instead.
int StartDelay(int seats, int latency_ms, bool rollback) {
  const int round_trip = 2 * latency_ms;
  const int budget = seats > 2 ? 2 * round_trip : round_trip;
  if (rollback) return budget <= 0 ? 2 : std::clamp((budget * 3 + 99) / 100, 2, 10);
  return budget <= 0 ? 4 : std::min((budget + 32) / 33, 17) + 3;
}

void Match(benchmark::State &state) {
  const int seats = int(state.range(0));
  const bool rollback = state.range(1) != 0;
  const char *latency = std::getenv("NET_MATCH_BENCH_LATENCY_MS");
  const char *chosen = std::getenv("NET_MATCH_BENCH_DELAY");
  const int delay = chosen && *chosen ? std::atoi(chosen)
                                      : StartDelay(seats, latency && *latency ? std::atoi(latency) : 0, rollback);
  const fs::path root = fs::temp_directory_path() / ("net_match_bench_" + std::to_string(getpid()));
  for (auto _ : state) {
    fs::remove_all(root);
    const std::vector<int> ports = FreeUdpPorts(seats);
    if (int(ports.size()) != seats) {
      state.SkipWithError("no free UDP ports");
      return;
    }
    std::vector<pid_t> pids;
    const auto start = std::chrono::steady_clock::now();
    for (int seat = 0; seat < seats; seat++) {
      const fs::path dir = root / ("seat" + std::to_string(seat));
      fs::create_directories(dir);
      fs::copy_file(TINDRAL_TWO_PADS, dir / "rom.sfc");
      std::ofstream(dir / "config.ini") << "[Graphics]\nNewRenderer = 1\n";
      std::vector<std::string> env = BaseEnvironment();
      const std::string ep = "127.0.0.1:" + std::to_string(ports[size_t(seat)]);
      const std::string host = "127.0.0.1:" + std::to_string(ports[0]);
      env.insert(env.end(), {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1",
                             "QUILLON_RUN_FRAMES=" + std::to_string(kTicks), "SNES_NETPLAY=1",
                             "SNES_NET_SLOTS=" + std::to_string(seats), "SNES_NET_SLOT=" + std::to_string(seat),
                             "SNES_NET_BIND=" + ep, "SNES_NET_DELAY=" + std::to_string(delay),
                             std::string("SNES_NET_MODE=") + (rollback ? "rollback" : "delay"),
                             "SNES_NET_HOST_AUTHORITY=0", "SNES_MULTITAP=both", "SNES_NET_DIAG=1",
                             "SNES_NET_DIAG_KEEP_STDERR=1", "SNES_NET_DISCONNECT_TIMEOUT_MS=10000",
                             "QUILLON_NET_TEST_INPUT=" + std::to_string(11 * (seat + 1))});
      if (seat == 0)
        env.push_back(seats > 2 ? "SNES_NET_LAN_HUB=1"
                                : "SNES_NET_PEER=127.0.0.1:" + std::to_string(ports[1]));
      else
        env.push_back("SNES_NET_PEER=" + host);
      if (latency && *latency) env.push_back(std::string("RNET_SIM_LATENCY_MS=") + latency);
      pids.push_back(Spawn(dir, env));
      // A frame phase of its own: the seats start 0 to 16 ms apart.
      std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * seat % 14));
    }
    bool ok = true;
    for (pid_t p : pids) {
      int status = 0;
      ok = ok && p > 0 && waitpid(p, &status, 0) == p && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    double lo = 1e9, hi = 0;
    std::string digest;
    bool equal = ok;
    for (int seat = 0; seat < seats; seat++) {
      const SeatResult r = Measure(root / ("seat" + std::to_string(seat)));
      lo = std::min(lo, r.ticks_per_s);
      hi = std::max(hi, r.ticks_per_s);
      if (seat == 0) digest = r.digest;
      equal = equal && !r.digest.empty() && r.digest == digest;
    }
    state.counters["seats"] = seats;
    state.counters["delay"] = delay;
    state.counters["tps_min"] = lo;
    state.counters["tps_max"] = hi;
    state.counters["tps_min_vs_console_%"] = 100.0 * lo / kConsoleHz;
    state.counters["digests_equal"] = equal ? 1 : 0;
    if (!ok) state.SkipWithError("a seat's program failed");
  }
  if (!std::getenv("NET_MATCH_BENCH_KEEP")) fs::remove_all(root);
}

}  // namespace

// Every seat count from 2 to 8; delay play (0) and rollback (1).
BENCHMARK(Match)
    ->ArgsProduct({{2, 3, 4, 5, 6, 7, 8}, {0, 1}})
    ->ArgNames({"seats", "rollback"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
