// The host report: its members, the breadcrumbs and the fatal record as JSON,
// the dated copy, and the crash drill in a child process (Die, and a real
// SIGSEGV caught by the handler).
#include "overlays/host_report.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/base/sanitizer_build.h"
#include "runtime/translated/cpu_state.h"
#include "tests/support/hang_bound.h"

// POSIX leaves this declaration to the program. RunChild copies the list to give the child a
// changed environment without touching this process's own.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A file that cannot be opened comes back as an empty string, not as an error. Binary mode keeps
// the bytes as they are, which the byte-for-byte comparisons of report and copy rely on.
std::string ReadFile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Matches names by prefix, length and ending: 13 characters of prefix, 15 of date and time and 5
// of ".json" make 33. The length is compared before the ending, so a short name never reaches the
// subtraction. The order of a directory walk is unspecified, so callers check for exactly one copy
// before they use the first.
std::vector<fs::path> DatedCopies(const fs::path &dir) {
  std::vector<fs::path> out;
  for (const auto &e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("crash_report_", 0) == 0 && n.size() == std::string("crash_report_20261217_001122.json").size() &&
        n.substr(n.size() - 5) == ".json")
      out.push_back(e.path());
  }
  return out;
}

// A scratch folder that is the working folder for the test.
class HostReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folders. A
    // folder left by an earlier process with the same id is cleared first.
    dir_ = fs::path(::testing::TempDir()) / ("host_report_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    // The breadcrumbs outlive a single test, and the tests below expect exact counts and
    // positions, so each test starts from an empty ring.
    host_breadcrumb_reset_for_tests();
  }
  // The working folder is put back before the scratch folder goes, so the process is not left in a
  // deleted one. Clearing the section hook keeps one test's extra members out of the next test's
  // report.
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
    recomp_post_mortem_set_game_section(nullptr);
  }
  json Report() {
    const std::string text = ReadFile(dir_ / "last_run_report.json");
    // EXPECT, because the ASSERT macros return without a value and so do not compile in a function
    // that returns json. An empty text then also fails in the parse.
    EXPECT_FALSE(text.empty());
    return json::parse(text);  // throws (and fails the test) on malformed JSON
  }
  fs::path dir_, old_cwd_;
};

