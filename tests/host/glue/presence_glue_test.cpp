// The launcher's side: the join poll over a fake chat client, pasted invites,
// and the callbacks installed in the launcher's configuration.
#include "host/glue/presence_glue.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "host/presence/dc_pump.h"
#include "host/presence/ipc_frame.h"
#include "launcher/launcher_records.h"
#include "net/lobby/lobby_client.h"

namespace {

// Stands in for the pump's clock. The test moves it by hand, so the spacing between polls can be
// crossed to the exact millisecond without sleeping.
uint64_t g_now = 0;
uint64_t fake_now() { return g_now; }

class Glue : public ::testing::Test {
 protected:
  void SetUp() override {
    dc_reset();
    dc_set_clock(fake_now);
    dc_set_app_id("99");
    g_now = 50000;
    // mkdtemp replaces the X's in place, so the template must be a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/tnd-presence-glue-XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "";
    ASSERT_FALSE(dir_.empty());
    // The test binds its socket inside dir_, so the environment has to point there before the
    // first poll for the connection to arrive at it.
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("TMPDIR", dir_.c_str(), 1);
    setenv("HOME", dir_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("TND_DISCORD");
  }
  void TearDown() override {
    dc_reset();
    dc_set_clock(nullptr);
    if (peer_ >= 0) close(peer_);
    if (listener_ >= 0) close(listener_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Reads one frame from the client's end: an 8-byte header, then the payload. A short header
  // gives "" and leaves op untouched. MSG_WAITALL blocks until all the bytes are in, so call it
  // only when a frame is due.
  std::string read_frame(uint32_t *op) {
    unsigned char h[8];
    if (recv(peer_, h, 8, MSG_WAITALL) != 8) return "";
    *op = h[0];
    // The length is little-endian: bytes 2C 01 00 00 give 0x2C + 0x100 = 300. The top byte is
    // widened first because shifting an int left by 24 could run into its sign bit.
    uint32_t len = h[4] | h[5] << 8 | h[6] << 16 | uint32_t(h[7]) << 24;
    std::string p(len, '\0');
    recv(peer_, p.data(), len, MSG_WAITALL);
    return p;
  }
  void send_frame(const std::string &json) {
    std::string f = dc_frame_encode(1, json);
    ASSERT_EQ(write(peer_, f.data(), f.size()), static_cast<ssize_t>(f.size()));
  }
  std::string dir_;
  int listener_ = -1, peer_ = -1;
};

TEST_F(Glue, JoinFromTheClientReachesTheLaunchersPoll) {
  listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s/discord-ipc-0", dir_.c_str());
  ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener_, 2), 0);

  char room[48];
  // This poll has no room to report, but it opens the connection. The backlog completes it before
  // accept runs, so one thread can play both sides; with accept first, the test would block.
  EXPECT_EQ(poll_external_join(nullptr, room, sizeof room), 0);
  peer_ = accept(listener_, nullptr, nullptr);
  ASSERT_GE(peer_, 0);
  uint32_t op = 9;
  read_frame(&op);
  EXPECT_EQ(op, 0u);
  send_frame(R"({"cmd":"DISPATCH","evt":"READY"})");
  send_frame(R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN","data":{"secret":"tnd:2.0:roomZ"}})");
  // Polls closer than 250 ms do not pump.
  g_now += 249;
  EXPECT_EQ(poll_external_join(nullptr, room, sizeof room), 0);
  // 249 + 1 makes exactly 250 ms since the first poll, so this one pumps and handles both waiting
  // frames.
  g_now += 1;
  ASSERT_EQ(poll_external_join(nullptr, room, sizeof room), 1);
  EXPECT_STREQ(room, "roomZ");
  read_frame(&op);  // the two subscriptions
  read_frame(&op);
  // Outside a room the launcher shows itself with the lobby's version.
  auto set = nlohmann::json::parse(read_frame(&op));
  EXPECT_EQ(set["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(set["args"]["activity"]["details"], "In the launcher");
  const char *v = rnet_lobby_game_version();
  EXPECT_EQ(set["args"]["activity"]["state"], std::string("v") + (v && v[0] ? v : "3.2.2"));
}

TEST_F(Glue, PastedInvitesWorkWithPresenceOff) {
  setenv("TND_DISCORD", "0", 1);
  char room[48];
  EXPECT_EQ(room_invite_accept(nullptr, "some words tnd:3.2.2:abc123 more"), 1);
  ASSERT_EQ(poll_external_join(nullptr, room, sizeof room), 1);
  EXPECT_STREQ(room, "abc123");
  EXPECT_EQ(poll_external_join(nullptr, room, sizeof room), 0);
  EXPECT_EQ(room_invite_accept(nullptr, "tnd:3.2.2:"), 0);
  // No room: no invite text.
  char text[256] = "x";
  // The buffer starts as "x", so the empty string below proves that the call cleared it.
  EXPECT_EQ(room_invite_text(nullptr, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
}

TEST_F(Glue, ConfigureInstallsTheCallbacks) {
  RecompLauncherCConfig c{};
  int dummy;
  c.poll_external_join_user = &dummy;
  c.invite_user = &dummy;
  TndDiscordConfigureLauncher(&c);
  EXPECT_EQ(c.poll_external_join, &poll_external_join);
  EXPECT_EQ(c.invite_text, &room_invite_text);
  EXPECT_EQ(c.invite_accept, &room_invite_accept);
  EXPECT_EQ(c.poll_external_join_user, nullptr);
  EXPECT_EQ(c.invite_user, nullptr);
}

}  // namespace
