// The host loop's gates: the barrier's ways out (connect time-out, a peer
// gone, quit), the starvation latch and its release, the catch-up plan, the
// launch apply's precedence and the connection time-out texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "netplay/host_gates.h"
#include "net/transport/session_internal.h"
#include "net/transport/wire_protocol.h"
#include "netplay/netplay_lobby_seam.h"
#include "tests/netplay/netplay_pair.h"

namespace {

struct Hooks {
  int quit = 0;
  int timeouts = 0;
  uint16_t pad = 0;
  SnesBarrierHooks h{};
  explicit Hooks(uint32_t connect_ms = 0) {
    h.sample_pad = [](void *u) { return static_cast<Hooks *>(u)->pad; };
    h.poll_quit = [](void *u, int *code) { *code = static_cast<Hooks *>(u)->quit; };
    h.on_connect_timeout = [](void *u) { static_cast<Hooks *>(u)->timeouts++; };
    h.user = this;
    h.connect_timeout_ms = connect_ms;
  }
};

class Barrier : public NetplayPairTest {
 protected:
  // Runs barrier iterations (one ms each) until `frames` frames ran or the match ended.
  int Play(Hooks &hooks, int frames, int max_ms = 20000) {
    int ran = 0;
    for (int i = 0; i < max_ms && ran < frames && keep_; i++) {
      Step();
      if (snes_host_barrier_admit(0, &keep_, &hooks.h)) {
        snes_netplay_finish_frame(0, 0, 0);
        ran++;
      }
    }
    return ran;
  }
  int keep_ = 1;
};

TEST_F(Barrier, NoMatchOrNoSampleHookAdmitsNothing) {
  Hooks hooks;
  EXPECT_EQ(snes_host_barrier_admit(0, &keep_, &hooks.h), 0);
  StartMatch();
  SnesBarrierHooks none{};
  EXPECT_EQ(snes_host_barrier_admit(0, &keep_, &none), 0);
  EXPECT_EQ(snes_host_barrier_admit(0, &keep_, nullptr), 0);
  EXPECT_EQ(keep_, 1);
}

TEST_F(Barrier, ASessionThatNeverRunsEndsWithConnectTimeoutAfterTheHook) {
  StartMatch();
  Hooks hooks(500);
  testing::internal::CaptureStderr();
  int ms = 0;
  while (keep_ && ms < 2000) {
    EXPECT_EQ(snes_host_barrier_admit(1, &keep_, &hooks.h), 0);
    Step();
    ms++;
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(keep_, 0);
  EXPECT_GE(ms, 500);
  EXPECT_LE(ms, 502);
  EXPECT_EQ(hooks.timeouts, 1);
  EXPECT_STREQ(snes_host_barrier_last_exit(), "connect_timeout");
  EXPECT_EQ(snes_netplay_is_active(), 0);
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 1);
  EXPECT_NE(err.find("snes_netplay: waiting for peer transport=lan timeout=500ms"), std::string::npos) << err;
  EXPECT_NE(err.find("ended (connect_timeout)"), std::string::npos) << err;
}

TEST_F(Barrier, APeerThatSaysGoodbyeEndsTheMatch) {
  StartMatch();
  StartPeer();
  Hooks hooks(30000);
  ASSERT_EQ(Play(hooks, 70), 70);
  rnet_session_send_bye(peer_->s);
  for (int i = 0; i < 100 && keep_; i++) {
    Step();
    snes_host_barrier_admit(0, &keep_, &hooks.h);
  }
  EXPECT_EQ(keep_, 0);
  EXPECT_STREQ(snes_host_barrier_last_exit(), "peer_disconnect");
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 0);  // not from the lobby
}

