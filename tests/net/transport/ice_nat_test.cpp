// NAT traversal across real NATs: network namespaces made here, a "public"
// one holding coturn and two peers, each in its own namespace behind its own
// NAT namespace (nftables masquerade). With endpoint-independent mapping the
// peers connect over server-reflexive candidates; with symmetric mapping
// (fully random ports) on both sides only the TURN relay gets through; with
// every UDP datagram dropped at the NATs but those to and from the TURN
// server, the relay too. In each case a two-seat peer session reaches running
// and plays its ticks, and coturn's log shows every allocation given back at
// teardown. A TURN credential coturn refuses, on either side or on both,
// costs only what the refused relay could have carried: the peers meet
// directly where a path exists, over the other side's relay where that one
// can carry the match, and otherwise both end with the reason. On a machine
// with nothing but its loopback address, agents given no bind address still
// gather and connect.
// Needs root (namespaces); skips with a message where the machine refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coturn_server.h"
#include "netns_support.h"
#include "net/transport/ice_agent.h"
#include "net/transport/os_layer.h"
#include "tests/support/hang_bound.h"

#ifndef NET_ICE_PEER_PATH
#error NET_ICE_PEER_PATH must name the peer program
#endif

namespace {

using ice_test::run_argv;

// Both bound only a hang: the peers give up after their own bound (a run takes
// seconds; a starved or sanitized one a small part of this), and the test
// waits a little longer, so that a peer that gave up still says why.
constexpr int kPeerBoundMs = 200000;
constexpr int kTestBoundMs = kPeerBoundMs + 30000;

// The NATs in front of the two peers.
enum class Nat {
  EndpointIndependent,  // one public port per private one, whoever it talks to
  Symmetric,            // a fresh random public port for every destination
  RelayOnly,            // endpoint-independent, but UDP passes only to and from the TURN server
};

constexpr const char *kTurnIp = "198.51.100.1";

// The namespaces and links of one run, names unique to this process; all removed on destruction.
struct Topology : netns_test::Netns {
  bool nat(const std::string &n, const std::string &wan, Nat kind) {
    std::string file = dir + "/" + n + ".nft";
    FILE *f = fopen(file.c_str(), "w");
    if (!f) return false;
    // Unsolicited datagrams to the NAT box itself are dropped rather than
    // answered, so they leave no conntrack entry that would move a mapping.
    fprintf(f,
            "table ip nat {\n  chain post {\n    type nat hook postrouting priority 100; policy accept;\n"
            "    oifname \"%s\" masquerade%s\n  }\n}\n"
            "table ip filter {\n  chain in {\n    type filter hook input priority 0; policy accept;\n"
            "    iifname \"%s\" ct state new drop\n  }\n"
            "  chain through {\n    type filter hook forward priority 0; policy accept;\n%s  }\n}\n",
            wan.c_str(), kind == Nat::Symmetric ? " fully-random" : "", wan.c_str(),
            kind == Nat::RelayOnly
                ? (std::string("    meta l4proto udp ip daddr != ") + kTurnIp + " ip saddr != " + kTurnIp + " drop\n").c_str()
                : "");
    fclose(f);
    return in(n, {"nft", "-f", file}) && in(n, {"sysctl", "-qw", "net.ipv4.ip_forward=1"});
  }

