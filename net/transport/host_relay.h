// The host relay: a room host offers the other players a direct UDP endpoint
// on its own machine. On the host it binds a port, asks the home router to
// forward it (UPnP IGD, then NAT-PMP), falls back to learning the public
// endpoint with STUN, answers reachability probes on the port and announces
// the endpoint to the lobby server; on a guest it probes the announced
// endpoint and reports whether the host is reachable. The lobby calls the
// update every frame; nothing here blocks except removing a router mapping
// on leave (at most 600 ms).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/host_port.h"
#include "net/transport/host_probe.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sends one JSON text to the lobby server; 0 when it was sent.
typedef int (*RNetHostRelaySendFn)(const char *text, void *user);

// Built by the lobby for every update.
typedef struct RNetHostRelayConfig {
  int32_t enabled;  // 0 stops everything
  int32_t hosting;  // non-zero for the room host
  uint16_t port;    // 0: the first free port of 7777..7808
  const char *host_endpoint;  // the endpoint a guest probes; null or empty: none
  const char *stun_endpoint;  // "host:port"; null or empty: the built-in default
  RNetHostRelaySendFn send_json;
  void *user;
} RNetHostRelayConfig;

enum { RNET_RELAY_OFF = 0, RNET_RELAY_HOSTING = 1, RNET_RELAY_GUEST = 2 };

typedef struct RNetHostRelayStatus {
  uint32_t role;
  RNetHostPortStatus host;  // as last copied while hosting
  char announced[64];       // the endpoint last sent to the lobby
  uint32_t probe_running;
  char probed[64];
  char path[8];  // "direct" or "fail" once reported
  uint32_t path_reports;
} RNetHostRelayStatus;

typedef struct RNetHostRelay {
  RNetHostPort *port;
  RNetHostProbe *probe;
  uint64_t port_retry_ms;
  uint64_t next_probe_ms;
  RNetHostRelayStatus status;
} RNetHostRelay;

// A zeroed relay (role off), or null.
RNetHostRelay *rnet_host_relay_create(void);
// One frame's work for the configuration; null arguments do nothing.
void rnet_host_relay_update(RNetHostRelay *relay, const RNetHostRelayConfig *config);
// Copies the status (zeros for a null relay).
void rnet_host_relay_status(const RNetHostRelay *relay, RNetHostRelayStatus *out);
// Frees the port opening (the router mapping stays, for the match to use) and the probe.
void rnet_host_relay_release_port(RNetHostRelay *relay);
// Guest with no probe running and a reported path: forgets the report so the next update probes again.
void rnet_host_relay_path_cleared(RNetHostRelay *relay);
// Removes the router mapping, closes the probe and clears the relay (role off).
void rnet_host_relay_leave(RNetHostRelay *relay);
// As leave, then frees the relay and stores null.
void rnet_host_relay_destroy(RNetHostRelay **relay);
// Opens the port for the relay; 0, -1 without relay or memory, -2 when no port binds.
int rnet_host_port_open(RNetHostRelay *relay, uint16_t port, const char *stun_endpoint, int router_allowed);
// Removes a router mapping that was made, then frees the relay's port opening.
void rnet_host_port_unmap_release(RNetHostRelay *relay);

#ifdef __cplusplus
}
#endif