// The peers' hashes of one tick's inputs differ: no tick can be admitted
// again and the peer keeps sending, so waiting would stall the match for
// good. The match ends at once with the reason, which a lobby match leaves
// for the room to say.
TEST_F(Barrier, AnInputDesyncEndsTheMatchWithItsReason) {
  std::string room_error;
  static std::string *s_error = nullptr;
  s_error = &room_error;
  SnesNetplayLobbyOps ops{};
  ops.set_runtime_error = [](const char *text) { *s_error = text ? text : ""; };
  snes_netplay_set_lobby_ops(&ops);
  StartMatch();
  StartPeer();
  Hooks hooks(30000);
  ASSERT_EQ(Play(hooks, 40), 40);
  // The peer's confirmation of a tick both sides ran, with a hash of other
  // inputs, under the id the two agreed in their handshake.
  uint8_t buf[64];
  const int n = rnet_proto_encode_input_confirm(buf, sizeof buf, RNET_PROTO_MAGIC, peer_->s->cfg.session_id, 1, 0,
                                                snes_netplay_sim_tick() - 1, 0xDEADBEEFu);
  ASSERT_GT(n, 0);
  ASSERT_EQ(rnet_session_send_side(peer_->s, buf, n), n);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 200 && keep_; i++) {
    Step();
    if (snes_host_barrier_admit(1, &keep_, &hooks.h)) snes_netplay_finish_frame(0, 0, 0);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(keep_, 0) << err;
  EXPECT_STREQ(snes_host_barrier_last_exit(), "input_desync");
  EXPECT_EQ(room_error, "input_desync");
  EXPECT_NE(err.find("snes_netplay: INPUT desync tick="), std::string::npos) << err;
  snes_netplay_set_lobby_ops(nullptr);
}

// What a lobby match's end leaves for the launcher's rooms to say: the peer
// that said goodbye "left", the one that went silent "stopped responding",
// a link that never came up timed out; outside the lobby nothing is said.
std::string g_room_error;
void NoteRoomError(const char *text) { g_room_error = text ? text : ""; }

TEST_F(Barrier, ALobbyMatchsEndLeavesTheRoomsReason) {
  SnesNetplayLobbyOps ops{};
  ops.set_runtime_error = NoteRoomError;
  snes_netplay_set_lobby_ops(&ops);
  struct Case {
    int from_lobby;
    bool bye;
    const char *error;
  } const cases[] = {{1, true, "peer_left"}, {1, false, "peer_disconnected"}, {0, true, ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    g_room_error.clear();
    StartMatch();
    StartPeer();
    Hooks hooks(30000);
    hooks.h.disconnect_timeout_ms = 200;
    keep_ = 1;
    ASSERT_EQ(Play(hooks, 70), 70);
    if (c.bye) rnet_session_send_bye(peer_->s);
    else peer_->sending = false;  // the peer falls silent: a cut link
    for (int i = 0; i < 1000 && keep_; i++) {
      Step();
      snes_host_barrier_admit(c.from_lobby, &keep_, &hooks.h);
    }
    EXPECT_EQ(keep_, 0);
    EXPECT_STREQ(snes_host_barrier_last_exit(), "peer_disconnect");
    EXPECT_EQ(g_room_error, c.error);
    EXPECT_EQ(snes_netplay_return_to_lobby_requested(), c.from_lobby);
    snes_netplay_clear_return_to_lobby();
    peer_.reset();
  }
  // The connection that never came up: the direct link's time-out code.
  g_room_error.clear();
  StartMatch();
  Hooks hooks(50);
  keep_ = 1;
  for (int i = 0; i < 500 && keep_; i++) {
    snes_host_barrier_admit(1, &keep_, &hooks.h);
    Step();
  }
  EXPECT_STREQ(snes_host_barrier_last_exit(), "connect_timeout");
  EXPECT_EQ(g_room_error, "connect_timeout_lan");
  snes_netplay_set_lobby_ops(nullptr);
}

// The soft return: the room made ready for the next match once, the return
// request cleared, and the record pointing at the lobby's own endpoint text.
int g_rematches = 0;
const char *g_endpoint = "";
int CountRematch() { return ++g_rematches, 0; }
const char *Endpoint() { return g_endpoint; }

TEST(SoftReturn, PreparesTheRematchAndHandsOverTheResumeEndpoint) {
  SnesNetplayLobbyOps ops{};
  ops.prepare_rematch = CountRematch;
  ops.resume_endpoint = Endpoint;
  snes_netplay_set_lobby_ops(&ops);
  struct Case {
    const char *endpoint;
    int soft;
    bool record;
    int marked;
    bool pointed;
  } const cases[] = {{"192.168.1.20:7777", 1, true, 1, true},
                     {"", 1, true, 1, false},
                     {"192.168.1.20:7777", 0, true, 0, false},
                     {"192.168.1.20:7777", 1, false, 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.endpoint) + (c.soft ? " soft" : " hard") + (c.record ? "" : " no record"));
    g_rematches = 0;
    g_endpoint = c.endpoint;
    snes_netplay_request_return_to_lobby();
    SnesHostSoftReturn back{};
    snes_host_app_begin_soft_return(c.record ? &back : nullptr, c.soft);
    EXPECT_EQ(g_rematches, 1);
    EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 0);
    EXPECT_EQ(back.soft_return, c.marked);
    // A reference to the lobby's text, not a copy.
    EXPECT_EQ(back.resume_endpoint, c.pointed ? g_endpoint : nullptr);
  }
  snes_netplay_set_lobby_ops(nullptr);
}

