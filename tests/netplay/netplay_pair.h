// The match under test (g_np) against one in-process peer session on
// loopback, both on one manual clock: the peer plays seat 1 with a pad word
// it is told, and pumps whenever the test steps time.
#pragma once
#include <arpa/inet.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "net/transport/os_layer.h"
#include "net/transport/session.h"
#include "netplay/netplay_session.h"
#include "tests/net/transport/loopback_isolation.h"
#include "tests/netplay/netplay_env.h"

struct NetplayPeer {
  RNetSession *s = nullptr;
  uint16_t pad = 0;
  bool sending = true;    // false: the peer stops pumping (a dead link)
  bool advancing = true;  // false: the peer pumps but runs no tick (a stalled player)
  uint32_t ticks_run = 0;
  ~NetplayPeer() { rnet_session_destroy(s); }
};

inline void PeerSample(uint32_t tick, RNetInputSample *out, void *user) {
  auto *p = static_cast<NetplayPeer *>(user);
  std::memset(out, 0, sizeof *out);
  out->tick = tick;
  out->length = 4;
  out->bytes[0] = uint8_t(p->pad);
  out->bytes[1] = uint8_t(p->pad >> 8);
  out->valid = 1;
}
inline void PeerPublish(uint32_t, const RNetInputSample *, uint32_t, void *) {}

class NetplayPairTest : public NetplayEnvTest {
 protected:
  // Each test in a folder of its own: a guest's match writes under saves/.
  void SetUp() override {
    NetplayEnvTest::SetUp();
    old_cwd_ = std::filesystem::current_path();
    dir_ = std::filesystem::path(::testing::TempDir()) / ("netplay_pair_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    clock_.now_ms = 1000;
    rnet_os_clock_install_manual(&clock_);
  }
  void TearDown() override {
    snes_netplay_reset_for_tests();
    peer_.reset();
    NetplayEnvTest::TearDown();
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }

  // Starts g_np as seat `local` of two on a free loopback port, accepting the first peer.
  void StartMatch(int local = 0, int delay = 2) {
    SnesNetplayConfig c;
    snes_netplay_config_defaults(&c);
    c.enabled = 1;
    c.slot = local;
    c.rollback = 0;
    c.input_delay = delay;
    std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
    c.peer[0] = 0;
    c.session_id = session_test::test_session_id();
    ASSERT_EQ(snes_netplay_start(&c), 0);
  }

  void StartPeer(int seat = 1, int delay = 2, bool host_authority = false) {
    peer_ = std::make_unique<NetplayPeer>();
    RNetSessionConfig sc{};
    sc.seat_count = 2;
    sc.local_seat = uint8_t(seat);
    sc.input_delay = uint8_t(delay);
    sc.resend_window = 3;
    sc.session_id = session_test::test_session_id();
    sc.magic = RNET_PROTO_MAGIC;
    sc.host_authority = host_authority;
    RNetSessionCallbacks cb{};
    cb.sample_local = PeerSample;
    cb.publish = PeerPublish;
    cb.user = peer_.get();
    peer_->s = rnet_session_create(&sc, &cb);
    ASSERT_NE(peer_->s, nullptr);
    RNetEndpoint ep{};
    ASSERT_EQ(rnet_session_local_endpoint(g_np.session, &ep), 0);
    char target[64];
    std::snprintf(target, sizeof target, "127.0.0.1:%u", unsigned(ntohs(ep.port_be)));
    ASSERT_EQ(rnet_session_start_lan(peer_->s, "127.0.0.1:0", target), 0);
  }

  // One millisecond: the peer pumps and runs every tick it may, then g_np pumps.
  void Step(int ms = 1) {
    for (int i = 0; i < ms; i++) {
      session_test::settle_loopback();
      clock_.now_ms++;
      if (peer_ && peer_->sending) {
        rnet_session_pump(peer_->s);
        // A transfer the peer sent is released once every receiver has it.
        uint8_t op = 0, seat = 0;
        const uint8_t *data = nullptr;
        uint32_t size = 0;
        if (rnet_session_state_take_ready(peer_->s, &op, &seat, &data, &size)) rnet_session_state_finish(peer_->s, 0);
        // One tick a millisecond at most: a host-authority host never waits for its guests.
        if (peer_->advancing && rnet_session_is_running(peer_->s) &&
            rnet_session_try_admit(peer_->s, rnet_session_sim_tick(peer_->s)) == 1) {
          rnet_session_advance(peer_->s);
          peer_->ticks_run++;
        }
      }
      snes_netplay_pump();
    }
  }

  // Steps until the match runs (at most 5 s of the manual clock).
  bool UntilRunning() {
    for (int i = 0; i < 5000 && !snes_netplay_is_running(); i++) Step();
    return snes_netplay_is_running() != 0;
  }

  std::filesystem::path old_cwd_, dir_;
  RNetManualClock clock_{};
  std::unique_ptr<NetplayPeer> peer_;
};