TEST_F(HostReport, NormalExitReport) {
  testing::internal::CaptureStderr();
  host_report_init("Tindral \"Special\"", "v1.0");
  for (int i = 0; i < 10; i++) host_report_breadcrumb("step %d", i);
  // The dump is called directly with the reason an ordinary exit gives, so the report is written
  // while the test is still running and can be read at once.
  recomp_post_mortem_dump("atexit", nullptr);
  testing::internal::GetCapturedStderr();
  const json r = Report();
  EXPECT_EQ(r["reason"], "atexit");
  EXPECT_TRUE(r["seh"].is_null());
  EXPECT_FALSE(r.contains("fatal"));
  EXPECT_EQ(r["build"]["game"], "Tindral \"Special\"");
  EXPECT_EQ(r["build"]["version"], "v1.0");
  EXPECT_EQ(r["os"]["platform"], "linux");
  EXPECT_GT(r["os"]["cpus"].get<int>(), 0);
  EXPECT_GT(r["os"]["ram_total_mb"].get<long long>(), 0);
  EXPECT_TRUE(r["sdl"]["compiled"].is_string());
  const std::string ts = r["timestamp"];
  EXPECT_EQ(ts.size(), 20u);  // 2026-12-17T00:11:22Z
  EXPECT_EQ(ts.back(), 'Z');
  ASSERT_TRUE(r["modules"].is_array());
  ASSERT_FALSE(r["modules"].empty());
  // The first module listed has to be the running test program, recognised by part of its file
  // name.
  EXPECT_NE(r["modules"][0]["path"].get<std::string>().find("overlays_tests"), std::string::npos);
  // Breadcrumbs: init's line first, the clock's origin at 0.
  const json &bc = r["breadcrumbs"];
  // The line that init leaves plus the ten steps make 11, so the last step sits at index 10.
  EXPECT_EQ(bc["write_idx"], 11);
  ASSERT_EQ(bc["events"].size(), 11u);
  EXPECT_EQ(bc["events"][0]["msg"], "host_report: Tindral \"Special\" v1.0");
  EXPECT_EQ(bc["events"][0]["t_ms"], 0);
  EXPECT_EQ(bc["events"][10]["msg"], "step 9");
  // The console members exist with their shapes, and the runtime's own members.
  EXPECT_EQ(r["status"]["trace_write_idx"], 0);
  EXPECT_TRUE(r["cpu"].contains("emulation"));
  EXPECT_TRUE(r.contains("wram"));
  EXPECT_EQ(r["recomp_stack"]["frames"].size(), 0u);
  EXPECT_EQ(r["stack_balance_disabled"], true);
  EXPECT_TRUE(r.contains("unresolved_abandons"));
  EXPECT_TRUE(r.contains("dispatch_log"));
  // The picture-processor and DMA recorder is switched off and says so.
  EXPECT_EQ(r["ppu_frames"]["disabled"], true);
  EXPECT_TRUE(r["ppu_frames"]["snaps"].empty());
  EXPECT_EQ(r["wram_probes"]["disabled"], true);
  EXPECT_EQ(r["dma_events"]["disabled"], true);
  EXPECT_TRUE(r["dma_events"]["events"].empty());
  for (const char *fixed : {"trace_recent", "dbpb_recent", "scoped_tripwire", "px_tripwire"})
    EXPECT_EQ(r[fixed]["disabled"], true) << fixed;
  ASSERT_TRUE(r["threads"].is_array());
  ASSERT_FALSE(r["threads"].empty());
  EXPECT_FALSE(r["threads"][0]["frames"].empty());
  // A normal exit keeps no dated copy.
  EXPECT_TRUE(DatedCopies(dir_).empty());
  // The temporary name has to be gone once the dump is over. The unwritable-report test below
  // blocks this same name to make the dump fail.
  EXPECT_FALSE(fs::exists(dir_ / "last_run_report.json.tmp"));
}

// 200 numbered crumbs, the long one and the one that the fatal record leaves itself make 202
// writes. The ring keeps the last 160, so the oldest is number 202 - 160 = 42, the long text is
// second to last at index 158 and the fatal line is at 159.
TEST_F(HostReport, RingOf160AndEscapedTexts) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < 200; i++) host_report_breadcrumb("crumb %d", i);
  host_report_breadcrumb("%s", std::string(300, 'q').c_str());
  // The space after \x01 matters: a hex escape takes every hex digit that follows, so "\x01end"
  // would swallow the "e".
  host_report_fatal("bad \"quote\" back\\slash\ttab \x01 end");
  recomp_post_mortem_dump(nullptr, nullptr);
  testing::internal::GetCapturedStderr();
  const json r = Report();
  // A null reason is reported as "unknown" and must not break the JSON.
  EXPECT_EQ(r["reason"], "unknown");
  const json &bc = r["breadcrumbs"];
  EXPECT_EQ(bc["write_idx"], 202);
  ASSERT_EQ(bc["events"].size(), 160u);
  EXPECT_EQ(bc["events"][0]["msg"], "crumb 42");  // oldest first
  EXPECT_EQ(bc["events"][158]["msg"], std::string(191, 'q'));
  EXPECT_EQ(r["fatal"], "bad \"quote\" back\\slash\ttab \x01 end");
  // The raw text carries the escapes themselves.
  const std::string text = ReadFile(dir_ / "last_run_report.json");
  EXPECT_NE(text.find(R"("fatal": "bad \"quote\" back\\slash\ttab \u0001 end")"), std::string::npos);
  // A recorded fatal error keeps a dated copy, byte for byte.
  const auto copies = DatedCopies(dir_);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(ReadFile(copies[0]), text);
}

