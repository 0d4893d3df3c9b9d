#include "netplay/host_netplay_frame.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <algorithm>

#include "host/audio_output.h"
#include "host/chat/chat_overlay.h"
#include "host/config/config.h"
#include "host/desktop_game.h"
#include "host/loop/frame_profile.h"
#include "host/host_api.h"
#include "host/loop/game_runtime.h"
#include "host/loop/host_session.h"
#include "host/input/input_commands.h"
#include "host/input/input_script.h"
#include "host/loop/overlay_loops.h"
#include "host/loop/present.h"
#include "host/base/monotonic_clock.h"
#include "host/loop/relaunch.h"
#include "host/platform/message_box.h"
#include "net/transport/ice_agent.h"
#include "netplay/host_gates.h"
#include "netplay/match_schedule.h"
#include "netplay/netplay_chat_feed.h"
#include "netplay/netplay_diag.h"
#include "netplay/netplay_config.h"
#include "netplay/netplay_menu.h"
#include "netplay/netplay_menu_selftest.h"
#include "netplay/netplay_session.h"
#include "netplay/rollback_host.h"
#include "netplay/snes_lobby_glue.h"
#include "overlays/osd.h"
#include "overlays/savestate_menu.h"
#include "runtime/base/env_switch.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/services/netplay_services.h"

extern "C" const HostDeviceHooks *quillon_host_device_hooks(void);

namespace {

SnesNetplayConfig s_config;
uint64_t SdlTicks() { return SDL_GetTicks(); }
uint64_t (*s_skip_clock)(void) = SdlTicks;
// The barrier's quit codes, kept from the iteration's pass over the events.
constexpr int kQuitEscape = 1;
constexpr int kQuitWindowClosed = 2;

// The scripted test input.
struct ScriptLine {
  uint32_t end_frame;
  uint16_t pad;
};
struct TestInput {
  bool read;
  bool seeded;
  uint32_t seed;
  std::vector<ScriptLine> script;
} s_test;

// Frame-skip statistics over windows of at least 5 s.
struct SkipWindow {
  bool open;
  uint64_t start_ms;
  uint32_t skipped;
  uint32_t drawn;
  double drawn_seconds;
  uint64_t last_osd_ms;
  bool osd_shown;
};

// One match's state in this loop, cleared as a match is taken up (a program
// back in its room plays the next match in the same process).
struct MatchRun {
  // The match was agreed in the launcher's rooms: when it ends, the program
  // goes back to them (closing the window still just ends the program).
  bool from_lobby;
  bool from_lan_room;
  int exit_code;  // the barrier's quit code from the iteration's events
  // A rollback match's end hold is set (see ArmRollbackEnd).
  bool end_hold;
  // A synced menu holds every seat (see FollowMenuModality).
  bool menu_modal;
  // The barrier's sample of the local pad, which the host's menu also reads
  // (capturing twice an iteration would step the devices' per-frame work twice).
  uint16_t last_pad;
  double last_present;  // when the window last showed a picture
  SkipWindow skip;
  // The sound output's silences by cause as the match began.
  uint64_t silent_at_start[kSilenceCauses];
} s_match;

EnvSwitch s_test_input_switch("QUILLON_NET_TEST_INPUT");
EnvSwitch s_test_script_switch("QUILLON_NET_TEST_INPUT_SCRIPT");

void ReadTestInput() {
  if (s_test.read) return;
  s_test.read = true;
  if (const char *v = s_test_input_switch.value(); v && *v) {
    s_test.seeded = true;
    s_test.seed = uint32_t(std::strtoul(v, nullptr, 10)) & 0x7FFFFFFFu;
  }
  if (const char *path = s_test_script_switch.value(); path && *path) {
    FILE *f = std::fopen(path, "r");
    if (!f) {
      std::fprintf(stderr, "snes_netplay: cannot read the test input script %s\n", path);
      return;
    }
    uint64_t end = 0;
    unsigned count, pad;
    char line[128];
    while (s_test.script.size() < 512 && std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "%u %x", &count, &pad) != 2) continue;
      end += count;
      if (end > 0xFFFFFFFFu) end = 0xFFFFFFFFu;
      s_test.script.push_back({uint32_t(end), uint16_t(pad & 0xFFF)});
    }
    std::fclose(f);
  }
}

