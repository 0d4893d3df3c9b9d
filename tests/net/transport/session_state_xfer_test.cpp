// Save-state transfers and state probes: over loopback with the link
// simulator, over stand-in ICE agents whose bus can drop, change and count
// datagrams, and against a hand-driven peer on a raw socket.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/transport/session_internal.h"
#include "tests/net/transport/xfer_support.h"

using namespace session_test;
using namespace xfer_test;

namespace {

const uint32_t kSid = test_session_id();

struct XferTest : ::testing::Test {
  RNetManualClock clock{1000, 0};
  void SetUp() override {
    for (const char *v : {"RNET_SIM_LATENCY_MS", "RNET_SIM_LOSS_PCT", "RNET_SIM_JITTER_MS", "RNET_SIM_SEED"})
      unsetenv(v);
    rnet_os_clock_install_manual(&clock);
    rnet_session_reset_process_state();
    bus_reset();
    rnet_ice_ops_install(&kBusOps);
  }
  void TearDown() override {
    rnet_os_clock_reset();
    rnet_ice_ops_install(nullptr);
    for (const char *v : {"RNET_SIM_LOSS_PCT", "RNET_SIM_SEED"}) unsetenv(v);
    bus_reset();
  }

  std::vector<std::unique_ptr<Node>> lan_pair() {
    std::vector<std::unique_ptr<Node>> v;
    v.push_back(make_node(config(2, 0), &clock));
    v.push_back(make_node(config(2, 1), &clock));
    EXPECT_EQ(rnet_session_start_lan(v[0]->s, "127.0.0.1:0", ""), 0);
    EXPECT_EQ(rnet_session_start_lan(v[1]->s, "127.0.0.1:0", endpoint_text(v[0]->s).c_str()), 0);
    pump_rounds({v[0].get(), v[1].get()}, 60, 10);
    EXPECT_TRUE(all_running({v[0].get(), v[1].get()}));
    return v;
  }

