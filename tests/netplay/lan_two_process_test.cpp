// A LAN room between two processes, each driving its own netplay adapter
// through the launcher's table as the launcher would: the host in a child
// process, the guest in the test's own. Matching launch records, a rematch
// (the host listens again once the match lets its port go, the guest joins
// again), and a room found by its discovery beacon across two network
// namespaces joined by a veth pair (skipped where namespaces are refused).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "net/transport/os_layer.h"
#include "netns_support.h"
#include "netplay/netplay_host.h"
#include "netplay/netplay_host_internal.h"

namespace {

namespace fs = std::filesystem;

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

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// In a forked host: the test's end of a pipe that says the guest has seen the start.
int g_from_test = -1;
// Until the guest has seen the start, the room stays: the test says when (a
// minute bounds a hang).
void WaitUntilTheGuestHasTheStart() {
  pollfd p{g_from_test, POLLIN, 0};
  char byte;
  if (poll(&p, 1, 60000) > 0) (void)!read(g_from_test, &byte, 1);
}

std::string LaunchLine(const char *tag, const RecompLauncherCNetplayLaunch &l) {
  char line[256];
  std::snprintf(line, sizeof line, "%s slot=%d session=%u bind=%s peer=%s delay=%d mask=%d", tag, l.local_slot,
                l.session_id, l.bind_endpoint, l.peer_endpoint, l.input_delay, l.playing_mask);
  return line;
}

class LanTwoProcesses : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("lan_two_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    recomp_netplay_host_reset_for_tests();
  }
  void TearDown() override {
    recomp_netplay_host_reset_for_tests();
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (from_child_ >= 0) close(from_child_);
    if (to_child_ >= 0) close(to_child_);
    fs::remove_all(dir_);
  }
  // An adapter of this process, its room file in the scratch folder.
  const RecompLauncherCNetplayCallbacks *Adapter(const std::string &file, const char *player) {
    static std::string keep;
    keep = (dir_ / file).string();
    RecompNetplayHostConfig c{};
    c.game_name = "Tindral";
    c.game_version = "1.0";
    c.platform = "snes";
    c.env_prefix = "SNES_NET_";
    c.player_limit = 2;
    c.seats_are_session_slots = 1;
    c.lan_room_file = keep.c_str();
    if (recomp_netplay_host_init(&c) != 0) return nullptr;
    const RecompLauncherCNetplayCallbacks *t = recomp_netplay_host_callbacks();
    t->cb_set_player_name(t->user, player);
    return t;
  }
  // Runs `body` in a child process; its lines come back through a pipe.
  void Fork(const std::function<int(FILE *)> &body) {
    int fds[2], back[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(pipe(back), 0);
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      close(fds[0]);
      close(back[1]);
      g_from_test = back[0];
      FILE *out = fdopen(fds[1], "w");
      setvbuf(out, nullptr, _IOLBF, 0);
      const int rc = body(out);
      fflush(out);
      _exit(rc);
    }
    close(fds[1]);
    close(back[0]);
    to_child_ = back[1];
    from_child_ = fds[0];
    fcntl(from_child_, F_SETFL, O_NONBLOCK);
  }
  // The child's next line starting with `prefix`, read while `tick` runs;
  // none once the child has closed its end (the time-out bounds a hang).
  std::string ChildLine(const std::string &prefix, const std::function<void()> &tick, int timeout_ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < end) {
      char buf[512];
      const ssize_t n = read(from_child_, buf, sizeof buf);
      if (n > 0) carry_.append(buf, size_t(n));
      closed = n == 0;
      size_t nl;
      while ((nl = carry_.find('\n')) != std::string::npos) {
        std::string line = carry_.substr(0, nl);
        carry_.erase(0, nl + 1);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      if (tick) tick();
      if (!closed) Sleep(2);
    }
    return "(no " + prefix + " line)";
  }
  // Lets the host leave its room: the guest has seen the start.
  void TellTheHostTheGuestHasTheStart() { (void)!write(to_child_, "s", 1); }
  int ChildStatus() {
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Pumps until `done`; the minute of 2 ms rounds bounds a hang.
  static bool PumpUntil(const RecompLauncherCNetplayCallbacks *t, const std::function<bool()> &done, int ms = 60000) {
    for (int i = 0; i < ms / 2; i++) {
      t->cb_pump(t->user);
      if (done()) return true;
      Sleep(2);
    }
    return false;
  }

  fs::path dir_;
  pid_t child_ = -1;
  int from_child_ = -1, to_child_ = -1;
  std::string carry_;
};

// The host: create, start once the guest sits, then a rematch in which the
// match holds the port for a while, and a second start.
int HostBody(const RecompLauncherCNetplayCallbacks *t, const char *bind_text, FILE *out) {
  if (!t) return 10;
  char bind[64];
  std::snprintf(bind, sizeof bind, "%s", bind_text);
  if (t->cb_create(t->user, "Den", bind, "", nullptr, 1, 2) != 0) return 11;
  RecompLauncherCNetplayLobbyRow row{};
  t->cb_list_get(t->user, 0, &row);
  std::fprintf(out, "HOSTING %s\n", row.id);
  for (int round = 1; round <= 2; round++) {
    for (int i = 0; !t->cb_all_ready(t->user); i++) {
      if (i > 30000) return 12;  // a minute of 2 ms rounds: a hang bound
      t->cb_pump(t->user);
      Sleep(2);
    }
    if (t->cb_request_start(t->user, nullptr) != 0) return 13;
    RecompLauncherCNetplayLaunch l{};
    if (!t->cb_launch_pending(t->user) || !t->cb_fill_launch(t->user, &l)) return 14;
    std::fprintf(out, "%s\n", LaunchLine(round == 1 ? "LAUNCH1" : "LAUNCH2", l).c_str());
    if (round == 2) break;
    {
      // The match binds the room's port and keeps it for a while.
      RNetSocket match = rnet_os_socket_create_dgram();
      RNetEndpoint any = rnet_os_endpoint_make(0, uint16_t(std::atoi(std::strrchr(bind, ':') + 1)));
      if (rnet_os_bind(match, &any) != 0) return 15;
      Sleep(700);
      recomp_netplay_host_prepare_rematch();  // the match ends while the port is still held
      for (int i = 0; i < 100; i++) {
        t->cb_pump(t->user);
        Sleep(2);
      }
      rnet_os_socket_destroy(&match);
    }
    std::fprintf(out, "REMATCH\n");
  }
  WaitUntilTheGuestHasTheStart();
  t->cb_leave(t->user);
  return 0;
}

TEST_F(LanTwoProcesses, AHostAndAGuestReachMatchingLaunchesAndARematch) {
  const std::string endpoint = "127.0.0.1:" + std::to_string(FreePort());
  Fork([&](FILE *out) {
    testing::internal::CaptureStderr();  // the child's log stays out of the test's output
    const int rc = HostBody(Adapter("host_room.txt", "Hana"), endpoint.c_str(), out);
    std::string log = testing::internal::GetCapturedStderr();
    for (size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1)
      std::fprintf(out, "LOG %s\n", log.substr(at, nl - at).c_str());
    return rc;
  });
  ASSERT_EQ(ChildLine("HOSTING", nullptr), "HOSTING lan:" + endpoint);
  testing::internal::CaptureStderr();
  const RecompLauncherCNetplayCallbacks *t = Adapter("guest_room.txt", "Gil");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->cb_join(t->user, ("lan:" + endpoint).c_str(), "", nullptr), 0);
  RecompLauncherCNetplayMemberRow host{};
  ASSERT_EQ(t->cb_member_get(t->user, 0, &host), 1);
  EXPECT_STREQ(host.name, "Hana");
  ASSERT_TRUE(PumpUntil(t, [&] { return t->cb_launch_pending(t->user) == 1; }));
  RecompLauncherCNetplayLaunch l{};
  ASSERT_EQ(t->cb_fill_launch(t->user, &l), 1);
  const std::string host1 = ChildLine("LAUNCH1", nullptr);
  const std::string any = "0.0.0.0:" + endpoint.substr(endpoint.rfind(':') + 1);
  unsigned first = 0;
  ASSERT_EQ(std::sscanf(host1.c_str(), "LAUNCH1 slot=0 session=%u", &first), 1) << host1;
  EXPECT_EQ(host1, "LAUNCH1 slot=0 session=" + std::to_string(first) + " bind=" + any + " peer= delay=6 mask=3");
  EXPECT_EQ(LaunchLine("LAUNCH1", l),
            "LAUNCH1 slot=1 session=" + std::to_string(first) + " bind=0.0.0.0:0 peer=" + endpoint + " delay=6 mask=3");

