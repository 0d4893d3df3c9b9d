// The netplay host adapter and the launcher's table: initialisation, the
// table's null slots, the settings' clamps and refusals, the desync report,
// and the console glue's configuration and capability codec.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <set>
#include <utility>

#include "launcher/launcher_records.h"
#include "net/lobby/lobby_relay_ops.h"
#include "net/transport/host_relay.h"
#include "net/transport/local_interfaces.h"
#include "netplay/snes_lobby_glue.h"
#include "netplay_host_fixture.h"

namespace {

using Table = HostFixture;

// The search resumes one character past the start of the last match, so overlapping matches count
// too: "aaa" holds "aa" twice.
int Count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The table is read as an array of 126 pointers in the order of declaration, so the numbers are
// positions and not names. A callback inserted or moved in the struct shifts the later positions,
// and the list below has to follow.
TEST_F(Table, NullSlotsAreExactlyTheListedOnes) {
  Init();
  // Slots 49 and 55, left to this system, carry why the lobby connection
  // ended and how far it came.
  const std::set<int> null_slots = {0, 43, 44, 53, 54, 77, 78, 79, 83, 118};
  void *const *slots = reinterpret_cast<void *const *>(t_);
  // The comparison works both ways: an empty slot missing from the list fails, and so does a
  // filled slot that is on it. The slot number in the message tells which one.
  for (int i = 0; i < 126; i++) EXPECT_EQ(slots[i] == nullptr, null_slots.count(i) == 1) << "slot " << i;
  EXPECT_EQ(t_->cb_need_mods_can_transfer(t_->user), 0);
}

// Walks the configurations that init refuses and then one it accepts. The fixture has reset the
// adapter beforehand, so the null table after the refusals shows that a refused init leaves no
// callbacks behind.
TEST_F(Table, InitialisationRefusals) {
  EXPECT_EQ(recomp_netplay_host_init(nullptr), -1);
  // A copy of the fixture's valid configuration, restored before the second case, so that a
  // refusal has just one possible cause.
  RecompNetplayHostConfig c = config_;
  c.game_name = "";
  EXPECT_EQ(recomp_netplay_host_init(&c), -1);
  c = config_;
  c.default_session_variant = 1;  // no variants: only 0
  EXPECT_EQ(recomp_netplay_host_init(&c), -1);
  EXPECT_EQ(recomp_netplay_host_callbacks(), nullptr);
  // The ids have a gap on purpose of the checks below: get and set work with ids, while the label
  // call works with an index. Id 2 is refused although two variants exist, and index 1 yields
  // "relay" with id 3. Index 2 is past the end and yields null.
  const RecompNetplaySessionVariant variants[] = {{0, "direct"}, {3, "relay"}};
  c.session_variants = variants;
  c.session_variant_count = 2;
  c.default_session_variant = 3;
  testing::internal::CaptureStderr();
  EXPECT_EQ(recomp_netplay_host_init(&c), 0);
  testing::internal::GetCapturedStderr();
  const RecompLauncherCNetplayCallbacks *t = recomp_netplay_host_callbacks();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->cb_session_variant_get(t->user), 3);
  EXPECT_EQ(t->cb_session_variant_set(t->user, 2), -1);
  EXPECT_EQ(t->cb_session_variant_set(t->user, 0), 0);
  int id = -1;
  EXPECT_STREQ(t->cb_session_variant_label(t->user, 1, &id), "relay");
  EXPECT_EQ(id, 3);
  EXPECT_EQ(t->cb_session_variant_label(t->user, 2, &id), nullptr);
}

// The adapter raises a limit below two to 2 and lowers one above eight to 8, so 0 and 1 give 2,
// and 9 gives 8. The note about LAN rooms is printed only in the cases that end with more than two
// seats.
TEST_F(Table, PlayerCountsAndTheTwoSeatLanNote) {
  struct Case {
    int limit, seats;
    bool note;
  } cases[] = {{0, 2, false}, {1, 2, false}, {2, 2, false}, {4, 4, true}, {9, 8, true}};
  for (const Case &c : cases) {
    // The adapter is reset before each init, so the seats and the note come from this case's limit
    // and not from the one before.
    recomp_netplay_host_reset_for_tests();
    config_.player_limit = c.limit;
    testing::internal::CaptureStderr();
    ASSERT_EQ(recomp_netplay_host_init(&config_), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nphost::room_limit(), c.seats) << c.limit;
    EXPECT_EQ(err.find("LAN / Direct IP rooms are two seats") != std::string::npos, c.note) << c.limit;
  }
}

