// The ICE road through the lobby: the match's signals go out through the
// lobby table and the peer's come back through it (types 1 and 3 becoming
// 2 and 4), over real agents on loopback; the room's host marks the match
// live and not live again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "net/transport/ice_agent.h"
#include "netplay/netplay_lobby_seam.h"
#include "tests/netplay/netplay_pair.h"
#include "tests/support/hang_bound.h"

namespace {

// Keeps its own copy of the text, so a queued signal does not depend on the pointer the callback
// was given.
struct Signal {
  uint32_t type;
  uint8_t flag;
  std::string text;
};
// Two one-way queues stand in for the lobby server, and g_live keeps the order of the live marks.
// They outlive a test, so SetUp empties them.
std::deque<Signal> g_to_peer, g_to_match;
std::vector<int> g_live;

int Yes() { return 1; }
// Takes the oldest signal and returns 1, or returns 0 and leaves the outputs untouched when none
// waits. Text longer than the caller's buffer is cut.
int TakeSignal(uint32_t *type, uint8_t *flag, char *text, size_t cap) {
  if (g_to_match.empty()) return 0;
  Signal s = g_to_match.front();
  g_to_match.pop_front();
  *type = s.type;
  *flag = s.flag;
  std::snprintf(text, cap, "%s", s.text.c_str());
  return 1;
}
int SendSignal(uint32_t type, uint8_t flag, const char *text) {
  // A null text becomes an empty one, as a std::string cannot be built from null.
  g_to_peer.push_back({type, flag, text ? text : ""});
  return 0;
}
// The peer's types are queued unchanged; turning 1 and 3 into 2 and 4 is left to the match's side,
// which is part of what the test exercises.
void PeerEmit(const RNetIceSignal *s, void *) { g_to_match.push_back({s->type, s->flag, s->text}); }

class NetplayIce : public NetplayPairTest {
 protected:
  void SetUp() override {
    NetplayPairTest::SetUp();
    g_to_peer.clear();
    g_to_match.clear();
    g_live.clear();
    rnet_ice_agent_install_ops();
    SnesNetplayLobbyOps lobby{};
    lobby.connected = Yes;
    lobby.in_room = Yes;
    lobby.is_host = Yes;
    lobby.take_signal = TakeSignal;
    lobby.send_signal = SendSignal;
    lobby.set_match_live = [](int live) { g_live.push_back(live); };
    lobby.room_id = [] { return "room-7"; };
    snes_netplay_set_lobby_ops(&lobby);
    setenv("SNES_NET_ICE_BIND", "127.0.0.1", 1);
    // No look-up of the built-in server: a loopback port where nothing answers.
    setenv("SNES_NET_STUN_HOST", "127.0.0.1", 1);
    setenv("SNES_NET_STUN_PORT", "9", 1);
  }
  void TearDown() override {
    NetplayPairTest::TearDown();
    rnet_ice_ops_install(nullptr);
  }
};

// Seat 0 is the full netplay module and seat 1 a bare session, joined only by the two queues until
// their agents connect.
TEST_F(NetplayIce, AMatchInALobbyRoomPlaysOverIceThroughTheLobbysSignals) {
  SnesNetplayConfig c;
  snes_netplay_config_defaults(&c);
  c.enabled = 1;
  c.rollback = 0;
  c.transport = 1;
  ASSERT_EQ(snes_netplay_start(&c), 0);
  EXPECT_STREQ(snes_netplay_transport_name(), "ice");
  EXPECT_STREQ(g_np.match_kind, "hosted_lobby");
  EXPECT_STREQ(g_np.lobby_id, "room-7");
  // The match is marked live as soon as it starts, before the peer exists.
  EXPECT_EQ(g_live, std::vector<int>{1});
  EXPECT_STREQ(g_np.stun_host, "127.0.0.1");
  EXPECT_EQ(g_np.stun_port, 9);
  EXPECT_STREQ(g_np.bind_ip, "127.0.0.1");

  NetplayPeer peer;
  RNetSessionConfig sc{};
  sc.seat_count = 2;
  sc.local_seat = 1;
  sc.input_delay = 2;
  sc.resend_window = 3;
  sc.session_id = 1;
  sc.magic = RNET_PROTO_MAGIC;
  RNetSessionCallbacks cb{};
  cb.sample_local = PeerSample;
  cb.publish = PeerPublish;
  cb.emit_signal = PeerEmit;
  cb.user = &peer;
  peer.s = rnet_session_create(&sc, &cb);
  ASSERT_NE(peer.s, nullptr);
  RNetIceConfig ic{};
  ic.bind_address = "127.0.0.1";
  ASSERT_EQ(rnet_session_start_ice(peer.s, &ic), 0);
  peer.pad = 0x5A5;

  // One round of both sides. The bare session has no lobby layer, so the step itself does the
  // conversion for signals going to the peer, then lets the match pump and take its own.
  auto step = [&] {
    rnet_session_pump(peer.s);
    while (!g_to_peer.empty()) {
      Signal s = g_to_peer.front();
      g_to_peer.pop_front();
      RNetIceSignal sig{};
      sig.type = s.type == 1 ? 2 : s.type == 3 ? 4 : s.type;
      sig.flag = s.flag;
      sig.route = 255;
      std::snprintf(sig.text, sizeof sig.text, "%s", s.text.c_str());
      rnet_session_push_signal(peer.s, &sig);
    }
    snes_netplay_pump();
    clock_.now_ms += 2;
    usleep(2000);  // real time: the agents run on their own threads
  };
  // The wait depends on real threads, so it is limited by a bound that also supplies the failure
  // message.
  const HangBound running("both sides to run over ICE");
  while (!(snes_netplay_is_running() && rnet_session_is_running(peer.s)) && running.waiting()) step();
  ASSERT_TRUE(snes_netplay_is_running()) << running.message();
  int ran = 0;
  const HangBound played("two hundred ticks played");
  while (ran < 200 && played.waiting()) {
    rnet_session_pump(peer.s);
    if (rnet_session_try_admit(peer.s, rnet_session_sim_tick(peer.s))) rnet_session_advance(peer.s);
    snes_netplay_stage_local(0x111);
    if (snes_netplay_poll_admit()) {
      // With an input delay of 2 the first ticks run before the staged pads arrive, so inputs are
      // compared from tick 3. Seat 0 fills the low 12 bits and seat 1 the next 12: 0x111 and 0x5A5
      // give 0x5A5111.
      if (snes_netplay_sim_tick() >= 3) {
        EXPECT_EQ(snes_netplay_published_inputs(), 0x111u | 0x5A5u << 12);
      }
      snes_netplay_finish_frame(0, 0, 0);
      ran++;
    }
    clock_.now_ms += 1;
    usleep(200);
  }
  EXPECT_EQ(ran, 200) << played.message();
  snes_netplay_shutdown();
  // Shutdown adds the 0, and the exact list also rules out repeated marks during play.
  EXPECT_EQ(g_live, (std::vector<int>{1, 0}));
  rnet_session_destroy(peer.s);
  peer.s = nullptr;
}

}  // namespace
