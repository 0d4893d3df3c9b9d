#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "lobby_fixture.h"
#include "net/lobby/lobby_rooms.h"
#include "net/lobby/lobby_stream.h"
#include "net/lobby/lobby_hub_ops.h"
#include "net/lobby/lobby_net_ops.h"
#include "net/lobby/lobby_relay_ops.h"
#include "net/transport/host_relay.h"
#include "net/transport/local_interfaces.h"
#include "net/transport/host_ice.h"

namespace {

using Messages = LobbyFixture;

TEST_F(Messages, WelcomeAnswersHelloListAndTurnRequest) {
  rnet_lobby_set_display_name("Ana");
  rnet_lobby_set_game_identity("Tindral", "1.0");
  sent();
  feed(R"({"op":"welcome","player_id":"p1"})");
  EXPECT_STREQ(rnet_lobby_player_id(), "p1");
  EXPECT_TRUE(rnet_lobby_ready());
  auto msgs = sent();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0], nlohmann::json::parse(R"({"op":"hello","display_name":"Ana","game_name":"Tindral"})"));
  EXPECT_EQ(msgs[1], nlohmann::json::parse(R"({"op":"list","game_name":"Tindral","game_version":"1.0"})"));
  EXPECT_EQ(msgs[2], nlohmann::json::parse(R"({"op":"get_turn_credentials"})"));
  EXPECT_EQ(rec().turn_requested, 1);
  // The same name again sends nothing; a new one sends hello again.
  rnet_lobby_set_display_name("Ana");
  EXPECT_TRUE(sent().empty());
  rnet_lobby_set_display_name("Bia");
  EXPECT_EQ(sent_ops(), std::vector<std::string>{"hello"});
}

// A session token goes only to the server that issued it, in the welcome's
// hello and in the hello a new display name sends again, and only where
// secrets may go (TLS, this machine or its LAN).
TEST_F(Messages, HelloCarriesTheSessionOnlyToItsIssuerAndWhereSecretsMayGo) {
  const struct {
    const char *name, *connection_url;
    bool secrets_allowed;
    bool presented;
    const char *log;
  } cases[] = {
      {"its issuer", "ws://a.test:9251/", true, true, nullptr},
      {"another server", "ws://b.test:9251/", true, false, "not presenting the account session to 127.0.0.1, which did not issue it"},
      {"the issuer by another spelling", "ws://a.test:9251", true, false, "which did not issue it"},
      {"plain text off this network", "ws://a.test:9251/", false, false, "not presenting the account session over plain ws://"},
  };
  for (const auto &c : cases) {
    reattach(c.secrets_allowed);
    lobby::set_url_for_tests(c.connection_url);
    rnet_lobby_set_session_token("tok-123", "ws://a.test:9251/");
    testing::internal::CaptureStderr();
    feed(R"({"op":"welcome","player_id":"p1"})");
    rnet_lobby_set_display_name(c.name);  // a new name: hello again
    std::string err = testing::internal::GetCapturedStderr();
    std::vector<nlohmann::json> hellos;
    for (auto &m : sent())
      if (m.value("op", "") == "hello") hellos.push_back(m);
    ASSERT_EQ(hellos.size(), 2u) << c.name;
    for (auto &h : hellos) EXPECT_EQ(h.contains("session"), c.presented) << c.name << ": " << h.dump();
    if (c.presented) {
      EXPECT_EQ(hellos[1].value("session", ""), "tok-123") << c.name;
    }
    if (c.log) {
      EXPECT_NE(err.find(c.log), std::string::npos) << c.name << ": " << err;
    }
    EXPECT_EQ(err.find("tok-123"), std::string::npos) << c.name;
  }
  EXPECT_EQ(rnet_lobby_request_turn_credentials(), -1);  // the last connection may carry no secrets
}

TEST_F(Messages, AnEscapedQuoteInAnotherFieldNeverBecomesTheId) {
  feed(R"({"op":"welcome","display_name":"x\",\"player_id\":\"evil\\","player_id":"p1"})");
  EXPECT_STREQ(rnet_lobby_player_id(), "p1");
  sent();
  feed(R"({"op":"joined","lobby_id":"L1","slots":[
        {"slot":0,"display_name":"mal\\\",\"player_id\":\"p1","player_id":"p9","ready":true},
        {"slot":1,"player_id":"p1","display_name":"me\u00e9"}]})");
  ASSERT_EQ(rec().member_count, 2);
  EXPECT_STREQ(rec().members[0].player_id, "p9");
  EXPECT_STREQ(rec().members[0].display_name, "mal\\\",\"player_id\":\"p1");
  EXPECT_STREQ(rec().members[1].display_name, "me\xC3\xA9");
  EXPECT_EQ(rec().join.local_slot, 1);
  EXPECT_EQ(rec().local_ready, 0);
}

TEST_F(Messages, IgnoredMessages) {
  welcome();
  std::string op40(40, 'w');
  feed("{\"op\":\"" + op40 + "\",\"player_id\":\"zz\"}");
  feed(R"({"op":"welcome","player_id":"zz")");  // not one JSON object
  feed(R"([{"op":"welcome","player_id":"zz"}])");
  feed(R"({"op":7,"player_id":"zz"})");
  feed(R"({"op":"no_such_op"})");
  EXPECT_STREQ(rnet_lobby_player_id(), "p1");
  EXPECT_TRUE(sent().empty());
}

TEST_F(Messages, TurnCredentials) {
  testing::internal::CaptureStderr();
  feed(R"({"op":"turn_credentials","ok":true,"stun_host":"s.example","turn_host":"t.example","username":"u1",
          "password":"pw-secret","turn_port":5349,"ttl_secs":600})");
  const RNetTurnCredentials *t = rnet_lobby_turn_credentials();
  EXPECT_EQ(t->valid, 1);
  EXPECT_STREQ(t->password, "pw-secret");
  EXPECT_EQ(t->stun_port, 3478);
  EXPECT_EQ(t->turn_port, 5349);
  EXPECT_EQ(t->ttl_secs, 600u);
  feed(R"({"op":"turn_credentials","ok":true,"turn_host":"t","username":"u"})");
  EXPECT_EQ(rnet_lobby_turn_credentials()->valid, 0);
  feed(R"({"op":"turn_credentials","ok":false,"error":"nope"})");
  EXPECT_EQ(rnet_lobby_turn_credentials()->valid, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("turn_credentials ok stun=s.example:3478 turn=t.example:5349 user=u1 ttl=600s"), std::string::npos);
  EXPECT_NE(err.find("incomplete fields"), std::string::npos);
  EXPECT_NE(err.find("failed (nope)"), std::string::npos);
  EXPECT_EQ(err.find("pw-secret"), std::string::npos);
}