// A value out of range is stored at the nearest permitted one and the setter still returns 0, so a
// caller learns the real value only by reading it back. The cases are table rows of setter,
// getter, value given and value stored.
TEST_F(Table, SettersClampOutsideARoom) {
  Init();
  struct Case {
    int (*set)(void *, int);
    int (*get)(void *);
    int value, stored;
  };
  // Input delay is held to 2 through 20. Prediction has a gap in its range: -3 becomes 0, but 1
  // becomes 2, so the stored value is either 0 or from 2 to 16.
  const Case cases[] = {
      {t_->cb_input_delay_set, t_->cb_input_delay_get, 1, 2},
      {t_->cb_input_delay_set, t_->cb_input_delay_get, 25, 20},
      {t_->cb_input_delay_set, t_->cb_input_delay_get, 7, 7},
      {t_->cb_input_prediction_set, t_->cb_input_prediction_get, 1, 2},
      {t_->cb_input_prediction_set, t_->cb_input_prediction_get, 40, 16},
      {t_->cb_input_prediction_set, t_->cb_input_prediction_get, -3, 0},
      {t_->cb_input_prediction_set, t_->cb_input_prediction_get, 9, 9},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.set(t_->user, c.value), 0);
    EXPECT_EQ(c.get(t_->user), c.stored) << c.value;
  }
  EXPECT_EQ(t_->cb_rollback_set(t_->user, 0), 0);
  EXPECT_EQ(t_->cb_rollback_get(t_->user), 0);
  EXPECT_EQ(t_->cb_lobby_max_slots(t_->user), 0);  // outside a room
  // The two creation helpers treat bad input differently: a room of one slot is raised to 2, while
  // a rollback default of 3 is refused with -1.
  EXPECT_EQ(t_->cb_create_max_slots(t_->user, 1), 2);
  EXPECT_EQ(t_->cb_create_default_rollback(t_->user, 3), -1);
}

// In a room the guest's setters refuse and its getters answer from the capabilities the room sent,
// not from the guest's own settings. The values in the join message differ from what the setters
// try, so a setter that took effect would show in the getters.
TEST_F(Table, AGuestCannotChangeTheRoomsSettings) {
  Init();
  JoinAsGuest(R"({"input_delay":9,"input_prediction":5,"rollback":true,"force_turn":true})");
  EXPECT_EQ(t_->cb_input_delay_set(t_->user, 3), -1);
  EXPECT_EQ(t_->cb_input_prediction_set(t_->user, 3), -1);
  EXPECT_EQ(t_->cb_rollback_set(t_->user, 0), -1);
  EXPECT_EQ(t_->cb_force_turn_set(t_->user, 0), -1);
  EXPECT_EQ(t_->cb_force_input_relay_set(t_->user, 1), -1);
  EXPECT_EQ(t_->cb_session_variant_set(t_->user, 0), -1);
  // The room's values are what the getters show.
  EXPECT_EQ(t_->cb_input_delay_get(t_->user), 9);
  EXPECT_EQ(t_->cb_input_prediction_get(t_->user), 5);
  EXPECT_EQ(t_->cb_rollback_get(t_->user), 1);
  EXPECT_EQ(t_->cb_force_turn_get(t_->user), 1);
  // The relay preferences change only the preference.
  EXPECT_EQ(t_->cb_relay_host_set(t_->user, 0), 0);
  // Unlike the room's settings, the relay preference may be changed by a guest: the setter returns
  // 0 and the value lands in the lobby client.
  EXPECT_EQ(rnet_lobby_relay_host_pref(), 0);
  // The join helper has already drained what was sent, so an empty list means that neither the
  // refused setters nor the preference sent the server a message.
  EXPECT_TRUE(sent().empty());
}

