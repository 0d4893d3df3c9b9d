// Mod transfer between players: this process's lobby client on one side (its
// server end a socket pair the test reads and feeds), the other player a
// blob transfer object the test drives, linked over real ICE on loopback,
// directly or through a coturn relay started here. Clocks are the test's.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client_frames.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_internal.h"
#include "net/lobby/mod_transfer.h"
#include "net/transport/ice_xfer.h"
#include "net/transport/stun_binding.h"
#include "tests/net/transport/coturn_server.h"
#include "tests/net/transport/ice_service_support.h"
#include "tests/support/hang_bound.h"

namespace {

using namespace ice_service_test;

// Lower-case hex with the high half of each byte first, so 0x3f becomes "3f" and the 32 bytes
// become 64 characters.
std::string sha_hex(const std::string &data) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; i++) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

// Repeatable test data. i * 31 alone would repeat every 256 bytes; the shift adds one more every
// 2048 bytes, so with salt 5 byte 0 is 5 and byte 2048 is 6. A block that lands in the wrong place
// therefore tends to show in the comparison.
std::string bytes(size_t n, uint8_t salt) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = char(uint8_t(i * 31 + salt + (i >> 11)));
  return s;
}

struct Hooks {
  std::string package;  // what export packs
  int exports = 0, frees = 0, installs = 0, consents = 0;
  int consent_answer = 1;
  std::string installed, installed_sha;
};
// The hooks are plain functions registered without a user pointer, so they reach the running
// test's counters through this. It is set in SetUp and cleared in TearDown.
Hooks *g_h = nullptr;

// Hands out a malloc'd copy of the package, which comes back through free_hook; tests compare the
// free count to catch a package that is kept or freed twice. sha needs room for 64 digits and a
// terminator, hence 65.
int export_hook(const char *, const char *, void **blob, uint32_t *length, char *sha, char *, void *) {
  g_h->exports++;
  *blob = malloc(g_h->package.size() + 1);
  memcpy(*blob, g_h->package.data(), g_h->package.size());
  *length = uint32_t(g_h->package.size());
  snprintf(sha, 65, "%s", sha_hex(g_h->package).c_str());
  return 1;
}
void free_hook(void *blob) {
  g_h->frees++;
  free(blob);
}
int install_hook(const void *data, uint32_t length, const char *sha, char *, char *, char *reason, void *) {
  // Counted before the digest check, so a count of 0 means the client never offered the data, not
  // that the hook turned it down.
  g_h->installs++;
  g_h->installed.assign(static_cast<const char *>(data), length);
  g_h->installed_sha = sha;
  if (sha_hex(g_h->installed) != sha) {
    snprintf(reason, 192, "digest differs");
    return 0;
  }
  return 1;
}
int consent_hook(const char *, const char *, uint64_t, void *) {
  g_h->consents++;
  return g_h->consent_answer;
}

// user is the fixture's peer_out_. Signals are just queued here, and step() delivers them later,
// outside the peer's callback.
void peer_collect(const RNetIceSignal *s, void *user) { static_cast<std::deque<RNetIceSignal> *>(user)->push_back(*s); }