  // A host and seats-1 guests over the bus: one agent each for two seats, the host's hub for more.
  std::vector<std::unique_ptr<Node>> ice_match(int seats) {
    std::vector<std::unique_ptr<Node>> v;
    RNetIceConfig ice{};
    for (int k = 0; k < seats; k++) v.push_back(make_node(config(seats, k), &clock));
    if (seats == 2) {
      EXPECT_EQ(rnet_session_start_ice(v[0]->s, &ice), 0);
      EXPECT_EQ(rnet_session_start_ice(v[1]->s, &ice), 0);
      bus_link(g_bus.agents[0], g_bus.agents[1]);
    } else {
      EXPECT_EQ(rnet_session_start_ice_hub(v[0]->s, &ice, ((1u << seats) - 1u) & ~1u), 0);
      for (int k = 1; k < seats; k++) EXPECT_EQ(rnet_session_start_ice(v[size_t(k)]->s, &ice), 0);
      for (int k = 1; k < seats; k++) bus_link(g_bus.agents[size_t(k - 1)], g_bus.agents[size_t(seats - 1 + k - 1)]);
    }
    std::vector<Node *> raw;
    for (auto &n : v) raw.push_back(n.get());
    pump_rounds(raw, 40, 10);
    EXPECT_TRUE(all_running(raw));
    return v;
  }
};

std::vector<Node *> ptrs(const std::vector<std::unique_ptr<Node>> &v) {
  std::vector<Node *> r;
  for (auto &n : v) r.push_back(n.get());
  return r;
}

// ---- a hand-driven peer on a raw loopback socket, sending to one session ----
struct Raw : RawPeer {
  RNetEndpoint to{};
  template <typename F>
  void send(F f) {
    uint8_t buf[1200];
    int n = f(buf, int(sizeof buf));
    ASSERT_GT(n, 0);
    rnet_os_sendto(s, buf, size_t(n), &to);
  }
};

RNetEndpoint endpoint_of(const RNetSession *s) { return loopback_endpoint_of(s); }

// A guest started toward the hand-driven host, running on its START.
void start_against(Raw &host, RNetSession *guest) {
  ASSERT_EQ(rnet_session_start_lan(guest, "127.0.0.1:0", host.text().c_str()), 0);
  host.to = endpoint_of(guest);
  host.send([](uint8_t *b, int c) { return rnet_proto_encode_start(b, c, RNET_PROTO_MAGIC, kSid, 0); });
  rnet_session_pump(guest);
  ASSERT_TRUE(rnet_session_is_running(guest));
}

// The hand-driven host announces data as transfer id (op 2).
void announce(Raw &host, const std::vector<uint8_t> &data, uint32_t id) {
  const uint32_t sum = rnet_checksum(data.data(), data.size());
  host.send([&](uint8_t *b, int c) {
    return rnet_proto_encode_state_begin(b, c, RNET_PROTO_MAGIC, kSid, 0, 2, 0, id, uint32_t(data.size()), sum);
  });
}

std::vector<RNetProtoMsg> acks_in(const std::vector<RNetProtoMsg> &v) {
  std::vector<RNetProtoMsg> r;
  for (const auto &m : v)
    if (m.kind == RNET_KIND_STATE_ACK) r.push_back(m);
  return r;
}

// Plays frames until `done` holds or the budget ends; the number of frames used.
template <typename P>
int run_until(const std::vector<Node *> &nodes, std::vector<Taken> *got, P done, int budget, int step_ms = 1) {
  for (int r = 0; r < budget; r++) {
    frame(nodes, got, true);
    if (done()) return r;
    settle_loopback();
    nodes[0]->clock->now_ms += uint64_t(step_ms);
  }
  return budget;
}

TEST_F(XferTest, OneByteAndEightMebibyteBlobsOverLoopbackWithFivePercentLoss) {
  setenv("RNET_SIM_LOSS_PCT", "5", 1);
  setenv("RNET_SIM_SEED", "4242", 1);
  for (uint32_t size : {1u, 8388608u}) {
    SCOPED_TRACE(size);
    auto v = lan_pair();
    auto data = blob(size, size);
    std::vector<Taken> got;
    ASSERT_EQ(rnet_session_state_begin(v[0]->s, 3, 1, data.data(), size), 0);
    EXPECT_EQ(rnet_session_state_busy(v[0]->s), 1);
    uint32_t min_window = 0xFFFFFFFFu;
    int rounds = run_until(
        ptrs(v), &got,
        [&] {
          uint32_t w = v[0]->s->xfer.out.window;
          if (v[0]->s->xfer.out.active && w < min_window) min_window = w;
          return got.size() == 1 && !v[0]->s->xfer.out.active;
        },
        200000);
    ASSERT_LT(rounds, 200000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sender, 0);
    EXPECT_EQ(got[0].op, 3);
    EXPECT_EQ(got[0].state_seat, 1);
    EXPECT_TRUE(got[0].data == data);
    EXPECT_EQ(min_window, 262144u);  // no adaptation on a LAN
    EXPECT_EQ(rnet_session_state_busy(v[0]->s), 0);
    EXPECT_EQ(v[0]->s->transfer_stall, 0u);
    EXPECT_EQ(v[1]->s->transfer_stall, 0u);
    // The match plays on afterwards.
    play(ptrs(v), 50, 2000);
    EXPECT_EQ(v[0]->log.size(), 50u);
  }
}

TEST_F(XferTest, SizesAndRolesAreCheckedBeforeAnythingStarts) {
  auto v = lan_pair();
  auto data = blob(100, 1);
  RNetSession *host = v[0]->s, *guest = v[1]->s;
  EXPECT_EQ(rnet_session_state_begin(host, 0, 0, data.data(), 0), -1);
  EXPECT_EQ(rnet_session_state_begin(host, 0, 0, nullptr, 100), -1);
  std::vector<uint8_t> big(8388609);
  EXPECT_EQ(rnet_session_state_begin(host, 0, 0, big.data(), 8388609), -1);
  EXPECT_EQ(rnet_session_state_begin(host, 5, 0, data.data(), 100), -1);   // op 5 is a guest's
  EXPECT_EQ(rnet_session_state_begin(host, 7, 0, data.data(), 100), -1);   // unknown op
  EXPECT_EQ(rnet_session_state_begin(guest, 0, 0, data.data(), 100), -1);  // a guest offers only op 5
  EXPECT_EQ(rnet_session_state_busy(host), 0);
  EXPECT_EQ(host->xfer.out.active, 0u);
  EXPECT_EQ(host->transfer_stall, 0u);
  auto idle = make_node(config(2, 0), &clock);
  EXPECT_EQ(rnet_session_state_begin(idle->s, 0, 0, data.data(), 100), -1);  // not running

  // A guest's op 5 goes to the host only, with an id of the guest range.
  std::vector<Taken> got;
  ASSERT_EQ(rnet_session_state_begin(guest, 5, 1, data.data(), 100), 0);
  EXPECT_EQ(guest->xfer.out.receivers, 1u);
  EXPECT_EQ(guest->xfer.out.id, 1u + (1u << 30));
  EXPECT_EQ(rnet_session_state_begin(guest, 5, 1, data.data(), 100), -1);  // one at a time
  run_until(ptrs(v), &got, [&] { return got.size() == 1 && !guest->xfer.out.active; }, 2000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sender, 1);
  EXPECT_EQ(got[0].op, 5);
  EXPECT_TRUE(got[0].data == data);
}

// The host's transfer counts 7,490 chunks for 8 MiB, the last one of 928 bytes, and over
// ICE its window opens from 32 KiB to 256 KiB, halves on a loss and is remembered.
TEST_F(XferTest, IceWindowGrowsHalvesAndIsRemembered) {
  auto v = ice_match(2);
  RNetSession *host = v[0]->s;
  std::map<uint32_t, uint32_t> chunks;  // offset -> length
  std::set<uint32_t> drop_once;
  g_bus.tap = [&](BusAgent *from, std::vector<uint8_t> &d) {
    RNetProtoMsg m;
    if (from->index != 0 || kind_of(d) != RNET_KIND_STATE_CHUNK || !decode(d, &m)) return true;
    chunks[m.chunk_offset] = m.chunk_length;
    return drop_once.erase(m.chunk_offset) == 0;
  };
  std::vector<Taken> got;
  auto send = [&](uint32_t size, uint32_t seed, std::vector<uint32_t> *windows) {
    auto data = blob(size, seed);
    got.clear();
    EXPECT_EQ(rnet_session_state_begin(host, 0, 0, data.data(), size), 0);
    if (windows) windows->push_back(host->xfer.out.window);
    run_until(
        ptrs(v), &got,
        [&] {
          if (windows && host->xfer.out.active && host->xfer.out.window != windows->back())
            windows->push_back(host->xfer.out.window);
          return got.size() == 1 && !host->xfer.out.active;
        },
        100000);
    EXPECT_EQ(got.size(), 1u);
    if (!got.empty()) {
      EXPECT_TRUE(got[0].data == data);
    }
  };

  std::vector<uint32_t> w1;
  send(8388608, 9, &w1);
  EXPECT_EQ(chunks.size(), 7490u);
  EXPECT_EQ(chunks.rbegin()->first, 7489u * 1120u);
  EXPECT_EQ(chunks.rbegin()->second, 928u);
  ASSERT_FALSE(w1.empty());
  EXPECT_EQ(w1.front(), 32768u);
  EXPECT_EQ(w1.back(), 262144u);
  EXPECT_EQ(host->xfer.mem_window, 262144u);
  EXPECT_EQ(host->xfer.mem_burst, 64u);

  // The next transfer starts where the last ended; losing its final chunk halves the window once.
  std::vector<uint32_t> w2;
  chunks.clear();
  const uint32_t size2 = 600 * 1120;
  drop_once.insert(599 * 1120);
  send(size2, 10, &w2);
  ASSERT_GE(w2.size(), 2u);
  EXPECT_EQ(w2[0], 262144u);
  EXPECT_EQ(w2[1], 131072u);
  uint32_t remembered = host->xfer.mem_window;
  EXPECT_GE(remembered, 131072u);
  EXPECT_LT(remembered, 262144u);

  std::vector<uint32_t> w3;
  send(20000, 11, &w3);
  EXPECT_EQ(w3.front(), remembered);
}

// A receiver whose checksum fails asks for the blob again, and the sender sends it again.
TEST_F(XferTest, ChecksumMismatchRestartsAndCompletes) {
  auto v = ice_match(2);
  int corrupted = 0;
  g_bus.tap = [&](BusAgent *from, std::vector<uint8_t> &d) {
    RNetProtoMsg m;
    if (from->index != 0 || corrupted || kind_of(d) != RNET_KIND_STATE_CHUNK || !decode(d, &m) ||
        m.chunk_offset != 1120)
      return true;
    // A bad byte that the datagram's own trailer does not catch.
    d[30] ^= 0x40;
    uint32_t c = rnet_proto_checksum(d.data(), d.size() - 4);
    for (int i = 0; i < 4; i++) d[d.size() - 4 + size_t(i)] = uint8_t(c >> (8 * i));
    corrupted++;
    return true;
  };
  auto data = blob(50000, 77);
  std::vector<Taken> got;
  testing::internal::CaptureStderr();
  ASSERT_EQ(rnet_session_state_begin(v[0]->s, 2, 0, data.data(), uint32_t(data.size())), 0);
  run_until(ptrs(v), &got, [&] { return got.size() == 1 && !v[0]->s->xfer.out.active; }, 20000);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("failed its checksum; asking for it again"), std::string::npos);
  EXPECT_NE(log.find("asked for the blob again; resending"), std::string::npos);
  EXPECT_EQ(corrupted, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].data == data);
  EXPECT_EQ(v[1]->s->xfer.last[0].taken, 1u);
}