// A host's setter clamps first and publishes afterwards: 30 is stored as 20, and 20 is also what
// the room receives. Publishing the raw value would let the host's getter and the room disagree.
TEST_F(Table, AHostRepublishesWhatItSets) {
  Init();
  HostRoom();
  testing::internal::CaptureStderr();
  EXPECT_EQ(t_->cb_input_delay_set(t_->user, 30), 0);
  testing::internal::GetCapturedStderr();
  // Records that the message was seen at all; without it the loop would pass when nothing was
  // published.
  bool published = false;
  for (auto &m : sent())
    if (m.value("op", "") == "set_match_caps") {
      published = true;
      EXPECT_EQ(m["match_caps"].value("input_delay", 0), 20);
    }
  EXPECT_TRUE(published);
  EXPECT_EQ(t_->cb_input_delay_get(t_->user), 20);
}

// The host relay's status in words: as the host with its endpoint (the test
// override; the router dialogue stays off) and who of the seated guests can
// reach it, and as a guest while its probe runs.
TEST_F(Table, RelayStatusTellsHowTheHostRelayCarriesTheMatch) {
  // The environment is set before Init and before the relay is installed, so both the missing
  // router dialogue and the endpoint override are in place when the relay first opens.
  setenv("RNET_HOST_RELAY_NO_ROUTER", "1", 1);
  // The search starts at a port derived from the process id, so test processes running side by
  // side tend to begin apart. Process 4321 gives 321 * 4 = 1284 and starts at 39284; the highest
  // start is 45996.
  const int port = rnet_udp_find_free_port(38000 + int(getpid() % 2000) * 4, 64);
  ASSERT_GT(port, 0);
  const std::string endpoint = "203.0.113.5:" + std::to_string(port);
  setenv("RNET_HOST_RELAY_ENDPOINT", endpoint.c_str(), 1);
  Init();
  rnet_lobby_install_host_relay();
  char out[300];
  welcome("p1");
  // The room holds two seated guests and a spectator. Only p2 has a direct path, so the status
  // below reads "1 of 2": p3 counts as seated but not as reaching the host, and the spectator is
  // left out of both numbers.
  feed(R"({"op":"created","lobby_id":"L1","session_id":77,"match_caps":{"relay":"host"},
           "slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"p2","path":"direct"},{"slot":2,"player_id":"p3"}],
           "spectators":[{"slot":64,"player_id":"s1"}]})");
  std::snprintf(rec().local_bind_endpoint, sizeof rec().local_bind_endpoint, "0.0.0.0:%d", port);
  EXPECT_EQ(t_->cb_relay_status(t_->user, out, sizeof out), 0);  // nothing opened yet
  // The relay is opened by the pump and not by the message that created the room, which is why the
  // status was 0 just before and is 1 just after.
  rnet_lobby_pump();
  ASSERT_EQ(t_->cb_relay_status(t_->user, out, sizeof out), 1);
  EXPECT_EQ(std::string(out), "You carry the match at " + endpoint +
                                  " (env). Guests who can reach you: 1 of 2. Any guest who cannot sends the match "
                                  "through the lobby server's relay.");
  feed(R"({"op":"left"})");
  rnet_lobby_pump();  // out of the room: the relay stops and frees the port
  // A successful check of the port is evidence that the relay's socket is really closed, beyond
  // the status going back to 0.
  EXPECT_EQ(rnet_udp_port_available(port), 1);
  EXPECT_EQ(t_->cb_relay_status(t_->user, out, sizeof out), 0);
  // The override belongs to the host's half. From here the address in the status has to come from
  // the room's join record.
  unsetenv("RNET_HOST_RELAY_ENDPOINT");

  JoinAsGuest(R"({"relay":"host"})");
  // The guest's probe is aimed at the host endpoint of the join record. Nothing is listening on
  // that port any more, so the status stays at the "Checking" wording when it is read.
  std::snprintf(rec().join.host_endpoint, sizeof rec().join.host_endpoint, "127.0.0.1:%d", port);
  rnet_lobby_pump();
  ASSERT_EQ(t_->cb_relay_status(t_->user, out, sizeof out), 1);
  EXPECT_EQ(std::string(out),
            "The host carries the match. Checking you can reach 127.0.0.1:" + std::to_string(port) + "...");
  unsetenv("RNET_HOST_RELAY_NO_ROUTER");
}

int s_forks = 0;
// Hands out the same fork on each call and never runs dry. A single report per connection must
// therefore come from the adapter's own bookkeeping, not from the source going quiet.
int OneFork(void *, uint32_t *tick, const char **label, uint32_t *a, uint32_t *b) {
  s_forks++;
  *tick = 1234;
  *label = "wram";
  *a = 0xdeadbeef;
  *b = 0x01020304;
  return 1;
}

