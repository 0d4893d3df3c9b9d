// Direct-IP rooms over loopback: the host and guest state machines, refusals
// and their order, the safe forms (no answer to strangers' pings, password
// attempts per address), the join timings on a manual clock, and the fields
// as they travel.
#include <gtest/gtest.h>

#include "lan_fixture.h"
#include "net/lobby/lan_room.h"

namespace {

RNetLanRoom make_room(const char *password = "") {
  RNetLanRoom r{};
  snprintf(r.room_name, sizeof r.room_name, "Den");
  snprintf(r.game, sizeof r.game, "Tindral");
  snprintf(r.version, sizeof r.version, "1.0");
  snprintf(r.host_name, sizeof r.host_name, "Ana");
  snprintf(r.password, sizeof r.password, "%s", password);
  r.host_slot = 1;
  r.input_delay = 3;
  r.input_prediction = 0;
  snprintf(r.mod_plan, sizeof r.mod_plan, "a@1;b@2");
  return r;
}

class LanDirect : public LanClockTest {
 protected:
  void open_host(const char *password = "") {
    room_ = make_room(password);
    port_ = free_port();
    snprintf(room_.endpoint, sizeof room_.endpoint, "%s", loop(port_).c_str());
    ASSERT_EQ(rnet_lan_direct_host_open(&host_, loop(port_).c_str(), &room_), 0);
  }
  void TearDown() override {
    rnet_lan_direct_host_close(&host_);
    for (auto *g : guests_) rnet_lan_direct_guest_close(&g);
    LanClockTest::TearDown();
  }
  // Begins a join and runs host pump and guest poll until the outcome is known
  // (each round waits up to 0.4 s for the datagrams; 150 rounds bound a hang).
  int join(const char *game, const char *password, const char *name, RNetLanRoom *out,
           RNetLanDirectGuest **keep = nullptr) {
    RNetLanDirectGuest *g = nullptr;
    EXPECT_EQ(rnet_lan_direct_guest_join_begin(loop(port_).c_str(), game, "1.0", password, name, nullptr, &g), 0);
    guests_.push_back(g);
    int rc = 1;
    for (int i = 0; i < 150 && rc == 1; ++i) {
      settle(host_->sock);
      rnet_lan_direct_host_pump(host_, &room_, nullptr);
      settle(g->sock);
      rc = rnet_lan_direct_guest_join_poll(g, out);
    }
    if (keep) *keep = g;
    return rc;
  }
  RNetLanRoom room_{};
  uint16_t port_ = 0;
  RNetLanDirectHost *host_ = nullptr;
  std::vector<RNetLanDirectGuest *> guests_;
};

TEST_F(LanDirect, JoinFillsTheRoomOnBothSides) {
  open_host("pw");
  RNetLanRoom got{};
  ASSERT_EQ(join("Tindral", "pw", "Bo", &got), 0);
  EXPECT_STREQ(room_.guest_name, "Bo");
  EXPECT_STREQ(got.guest_name, "Bo");
  EXPECT_STREQ(got.host_name, "Ana");
  EXPECT_STREQ(got.room_name, "Den");
  EXPECT_EQ(got.host_slot, 1);
  EXPECT_EQ(got.input_delay, 3);
  EXPECT_EQ(got.input_prediction, 4);  // the room's 0 travels as 4
  EXPECT_STREQ(got.mod_plan, "a@1;b@2");
  EXPECT_STREQ(got.password, "");  // never handed back
  EXPECT_EQ(got.started, 0);
}

TEST_F(LanDirect, RefusalsComeInTheirOrderAndStick) {
  open_host("pw");
  RNetLanRoom got{};
  EXPECT_EQ(join("Other", "bad", "X", &got), -4);  // identity before password
  EXPECT_EQ(join("Tindral", "bad", "X", &got), -3);
  room_.started = 1;
  EXPECT_EQ(join("Tindral", "pw", "X", &got), -5);
  room_.started = 0;
  RNetLanDirectGuest *bo = nullptr;
  ASSERT_EQ(join("Tindral", "pw", "Bo", &got, &bo), 0);
  RNetLanDirectGuest *cy = nullptr;
  EXPECT_EQ(join("Tindral", "pw", "Cy", &got, &cy), -2);
  EXPECT_EQ(rnet_lan_direct_guest_join_poll(cy, &got), -2);  // sticky
  EXPECT_STREQ(room_.guest_name, "Bo");
  // The seated guest asking again is answered JOIN_OK again.
  std::string req = "RNETDJ1\nJOIN_REQ\nTindral\n1.0\npw\nBo\n";
  ASSERT_EQ(rnet_os_sendto(bo->sock, req.data(), req.size(), &bo->host), (int)req.size());
  settle(host_->sock);
  EXPECT_EQ(rnet_lan_direct_host_pump(host_, &room_, nullptr), 0);
  std::string reply = recv(bo->sock);
  EXPECT_EQ(reply.rfind("RNETDJ1\nJOIN_OK\n", 0), 0u) << reply;
}

TEST_F(LanDirect, LeaveFreesTheSeatForARejoin) {
  open_host();
  RNetLanRoom got{};
  RNetLanDirectGuest *bo = nullptr;
  ASSERT_EQ(join("Tindral", "", "Bo", &got, &bo), 0);
  ASSERT_EQ(rnet_lan_direct_guest_leave(bo), 0);
  settle(host_->sock);
  EXPECT_EQ(rnet_lan_direct_host_pump(host_, &room_, nullptr), 1);
  EXPECT_STREQ(room_.guest_name, "");
  EXPECT_EQ(rnet_lan_direct_host_ping(host_), -1);  // no guest known
  EXPECT_EQ(join("Tindral", "", "", &got), 0);
  EXPECT_STREQ(room_.guest_name, "Player");
}

TEST_F(LanDirect, PasswordAttemptsAreLimitedPerAddress) {
  open_host("secret");
  RNetLanRoom got{};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(join("Tindral", "guess", "X", &got), -3);
  // The right password from the same address is refused while the window
  // lasts, with the lock-out's own reason rather than "password".
  EXPECT_EQ(join("Tindral", "secret", "Bo", &got), -8);
  EXPECT_EQ(join("Tindral", "guess", "Bo", &got), -8);
  EXPECT_STREQ(room_.guest_name, "");
  clock_.now_ms += RNET_LAN_DIRECT_ATTEMPT_WINDOW_MS;
  EXPECT_EQ(join("Tindral", "secret", "Bo", &got), 0);
}

TEST_F(LanDirect, OnlyTheKnownGuestGetsAPong) {
  open_host();
  uint16_t sp = 0;
  RNetSocket stranger = raw(&sp);
  send(stranger, "RNETDJ1\nPING\n77\n", port_);
  settle(host_->sock);
  rnet_lan_direct_host_pump(host_, &room_, nullptr);
  EXPECT_EQ(recv(stranger, nullptr, 50), "");
  RNetLanRoom got{};
  RNetLanDirectGuest *bo = nullptr;
  ASSERT_EQ(join("Tindral", "", "Bo", &got, &bo), 0);
  std::string ping = "RNETDJ1\nPING\n77\n";
  rnet_os_sendto(bo->sock, ping.data(), ping.size(), &bo->host);
  settle(host_->sock);
  rnet_lan_direct_host_pump(host_, &room_, nullptr);
  EXPECT_EQ(recv(bo->sock), "RNETDJ1\nPONG\n77\n");
  // Other commands from the stranger are ignored as well.
  send(stranger, "RNETDJ1\nLEAVE\n", port_);
  settle(host_->sock);
  EXPECT_EQ(rnet_lan_direct_host_pump(host_, &room_, nullptr), 0);
  EXPECT_STREQ(room_.guest_name, "Bo");
}

TEST_F(LanDirect, RoundTripOnTheInjectedClock) {
  open_host();
  RNetLanRoom got{};
  RNetLanDirectGuest *bo = nullptr;
  ASSERT_EQ(join("Tindral", "", "Bo", &got, &bo), 0);
  ASSERT_EQ(rnet_lan_direct_host_ping(host_), 0);
  clock_.now_ms += 35;
  settle(bo->sock);
  EXPECT_EQ(rnet_lan_direct_guest_pump(bo, &got, nullptr), 0);  // answers the PING
  settle(host_->sock);
  int rtt = -1;
  rnet_lan_direct_host_pump(host_, &room_, &rtt);
  EXPECT_EQ(rtt, 35);
  ASSERT_EQ(rnet_lan_direct_guest_ping(bo), 0);
  clock_.now_ms += 70000;
  settle(host_->sock);
  rnet_lan_direct_host_pump(host_, &room_, nullptr);
  settle(bo->sock);
  rtt = -1;
  EXPECT_EQ(rnet_lan_direct_guest_pump(bo, &got, &rtt), 3);
  EXPECT_EQ(rtt, 60000);  // held
  // An echoed clock from the future measures nothing.
  RNetEndpoint to = bo->host;
  (void)to;
  std::string pong = "RNETDJ1\nPONG\n" + std::to_string(clock_.now_ms + 5) + "\n";
  uint16_t hp = 0;
  (void)hp;
  ASSERT_EQ(rnet_os_sendto(host_->sock, pong.data(), pong.size(), &host_->guest), (int)pong.size());
  settle(bo->sock);
  EXPECT_EQ(rnet_lan_direct_guest_pump(bo, &got, &rtt), 0);
}

TEST_F(LanDirect, StartCapsRoomChatSwapAndKickReachTheGuest) {
  open_host();
  RNetLanRoom got{};
  RNetLanDirectGuest *bo = nullptr;
  ASSERT_EQ(join("Tindral", "", "Bo", &got, &bo), 0);
  auto pump = [&]() {
    settle(bo->sock);
    return rnet_lan_direct_guest_pump(bo, &got, nullptr);
  };
  room_.input_delay = 25;
  room_.rollback = 1;
  room_.input_prediction = 9;
  room_.session_variant = 3;
  snprintf(room_.mod_plan, sizeof room_.mod_plan, "m@4");
  ASSERT_EQ(rnet_lan_direct_host_notify_caps(host_, &room_), 0);
  EXPECT_EQ(pump(), 0);
  EXPECT_EQ(got.input_delay, 20);
  EXPECT_EQ(got.rollback, 1);
  EXPECT_EQ(got.input_prediction, 9);
  EXPECT_EQ(got.session_variant, 3);
  EXPECT_STREQ(got.mod_plan, "m@4");
  room_.host_slot = 0;
  ASSERT_EQ(rnet_lan_direct_host_notify_room(host_, &room_), 0);
  EXPECT_EQ(pump(), 0);
  EXPECT_EQ(got.host_slot, 0);
  ASSERT_EQ(rnet_lan_direct_host_send_chat(host_, "h", "Ana", "a\r\nb"), 0);
  EXPECT_EQ(pump(), 0);
  RNetLanChatLine line{};
  ASSERT_EQ(rnet_lan_direct_guest_take_chat(bo, &line), 1);
  EXPECT_STREQ(line.text, "a  b");
  EXPECT_STREQ(line.sender_name, "Ana");
  ASSERT_EQ(rnet_lan_direct_host_take_chat(host_, &line), 1);  // the host's own line is queued too
  ASSERT_EQ(rnet_lan_direct_guest_send_chat(bo, "g", "hello"), 0);
  settle(host_->sock);
  rnet_lan_direct_host_pump(host_, &room_, nullptr);
  ASSERT_EQ(rnet_lan_direct_host_take_chat(host_, &line), 1);
  EXPECT_STREQ(line.sender_name, "Bo");
  EXPECT_EQ(pump(), 0);  // echoed back as CHAT
  ASSERT_EQ(rnet_lan_direct_guest_take_chat(bo, &line), 1);
  EXPECT_STREQ(line.text, "hello");
  ASSERT_EQ(rnet_lan_direct_guest_send_swap_request(bo), 0);
  settle(host_->sock);
  rnet_lan_direct_host_pump(host_, &room_, nullptr);
  EXPECT_EQ(rnet_lan_direct_host_take_swap_request(host_), 1);
  EXPECT_EQ(rnet_lan_direct_host_take_swap_request(host_), 0);
  ASSERT_EQ(rnet_lan_direct_host_send_swap_result(host_, 1), 0);
  EXPECT_EQ(pump(), 0);
  int accepted = 0;
  EXPECT_EQ(rnet_lan_direct_guest_take_swap_result(bo, &accepted), 1);
  EXPECT_EQ(accepted, 1);
  room_.session_id = 4000000000u;
  room_.input_prediction = 0;
  ASSERT_EQ(rnet_lan_direct_host_notify_start(host_, &room_), 0);
  EXPECT_EQ(pump(), 1);
  EXPECT_EQ(got.started, 1);
  EXPECT_EQ(got.session_id, 4000000000u);
  EXPECT_EQ(got.input_prediction, 4);
  ASSERT_EQ(rnet_lan_direct_host_notify_kick(host_), 0);
  EXPECT_EQ(pump(), 2);
  EXPECT_EQ(rnet_lan_direct_host_notify_kick(host_), -1);  // the guest is forgotten
  EXPECT_EQ(rnet_lan_direct_host_notify_close(host_), 0);
  EXPECT_EQ(rnet_lan_direct_host_notify_room(host_, &room_), 0);
  EXPECT_EQ(rnet_lan_direct_host_notify_start(host_, &room_), -1);
}

// The guest's side against a host played by hand.
TEST_F(LanDirect, JoinRetriesEvery400MsAndReadsTheReplyCarefully) {
  uint16_t hp = 0;
  RNetSocket h = raw(&hp);
  RNetLanDirectGuest *g = nullptr;
  ASSERT_EQ(rnet_lan_direct_guest_join_begin(loop(hp).c_str(), "Tindral", "1.0", "", "Bo", nullptr, &g), 0);
  guests_.push_back(g);
  RNetEndpoint gep{};
  EXPECT_EQ(recv(h, &gep), "RNETDJ1\nJOIN_REQ\nTindral\n1.0\n\nBo\n");
  EXPECT_EQ(rnet_lan_direct_guest_ping(g), -1);  // still joining
  EXPECT_EQ(rnet_lan_direct_guest_leave(g), 0);
  EXPECT_EQ(recv(h, nullptr, 20), "");
  clock_.now_ms += 399;
  EXPECT_EQ(rnet_lan_direct_guest_join_poll(g, nullptr), 1);
  EXPECT_EQ(recv(h, nullptr, 20), "");
  clock_.now_ms += 1;
  EXPECT_EQ(rnet_lan_direct_guest_join_poll(g, nullptr), 1);
  EXPECT_NE(recv(h), "");
  // A JOIN_OK from another address is not taken.
  uint16_t op = 0;
  RNetSocket other = raw(&op);
  send(other, "RNETDJ1\nJOIN_OK\n\n\n\n1\n\n\n\n7\n1\n3\n2x\nplan\n", rnet_os_endpoint_port(&gep));
  settle(g->sock);
  RNetLanRoom got{};
  EXPECT_EQ(rnet_lan_direct_guest_join_poll(g, &got), 1);
  // Empty fields take their fallbacks; "7x" style numbers give the defaults.
  std::string ok = "RNETDJ1\r\nJOIN_OK\r\n\n\n\n1\n\n\n\n7x\n1\n3\n2x\nplan\n";
  ASSERT_EQ(rnet_os_sendto(h, ok.data(), ok.size(), &gep), (int)ok.size());
  settle(g->sock);
  ASSERT_EQ(rnet_lan_direct_guest_join_poll(g, &got), 0);
  EXPECT_STREQ(got.endpoint, loop(hp).c_str());
  EXPECT_STREQ(got.host_name, "Host");
  EXPECT_STREQ(got.guest_name, "Bo");
  EXPECT_STREQ(got.room_name, "LAN Lobby");
  EXPECT_STREQ(got.game, "Tindral");
  EXPECT_EQ(got.host_slot, 1);
  EXPECT_EQ(got.input_delay, 2);
  EXPECT_EQ(got.rollback, 1);
  EXPECT_EQ(got.input_prediction, 3);
  EXPECT_EQ(got.session_variant, 2);
  EXPECT_STREQ(got.mod_plan, "plan");
  // After the join, a stranger's room update is ignored; the host's is taken.
  send(other, "RNETDJ1\nROOM\n0\nEve\n\n1\n", rnet_os_endpoint_port(&gep));
  settle(g->sock);
  EXPECT_EQ(rnet_lan_direct_guest_pump(g, &got, nullptr), 0);
  EXPECT_STREQ(got.host_name, "Host");
  std::string delay25 = "RNETDJ1\nCAPS\n25\n\n\n0\n\n";
  ASSERT_EQ(rnet_os_sendto(h, delay25.data(), delay25.size(), &gep), (int)delay25.size());
  settle(g->sock);
  EXPECT_EQ(rnet_lan_direct_guest_pump(g, &got, nullptr), 0);
  EXPECT_EQ(got.input_delay, 20);
  EXPECT_EQ(got.rollback, 1);  // no whole-line number: kept
}

TEST_F(LanDirect, JoinGivesUpAfterTwoSecondsOnTheInjectedClock) {
  uint16_t hp = 0;
  raw(&hp);  // a silent host
  RNetLanRoom got{};
  snprintf(got.game, sizeof got.game, "stale");
  RNetLanDirectGuest *g = nullptr;
  uint64_t t0 = clock_.now_ms;
  EXPECT_EQ(rnet_lan_direct_guest_join(loop(hp).c_str(), "Tindral", "1.0", "", "Bo", nullptr, 0, &got, &g), -6);
  EXPECT_EQ(g, nullptr);
  EXPECT_GE(clock_.now_ms - t0, 2000u);
  EXPECT_LT(clock_.now_ms - t0, 2100u);
  EXPECT_STREQ(got.game, "");
}

// A port that a room or a joining guest holds is not shared: a second room on
// it fails to open (the caller reports the taken port), and a guest bound to
// it too, so that no datagram meant for one goes to the other.
TEST_F(LanDirect, APortThatARoomHoldsIsNotShared) {
  open_host();
  RNetLanDirectHost *second = nullptr;
  EXPECT_EQ(rnet_lan_direct_host_open(&second, loop(port_).c_str(), &room_), -1);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(rnet_lan_direct_host_open(&second, ("0.0.0.0:" + std::to_string(port_)).c_str(), &room_), -1);
  RNetLanDirectGuest *g = nullptr;
  EXPECT_EQ(rnet_lan_direct_guest_join_begin("127.0.0.1:9", "Tindral", "1.0", "", "Bo", loop(port_).c_str(), &g), -1);
  EXPECT_EQ(g, nullptr);
  // The room still hears its guests.
  RNetLanRoom got{};
  EXPECT_EQ(join("Tindral", "", "Bo", &got), 0);
  EXPECT_STREQ(got.host_name, "Ana");
}

// A host bound to any address on a machine with several (loopback's
// 127.0.0.2 and 127.0.0.3 are this machine too) answers a guest from the
// address that guest asked for, which is the only sender the guest hears: the
// join, and the START after it, reach a guest that asked the second address.
TEST_F(LanDirect, AHostBoundToAnyAddressAnswersFromTheOneTheGuestAsked) {
  room_ = make_room();
  port_ = free_port();
  ASSERT_EQ(rnet_lan_direct_host_open(&host_, ("0.0.0.0:" + std::to_string(port_)).c_str(), &room_), 0);
  RNetLanDirectGuest *g = nullptr;
  const std::string asked = "127.0.0.2:" + std::to_string(port_);
  ASSERT_EQ(rnet_lan_direct_guest_join_begin(asked.c_str(), "Tindral", "1.0", "", "Bo", nullptr, &g), 0);
  guests_.push_back(g);
  RNetLanRoom got{};
  int rc = 1;
  for (int i = 0; i < 150 && rc == 1; ++i) {  // a hang bound, as in join()
    settle(host_->sock);
    rnet_lan_direct_host_pump(host_, &room_, nullptr);
    settle(g->sock);
    rc = rnet_lan_direct_guest_join_poll(g, &got);
  }
  ASSERT_EQ(rc, 0);
  EXPECT_STREQ(got.host_name, "Ana");
  ASSERT_EQ(rnet_lan_direct_host_notify_start(host_, &room_), 0);
  int r = 0;
  for (int i = 0; i < 150 && r != 1; ++i) {
    settle(g->sock);
    r = rnet_lan_direct_guest_pump(g, &got, nullptr);
  }
  EXPECT_EQ(r, 1);
  EXPECT_EQ(got.started, 1);
}

TEST_F(LanDirect, BadArgumentsAndChatCleaning) {
  RNetLanDirectGuest *g = nullptr;
  for (const char *ep : {"", "127.0.0.1", ":7777", "127.0.0.1:0", "127.0.0.1:99999"}) {
    EXPECT_EQ(rnet_lan_direct_guest_join_begin(ep, "Tindral", "1.0", "", "Bo", nullptr, &g), -7) << ep;
  }
  EXPECT_EQ(rnet_lan_direct_guest_join_begin("127.0.0.1:7", "", "1.0", "", "Bo", nullptr, &g), -7);
  RNetLanDirectHost *h = nullptr;
  EXPECT_EQ(rnet_lan_direct_host_open(&h, "127.0.0.1:0", nullptr), -7);
  char out[300];
  EXPECT_EQ(rnet_lan_direct_clean_chat("a\r\nb", out, sizeof out), 4);
  EXPECT_STREQ(out, "a  b");
  EXPECT_EQ(rnet_lan_direct_clean_chat("\x01\x02\t", out, sizeof out), -7);
  EXPECT_EQ(rnet_lan_direct_clean_chat(std::string(400, 'x').c_str(), out, sizeof out), 255);
}

}  // namespace
