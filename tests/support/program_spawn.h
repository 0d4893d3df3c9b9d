// Starts a program as a player would, in a folder of its own and with an
// argument vector (never a shell): the given environment entries first, then
// this process's environment without the switches the tests set themselves;
// standard output and error go to one file, out.txt in that folder.
#pragma once
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tests/support/hang_bound.h"

extern char **environ;

// The file's bytes (empty when it does not open).
inline std::string SlurpFile(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The program linked (or, across file systems, copied) into `folder`: the
// path to start. The program keeps rom.cfg, keybinds.ini and the player's
// other files beside itself, so a test that starts it from the build folder
// would leave them there, for the build's own program to pick up; started
// from the test's folder, it keeps them there.
inline std::filesystem::path ProgramLinkedIn(const std::filesystem::path &folder, const std::filesystem::path &program) {
  namespace fs = std::filesystem;
  const fs::path exe = folder / program.filename();
  std::error_code ec;
  if (fs::equivalent(program, exe, ec)) return exe;
  fs::create_directories(folder, ec);
  fs::remove(exe, ec);
  ec.clear();
  fs::create_hard_link(program, exe, ec);
  if (ec) fs::copy_file(program, exe, fs::copy_options::overwrite_existing, ec);
  return exe;
}

// The started program's id, or -1 when it did not start. This process's
// variables whose names start with one of `dropped` are left out, and so are
// those the given entries name (a reader of the whole environment, as SDL's
// is, could otherwise take this process's value).
inline pid_t SpawnProgramIn(const std::filesystem::path &dir, std::vector<std::string> argv,
                            std::vector<std::string> env, std::initializer_list<std::string_view> dropped) {
  const size_t given = env.size();
  for (char **e = environ; *e; e++) {
    const std::string_view s(*e);
    const std::string_view name = s.substr(0, s.find('=') + 1);
    bool keep = true;
    for (std::string_view prefix : dropped) keep = keep && s.substr(0, prefix.size()) != prefix;
    for (size_t i = 0; i < given && keep; i++) keep = std::string_view(env[i]).substr(0, name.size()) != name;
    if (keep) env.emplace_back(s);
  }
  std::vector<char *> av, ev;
  for (auto &a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto &e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  const std::string out = (dir / "out.txt").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = -1;
  if (argv.empty() || posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The program's exit status once it has ended (128 + the signal when it was
// killed); -1 for a program that never started, so that a failed start is
// never read as a clean exit nor reaps another child.
inline int WaitProgram(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  pid_t r;
  do r = waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  if (r != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// WaitProgram within a bound on the real clock: a program still running when
// `bound` runs out has its threads' stacks written below its output (`out`,
// by gdb where the machine has it) and is ended, so that a program that never
// ends fails its test with where it stood rather than with ctest's kill and
// nothing. The bound only ends a wait that would not end; no verdict rests on it.
inline int WaitProgramWithin(pid_t pid, const std::filesystem::path &out, const HangBound &bound) {
  if (pid <= 0) return -1;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 && errno != EINTR) return -1;
    if (bound.ran_out()) break;
    usleep(20 * 1000);
  }
  std::ofstream(out, std::ios::app) << "\n[test] " << bound.message() << ": the program (pid " << pid
                                    << ") still runs; its threads' stacks:\n";
  std::string gdb = "/usr/bin/gdb", id = std::to_string(pid), batch = "-batch", ex = "-ex",
              what = "thread apply all bt", attach = "-p";
  if (access(gdb.c_str(), X_OK) == 0) {
    char *argv[] = {gdb.data(), attach.data(), id.data(), batch.data(), ex.data(), what.data(), nullptr};
    const std::string path = out.string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t d = -1;
    if (posix_spawn(&d, argv[0], &fa, nullptr, argv, environ) == 0) {
      // gdb takes seconds to read the program's symbols; a minute bounds it.
      const HangBound gdb_bound("gdb's stacks", std::chrono::seconds(60));
      pid_t r = 0;
      while ((r = waitpid(d, &status, WNOHANG)) == 0 && gdb_bound.waiting()) usleep(20 * 1000);
      if (r == 0) {
        kill(d, SIGKILL);
        waitpid(d, &status, 0);
      }
    }
    posix_spawn_file_actions_destroy(&fa);
  }
  kill(pid, SIGKILL);
  return WaitProgram(pid);
}