// Pumps repeatedly against a source that keeps reporting a fork and counts the messages sent. One
// report is due for the first connection and one more after reconnecting.
TEST_F(Table, OneDesyncReportPerConnection) {
  config_.last_fork = OneFork;
  // The mod operations are needed here because the report lists the exempted packages. The runtime
  // gives them one per line and the message joins them with semicolons, so "cosmetic@1\nother@2\n"
  // is sent as "cosmetic@1;other@2" with nothing after the last.
  Init(true);
  fake_mods().exempt = "cosmetic@1\nother@2\n";
  welcome("p1");
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; i++) t_->cb_pump(t_->user);
  int reports = 0;
  for (auto &m : sent())
    if (m.value("op", "") == "desync_report") {
      reports++;
      EXPECT_EQ(m.value("tick", 0), 1234);
      EXPECT_EQ(m.value("partition", ""), "wram");
      EXPECT_EQ(m.value("mine", ""), "deadbeef");
      EXPECT_EQ(m.value("mod_exempt", ""), "cosmetic@1;other@2");
    }
  EXPECT_EQ(reports, 1);
  // A new connection reports again.
  rnet_lobby_disconnect();
  // One pump while disconnected lets the adapter run between the two connections, before the new
  // stream is attached.
  t_->cb_pump(t_->user);
  // A new socket pair stands in for a second connection. The lobby client gets one end; the other
  // replaces the fixture's end, after the old one is closed, so that welcome and sent talk to the
  // new stream.
  int again[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, again), 0);
  close(sv_[1]);
  sv_[1] = again[1];
  carry_.clear();
  lobby::attach_stream_for_tests(again[0], true);
  welcome("p1");
  for (int i = 0; i < 5; i++) t_->cb_pump(t_->user);
  const std::string err = testing::internal::GetCapturedStderr();
  // The count starts over because sent returns only messages since its last call, which are those
  // of the second connection.
  reports = 0;
  for (auto &m : sent()) reports += m.value("op", "") == "desync_report";
  EXPECT_EQ(reports, 1);
  EXPECT_NE(err.find("reported a state fork at tick 1234 (wram), local deadbeef vs peer 01020304"), std::string::npos);
}

// A room from the server is listed under the starting scope and disappears when the scope is LAN
// only. The index past the last row returns false instead of a row.
TEST_F(Table, TheRoomListFollowsTheScope) {
  Init();
  welcome("p2");
  feed(R"({"op":"lobby_list","lobbies":[{"lobby_id":"L1","name":"Den","game_name":"Tindral","game_version":"1.0",
          "player_count":1,"max_slots":2,"host_rtt_ms":20}],"players":[]})");
  EXPECT_EQ(t_->cb_list_count(t_->user), 1);
  RecompLauncherCNetplayLobbyRow row;
  ASSERT_TRUE(t_->cb_list_get(t_->user, 0, &row));
  EXPECT_STREQ(row.id, "L1");
  EXPECT_STREQ(row.name, "Den");
  EXPECT_EQ(row.max_slots, 2);
  EXPECT_FALSE(t_->cb_list_get(t_->user, 1, &row));
  EXPECT_EQ(t_->cb_list_scope_set(t_->user, 1), 0);  // LAN only
  EXPECT_EQ(t_->cb_list_count(t_->user), 0);
}