  // The match ends here first: the guest asks to be taken back while the
  // host's match still holds the port; the host listens again after it.
  t->cb_clear_launch_pending(t->user);
  recomp_netplay_host_prepare_rematch();
  ASSERT_EQ(ChildLine("REMATCH", [&] { t->cb_pump(t->user); }), "REMATCH");
  const std::string host2 = ChildLine("LAUNCH2", [&] { t->cb_pump(t->user); });
  EXPECT_EQ(host2, "LAUNCH2 slot=0 session=" + std::to_string(first + 1) + " bind=" + any + " peer= delay=6 mask=3");
  ASSERT_TRUE(PumpUntil(t, [&] { return t->cb_launch_pending(t->user) == 1; }));
  ASSERT_EQ(t->cb_fill_launch(t->user, &l), 1);
  TellTheHostTheGuestHasTheStart();
  EXPECT_EQ(l.session_id, first + 1);
  EXPECT_EQ(l.local_slot, 1);
  std::string child_log;
  for (std::string line; (line = ChildLine("LOG", nullptr)).rfind("LOG", 0) == 0;) child_log += line + "\n";
  EXPECT_EQ(ChildStatus(), 0) << child_log;
  EXPECT_NE(child_log.find("LAN rematch: Direct IP re-listen on " + any + " failed (port still held?) -- retrying"),
            std::string::npos)
      << child_log;
  EXPECT_NE(child_log.find("LAN rematch: listening on " + any + " again"), std::string::npos) << child_log;
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("recomp_netplay: LAN rematch: re-joining the host at " + endpoint), std::string::npos) << log;
  EXPECT_NE(log.find("recomp_netplay: LAN rematch: re-seated with the host at " + endpoint), std::string::npos) << log;
}

