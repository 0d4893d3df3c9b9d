// RNetSession: one networked match of 2 to 8 seats seen from this machine.
// One local seat (or an observer playing none), a transport toward the others
// (UDP socket, LAN hub socket, one ICE agent, or a hub of ICE agents), the
// handshake (HELLO, READY, START), liveness, capability profiles, and the
// lockstep input exchange: samples D ticks ahead, redundant bundles,
// INPUT_CONFIRM hash agreement, tick admission with stall codes, scheduled
// delay changes, host-authority input, hard resync under a new epoch.
//
// Single-threaded: every call from the caller's thread. Time comes from the
// callbacks' now_ms, else rnet_os_monotonic_ms (the OS layer's clock seam).
// Kinds only the host sends (START, DELAY_SYNC, the host-authority composite
// INPUT, a state for the guests, state probes, MODSET) are taken by a guest
// only from seat 0 over its link to the host; a host ignores them from anyone.
// Save-state transfers and probes: session_state_xfer.h; rollback-control,
// SIO and mod-set messages: session_rb_control.h.
//
// Call sequence: create with the configuration and callbacks; one start_*
// for the transport (an ICE start then takes the peer's signals through
// push_signal); every frame pump, then try_admit at the sim tick: on 1 the
// tick's samples went to `publish`, the caller runs the tick and calls
// advance. send_bye to leave, destroy at the end.
//
// Failures: create returns null for a configuration it refuses; the start_*
// calls and the sends return -1 (the match's messages also while it is not
// running); the takes and the yes-or-no queries return 0. Why an ICE match
// cannot connect is asked with rnet_session_connect_failure.
#pragma once
#include <stdint.h>

#include "net/transport/ice_agent_seam.h"
#include "net/transport/session_rb_control.h"
#include "net/transport/session_state_xfer.h"
#include "net/transport/wire_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RNetSession RNetSession;

typedef struct RNetSessionConfig {
  uint8_t seat_count;          // 2..8
  uint8_t local_seat;          // 0..seat_count; == seat_count: observer
  uint8_t observer_wire_seat;  // 0: the local seat; else the observer's wire seat (>= seat_count)
  uint8_t input_delay;         // D, ticks
  uint8_t resend_window;       // R, ticks
  uint32_t session_id;
  uint32_t magic;
  uint32_t playing_mask;  // bit s: seat s plays; 0: every seat below seat_count
  uint8_t host_authority;
} RNetSessionConfig;

typedef struct RNetSessionCallbacks {
  // Required: the local input for a tick (called with the tick being admitted).
  void (*sample_local)(uint32_t tick, RNetInputSample *out, void *user);
  // Required: an admitted tick, one sample per seat.
  void (*publish)(uint32_t tick, const RNetInputSample *samples, uint32_t seat_count, void *user);
  // Optional clock in ms.
  uint64_t (*now_ms)(void *user);
  // Optional: outgoing ICE signals for the lobby (hub agents put the guest seat in route).
  void (*emit_signal)(const RNetIceSignal *signal, void *user);
  void *user;
} RNetSessionCallbacks;

// A capability profile: word 1, word 2, capability bits (bit 0 must be set), profile byte 0..255.
typedef struct RNetCapProfile {
  uint32_t word1, word2, caps, profile;
} RNetCapProfile;

typedef struct RNetSessionStats {
  uint32_t sim_tick;
  uint8_t delay;
  uint8_t local_seat;
  uint8_t seat_count;
  uint32_t running;
  uint32_t bye_received;
  uint64_t ms_since_rx;
  uint32_t highest_remote_tick;
  int32_t remote_lead;
  uint32_t last_stall_code;
  uint32_t stall_run;
  uint32_t admitted_ticks;
  uint32_t stall_episodes;
  uint32_t current_stall_ms;
  uint32_t longest_stall_ms;
  uint32_t input_desync;
  uint32_t desync_tick;
  uint32_t local_hash;
  uint32_t remote_hash;
  uint32_t ice_state;
  char path[16];
  char local_addr[96];
  char remote_addr[96];
  uint32_t ice_recv_drops;
  uint32_t transfer_busy;
  uint8_t transfer_op;
  uint32_t transfer_sending;
  uint32_t transfer_size;
  uint32_t transfer_done;
  uint32_t accepted_datagrams;
  uint32_t bundles_sent;
  uint32_t transfer_receivers;
  uint32_t receivers_done;
  uint8_t inbound_mask;
  uint32_t probe_expected;
  uint32_t probe_answered;
  uint32_t bye_mask;
  int64_t seat_rx_age_ms[8];
  uint32_t host_authority;
  uint32_t inputs_dropped;
  uint32_t samples_resent;
  int32_t worst_guest_lag;
  uint32_t change_skips;
  uint32_t auth_refreshes;
  uint8_t ready_mask;
  // The TURN relay of a single ICE agent: "" without one, "gathering", "allocated" or "failed".
  char relay[16];
} RNetSessionStats;