TEST_F(Messages, RoomEntryUpdateAndLeaving) {
  welcome();
  rnet_lobby_set_display_name("Ana");
  sent();
  feed(R"({"op":"created","lobby_id":"L7","session_id":99,"host_endpoint":"1.2.3.4:7778"})");
  EXPECT_EQ(rec().in_room, 1);
  EXPECT_EQ(rec().is_host, 1);
  EXPECT_EQ(rec().join.valid, 1);
  EXPECT_STREQ(rec().join.lobby_id, "L7");
  EXPECT_EQ(rec().join.session_id, 99);
  EXPECT_EQ(rec().join.player_count, 1);
  EXPECT_EQ(rec().join.max_slots, 2);
  EXPECT_STREQ(rec().host_player_id, "p1");
  ASSERT_EQ(rec().member_count, 1);  // no rows: this player in slot 0
  EXPECT_EQ(rec().members[0].slot, 0);
  EXPECT_STREQ(rec().members[0].player_id, "p1");
  EXPECT_STREQ(rec().members[0].display_name, "Ana");
  auto m = sent();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["op"], "set_ready");
  EXPECT_EQ(m[0]["ready"], true);

  feed(R"({"op":"lobby_update","player_count":2,"all_ready":true,"host_player_id":"p1",
          "match_caps":{"input_delay":9,"rollback":false},"spectator_slot_base":70,
          "slots":[{"slot":0,"player_id":"p1","display_name":"Ana","ready":true,"country":"BRA"},
                   {"slot":1,"player_id":"p2","display_name":"Bo","ready":false,"path":"direct","path_fresh":true,
                    "mod_offer":{"pkgs":[{"id":"m","ver":"1"},{"id":"noversion"}]}}],
          "spectators":[{"slot":70,"player_id":"p3","display_name":"Cy"}]})");
  EXPECT_EQ(rec().join.player_count, 2);
  EXPECT_EQ(rec().join.session_id, 99);  // kept when absent
  EXPECT_EQ(rec().all_ready, 1);
  EXPECT_EQ(rec().caps.valid, 1u);
  EXPECT_EQ(rec().caps.input_delay, 9);
  EXPECT_EQ(rec().caps.rollback, 0u);
  ASSERT_EQ(rec().member_count, 3);
  EXPECT_STREQ(rec().members[0].country, "BRA");
  EXPECT_STREQ(rec().members[1].path, "direct");
  EXPECT_EQ(rec().members[1].path_fresh, 1);
  EXPECT_EQ(rec().member_offer_counts[1], 1);
  EXPECT_EQ(rec().members[2].spectator, 1);
  EXPECT_EQ(rec().join.spectator_slot_base, 70);
  EXPECT_EQ(rec().local_ready, 1);
  EXPECT_TRUE(sent().empty());  // ready already: no set_ready

  feed(R"({"op":"seat_swap_ask","asker_player_id":"p2","asker_name":"Bo"})");
  EXPECT_EQ(rec().swap_incoming, 1);
  EXPECT_STREQ(rec().swap_asker_id, "p2");
  EXPECT_EQ(rec().swap_asker_slot, -1);
  feed(R"({"op":"seat_swap_result","accept":true})");
  EXPECT_EQ(rec().swap_outgoing, 2);
  feed(R"({"op":"seat_swap_result"})");
  EXPECT_EQ(rec().swap_outgoing, -1);

  feed(R"({"op":"server_chat","text":"hi all","from":"srv"})");
  for (const char *op : {"left", "kicked", "lobby_closed"}) {
    feed(R"({"op":"created","lobby_id":"L8"})");
    feed(std::string("{\"op\":\"") + op + "\"}");
    EXPECT_EQ(rec().in_room, 0) << op;
    EXPECT_EQ(rec().is_host, 0) << op;
    EXPECT_EQ(rec().member_count, 0) << op;
    EXPECT_EQ(rec().join.valid, 0) << op;
    EXPECT_EQ(rec().caps.valid, 0u) << op;
    EXPECT_EQ(rec().caps.input_delay, 6) << op;
    EXPECT_STREQ(rec().host_player_id, "") << op;
    EXPECT_EQ(rec().server_chat_count, 1) << op;  // the server chat stays
  }
}

TEST_F(Messages, JoinedReadsDefaultsAndSetsReady) {
  welcome();
  feed(R"({"op":"joined","lobby_id":"L2","slots":[{"slot":0,"player_id":"h"},{"player_id":"p1"}]})");
  EXPECT_EQ(rec().is_host, 0);
  EXPECT_EQ(rec().join.player_count, 2);
  EXPECT_EQ(rec().join.local_slot, 1);  // the row's index when it names no slot
  EXPECT_EQ(rec().members[1].slot, 1);
  EXPECT_EQ(sent_ops(), std::vector<std::string>{"set_ready"});
  // A lobby_update while not ready asks for ready again.
  feed(R"({"op":"lobby_update","slots":[{"slot":0,"player_id":"h"},{"slot":1,"player_id":"p1","ready":false}]})");
  EXPECT_EQ(sent_ops(), std::vector<std::string>{"set_ready"});
}

struct LaunchCase {
  const char *name;
  int is_host;
  const char *own_bind;
  const char *launch;
  int pending;
  const char *error;
  const char *local_bind;
  const char *peer;
  int server_relay;
};

