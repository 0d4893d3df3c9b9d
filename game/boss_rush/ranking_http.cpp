/*
 * Starts curl with up to three pipes: options on its standard input, the reply on its standard
 * output and a request body on descriptor 3. One poll loop feeds the first and last while draining
 * the reply, since doing these one after another could leave both processes waiting on a full
 * pipe. The loop ends when curl closes its output or the deadline passes; then the child is
 * reaped, and the status is split from the end of the output.
 */
#include "game/boss_rush/ranking_http.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "game/boss_rush/ranking_settings.h"

extern char **environ;

namespace {

constexpr size_t kMaxResponse = 131071;
std::atomic<int> s_time_limit_ms{30000};
// Only the pointer is kept, so a string given to br_http_set_program must outlive the requests
// that use it.
std::atomic<const char *> s_program{"curl"};

// The monotonic clock keeps the deadline right when the system time is changed.
int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Pipe {
  int fd[2] = {-1, -1};
  // Close-on-exec keeps the parent's ends out of curl. If curl inherited the write end of its own
  // input, it would never see that input end. The copies made by dup2 do not carry the flag.
  bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
  static void close_fd(int &f) {
    if (f >= 0) ::close(f);
    // Marking it closed lets the destructor run after an early close without closing a reused
    // descriptor number.
    f = -1;
  }
  ~Pipe() {
    close_fd(fd[0]);
    close_fd(fd[1]);
  }
};

// curl's configuration: one option a line (the values hold no quote or
// backslash: the URL was checked, the rest is ours).
std::string Config(const char *method, const char *url, bool with_body) {
  std::string c;
  c += "url = \"";
  c += url;
  c += "\"\nrequest = \"";
  c += method;
  c += "\"\nsilent\nshow-error\nmax-time = 12\nconnect-timeout = 6\n";
  c += "header = \"User-Agent: DiscordBot (";
  c += kBrProjectAddress;
  c += ", 1)\"\n";
  // Puts the status on a line of its own after the body, where br_http looks for it.
  c += "write-out = \"\\n%{http_code}\"\n";
  if (with_body) c += "header = \"Content-Type: application/json\"\ndata-binary = \"@/dev/fd/3\"\n";
  return c;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

void br_http_set_time_limit_ms(int ms) { s_time_limit_ms = ms > 0 ? ms : 30000; }
void br_http_set_program(const char *program) { s_program = program && *program ? program : "curl"; }

BrHttpResult br_http(const char *method, const char *url, const char *body, size_t body_length) {
  BrHttpResult result{0, {}};
  if (!method || !url) return result;
  const std::string config = Config(method, url, body != nullptr);
  Pipe in, out, data;
  if (!in.open() || !out.open() || (body && !data.open())) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // curl's errors could name the URL
  if (body) posix_spawn_file_actions_adddup2(&actions, data.fd[0], 3);
  char *const argv[] = {const_cast<char *>("curl"), const_cast<char *>("-K"), const_cast<char *>("-"), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, s_program.load(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  Pipe::close_fd(in.fd[0]);
  // While the parent held this write end, reading curl's output would never report the end.
  Pipe::close_fd(out.fd[1]);
  Pipe::close_fd(data.fd[0]);
  if (rc != 0) return result;

  // Only the parent's ends change; curl's ends are separate open files and stay blocking.
  SetNonBlocking(in.fd[1]);
  SetNonBlocking(out.fd[0]);
  if (body) SetNonBlocking(data.fd[1]);
  size_t config_sent = 0, body_sent = 0;
  std::string output;
  bool killed = false;
  const int64_t deadline = NowMs() + s_time_limit_ms.load();
  while (out.fd[0] >= 0) {
    pollfd fds[3];
    int n = 0;
    fds[n++] = {out.fd[0], POLLIN, 0};
    if (in.fd[1] >= 0) fds[n++] = {in.fd[1], POLLOUT, 0};
    if (data.fd[1] >= 0) fds[n++] = {data.fd[1], POLLOUT, 0};
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // Waits at most a second at a time, and never past the deadline, which is checked on each
    // turn.
    if (poll(fds, nfds_t(n), int(left > 1000 ? 1000 : left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; i++) {
      // Hang-ups and errors count as events too; the read or write below then shows what happened.
      if (!fds[i].revents) continue;
      if (fds[i].fd == out.fd[0]) {
        char buf[8192];
        const ssize_t got = read(out.fd[0], buf, sizeof buf);
        if (got > 0) {
          // Past the cap the output is still drained, so curl never blocks.
          output.append(buf, size_t(got) < kMaxResponse + 1 - output.size() ? size_t(got) : kMaxResponse + 1 - output.size());
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          Pipe::close_fd(out.fd[0]);
        }
      } else if (fds[i].fd == in.fd[1]) {
        const ssize_t put = write(in.fd[1], config.data() + config_sent, config.size() - config_sent);
        if (put > 0) config_sent += size_t(put);
        // Closing the pipe is what tells curl that its options are complete.
        if (config_sent == config.size() || (put < 0 && errno != EAGAIN && errno != EINTR)) Pipe::close_fd(in.fd[1]);
      } else if (fds[i].fd == data.fd[1]) {
        const ssize_t put = write(data.fd[1], body + body_sent, body_length - body_sent);
        if (put > 0) body_sent += size_t(put);
        // An empty body is closed on the first event, since 0 bytes sent already equals its
        // length.
        if (body_sent == body_length || (put < 0 && errno != EAGAIN && errno != EINTR)) Pipe::close_fd(data.fd[1]);
      }
    }
  }
  // Closed before waiting, so curl cannot hang on input that will not come.
  Pipe::close_fd(in.fd[1]);
  Pipe::close_fd(data.fd[1]);
  int wstatus = 0;
  // Reaps the child on every path, killed or not, so no zombie remains.
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (killed) {
    std::fprintf(stderr, "[boss-rush] curl did not finish in %d ms; stopped\n", s_time_limit_ms.load());
    return result;
  }
  if (output.size() > kMaxResponse) output.resize(kMaxResponse);
  // The body may hold line feeds itself, so the last one is the divider: "{}\n200" gives body "{}"
  // and status 200. When curl got no reply it writes 000, which reads as 0.
  const size_t lf = output.rfind('\n');
  if (lf == std::string::npos) return result;
  const char *digits = output.c_str() + lf + 1;
  int status = 0;
  for (const char *p = digits; *p >= '0' && *p <= '9' && status < 1000; p++) status = status * 10 + (*p - '0');
  result.status = status;
  result.body = output.substr(0, lf);
  return result;
}
