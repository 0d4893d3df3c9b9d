// A command-line tool started by a test with an argument vector (never a
// shell) and this process's environment, its standard output read through a
// pipe line by line. A tool the test has not finished (an assertion left
// early) is killed and reaped when its record goes, so none outlives its test.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char **environ;

class ToolProcess {
 public:
  // Starts args[0] with the rest as its arguments; pid() is -1 when it did not start.
  explicit ToolProcess(const std::vector<std::string> &args) {
    int fds[2];
    if (args.empty() || pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    if (!out_) close(fds[0]);
  }
  ToolProcess(const ToolProcess &) = delete;
  ToolProcess &operator=(const ToolProcess &) = delete;
  ~ToolProcess() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    finish();
  }

  pid_t pid() const { return pid_; }

  // The next line of its output without the newline; empty at the end.
  std::string read_line() {
    std::string s;
    if (!out_) return s;
    char *line = nullptr;
    size_t cap = 0;
    const ssize_t n = getline(&line, &cap, out_);
    if (n > 0) s.assign(line, size_t(n));
    free(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  // The rest of its output, one line each, up to the end.
  std::vector<std::string> read_lines() {
    std::vector<std::string> lines;
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while (out_ && (n = getline(&line, &cap, out_)) > 0) {
      std::string s(line, size_t(n));
      if (s.back() == '\n') s.pop_back();
      lines.push_back(s);
    }
    free(line);
    return lines;
  }

  // Closes the pipe and waits for the tool: its exit status, -1 when it did
  // not start or did not exit by itself.
  int finish() {
    if (out_) fclose(out_);
    out_ = nullptr;
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t r;
    do r = waitpid(pid_, &status, 0);
    while (r < 0 && errno == EINTR);
    const bool ours = r == pid_;
    pid_ = -1;
    return ours && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE *out_ = nullptr;
};
