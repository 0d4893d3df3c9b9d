// A lobby client attached to one end of a socket pair, with a test clock; the
// test reads the client's frames from the other end and feeds server
// messages straight into the dispatcher.
#pragma once
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client_frames.h"
#include "net/lobby/chat_filter.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_internal.h"
#include "net/transport/os_layer.h"

class LobbyFixture : public testing::Test {
 protected:
  static uint64_t test_clock(void *user) { return *static_cast<uint64_t *>(user); }

  void SetUp() override {
    lobby::reset_for_tests();
    now_ = 1000000;
    RNetOsClock clock{&now_, test_clock, test_clock, nullptr};
    rnet_os_clock_install(&clock);
    rnet_chat_filter_reset_for_tests("darn\n");
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv_), 0);
    lobby::attach_stream_for_tests(sv_[0], true);
  }
  void TearDown() override {
    lobby::reset_for_tests();  // closes sv_[0]
    if (sv_[1] >= 0) close(sv_[1]);
    rnet_os_clock_reset();
    rnet_chat_filter_reset_for_tests(nullptr);
  }
  // A fresh connection on a new socket pair (the old one is closed, as leaving closes it).
  void reattach(bool secrets_allowed) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    lobby::attach_stream_for_tests(pair[0], secrets_allowed);
    close(sv_[1]);
    sv_[0] = pair[0];
    sv_[1] = pair[1];
    carry_.clear();
  }
  void feed(const std::string &json) { lobby::handle_server_json(json); }
  std::vector<nlohmann::json> sent() { return read_client_messages(sv_[1], carry_, 5); }
  std::vector<std::string> sent_ops() {
    std::vector<std::string> ops;
    for (auto &m : sent()) ops.push_back(m.value("op", "?"));
    return ops;
  }
  RNetLobbyClient &rec() { return lobby::client(); }
  // Welcome as p1, then drop what the client answered.
  void welcome(const char *id = "p1") {
    feed(std::string("{\"op\":\"welcome\",\"player_id\":\"") + id + "\"}");
    sent();
  }

  uint64_t now_ = 0;
  int sv_[2] = {-1, -1};
  std::string carry_;
};