uint16_t SeedPattern(uint32_t frame, uint32_t seed) {
  uint32_t v = (frame / 8) * 0x9e3779b1u ^ seed * 40503u ^ 0x92d68ca2u;
  v ^= v << 13;
  v ^= v >> 17;
  v ^= v << 5;
  uint32_t r = v & 0xff0u;
  if ((v >> 24) % 23 == 0) r += 8;
  if ((v & (3u << 20)) == 0) r += 1;
  return uint16_t(r);
}

uint16_t SamplePad(void *) { return s_match.last_pad = netplay_capture_pad(); }
void PollQuit(void *, int *code) { netplay_poll_events(nullptr, code); }

uint32_t ConnectTimeoutMs() {
  // Tests shorten the 30 s wait.
  return env_u("SNES_NET_CONNECT_TIMEOUT_MS", 30000);
}

// 0 keeps the barrier's own (a running match waits ten seconds for a silent
// peer); the setting gives another.
uint32_t DisconnectTimeoutMs() { return env_u("SNES_NET_DISCONNECT_TIMEOUT_MS", 0); }

// From half a second of silence the picture says whom the match waits for
// (the seats and, where the room named them, the players), until their
// packets come back; the notice goes a moment after they do.
constexpr uint32_t kWaitNoticeMs = 500;
constexpr int kWaitNoticeShowMs = 600;

const char *ChatSeatName(unsigned seat) { return host_chat_seat_name(seat); }

void ShowWaitNotice() {
  const uint32_t silent = snes_netplay_silent_seats(kWaitNoticeMs);
  if (!silent) return;
  uint32_t longest = 0;
  for (int seat = 0; seat < 8; seat++)
    if (silent & (1u << seat)) longest = std::max(longest, snes_netplay_seat_silent_ms(seat));
  char text[kSnesOsdTextMax + 1];
  snes_netplay_wait_notice_text(silent, longest, ChatSeatName, text, sizeof text);
  snes_osd_push(text, kWaitNoticeShowMs);
}

// A rollback match ends on a tick both peers agree on: the run's frame
// count. No tick at or past it is admitted, and the driver keeps correcting
// until none of the rows before it is a guess (at most ten seconds).
bool RollbackEnds() { return g_loop.frame_limit != UINT32_MAX && snes_netplay_rollback_active() != 0; }
uint32_t RollbackEnd() { return g_loop.frame_limit + 1; }

// A correction's replay can carry the tick past where a poll began, by at
// most one seal span (64 ticks from a load at or before it). The end hold is
// set before the tick comes that close, so no replay passes the end and no
// live tick runs at it. The ticks up to the end are played as ever, a late
// seat's inputs guessed (a hold that guessed nothing would play them in
// lockstep, a round trip to the farthest seat a few ticks); the settling
// corrects the last guesses. Called before every poll.
void ArmRollbackEnd() {
  if (s_match.end_hold || !RollbackEnds() || uint64_t(snes_netplay_sim_tick()) + 64 < RollbackEnd()) return;
  snes_netplay_rb_set_end(RollbackEnd());
  s_match.end_hold = true;
}

void SettleRollback() {
  const uint32_t last = RollbackEnd();
  if (!s_match.end_hold) snes_netplay_rb_set_hold(last);
  s_match.end_hold = true;
  const double until = MonotonicSeconds() + 10.0;
  while (snes_netplay_is_active() && MonotonicSeconds() < until) {
    snes_netplay_poll_admit();
    if (snes_netplay_rb_hold_settled() && snes_netplay_sim_tick() >= last) return;
    SDL_Delay(1);
  }
  char why[160];
  snes_netplay_rb_describe_hold(why, sizeof why);
  std::fprintf(stderr, "snes_netplay: RB end hold at tick %u did not settle (%s; %s)\n", last,
               snes_netplay_rb_stall_tag() ? snes_netplay_rb_stall_tag() : "", why);
}