typedef struct RNetIceAdoptEntry {
  int32_t seat;
  RNetIceAgent *agent;
} RNetIceAdoptEntry;

// A datagram on the match's socket that is not a session message, from the
// direct peer (a LAN room's messages ride the match's link this way).
typedef void (*RNetSessionSideFn)(void *user, const uint8_t *data, int len);

// --- life cycle ---
RNetSession *rnet_session_create(const RNetSessionConfig *config, const RNetSessionCallbacks *callbacks);
void rnet_session_destroy(RNetSession *s);
// UDP socket on bind ("host:port"); peer empty: the first sender whose datagram decodes becomes the peer.
int rnet_session_start_lan(RNetSession *s, const char *bind, const char *peer);
// UDP hub socket that learns one endpoint per seat and relays (the host's).
int rnet_session_start_lan_hub(RNetSession *s, const char *bind);
int rnet_session_start_ice(RNetSession *s, const RNetIceConfig *config);
int rnet_session_start_ice_hub(RNetSession *s, const RNetIceConfig *config, uint32_t seat_mask);
int rnet_session_start_ice_hub_adopt(RNetSession *s, const RNetIceAdoptEntry *entries, int count);
int rnet_session_adopt_ice_agent(RNetSession *s, RNetIceAgent *agent);
void rnet_session_push_signal(RNetSession *s, const RNetIceSignal *signal);
int rnet_session_push_signal_from(RNetSession *s, int seat, const RNetIceSignal *signal);
// The bound endpoint of a LAN session's socket (to tell a peer where to send); 0 on success.
int rnet_session_local_endpoint(const RNetSession *s, RNetEndpoint *out);

// A session's handshake, as rnet_session_state reports it.
enum RNetSessionState : uint32_t {
  RNET_SESSION_IDLE = 0,        // no transport yet, or the ICE agent still connecting
  RNET_SESSION_CONNECTING = 1,  // sending hellos
  RNET_SESSION_HELLO_SEEN = 2,  // a peer's hello arrived; waiting for the start
  RNET_SESSION_RUNNING = 3,     // the match has started: ticks advance
};

// --- per frame ---
void rnet_session_pump(RNetSession *s);
// True when a LAN socket became readable within the timeout; other transports sleep it.
int rnet_session_wait_recv(RNetSession *s, int timeout_ms);

// --- queries ---
int rnet_session_local_slot(const RNetSession *s);
int rnet_session_is_observer(const RNetSession *s);
uint32_t rnet_session_sim_tick(const RNetSession *s);
int rnet_session_is_running(const RNetSession *s);
// Where the handshake stands: RNET_SESSION_IDLE, _CONNECTING, _HELLO_SEEN or _RUNNING.
uint32_t rnet_session_state(const RNetSession *s);
uint32_t rnet_session_ice_state(const RNetSession *s);
int rnet_session_peer_wire_version_mismatch(const RNetSession *s);
void rnet_session_get_stats(const RNetSession *s, RNetSessionStats *out);
// The engine's view of the same: sim tick, committed delay, running, goodbye
// heard, remote tip and lead (zeroed, then filled; a null session reads all 0).
void rnet_session_get_rb_stats(const RNetSession *s, RNetRbSessionStats *out);

