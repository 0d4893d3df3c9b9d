/*
 * Exercises a simulator that holds back or drops received datagrams, first directly and then
 * behind a transport, and ends with a small ring of input samples. Settings come from environment
 * variables read at creation, so each test sets them before it makes a simulator. Hold answers 1
 * when the simulator has taken a datagram, even one it drops, and 0 when the caller must deliver
 * it at once; due hands back what has waited long enough. Time is a manual clock, so nothing comes
 * due until a test moves it.
 */
#include "net/transport/net_sim.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/transport/input_ring.h"
#include "net/transport/transport.h"
#include "net/transport/wire_protocol.h"

namespace {

struct NetSimTest : ::testing::Test {
  RNetManualClock clock{5000, 0};
  // The environment belongs to the whole process, so it is cleared on both sides of a test:
  // settings from the calling shell cannot leak in, and a test's own cannot leak out.
  void SetUp() override {
    clear_env();
    rnet_os_clock_install_manual(&clock);
  }
  void TearDown() override {
    clear_env();
    rnet_os_clock_reset();
  }
  static void clear_env() {
    for (const char *v : {"RNET_SIM_LATENCY_MS", "RNET_SIM_LOSS_PCT", "RNET_SIM_JITTER_MS", "RNET_SIM_SEED"})
      unsetenv(v);
  }
  // The last argument overwrites, so a test can set the same variable again for its next
  // simulator.
  static void env(const char *k, const char *v) { setenv(k, v, 1); }
};

TEST_F(NetSimTest, CreationAndClamps) {
  EXPECT_EQ(rnet_netsim_create(), nullptr);  // nothing set
  // One above the limit counts as no latency at all instead of being cut to 2000, which is
  // accepted further down.
  env("RNET_SIM_LATENCY_MS", "2001");
  EXPECT_EQ(rnet_netsim_create(), nullptr);
  env("RNET_SIM_LATENCY_MS", "x20");  // not starting with a digit: 0
  EXPECT_EQ(rnet_netsim_create(), nullptr);
  env("RNET_SIM_LATENCY_MS", "20");
  env("RNET_SIM_LOSS_PCT", "95");
  env("RNET_SIM_JITTER_MS", "50");
  env("RNET_SIM_SEED", "0");
  RNetNetSim *s = rnet_netsim_create();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->latency_ms, 20u);
  // Loss is capped, 95 to 90, and jitter is cut to the latency, 50 to 20.
  EXPECT_EQ(s->loss_pct, 90u);
  EXPECT_EQ(s->jitter_ms, 20u);
  // Zero is a fixed point of xorshift and would yield zeros for ever, so a seed of 0 is replaced
  // by a constant.
  EXPECT_EQ(s->rng, 0x5EED1234u);
  // The clock starts at 5000, so the first heartbeat is set 10,000 ms after creation.
  EXPECT_EQ(s->next_heartbeat_ms, 15000u);
  rnet_netsim_destroy(s);
  env("RNET_SIM_SEED", "77");
  env("RNET_SIM_LATENCY_MS", "2000");
  s = rnet_netsim_create();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->rng, 77u);
  rnet_netsim_destroy(s);
}

TEST_F(NetSimTest, XorshiftStepAndLossDecision) {
  // With loss 50 %, the first decision uses one xorshift step of the seed, computed by hand:
  // x = 1: x ^= x<<13 -> 0x2001; x ^= x>>17 -> 0x2001; x ^= x<<5 -> 0x42021.
  env("RNET_SIM_LOSS_PCT", "50");
  env("RNET_SIM_SEED", "1");
  RNetNetSim *s = rnet_netsim_create();
  ASSERT_NE(s, nullptr);
  uint8_t d[4] = {1, 2, 3, 4};
  EXPECT_EQ(rnet_netsim_hold(s, d, 4, nullptr, 0), 1);
  // This also shows that a hold without jitter draws only one random number; a second step would
  // have moved the state on.
  EXPECT_EQ(s->rng, 0x42021u);
  // 0x42021 = 270369; 270369 mod 100 = 69, not below 50: held, not dropped.
  EXPECT_EQ(s->dropped, 0u);
  EXPECT_EQ(s->held, 1u);
  rnet_netsim_destroy(s);
}