TEST_F(XferTest, SlowReceiverIsShownAndDroppingItCompletes) {
  auto v = ice_match(3);
  RNetSession *host = v[0]->s;
  auto data = blob(400000, 5);
  ASSERT_EQ(rnet_session_state_begin(host, 0, 0, data.data(), uint32_t(data.size())), 0);
  EXPECT_EQ(host->xfer.out.receivers, 0b110u);
  // Seat 2 hears nothing past 40 % of the blob.
  g_bus.tap = [&](BusAgent *from, std::vector<uint8_t> &d) {
    RNetProtoMsg m;
    return !(from->index == 1 && kind_of(d) == RNET_KIND_STATE_CHUNK && decode(d, &m) && m.chunk_offset >= 160000);
  };
  std::vector<Taken> got;
  run_until(ptrs(v), &got, [&] { return got.size() == 1; }, 5000);
  for (int r = 0; r < 20; r++) frame(ptrs(v), &got, false);
  uint32_t acked = 0, size = 0;
  ASSERT_EQ(rnet_session_state_progress(host, 2, &acked, &size), 1);
  EXPECT_EQ(acked, 160160u);
  ASSERT_EQ(rnet_session_state_progress(host, 1, &acked, &size), 1);
  EXPECT_EQ(acked, size);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sender, 0);
  EXPECT_EQ(rnet_session_state_pending_receivers(host), 0b100u);
  RNetSessionStats st;
  rnet_session_get_stats(host, &st);
  EXPECT_EQ(st.transfer_receivers, 0b110u);
  EXPECT_EQ(st.receivers_done, 0b010u);
  EXPECT_EQ(host->xfer.out.complete, 0u);
  EXPECT_EQ(rnet_session_state_drop_peer(host, 2), 1);
  EXPECT_EQ(host->xfer.out.complete, 1u);
  EXPECT_EQ(rnet_session_state_drop_peer(host, 2), 0);
}

// Chunks in any order, repeats and stale announcements, against a hand-driven host.
TEST_F(XferTest, ReceiverReassemblesOutOfOrderAndAnswersRepeats) {
  Raw host;
  auto guest = make_node(config(3, 1), &clock);
  ASSERT_EQ(rnet_session_start_lan(guest->s, "127.0.0.1:0", host.text().c_str()), 0);
  host.to = endpoint_of(guest->s);
  auto data = blob(3000, 3);
  uint32_t sum = rnet_checksum(data.data(), data.size());
  auto begin = [&](uint32_t id, uint32_t checksum, uint8_t seat = 0) {
    host.send([&](uint8_t *b, int c) {
      return rnet_proto_encode_state_begin(b, c, RNET_PROTO_MAGIC, kSid, seat, 2, 0, id, 3000, checksum);
    });
  };
  auto chunk = [&](uint32_t id, uint32_t off) {
    int len = int(std::min<size_t>(1120, data.size() - off));
    host.send([&](uint8_t *b, int c) {
      return rnet_proto_encode_state_chunk(b, c, RNET_PROTO_MAGIC, kSid, 0, id, off, data.data() + off, len);
    });
  };
  auto pump = [&] {
    rnet_session_pump(guest->s);
    clock.now_ms += 5;
    return acks_in(host.drain());
  };
  pump();
  host.drain();

  begin(7, sum, 2);  // another guest's seat may not send a state
  EXPECT_TRUE(pump().empty());
  EXPECT_EQ(rnet_session_state_inbound_mask(guest->s), 0u);

  begin(7, sum);
  auto a = pump();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].acked_bytes, 0u);
  EXPECT_EQ(rnet_session_state_inbound_mask(guest->s), 1u);
  EXPECT_EQ(guest->s->transfer_stall, 1u);
  RNetSessionStats st;
  chunk(7, 2240);
  pump();
  chunk(7, 1120);
  pump();
  rnet_session_get_stats(guest->s, &st);
  EXPECT_EQ(st.transfer_done, 0u);  // the gap at 0 holds the count
  EXPECT_EQ(rnet_session_state_take_ready(guest->s, nullptr, nullptr, nullptr, nullptr), 0);
  chunk(7, 0);
  a = pump();
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.back().acked_bytes, 3000u);  // jumps over every chunk held
  uint8_t op, ss;
  const uint8_t *d;
  uint32_t size;
  ASSERT_EQ(rnet_session_state_take_ready(guest->s, &op, &ss, &d, &size), 1);
  EXPECT_EQ(op, 2);
  EXPECT_EQ(size, 3000u);
  EXPECT_EQ(memcmp(d, data.data(), 3000), 0);
  rnet_session_state_finish(guest->s, 0);
  EXPECT_EQ(rnet_session_state_inbound_mask(guest->s), 0u);
  EXPECT_EQ(guest->s->transfer_stall, 0u);

  begin(7, sum);  // the sender missed the end: the full size
  a = pump();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].acked_bytes, 3000u);
  chunk(7, 0);
  a = pump();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].acked_bytes, 3000u);
  begin(6, sum);  // older: ignored
  EXPECT_TRUE(pump().empty());

  // A blob that fails its checksum is never acknowledged whole; its count falls back to 0.
  begin(8, sum ^ 1);
  a = pump();
  ASSERT_EQ(a.size(), 1u);
  for (uint32_t off : {0u, 1120u, 2240u}) chunk(8, off);
  a = pump();
  ASSERT_FALSE(a.empty());
  for (auto &m : a) EXPECT_LT(m.acked_bytes, 3000u);
  EXPECT_EQ(a.back().acked_bytes, 0u);
  EXPECT_EQ(guest->s->xfer.in[0].gapfree, 0u);
  EXPECT_EQ(guest->s->xfer.in[0].complete, 0u);
  // A chunk beyond the announced size is refused.
  host.send([&](uint8_t *b, int c) {
    return rnet_proto_encode_state_chunk(b, c, RNET_PROTO_MAGIC, kSid, 0, 8, 2900, data.data(), 200);
  });
  EXPECT_TRUE(pump().empty());
}

