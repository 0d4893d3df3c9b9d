// Rollback-control inboxes, the SIO queue and mod-set messages: a guest
// session fed by a hand-driven host socket (which also speaks for other
// seats, as a hub relays them), and a real pair for the send-take round trip.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "net/transport/session_internal.h"
#include "tests/net/transport/session_support.h"

using namespace session_test;

namespace {

// Checks what a session does with control messages between their arrival on the wire and the call
// that takes them. The fixture's tests encode messages by hand, send them over loopback UDP from
// one raw socket, pump the guest so that it reads them into its inboxes, and then empty those
// inboxes with the take calls, looking at order, merging, drops and the reported sender. No
// session state changes between a send and the next pump, so each test chooses when a batch is
// seen. The last test sends through a real host and guest instead, which have to finish their
// handshake first.
const uint32_t kSid = test_session_id();

// The guest holds seat 1 of four and takes raw for its host. Each message names its sender in its
// seat field, so this one socket can speak for seats 0, 2 and 3, and even for the guest's own
// seat.
struct ControlTest : ::testing::Test {
  RNetManualClock clock{1000, 0};
  RNetSocket raw = RNET_OS_INVALID_SOCKET;
  RNetEndpoint to{};
  std::unique_ptr<Node> guest;
  void SetUp() override {
    // Simulator settings left in the environment could delay or lose datagrams, and the tests
    // below count them exactly, so they are cleared before a session exists.
    for (const char *v : {"RNET_SIM_LATENCY_MS", "RNET_SIM_LOSS_PCT", "RNET_SIM_JITTER_MS", "RNET_SIM_SEED"})
      unsetenv(v);
    // No test of this fixture moves the clock afterwards, so no result here depends on time
    // passing.
    rnet_os_clock_install_manual(&clock);
    rnet_session_reset_process_state();
    raw = rnet_os_socket_create_dgram();
    // 0x7F000001 is 127.0.0.1. Port 0 lets the system pick a free port, which is read back below
    // because the guest needs it in its peer address.
    RNetEndpoint lo = rnet_os_endpoint_make(0x7F000001, 0), ep{};
    rnet_os_bind(raw, &lo);
    rnet_os_set_nonblocking(raw);
    rnet_os_local_endpoint(raw, &ep);
    guest = make_node(config(4, 1), &clock);
    std::string host = "127.0.0.1:" + std::to_string(rnet_os_endpoint_port(&ep));
    ASSERT_EQ(rnet_session_start_lan(guest->s, "127.0.0.1:0", host.c_str()), 0);
    // The guest was bound to port 0 as well, so its real port is known only after the start. Until
    // then there is no address to send to.
    RNetEndpoint g{};
    rnet_session_local_endpoint(guest->s, &g);
    to = rnet_os_endpoint_make(0x7F000001, rnet_os_endpoint_port(&g));
  }
  void TearDown() override {
    // The session goes first, while the clock it was made with is still installed.
    guest.reset();
    rnet_os_socket_destroy(&raw);
    rnet_os_clock_reset();
  }
  // Sends one message; rollback-control kinds carry the given epoch tag (the guest's own by default).
  template <typename F>
  void send(F f, int epoch = -1) {
    uint8_t buf[1200];
    // The limit is two bytes less than the buffer, which leaves room for the 16-bit epoch tag
    // added below.
    int n = f(buf, 1198);
    ASSERT_GT(n, 0);
    // The kind is read back from the encoded bytes, low byte first, so callers need not say
    // whether their message takes a tag.
    unsigned kind = buf[4] | buf[5] << 8;
    if (rnet_proto_is_rb_control(kind))
      n = rnet_proto_tag_rb_epoch(buf, n, sizeof buf, uint16_t(epoch < 0 ? rnet_session_epoch(guest->s) : epoch));
    rnet_os_sendto(raw, buf, size_t(n), &to);
  }
  // What was sent waits in the guest's socket until this runs, so several sends before one call
  // reach the session as a batch.
  void pump() {
    for (int i = 0; i < 4; i++) rnet_session_pump(guest->s);
  }
  // Words two to four are always 2, 3 and 4, the argument 5 and the flag 0. Messages therefore
  // differ only in seat, first word and sub, and a test can recognise the fixed values after a
  // take.
  void sync(uint8_t seat, uint32_t w1, uint8_t sub = 1) {
    send([&](uint8_t *b, int c) {
      return rnet_proto_encode_rb_sync(b, c, RNET_PROTO_MAGIC, kSid, seat, w1, 2, 3, 4, 5, sub, 0);
    });
  }
  // The fourth word is always 9 and the commit flag 1, so posts differ only in sender, epoch,
  // target and digest.
  void post(uint8_t seat, uint32_t epoch, uint32_t target, uint32_t digest) {
    send([&](uint8_t *b, int c) {
      return rnet_proto_encode_rb_post(b, c, RNET_PROTO_MAGIC, kSid, seat, epoch, target, digest, 9, 1);
    });
  }
};

TEST_F(ControlTest, RbSyncDuplicatesMergePerSenderAndAFullInboxDropsWithANote) {
  for (int i = 0; i < 3; i++) sync(2, 100);
  sync(3, 100);
  sync(1, 100);  // the guest's own seat: ignored
  sync(0, 100, 7);  // a profile message is the session's own, never queued
  pump();
  RNetSession *s = guest->s;
  uint32_t w1 = 0, w4 = 0;
  // The flag starts at 9 so that the 0 expected below can only come from the take.
  uint8_t arg = 0, sub = 0, flag = 9;
  ASSERT_EQ(rnet_session_take_rb_sync(s, &w1, nullptr, nullptr, &w4, &arg, &sub, &flag), 1);
  EXPECT_EQ(w1, 100u);
  EXPECT_EQ(w4, 4u);
  EXPECT_EQ(arg, 5);
  EXPECT_EQ(sub, 1);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(rnet_session_rb_last_take_from(s), 2);
  // Every output may be null. The sender can still be asked for afterwards, since it is kept in
  // the session and not in an output.
  ASSERT_EQ(rnet_session_take_rb_sync(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(rnet_session_rb_last_take_from(s), 3);
  EXPECT_EQ(rnet_session_take_rb_sync(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

  // 32 fill the inbox; the next 128 distinct ones are dropped, noted at the 1st, 64th and 128th.
  testing::internal::CaptureStderr();
  for (uint32_t i = 0; i < 160; i++) {
    sync(2, 1000 + i);
    // Reading every 20 datagrams keeps 160 of them from piling up in the socket, where the system
    // may discard some and spoil the drop count. Nothing is taken meanwhile, so the inbox itself
    // still fills.
    if (i % 20 == 19) pump();
  }
  pump();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rnet_session_rb_ctrl_dropped(s), 128u);
  int lines = 0;
  // Stepping one past each hit makes the next search find a later line. The searched text stops
  // before the running total, so it matches every note whatever its number.
  for (size_t p = 0; (p = log.find("recomp_net: RB_SYNC dropped -- episode-control queue full (32 entries, ", p)) !=
                     std::string::npos;
       p++)
    lines++;
  EXPECT_EQ(lines, 3);
  EXPECT_NE(log.find("(32 entries, 64 dropped this session)"), std::string::npos);
  EXPECT_NE(log.find("(32 entries, 128 dropped this session)"), std::string::npos);
  // First words 1000 to 1031 filled the inbox; 1032 to 1159 are the 128 that were dropped.
  for (uint32_t i = 0; i < 32; i++) {
    ASSERT_EQ(rnet_session_take_rb_sync(s, &w1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(w1, 1000 + i);  // the oldest kept
  }
}

TEST_F(ControlTest, EpochOrderedInboxesEvictOnlyForANewerEpoch) {
  RNetSession *s = guest->s;
  // Targets 100 to 131 fill all 32 places under epoch 5, so each post after them meets a full
  // inbox.
  for (uint32_t i = 0; i < 32; i++) post(2, 5, 100 + i, i);
  post(2, 5, 100, 77);  // same sender, epoch and target: updated in place
  post(2, 5, 200, 0);   // equal epoch, inbox full: dropped
  post(2, 4, 201, 0);   // older: dropped
  post(2, 6, 202, 0);   // newer: the oldest goes
  pump();
  // The two are targets 200 and 201. The post evicted for epoch 6 is not counted as a drop.
  EXPECT_EQ(rnet_session_rb_ctrl_dropped(s), 2u);
  uint32_t epoch, target, digest, w4;
  uint8_t commit;
  ASSERT_EQ(rnet_session_take_rb_post(s, &epoch, &target, &digest, &w4, &commit), 1);
  EXPECT_EQ(target, 101u);  // 100 (with digest 77) was evicted
  int n = 1;
  // The take that ends the loop returns 0 and leaves the variables alone, so the checks after it
  // see the last post handed out.
  while (rnet_session_take_rb_post(s, &epoch, &target, &digest, &w4, &commit)) {
    n++;
    EXPECT_EQ(commit, 1);
  }
  // Targets 101 to 131 make 31, and 202 is the 32nd.
  EXPECT_EQ(n, 32);
  EXPECT_EQ(target, 202u);
  EXPECT_EQ(epoch, 6u);

  // Baselines merge by sender, epoch and load tick.
  auto baseline = [&](uint8_t seat, uint32_t load, uint32_t master) {
    send([&](uint8_t *b, int c) {
      return rnet_proto_encode_rb_baseline(b, c, RNET_PROTO_MAGIC, kSid, seat, 3, load, master, 1, 2, 3);
    });
  };
  // The second message from seat 2 has the same epoch and load tick, so its master value 2
  // replaces 1. Seat 3 sends the same load tick but keeps an entry of its own, which leaves two to
  // take.
  baseline(2, 50, 1);
  baseline(2, 50, 2);
  baseline(3, 50, 3);
  pump();
  uint32_t load, master, p3;
  ASSERT_EQ(rnet_session_take_rb_baseline(s, &epoch, &load, &master, nullptr, nullptr, &p3), 1);
  EXPECT_EQ(master, 2u);
  EXPECT_EQ(p3, 3u);
  EXPECT_EQ(rnet_session_rb_last_take_from(s), 2);
  ASSERT_EQ(rnet_session_take_rb_baseline(s, nullptr, nullptr, &master, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(master, 3u);
  EXPECT_EQ(rnet_session_take_rb_baseline(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

  // Seal rows: a repeat is ignored; a full inbox evicts an older epoch only.
  uint8_t rows[24][10] = {};
  // Each message claims four slots from first on, owned by seat 2. Only the epoch and the first
  // slot vary, so these tell the entries apart.
  auto seal = [&](uint32_t epoch_v, uint32_t first) {
    send([&](uint8_t *b, int c) {
      return rnet_proto_encode_rb_seal_rows(b, c, RNET_PROTO_MAGIC, kSid, 2, epoch_v, first, first + 3, 2, first,
                                            &rows[0][0], 4);
    });
  };
  seal(1, 10);
  seal(1, 10);
  // These 31 run from 11 to 41 and fill the inbox together with the single entry for 10.
  for (uint32_t i = 1; i < 32; i++) seal(1, 10 + i);
  pump();
  // With the inbox full, 99 has the same epoch as the entries held and finds no place, while 100
  // has a newer one and pushes out the oldest, 10. The count stays at 32 and the first entry taken
  // is 11.
  seal(1, 99);
  seal(2, 100);
  pump();
  EXPECT_EQ(s->ctrl.seal.count, 32);
  uint32_t first = 0;
  ASSERT_EQ(rnet_session_take_rb_seal_rows(s, nullptr, &first, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(first, 11u);
}

TEST_F(ControlTest, ResolvedKeepsTheNewerTickAndCommitsKeepTheLast256) {
  RNetSession *s = guest->s;
  auto resolved = [&](uint8_t seat, uint32_t tick) {
    send([&](uint8_t *b, int c) { return rnet_proto_encode_rb_resolved(b, c, RNET_PROTO_MAGIC, kSid, seat, tick); });
  };
  // A sender has one place here, and the higher tick stays in it: 90 arriving after 100 changes
  // nothing. Seat 3's 5 is kept although it is lower, because it belongs to another sender.
  resolved(2, 100);
  resolved(2, 90);
  resolved(3, 5);
  for (uint32_t t = 0; t < 300; t++) {
    send([&](uint8_t *b, int c) {
      return rnet_proto_encode_rb_frame_commit(b, c, RNET_PROTO_MAGIC, kSid, 2, t, t * 3);
    });
    // Pumped in batches of 50 so that the socket does not have to hold all 300.
    if (t % 50 == 49) pump();
  }
  pump();
  uint32_t tick = 0;
  ASSERT_EQ(rnet_session_take_rb_resolved(s, &tick), 1);
  EXPECT_EQ(tick, 100u);
  ASSERT_EQ(rnet_session_take_rb_resolved(s, &tick), 1);
  EXPECT_EQ(tick, 5u);
  EXPECT_EQ(rnet_session_rb_last_take_from(s), 3);
  EXPECT_EQ(rnet_session_take_rb_resolved(s, &tick), 0);
  uint32_t digest = 0, n = 0, firstc = 0;
  while (rnet_session_take_rb_frame_commit(s, &tick, &digest)) {
    if (n++ == 0) firstc = tick;
    // The digest was sent as three times the tick, so this shows that the two stay paired while
    // old entries are pushed out.
    EXPECT_EQ(digest, tick * 3);
  }
  EXPECT_EQ(n, 256u);
  // 300 commits less the 256 kept means ticks 0 to 43 gave way, so 44 is the oldest left.
  EXPECT_EQ(firstc, 44u);
  EXPECT_EQ(rnet_session_rb_ctrl_dropped(s), 0u);  // commits make room without a note
}

TEST_F(ControlTest, HardResyncFencesOldEpochsButKeepsSioAndModSets) {
  RNetSession *s = guest->s;
  sync(2, 1);
  post(2, 1, 1, 1);
  send([](uint8_t *b, int c) { return rnet_proto_encode_sio_multi_xfer(b, c, RNET_PROTO_MAGIC, kSid, 2, 7, 8, 9, 10); });
  send([](uint8_t *b, int c) { return rnet_proto_encode_modset(b, c, RNET_PROTO_MAGIC, kSid, 0, "pack-a;pack-b"); });
  send([](uint8_t *b, int c) {
    return rnet_proto_encode_modset_ack(b, c, RNET_PROTO_MAGIC, kSid, 3, 1, "missing pack-b");
  });
  pump();
  uint32_t w1;
  ASSERT_EQ(rnet_session_take_rb_sync(s, &w1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(rnet_session_rb_last_take_from(s), 2);
  // The post from seat 2 is still waiting at this point. The resync empties its inbox and also
  // forgets the last sender, which becomes -1.
  rnet_session_hard_resync(s);
  EXPECT_EQ(rnet_session_rb_last_take_from(s), -1);
  EXPECT_EQ(rnet_session_take_rb_post(s, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // This one takes the default tag and so carries the epoch after the resync, while the resolved
  // message after it is tagged 0 by hand.
  sync(2, 2, 1);
  send([&](uint8_t *b, int c) { return rnet_proto_encode_rb_resolved(b, c, RNET_PROTO_MAGIC, kSid, 2, 9); }, 0);
  pump();
  // The old epoch's message never arrives; the new epoch's does.
  EXPECT_EQ(rnet_session_take_rb_resolved(s, nullptr), 0);
  ASSERT_EQ(rnet_session_take_rb_sync(s, &w1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(w1, 2u);
  uint8_t small = 0;
  uint32_t word = 0;
  uint16_t h1 = 0, h2 = 0;
  // The transfer and both mod-set messages were queued before the resync and are only taken now,
  // which shows that it leaves them in place.
  ASSERT_EQ(rnet_session_poll_sio_multi_xfer(s, &small, &word, &h1, &h2), 1);
  EXPECT_EQ(small, 7);
  EXPECT_EQ(word, 8u);
  EXPECT_EQ(h1, 9);
  EXPECT_EQ(h2, 10);
  char text[64];
  ASSERT_EQ(rnet_session_take_modset(s, text, sizeof text), 1);
  EXPECT_STREQ(text, "pack-a;pack-b");
  uint8_t status = 0;
  ASSERT_EQ(rnet_session_take_modset_ack(s, &status, text, sizeof text), 1);
  EXPECT_EQ(status, 1);
  EXPECT_STREQ(text, "missing pack-b");
  EXPECT_EQ(rnet_session_rb_last_take_from(s), 3);
}

TEST_F(ControlTest, SioKeepsTheNewest32) {
  for (uint32_t i = 0; i < 40; i++)
    send([&](uint8_t *b, int c) {
      return rnet_proto_encode_sio_multi_xfer(b, c, RNET_PROTO_MAGIC, kSid, 0, 1, i, 0, 0);
    });
  pump();
  uint32_t word = 0, n = 0, first = 0;
  // The failing poll at the end leaves word as it was, so it holds the newest entry. Of the words
  // 0 to 39 the first eight were pushed out, leaving 8 to 39.
  while (rnet_session_poll_sio_multi_xfer(guest->s, nullptr, &word, nullptr, nullptr))
    if (n++ == 0) first = word;
  EXPECT_EQ(n, 32u);
  EXPECT_EQ(first, 8u);
  EXPECT_EQ(word, 39u);
}

TEST_F(ControlTest, ModSetsComeOnlyFromTheHostAndAcknowledgementsByLowestSeat) {
  RNetSession *s = guest->s;
  char buf[64];
  // Seat 2 is not the host, so its mod set is ignored although it comes from the host's address.
  send([](uint8_t *b, int c) { return rnet_proto_encode_modset(b, c, RNET_PROTO_MAGIC, kSid, 2, "forged"); });
  pump();
  EXPECT_EQ(rnet_session_take_modset(s, buf, sizeof buf), 0);
  send([](uint8_t *b, int c) {
    return rnet_proto_encode_modset(b, c, RNET_PROTO_MAGIC, kSid, 0, "twenty-byte-text-xyz");
  });
  pump();
  // Twenty characters and the terminator need 21 bytes. The text is not cut to fit, and the second
  // call with a large buffer finds nothing.
  EXPECT_EQ(rnet_session_take_modset(s, buf, 10), 0);  // does not fit: the arrival is spent
  EXPECT_EQ(rnet_session_take_modset(s, buf, sizeof buf), 0);
  // Seat 3 is sent first, so getting seat 2 first below shows that the order is by seat and not by
  // arrival. The status repeats the seat number to identify the message.
  for (uint8_t seat : {3, 2}) {
    send([&](uint8_t *b, int c) {
      return rnet_proto_encode_modset_ack(b, c, RNET_PROTO_MAGIC, kSid, seat, seat, "a reason that is long");
    });
  }
  pump();
  uint8_t status = 0;
  // Unlike a mod set, a reason that is too long is cut: a buffer of 5 gets four characters and the
  // terminator.
  ASSERT_EQ(rnet_session_take_modset_ack(s, &status, buf, 5), 1);
  EXPECT_EQ(status, 2);
  EXPECT_STREQ(buf, "a re");
  EXPECT_EQ(rnet_session_rb_last_take_from(s), 2);
  // A caller that wants only the status may pass no text buffer.
  ASSERT_EQ(rnet_session_take_modset_ack(s, &status, nullptr, 0), 1);
  EXPECT_EQ(rnet_session_rb_last_take_from(s), 3);
  EXPECT_EQ(rnet_session_take_modset_ack(s, &status, buf, sizeof buf), 0);
}

TEST_F(ControlTest, RollbackPeerSeatFiltersItsKinds) {
  RNetSession *s = guest->s;
  // From here on the guest takes the filtered kinds from seat 3 only, so the same sync is ignored
  // from seat 2 and queued from seat 3.
  rnet_session_set_rb_peer_slot(s, 3);
  sync(2, 1);
  post(2, 1, 1, 1);
  send([](uint8_t *b, int c) {
    return rnet_proto_encode_rb_baseline(b, c, RNET_PROTO_MAGIC, kSid, 2, 1, 1, 1, 1, 1, 1);
  });
  send([](uint8_t *b, int c) { return rnet_proto_encode_rb_resolved(b, c, RNET_PROTO_MAGIC, kSid, 2, 4); });
  send([](uint8_t *b, int c) {
    return rnet_proto_encode_state_begin(b, c, RNET_PROTO_MAGIC, kSid, 0, 0, 0, 1, 100, 5);
  });
  sync(3, 1);
  pump();
  EXPECT_EQ(rnet_session_take_rb_baseline(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(rnet_session_take_rb_post(s, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // Resolved ticks are not filtered by the peer seat: the one from seat 2 is still handed out.
  EXPECT_EQ(rnet_session_take_rb_resolved(s, nullptr), 1);
  EXPECT_EQ(rnet_session_take_rb_sync(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(rnet_session_rb_last_take_from(s), 3);
  EXPECT_EQ(rnet_session_take_rb_sync(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(rnet_session_state_inbound_mask(s), 0u);  // the host's state is not the peer seat's
}

// Two real sessions: every kind sent arrives with its fields, rows expanded back.
TEST(ControlPair, EverySendArrivesAndRowsAreCutTo24) {
  RNetManualClock clock{1000, 0};
  rnet_os_clock_install_manual(&clock);
  auto host = make_node(config(2, 0), &clock);
  auto guest = make_node(config(2, 1), &clock);
  EXPECT_EQ(rnet_session_send_rb_sync(host->s, 1, 2, 3, 4, 5, 1, 0), -1);  // not running
  EXPECT_EQ(rnet_session_send_sio_multi_xfer(host->s, 1, 2, 3, 4), -1);    // no transport
  ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", ""), 0);
  ASSERT_EQ(rnet_session_start_lan(guest->s, "127.0.0.1:0", endpoint_text(host->s).c_str()), 0);
  // The sends below need a running match, as the refusal above showed, so the handshake is pumped
  // to its end first.
  pump_rounds({host.get(), guest.get()}, 30, 10);
  ASSERT_TRUE(all_running({host.get(), guest.get()}));
  uint8_t rows[30][16];
  for (int i = 0; i < 30; i++)
    for (int b = 0; b < 16; b++) rows[i][b] = uint8_t(i * 16 + b);
  EXPECT_EQ(rnet_session_send_rb_seal_rows(host->s, 1, 2, 3, 0, 500, nullptr, 0), -1);
  // Passing 30 rows is no error; the call succeeds and only the first 24 travel.
  EXPECT_EQ(rnet_session_send_rb_seal_rows(host->s, 7, 500, 529, 0, 500, &rows[0][0], 30), 0);
  EXPECT_EQ(rnet_session_send_rb_sync(host->s, 11, 12, 13, 14, 15, 3, 1), 0);
  EXPECT_EQ(rnet_session_send_rb_baseline(host->s, 7, 100, 1, 2, 3, 4), 0);
  EXPECT_EQ(rnet_session_send_rb_post(host->s, 7, 101, 5, 6, 1), 0);
  EXPECT_EQ(rnet_session_send_rb_frame_commit(host->s, 102, 0xDEAD), 0);
  EXPECT_EQ(rnet_session_send_rb_resolved(host->s, 103), 0);
  EXPECT_EQ(rnet_session_send_sio_multi_xfer(host->s, 1, 2, 3, 4), 0);
  EXPECT_EQ(rnet_session_send_modset(host->s, nullptr), -1);
  EXPECT_EQ(rnet_session_send_modset(host->s, "a;b;c"), 0);
  // A missing text is allowed for an acknowledgement, though not for a mod set, and arrives as an
  // empty string.
  EXPECT_EQ(rnet_session_send_modset_ack(guest->s, 0, nullptr), 0);
  pump_rounds({host.get(), guest.get()}, 3, 1);
  RNetSession *g = guest->s;
  uint8_t out[24][16];
  // The fill value marks bytes that the take does not write.
  memset(out, 0xEE, sizeof out);
  uint32_t epoch = 0, sf = 0, sl = 0, fi = 0;
  uint8_t owner = 9;
  int count = 0;
  ASSERT_EQ(rnet_session_take_rb_seal_rows(g, &epoch, &sf, &sl, &owner, &fi, &out[0][0], &count), 1);
  EXPECT_EQ(count, 24);
  EXPECT_EQ(epoch, 7u);
  EXPECT_EQ(sf, 500u);
  // The last slot arrives as sent, 529, although the 24 rows reach only to 523. A receiver has to
  // go by the count and not by the slot range.
  EXPECT_EQ(sl, 529u);
  EXPECT_EQ(owner, 0);
  EXPECT_EQ(fi, 500u);
  for (int i = 0; i < 24; i++) {
    // Bytes 0 to 3 do not carry what the sender had there. They hold the row's tick, lowest byte
    // first, counted up from the first index: row 0 gives 500 and row 23 gives 523. The top byte
    // is widened before the shift so that it cannot overflow a signed int.
    uint32_t tick = uint32_t(out[i][0] | out[i][1] << 8 | out[i][2] << 16 | uint32_t(out[i][3]) << 24);
    EXPECT_EQ(tick, 500u + uint32_t(i));
    for (int b = 4; b <= 12; b++) EXPECT_EQ(out[i][b], rows[i][b]);
    for (int b = 13; b < 16; b++) EXPECT_EQ(out[i][b], 0xEE);  // left as they were
  }
  EXPECT_EQ(rnet_session_rb_last_take_from(g), 0);
  uint32_t w[4];
  uint8_t arg, sub, flag;
  ASSERT_EQ(rnet_session_take_rb_sync(g, &w[0], &w[1], &w[2], &w[3], &arg, &sub, &flag), 1);
  EXPECT_EQ(w[3], 14u);
  EXPECT_EQ(arg, 15);
  EXPECT_EQ(sub, 3);
  EXPECT_EQ(flag, 1);
  uint32_t p[6];
  ASSERT_EQ(rnet_session_take_rb_baseline(g, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]), 1);
  EXPECT_EQ(p[1], 100u);
  EXPECT_EQ(p[5], 4u);
  uint8_t commit = 0;
  ASSERT_EQ(rnet_session_take_rb_post(g, &p[0], &p[1], &p[2], &p[3], &commit), 1);
  EXPECT_EQ(p[1], 101u);
  EXPECT_EQ(p[3], 6u);
  EXPECT_EQ(commit, 1);
  ASSERT_EQ(rnet_session_take_rb_frame_commit(g, &p[0], &p[1]), 1);
  EXPECT_EQ(p[1], 0xDEADu);
  ASSERT_EQ(rnet_session_take_rb_resolved(g, &p[0]), 1);
  EXPECT_EQ(p[0], 103u);
  int sio = 0;
  while (rnet_session_poll_sio_multi_xfer(g, nullptr, nullptr, nullptr, nullptr)) sio++;
  // This queue does not merge repeats, so one send is handed out as two equal entries and the
  // caller has to cope with both.
  EXPECT_EQ(sio, 2);  // sent twice
  char text[64];
  ASSERT_EQ(rnet_session_take_modset(g, text, sizeof text), 1);
  EXPECT_STREQ(text, "a;b;c");
  EXPECT_EQ(rnet_session_take_modset(host->s, text, sizeof text), 0);  // the host takes none
  // Starts at 9 so that the status 0 below is known to have been written.
  uint8_t status = 9;
  ASSERT_EQ(rnet_session_take_modset_ack(host->s, &status, text, sizeof text), 1);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(rnet_session_rb_last_take_from(host->s), 1);
  rnet_os_clock_reset();
}

}  // namespace