TEST_F(Messages, LaunchEndpointDerivation) {
  const LaunchCase cases[] = {
      {"guest, direct", 0, "0.0.0.0:7779",
       R"({"op":"launch","host_endpoint":"5.6.7.8:7778","guest_endpoint":"9.9.9.9:7779","transport":"udp"})", 1, "",
       "0.0.0.0:7779", "5.6.7.8:7778", 0},
      {"host, direct", 1, "0.0.0.0:7778",
       R"({"op":"launch","host_endpoint":"5.6.7.8:7778","guest_endpoint":"9.9.9.9:7779"})", 1, "", "0.0.0.0:7778",
       "9.9.9.9:7779", 0},
      {"host with a bare port bind", 1, "7778", R"({"op":"launch","host_endpoint":"5.6.7.8:7778"})", 1, "", "7778",
       "", 0},
      {"server relay: both endpoints the same", 0, "0.0.0.0:7779",
       R"({"op":"launch","host_endpoint":"3.3.3.3:4000","guest_endpoint":"3.3.3.3:4000"})", 1, "", "0.0.0.0:0",
       "3.3.3.3:4000", 1},
      {"same endpoints but our own bind", 0, "3.3.3.3:4000",
       R"({"op":"launch","host_endpoint":"3.3.3.3:4000","guest_endpoint":"3.3.3.3:4000"})", 1, "", "3.3.3.3:4000",
       "3.3.3.3:4000", 0},
      {"relay endpoint", 0, "0.0.0.0:7779",
       R"({"op":"launch","host_endpoint":"5.6.7.8:7778","relay_endpoint":"4.4.4.4:5000"})", 1, "", "0.0.0.0:0",
       "4.4.4.4:5000", 1},
      {"relay endpoint without a usable port", 0, "0.0.0.0:7779",
       R"({"op":"launch","host_endpoint":"5.6.7.8:7778","relay_endpoint":"4.4.4.4:x"})", 1, "", "0.0.0.0:7779",
       "5.6.7.8:7778", 0},
      {"host transport drops the relay", 1, "0.0.0.0:7778",
       R"({"op":"launch","transport":"host","host_endpoint":"5.6.7.8:7778","relay_endpoint":"4.4.4.4:5000"})", 1,
       "", "0.0.0.0:7778", "", 0},
      {"guest without host endpoint", 0, "0.0.0.0:7779", R"({"op":"launch","guest_endpoint":"9.9.9.9:7779"})", 0,
       "missing_endpoints", "0.0.0.0:7779", "", 0},
      {"host without a bind", 1, "", R"({"op":"launch","host_endpoint":"5.6.7.8:7778"})", 0, "missing_endpoints", "",
       "", 0},
  };
  for (const LaunchCase &c : cases) {
    welcome();
    feed(c.is_host ? R"({"op":"created","lobby_id":"L1"})" : R"({"op":"joined","lobby_id":"L1"})");
    std::snprintf(rec().local_bind_endpoint, sizeof rec().local_bind_endpoint, "%s", c.own_bind);
    feed(c.launch);
    EXPECT_EQ(rec().launch_pending, c.pending) << c.name;
    EXPECT_STREQ(rec().join.error_code, c.error) << c.name;
    EXPECT_STREQ(rec().join.local_bind, c.local_bind) << c.name;
    EXPECT_STREQ(rec().join.peer_endpoint, c.peer) << c.name;
    EXPECT_EQ(rec().join.server_input_relay, c.server_relay) << c.name;
    feed(R"({"op":"left"})");
    sent();
  }
}

// A host ICE hub that knows which players are connected.
struct FakeHub {
  std::vector<std::string> connected;
  std::vector<std::string> pushed;
  int destroyed_agents = 0;
};
FakeHub *g_hub = nullptr;

RNetLobbyNetOps fake_ops() {
  RNetLobbyNetOps ops{};
  ops.hub_create = []() -> void * { return g_hub; };
  ops.hub_destroy = [](void *) {};
  ops.hub_update = [](void *, const RNetLobbyHubInput *) {};
  ops.hub_take_completed = [](void *, const char *id) -> RNetIceAgent * {
    for (auto &c : g_hub->connected)
      if (c == id) return reinterpret_cast<RNetIceAgent *>(&c);
    return nullptr;
  };
  ops.agent_destroy = [](RNetIceAgent *) { g_hub->destroyed_agents++; };
  ops.hub_push_signal = [](void *, const char *from, int slot, int type, int, const char *text) {
    g_hub->pushed.push_back(std::string(from) + "/" + std::to_string(slot) + "/" + std::to_string(type) + "/" + text);
    return 0;
  };
  ops.hub_available = []() { return 1; };
  return ops;
}

TEST_F(Messages, IceLaunchCapture) {
  FakeHub hub;
  g_hub = &hub;
  RNetLobbyNetOps ops = fake_ops();
  rnet_lobby_set_net_ops(&ops);
  welcome();
  const char *room = R"({"op":"created","lobby_id":"L1","match_caps":{"relay":"host","relay_via":"ice"},
      "slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"g1","display_name":"Gil"},
               {"slot":2,"player_id":"g2"}],"spectators":[{"slot":64,"player_id":"s1"}]})";
  const char *launch = R"({"op":"launch","transport":"host","relay_via":"ice","host_endpoint":"","guest_endpoint":"",
      "slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"g1","display_name":"Gil"},
               {"slot":2,"player_id":"g2"}],"spectators":[{"slot":64,"player_id":"s1"}]})";
  feed(room);
  rnet_lobby_pump();  // creates the hub
  hub.connected = {"g1", "g2"};
  feed(launch);
  EXPECT_EQ(rec().join.ice_launch, 1);
  EXPECT_EQ(rec().launch_pending, 1);
  EXPECT_STREQ(rec().join.local_bind, "0.0.0.0:0");
  EXPECT_EQ(lobby::ice_launch().active, 1);
  EXPECT_EQ(lobby::ice_launch().agent_count, 2);
  EXPECT_EQ(lobby::ice_launch().entries[1].slot, 2);

  hub.connected = {"g2"};
  testing::internal::CaptureStderr();
  feed(launch);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rec().launch_pending, 0);
  EXPECT_STREQ(rec().join.error_code, "ice_not_connected");
  EXPECT_NE(err.find("launch refused - \"Gil\" (seat 1) is not connected over ICE"), std::string::npos) << err;
  EXPECT_EQ(lobby::ice_launch().active, 0);
  EXPECT_GE(hub.destroyed_agents, 2);  // the earlier hand-over was discarded

  // Hub signals: from a seated player to the hub, else refused.
  feed(R"({"op":"signal","type":131,"flag":0,"text":"desc","from_player_id":"g1"})");
  testing::internal::CaptureStderr();
  feed(R"({"op":"signal","type":133,"text":"cand","from_player_id":"s1"})");
  err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(hub.pushed.size(), 1u);
  EXPECT_EQ(hub.pushed[0], "g1/1/131/desc");
  EXPECT_NE(err.find("host-ice signal from \"s1\" refused"), std::string::npos);
  rnet_lobby_set_net_ops(nullptr);
  g_hub = nullptr;
}