TEST_F(HostReport, ConsoleMembersAndGameSection) {
  static uint8_t ram[0x20000];
  // A pattern that depends on the index lets the checks below tell whether a window of the dump
  // was read from the right offset.
  for (size_t i = 0; i < sizeof ram; i++) ram[i] = uint8_t(i * 7);
  // The processor state is global, so it is saved here and put back straight after the dump. That
  // comes before the first ASSERT, which could leave the test early with the changed state in
  // place.
  CpuState saved = g_cpu;
  g_cpu.ram = ram;
  g_cpu.a = 0x1234;
  g_cpu.pb = 0x80;
  g_cpu.flag_e = 1;
  // The section writes raw text into the middle of the report's object, so it has to supply whole
  // members, with the comma after the last one.
  recomp_post_mortem_set_game_section([](FILE *f) { std::fputs("  \"game_extra\": {\"lives\": 3},\n", f); });
  testing::internal::CaptureStderr();
  recomp_post_mortem_dump("atexit", nullptr);
  testing::internal::GetCapturedStderr();
  g_cpu = saved;
  const json r = Report();
  EXPECT_EQ(r["cpu"]["A"], 0x1234);
  EXPECT_EQ(r["cpu"]["PB"], 0x80);
  EXPECT_EQ(r["cpu"]["emulation"], 1);
  EXPECT_EQ(r["game_extra"]["lives"], 3);
  const json &w = r["wram"];
  ASSERT_EQ(w["GameMode_0100"].size(), 16u);
  EXPECT_EQ(w["GameMode_0100"][0], uint8_t(0x100 * 7));
  ASSERT_EQ(w["init_sig_7F8000"].size(), 4u);
  // The address 7F8000 is offset 0x18000 in the RAM array, so element 3 is byte 0x18003. Its low
  // byte 3 times 7 gives 21.
  EXPECT_EQ(w["init_sig_7F8000"][3], uint8_t(0x18003 * 7));
  EXPECT_EQ(w["player_state_1925"].size(), 32u);
  // Element 11 is byte 0x14C8 + 11 = 0x14D3. The low byte 0xD3 is 211, and 211 * 7 = 1477 leaves
  // 197 in eight bits.
  EXPECT_EQ(w["sprite_status_14C8"][11], uint8_t(0x14D3 * 7));
}

