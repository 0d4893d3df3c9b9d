// The local IPC exchange against a fake chat client that listens on a Unix
// socket in a temporary runtime folder, with a hand-moved clock.
#include "host/presence/dc_pump.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "host/presence/activity.h"
#include "host/presence/dc_register.h"
#include "host/presence/ipc_frame.h"

namespace {

// Milliseconds, moved only by the tests, so waits of several seconds are checked to the
// millisecond without sleeping.
uint64_t g_now = 0;
uint64_t fake_now() { return g_now; }

// mkdtemp fills in the X's in place, so the template has to be a writable array. An empty result
// means failure, which SetUp checks. The short path also matters because a Unix socket address has
// little room for one.
std::string make_temp_dir() {
  char tmpl[] = "/tmp/tnd-presence-XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? d : "";
}

TEST(IpcFrame, HeaderIsLittleEndianAndLengthIsBounded) {
  std::string f = dc_frame_encode(1, "{}");
  ASSERT_EQ(f.size(), 10u);
  // The length 8 is passed explicitly because the bytes contain zeros; built from the literal
  // alone, the string would end after the first byte.
  EXPECT_EQ(f.substr(0, 8), std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8));
  EXPECT_EQ(f.substr(8), "{}");

  const auto *b = reinterpret_cast<const unsigned char *>(f.data());
  DcFrame out;
  // Seven bytes are less than a header, and nine are a header plus one of the two payload bytes.
  // Both must ask for more instead of giving a partial frame.
  EXPECT_EQ(dc_frame_take(b, 7, &out), DcTake::need_more);
  EXPECT_EQ(dc_frame_take(b, 9, &out), DcTake::need_more);
  ASSERT_EQ(dc_frame_take(b, f.size(), &out), DcTake::frame);
  EXPECT_EQ(out.opcode, 1u);
  EXPECT_EQ(out.payload, "{}");
  // The 8 header bytes plus the 2 of payload.
  EXPECT_EQ(out.consumed, 10u);

  // 65,527 = 0xfff7 is the largest length; 65,528 is refused from the header alone.
  unsigned char big[8] = {3, 0, 0, 0, 0xf7, 0xff, 0, 0};
  EXPECT_EQ(dc_frame_take(big, 8, &out), DcTake::need_more);
  big[4] = 0xf8;
  EXPECT_EQ(dc_frame_take(big, 8, &out), DcTake::too_long);
  // The length here is 0x80000000, which would turn negative in a signed 32-bit integer and slip
  // under an upper bound.
  unsigned char huge[8] = {1, 0, 0, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(dc_frame_take(huge, 8, &out), DcTake::too_long);
}

// Unlike the invite parser, which searches a longer message for a token, this check takes the
// whole string as the secret. So "xtnd:1:abc" is refused, and "tnd:1:lan:abc" is refused instead
// of giving the room "lan".
TEST(JoinSecret, OnlyRoomInvitesOfTheLobbysForm) {
  struct Case {
    const char *secret, *room;
  } cases[] = {
      {"tnd:3.2.2:room77", "room77"}, {"tnd:1:a", "a"},          {"tnd:3.2.2:", nullptr},
      {"tnd::abc", nullptr},          {"tnd:1:../x", nullptr},    {"tnd:1:a b", nullptr},
      {"xtnd:1:abc", nullptr},        {"tnd:1:lan:abc", nullptr}, {"", nullptr},
  };
  for (const Case &c : cases) {
    char room[48], ver[32];
    EXPECT_EQ(dc_join_secret_room(c.secret, room, sizeof room, ver, sizeof ver), c.room != nullptr) << c.secret;
    if (c.room) {
      EXPECT_STREQ(room, c.room);
    }
  }
}

// Gives each test fresh folders, a reset connection state and the fake clock, and plays the chat
// client's side of the socket. Everything runs on one thread, so nothing moves until a test calls
// dc_pump, and a reply can be read only after the pump that writes it.
class Pump : public ::testing::Test {
 protected:
  void SetUp() override {
    dc_reset();
    dc_set_clock(fake_now);
    dc_set_app_id("123456");
    g_now = 100000;
    runtime_ = make_temp_dir();
    tmp_ = make_temp_dir();
    home_ = make_temp_dir();
    // Checked before the environment is changed, so that an empty path never becomes HOME or the
    // runtime folder.
    ASSERT_FALSE(runtime_.empty() || tmp_.empty() || home_.empty());
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("TMPDIR", tmp_.c_str(), 1);
    setenv("HOME", home_.c_str(), 1);
    // This variable takes precedence over HOME, so a value from the developer's session would send
    // the desktop entry outside the temporary folders.
    unsetenv("XDG_DATA_HOME");
    // A "0" inherited from the shell would switch the connection off and fail the tests that need
    // it.
    unsetenv("TND_DISCORD");
  }
  void TearDown() override {
    dc_reset();
    dc_set_clock(nullptr);
    if (peer_ >= 0) close(peer_);
    if (listener_ >= 0) close(listener_);
    // The folders hold only what this test made.
    for (const std::string &d : {runtime_, tmp_, home_}) {
      // The error code form does not throw, so a folder that cannot be removed does not fail the
      // test.
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
    }
  }

