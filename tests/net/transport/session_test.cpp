#include "net/transport/session.h"

#include <gtest/gtest.h>

#include "net/transport/least_rtt.h"
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "net/transport/session_internal.h"
#include "net/transport/wire_protocol.h"
#include "tests/net/transport/session_support.h"

using namespace session_test;

namespace {

const uint32_t kSid = test_session_id();

using SessionTest = SessionClockTest;
using Raw = RawPeer;

RNetEndpoint endpoint_of(const RNetSession *s) { return loopback_endpoint_of(s); }

int count_kind(const std::vector<RNetProtoMsg> &v, int kind) {
  int c = 0;
  for (const auto &m : v) c += m.kind == kind;
  return c;
}

TEST_F(SessionTest, CreationRefusals) {
  RNetSessionCallbacks cb{sample_fn, publish_fn, nullptr, nullptr, nullptr};
  struct Case {
    int seats, local, wire;
    bool ok;
  } cases[] = {{1, 0, 0, false}, {9, 0, 0, false}, {4, 5, 0, false}, {4, 4, 2, false},
               {4, 4, 0, true},  {4, 4, 9, true},  {2, 1, 0, true},  {8, 7, 0, true}};
  for (const auto &c : cases) {
    RNetSessionConfig cfg = config(c.seats, c.local);
    cfg.observer_wire_seat = uint8_t(c.wire);
    RNetSession *s = rnet_session_create(&cfg, &cb);
    EXPECT_EQ(s != nullptr, c.ok) << c.seats << " " << c.local << " " << c.wire;
    if (s && c.local == c.seats) {
      EXPECT_TRUE(rnet_session_is_observer(s));
    }
    rnet_session_destroy(s);
  }
  RNetSessionConfig cfg = config(2, 0);
  RNetSessionCallbacks no_publish{sample_fn, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(rnet_session_create(&cfg, &no_publish), nullptr);
  EXPECT_EQ(rnet_session_create(nullptr, &cb), nullptr);
  EXPECT_EQ(rnet_session_local_slot(nullptr), -1);
  EXPECT_EQ(rnet_session_try_admit(nullptr, 0), 0);
  EXPECT_EQ(rnet_session_send_bye(nullptr), -1);
  RNetSession *s = rnet_session_create(&cfg, &cb);
  EXPECT_EQ(rnet_session_send_bye(s), -1);  // never started
  EXPECT_EQ(rnet_session_start_lan(s, "127.0.0.1:0", "127.0.0.1:0"), -1);
  rnet_session_destroy(s);
}

TEST_F(SessionTest, TwoSeatLanReachesRunning) {
  auto host = make_node(config(2, 0), &clock);
  auto guest = make_node(config(2, 1), &clock);
  ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", ""), 0);
  ASSERT_EQ(rnet_session_start_lan(guest->s, "127.0.0.1:0", endpoint_text(host->s).c_str()), 0);
  EXPECT_EQ(rnet_session_state(host->s), 1u);
  pump_rounds({guest.get(), host.get()}, 30);
  ASSERT_TRUE(all_running({host.get(), guest.get()}));
  EXPECT_EQ(rnet_session_sim_tick(guest->s), 0u);
  RNetSessionStats st;
  rnet_session_get_stats(guest->s, &st);
  EXPECT_STREQ(st.path, "lan");
  EXPECT_EQ(st.ready_mask, 0x3);
  EXPECT_GT(st.accepted_datagrams, 0u);
  play({host.get(), guest.get()}, 300, 5000);
  ASSERT_EQ(host->log.size(), 300u);
  ASSERT_EQ(guest->log.size(), 300u);
  EXPECT_EQ(host->log, guest->log);
  // Ticks 0..D-1 are the empty samples; from D on each seat plays what it sampled D ticks before.
  EXPECT_EQ(host->log[0].row, std::string("\0\0", 2));
  RNetInputSample want{};
  input_bytes(1, 10 - 3, 4, 0, &want);
  EXPECT_EQ(host->log[10].row.substr(5), std::string(1, '\4') + std::string(reinterpret_cast<char *>(want.bytes), 4));
}

// The side road of a direct two-seat match: a datagram that is not a session
// message reaches the side handler only from the peer, and the handler never
// sees the session's own messages; nothing goes out before the peer is known,
// and a hub has no side road.
std::vector<std::string> g_side_heard;
void HearSide(void *user, const uint8_t *data, int len) {
  g_side_heard.push_back(std::string(static_cast<const char *>(user)) + ":" +
                         std::string(reinterpret_cast<const char *>(data), size_t(len)));
}

TEST_F(SessionTest, ASideDatagramTravelsOnlyBetweenTheTwoPeers) {
  g_side_heard.clear();
  auto host = make_node(config(2, 0), &clock);
  auto guest = make_node(config(2, 1), &clock);
  static char host_tag[] = "host", guest_tag[] = "guest";
  rnet_session_set_side_handler(host->s, HearSide, host_tag);
  rnet_session_set_side_handler(guest->s, HearSide, guest_tag);
  const std::string line = "RNETDJ1\nCHATREQ\ngil\nhello\n";
  EXPECT_EQ(rnet_session_send_side(host->s, line.data(), int(line.size())), -1);  // not started
  ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", ""), 0);
  EXPECT_EQ(rnet_session_send_side(host->s, line.data(), int(line.size())), -1);  // its peer not yet known
  ASSERT_EQ(rnet_session_start_lan(guest->s, "127.0.0.1:0", endpoint_text(host->s).c_str()), 0);
  pump_rounds({guest.get(), host.get()}, 30);
  ASSERT_TRUE(all_running({host.get(), guest.get()}));
  EXPECT_TRUE(g_side_heard.empty()) << g_side_heard[0];  // the session's own traffic stays its own

  Raw stranger;
  const std::string forged = "RNETDJ1\nCHATREQ\nmallory\nforged\n";
  stranger.send(std::vector<uint8_t>(forged.begin(), forged.end()), endpoint_of(host->s));
  ASSERT_EQ(rnet_session_send_side(guest->s, line.data(), int(line.size())), int(line.size()));
  const std::string back = "RNETDJ1\nCHAT\ngil\nGil\nhello\n";
  ASSERT_EQ(rnet_session_send_side(host->s, back.data(), int(back.size())), int(back.size()));
  pump_rounds({guest.get(), host.get()}, 5);
  ASSERT_EQ(g_side_heard.size(), 2u);
  EXPECT_EQ(g_side_heard[0], "guest:" + back);
  EXPECT_EQ(g_side_heard[1], "host:" + line);
  EXPECT_EQ(rnet_session_send_side(host->s, line.data(), 0), -1);

  auto hub = make_node(config(3, 0), &clock);
  ASSERT_EQ(rnet_session_start_lan_hub(hub->s, "127.0.0.1:0"), 0);
  EXPECT_EQ(rnet_session_send_side(hub->s, line.data(), int(line.size())), -1);
}

// The rollback engine reads where the ticks stand from the session itself,
// with the same values the full statistics show.
std::string ticks_text(const RNetRbSessionStats &rb) {
  return "sim " + std::to_string(rb.sim_tick) + " delay " + std::to_string(rb.input_delay) + " running " +
         std::to_string(rb.running) + " gone " + std::to_string(rb.peer_gone) + " tip " +
         std::to_string(rb.remote_tip) + " lead " + std::to_string(rb.remote_lead);
}

TEST_F(SessionTest, TheRollbackEnginesViewOfTheTicks) {
  RNetRbSessionStats rb;
  memset(&rb, 0xA5, sizeof rb);
  rnet_session_get_rb_stats(nullptr, &rb);
  EXPECT_EQ(ticks_text(rb), "sim 0 delay 0 running 0 gone 0 tip 0 lead 0");

  auto host = make_node(config(2, 0, 4), &clock);
  auto guest = make_node(config(2, 1, 4), &clock);
  rnet_session_get_rb_stats(host->s, &rb);
  EXPECT_EQ(ticks_text(rb), "sim 0 delay 4 running 0 gone 0 tip 0 lead 0");
  ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", ""), 0);
  ASSERT_EQ(rnet_session_start_lan(guest->s, "127.0.0.1:0", endpoint_text(host->s).c_str()), 0);
  pump_rounds({guest.get(), host.get()}, 30);
  ASSERT_TRUE(all_running({host.get(), guest.get()}));
  play({host.get(), guest.get()}, 50, 5000, 4, true);
  pump_rounds({guest.get(), host.get()}, 3);
  // Both admitted ticks 0..49; each sent its samples through 49 + 4, the delay ahead.
  rnet_session_get_rb_stats(host->s, &rb);
  EXPECT_EQ(ticks_text(rb), "sim 50 delay 4 running 1 gone 0 tip 53 lead 3");
  RNetSessionStats st;
  rnet_session_get_stats(host->s, &st);
  EXPECT_EQ(st.sim_tick, rb.sim_tick);
  EXPECT_EQ(st.delay, rb.input_delay);
  EXPECT_EQ(st.highest_remote_tick, rb.remote_tip);
  EXPECT_EQ(st.remote_lead, rb.remote_lead);
  // A goodbye heard reads as the peer gone.
  EXPECT_EQ(rnet_session_send_bye(guest->s), 0);
  pump_rounds({host.get()}, 2);
  rnet_session_get_rb_stats(host->s, &rb);
  EXPECT_EQ(rb.peer_gone, 1);
}

// The least of recent round trips, by hand: the least of the current
// two-second window and of the one before; nothing before the first sample.
TEST(LeastRtt, TheLeastOfThisWindowAndTheLast) {
  RNetLeastRtt r{};
  EXPECT_EQ(r.value(), 0u);
  struct Step {
    uint32_t ms;
    uint64_t at;
    uint32_t least;
  } const steps[] = {
      {90, 1000, 90},  {80, 1500, 80}, {120, 1900, 80},  // one window: its least
      {100, 3000, 80}, {95, 4000, 80},                   // a new window; the last one's 80 stands
      {110, 5100, 95},                                   // the 80 is two windows old: 95
      {0, 5200, 1},                                      // a sample of 0 reads 1 (0 is "none")
  };
  for (const Step &s : steps) {
    r.note(s.ms, s.at);
    EXPECT_EQ(r.value(), s.least) << s.ms << " at " << s.at;
  }
}

// The link's round trip as the rollback engine reads it: measured on the
// input stream, the least time over a window from a tick's first send to the
// peer's acknowledgement of it. Each side's link simulator holds what it
// receives 30 ms: 60 ms there and back; the acknowledgement rides on the
// peer's next bundle, so the least sample is within one of the peer's 16 ms
// frames of that (the host's ticks come every 17 ms).
TEST_F(SessionTest, TheLinksRoundTripIsMeasuredOnTheInputStream) {
  setenv("RNET_SIM_LATENCY_MS", "30", 1);
  auto host = make_node(config(2, 0, 3), &clock);
  auto guest = make_node(config(2, 1, 3), &clock);
  ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", ""), 0);
  ASSERT_EQ(rnet_session_start_lan(guest->s, "127.0.0.1:0", endpoint_text(host->s).c_str()), 0);
  RNetRbSessionStats rb;
  rnet_session_get_rb_stats(host->s, &rb);
  EXPECT_EQ(rb.link_rtt_ms, 0u);  // nothing measured yet
  for (int ms = 0; ms < 4000; ms++) {
    for (Node *n : {host.get(), guest.get()}) {
      rnet_session_pump(n->s);
      const int period = n == host.get() ? 17 : 16;
      if (ms % period == 0 && rnet_session_is_running(n->s) &&
          rnet_session_try_admit(n->s, rnet_session_sim_tick(n->s)))
        rnet_session_advance(n->s);
    }
    settle_loopback();
    clock.now_ms++;
  }
  ASSERT_GT(host->log.size(), 150u);
  for (Node *n : {host.get(), guest.get()}) {
    rnet_session_get_rb_stats(n->s, &rb);
    EXPECT_GE(rb.link_rtt_ms, 60u);
    EXPECT_LE(rb.link_rtt_ms, 60u + 16u + 1u);
  }
  unsetenv("RNET_SIM_LATENCY_MS");
}

// Each seat's round trip on the input stream, 30 ms each way on the receiving
// side of every socket: a guest's to the host is 60 ms, to another guest
// through the hub 60 + 60 = 120 (the hub relays what comes due on its own
// side), within the frame the acknowledging seat may wait for its next
// bundle (the seats' frames 16, 17 and 18 ms long, so that their phases
// sweep past each other). The link's own reading is the nearest seat's. And a delay lowered
// from 6 to 2 brings tips round again that went out four ticks before as
// another tip's neighbours: timed from their return they read a round trip
// of a frame or less; timed from their first send they keep 60.
TEST_F(SessionTest, EachSeatsRoundTripAndALoweredDelay) {
  setenv("RNET_SIM_LATENCY_MS", "30", 1);
  struct Case {
    int seats;
    int delay;
    int lowered_to;  // 0: kept
  };
  for (const Case c : {Case{3, 3, 0}, Case{2, 6, 2}}) {
    SCOPED_TRACE(c.seats);
    std::vector<std::unique_ptr<Node>> nodes;
    nodes.push_back(make_node(config(c.seats, 0, c.delay), &clock));
    if (c.seats == 2) {
      ASSERT_EQ(rnet_session_start_lan(nodes[0]->s, "127.0.0.1:0", ""), 0);
    } else {
      ASSERT_EQ(rnet_session_start_lan_hub(nodes[0]->s, "127.0.0.1:0"), 0);
    }
    for (int k = 1; k < c.seats; k++) {
      nodes.push_back(make_node(config(c.seats, k, c.delay), &clock));
      ASSERT_EQ(rnet_session_start_lan(nodes.back()->s, "127.0.0.1:0", endpoint_text(nodes[0]->s).c_str()), 0);
    }
    std::vector<Node *> all;
    for (auto &n : nodes) all.push_back(n.get());
    for (int ms = 0; ms < 6000; ms++) {
      for (Node *n : all) {
        rnet_session_pump(n->s);
        if (ms % (16 + n->seat) == 0 && rnet_session_is_running(n->s) &&
            rnet_session_try_admit(n->s, rnet_session_sim_tick(n->s)))
          rnet_session_advance(n->s);
      }
      if (ms == 2000 && c.lowered_to) {
        ASSERT_EQ(rnet_session_request_delay_change(nodes[0]->s, c.lowered_to), 1);
      }
      settle_loopback();
      clock.now_ms++;
    }
    ASSERT_GT(all[1]->log.size(), 200u);
    if (c.lowered_to) {
      EXPECT_EQ(rnet_session_committed_delay(all[1]->s), c.lowered_to);
    }
    RNetRbSessionStats rb;
    for (Node *n : all) {
      rnet_session_get_rb_stats(n->s, &rb);
      EXPECT_GE(rb.link_rtt_ms, 60u) << n->seat;
      EXPECT_LE(rb.link_rtt_ms, 60u + 16u + 1u) << n->seat;
      for (int k = 0; k < c.seats; k++) {
        if (k == n->seat) continue;
        const uint32_t want = n->seat != 0 && k != 0 ? 120 : 60;
        EXPECT_GE(rnet_session_seat_rtt_ms(n->s, k), want) << n->seat << " to " << k;
        EXPECT_LE(rnet_session_seat_rtt_ms(n->s, k), want + 16 + 1) << n->seat << " to " << k;
      }
      EXPECT_EQ(rnet_session_seat_rtt_ms(n->s, n->seat), 0u);
    }
  }
  unsetenv("RNET_SIM_LATENCY_MS");
}

TEST_F(SessionTest, HubSessionsOfThreeAndEightSeatsWithObserverReachRunning) {
  for (int seats : {3, 8}) {
    SCOPED_TRACE(seats);
    std::vector<std::unique_ptr<Node>> nodes;
    nodes.push_back(make_node(config(seats, 0), &clock));
    ASSERT_EQ(rnet_session_start_lan_hub(nodes[0]->s, "127.0.0.1:0"), 0);
    std::string hub = endpoint_text(nodes[0]->s);
    for (int k = 1; k < seats; k++) {
      nodes.push_back(make_node(config(seats, k), &clock));
      ASSERT_EQ(rnet_session_start_lan(nodes.back()->s, "127.0.0.1:0", hub.c_str()), 0);
    }
    if (seats == 3) {  // an observer: local seat = seat count, heard through the hub as wire seat 3
      nodes.push_back(make_node(config(seats, seats), &clock));
      ASSERT_EQ(rnet_session_start_lan(nodes.back()->s, "127.0.0.1:0", hub.c_str()), 0);
    }
    std::vector<Node *> all;
    for (auto &n : nodes) all.push_back(n.get());
    pump_rounds(all, 40);
    ASSERT_TRUE(all_running(all));
    play(all, 200, 20000, 16);
    for (auto &n : nodes) {
      ASSERT_EQ(n->log.size(), 200u);
      EXPECT_EQ(n->log, nodes[0]->log);
    }
    if (seats == 3) {
      EXPECT_TRUE(rnet_session_is_observer(nodes.back()->s));
      RNetInputSample smp;
      EXPECT_EQ(rnet_session_peek_remote_input(nodes.back()->s, 2, 190, &smp), 1);
      EXPECT_EQ(rnet_session_peek_input(nodes.back()->s, 3, 190, &smp), 0);  // an observer plays nothing
    }
  }
}

TEST_F(SessionTest, GuestAdoptsHostDelayBeforeStartAndWarnsAfter) {
  Raw fake_host;
  auto guest = make_node(config(2, 1, 4), &clock);
  ASSERT_EQ(rnet_session_start_lan(guest->s, "127.0.0.1:0", fake_host.text().c_str()), 0);
  RNetEndpoint g = endpoint_of(guest->s);
  auto hello = [&](uint8_t delay) {
    return encoded(
        [&](uint8_t *b, int c) { return rnet_proto_encode_hello(b, c, RNET_PROTO_MAGIC, kSid, 0, 2, delay); });
  };
  fake_host.send(hello(6), g);
  rnet_session_pump(guest->s);
  EXPECT_EQ(rnet_session_state(guest->s), 2u);
  EXPECT_EQ(rnet_session_committed_delay(guest->s), 6);
  RNetInputSample smp;
  for (uint32_t t = 0; t < 6; t++) {
    ASSERT_EQ(rnet_session_peek_input(guest->s, 1, t, &smp), 1) << t;
    EXPECT_EQ(smp.length, 0);
  }
  EXPECT_EQ(rnet_session_peek_input(guest->s, 1, 6, &smp), 0);
  // A HELLO of another seat count is ignored.
  fake_host.send(
      encoded([&](uint8_t *b, int c) { return rnet_proto_encode_hello(b, c, RNET_PROTO_MAGIC, kSid, 0, 3, 9); }), g);
  rnet_session_pump(guest->s);
  EXPECT_EQ(rnet_session_committed_delay(guest->s), 6);

  fake_host.send(encoded([&](uint8_t *b, int c) { return rnet_proto_encode_start(b, c, RNET_PROTO_MAGIC, kSid, 0); }),
                 g);
  rnet_session_pump(guest->s);
  ASSERT_TRUE(rnet_session_is_running(guest->s));
  rnet_session_set_sim_tick(guest->s, 11);
  testing::internal::CaptureStderr();
  fake_host.send(hello(8), g);
  rnet_session_pump(guest->s);
  fake_host.send(hello(8), g);
  rnet_session_pump(guest->s);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rnet_session_committed_delay(guest->s), 6);
  size_t first = err.find("HELLO delay mismatch local=6 peer=8 after RUNNING");
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("HELLO delay mismatch", first + 1), std::string::npos);  // once
}