TEST_F(HostReport, OutputFolderAndUnwritableReport) {
  fs::create_directories(dir_ / "out");
  host_report_set_output_directory((dir_ / "out").c_str());
  // If the empty string were taken, the copy below would not land in "out".
  host_report_set_output_directory("");  // ignored
  std::ofstream(dir_ / "src.json") << "{}";
  const char *copy = host_report_preserve_crash_copy((dir_ / "src.json").c_str());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(fs::path(copy).parent_path(), dir_ / "out");
  EXPECT_EQ(ReadFile(copy), "{}");
  EXPECT_EQ(host_report_preserve_crash_copy((dir_ / "missing.json").c_str()), nullptr);
  // Setting a folder that does not exist does not create it. The failure shows only when a copy is
  // attempted, as a null result.
  host_report_set_output_directory((dir_ / "no" / "such").c_str());
  EXPECT_EQ(host_report_preserve_crash_copy((dir_ / "src.json").c_str()), nullptr);
  // The output folder is a setting of the whole process, so it goes back to the working folder
  // before the dump below and the later tests.
  host_report_set_output_directory(".");
  EXPECT_EQ(host_report_write_minidump(nullptr), nullptr);  // no minidump writer here

  // A report that cannot be created is said on standard error only.
  fs::create_directories(dir_ / "last_run_report.json.tmp" / "blocker");
  testing::internal::CaptureStderr();
  recomp_post_mortem_dump("atexit", nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[post_mortem] cannot write last_run_report.json: "), std::string::npos) << err;
}

// ---- the crash drill in a child process

struct ChildRun {
  // The raw status from waitpid, to be read with the W macros. It stays -1 when the child could
  // not be started, and -1 does not count as a normal exit, so the WIFEXITED checks fail for it
  // too.
  int status = -1;
  std::string err;
};

// Runs the child and waits for it; a child still running after a minute has
// hung (it is killed and reported with status -1).
ChildRun RunChild(const fs::path &dir, const char *drill, const char *mode = nullptr) {
  std::vector<std::string> env;
  for (char **e = environ; *e; e++) {
    const std::string var = *e;
    // Both variables are dropped from the inherited list, so a setting in the developer's shell
    // cannot arm a drill or add a second entry of the same name.
    if (var.rfind("QUILLON_CRASH_TEST=", 0) != 0 && var.rfind("HOST_REPORT_CHILD_MODE=", 0) != 0)
      env.push_back(var);
  }
  if (drill) env.push_back(std::string("QUILLON_CRASH_TEST=") + drill);
  if (mode) env.push_back(std::string("HOST_REPORT_CHILD_MODE=") + mode);
  std::vector<char *> envp;
  // These pointers lead into the strings of env, so env must not grow or change from here until
  // the child has been spawned.
  for (auto &s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = TINDRAL_HOST_REPORT_CHILD, folder = dir.string();
  char *argv[] = {exe.data(), folder.data(), nullptr};
  const std::string err_path = (dir / "child.err").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard error goes to a file and not to a pipe, so a child that writes much cannot block on a
  // reader that is only waiting for its end.
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  ChildRun run;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()) == 0) {
    for (const HangBound bound("the program to end");;) {
      // WNOHANG makes this a poll: it gives 0 while the child runs, and the loop then sleeps 10 ms
      // before it asks again.
      if (waitpid(pid, &run.status, WNOHANG) == pid) break;
      if (bound.ran_out()) {
        kill(pid, SIGKILL);
        // The killed child still has to be collected, or it would stay as a zombie. Its status is
        // thrown away, so that callers see -1 and not an ordinary death by signal.
        waitpid(pid, nullptr, 0);
        run.status = -1;
        break;
      }
      usleep(10000);
    }
  }
  posix_spawn_file_actions_destroy(&fa);
  run.err = ReadFile(err_path);
  return run;
}

// The events come oldest first, so the last message is the last thing the child noted before its
// report was written.
std::vector<std::string> Messages(const json &r) {
  std::vector<std::string> out;
  for (const auto &e : r["breadcrumbs"]["events"]) out.push_back(e["msg"]);
  return out;
}

TEST_F(HostReport, DrillDieEndsAfterThe120thTickWithAFatalReport) {
  const ChildRun run = RunChild(dir_, "die");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.err;
  EXPECT_NE(run.err.find("Error: QUILLON_CRASH_TEST=die drill\n"), std::string::npos) << run.err;
  const json r = Report();
  // This drill ends through an ordinary exit with code 1, so the reason is the same as for a
  // normal end. The "fatal" member and the dated copy are what tell the two apart.
  EXPECT_EQ(r["reason"], "atexit");
  EXPECT_TRUE(r["seh"].is_null());
  EXPECT_EQ(r["fatal"], "QUILLON_CRASH_TEST=die drill");
  const auto msgs = Messages(r);
  // Checked with ASSERT because the indexes below count back from the end and would wrap around on
  // a shorter list.
  ASSERT_GE(msgs.size(), 3u);
  EXPECT_EQ(msgs[msgs.size() - 3], "tick 120");
  EXPECT_EQ(msgs[msgs.size() - 2], "QUILLON_CRASH_TEST firing (mode=die)");
  EXPECT_EQ(msgs.back(), "FATAL: QUILLON_CRASH_TEST=die drill");
  const auto copies = DatedCopies(dir_);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(ReadFile(copies[0]), ReadFile(dir_ / "last_run_report.json"));
  EXPECT_NE(run.err.find("[post_mortem] crash report preserved: ./crash_report_"), std::string::npos);
}

