// A coturn STUN/TURN server started by a test with its own configuration and
// credentials (as the lobby would hand them), on a free port; stopped (and
// its files removed) when the record goes. Optionally run inside a network
// namespace through "ip netns exec".
#pragma once
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/transport/local_interfaces.h"
#include "net/transport/os_layer.h"

extern char **environ;

namespace ice_test {

inline bool have_program(const char *path) { return access(path, X_OK) == 0; }

// Runs argv (no shell) and waits; the exit status, or -1 when it could not start.
inline int run_argv(const std::vector<std::string> &args, bool quiet = true) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 1, 0);
  }
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Coturn {
  // The wait for the listener is a hang bound only: ten minutes of 10 ms polls.
  static constexpr int kListenPollMicros = 10000;
  static constexpr int kListenBoundPolls = 60000;

  std::string dir;
  std::string listen_ip = "127.0.0.1";
  std::string netns;  // empty: this namespace
  uint16_t port = 0;
  std::string user = "tindral-test";
  std::string password;
  std::string realm = "tindral.test";
  pid_t pid = -1;

  // Starts the server; false (with the reason in why) when it did not come up.
  bool start(std::string *why) {
    if (!have_program("/usr/bin/turnserver")) {
      *why = "turnserver is not installed";
      return false;
    }
    char tmpl[] = "/tmp/tindral-coturn-XXXXXX";
    if (!mkdtemp(tmpl)) {
      *why = "no temporary folder";
      return false;
    }
    dir = tmpl;
    uint8_t rnd[8];
    rnet_os_random_bytes(rnd, sizeof rnd);
    char pw[32];
    snprintf(pw, sizeof pw, "pw%02x%02x%02x%02x%02x%02x", rnd[0], rnd[1], rnd[2], rnd[3], rnd[4], rnd[5]);
    password = pw;
    if (!port) port = uint16_t(rnet_udp_find_free_port(20000 + int(getpid() % 20000), 200));
    unsigned relay_lo = 40000 + (unsigned(getpid()) % 200) * 100;
    std::string conf = dir + "/turnserver.conf";
    FILE *f = fopen(conf.c_str(), "w");
    if (!f) {
      *why = "cannot write the configuration";
      return false;
    }
    fprintf(f,
            "listening-ip=%s\nrelay-ip=%s\nlistening-port=%u\nmin-port=%u\nmax-port=%u\n"
            "lt-cred-mech\nuser=%s:%s\nrealm=%s\nfingerprint\nno-tcp\nno-tls\nno-dtls\nno-tcp-relay\nno-cli\n"
            "allow-loopback-peers\nno-multicast-peers\nno-software-attribute\nverbose\n"
            "userdb=%s/turndb\npidfile=%s/turnserver.pid\nlog-file=%s/turnserver.log\nsimple-log\nno-stdout-log\n",
            listen_ip.c_str(), listen_ip.c_str(), port, relay_lo, relay_lo + 99, user.c_str(), password.c_str(),
            realm.c_str(), dir.c_str(), dir.c_str(), dir.c_str());
    fclose(f);
    std::vector<std::string> args;
    if (!netns.empty()) args = {"ip", "netns", "exec", netns};
    args.push_back("/usr/bin/turnserver");
    args.push_back("-c");
    args.push_back(conf);
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 1, 0);
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid = -1;
      *why = "turnserver did not start";
      return false;
    }
    return wait_until_listening(why);
  }

  // Its log names the UDP listener once the socket is bound; a request sent
  // before that is refused, and on a busy machine that can take a while. The
  // log works inside a namespace this process cannot reach.
  bool wait_until_listening(std::string *why) {
    const std::string line = "UDP listener opened on: " + listen_ip + ":" + std::to_string(port);
    for (int i = 0; i < kListenBoundPolls; i++) {
      if (read_log().find(line) != std::string::npos) return true;
      int st;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        std::string log = read_log();
        if (log.size() > 2000) log = log.substr(log.size() - 2000);
        *why = "turnserver ended before it listened on " + listen_ip + ":" + std::to_string(port) +
               "; its log ends:\n" + log;
        return false;
      }
      usleep(kListenPollMicros);
    }
    *why = "turnserver did not listen on " + listen_ip + ":" + std::to_string(port);
    return false;
  }

  std::string read_log() const {
    std::string text;
    if (FILE *f = fopen((dir + "/turnserver.log").c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      fclose(f);
    }
    return text;
  }

  ~Coturn() { stop(); }

  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      for (int i = 0; i < 200; i++) {
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) {
          pid = -1;
          break;
        }
        usleep(10000);
      }
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
      }
    }
    if (!dir.empty()) {
      run_argv({"rm", "-rf", dir});
      dir.clear();
    }
  }
};

}  // namespace ice_test
