#include "tests/support/x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace {

// Xvfb writes its display number to this descriptor once it accepts clients.
constexpr int kDisplayFd = 3;
// A bound on a hang only: a virtual server is up in well under a second.
constexpr int kStartBoundMs = 60000;

pid_t g_server = -1;
pid_t g_owner = -1;  // the process that started it: a forked child (a death test) leaves it alone

void stop_server() {
  if (g_server <= 0 || getpid() != g_owner) return;
  kill(g_server, SIGTERM);
  int status = 0;
  while (waitpid(g_server, &status, 0) < 0 && errno == EINTR) {
  }
  g_server = -1;
}

std::string start_server() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "no pipe for the X server";
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return "could not start Xvfb";
  }
  if (pid == 0) {
    // The server ends with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    if (dup2(fds[1], kDisplayFd) < 0) _exit(127);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
           static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  g_server = pid;
  g_owner = parent;
  atexit(stop_server);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartBoundMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, int(left.count())) == 0) break;
    char c = 0;
    ssize_t n = read(fds[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    stop_server();
    return "Xvfb did not start (is it installed? tools/setup installs it)";
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return "";
}

}  // namespace

std::string test_x_display() {
  static std::mutex mu;
  static std::string why;
  static bool tried = false;
  std::lock_guard<std::mutex> lk(mu);
  const char *display = getenv("DISPLAY");
  if (display && *display) return "";
  if (!tried) {
    tried = true;
    why = start_server();
  }
  return why;
}

ScopedVideoDriver::ScopedVideoDriver(const char *driver) {
  if (const char *v = getenv("SDL_VIDEODRIVER")) before_ = v;
  setenv("SDL_VIDEODRIVER", driver, 1);
}

ScopedVideoDriver::~ScopedVideoDriver() {
  if (before_) setenv("SDL_VIDEODRIVER", before_->c_str(), 1);
  else unsetenv("SDL_VIDEODRIVER");
}