TEST_F(SessionTest, WireVersionMismatchReportedOnce) {
  Raw fake_host;
  auto guest = make_node(config(2, 1), &clock);
  ASSERT_EQ(rnet_session_start_lan(guest->s, "127.0.0.1:0", fake_host.text().c_str()), 0);
  auto hello =
      encoded([&](uint8_t *b, int c) { return rnet_proto_encode_hello(b, c, RNET_PROTO_MAGIC, kSid, 0, 2, 3); });
  // Re-seal with version 3 at byte 13.
  hello[13] = 3;
  uint32_t h = rnet_proto_checksum(hello.data(), 14);
  for (int i = 0; i < 4; i++) hello[14 + i] = uint8_t(h >> (8 * i));
  testing::internal::CaptureStderr();
  fake_host.send(hello, endpoint_of(guest->s));
  fake_host.send(hello, endpoint_of(guest->s));
  rnet_session_pump(guest->s);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rnet_session_state(guest->s), 1u);
  EXPECT_EQ(rnet_session_peer_wire_version_mismatch(guest->s), 3);
  EXPECT_NE(err.find("peer slot 0 speaks wire version 3, this build 2"), std::string::npos);
  EXPECT_EQ(err.find("speaks wire version", err.find("speaks wire version") + 1), std::string::npos);
}