class ModTransfer : public testing::Test {
 protected:
  void SetUp() override {
    lobby::reset_for_tests();
    install_clock(1000000);
    // Both ends are non-blocking because one thread plays client and server; a blocking read would
    // stop the side that has to write. sv_[0] goes to the client, sv_[1] stays with the test as
    // the server end.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv_), 0);
    lobby::attach_stream_for_tests(sv_[0], true);
    g_h = &hooks_;
    rnet_lobby_set_mod_transfer_hooks(export_hook, free_hook, install_hook, nullptr);
    rnet_lobby_set_mod_transfer_consent(consent_hook, nullptr);
    lobby::mod_xfer_set_link_for_tests("127.0.0.1", 0);
    // This makes the process player p1, the id that room() and feed_signal() use for it.
    lobby::handle_server_json("{\"op\":\"welcome\",\"player_id\":\"p1\"}");
    // What the client sent during setup is read and dropped here, so step() does not collect it
    // among a test's signals and ops.
    read_client_messages(sv_[1], carry_, 5);
  }
  void TearDown() override {
    rnet_ice_xfer_close(&peer_);
    lobby::reset_for_tests();
    if (sv_[1] >= 0) close(sv_[1]);
    rnet_os_clock_reset();
    // Cleared last, so a hook called while the client resets would still find its counters.
    g_h = nullptr;
  }
  // A room with p1 and p2; host: whether p1 hosts. The plan names m.a@1.0.
  void room(bool host) {
    // Sets the client's state directly, with no create or join exchange. The peer is p2 in both
    // cases: with host true this process sends the mod, with false it asks p2 for one.
    RNetLobbyClient &c = lobby::client();
    c.in_room = 1;
    c.is_host = host ? 1 : 0;
    snprintf(c.host_player_id, sizeof c.host_player_id, "%s", host ? "p1" : "p2");
    snprintf(c.join.lobby_id, sizeof c.join.lobby_id, "L1");
    c.member_count = 2;
    snprintf(c.members[0].player_id, 40, "p1");
    snprintf(c.members[1].player_id, 40, "p2");
    c.members[1].slot = 1;
    c.caps.mod_plan_count = 1;
    snprintf(c.caps.mod_plan[0].id, 96, "m.a");
    snprintf(c.caps.mod_plan[0].ver, 32, "1.0");
    snprintf(c.caps.mod_plan[0].n, 64, "Mod A");
  }
  // The hosting side is the offerer, so tests pass true when the client is the guest and false
  // when the client hosts. With turn_user set, the peer takes the relay's port and password from
  // the fixture, which must be filled in first.
  void open_peer(bool offerer, const char *turn_user = nullptr) {
    RNetIceConfig cfg = loopback(offerer);
    if (turn_user) {
      cfg.turn_host = "127.0.0.1";
      cfg.turn_port = turn_port_;
      cfg.turn_user = turn_user;
      cfg.turn_password = turn_password_.c_str();
      cfg.force_relay = 1;
    }
    ASSERT_EQ(rnet_ice_xfer_open(&peer_, &cfg, peer_collect, &peer_out_), 0);
  }
  void feed_signal(const char *from, int type, const std::string &text, int flag = 0) {
    // Calls the message handler directly instead of going through the socket, so the client has
    // acted on the signal when this returns. Building the message as JSON escapes quotes and line
    // breaks in the text.
    nlohmann::json m = {{"op", "signal"}, {"from_player_id", from}, {"to_player_id", "p1"},
                        {"type", type},   {"flag", flag},          {"text", text}};
    lobby::handle_server_json(m.dump());
  }
  // One round: pumps both sides and carries their signals; the client's other
  // signals (110, 111) are kept in lobby_signals_.
  void step() {
    rnet_lobby_pump();
    if (peer_) rnet_ice_xfer_pump(peer_);
    std::vector<nlohmann::json> msgs;
    const std::vector<ClientFrame> frames = read_client_frames(sv_[1], carry_, 0);
    // The test stands in for the server, so it has to answer the client's pings too.
    answer_pings(sv_[1], frames);
    for (const ClientFrame &f : frames)
      if (f.opcode == 1) msgs.push_back(nlohmann::json::parse(f.payload, nullptr, false));
    for (auto &m : msgs) {
      if (m.value("op", "") != "signal") {
        other_ops_.push_back(m.value("op", ""));
        continue;
      }
      int type = m.value("type", 0);
      // Without an open peer, link signals also end up in lobby_signals_, so a test that counts
      // entries there needs a peer or has to filter by type.
      if (type >= 121 && type <= 126 && peer_) {
        RNetIceSignal s{};
        // The peer gets the type less 120, except that 121 is passed as 2 and 123 as 4. So 121 and
        // 122 both arrive as 2, while 125 arrives as 5. The way back below adds 120 with no such
        // change.
        s.type = uint32_t(type - 120 == 1 ? 2 : type - 120 == 3 ? 4 : type - 120);
        s.flag = uint8_t(m.value("flag", 0));
        snprintf(s.text, sizeof s.text, "%s", m.value("text", "").c_str());
        rnet_ice_xfer_push_signal(peer_, &s);
      } else {
        lobby_signals_.push_back(m);
      }
    }
    while (!peer_out_.empty() && !hold_peer_) {
      RNetIceSignal s = peer_out_.front();
      peer_out_.pop_front();
      feed_signal("p2", 120 + int(s.type), s.text, s.flag);
    }
    // The test clock moves one millisecond per round, while the short real sleep gives the
    // loopback sockets time to deliver.
    advance(1);
    usleep(300);
  }
  // Tests the condition before each round, so one that already holds costs no step, and once more
  // after the last round. The default 20000 rounds move the test clock by 20 s, which stays under
  // the 25 s connect limit.
  template <class F> bool until(F done, int rounds = 20000) {
    for (int i = 0; i < rounds; i++) {
      if (done()) return true;
      step();
    }
    return done();
  }
  bool peer_up() { return peer_ && ice_up(rnet_ice_xfer_state(peer_)); }
  void peer_send(const std::string &blob) {
    // The copy is handed over to the transfer's queue and is not freed here.
    void *p = malloc(blob.size() + 1);
    memcpy(p, blob.data(), blob.size());
    ASSERT_EQ(rnet_ice_xfer_queue_blob(peer_, p, int64_t(blob.size())), 0);
  }
  // Collects finished blobs until there are n. The result can be shorter when the rounds run out,
  // so callers assert its size before indexing. A taken blob belongs to the taker, hence the free.
  std::vector<std::string> peer_blobs(size_t n) {
    std::vector<std::string> got;
    until([&] {
      uint8_t *d = nullptr;
      uint64_t len = 0;
      while (rnet_ice_xfer_take_blob(peer_, &d, &len)) {
        got.emplace_back(reinterpret_cast<char *>(d), size_t(len));
        free(d);
      }
      return got.size() >= n;
    });
    return got;
  }
  std::string failure() {
    // Starts empty, so the result is "" when the client has no failure to report.
    char t[256] = "";
    rnet_lobby_mod_failed(t, sizeof t);
    return t;
  }
  // A negative len means the package's true size; other values let a test announce a false one.
  std::string header(const std::string &id, const std::string &pkg, long long len = -1) {
    return "{\"id\":\"" + id + "\",\"ver\":\"1.0\",\"len\":" + std::to_string(len < 0 ? (long long)pkg.size() : len) +
           ",\"sha256\":\"" + sha_hex(pkg) + "\"}";
  }
  // Guest side: asks for m.a@1.0, the host peer connects and sends the two blobs.
  void guest_receives(const std::string &head, const std::string &pkg) {
    room(false);
    ASSERT_EQ(rnet_lobby_mod_request("m.a", "1.0"), 0);
    open_peer(true);
    ASSERT_TRUE(until([&] { return peer_up(); }));
    peer_send(head);
    peer_send(pkg);
    // Progress is 0 while a request waits for its link, so both conditions are needed. A finished
    // transfer leaves -1, a failed one -2. The result is not asserted here; callers check
    // failure() and the counters.
    until([&] { return rnet_lobby_mod_progress() != 0 && !rnet_lobby_mod_in_flight()[0]; });
  }

