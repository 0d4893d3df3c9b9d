// The LAN side of the launcher's table: the adapter hosting a room that a
// Direct-IP guest of the rooms library joins, the adapter joining a library
// host, the same-machine room file, and the rematch steps of both sides.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "netplay/netplay_chat_feed.h"
#include "net/lobby/lan_room_file.h"
#include "net/transport/local_interfaces.h"
#include "netplay_host_fixture.h"
#include "tests/support/hang_bound.h"

namespace {

namespace fs = std::filesystem;

uint64_t g_now = 5000000;
uint64_t Now() { return g_now; }
void Sleep(int) {}

uint16_t FreePort() {
  RNetSocket s = rnet_os_socket_create_dgram();
  RNetEndpoint any = rnet_os_endpoint_make(0, 0);
  rnet_os_bind(s, &any);
  RNetEndpoint local{};
  rnet_os_local_endpoint(s, &local);
  const uint16_t port = rnet_os_endpoint_port(&local);
  rnet_os_socket_destroy(&s);
  return port;
}

// Holds a UDP port on the any-address, as a running match does.
struct PortHold {
  RNetSocket sock = rnet_os_socket_create_dgram();
  explicit PortHold(uint16_t port, uint32_t address = 0) {
    RNetEndpoint at = rnet_os_endpoint_make(address, port);
    EXPECT_EQ(rnet_os_bind(sock, &at), 0);
  }
  ~PortHold() { rnet_os_socket_destroy(&sock); }
};

class LanGlue : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    dir_ = fs::path(::testing::TempDir()) / ("lan_glue_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = (dir_ / "netplay_lan_lobby.txt").string();
    config_.lan_room_file = file_.c_str();
    port_ = FreePort();
    endpoint_ = "127.0.0.1:" + std::to_string(port_);
    g_now = 5000000;
  }
  void TearDown() override {
    recomp_netplay_host_set_match_link(nullptr);
    rnet_lan_direct_guest_close(&guest_);
    rnet_lan_direct_host_close(&host_);
    HostFixture::TearDown();
    fs::remove_all(dir_);
  }
  // Pumps the adapter (and `also`) until `done`, for at most two seconds.
  bool PumpUntil(const std::function<bool()> &done, const std::function<void()> &also = nullptr) {
    for (int i = 0; i < 2000; i++) {
      t_->cb_pump(t_->user);
      if (also) also();
      now_ += 1;  // the rooms library's resend timers run on the lobby fixture's clock
      if (done()) return true;
      usleep(1000);
    }
    return false;
  }
  RecompLauncherCNetplayMemberRow Member(int i) {
    RecompLauncherCNetplayMemberRow row{};
    EXPECT_EQ(t_->cb_member_get(t_->user, i, &row), 1);
    return row;
  }
  RNetLanRoom FileRoom() {
    RNetLanRoom r{};
    EXPECT_EQ(rnet_lan_lobby_read(file_.c_str(), "Tindral", "1.0", &r), 0);
    return r;
  }
  // A library guest joins the adapter's room.
  void GuestJoins(const char *name, const char *password = "") {
    rnet_lan_direct_guest_close(&guest_);
    ASSERT_EQ(rnet_lan_direct_guest_join_begin(endpoint_.c_str(), "Tindral", "1.0", password, name, nullptr, &guest_),
              0);
    RNetLanRoom seen{};
    int rc = 1;
    ASSERT_TRUE(PumpUntil([&] { return (rc = rnet_lan_direct_guest_join_poll(guest_, &seen)) != 1; }));
    ASSERT_EQ(rc, 0);
    guest_room_ = seen;
  }
  int GuestPump() {
    int rtt = -1;
    return rnet_lan_direct_guest_pump(guest_, &guest_room_, &rtt);
  }
  // Reads guest datagrams until one gives `want`.
  bool GuestSees(int want) {
    int rc = 0;
    return PumpUntil([&] {
      for (int i = 0; i < 8 && rc != want; i++) rc = GuestPump();
      return rc == want;
    });
  }

  fs::path dir_;
  std::string file_, endpoint_;
  uint16_t port_ = 0;
  RNetLanDirectGuest *guest_ = nullptr;
  RNetLanDirectHost *host_ = nullptr;
  RNetLanRoom guest_room_{};
  RNetLanRoom host_room_{};

  // A library host at the test's endpoint, named Ann, in room "Attic".
  void OpenLibraryHost() {
    host_room_ = RNetLanRoom{};
    std::snprintf(host_room_.room_name, sizeof host_room_.room_name, "Attic");
    std::snprintf(host_room_.game, sizeof host_room_.game, "Tindral");
    std::snprintf(host_room_.version, sizeof host_room_.version, "1.0");
    std::snprintf(host_room_.endpoint, sizeof host_room_.endpoint, "%s", endpoint_.c_str());
    std::snprintf(host_room_.host_name, sizeof host_room_.host_name, "Ann");
    host_room_.input_delay = 5;
    ASSERT_EQ(rnet_lan_direct_host_open(&host_, endpoint_.c_str(), &host_room_), 0);
  }
  // The adapter joins the library host, which answers on a thread while the
  // join waits.
  int JoinLibraryHost(const char *bind) {
    std::atomic<bool> stop{false};
    std::thread answer([&] {
      while (!stop) {
        int rtt = -1;
        rnet_lan_direct_host_pump(host_, &host_room_, &rtt);
        usleep(1000);
      }
    });
    testing::internal::CaptureStderr();
    const int rc = t_->cb_join(t_->user, ("lan:" + endpoint_).c_str(), "", bind);
    stop = true;
    answer.join();
    testing::internal::GetCapturedStderr();
    return rc;
  }
  void HostPump() {
    int rtt = -1;
    rnet_lan_direct_host_pump(host_, &host_room_, &rtt);
  }
};