TEST_F(Barrier, EscapeAndWindowCloseEndTheMatch) {
  for (int code : {1, 2}) {
    StartMatch();
    StartPeer();
    Hooks hooks(30000);
    keep_ = 1;
    ASSERT_EQ(Play(hooks, 5), 5);
    hooks.quit = code;
    Step();
    EXPECT_EQ(snes_host_barrier_admit(0, &keep_, &hooks.h), 0);
    EXPECT_EQ(keep_, 0);
    EXPECT_STREQ(snes_host_barrier_last_exit(), code == 1 ? "escape" : "sdl_quit");
    peer_.reset();
  }
}

// Starvation counts frames, not asks: the loop asks about once a frame
// period when it presents while it waits, and about once a millisecond when
// it does not. Four frame periods without admission latch, however often the
// loop asked: asked every 17 ms, the fourth ask latches; asked every
// millisecond, the asks at 0, 16, 32 and 48 ms count, and the 49th latches.
TEST_F(Barrier, FourEmptyFramesLatchStarvationAndThreeCoveredFramesRelease) {
  struct Case {
    int ask_ms;
    int latched_at;
  } const cases[] = {{17, 4}, {1, 49}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ask_ms);
    snes_host_gates_reset();
    // The lead must pass the runway by one to count as covered.
    setenv("SNES_NET_STARVATION_EXIT_HR_LEAD", "1", 1);
    StartMatch();
    StartPeer();
    Hooks hooks(30000);
    ASSERT_EQ(Play(hooks, 80), 80);
    // The peer stops running ticks: asks admit nothing once its inputs run out.
    peer_->advancing = false;
    int misses = 0, latched_at = -1;
    std::string all;
    for (int i = 0; i < 120; i++) {
      Step(misses == 0 ? 1 : c.ask_ms);
      testing::internal::CaptureStderr();
      const int admitted = snes_host_barrier_admit(0, &keep_, &hooks.h);
      const std::string err = testing::internal::GetCapturedStderr();
      all += err;
      if (admitted) {
        snes_netplay_finish_frame(0, 0, 0);
        misses = 0;
        continue;
      }
      misses++;
      if (latched_at < 0 && err.find("delay_sync_starvation latched") != std::string::npos) latched_at = misses;
    }
    EXPECT_EQ(latched_at, c.latched_at) << all;
    EXPECT_NE(all.find("(enter=4)"), std::string::npos) << all;
    EXPECT_EQ(all.find("delay_sync_starvation latched"), all.rfind("delay_sync_starvation latched")) << all;

    // The peer comes back: the latch holds until three frames in a row have
    // the lead to cover the runway, then frames run again.
    peer_->advancing = true;
    testing::internal::CaptureStderr();
    const int ran = Play(hooks, 20, 3000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, 20);
    EXPECT_NE(err.find("delay_sync_starvation cleared"), std::string::npos) << err;
    EXPECT_NE(err.find("resume 1:1 (rebuild input buffer)"), std::string::npos) << err;
    EXPECT_EQ(keep_, 1);
    peer_.reset();
    snes_netplay_shutdown();
    keep_ = 1;
  }
}

