/*
 * Decides, each time the host loop asks, whether the netplay session may run its next tick, and
 * how many extra frames to run when remote input has piled up. The admit call first looks for
 * reasons to end the match, then stages the local pad, and only then asks the session for
 * admission. Outside rollback, repeated misses close a latch that holds ticks back until enough
 * input has gathered. The latch's recovery burst and the guest's buffer depth live in file-level
 * state that the catch-up functions also read. The remaining functions turn a lobby launch into a
 * session config and prepare the return to the lobby.
 */
#include "netplay/host_gates.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/netplay_diag.h"
#include "netplay/netplay_lobby_seam.h"
#include "netplay/netplay_session.h"

namespace {

// Two-way gate for play without rollback: misses counts towards closing the latch, runway_frames
// towards opening it. Separate enter and exit counts keep a single late packet from toggling it.
struct Starvation {
  bool latched;
  int misses;
  int runway_frames;
  // The loop asks again every millisecond or so while it waits; a miss and a
  // frame with enough runway count once a frame period (see CountsAsFrame).
  uint64_t miss_ms;
  uint64_t runway_ms;
  // Extra frames granted after a starvation clears. They last from that admission until the next
  // admit call that gets as far as staging the pad.
  int burst;
  bool burst_pending;
  bool latched_logged;
  // Set when the latch opens and consumed by the next poll, so the recovery message and burst
  // happen only if that poll admits a tick.
  bool released;
} g_starv;

// How many rows of host input a guest keeps in hand. Starvation deepens it up to 4, quiet time
// shrinks it down to 1, and a fixed depth from the environment does neither.
struct AuthBuffer {
  bool initialised;
  int depth;
  bool fixed;
  uint64_t last_starvation_ms;
  uint64_t last_change_ms;
} g_auth_buf;

// Calls of the catch-up plan since it last granted a frame; it spaces out single catch-up frames
// when the excess is small.
int g_catchup_since = 0;
// A running match ends for a silent peer only after this long: a wireless
// link's hiccup of a second or two (the picture says whom it waits for) is
// no departure. A peer that says goodbye ends it at once.
constexpr uint32_t kRunningSilenceMs = 10000;
bool s_wait_logged = false;
bool s_ice_fail_logged = false;
// Holds the pointer, not a copy, so a reason must be a literal or sit in static storage.
const char *s_last_exit = "";

// The switch's value when it is wholly decimal and within lo..hi, else the default.
int EnvRange(const char *name, int fallback, int lo, int hi) {
  const char *v = std::getenv(name);
  if (!v || !*v) return fallback;
  long n = 0;
  for (const char *p = v; *p; p++) {
    if (*p < '0' || *p > '9') return fallback;
    n = n * 10 + (*p - '0');
    // Checking inside the loop keeps n from overflowing on a long digit string. A value above hi
    // gives the default and is not clamped: with hi 64, "99" yields the fallback.
    if (n > hi) return fallback;
  }
  return n < lo ? fallback : int(n);
}

// Clearing initialised is enough for the buffer: the next AuthBufferInit zeroes the rest and reads
// the environment again. The exit reason is left alone so that it can be read after the match.
void ClearState() {
  g_starv = Starvation{};
  g_auth_buf.initialised = false;
  g_catchup_since = 0;
}

void SetLobbyError(const char *text) {
  const SnesNetplayLobbyOps *lobby = snes_netplay_lobby_ops();
  if (lobby && lobby->set_runtime_error) lobby->set_runtime_error(text);
}

// Returns 0 so that the admit call can return it directly as "no tick". keep_going is written only
// here, so a caller must set it beforehand.
int EndMatch(const char *reason, int return_to_lobby, int *keep_going) {
  s_last_exit = reason;
  ClearState();
  snes_netplay_soft_exit_to_lobby(reason, return_to_lobby);
  snes_netplay_connect_wait_reset();
  s_wait_logged = s_ice_fail_logged = false;
  if (keep_going) *keep_going = 0;
  return 0;
}

// 1 when a requested return to the lobby ended the match.
bool RefusalCheck(int return_to_lobby, int *keep_going) {
  if (!snes_netplay_return_to_lobby_requested()) return false;
  const char *why = snes_netplay_refusal();
  if (!why || !*why) why = "refused";
  // Static because EndMatch keeps the pointer; a longer reason is cut to 127 characters.
  static char reason[128];
  std::snprintf(reason, sizeof reason, "%s", why);
  std::fprintf(stderr, "snes_netplay: match refused (%s) at sim=%u — leaving the match%s\n", reason,
               snes_netplay_sim_tick(), return_to_lobby ? "; returning both players to the lobby" : "");
  if (return_to_lobby) SetLobbyError(reason);
  EndMatch(reason, return_to_lobby, keep_going);
  return true;
}

// Code 1 ends the match as an escape and 2 as a window quit; any other code, or a hook that writes
// nothing, lets it go on.
bool PollQuitEnds(const SnesBarrierHooks *h, int return_to_lobby, int *keep_going) {
  if (!h->poll_quit) return false;
  int code = 0;
  h->poll_quit(h->user, &code);
  if (code == 1) return EndMatch("escape", return_to_lobby, keep_going), true;
  if (code == 2) return EndMatch("sdl_quit", return_to_lobby, keep_going), true;
  return false;
}

// A frame period of the guest, in whole milliseconds (16.64 at 60.1 Hz).
constexpr uint64_t kFramePeriodMs = 16;

// The starvation counts are of frames: a waiting loop asks many times a
// frame, and only the first ask of each frame period counts.
bool CountsAsFrame(uint64_t *mark) {
  const uint64_t now = snes_netplay_clock_ms();
  if (*mark != 0 && now - *mark < kFramePeriodMs) return false;
  *mark = now ? now : 1;
  return true;
}

bool IsAuthGuest() { return snes_netplay_host_authority_guest() != 0; }

// The lead that counts as enough: buffer rows for a host-authority guest, otherwise the input
// delay, with a negative delay taken as 0.
int Runway() {
  if (IsAuthGuest()) return snes_host_auth_buffer_rows();
  int d = snes_netplay_input_delay();
  return d < 0 ? 0 : d;
}

void AuthBufferInit() {
  if (g_auth_buf.initialised) return;
  g_auth_buf = AuthBuffer{};
  g_auth_buf.initialised = true;
  g_auth_buf.depth = 1;
  // The fallback of -1 tells "not set" apart from 0, which is a valid fixed depth.
  const int fixed = EnvRange("SNES_NET_AUTH_BUFFER", -1, 0, 16);
  if (fixed >= 0) {
    g_auth_buf.depth = fixed;
    g_auth_buf.fixed = true;
  }
  g_auth_buf.last_change_ms = snes_netplay_clock_ms();
}

void LogBuffer(const char *why) {
  std::fprintf(stderr, "snes_netplay: host_authority guest buffer=%d rows (%s) sim=%u lead=%d\n", g_auth_buf.depth, why,
               snes_netplay_sim_tick(), snes_netplay_remote_lead());
}

// Returns 1 when a tick was admitted. While latched it only pumps the session and measures the
// lead; admission is not polled until the latch opens.
int Starve() {
  const int runway = Runway();
  if (g_starv.latched) {
    snes_netplay_pump();
    // A state barrier stops ticks for its own reason, so the wait is not treated as starvation and
    // the latch is dropped.
    if (snes_netplay_state_barrier()) {
      g_starv.latched = false;
      g_starv.misses = g_starv.runway_frames = 0;
      g_starv.latched_logged = g_starv.released = false;
      return 0;
    }
    // The lead must hold without a break: one ask below the threshold restarts the count.
    if (snes_netplay_remote_lead() < runway + EnvRange("SNES_NET_STARVATION_EXIT_HR_LEAD", 0, 0, 64)) {
      g_starv.runway_frames = 0;
      g_starv.runway_ms = 0;
      return 0;
    }
    if (!CountsAsFrame(&g_starv.runway_ms)) return 0;
    // With the default of 3, asks that find enough lead at 0, 16 and 32 ms open the latch on the
    // third, and control falls through to the poll below.
    if (++g_starv.runway_frames < EnvRange("SNES_NET_STARVATION_EXIT_FRAMES", 3, 0, 64)) return 0;
    g_starv.latched = false;
    g_starv.runway_frames = 0;
    g_starv.latched_logged = false;
    g_starv.released = true;
  }
  if (snes_netplay_poll_admit()) {
    g_starv.misses = 0;
    g_starv.miss_ms = 0;
    if (g_starv.released) {
      g_starv.released = false;
      const int burst = EnvRange("SNES_NET_STARVATION_RECOVERY_BURST", 0, 0, 64);
      if (burst > 0) {
        g_starv.burst = burst;
        g_starv.burst_pending = true;
        std::fprintf(stderr, "snes_netplay: delay_sync_starvation cleared sim=%u lead=%d runway=%d — recovery burst %d\n",
                     snes_netplay_sim_tick(), snes_netplay_remote_lead(), runway, burst);
      } else {
        std::fprintf(stderr,
                     "snes_netplay: delay_sync_starvation cleared sim=%u lead=%d runway=%d — resume 1:1 (rebuild input "
                     "buffer)\n",
                     snes_netplay_sim_tick(), snes_netplay_remote_lead(), runway);
      }
    }
    return 1;
  }
  g_starv.released = false;
  if (snes_netplay_state_barrier()) {
    g_starv.misses = 0;
    return 0;
  }
  const int enter = EnvRange("SNES_NET_STARVATION_ENTER_FRAMES", 4, 0, 64);
  if (!CountsAsFrame(&g_starv.miss_ms)) return 0;
  // With the default of 4, misses at 0, 16, 32 and 48 ms latch on the fourth. An admitted tick in
  // between sets the count back to 0.
  if (++g_starv.misses < enter) return 0;
  g_starv.misses = 0;
  g_starv.miss_ms = 0;
  g_starv.latched = true;
  if (IsAuthGuest()) {
    AuthBufferInit();
    const uint64_t now = snes_netplay_clock_ms();
    // Only a second starvation within 3 seconds of the last deepens the buffer, so one isolated
    // stall costs no latency. Starving at 10.0 s and again at 12.0 s takes the depth from 1 to 2.
    if (!g_auth_buf.fixed && g_auth_buf.last_starvation_ms && now - g_auth_buf.last_starvation_ms < 3000 &&
        g_auth_buf.depth < 4) {
      g_auth_buf.depth++;
      LogBuffer("grew: repeated starvation");
    }
    g_auth_buf.last_starvation_ms = now;
    // Set even when the depth stays the same, so that a starvation also restarts the 10 seconds
    // needed before shrinking.
    g_auth_buf.last_change_ms = now;
  }
  if (!g_starv.latched_logged) {
    g_starv.latched_logged = true;
    std::fprintf(stderr, "snes_netplay: delay_sync_starvation latched sim=%u lead=%d runway=%d (enter=%d)\n",
                 snes_netplay_sim_tick(), snes_netplay_remote_lead(), Runway(), enter);
  }
  return 0;
}

}  // namespace