// The adapter looks at the mod files on every 60th pump and announces only if the offer differs
// from the last one. The test steps to both sides of that boundary: 59 pumps send nothing and the
// next one may.
TEST_F(Table, TheModOfferIsReannouncedOnlyWhenItChanges) {
  Init(true);
  JoinAsGuest();
  // Counts the set_ready messages since the previous call, as reading them also drains them. Each
  // expectation therefore covers just the pumps before it.
  auto readies = [&] {
    int n = 0;
    for (auto &m : sent()) n += m.value("op", "") == "set_ready";
    return n;
  };
  testing::internal::CaptureStderr();
  for (int i = 0; i < 59; i++) t_->cb_pump(t_->user);
  EXPECT_EQ(readies(), 0);
  t_->cb_pump(t_->user);  // the 60th pump: the first look announces
  EXPECT_EQ(readies(), 1);
  // A full 60 pumps, so that a second look has certainly taken place; the zero then means an
  // unchanged offer and not a look that was never made.
  for (int i = 0; i < 60; i++) t_->cb_pump(t_->user);
  EXPECT_EQ(readies(), 0);  // unchanged
  fake_mods().missing = "map";
  for (int i = 0; i < 59; i++) t_->cb_pump(t_->user);
  EXPECT_EQ(readies(), 0);  // only every 60th pump looks
  t_->cb_pump(t_->user);
  EXPECT_EQ(readies(), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  // Two announcements were sent but the line appears once: the first look has nothing earlier to
  // compare with and does not count as a change.
  EXPECT_EQ(Count(err, "netplay: mod files changed; re-announcing the offer"), 1) << err;
}

// A room row combines the host's plan, the host's mod set and what this player has installed. The
// plan gives id, version and detail, the mod set gives the files, and the local runtime gives the
// status and, as the plan's name is empty, the name.
TEST_F(Table, RoomModRows) {
  Init(true);
  JoinAsGuest(R"({"input_delay":4,"mod_plan":[{"id":"hud","ver":"1.2","n":"","f":"map,bars"}],
                  "mod_set":"hud@1.2/map;hud@1.2;hudx@1.2/no;hud@1.2/bars"})");
  ASSERT_EQ(t_->cb_lobby_mods_count(t_->user), 1);
  RecompLauncherCNetplayModRow row;
  // The runtime now has the package but not the host's version, since the fake answers a query
  // with a version from have_version and one without from have. That pair of answers produces the
  // "another version" status while installed stays 1.
  fake_mods().have_version = 0;
  ASSERT_TRUE(t_->cb_lobby_mods_get(t_->user, 0, &row));
  EXPECT_STREQ(row.id, "hud");
  EXPECT_STREQ(row.name, "Big HUD");  // the installed package's name
  EXPECT_STREQ(row.files, "map\nbars\n");  // "hud@1.2" without a file adds nothing; "hudx" is another package
  EXPECT_STREQ(row.detail, "map,bars");
  EXPECT_EQ(row.installed, 1);
  EXPECT_STREQ(row.status, "host runs 1.2; you have another version");
  // The fake still writes "Big HUD" into the name buffer when it answers -1. The row showing the
  // id "hud" proves that the name is used only when the package is reported as present.
  fake_mods().have = -1;
  ASSERT_TRUE(t_->cb_lobby_mods_get(t_->user, 0, &row));
  EXPECT_STREQ(row.name, "hud");
  EXPECT_STREQ(row.status, "not installed");
  EXPECT_EQ(t_->cb_lobby_mods_missing(t_->user), 1);
  EXPECT_FALSE(t_->cb_lobby_mods_get(t_->user, 1, &row));
}

// A clock that moves only when the code under test sleeps. The minute of waiting passes at once in
// real time, and s_now_ms afterwards tells how long the wait was.
uint64_t s_now_ms = 0;
uint64_t FakeNow() { return s_now_ms; }
void FakeSleep(int ms) { s_now_ms += uint64_t(ms); }

// A timeout of 500 ms is replaced by a minute. The test lets the connection open but never be
// welcomed, so the wait runs to its end.
TEST_F(Table, TheSelfTestWaitsAMinuteWhenGivenLessThanASecond) {
  Init();
  // A loopback listener that accepts and never answers the upgrade.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  // The kernel completes the client's connection from the backlog, so no accept call or server
  // thread is needed. The port was left at zero for bind, which makes the system choose a free
  // one; getsockname reads it back for the address.
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
  const std::string url = "ws://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  t_->cb_set_url(t_->user, url.c_str());
  s_now_ms = 0;
  recomp_netplay_host_set_clock(FakeNow, FakeSleep);
  // Left without an initial value, so the later check that valid is 0 holds only if the failed
  // launch itself writes the record.
  RecompLauncherCNetplayLaunch l;
  testing::internal::CaptureStderr();
  EXPECT_EQ(recomp_netplay_host_auto_launch("host", nullptr, "room", 500, &l), -4);
  const std::string err = testing::internal::GetCapturedStderr();
  // Reaching 60000 shows that the 500 was not used, and the upper bound leaves less than 100 ms
  // for the last sleep to overshoot.
  EXPECT_GE(s_now_ms, 60000u);
  EXPECT_LT(s_now_ms, 60100u);
  EXPECT_NE(err.find("[netplay selftest] role=host stage=welcome_timeout"), std::string::npos) << err;
  EXPECT_EQ(l.valid, 0);
  // An unknown role and a missing third argument are refused with -1, distinct from the -4 of the
  // timed-out wait.
  EXPECT_EQ(recomp_netplay_host_auto_launch("referee", nullptr, "room", 500, &l), -1);
  EXPECT_EQ(recomp_netplay_host_auto_launch("guest", nullptr, nullptr, 500, &l), -1);
  // The client lets go of its connection before the listener closes.
  rnet_lobby_disconnect();
  close(listener);
}

