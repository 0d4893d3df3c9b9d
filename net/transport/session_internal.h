// The session record and the helpers its two source files share
// (session.cpp: set-up, handshake, pump, liveness, profiles;
// session_inputs.cpp: inputs, delay and tick admission).
#pragma once
#include "net/transport/least_rtt.h"
#include "net/transport/input_ring.h"
#include "net/transport/session.h"
#include "net/transport/session_xfer_records.h"
#include "net/transport/transport.h"

constexpr int kSeats = 8;
constexpr int kSlots = 128;
constexpr uint32_t kNoTick = 0xFFFFFFFFu;

// The RB_SYNC sub-kinds the session answers itself (the capability profile
// exchange); every other sub-kind goes to the rollback control inbox.
constexpr uint8_t kRbSyncProfileOffer = 7;   // a seat's own profile: caps, the two words, its profile
constexpr uint8_t kRbSyncProfileAgreed = 8;  // the chosen profile, its digest and the seats agreed

struct RNetHubEmitCtx {
  RNetSession *session;
  int seat;
};

// The session id two seats agree in their handshake (session_key.cpp). Each
// side draws a random nonce and sends it in its HELLO; the agreed id is a
// hash of the configured id and both nonces, so a host that can send from a
// seat's address but does not see the match cannot make a datagram the
// session takes. A side proves it heard the other's nonce by sending a HELLO
// under the id both make; from the first such proof the session takes only
// that id. A peer that sends no nonce (an older build) keeps the configured id.
struct RNetSessionKey {
  uint32_t own;          // this side's nonce, never 0; 0: the session keeps its configured id
  uint32_t base;         // the configured id
  uint32_t heard;        // the peer's nonce as last heard under the configured id, not yet proved
  uint32_t agreed;       // cfg.session_id holds the agreed id
  uint32_t confirmed;    // the peer sent something but a HELLO under the agreed id: it agreed too
  uint64_t heard_ms;     // when a nonce was first heard (0: never); the host's hold on START counts from here
  uint64_t sent_ms;      // the last HELLOs this record sent
  uint32_t hold_given_up;  // no proof came within the hold: the match starts under the configured id
};

struct RNetSession {
  // capability profiles
  struct {
    uint32_t active, failed, negotiation_id;
    uint32_t expected, received, agreed, confirmed_us;
    uint32_t chosen, digest;
    RNetCapProfile records[kSeats];
    uint64_t last_send_ms;
    uint32_t send_now;
  } prof;
  RNetSessionConfig cfg;
  RNetSessionCallbacks cb;
  RNetTransport tr;
  // Datagrams of another protocol from the one direct peer (a LAN room's
  // messages on the match's socket), handed on undecoded.
  RNetSessionSideFn side_fn;
  void *side_user;
  // ICE
  RNetIceAgent *agent;
  RNetIceAgent *hub_agents[kSeats];
  RNetHubEmitCtx emit_ctx[kSeats];
  uint32_t hub_mask;
  RNetSessionState state;
  // inputs
  RNetInputRing local_ring;
  RNetInputRing rings[kSeats];
  uint8_t delay;
  uint32_t delay_pending;
  uint8_t pending_delay;
  uint32_t pending_tick;
  uint64_t delay_sent_ms;
  uint32_t delay_sent_once;
  uint32_t sim_tick;
  uint32_t peer_ack;
  uint32_t gapfree[kSeats];
  uint32_t acked[kSeats];
  uint8_t acked_valid[kSeats];
  uint64_t bundle_ms;
  uint32_t bundle_tip;
  uint32_t bundle_sent;
  // The link's round trip from the input stream: when each local tip first
  // went out, and when a peer's acknowledgement of it came back. The least
  // sample of a two-second window (and of the one before) leaves out most
  // of how long a tick sat at the peer before its next bundle (at most one
  // of its frames). 0 while nothing was measured.
  // Each seat's acknowledgement samples that seat's own trip (through the
  // hub for one guest seen by another); the first of any seat's samples the
  // link's nearest.
  uint32_t rtt_sent_tick[64];
  uint64_t rtt_sent_ms[64];
  uint8_t rtt_sampled[64];  // the seats whose acknowledgement of it was taken
  RNetLeastRtt link_rtt;
  RNetLeastRtt seat_rtt[kSeats];
  // confirmations by tick mod 128
  uint32_t lc_tick[kSlots], lc_hash[kSlots];
  uint8_t lc_valid[kSlots];
  uint64_t lc_sent_ms[kSlots];
  uint32_t rc_tick[kSeats][kSlots], rc_hash[kSeats][kSlots];
  uint8_t rc_recv[kSeats][kSlots];
  uint32_t desync, desync_tick, desync_local, desync_remote;
  uint32_t arr_tick[kSeats][kSlots];
  uint64_t arr_ms[kSeats][kSlots];
  // host-authority held samples
  RNetInputSample held[kSeats];
  uint32_t held_tick[kSeats];
  uint8_t held_flag[kSeats];
  uint32_t dropped_window, resent, change_skips, refreshes;
  uint32_t suppress;
  uint16_t epoch;
  uint32_t transfer_stall;
  // save-state transfers and probes; rollback-control, SIO and mod-set inboxes
  RNetXferState xfer;
  RNetCtrlState ctrl;
  // admission statistics
  uint32_t last_code, stall_run, admitted, episodes;
  uint64_t stall_start_ms;
  uint32_t cur_stall_ms, longest_stall_ms;
  // handshake
  uint8_t ready[kSeats];
  uint32_t start_sent;
  uint64_t last_hello_ms, last_ready_ms;
  uint32_t hello_sent_once;
  // roles
  uint32_t is_host, observer;
  uint8_t wire_seat;
  // liveness
  uint64_t last_rx_ms;
  uint64_t created_ms;
  uint32_t bye_rx;
  uint64_t seat_rx_ms[kSeats];
  uint32_t bye_mask;
  uint32_t accepted, bundles_sent;
  uint64_t ice_start_ms, ice_connected_ms;
  uint32_t peer_version;  // 0: no mismatch; 255 stands for a peer version 0
  uint32_t transport_started;
  uint32_t refused_host_only;  // host-only datagrams refused from a guest or a stranger
  uint32_t connect_failure_logged;  // the reason the ICE path cannot come up was printed
  uint32_t send_errors, send_errors_logged;  // socket sends the system refused, and how many the log has seen
  uint64_t send_error_log_ms;
  RNetSessionKey key;
};