// The run's last frame is behind us (a rollback match: its tick count
// reached the end, by a live frame or by a replay).
bool RunEnded(uint32_t frame) {
  return RollbackEnds() ? snes_netplay_sim_tick() >= RollbackEnd() : frame > g_loop.frame_limit;
}

// After the last frame of a run the peer may still need this side's inputs
// (lost datagrams are re-sent only while the session is pumped) and, at a
// hub, the other seats' inputs it relays: keep pumping until the peer says
// goodbye, at most two seconds. In a rollback match a peer still settling its
// end also needs this side for its corrections. Where a test gives a starved
// peer a longer disconnect time, this side waits as long for it; in delay
// play it stops as soon as every other seat has sent its last tick's input
// (so two seats that end together do not wait out each other's bound).
void Linger() {
  uint32_t bound_ms = std::max<uint32_t>(2000, DisconnectTimeoutMs());
  uint32_t silence_ms = std::max<uint32_t>(1500, DisconnectTimeoutMs());
  const bool delay_play = !RollbackEnds();
  // Every seat staged its last tick's input `delay` ticks ahead of it.
  const uint32_t last_wire = snes_netplay_sim_tick() - 1 + uint32_t(std::max(0, snes_netplay_input_delay()));
  const double until = MonotonicSeconds() + bound_ms / 1000.0;
  while (snes_netplay_is_active() && MonotonicSeconds() < until && !snes_netplay_peer_disconnected(silence_ms)) {
    if (delay_play && snes_netplay_peers_sent_through(last_wire)) break;
    snes_netplay_poll_admit();
    SDL_Delay(2);
  }
}

// The sound output is told how this loop stands: holding a due tick for the
// peers, replaying a correction (NetplayReplayFrame says so; a live frame,
// a wait or this note ends it), or from when on it is behind its schedule (a
// tick it could run and did not yet, for its own work or a machine that did
// not run it in time).
void NoteSchedule() {
  AudioNoteProducerCorrecting(false);
  AudioNoteProducerLateAfter(g_loop.clock.next_simulation + 1.0 / g_simulation_hz);
}

void NoteMatchStart() {
  for (int c = 0; c < kSilenceCauses; c++) s_match.silent_at_start[c] = AudioSilentFrames(c);
}

// What the match's sound lost, by what held it back: a player hears the
// silences either way, but only those of the wait are the match's doing.
void LogSilences() {
  if (g_audio_rate_hz <= 0) return;
  unsigned ms[kSilenceCauses];
  for (int c = 0; c < kSilenceCauses; c++)
    ms[c] = unsigned((AudioSilentFrames(c) - s_match.silent_at_start[c]) * 1000 / uint64_t(g_audio_rate_hz));
  std::fprintf(stderr,
               "snes_netplay: sound silent %u ms waiting for the peers, %u ms behind its own schedule, %u ms on "
               "schedule\n",
               ms[kSilenceWaitingForPeers], ms[kSilenceBehindSchedule], ms[kSilenceOnSchedule]);
}

void EndRun() {
  if (RollbackEnds()) SettleRollback();
  LogSilences();
  snes_netplay_log_final_digest();
  Linger();
  g_loop.exit_reason = "RUN_FRAMES reached";
  g_loop.running = false;
}

// A match keeps the guest's rate (match_schedule.h), its catch-up within two
// frame periods of work an iteration.
// Waiting on the peers, the window shows the frozen picture (and what the
// match says about the wait) at most this often; a short wait presents nothing.
constexpr double kWaitPresentPeriods = 2.0;

bool Paced() { return !g_config.disable_frame_delay; }

