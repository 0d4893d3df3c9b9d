// The match: the start's checks and codes (before any socket where the
// checks come first), the transport roads, staging, publishing, and
// shut-down restoring the guest's save root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "netplay/netplay_lobby_seam.h"
#include "netplay/netplay_session.h"
#include "runtime/base/env_switch.h"
#include "runtime/console/joypad.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/save_slots.h"
#include "net/transport/wire_protocol.h"
#include "runtime/cart/cart.h"
#include "runtime/console/snes.h"
#include "tests/netplay/netplay_pair.h"
#include "tests/runtime/frame/frame_fixture.h"
#include "tests/support/rom_builder.h"

namespace {

SnesNetplayConfig Enabled() {
  SnesNetplayConfig c;
  snes_netplay_config_defaults(&c);
  c.enabled = 1;
  c.rollback = 0;
  std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
  return c;
}

// A lobby that is connected and inside a room, with no TURN credentials.
int Yes() { return 1; }
int NoCredentials(SnesNetplayTurnCredentials *out) {
  std::memset(out, 0, sizeof *out);
  return 0;
}
SnesNetplayLobbyOps InRoomLobby() {
  SnesNetplayLobbyOps ops{};
  ops.connected = Yes;
  ops.in_room = Yes;
  ops.turn_credentials = NoCredentials;
  return ops;
}

class NetplayStart : public NetplayPairTest {};

TEST_F(NetplayStart, RefusalsReturnTheirCodesWithoutASession) {
  struct Case {
    const char *what;
    void (*edit)(SnesNetplayConfig *);
    int code;
  } cases[] = {
      {"disabled", [](SnesNetplayConfig *c) { c->enabled = 0; }, -1},
      {"spectator relay slot 0", [](SnesNetplayConfig *c) { c->spectator = 1, c->spectator_wire_slot = 0; }, -1},
      {"spectator relay slot 256", [](SnesNetplayConfig *c) { c->spectator = 1, c->spectator_wire_slot = 256; }, -1},
      {"spectator relay slot below the seats", [](SnesNetplayConfig *c) { c->spectator = 1, c->spectator_wire_slot = 1; },
       -1},
      {"twelve seats without a multitap", [](SnesNetplayConfig *c) { c->slots = 12; }, -1},
      {"ICE without a lobby", [](SnesNetplayConfig *c) { c->transport = 1; }, -4},
      {"a bind that is no address", [](SnesNetplayConfig *c) { std::snprintf(c->bind, 64, "300.1.2.3:1"); }, -3},
  };
  EXPECT_EQ(snes_netplay_start(nullptr), -1);
  for (const Case &k : cases) {
    SnesNetplayConfig c = Enabled();
    k.edit(&c);
    EXPECT_EQ(snes_netplay_start(&c), k.code) << k.what;
    EXPECT_EQ(g_np.session, nullptr) << k.what;
    EXPECT_EQ(snes_netplay_is_active(), 0) << k.what;
  }
}

TEST_F(NetplayStart, SeatCountsAndTheMultitap) {
  SnesNetplayConfig c = Enabled();
  c.slots = 1;
  ASSERT_EQ(snes_netplay_start(&c), 0);
  EXPECT_EQ(snes_netplay_slot_count(), 2);
  EXPECT_STREQ(snes_netplay_transport_name(), "lan");
  snes_netplay_shutdown();

  joypad_set_multitap(0, true);
  joypad_set_multitap(1, true);
  c.slots = 12;
  ASSERT_EQ(snes_netplay_start(&c), 0);
  EXPECT_EQ(snes_netplay_slot_count(), 8);
  snes_netplay_shutdown();
  joypad_set_multitap(1, false);
  c.slots = 6;
  EXPECT_EQ(snes_netplay_start(&c), -1);  // one multitap reaches five
  joypad_set_multitap(0, false);
}

// The player's multitap switch counts before the first frame: a match of
// eight seats starts with SNES_MULTITAP=both (a multitap on each port: 4 + 4
// players), of five with port2 (1 + 4), and six seats need both.
TEST_F(NetplayStart, TheMultitapSwitchCountsBeforeTheFirstFrame) {
  struct Case {
    const char *value;
    int seats, rc;
  } const cases[] = {{"both", 8, 0}, {"port2", 5, 0}, {"port2", 6, -1}, {"off", 3, -1}};
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.value) + " " + std::to_string(k.seats));
    joypad_set_multitap(0, false);
    joypad_set_multitap(1, false);
    rtl_frame_loop_reset_switches_for_tests();
    env_switch_reset();
    setenv("SNES_MULTITAP", k.value, 1);
    SnesNetplayConfig c = Enabled();
    c.slots = k.seats;
    EXPECT_EQ(snes_netplay_start(&c), k.rc);
    if (k.rc == 0) {
      EXPECT_EQ(snes_netplay_slot_count(), k.seats);
    }
    snes_netplay_shutdown();
  }
  unsetenv("SNES_MULTITAP");
  joypad_set_multitap(0, false);
  joypad_set_multitap(1, false);
}