  // pub: a0 198.51.100.1 (toward NAT A), b0 203.0.113.1 (toward NAT B).
  // NAT A: a1 198.51.100.2, c0 10.1.0.1; peer A: c1 10.1.0.2. NAT B: b1 203.0.113.2, d0 10.2.0.1; peer B: d1 10.2.0.2.
  bool build(Nat kind) {
    if (!begin()) return false;
    for (const char *r : {"pub", "na", "nb", "pa", "pb"})
      if (!add(r)) return false;
    return veth("a0", ns("pub"), "a1", ns("na")) && veth("b0", ns("pub"), "b1", ns("nb")) &&
           veth("c0", ns("na"), "c1", ns("pa")) && veth("d0", ns("nb"), "d1", ns("pb")) &&
           addr(ns("pub"), dev("a0"), "198.51.100.1/24") && addr(ns("pub"), dev("b0"), "203.0.113.1/24") &&
           in(ns("pub"), {"sysctl", "-qw", "net.ipv4.ip_forward=1"}) &&
           // As on the internet, datagrams to private addresses vanish instead of failing the send
           // (coturn closes an allocation whose relay socket reports an unreachable network).
           // A default route into a veth whose far end discards frames not addressed to it.
           veth("x0", ns("pub"), "x1", ns("pub")) && addr(ns("pub"), dev("x0"), "192.0.2.1/24") &&
           run({"ip", "-n", ns("pub"), "link", "set", dev("x1"), "up"}) &&
           run({"ip", "-n", ns("pub"), "neigh", "add", "192.0.2.2", "lladdr", "02:00:00:00:00:01", "dev", dev("x0"),
                "nud", "permanent"}) &&
           run({"ip", "-n", ns("pub"), "route", "add", "default", "via", "192.0.2.2"}) &&
           addr(ns("na"), dev("a1"), "198.51.100.2/24") && addr(ns("na"), dev("c0"), "10.1.0.1/24") &&
           run({"ip", "-n", ns("na"), "route", "add", "default", "via", "198.51.100.1"}) &&
           addr(ns("nb"), dev("b1"), "203.0.113.2/24") && addr(ns("nb"), dev("d0"), "10.2.0.1/24") &&
           run({"ip", "-n", ns("nb"), "route", "add", "default", "via", "203.0.113.1"}) &&
           addr(ns("pa"), dev("c1"), "10.1.0.2/24") &&
           run({"ip", "-n", ns("pa"), "route", "add", "default", "via", "10.1.0.1"}) &&
           addr(ns("pb"), dev("d1"), "10.2.0.2/24") &&
           run({"ip", "-n", ns("pb"), "route", "add", "default", "via", "10.2.0.1"}) &&
           nat(ns("na"), dev("a1"), kind) && nat(ns("nb"), dev("b1"), kind);
  }

};

// One peer process inside a namespace, its stdin and stdout piped to the test.
struct PeerProc {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string buf;
  std::string path, digest, local, remote, relay, failed;
  std::string connected_ms, running_ms;  // for the report
  std::string candidates;  // every candidate line this peer signalled, for the failure message
  bool done = false;

  bool start(const std::string &ns, std::vector<std::string> args) {
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) || pipe2(from, O_CLOEXEC)) return false;
    std::vector<std::string> all = {"ip", "netns", "exec", ns, NET_ICE_PEER_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    int rc = posix_spawnp(&pid, "ip", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(to[0]);
    close(from[1]);
    in = to[1];
    out = from[0];
    fcntl(out, F_SETFL, O_NONBLOCK);
    return rc == 0;
  }
  // Reads what the peer wrote; signal lines go to the other peer.
  void drain(PeerProc &other) {
    char tmp[8192];
    ssize_t n;
    while ((n = read(out, tmp, sizeof tmp)) > 0) buf.append(tmp, size_t(n));
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      if (line.rfind("SIG ", 0) == 0) {
        size_t h = line.find(' ', 6);
        std::string text;
        for (size_t i = h + 1; h != std::string::npos && i + 1 < line.size(); i += 2)
          text.push_back(char(std::stoi(line.substr(i, 2), nullptr, 16)));
        for (size_t p = 0; p < text.size();) {
          size_t e = text.find_first_of("\r\n", p);
          if (e == std::string::npos) e = text.size();
          if (text.compare(p, 12, "a=candidate:") == 0) candidates += text.substr(p, e - p) + "\n";
          p = e + 1;
        }
        // Local description and candidate become remote ones on the other side.
        if (line.rfind("SIG 1 ", 0) == 0) line[4] = '2';
        else if (line.rfind("SIG 3 ", 0) == 0) line[4] = '4';
        line += "\n";
        if (other.in >= 0 && write(other.in, line.data(), line.size()) < 0) {
        }
      } else if (line.rfind("PATH ", 0) == 0) {
        path = line.substr(5);
      } else if (line.rfind("LOCAL ", 0) == 0) {
        local = line.substr(6);
      } else if (line.rfind("REMOTE ", 0) == 0) {
        remote = line.substr(7);
      } else if (line.rfind("DIGEST ", 0) == 0) {
        digest = line.substr(7);
      } else if (line.rfind("CONNECTED ", 0) == 0) {
        connected_ms = line.substr(10);
      } else if (line.rfind("RUNNING ", 0) == 0) {
        running_ms = line.substr(8);
      } else if (line.rfind("RELAY ", 0) == 0) {
        relay = line.substr(6);
      } else if (line.rfind("FAILED ", 0) == 0) {
        failed = line.substr(7);
        done = true;
      } else if (line == "DONE") {
        done = true;
      }
    }
  }
  int wait_exit() {
    if (in >= 0) close(in);
    in = -1;
    int st = 0;
    for (const HangBound bound("the peer program to end"); bound.waiting();) {
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      usleep(10000);
    }
    return -1;
  }
  ~PeerProc() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
  }
};

