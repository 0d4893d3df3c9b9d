// The host relay behind a real home gateway: network namespaces made here, a
// "router" running Debian's miniupnpd (UPnP IGD and NAT-PMP) over nftables
// with a LAN and a WAN side, the host on the LAN, and coturn on the WAN side
// for the STUN fallback. The WAN side uses a public-looking address because
// miniupnpd refuses to forward for a private one; the namespaces have no link
// to anything else, so no datagram leaves them.
//
// The relay runs in this process, its thread moved into the host namespace; a
// clock that runs ahead of real time (each pump waits 2 ms and counts 10 ms)
// keeps the fall-through waits short. Needs root; skips with a message where
// the machine refuses namespaces.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "coturn_server.h"
#include "net/transport/host_relay.h"
#include "net/transport/router_messages.h"
#include "netns_support.h"
#include "tests/support/hang_bound.h"

namespace {

using netns_test::Enter;
using netns_test::Netns;

constexpr const char *kRouterLan = "192.168.77.1";
constexpr const char *kHostLan = "192.168.77.2";
constexpr const char *kStranger = "192.168.77.3";  // a second LAN address on the host's link
constexpr const char *kRouterWan = "7.7.7.2";
constexpr const char *kWanPeer = "7.7.7.1";

// Time runs five times faster than the real clock while the relay waits
// (or at real speed while `real` is set).
struct FastClock {
  uint64_t now = 1000000;
  bool real = false;
  static uint64_t mono(void *u) { return static_cast<FastClock *>(u)->now; }
  static uint64_t wall(void *u) { return static_cast<FastClock *>(u)->now; }
  static void sleep(void *u, uint32_t micros) {
    auto *c = static_cast<FastClock *>(u);
    usleep(c->real ? micros : micros / 5);
    c->now += (micros + 999) / 1000;
  }
  void install() {
    RNetOsClock c{this, mono, wall, sleep};
    rnet_os_clock_install(&c);
  }
  void tick() { sleep(this, 10000); }
};

struct Lobby {
  std::vector<std::string> sent;
  static int send(const char *text, void *user) {
    static_cast<Lobby *>(user)->sent.push_back(text);
    return 0;
  }
};

std::string read_file(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Gateway {
  Netns net;
  pid_t upnpd = -1;
  std::string leases, log;
  ice_test::Coturn turn;

  bool build() {
    return net.begin() && net.add("r") && net.add("h") && net.add("w") &&
           net.veth("l0", net.ns("r"), "l1", net.ns("h")) && net.veth("w0", net.ns("r"), "w1", net.ns("w")) &&
           net.addr(net.ns("r"), net.dev("l0"), "192.168.77.1/24") &&
           net.addr(net.ns("h"), net.dev("l1"), "192.168.77.2/24") &&
           net.run({"ip", "-n", net.ns("h"), "addr", "add", "192.168.77.3/24", "dev", net.dev("l1")}) &&
           net.addr(net.ns("r"), net.dev("w0"), "7.7.7.2/24") && net.addr(net.ns("w"), net.dev("w1"), "7.7.7.1/24") &&
           net.route_default(net.ns("h"), kRouterLan) && net.route_default(net.ns("r"), kWanPeer) &&
           net.in(net.ns("r"), {"sysctl", "-qw", "net.ipv4.ip_forward=1"}) && firewall() &&
           net.running(net.ns("r"), net.dev("l0")) && net.running(net.ns("h"), net.dev("l1")) &&
           net.running(net.ns("r"), net.dev("w0"));
  }
  // The chains miniupnpd fills (its defaults: table "filter", family inet), and the LAN's masquerade.
  bool firewall() {
    std::string rules =
        "table inet filter {\n"
        "  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }\n"
        "  chain miniupnpd { }\n"
        "  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }\n"
        "  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd;\n"
        "    oifname \"" + net.dev("w0") + "\" masquerade; }\n"
        "  chain prerouting_miniupnpd { }\n"
        "  chain postrouting_miniupnpd { }\n"
        "}\n";
    std::string file = net.write_file("router.nft", rules);
    return !file.empty() && net.in(net.ns("r"), {"nft", "-f", file});
  }
  bool start_coturn(std::string *why) {
    turn.netns = net.ns("w");
    turn.listen_ip = kWanPeer;
    turn.port = 3478;
    return turn.start(why);
  }
  // miniupnpd on the router's LAN side with the chosen protocols.
  bool start_upnpd(bool upnp, bool natpmp, std::string *why) {
    if (access("/usr/sbin/miniupnpd", X_OK) != 0) {
      *why = "miniupnpd is not installed";
      return false;
    }
    leases = net.dir + "/upnp.leases";
    log = net.dir + "/miniupnpd.log";
    std::string conf = net.write_file(
        "miniupnpd.conf", "ext_ifname=" + net.dev("w0") + "\nlistening_ip=" + net.dev("l0") +
                              "\nhttp_port=0\nenable_upnp=" + (upnp ? "yes" : "no") +
                              "\nenable_natpmp=" + (natpmp ? "yes" : "no") +
                              "\nsecure_mode=yes\nsystem_uptime=yes\nlease_file=" + leases +
                              "\nuuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                              "allow 1024-65535 192.168.77.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n");
    std::vector<std::string> args = {"ip", "netns", "exec", net.ns("r"), "/usr/sbin/miniupnpd", "-d", "-f", conf,
                                     "-P", net.dir + "/miniupnpd.pid"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = posix_spawnp(&upnpd, "ip", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      upnpd = -1;
      *why = "miniupnpd did not start";
      return false;
    }
    const char *ready = natpmp ? "Listening for NAT-PMP" : "HTTP listening";
    bool up = false;
    for (const HangBound bound("miniupnpd to listen"); !up && bound.waiting();) {
      up = read_file(log).find(ready) != std::string::npos;
      if (!up) usleep(10000);
    }
    // The SSDP socket joins its group after the HTTP socket listens and logs
    // nothing: wait until the router's LAN side is in 239.255.255.250.
    if (up && upnp) up = in_ssdp_group();
    if (!up) *why = "miniupnpd did not come up:\n" + read_file(log);
    return up;
  }
  bool in_ssdp_group() {
    Enter router(net.ns("r"));
    for (const HangBound bound("the router's LAN side to join the SSDP group"); router.ok && bound.waiting();) {
      if (read_file("/proc/self/net/igmp").find("FAFFFFEF") != std::string::npos) return true;  // 239.255.255.250
      usleep(10000);
    }
    return false;
  }
  std::string listing() const { return leases.empty() ? "" : read_file(leases); }
  void stop_upnpd() {
    if (upnpd <= 0) return;
    kill(upnpd, SIGTERM);
    for (const HangBound bound("miniupnpd to end"); waitpid(upnpd, nullptr, WNOHANG) != upnpd && bound.waiting();)
      usleep(10000);
    if (waitpid(upnpd, nullptr, WNOHANG) == 0) {
      kill(upnpd, SIGKILL);
      waitpid(upnpd, nullptr, 0);
    }
    upnpd = -1;
  }
  ~Gateway() {
    stop_upnpd();
    turn.stop();
  }
};

// The host side of one run: the relay in the host namespace, its lobby and clock.
struct HostSide {
  RNetHostRelay *relay = rnet_host_relay_create();
  Lobby lobby;
  FastClock clock;
  RNetHostRelayConfig cfg{1, 1, 0, nullptr, "7.7.7.1:3478", Lobby::send, &lobby};
  // miniupnpd answers a search after a random pause of up to MX (2 s), as SSDP
  // asks: while the relay waits for that answer, time runs at real speed.
  bool real_time_search = true;
  HostSide() { clock.install(); }
  ~HostSide() {
    rnet_host_relay_destroy(&relay);
    rnet_os_clock_reset();
  }
  RNetHostRelayStatus status() const {
    RNetHostRelayStatus st;
    rnet_host_relay_status(relay, &st);
    return st;
  }
  // Opens until the port opening gives an endpoint: coturn binds its socket
  // shortly after it starts, so a round that gave up is tried again.
  RNetHostRelayStatus open_until_endpoint(const std::function<void()> &each = nullptr) {
    RNetHostRelayStatus st{};
    for (int round = 0; round < 10; round++) {
      st = open(each);
      if (st.host.endpoint[0]) break;
      rnet_host_relay_leave(relay);
      usleep(100000);
    }
    return st;
  }
  // Updates until the port opening is done (at most 30 s of relay time).
  RNetHostRelayStatus open(const std::function<void()> &each = nullptr) {
    // The first update opens the port afresh (the status keeps an earlier run's until then).
    int i = 0;
    do {
      rnet_host_relay_update(relay, &cfg);
      if (each) each();
      clock.real = real_time_search && relay->port && relay->port->stage == RNET_HP_SSDP;
      clock.tick();
    } while (++i < 3000 && !status().host.done);
    return status();
  }
};

#define SKIP_WITHOUT_NAMESPACES(gw)                                                                  \
  do {                                                                                               \
    std::string why_ = Netns::unavailable();                                                         \
    if (!why_.empty()) GTEST_SKIP() << why_ << "; skipped";                                          \
    if (!(gw).build()) {                                                                             \
      if ((gw).net.made.empty()) GTEST_SKIP() << "this machine refuses network namespaces (" << (gw).net.why << "); skipped"; \
      FAIL() << (gw).net.why;                                                                        \
    }                                                                                                \
  } while (0)

// A probe from the WAN side to endpoint; 1 when the host's port answered.
int probe_from_wan(Gateway &gw, HostSide &host, const char *endpoint) {
  RNetHostProbe *probe = nullptr;
  {
    Enter wan(gw.net.ns("w"));
    if (!wan.ok || rnet_host_probe_open(&probe, endpoint, 0) != 0) return -2;
  }
  int r = 0;
  for (int i = 0; i < 2000 && r == 0; i++) {
    r = rnet_host_probe_pump(probe);
    rnet_host_relay_update(host.relay, &host.cfg);
    host.clock.tick();
  }
  rnet_host_probe_close(&probe);
  return r;
}

TEST(HostRelayGateway, UpnpMapsThePortAnnouncesItAndLeavingRemovesIt) {
  Gateway gw;
  SKIP_WITHOUT_NAMESPACES(gw);
  std::string why;
  ASSERT_TRUE(gw.start_upnpd(true, true, &why)) << why;
  Enter in_host(gw.net.ns("h"));
  ASSERT_TRUE(in_host.ok);
  char gateway[48];
  ASSERT_EQ(rnet_hr_default_gateway(gateway, sizeof gateway), 1);  // from this namespace's route table
  EXPECT_STREQ(gateway, kRouterLan);
  HostSide host;
  RNetHostRelayStatus st = host.open();
  ASSERT_EQ(st.host.done, 1u) << st.host.message;
  EXPECT_STREQ(st.host.method, "upnp") << st.host.message;
  EXPECT_STREQ(st.host.endpoint, "7.7.7.2:7777");
  EXPECT_STREQ(st.host.message, "Your router forwards UDP port 7777 (UPnP).");
  EXPECT_EQ(st.host.port, 7777);
  ASSERT_EQ(host.lobby.sent.size(), 1u);
  EXPECT_EQ(host.lobby.sent[0], "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"7.7.7.2:7777\"}");
  // The gateway's own listing holds the mapping to this machine.
  std::string listing = gw.listing();
  EXPECT_NE(listing.find("UDP:7777:192.168.77.2:7777:"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Dunmo netplay host"), std::string::npos) << listing;
  // From the WAN side the announced endpoint reaches the host's port.
  EXPECT_EQ(probe_from_wan(gw, host, st.host.endpoint), 1);
  EXPECT_GE(host.status().host.probe_answers, 1u);
  // Leaving removes the mapping before it returns.
  rnet_host_relay_leave(host.relay);
  EXPECT_EQ(host.status().role, uint32_t(RNET_RELAY_OFF));
  EXPECT_EQ(gw.listing().find("UDP:7777:"), std::string::npos) << gw.listing();
}

TEST(HostRelayGateway, TurningTheRelayOffRemovesTheMapping) {
  Gateway gw;
  SKIP_WITHOUT_NAMESPACES(gw);
  std::string why;
  ASSERT_TRUE(gw.start_upnpd(true, false, &why)) << why;
  Enter in_host(gw.net.ns("h"));
  ASSERT_TRUE(in_host.ok);
  HostSide host;
  ASSERT_STREQ(host.open().host.method, "upnp");
  ASSERT_NE(gw.listing().find("UDP:7777:"), std::string::npos);
  host.cfg.enabled = 0;
  rnet_host_relay_update(host.relay, &host.cfg);
  EXPECT_EQ(gw.listing().find("UDP:7777:"), std::string::npos) << gw.listing();
  // Released at launch instead, the mapping stays for the match.
  host.cfg.enabled = 1;
  ASSERT_STREQ(host.open().host.method, "upnp");
  rnet_host_relay_release_port(host.relay);
  EXPECT_NE(gw.listing().find("UDP:7777:"), std::string::npos);
}

TEST(HostRelayGateway, NatPmpMapsWhenUpnpIsOff) {
  Gateway gw;
  SKIP_WITHOUT_NAMESPACES(gw);
  std::string why;
  ASSERT_TRUE(gw.start_upnpd(false, true, &why)) << why;
  Enter in_host(gw.net.ns("h"));
  ASSERT_TRUE(in_host.ok);
  HostSide host;
  host.real_time_search = false;  // no search is answered
  RNetHostRelayStatus st = host.open();
  EXPECT_STREQ(st.host.method, "nat-pmp") << st.host.message;
  EXPECT_STREQ(st.host.endpoint, "7.7.7.2:7777");
  EXPECT_STREQ(st.host.message, "Your router forwards UDP port 7777 (NAT-PMP).");
  ASSERT_EQ(host.lobby.sent.size(), 1u);
  EXPECT_EQ(host.lobby.sent[0], "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"7.7.7.2:7777\"}");
  EXPECT_NE(gw.listing().find("UDP:7777:192.168.77.2:7777:"), std::string::npos) << gw.listing();
  EXPECT_EQ(probe_from_wan(gw, host, st.host.endpoint), 1);
  // NAT-PMP's removal is one request without a wait: the gateway drops the entry soon after.
  rnet_host_relay_leave(host.relay);
  bool gone = false;
  const HangBound bound("the gateway to drop the mapping");
  while (!gone && bound.waiting()) {
    gone = gw.listing().find("UDP:7777:") == std::string::npos;
    if (!gone) usleep(5000);
  }
  EXPECT_TRUE(gone) << gw.listing() << bound.message();
}

TEST(HostRelayGateway, StunGivesTheAddressWithoutUpnpOrNatPmp) {
  Gateway gw;
  SKIP_WITHOUT_NAMESPACES(gw);
  std::string why;
  ASSERT_TRUE(gw.start_coturn(&why)) << why;
  Enter in_host(gw.net.ns("h"));
  ASSERT_TRUE(in_host.ok);
  HostSide host;
  host.real_time_search = false;  // no search is answered
  RNetHostRelayStatus st = host.open_until_endpoint();
  EXPECT_STREQ(st.host.method, "stun") << st.host.message;
  // Behind the masquerade: the router's WAN address.
  EXPECT_EQ(std::string(st.host.endpoint).rfind("7.7.7.2:", 0), 0u) << st.host.endpoint;
  ASSERT_EQ(host.lobby.sent.size(), 1u);
  EXPECT_EQ(host.lobby.sent[0],
            std::string("{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"") + st.host.endpoint + "\"}");
}

TEST(HostRelayGateway, TheTestOverrideSkipsTheRouter) {
  Gateway gw;
  SKIP_WITHOUT_NAMESPACES(gw);
  std::string why;
  ASSERT_TRUE(gw.start_upnpd(true, true, &why)) << why;
  Enter in_host(gw.net.ns("h"));
  ASSERT_TRUE(in_host.ok);
  setenv("RNET_HOST_RELAY_ENDPOINT", "198.51.100.20:40000", 1);
  HostSide host;
  RNetHostRelayStatus st = host.open();
  unsetenv("RNET_HOST_RELAY_ENDPOINT");
  EXPECT_STREQ(st.host.method, "env");
  EXPECT_STREQ(st.host.endpoint, "198.51.100.20:40000");
  ASSERT_EQ(host.lobby.sent.size(), 1u);
  EXPECT_EQ(host.lobby.sent[0], "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"198.51.100.20:40000\"}");
  EXPECT_EQ(gw.listing().find("UDP:"), std::string::npos) << gw.listing();
}

// A LAN neighbour that answers every search with its own device description.
struct Forger {
  int ssdp = -1, http = -1;
  uint16_t http_port = 0;
  int searches = 0, fetches = 0;
  bool open() {
    ssdp = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(ssdp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1900);
    if (bind(ssdp, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
    ip_mreq m{};
    inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
    inet_pton(AF_INET, kHostLan, &m.imr_interface);
    if (setsockopt(ssdp, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) return false;
    http = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in h{};
    h.sin_family = AF_INET;
    inet_pton(AF_INET, kStranger, &h.sin_addr);
    socklen_t len = sizeof h;
    if (bind(http, reinterpret_cast<sockaddr *>(&h), sizeof h) != 0 || listen(http, 4) != 0 ||
        getsockname(http, reinterpret_cast<sockaddr *>(&h), &len) != 0)
      return false;
    http_port = ntohs(h.sin_port);
    return true;
  }
  void step() {
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n;
    while ((n = recvfrom(ssdp, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr *>(&from), &len)) > 0) {
      buf[n] = '\0';
      if (strncmp(buf, "M-SEARCH", 8) != 0) continue;
      searches++;
      // Answer from the neighbour's own address, pointing at itself.
      int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in me{};
      me.sin_family = AF_INET;
      inet_pton(AF_INET, kStranger, &me.sin_addr);
      bind(s, reinterpret_cast<sockaddr *>(&me), sizeof me);
      std::string answer = "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                           "LOCATION: http://" + std::string(kStranger) + ":" + std::to_string(http_port) +
                           "/rootDesc.xml\r\n\r\n";
      sendto(s, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
      close(s);
    }
    int c = accept4(http, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      fetches++;
      close(c);
    }
  }
  ~Forger() {
    if (ssdp >= 0) close(ssdp);
    if (http >= 0) close(http);
  }
};

TEST(HostRelayGateway, ForgedSsdpAnswerFromAnotherLanAddressIsIgnored) {
  Gateway gw;
  SKIP_WITHOUT_NAMESPACES(gw);
  std::string why;
  ASSERT_TRUE(gw.start_upnpd(true, true, &why)) << why;
  Enter in_host(gw.net.ns("h"));
  ASSERT_TRUE(in_host.ok);
  Forger forger;
  ASSERT_TRUE(forger.open());
  HostSide host;
  RNetHostRelayStatus st = host.open([&] { forger.step(); });
  EXPECT_GE(forger.searches, 1);  // it heard the search and answered
  EXPECT_EQ(forger.fetches, 0);   // but its description was never fetched
  EXPECT_STREQ(st.host.method, "upnp") << st.host.message;
  EXPECT_STREQ(st.host.endpoint, "7.7.7.2:7777");
}

// A scripted gateway in the router namespace in place of miniupnpd, for the
// failure paths: it answers the search, serves the case's description and
// SOAP answers, and answers NAT-PMP after a forged answer from another LAN
// address has gone first.
struct ScriptedRouter {
  const char *description = nullptr;  // the body served for the description (null: HTTP 500)
  const char *location_host = kRouterLan;  // where the search answer says the description is
  bool add_mapping_fails = false;
  const char *external = "";   // the GetExternalIPAddress text
  uint16_t natpmp_result = 0;  // of the mapping answer
  bool natpmp_quiet = false;   // NAT-PMP requests go unanswered
  int ssdp = -1, http = -1, natpmp = -1, stranger = -1, conn = -1;
  uint16_t http_port = 0;
  std::string request;
  std::vector<std::string> seen;  // request lines and NAT-PMP opcodes, in order

  static int udp(const char *ip, uint16_t port) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(s);
      return -1;
    }
    return s;
  }
  bool open(Gateway &gw) {
    stranger = udp(kStranger, 0);  // on the host's link, in the host's namespace
    Enter router(gw.net.ns("r"));
    if (!router.ok) return false;
    ssdp = udp("0.0.0.0", 1900);
    natpmp = udp(kRouterLan, RNET_NATPMP_PORT);
    ip_mreq m{};
    inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
    inet_pton(AF_INET, kRouterLan, &m.imr_interface);
    if (ssdp < 0 || natpmp < 0 || stranger < 0 || setsockopt(ssdp, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
      return false;
    http = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in h{};
    h.sin_family = AF_INET;
    inet_pton(AF_INET, kRouterLan, &h.sin_addr);
    socklen_t len = sizeof h;
    if (bind(http, reinterpret_cast<sockaddr *>(&h), sizeof h) != 0 || listen(http, 4) != 0 ||
        getsockname(http, reinterpret_cast<sockaddr *>(&h), &len) != 0)
      return false;
    http_port = ntohs(h.sin_port);
    return true;
  }
  std::string answer_for(const std::string &req) {
    auto ok = [](const std::string &body) {
      return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body;
    };
    const std::string fault = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
    if (req.rfind("GET /rootDesc.xml ", 0) == 0) return description ? ok(description) : fault;
    if (req.find("#AddPortMapping\"") != std::string::npos) return add_mapping_fails ? fault : ok("<ok/>");
    if (req.find("#GetExternalIPAddress\"") != std::string::npos)
      return ok(std::string("<u:R><NewExternalIPAddress>") + external + "</NewExternalIPAddress></u:R>");
    return fault;
  }
  void step() {
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n;
    while ((n = recvfrom(ssdp, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr *>(&from), &len)) > 0) {
      if (strncmp(buf, "M-SEARCH", 8) != 0) continue;
      std::string a = "HTTP/1.1 200 OK\r\nLOCATION: http://" + std::string(location_host) + ":" +
                      std::to_string(http_port) + "/rootDesc.xml\r\n\r\n";
      sendto(ssdp, a.data(), a.size(), 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
    }
    while ((n = recvfrom(natpmp, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len)) >= 2) {
      std::string what = buf[1] == 0 ? "nat-pmp address" : "nat-pmp map";
      if (buf[1] == 1 && n >= 12) {
        const uint8_t *b = reinterpret_cast<const uint8_t *>(buf);
        what += " " + std::to_string((b[4] << 8) | b[5]) + ">" + std::to_string((b[6] << 8) | b[7]) + " " +
                std::to_string((uint32_t(b[8]) << 24) | (b[9] << 16) | (b[10] << 8) | b[11]) + "s";
      }
      seen.push_back(what);
      if (natpmp_quiet) continue;
      uint8_t a[16] = {0, uint8_t(128 + uint8_t(buf[1])), 0, 0, 0, 0, 0, 9};
      if (buf[1] == 0) {
        const uint8_t forged[4] = {6, 6, 6, 6}, real[4] = {7, 7, 7, 9};
        memcpy(a + 8, forged, 4);
        sendto(stranger, a, 12, 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
        memcpy(a + 8, real, 4);
        sendto(natpmp, a, 12, 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
      } else if (n >= 12) {
        a[3] = uint8_t(natpmp_result);
        memcpy(a + 8, buf + 4, 4);  // internal port, and the suggested port granted
        a[14] = 0x1C;
        a[15] = 0x20;
        sendto(natpmp, a, 16, 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
      }
    }
    if (conn < 0) conn = accept4(http, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (conn < 0) return;
    while ((n = read(conn, buf, sizeof buf)) > 0) request.append(buf, size_t(n));
    size_t head = request.find("\r\n\r\n");
    if (head == std::string::npos) return;
    size_t want = 0;
    size_t cl = request.find("Content-Length: ");
    if (cl != std::string::npos && cl < head) want = std::stoul(request.substr(cl + 16));
    if (request.size() < head + 4 + want) return;
    std::string line = request.substr(0, request.find(" HTTP/1.1\r\n"));
    size_t action = request.find("#");
    if (action != std::string::npos && action < head) line += " " + request.substr(action + 1, request.find('"', action) - action - 1);
    seen.push_back(line);
    std::string a = answer_for(request);
    if (send(conn, a.data(), a.size(), MSG_NOSIGNAL) < 0) {
    }
    close(conn);
    conn = -1;
    request.clear();
  }
  ~ScriptedRouter() {
    for (int fd : {ssdp, http, natpmp, stranger, conn})
      if (fd >= 0) close(fd);
  }
};

TEST(HostRelayGateway, RouterFailuresFallThroughToTheNextMethod) {
  const std::string good_desc =
      "<root><device><serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1"
      "</serviceType><controlURL>/ctl/IPConn</controlURL></service></serviceList></device></root>";
  struct Case {
    const char *name;
    const char *description;
    bool add_fails;
    const char *external;
    uint16_t natpmp_result;
    const char *method, *endpoint;
    std::vector<std::string> seen;
    std::vector<std::string> after_leave;
  } cases[] = {
      {"description HTTP 500", nullptr, false, "", 0, "nat-pmp", "7.7.7.9:7777",
       {"GET /rootDesc.xml", "nat-pmp address", "nat-pmp map 7777>7777 7200s"}, {"nat-pmp map 7777>0 0s"}},
      {"malformed description", "<root><service><serviceType>urn:schemas-upnp-org:service:WANIPConn", false, "", 0,
       "nat-pmp", "7.7.7.9:7777", {"GET /rootDesc.xml", "nat-pmp address", "nat-pmp map 7777>7777 7200s"},
       {"nat-pmp map 7777>0 0s"}},
      {"AddPortMapping HTTP 500", good_desc.c_str(), true, "", 0, "nat-pmp", "7.7.7.9:7777",
       {"GET /rootDesc.xml", "POST /ctl/IPConn AddPortMapping", "nat-pmp address", "nat-pmp map 7777>7777 7200s"},
       {"nat-pmp map 7777>0 0s"}},
      // The UPnP mapping was made before the bad address: leaving removes both.
      {"external address that is not an address", good_desc.c_str(), false, "7.7.7.9\"},{\"op\":\"x", 0, "nat-pmp",
       "7.7.7.9:7777",
       {"GET /rootDesc.xml", "POST /ctl/IPConn AddPortMapping", "POST /ctl/IPConn GetExternalIPAddress",
        "nat-pmp address", "nat-pmp map 7777>7777 7200s"},
       {"nat-pmp map 7777>0 0s", "POST /ctl/IPConn DeletePortMapping"}},
      {"UPnP answers", good_desc.c_str(), false, "7.7.7.8", 0, "upnp", "7.7.7.8:7777",
       {"GET /rootDesc.xml", "POST /ctl/IPConn AddPortMapping", "POST /ctl/IPConn GetExternalIPAddress"},
       {"POST /ctl/IPConn DeletePortMapping"}},
      // No STUN server answers on the WAN side here: the opening ends without an endpoint, nothing to remove.
      {"NAT-PMP mapping refused", nullptr, false, "", 2, "", "",
       {"GET /rootDesc.xml", "nat-pmp address", "nat-pmp map 7777>7777 7200s"}, {}},
  };
  Gateway gw;  // one topology for every case; each case has its own scripted router and relay
  SKIP_WITHOUT_NAMESPACES(gw);
  Enter in_host(gw.net.ns("h"));
  ASSERT_TRUE(in_host.ok);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRouter router;
    router.description = c.description;
    router.add_mapping_fails = c.add_fails;
    router.external = c.external;
    router.natpmp_result = c.natpmp_result;
    ASSERT_TRUE(router.open(gw));
    HostSide host;
    host.real_time_search = false;  // the scripted router answers at once
    RNetHostRelayStatus st = host.open([&] { router.step(); });
    EXPECT_EQ(st.host.done, 1u);
    EXPECT_STREQ(st.host.method, c.method) << st.host.message;
    EXPECT_STREQ(st.host.endpoint, c.endpoint);
    EXPECT_EQ(router.seen, c.seen);
    // Leaving removes what was mapped. The router here answers only between
    // updates, so the UPnP removal waits out its 600 ms; its request has gone.
    router.seen.clear();
    rnet_host_relay_leave(host.relay);
    const HangBound bound("the requests of the leave");
    while (router.seen.size() < c.after_leave.size() && bound.waiting()) {
      router.step();
      usleep(1000);
    }
    EXPECT_EQ(router.seen, c.after_leave) << bound.message();
    if (!c.endpoint[0]) {
      // The router answered, badly: the message says so rather than that no router answered.
      EXPECT_STREQ(st.host.message,
                   "Could not find a public address for this machine: the lobby server will relay the match. The "
                   "router at 192.168.77.1 answered badly (UPnP: HTTP 500 for its description).");
      EXPECT_TRUE(host.lobby.sent.empty());
    } else {
      ASSERT_EQ(host.lobby.sent.size(), 1u);
      EXPECT_EQ(host.lobby.sent[0],
                std::string("{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"") + c.endpoint + "\"}");
    }
  }
}

// A router whose UPnP and NAT-PMP answers are both unusable, with STUN
// answering: the address comes from STUN, and the message names the router
// that answered badly instead of saying that none answered.
TEST(HostRelayGateway, RouterThatAnsweredBadlyIsNamedWhenStunGivesTheAddress) {
  Gateway gw;
  SKIP_WITHOUT_NAMESPACES(gw);
  std::string why;
  ASSERT_TRUE(gw.start_coturn(&why)) << why;
  Enter in_host(gw.net.ns("h"));
  ASSERT_TRUE(in_host.ok);
  ScriptedRouter router;
  router.description = "<root>no service here</root>";
  router.natpmp_result = 2;
  ASSERT_TRUE(router.open(gw));
  HostSide host;
  host.real_time_search = false;
  RNetHostRelayStatus st = host.open_until_endpoint([&] { router.step(); });
  EXPECT_STREQ(st.host.method, "stun") << st.host.message;
  EXPECT_STREQ(st.host.message,
               "The router at 192.168.77.1 answered badly (UPnP: no port mapping service in its description). "
               "Players reach you only if UDP port 7777 is forwarded here; otherwise the lobby server relays the "
               "match.");
}

// The gateway itself answers the search, but its answer points at another
// host for the description: that is never fetched, and the message names the
// router and where it pointed instead of saying that no router answered.
TEST(HostRelayGateway, AGatewayWhoseSearchAnswerPointsElsewhereIsNamed) {
  Gateway gw;
  SKIP_WITHOUT_NAMESPACES(gw);
  std::string why;
  ASSERT_TRUE(gw.start_coturn(&why)) << why;
  Enter in_host(gw.net.ns("h"));
  ASSERT_TRUE(in_host.ok);
  ScriptedRouter router;
  router.location_host = kStranger;
  router.natpmp_quiet = true;
  ASSERT_TRUE(router.open(gw));
  HostSide host;
  host.real_time_search = false;
  RNetHostRelayStatus st = host.open_until_endpoint([&] { router.step(); });
  EXPECT_STREQ(st.host.method, "stun") << st.host.message;
  EXPECT_EQ(router.seen, std::vector<std::string>{"nat-pmp address"});  // the description was never fetched
  EXPECT_STREQ(st.host.message,
               "The router at 192.168.77.1 answered badly (UPnP: its answer points at 192.168.77.3). Players reach "
               "you only if UDP port 7777 is forwarded here; otherwise the lobby server relays the match.");
}

}  // namespace