// Host authority carries seven seats at most: an eight-seat delay match
// asked for it plays in lockstep (before, it never admitted its first tick).
TEST_F(NetplayStart, EightSeatsPlayInLockstepUnderHostAuthority) {
  setenv("SNES_NET_HOST_AUTHORITY", "1", 1);
  joypad_set_multitap(0, true);
  joypad_set_multitap(1, true);
  for (const int seats : {7, 8}) {
    SCOPED_TRACE(seats);
    SnesNetplayConfig c = Enabled();
    c.slots = seats;
    c.slot = 1;
    ASSERT_EQ(snes_netplay_start(&c), 0);
    EXPECT_EQ(snes_netplay_host_authority_guest(), seats < 8 ? 1 : 0);
    snes_netplay_shutdown();
  }
  unsetenv("SNES_NET_HOST_AUTHORITY");
  joypad_set_multitap(0, false);
  joypad_set_multitap(1, false);
}

TEST_F(NetplayStart, ASpectatorOnItsRelaySlotStarts) {
  SnesNetplayConfig c = Enabled();
  c.spectator = 1;
  c.spectator_wire_slot = 2;
  c.force_input_relay = 1;
  ASSERT_EQ(snes_netplay_start(&c), 0);
  EXPECT_EQ(snes_netplay_local_slot(), 2);
  EXPECT_EQ(snes_netplay_is_spectator(), 1);
  EXPECT_STREQ(snes_netplay_transport_name(), "relay");
}

TEST_F(NetplayStart, TheIceRoadNeverFallsBackToTheDirectOne) {
  SnesNetplayLobbyOps lobby = InRoomLobby();
  snes_netplay_set_lobby_ops(&lobby);
  SnesNetplayConfig c = Enabled();
  // A spectator in an ICE room without the server's relay.
  c.spectator = 1;
  c.spectator_wire_slot = 2;
  EXPECT_EQ(snes_netplay_start(&c), -5);
  EXPECT_EQ(g_np.session, nullptr);

  // Forced TURN without any credentials, from the environment or the room.
  c = Enabled();
  setenv("SNES_NET_FORCE_TURN", "1", 1);
  EXPECT_EQ(snes_netplay_start(&c), -4);
  setenv("SNES_NET_FORCE_TURN", "0", 1);
  c.force_turn = 1;
  EXPECT_EQ(snes_netplay_start(&c), -4);
  EXPECT_EQ(g_np.session, nullptr);

  // No ICE agents in this process: the ICE start fails, and no socket is opened instead.
  c.force_turn = 0;
  unsetenv("SNES_NET_FORCE_TURN");
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_netplay_start(&c), -4);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("refusing unsafe LAN fallback"), std::string::npos) << err;
  EXPECT_EQ(g_np.session, nullptr);

  // The same lobby outside a room: the automatic choice takes the direct road.
  lobby.in_room = [] { return 0; };
  snes_netplay_set_lobby_ops(&lobby);
  ASSERT_EQ(snes_netplay_start(&c), 0);
  EXPECT_STREQ(snes_netplay_transport_name(), "lan");
}

TEST_F(NetplayStart, HostRelayWithTwoSeatsOrAPeerIsAPlainUdpSession) {
  SnesNetplayConfig c = Enabled();
  c.lan_hub = 1;
  std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:9");
  ASSERT_EQ(snes_netplay_start(&c), 0);
  EXPECT_STREQ(snes_netplay_transport_name(), "lan");
  snes_netplay_shutdown();
  joypad_set_multitap(1, true);
  c.slots = 3;
  c.peer[0] = 0;
  ASSERT_EQ(snes_netplay_start(&c), 0);  // the hub
  joypad_set_multitap(1, false);
}

TEST_F(NetplayStart, WithoutAMatchEveryQueryIsNeutral) {
  EXPECT_EQ(snes_netplay_poll_admit(), 1);
  EXPECT_EQ(snes_netplay_local_slot(), -1);
  EXPECT_EQ(snes_netplay_slot_count(), 2);
  EXPECT_EQ(snes_netplay_input_delay(), 2);
  EXPECT_EQ(snes_netplay_published_inputs(), 0u);
  EXPECT_EQ(snes_netplay_active_mask(), 0xC0000000u);
  EXPECT_STREQ(snes_netplay_transport_name(), "none");
  EXPECT_EQ(snes_netplay_connect_timed_out(100), 0);
}

