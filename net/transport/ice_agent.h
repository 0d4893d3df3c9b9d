// RNetIceAgent: the library's one ICE agent, over libnice. libnice runs every
// agent on one shared library thread (its own GLib main context); the
// callbacks there only fill the agent's two locked queues (local candidates,
// received datagrams) and its state. The owner's thread drains them with
// rnet_ice_agent_poll / _recv and receives every outgoing signal through the
// emit function, never from the library thread and never under the lock.
//
// On top of plain ICE: force-relay (only " typ relay" candidate lines are
// signalled and accepted), one restart into force-relay when the direct path
// fails, adoption of a peer's restart, a freeze that ignores late signals, and
// the counters owners use for their relay fallback decision.
//
// The texts carried in RNetIceSignal are libnice's own SDP form: the
// description is a whole SDP with "a=ice-ufrag", "a=ice-pwd" and
// "a=candidate" lines, a candidate is one "a=candidate:..." line.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/ice_agent_seam.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_ICE_RECV_SLOTS 256
#define RNET_ICE_RECV_BYTES 2048
#define RNET_ICE_CAND_SLOTS 32
#define RNET_ICE_CAND_BYTES 280

// New agent or null (null config, allocation failure, libnice refused).
RNetIceAgent *rnet_ice_agent_create(const RNetIceConfig *config, RNetIceEmitFn emit, void *user);
// Destroys the libnice agent and the record; null is ignored.
void rnet_ice_agent_destroy(RNetIceAgent *agent);
// Offerers (or agents holding the remote description) gather now; others mark gathering pending. -1 without agent.
int rnet_ice_agent_start_gathering(RNetIceAgent *agent);
// Emits queued local candidates and then the gathering-done signal; once per frame.
void rnet_ice_agent_poll(RNetIceAgent *agent);
// Applies a signal from the remote side (types 2, 4, 5, 6; others ignored).
void rnet_ice_agent_push_signal(RNetIceAgent *agent, const RNetIceSignal *signal);
// The length when libnice took the datagram; -1 when not connected/completed or on failure.
int rnet_ice_agent_send(RNetIceAgent *agent, const uint8_t *data, int len);
// 0 and the oldest queued datagram (cut to size), -1 when empty or an argument is missing.
int rnet_ice_agent_recv(RNetIceAgent *agent, uint8_t *buf, int size, int *out_len);
// As rnet_ice_agent_recv, also giving the arrival time (monotonic ms).
int rnet_ice_agent_recv_at(RNetIceAgent *agent, uint8_t *buf, int size, int *out_len, uint64_t *out_arrival_ms);
// ICE state 0..5; 0 for null.
uint32_t rnet_ice_agent_state(RNetIceAgent *agent);
// "idle" .. "failed", "unknown" above 5.
const char *rnet_ice_state_name(uint32_t state);
// Selected path type ("relay", "srflx", "prflx", "host", "unknown") and addresses ("a.b.c.d:port").
// Every given text is emptied first; 0 when the addresses were written.
int rnet_ice_agent_selected_info(RNetIceAgent *agent, char *path, size_t path_size, char *local, size_t local_size,
                                 char *remote, size_t remote_size);
// Replaces the emit function (null stops all emission).
void rnet_ice_agent_set_emit(RNetIceAgent *agent, RNetIceEmitFn emit, void *user);
// A frozen agent ignores remote descriptions and candidates; traffic goes on.
void rnet_ice_agent_freeze(RNetIceAgent *agent);
int rnet_ice_agent_is_frozen(RNetIceAgent *agent);
// Datagrams dropped because the receive queue was full.
uint32_t rnet_ice_agent_recv_drops(RNetIceAgent *agent);
int rnet_ice_agent_has_turn(RNetIceAgent *agent);
int rnet_ice_agent_is_force_relay(RNetIceAgent *agent);
int rnet_ice_agent_relay_fallback_done(RNetIceAgent *agent);
void rnet_ice_agent_mark_relay_fallback_done(RNetIceAgent *agent);
// True when remote candidates arrived and none carries a public IPv4 address.
int rnet_ice_agent_remote_only_private(RNetIceAgent *agent);
// The TURN allocation, RNET_ICE_RELAY_*: failed once gathering ended without a
// relay candidate although a TURN server is configured (refused or unanswered).
uint32_t rnet_ice_agent_relay_status(RNetIceAgent *agent);
// What the agent knows of the peer's relay (RNET_ICE_PEER_RELAY_*).
uint32_t rnet_ice_agent_peer_relay(RNetIceAgent *agent);
// Restarts in force-relay mode once; -1 without TURN, after a failed allocation, when already used, when
// the peer said it has no relay, or when libnice refused.
int rnet_ice_agent_restart_force_relay(RNetIceAgent *agent);

// Removes every candidate line without " typ relay" from an SDP text; lines end
// with LF. 0 and the result in out, -1 when it would not fit (4,094 bytes).
int rnet_ice_strip_non_relay(const char *sdp, char *out, size_t out_size);
// 1 when a candidate text's connection address is a public dotted IPv4 address,
// 0 when it is private, a name, IPv6 or malformed.
int rnet_ice_candidate_is_public_ipv4(const char *candidate);

// The operations table of these functions, and its installation for the peer session.
const RNetIceOps *rnet_ice_agent_ops_table(void);
void rnet_ice_agent_install_ops(void);

// Test hooks: feed the library-thread callbacks directly (as libnice would).
void rnet_ice_agent_test_deliver(RNetIceAgent *agent, const uint8_t *data, size_t len);
void rnet_ice_agent_test_local_candidate(RNetIceAgent *agent, const char *text);
void rnet_ice_agent_test_gathering_done(RNetIceAgent *agent);

#ifdef __cplusplus
}
#endif
