// RNetHostIce: the pre-match ICE negotiation of a lobby room. On the room host
// it keeps one STUN-only agent per seated guest (answerer), on a guest one
// agent toward the host (offerer). The lobby passes the room picture every
// frame, routes the room's ICE signals (lobby types 131..136) in, and at launch
// takes the completed agents out for the peer session to adopt. Completed
// agents are timed with "RNETHP1" path checks; a guest reports its path to the
// lobby ("direct" or "fail") and retries a failed attempt with the next attempt
// number, which the host sees in the next description. Main thread only.
#pragma once
#include <stdint.h>

#include "net/transport/ice_agent.h"
#include "net/transport/sig_hold.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_HOST_ICE_PEERS 8
#define RNET_HOST_ICE_ID_BYTES 64

typedef struct RNetHostIce RNetHostIce;

typedef struct RNetHostIcePeer {
  int in_use;
  RNetHostIce *hub;
  char player_id[RNET_HOST_ICE_ID_BYTES];
  int32_t seat;
  int32_t local_seat;
  RNetIceAgent *agent;
  uint32_t attempt;  // 0..255, the signal flag; host mode: 0 until the guest's first description
  uint64_t built_ms;
  char path[8];  // "direct", "fail" or empty
  uint64_t next_report_ms;
  uint64_t retry_ms;  // 0: none scheduled
  int32_t rtt_ms;     // -1 unknown
  uint64_t next_ping_ms;
} RNetHostIcePeer;

typedef void (*RNetHostIceSignalFn)(const char *player_id, int type, int flag, const char *text, void *user);
typedef int (*RNetHostIceJsonFn)(const char *json, void *user);  // 0 when sent

struct RNetHostIce {
  int mode;  // 0 off, 1 host, 2 guest
  RNetHostIcePeer peers[RNET_HOST_ICE_PEERS];
  RNetSigHold held;  // tag: the sender's lobby seat
  RNetHostIceSignalFn send_signal;
  RNetHostIceJsonFn send_json;
  void *user;
  char stun_host[128];
  int stun_configured;
  uint16_t stun_port;
  char bind_address[64];
  char host_player_id[RNET_HOST_ICE_ID_BYTES];
  uint32_t rejected;
  uint32_t reports;
  char last_path[8];
};

typedef struct RNetHostIcePeerEntry {
  const char *player_id;
  int32_t seat;
} RNetHostIcePeerEntry;

// The room picture of one frame.
typedef struct RNetHostIceConfig {
  int32_t enabled;  // 0 tears everything down
  int32_t is_host;
  int32_t local_seat;
  const RNetHostIcePeerEntry *peers;  // host: every seated player but itself; guest: the room host
  int32_t peer_count;
  const char *stun_host;  // null: the built-in default server
  uint16_t stun_port;
  const char *bind_address;
  RNetHostIceSignalFn send_signal;
  RNetHostIceJsonFn send_json;
  void *user;
} RNetHostIceConfig;

typedef struct RNetHostIceStatusRow {
  char player_id[64];
  int32_t seat;
  int32_t ice_state;
  char path[8];  // completed agents only
  int32_t rtt_ms;
} RNetHostIceStatusRow;

typedef struct RNetHostIceStatus {
  int32_t mode;
  int32_t peer_count;
  int32_t completed_count;
  RNetHostIceStatusRow rows[RNET_HOST_ICE_PEERS];
  uint32_t held_overflow;
  uint32_t rejected;
  uint32_t reports;
  char last_path[8];
} RNetHostIceStatus;

int rnet_host_ice_available(void);
RNetHostIce *rnet_host_ice_create(void);
void rnet_host_ice_destroy(RNetHostIce **hub);
void rnet_host_ice_destroy_agent(RNetIceAgent *agent);
int rnet_host_ice_sig_is_ours(int lobby_type);
// 0 when applied or held; -1 when refused or the hold is full.
int rnet_host_ice_push_signal(RNetHostIce *hub, const char *sender_id, int sender_seat, int lobby_type, int flag,
                              const char *text);
void rnet_host_ice_update(RNetHostIce *hub, const RNetHostIceConfig *config);
int32_t rnet_host_ice_peer_rtt_ms(const RNetHostIce *hub, int seat);
int rnet_host_ice_peer_completed(const RNetHostIce *hub, const char *player_id);
// The player's completed agent, detached (emit cleared, frozen, record freed); the caller owns it.
RNetIceAgent *rnet_host_ice_take_completed(RNetHostIce *hub, const char *player_id);
uint32_t rnet_host_ice_held_count(const RNetHostIce *hub, const char *player_id);
void rnet_host_ice_status(const RNetHostIce *hub, RNetHostIceStatus *out);

#ifdef __cplusplus
}
#endif