TEST_F(Messages, NoHubRefusesAnIceLaunch) {
  welcome();
  feed(R"({"op":"joined","lobby_id":"L1","host_player_id":"h","slots":[{"slot":0,"player_id":"h"},{"slot":1,"player_id":"p1"}]})");
  testing::internal::CaptureStderr();
  feed(R"({"op":"launch","transport":"host","relay_via":"ice"})");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(rec().join.error_code, "ice_not_connected");
  EXPECT_NE(err.find("no ICE agents exist"), std::string::npos);
}

// With the transport's hub in the table, a launch over ICE before any agent
// completed is refused for the unconnected player, not for a missing hub.
TEST_F(Messages, RealHubIsReachedThroughTheTable) {
  rnet_lobby_install_host_ice_hub();
  RNetLobbyNetOps &ops = lobby::net_ops();
  ASSERT_TRUE(ops.hub_available && ops.hub_push_signal && ops.hub_take_completed);
  EXPECT_EQ(ops.hub_available(), 1);
  welcome();
  feed(R"({"op":"created","lobby_id":"L1","match_caps":{"relay":"host","relay_via":"ice"},
      "slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"g1","display_name":"Gil"}]})");
  rnet_lobby_pump();
  ASSERT_NE(lobby::host_hub(), nullptr);
  testing::internal::CaptureStderr();
  feed(R"({"op":"launch","transport":"host","relay_via":"ice","host_endpoint":"","guest_endpoint":"",
      "slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"g1","display_name":"Gil"}]})");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(rec().join.error_code, "ice_not_connected");
  EXPECT_EQ(err.find("no ICE agents exist"), std::string::npos) << err;
  EXPECT_NE(err.find("\"Gil\" (seat 1) is not connected over ICE"), std::string::npos) << err;
  // The adapter's hub (on, in host mode, with an agent for the seated guest) takes the room's signals.
  EXPECT_EQ(ops.hub_push_signal(lobby::host_hub(), "g1", 1, 131, 1, "x"), 0);
  EXPECT_EQ(ops.hub_push_signal(lobby::host_hub(), "g1", 1, 132, 1, "x"), -1);
  EXPECT_EQ(ops.hub_take_completed(lobby::host_hub(), "g1"), nullptr);
  rnet_lobby_disconnect();  // destroys the hub (and its agent's thread) while the table still names it
  rnet_lobby_set_net_ops(nullptr);
}

// With the transport's host relay in the table, a host in a room offering the
// host relay announces its endpoint (the test override here; the router
// dialogue stays off), shows the status, and frees the port at launch.
TEST_F(Messages, RealRelayAnnouncesTheEndpointAndReleasesThePortAtLaunch) {
  setenv("RNET_HOST_RELAY_NO_ROUTER", "1", 1);
  const int port = rnet_udp_find_free_port(36000 + int(getpid() % 2000) * 4, 64);
  ASSERT_GT(port, 0);
  const std::string endpoint = "203.0.113.5:" + std::to_string(port);
  setenv("RNET_HOST_RELAY_ENDPOINT", endpoint.c_str(), 1);
  rnet_lobby_install_host_relay();
  RNetHostRelayStatus st{};
  EXPECT_EQ(rnet_lobby_host_relay_status(&st), 0);  // none made yet
  welcome();
  feed(R"({"op":"created","lobby_id":"L1","match_caps":{"relay":"host"},"slots":[{"slot":0,"player_id":"p1"}]})");
  std::snprintf(rec().local_bind_endpoint, sizeof rec().local_bind_endpoint, "0.0.0.0:%d", port);
  sent();
  rnet_lobby_pump();
  // The pump also pings the server; the announcement is the other message.
  auto announcements = [this] {
    std::vector<nlohmann::json> out;
    for (auto &m : sent())
      if (m.value("op", "") != "ping") out.push_back(m);
    return out;
  };
  auto msgs = announcements();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], nlohmann::json({{"op", "set_host_endpoint"}, {"host_endpoint", endpoint}}));
  ASSERT_EQ(rnet_lobby_host_relay_status(&st), 1);
  EXPECT_EQ(st.role, uint32_t(RNET_RELAY_HOSTING));
  EXPECT_EQ(st.host.port, port);
  EXPECT_STREQ(st.host.method, "env");
  EXPECT_EQ(std::string(st.announced), endpoint);
  EXPECT_EQ(rnet_udp_port_available(port), 0);  // the relay holds it and answers probes
  rnet_lobby_pump();
  EXPECT_TRUE(announcements().empty());  // announced once
  feed("{\"op\":\"launch\",\"transport\":\"host\",\"host_endpoint\":\"" + endpoint + "\"}");
  EXPECT_EQ(rnet_udp_port_available(port), 1);  // free for the session
  rnet_lobby_disconnect();
  unsetenv("RNET_HOST_RELAY_NO_ROUTER");
  unsetenv("RNET_HOST_RELAY_ENDPOINT");
}

TEST_F(Messages, ChatRings) {
  welcome();
  feed(R"({"op":"joined","lobby_id":"L1","slots":[{"slot":0,"player_id":"h"},{"slot":1,"player_id":"p1"}]})");
  feed(R"({"op":"chat","text":"","from":"x"})");
  EXPECT_EQ(rec().chat_count, 0);
  feed(R"({"op":"chat","text":"oh darn","from":"Bo","from_player_id":"h","mid":"m1"})");
  feed(R"({"op":"chat","text":"darn system","system":true,"mid":"m2"})");
  feed(R"({"op":"chat","text":"mine","from_player_id":"p1","mid":"m3"})");
  ASSERT_EQ(rec().chat_count, 3);
  EXPECT_STREQ(rec().chat[0].text, "oh ****");
  EXPECT_STREQ(rec().chat[0].message_id, "m1");
  EXPECT_EQ(rec().chat[0].seq, 1);
  EXPECT_STREQ(rec().chat[1].text, "darn system");  // a system line is not filtered
  EXPECT_EQ(rec().chat[1].system, 1);
  EXPECT_STREQ(rec().chat[1].message_id, "");
  EXPECT_EQ(rec().chat[2].mine, 1);
  for (int i = 0; i < 62; i++) feed(R"({"op":"chat","text":"more"})");
  EXPECT_EQ(rec().chat_count, 64);
  // The 65th line replaced the first.
  EXPECT_STREQ(rec().chat[rec().chat_head].text, "darn system");
  EXPECT_EQ(rec().chat[(rec().chat_head + 63) % 64].seq, 65);
  feed(R"({"op":"server_chat","text":"darn it","from_player_id":"p1"})");
  EXPECT_STREQ(rec().server_chat[0].text, "**** it");
  EXPECT_EQ(rec().server_chat[0].mine, 1);
  rnet_lobby_chat_clear();
  EXPECT_EQ(rec().chat_count, 0);
}