TEST_F(SessionTest, LateReadyMakesHostResendStart) {
  Raw fake_guest;
  auto host = make_node(config(2, 0), &clock);
  ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", ""), 0);
  RNetEndpoint h = endpoint_of(host->s);
  auto ready = encoded([&](uint8_t *b, int c) { return rnet_proto_encode_ready(b, c, RNET_PROTO_MAGIC, kSid, 1); });
  // A stranger's undecodable datagram does not become the host's peer.
  Raw stranger;
  stranger.send(std::vector<uint8_t>(18, 0x54), h);
  rnet_session_pump(host->s);
  EXPECT_EQ(rnet_session_state(host->s), 1u);
  fake_guest.send(ready, h);
  rnet_session_pump(host->s);
  ASSERT_TRUE(rnet_session_is_running(host->s));
  auto got = fake_guest.drain();
  EXPECT_EQ(count_kind(got, RNET_KIND_START), 1);
  EXPECT_TRUE(stranger.drain().empty());
  fake_guest.send(ready, h);
  rnet_session_pump(host->s);
  EXPECT_EQ(count_kind(fake_guest.drain(), RNET_KIND_START), 1);
}

TEST_F(SessionTest, TwentyPercentLossTenThousandTicksIdentical) {
  setenv("RNET_SIM_LOSS_PCT", "20", 1);
  setenv("RNET_SIM_SEED", "99", 1);
  auto host = make_node(config(2, 0), &clock);
  auto guest = make_node(config(2, 1), &clock);
  guest->sample_len = 5;
  ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", ""), 0);
  ASSERT_EQ(rnet_session_start_lan(guest->s, "127.0.0.1:0", endpoint_text(host->s).c_str()), 0);
  pump_rounds({guest.get(), host.get()}, 100);
  ASSERT_TRUE(all_running({host.get(), guest.get()}));
  play({host.get(), guest.get()}, 10000, 400000);
  ASSERT_EQ(host->log.size(), 10000u);
  ASSERT_EQ(guest->log.size(), 10000u);
  EXPECT_EQ(host->log, guest->log);
  for (uint32_t i = 0; i < 10000; i++) ASSERT_EQ(host->log[i].tick, i);
  RNetSessionStats st;
  rnet_session_get_stats(guest->s, &st);
  EXPECT_EQ(st.input_desync, 0u);
  EXPECT_GT(st.stall_episodes, 0u);  // the loss was real
}

