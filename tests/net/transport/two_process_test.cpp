// The same two-seat match between two processes on 127.0.0.1: nothing in the
// session depends on both peers sharing a process (or a clock).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace {

struct Child {
  pid_t pid = -1;
  FILE *out = nullptr;
};

Child spawn(const std::vector<std::string> &args) {
  int fds[2];
  Child c;
  if (pipe(fds) != 0) return c;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  c.out = fdopen(fds[0], "r");
  return c;
}

std::string read_line(FILE *f) {
  char buf[256];
  if (!f || !fgets(buf, sizeof buf, f)) return "";
  std::string s(buf);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

int finish(Child &c) {
  int status = 0;
  if (c.out) fclose(c.out);
  if (c.pid > 0 && waitpid(c.pid, &status, 0) == c.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return -1;
}

TEST(TwoProcesses, TwoSeatMatchOverLoopbackPublishesTheSameRows) {
  const std::string tool = NET_SESSION_PEER_PATH;
  Child host = spawn({tool, "host", "--ticks", "600"});
  ASSERT_GT(host.pid, 0);
  std::string port_line = read_line(host.out);
  ASSERT_EQ(port_line.rfind("port ", 0), 0u) << port_line;
  std::string port = port_line.substr(5);
  Child guest = spawn({tool, "guest", "--peer", "127.0.0.1:" + port, "--ticks", "600"});
  ASSERT_GT(guest.pid, 0);
  std::string host_done = read_line(host.out);
  std::string guest_done = read_line(guest.out);
  EXPECT_EQ(finish(host), 0) << host_done;
  EXPECT_EQ(finish(guest), 0) << guest_done;
  ASSERT_EQ(host_done.rfind("done ticks=600 digest=", 0), 0u) << host_done;
  // Same digest of all 600 rows on both sides (the stall counts may differ).
  EXPECT_EQ(host_done.substr(0, 31), guest_done.substr(0, 31));
}

}  // namespace