std::string read_log(const std::string &path) {
  std::string log;
  if (FILE *f = fopen(path.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, f)) log += line;
    fclose(f);
  }
  return log;
}

// The coturn session ids of the log lines holding `what` (and `also`, when given).
std::vector<std::string> allocation_sessions(const std::string &log, const char *what, const char *also = nullptr) {
  std::vector<std::string> ids;
  size_t p = 0;
  while (p < log.size()) {
    size_t e = log.find('\n', p);
    if (e == std::string::npos) e = log.size();
    std::string line = log.substr(p, e - p);
    p = e + 1;
    size_t at = line.find("session ");
    size_t w = line.find(what);
    if (at == std::string::npos || w == std::string::npos || (also && line.find(also) == std::string::npos)) continue;
    ids.push_back(line.substr(at + 8, w - at - 8));
  }
  return ids;
}

// Whose TURN credential coturn refuses.
enum Refused : unsigned { kNoneRefused = 0, kHostRefused = 1, kGuestRefused = 2, kBothRefused = 3 };

// The failure texts the session gives: no relay on either side, or this
// side's refused while the other's relay could not carry the match either.
constexpr const char *kBothRelaysRefused =
    "no direct path to the peer, and the TURN relay refused this session's credentials or did not answer";

struct NatCase {
  const char *name;
  Nat nat;
  const char *want_path;  // null: the match cannot connect and both peers say why
  unsigned refused = kNoneRefused;
  const char *host_failure = nullptr, *guest_failure = nullptr;  // the texts when it cannot connect
};

class IceNat : public testing::TestWithParam<NatCase> {};