// Arms a LAN launch directly in the adapter's state, without opening a room. The configuration has
// no variants, so connection type 1 is unknown and 0 is the one accepted.
TEST_F(Table, ALanLaunchOfAnUnknownConnectionTypeWaits) {
  Init();
  nphost::State &s = nphost::S();
  s.lan.hosting = true;
  s.lan.launch_armed = true;
  s.lan.launch.valid = 1;
  s.lan.launch.session_variant = 1;
  RecompLauncherCNetplayLaunch l{};
  // Asked twice, because the refusal must not use up the armed launch: the second call gives the
  // same error, and correcting the type afterwards is enough for the launch to be filled.
  for (int i = 0; i < 2; i++) {
    EXPECT_FALSE(t_->cb_fill_launch(t_->user, &l));
    EXPECT_STREQ(t_->cb_last_error(t_->user), "unsupported_session_variant");
  }
  s.lan.launch.session_variant = 0;
  // A LAN match has two seats, so a slot count of 5 comes out as 2, for slots and seats alike.
  s.lan.launch.slot_count = 5;
  ASSERT_TRUE(t_->cb_fill_launch(t_->user, &l));
  EXPECT_EQ(l.slot_count, 2);
  EXPECT_EQ(l.seat_count, 2);
  EXPECT_EQ(l.server_input_relay, 0);
  s.lan = nphost::LanState();
}

// ---- the console glue ----