TEST_F(NetSimTest, LatencyOrderAndBufferChecks) {
  env("RNET_SIM_LATENCY_MS", "100");
  RNetNetSim *s = rnet_netsim_create();
  ASSERT_NE(s, nullptr);
  uint8_t a[3] = {1, 1, 1}, b[5] = {2, 2, 2, 2, 2};
  RNetEndpoint from = rnet_os_endpoint_make(0x7F000001, 999);
  ASSERT_EQ(rnet_netsim_hold(s, a, 3, &from, 0x0A00000Au), 1);  // came to 10.0.0.10
  ASSERT_EQ(rnet_netsim_hold(s, b, 5, nullptr, 0), 1);
  uint8_t out[8];
  RNetEndpoint got{};
  // Both were held at 5000 and are due at 5100: at 5099 nothing comes out, one millisecond later
  // both may.
  clock.now_ms += 99;
  EXPECT_EQ(rnet_netsim_due(s, out, sizeof out, &got, nullptr), 0);
  clock.now_ms += 1;
  uint32_t came_to = 0;
  ASSERT_EQ(rnet_netsim_due(s, out, sizeof out, &got, &came_to), 3);  // same millisecond: slot order
  EXPECT_TRUE(rnet_os_endpoint_equal(&got, &from));
  EXPECT_EQ(came_to, 0x0A00000Au);
  EXPECT_EQ(rnet_netsim_due(s, out, 4, &got, nullptr), 0);  // too small: dropped and logged
  // The return value 0 also means that nothing is due, so only the queue count shows that the
  // five-byte datagram was really discarded.
  EXPECT_EQ(s->queue, 0u);
  EXPECT_EQ(rnet_netsim_due(s, out, sizeof out, &got, nullptr), 0);
  EXPECT_EQ(rnet_netsim_hold(s, a, 0, nullptr, 0), 0);
  std::vector<uint8_t> big(1201);
  EXPECT_EQ(rnet_netsim_hold(s, big.data(), 1201, nullptr, 0), 0);
  // Without a simulator the answer is again 0, deliver it yourself, so a caller need not test for
  // null first.
  EXPECT_EQ(rnet_netsim_hold(nullptr, a, 3, nullptr, 0), 0);
  rnet_netsim_destroy(s);
}

// 4,096 held at once; the next is delivered undelayed and counted. Taken out
// again, they come in the order they were held, and every slot can be held
// once more.
TEST_F(NetSimTest, OverflowAt4097AndTheOrderOfAFullQueue) {
  env("RNET_SIM_LATENCY_MS", "50");
  RNetNetSim *s = rnet_netsim_create();
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < 4096; i++) {
    // The index travels as two bytes, low byte first: 4095 becomes FF 0F and is put together again
    // below.
    const uint8_t d[2] = {uint8_t(i), uint8_t(i >> 8)};
    ASSERT_EQ(rnet_netsim_hold(s, d, 2, nullptr, 0), 1) << i;
    if (i % 1000 == 999) clock.now_ms += 1;  // four groups a millisecond apart, and a last one
  }
  const uint8_t d[2] = {0, 0};
  EXPECT_EQ(rnet_netsim_hold(s, d, 2, nullptr, 0), 0);  // delivered undelayed
  EXPECT_EQ(s->overflow, 1u);
  EXPECT_EQ(s->peak_queue, 4096u);
  // The clock has reached 5004, and the last 96 datagrams were held at that time. Moving to 5054
  // makes exactly this last group due along with the earlier ones.
  clock.now_ms += 50;
  uint8_t got[2];
  for (int i = 0; i < 4096; i++) {
    ASSERT_EQ(rnet_netsim_due(s, got, sizeof got, nullptr, nullptr), 2) << i;
    ASSERT_EQ(got[0] | got[1] << 8, i);
  }
  EXPECT_EQ(rnet_netsim_due(s, got, sizeof got, nullptr, nullptr), 0);
  // If draining did not free each slot, this second round would overflow and the count would leave
  // 1.
  for (int i = 0; i < 4096; i++) ASSERT_EQ(rnet_netsim_hold(s, d, 2, nullptr, 0), 1) << i;
  EXPECT_EQ(s->overflow, 1u);
  rnet_netsim_destroy(s);
}

// Runs 200 datagrams through a jittery, lossy simulator and records what comes out when.
std::vector<std::pair<uint64_t, int>> run_once(RNetManualClock &clock) {
  RNetNetSim *s = rnet_netsim_create();
  std::vector<std::pair<uint64_t, int>> out;
  if (!s) return out;
  for (int i = 0; i < 200; i++) {
    uint8_t d[2] = {uint8_t(i), uint8_t(i >> 8)};
    // An undelayed datagram is recorded as a negative number, -1 for index 0, so it cannot be
    // mistaken for one that came out of the queue.
    if (!rnet_netsim_hold(s, d, 2, nullptr, 0)) out.push_back({clock.now_ms, -1 - i});
    uint8_t got[4];
    int n;
    // Takes out everything due at this time before the clock moves, so each entry carries the step
    // at which it was released.
    while ((n = rnet_netsim_due(s, got, sizeof got, nullptr, nullptr)) > 0)
      out.push_back({clock.now_ms, got[0] | got[1] << 8});
    clock.now_ms += 3;
  }
  // Goes on after the last send, so that datagrams still waiting come out; any left behind would
  // break the caller's count.
  for (int k = 0; k < 200; k++, clock.now_ms++) {
    uint8_t got[4];
    while (rnet_netsim_due(s, got, sizeof got, nullptr, nullptr) > 0)
      out.push_back({clock.now_ms, got[0] | got[1] << 8});
  }
  // The last entry is no delivery but the drop count, which is why the caller uses back() and
  // subtracts one from the size.
  out.push_back({0, int(s->dropped)});
  rnet_netsim_destroy(s);
  return out;
}