// Threads that block the capture signal (a graphics driver's) are not waited
// for, so a thread started after them still gets its stack into the report.
TEST_F(HostReport, ThreadsThatBlockTheCaptureSignalAreSkipped) {
  const ChildRun run = RunChild(dir_, "segv", "blocked-threads");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  // The crash handler ends the process with 128 plus the signal number, as shells report it: 139
  // for SIGSEGV.
  EXPECT_EQ(WEXITSTATUS(run.status), 128 + 11) << run.err;
  const json r = Report();
  int blockers = 0;
  const json *parked = nullptr;
  for (const auto &t : r["threads"]) {
    if (t["name"] == "blocker") {
      blockers++;
      // A blocked thread is still listed under its name, only without a stack.
      EXPECT_TRUE(t["frames"].empty());
    }
    if (t["name"] == "parked") parked = &t;
  }
  EXPECT_EQ(blockers, 4) << r["threads"].dump(1);
  ASSERT_NE(parked, nullptr) << r["threads"].dump(1);
  EXPECT_FALSE((*parked)["frames"].empty()) << r["threads"].dump(1);
}

// A stack overflow on another thread is caught on that thread's own
// alternate stack and reported.
TEST_F(HostReport, AStackOverflowOffTheMainThreadIsReported) {
#if TINDRAL_ASAN_BUILD || TINDRAL_TSAN_BUILD
  GTEST_SKIP() << "the sanitizer's runtime owns thread start-up here";
#endif
  const ChildRun run = RunChild(dir_, nullptr, "thread-overflow");
  // Without room for a handler the kernel would kill the process with the signal, and WIFEXITED
  // would be false. A normal exit therefore shows that the handler ran.
  ASSERT_TRUE(WIFEXITED(run.status)) << "ended by the signal itself: no handler could run\n" << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 128 + 11) << run.err;
  const json r = Report();
  EXPECT_EQ(r["reason"], "signal");
  EXPECT_EQ(r["signal"]["name"], "SIGSEGV");
  EXPECT_EQ(Messages(r).back(), "worker recursing");
}

