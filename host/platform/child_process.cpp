/*
 * Starts child processes through posix_spawn, reads what they write and collects their exit codes.
 * Each start builds its own file actions and goes through spawn, which resolves the program on
 * PATH first. A piped start fills a ChildPipe, which the caller reads with child_read_until and
 * must then end with child_finish or child_finish_by, so that the descriptor is closed and the
 * process reaped. The other starts hand back a bare pid, or wait themselves.
 */
#include "host/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace {

bool is_exec_file(const std::string &p) {
  struct stat st;
  // Folders usually carry the execute bit too, so the regular-file test is what keeps them out.
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// The pointers lead into argv's own strings, so argv must stay alive and unchanged while the
// result is used.
std::vector<char *> argv_pointers(const std::vector<std::string> &argv) {
  std::vector<char *> v;
  v.reserve(argv.size() + 1);
  for (const std::string &a : argv) v.push_back(const_cast<char *>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's convention: a child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // An interrupted wait is repeated; any other failure, such as a child already reaped, reads as
    // exit code 1.
    if (errno != EINTR) return 1;
  }
  return exit_code_of(status);
}

// posix_spawn with file actions; the program is resolved first so a missing
// one fails here instead of as exit code 127 of the child.
bool spawn(const std::vector<std::string> &argv, posix_spawn_file_actions_t *fa, posix_spawnattr_t *attr,
           pid_t *pid) {
  if (argv.empty() || argv[0].empty()) return false;
  std::string prog = find_on_path(argv[0].c_str());
  if (prog.empty()) return false;
  std::vector<char *> av = argv_pointers(argv);
  return posix_spawn(pid, prog.c_str(), fa, attr, av.data(), environ) == 0;
}

}  // namespace

std::string find_on_path(const char *name) {
  if (!name || !*name) return {};
  // A name with a slash is taken as a path and never searched for.
  if (std::strchr(name, '/')) return is_exec_file(name) ? std::string(name) : std::string();
  const char *path = std::getenv("PATH");
  if (!path) return {};
  const char *p = path;
  while (true) {
    const char *end = std::strchr(p, ':');
    std::string dir(p, end ? size_t(end - p) : std::strlen(p));
    if (dir.empty()) dir.push_back('.');  // an empty part is the working folder
    std::string cand = dir + "/" + name;
    if (is_exec_file(cand)) return cand;
    if (!end) break;
    p = end + 1;
  }
  return {};
}

// The return value says whether the child started (1 or 0); its own result goes to exit_code,
// which is left untouched when the start failed. Output and errors go wherever ours go.
int run_cmdline_wait(const std::vector<std::string> &argv, int *exit_code) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  bool ok = spawn(argv, &fa, nullptr, &pid);
  posix_spawn_file_actions_destroy(&fa);
  if (!ok) return 0;
  int code = wait_child(pid);
  if (exit_code) *exit_code = code;
  return 1;
}