TEST_F(Messages, SignalRouting) {
  welcome();
  feed(R"({"op":"joined","lobby_id":"L1","host_player_id":"h","slots":[{"slot":0,"player_id":"h"},{"slot":1,"player_id":"p1"}],
          "spectators":[{"slot":64,"player_id":"s1"}]})");
  sent();
  testing::internal::CaptureStderr();
  feed(R"({"op":"signal","type":1,"text":"sdp","from_player_id":"s1"})");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rec().signal_count, 0);
  EXPECT_NE(err.find("dropping ICE signal type=1 from a spectator"), std::string::npos);
  feed(R"({"op":"signal","type":3,"text":"other","from_player_id":"h","to_player_id":"p7"})");
  EXPECT_EQ(rec().signal_count, 0);  // addressed to someone else
  for (int i = 0; i < 33; i++)
    feed("{\"op\":\"signal\",\"type\":3,\"flag\":" + std::to_string(i) + ",\"text\":\"c" + std::to_string(i) +
         "\",\"from_player_id\":\"h\"}");
  EXPECT_EQ(rec().signal_count, 32);
  int type = 0, flag = 0;
  char text[8];
  ASSERT_EQ(rnet_lobby_poll_signal(&type, &flag, text, sizeof text), 1);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(flag, 1);  // the oldest was dropped
  EXPECT_STREQ(text, "c1");

  // Beacon echo: a time in the future is ignored; 75 s is stored as 60 s.
  feed("{\"op\":\"signal\",\"type\":101,\"text\":\"" + std::to_string(now_ + 5) + "\",\"from_player_id\":\"h\"}");
  EXPECT_EQ(rec().member_latency[1], -1);
  EXPECT_TRUE(sent().empty());
  feed("{\"op\":\"signal\",\"type\":101,\"text\":\"" + std::to_string(now_ - 75000) + "\",\"from_player_id\":\"h\"}");
  EXPECT_EQ(rec().member_latency[1], 60000);
  auto m = sent();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["type"], 102);
  EXPECT_EQ(m[0]["text"], "60000");
  EXPECT_EQ(m[0]["to_player_id"], "");
  feed(R"({"op":"signal","type":102,"text":"45","from_player_id":"s1"})");
  EXPECT_EQ(rec().member_latency[8], 45);  // the first spectator place
  feed(R"({"op":"signal","type":102,"text":"60001","from_player_id":"h"})");
  EXPECT_EQ(rec().member_latency[0], -1);
  // A guest ignores beacons; it sends its own from the pump four times a second.
  feed(R"({"op":"signal","type":100,"text":"5","from_player_id":"h"})");
  EXPECT_TRUE(sent().empty());
  rnet_lobby_pump();
  m = sent();
  bool beacon = false;
  for (auto &x : m) beacon |= x.value("op", "") == "signal" && x.value("type", 0) == 100 && x["text"] == std::to_string(now_);
  EXPECT_TRUE(beacon);
  rnet_lobby_pump();
  EXPECT_TRUE(sent().empty());
  now_ += 249;
  rnet_lobby_pump();
  EXPECT_TRUE(sent().empty());
  now_ += 1;
  rnet_lobby_pump();
  EXPECT_EQ(sent().size(), 1u);
}

// A guest's latency to the host is the least of its recent beacons' round
// trips (this two-second window's and the last one's), each answer having
// waited for the host's next pump: 60, 18 and 40 ms read 18, also once the
// 40 came; two windows later only what came since counts.
TEST_F(Messages, AGuestsLatencyIsTheLeastOfItsRecentBeacons) {
  welcome();
  feed(R"({"op":"joined","lobby_id":"L1","host_player_id":"h","local_slot":1,
          "slots":[{"slot":0,"player_id":"h"},{"slot":1,"player_id":"p1"}]})");
  sent();
  auto answer = [&](int rtt) {
    feed("{\"op\":\"signal\",\"type\":101,\"text\":\"" + std::to_string(now_ - rtt) +
         "\",\"from_player_id\":\"h\"}");
    return rnet_lobby_member_latency_ms(0);
  };
  EXPECT_EQ(answer(60), 60);
  now_ += 250;
  EXPECT_EQ(answer(18), 18);
  now_ += 250;
  EXPECT_EQ(answer(40), 18);
  auto m = sent();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back()["text"], "18");  // what the host is told
  now_ += 2000;
  EXPECT_EQ(answer(40), 18);  // the window before still counts
  now_ += 2000;
  EXPECT_EQ(answer(45), 40);
}

TEST_F(Messages, TheHostAnswersBeacons) {
  welcome();
  feed(R"({"op":"created","lobby_id":"L1","slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"g"}]})");
  sent();
  feed(R"({"op":"signal","type":100,"text":"12345","from_player_id":"g"})");
  auto m = sent();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["type"], 101);
  EXPECT_EQ(m[0]["text"], "12345");
  EXPECT_EQ(m[0]["to_player_id"], "g");
  EXPECT_EQ(m[0]["lobby_id"], "L1");
}

// Transfer signals from a player no transfer is open with are held, 24 per
// sender; the one after that is dropped with a note, and unnamed ones are dropped.
TEST_F(Messages, ModTransferSignalsAreHeldUntilTheHoldIsFull) {
  welcome();
  testing::internal::CaptureStderr();
  feed(R"({"op":"signal","type":125,"text":"c"})");
  for (int i = 0; i < 24; i++) feed(R"({"op":"signal","type":123,"text":"a=candidate:x","from_player_id":"h"})");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("ICE hold buffer full"), std::string::npos);
  testing::internal::CaptureStderr();
  feed(R"({"op":"signal","type":121,"text":"d","from_player_id":"h"})");
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ICE hold buffer full"), std::string::npos);
}