  // The listener is non-blocking so that accept_peer can report that nobody has connected instead
  // of hanging. The number n becomes the end of the socket's file name.
  void listen_on(const std::string &dir, int n) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/discord-ipc-%d", dir.c_str(), n);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener_, 4), 0);
  }
  // Drops the previous peer first, so after a false result peer_ is -1 and no old connection is
  // left open.
  bool accept_peer() {
    if (peer_ >= 0) close(peer_);
    peer_ = accept(listener_, nullptr, nullptr);
    if (peer_ < 0) return false;
    int fl = fcntl(peer_, F_GETFL);
    // Some systems let an accepted socket inherit O_NONBLOCK. It is cleared so that the reads in
    // peer_read can wait for a whole payload.
    fcntl(peer_, F_SETFL, fl & ~O_NONBLOCK);
    return true;
  }
  void peer_send(uint32_t op, const std::string &payload) {
    std::string f = dc_frame_encode(op, payload);
    ASSERT_EQ(write(peer_, f.data(), f.size()), static_cast<ssize_t>(f.size()));
  }
  // One whole frame the program wrote; opcode 99 when nothing is waiting.
  std::pair<uint32_t, std::string> peer_read() {
    unsigned char h[8];
    // Peeking leaves the bytes in place until a full header is there, so asking whether anything
    // was sent neither blocks nor eats part of a frame.
    if (recv(peer_, h, 8, MSG_DONTWAIT | MSG_PEEK) < 8) return {99, ""};
    if (recv(peer_, h, 8, MSG_WAITALL) != 8) return {99, ""};
    // The top byte is widened to unsigned before the shift, because a value of 0x80 or more
    // shifted by 24 would not fit in an int.
    uint32_t op = h[0] | h[1] << 8 | h[2] << 16 | uint32_t(h[3]) << 24;
    uint32_t len = h[4] | h[5] << 8 | h[6] << 16 | uint32_t(h[7]) << 24;
    std::string p(len, '\0');
    // Opcode 98 marks a payload that ended early, kept apart from 99 so that a cut frame does not
    // pass for silence.
    if (len && recv(peer_, p.data(), len, MSG_WAITALL) != static_cast<ssize_t>(len)) return {98, ""};
    return {op, p};
  }
  nlohmann::json peer_command() {
    auto [op, p] = peer_read();
    EXPECT_EQ(op, 1u);
    // EXPECT_EQ does not stop the function, so a frame of another kind returns null JSON instead
    // of being parsed.
    return op == 1 ? nlohmann::json::parse(p) : nlohmann::json();
  }
  // Brings the connection to the ready state in two pumps. The first connects, which the listen
  // backlog allows before accept is called, and writes the handshake as opcode 0. The second reads
  // READY and writes the two subscriptions, which must be read here or they would turn up as the
  // answer to a later step.
  void handshake_and_ready() {
    dc_pump();
    ASSERT_TRUE(accept_peer());
    auto [op, p] = peer_read();
    EXPECT_EQ(op, 0u);
    EXPECT_EQ(p, "{\"v\":1,\"client_id\":\"123456\"}");
    peer_send(1, R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1}})");
    dc_pump();
    EXPECT_TRUE(g_dc.ready);
    auto s1 = peer_command(), s2 = peer_command();
    EXPECT_EQ(s1["cmd"], "SUBSCRIBE");
    EXPECT_EQ(s1["evt"], "ACTIVITY_JOIN");
    EXPECT_EQ(s2["evt"], "ACTIVITY_JOIN_REQUEST");
    EXPECT_EQ(s1["args"], nlohmann::json::object());
    EXPECT_NE(s1["nonce"], s2["nonce"]);
  }

  std::string runtime_, tmp_, home_;
  // -1 means not open. TearDown and the malformed-frame loop both rely on it.
  int listener_ = -1, peer_ = -1;
};