// A transfer announced from the host's address that never completes (a host
// gone quiet, or datagrams forged from its endpoint) holds the guest's match
// only until twenty seconds pass without a new chunk; then the slot goes and
// admission goes on. A chunk bringing new bytes restarts the wait; a repeated
// one does not. The same announcement afterwards starts afresh.
TEST_F(XferTest, StalledIncomingTransferIsDroppedAndTheMatchGoesOn) {
  Raw host;
  auto guest = make_node(config(2, 1), &clock);
  ASSERT_NO_FATAL_FAILURE(start_against(host, guest->s));
  auto data = blob(5000, 4);
  auto begin = [&] { announce(host, data, 9); };
  auto chunk = [&](uint32_t off) {
    host.send([&](uint8_t *b, int c) {
      return rnet_proto_encode_state_chunk(b, c, RNET_PROTO_MAGIC, kSid, 0, 9, off, data.data() + off, 1120);
    });
  };
  auto stall_code = [&] {
    rnet_session_try_admit(guest->s, rnet_session_sim_tick(guest->s));
    RNetSessionStats st;
    rnet_session_get_stats(guest->s, &st);
    return st.last_stall_code;
  };
  // Moves the clock in 1-second steps, pumping each time.
  auto wait_ms = [&](uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 1000) {
      clock.now_ms += 1000;
      rnet_session_pump(guest->s);
    }
  };
  begin();
  chunk(0);
  rnet_session_pump(guest->s);
  ASSERT_EQ(rnet_session_state_inbound_mask(guest->s), 1u);
  EXPECT_EQ(stall_code(), 2u);  // "state_xfer"

  wait_ms(15000);
  chunk(1120);  // new bytes: the wait starts again
  rnet_session_pump(guest->s);
  wait_ms(15000);
  chunk(1120);  // the same bytes again: no progress
  rnet_session_pump(guest->s);
  wait_ms(4000);
  EXPECT_EQ(rnet_session_state_inbound_mask(guest->s), 1u) << "19 s after the last new chunk";
  EXPECT_EQ(stall_code(), 2u);
  wait_ms(1000);
  EXPECT_EQ(rnet_session_state_inbound_mask(guest->s), 0u) << "20 s after the last new chunk";
  EXPECT_EQ(guest->s->transfer_stall, 0u);
  EXPECT_NE(stall_code(), 2u);
  RNetSessionStats st;
  rnet_session_get_stats(guest->s, &st);
  EXPECT_EQ(st.transfer_busy, 0u);

  begin();  // the sender is back with the same announcement
  rnet_session_pump(guest->s);
  EXPECT_EQ(rnet_session_state_inbound_mask(guest->s), 1u);
  for (uint32_t off : {0u, 1120u, 2240u, 3360u}) chunk(off);
  host.send([&](uint8_t *b, int c) {
    return rnet_proto_encode_state_chunk(b, c, RNET_PROTO_MAGIC, kSid, 0, 9, 4480, data.data() + 4480, 520);
  });
  rnet_session_pump(guest->s);
  const uint8_t *d = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(rnet_session_state_take_ready(guest->s, nullptr, nullptr, &d, &size), 1);
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(memcmp(d, data.data(), 5000), 0);
}

// Eight seats on the host's ICE hub, every frame of 16 ms: what one guest
// takes in per admitted tick stays a few datagrams per other seat. By hand,
// per seat and tick, at a delay of 3 with a resend window of 3 (a peer waits
// for a tick's confirmation 3 + 8 = 11 ticks after it): the confirmation
// formed, sent once; the one or two ticks a peer may be waiting for (11 or 12
// behind the sim tick, the seats stepping one after the other) again every
// 30 ms (every other frame), one a frame; the four behind those, which
// everyone passed, every 250 ms: about three, and one input bundle.
// (Re-sending every unpassed one each frame came to seven.)
TEST_F(XferTest, EightSeatHubIntakeGrowsWithTheSeatsNotTheirSquare) {
  auto v = ice_match(8);
  std::vector<Node *> nodes = ptrs(v);
  play(nodes, 100, 400, 16);  // settle
  uint64_t confirms = 0, inputs = 0;
  BusAgent *to_guest1 = g_bus.agents[0];  // the hub's agent for seat 1 sends what guest 1 takes in
  g_bus.tap = [&](BusAgent *from, std::vector<uint8_t> &d) {
    RNetProtoMsg m;
    if (from == to_guest1 && decode(d, &m)) {
      if (m.kind == RNET_KIND_INPUT_CONFIRM) confirms++;
      if (m.kind == RNET_KIND_INPUT) inputs++;
    }
    return true;
  };
  const size_t before = v[1]->log.size();
  for (int frame = 0; frame < 600; frame++) {
    for (Node *n : nodes) {
      rnet_session_pump(n->s);
      if (rnet_session_try_admit(n->s, rnet_session_sim_tick(n->s))) rnet_session_advance(n->s);
    }
    clock.now_ms += 16;
  }
  const double ticks = double(v[1]->log.size() - before);
  EXPECT_EQ(ticks, 600.0);  // one tick every frame
  EXPECT_LE(double(confirms) / ticks, 7 * 3.5) << confirms << " confirmations";
  EXPECT_LE(double(inputs) / ticks, 7 * 1.5) << inputs << " input bundles";
}

// An announcement that no chunk follows (a sender sends its first chunks
// with it, so it is forged, or its sender went at once) holds the guest only
// 3 s; the same announcement with a chunk afterwards starts afresh.
TEST_F(XferTest, AnAnnouncementNoChunkFollowsIsDroppedAfterThreeSeconds) {
  Raw host;
  auto guest = make_node(config(2, 1), &clock);
  ASSERT_NO_FATAL_FAILURE(start_against(host, guest->s));
  auto data = blob(5000, 4);
  auto begin = [&] { announce(host, data, 9); };
  begin();
  rnet_session_pump(guest->s);
  ASSERT_EQ(rnet_session_state_inbound_mask(guest->s), 1u);
  clock.now_ms += 2999;
  rnet_session_pump(guest->s);
  EXPECT_EQ(rnet_session_state_inbound_mask(guest->s), 1u) << "2,999 ms after the announcement";
  clock.now_ms += 1;
  rnet_session_pump(guest->s);
  EXPECT_EQ(rnet_session_state_inbound_mask(guest->s), 0u) << "3 s after the announcement";
  EXPECT_EQ(guest->s->transfer_stall, 0u);
  begin();
  host.send([&](uint8_t *b, int c) {
    return rnet_proto_encode_state_chunk(b, c, RNET_PROTO_MAGIC, kSid, 0, 9, 0, data.data(), 1120);
  });
  rnet_session_pump(guest->s);
  EXPECT_EQ(rnet_session_state_inbound_mask(guest->s), 1u);
  clock.now_ms += 3000;
  rnet_session_pump(guest->s);
  EXPECT_EQ(rnet_session_state_inbound_mask(guest->s), 1u) << "with a chunk it waits the 20 s";
}