TEST_F(NetSimTest, SameSeedSameDeliveriesAndDrops) {
  env("RNET_SIM_LATENCY_MS", "40");
  env("RNET_SIM_JITTER_MS", "30");
  env("RNET_SIM_LOSS_PCT", "20");
  env("RNET_SIM_SEED", "4242");
  clock.now_ms = 1000;
  auto first = run_once(clock);
  // Entries hold absolute times, so both runs must start at the same clock value to compare equal.
  clock.now_ms = 1000;
  auto second = run_once(clock);
  ASSERT_GT(first.size(), 100u);
  EXPECT_EQ(first, second);
  int dropped = first.back().second;
  EXPECT_GT(dropped, 10);  // about 20 % of 200
  EXPECT_LT(dropped, 70);
  // Nothing is lost unnoticed: each of the 200 either appears in the list or is counted as
  // dropped.
  EXPECT_EQ(int(first.size()) - 1, 200 - dropped);
  // Jitter reorders: some datagram comes out before an earlier one.
  bool reordered = false;
  // The bound leaves out the final entry; the drop count there is a small number and would pass
  // for a reordered datagram.
  for (size_t i = 1; i + 1 < first.size(); i++) reordered = reordered || first[i].second < first[i - 1].second;
  EXPECT_TRUE(reordered);
  env("RNET_SIM_SEED", "4243");
  clock.now_ms = 1000;
  EXPECT_NE(run_once(clock), first);
}

TEST_F(NetSimTest, TransportDelaysThroughTheSimulator) {
  env("RNET_SIM_LATENCY_MS", "100");
  RNetTransport rx, tx;
  rnet_transport_init(&rx);
  rnet_transport_init(&tx);
  ASSERT_EQ(rnet_transport_start_lan(&rx, "127.0.0.1:0", ""), 0);
  RNetEndpoint ep;
  rnet_transport_local_endpoint(&rx, &ep);
  // The receiver bound port 0, so its real port is known only now and the sender has to start
  // second.
  std::string peer = "127.0.0.1:" + std::to_string(rnet_os_endpoint_port(&ep));
  ASSERT_EQ(rnet_transport_start_lan(&tx, "127.0.0.1:0", peer.c_str()), 0);
  uint8_t d[18];
  int n = rnet_proto_encode_ready(d, sizeof d, RNET_PROTO_MAGIC, 1, 1);
  ASSERT_EQ(rnet_transport_send(&tx, d, n), n);
  // The datagram arrives although the manual clock stands still: the delay is applied on
  // receiving, not on sending.
  ASSERT_EQ(rnet_os_poll_recv(rx.sock, 1000), 1);
  uint8_t buf[64];
  // This call takes the datagram off the socket and gives it to the simulator, so the caller sees
  // nothing yet.
  EXPECT_EQ(rnet_transport_recv(&rx, buf, sizeof buf), 0);  // held
  ASSERT_NE(rx.sim, nullptr);
  EXPECT_EQ(rx.sim->held, 1u);
  EXPECT_EQ(rx.have_pending, 0u);
  clock.now_ms += 100;
  EXPECT_EQ(rnet_transport_recv(&rx, buf, sizeof buf), n);
  EXPECT_EQ(rx.have_pending, 1u);  // the sender rides with the held datagram
  rnet_transport_shutdown(&rx);
  EXPECT_EQ(rx.sim, nullptr);
  rnet_transport_shutdown(&tx);
}

TEST(InputRing, WrapAndHighestTick) {
  RNetInputRing ring;
  rnet_ring_clear(&ring);
  EXPECT_EQ(rnet_ring_highest_valid(&ring), 0u);
  RNetInputSample s{};
  s.tick = 2;
  s.length = 1;
  s.bytes[0] = 0x22;
  s.valid = 1;
  rnet_ring_store(&ring, &s);
  RNetInputSample out{};
  EXPECT_EQ(rnet_ring_get(&ring, 2, &out), 1);
  EXPECT_EQ(out.bytes[0], 0x22);
  // Ticks 2 and 130 are 128 apart and share a slot. The stored tick must match as well, or a
  // reader would get the input of another tick.
  EXPECT_EQ(rnet_ring_get(&ring, 130, &out), 0);  // same slot, another tick
  RNetInputSample invalid = s;
  invalid.tick = 3;
  invalid.valid = 0;
  rnet_ring_store(&ring, &invalid);
  EXPECT_EQ(rnet_ring_get(&ring, 3, &out), 0);
  s.tick = 130;
  rnet_ring_store(&ring, &s);  // replaces tick 2
  EXPECT_EQ(rnet_ring_get(&ring, 2, &out), 0);
  EXPECT_EQ(rnet_ring_get(&ring, 130, &out), 1);
  s.tick = 5;
  rnet_ring_store(&ring, &s);
  s.tick = 4294967280u;
  rnet_ring_store(&ring, &s);
  // Read as a signed number this tick would be -16, and 130 would win.
  EXPECT_EQ(rnet_ring_highest_valid(&ring), 4294967280u);  // unsigned comparison
  rnet_ring_store(nullptr, &s);
  EXPECT_EQ(rnet_ring_get(nullptr, 5, &out), 0);
  EXPECT_EQ(rnet_ring_highest_valid(nullptr), 0u);
}

}  // namespace
