// Network namespaces and veth links for the tests that need real routers and
// NATs: names carry this process's id so parallel runs never meet, everything
// made is removed when the record goes (also after a failed assertion), and a
// scope switches the calling thread into a namespace so the sockets it makes
// live there. Needs root; the tests skip with a message otherwise.
#pragma once
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "coturn_server.h"

namespace netns_test {

using ice_test::run_argv;

struct Netns {
  std::string tag;
  std::vector<std::string> made;
  std::string why;
  std::string dir;

  // The reason namespaces cannot be used here, or empty.
  static std::string unavailable() {
    if (geteuid() != 0) return "network namespaces need root";
    if (run_argv({"ip", "netns", "list"}) != 0) return "ip netns is not available here";
    return "";
  }

  std::string ns(const char *role) const { return "tnd" + tag + role; }
  std::string dev(const char *name) const { return "t" + tag + name; }

  bool run(std::vector<std::string> args) {
    if (run_argv(args) != 0) {
      why = "failed:";
      for (auto &a : args) why += " " + a;
      return false;
    }
    return true;
  }
  bool in(const std::string &n, std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "netns", "exec", n});
    return run(args);
  }
  // Removes namespaces an earlier run left behind when it was killed (their
  // process is gone); a running test's own namespaces are never touched.
  static void sweep_stale() {
    DIR *d = opendir("/run/netns");
    if (!d) return;
    std::vector<std::string> stale;
    while (dirent *e = readdir(d)) {
      const char *n = e->d_name;
      if (strncmp(n, "tnd", 3) != 0 || !isdigit(static_cast<unsigned char>(n[3]))) continue;
      long pid = strtol(n + 3, nullptr, 10);
      if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH) stale.push_back(n);
    }
    closedir(d);
    for (const auto &n : stale) run_argv({"ip", "netns", "del", n});
  }

  // Makes the per-run tag and scratch folder; false when no folder can be made.
  bool begin() {
    sweep_stale();
    tag = std::to_string(getpid());
    char tmpl[] = "/tmp/tindral-netns-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
    return true;
  }
  // A namespace with its loopback up, removed later.
  bool add(const char *role) {
    if (!run({"ip", "netns", "add", ns(role)})) return false;
    made.push_back(ns(role));
    return run({"ip", "-n", ns(role), "link", "set", "lo", "up"});
  }
  bool addr(const std::string &n, const std::string &d, const char *cidr) {
    return run({"ip", "-n", n, "addr", "add", cidr, "dev", d}) && run({"ip", "-n", n, "link", "set", d, "up"});
  }
  bool veth(const char *a, const std::string &na, const char *b, const std::string &nb) {
    return run({"ip", "link", "add", dev(a), "type", "veth", "peer", "name", dev(b)}) &&
           run({"ip", "link", "set", dev(a), "netns", na}) && run({"ip", "link", "set", dev(b), "netns", nb});
  }
  // Waits until a link reports its carrier, which the kernel raises a while
  // after both ends of a veth are up; until then the link is left out of the
  // machine's own address list (a room would be announced on loopback).
  bool running(const std::string &n, const std::string &d);
  bool route_default(const std::string &n, const char *via) {
    return run({"ip", "-n", n, "route", "add", "default", "via", via});
  }
  // Writes text into the scratch folder; the file's path, empty on failure.
  std::string write_file(const std::string &name, const std::string &text) {
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return "";
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return path;
  }

  ~Netns() {
    // Deleting a namespace removes its veth ends (and so their peers).
    for (auto it = made.rbegin(); it != made.rend(); ++it) run_argv({"ip", "netns", "del", *it});
    if (!dir.empty()) run_argv({"rm", "-rf", dir});
  }
};

// Moves the calling thread into a namespace until the scope ends. Sockets made
// meanwhile stay in that namespace after it. Used from the main thread only, so
// that /proc/self/net (the route table) follows as well.
struct Enter {
  int home = -1;
  bool ok = false;
  explicit Enter(const std::string &name) {
    home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ok = home >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) close(fd);
  }
  ~Enter() {
    if (home >= 0) {
      if (ok && setns(home, CLONE_NEWNET) != 0) abort();  // never run on in the wrong namespace
      close(home);
    }
  }
  Enter(const Enter &) = delete;
  Enter &operator=(const Enter &) = delete;
};

inline bool Netns::running(const std::string &n, const std::string &d) {
  constexpr int kCarrierWaitMs = 10000;  // the kernel's link events come within a second
  constexpr int kPollMs = 5;
  Enter in(n);
  int fd = in.ok ? socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
  bool up = false;
  for (int waited = 0; fd >= 0 && !up && waited <= kCarrierWaitMs; waited += kPollMs) {
    ifreq r{};
    snprintf(r.ifr_name, sizeof r.ifr_name, "%s", d.c_str());
    if (ioctl(fd, SIOCGIFFLAGS, &r) != 0) break;
    up = (r.ifr_flags & IFF_RUNNING) != 0;
    if (!up) {
      timespec pause{0, kPollMs * 1000000L};
      nanosleep(&pause, nullptr);
    }
  }
  if (fd >= 0) close(fd);
  if (!up) why = "the link " + d + " in " + n + " never reported its carrier";
  return up;
}

}  // namespace netns_test