TEST(Glue, PlayerLimitsOfTheOptions) {
  recomp_netplay_host_reset_for_tests();
  snes_host_lobby_reset_for_tests();
  const SnesHostLobbyIdentity id{"Tindral", "dev", "netplay_lan_lobby.txt", "Netplay Lobby"};
  EXPECT_EQ(snes_host_lobby_init(nullptr, nullptr), -1);
  const SnesHostLobbyIdentity empty{"", "dev", nullptr, nullptr};
  EXPECT_EQ(snes_host_lobby_init(&empty, nullptr), -1);
  // The glue has its own rule for limits: anything outside the usable range means the full eight
  // seats. A limit of 1 gives 8 here, whereas the host adapter given 1 directly makes it 2.
  for (auto [given, want] : {std::pair{1, 8}, {9, 8}, {4, 4}, {0, 8}}) {
    SnesHostLobbyOptions o{};
    o.player_limit = given;
    testing::internal::CaptureStderr();
    ASSERT_EQ(snes_host_lobby_init(&id, &o), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(snes_host_lobby_config()->player_limit, want) << given;
  }
  const RecompNetplayHostConfig *c = snes_host_lobby_config();
  EXPECT_STREQ(c->env_prefix, "SNES_NET_");
  EXPECT_STREQ(c->platform, "snes");
  EXPECT_EQ(c->seats_are_session_slots, 1);
  EXPECT_EQ(c->mod_ops, &g_snes_mods);
  EXPECT_NE(snes_host_lobby_callbacks(), nullptr);
  // Shutdown withdraws the table, so a caller has to ask for it again after a new init. The resets
  // that follow do what the fixture would, as this test runs without one.
  snes_host_lobby_shutdown();
  EXPECT_EQ(snes_host_lobby_callbacks(), nullptr);
  recomp_netplay_host_reset_for_tests();
  snes_host_lobby_reset_for_tests();
}

// Here the glue builds the host configuration itself, so the fixture's Init is not used. The test
// calls the fill_caps hook on a record that already has lobby fields, and checks that the
// console's part is added and the rest kept.
TEST_F(Table, TheGlueFillsTheGamePartFromTheSnapshot) {
  const SnesHostLobbyIdentity id{"Tindral", "dev", "netplay_lan_lobby.txt", "Netplay Lobby"};
  testing::internal::CaptureStderr();
  ASSERT_EQ(snes_host_lobby_init(&id, nullptr), 0);
  const RecompNetplayHostConfig *c = snes_host_lobby_config();
  RecompLauncherCSettings settings{};
  // A setting of 3 is published as 1: the capability only tells whether widescreen is on.
  settings.widescreen = 3;
  settings.IgnoreAspectRatio = 1;
  RNetMatchCaps caps{};
  caps.valid = 1;
  caps.relay_host = 1;
  caps.input_delay = 7;
  c->fill_caps(c->user, &settings, &caps);
  testing::internal::GetCapturedStderr();
  int32_t ws, hud, ia, extra;
  snes_lobby_caps_game_read(&caps, &ws, &hud, &ia, &extra);
  EXPECT_EQ(ws, 1);
  EXPECT_EQ(hud, 1);
  EXPECT_EQ(ia, 1);
  EXPECT_EQ(extra, 0);
  EXPECT_EQ(caps.relay_host, 1u);  // the lobby's own fields survive the console layout
  EXPECT_EQ(caps.input_delay, 7);
  // An empty version is the console's default.
  snes_lobby_set_game_identity("Tindral", "");
  EXPECT_STREQ(snes_lobby_game_version(), "3.2.2");
  snes_host_lobby_shutdown();
}

// Covers both directions of the codec: absent fields take defaults, the extra columns are clamped
// at both ends (-5 becomes 0, 99999 becomes the maximum), and the writer produces the text for the
// same four fields.
TEST(Glue, TheCapsCodec) {
  RNetMatchCaps caps{};
  snes_caps_parse(R"({"widescreen":true,"ws_extra":-5})", &caps, nullptr);
  SnesLobbyCaps c;
  snes_lobby_caps_from_rnet(&caps, &c);
  EXPECT_EQ(c.widescreen, 1);
  EXPECT_EQ(c.widescreen_hud, 1);  // absent: on
  EXPECT_EQ(c.ignore_aspect, 0);
  EXPECT_EQ(c.widescreen_extra, 0);
  // A room's columns are held to what the picture processor and the host take.
  snes_caps_parse(R"({"ws_extra":99999,"widescreen_hud":false})", &caps, nullptr);
  snes_lobby_caps_from_rnet(&caps, &c);
  EXPECT_EQ(c.widescreen_extra, kSnesLobbyWsExtraMax);
  EXPECT_EQ(c.widescreen_hud, 0);
  snes_lobby_caps_game_write(&caps, 1, 0, 1, 64);
  char out[128];
  // The text starts with a comma and has no braces, because it continues a JSON object whose
  // earlier members are already written. The return value is the length without the terminator.
  const int n = snes_caps_write(&caps, out, sizeof out, nullptr);
  EXPECT_STREQ(out, ",\"widescreen\":true,\"widescreen_hud\":false,\"ignore_aspect\":true,\"ws_extra\":64");
  EXPECT_EQ(n, int(std::strlen(out)));
  // When the buffer is too small the writer reports -1 instead of a length, so a caller can tell a
  // cut fragment from a complete one.
  EXPECT_EQ(snes_caps_write(&caps, out, 20, nullptr), -1);
}

// Every field of the console's record crosses to the lobby's record and comes
// back: each one alone, set to a value no default has, must change the lobby's
// record and return unchanged. A field added to SnesLobbyCaps changes its size
// and stops this test until it has a row below (and a copy in the glue).
static_assert(sizeof(SnesLobbyCaps) == 11 * sizeof(int32_t) + 16 * sizeof(SnesLobbyModRow) + 512 + 512,
              "a new field of SnesLobbyCaps needs a row in EveryConsoleFieldCrossesToTheLobbyAndBack");
TEST(Glue, EveryConsoleFieldCrossesToTheLobbyAndBack) {
  using Plant = void (*)(SnesLobbyCaps &);
  // The mod_plan rows plant their text at index 1 with a count of 2, so a copy that handled only
  // the first row fails. Setting the count alone already changes the lobby's record; for these
  // rows it is the way back that shows the text crossed.
  const std::pair<const char *, Plant> kFields[] = {
      {"valid", [](SnesLobbyCaps &c) { c.valid = 1; }},
      {"widescreen", [](SnesLobbyCaps &c) { c.widescreen = 1; }},
      {"widescreen_hud", [](SnesLobbyCaps &c) { c.widescreen_hud = 1; }},
      {"ignore_aspect", [](SnesLobbyCaps &c) { c.ignore_aspect = 1; }},
      {"input_delay", [](SnesLobbyCaps &c) { c.input_delay = 7; }},
      {"widescreen_extra", [](SnesLobbyCaps &c) { c.widescreen_extra = 40; }},
      {"force_turn", [](SnesLobbyCaps &c) { c.force_turn = 1; }},
      {"force_input_relay", [](SnesLobbyCaps &c) { c.force_input_relay = 1; }},
      {"rollback", [](SnesLobbyCaps &c) { c.rollback = 1; }},
      {"input_prediction", [](SnesLobbyCaps &c) { c.input_prediction = 5; }},
      {"mod_count", [](SnesLobbyCaps &c) { c.mod_count = 2; }},
      {"mod_plan.id", [](SnesLobbyCaps &c) { c.mod_count = 2, std::strcpy(c.mod_plan[1].id, "tindral.hud"); }},
      {"mod_plan.version", [](SnesLobbyCaps &c) { c.mod_count = 2, std::strcpy(c.mod_plan[1].version, "1.2"); }},
      {"mod_plan.name", [](SnesLobbyCaps &c) { c.mod_count = 2, std::strcpy(c.mod_plan[1].name, "HUD"); }},
      {"mod_plan.detail", [](SnesLobbyCaps &c) { c.mod_count = 2, std::strcpy(c.mod_plan[1].detail, "a.bin"); }},
      {"mod_set", [](SnesLobbyCaps &c) { std::strcpy(c.mod_set, "tindral.hud@1.2"); }},
      {"cosmetic_allow", [](SnesLobbyCaps &c) { std::strcpy(c.cosmetic_allow, "tindral.ptbr"); }},
  };
  // A mod row's room is the console's own note; the lobby's record has no place for it.
  SnesLobbyCaps zero;
  // The records are compared byte by byte, so they are cleared with memset, which covers unused
  // text and spare rows too. The conversions write into uninitialised records and must therefore
  // fill them completely for the comparison to hold.
  std::memset(&zero, 0, sizeof zero);
  RNetMatchCaps zero_lobby;
  snes_lobby_caps_to_rnet(&zero, &zero_lobby);
  for (const auto &[name, plant] : kFields) {
    SCOPED_TRACE(name);
    SnesLobbyCaps c;
    std::memset(&c, 0, sizeof c);
    plant(c);
    RNetMatchCaps lobby;
    snes_lobby_caps_to_rnet(&c, &lobby);
    EXPECT_NE(std::memcmp(&lobby, &zero_lobby, sizeof lobby), 0);
    SnesLobbyCaps back;
    snes_lobby_caps_from_rnet(&lobby, &back);
    EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);
  }
}