TEST_F(SessionTest, ThreeSeatHubUnderLossIdentical) {
  setenv("RNET_SIM_LOSS_PCT", "20", 1);
  std::vector<std::unique_ptr<Node>> nodes;
  nodes.push_back(make_node(config(3, 0), &clock));
  ASSERT_EQ(rnet_session_start_lan_hub(nodes[0]->s, "127.0.0.1:0"), 0);
  for (int k = 1; k < 3; k++) {
    nodes.push_back(make_node(config(3, k), &clock));
    ASSERT_EQ(rnet_session_start_lan(nodes.back()->s, "127.0.0.1:0", endpoint_text(nodes[0]->s).c_str()), 0);
  }
  std::vector<Node *> all{nodes[0].get(), nodes[1].get(), nodes[2].get()};
  pump_rounds(all, 100);
  ASSERT_TRUE(all_running(all));
  play(all, 2000, 200000);
  for (auto &n : nodes) {
    ASSERT_EQ(n->log.size(), 2000u);
    EXPECT_EQ(n->log, nodes[0]->log);
  }
}

// Delay play needs only the inputs of a tick to arrive within the delay: a
// link whose inputs take less than D frames keeps one tick a frame however
// long the confirmation's round trip. Each seat's frames come every 16 ms at
// a phase of its own (5 ms apart), each tries its next tick once a frame and
// again each millisecond until the next (at most one tick a frame), the link
// simulator holding every datagram for the latency on its receiving side,
// on the shared manual clock. D = 3 is 48 ms. Two seats 30 ms apart each way:
// inputs arrive in 30 ms, a confirmation comes back in 60. Three and five
// seats on a hub 15 ms from each guest: one guest's inputs reach another
// through the hub in 15 + 15 = 30 ms, its confirmation of them comes back in
// 60. A tick that waits for its own confirmations plays 3 ticks per 60 ms,
// 240 of the 300 frames; one that waits only for its inputs plays all but
// the few a frame phase costs at the start.
TEST_F(SessionTest, ADelayShorterThanTheRoundTripStillPlaysATickAFrame) {
  struct Case {
    int seats;
    const char *latency_ms;
  };
  for (const Case c : {Case{2, "30"}, Case{3, "15"}, Case{5, "15"}}) {
    SCOPED_TRACE(c.seats);
    setenv("RNET_SIM_LATENCY_MS", c.latency_ms, 1);
    std::vector<std::unique_ptr<Node>> nodes;
    nodes.push_back(make_node(config(c.seats, 0, 3), &clock));
    if (c.seats == 2) {
      auto guest = make_node(config(2, 1, 3), &clock);
      ASSERT_EQ(rnet_session_start_lan(nodes[0]->s, "127.0.0.1:0", ""), 0);
      ASSERT_EQ(rnet_session_start_lan(guest->s, "127.0.0.1:0", endpoint_text(nodes[0]->s).c_str()), 0);
      nodes.push_back(std::move(guest));
    } else {
      ASSERT_EQ(rnet_session_start_lan_hub(nodes[0]->s, "127.0.0.1:0"), 0);
      for (int k = 1; k < c.seats; k++) {
        nodes.push_back(make_node(config(c.seats, k, 3), &clock));
        ASSERT_EQ(rnet_session_start_lan(nodes.back()->s, "127.0.0.1:0", endpoint_text(nodes[0]->s).c_str()), 0);
      }
    }
    std::vector<Node *> all;
    for (auto &n : nodes) all.push_back(n.get());
    pump_rounds(all, 200, 1);
    ASSERT_TRUE(all_running(all));
    constexpr int kFrames = 300, kFrameMs = 16, kPhaseMs = 5;
    std::vector<int> frame(all.size(), 0);
    std::vector<bool> ticked(all.size(), false);
    for (int ms = 0; ms < kFrames * kFrameMs; ms++) {
      for (size_t i = 0; i < all.size(); i++) {
        Node *n = all[i];
        rnet_session_pump(n->s);
        const int f = (ms + int(i) * kPhaseMs) / kFrameMs;
        if (f != frame[i]) frame[i] = f, ticked[i] = false;
        if (!ticked[i] && rnet_session_try_admit(n->s, rnet_session_sim_tick(n->s))) {
          rnet_session_advance(n->s);
          ticked[i] = true;
        }
      }
      settle_loopback();
      clock.now_ms += 1;
    }
    for (Node *n : all) {
      EXPECT_GE(n->log.size(), size_t(kFrames - 10)) << "seat " << n->seat;
      const size_t common = std::min(n->log.size(), all[0]->log.size());
      EXPECT_TRUE(std::equal(n->log.begin(), n->log.begin() + long(common), all[0]->log.begin())) << n->seat;
    }
    unsetenv("RNET_SIM_LATENCY_MS");
  }
}

// A two-way relay between host and guest that can alter one INPUT from the host.
struct Relay {
  Raw to_host, to_guest;  // the host's peer is to_host; the guest's peer is to_guest
  RNetEndpoint host_ep{}, guest_ep{};
  bool have_guest = false;
  std::function<void(std::vector<uint8_t> &)> edit_host_datagram;
  void pump() {
    uint8_t buf[1500];
    RNetEndpoint from;
    int n;
    while ((n = rnet_os_recvfrom(to_guest.s, buf, sizeof buf, &from, nullptr)) > 0) {
      guest_ep = from;
      have_guest = true;
      rnet_os_sendto(to_host.s, buf, size_t(n), &host_ep);
    }
    while ((n = rnet_os_recvfrom(to_host.s, buf, sizeof buf, nullptr, nullptr)) > 0) {
      std::vector<uint8_t> d(buf, buf + n);
      if (edit_host_datagram) edit_host_datagram(d);
      if (have_guest) rnet_os_sendto(to_guest.s, d.data(), d.size(), &guest_ep);
    }
  }
};