TEST_F(Messages, NeedModsAndErrors) {
  welcome();
  feed(R"({"op":"joined","lobby_id":"L1"})");
  testing::internal::CaptureStderr();
  feed(R"({"op":"need_mods","mods":[{"id":"hud","ver":"2","n":"Big HUD"},{"id":"x"}],"can_transfer":true,
          "lobby_id":"L1","host_player_id":"h"})");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rec().in_room, 0);
  EXPECT_EQ(rec().join.valid, 0);
  EXPECT_STREQ(rec().join.error_code, "need_mods");
  ASSERT_EQ(rec().missing_count, 1);
  EXPECT_STREQ(rec().missing[0].id, "hud");
  EXPECT_EQ(rec().missing_can_transfer, 1);
  EXPECT_STREQ(rec().missing_host_player_id, "h");
  EXPECT_NE(err.find("needs 1 mod(s)"), std::string::npos);
  EXPECT_NE(err.find("missing hud@2 - Big HUD"), std::string::npos);
  testing::internal::CaptureStderr();
  feed(R"({"op":"need_mods","mods":[]})");
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the server named none"), std::string::npos);

  // A refused join outside a room invalidates the join record.
  rec().join.valid = 1;
  feed(R"({"op":"error","code":"bad_password"})");
  EXPECT_STREQ(rec().join.error_code, "bad_password");
  EXPECT_EQ(rec().join.valid, 0);
  // Inside a room the record stays.
  feed(R"({"op":"joined","lobby_id":"L2"})");
  feed(R"({"op":"error","code":"not_host"})");
  EXPECT_STREQ(rec().join.error_code, "not_host");
  EXPECT_EQ(rec().join.valid, 1);
  feed(R"({"op":"error","detail":"probe_signal","code":"unknown_op"})");
  EXPECT_STREQ(rec().join.error_code, "not_host");
}

TEST_F(Messages, LobbyListRows) {
  rnet_lobby_set_game_identity("Tindral", "1.0");
  welcome();
  feed(R"({"op":"lobby_list",
          "players":[{"display_name":"A","game_name":"Tindral"},{"display_name":"","game_name":"Tindral"},
                     {"display_name":"B","game_name":"Other"},{"display_name":"C"}],
          "lobbies":[{"lobby_id":"L1","name":"r1","game_name":"Tindral","game_version":"1.0","max_slots":4,
                      "has_password":true,"lobby_kind":257,"host_rtt_ms":30},
                     {"lobby_id":"L2","game_name":"Tindral","game_version":"0.9"},
                     {"lobby_id":"L3","game_name":"Other","game_version":"1.0"}]})");
  EXPECT_EQ(rec().online_count, 2);
  ASSERT_EQ(rec().room_count, 1);
  EXPECT_STREQ(rec().rooms[0].lobby_id, "L1");
  EXPECT_EQ(rec().rooms[0].max_slots, 4);
  EXPECT_EQ(rec().rooms[0].has_password, 1);
  EXPECT_EQ(rec().rooms[0].live, 256);
  EXPECT_EQ(rec().room_host_rtt_ms[0], 30);
}

TEST_F(Messages, AMalformedByteReadsAsTheReplacementCharacter) {
  rnet_lobby_set_game_identity("Tindral", "1.0");
  welcome();
  // One room's name holds a lone 0xFF and a cut three-byte sequence (E6 97):
  // each becomes U+FFFD, and the other rooms stay.
  std::string msg = R"({"op":"lobby_list","players":[],"lobbies":[)"
                    R"({"lobby_id":"L1","name":"a)" "\xff" R"(b)" "\xe6\x97" R"(c","game_name":"Tindral","game_version":"1.0"},)"
                    R"({"lobby_id":"L2","name":"日本語","game_name":"Tindral","game_version":"1.0"}]})";
  feed(msg);
  ASSERT_EQ(rec().room_count, 2);
  EXPECT_STREQ(rec().rooms[0].name, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
  EXPECT_STREQ(rec().rooms[1].name, "日本語");
  // A name longer than its 63 bytes ends before the character it would split.
  feed(R"({"op":"lobby_list","players":[],"lobbies":[{"lobby_id":"L3","name":")" + std::string(62, 'x') +
       R"(語","game_name":"Tindral","game_version":"1.0"}]})");
  ASSERT_EQ(rec().room_count, 1);
  EXPECT_EQ(std::string(rec().rooms[0].name), std::string(62, 'x'));
}

TEST_F(Messages, OnePumpReadsAtMost128KiB) {
  welcome();
  int big = 1 << 20;
  setsockopt(sv_[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  // Server chat frames of 16,000 bytes of payload each, as many as the socket takes.
  std::string body = R"({"op":"noop","pad":")" + std::string(16000 - 22, 'x') + "\"}";
  ASSERT_EQ(body.size(), 16000u);
  std::string frame = std::string("\x81\x7e", 2) + char(16000 >> 8) + char(16000 & 0xff) + body;
  size_t written = 0;
  while (written < (512u << 10)) {
    ssize_t n = write(sv_[1], frame.data(), frame.size());
    if (n != static_cast<ssize_t>(frame.size())) {
      ASSERT_LT(n, 0);  // the pair takes whole frames or nothing here
      break;
    }
    written += frame.size();
  }
  ASSERT_GT(written, 131072u) << "the socket pair must hold more than one pump's share";
  const uint64_t before = rec().bytes_read;
  rnet_lobby_pump();
  EXPECT_EQ(rec().bytes_read - before, 131072u);
  EXPECT_TRUE(rnet_lobby_connected());
  for (int i = 0; i < 16 && rec().bytes_read - before < written; i++) rnet_lobby_pump();
  EXPECT_EQ(rec().bytes_read - before, written);
}

// A row with no room id cannot be joined, and one whose seat counts cannot
// be (more players than seats, no seats, counts that are no whole number from
// 0 to 64) describes no room: both are left out. Spectator counts are kept
// between 0 and 64.
TEST_F(Messages, RoomRowsThatNameNoJoinableRoomAreLeftOut) {
  rnet_lobby_set_game_identity("Tindral", "1.0");
  welcome();
  const struct {
    const char *fields;
    bool kept;
    int players, max_slots;
  } rows[] = {
      {R"("lobby_id":"A","player_count":1,"max_slots":4)", true, 1, 4},
      {R"("lobby_id":"B")", true, 0, 2},  // no counts: none seated, two seats
      {R"("lobby_id":"C","player_count":64,"max_slots":64)", true, 64, 64},
      {R"("lobby_id":"","player_count":1,"max_slots":2)", false, 0, 0},
      {R"("player_count":1,"max_slots":2)", false, 0, 0},
      {R"("lobby_id":"D","player_count":2147483648,"max_slots":0)", false, 0, 0},
      {R"("lobby_id":"E","player_count":-5,"max_slots":2)", false, 0, 0},
      {R"("lobby_id":"F","player_count":1,"max_slots":2147483647)", false, 0, 0},
      {R"("lobby_id":"G","player_count":5,"max_slots":4)", false, 0, 0},
      {R"("lobby_id":"H","player_count":0,"max_slots":0)", false, 0, 0},
      {R"("lobby_id":"I","player_count":"3","max_slots":4)", false, 0, 0},
      {R"("lobby_id":"J","player_count":1.5,"max_slots":4)", false, 0, 0},
  };
  std::string lobbies;
  for (const auto &r : rows)
    lobbies += std::string(lobbies.empty() ? "" : ",") + "{" + r.fields +
               R"(,"game_name":"Tindral","game_version":"1.0","max_spectators":99999999999,"spectator_count":-1})";
  testing::internal::CaptureStderr();
  feed(R"({"op":"lobby_list","players":[],"lobbies":[)" + lobbies + "]}");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("9 room row(s) left out of the list"), std::string::npos) << err;
  int at = 0;
  for (const auto &r : rows) {
    if (!r.kept) continue;
    ASSERT_LT(at, rec().room_count) << r.fields;
    EXPECT_EQ(rec().rooms[at].player_count, r.players) << r.fields;
    EXPECT_EQ(rec().rooms[at].max_slots, r.max_slots) << r.fields;
    EXPECT_EQ(rec().rooms[at].max_spectators, 64) << r.fields;
    EXPECT_EQ(rec().rooms[at].spectator_count, 0) << r.fields;
    at++;
  }
  EXPECT_EQ(rec().room_count, 3);
}