extern "C" {

const char *snes_host_barrier_last_exit(void) { return s_last_exit; }

// Returns nonzero when a tick may run. A 0 alone does not mean the match is over; that is told by
// keep_going being set to 0. The checks run in order of precedence, so the first that applies
// names the exit reason.
int snes_host_barrier_admit(int return_to_lobby, int *keep_going, const SnesBarrierHooks *h) {
  if (!snes_netplay_is_active()) {
    ClearState();
    return 0;
  }
  if (!h || !h->sample_pad) return 0;
  if (RefusalCheck(return_to_lobby, keep_going)) return 0;
  const uint32_t disconnect_ms = h->disconnect_timeout_ms ? h->disconnect_timeout_ms : kRunningSilenceMs;
  // One last poll before the silent peer is reported: if it brings up a refusal, the match ends
  // with that reason instead of a plain disconnect. Its admission result is dropped.
  if ((snes_netplay_draining() || snes_netplay_rollback_active()) && snes_netplay_peer_disconnected(disconnect_ms)) {
    snes_netplay_poll_admit();
    if (RefusalCheck(return_to_lobby, keep_going)) return 0;
  }
  if (snes_netplay_quiesced()) {
    std::fprintf(stderr, "snes_netplay: rollback drained — exiting\n");
    return EndMatch("quiesced", return_to_lobby, keep_going);
  }
  if (snes_netplay_peer_disconnected(disconnect_ms)) {
    snes_netplay_log_peer_disconnect(disconnect_ms);
    // Read before EndMatch, which shuts the session down. The exit reason is the same for both
    // cases; only the log and the lobby error tell them apart.
    const bool bye = snes_netplay_peer_said_bye() != 0;
    if (bye)
      std::fprintf(stderr, "snes_netplay: peer left the match (BYE) at sim=%u\n", snes_netplay_sim_tick());
    else
      std::fprintf(stderr, "snes_netplay: peer disconnected (silent for %u ms) at sim=%u\n", disconnect_ms,
                   snes_netplay_sim_tick());
    // Back in the rooms the player is told which of the two it was.
    if (return_to_lobby) SetLobbyError(bye ? "peer_left" : "peer_disconnected");
    return EndMatch("peer_disconnect", return_to_lobby, keep_going);
  }
  // A connect timeout of 0 turns this wait off. The flags inside keep each message to one per
  // wait, as the loop comes through here many times.
  if (h->connect_timeout_ms && !snes_netplay_is_running()) {
    if (!s_wait_logged) {
      s_wait_logged = true;
      std::fprintf(stderr, "snes_netplay: waiting for peer transport=%s timeout=%ums\n", snes_netplay_transport_name(),
                   h->connect_timeout_ms);
    }
    if (snes_netplay_ice_failed() && !s_ice_fail_logged) {
      s_ice_fail_logged = true;
      std::fprintf(stderr,
                   "snes_netplay: ICE FAILED while waiting for peer — STUN/TURN path unusable (check Coturn / "
                   "firewall)\n");
    }
    if (snes_netplay_connect_timed_out(h->connect_timeout_ms)) {
      if (h->on_connect_timeout) h->on_connect_timeout(h->user);
      if (return_to_lobby)
        SetLobbyError(snes_host_connect_timeout_error_code(std::strncmp(snes_netplay_transport_name(), "ice", 3) == 0));
      return EndMatch("connect_timeout", return_to_lobby, keep_going);
    }
  } else {
    s_wait_logged = s_ice_fail_logged = false;
  }
  // The peers no longer agree on a tick's inputs: no tick can be admitted
  // again, and the peer, still sending, never falls silent. The match ends
  // with the reason (back in the room the player is told).
  uint32_t tick = 0, lh = 0, rh = 0;
  if (snes_netplay_input_desync(&tick, &lh, &rh)) {
    std::fprintf(stderr, "snes_netplay: INPUT desync tick=%u local=%08x remote=%08x — the match ends\n", tick, lh, rh);
    if (return_to_lobby) SetLobbyError("input_desync");
    return EndMatch("input_desync", return_to_lobby, keep_going);
  }
  // The pad is staged before any admission poll below, so a tick admitted in this call can already
  // use it.
  snes_netplay_stage_local(h->sample_pad(h->user));
  if (PollQuitEnds(h, return_to_lobby, keep_going)) return 0;
  // The frame that followed the last recovery has had its chance to use the burst, so it is
  // dropped here and cannot be granted twice.
  if (g_starv.burst_pending) {
    g_starv.burst_pending = false;
    g_starv.burst = 0;
  }
  // Rollback bypasses the starvation latch. The refusal check is repeated because the poll itself
  // may have raised one, and then its admission must not be returned.
  if (snes_netplay_rollback_active()) {
    int admitted = snes_netplay_poll_admit();
    if (RefusalCheck(return_to_lobby, keep_going)) return 0;
    return admitted;
  }
  if (snes_netplay_auth_guest_lost()) {
    if (return_to_lobby)
      SetLobbyError("Fell too far behind the host (the connection stalled for more than about two seconds). Rejoin "
                    "the room to play again.");
    return EndMatch("host_authority_guest_lost", return_to_lobby, keep_going);
  }
  // The first 60 ticks, about a second, are polled directly, so uneven arrival at the start does
  // not count as starvation.
  if (snes_netplay_sim_tick() < 60) return snes_netplay_poll_admit();
  return Starve();
}

// Reading the depth can also change it: each 10 seconds without a change or starvation removes one
// row. From depth 3 a steady link reaches 1 after two such periods, given regular calls.
int snes_host_auth_buffer_rows(void) {
  AuthBufferInit();
  if (!g_auth_buf.fixed && g_auth_buf.depth > 1) {
    const uint64_t now = snes_netplay_clock_ms();
    if (now - g_auth_buf.last_change_ms >= 10000) {
      g_auth_buf.depth--;
      g_auth_buf.last_change_ms = now;
      LogBuffer("shrank: steady connection");
    }
  }
  return g_auth_buf.depth;
}

int snes_host_auth_row_ready(void) {
  if (!IsAuthGuest()) return 0;
  return snes_netplay_remote_lead() >= snes_host_auth_buffer_rows() ? 1 : 0;
}

// Extra frames allowed now: the larger of the burst and the lead beyond the runway, limited by the
// cap. The cap defaults to 0 for anyone but a guest, so others catch up only when the environment
// asks for it.
int snes_host_catchup_budget(void) {
  if (!snes_netplay_is_active() || snes_netplay_rollback_active()) return 0;
  const bool guest = IsAuthGuest();
  int cap = EnvRange("SNES_NET_CATCHUP_CAP", guest ? 3 : 0, 0, 64);
  // A recovery burst needs a nonzero cap too: with catch-up switched off the
  // player asked for 1:1 frames, and a burst would break that.
  if (cap == 0) return 0;
  const int excess = snes_netplay_remote_lead() - Runway();
  // With a lead of 15 and one buffered row the excess is 14, so the default cap of 3 rises to 8
  // and the budget is 8; an excess of 5 would give 3.
  if (guest && excess >= 12) {
    const int far = EnvRange("SNES_NET_CATCHUP_CAP_FAR", 8, 0, 64);
    if (cap < far) cap = far;
  }
  int budget = g_starv.burst > excess ? g_starv.burst : excess;
  if (budget < 0) budget = 0;
  return budget > cap ? cap : budget;
}

// Small excesses are worked off one frame at a time with idle calls between, large ones a quarter
// at a time. With cap 3 and far 8, an excess of 20 gives 5 cut to 3, and 40 gives 10 cut to 8.
int snes_host_catchup_frames(int excess, int idle_iterations, int cap, int far) {
  if (cap <= 0 || excess <= 0) return 0;
  int frames;
  if (excess <= 3) frames = idle_iterations > 2 ? 1 : 0;
  else if (excess <= 11) frames = idle_iterations > 1 ? 1 : 0;
  else {
    const int limit = excess >= 30 ? (cap > far ? cap : far) : cap;
    frames = excess / 4;
    if (frames > limit) frames = limit;
  }
  return frames > excess ? excess : frames;
}

// Call once per loop pass, since each call by a guest advances the spacing counter. A lasting
// excess of 1 to 3 yields a frame on every fourth call, 4 to 11 on every third.
int snes_host_catchup_plan(void) {
  if (!IsAuthGuest()) return snes_host_catchup_budget();
  const int cap = EnvRange("SNES_NET_CATCHUP_CAP", 3, 0, 64);
  const int far = EnvRange("SNES_NET_CATCHUP_CAP_FAR", 8, 0, 64);
  const int excess = snes_netplay_remote_lead() - snes_host_auth_buffer_rows() - 1;
  const int frames = snes_host_catchup_frames(excess, g_catchup_since, cap, far);
  if (frames > 0) g_catchup_since = 0;
  else g_catchup_since++;
  return frames;
}

// Indexes below count are catch-up frames and go undrawn; with a count of 3, frames 0 to 2 are
// skipped and 3 is drawn. Setting the switch to 1..64 draws them all.
int snes_host_catchup_skip_draw(int index, int count) {
  if (!IsAuthGuest()) return 0;
  if (EnvRange("SNES_NET_CATCHUP_DRAW_ALL", 0, 1, 64)) return 0;
  return index < count ? 1 : 0;
}

// The session is shut down in either case; only the request to go back to the lobby depends on the
// flag.
void snes_netplay_soft_exit_to_lobby(const char *reason, int return_to_lobby) {
  snes_netplay_shutdown();
  if (!return_to_lobby) return;
  std::fprintf(stderr, "snes_netplay: ended (%s) — returning to lobby\n", reason && *reason ? reason : "?");
  snes_netplay_request_return_to_lobby();
}

const char *snes_host_connect_timeout_error_code(int ice) { return ice ? "connect_timeout_ice" : "connect_timeout_lan"; }

const char *snes_host_connect_timeout_message(int ice) {
  return ice ? "Could not establish an online connection to the other player within 30 seconds.\n\nAllow the game "
               "through your firewall (for example: sudo ufw allow out proto udp, or an nftables rule accepting the "
               "game's UDP traffic), make sure both players are still in the lobby, then rejoin and retry."
             : "Could not establish a direct connection to the other player within 30 seconds.\n\nCheck the lobby "
               "address, firewall, and that both players are still connected, then rejoin and retry.";
}

// The rematch preparation and the clearing of the return request happen even without a request or
// with soft at 0. An empty endpoint leaves the caller's earlier one in place.
void snes_host_app_begin_soft_return(SnesHostSoftReturn *request, int soft) {
  const SnesNetplayLobbyOps *lobby = snes_netplay_lobby_ops();
  if (lobby && lobby->prepare_rematch) lobby->prepare_rematch();
  snes_netplay_clear_return_to_lobby();
  if (!request || !soft) return;
  request->soft_return = 1;
  const char *endpoint = lobby && lobby->resume_endpoint ? lobby->resume_endpoint() : nullptr;
  if (endpoint && *endpoint) request->resume_endpoint = endpoint;
}

// Order decides which source wins: defaults, then the launch, then the environment, then the
// fields set again below it, and last the room's caps.
void snes_host_app_apply_launch(const RecompLauncherCNetplayLaunch *l, SnesHostAppApply *a) {
  if (!a) return;
  std::memset(a, 0, sizeof *a);
  // -1 means the room gave no widescreen value; it stays so unless valid caps arrive.
  a->widescreen_extra = -1;
  if (!l || !l->valid) return;
  a->header[2] = a->header[3] = 1;
  SnesNetplayConfig &c = a->config;
  snes_netplay_config_defaults(&c);
  c.enabled = 1;
  c.slot = l->local_slot;
  if (l->slot_count >= 2) c.slots = l->slot_count;
  c.spectator = l->spectator ? 1 : 0;
  c.spectator_wire_slot = l->spectator_wire_slot;
  c.input_player = l->input_player == 0 || l->input_player == 1 ? l->input_player : -1;
  c.session_id = l->session_id ? l->session_id : 1;
  c.transport = 0;
  // The precision bounds how much of the source is read as well as written, so an endpoint that
  // fills its field without a terminator is not read past the buffer size.
  std::snprintf(c.bind, sizeof c.bind, "%.*s", int(sizeof c.bind - 1), l->bind_endpoint);
  std::snprintf(c.peer, sizeof c.peer, "%.*s", int(sizeof c.peer - 1), l->peer_endpoint);
  c.rollback = l->rollback ? 1 : 0;
  snes_netplay_apply_env(&c);
  // The game's start-up default for SNES_NET_MODE is no choice of the
  // player's: the room's rollback choice stands unless the player set one.
  if (!snes_netplay_mode_set_by_player()) c.rollback = l->rollback ? 1 : 0;
  // Comes after the environment, so a launch delay of 0..20 overrides it; a value outside that
  // range keeps what the environment or defaults gave.
  if (l->input_delay >= 0 && l->input_delay <= 20) c.input_delay = l->input_delay;
  if (l->input_prediction >= 2 && l->input_prediction <= 32) c.prediction = l->input_prediction;
  // Cleared after the environment was applied, so only the room's caps can turn it on.
  c.force_turn = 0;
  c.force_input_relay = l->server_input_relay ? 1 : 0;
  c.lan_hub = l->host_relay ? 1 : 0;
  c.ice_hub = l->host_relay_over_ice ? 1 : 0;
  const SnesNetplayLobbyOps *lobby = snes_netplay_lobby_ops();
  SnesLobbyCaps caps{};
  if (lobby && lobby->match_caps && lobby->match_caps(&caps) && caps.valid) {
    a->widescreen_extra = caps.widescreen_extra;
    if (caps.force_turn) c.force_turn = 1;
    if (!snes_netplay_mode_set_by_player()) c.rollback = caps.rollback ? 1 : 0;
  }
}

// Goes further than ClearState: it also wipes the buffer history and forgets the last exit reason,
// which EndMatch leaves readable.
void snes_host_gates_reset(void) {
  ClearState();
  g_auth_buf = AuthBuffer{};
  s_wait_logged = s_ice_fail_logged = false;
  s_last_exit = "";
}

}  // extern "C"