// A peer plays a tick once its inputs are there and holds every other peer's
// confirmation of them 3 + 8 = 11 ticks behind (the resend window and eight):
// on a link faster than the delay a split is seen before the tick is played;
// on one whose round trip is longer (30 ms each way, 4 ms a frame: 60 ms are
// 15 frames) each side may play the split tick and up to 11 more before it
// stops, never further.
TEST_F(SessionTest, OneByteInputDifferenceIsDesyncOnBothSidesUntilHardResync) {
  struct Case {
    const char *latency_ms;
    size_t most_published;
  };
  for (const Case c : {Case{"0", 40}, Case{"30", 40 + 11 + 1}}) {
    SCOPED_TRACE(c.latency_ms);
    setenv("RNET_SIM_LATENCY_MS", c.latency_ms, 1);
    auto host = make_node(config(2, 0), &clock);
    auto guest = make_node(config(2, 1), &clock);
    Relay relay;
    ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", relay.to_host.text().c_str()), 0);
    relay.host_ep = endpoint_of(host->s);
    ASSERT_EQ(rnet_session_start_lan(guest->s, "127.0.0.1:0", relay.to_guest.text().c_str()), 0);
    // Change one byte of the host's sample for tick 40 in every INPUT that carries it, re-sealed.
    const uint32_t kTick = 40;
    relay.edit_host_datagram = [&](std::vector<uint8_t> &d) {
      RNetProtoMsg m;
      if (rnet_proto_decode(d.data(), int(d.size()), RNET_PROTO_MAGIC, &m) != 0 || m.kind != RNET_KIND_INPUT) return;
      size_t off = 18;
      for (uint32_t i = 0; i < m.sample_count; i++) {
        if (m.samples[i].tick == kTick && m.samples[i].length > 0) d[off + 6] ^= 0x01;
        off += 6 + m.samples[i].length;
      }
      uint32_t h = rnet_proto_checksum(d.data(), d.size() - 4);
      for (int i = 0; i < 4; i++) d[d.size() - 4 + i] = uint8_t(h >> (8 * i));
    };
    std::vector<Node *> both{host.get(), guest.get()};
    for (int r = 0; r < 20000 && !(rnet_session_input_desync(host->s, nullptr, nullptr, nullptr) &&
                                   rnet_session_input_desync(guest->s, nullptr, nullptr, nullptr));
         r++) {
      for (Node *n : both) {
        rnet_session_pump(n->s);
        relay.pump();
        if (rnet_session_is_running(n->s) && rnet_session_try_admit(n->s, rnet_session_sim_tick(n->s)))
          rnet_session_advance(n->s);
      }
      clock.now_ms += 4;
    }
    uint32_t ht, gt, hl, hr, gl, gr;
    ASSERT_EQ(rnet_session_input_desync(host->s, &ht, &hl, &hr), 1);
    ASSERT_EQ(rnet_session_input_desync(guest->s, &gt, &gl, &gr), 1);
    EXPECT_EQ(ht, kTick);
    EXPECT_EQ(gt, kTick);
    EXPECT_EQ(hl, gr);  // each side's local hash is the other's remote one
    EXPECT_EQ(gl, hr);
    for (Node *n : both) {
      EXPECT_GE(n->log.size(), kTick);
      EXPECT_LE(n->log.size(), c.most_published) << "played too far past the split";
    }
    for (size_t i = 0; i < kTick; i++) EXPECT_EQ(host->log[i], guest->log[i]) << i;
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(rnet_session_try_admit(host->s, rnet_session_sim_tick(host->s)), 0);
      RNetSessionStats st;
      rnet_session_get_stats(host->s, &st);
      EXPECT_EQ(st.last_stall_code, 4u);
      EXPECT_EQ(rnet_session_try_admit(guest->s, rnet_session_sim_tick(guest->s)), 0);
      rnet_session_get_stats(guest->s, &st);
      EXPECT_EQ(st.last_stall_code, 4u);
    }
    // Hard resync on both sides, then priming: a new epoch from tick 0, old inputs ignored.
    relay.edit_host_datagram = nullptr;
    rnet_session_hard_resync(host->s);
    rnet_session_hard_resync(guest->s);
    EXPECT_EQ(rnet_session_epoch(host->s), 1);
    EXPECT_EQ(rnet_session_input_desync(host->s, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rnet_session_sim_tick(host->s), 0u);
    host->log.clear();
    guest->log.clear();
    const uint8_t prime[2] = {0, 0};
    rnet_session_prime_delay_inputs(host->s, prime, 2);
    rnet_session_prime_delay_inputs(guest->s, prime, 2);
    for (int r = 0; r < 20000 && (host->log.size() < 200 || guest->log.size() < 200); r++) {
      for (Node *n : both) {
        rnet_session_pump(n->s);
        relay.pump();
        if (n->log.size() < 200 && rnet_session_try_admit(n->s, rnet_session_sim_tick(n->s))) rnet_session_advance(n->s);
      }
      clock.now_ms += 4;
    }
    ASSERT_EQ(host->log.size(), 200u);
    EXPECT_EQ(host->log, guest->log);
    EXPECT_EQ(rnet_session_input_desync(guest->s, nullptr, nullptr, nullptr), 0);
    unsetenv("RNET_SIM_LATENCY_MS");
  }
}

TEST_F(SessionTest, DelayChangeAppliesAtTheSameTickEverywhere) {
  std::vector<std::unique_ptr<Node>> nodes;
  nodes.push_back(make_node(config(3, 0, 3), &clock));
  ASSERT_EQ(rnet_session_start_lan_hub(nodes[0]->s, "127.0.0.1:0"), 0);
  for (int k = 1; k < 3; k++) {
    nodes.push_back(make_node(config(3, k, 3), &clock));
    ASSERT_EQ(rnet_session_start_lan(nodes.back()->s, "127.0.0.1:0", endpoint_text(nodes[0]->s).c_str()), 0);
  }
  std::vector<Node *> all{nodes[0].get(), nodes[1].get(), nodes[2].get()};
  pump_rounds(all, 40);
  ASSERT_TRUE(all_running(all));
  play(all, 100, 20000, 4, true);
  for (auto &n : nodes) ASSERT_EQ(rnet_session_sim_tick(n->s), 100u);
  EXPECT_EQ(rnet_session_request_delay_change(nodes[1]->s, 9), 0);  // a guest does not schedule
  ASSERT_EQ(rnet_session_request_delay_change(nodes[0]->s, 9), 1);
  play(all, 300, 40000);
  for (auto &n : nodes) {
    ASSERT_EQ(n->log.size(), 300u);
    EXPECT_EQ(n->log, nodes[0]->log);
    EXPECT_EQ(rnet_session_committed_delay(n->s), 9);
    // Published up to tick 113 under delay 3; tick 114 is the first admitted under 9.
    EXPECT_EQ(n->log[113].delay, 3) << n->seat;
    EXPECT_EQ(n->log[114].delay, 9) << n->seat;
  }
  // Clamps and the effective tick: 1 is raised to 2, 30 cut to 20, at sim + 2 D + 8.
  Raw sink;
  auto host = make_node(config(2, 0, 3), &clock);
  ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", sink.text().c_str()), 0);
  Raw peer;  // never answers; the host is started by hand
  auto ready = encoded([&](uint8_t *b, int c) { return rnet_proto_encode_ready(b, c, RNET_PROTO_MAGIC, kSid, 1); });
  sink.send(ready, endpoint_of(host->s));
  rnet_session_pump(host->s);
  ASSERT_TRUE(rnet_session_is_running(host->s));
  rnet_session_set_sim_tick(host->s, 100);
  sink.drain();
  EXPECT_EQ(rnet_session_request_delay_change(host->s, 3), 0);  // no change
  ASSERT_EQ(rnet_session_request_delay_change(host->s, 1), 1);
  auto got = sink.drain();
  ASSERT_EQ(count_kind(got, RNET_KIND_DELAY_SYNC), 1);
  for (const auto &m : got)
    if (m.kind == RNET_KIND_DELAY_SYNC) {
      EXPECT_EQ(m.delay, 2);
      EXPECT_EQ(m.delay_tick, 114u);
    }
  ASSERT_EQ(rnet_session_request_delay_change(host->s, 30), 1);
  for (const auto &m : sink.drain())
    if (m.kind == RNET_KIND_DELAY_SYNC) {
      EXPECT_EQ(m.delay, 20);
    }
}