TEST_F(NetplayStart, AGuestPlaysInTheNetplaySaveRootAndGetsItsOwnBack) {
  RtlSetSaveRoot("saves/mine");
  SnesNetplayConfig c = Enabled();
  c.slot = 1;
  ASSERT_EQ(snes_netplay_start(&c), 0);
  EXPECT_STREQ(RtlSaveRoot(), "saves/netplay");
  snes_netplay_shutdown();
  EXPECT_STREQ(RtlSaveRoot(), "saves/mine");
  RtlSetSaveRoot(nullptr);
}

class NetplayMatch : public NetplayPairTest {};

TEST_F(NetplayMatch, TwoSeatsPublishTheSameInputsAndStagingKeepsTheFirstPad) {
  StartMatch(0);
  StartPeer(1);
  ASSERT_TRUE(UntilRunning());
  // Staging twice for one tick keeps the first pad word.
  snes_netplay_stage_local(0x123);
  snes_netplay_stage_local(0x456);
  EXPECT_EQ(g_np.staged_input, 0x123);
  EXPECT_EQ(snes_netplay_needs_local_sample(), 0);
  peer_->pad = 0xABC;
  uint32_t ran = 0;
  for (int i = 0; i < 4000 && ran < 40; i++) {
    Step();
    snes_netplay_stage_local(uint16_t(0x100 + ran));
    if (snes_netplay_poll_admit()) {
      const uint32_t tick = snes_netplay_sim_tick();
      const uint32_t in = snes_netplay_published_inputs();
      // Seat 1 plays 0xABC from its first sampled tick on; seat 0 what was staged for the tick.
      if (tick >= 2) {
        EXPECT_EQ(in >> 12, 0xABCu) << tick;
      }
      if (tick >= 3) {
        EXPECT_EQ(in & 0xFFF, 0x100u + tick - 2) << tick;
      }
      snes_netplay_finish_frame(0, 0, 0);
      ran++;
    }
  }
  EXPECT_EQ(ran, 40u);
  EXPECT_EQ(snes_netplay_frames_finished(), 40u);
}