void RunAdmittedFrames() {
  const HostGameRuntime *rt = quillon_host_runtime();
  const int plan = snes_host_catchup_plan();
  const double period = 1.0 / g_simulation_hz;
  const double begin = MonotonicSeconds();
  double previous = 0;
  for (int i = 0;; i++) {
    const uint32_t pad = snes_netplay_active_mask() | snes_netplay_published_inputs();
    const double estimate = MonotonicSeconds() - begin + previous;
    const bool skip = estimate <= 2 * period && snes_host_catchup_skip_draw(i, plan);
    const double t0 = MonotonicSeconds();
    AudioNoteProducerCorrecting(false);
    if (g_game->before_frame) g_game->before_frame();
    rt->run_frame(pad);
    snes_osd_note_frame();
    const uint32_t frame = ++g_loop.frame_counter;
    g_present_frame = frame;
    rt->set_skip_picture(skip);
    quillon_host_capture_frame(frame);
    rt->set_skip_picture(false);
    snes_netplay_finish_frame(0, 0, 0);
    // The picture is numbered by the match's tick (a correction can take
    // ticks back and replay them, which the local frame count does not see),
    // so a screenshot of a tick shows the same moment on every seat.
    g_present_frame = snes_netplay_sim_tick();
    previous = MonotonicSeconds() - t0;
    NetplayNoteFrameSkip(skip ? 1 : 0, previous);
    snes_netplay_note_frame(previous * 1000.0, i > 0 ? 1 : 0);
    if (skip) snes_netplay_note_draw_skip();
    snes_host_clock_simulation_done(&g_loop.clock, MonotonicSeconds(), true, 1.0);
    NoteSchedule();
    // A rollback match counts its ticks, which a correction may take back.
    if (RunEnded(frame)) {
      EndRun();
      return;
    }
    const double now = MonotonicSeconds();
    const bool due = match_schedule_another_due(&g_loop.clock, now, i, Paced());
    if ((i >= plan && !due) || now - begin + previous > 2 * period) break;
    snes_netplay_stage_local(netplay_capture_pad());
    ArmRollbackEnd();
    if (!snes_netplay_poll_admit()) break;
  }
  match_schedule_after_ticks(&g_loop.clock, MonotonicSeconds());
  NoteSchedule();
}

// The host drives the shared save-state menu with its pad (the barrier's
// last sample): the open gesture (or the hotkey) asks every seat to pause; a
// menu the player closed while the pause was shown asks every seat to resume.
void HostDrivesMenu() {
  if (!snes_netplay_is_host()) return;
  const uint32_t pad = s_match.last_pad;
  if (snes_savestate_menu_is_open()) {
    snes_savestate_menu_poll_nav(pad, uint32_t(SDL_GetTicks()));
  } else if (!snes_netplay_menu_paused()) {
    snes_savestate_menu_poll_open(g_input_commands.savestate_menu_hotkey ? kSnesMenuChord : pad);
  }
  g_input_commands.savestate_menu_hotkey = false;
  if (snes_netplay_menu_ready() && !snes_savestate_menu_is_open()) snes_netplay_menu_close();
}

// While a synced menu exists every seat is modal: the sound pauses and the
// player is told why; afterwards the game and the sound start afresh.
void FollowMenuModality() {
  const bool paused = snes_netplay_menu_paused() != 0;
  if (paused == s_match.menu_modal) return;
  s_match.menu_modal = paused;
  if (paused) {
    g_input_commands.overlay_modal = true;
    SetAudioPaused(true);
    snes_osd_push("Host is managing savestates", 0);
    return;
  }
  g_input_commands.overlay_modal = false;
  GameReset();
  ResetAudioTimeline();
  SetAudioPaused(g_paused);
  OverlayNoteClosed();
}

void Present() {
  g_present_alpha = 1.0;
  if (snes_savestate_menu_is_open()) {
    PresentFrozenWithOverlay();
  } else {
    DrawPpuFrameWithPerf();
    // The picture a slot saved from the synced menu keeps as its thumbnail.
    if (const uint32_t *shown = quillon_frozen_frame()) snes_savestate_menu_note_frame(shown, g_frozen_w, g_frozen_h);
  }
  g_loop.presents++;
  s_match.last_present = MonotonicSeconds();
  snes_netplay_note_present();
}