TEST_F(Barrier, TheHostAuthorityGuestsBufferSetting) {
  setenv("SNES_NET_HOST_AUTHORITY", "1", 1);
  struct Row {
    const char *value;
    int depth;
  } rows[] = {{"17", 1}, {"0", 0}, {"3", 3}, {"16", 16}, {"2x", 1}, {"", 1}};
  for (const Row &r : rows) {
    setenv("SNES_NET_AUTH_BUFFER", r.value, 1);
    snes_host_gates_reset();
    StartMatch(1);
    EXPECT_EQ(snes_netplay_host_authority_guest(), 1);
    EXPECT_EQ(snes_host_auth_buffer_rows(), r.depth) << r.value;
    clock_.now_ms += 20000;  // a fixed depth never shrinks
    EXPECT_EQ(snes_host_auth_buffer_rows(), r.depth) << r.value;
    snes_netplay_shutdown();
  }
}

TEST_F(Barrier, RepeatedStarvationGrowsTheGuestsBufferAndASteadyLinkShrinksIt) {
  setenv("SNES_NET_HOST_AUTHORITY", "1", 1);
  StartMatch(1);
  StartPeer(0, 2, true);
  Hooks hooks(30000);
  ASSERT_EQ(Play(hooks, 80), 80);
  EXPECT_EQ(snes_host_auth_buffer_rows(), 1);
  std::string err;
  // Two starvations less than 3 s apart.
  for (int round = 0; round < 2; round++) {
    peer_->advancing = false;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 60; i++) {
      Step(17);  // a frame period an ask
      if (snes_host_barrier_admit(0, &keep_, &hooks.h)) snes_netplay_finish_frame(0, 0, 0);
    }
    err += testing::internal::GetCapturedStderr();
    peer_->advancing = true;
    ASSERT_EQ(Play(hooks, 20, 3000), 20);
  }
  EXPECT_NE(err.find("host_authority guest buffer=2 rows (grew: repeated starvation)"), std::string::npos) << err;
  EXPECT_EQ(snes_host_auth_buffer_rows(), 2);
  clock_.now_ms += 10000;
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_host_auth_buffer_rows(), 1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("buffer=1 rows (shrank: steady connection)"), std::string::npos) << err;
}

TEST(CatchUp, TheHostAuthorityGuestsPlanTable) {
  struct Row {
    int excess, idle, cap, far, frames;
  } rows[] = {
      {0, 9, 3, 8, 0},    {-5, 9, 3, 8, 0},  {1, 2, 3, 8, 0},  {1, 3, 3, 8, 1},  {3, 3, 3, 8, 1},
      {4, 1, 3, 8, 0},    {4, 2, 3, 8, 1},   {11, 2, 3, 8, 1}, {12, 0, 3, 8, 3}, {20, 0, 3, 8, 3},
      {29, 0, 3, 8, 3},   {30, 0, 3, 8, 7},  {40, 0, 3, 8, 8}, {40, 0, 10, 8, 10}, {40, 0, 0, 8, 0},
      {100, 0, 3, 8, 8},  {16, 0, 64, 8, 4},
  };
  for (const Row &r : rows)
    EXPECT_EQ(snes_host_catchup_frames(r.excess, r.idle, r.cap, r.far), r.frames)
        << "excess " << r.excess << " idle " << r.idle << " cap " << r.cap;
}

TEST(CatchUp, OutsideAMatchNothingIsPlannedOrSkipped) {
  snes_host_gates_reset();
  EXPECT_EQ(snes_host_catchup_budget(), 0);
  EXPECT_EQ(snes_host_catchup_plan(), 0);
  EXPECT_EQ(snes_host_catchup_skip_draw(0, 3), 0);
  EXPECT_EQ(snes_host_auth_row_ready(), 0);
}

TEST(ConnectTimeout, TextsNameThisSystemsFirewall) {
  EXPECT_STREQ(snes_host_connect_timeout_error_code(1), "connect_timeout_ice");
  EXPECT_STREQ(snes_host_connect_timeout_error_code(0), "connect_timeout_lan");
  const std::string ice = snes_host_connect_timeout_message(1);
  EXPECT_EQ(ice.find("Windows"), std::string::npos);
  EXPECT_NE(ice.find("nftables"), std::string::npos);
  EXPECT_EQ(std::string(snes_host_connect_timeout_message(0)).rfind("Could not establish a direct connection", 0), 0u);
}