// What the player reads of a single agent's path while it connects, fails
// and comes up; a failed path without a relay to fall back to is the end,
// with its reason.
TEST_F(XferTest, PathIsPendingWhileConnectingAndAFailedPathSaysWhy) {
  auto n = make_node(config(2, 1), &clock);
  RNetIceConfig ice{};
  ASSERT_EQ(rnet_session_start_ice(n->s, &ice), 0);
  BusAgent *agent = g_bus.agents.back();
  char why[160];
  struct Row {
    uint32_t state;
    const char *path;
    int cannot_connect;
  } rows[] = {{RNET_ICE_GATHERING, "pending", 0}, {RNET_ICE_CONNECTING, "pending", 0},
              {RNET_ICE_FAILED, "failed", 1},     {RNET_ICE_COMPLETED, "host", 0}};
  for (const Row &r : rows) {
    agent->state = r.state;
    rnet_session_pump(n->s);
    RNetSessionStats st;
    rnet_session_get_stats(n->s, &st);
    EXPECT_STREQ(st.path, r.path) << r.state;
    EXPECT_STREQ(st.relay, "") << r.state;  // no TURN server here
    EXPECT_EQ(rnet_session_connect_failure(n->s, why, sizeof why), r.cannot_connect) << r.state;
  }
  agent->state = RNET_ICE_FAILED;
  EXPECT_EQ(rnet_session_connect_failure(n->s, why, sizeof why), 1);
  EXPECT_STREQ(why, "no direct path to the peer, and no TURN relay is configured");

  // A path that never comes up ends the match by the never-heard rule too:
  // 90 s from creation with a 1 s time-out, while ICE is still connecting.
  auto waiting = make_node(config(2, 1), &clock);
  ASSERT_EQ(rnet_session_start_ice(waiting->s, &ice), 0);
  g_bus.agents.back()->state = RNET_ICE_CONNECTING;
  clock.now_ms += 90000;
  rnet_session_pump(waiting->s);
  EXPECT_EQ(rnet_session_state(waiting->s), 0u);
  EXPECT_FALSE(rnet_session_peer_disconnected(waiting->s, 1000));
  clock.now_ms += 1;
  EXPECT_TRUE(rnet_session_peer_disconnected(waiting->s, 1000));
}

// The reason a failed path gives names what was missing: this side's relay,
// the peer's, or both, or that the relay too failed to carry the checks.
TEST(NoPathReason, NamesTheRelayThatWasMissing) {
  struct Row {
    int has_turn;
    uint32_t relay, peer;
    int relay_only, off;
    const char *text;
  } rows[] = {
      {0, RNET_ICE_RELAY_NONE, RNET_ICE_PEER_RELAY_UNKNOWN, 0, 0,
       "no direct path to the peer, and no TURN relay is configured"},
      {0, RNET_ICE_RELAY_NONE, RNET_ICE_PEER_RELAY_NONE, 0, 0,
       "no direct path to the peer, and no TURN relay is configured"},
      {1, RNET_ICE_RELAY_FAILED, RNET_ICE_PEER_RELAY_UNKNOWN, 0, 0,
       "no direct path to the peer, and the TURN relay refused this session's credentials or did not answer"},
      {1, RNET_ICE_RELAY_FAILED, RNET_ICE_PEER_RELAY_NONE, 0, 0,
       "no direct path to the peer, and the TURN relay refused this session's credentials or did not answer"},
      {1, RNET_ICE_RELAY_FAILED, RNET_ICE_PEER_RELAY_OFFERED, 0, 0,
       "no path to the peer, directly or over its TURN relay; this side's relay refused this session's credentials "
       "or did not answer"},
      {1, RNET_ICE_RELAY_ALLOCATED, RNET_ICE_PEER_RELAY_NONE, 0, 0,
       "no path to the peer, directly or over this side's TURN relay; the peer has no relay of its own"},
      {1, RNET_ICE_RELAY_ALLOCATED, RNET_ICE_PEER_RELAY_OFFERED, 1, 0,
       "the connection checks failed over the TURN relay as well"},
      {1, RNET_ICE_RELAY_ALLOCATED, RNET_ICE_PEER_RELAY_UNKNOWN, 0, 1,
       "no direct path to the peer (the relay fallback is switched off)"},
  };
  for (const Row &r : rows)
    EXPECT_STREQ(rnet_ice_no_path_reason(r.has_turn, r.relay, r.peer, r.relay_only, r.off), r.text)
        << r.has_turn << " " << r.relay << " " << r.peer << " " << r.relay_only << " " << r.off;
}

