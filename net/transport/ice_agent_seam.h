// The operations the peer session needs of an ICE agent, as a table of
// functions, so the session is built and tested without the ICE library: the
// ICE agent module installs its table (rnet_ice_ops_install) and tests
// install fakes. Until a table is installed the ICE start paths refuse (-1).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/transport.h"

#ifdef __cplusplus
extern "C" {
#endif

// Agent settings, copied by create.
typedef struct RNetIceConfig {
  const char *stun_host;  // null or empty: no STUN server
  uint16_t stun_port;     // 0: 3478
  const char *turn_host;  // null or empty: no TURN server
  uint16_t turn_port;     // 0: 3478
  const char *turn_user;
  const char *turn_password;
  const char *bind_address;  // null or empty: any
  uint16_t local_port;       // 0: any
  uint8_t offerer;
  uint8_t force_relay;
} RNetIceConfig;

#define RNET_ICE_SIGNAL_TEXT 2048

// Signalling carried through the lobby. Types produced: 1 local description,
// 3 local candidate, 5 gathering done; accepted: 2 remote description,
// 4 remote candidate, 5 remote gathering done, 6 role.
typedef struct RNetIceSignal {
  uint32_t type;
  uint8_t flag;
  uint8_t route;  // the agent writes 255; owners put their routing value here (hub: the guest seat)
  char text[RNET_ICE_SIGNAL_TEXT];
} RNetIceSignal;

typedef void (*RNetIceEmitFn)(const RNetIceSignal *signal, void *user);

// ICE states.
enum {
  RNET_ICE_IDLE = 0,
  RNET_ICE_GATHERING,
  RNET_ICE_CONNECTING,
  RNET_ICE_CONNECTED,
  RNET_ICE_COMPLETED,
  RNET_ICE_FAILED
};

// The TURN allocation of an agent.
enum {
  RNET_ICE_RELAY_NONE = 0,   // no TURN server configured
  RNET_ICE_RELAY_GATHERING,  // not known yet
  RNET_ICE_RELAY_ALLOCATED,  // a relay candidate came from the server
  RNET_ICE_RELAY_FAILED      // gathering ended without one: refused credentials or no answer
};
// What an agent knows of its peer's relay.
enum {
  RNET_ICE_PEER_RELAY_UNKNOWN = 0,  // nothing said yet (also every peer that does not say)
  RNET_ICE_PEER_RELAY_NONE,         // its latest description says it has no relay candidate to offer
  RNET_ICE_PEER_RELAY_OFFERED       // a relay candidate of the peer arrived
};

typedef struct RNetIceOps {
  RNetIceAgent *(*create)(const RNetIceConfig *config, RNetIceEmitFn emit, void *user);
  void (*destroy)(RNetIceAgent *agent);
  int (*start_gathering)(RNetIceAgent *agent);
  void (*poll)(RNetIceAgent *agent);
  void (*push_signal)(RNetIceAgent *agent, const RNetIceSignal *signal);
  int (*send)(RNetIceAgent *agent, const uint8_t *data, int len);
  int (*recv)(RNetIceAgent *agent, uint8_t *buf, int size, int *out_len);  // 0 when one was delivered
  uint32_t (*state)(RNetIceAgent *agent);
  void (*selected_info)(RNetIceAgent *agent, char *path, size_t path_size, char *local, size_t local_size, char *remote,
                        size_t remote_size);
  void (*set_emit)(RNetIceAgent *agent, RNetIceEmitFn emit, void *user);
  void (*freeze)(RNetIceAgent *agent);
  uint32_t (*recv_drops)(RNetIceAgent *agent);
  int (*has_turn)(RNetIceAgent *agent);
  int (*is_force_relay)(RNetIceAgent *agent);
  int (*relay_fallback_done)(RNetIceAgent *agent);
  int (*remote_only_private)(RNetIceAgent *agent);
  int (*restart_force_relay)(RNetIceAgent *agent);  // 0 on success
  uint32_t (*relay_status)(RNetIceAgent *agent);  // RNET_ICE_RELAY_*
  uint32_t (*peer_relay)(RNetIceAgent *agent);    // RNET_ICE_PEER_RELAY_*
} RNetIceOps;

// Whether RNET_ICE_NO_RELAY_FALLBACK switches the owners' one relay fallback
// off (set, not empty, and not beginning with "0").
int rnet_ice_relay_fallback_off(void);

// Why an agent's path failed for good, for the player: from its TURN server
// (configured or not), its allocation (RNET_ICE_RELAY_*), the peer's relay
// (RNET_ICE_PEER_RELAY_*), whether it went relay-only (its owner's setting or
// a fallback) and whether the relay fallback was switched off.
const char *rnet_ice_no_path_reason(int has_turn, uint32_t relay_status, uint32_t peer_relay, int relay_only,
                                    int fallback_off);

// Installs the process-wide table (copied); null removes it. Every entry must
// be set but relay_status and peer_relay, whose absence reads as
// RNET_ICE_RELAY_NONE and RNET_ICE_PEER_RELAY_UNKNOWN.
void rnet_ice_ops_install(const RNetIceOps *ops);
// The installed table, or null.
const RNetIceOps *rnet_ice_ops(void);

#ifdef __cplusplus
}
#endif
