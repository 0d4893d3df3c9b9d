// Starts the lobby test service (tests/support/lobby_service.py) as a child
// process on an ephemeral loopback port and stops it again; reads back what
// it recorded of the client's messages.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class LobbyServiceProcess {
 public:
  LobbyServiceProcess();
  ~LobbyServiceProcess();
  // Starts the service with these extra arguments; false when it did not
  // report its port within a few seconds.
  bool start(const std::vector<std::string> &args);
  void stop();
  int port() const { return port_; }
  const std::string &dir() const { return dir_; }
  // The recorded lines so far.
  std::vector<nlohmann::json> transcript() const;
  // The "msg" objects of the recorded lines, in order.
  std::vector<nlohmann::json> messages() const;
  // Writes a script file into the service's folder; its path.
  std::string write_file(const std::string &name, const std::string &text) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

// A self-signed certificate made with openssl into dir (cert.pem, key.pem),
// for 127.0.0.1 and localhost unless other names are given, valid for a day
// from now, or (expired) for 1 January 2020 only; false when openssl failed.
bool make_test_certificate(const std::string &dir, const std::string &names = "IP:127.0.0.1,DNS:localhost",
                           bool expired = false);
// Runs a program with an argument vector (no shell); its exit status.
int run_program(const std::vector<std::string> &argv);
