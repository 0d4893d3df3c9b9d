// A save-state transfer between two processes on 127.0.0.1 (tools/net_xfer):
// the guest writes what it received, and both sides name the same checksum.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/transport/wire_protocol.h"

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

std::vector<std::string> lines_of(Child &c, int *rc) {
  std::vector<std::string> v;
  char buf[512];
  while (c.out && fgets(buf, sizeof buf, c.out)) {
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    v.push_back(s);
  }
  if (c.out) fclose(c.out);
  int status = 0;
  *rc = (c.pid > 0 && waitpid(c.pid, &status, 0) == c.pid && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return v;
}

std::string fnv_in(const std::string &line) {
  size_t p = line.find("(fnv ");
  return p == std::string::npos ? "" : line.substr(p + 5, 8);
}

TEST(TwoProcessTransfer, GuestReceivesTheHostsBlobWithAndWithoutLoss) {
  for (const char *loss : {"0", "5"}) {
    SCOPED_TRACE(loss);
    setenv("RNET_SIM_LOSS_PCT", loss, 1);
    std::string out = ::testing::TempDir() + "net_xfer_got_" + loss + ".bin";
    remove(out.c_str());
    Child host = spawn({NET_XFER_PATH, "host", "--size", "332800", "--frame-ms", "2"});
    ASSERT_GT(host.pid, 0);
    char buf[128];
    ASSERT_TRUE(fgets(buf, sizeof buf, host.out));
    std::string first(buf);
    ASSERT_EQ(first.rfind("listening on 127.0.0.1:", 0), 0u) << first;
    std::string port = first.substr(23, first.find('\n') - 23);
    Child guest = spawn({NET_XFER_PATH, "guest", "--peer", "127.0.0.1:" + port, "--out", out, "--frame-ms", "2"});
    ASSERT_GT(guest.pid, 0);
    int grc = -1, hrc = -1;
    auto g = lines_of(guest, &grc);
    auto h = lines_of(host, &hrc);
    unsetenv("RNET_SIM_LOSS_PCT");
    EXPECT_EQ(hrc, 0);
    EXPECT_EQ(grc, 0);
    ASSERT_EQ(h.size(), 2u);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(h[0].rfind("host: sent 332800 bytes", 0), 0u) << h[0];
    EXPECT_EQ(g[0].rfind("guest: asked for 332800 bytes", 0), 0u) << g[0];
    EXPECT_NE(g[0].find("not held"), std::string::npos);
    EXPECT_EQ(g[1].rfind("guest: received op 6, 332800 bytes", 0), 0u) << g[1];
    EXPECT_EQ(fnv_in(h[0]), fnv_in(g[1]));
    EXPECT_EQ(h[1], "host: played 120 ticks after the transfer");
    EXPECT_EQ(g[2], "guest: played 120 ticks after the transfer");
    // The file the guest wrote is the blob the host announced.
    FILE *f = fopen(out.c_str(), "rb");
    ASSERT_TRUE(f);
    std::vector<uint8_t> data(400000);
    size_t n = fread(data.data(), 1, data.size(), f);
    fclose(f);
    EXPECT_EQ(n, 332800u);
    char sum[16];
    snprintf(sum, sizeof sum, "%08x", rnet_checksum(data.data(), n));
    EXPECT_EQ(fnv_in(h[0]), sum);
    remove(out.c_str());
  }
}

}  // namespace