  Hooks hooks_;
  int sv_[2] = {-1, -1};
  std::string carry_;
  RNetIceXfer *peer_ = nullptr;
  std::deque<RNetIceSignal> peer_out_;
  bool hold_peer_ = false;
  std::vector<nlohmann::json> lobby_signals_;
  std::vector<std::string> other_ops_;
  uint16_t turn_port_ = 0;
  std::string turn_password_;
};

TEST_F(ModTransfer, GuestReceivesInstallsAndAnnouncesReady) {
  std::string pkg = bytes(300000, 5);
  guest_receives(header("m.a", pkg), pkg);
  EXPECT_EQ(failure(), "");
  EXPECT_EQ(rnet_lobby_mod_progress(), -1);  // idle again, nothing failed
  EXPECT_EQ(hooks_.installs, 1);
  EXPECT_EQ(hooks_.consents, 1);
  EXPECT_TRUE(hooks_.installed == pkg);
  ASSERT_FALSE(lobby_signals_.empty());
  // The request itself is signal 110, addressed to the host p2. It lies outside 121 to 126, so
  // step() kept it instead of passing it to the peer.
  EXPECT_EQ(lobby_signals_[0].value("type", 0), 110);
  EXPECT_EQ(lobby_signals_[0].value("text", ""), "m.a@1.0");
  EXPECT_EQ(lobby_signals_[0].value("to_player_id", ""), "p2");
  // The ready op went out again after the install.
  until([&] { return !other_ops_.empty(); }, 50);
  EXPECT_NE(std::find(other_ops_.begin(), other_ops_.end(), "set_ready"), other_ops_.end());
}