// One connection is carried through every step, so the steps depend on their order and on the
// clock each one leaves behind.
TEST_F(Pump, WholeExchange) {
  listen_on(runtime_, 0);
  handshake_and_ready();
  // The first connection registered the join link in the temporary home.
  struct stat st;
  EXPECT_EQ(stat((home_ + "/.local/share/applications/" + dc_desktop_file_name()).c_str(), &st), 0);

  // Activity: sent once, not re-sent unchanged, a change waits for 4 s.
  DcActivityInput in;
  in.launcher = true;
  in.room = dc_room_info("room1", 1, 0, 4, false);
  ASSERT_TRUE(dc_build_activity(g_dc, in));
  dc_pump();
  auto set = peer_command();
  EXPECT_EQ(set["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(set["args"]["pid"], getpid());
  // Both sides are compared as parsed JSON, so spacing and key order do not matter.
  EXPECT_EQ(set["args"]["activity"], nlohmann::json::parse(g_dc.activity));
  dc_pump();
  EXPECT_EQ(peer_read().first, 99u);
  in.room = dc_room_info("room1", 2, 0, 4, false);
  ASSERT_TRUE(dc_build_activity(g_dc, in));
  // The last activity went out at 100000. At 103999 the change is held back, and at 104000 it is
  // sent without being built again.
  g_now += 3999;
  dc_pump();
  EXPECT_EQ(peer_read().first, 99u);
  g_now += 1;
  dc_pump();
  EXPECT_EQ(peer_command()["args"]["activity"]["party"]["size"], nlohmann::json::parse("[2,4]"));

  // Ping comes back as pong with the same payload.
  peer_send(3, "ping-7");
  dc_pump();
  auto pong = peer_read();
  EXPECT_EQ(pong.first, 4u);
  EXPECT_EQ(pong.second, "ping-7");

  // A join request is invited while the room is open, turned away when full.
  peer_send(1, R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN_REQUEST","data":{"user":{"id":"4242","username":"x"}}})");
  dc_pump();
  auto inv = peer_command();
  EXPECT_EQ(inv["cmd"], "SEND_ACTIVITY_JOIN_INVITE");
  EXPECT_EQ(inv["args"]["user_id"], "4242");
  // Rebuilding with 4 of 4 members removes the join secret, and the request is then closed. The
  // clock has stood still since the last activity was sent, so the changed activity is still held
  // back and the reply is the next frame to read. Moving the clock here would let a SET_ACTIVITY
  // in.
  in.room = dc_room_info("room1", 4, 0, 4, false);
  ASSERT_TRUE(dc_build_activity(g_dc, in));
  peer_send(1, R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN_REQUEST","data":{"user":{"id":"4243"}}})");
  dc_pump();
  EXPECT_EQ(peer_command()["cmd"], "CLOSE_ACTIVITY_REQUEST");
  // A user id that is not a number gets no answer.
  peer_send(1, R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN_REQUEST","data":{"user":{"id":"1\"}"}}})");
  dc_pump();
  EXPECT_EQ(peer_read().first, 99u);

  // A join reaches the launcher's pending join once; a foreign secret does not.
  peer_send(1, R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN","data":{"secret":"tnd:1:../../etc"}})");
  dc_pump();
  char room[48];
  EXPECT_FALSE(dc_take_pending_join(room, sizeof room));
  peer_send(1, R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN","data":{"secret":"tnd:3.2.2:room77"}})");
  dc_pump();
  ASSERT_TRUE(dc_take_pending_join(room, sizeof room));
  EXPECT_STREQ(room, "room77");
  EXPECT_FALSE(dc_take_pending_join(room, sizeof room));

  // An error is only reported.
  testing::internal::CaptureStderr();
  peer_send(1, R"({"cmd":"SET_ACTIVITY","evt":"ERROR","data":{"code":4000,"message":"bad\nthing"}})");
  dc_pump();
  std::string err = testing::internal::GetCapturedStderr();
  // The newline inside the message is printed as a question mark, so text from the other side
  // cannot start a log line of its own.
  EXPECT_NE(err.find("discord: error from SET_ACTIVITY: bad?thing\n"), std::string::npos) << err;
  EXPECT_TRUE(g_dc.connected);

  // Close: disconnected, and the next attempt waits 10 s.
  testing::internal::CaptureStderr();
  peer_send(2, R"({"code":1000,"message":"bye"})");
  dc_pump();
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("discord: closed by Discord: bye\n"), std::string::npos) << err;
  EXPECT_NE(err.find("discord: disconnected\n"), std::string::npos);
  EXPECT_FALSE(g_dc.connected);
  EXPECT_EQ(g_dc.fd, -1);
  // The close was handled at 104000, so at 113999 there is still no attempt, and the next
  // millisecond brings one.
  g_now += 9999;
  dc_pump();
  EXPECT_FALSE(accept_peer());
  g_now += 1;
  dc_pump();
  EXPECT_TRUE(accept_peer());
  EXPECT_EQ(peer_read().first, 0u);  // a new handshake
}

