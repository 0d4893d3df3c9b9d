// Two network namespaces joined by a delaying wire: a vde switch on a tap in
// each ("a" holds 10.77.0.1, "b" 10.77.0.2), and vde's wirefilter plugged
// between the two switches, adding the same delay each way. Loss comes from
// nftables in each namespace (every incoming UDP datagram dropped with the
// given chance). Everything started or made is stopped and removed when the
// record goes. Needs root and vde2's vde_switch and wirefilter.
#pragma once
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "netns_support.h"
#include "tests/support/hang_bound.h"

namespace netns_test {

struct VdeLink : Netns {
  std::vector<pid_t> daemons;

  // The reason the link cannot be built here, or empty.
  static std::string missing() {
    std::string why = unavailable();
    if (!why.empty()) return why;
    if (!ice_test::have_program("/usr/bin/vde_switch") || !ice_test::have_program("/usr/bin/wirefilter"))
      return "vde2 (vde_switch, wirefilter) is not installed";
    return "";
  }

  // The pid a daemon wrote, or -1 (a loaded machine may start it slowly).
  static pid_t read_pid(const std::string &file) {
    for (const HangBound bound("a pid in " + file); bound.waiting();) {
      if (FILE *f = fopen(file.c_str(), "r")) {
        long pid = -1;
        int got = fscanf(f, "%ld", &pid);
        fclose(f);
        if (got == 1 && pid > 0) return pid_t(pid);
      }
      usleep(10000);
    }
    return -1;
  }

  bool daemon(const std::vector<std::string> &args, const std::string &pidfile) {
    if (!run(args)) return false;
    pid_t pid = read_pid(pidfile);
    if (pid <= 0) {
      why = "no pid in " + pidfile;
      return false;
    }
    daemons.push_back(pid);
    return true;
  }

  bool side(const char *role, const char *cidr) {
    std::string sock = dir + "/sw" + role, tap = dev(role);
    return add(role) &&
           daemon({"ip", "netns", "exec", ns(role), "vde_switch", "-s", sock, "-t", tap, "-d", "-p",
                   dir + "/sw" + role + ".pid"},
                  dir + "/sw" + role + ".pid") &&
           addr(ns(role), tap, cidr);
  }

  // Drops each incoming UDP datagram in namespace role with loss_pct in 100.
  bool loss(const char *role, int loss_pct) {
    if (loss_pct <= 0) return true;
    std::string file = write_file(std::string("loss-") + role + ".nft",
                                  "table inet loss {\n  chain in {\n    type filter hook input priority 0; policy accept;\n"
                                  "    meta l4proto udp numgen random mod 100 < " +
                                      std::to_string(loss_pct) + " drop\n  }\n}\n");
    return !file.empty() && in(ns(role), {"nft", "-f", file});
  }

  // delay_ms each way; loss_pct on what each side receives.
  bool build(int delay_ms, int loss_pct) { return build(delay_ms, delay_ms, loss_pct); }

  // a_to_b_ms on the way from "a" to "b" and b_to_a_ms back (wirefilter's
  // left-to-right and right-to-left); loss_pct on what each side receives.
  bool build(int a_to_b_ms, int b_to_a_ms, int loss_pct) {
    if (!begin() || !side("a", "10.77.0.1/24") || !side("b", "10.77.0.2/24")) return false;
    std::string pidfile = dir + "/wire.pid";
    return daemon({"wirefilter", "-v", dir + "/swa:" + dir + "/swb", "-d", "LR" + std::to_string(a_to_b_ms), "-d",
                   "RL" + std::to_string(b_to_a_ms), "--daemon", "--pidfile", pidfile},
                  pidfile) &&
           loss("a", loss_pct) && loss("b", loss_pct);
  }

  ~VdeLink() {
    for (pid_t pid : daemons) kill(pid, SIGTERM);
    usleep(50000);
    for (pid_t pid : daemons) kill(pid, SIGKILL);
  }
};

}  // namespace netns_test
