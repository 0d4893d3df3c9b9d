// A save-state transfer between two processes on 127.0.0.1 (tools/net_xfer):
// the guest writes what it received, and both sides name the same checksum;
// also from a host bound to any address to a guest that asked another of the
// machine's addresses (127.0.0.2, as loopback has them all), which hears
// only answers from the address it asked.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "net/transport/wire_protocol.h"
#include "tests/support/tool_process.h"

namespace {

std::string fnv_in(const std::string &line) {
  size_t p = line.find("(fnv ");
  return p == std::string::npos ? "" : line.substr(p + 5, 8);
}

// The link simulator's loss for the tools started while it lives (they read it
// from the environment); gone again even when an assertion leaves early.
struct SimulatedLoss {
  explicit SimulatedLoss(const char *percent) { setenv("RNET_SIM_LOSS_PCT", percent, 1); }
  ~SimulatedLoss() { unsetenv("RNET_SIM_LOSS_PCT"); }
};

TEST(TwoProcessTransfer, GuestReceivesTheHostsBlobWithAndWithoutLoss) {
  struct Case {
    const char *loss, *bind, *asked;
  } cases[] = {{"0", "127.0.0.1", "127.0.0.1"}, {"5", "127.0.0.1", "127.0.0.1"}, {"0", "0.0.0.0", "127.0.0.2"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.loss) + " " + c.bind + " " + c.asked);
    const SimulatedLoss simulated(c.loss);
    std::string out = ::testing::TempDir() + "net_xfer_got_" + c.loss + "_" + c.asked + ".bin";
    remove(out.c_str());
    ToolProcess host({NET_XFER_PATH, "host", "--size", "332800", "--frame-ms", "2", "--bind", std::string(c.bind) + ":0"});
    ASSERT_GT(host.pid(), 0);
    const std::string first = host.read_line();
    const std::string listening = std::string("listening on ") + c.bind + ":";
    ASSERT_EQ(first.rfind(listening, 0), 0u) << first;
    std::string port = first.substr(listening.size());
    ToolProcess guest({NET_XFER_PATH, "guest", "--peer", std::string(c.asked) + ":" + port, "--out", out, "--frame-ms", "2"});
    ASSERT_GT(guest.pid(), 0);
    auto g = guest.read_lines();
    const int grc = guest.finish();
    auto h = host.read_lines();
    const int hrc = host.finish();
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