TEST_F(Pump, RetriesEveryFiveSecondsAndFindsLaterNumbersAndTheTemporaryFolder) {
  dc_pump();  // nobody listens
  EXPECT_FALSE(g_dc.connected);
  // The socket appears only after the first attempt at 100000 has failed, so it goes unnoticed at
  // 104999 and is found at 105000. Reaching it means getting past the empty runtime folder and the
  // lower numbers in TMPDIR.
  listen_on(tmp_, 7);
  g_now += 4999;
  dc_pump();
  EXPECT_FALSE(g_dc.connected);
  g_now += 1;
  dc_pump();
  EXPECT_TRUE(g_dc.connected);
  EXPECT_TRUE(accept_peer());
}

TEST_F(Pump, PeerDisconnectWaitsTenSeconds) {
  listen_on(runtime_, 0);
  handshake_and_ready();
  close(peer_);
  // Forgotten after the close so that TearDown does not close the same descriptor number again.
  peer_ = -1;
  g_now += 1;
  dc_pump();
  EXPECT_FALSE(g_dc.connected);
  // The wait counts from the pump that noticed the loss: at 100001 the next attempt is set for
  // 110001.
  EXPECT_EQ(g_dc.next_connect, g_now + 10000);
}

struct BadFrame {
  const char *name;
  std::string bytes;
};