const char *kGuestRoom =
    R"({"op":"joined","lobby_id":"L1","host_player_id":"h1","player_count":2,"max_slots":2,
        "slots":[{"slot":0,"player_id":"h1","display_name":"Host"},{"slot":1,"player_id":"p1","display_name":"Me"}]})";

// Names and chat lines from the server are shown on one line: a line break
// is a space, a terminal escape sequence goes whole, other control
// characters go.
TEST_F(Messages, NamesAndChatReadAsOneLineWithoutEscapeSequences) {
  rnet_lobby_set_game_identity("Tindral", "1.0");
  welcome();
  feed(R"({"op":"lobby_list","players":[{"display_name":"Bo\nb\u001b[31mred\u001b[0m","game_name":"Tindral"}],
          "lobbies":[{"lobby_id":"L1","name":"Two\nlines\r\there\u001b]0;title\u0007!","game_name":"Tindral",
          "game_version":"1.0","player_count":1,"max_slots":2}]})");
  ASSERT_EQ(rec().room_count, 1);
  EXPECT_STREQ(rec().rooms[0].name, "Two lines  here!");
  ASSERT_EQ(rec().online_count, 1);
  EXPECT_STREQ(rec().online[0].display_name, "Bo bred");
  feed(kGuestRoom);
  feed(R"({"op":"chat","text":"hi\u0007 \u009b1mthere\u2028you\u007f","from":"E\u001bcve","from_player_id":"p9"})");
  ASSERT_EQ(rec().chat_count, 1);
  EXPECT_STREQ(rec().chat[0].text, "hi there you");
  EXPECT_STREQ(rec().chat[0].from_name, "Eve");
}

// The host's doing puts a guest back on the list with a word for the player:
// the room's closing and a kick leave their code; leaving by oneself none.
TEST_F(Messages, TheHostClosingTheRoomOrAKickLeavesItsCode) {
  welcome();
  for (const char *op : {"lobby_closed", "kicked", "left"}) {
    feed(kGuestRoom);
    ASSERT_EQ(rnet_lobby_in_lobby(), 1) << op;
    feed(std::string("{\"op\":\"") + op + "\"}");
    EXPECT_EQ(rnet_lobby_in_lobby(), 0) << op;
    EXPECT_STREQ(rnet_lobby_join_info()->error_code, std::string(op) == "left" ? "" : op) << op;
    rnet_lobby_clear_last_error();
  }
  // Outside a room a stray lobby_closed says nothing.
  feed(R"({"op":"lobby_closed"})");
  EXPECT_STREQ(rnet_lobby_join_info()->error_code, "");
}

// A server frame as it comes off the wire (unmasked text, length under 126).
std::string server_text_frame(const std::string &text) {
  return std::string("\x81", 1) + char(text.size()) + text;
}

TEST_F(Messages, RoundTripsAreTimedWhenTheAnswerReachedTheSocket) {
  welcome();
  rnet_lobby_pump();  // the ping, at 1,000,000 ms
  EXPECT_EQ(sent_ops(), std::vector<std::string>{"ping"});
  // The pong reaches the socket 12 ms later; the launcher's frame reads it 110 ms after that.
  const std::string pong = server_text_frame(R"({"op":"pong"})");
  ASSERT_EQ(write(sv_[1], pong.data(), pong.size()), static_cast<ssize_t>(pong.size()));
  lobby::set_rx_stamp_for_tests(1000012);
  now_ += 122;
  rnet_lobby_pump();
  EXPECT_EQ(rnet_lobby_server_rtt_ms(), 12);
  // A guest's beacon answered by the host: timed the same way.
  ASSERT_EQ(rnet_lobby_join("L1", "", "0.0.0.0:7791"), 0);
  feed(R"({"op":"joined","lobby_id":"L1","host_player_id":"h","local_slot":1,
      "slots":[{"slot":0,"player_id":"h"},{"slot":1,"player_id":"p1"}]})");
  sent();
  const std::string reply =
      server_text_frame(R"({"op":"signal","from_player_id":"h","type":101,"text":"1000200"})");
  ASSERT_EQ(write(sv_[1], reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
  lobby::set_rx_stamp_for_tests(1000209);
  now_ = 1000200 + 150;
  rnet_lobby_pump();
  EXPECT_EQ(rnet_lobby_member_latency_ms(0), 9);  // the host's seat, as this guest measured it
  // Without a stamp the time of the read is all there is.
  lobby::set_rx_stamp_for_tests(-1);
  rnet_lobby_request_list();
  sent();
  rnet_lobby_pump();
  now_ += 30;
  ASSERT_EQ(write(sv_[1], pong.data(), pong.size()), static_cast<ssize_t>(pong.size()));
  rnet_lobby_pump();
  EXPECT_EQ(rnet_lobby_server_rtt_ms(), (30 + 3 * 12 + 2) / 4);  // smoothed: a quarter of the new sample
}

TEST(LobbyStream, ATcpReadCarriesTheKernelsReceiveStamp) {
  // A loopback TCP pair: the stream's socket asks for receive stamps.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
  RNetStreamAddress ep{};
  ep.family = RNET_OS_AF_INET;
  std::memcpy(ep.addr, &a.sin_addr, 4);
  ep.port = ntohs(a.sin_port);
  LobbyStream s;
  ASSERT_NE(lobby_stream_begin_tcp(&s, ep), kLobbyStepFailed);
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  for (int i = 0; i < 30000 && lobby_stream_poll_tcp(&s) == kLobbyStepPending; i++) usleep(1000);
  // The system turns receive stamps on a moment after the first socket asks
  // for them: bytes that came before then carry none, so a byte at a time
  // goes across until one carries its stamp (30 s bounds a hang).
  char buf[8];
  int wb = 0;
  bool stamped = false;
  for (int i = 0; i < 30000 && !stamped; i++) {
    ASSERT_EQ(write(peer, "h", 1), 1);
    long n = -1;
    for (int j = 0; j < 30000 && n < 0; j++) {
      n = lobby_stream_recv(&s, buf, sizeof buf, &wb);
      if (n < 0) usleep(100);
    }
    ASSERT_GT(n, 0);
    stamped = s.rx_wall_ms > 0;
    if (!stamped) usleep(1000);
  }
  EXPECT_TRUE(stamped);
  lobby_stream_close(&s);
  close(peer);
  close(listener);
}

TEST_F(Messages, ServerRoundTrip) {
  welcome();
  rnet_lobby_pump();  // sends the one ping
  EXPECT_EQ(sent_ops(), std::vector<std::string>{"ping"});
  now_ += 100;
  feed(R"({"op":"pong"})");
  EXPECT_EQ(rnet_lobby_server_rtt_ms(), 100);
  auto m = sent();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], nlohmann::json::parse(R"({"op":"automatch_rtt","rtt_ms":100})"));
  feed(R"({"op":"pong"})");  // a second pong for the same ping is ignored
  EXPECT_EQ(rnet_lobby_server_rtt_ms(), 100);
  int samples[] = {100, 140};
  int expect[] = {100, 110};
  for (int i = 0; i < 2; i++) {
    rnet_lobby_request_list();  // allows the next ping
    sent();
    rnet_lobby_pump();
    EXPECT_EQ(sent_ops(), std::vector<std::string>{"ping"});
    now_ += static_cast<uint64_t>(samples[i]);
    feed(R"({"op":"pong"})");
    EXPECT_EQ(rnet_lobby_server_rtt_ms(), expect[i]);
  }
  // 110 differs from the reported 100 by more than 5: reported again.
  auto ops = sent_ops();
  EXPECT_EQ(ops, std::vector<std::string>{"automatch_rtt"});
  // No periodic keep-alive.
  now_ += 60000;
  rnet_lobby_pump();
  EXPECT_TRUE(sent().empty());
}

