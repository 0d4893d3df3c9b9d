// The lobby connection's liveness on a socket pair and a test clock: the
// idle-link ping and its deadline (RFC 6455 5.5.2), a refresh on a quiet
// link, and how far the connection came (the launcher's back-off reads it).
#include <unistd.h>

#include <string>
#include <vector>

#include "lobby_fixture.h"

namespace {

class Link : public LobbyFixture {
 protected:
  // The clock at ms after the connection opened, then one pump.
  void pump_at(uint64_t ms) {
    now_ = kOpened + ms;
    rnet_lobby_pump();
  }
  // The pings the client sent since the last look, as their payloads.
  std::vector<std::string> pings() {
    std::vector<std::string> out;
    for (auto &f : read_client_frames(sv_[1], carry_, 5))
      if (f.opcode == 9) out.push_back(f.payload);
    return out;
  }
  // A server frame of this opcode and payload (unmasked, under 126 bytes).
  void server_sends(int opcode, const std::string &payload) {
    std::string frame = std::string(1, char(0x80 | opcode)) + char(payload.size()) + payload;
    ASSERT_EQ(write(sv_[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }
  // The 8-byte payload of a ping sent at this clock: the time, big-endian.
  static std::string stamp(uint64_t at) {
    std::string s;
    for (int i = 7; i >= 0; i--) s += char(at >> (8 * i) & 0xff);
    return s;
  }
  void live() {
    feed(R"({"op":"welcome","player_id":"p1"})");
    feed(R"({"op":"lobby_list","lobbies":[],"players":[]})");
    read_client_frames(sv_[1], carry_, 5);
  }

  static constexpr uint64_t kOpened = 1000000;  // the fixture's clock when the stream is attached
};

TEST_F(Link, AQuietLinkIsPingedAndASilentOneDroppedAsLost) {
  // Idle ping after 25 s without a byte; 20 s for anything to come back.
  const struct {
    const char *name;
    const char *answer;   // what the server does at 30 s: nothing, a pong, any message
    bool alive_at_45s;
    uint64_t next_ping;   // when the next ping goes (0: the link is gone by then)
  } cases[] = {
      {"silence", "", false, 0},
      {"a pong", "pong", true, 30000 + 25000},
      {"a message", "text", true, 30000 + 25000},
  };
  for (const auto &c : cases) {
    now_ = kOpened;
    reattach(true);
    live();
    pump_at(24999);
    EXPECT_TRUE(pings().empty()) << c.name;
    pump_at(25000);
    EXPECT_EQ(pings(), std::vector<std::string>{stamp(kOpened + 25000)}) << c.name;
    if (std::string(c.answer) == "pong") server_sends(10, stamp(kOpened + 25000));
    if (std::string(c.answer) == "text") server_sends(1, R"({"op":"noop"})");
    pump_at(30000);
    pump_at(44999);
    EXPECT_TRUE(rnet_lobby_connected()) << c.name;
    testing::internal::CaptureStderr();
    pump_at(45000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rnet_lobby_connected() != 0, c.alive_at_45s) << c.name;
    if (!c.alive_at_45s) {
      EXPECT_STREQ(rnet_lobby_end_reason(), "The lobby server stopped answering (nothing heard for 45 s).") << c.name;
      EXPECT_NE(err.find("nothing from the lobby server for 45 s, not even the answer to a ping"), std::string::npos)
          << c.name << ": " << err;
      EXPECT_EQ(rnet_lobby_link(), kRNetLobbyLinkEndedLive) << c.name;
      continue;
    }
    EXPECT_TRUE(pings().empty()) << c.name;
    pump_at(c.next_ping - 1);
    EXPECT_TRUE(pings().empty()) << c.name;
    pump_at(c.next_ping);
    EXPECT_EQ(pings().size(), 1u) << c.name;
  }
}

TEST_F(Link, ARefreshOnAQuietLinkPingsAtOnce) {
  live();
  pump_at(1999);
  rnet_lobby_request_list();
  EXPECT_TRUE(pings().empty()) << "the link spoke 2 s ago or less";
  now_ = kOpened + 2000;
  rnet_lobby_request_list();
  EXPECT_EQ(pings(), std::vector<std::string>{stamp(kOpened + 2000)});
  rnet_lobby_request_list();  // one ping at a time
  EXPECT_TRUE(pings().empty());
  pump_at(21999);
  EXPECT_TRUE(rnet_lobby_connected());
  pump_at(22000);
  EXPECT_FALSE(rnet_lobby_connected());
  EXPECT_STREQ(rnet_lobby_end_reason(), "The lobby server stopped answering (nothing heard for 22 s).");
}

// Live takes the welcome and the room list; how the connection ended stays
// until the next connect.
TEST_F(Link, HowFarTheConnectionCame) {
  EXPECT_EQ(rnet_lobby_link(), kRNetLobbyLinkSettingUp);
  feed(R"({"op":"welcome","player_id":"p1"})");
  EXPECT_EQ(rnet_lobby_link(), kRNetLobbyLinkSettingUp) << "welcomed, but no room list yet";
  feed(R"({"op":"lobby_list","lobbies":[],"players":[]})");
  EXPECT_EQ(rnet_lobby_link(), kRNetLobbyLinkLive);
  close(sv_[1]);  // the server goes without a close frame
  sv_[1] = -1;
  testing::internal::CaptureStderr();
  rnet_lobby_pump();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rnet_lobby_link(), kRNetLobbyLinkEndedLive);
  EXPECT_STREQ(rnet_lobby_end_reason(), "The connection to the lobby server was lost.");
  // Welcomed but gone before the list: a failure to the back-off.
  now_ = kOpened;
  reattach(true);
  feed(R"({"op":"welcome","player_id":"p1"})");
  close(sv_[1]);
  sv_[1] = -1;
  testing::internal::CaptureStderr();
  rnet_lobby_pump();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rnet_lobby_link(), kRNetLobbyLinkClosed);
  // Leaving by oneself says nothing.
  reattach(true);
  live();
  rnet_lobby_disconnect();
  EXPECT_EQ(rnet_lobby_link(), kRNetLobbyLinkEndedLive);
  EXPECT_STREQ(rnet_lobby_end_reason(), "");
}

}  // namespace