// The host's whole road: the two-seat limit, publishing, a guest joining,
// members, chat both ways, a swap the guest asks for, start, rematch with a
// re-listen that first finds the port held, the second start's session id,
// a kick and leaving.
TEST_F(LanGlue, AHostRoomCarriesItsGuestThroughStartRematchAndKick) {
  Init();
  recomp_netplay_host_set_clock(Now, Sleep);
  t_->cb_set_player_name(t_->user, "Hana");
  char bind[64];
  std::snprintf(bind, sizeof bind, "%s", endpoint_.c_str());
  testing::internal::CaptureStderr();
  ASSERT_EQ(t_->cb_create(t_->user, "Den", bind, "pw", nullptr, 1, 4), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("LAN / Direct IP rooms are TWO seats in this build (reroda-zod lan_lobby / lan_direct carry one "
                     "joiner); asked for 4, creating a two-seat room. Host online for more players.\n"),
            std::string::npos)
      << log;
  EXPECT_STREQ(t_->cb_last_error(t_->user), "lan_two_seats_only");
  EXPECT_EQ(t_->cb_lobby_max_slots(t_->user), 2);
  EXPECT_EQ(t_->cb_is_host(t_->user), 1);
  EXPECT_EQ(t_->cb_all_ready(t_->user), 0);
  EXPECT_EQ(t_->cb_request_start(t_->user, nullptr), -1);  // nobody to play with
  EXPECT_STREQ(recomp_netplay_host_resume_endpoint(), endpoint_.c_str());
  RNetLanRoom file = FileRoom();
  EXPECT_STREQ(file.room_name, "Den");
  EXPECT_STREQ(file.host_name, "Hana");
  EXPECT_STREQ(file.password, "pw");
  EXPECT_STREQ(file.endpoint, endpoint_.c_str());
  EXPECT_EQ(file.input_delay, 6);
  // The room's own row: players 1 of 2, with a password.
  ASSERT_EQ(t_->cb_list_scope_set(t_->user, 1), 0);
  ASSERT_GE(t_->cb_list_count(t_->user), 1);
  RecompLauncherCNetplayLobbyRow row{};
  ASSERT_EQ(t_->cb_list_get(t_->user, 0, &row), 1);
  EXPECT_EQ(std::string(row.id), "lan:" + endpoint_);
  EXPECT_STREQ(row.name, "LAN - Den");
  EXPECT_EQ(row.players, 1);
  EXPECT_EQ(row.max_slots, 2);
  EXPECT_EQ(row.password, 1);

  // A wrong password is refused; the right one seats the guest.
  rnet_lan_direct_guest_join_begin(endpoint_.c_str(), "Tindral", "1.0", "nope", "Gil", nullptr, &guest_);
  int rc = 1;
  RNetLanRoom seen{};
  ASSERT_TRUE(PumpUntil([&] { return (rc = rnet_lan_direct_guest_join_poll(guest_, &seen)) != 1; }));
  EXPECT_EQ(rc, -3);
  GuestJoins("Gil", "pw");
  EXPECT_STREQ(guest_room_.host_name, "Hana");
  EXPECT_EQ(t_->cb_all_ready(t_->user), 1);
  EXPECT_EQ(t_->cb_member_count(t_->user), 2);
  RecompLauncherCNetplayMemberRow host = Member(0), guest = Member(1);
  EXPECT_STREQ(host.name, "Hana");
  EXPECT_EQ(host.slot, 0);
  EXPECT_EQ(host.host, 1);
  EXPECT_EQ(host.local, 1);
  EXPECT_STREQ(guest.name, "Gil");
  EXPECT_EQ(guest.slot, 1);
  EXPECT_EQ(guest.ready, 1);
  EXPECT_EQ(guest.local, 0);
  EXPECT_STREQ(FileRoom().guest_name, "Gil");
  RecompLauncherCNetplayMemberRow third{};
  EXPECT_EQ(t_->cb_member_get(t_->user, 2, &third), 0);  // no third seat

  // Chat: the guest's line reaches the host's ring, the host's line both.
  ASSERT_EQ(rnet_lan_direct_guest_send_chat(guest_, "gil-id", "hello\nhost"), 0);
  ASSERT_TRUE(PumpUntil([&] { return t_->cb_chat_count(t_->user) == 1; }));
  EXPECT_EQ(netplay_chat_can_send(), 1) << "the in-game chat has the room's road";
  ASSERT_EQ(t_->cb_chat_send(t_->user, "hi Gil"), 0);
  ASSERT_TRUE(PumpUntil([&] { return t_->cb_chat_count(t_->user) == 2; }));
  ASSERT_EQ(rnet_lan_direct_guest_send_chat(guest_, "gil-id", "darn it"), 0);  // the fixture's filtered word
  ASSERT_TRUE(PumpUntil([&] { return t_->cb_chat_count(t_->user) == 3; }));
  RecompLauncherCNetplayChatLine filtered{};
  ASSERT_EQ(t_->cb_chat_get(t_->user, 2, &filtered), 1);
  EXPECT_EQ(std::string(filtered.text).find("darn"), std::string::npos) << filtered.text;
  EXPECT_NE(std::string(filtered.text).find(" it"), std::string::npos) << filtered.text;
  RecompLauncherCNetplayChatLine a{}, b{};
  ASSERT_EQ(t_->cb_chat_get(t_->user, 0, &a), 1);
  ASSERT_EQ(t_->cb_chat_get(t_->user, 1, &b), 1);
  EXPECT_STREQ(a.name, "Gil");
  EXPECT_STREQ(a.player_id, "gil-id");
  EXPECT_STREQ(a.text, "hello host");
  EXPECT_EQ(a.mine, 0);
  EXPECT_STREQ(b.name, "Hana");
  EXPECT_STREQ(b.text, "hi Gil");
  EXPECT_EQ(b.mine, 1);
  EXPECT_EQ(b.seq, a.seq + 1);
  RNetLanChatLine got{};
  ASSERT_TRUE(PumpUntil([&] {
    GuestPump();
    return rnet_lan_direct_guest_take_chat(guest_, &got) && std::strcmp(got.text, "hi Gil") == 0;
  }));

  // The guest asks to swap; the host accepts, its seat becomes 1.
  ASSERT_EQ(rnet_lan_direct_guest_send_swap_request(guest_), 0);
  char name[64] = {};
  int seat = -1;
  ASSERT_TRUE(PumpUntil([&] { return t_->cb_seat_swap_incoming(t_->user, name, sizeof name, &seat) == 1; }));
  EXPECT_STREQ(name, "Gil");
  EXPECT_EQ(seat, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(t_->cb_seat_swap_respond(t_->user, 1), 0);
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("netplay: LAN seat swap (host accepted): host_slot 0 -> 1\n"), std::string::npos) << log;
  EXPECT_EQ(t_->cb_seat_swap_respond(t_->user, 1), -1);  // answered already
  EXPECT_EQ(Member(0).slot, 1);
  EXPECT_EQ(Member(1).slot, 0);
  EXPECT_EQ(FileRoom().host_slot, 1);
  int accepted = -1;
  ASSERT_TRUE(PumpUntil([&] {
    GuestPump();
    return rnet_lan_direct_guest_take_swap_result(guest_, &accepted) == 1;
  }));
  EXPECT_EQ(accepted, 1);
  // Seat moves: a host cannot move into a seated guest's seat, but may swap with it.
  EXPECT_EQ(t_->cb_seat_move_self(t_->user, 0), -1);
  EXPECT_EQ(t_->cb_move_member(t_->user, 1, 1), -1);
  EXPECT_EQ(t_->cb_move_member(t_->user, 1, 2), -1);
  EXPECT_EQ(t_->cb_seat_swap_request(t_->user, 1), -1);  // the host's own seat
  EXPECT_EQ(t_->cb_seat_swap_request(t_->user, 0), 0);
  EXPECT_EQ(t_->cb_seat_swap_outgoing(t_->user), 2);
  t_->cb_seat_swap_clear(t_->user);
  EXPECT_EQ(t_->cb_seat_swap_outgoing(t_->user), 0);
  EXPECT_EQ(Member(0).slot, 0);

  // Start: the launch record of the host, and the guest's start message.
  ASSERT_EQ(t_->cb_input_delay_set(t_->user, 4), 0);
  ASSERT_EQ(t_->cb_request_start(t_->user, nullptr), 0);
  ASSERT_EQ(t_->cb_launch_pending(t_->user), 1);
  RecompLauncherCNetplayLaunch launch{};
  ASSERT_EQ(t_->cb_fill_launch(t_->user, &launch), 1);
  EXPECT_EQ(launch.local_slot, 0);
  EXPECT_EQ(std::string(launch.bind_endpoint), "0.0.0.0:" + std::to_string(port_));
  EXPECT_STREQ(launch.peer_endpoint, "");
  EXPECT_EQ(launch.slot_count, 2);
  EXPECT_EQ(launch.seat_count, 2);
  EXPECT_EQ(launch.playing_mask, 3);
  EXPECT_EQ(launch.seat_map_valid, 1);
  EXPECT_EQ(launch.input_delay, 4);
  const unsigned first = launch.session_id;
  EXPECT_NE(first, 0u);
  EXPECT_EQ(FileRoom().started, 1);
  ASSERT_TRUE(GuestSees(1));
  EXPECT_EQ(guest_room_.session_id, first);
  EXPECT_EQ(guest_room_.input_delay, 4);

  // Rematch: the match still holds the port, so the re-listen fails once and
  // is tried again every 500 ms until the port is free.
  rnet_lan_direct_guest_close(&guest_);
  {
    PortHold hold(port_);
    testing::internal::CaptureStderr();
    EXPECT_EQ(recomp_netplay_host_prepare_rematch(), 0);
    t_->cb_pump(t_->user);
    g_now += 499;
    t_->cb_pump(t_->user);
    log = testing::internal::GetCapturedStderr();
  }
  const std::string any = "0.0.0.0:" + std::to_string(port_);
  EXPECT_NE(log.find("recomp_netplay: LAN rematch: Direct IP re-listen on " + any +
                     " failed (port still held?) -- retrying\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(t_->cb_launch_pending(t_->user), 0);
  EXPECT_EQ(Member(1).ready, 0);  // the guest's seat is open for it to re-join
  EXPECT_EQ(FileRoom().started, 0);
  EXPECT_STREQ(FileRoom().guest_name, "");
  testing::internal::CaptureStderr();
  g_now += 1;
  t_->cb_pump(t_->user);
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("recomp_netplay: LAN rematch: listening on " + any +
                     " again; the guest's seat is open for it to re-join\n"),
            std::string::npos)
      << log;
  GuestJoins("Gil", "pw");
  EXPECT_EQ(t_->cb_all_ready(t_->user), 1);
  ASSERT_EQ(t_->cb_request_start(t_->user, nullptr), 0);
  ASSERT_EQ(t_->cb_fill_launch(t_->user, &launch), 1);
  EXPECT_EQ(launch.session_id, first + 1);
  ASSERT_TRUE(GuestSees(1));
  t_->cb_clear_launch_pending(t_->user);

  // Back once more, then the guest is kicked.
  rnet_lan_direct_guest_close(&guest_);
  recomp_netplay_host_prepare_rematch();
  GuestJoins("Gil", "pw");
  EXPECT_EQ(t_->cb_kick_member(t_->user, 0), -1);  // the host's seat
  EXPECT_EQ(t_->cb_kick_member(t_->user, 1), 0);
  EXPECT_EQ(Member(1).ready, 0);
  EXPECT_STREQ(FileRoom().guest_name, "");
  ASSERT_TRUE(GuestSees(2));
  EXPECT_EQ(t_->cb_kick_member(t_->user, 1), -1);  // nobody left to kick

  t_->cb_leave(t_->user);
  EXPECT_EQ(t_->cb_in_lobby(t_->user), 0);
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_STREQ(recomp_netplay_host_resume_endpoint(), endpoint_.c_str());
}

// The any-address bind names the machine's first IPv4 address in the room,
// with the same port; the Direct-IP host listens on the any-address.
TEST_F(LanGlue, AnAnyAddressBindPublishesTheFirstLocalAddress) {
  Init();
  char bind[64];
  std::snprintf(bind, sizeof bind, "0.0.0.0:%u", unsigned(port_));
  RNetIpv4Entry rows[16];
  const int n = rnet_ipv4_enumerate(rows, 16);
  ASSERT_EQ(t_->cb_create(t_->user, "", bind, nullptr, nullptr, 1, 2), 0);
  const std::string want = n > 0 ? std::string(rows[0].address) + ":" + std::to_string(port_) : bind;
  RNetLanRoom file = FileRoom();
  EXPECT_EQ(std::string(file.endpoint), want);
  EXPECT_STREQ(file.room_name, "LAN Lobby");
  EXPECT_STREQ(file.host_name, "Host");
  EXPECT_STREQ(file.password, "");
  // The listen is on the any-address: the port cannot be bound again there.
  RNetSocket s = rnet_os_socket_create_dgram();
  RNetEndpoint any = rnet_os_endpoint_make(0, port_);
  EXPECT_NE(rnet_os_bind(s, &any), 0);
  rnet_os_socket_destroy(&s);
  // An empty bind buffer becomes 127.0.0.1:7777; a missing one fails.
  char empty[64] = {};
  EXPECT_EQ(t_->cb_create(t_->user, "Spare", nullptr, nullptr, nullptr, 1, 2), -1);
  testing::internal::CaptureStderr();
  t_->cb_create(t_->user, "Spare", empty, nullptr, nullptr, 1, 2);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(empty, "127.0.0.1:7777");
}

// A room file that cannot be written fails the create.
TEST_F(LanGlue, ARoomFileThatCannotBeWrittenFailsTheCreate) {
  const std::string bad = (dir_ / "missing" / "deeper" / "room.txt").string();
  config_.lan_room_file = bad.c_str();
  Init();
  char bind[64];
  std::snprintf(bind, sizeof bind, "%s", endpoint_.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(t_->cb_create(t_->user, "Den", bind, "", nullptr, 1, 2), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(t_->cb_in_lobby(t_->user), 0);
  EXPECT_EQ(recomp_netplay_host_in_lan(), 0);
}

// The adapter as a Direct-IP guest of a library host: joining, members, a
// swap request (a second one while the first is pending is refused without
// sending), chat, the start, a rematch re-join and a re-join that times out.
TEST_F(LanGlue, AGuestFollowsItsHostThroughStartAndRematch) {
  Init();
  recomp_netplay_host_set_clock(Now, Sleep);
  t_->cb_set_player_name(t_->user, "Gil");
  host_room_ = RNetLanRoom{};
  std::snprintf(host_room_.room_name, sizeof host_room_.room_name, "Attic");
  std::snprintf(host_room_.game, sizeof host_room_.game, "Tindral");
  std::snprintf(host_room_.version, sizeof host_room_.version, "1.0");
  std::snprintf(host_room_.endpoint, sizeof host_room_.endpoint, "%s", endpoint_.c_str());
  std::snprintf(host_room_.host_name, sizeof host_room_.host_name, "Ann");
  host_room_.input_delay = 5;
  host_room_.rollback = 1;
  auto open_host = [&] {
    host_room_.guest_name[0] = '\0';
    host_room_.started = 0;
    ASSERT_EQ(rnet_lan_direct_host_open(&host_, endpoint_.c_str(), &host_room_), 0);
  };
  open_host();
  ASSERT_EQ(JoinLibraryHost(nullptr), 0);
  EXPECT_EQ(t_->cb_in_lobby(t_->user), 1);
  EXPECT_EQ(t_->cb_is_host(t_->user), 0);
  EXPECT_STREQ(host_room_.guest_name, "Gil");
  RecompLauncherCNetplayMemberRow host = Member(0), me = Member(1);
  EXPECT_STREQ(host.name, "Ann");
  EXPECT_EQ(host.local, 0);
  EXPECT_STREQ(me.name, "Gil");
  EXPECT_EQ(me.local, 1);
  EXPECT_EQ(me.slot, 1);
  EXPECT_EQ(t_->cb_input_delay_get(t_->user), 5);
  EXPECT_EQ(t_->cb_input_delay_set(t_->user, 9), 0);  // only the preference
  EXPECT_EQ(t_->cb_input_delay_get(t_->user), 5);
  EXPECT_EQ(t_->cb_rollback_set(t_->user, 0), -1);
  EXPECT_EQ(t_->cb_kick_member(t_->user, 0), -1);
  EXPECT_EQ(t_->cb_request_start(t_->user, nullptr), -1);
  EXPECT_STREQ(recomp_netplay_host_resume_endpoint(), endpoint_.c_str());
  auto host_pump = [&] {
    int rtt = -1;
    rnet_lan_direct_host_pump(host_, &host_room_, &rtt);
  };

  // Swap: only the host's seat can be asked for, and only once at a time.
  EXPECT_EQ(t_->cb_seat_swap_request(t_->user, 1), -1);
  ASSERT_EQ(t_->cb_seat_swap_request(t_->user, 0), 0);
  EXPECT_EQ(t_->cb_seat_swap_outgoing(t_->user), 1);
  EXPECT_EQ(t_->cb_seat_swap_request(t_->user, 0), -1);
  ASSERT_TRUE(PumpUntil([&] { return rnet_lan_direct_host_take_swap_request(host_) == 1; }, host_pump));
  for (int i = 0; i < 20; i++) {
    host_pump();
    usleep(500);
  }
  EXPECT_EQ(rnet_lan_direct_host_take_swap_request(host_), 0);  // the second one was never sent
  t_->cb_seat_swap_clear(t_->user);
  EXPECT_EQ(t_->cb_seat_swap_outgoing(t_->user), 1);  // a pending one stays
  ASSERT_EQ(rnet_lan_direct_host_send_swap_result(host_, 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return t_->cb_seat_swap_outgoing(t_->user) == -1; }));
  t_->cb_seat_swap_clear(t_->user);
  EXPECT_EQ(t_->cb_seat_swap_outgoing(t_->user), 0);

  // Chat from the host, and the guest's own line echoed by the host.
  ASSERT_EQ(rnet_lan_direct_host_send_chat(host_, "ann", "Ann", "welcome"), 0);
  ASSERT_TRUE(PumpUntil([&] { return t_->cb_chat_count(t_->user) == 1; }));
  ASSERT_EQ(t_->cb_chat_send(t_->user, "thanks"), 0);
  ASSERT_TRUE(PumpUntil([&] { return t_->cb_chat_count(t_->user) == 2; }, host_pump));
  RecompLauncherCNetplayChatLine line{};
  ASSERT_EQ(t_->cb_chat_get(t_->user, 1, &line), 1);
  EXPECT_STREQ(line.text, "thanks");
  EXPECT_EQ(line.mine, 1);

  // The host starts: the guest's launch record.
  host_room_.started = 1;
  host_room_.session_id = 4242;
  ASSERT_EQ(rnet_lan_direct_host_notify_start(host_, &host_room_), 0);
  ASSERT_TRUE(PumpUntil([&] { return t_->cb_launch_pending(t_->user) == 1; }));
  RecompLauncherCNetplayLaunch launch{};
  ASSERT_EQ(t_->cb_fill_launch(t_->user, &launch), 1);
  EXPECT_EQ(launch.local_slot, 1);
  EXPECT_EQ(launch.session_id, 4242u);
  EXPECT_STREQ(launch.bind_endpoint, "0.0.0.0:0");
  EXPECT_EQ(std::string(launch.peer_endpoint), endpoint_);
  EXPECT_EQ(launch.input_delay, 5);
  EXPECT_EQ(launch.rollback, 1);
  EXPECT_EQ(t_->cb_chat_count(t_->user), 0);  // the chat went with the room's sockets

  // Rematch: the guest re-joins; the host listens again a little later.
  rnet_lan_direct_host_close(&host_);
  testing::internal::CaptureStderr();
  recomp_netplay_host_prepare_rematch();
  for (int i = 0; i < 20; i++) t_->cb_pump(t_->user);
  EXPECT_EQ(t_->cb_in_lobby(t_->user), 1);
  EXPECT_EQ(t_->cb_chat_send(t_->user, "anyone?"), -1);  // no chat while re-joining
  EXPECT_EQ(netplay_chat_can_send(), 0) << "and the in-game chat says so when asked to type";
  open_host();
  const bool back = PumpUntil([&] { return host_room_.guest_name[0] != '\0'; }, host_pump) &&
                    PumpUntil([&] { return !nphost::S().lan.rejoin_pending; }, host_pump);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(back) << log;
  EXPECT_NE(log.find("recomp_netplay: LAN rematch: re-joining the host at " + endpoint_ + "\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("recomp_netplay: LAN rematch: re-seated with the host at " + endpoint_ + "\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(t_->cb_in_lobby(t_->user), 1);
  EXPECT_EQ(t_->cb_launch_pending(t_->user), 0);

  // A second match; this time the host never comes back.
  host_room_.session_id = 4243;
  ASSERT_EQ(rnet_lan_direct_host_notify_start(host_, &host_room_), 0);
  ASSERT_TRUE(PumpUntil([&] { return t_->cb_launch_pending(t_->user) == 1; }));
  ASSERT_EQ(t_->cb_fill_launch(t_->user, &launch), 1);
  EXPECT_EQ(launch.session_id, 4243u);
  rnet_lan_direct_host_close(&host_);
  testing::internal::CaptureStderr();
  recomp_netplay_host_prepare_rematch();
  g_now += 29999;
  t_->cb_pump(t_->user);
  EXPECT_EQ(t_->cb_in_lobby(t_->user), 1);
  g_now += 1;
  t_->cb_pump(t_->user);
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("recomp_netplay: LAN rematch: the host at " + endpoint_ +
                     " did not take the guest back within 30000 ms -- leaving the room\n"),
            std::string::npos)
      << log;
  EXPECT_STREQ(t_->cb_last_error(t_->user), "lan_rejoin_timeout");
  EXPECT_EQ(t_->cb_in_lobby(t_->user), 0);
  EXPECT_EQ(t_->cb_member_count(t_->user), 0);
}

// A host that closes the room drops its Direct-IP guest.
TEST_F(LanGlue, AGuestLeavesWhenItsHostClosesTheRoom) {
  Init();
  host_room_ = RNetLanRoom{};
  std::snprintf(host_room_.game, sizeof host_room_.game, "Tindral");
  std::snprintf(host_room_.version, sizeof host_room_.version, "1.0");
  std::snprintf(host_room_.endpoint, sizeof host_room_.endpoint, "%s", endpoint_.c_str());
  ASSERT_EQ(rnet_lan_direct_host_open(&host_, endpoint_.c_str(), &host_room_), 0);
  ASSERT_EQ(JoinLibraryHost(nullptr), 0);
  ASSERT_EQ(rnet_lan_direct_host_notify_close(host_), 0);
  ASSERT_TRUE(PumpUntil([&] { return t_->cb_in_lobby(t_->user) == 0; }));
}

// Hosting a room of its own, a guest leaves the room it was in.
TEST_F(LanGlue, AGuestThatHostsARoomOfItsOwnLeavesItsHost) {
  Init();
  t_->cb_set_player_name(t_->user, "Gil");
  OpenLibraryHost();
  ASSERT_EQ(JoinLibraryHost(nullptr), 0);
  EXPECT_STREQ(host_room_.guest_name, "Gil");
  char bind[64];
  std::snprintf(bind, sizeof bind, "127.0.0.1:%u", unsigned(FreePort()));
  testing::internal::CaptureStderr();
  ASSERT_EQ(t_->cb_create(t_->user, "Mine", bind, "", nullptr, 1, 2), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(t_->cb_is_host(t_->user), 1);
  const HangBound left("the guest's leaving at its old host");
  while (host_room_.guest_name[0] && left.waiting()) {
    HostPump();
    usleep(1000);
  }
  EXPECT_STREQ(host_room_.guest_name, "") << left.message();
}

// Same machine: a Direct-IP join that finds nobody falls back to the room
// file; such a guest has no chat, arms its launch when the file says started,
// and leaves when the file stops naming it.
TEST_F(LanGlue, AGuestWithoutADirectHostJoinsThroughTheRoomFile) {
  Init();
  // The Direct-IP join waits out its 2,500 ms on the lobby fixture's clock,
  // which moves here with every sleep of the rooms library.
  RNetOsClock moving{&now_, test_clock, test_clock, [](void *user, uint32_t micros) {
                       *static_cast<uint64_t *>(user) += micros / 1000 + 1;
                     }};
  rnet_os_clock_install(&moving);
  t_->cb_set_player_name(t_->user, "Gil");
  const std::string id = "lan:" + endpoint_;  // nobody listens there
  testing::internal::CaptureStderr();
  EXPECT_EQ(t_->cb_join(t_->user, id.c_str(), "", nullptr), -3);  // no room file either
  RNetLanRoom room{};
  std::snprintf(room.room_name, sizeof room.room_name, "Kitchen");
  std::snprintf(room.game, sizeof room.game, "Tindral");
  std::snprintf(room.version, sizeof room.version, "1.0");
  std::snprintf(room.endpoint, sizeof room.endpoint, "%s", endpoint_.c_str());
  std::snprintf(room.host_name, sizeof room.host_name, "Ann");
  std::snprintf(room.password, sizeof room.password, "pw");
  room.host_slot = 1;
  room.input_delay = 7;
  ASSERT_EQ(rnet_lan_lobby_publish(file_.c_str(), &room), 0);
  EXPECT_EQ(t_->cb_join(t_->user, id.c_str(), "wrong", nullptr), -2);
  ASSERT_EQ(t_->cb_join(t_->user, id.c_str(), "pw", nullptr), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(nphost::S().lan.joined_direct);
  EXPECT_EQ(t_->cb_in_lobby(t_->user), 1);
  EXPECT_STREQ(FileRoom().guest_name, "Gil");
  EXPECT_EQ(t_->cb_chat_send(t_->user, "hello?"), -1);
  EXPECT_EQ(netplay_chat_can_send(), 0);
  EXPECT_EQ(t_->cb_chat_count(t_->user), 0);
  EXPECT_EQ(t_->cb_seat_swap_request(t_->user, 1), -1);
  EXPECT_EQ(t_->cb_member_count(t_->user), 2);
  EXPECT_EQ(Member(0).slot, 1);
  EXPECT_EQ(Member(1).slot, 0);
  EXPECT_EQ(t_->cb_input_delay_get(t_->user), 7);
  RecompLauncherCNetplayLobbyRow row{};
  ASSERT_EQ(t_->cb_list_scope_set(t_->user, 1), 0);
  ASSERT_EQ(t_->cb_list_get(t_->user, 0, &row), 1);
  EXPECT_STREQ(row.name, "LAN - Kitchen");
  EXPECT_EQ(row.players, 2);
  for (int i = 0; i < 5; i++) t_->cb_pump(t_->user);
  EXPECT_EQ(t_->cb_launch_pending(t_->user), 0);
  // The host starts through the file.
  room = FileRoom();
  room.started = 1;
  room.session_id = 99;
  ASSERT_EQ(rnet_lan_lobby_publish(file_.c_str(), &room), 0);
  ASSERT_EQ(t_->cb_launch_pending(t_->user), 1);
  RecompLauncherCNetplayLaunch launch{};
  ASSERT_EQ(t_->cb_fill_launch(t_->user, &launch), 1);
  EXPECT_EQ(launch.session_id, 99u);
  EXPECT_EQ(launch.local_slot, 0);  // the seat the host does not hold
  EXPECT_EQ(std::string(launch.peer_endpoint), endpoint_);
  EXPECT_STREQ(launch.bind_endpoint, "0.0.0.0:0");
  recomp_netplay_host_prepare_rematch();
  EXPECT_EQ(FileRoom().started, 0);
  EXPECT_EQ(t_->cb_in_lobby(t_->user), 1);
  // The host removes the guest from the file: the guest is out.
  ASSERT_EQ(rnet_lan_lobby_kick(file_.c_str()), 0);
  testing::internal::CaptureStderr();
  t_->cb_pump(t_->user);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(t_->cb_in_lobby(t_->user), 0);
}

// The adapter's host sees a guest that seated itself through the room file,
// keeps it on republishing, and starts the match for it.
TEST_F(LanGlue, AHostSeesAGuestOfTheRoomFileAndStartsForIt) {
  Init();
  char bind[64];
  std::snprintf(bind, sizeof bind, "%s", endpoint_.c_str());
  testing::internal::CaptureStderr();
  ASSERT_EQ(t_->cb_create(t_->user, "Den", bind, "", nullptr, 1, 2), 0);
  RNetLanRoom joined{};
  ASSERT_EQ(rnet_lan_lobby_join(file_.c_str(), "Tindral", "1.0", "", "Gil", &joined), 0);
  EXPECT_EQ(t_->cb_input_delay_set(t_->user, 8), 0);  // a republish keeps the guest
  EXPECT_STREQ(FileRoom().guest_name, "Gil");
  ASSERT_TRUE(PumpUntil([&] { return t_->cb_all_ready(t_->user) == 1; }));
  EXPECT_STREQ(Member(1).name, "Gil");
  ASSERT_EQ(t_->cb_request_start(t_->user, nullptr), 0);
  RNetLanRoom file = FileRoom();
  EXPECT_EQ(file.started, 1);
  EXPECT_NE(file.session_id, 0u);
  EXPECT_EQ(file.input_delay, 8);
  // After the match the file guest keeps its seat.
  recomp_netplay_host_prepare_rematch();
  EXPECT_EQ(t_->cb_all_ready(t_->user), 1);
  EXPECT_STREQ(FileRoom().guest_name, "Gil");
  // The guest leaves through the file; the host sees the seat open.
  ASSERT_EQ(rnet_lan_lobby_leave(file_.c_str(), 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return t_->cb_all_ready(t_->user) == 0; }));
  testing::internal::GetCapturedStderr();
}

// A guest whose old bind is taken re-joins from an ephemeral port; a host
// whose seat another guest took meanwhile refuses it, and it leaves.
TEST_F(LanGlue, ARejoinFromATakenBindUsesAnEphemeralPortAndARefusalLeavesTheRoom) {
  Init();
  recomp_netplay_host_set_clock(Now, Sleep);
  t_->cb_set_player_name(t_->user, "Gil");
  OpenLibraryHost();
  const uint16_t mine = FreePort();
  const std::string bind = "127.0.0.1:" + std::to_string(mine);
  ASSERT_EQ(JoinLibraryHost(bind.c_str()), 0);
  host_room_.session_id = 7;
  ASSERT_EQ(rnet_lan_direct_host_notify_start(host_, &host_room_), 0);
  ASSERT_TRUE(PumpUntil([&] { return t_->cb_launch_pending(t_->user) == 1; }));
  rnet_lan_direct_host_close(&host_);
  std::string log;
  {
    PortHold hold(mine, 0x7F000001u);  // something else took the guest's old port
    testing::internal::CaptureStderr();
    recomp_netplay_host_prepare_rematch();
    log = testing::internal::GetCapturedStderr();
  }
  EXPECT_NE(log.find("recomp_netplay: LAN rematch: bind " + bind + " unavailable ("), std::string::npos) << log;
  EXPECT_NE(log.find("); re-joining from an ephemeral port\n"), std::string::npos) << log;
  EXPECT_NE(log.find("recomp_netplay: LAN rematch: re-joining the host at " + endpoint_), std::string::npos) << log;
  // The host is back, but another guest sat down first.
  host_room_.started = 0;
  OpenLibraryHost();
  RNetLanDirectGuest *other = nullptr;
  ASSERT_EQ(rnet_lan_direct_guest_join_begin(endpoint_.c_str(), "Tindral", "1.0", "", "Zed", nullptr, &other), 0);
  RNetLanRoom seen{};
  for (int i = 0; i < 2000 && rnet_lan_direct_guest_join_poll(other, &seen) == 1; i++) {
    HostPump();
    now_ += 1;
    usleep(500);
  }
  EXPECT_STREQ(host_room_.guest_name, "Zed");
  testing::internal::CaptureStderr();
  const bool left = PumpUntil([&] { return t_->cb_in_lobby(t_->user) == 0; }, [&] { HostPump(); });
  log = testing::internal::GetCapturedStderr();
  rnet_lan_direct_guest_close(&other);
  ASSERT_TRUE(left) << log;
  EXPECT_NE(log.find("recomp_netplay: LAN rematch: the host at " + endpoint_ +
                     " refused the guest back (rc=-2: its seat is taken) -- leaving the room\n"),
            std::string::npos)
      << log;
  EXPECT_STREQ(t_->cb_last_error(t_->user), "lan_rejoin_refused");
}

// A re-join whose socket cannot be had right after the match (here the
// process has no descriptor left) tries again until its own deadline instead
// of leaving the room at once: once a socket can be had it re-joins; when
// none comes within the re-join's 30 s, it leaves with the reason.
TEST_F(LanGlue, ARejoinWhoseSocketFailsTriesAgainUntilItsDeadline) {
  Init();
  recomp_netplay_host_set_clock(Now, Sleep);
  t_->cb_set_player_name(t_->user, "Gil");
  OpenLibraryHost();
  ASSERT_EQ(JoinLibraryHost(nullptr), 0);
  for (const bool comes_back : {true, false}) {
    SCOPED_TRACE(comes_back);
    host_room_.session_id = comes_back ? 9 : 10;
    ASSERT_EQ(rnet_lan_direct_host_notify_start(host_, &host_room_), 0);
    ASSERT_TRUE(PumpUntil([&] { return t_->cb_launch_pending(t_->user) == 1; }, [&] { HostPump(); }));
    rnet_lan_direct_host_close(&host_);
    testing::internal::CaptureStderr();
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // The lowest free descriptor number becomes the limit: no new one can be had.
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit none = old;
    none.rlim_cur = rlim_t(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    recomp_netplay_host_prepare_rematch();
    for (int i = 0; i < 5; i++) t_->cb_pump(t_->user);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("recomp_netplay: LAN rematch: cannot open a socket to re-join " + endpoint_ +
                       " (-1) -- trying again\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(t_->cb_in_lobby(t_->user), 1);
    if (comes_back) {
      host_room_.started = 0;
      OpenLibraryHost();
      testing::internal::CaptureStderr();
      g_now += 250;  // the next try
      const bool back = PumpUntil([&] { return !nphost::S().lan.rejoin_pending; }, [&] { HostPump(); });
      log = testing::internal::GetCapturedStderr();
      ASSERT_TRUE(back) << log;
      EXPECT_NE(log.find("recomp_netplay: LAN rematch: re-seated with the host at " + endpoint_), std::string::npos)
          << log;
      EXPECT_EQ(t_->cb_in_lobby(t_->user), 1);
      continue;
    }
    // No socket until the deadline: every try fails, then the room is left.
    testing::internal::CaptureStderr();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    for (int i = 0; i < 120 && t_->cb_in_lobby(t_->user) == 1; i++) {
      g_now += 250;
      t_->cb_pump(t_->user);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("recomp_netplay: LAN rematch: no socket to re-join " + endpoint_ +
                       " within 30000 ms -- leaving the room\n"),
              std::string::npos)
        << log;
    EXPECT_STREQ(t_->cb_last_error(t_->user), "lan_rejoin_failed");
    EXPECT_EQ(t_->cb_in_lobby(t_->user), 0);
  }
}

// The room list's beacon rows: other rooms of this game that have not
// started, never this peer's own room, with the version filter applied.
TEST_F(LanGlue, BeaconRowsListOtherOpenRoomsOfThisGame) {
  Init();
  nphost::State &s = nphost::S();
  if (rnet_lan_beacon_listen_open(&s.listener, RNET_LAN_BEACON_PORT) != 0)
    GTEST_SKIP() << "skipped: the discovery port is not free here";
  s.listener_tried = true;  // the pump leaves this listener alone
  char bind[64];
  std::snprintf(bind, sizeof bind, "192.168.77.5:%u", unsigned(port_));
  // Never pumped: the pump would announce this private address on the machine's LAN.
  testing::internal::CaptureStderr();
  ASSERT_EQ(t_->cb_create(t_->user, "Mine", bind, "", nullptr, 1, 2), 0);
  testing::internal::GetCapturedStderr();
  struct Beacon {
    const char *endpoint, *game, *version, *name;
    int started, players, max, password;
  };
  const std::string own = bind;
  const Beacon beacons[] = {
      {"192.168.77.9:7001", "Tindral", "1.0", "Attic", 0, 1, 2, 1},  // listed
      {"192.168.77.9:7002", "Other", "1.0", "Elsewhere", 0, 1, 2, 0},
      {"192.168.77.9:7003", "Tindral", "2.0", "Newer", 0, 1, 2, 0},   // another version
      {"192.168.77.9:7004", "Tindral", "1.0", "Playing", 1, 2, 2, 0},
      {own.c_str(), "Tindral", "1.0", "Mine", 0, 1, 2, 0},           // this peer's room
      {"192.168.77.9:7005", "Tindral", "", "", 0, 0, 0, 0},          // listed, with the fallbacks
  };
  for (const Beacon &b : beacons) {
    RNetLanBeaconRoom r{};
    std::snprintf(r.id, sizeof r.id, "lan:%s", b.endpoint);
    std::snprintf(r.endpoint, sizeof r.endpoint, "%s", b.endpoint);
    std::snprintf(r.game, sizeof r.game, "%s", b.game);
    std::snprintf(r.version, sizeof r.version, "%s", b.version);
    std::snprintf(r.room_name, sizeof r.room_name, "%s", b.name);
    r.started = b.started;
    r.players = b.players;
    r.max_players = b.max;
    r.password = b.password;
    char text[RNET_LAN_BEACON_MAX_DATAGRAM + 1];
    ASSERT_GT(rnet_lan_beacon_format_announce(&r, text, sizeof text), 0) << b.endpoint;
    rnet_lan_beacon_listen_inject(s.listener, text, std::strlen(text));
  }
  ASSERT_EQ(t_->cb_list_scope_set(t_->user, 1), 0);
  const bool strict = rnet_lobby_version_filter_strict() != 0;
  ASSERT_EQ(t_->cb_list_count(t_->user), strict ? 3 : 4);
  RecompLauncherCNetplayLobbyRow row{};
  ASSERT_EQ(t_->cb_list_get(t_->user, 0, &row), 1);
  EXPECT_STREQ(row.name, "LAN - Mine");  // this peer's room, from itself
  ASSERT_EQ(t_->cb_list_get(t_->user, 1, &row), 1);
  EXPECT_STREQ(row.id, "lan:192.168.77.9:7001");
  EXPECT_STREQ(row.name, "LAN - Attic");
  EXPECT_STREQ(row.version, "1.0");
  EXPECT_EQ(row.players, 1);
  EXPECT_EQ(row.max_slots, 2);
  EXPECT_EQ(row.password, 1);
  EXPECT_EQ(row.latency, -1);
  ASSERT_EQ(t_->cb_list_get(t_->user, strict ? 2 : 3, &row), 1);
  EXPECT_STREQ(row.id, "lan:192.168.77.9:7005");
  EXPECT_STREQ(row.name, "LAN - 192.168.77.9:7005");
  EXPECT_STREQ(row.version, "1.0");
  EXPECT_EQ(row.players, 1);
  EXPECT_EQ(row.max_slots, 2);
  EXPECT_EQ(t_->cb_list_get(t_->user, strict ? 3 : 4, &row), 0);
  // The online scope shows none of them.
  ASSERT_EQ(t_->cb_list_scope_set(t_->user, 2), 0);
  EXPECT_EQ(t_->cb_list_count(t_->user), 0);
}

// The match's link as the room's chat road: what the link sent, and whether a match runs.
std::vector<std::string> g_link_sent;
bool g_link_up = true;
int LinkUp() { return g_link_up ? 1 : 0; }
int LinkSend(const void *data, int len) {
  g_link_sent.emplace_back(static_cast<const char *>(data), size_t(len));
  return len;
}
const RecompNetplayMatchLink kFakeLink = {LinkUp, LinkSend};

void MatchHears(const std::string &datagram) {
  recomp_netplay_host_match_datagram(datagram.data(), int(datagram.size()));
}

// Once the start has closed the room's sockets, the room's chat goes on over
// the match's link in the room's own messages: the host sends its lines as
// "CHAT", takes the guest's "CHATREQ" under the room's guest name and sends
// it back as "CHAT"; without a running match the chat is not available.
TEST_F(LanGlue, AStartedRoomsChatGoesOnOverTheMatchsLink) {
  Init();
  recomp_netplay_host_set_clock(Now, Sleep);
  g_link_sent.clear();
  g_link_up = true;
  recomp_netplay_host_set_match_link(&kFakeLink);
  t_->cb_set_player_name(t_->user, "Hana");
  char bind[64];
  std::snprintf(bind, sizeof bind, "%s", endpoint_.c_str());
  ASSERT_EQ(t_->cb_create(t_->user, "Den", bind, "", nullptr, 1, 2), 0);
  GuestJoins("Gil");
  ASSERT_EQ(t_->cb_chat_send(t_->user, "before"), 0);  // the room's own socket
  EXPECT_TRUE(g_link_sent.empty());
  ASSERT_EQ(t_->cb_request_start(t_->user, nullptr), 0);
  ASSERT_EQ(t_->cb_launch_pending(t_->user), 1);
  ASSERT_EQ(nphost::S().lan.direct_host, nullptr);
  EXPECT_EQ(t_->cb_chat_count(t_->user), 0);  // the start empties the ring

  ASSERT_EQ(t_->cb_chat_send(t_->user, "hi\nGil"), 0);
  ASSERT_EQ(g_link_sent.size(), 1u);
  EXPECT_EQ(g_link_sent[0], "RNETDJ1\nCHAT\nHana\nHana\nhi Gil\n");
  MatchHears("RNETDJ1\nCHATREQ\ngil-id\nhello host\n");
  ASSERT_EQ(g_link_sent.size(), 2u);
  EXPECT_EQ(g_link_sent[1], "RNETDJ1\nCHAT\ngil-id\nGil\nhello host\n");
  MatchHears("RNETDJ1\nCHAT\nx\nMallory\nnot from a guest\n");  // a host hears requests only
  MatchHears("RNETDJ1\nCHATREQ\ngil-id\n\x01\n");              // nothing left once cleaned
  MatchHears("RNETDJ2\nCHATREQ\ngil-id\nother magic\n");
  ASSERT_EQ(t_->cb_chat_count(t_->user), 2);
  RecompLauncherCNetplayChatLine mine{}, theirs{};
  ASSERT_EQ(t_->cb_chat_get(t_->user, 0, &mine), 1);
  ASSERT_EQ(t_->cb_chat_get(t_->user, 1, &theirs), 1);
  EXPECT_STREQ(mine.name, "Hana");
  EXPECT_STREQ(mine.text, "hi Gil");
  EXPECT_EQ(mine.mine, 1);
  EXPECT_STREQ(theirs.name, "Gil");
  EXPECT_STREQ(theirs.player_id, "gil-id");
  EXPECT_STREQ(theirs.text, "hello host");
  EXPECT_EQ(theirs.mine, 0);
  EXPECT_EQ(theirs.seq, mine.seq + 1);

  // The match ended: no road, so no chat.
  g_link_up = false;
  EXPECT_EQ(t_->cb_chat_send(t_->user, "anyone?"), -1);
  EXPECT_EQ(t_->cb_chat_count(t_->user), 0);
  EXPECT_EQ(g_link_sent.size(), 2u);
}

// The guest's side: its line goes out as "CHATREQ" and shows once the host
// sends it back; the host's "CHAT" lines arrive.
TEST_F(LanGlue, AStartedRoomsGuestChatsOverTheMatchsLink) {
  Init();
  recomp_netplay_host_set_clock(Now, Sleep);
  g_link_sent.clear();
  g_link_up = true;
  recomp_netplay_host_set_match_link(&kFakeLink);
  t_->cb_set_player_name(t_->user, "Gil");
  OpenLibraryHost();
  ASSERT_EQ(JoinLibraryHost(nullptr), 0);
  host_room_.started = 1;
  host_room_.session_id = 77;
  ASSERT_EQ(rnet_lan_direct_host_notify_start(host_, &host_room_), 0);
  ASSERT_TRUE(PumpUntil([&] { return t_->cb_launch_pending(t_->user) == 1; }));
  ASSERT_EQ(nphost::S().lan.direct_guest, nullptr);

  ASSERT_EQ(t_->cb_chat_send(t_->user, "thanks"), 0);
  ASSERT_EQ(g_link_sent.size(), 1u);
  EXPECT_EQ(g_link_sent[0], "RNETDJ1\nCHATREQ\nGil\nthanks\n");
  EXPECT_EQ(t_->cb_chat_count(t_->user), 0);  // shown when the host sends it back
  MatchHears("RNETDJ1\nCHATREQ\nx\nrequests go to the host\n");
  MatchHears("RNETDJ1\nCHAT\nGil\nGil\nthanks\n");
  MatchHears("RNETDJ1\nCHAT\nann\nAnn\nwelcome\n");
  ASSERT_EQ(t_->cb_chat_count(t_->user), 2);
  RecompLauncherCNetplayChatLine a{}, b{};
  ASSERT_EQ(t_->cb_chat_get(t_->user, 0, &a), 1);
  ASSERT_EQ(t_->cb_chat_get(t_->user, 1, &b), 1);
  EXPECT_STREQ(a.text, "thanks");
  EXPECT_EQ(a.mine, 1);
  EXPECT_STREQ(b.name, "Ann");
  EXPECT_STREQ(b.text, "welcome");
  EXPECT_EQ(b.mine, 0);
}

}  // namespace
