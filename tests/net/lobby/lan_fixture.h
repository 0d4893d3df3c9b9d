// Serverless-room tests: a manual clock and raw loopback sockets that play
// the other side of a Direct-IP room or stand in for a LAN host.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/transport/os_layer.h"

class LanClockTest : public testing::Test {
 protected:
  void SetUp() override {
    clock_.now_ms = 1000000;
    clock_.wall_base_ms = 0;
    rnet_os_clock_install_manual(&clock_);
  }
  void TearDown() override {
    for (auto &s : socks_) rnet_os_socket_destroy(&s);
    rnet_os_clock_reset();
  }
  // A non-blocking UDP socket on 127.0.0.1 with a port of its own.
  RNetSocket raw(uint16_t *port) {
    RNetSocket s = rnet_os_socket_create_dgram();
    RNetEndpoint ep = rnet_os_endpoint_make(0x7F000001u, 0);
    EXPECT_EQ(rnet_os_bind(s, &ep), 0);
    EXPECT_EQ(rnet_os_set_nonblocking(s), 0);
    RNetEndpoint local{};
    rnet_os_local_endpoint(s, &local);
    *port = rnet_os_endpoint_port(&local);
    socks_.push_back(s);
    return s;
  }
  // A port that was free a moment ago (the socket is closed again).
  uint16_t free_port() {
    uint16_t port = 0;
    RNetSocket s = raw(&port);
    socks_.pop_back();
    rnet_os_socket_destroy(&s);
    return port;
  }
  static std::string loop(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
  // Waits in real time for one datagram: its text, empty when none came. The
  // default only bounds a hang; a test that expects nothing passes a short wait.
  static std::string recv(RNetSocket s, RNetEndpoint *from = nullptr, int wait_ms = 30000) {
    char buf[4096];
    if (rnet_os_poll_recv(s, wait_ms) != 1) return {};
    RNetEndpoint f{};
    int n = rnet_os_recvfrom(s, buf, sizeof buf, &f, nullptr);
    if (from) *from = f;
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
  }
  static void send(RNetSocket s, const std::string &text, uint16_t port) {
    RNetEndpoint to = rnet_os_endpoint_make(0x7F000001u, port);
    ASSERT_EQ(rnet_os_sendto(s, text.data(), text.size(), &to), (int)text.size());
  }
  // Lets loopback datagrams arrive before a non-blocking pump reads them.
  static void settle(RNetSocket s) { rnet_os_poll_recv(s, 200); }

  RNetManualClock clock_{};
  std::vector<RNetSocket> socks_;
};