TEST_F(HostReport, DrillSegvIsCaughtAndReported) {
  const ChildRun run = RunChild(dir_, "segv");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;  // the handler ends the process itself
  EXPECT_EQ(WEXITSTATUS(run.status), 128 + 11) << run.err;
  EXPECT_NE(run.err.find("*** CRASH (signal 11) in recomp func: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("access violation: write at 0x0"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("  CpuState: A="), std::string::npos) << run.err;
  const json r = Report();
  EXPECT_EQ(r["reason"], "signal");
  EXPECT_EQ(r["signal"]["name"], "SIGSEGV");
  EXPECT_EQ(r["signal"]["number"], 11);
  EXPECT_EQ(r["seh"]["code"], 11);
  EXPECT_EQ(r["seh"]["access"], "write");
  EXPECT_EQ(r["seh"]["fault_addr"], 0);
  EXPECT_FALSE(r.contains("fatal"));
  EXPECT_EQ(Messages(r).back(), "QUILLON_CRASH_TEST firing (mode=segv)");
  // The crashing (main) thread's stack starts at the faulting function and
  // shows its caller; the parked thread is listed by name with its own stack.
  const json *crashed = nullptr, *parked = nullptr;
  for (const auto &t : r["threads"]) {
    if (t["name"] == "parked") parked = &t;
    // The crashed thread is found by its innermost function and not by its name. The empty check
    // has to come first, because indexing past the end of a const json array is undefined.
    if (!t["frames"].empty() && t["frames"][0]["name"] == "host_report_crash_drill_fault") crashed = &t;
  }
  ASSERT_NE(crashed, nullptr) << r["threads"].dump(1);
  // The stack has to begin at the instruction that faulted, not in the handler that took the
  // signal.
  EXPECT_EQ((*crashed)["rip"], (*crashed)["frames"][0]["pc"]);
  bool caller = false;
  for (const auto &f : (*crashed)["frames"]) caller = caller || f["name"] == "host_report_crash_test_tick";
  EXPECT_TRUE(caller) << (*crashed)["frames"].dump(1);
  ASSERT_NE(parked, nullptr) << r["threads"].dump(1);
  EXPECT_FALSE((*parked)["frames"].empty());
  const auto copies = DatedCopies(dir_);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(ReadFile(copies[0]), ReadFile(dir_ / "last_run_report.json"));
}

// The report must come out even when the crash hits inside malloc with its
// arena locked and another thread holds the standard streams.
TEST_F(HostReport, CrashInsideMallocWithStdioHeldElsewhere) {
#if TINDRAL_ASAN_BUILD
  GTEST_SKIP() << "the sanitizer's allocator reports the double free itself";
#endif
  const ChildRun run = RunChild(dir_, nullptr, "malloc-abort");
  // Tested before the exit checks, so that a hang is reported as one and not just as an abnormal
  // end.
  ASSERT_NE(run.status, -1) << "the crash handler hung\n" << run.err;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 128 + 6) << run.err;
  // This text is the C library's own. Finding it shows that the abort came from the double free
  // inside malloc and not from somewhere else.
  EXPECT_NE(run.err.find("double free or corruption"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("*** CRASH (signal 6) in recomp func: "), std::string::npos) << run.err;
  const json r = Report();
  EXPECT_EQ(r["reason"], "signal");
  EXPECT_EQ(r["signal"]["name"], "SIGABRT");
  EXPECT_FALSE(r.contains("access"));
  EXPECT_EQ(DatedCopies(dir_).size(), 1u);
}

TEST_F(HostReport, CrashOnAnotherThread) {
  const ChildRun run = RunChild(dir_, nullptr, "thread-segv");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 128 + 11) << run.err;
  const json r = Report();
  EXPECT_EQ(r["reason"], "signal");
  EXPECT_EQ(Messages(r).back(), "worker crashing");
  const json *worker = nullptr, *main_thread = nullptr;
  for (const auto &t : r["threads"]) {
    if (t["name"] == "worker") worker = &t;
    if (t["name"] == "host_report_chi") main_thread = &t;  // the kernel keeps 15 characters
  }
  ASSERT_NE(worker, nullptr) << r["threads"].dump(1);
  ASSERT_FALSE((*worker)["frames"].empty());
  // The stack in the report has to belong to the thread that crashed, although the main thread is
  // the one that waits in join.
  EXPECT_EQ((*worker)["frames"][0]["name"], "host_report_crash_drill_fault");
  ASSERT_NE(main_thread, nullptr) << r["threads"].dump(1);
  EXPECT_FALSE((*main_thread)["frames"].empty());  // answered from inside its wait
}

TEST_F(HostReport, CrashInsideTheGameSectionStillLeavesAReport) {
  const ChildRun run = RunChild(dir_, nullptr, "section-segv");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  // The child's main returned 0, but the crash happened while the exit report was being written,
  // so the handler's code replaces that result.
  EXPECT_EQ(WEXITSTATUS(run.status), 128 + 11) << run.err;
  const json r = Report();
  EXPECT_EQ(r["reason"], "signal");
  // The section had already written this member when it crashed. Its absence shows that the
  // half-written report was replaced by one without the game's section.
  EXPECT_FALSE(r.contains("game_section_started"));
  EXPECT_EQ(Messages(r).back(), "leaving main");
  EXPECT_EQ(DatedCopies(dir_).size(), 1u);
}

TEST_F(HostReport, DrillUnsetRunsToTheEnd) {
  // The child's loop makes 200 ticks, well past the 120th on which an armed drill fires.
  const ChildRun run = RunChild(dir_, nullptr);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
  const json r = Report();
  EXPECT_EQ(r["reason"], "atexit");
  EXPECT_EQ(Messages(r).back(), "loop done");
  EXPECT_TRUE(DatedCopies(dir_).empty());
  // An empty value does not arm the drill either.
  fs::remove(dir_ / "last_run_report.json");
  // The first report was removed just before, so the one read below can only come from this second
  // run.
  const ChildRun empty = RunChild(dir_, "");
  ASSERT_TRUE(WIFEXITED(empty.status));
  EXPECT_EQ(WEXITSTATUS(empty.status), 0) << empty.err;
  EXPECT_EQ(Messages(Report()).back(), "loop done");
}

}  // namespace