// Session clock: the callback's, else the OS layer's monotonic clock.
uint64_t session_now(const RNetSession *s);
// The single send path (epoch tag for rollback-control kinds).
int session_send(RNetSession *s, const uint8_t *data, int len);
bool session_is_playing(const RNetSession *s, int seat);
// Inputs (session_inputs.cpp)
void session_send_input_bundle(RNetSession *s);
// A peer acknowledged local ticks up to this one: a sample of the link's round trip.
void session_note_ack_for_rtt(RNetSession *s, int seat, uint32_t ack_tick);
void session_fill_empty_local(RNetSession *s, uint32_t count);
void session_on_input(RNetSession *s, const RNetProtoMsg &m, bool from_host_link);
void session_on_confirm(RNetSession *s, const RNetProtoMsg &m);
void session_on_delay_sync(RNetSession *s, const RNetProtoMsg &m);
void session_pump_delay_sync(RNetSession *s);
void session_inputs_init(RNetSession *s);
// Transfers and probes (session_state_xfer.cpp)
void session_xfer_init(RNetSession *s);
void session_xfer_free(RNetSession *s);
void session_xfer_on_msg(RNetSession *s, const RNetProtoMsg &m, bool from_host_link);
bool session_xfer_any_active(const RNetSession *s);
bool session_xfer_incomplete(const RNetSession *s);
void session_xfer_drive_probe(RNetSession *s);
void session_xfer_drive_sender(RNetSession *s);
void session_xfer_stats(const RNetSession *s, RNetSessionStats *o);
// The agreed session id (session_key.cpp)
void session_key_init(RNetSession *s);
// Whether a datagram whose id is not the session's own proves the agreed id
// (and the session now takes it); the caller drops it otherwise.
bool session_key_take_proof(RNetSession *s, const RNetProtoMsg &m);
// A HELLO the session took: notes the peer's nonce and answers with a proof.
void session_key_on_hello(RNetSession *s, const RNetProtoMsg &m);
// A datagram the session took under the agreed id.
void session_key_on_datagram(RNetSession *s, const RNetProtoMsg &m);
// The HELLOs of the agreement while it is not done (called every pump).
void session_key_pump(RNetSession *s);
// Whether the host may send START: no nonce heard, the id agreed, or the hold given up.
bool session_key_start_allowed(RNetSession *s);
// The HELLO of this session, with its nonce when it agrees an id, under the given id.
void session_key_send_hello(RNetSession *s, uint32_t session_id);
// The agreed id of a configured id and the two seats' nonces.
uint32_t session_key_id(uint32_t base, uint32_t host_nonce, uint32_t guest_nonce);
// Rollback-control, SIO and mod-set messages (session_rb_control.cpp)
void session_ctrl_init(RNetSession *s);
void session_ctrl_on_msg(RNetSession *s, const RNetProtoMsg &m, bool from_host_link);
void session_ctrl_on_resync(RNetSession *s);