void Iteration() {
  netplay_pump_events();
  snes_netplay_pump();
  NetplayMenuSelftest(g_loop.frame_counter);
  HostDrivesMenu();
  FollowMenuModality();
  const double now = MonotonicSeconds();
  const bool paced = Paced();
  if (paced && !snes_host_clock_simulation_due(&g_loop.clock, now)) {
    snes_netplay_pump();
    AudioNoteProducerCorrecting(false);
    if (!snes_netplay_host_authority_guest()) {
      WaitUntil(g_loop.clock.next_simulation);
      return;
    }
    snes_netplay_refresh_local(netplay_capture_pad());
    const double remaining = g_loop.clock.next_simulation - MonotonicSeconds();
    if (snes_host_auth_row_ready() && remaining <= 0.5 / g_simulation_hz) {
      g_loop.clock.next_simulation = MonotonicSeconds();
    } else {
      WaitUntil(std::min(g_loop.clock.next_simulation, MonotonicSeconds() + 0.002));
      return;
    }
  }
  SnesBarrierHooks hooks{};
  hooks.sample_pad = SamplePad;
  hooks.poll_quit = PollQuit;
  hooks.connect_timeout_ms = ConnectTimeoutMs();
  hooks.disconnect_timeout_ms = DisconnectTimeoutMs();
  int keep_going = 1;
  ArmRollbackEnd();
  const double asked = MonotonicSeconds();
  const int admitted = snes_host_barrier_admit(s_match.from_lobby ? 1 : 0, &keep_going, &hooks);
  ShowWaitNotice();
  if (!keep_going) {
    AudioNoteProducerWaiting(false);
    LogSilences();
    std::fprintf(stderr, "snes_netplay: leaving the match (%s)\n", snes_host_barrier_last_exit());
    g_loop.exit_reason = "netplay barrier requested exit";
    g_loop.running = false;
    return;
  }
  AudioNoteProducerCorrecting(false);
  AudioNoteProducerWaiting(!admitted);
  if (admitted) {
    RunAdmittedFrames();
    Present();
    return;
  }
  // A replay inside the poll can reach the end with no live frame after it.
  if (RollbackEnds() && snes_netplay_is_running() && RunEnded(g_loop.frame_counter)) {
    EndRun();
    return;
  }
  if (!snes_netplay_is_running()) snes_netplay_wait_report();
  // The tick stays due while the peers hold it back; only the scheduler's
  // pacing, which slows this side down on purpose, moves the schedule.
  snes_netplay_wait_traffic(1);
  const double after = MonotonicSeconds();
  const char *stall = snes_netplay_rollback_active() ? snes_netplay_rb_stall_tag() : nullptr;
  match_schedule_after_wait(&g_loop.clock, asked, after, stall && std::strcmp(stall, "timesync_pace") == 0, Paced());
  NoteSchedule();
  if (after - s_match.last_present >= kWaitPresentPeriods / g_simulation_hz) Present();
}

// The two-instance self-test (SNES_NET_AUTO_LAUNCH=host or guest): the lobby
// negotiates the match before the game starts, then the launch record
// becomes this run's configuration. False when no launch came of it.
bool s_auto_failed = false;
bool s_auto_ran = false;
// The match the launcher agreed (its launch record), taken by the next pending check.
RecompLauncherCNetplayLaunch s_launch{};

// The lobby glue with this game's identity, once per process.
bool LobbyReady() {
  static SnesHostLobbyIdentity identity{};
  identity.game_name = g_game && g_game->display_name && g_game->display_name[0] ? g_game->display_name : "Game";
  identity.game_version = quillon_desktop_version(g_game);
  identity.lan_room_file = "netplay_lan_lobby.txt";
  identity.default_room_name = "Netplay Lobby";
  SnesHostLobbyOptions options{};
  options.ready_after_rematch = 1;
  if (!snes_host_lobby_callbacks() && snes_host_lobby_init(&identity, &options) != 0) {
    std::fprintf(stderr, "netplay: snes_host_lobby_init failed\n");
    return false;
  }
  return true;
}

