// The LAN beacon: usable endpoints, the announcement text, the listener table
// (replacement, 32 entries, 5 s freshness) through injected datagrams on a
// manual clock, and the once-a-second announcer aimed at loopback.
#include <gtest/gtest.h>

#include <string>

#include "lan_fixture.h"
#include "net/lobby/lan_beacon.h"

namespace {

// Two tests call the endpoint check and the formatter directly, three feed announcement text
// straight into a listener's parser, and the last sends real datagrams from an announcer to the
// listener over loopback. The fixture tests share one listener and the manual clock, so ages and
// send intervals change only when a test adds to clock_.now_ms. An announcement is plain text, one
// field to a line in a fixed order, with the counts line last.
std::string announce(const std::string &id, const std::string &endpoint, const std::string &name = "Den",
                     const std::string &counts = "pw=1 players=1 max=2 started=0") {
  return "RNETBC1\nANNOUNCE\n" + id + "\n" + endpoint + "\nTindral\n1.0\n" + name + "\n" + counts + "\n";
}

class LanBeacon : public LanClockTest {
 protected:
  void SetUp() override {
    LanClockTest::SetUp();
    ASSERT_EQ(rnet_lan_beacon_listen_open(&listener_, free_port()), 0);
  }
  void TearDown() override {
    rnet_lan_beacon_close(&listener_);
    rnet_lan_beacon_close(&announcer_);
    LanClockTest::TearDown();
  }
  // Bypasses the socket: 1 means the announcement was stored, 0 that it was dropped. The explicit
  // length lets a zero byte inside the text reach the parser.
  int inject(const std::string &d) { return rnet_lan_beacon_listen_inject(listener_, d.data(), d.size()); }
  RNetLanBeacon *listener_ = nullptr;
  RNetLanBeacon *announcer_ = nullptr;
};

TEST(LanBeaconEndpoint, OnlyPrivateRangesWithAPort) {
  struct Case {
    const char *ep;
    int usable;
  } cases[] = {
      {"192.168.1.20:7777", 1}, {"10.0.0.1:7777", 1},      {"172.16.0.1:7777", 1},  {"172.31.255.255:65535", 1},
      {"8.8.4.4:7777", 0},      {"172.32.0.1:7777", 0},    {"172.15.255.255:7777", 0}, {"192.168.1.20:7777x", 0},
      {"192.168.1.20:0", 0},    {"10.0.0.1:65536", 0},     {"10.0.0.256:7777", 0},  {"10.0.0:7777", 0},
      {"10.0.0.1.5:7777", 0},   {" 10.0.0.1:7777", 0},     {"10.0.0.1:", 0},        {"127.0.0.1:7777", 0},
      {"192.169.0.1:7777", 0},  {"10.0.0.1:+77", 0},       {"", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(rnet_lan_beacon_endpoint_usable(c.ep), c.usable) << c.ep;
}

TEST(LanBeaconFormat, AnnouncementTextAndRefusals) {
  RNetLanBeaconRoom r{};
  snprintf(r.id, sizeof r.id, "lan:192.168.1.20:7777");
  snprintf(r.endpoint, sizeof r.endpoint, "192.168.1.20:7777");
  // A line break inside a field would shift the lines after it, so each CR or LF becomes one
  // space: the CR LF in the room name turns into two.
  snprintf(r.game, sizeof r.game, "Tin\ndral");
  snprintf(r.version, sizeof r.version, "1.0");
  snprintf(r.room_name, sizeof r.room_name, "Ana's\r\nroom");
  r.password = 5;
  r.players = 1;
  r.max_players = 2;
  char out[512];
  int n = rnet_lan_beacon_format_announce(&r, out, sizeof out);
  EXPECT_EQ(std::string(out, (size_t)(n > 0 ? n : 0)),
            "RNETBC1\nANNOUNCE\nlan:192.168.1.20:7777\n192.168.1.20:7777\nTin dral\n1.0\nAna's  room\n"
            "pw=1 players=1 max=2 started=0\n");
  // The full text is 113 bytes, so neither size holds it; the result is -1, not a shortened
  // announcement.
  EXPECT_EQ(rnet_lan_beacon_format_announce(&r, out, 31), -1);
  EXPECT_EQ(rnet_lan_beacon_format_announce(&r, out, 40), -1);  // does not fit
  snprintf(r.endpoint, sizeof r.endpoint, "8.8.4.4:7777");
  EXPECT_EQ(rnet_lan_beacon_format_announce(&r, out, sizeof out), -1);
}

TEST_F(LanBeacon, InjectStoresReplacesAndAges) {
  EXPECT_EQ(inject(announce("a", "192.168.1.2:7777")), 1);
  RNetLanBeaconRoom r{};
  ASSERT_EQ(rnet_lan_beacon_get(listener_, 0, &r), 1);
  EXPECT_STREQ(r.room_name, "Den");
  EXPECT_STREQ(r.game, "Tindral");
  EXPECT_EQ(r.password, 1);
  EXPECT_EQ(r.players, 1);
  EXPECT_EQ(r.max_players, 2);
  // Same id, other endpoint: replaced, not added.
  clock_.now_ms += 3000;
  EXPECT_EQ(inject(announce("a", "10.1.2.3:9000", "Den 2", "garbage")), 1);
  EXPECT_EQ(rnet_lan_beacon_count(listener_), 1);
  char ep[64];
  ASSERT_EQ(rnet_lan_beacon_lookup(listener_, "a", ep, sizeof ep), 1);
  EXPECT_STREQ(ep, "10.1.2.3:9000");
  ASSERT_EQ(rnet_lan_beacon_get(listener_, 0, &r), 1);
  EXPECT_EQ(r.players, 0);  // an unreadable counts line leaves zeros
  // Heard 5,000 ms ago still counts; 5,001 ms does not.
  clock_.now_ms += 5000;
  // The age runs from the replacement at 1,003,000, not from the first hearing at 1,000,000, so at
  // 1,008,000 it is exactly 5,000 ms.
  EXPECT_EQ(rnet_lan_beacon_count(listener_), 1);
  clock_.now_ms += 1;
  EXPECT_EQ(rnet_lan_beacon_count(listener_), 0);
  EXPECT_EQ(rnet_lan_beacon_get(listener_, 0, &r), 0);
  EXPECT_EQ(rnet_lan_beacon_lookup(listener_, "a", ep, sizeof ep), 0);
}

TEST_F(LanBeacon, MalformedAnnouncementsAreDropped) {
  // Most rows break a single rule, such as the tag, the command, a missing id or port 0. The last
  // needs its length of 34 spelled out, since a string built from the bare literal would stop at
  // the zero byte after 18 characters.
  const std::string bad[] = {
      "",
      "RNETBC2\nANNOUNCE\na\n10.0.0.1:7777\n",
      "RNETBC1\nHELLO\na\n10.0.0.1:7777\n",
      "RNETBC1\nANNOUNCE\n\n10.0.0.1:7777\n",
      "RNETBC1\nANNOUNCE\na\n8.8.8.8:7777\n",
      "RNETBC1\nANNOUNCE\na\n10.0.0.1:0\n",
      "RNETBC1\nANNOUNCE\na\n10.0.0.1:7777 \n",
      std::string("RNETBC1\nANNOUNCE\na\0\n10.0.0.1:7777\n", 34),
  };
  for (const auto &d : bad) EXPECT_EQ(inject(d), 0) << d;
  EXPECT_EQ(rnet_lan_beacon_count(listener_), 0);
  // Past 511 bytes nothing is read: an endpoint beyond the cut is not seen.
  std::string big = "RNETBC1\nANNOUNCE\n" + std::string(520, 'i') + "\n10.0.0.1:7777\n";
  // The two header lines take 17 bytes and the id 520, so the cut at 511 falls inside the id.
  EXPECT_EQ(inject(big), 0);
  // Windows line ends are fine.
  EXPECT_EQ(inject("RNETBC1\r\nANNOUNCE\r\nw\r\n10.0.0.9:7777\r\n"), 1);
  // An announcer does not store.
  ASSERT_EQ(rnet_lan_beacon_publish_open(&announcer_, free_port()), 0);
  std::string d = announce("a", "10.0.0.1:7777");
  EXPECT_EQ(rnet_lan_beacon_listen_inject(announcer_, d.data(), d.size()), 0);
}

TEST_F(LanBeacon, TheTableHolds32AndReplacesTheOldest) {
  for (int i = 0; i < RNET_LAN_BEACON_TABLE; ++i) {
    ASSERT_EQ(inject(announce("room" + std::to_string(i), "10.0.0." + std::to_string(i + 1) + ":7777")), 1);
    // Arrivals 10 ms apart give one clear oldest entry, and the 320 ms in all stay below the 5 s
    // limit, so nothing expires during the fill.
    clock_.now_ms += 10;
  }
  EXPECT_EQ(rnet_lan_beacon_count(listener_), 32);
  inject(announce("room0", "10.0.0.1:7777"));  // room1 is now the one heard longest ago
  clock_.now_ms += 10;
  // It is now 1,000,330: room0 was renewed at 1,000,320 and room1 dates from 1,000,010, so room1
  // gives up its place.
  ASSERT_EQ(inject(announce("late", "10.0.1.1:7777")), 1);
  EXPECT_EQ(rnet_lan_beacon_count(listener_), 32);
  EXPECT_EQ(listener_->count, 32);
  EXPECT_EQ(rnet_lan_beacon_lookup(listener_, "room1", nullptr, 0), 0);
  EXPECT_EQ(rnet_lan_beacon_lookup(listener_, "room0", nullptr, 0), 1);
  EXPECT_EQ(rnet_lan_beacon_lookup(listener_, "late", nullptr, 0), 1);
}

TEST_F(LanBeacon, AnnouncerSendsOnceASecond) {
  ASSERT_EQ(rnet_lan_beacon_publish_open(&announcer_, listener_->port), 0);
  EXPECT_EQ(announcer_->port, listener_->port);
  // Must be set before the first tick, so that the announcement goes to this test's listener on
  // 127.0.0.1.
  announcer_->target = rnet_os_endpoint_make(0x7F000001u, listener_->port);
  EXPECT_EQ(rnet_lan_beacon_publish_set(announcer_, "lan:x", "8.8.4.4:7777", "Den"), -1);
  EXPECT_EQ(announcer_->has_room, 0);
  EXPECT_EQ(rnet_lan_beacon_publish_set_room(listener_, nullptr), -1);  // no announcer
  ASSERT_EQ(rnet_lan_beacon_publish_set(announcer_, "lan:192.168.7.7:7777", "192.168.7.7:7777", "Den"), 0);
  auto heard = [&]() {
    settle(listener_->sock);
    return rnet_lan_beacon_listen_pump(listener_);
  };
  ASSERT_EQ(rnet_lan_beacon_publish_tick(announcer_), 0);
  EXPECT_EQ(heard(), 1);
  clock_.now_ms += 999;
  ASSERT_EQ(rnet_lan_beacon_publish_tick(announcer_), 0);
  // Tick returns 0 whether or not it sent, so silence is checked at the socket. Without this
  // real-time wait the pump could report 0 just by looking too soon.
  rnet_os_poll_recv(listener_->sock, 50);
  EXPECT_EQ(rnet_lan_beacon_listen_pump(listener_), 0);
  clock_.now_ms += 1;
  ASSERT_EQ(rnet_lan_beacon_publish_tick(announcer_), 0);
  EXPECT_EQ(heard(), 1);
  // A changed room goes out at the next tick.
  ASSERT_EQ(rnet_lan_beacon_publish_set(announcer_, "lan:192.168.7.7:7777", "192.168.7.7:7777", "Den 2"), 0);
  // The clock has not moved since the last send, so only the changed room can cause this one.
  ASSERT_EQ(rnet_lan_beacon_publish_tick(announcer_), 0);
  EXPECT_EQ(heard(), 1);
  RNetLanBeaconRoom r{};
  ASSERT_EQ(rnet_lan_beacon_get(listener_, 0, &r), 1);
  EXPECT_STREQ(r.room_name, "Den 2");
  RNetLanBeacon *def = nullptr;
  // Port 0 selects the default port; if it cannot be opened here, the check is skipped.
  if (rnet_lan_beacon_publish_open(&def, 0) == 0) {
    EXPECT_EQ(def->port, RNET_LAN_BEACON_PORT);
    rnet_lan_beacon_close(&def);
  }
}

}  // namespace