// Capability profiles: the agreement digest computed here by hand.
uint32_t fnv_words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words)
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(w >> (8 * i)));
  return rnet_proto_checksum(b.data(), b.size());
}

TEST_F(SessionTest, CapabilityProfilesNegotiate) {
  auto host = make_node(config(2, 0), &clock);
  auto guest = make_node(config(2, 1), &clock);
  RNetCapProfile hp{0x11, 0x22, 0b1011, 5}, gp{0x33, 0x44, 0b0111, 6};
  RNetCapProfile bad{1, 2, 0b0010, 0};
  EXPECT_EQ(rnet_session_profiles_begin(host->s, 77, &bad), -1);
  EXPECT_EQ(rnet_session_profiles_begin(host->s, 0, &hp), -1);
  ASSERT_EQ(rnet_session_profiles_begin(host->s, 77, &hp), 0);
  ASSERT_EQ(rnet_session_profiles_begin(guest->s, 77, &gp), 0);
  EXPECT_EQ(rnet_session_profiles_begin(guest->s, 77, &gp), -1);  // already active
  ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", ""), 0);
  ASSERT_EQ(rnet_session_start_lan(guest->s, "127.0.0.1:0", endpoint_text(host->s).c_str()), 0);
  pump_rounds({guest.get(), host.get()}, 30);
  ASSERT_TRUE(all_running({host.get(), guest.get()}));
  play({host.get(), guest.get()}, 50, 5000);
  uint32_t hc = 0, hd = 0, gc = 0, gd = 0;
  ASSERT_EQ(rnet_session_profiles_status(host->s, &hc, &hd), 1);
  ASSERT_EQ(rnet_session_profiles_status(guest->s, &gc, &gd), 1);
  EXPECT_EQ(hc, 1u);
  EXPECT_EQ(gc, 1u);
  EXPECT_EQ(hd, gd);
  uint32_t want = fnv_words({77, 2, 0b11, 0, 0x11, 0x22, 0b1011, 5, 1, 0x33, 0x44, 0b0111, 6, 1});
  EXPECT_EQ(hd, want);
  RNetCapProfile seen;
  ASSERT_EQ(rnet_session_profiles_peer(host->s, 1, &seen), 1);
  EXPECT_EQ(seen.caps, 0b0111u);
  EXPECT_EQ(host->log.size(), 50u);

  // A peer whose capability bits are 0b0010 fails the negotiation; admission stays "not_running".
  Raw fake_guest;
  auto lone = make_node(config(2, 0), &clock);
  ASSERT_EQ(rnet_session_profiles_begin(lone->s, 78, &hp), 0);
  ASSERT_EQ(rnet_session_start_lan(lone->s, "127.0.0.1:0", fake_guest.text().c_str()), 0);
  RNetEndpoint l = endpoint_of(lone->s);
  fake_guest.send(encoded([&](uint8_t *b, int c) { return rnet_proto_encode_ready(b, c, RNET_PROTO_MAGIC, kSid, 1); }),
                  l);
  rnet_session_pump(lone->s);
  ASSERT_TRUE(rnet_session_is_running(lone->s));
  auto sync = encoded([&](uint8_t *b, int c) {
    int n = rnet_proto_encode_rb_sync(b, c, RNET_PROTO_MAGIC, kSid, 1, 78, 1, 2, 0b0010, 0, 7, 0);
    return rnet_proto_tag_rb_epoch(b, n, c, 0);
  });
  fake_guest.send(sync, l);
  rnet_session_pump(lone->s);
  EXPECT_EQ(rnet_session_profiles_status(lone->s, nullptr, nullptr), -1);
  EXPECT_EQ(rnet_session_try_admit(lone->s, 0), 0);
  RNetSessionStats st;
  rnet_session_get_stats(lone->s, &st);
  EXPECT_EQ(st.last_stall_code, 1u);
}

TEST_F(SessionTest, DisconnectTiming) {
  Raw fake_guest;
  auto host = make_node(config(2, 0), &clock);
  ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", fake_guest.text().c_str()), 0);
  // Never heard: 90 s with a 1 s time-out, 120 s (60 x 2 s) with a 2 s one.
  clock.now_ms += 90000;
  EXPECT_FALSE(rnet_session_peer_disconnected(host->s, 1000));
  clock.now_ms += 1;
  EXPECT_TRUE(rnet_session_peer_disconnected(host->s, 1000));
  EXPECT_FALSE(rnet_session_peer_disconnected(host->s, 2000));
  EXPECT_TRUE(rnet_session_peer_slot_disconnected(host->s, 1, 1000));
  clock.now_ms += 30000;
  EXPECT_TRUE(rnet_session_peer_disconnected(host->s, 2000));
  EXPECT_FALSE(rnet_session_peer_disconnected(host->s, 0));
  // Heard: exactly the time-out after the last datagram.
  RNetEndpoint h = endpoint_of(host->s);
  fake_guest.send(encoded([&](uint8_t *b, int c) { return rnet_proto_encode_ready(b, c, RNET_PROTO_MAGIC, kSid, 1); }),
                  h);
  rnet_session_pump(host->s);
  EXPECT_EQ(rnet_session_peer_rx_age_ms(host->s, 1), 0);
  EXPECT_EQ(rnet_session_peer_rx_age_ms(host->s, 0), -1);
  clock.now_ms += 1999;
  EXPECT_FALSE(rnet_session_peer_disconnected(host->s, 2000));
  EXPECT_FALSE(rnet_session_peer_slot_disconnected(host->s, 1, 2000));
  clock.now_ms += 1;
  EXPECT_TRUE(rnet_session_peer_disconnected(host->s, 2000));
  EXPECT_EQ(rnet_session_disconnected_peers(host->s, 2000), 0x2u);
  rnet_session_touch_peer_liveness(host->s);
  EXPECT_FALSE(rnet_session_peer_disconnected(host->s, 2000));
  // Three BYE copies set the flag and the bit once; a BYE with the own seat is ignored.
  auto bye1 = encoded([&](uint8_t *b, int c) { return rnet_proto_encode_bye(b, c, RNET_PROTO_MAGIC, kSid, 1); });
  auto bye0 = encoded([&](uint8_t *b, int c) { return rnet_proto_encode_bye(b, c, RNET_PROTO_MAGIC, kSid, 0); });
  fake_guest.send(bye0, h);
  rnet_session_pump(host->s);
  EXPECT_EQ(rnet_session_peer_gone_mask(host->s), 0u);
  for (int i = 0; i < 3; i++) fake_guest.send(bye1, h);
  rnet_session_pump(host->s);
  EXPECT_TRUE(rnet_session_peer_disconnected(host->s, 0));
  EXPECT_EQ(rnet_session_peer_gone_mask(host->s), 0x2u);
  EXPECT_TRUE(rnet_session_peer_gone(host->s, 1));
  // send_bye goes out three times.
  fake_guest.drain();
  EXPECT_EQ(rnet_session_send_bye(host->s), 0);
  EXPECT_EQ(count_kind(fake_guest.drain(), RNET_KIND_BYE), 3);
}