// A trip through the console's record loses what that record has no field for: both relay flags
// and the connection type return as 0, while the input delay and the mod row survive. Code that
// must keep the lobby's own fields cannot convert back and forth; it has to write the game part in
// place, as snes_lobby_caps_game_write does.
TEST(Glue, TheConsoleLayoutDropsTheLobbyOnlyFields) {
  RNetMatchCaps caps{};
  caps.valid = 1;
  caps.relay_host = 1;
  caps.relay_via_ice = 1;
  caps.session_variant = 2;
  caps.input_delay = 5;
  caps.mod_plan_count = 1;
  std::snprintf(caps.mod_plan[0].id, sizeof caps.mod_plan[0].id, "hud");
  SnesLobbyCaps c;
  snes_lobby_caps_from_rnet(&caps, &c);
  RNetMatchCaps back;
  snes_lobby_caps_to_rnet(&c, &back);
  EXPECT_EQ(back.relay_host, 0u);
  EXPECT_EQ(back.relay_via_ice, 0u);
  EXPECT_EQ(back.session_variant, 0);
  EXPECT_EQ(back.input_delay, 5);
  EXPECT_STREQ(back.mod_plan[0].id, "hud");
  // The record still holds the earlier conversion, so valid being 0 shows that a null source
  // overwrites it rather than leaving old values.
  snes_lobby_caps_from_rnet(nullptr, &c);
  EXPECT_EQ(c.valid, 0);
}

}  // namespace