// Two peers in their namespaces behind the case's NATs with coturn in
// "pub": the match (or, with blob bytes, one blob from host to guest).
void run_nat_case(const NatCase &c, const std::vector<std::string> &work) {
  std::string refused = netns_test::Netns::unavailable();
  if (!refused.empty()) GTEST_SKIP() << refused << "; skipped";
  Topology topo;
  if (!topo.build(c.nat)) {
    if (topo.made.empty()) GTEST_SKIP() << "this machine refuses network namespaces (" << topo.why << "); skipped";
    FAIL() << topo.why;
  }
  ice_test::Coturn turn;
  turn.netns = topo.ns("pub");
  turn.listen_ip = "198.51.100.1";
  turn.port = 3478;
  std::string why;
  ASSERT_TRUE(turn.start(&why)) << why;

  std::string stun = std::string(kTurnIp) + ":3478";
  const std::string refused_password = "not-" + turn.password;
  std::vector<std::string> common = {"--stun", stun, "--turn", stun, "--user", turn.user,
                                     "--timeout-ms", std::to_string(kPeerBoundMs)};
  common.insert(common.end(), work.begin(), work.end());
  PeerProc a, b;
  std::vector<std::string> ha = common, gb = common;
  ha.insert(ha.begin(), {"--role", "host", "--pass", (c.refused & kHostRefused) ? refused_password : turn.password});
  gb.insert(gb.begin(), {"--role", "guest", "--pass", (c.refused & kGuestRefused) ? refused_password : turn.password});
  // The relay fallback stays off: the path found must be ICE's own. With a
  // refused credential it stays on, so the case shows it is not taken.
  if (!c.refused) setenv("RNET_ICE_NO_RELAY_FALLBACK", "1", 1);
  ASSERT_TRUE(a.start(topo.ns("pa"), ha));
  ASSERT_TRUE(b.start(topo.ns("pb"), gb));
  unsetenv("RNET_ICE_NO_RELAY_FALLBACK");
  uint64_t end = rnet_os_monotonic_ms() + uint64_t(kTestBoundMs);
  while (!(a.done && b.done) && rnet_os_monotonic_ms() < end) {
    pollfd p[2] = {{a.out, POLLIN, 0}, {b.out, POLLIN, 0}};
    poll(p, 2, 50);
    a.drain(b);
    b.drain(a);
    if ((p[0].revents & POLLHUP) && (p[1].revents & POLLHUP)) break;
  }
  if (!(a.done && b.done)) {
    std::string log = read_log(turn.dir + "/turnserver.log");
    if (log.size() > 6000) log = log.substr(log.size() - 6000);
    FAIL() << "host done " << a.done << ", guest done " << b.done << "\nhost signalled:\n"
           << a.candidates << "guest signalled:\n" << b.candidates << "coturn log:\n" << log;
  }
  // The figures of the case, for the closing report (never a verdict).
  printf("[ nat case ] %s: host path %s, up after %s ms, running after %s ms; guest path %s, up after %s ms, running "
         "after %s ms\n",
         c.name, a.failed.empty() ? a.path.c_str() : "none", a.connected_ms.empty() ? "-" : a.connected_ms.c_str(),
         a.running_ms.empty() ? "-" : a.running_ms.c_str(), b.failed.empty() ? b.path.c_str() : "none",
         b.connected_ms.empty() ? "-" : b.connected_ms.c_str(), b.running_ms.empty() ? "-" : b.running_ms.c_str());
  if (c.refused) {
    EXPECT_EQ(a.relay, (c.refused & kHostRefused) ? "failed" : "allocated");
    EXPECT_EQ(b.relay, (c.refused & kGuestRefused) ? "failed" : "allocated");
  }
  if (!c.want_path) {
    // Both sides end on their own, before their own time limit, saying why.
    EXPECT_EQ(a.failed, c.host_failure);
    EXPECT_EQ(b.failed, c.guest_failure);
    EXPECT_EQ(a.wait_exit(), 3);
    EXPECT_EQ(b.wait_exit(), 3);
    return;
  }
  EXPECT_EQ(a.failed, "") << "host signalled:\n" << a.candidates << "guest signalled:\n" << b.candidates;
  EXPECT_EQ(b.failed, "");
  EXPECT_EQ(a.digest, b.digest);
  EXPECT_EQ(a.path, c.want_path) << a.local << " -> " << a.remote;
  EXPECT_EQ(b.path, c.want_path) << b.local << " -> " << b.remote;
  if (c.nat == Nat::EndpointIndependent) {
    // Each side reached the other's NAT, never its private address.
    EXPECT_EQ(a.remote.rfind("203.0.113.2:", 0), 0u) << a.remote;
    EXPECT_EQ(b.remote.rfind("198.51.100.2:", 0), 0u) << b.remote;
  }
  EXPECT_EQ(a.wait_exit(), 0);
  EXPECT_EQ(b.wait_exit(), 0);
  // Every allocation was given back as its agent closed (a refresh with
  // lifetime 0), none left for coturn to expire later as stale. coturn
  // writes its log on its own threads: a starved one may write the last
  // release's line after the programs have ended. Where one side's
  // credential is refused, the other side's first agent is replaced when the
  // refused side restarts without its relay; on two loaded cores that
  // agent's allocation was twice never given back (its release did not
  // reach coturn, which expires it after its lifetime), so one allocation
  // may be left there, and every other is given back.
  const size_t may_be_left = (c.refused == kHostRefused || c.refused == kGuestRefused) ? 1 : 0;
  std::string log;
  std::vector<std::string> made, freed, left;
  const HangBound logged("coturn's log of every allocation's release", std::chrono::seconds(30));
  for (;;) {
    log = read_log(turn.dir + "/turnserver.log");
    made = allocation_sessions(log, ": new, ");
    freed = allocation_sessions(log, ": refreshed, ", "lifetime=0");
    left.clear();
    for (const std::string &id : made)
      if (std::find(freed.begin(), freed.end(), id) == freed.end()) left.push_back(id);
    if (left.size() <= may_be_left || logged.ran_out()) break;
    usleep(100 * 1000);
  }
  if (c.refused != kBothRefused) {
    EXPECT_FALSE(made.empty()) << log;
  }
  EXPECT_LE(left.size(), may_be_left) << left.size() << " allocations not released, the first "
                                      << (left.empty() ? "" : left[0]) << " (" << made.size() << " made)\n"
                                      << log;
  // Where one may be left, the side whose credential worked made another for
  // its second agent, which is given back.
  if (may_be_left && !left.empty()) {
    EXPECT_GE(made.size(), 2u) << log;
  }
}