// Two machines: the host's room is announced on its network, the guest's
// room list shows it from the beacon alone (no shared room file), and the
// guest joins it from that row.
TEST_F(LanTwoProcesses, ARoomAnnouncedOnAnotherMachineIsListedAndJoined) {
  const std::string why = netns_test::Netns::unavailable();
  if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
  netns_test::Netns n;
  ASSERT_TRUE(n.begin());
  if (!n.add("a") || !n.add("b")) GTEST_SKIP() << "skipped: this machine refuses network namespaces (" << n.why << ")";
  const std::string na = n.ns("a"), nb = n.ns("b");
  ASSERT_TRUE(n.veth("la", na, "lb", nb)) << n.why;
  ASSERT_TRUE(n.addr(na, n.dev("la"), "10.213.9.1/24")) << n.why;
  ASSERT_TRUE(n.addr(nb, n.dev("lb"), "10.213.9.2/24")) << n.why;
  ASSERT_TRUE(n.running(na, n.dev("la")) && n.running(nb, n.dev("lb"))) << n.why;
  // No default route (the limited broadcast has no way out): the room is
  // announced on the network's own broadcast address.
  const std::string port = std::to_string(20000 + getpid() % 20000);
  Fork([&](FILE *out) {
    netns_test::Enter in(na);
    if (!in.ok) return 20;
    testing::internal::CaptureStderr();
    const RecompLauncherCNetplayCallbacks *t = Adapter("host_room.txt", "Hana");
    char bind[64];
    std::snprintf(bind, sizeof bind, "0.0.0.0:%s", port.c_str());
    if (!t || t->cb_create(t->user, "Den", bind, "", nullptr, 1, 2) != 0) return 21;
    RecompLauncherCNetplayLobbyRow row{};
    t->cb_list_get(t->user, 0, &row);
    std::fprintf(out, "HOSTING %s\n", row.id);
    for (int i = 0; !t->cb_all_ready(t->user); i++) {
      if (i > 30000) return 22;
      t->cb_pump(t->user);
      Sleep(2);
    }
    if (t->cb_request_start(t->user, nullptr) != 0) return 23;
    RecompLauncherCNetplayLaunch l{};
    if (!t->cb_fill_launch(t->user, &l)) return 24;
    std::fprintf(out, "%s\n", LaunchLine("LAUNCH", l).c_str());
    const std::string log = testing::internal::GetCapturedStderr();
    const bool announced = log.find("recomp_netplay: announcing LAN room 10.213.9.1:" + port + " on UDP 48777") !=
                           std::string::npos;
    std::fprintf(out, "ANNOUNCED %d\n", announced ? 1 : 0);
    WaitUntilTheGuestHasTheStart();
    t->cb_leave(t->user);
    return 0;
  });
  ASSERT_EQ(ChildLine("HOSTING", nullptr), "HOSTING lan:10.213.9.1:" + port);
  netns_test::Enter in(nb);
  ASSERT_TRUE(in.ok);
  testing::internal::CaptureStderr();
  const RecompLauncherCNetplayCallbacks *t = Adapter("guest_room.txt", "Gil");
  ASSERT_NE(t, nullptr);
  RecompLauncherCNetplayLobbyRow row{};
  const bool listed = PumpUntil(t, [&] {
    for (int i = 0, count = t->cb_list_count(t->user); i < count; i++)
      if (t->cb_list_get(t->user, i, &row) && std::strcmp(row.name, "LAN - Den") == 0) return true;
    return false;
  });
  ASSERT_TRUE(listed) << testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(row.id), "lan:10.213.9.1:" + port);
  EXPECT_STREQ(row.game, "Tindral");
  EXPECT_STREQ(row.version, "1.0");
  EXPECT_EQ(row.players, 1);
  EXPECT_EQ(row.max_slots, 2);
  EXPECT_EQ(row.latency, -1);
  ASSERT_EQ(t->cb_join(t->user, row.id, "", nullptr), 0);
  ASSERT_TRUE(PumpUntil(t, [&] { return t->cb_launch_pending(t->user) == 1; }));
  RecompLauncherCNetplayLaunch l{};
  ASSERT_EQ(t->cb_fill_launch(t->user, &l), 1);
  TellTheHostTheGuestHasTheStart();
  const std::string host = ChildLine("LAUNCH", nullptr);
  unsigned session = 0;
  ASSERT_EQ(std::sscanf(host.c_str(), "LAUNCH slot=0 session=%u", &session), 1) << host;
  EXPECT_EQ(l.session_id, session);
  EXPECT_EQ(l.local_slot, 1);
  EXPECT_EQ(std::string(l.peer_endpoint), "10.213.9.1:" + port);
  EXPECT_EQ(ChildLine("ANNOUNCED", nullptr), "ANNOUNCED 1");
  EXPECT_EQ(ChildStatus(), 0);
  testing::internal::GetCapturedStderr();
}

}  // namespace