TEST_F(Pump, MalformedFramesDisconnect) {
  // The first row is a bare header, refused without any payload following. The second has an
  // allowed length but cuts its JSON short, and the third is valid JSON of the wrong type.
  const BadFrame cases[] = {
      {"payload of 65,528", std::string("\x01\x00\x00\x00\xf8\xff\x00\x00", 8)},
      {"not JSON", dc_frame_encode(1, "{\"cmd\":")},
      {"not an object", dc_frame_encode(1, "[1,2]")},
  };
  for (const BadFrame &c : cases) {
    dc_reset();
    dc_set_app_id("123456");
    // A minute is well past the ten-second wait that follows a disconnect, so each case may
    // connect at once.
    g_now += 60000;
    // The listener is shared by the cases, because binding the same path twice would fail.
    if (listener_ < 0) listen_on(runtime_, 0);
    g_dc.registered = true;
    dc_pump();
    ASSERT_TRUE(accept_peer()) << c.name;
    peer_read();
    // Written directly, because peer_send would put a header of its own in front of the bytes.
    ASSERT_EQ(write(peer_, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    dc_pump();
    EXPECT_FALSE(g_dc.connected) << c.name;
    EXPECT_EQ(g_dc.fd, -1) << c.name;
  }
}

TEST_F(Pump, SwitchedOffByTheEnvironmentButPastedInvitesStillWork) {
  setenv("TND_DISCORD", "0", 1);
  // A listener is ready, so the missing connection can only come from the switch.
  listen_on(runtime_, 0);
  dc_pump();
  EXPECT_FALSE(g_dc.connected);
  EXPECT_FALSE(accept_peer());
  // The token is found inside the pasted text and ends up in the same pending join that an
  // ACTIVITY_JOIN event fills.
  EXPECT_TRUE(dc_invite_accept("Join me!\nRoom: tnd:3.2.2:abc123"));
  char room[48];
  ASSERT_TRUE(dc_take_pending_join(room, sizeof room));
  EXPECT_STREQ(room, "abc123");
  EXPECT_FALSE(dc_invite_accept("tnd::abc"));
  // Without an application id there is nothing to connect as.
  dc_reset();
  // The switch is lifted first, so that the empty id is the only thing left to prevent a
  // connection.
  unsetenv("TND_DISCORD");
  dc_set_app_id("");
  dc_pump();
  EXPECT_FALSE(accept_peer());
}

// Reuses the fixture for its temporary HOME and the id 123456, which appears in the file name and
// the link type.
class Register : public Pump {};

TEST_F(Register, DesktopEntryNamesThisProgramAndCallsXdgMime) {
  // A stand-in xdg-mime that records its arguments.
  std::string bin = tmp_ + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  {
    std::ofstream s(bin + "/xdg-mime");
    // Writes one argument per line under HOME, which is the temporary folder, so the test can read
    // back exactly how it was called.
    s << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/xdg-mime-args\"\n";
  }
  chmod((bin + "/xdg-mime").c_str(), 0755);
  const char *old_path = getenv("PATH");
  // Copied before PATH is changed, because setenv may invalidate the pointer that getenv returned.
  std::string saved = old_path ? old_path : "";
  setenv("PATH", (bin + ":" + saved).c_str(), 1);
  std::string why;
  bool ok = dc_register_launch(&why);
  // Restored before the assertion, which would otherwise leave the function with the altered PATH
  // in place for later tests.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(ok) << why;

  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  // readlink does not terminate its result, which is why one byte of the buffer was held back.
  exe[n] = '\0';
  std::string dir = home_ + "/.local/share/applications/";
  std::ifstream f(dir + "tindral-discord-123456.desktop");
  std::stringstream text;
  text << f.rdbuf();
  // The Exec line must name the running test binary itself, in quotes so that a path with spaces
  // stays one word.
  EXPECT_EQ(text.str(), std::string("[Desktop Entry]\nType=Application\nName=Tindral Recomp\n"
                                    "Comment=URL:Run game 123456 protocol\nExec=\"") +
                            exe +
                            "\"\nNoDisplay=true\nTerminal=false\nMimeType=x-scheme-handler/discord-123456;\n"
                            "Categories=Game;\n");
  std::ifstream args(home_ + "/xdg-mime-args");
  std::stringstream a;
  a << args.rdbuf();
  EXPECT_EQ(a.str(), "default\ntindral-discord-123456.desktop\nx-scheme-handler/discord-123456\n");
  // No temporary file is left beside it.
  std::string ls = dir + "tindral-discord-123456.desktop.tmp." + std::to_string(getpid());
  struct stat st;
  EXPECT_NE(stat(ls.c_str(), &st), 0);
  // XDG_DATA_HOME wins over HOME.
  setenv("XDG_DATA_HOME", (tmp_ + "/data").c_str(), 1);
  // No xdg-mime can be found on this path, yet registration must still succeed and write the
  // entry, creating the missing data folder on the way.
  setenv("PATH", "/nonexistent", 1);
  ok = dc_register_launch(&why);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(ok) << why;
  EXPECT_EQ(stat((tmp_ + "/data/applications/tindral-discord-123456.desktop").c_str(), &st), 0);
}

}  // namespace
