// The same two-seat match between two processes on 127.0.0.1: nothing in the
// session depends on both peers sharing a process (or a clock).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/tool_process.h"

namespace {

TEST(TwoProcesses, TwoSeatMatchOverLoopbackPublishesTheSameRows) {
  const std::string tool = NET_SESSION_PEER_PATH;
  ToolProcess host({tool, "host", "--ticks", "600"});
  ASSERT_GT(host.pid(), 0);
  std::string port_line = host.read_line();
  ASSERT_EQ(port_line.rfind("port ", 0), 0u) << port_line;
  std::string port = port_line.substr(5);
  ToolProcess guest({tool, "guest", "--peer", "127.0.0.1:" + port, "--ticks", "600"});
  ASSERT_GT(guest.pid(), 0);
  std::string host_done = host.read_line();
  std::string guest_done = guest.read_line();
  EXPECT_EQ(host.finish(), 0) << host_done;
  EXPECT_EQ(guest.finish(), 0) << guest_done;
  ASSERT_EQ(host_done.rfind("done ticks=600 digest=", 0), 0u) << host_done;
  // Same digest of all 600 rows on both sides (the stall counts may differ).
  EXPECT_EQ(host_done.substr(0, 31), guest_done.substr(0, 31));
}

}  // namespace