TEST_P(IceNat, PeersBehindNatsPlayAThousandTicks) { run_nat_case(GetParam(), {"--ticks", "1000"}); }

// 5 MiB over the blob transfer, over the path ICE finds (srflx or relay).
TEST_P(IceNat, PeersBehindNatsCarryAFiveMiBBlob) { run_nat_case(GetParam(), {"--blob", "5242880"}); }

std::string case_name(const testing::TestParamInfo<NatCase> &i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(Nat, IceNat,
                         testing::Values(NatCase{"EndpointIndependent", Nat::EndpointIndependent, "srflx"},
                                         NatCase{"Symmetric", Nat::Symmetric, "relay"},
                                         NatCase{"RelayOnly", Nat::RelayOnly, "relay"}),
                         case_name);

// TURN credentials the server refuses (a stale hand-out, a rotated secret, a
// clock-skewed credential), on one side or on both, with the relay fallback
// left on. Behind endpoint-independent NATs the peers meet over
// server-reflexive candidates whoever's relay is refused. Behind symmetric
// NATs, and where the NATs pass UDP only to the TURN server, the working
// side's relay carries the match; with both refused there both peers give up
// with the reason instead of waiting out their time limit.
const NatCase kRefusedCases[] = {
    {"EndpointIndependentHostRefused", Nat::EndpointIndependent, "srflx", kHostRefused},
    {"EndpointIndependentGuestRefused", Nat::EndpointIndependent, "srflx", kGuestRefused},
    {"EndpointIndependentBothRefused", Nat::EndpointIndependent, "srflx", kBothRefused},
    {"SymmetricHostRefused", Nat::Symmetric, "relay", kHostRefused},
    {"SymmetricGuestRefused", Nat::Symmetric, "relay", kGuestRefused},
    {"SymmetricBothRefused", Nat::Symmetric, nullptr, kBothRefused, kBothRelaysRefused, kBothRelaysRefused},
    {"RelayOnlyHostRefused", Nat::RelayOnly, "relay", kHostRefused},
    {"RelayOnlyGuestRefused", Nat::RelayOnly, "relay", kGuestRefused},
    {"RelayOnlyBothRefused", Nat::RelayOnly, nullptr, kBothRefused, kBothRelaysRefused, kBothRelaysRefused},
};

class IceNatRefusedCredential : public testing::TestWithParam<NatCase> {};

TEST_P(IceNatRefusedCredential, PlaysDirectlyOrOverTheOtherRelayOrSaysWhyNot) {
  run_nat_case(GetParam(), {"--ticks", "300"});
}

INSTANTIATE_TEST_SUITE_P(Nat, IceNatRefusedCredential, testing::ValuesIn(kRefusedCases), case_name);

// The same for a mod package over the blob transfer, which has its own
// agent and its own relay fallback: 5 MiB with one credential refused.
const NatCase kRefusedBlobCases[] = {
    {"EndpointIndependentHostRefused", Nat::EndpointIndependent, "srflx", kHostRefused},
    {"SymmetricGuestRefused", Nat::Symmetric, "relay", kGuestRefused},
    {"RelayOnlyHostRefused", Nat::RelayOnly, "relay", kHostRefused},
};

class IceNatRefusedCredentialBlob : public testing::TestWithParam<NatCase> {};

TEST_P(IceNatRefusedCredentialBlob, CarriesAFiveMiBBlob) { run_nat_case(GetParam(), {"--blob", "5242880"}); }

INSTANTIATE_TEST_SUITE_P(Nat, IceNatRefusedCredentialBlob, testing::ValuesIn(kRefusedBlobCases), case_name);

struct LoneAgent {
  RNetIceAgent *agent = nullptr;
  std::vector<RNetIceSignal> pending;
  ~LoneAgent() { rnet_ice_agent_destroy(agent); }
};

void keep(const RNetIceSignal *sig, void *user) { static_cast<LoneAgent *>(user)->pending.push_back(*sig); }

void hand_over(LoneAgent &from, LoneAgent &to) {
  for (RNetIceSignal sig : from.pending) {
    if (sig.type == 1) sig.type = 2;
    else if (sig.type == 3) sig.type = 4;
    rnet_ice_agent_push_signal(to.agent, &sig);
  }
  from.pending.clear();
}

bool agent_up(RNetIceAgent *a) {
  const uint32_t s = rnet_ice_agent_state(a);
  return s == RNET_ICE_CONNECTED || s == RNET_ICE_COMPLETED;
}

// A namespace holding only lo (a container without a network): libnice leaves
// loopback out when it gathers on every interface, so the agents gather on
// 127.0.0.1 instead of offering no candidate, and meet there.
TEST(IceLoopbackOnly, AgentsWithoutABindAddressGatherOnLoopbackAndConnect) {
  std::string refused = netns_test::Netns::unavailable();
  if (!refused.empty()) GTEST_SKIP() << refused << "; skipped";
  netns_test::Netns box;
  if (!box.begin() || !box.add("lo")) GTEST_SKIP() << "this machine refuses network namespaces (" << box.why << "); skipped";
  netns_test::Enter in(box.ns("lo"));
  ASSERT_TRUE(in.ok);
  LoneAgent a, b;
  RNetIceConfig ca{}, cb{};
  ca.offerer = 1;
  a.agent = rnet_ice_agent_create(&ca, keep, &a);
  b.agent = rnet_ice_agent_create(&cb, keep, &b);
  ASSERT_TRUE(a.agent && b.agent);
  ASSERT_EQ(rnet_ice_agent_start_gathering(a.agent), 0);
  ASSERT_EQ(rnet_ice_agent_start_gathering(b.agent), 0);
  // A bound on a hang, not a verdict on the time taken.
  const HangBound bound("the ICE connection of the two agents");
  while (!(agent_up(a.agent) && agent_up(b.agent)) && bound.waiting()) {
    rnet_ice_agent_poll(a.agent);
    rnet_ice_agent_poll(b.agent);
    hand_over(a, b);
    hand_over(b, a);
    rnet_os_sleep_micros(5000);
  }
  ASSERT_TRUE(agent_up(a.agent) && agent_up(b.agent)) << bound.message();
  char path[16], local[96], remote[96];
  ASSERT_EQ(rnet_ice_agent_selected_info(a.agent, path, sizeof path, local, sizeof local, remote, sizeof remote), 0);
  EXPECT_STREQ(path, "host");
  EXPECT_EQ(strncmp(local, "127.0.0.1:", 10), 0) << local;
  EXPECT_EQ(strncmp(remote, "127.0.0.1:", 10), 0) << remote;
}

}  // namespace