// --- liveness ---
int rnet_session_send_bye(RNetSession *s);
// The side road of a direct UDP match with one peer: datagrams that do not
// decode as session messages go to fn (null: dropped, as before); send puts
// one such datagram to the peer. Send: bytes sent, or -1 on another road or
// before the peer is known.
void rnet_session_set_side_handler(RNetSession *s, RNetSessionSideFn fn, void *user);
int rnet_session_send_side(RNetSession *s, const void *data, int len);
int rnet_session_peer_disconnected(const RNetSession *s, uint32_t timeout_ms);
// 1 once the two seats agreed the match's session id in the handshake (both
// sides of this build); datagrams under the configured id are refused since.
int rnet_session_id_agreed(const RNetSession *s);
// 1 and the reason (cut to size) when the session's ICE path failed and no
// relay fallback is left to try, so the match cannot connect; else 0.
int rnet_session_connect_failure(const RNetSession *s, char *reason, size_t reason_size);
int rnet_session_peer_slot_disconnected(const RNetSession *s, int seat, uint32_t timeout_ms);
uint32_t rnet_session_disconnected_peers(const RNetSession *s, uint32_t timeout_ms);
int rnet_session_peer_gone(const RNetSession *s, int seat);
uint32_t rnet_session_peer_gone_mask(const RNetSession *s);
int64_t rnet_session_peer_rx_age_ms(const RNetSession *s, int seat);
void rnet_session_touch_peer_liveness(RNetSession *s);

// --- capability profiles ---
int rnet_session_profiles_begin(RNetSession *s, uint32_t negotiation_id, const RNetCapProfile *profile);
int rnet_session_profiles_status(const RNetSession *s, uint32_t *chosen, uint32_t *digest);
int rnet_session_profiles_peer(const RNetSession *s, int seat, RNetCapProfile *out);

// --- inputs, delay and admission ---
int rnet_session_try_admit(RNetSession *s, uint32_t tick);
void rnet_session_advance(RNetSession *s);
void rnet_session_set_sim_tick(RNetSession *s, uint32_t tick);
uint8_t rnet_session_committed_delay(const RNetSession *s);
// Host only: schedules delay v (clamped 2..20) at sim tick + 2 D + 8; 1 when scheduled or re-announced.
int rnet_session_request_delay_change(RNetSession *s, int delay);
int rnet_session_auth_refresh_local(RNetSession *s);
int rnet_session_input_desync(const RNetSession *s, uint32_t *tick, uint32_t *local_hash, uint32_t *remote_hash);
int rnet_session_prepare_local_tip(RNetSession *s, uint32_t tick);
void rnet_session_prime_delay_inputs(RNetSession *s, const uint8_t *bytes, int len);
void rnet_session_set_input_send_suppress(RNetSession *s, int flag);
void rnet_session_hard_resync(RNetSession *s);
void rnet_session_clear_remote_inputs(RNetSession *s);
// 1 when every other playing seat has said it holds this seat's inputs
// through wire tick `wire` (its acknowledgement).
int rnet_session_peers_acked_through(const RNetSession *s, uint32_t wire);
int rnet_session_remote_tip(const RNetSession *s, int seat, uint32_t *tick);
// The round trip to one seat measured on the input stream (from a local tick's
// first send to that seat's acknowledgement of it, the least over two-second
// windows): through the hub for another guest. 0 until measured.
uint32_t rnet_session_seat_rtt_ms(const RNetSession *s, int seat);
int64_t rnet_session_remote_arrival_age_ms(const RNetSession *s, int seat, uint32_t tick);
int rnet_session_peek_input(const RNetSession *s, int seat, uint32_t tick, RNetInputSample *out);
int rnet_session_peek_remote_input(const RNetSession *s, int seat, uint32_t tick, RNetInputSample *out);
// The epoch tag of the current input timeline.
uint16_t rnet_session_epoch(const RNetSession *s);
// Set by a save-state transfer that holds admission (stall code 2 while a transfer runs).
void rnet_session_set_transfer_stall(RNetSession *s, int flag);

// Forgets the process-wide values read once (RNET_TEST_INPUT_LOSS_PCT, the
// once-per-process delay warning), for tests.
void rnet_session_reset_process_state(void);

#ifdef __cplusplus
}
#endif