namespace {

// Starts argv with standard input from /dev/null and a pipe's write end on
// each of the child's descriptors in `onto`; the read end goes to `child`.
bool spawn_piped(const std::vector<std::string> &argv, const char *cwd, std::initializer_list<int> onto,
                 ChildPipe *child) {
  int fds[2];
  // Close-on-exec keeps both original ends out of this child and of others started meanwhile; a
  // stray copy of the write end would hold back the end of file.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // Neither end may already hold a number the child gets (a duplicate onto
  // itself would keep its close-on-exec flag).
  for (int &fd : fds) {
    if (std::find(onto.begin(), onto.end(), fd) == onto.end()) continue;
    // Takes the lowest free number above all targets: for {1, 2}, 3 or higher. This matters when
    // our own standard output is closed and pipe2 hands out 1. On failure moved is -1, caught
    // after the loop.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, std::max(onto) + 1);
    close(fd);
    fd = moved;
  }
  if (fds[0] < 0 || fds[1] < 0) {
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate does not inherit close-on-exec, so the target number stays open in the started
  // program.
  for (const int target : onto) posix_spawn_file_actions_adddup2(&fa, fds[1], target);
  if (cwd && *cwd) posix_spawn_file_actions_addchdir_np(&fa, cwd);
  pid_t pid;
  bool ok = spawn(argv, &fa, nullptr, &pid);
  posix_spawn_file_actions_destroy(&fa);
  // Our write end must go, or reading would never meet the end of file after the child exits.
  close(fds[1]);
  if (!ok) {
    close(fds[0]);
    return false;
  }
  child->pid = pid;
  child->out_fd = fds[0];
  return true;
}

}  // namespace

bool child_spawn_reading(const std::vector<std::string> &argv, const char *cwd, ChildPipe *child, bool with_stderr) {
  return with_stderr ? spawn_piped(argv, cwd, {1, 2}, child) : spawn_piped(argv, cwd, {1}, child);
}

// Descriptors 0 to 2 are refused, so the reports travel apart from the child's standard streams,
// and its output and errors stay ours.
bool child_spawn_reporting(const std::vector<std::string> &argv, const char *cwd, int child_fd, ChildPipe *child) {
  return child_fd >= 3 && spawn_piped(argv, cwd, {child_fd}, child);
}

int child_finish(ChildPipe *child) {
  // Closed before the wait: a child blocked on a full pipe then gets SIGPIPE or a write error
  // instead of keeping both sides waiting for ever.
  if (child->out_fd >= 0) close(child->out_fd);
  child->out_fd = -1;
  if (child->pid <= 0) return 1;
  int code = wait_child(child->pid);
  // Forgetting the pid makes a second call return 1 instead of waiting for a number the system may
  // have reused.
  child->pid = -1;
  return code;
}

// Deadlines passed to the functions below must come from this clock; it does not jump when the
// system time is set.
long long child_clock_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// True means the end of file, a read error or max bytes reached; false means the deadline passed
// or poll failed. Whatever was read stays in out either way, and bytes already in out count
// towards max.
bool child_read_until(ChildPipe *child, std::string *out, size_t max, long long deadline_ms) {
  char buf[512];
  while (child->out_fd >= 0 && out->size() < max) {
    const long long left = deadline_ms - child_clock_ms();
    if (left <= 0) return false;
    pollfd p{child->out_fd, POLLIN, 0};
    // The cap keeps the wait within poll's int; when a capped wait runs out, the result is false
    // even if the deadline is further off.
    const int rc = poll(&p, 1, int(left < 1000000 ? left : 1000000));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    // Never reads past max: with max 600 and out empty, full reads take 512 bytes and then 88.
    const ssize_t n = read(child->out_fd, buf, std::min(sizeof buf, max - out->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out->append(buf, size_t(n));
  }
  return true;
}

// Like child_finish, but a child still running at the deadline is killed and gives -1, which no
// exit code can be.
int child_finish_by(ChildPipe *child, long long deadline_ms) {
  if (child->out_fd >= 0) close(child->out_fd);
  child->out_fd = -1;
  if (child->pid <= 0) return 1;
  int status = 0;
  for (;;) {
    // Asked before the deadline is checked, so a child that has already ended gives its real code
    // even when the deadline is past. Zero means still running.
    const pid_t r = waitpid(child->pid, &status, WNOHANG);
    if (r == child->pid) break;
    if (r < 0 && errno != EINTR) {
      child->pid = -1;
      return 1;
    }
    if (child_clock_ms() >= deadline_ms) {
      kill(child->pid, SIGKILL);
      // A killed child still has to be reaped, or it would stay a zombie.
      wait_child(child->pid);
      child->pid = -1;
      return -1;
    }
    struct timespec ts{0, 5 * 1000000L};
    nanosleep(&ts, nullptr);
  }
  child->pid = -1;
  return exit_code_of(status);
}

// The child shares our standard streams, and the caller has to wait for the returned pid. -1 means
// it did not start.
int child_spawn(const std::vector<std::string> &argv, const char *cwd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (cwd && *cwd) posix_spawn_file_actions_addchdir_np(&fa, cwd);
  pid_t pid;
  bool ok = spawn(argv, &fa, nullptr, &pid);
  posix_spawn_file_actions_destroy(&fa);
  return ok ? int(pid) : -1;
}

namespace {
// A child in a session of its own, standard input from /dev/null; with
// redirect, its output and errors go to out_path (appended) instead of ours.
int spawn_in_session(const std::vector<std::string> &argv, const char *cwd, bool redirect, const char *out_path) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (redirect) {
    posix_spawn_file_actions_addopen(&fa, 1, out_path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Errors duplicate the output descriptor, so both share one open file and keep their order.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  // File actions run in the order added, so a relative out_path is opened from our working folder,
  // not from cwd.
  if (cwd && *cwd) posix_spawn_file_actions_addchdir_np(&fa, cwd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session has no controlling terminal, so Ctrl-C or a hang-up at ours does not reach the
  // child.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid;
  bool ok = spawn(argv, &fa, &attr, &pid);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return ok ? int(pid) : -1;  // not waited for: init adopts it when this process ends
}
}  // namespace

int child_spawn_detached(const std::vector<std::string> &argv, const char *cwd, const char *log_path) {
  // Without a log path the output is discarded.
  return spawn_in_session(argv, cwd, true, log_path && *log_path ? log_path : "/dev/null");
}

int child_spawn_session(const std::vector<std::string> &argv, const char *cwd) {
  return spawn_in_session(argv, cwd, false, nullptr);
}