bool AutoLaunch() {
  const char *role = std::getenv("SNES_NET_AUTO_LAUNCH");
  if (!LobbyReady()) return false;
  s_auto_ran = true;
  const char *room = std::getenv("SNES_NET_AUTO_ROOM");
  RecompLauncherCNetplayLaunch launch{};
  const int rc = snes_host_lobby_auto_launch(role, std::getenv("SNES_NET_AUTO_NAME"), room && *room ? room : "selftest",
                                             int(env_u("SNES_NET_AUTO_TIMEOUT_MS", 60000)), &launch);
  std::fprintf(stderr, "[netplay selftest] role=%s result=%d\n", role, rc);
  if (rc != 0) return false;
  SnesHostAppApply apply;
  snes_host_app_apply_launch(&launch, &apply);
  s_config = apply.config;
  return s_config.enabled != 0;
}

bool Pending(bool *host_seat) {
  s_match = MatchRun{};
  snes_netplay_config_defaults(&s_config);
  snes_netplay_apply_env(&s_config);
  if (s_launch.valid) {
    // Defaults, the room's launch record, then the environment over it.
    SnesHostAppApply apply;
    snes_host_app_apply_launch(&s_launch, &apply);
    s_launch = RecompLauncherCNetplayLaunch{};
    s_config = apply.config;
    s_match.from_lobby = true;
    s_match.from_lan_room = snes_host_lobby_in_lan() != 0;
    std::fprintf(stderr, "netplay: the launcher's match: session %u, slot %d of %d, %s\n", s_config.session_id,
                 s_config.slot, s_config.slots, s_config.rollback ? "rollback" : "delay-based");
  } else if (snes_netplay_env_set("SNES_NET_AUTO_LAUNCH") && !AutoLaunch()) {
    // The run still counts as a match, so that its start fails and the
    // program ends with an error instead of playing alone.
    s_auto_failed = true;
    s_config.enabled = 1;
  }
  if (host_seat) *host_seat = s_config.slot <= 0 && !s_config.spectator;
  return s_config.enabled != 0;
}

bool Start() {
  if (s_auto_failed) {
    std::fprintf(stderr, "snes_netplay: the lobby self-test produced no match\n");
    return false;
  }
  const int rc = snes_netplay_start(&s_config);
  if (rc != 0) {
    std::fprintf(stderr, "snes_netplay: the match did not start (code %d)\n", rc);
    if (const char *why = snes_netplay_start_failure(); *why) host_show_error_box("The match cannot start", why);
    return false;
  }
  NoteMatchStart();
  return true;
}

bool Active() { return snes_netplay_is_active() != 0; }

int RequestSlot(int command, int slot) {
  return command == 1 ? snes_netplay_request_save(slot) : snes_netplay_request_load(slot);
}

// Why the match ended, as the code the launcher's room messages know: the
// lobby's runtime error when the end left one that is a code, else the
// barrier's reason for the ends it has a message of its own for.
const char *ReturnCode() {
  const RecompLauncherCNetplayCallbacks *table = snes_host_lobby_callbacks();
  const char *error = table && table->cb_last_error ? table->cb_last_error(table->user) : nullptr;
  const char *exit = snes_host_barrier_last_exit();
  if (std::strcmp(exit, "host_authority_guest_lost") == 0) return exit;
  // The player left with Escape: back in the room, the launcher says so.
  if (std::strcmp(exit, "escape") == 0) return "left_match";
  bool code = error && *error;
  for (const char *c = error; code && *c; c++) code = (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_';
  if (code) return error;
  return error && *error ? "match_refused" : "";
}

void Stop() {
  ScriptFollowTick(-1);
  AudioNoteProducerWaiting(false);
  AudioNoteProducerCorrecting(false);
  AudioNoteProducerLateAfter(0);
  if (snes_netplay_is_active()) snes_netplay_shutdown();
  if (s_match.from_lobby && snes_netplay_return_to_lobby_requested()) {
    char code[64];
    std::snprintf(code, sizeof code, "%s", ReturnCode());
    std::fprintf(stderr, "netplay: back to the launcher's %s rooms%s%s\n", s_match.from_lan_room ? "LAN" : "online",
                 *code ? ": " : "", code);
    // The room is made ready for the next match (the LAN host listens again,
    // its guest re-joins, the ready state goes out again), and the launcher
    // opens on it in this process, where the lobby connection lives.
    SnesHostSoftReturn back{};
    snes_host_app_begin_soft_return(&back, 1);
    const RecompLauncherCNetplayCallbacks *table = snes_host_lobby_callbacks();
    const char *error = table && table->cb_last_error ? table->cb_last_error(table->user) : nullptr;
    // A rematch that failed at once (a LAN guest with no socket) says so instead.
    if (*code && !(error && std::strncmp(error, "lan_rejoin", 10) == 0)) snes_host_lobby_set_runtime_error(code);
    quillon_host_request_room_return(s_match.from_lan_room ? kLobbyReturnLan : kLobbyReturnOnline, code,
                                     back.resume_endpoint);
  }
  // The self-test's run ends with the match: leave the room and close the
  // lobby (its room-list probes run threads that must end before exit).
  if (s_auto_ran) snes_host_lobby_shutdown();
}

}  // namespace