// A peer the socket cannot send to (loopback toward a documentation address:
// unreachable from here) is said in the log: the first refusal at once, then
// at most one line every five seconds with the count.
TEST_F(SessionTest, RefusedSendsReachTheLog) {
  auto guest = make_node(config(2, 1), &clock);
  ASSERT_EQ(rnet_session_start_lan(guest->s, "127.0.0.1:0", "192.0.2.1:7777"), 0);
  auto lines = [](const std::string &err) {
    int n = 0;
    for (size_t p = err.find("rnet_session: sending to 192.0.2.1:7777 failed: "); p != std::string::npos;
         p = err.find("rnet_session: sending to 192.0.2.1:7777 failed: ", p + 1))
      n++;
    return n;
  };
  testing::internal::CaptureStderr();
  for (int i = 0; i < 49; i++) {  // 4.9 s of HELLO and READY
    rnet_session_pump(guest->s);
    clock.now_ms += 100;
  }
  EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 1);
  testing::internal::CaptureStderr();
  clock.now_ms += 100;
  rnet_session_pump(guest->s);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines(err), 1) << err;
  EXPECT_GT(guest->s->send_errors, 50u);
}

TEST_F(SessionTest, ForgedHostOnlyDatagramsFromAGuestSeatRefused) {
  // Host and guest 1 are real; seat 2 is a hand-driven guest that forges.
  auto host = make_node(config(3, 0), &clock);
  auto g1 = make_node(config(3, 1), &clock);
  ASSERT_EQ(rnet_session_start_lan_hub(host->s, "127.0.0.1:0"), 0);
  ASSERT_EQ(rnet_session_start_lan(g1->s, "127.0.0.1:0", endpoint_text(host->s).c_str()), 0);
  Raw g2;
  RNetEndpoint h = endpoint_of(host->s);
  pump_rounds({g1.get(), host.get()}, 10);
  // Seat 2 says HELLO, then forges START before it is ready: neither the host nor guest 1 starts.
  g2.send(encoded([&](uint8_t *b, int c) { return rnet_proto_encode_hello(b, c, RNET_PROTO_MAGIC, kSid, 2, 3, 3); }),
          h);
  g2.send(encoded([&](uint8_t *b, int c) { return rnet_proto_encode_start(b, c, RNET_PROTO_MAGIC, kSid, 0); }), h);
  pump_rounds({host.get(), g1.get()}, 10);
  EXPECT_FALSE(rnet_session_is_running(host->s));
  EXPECT_FALSE(rnet_session_is_running(g1->s));
  g2.send(encoded([&](uint8_t *b, int c) { return rnet_proto_encode_ready(b, c, RNET_PROTO_MAGIC, kSid, 2); }), h);
  pump_rounds({host.get(), g1.get()}, 10);
  ASSERT_TRUE(all_running({host.get(), g1.get()}));
  // A DELAY_SYNC and a seat-0 INPUT from seat 2 change nobody's delay or seat-0 inputs.
  g2.send(encoded([&](uint8_t *b, int c) { return rnet_proto_encode_delay_sync(b, c, RNET_PROTO_MAGIC, kSid, 12, 1); }),
          h);
  RNetInputSample fake{};
  fake.tick = 1;
  fake.length = 1;
  fake.bytes[0] = 0xEE;
  g2.send(encoded([&](uint8_t *b, int c) {
            return rnet_proto_encode_input(b, c, RNET_PROTO_MAGIC, kSid, 0, 0, 0, &fake, 1);
          }),
          h);
  pump_rounds({host.get(), g1.get()}, 10);
  EXPECT_EQ(rnet_session_committed_delay(host->s), 3);
  EXPECT_EQ(rnet_session_committed_delay(g1->s), 3);
  RNetInputSample seen;
  ASSERT_EQ(rnet_session_peek_remote_input(g1->s, 0, 1, &seen), 1);
  EXPECT_EQ(seen.length, 0);  // the host's own empty sample
  // Seat 2 speaking as seat 1 is not relayed and does not touch seat 1's inputs at the host.
  fake.tick = 2;
  g2.send(encoded([&](uint8_t *b, int c) {
            return rnet_proto_encode_input(b, c, RNET_PROTO_MAGIC, kSid, 1, 0, 0, &fake, 1);
          }),
          h);
  pump_rounds({host.get(), g1.get()}, 10);
  ASSERT_EQ(rnet_session_peek_remote_input(host->s, 1, 2, &seen), 1);
  EXPECT_EQ(seen.length, 0);
  ASSERT_EQ(rnet_session_peek_remote_input(g1->s, 2, 2, &seen), 0);  // and guest 1 never heard it

  // Two seats without a hub: a guest's DELAY_SYNC does not move the host.
  Raw fake_guest;
  auto host2 = make_node(config(2, 0), &clock);
  ASSERT_EQ(rnet_session_start_lan(host2->s, "127.0.0.1:0", fake_guest.text().c_str()), 0);
  RNetEndpoint h2 = endpoint_of(host2->s);
  fake_guest.send(encoded([&](uint8_t *b, int c) { return rnet_proto_encode_ready(b, c, RNET_PROTO_MAGIC, kSid, 1); }),
                  h2);
  rnet_session_pump(host2->s);
  ASSERT_TRUE(rnet_session_is_running(host2->s));
  fake_guest.send(
      encoded([&](uint8_t *b, int c) { return rnet_proto_encode_delay_sync(b, c, RNET_PROTO_MAGIC, kSid, 12, 0); }),
      h2);
  rnet_session_pump(host2->s);
  EXPECT_EQ(rnet_session_committed_delay(host2->s), 3);
}

}  // namespace