// Each bad transfer fails with its text and installs nothing.
TEST_F(ModTransfer, GuestRefusesBadHeadersAndPackages) {
  std::string pkg = bytes(5000, 9);
  std::string damaged = pkg;
  // One flipped bit leaves the length at 5000, so the size check passes and only the digest can
  // tell.
  damaged[2500] = char(damaged[2500] ^ 0x10);
  struct Case {
    std::string head, body, want;
  } cases[] = {
      {header("m.a", pkg, 4999), pkg, "the mod arrived a different size than the host said"},
      {header("m.other", pkg), pkg, "the host offered a different mod than the one requested"},
      {header("m.a", pkg), damaged, "the mod arrived damaged (its SHA-256 differs from the one the host announced)"},
      {"{\"id\":\"m.a\",\"ver\":\"1.0\"}", pkg, "the host described the mod in a way we cannot read"},
      {header("m.a", pkg, 70ll << 20), pkg, "the mod is larger than this build accepts"},
  };
  // Each row is a whole transfer in the same client, so a failure must also leave it able to ask
  // again. The last row announces 70 << 20 = 73400320 bytes but sends 5000, which shows that the
  // limit applies to the announced size.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    guest_receives(c.head, c.body);
    EXPECT_EQ(failure(), c.want);
    EXPECT_EQ(rnet_lobby_mod_progress(), -2);
    rnet_ice_xfer_close(&peer_);
  }
  // install_hook would have counted the damaged package as well, so 0 shows that the client checks
  // the digest itself before it calls the hook.
  EXPECT_EQ(hooks_.installs, 0);
}

TEST_F(ModTransfer, PlayerWhoDeclinesGetsNothingInstalled) {
  hooks_.consent_answer = 0;
  std::string pkg = bytes(2000, 1);
  guest_receives(header("m.a", pkg), pkg);
  EXPECT_EQ(failure(), "the player declined the mod");
  EXPECT_EQ(hooks_.installs, 0);
}

TEST_F(ModTransfer, HostSendsHeaderThenPackageDirect) {
  room(true);
  hooks_.package = bytes(200000, 3);
  // Opened before the request comes in, so that the client's first link signals find a peer in
  // step() and are not set aside in lobby_signals_.
  open_peer(false);
  feed_signal("p2", 110, "m.a@0.9");
  // No step has run yet: the package is exported while the request is being handled, not when the
  // link comes up.
  EXPECT_EQ(hooks_.exports, 1);
  EXPECT_STREQ(rnet_lobby_mod_in_flight(), "m.a");
  auto blobs = peer_blobs(2);
  ASSERT_EQ(blobs.size(), 2u);
  auto head = nlohmann::json::parse(blobs[0]);
  EXPECT_EQ(head["id"], "m.a");
  EXPECT_EQ(head["ver"], "1.0");  // the plan's version, not the asked one
  EXPECT_EQ(head["len"], 200000);
  EXPECT_EQ(head["sha256"], sha_hex(hooks_.package));
  EXPECT_TRUE(blobs[1] == hooks_.package);
  // The peer having both blobs does not mean the sender has finished, so it gets further rounds to
  // close its side and free the package.
  EXPECT_TRUE(until([] { return !rnet_lobby_mod_in_flight()[0]; }));
  EXPECT_EQ(rnet_lobby_mod_progress(), -1);
  EXPECT_EQ(hooks_.frees, 1);
}

TEST_F(ModTransfer, HostRefusals) {
  room(true);
  hooks_.package = bytes(1000, 3);
  // One step brings the client's replies off the socket. Only type 111 counts, since no peer is
  // open here and link signals land in the same list; clearing it keeps each call to the new
  // refusals.
  auto refusals = [&] {
    std::vector<std::string> out;
    step();
    for (auto &m : lobby_signals_)
      if (m.value("type", 0) == 111) out.push_back(m.value("text", ""));
    lobby_signals_.clear();
    return out;
  };
  feed_signal("p2", 110, "m.b@1.0");
  EXPECT_EQ(refusals(), std::vector<std::string>{"that mod is not part of this lobby's plan"});
  // A request without "@" and one from a player outside the room get no reply at all, and neither
  // reaches the export hook.
  feed_signal("p2", 110, "no-at-sign");
  feed_signal("p9", 110, "m.a@1.0");  // not in the room
  EXPECT_TRUE(refusals().empty());
  EXPECT_EQ(hooks_.exports, 0);
  feed_signal("p2", 110, "m.a@1.0");
  EXPECT_STREQ(rnet_lobby_mod_in_flight(), "m.a");
  feed_signal("p2", 110, "m.a@1.0");
  EXPECT_EQ(refusals(), std::vector<std::string>{"the host is already sending a mod; try again in a moment"});
  // Cancelling must free the exported package although nothing was sent. It also ends the
  // transfer, so the next request gets the missing-hooks answer and not the busy one.
  rnet_lobby_mod_cancel();
  EXPECT_EQ(hooks_.frees, 1);
  rnet_lobby_set_mod_transfer_hooks(nullptr, nullptr, nullptr, nullptr);
  feed_signal("p2", 110, "m.a@1.0");
  EXPECT_EQ(refusals(), std::vector<std::string>{"the host's build cannot send mods"});
}