extern "C" {

const RecompLauncherCNetplayCallbacks *snes_netplay_launcher_table(void) {
  if (!LobbyReady()) return nullptr;
  static bool s_exit_hook = false;
  if (!s_exit_hook) {
    // The lobby's room-list probes run threads that must end before the process does.
    s_exit_hook = true;
    std::atexit(snes_host_lobby_shutdown);
  }
  return snes_host_lobby_callbacks();
}

void snes_netplay_host_note_return(const char *code) {
  if (!code || !*code || !LobbyReady()) return;
  snes_host_lobby_set_runtime_error(code);
}

void snes_netplay_host_set_launch(const RecompLauncherCNetplayLaunch *launch) {
  s_launch = launch && launch->valid ? *launch : RecompLauncherCNetplayLaunch{};
}

void snes_netplay_host_install(void) {
  // The program's ICE agents are the transport's libnice ones.
  rnet_ice_agent_install_ops();
  // The runtime's own question (run-ahead off, sound paced by the frames, not the wall clock).
  static const NetplayServices kServices = {snes_netplay_is_active, snes_rb_probe_armed_setting,
                                           snes_rb_probe_run_after_frame};
  netplay_services_install(&kServices);
  // Replayed frames run like live ones (the game's before-frame step, the capture).
  snes_netplay_rb_set_replay_frame(NetplayReplayFrame);
  // The in-game chat carries the room's lines and names its seats.
  netplay_chat_feed_install();
  static const HostNetplayHooks kHooks = {Pending, Start, Active, Iteration, Stop, RequestSlot};
  quillon_host_set_netplay_hooks(&kHooks);
}

int netplay_test_input_pad(uint32_t frame) {
  ReadTestInput();
  for (const ScriptLine &l : s_test.script)
    if (l.end_frame > frame) return l.pad;
  if (s_test.seeded) return SeedPattern(frame, s_test.seed);
  return s_test.script.empty() ? -1 : 0;
}

uint16_t netplay_capture_pad(void) {
  const HostGameRuntime *rt = quillon_host_runtime();
  const uint32_t frame = rt->frame_counter ? rt->frame_counter() : g_loop.frame_counter;
  const int scripted = netplay_test_input_pad(frame);
  if (scripted >= 0) return uint16_t(scripted);
  // The keyboard, the pads and the touch pad through the devices' own step;
  // an input script steps with the match's ticks.
  ScriptFollowTick(snes_netplay_sim_tick());
  const HostDeviceHooks *hooks = quillon_host_device_hooks();
  uint32_t pad = 0;
  if (hooks->prepare_frame) hooks->prepare_frame(g_loop.frame_counter, &pad);
  return uint16_t((snes_netplay_input_player() == 1 ? pad >> 12 : pad) & 0xFFF);
}

void netplay_poll_events(void *, int *exit_code) {
  if (!exit_code) return;
  *exit_code = s_match.exit_code;
  s_match.exit_code = 0;
}

void netplay_pump_events(void) {
  const HostDeviceHooks *hooks = quillon_host_device_hooks();
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    const bool key_down = e.type == SDL_EVENT_KEY_DOWN;
    // An open synced menu takes every key; the chat's input line keeps its own Escape.
    if (key_down && snes_savestate_menu_is_open()) {
      snes_savestate_menu_handle_key(uint32_t(e.key.key), e.key.repeat ? 1 : 0);
      continue;
    }
    if (key_down && e.key.key == SDLK_ESCAPE && !e.key.repeat && !host_chat_typing()) {
      if (s_match.exit_code != kQuitWindowClosed) s_match.exit_code = kQuitEscape;
      continue;
    }
    if (hooks->handle_event && hooks->handle_event(&e)) continue;
    if (e.type == SDL_EVENT_QUIT) {
      s_match.exit_code = kQuitWindowClosed;
      s_match.from_lobby = false;
    } else {
      quillon_host_window_event(&e);
    }
  }
}

