// Host-authority input and the ICE start paths (over stand-in agents).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "net/transport/ice_agent_seam.h"
#include "net/transport/session.h"
#include "net/transport/wire_protocol.h"
#include "tests/net/transport/session_support.h"

using namespace session_test;

namespace {

// Goes into every datagram the tests encode by hand, so that the host under test takes them as
// part of its own session.
const uint32_t kSid = test_session_id();

// A bare loopback UDP socket that plays a guest without a session behind it, so a test decides
// exactly which datagrams the host gets and when. The destructor closes the socket, and the test
// that needs a varying number of guests keeps each one behind a unique_ptr.
struct Raw {
  RNetSocket s = RNET_OS_INVALID_SOCKET;
  RNetEndpoint ep{};
  Raw() {
    s = rnet_os_socket_create_dgram();
    // Port 0 lets the system choose a free port, so the endpoint can be read back only after the
    // bind.
    RNetEndpoint lo = rnet_os_endpoint_make(0x7F000001, 0);
    rnet_os_bind(s, &lo);
    rnet_os_set_nonblocking(s);
    rnet_os_local_endpoint(s, &ep);
  }
  ~Raw() { rnet_os_socket_destroy(&s); }
  void send(const uint8_t *d, int n, const RNetEndpoint &to) const { rnet_os_sendto(s, d, size_t(n), &to); }
};

RNetEndpoint endpoint_of(const RNetSession *s) {
  RNetEndpoint ep{};
  rnet_session_local_endpoint(s, &ep);
  return rnet_os_endpoint_make(0x7F000001, rnet_os_endpoint_port(&ep));
}

// Runs each test on a hand-moved clock starting at 1000 ms. The clock is a member and is installed
// by address, so TearDown has to uninstall it before the fixture goes away. Nodes local to a test
// body are destroyed before TearDown runs, so their agents are still released through the
// installed operations.
struct Base : ::testing::Test {
  RNetManualClock clock{1000, 0};
  void SetUp() override {
    rnet_os_clock_install_manual(&clock);
    // Sessions share state across the process; without this reset a test could depend on the ones
    // run before it.
    rnet_session_reset_process_state();
  }
  void TearDown() override {
    rnet_os_clock_reset();
    rnet_ice_ops_install(nullptr);
  }
};

using HostAuthority = Base;

RNetSessionConfig ha_config(int seats, int local) {
  RNetSessionConfig c = config(seats, local, 2);
  c.host_authority = 1;
  return c;
}

// Sends seat `seat`'s samples (one byte value per tick, 4 bytes long) to the host.
void send_inputs(const Raw &from, const RNetEndpoint &host, uint8_t seat,
                 std::vector<std::pair<uint32_t, uint8_t>> ticks) {
  std::vector<RNetInputSample> v;
  for (auto [t, b] : ticks) {
    RNetInputSample smp{};
    smp.tick = t;
    smp.length = 4;
    memset(smp.bytes, b, 4);
    v.push_back(smp);
  }
  // All slots carry the same all-ones value, so these datagrams differ only in their input
  // samples. The stalled-guest test below puts a real row number in slot 0.
  uint32_t acks[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  uint8_t buf[1200];
  int n = rnet_proto_encode_input_acks(buf, sizeof buf, RNET_PROTO_MAGIC, kSid, seat, 0, 0xFFFFFFFFu, v.data(),
                                       int(v.size()), acks, 3);
  // A fatal assertion ends only this helper, not the calling test, which would go on with nothing
  // sent.
  ASSERT_GT(n, 0);
  from.send(buf, n, host);
}

// A published row's seat k: its length and first byte.
std::pair<int, int> seat_of(const Published &p, int k) {
  // A published row is one block per seat: a length byte, then that many bytes. Earlier blocks
  // have to be walked to find seat k; with 4 bytes per seat, seat 1 starts at offset 5 and seat 2
  // at 10. The casts keep a length above 127 from turning negative where char is signed.
  size_t off = 0;
  for (int i = 0; i < k; i++) off += 1 + uint8_t(p.row[off]);
  int len = uint8_t(p.row[off]);
  // An empty seat gives -1, which no real byte value can equal.
  return {len, len ? uint8_t(p.row[off + 1]) : -1};
}

// One real host session plays against two raw sockets. The rows it publishes show how it queues
// guest changes, when it gives up on playing each of them, and how it picks the common length L
// for all seats of a tick.
TEST_F(HostAuthority, HostComposesRowsAndPlaysEveryGuestChange) {
  auto host = make_node(ha_config(3, 0), &clock);
  ASSERT_EQ(rnet_session_start_lan_hub(host->s, "127.0.0.1:0"), 0);
  RNetEndpoint h = endpoint_of(host->s);
  Raw g1, g2;
  uint8_t buf[64];
  for (uint8_t seat : {1, 2}) {
    int n = rnet_proto_encode_ready(buf, sizeof buf, RNET_PROTO_MAGIC, kSid, seat);
    (seat == 1 ? g1 : g2).send(buf, n, h);
  }
  // The host handles both ready messages in this pump; it runs only once every guest seat has
  // reported.
  rnet_session_pump(host->s);
  ASSERT_TRUE(rnet_session_is_running(host->s));
  std::vector<std::pair<uint32_t, uint8_t>> base;
  for (uint32_t t = 0; t <= 10; t++) base.push_back({t, 'A'});
  send_inputs(g1, h, 1, base);
  send_inputs(g2, h, 2, base);
  rnet_session_pump(host->s);
  ASSERT_EQ(rnet_session_try_admit(host->s, 0), 1);  // holds tick 10's input for both
  rnet_session_advance(host->s);
  // Seat 1: changes at 12 and 13 are each played. Seat 2: 12, 13, 15, 16 are
  // three changes beyond the first, so the host jumps to 16 and counts a skip.
  send_inputs(g1, h, 1, {{12, 'B'}, {13, 'C'}});
  send_inputs(g2, h, 2, {{12, 'B'}, {13, 'C'}, {15, 'D'}, {16, 'E'}});
  rnet_session_pump(host->s);
  // Three more rows are played with no new guest input, so the changes already received have to be
  // spread over ticks. Seat 1 shows B, then C, and then keeps C because nothing newer came.
  for (uint32_t k = 1; k <= 3; k++) {
    ASSERT_EQ(rnet_session_try_admit(host->s, k), 1);
    rnet_session_advance(host->s);
  }
  ASSERT_EQ(host->log.size(), 4u);
  EXPECT_EQ(seat_of(host->log[0], 1).second, 'A');
  EXPECT_EQ(seat_of(host->log[1], 1).second, 'B');
  EXPECT_EQ(seat_of(host->log[2], 1).second, 'C');
  EXPECT_EQ(seat_of(host->log[3], 1).second, 'C');
  EXPECT_EQ(seat_of(host->log[0], 2).second, 'A');
  // Seat 2 goes from A straight to E: B, C and D never appear in a row. The whole jump counts as
  // one skip in the statistics, not as one per lost change.
  EXPECT_EQ(seat_of(host->log[1], 2).second, 'E');
  EXPECT_EQ(seat_of(host->log[2], 2).second, 'E');
  RNetSessionStats st;
  rnet_session_get_stats(host->s, &st);
  EXPECT_EQ(st.change_skips, 1u);
  EXPECT_EQ(st.host_authority, 1u);

  // L per tick: a 4-byte host sample gives 4 (12 <= 31); 11 bytes give 31 / 3 = 10; empty gives 10 too.
  struct LCase {
    // L is the host's own sample length as long as three seats of it fit in 31 bytes: 3 * 4 = 12
    // fits, 3 * 11 = 33 does not and falls back to 31 / 3 = 10. An empty host sample gives no
    // length to go by and takes the same 10.
    int host_len, L;
  } cases[] = {{4, 4}, {11, 10}, {0, 10}};
  for (const auto &c : cases) {
    host->sample_len = c.host_len;
    // The tick is asked from the session because earlier parts of the test have already moved it
    // on.
    uint32_t k = rnet_session_sim_tick(host->s);
    ASSERT_EQ(rnet_session_try_admit(host->s, k), 1);
    rnet_session_advance(host->s);
    const Published &p = host->log.back();
    // Every seat gets length L, whatever its guest sent; the guests' samples here are all 4 bytes
    // long.
    for (int seat = 0; seat < 3; seat++) EXPECT_EQ(seat_of(p, seat).first, c.L) << c.host_len << " seat " << seat;
    RNetInputSample comp;
    ASSERT_EQ(rnet_session_peek_input(host->s, 0, k, &comp), 1);
    // The stored composite differs from the published row: it has one leading byte with L and then
    // three blocks of L bytes, so 13 bytes for L = 4 and 31 for L = 10. The published row has a
    // length byte before each seat.
    EXPECT_EQ(comp.length, 3 * c.L + 1);
    EXPECT_EQ(comp.bytes[0], c.L);
  }
  // The guests' 4 bytes are followed by zeros when L is 10.
  const Published &p = host->log.back();
  // Skips seat 0's block, which leaves off at seat 1's length byte; the comparison starts one byte
  // later. The expected string needs its explicit length of 10 because it contains zero bytes.
  size_t off = 1 + uint8_t(p.row[0]);
  EXPECT_EQ(p.row.substr(off + 1, 10), std::string("CCCC\0\0\0\0\0\0", 10));
}

// The same mode with real sessions on all three seats. Guests do not build rows of their own, so
// each log has to equal the host's entry for entry.
TEST_F(HostAuthority, RealGuestsPublishTheHostRows) {
  std::vector<std::unique_ptr<Node>> nodes;
  nodes.push_back(make_node(ha_config(3, 0), &clock));
  ASSERT_EQ(rnet_session_start_lan_hub(nodes[0]->s, "127.0.0.1:0"), 0);
  for (int k = 1; k < 3; k++) {
    nodes.push_back(make_node(ha_config(3, k), &clock));
    ASSERT_EQ(rnet_session_start_lan(nodes.back()->s, "127.0.0.1:0", endpoint_text(nodes[0]->s).c_str()), 0);
  }
  std::vector<Node *> all{nodes[0].get(), nodes[1].get(), nodes[2].get()};
  pump_rounds(all, 40);
  ASSERT_TRUE(all_running(all));
  play(all, 300, 20000);
  for (auto &n : nodes) {
    ASSERT_EQ(n->log.size(), 300u);
    EXPECT_EQ(n->log, nodes[0]->log);
  }
  // Guests' inputs reach the rows.
  bool saw_guest = false;
  // Equal logs would also result if the host left the guests out of every row, so at least one row
  // must carry bytes from seat 1.
  for (const auto &p : nodes[0]->log) saw_guest = saw_guest || seat_of(p, 1).first > 0;
  EXPECT_TRUE(saw_guest);
}

// A guest that stops acknowledging the host's rows (its link cut, its program
// stalled) holds the host once it is more than a hiccup behind, and before the
// ring's 128 rows are spent on ticks it has not seen: when its packets return
// the rows it needs are still there, and the host goes on from where it held.
TEST_F(HostAuthority, TheHostHoldsForAGuestThatStoppedAcknowledgingAndGoesOnWhenItReturns) {
  // The two sizes use different input messages: with two seats a single acknowledgement, from
  // three seats on an array with one per seat. The hold has to work with both.
  for (int seats : {2, 3}) {
    SCOPED_TRACE(seats);
    auto host = make_node(ha_config(seats, 0), &clock);
    ASSERT_EQ(rnet_session_start_lan_hub(host->s, "127.0.0.1:0"), 0);
    const RNetEndpoint h = endpoint_of(host->s);
    std::vector<std::unique_ptr<Raw>> guests;
    uint8_t buf[1200];
    for (int seat = 1; seat < seats; seat++) {
      guests.push_back(std::make_unique<Raw>());
      int n = rnet_proto_encode_ready(buf, sizeof buf, RNET_PROTO_MAGIC, kSid, uint8_t(seat));
      guests.back()->send(buf, n, h);
    }
    rnet_session_pump(host->s);
    ASSERT_TRUE(rnet_session_is_running(host->s));
    // Every guest acknowledges the host's rows through `ack`.
    auto acknowledge = [&](uint32_t ack) {
      for (int seat = 1; seat < seats; seat++) {
        // The sample is the same zeroed tick 0 each time, so the acknowledgement is the only news
        // the host gets from these datagrams.
        RNetInputSample smp{};
        smp.tick = 0;
        smp.length = 4;
        // Slot 0 belongs to the host's seat, the one whose rows are being acknowledged.
        uint32_t acks[3] = {ack, 0xFFFFFFFFu, 0xFFFFFFFFu};
        int n = seats >= 3 ? rnet_proto_encode_input_acks(buf, sizeof buf, RNET_PROTO_MAGIC, kSid, uint8_t(seat), 0,
                                                          0xFFFFFFFFu, &smp, 1, acks, 3)
                           : rnet_proto_encode_input(buf, sizeof buf, RNET_PROTO_MAGIC, kSid, uint8_t(seat), 0,
                                                     ack, &smp, 1);
        ASSERT_GT(n, 0);
        guests[size_t(seat - 1)]->send(buf, n, h);
      }
      rnet_session_pump(host->s);
    };
    // Plays ticks until the host refuses one or reaches `limit`; the first tick not played.
    auto play_until_held = [&](uint32_t limit) {
      // Starting from the session's current tick lets the helper be called again after a hold. It
      // neither pumps nor moves the clock, so a refusal comes from the count of unacknowledged
      // ticks, not from elapsed time.
      uint32_t k = rnet_session_sim_tick(host->s);
      for (; k < limit && rnet_session_try_admit(host->s, k) == 1; k++) rnet_session_advance(host->s);
      return k;
    };
    acknowledge(10);
    // From row 10 the guest goes silent: 1.5 s of ticks (90) are a hiccup the
    // host plays through, and the host holds before the row after 10 leaves
    // its ring of 128 (by tick 11 + 128).
    const uint32_t held = play_until_held(400);
    EXPECT_GT(held, 10u + 90u);
    EXPECT_LT(held, 11u + 128u);
    RNetSessionStats st;
    rnet_session_get_stats(host->s, &st);
    EXPECT_EQ(st.last_stall_code, 6u);  // waiting for a remote seat
    RNetInputSample row;
    // Row 11 is the first one the guests have not acknowledged; if the ring had overwritten it,
    // they could never catch up.
    EXPECT_EQ(rnet_session_peek_input(host->s, 0, 11, &row), 1);  // still there to resend
    // A second later it is still held; then the guest's acknowledgements come again.
    clock.now_ms += 1000;
    // Time alone does not end the hold: the very first admission is refused again, so the same
    // tick comes back.
    EXPECT_EQ(play_until_held(400), held);
    // held is the first tick not played, so held - 1 is the newest row that exists to be
    // acknowledged.
    acknowledge(held - 1);
    EXPECT_GT(play_until_held(held + 60), held + 59) << "goes on from where it held";
  }
}

// ---- stand-in ICE agents ----
struct FakeAgent {
  uint32_t state = RNET_ICE_IDLE;
  RNetIceEmitFn emit = nullptr;
  void *emit_user = nullptr;
  FakeAgent *peer = nullptr;
  std::deque<std::vector<uint8_t>> inbox;
  bool frozen = false, has_turn = false, force_relay = false, fallback_done = false, only_private = false;
  int restarts = 0, gathers = 0;
  std::vector<RNetIceSignal> pushed;
  RNetIceConfig config{};
};
// Keeps agents in creation order, which is how the tests tell which session or seat each belongs
// to. It does not own them: fake_destroy deletes the agent and blanks its slot, so the other
// indexes stay valid.
std::vector<FakeAgent *> g_agents;

FakeAgent *fa(RNetIceAgent *a) { return reinterpret_cast<FakeAgent *>(a); }
RNetIceAgent *fake_create(const RNetIceConfig *c, RNetIceEmitFn emit, void *user) {
  auto *a = new FakeAgent;
  a->config = *c;
  a->emit = emit;
  a->emit_user = user;
  g_agents.push_back(a);
  return reinterpret_cast<RNetIceAgent *>(a);
}
void fake_destroy(RNetIceAgent *a) {
  for (auto &p : g_agents)
    if (p == fa(a)) p = nullptr;
  // A surviving peer must not keep a pointer to the deleted agent. With peer null its sends return
  // -1 instead of writing into freed memory.
  for (auto *p : g_agents)
    if (p && p->peer == fa(a)) p->peer = nullptr;
  delete fa(a);
}
int fake_gather(RNetIceAgent *a) {
  fa(a)->gathers++;
  fa(a)->state = RNET_ICE_GATHERING;
  return 0;
}
void fake_poll(RNetIceAgent *a) {
  FakeAgent *f = fa(a);
  // The gather count doubles as a one-time switch: the first gather makes it 1, the next poll
  // emits the description and raises it to 2, and later polls stay silent.
  if (f->emit && f->gathers == 1) {
    RNetIceSignal sig{};
    sig.type = 1;
    // The agent knows nothing of seats. The hub test expects 1 and 2 in this field, so the session
    // has to write the guest seat over it before passing the signal on.
    sig.route = 255;
    snprintf(sig.text, sizeof sig.text, "v=0 fake");
    f->emit(&sig, f->emit_user);
    f->gathers++;
  }
}
void fake_push(RNetIceAgent *a, const RNetIceSignal *s) { fa(a)->pushed.push_back(*s); }
int fake_send(RNetIceAgent *a, const uint8_t *d, int n) {
  FakeAgent *f = fa(a);
  // Relies on the state values being ordered from connected to completed. Before or after that
  // range, or without a linked peer, sending fails as it would with no selected path.
  if (f->state < RNET_ICE_CONNECTED || f->state > RNET_ICE_COMPLETED || !f->peer) return -1;
  f->peer->inbox.emplace_back(d, d + n);
  return n;
}
int fake_recv(RNetIceAgent *a, uint8_t *buf, int size, int *out) {
  FakeAgent *f = fa(a);
  if (f->inbox.empty()) return -1;
  // Copied before the pop because the reference would not outlive it. A datagram longer than the
  // buffer is cut and its rest is lost, as with a UDP socket.
  auto d = f->inbox.front();
  f->inbox.pop_front();
  int n = int(d.size()) < size ? int(d.size()) : size;
  memcpy(buf, d.data(), size_t(n));
  *out = n;
  return 0;
}
uint32_t fake_state(RNetIceAgent *a) { return a ? fa(a)->state : 0; }
void fake_selected(RNetIceAgent *, char *p, size_t ps, char *l, size_t ls, char *r, size_t rs) {
  // This path name is what the two-seat test later expects in the session statistics.
  snprintf(p, ps, "host");
  snprintf(l, ls, "127.0.0.1:1");
  snprintf(r, rs, "127.0.0.1:2");
}
void fake_set_emit(RNetIceAgent *a, RNetIceEmitFn e, void *u) {
  fa(a)->emit = e;
  fa(a)->emit_user = u;
}
void fake_freeze(RNetIceAgent *a) { fa(a)->frozen = true; }
uint32_t fake_drops(RNetIceAgent *) { return 0; }
int fake_has_turn(RNetIceAgent *a) { return fa(a)->has_turn; }
int fake_force(RNetIceAgent *a) { return fa(a)->force_relay; }
int fake_fallback_done(RNetIceAgent *a) { return fa(a)->fallback_done; }
int fake_private(RNetIceAgent *a) { return fa(a)->only_private; }
int fake_restart(RNetIceAgent *a) {
  FakeAgent *f = fa(a);
  f->restarts++;
  // Marks the relay fallback as taken, so a session asking these flags sees that it has already
  // happened. The gather count is left alone, so a restart emits no second description.
  f->force_relay = f->fallback_done = true;
  f->state = RNET_ICE_GATHERING;
  return 0;
}

// Filled by position, so the order has to follow the fields of RNetIceOps. The last two entries
// are null, and the sessions here run without those operations.
const RNetIceOps kFakeOps = {fake_create,   fake_destroy, fake_gather,        fake_poll,     fake_push,   fake_send,
                             fake_recv,     fake_state,   fake_selected,      fake_set_emit, fake_freeze, fake_drops,
                             fake_has_turn, fake_force,   fake_fallback_done, fake_private,  fake_restart, nullptr, nullptr};

struct IceSession : Base {
  void SetUp() override {
    Base::SetUp();
    g_agents.clear();
    rnet_ice_ops_install(&kFakeOps);
    for (const char *v : {"RNET_ICE_NO_RELAY_FALLBACK", "RNET_ICE_RELAY_FALLBACK_MS", "RNET_ICE_RELAY_PRIVATE_MS",
                          "RNET_ICE_RELAY_DEAD_MS"})
      unsetenv(v);
  }
};

// Stands for a finished negotiation: both sides turn completed in one step, so the next pump finds
// a working path in each direction.
void link(FakeAgent *a, FakeAgent *b) {
  a->peer = b;
  b->peer = a;
  a->state = b->state = RNET_ICE_COMPLETED;
}

std::vector<RNetIceSignal> g_emitted;
// The user pointer is ignored because it has to be the Node for the sampling and publishing
// callbacks; signals are gathered in a global instead.
void record_signal(const RNetIceSignal *s, void *) { g_emitted.push_back(*s); }

TEST_F(IceSession, TwoSeatsOverOneAgentEachAndThreeOverAHub) {
  RNetIceConfig ice{};
  ice.offerer = 1;
  ice.local_port = 5000;
  {
    // The inner scope destroys both sessions and their agents before the hub part clears the list
    // and counts agents from zero.
    auto host = make_node(config(2, 0), &clock);
    auto guest = make_node(config(2, 1), &clock);
    ASSERT_EQ(rnet_session_start_ice(host->s, &ice), 0);
    ASSERT_EQ(rnet_session_start_ice(guest->s, &ice), 0);
    ASSERT_EQ(g_agents.size(), 2u);
    EXPECT_EQ(rnet_session_state(host->s), 0u);
    pump_rounds({host.get(), guest.get()}, 3);
    EXPECT_EQ(rnet_session_state(host->s), 0u);  // not connected yet
    link(g_agents[0], g_agents[1]);
    pump_rounds({host.get(), guest.get()}, 20);
    ASSERT_TRUE(all_running({host.get(), guest.get()}));
    play({host.get(), guest.get()}, 100, 2000);
    EXPECT_EQ(host->log, guest->log);
    EXPECT_EQ(rnet_session_ice_state(host->s), uint32_t(RNET_ICE_COMPLETED));
    RNetSessionStats st;
    rnet_session_get_stats(guest->s, &st);
    EXPECT_STREQ(st.path, "host");
    EXPECT_TRUE(g_agents[0]->frozen);  // completed without TURN
  }
  g_agents.clear();
  g_emitted.clear();
  auto host = make_node(config(3, 0), &clock);
  // The helper's session is replaced by one with the same configuration and a signal callback. The
  // Node stays the user pointer, so sampling and logging go on as before.
  rnet_session_destroy(host->s);
  RNetSessionConfig hc = config(3, 0);
  RNetSessionCallbacks cb{sample_fn, publish_fn, now_fn, record_signal, host.get()};
  host->s = rnet_session_create(&hc, &cb);
  // The mask has one bit per guest seat: 0x01 names the host's own seat 0 and 0x100 a seat beyond
  // this session, so both are refused. 0x06 is seats 1 and 2. The count of two agents afterwards
  // also shows that the refused calls left none behind.
  EXPECT_EQ(rnet_session_start_ice_hub(host->s, &ice, 0x01), -1);
  EXPECT_EQ(rnet_session_start_ice_hub(host->s, &ice, 0x100), -1);
  ASSERT_EQ(rnet_session_start_ice_hub(host->s, &ice, 0x06), 0);
  ASSERT_EQ(g_agents.size(), 2u);
  EXPECT_EQ(g_agents[0]->config.local_port, 0);  // hub agents take any port and answer
  EXPECT_EQ(g_agents[0]->config.offerer, 0);
  auto g1 = make_node(config(3, 1), &clock);
  auto g2 = make_node(config(3, 2), &clock);
  ASSERT_EQ(rnet_session_start_ice(g1->s, &ice), 0);
  ASSERT_EQ(rnet_session_start_ice(g2->s, &ice), 0);
  // Only the host is pumped before the count, so the two signals come from its two agents, one for
  // each guest.
  rnet_session_pump(host->s);
  // The hub's signals carry their guest seat.
  ASSERT_EQ(g_emitted.size(), 2u);
  EXPECT_EQ(g_emitted[0].route, 1);
  EXPECT_EQ(g_emitted[1].route, 2);
  RNetIceSignal sig{};
  sig.type = 2;
  // Signals are handed on by seat: seat 2's reaches the hub's second agent, and seat 3 does not
  // exist in a session of three.
  EXPECT_EQ(rnet_session_push_signal_from(host->s, 2, &sig), 0);
  EXPECT_EQ(rnet_session_push_signal_from(host->s, 3, &sig), -1);
  EXPECT_EQ(g_agents[1]->pushed.size(), 1u);
  link(g_agents[0], g_agents[2]);
  // The hub reports completed only when all of its agents are; one finished guest is not enough.
  EXPECT_NE(rnet_session_ice_state(host->s), uint32_t(RNET_ICE_COMPLETED));  // seat 2 still pending
  link(g_agents[1], g_agents[3]);
  std::vector<Node *> all{host.get(), g1.get(), g2.get()};
  pump_rounds(all, 20);
  ASSERT_TRUE(all_running(all));
  play(all, 100, 4000);
  EXPECT_EQ(g1->log, host->log);
  EXPECT_EQ(g2->log, host->log);
  RNetSessionStats st;
  rnet_session_get_stats(host->s, &st);
  EXPECT_STREQ(st.path, "hub");
}

TEST_F(IceSession, AdoptionChecks) {
  auto host = make_node(config(4, 0), &clock);
  RNetIceConfig ice{};
  RNetIceAgent *a = fake_create(&ice, nullptr, nullptr);
  RNetIceAgent *b = fake_create(&ice, nullptr, nullptr);
  fa(a)->state = fa(b)->state = RNET_ICE_COMPLETED;
  // Both agents are completed and the seat is valid, so the repeated seat is the only reason left
  // to refuse.
  RNetIceAdoptEntry dup[2] = {{3, a}, {3, b}};
  EXPECT_EQ(rnet_session_start_ice_hub_adopt(host->s, dup, 2), -1);
  RNetIceAdoptEntry seat0[1] = {{0, a}};
  EXPECT_EQ(rnet_session_start_ice_hub_adopt(host->s, seat0, 1), -1);
  fa(b)->state = RNET_ICE_CONNECTING;
  RNetIceAdoptEntry pending[2] = {{1, a}, {2, b}};
  // One unfinished agent refuses the whole list. Refused agents stay with the caller, and the same
  // two are used again in the next attempt.
  EXPECT_EQ(rnet_session_start_ice_hub_adopt(host->s, pending, 2), -1);
  fa(b)->state = RNET_ICE_COMPLETED;
  // The session has four seats but only two are adopted, so the list does not have to cover every
  // guest.
  ASSERT_EQ(rnet_session_start_ice_hub_adopt(host->s, pending, 2), 0);
  EXPECT_TRUE(fa(a)->frozen);
  rnet_session_pump(host->s);
  EXPECT_EQ(rnet_session_state(host->s), 1u);
  // The session owns adopted agents from here (destroyed with it).
  auto guest = make_node(config(2, 1), &clock);
  RNetIceAgent *c = fake_create(&ice, nullptr, nullptr);
  EXPECT_EQ(rnet_session_adopt_ice_agent(guest->s, c), -1);  // not completed
  fa(c)->state = RNET_ICE_COMPLETED;
  EXPECT_EQ(rnet_session_adopt_ice_agent(guest->s, c), 0);
}

// Leaves an agent stuck in connecting and measures when the session restarts it over the relay:
// after 2.5 s if all remote candidates are private, otherwise after 5 s. Setting the variable to
// "1" turns the fallback off, while "0" leaves it on.
TEST_F(IceSession, RelayFallbackTimers) {
  struct Case {
    const char *no_fallback;
    bool only_private;
    uint64_t fires_at;  // ms after the start; 0 = never within 10 s
  } cases[] = {{nullptr, true, 2500}, {nullptr, false, 5000}, {"1", true, 0}, {"0", true, 2500}};
  RNetIceConfig ice{};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fires_at);
    if (c.no_fallback)
      setenv("RNET_ICE_NO_RELAY_FALLBACK", c.no_fallback, 1);
    else
      unsetenv("RNET_ICE_NO_RELAY_FALLBACK");
    g_agents.clear();
    auto guest = make_node(config(2, 1), &clock);
    ASSERT_EQ(rnet_session_start_ice(guest->s, &ice), 0);
    FakeAgent *f = g_agents[0];
    f->has_turn = true;
    f->only_private = c.only_private;
    f->state = RNET_ICE_CONNECTING;
    uint64_t t0 = clock.now_ms;
    uint64_t fired = 0;
    testing::internal::CaptureStderr();
    // The pump comes before the clock step, so the first one runs at 0 ms and a timer is seen at
    // the exact multiple of 10 where it falls due. The loop stops at the first restart; otherwise
    // fired stays 0, which the table uses for never.
    for (int ms = 0; ms <= 10000 && !fired; ms += 10) {
      rnet_session_pump(guest->s);
      if (f->restarts) fired = clock.now_ms - t0;
      clock.now_ms += 10;
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fired, c.fires_at) << err;
    if (c.fires_at && c.only_private) {
      EXPECT_NE(err.find("TURN fallback with RFC1918-only remotes"), std::string::npos);
    }
  }
  // The environment outlives the test, so the last case's value must not reach later ones in the
  // same process.
  unsetenv("RNET_ICE_NO_RELAY_FALLBACK");
}

// Takes away the operations the fixture installed. Creating a session still works without them;
// only the ICE starts fail, and the session reports ICE state 0 instead of calling into a missing
// table.
TEST_F(IceSession, WithoutAgentOperationsIceStartsRefuse) {
  rnet_ice_ops_install(nullptr);
  auto host = make_node(config(2, 0), &clock);
  RNetIceConfig ice{};
  EXPECT_EQ(rnet_session_start_ice(host->s, &ice), -1);
  EXPECT_EQ(rnet_session_start_ice_hub(host->s, &ice, 0x2), -1);
  EXPECT_EQ(rnet_session_ice_state(host->s), 0u);
}

}  // namespace