TEST_F(ModTransfer, GuestShowsTheHostsRefusalAndSecondRequestIsRefusedLocally) {
  room(false);
  ASSERT_EQ(rnet_lobby_mod_request("m.b", "1.0"), 0);
  // -2 means that another request is still open; -1, further down, means the request itself cannot
  // be made, because the id is empty or this player is the host.
  EXPECT_EQ(rnet_lobby_mod_request("m.c", "1.0"), -2);
  // A refusal counts only when it comes from the host, p2. One from p9 must leave the request
  // open.
  feed_signal("p9", 111, "from someone else");
  EXPECT_STREQ(rnet_lobby_mod_in_flight(), "m.b");
  feed_signal("p2", 111, "that mod is not part of this lobby's plan");
  EXPECT_EQ(failure(), "that mod is not part of this lobby's plan");
  EXPECT_EQ(rnet_lobby_mod_progress(), -2);
  EXPECT_EQ(rnet_lobby_mod_request("", "1.0"), -1);
  lobby::client().is_host = 1;
  EXPECT_EQ(rnet_lobby_mod_request("m.b", "1.0"), -1);
}

TEST_F(ModTransfer, TimeLimits) {
  room(false);
  ASSERT_EQ(rnet_lobby_mod_request("m.a", "1.0"), 0);
  // No answer: the link's own connect limit (25 s) ends it, before the
  // transfer's 45 s backstop.
  advance(24999);
  rnet_lobby_pump();
  EXPECT_EQ(rnet_lobby_mod_progress(), 0);
  advance(1);
  rnet_lobby_pump();
  EXPECT_EQ(failure(), "ICE connect timed out");
  EXPECT_EQ(rnet_lobby_mod_progress(), -2);
  // Linked, but nothing arrives: 180 s after the link came up the transfer gives up.
  ASSERT_EQ(rnet_lobby_mod_request("m.a", "1.0"), 0);
  open_peer(true);
  ASSERT_TRUE(until([&] { return peer_up(); }));
  // The condition is never true, so this runs exactly 20 rounds. peer_up() reads the peer's state
  // alone, and these rounds let the client see the link come up as well.
  until([] { return false; }, 20);
  // 170 s is still inside the limit. The step and the further 10001 ms bring the time since the
  // link came up past 180 s.
  advance(170000);
  step();
  EXPECT_STREQ(rnet_lobby_mod_in_flight(), "m.a");
  advance(10001);
  rnet_ice_xfer_pump(peer_);
  rnet_lobby_pump();
  EXPECT_EQ(failure(), "the transfer stopped making progress");
}

TEST_F(ModTransfer, SignalsBeforeTheRequestAreHeldAndReplayed) {
  room(false);
  std::string pkg = bytes(4000, 2);
  open_peer(true);
  // The host's description and candidates arrive before this side asked.
  const HangBound signals("the host's description and candidates");
  // Waits in real time and pumps the peer alone: the client must not have a transfer yet, and the
  // test clock plays no part in how soon the signals appear.
  while (peer_out_.size() < 2 && signals.waiting()) {
    rnet_ice_xfer_pump(peer_);
    usleep(2000);
  }
  ASSERT_FALSE(peer_out_.empty()) << signals.message();
  step();  // carries the peer's signals into the hold (no transfer yet)
  ASSERT_EQ(rnet_lobby_mod_request("m.a", "1.0"), 0);
  // step() took those signals off the queue and delivered them once, so the link depends on the
  // client having kept them until the request.
  ASSERT_TRUE(until([&] { return peer_up(); }));
  peer_send(header("m.a", pkg));
  peer_send(pkg);
  until([] { return !rnet_lobby_mod_in_flight()[0]; });
  EXPECT_EQ(failure(), "");
  EXPECT_EQ(hooks_.installs, 1);
}