class LaunchApply : public NetplayEnvTest {
 protected:
  static RecompLauncherCNetplayLaunch Launch() {
    RecompLauncherCNetplayLaunch l{};
    l.valid = 1;
    l.local_slot = 1;
    l.input_player = 0;
    std::snprintf(l.bind_endpoint, sizeof l.bind_endpoint, "0.0.0.0:7900");
    std::snprintf(l.peer_endpoint, sizeof l.peer_endpoint, "192.0.2.1:7901");
    l.session_id = 0;
    l.input_delay = 5;
    l.input_prediction = 1;
    l.slot_count = 2;
    l.rollback = 0;
    return l;
  }
  static int Caps(SnesLobbyCaps *out) {
    *out = s_caps;
    return 1;
  }
  static inline SnesLobbyCaps s_caps{};
};

TEST_F(LaunchApply, NoRecordOrAnInvalidOneLeavesTheRecordEmpty) {
  SnesHostAppApply a;
  std::memset(&a, 0x5A, sizeof a);
  snes_host_app_apply_launch(nullptr, &a);
  EXPECT_EQ(a.widescreen_extra, -1);
  EXPECT_EQ(a.config.enabled, 0u);
  EXPECT_EQ(a.header[2], 0u);
  RecompLauncherCNetplayLaunch l = Launch();
  l.valid = 0;
  snes_host_app_apply_launch(&l, &a);
  EXPECT_EQ(a.config.enabled, 0u);
  snes_host_app_apply_launch(&l, nullptr);
}

TEST_F(LaunchApply, TheRecordThenTheEnvironmentThenWhatMustWin) {
  setenv("SNES_NET_DELAY", "9", 1);
  setenv("SNES_RB_PREDICTION", "6", 1);
  setenv("SNES_NET_PEER", "127.0.0.1:5555", 1);
  RecompLauncherCNetplayLaunch l = Launch();
  l.server_input_relay = 1;
  SnesHostAppApply a;
  snes_host_app_apply_launch(&l, &a);
  EXPECT_EQ(a.header[2], 1u);
  EXPECT_EQ(a.header[3], 1u);
  EXPECT_EQ(a.config.enabled, 1u);
  EXPECT_EQ(a.config.slot, 1);
  EXPECT_EQ(a.config.session_id, 1u);
  EXPECT_STREQ(a.config.bind, "0.0.0.0:7900");
  EXPECT_STREQ(a.config.peer, "127.0.0.1:5555");  // the environment over the record
  EXPECT_EQ(a.config.input_delay, 5);             // the record's delay over the environment
  EXPECT_EQ(a.config.prediction, 6);              // prediction 1 is no choice: the environment's stays
  EXPECT_EQ(a.config.force_input_relay, 1u);
  EXPECT_EQ(a.widescreen_extra, -1);
  l.input_delay = 21;
  l.input_prediction = 12;
  snes_host_app_apply_launch(&l, &a);
  EXPECT_EQ(a.config.input_delay, 9);
  EXPECT_EQ(a.config.prediction, 12);
}

TEST_F(LaunchApply, TheRoomsRollbackChoiceWinsOverTheGamesDefaultButNotThePlayers) {
  SnesNetplayLobbyOps lobby{};
  lobby.match_caps = Caps;
  snes_netplay_set_lobby_ops(&lobby);
  s_caps = SnesLobbyCaps{};
  s_caps.valid = 1;
  s_caps.widescreen_extra = 48;
  s_caps.force_turn = 1;
  s_caps.rollback = 1;
  RecompLauncherCNetplayLaunch l = Launch();
  SnesHostAppApply a;

  snes_netplay_set_env_defaults();  // SNES_NET_MODE=delay as the game's default
  snes_host_app_apply_launch(&l, &a);
  EXPECT_EQ(a.config.rollback, 1u);
  EXPECT_EQ(a.config.force_turn, 1u);
  EXPECT_EQ(a.widescreen_extra, 48);

  ClearNetEnv();
  setenv("SNES_NET_MODE", "delay", 1);  // the player's own choice
  snes_netplay_set_env_defaults();
  snes_host_app_apply_launch(&l, &a);
  EXPECT_EQ(a.config.rollback, 0u);

  // Without room capabilities the record's flag stands over the game's default.
  ClearNetEnv();
  snes_netplay_set_lobby_ops(nullptr);
  snes_netplay_set_env_defaults();
  l.rollback = 1;
  snes_host_app_apply_launch(&l, &a);
  EXPECT_EQ(a.config.rollback, 1u);
}

}  // namespace