// The host's side against a hand-driven guest: acknowledgements beyond the size, foreign ids, op rules.
TEST_F(XferTest, HostCompletesOnAnAcknowledgementBeyondTheLength) {
  Raw guest;
  auto host = make_node(config(2, 0), &clock);
  ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", guest.text().c_str()), 0);
  guest.to = endpoint_of(host->s);
  for (int i = 0; i < 5 && !rnet_session_is_running(host->s); i++) {
    guest.send([](uint8_t *b, int c) { return rnet_proto_encode_hello(b, c, RNET_PROTO_MAGIC, kSid, 1, 2, 3); });
    guest.send([](uint8_t *b, int c) { return rnet_proto_encode_ready(b, c, RNET_PROTO_MAGIC, kSid, 1); });
    rnet_session_pump(host->s);
    clock.now_ms += 10;
  }
  ASSERT_TRUE(rnet_session_is_running(host->s));
  auto data = blob(5000, 8);
  ASSERT_EQ(rnet_session_state_begin(host->s, 1, 0, data.data(), 5000), 0);
  uint32_t id = 0;
  for (auto &m : guest.drain())
    if (m.kind == RNET_KIND_STATE_BEGIN) id = m.transfer_id;
  ASSERT_NE(id, 0u);
  auto ack = [&](uint32_t tid, uint32_t bytes, uint8_t seat = 1) {
    guest.send([&](uint8_t *b, int c) {
      return rnet_proto_encode_state_ack(b, c, RNET_PROTO_MAGIC, kSid, seat, tid, bytes);
    });
    rnet_session_pump(host->s);
  };
  ack(id + 1, 5000);  // another transfer's
  EXPECT_EQ(host->s->xfer.out.complete, 0u);
  ack(id, 2000);
  ack(id, 1000);  // counts never fall
  uint32_t acked = 0, size = 0;
  ASSERT_EQ(rnet_session_state_progress(host->s, 1, &acked, &size), 1);
  EXPECT_EQ(acked, 2000u);
  ack(id, 0xFFFFFFF0u);
  ASSERT_EQ(rnet_session_state_progress(host->s, 1, &acked, &size), 1);
  EXPECT_EQ(acked, 5000u);
  EXPECT_EQ(host->s->xfer.out.complete, 1u);
  int sender = -1;
  ASSERT_EQ(rnet_session_state_take_ready_from(host->s, &sender, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(sender, 0);
  rnet_session_state_finish(host->s, 0);
  EXPECT_EQ(host->s->transfer_stall, 0u);

  // A guest may offer the host only op 5.
  auto offer = [&](uint8_t op, uint32_t tid) {
    guest.send([&](uint8_t *b, int c) {
      return rnet_proto_encode_state_begin(b, c, RNET_PROTO_MAGIC, kSid, 1, op, 0, tid, 100, 1234);
    });
    rnet_session_pump(host->s);
  };
  offer(0, 1);
  EXPECT_EQ(rnet_session_state_inbound_mask(host->s), 0u);
  offer(5, (1u << 30) + 1);
  EXPECT_EQ(rnet_session_state_inbound_mask(host->s), 0b10u);
  EXPECT_EQ(rnet_session_state_begin(host->s, 1, 0, data.data(), 5000), -1);  // the guest's blob is arriving
  rnet_session_state_finish_from(host->s, 1, 0);

  // A finished transfer not yet released gives way to the next one.
  ASSERT_EQ(rnet_session_state_begin(host->s, 1, 0, data.data(), 5000), 0);
  uint32_t id2 = host->s->xfer.out.id;
  EXPECT_EQ(id2, id + 1);
  EXPECT_EQ(rnet_session_state_begin(host->s, 1, 0, data.data(), 5000), -1);  // still running
  ack(id2, 5000);
  ASSERT_EQ(host->s->xfer.out.complete, 1u);
  ASSERT_EQ(rnet_session_state_begin(host->s, 2, 0, data.data(), 100), 0);
  EXPECT_EQ(host->s->xfer.out.id, id2 + 1);
  EXPECT_EQ(host->s->xfer.out.size, 100u);
}

// ---- probes (a host and two guests on a hub of stand-in agents) ----
struct ProbeCount {
  std::map<int, int> replies;  // from agent index
  int probes = 0, dones = 0;
  std::function<bool(BusAgent *, const RNetProtoMsg &)> drop;
};

void count_probes(ProbeCount *pc) {
  g_bus.tap = [pc](BusAgent *from, std::vector<uint8_t> &d) {
    RNetProtoMsg m;
    if (!decode(d, &m)) return true;
    if (m.kind == RNET_KIND_STATE_PROBE_REPLY) pc->replies[from->index]++;
    if (m.kind == RNET_KIND_STATE_PROBE) pc->probes++;
    if (m.kind == RNET_KIND_STATE_PROBE_DONE) pc->dones++;
    return !(pc->drop && pc->drop(from, m));
  };
}

TEST_F(XferTest, SizeZeroProbeIsAnsweredOnceWithoutDone) {
  auto v = ice_match(3);
  ProbeCount pc;
  count_probes(&pc);
  RNetSession *host = v[0]->s;
  ASSERT_EQ(rnet_session_state_probe(host, 0, 0, 0, 0xABCD), 0);
  EXPECT_EQ(host->transfer_stall, 0u);
  EXPECT_EQ(rnet_session_state_probe(host, 0, 0, 0, 0xABCD), -1);  // still waiting
  frame(ptrs(v), nullptr, false);
  for (int k = 1; k <= 2; k++) {
    uint8_t op = 9;
    uint32_t size = 1, digest = 0;
    ASSERT_EQ(rnet_session_state_probe_pending(v[size_t(k)]->s, &op, nullptr, &size, &digest), 1);
    EXPECT_EQ(op, 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(digest, 0xABCDu);
    EXPECT_EQ(v[size_t(k)]->s->transfer_stall, 0u);
    EXPECT_EQ(rnet_session_state_probe_reply(v[size_t(k)]->s, 1), 0);
    EXPECT_EQ(rnet_session_state_probe_reply(v[size_t(k)]->s, 1), -1);
  }
  for (int r = 0; r < 30; r++) {
    frame(ptrs(v), nullptr, false);
    clock.now_ms += 5;
  }
  int all = -1;
  ASSERT_EQ(rnet_session_state_probe_take_reply(host, &all), 1);
  EXPECT_EQ(all, 1);
  int match = -1;
  EXPECT_EQ(rnet_session_state_probe_take_reply_from(host, 2, &match), 1);
  EXPECT_EQ(match, 1);
  rnet_session_state_probe_finish(host);
  for (int r = 0; r < 30; r++) {
    frame(ptrs(v), nullptr, false);
    clock.now_ms += 5;
  }
  EXPECT_EQ(pc.replies[2], 1);  // guest 1's agent
  EXPECT_EQ(pc.replies[3], 1);  // guest 2's agent
  EXPECT_EQ(pc.dones, 0);
  EXPECT_EQ(rnet_session_state_busy(host), 0);
  EXPECT_EQ(rnet_session_state_busy(v[1]->s), 0);
}

TEST_F(XferTest, MismatchKeepsTheStallAndEveryAnswerRepeatsUntilTheStateArrives) {
  auto v = ice_match(3);
  ProbeCount pc;
  count_probes(&pc);
  RNetSession *host = v[0]->s, *g1 = v[1]->s, *g2 = v[2]->s;
  auto state = blob(70000, 6);
  uint32_t digest = rnet_checksum(state.data(), state.size());
  ASSERT_EQ(rnet_session_state_probe(host, 6, 0, 70000, digest), 0);
  EXPECT_EQ(host->transfer_stall, 1u);
  frame(ptrs(v), nullptr, false);
  ASSERT_EQ(rnet_session_state_probe_reply(g1, 1), 0);
  ASSERT_EQ(rnet_session_state_probe_reply(g2, 0), 0);
  for (int r = 0; r < 40; r++) {  // 200 ms
    frame(ptrs(v), nullptr, false);
    clock.now_ms += 5;
  }
  int all = -1;
  ASSERT_EQ(rnet_session_state_probe_take_reply(host, &all), 1);
  EXPECT_EQ(all, 0);
  EXPECT_EQ(g2->transfer_stall, 1u);  // waits for the state
  EXPECT_EQ(rnet_session_try_admit(g2, rnet_session_sim_tick(g2)), 0);
  RNetSessionStats st;
  rnet_session_get_stats(g2, &st);
  EXPECT_EQ(st.last_stall_code, 2u);
  EXPECT_GE(pc.replies[2], 4);  // the match is repeated every 50 ms
  EXPECT_GE(pc.replies[3], 4);  // and so is the mismatch, which still waits
  rnet_session_state_probe_finish(host);
  EXPECT_EQ(pc.dones, 0);
  std::vector<Taken> got;
  ASSERT_EQ(rnet_session_state_begin(host, 6, 0, state.data(), 70000), 0);
  run_until(ptrs(v), &got, [&] { return got.size() == 2 && !host->xfer.out.active; }, 5000);
  ASSERT_EQ(got.size(), 2u);
  for (auto *s : {host, g1, g2}) {
    EXPECT_EQ(s->transfer_stall, 0u);
    EXPECT_EQ(rnet_session_state_busy(s), 0);
  }
  const int before1 = pc.replies[2], before2 = pc.replies[3];
  for (int r = 0; r < 40; r++) {
    frame(ptrs(v), nullptr, false);
    clock.now_ms += 5;
  }
  EXPECT_EQ(pc.replies[2], before1);  // the transfer ended the repeats
  EXPECT_EQ(pc.replies[3], before2);
}

TEST_F(XferTest, DoneEndsTheRepeatsAndIsSentAgainToAGuestThatMissedIt) {
  auto v = ice_match(3);
  ProbeCount pc;
  int dropped = 0;
  pc.drop = [&](BusAgent *from, const RNetProtoMsg &m) {
    // The first DONE toward guest 2 (the host's agent 1) is lost.
    return m.kind == RNET_KIND_STATE_PROBE_DONE && from->index == 1 && dropped++ == 0;
  };
  count_probes(&pc);
  RNetSession *host = v[0]->s, *g1 = v[1]->s, *g2 = v[2]->s;
  ASSERT_EQ(rnet_session_state_probe(host, 6, 0, 4096, 0x1234), 0);
  frame(ptrs(v), nullptr, false);
  ASSERT_EQ(rnet_session_state_probe_reply(g1, 1), 0);
  ASSERT_EQ(rnet_session_state_probe_reply(g2, 1), 0);
  for (int r = 0; r < 10; r++) {
    frame(ptrs(v), nullptr, false);
    clock.now_ms += 5;
  }
  int all = -1;
  ASSERT_EQ(rnet_session_state_probe_take_reply(host, &all), 1);
  EXPECT_EQ(all, 1);
  rnet_session_state_probe_finish(host);
  EXPECT_EQ(host->transfer_stall, 0u);
  for (int r = 0; r < 40; r++) {
    frame(ptrs(v), nullptr, false);
    clock.now_ms += 5;
  }
  EXPECT_GE(pc.dones, 3);  // to each guest, then again once guest 2 repeats its match
  for (auto *s : {g1, g2}) {
    EXPECT_EQ(s->xfer.probe.active, 0u);
    EXPECT_EQ(s->transfer_stall, 0u);
  }
  int r2 = pc.replies[3];
  for (int r = 0; r < 40; r++) {
    frame(ptrs(v), nullptr, false);
    clock.now_ms += 5;
  }
  EXPECT_EQ(pc.replies[3], r2);
}

// The host application's part in a probe: once every guest answered, the
// probe is finished (and, when one did not match, the state sent).
void host_takes_answers(RNetSession *host, const std::vector<uint8_t> &state, int op) {
  int all = -1;
  if (!rnet_session_state_probe_take_reply(host, &all)) return;
  rnet_session_state_probe_finish(host);
  if (!all) rnet_session_state_begin(host, op, 0, state.data(), uint32_t(state.size()));
}

// The host sends its probe again every 8 ms until it hears the answer, and
// a link that reorders can hand the guest one of those copies after the
// probe's DONE: to the guest a new probe, which it answers from a state that
// has moved on since (a game writes its battery RAM every frame). The host
// finished that probe long ago and sends no state: the guest must not hold
// its ticks and its inputs for one.
TEST_F(XferTest, AProbeCopyArrivingAfterItsDoneDoesNotHoldTheGuest) {
  struct Case {
    const char *name;
    int late_answer;        // the guest's answer to the late copy
    bool late_reply_lost;   // the first reply to it is lost on the way
  };
  const Case cases[] = {{"the copy answered as matching", 1, false},
                        {"the copy answered as not matching", 0, false},
                        {"the copy answered as not matching, that answer lost", 0, true}};
  const auto state = blob(2048, 3);
  const uint32_t digest = rnet_checksum(state.data(), state.size());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bus_reset();
    auto v = ice_match(2);
    RNetSession *host = v[0]->s, *guest = v[1]->s;
    std::vector<std::vector<uint8_t>> held;  // probe copies toward the guest, kept back
    bool keep = true, late = false;
    int probes = 0, lose = c.late_reply_lost ? 1 : 0;
    g_bus.tap = [&](BusAgent *from, std::vector<uint8_t> &d) {
      if (from->index == 0 && kind_of(d) == RNET_KIND_STATE_PROBE && keep && probes++ > 0) {
        held.push_back(d);  // the first goes through
        return false;
      }
      if (from->index == 1 && kind_of(d) == RNET_KIND_STATE_PROBE_REPLY && late && lose > 0) {
        lose--;
        return false;
      }
      return true;
    };
    ASSERT_EQ(rnet_session_state_probe(host, 2, 0, 2048, digest), 0);
    clock.now_ms += 8;
    rnet_session_pump(host);  // a copy, before the answer is in
    ASSERT_EQ(held.size(), 1u);
    keep = false;
    rnet_session_pump(guest);
    ASSERT_EQ(rnet_session_state_probe_pending(guest, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(rnet_session_state_probe_reply(guest, 1), 0);
    for (int r = 0; r < 20; r++) {
      frame(ptrs(v), nullptr, false);
      host_takes_answers(host, state, 2);
      clock.now_ms += 5;
    }
    ASSERT_EQ(guest->xfer.probe.active, 0u);  // DONE ended it
    ASSERT_EQ(guest->transfer_stall, 0u);
    g_bus.agents[1]->inbox.push_back(held[0]);  // the copy comes now
    late = true;
    rnet_session_pump(guest);
    ASSERT_EQ(rnet_session_state_probe_pending(guest, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(rnet_session_state_probe_reply(guest, c.late_answer), 0);
    for (int r = 0; r < 60; r++) {  // 300 ms
      frame(ptrs(v), nullptr, true);
      host_takes_answers(host, state, 2);
      clock.now_ms += 5;
    }
    EXPECT_EQ(guest->transfer_stall, 0u);
    EXPECT_EQ(guest->xfer.probe.active, 0u);
    EXPECT_EQ(rnet_session_state_busy(guest), 0);
    EXPECT_EQ(rnet_session_state_inbound_mask(guest), 0u);  // and no state was sent for it
    EXPECT_EQ(rnet_session_state_busy(host), 0);
    EXPECT_EQ(host->transfer_stall, 0u);
    g_bus.tap = nullptr;
  }
}

// The same over a link that delays each datagram by 20 to 60 ms and loses
// one in twenty, under fixed seeds: whatever each side misses, every probe
// ends and neither side is left holding its ticks.
TEST_F(XferTest, EveryProbeEndsOverALinkThatDelaysReordersAndLoses) {
  const auto state = blob(2048, 5);
  const uint32_t digest = rnet_checksum(state.data(), state.size());
  int late_copies = 0;
  for (uint32_t seed = 1; seed <= 40; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    bus_reset();
    auto v = ice_match(2);
    RNetSession *host = v[0]->s, *guest = v[1]->s;
    struct InFlight {
      uint64_t due;
      uint32_t order;
      BusAgent *to;
      std::vector<uint8_t> d;
    };
    std::vector<InFlight> wire;
    uint32_t x = seed * 2654435761u | 1u, order = 0;
    auto next = [&] {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return x;
    };
    bool done_reached = false, late = false;
    g_bus.tap = [&](BusAgent *from, std::vector<uint8_t> &d) {
      if (next() % 100 < 5) return false;
      wire.push_back({clock.now_ms + 20 + next() % 41, order++, from->peer, d});
      return false;
    };
    auto deliver = [&] {
      std::stable_sort(wire.begin(), wire.end(), [](const InFlight &a, const InFlight &b) { return a.due < b.due; });
      size_t n = 0;
      while (n < wire.size() && wire[n].due <= clock.now_ms) {
        if (wire[n].to) {
          const int k = kind_of(wire[n].d);
          if (wire[n].to->index == 1 && k == RNET_KIND_STATE_PROBE_DONE) done_reached = true;
          if (wire[n].to->index == 1 && k == RNET_KIND_STATE_PROBE && done_reached) late = true;
          wire[n].to->inbox.push_back(wire[n].d);
        }
        n++;
      }
      wire.erase(wire.begin(), wire.begin() + long(n));
    };
    int answers = 0;
    ASSERT_EQ(rnet_session_state_probe(host, 2, 0, 2048, digest), 0);
    for (int ms = 0; ms < 3000; ms++) {
      deliver();
      frame(ptrs(v), nullptr, true);
      host_takes_answers(host, state, 2);
      // The guest's battery RAM equals the host's until its game runs on.
      if (rnet_session_state_probe_pending(guest, nullptr, nullptr, nullptr, nullptr))
        rnet_session_state_probe_reply(guest, answers++ == 0 ? 1 : 0);
      clock.now_ms += 1;
    }
    late_copies += late ? 1 : 0;
    EXPECT_EQ(guest->transfer_stall, 0u);
    EXPECT_EQ(rnet_session_state_busy(guest), 0);
    EXPECT_EQ(host->transfer_stall, 0u);
    EXPECT_EQ(rnet_session_state_busy(host), 0);
    g_bus.tap = nullptr;
  }
  EXPECT_GT(late_copies, 0);  // the seeds hold the case above
}

TEST_F(XferTest, ProbesAndStatesComeOnlyFromTheRollbackPeerSeatOnceItIsSet) {
  auto v = ice_match(3);
  RNetSession *host = v[0]->s;
  rnet_session_set_rb_peer_slot(host, 2);
  auto data = blob(1000, 2);
  ASSERT_EQ(rnet_session_state_begin(host, 0, 0, data.data(), 1000), 0);
  EXPECT_EQ(host->xfer.out.receivers, 0b100u);
  rnet_session_state_finish_from(host, 0, 0);
  rnet_session_set_rb_peer_slot(v[1]->s, 2);  // guest 1 now listens to seat 2 only
  rnet_session_set_rb_peer_slot(host, -1);
  ASSERT_EQ(rnet_session_state_begin(host, 0, 0, data.data(), 1000), 0);
  std::vector<Taken> got;
  run_until(ptrs(v), &got, [&] { return rnet_session_state_pending_receivers(host) == 0b010u; }, 500);
  EXPECT_EQ(rnet_session_state_pending_receivers(host), 0b010u);
  EXPECT_EQ(rnet_session_state_inbound_mask(v[1]->s), 0u);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, data);
}

}  // namespace

namespace {

// A window that arrives in one burst is acknowledged within a few frames, not
// after the sender's 40 ms loss time-out sends it again.
TEST_F(XferTest, LanBurstIsAcknowledgedWithoutWaitingForTheLossTimeOut) {
  auto v = lan_pair();
  auto data = blob(332800, 12);
  std::vector<Taken> got;
  testing::internal::CaptureStderr();
  ASSERT_EQ(rnet_session_state_begin(v[0]->s, 0, 0, data.data(), uint32_t(data.size())), 0);
  uint64_t start = clock.now_ms;
  run_until(ptrs(v), &got, [&] { return got.size() == 1 && !v[0]->s->xfer.out.active; }, 100, 4);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].data == data);
  EXPECT_LT(clock.now_ms - start, 40u);
  EXPECT_NE(log.find("complete, 332800 bytes in"), std::string::npos);
}

}  // namespace

namespace {

// Both sides starting at once: the host's incoming transfer wins over the guest's own; a
// release with nothing complete lets go of every record; stats follow the records.
TEST_F(XferTest, SimultaneousStartsAndReleasesWithoutACompleteRecord) {
  Raw host;
  auto guest = make_node(config(2, 1), &clock);
  ASSERT_EQ(rnet_session_start_lan(guest->s, "127.0.0.1:0", host.text().c_str()), 0);
  host.to = endpoint_of(guest->s);
  host.send([](uint8_t *b, int c) { return rnet_proto_encode_hello(b, c, RNET_PROTO_MAGIC, kSid, 0, 2, 3); });
  host.send([](uint8_t *b, int c) { return rnet_proto_encode_start(b, c, RNET_PROTO_MAGIC, kSid, 0); });
  rnet_session_pump(guest->s);
  ASSERT_TRUE(rnet_session_is_running(guest->s));
  auto mine = blob(5000, 1), theirs = blob(4000, 2);
  ASSERT_EQ(rnet_session_state_begin(guest->s, 5, 1, mine.data(), 5000), 0);
  RNetSessionStats st;
  rnet_session_get_stats(guest->s, &st);
  EXPECT_EQ(st.transfer_busy, 1u);
  EXPECT_EQ(st.transfer_sending, 1u);
  EXPECT_EQ(st.transfer_op, 5);
  EXPECT_EQ(st.transfer_size, 5000u);
  EXPECT_EQ(st.transfer_receivers, 1u);
  host.send([&](uint8_t *b, int c) {
    return rnet_proto_encode_state_begin(b, c, RNET_PROTO_MAGIC, kSid, 0, 0, 0, 1, 4000,
                                         rnet_checksum(theirs.data(), 4000));
  });
  host.send([&](uint8_t *b, int c) {
    return rnet_proto_encode_state_chunk(b, c, RNET_PROTO_MAGIC, kSid, 0, 1, 0, theirs.data(), 1120);
  });
  rnet_session_pump(guest->s);
  EXPECT_EQ(guest->s->xfer.out.active, 0u);  // cancelled: the host's state wins
  rnet_session_get_stats(guest->s, &st);
  EXPECT_EQ(st.transfer_sending, 0u);
  EXPECT_EQ(st.transfer_op, 0);
  EXPECT_EQ(st.transfer_size, 4000u);
  EXPECT_EQ(st.transfer_done, 1120u);
  EXPECT_EQ(st.inbound_mask, 1u);
  EXPECT_EQ(rnet_session_state_busy(guest->s), 1);
  EXPECT_EQ(rnet_session_try_admit(guest->s, 0), 0);
  // Nothing complete: finish lets go of every record and the stall ends.
  rnet_session_state_finish(guest->s, 0);
  EXPECT_EQ(rnet_session_state_inbound_mask(guest->s), 0u);
  EXPECT_EQ(guest->s->transfer_stall, 0u);
  EXPECT_EQ(guest->s->xfer.last[0].taken, 0u);  // never complete, so never taken
  rnet_session_get_stats(guest->s, &st);
  EXPECT_EQ(st.transfer_busy, 0u);
  // finish_from names a sender; with resync the epoch moves on.
  ASSERT_EQ(rnet_session_state_begin(guest->s, 5, 1, mine.data(), 5000), 0);
  uint16_t epoch = rnet_session_epoch(guest->s);
  rnet_session_state_finish_from(guest->s, 0, 0);  // seat 0's slot: nothing there
  EXPECT_EQ(guest->s->xfer.out.active, 1u);
  rnet_session_state_finish_from(guest->s, 1, 1);  // the own seat: the outgoing transfer
  EXPECT_EQ(guest->s->xfer.out.active, 0u);
  EXPECT_EQ(rnet_session_epoch(guest->s), uint16_t(epoch + 1));
  EXPECT_EQ(guest->s->transfer_stall, 0u);
}

}  // namespace