TEST(ModTransferRelayCap, TextAndLimit) {
  char t[512];
  // 5242880 is 5 * 1024 * 1024, so a file of exactly the cap passes and one byte more is refused,
  // though the text still rounds it to 5.0 MB. The 6 MiB calls show that other paths, or none,
  // have no such cap. A null name becomes "that mod".
  EXPECT_EQ(rnet_lobby_mod_relay_size_allows("relay", 5242880, "x", t, sizeof t), 1);
  EXPECT_EQ(rnet_lobby_mod_relay_size_allows("host", 6u << 20, "x", t, sizeof t), 1);
  EXPECT_EQ(rnet_lobby_mod_relay_size_allows(nullptr, 6u << 20, "x", t, sizeof t), 1);
  EXPECT_EQ(rnet_lobby_mod_relay_size_allows("relay", 5242881, nullptr, t, sizeof t), 0);
  EXPECT_STREQ(t,
               "that mod is 5.0 MB. This connection could not find a direct route between the two of you, so the file "
               "would have to go through the relay server, which is capped at 5 MB. Download the mod from its "
               "original source instead.");
  rnet_lobby_mod_relay_size_allows("relay", 6u << 20, "Mod A", t, sizeof t);
  EXPECT_EQ(std::string(t).substr(0, 16), "Mod A is 6.0 MB.");
}

// Through coturn (both agents forced onto the relay): 6 MiB is refused before a
// byte is sent, 4 MiB goes through.
TEST_F(ModTransfer, RelayedPathCapsAtFiveMiB) {
  ice_test::Coturn turn;
  std::string why;
  ASSERT_TRUE(turn.start(&why)) << why;
  RNetExternalIpv4Config sc{"127.0.0.1", turn.port, 250};
  char out[64];
  bool up = false;
  rnet_os_clock_reset();  // the STUN client waits on the system clock
  // The relay may need a moment after its start, so it is asked up to 40 times until one answer
  // comes back.
  for (int i = 0; i < 40 && !up; i++) up = rnet_external_ipv4_discover(&sc, out, sizeof out) == 0;
  // Returns to the test clock at g_now's value instead of the starting value SetUp used.
  install_clock(g_now.load());
  ASSERT_TRUE(up);
  turn_port_ = turn.port;
  turn_password_ = turn.password;
  room(true);
  nlohmann::json creds = {{"op", "turn_credentials"}, {"ok", true},           {"turn_host", "127.0.0.1"},
                          {"turn_port", turn.port},   {"username", turn.user}, {"password", turn.password},
                          {"ttl_secs", 3600}};
  // The client learns the relay from this server message, while the peer gets the same host, port
  // and login through open_peer().
  lobby::handle_server_json(creds.dump());
  lobby::mod_xfer_set_link_for_tests("127.0.0.1", 1);
  // The refused size comes first, so the second round also shows that a refusal leaves the host
  // able to send.
  for (size_t mib : {6u, 4u}) {
    SCOPED_TRACE(mib);
    hooks_.package = bytes(mib << 20, uint8_t(mib));
    lobby_signals_.clear();
    open_peer(false, turn.user.c_str());
    feed_signal("p2", 110, "m.a@1.0");
    if (mib == 6) {
      ASSERT_TRUE(until([] { return !rnet_lobby_mod_in_flight()[0]; }));
      // A refusal for size is not a failure on the host's side: it returns to idle, -1, and the
      // reason goes to the guest as signal 111.
      EXPECT_EQ(rnet_lobby_mod_progress(), -1);
      ASSERT_EQ(lobby_signals_.size(), 1u);
      EXPECT_EQ(lobby_signals_[0].value("type", 0), 111);
      EXPECT_EQ(lobby_signals_[0].value("text", "").substr(0, 16), "Mod A is 6.0 MB.");
      uint8_t *d = nullptr;
      uint64_t len = 0;
      // Not even the header may have arrived.
      EXPECT_EQ(rnet_ice_xfer_take_blob(peer_, &d, &len), 0);
    } else {
      auto blobs = peer_blobs(2);
      ASSERT_EQ(blobs.size(), 2u);
      EXPECT_TRUE(blobs[1] == hooks_.package);
      char path[16];
      rnet_ice_xfer_path(peer_, path, sizeof path);
      // Without this check a direct link would let the 4 MiB transfer pass and prove nothing about
      // the relay.
      EXPECT_STREQ(path, "relay");
    }
    rnet_ice_xfer_close(&peer_);
    // Signals left over from the closed peer would otherwise be fed to the client as part of the
    // next transfer.
    peer_out_.clear();
  }
}

}  // namespace
