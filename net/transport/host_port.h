// Opening the host's UDP port to the internet: bind a port of 7777..7808, ask
// the default gateway to forward it (UPnP IGD: SSDP, the description, then
// AddPortMapping and GetExternalIPAddress; else NAT-PMP), else learn the
// public endpoint with STUN. Each method falls through to the next on failure
// or time-out. The bound port keeps answering reachability probes
// ("DUNMO_HOSTPROBE1 <n>" gets "DUNMO_HOSTPROBE1_ACK <n>") until released.
//
// Only the default gateway is listened to: SSDP and NAT-PMP answers from any
// other address are dropped, and the description and control URLs must point
// at the gateway's own address. An external address is used only when it is a
// dotted IPv4 address.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/http_client.h"
#include "net/transport/os_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_HOST_PORT_FIRST 7777
#define RNET_HOST_PORT_LAST 7808
#define RNET_HOST_PROBE_MAGIC "DUNMO_HOSTPROBE1 "
#define RNET_HOST_PROBE_ACK "DUNMO_HOSTPROBE1_ACK "

// 320 bytes.
typedef struct RNetHostPortStatus {
  uint32_t done;
  char endpoint[64];  // "a.b.c.d:port", empty when none was found
  char method[12];    // "upnp", "nat-pmp", "stun", "env" or empty
  char step[32];      // "upnp", "nat-pmp", "stun", "done"
  char message[200];  // for the player
  uint16_t port;      // the bound local port
  uint32_t probe_answers;
} RNetHostPortStatus;

enum {
  RNET_HP_SSDP = 0,
  RNET_HP_DESCRIPTION = 1,
  RNET_HP_ADD_MAPPING = 2,
  RNET_HP_EXTERNAL_IP = 3,
  RNET_HP_NATPMP_ADDRESS = 4,
  RNET_HP_NATPMP_MAPPING = 5,
  RNET_HP_STUN = 6,
  RNET_HP_DONE = 7,
};

typedef struct RNetHostPort {
  RNetSocket port_sock;
  RNetSocket ssdp_sock;
  RNetSocket natpmp_sock;
  RNetHttpClient http;
  uint32_t stage;
  int32_t router_allowed;
  uint64_t stage_deadline_ms;
  uint64_t next_stun_ms;
  uint32_t stun_sends;
  uint8_t stun_txid[12];
  RNetEndpoint stun_server;
  char stun_text[128];
  char location[512];
  char control_url[512];
  char service_type[96];
  char local_address[48];  // this machine's address toward the router
  char gateway[48];        // the default gateway, a dotted quad
  char natpmp_external[48];
  RNetEndpoint gateway_natpmp;  // the gateway, port 5351
  uint16_t mapped_port;
  uint32_t natpmp_mapped;
  RNetHostPortStatus status;
  // A UPnP mapping was made (kept apart from the NAT-PMP one: when the router's
  // external address is unusable, NAT-PMP may map as well, and both go on leave).
  uint32_t upnp_mapped;
  // The first answer from the gateway that could not be used ("UPnP: ..."), for the player's message.
  char bad_answer[96];
} RNetHostPort;

// A new port opening in *out; 0, -1 without memory, -2 when no port could be bound.
int rnet_host_port_create(RNetHostPort **out, uint16_t port, const char *stun_endpoint, int router_allowed);
// Advances the stages and answers probes; every frame while the state exists.
void rnet_host_port_pump(RNetHostPort *hp);
// Copies the status (zeros for null).
void rnet_host_port_status(const RNetHostPort *hp, RNetHostPortStatus *out);
// Frees the state and stores null, leaving any router mapping in place.
void rnet_host_port_release(RNetHostPort **hp);
// Removes a mapping that was made (UPnP: waits for the answer at most 600 ms;
// NAT-PMP: one request, no wait), then frees the state and stores null.
void rnet_host_port_unmap(RNetHostPort **hp);

#ifdef __cplusplus
}
#endif