#ifdef TINDRAL_TWO_PADS
// The guest under test (g_np, seat 1) with a console whose cartridge has
// battery RAM; the peer is the host.
TEST_F(NetplayMatch, AGuestWithBatteryRamWaitsForTheHostsCopy) {
  FrameConsole console(test_support::ReadFileBytes(TINDRAL_TWO_PADS, 1 << 20));
  ASSERT_TRUE(console.loaded);
  Cart *cart = g_snes->cart;
  ASSERT_EQ(cart->ram_size, 2048u);
  std::memset(cart->ram, 0x11, cart->ram_size);
  StartMatch(1);
  StartPeer(0);
  ASSERT_TRUE(UntilRunning());
  peer_->advancing = false;  // the host runs no tick until it is told below
  for (int i = 0; i < 200; i++) {
    Step();
    EXPECT_EQ(snes_netplay_poll_admit(), 0);
  }
  // The host asks whether the guest holds its bytes; it does not.
  std::vector<uint8_t> host_ram(2048);
  for (size_t i = 0; i < host_ram.size(); i++) host_ram[i] = uint8_t(i * 3);
  ASSERT_EQ(rnet_session_state_probe(peer_->s, 2, 0, 2048, rnet_checksum(host_ram.data(), 2048)), 0);
  int all = -1;
  for (int i = 0; i < 200 && !rnet_session_state_probe_take_reply(peer_->s, &all); i++) {
    Step();
    EXPECT_EQ(snes_netplay_poll_admit(), 0);
  }
  EXPECT_EQ(all, 0);
  rnet_session_state_probe_finish(peer_->s);
  for (int i = 0; i < 50; i++) {
    Step();
    EXPECT_EQ(snes_netplay_poll_admit(), 0);
  }
  // The copy arrives and is applied; then ticks are admitted.
  testing::internal::CaptureStderr();
  ASSERT_EQ(rnet_session_state_begin(peer_->s, 2, 0, host_ram.data(), 2048), 0);
  peer_->advancing = true;
  int admitted = 0;
  for (int i = 0; i < 2000 && !admitted; i++) {
    Step();
    admitted = snes_netplay_poll_admit();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(admitted, 1);
  EXPECT_EQ(std::memcmp(cart->ram, host_ram.data(), 2048), 0);
  EXPECT_NE(err.find("snes_netplay: applied synced SRAM (2048 bytes)"), std::string::npos) << err;
  snes_netplay_shutdown();
  RtlSetSaveRoot(nullptr);
}

TEST_F(NetplayMatch, EqualBatteryRamIsProvenByTheChecksumAndNotSent) {
  FrameConsole console(test_support::ReadFileBytes(TINDRAL_TWO_PADS, 1 << 20));
  ASSERT_TRUE(console.loaded);
  std::memset(g_snes->cart->ram, 0x22, 2048);
  std::vector<uint8_t> same(2048, 0x22);
  StartMatch(1);
  StartPeer(0);
  ASSERT_TRUE(UntilRunning());
  testing::internal::CaptureStderr();
  ASSERT_EQ(rnet_session_state_probe(peer_->s, 2, 0, 2048, rnet_checksum(same.data(), 2048)), 0);
  int all = -1;
  for (int i = 0; i < 200 && !rnet_session_state_probe_take_reply(peer_->s, &all); i++) Step();
  EXPECT_EQ(all, 1);
  rnet_session_state_probe_finish(peer_->s);
  int admitted = 0;
  for (int i = 0; i < 2000 && !admitted; i++) {
    Step();
    admitted = snes_netplay_poll_admit();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(admitted, 1);
  EXPECT_NE(err.find("battery RAM matches the host's (2048 bytes)"), std::string::npos) << err;
  snes_netplay_shutdown();
  RtlSetSaveRoot(nullptr);
}
#endif

}  // namespace

// A host-authority guest stalled for the host's rows leaves the match only
// after three seconds of the host's packets coming with the row it needs
// never among them. While the host is silent (a cut link) only the silence
// time-out can end the match: the first packets after a cut are the resent
// rows, which arrive over a round trip or two. (The watch is read every
// frame; the three seconds count from the last time it found the host silent.)
TEST(AuthorityGuestWatch, ThreeSecondsOfPacketsWithoutTheNeededRowAndNotASilentLink) {
  constexpr int kDelay = 3;
  struct Step {
    uint64_t at_ms;
    uint32_t stall_code;  // 6: waiting for the host's row
    uint64_t silent_ms;   // since the last datagram
    uint32_t dropped;     // rows the guest could not take, in total
    int32_t lead;         // the host's rows ahead of the guest
    int lost;
  };
  struct Case {
    const char *what;
    std::vector<Step> steps;
  } cases[] = {
      {"a 6 s cut: the watch starts again when the packets return, a rows' gap filled 1 s later",
       {{0, 6, 0, 0, 17, 0},
        {1000, 6, 1000, 0, 17, 0},
        {6000, 6, 6000, 0, 17, 0},
        {6020, 6, 0, 0, 17, 0},
        {7000, 6, 0, 0, 17, 0},
        {8990, 6, 10, 0, 17, 0},
        {9100, 0, 10, 0, 17, 0}}},
      {"the same gap never filled: lost three seconds after the packets' return",
       {{0, 6, 0, 0, 17, 0}, {6000, 6, 6000, 0, 17, 0}, {6020, 6, 0, 0, 17, 0}, {8990, 6, 10, 0, 17, 0},
        {9010, 6, 10, 0, 17, 1}}},
      {"packets all along, rows dropped: lost at three seconds",
       {{0, 6, 0, 5, 2, 0}, {2999, 6, 16, 9, 2, 0}, {3000, 6, 16, 9, 2, 1}}},
      {"packets all along, the host within the delay and four: a slow host, not a lost one",
       {{0, 6, 0, 5, 7, 0}, {3000, 6, 16, 5, 7, 0}, {9000, 6, 16, 5, 7, 0}}},
      {"a stall that ends starts the count again",
       {{0, 6, 0, 0, 17, 0}, {2900, 0, 16, 0, 17, 0}, {3000, 6, 16, 0, 17, 0}, {5900, 6, 16, 0, 17, 0},
        {6000, 6, 16, 0, 17, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SnesAuthLostWatch w{};
    for (const Step &s : c.steps) {
      RNetSessionStats st{};
      st.last_stall_code = s.stall_code;
      st.stall_run = s.stall_code ? 1 : 0;
      st.ms_since_rx = s.silent_ms;
      st.inputs_dropped = s.dropped;
      st.remote_lead = s.lead;
      EXPECT_EQ(snes_netplay_auth_lost_step(&w, &st, kDelay, 100000 + s.at_ms), s.lost) << "at " << s.at_ms;
    }
  }
}