int snes_host_ensure_sdl(void) {
  const SDL_InitFlags parts = SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMEPAD;
  if (SDL_WasInit(parts) == parts) return 0;
  if (!SDL_Init(parts)) {
    std::fprintf(stderr, "snes_host: SDL_Init (session) FAILED: %s\n", SDL_GetError());
    return -1;
  }
  const char *video = SDL_GetCurrentVideoDriver();
  const char *audio = SDL_GetCurrentAudioDriver();
  std::fprintf(stderr, "snes_host: SDL session init ok: video=%s audio=%s\n", video ? video : "(none)",
               audio ? audio : "(none)");
  return 0;
}

void snes_host_session_reset(void) {
  if (g_rtl_game_info && g_rtl_game_info->session_reset) g_rtl_game_info->session_reset();
}

void NetplayReplayFrame(uint32_t pad_word, uint32_t frame) {
  AudioNoteProducerCorrecting(true);
  if (g_game->before_frame) g_game->before_frame();
  quillon_host_runtime()->run_frame(pad_word);
  quillon_host_capture_frame(frame + 1);
  // A long replay on a slow machine would leave the peers without word from
  // this side (their pictures say they wait from half a second): keep the
  // link going between replayed frames.
  static double s_last_pump = 0;
  const double now = MonotonicSeconds();
  if (now - s_last_pump >= 0.05) {
    s_last_pump = now;
    snes_netplay_pump_transport();
  }
}

void NetplayNoteFrameSkip(int skipped, double frame_seconds) {
  const uint64_t now = s_skip_clock();
  if (!s_match.skip.open) {
    s_match.skip.open = true;
    s_match.skip.start_ms = now;
  }
  if (skipped) s_match.skip.skipped++;
  else {
    s_match.skip.drawn++;
    s_match.skip.drawn_seconds += frame_seconds;
  }
  if (now - s_match.skip.start_ms < 5000) return;
  if (s_match.skip.skipped >= 60) {
    const double avg_ms = s_match.skip.drawn ? s_match.skip.drawn_seconds * 1000.0 / s_match.skip.drawn : 0.0;
    const bool slow = avg_ms >= 850.0 / g_simulation_hz;
    std::fprintf(stderr,
                 "snes_netplay: frame_skip %u pictures skipped in %u ms to keep up with the host (drawn frame avg %.1f "
                 "ms: %s)\n",
                 s_match.skip.skipped, unsigned(now - s_match.skip.start_ms), avg_ms,
                 slow ? "this PC is not holding 60 fps" : "uneven arrival of the host's frames");
    if (slow && (!s_match.skip.osd_shown || now - s_match.skip.last_osd_ms >= 30000)) {
      snes_osd_push("Slow PC: skipping frames to keep up with the host", 4000);
      s_match.skip.osd_shown = true;
      s_match.skip.last_osd_ms = now;
    }
  }
  const uint64_t last = s_match.skip.last_osd_ms;
  const bool shown = s_match.skip.osd_shown;
  s_match.skip = SkipWindow{};
  s_match.skip.open = true;
  s_match.skip.start_ms = now;
  s_match.skip.last_osd_ms = last;
  s_match.skip.osd_shown = shown;
}

void netplay_frame_set_skip_clock(uint64_t (*clock_ms)(void)) { s_skip_clock = clock_ms ? clock_ms : SdlTicks; }

void netplay_frame_reset_for_tests(void) {
  s_test = TestInput{};
  s_match = MatchRun{};
  NetplayMenuSelftestReset();
}

}  // extern "C"