TEST_F(Messages, SendLimitsAndTheBacklogCap) {
  testing::internal::CaptureStderr();
  std::string big = "{\"op\":\"chat\",\"text\":\"" + std::string(12288 - 23, 'a') + "\"}";
  ASSERT_EQ(big.size(), 12288u);
  EXPECT_EQ(lobby::queue_send(big.c_str()), -1);
  big.erase(30, 1);
  EXPECT_EQ(lobby::queue_send(big.c_str()), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("refusing to send a 12288-byte frame (limit 12287)"), std::string::npos) << err;
  auto frames = read_client_frames(sv_[1], carry_, 20);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload.size(), 12287u);

  // The far end stops reading: the unsent backlog reaches its cap, the send
  // fails with its reason and the next pump disconnects.
  int small = 4096;
  setsockopt(sv_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(sv_[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string msg = "{\"op\":\"chat\",\"text\":\"" + std::string(4000, 'b') + "\"}";
  testing::internal::CaptureStderr();
  int sends = 0;
  while (lobby::queue_send(msg.c_str()) == 0 && sends < 10000) sends++;
  err = testing::internal::GetCapturedStderr();
  EXPECT_GT(sends, 60);  // 256 KiB of 4 KB messages, and the socket's share
  EXPECT_EQ(rec().send_failed, 1);
  EXPECT_STREQ(rec().send_failure, "outbound backlog over its cap (server not reading)");
  EXPECT_LE(rnet_ws_tx_pending(&rec().tx), 262144u);
  EXPECT_NE(err.find("lobby connection lost on send: outbound backlog over its cap"), std::string::npos) << err;
  EXPECT_EQ(lobby::queue_send("{\"op\":\"ping\"}"), -1);
  rnet_lobby_set_display_name("Keep");
  rnet_lobby_pump();
  EXPECT_FALSE(rnet_lobby_connected());
  EXPECT_STREQ(rnet_lobby_display_name(), "Keep");
}

TEST_F(Messages, PublishingMatchCaps) {
  welcome();
  RNetMatchCaps caps{};
  caps.valid = 1;
  caps.input_delay = 5;
  caps.rollback = 1;
  caps.relay_host = 1;
  EXPECT_EQ(rnet_lobby_set_match_caps(&caps), -1);  // not hosting
  feed(R"({"op":"joined","lobby_id":"L1"})");
  sent();
  EXPECT_EQ(rnet_lobby_set_match_caps(&caps), -1);  // a guest
  feed(R"({"op":"created","lobby_id":"L2"})");
  sent();
  ASSERT_EQ(rnet_lobby_set_match_caps(&caps), 0);
  auto m = sent();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["op"], "set_match_caps");
  EXPECT_EQ(m[0]["match_caps"]["input_delay"], 5);
  EXPECT_EQ(m[0]["match_caps"]["relay"], "host");
  EXPECT_FALSE(m[0]["match_caps"].contains("relay_via"));  // no hub in this build's table
  EXPECT_EQ(rnet_lobby_match_live(), 0);
  EXPECT_EQ(rnet_lobby_set_match_live(1), 0);
  EXPECT_EQ(rnet_lobby_set_match_live(1), 0);
  m = sent();
  ASSERT_EQ(m.size(), 1u);  // one frame for two calls
  EXPECT_EQ(m[0]["match_caps"]["match_live"], true);
  EXPECT_EQ(m[0]["match_caps"]["lobby_kind"], 256);
  EXPECT_EQ(rnet_lobby_match_live(), 1);
  EXPECT_EQ(rnet_lobby_set_match_live(0), 0);
  EXPECT_EQ(sent().size(), 1u);
}

}  // namespace