namespace {

TEST_F(SessionTest, ReceiveAllowancePerPumpAndWaitRecv) {
  Raw fake_guest;
  auto host = make_node(config(2, 0), &clock);
  ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", fake_guest.text().c_str()), 0);
  RNetEndpoint h = endpoint_of(host->s);
  EXPECT_FALSE(rnet_session_wait_recv(host->s, 0));
  auto hello =
      encoded([&](uint8_t *b, int c) { return rnet_proto_encode_hello(b, c, RNET_PROTO_MAGIC, kSid, 1, 2, 3); });
  auto other =
      encoded([&](uint8_t *b, int c) { return rnet_proto_encode_hello(b, c, RNET_PROTO_MAGIC, kSid + 1, 1, 2, 3); });
  for (int i = 0; i < 50; i++)
    fake_guest.send(other, h);  // another session: dropped, but counted against the allowance
  for (int i = 0; i < 100; i++) fake_guest.send(hello, h);
  EXPECT_TRUE(rnet_session_wait_recv(host->s, 100));
  RNetSessionStats st;
  rnet_session_pump(host->s);
  rnet_session_get_stats(host->s, &st);
  EXPECT_EQ(st.accepted_datagrams, 14u);  // 64 read: 50 refused, 14 accepted
  rnet_session_pump(host->s);
  rnet_session_get_stats(host->s, &st);
  EXPECT_EQ(st.accepted_datagrams, 78u);
  // Without a socket the wait is a sleep through the clock seam.
  auto idle = make_node(config(2, 1), &clock);
  uint64_t t0 = clock.now_ms;
  EXPECT_FALSE(rnet_session_wait_recv(idle->s, 5));
  EXPECT_EQ(clock.now_ms, t0 + 5);
}

}  // namespace

namespace {

// The ticks of every INPUT sample that reached the fake peer, and how many INPUT datagrams carried them.
std::vector<uint32_t> bundle_ticks(const std::vector<RNetProtoMsg> &got, int *datagrams) {
  std::vector<uint32_t> ticks;
  *datagrams = 0;
  for (const auto &m : got) {
    if (m.kind != RNET_KIND_INPUT) continue;
    (*datagrams)++;
    for (uint32_t i = 0; i < m.sample_count; i++) ticks.push_back(m.samples[i].tick);
  }
  return ticks;
}

std::vector<uint32_t> range(uint32_t a, uint32_t b) {
  std::vector<uint32_t> v;
  for (uint32_t t = a; t <= b; t++) v.push_back(t);
  return v;
}

TEST_F(SessionTest, BundleWindowFollowsThePeerAck) {
  Raw fake_guest;
  auto host = make_node(config(2, 0, 3), &clock);
  ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", fake_guest.text().c_str()), 0);
  RNetEndpoint h = endpoint_of(host->s);
  fake_guest.send(encoded([&](uint8_t *b, int c) { return rnet_proto_encode_ready(b, c, RNET_PROTO_MAGIC, kSid, 1); }),
                  h);
  rnet_session_pump(host->s);
  ASSERT_TRUE(rnet_session_is_running(host->s));
  for (uint32_t t = 0; t <= 10; t++) {
    rnet_session_set_sim_tick(host->s, t);
    ASSERT_EQ(rnet_session_prepare_local_tip(host->s, t), 1);
  }
  fake_guest.drain();
  clock.now_ms += 8;  // past the 7 ms bundle spacing
  rnet_session_pump(host->s);
  int datagrams = 0;
  // D = 3, R = 3 at sim tick 10: tip 13; no acknowledgement yet (peer ack 0), so ticks 1..13.
  EXPECT_EQ(bundle_ticks(fake_guest.drain(), &datagrams), range(1, 13));
  EXPECT_EQ(datagrams, 1);

  for (uint32_t t = 11; t <= 297; t++) {
    rnet_session_set_sim_tick(host->s, t);
    rnet_session_prepare_local_tip(host->s, t);
  }
  // The peer acknowledges 200: the bundle at tip 300 starts at 237 (tip + 1 - 64) and needs four datagrams.
  RNetInputSample smp{};
  smp.tick = 290;
  smp.length = 1;
  fake_guest.send(encoded([&](uint8_t *b, int c) {
                    return rnet_proto_encode_input(b, c, RNET_PROTO_MAGIC, kSid, 1, 0, 200, &smp, 1);
                  }),
                  h);
  fake_guest.drain();
  clock.now_ms += 8;
  rnet_session_pump(host->s);
  EXPECT_EQ(bundle_ticks(fake_guest.drain(), &datagrams), range(237, 300));
  EXPECT_EQ(datagrams, 4);  // 21 + 21 + 21 + 1: the 22nd tick opens a second datagram
  // A sample for a tick already held is ignored even when its bytes differ.
  smp.bytes[0] = 0x77;
  fake_guest.send(encoded([&](uint8_t *b, int c) {
                    return rnet_proto_encode_input(b, c, RNET_PROTO_MAGIC, kSid, 1, 0, 200, &smp, 1);
                  }),
                  h);
  rnet_session_pump(host->s);
  RNetInputSample held;
  ASSERT_EQ(rnet_session_peek_remote_input(host->s, 1, 290, &held), 1);
  EXPECT_EQ(held.bytes[0], 0);
}

TEST_F(SessionTest, InputAcceptanceWindow) {
  // S = 100, D = 2, R = 3: hi = 113; a tick below S - 11 is taken only above the highest held.
  Raw fake_guest;
  auto host = make_node(config(2, 0, 2), &clock);
  ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", fake_guest.text().c_str()), 0);
  RNetEndpoint h = endpoint_of(host->s);
  fake_guest.send(encoded([&](uint8_t *b, int c) { return rnet_proto_encode_ready(b, c, RNET_PROTO_MAGIC, kSid, 1); }),
                  h);
  rnet_session_pump(host->s);
  ASSERT_TRUE(rnet_session_is_running(host->s));
  rnet_session_set_sim_tick(host->s, 100);
  auto send_tick = [&](uint32_t t) {
    RNetInputSample smp{};
    smp.tick = t;
    smp.length = 1;
    smp.bytes[0] = uint8_t(t);
    fake_guest.send(encoded([&](uint8_t *b, int c) {
                      return rnet_proto_encode_input(b, c, RNET_PROTO_MAGIC, kSid, 1, 0, 0, &smp, 1);
                    }),
                    h);
    rnet_session_pump(host->s);
    return rnet_session_peek_remote_input(host->s, 1, t, nullptr) == 1;
  };
  EXPECT_TRUE(send_tick(113));
  EXPECT_FALSE(send_tick(114));
  EXPECT_FALSE(send_tick(60));  // below S - 11 and not above the highest held (113)
  auto other = make_node(config(2, 0, 2), &clock);
  Raw g2;
  ASSERT_EQ(rnet_session_start_lan(other->s, "127.0.0.1:0", g2.text().c_str()), 0);
  RNetEndpoint o = endpoint_of(other->s);
  g2.send(encoded([&](uint8_t *b, int c) { return rnet_proto_encode_ready(b, c, RNET_PROTO_MAGIC, kSid, 1); }), o);
  rnet_session_pump(other->s);
  rnet_session_set_sim_tick(other->s, 100);
  RNetInputSample smp{};
  smp.tick = 60;
  smp.length = 1;
  g2.send(encoded([&](uint8_t *b, int c) {
            return rnet_proto_encode_input(b, c, RNET_PROTO_MAGIC, kSid, 1, 0, 0, &smp, 1);
          }),
          o);
  rnet_session_pump(other->s);
  EXPECT_EQ(rnet_session_peek_remote_input(other->s, 1, 60, nullptr), 1);  // nothing held yet: above "highest"
  // Another epoch is ignored.
  smp.tick = 101;
  g2.send(encoded([&](uint8_t *b, int c) {
            return rnet_proto_encode_input(b, c, RNET_PROTO_MAGIC, kSid, 1, 5, 0, &smp, 1);
          }),
          o);
  rnet_session_pump(other->s);
  EXPECT_EQ(rnet_session_peek_remote_input(other->s, 1, 101, nullptr), 0);
}

}  // namespace
