// Public-address discovery with one blocking STUN Binding exchange (RFC 5389),
// and the parser of Binding success responses the port opening also uses.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RNetExternalIpv4Config {
  const char *stun_host;
  uint16_t stun_port;
  int32_t timeout_ms;
} RNetExternalIpv4Config;

// Discovery codes.
enum {
  RNET_STUN_OK = 0,
  RNET_STUN_BAD_LOCAL = -1,
  RNET_STUN_RESOLVE = -2,
  RNET_STUN_SOCKET = -3,
  RNET_STUN_TIMEOUT = -4,
  RNET_STUN_TIMEOUT_MALFORMED = -5,
  RNET_STUN_NO_RANDOM = -6,
  RNET_STUN_BIND = -7,
};

// The built-in default server (a build setting), port 19302, 750 ms.
void rnet_external_ipv4_config_init(RNetExternalIpv4Config *config);
// 0 and this machine's public IPv4 address; a discovery code; -1 for a bad or too small output.
int rnet_external_ipv4_discover(const RNetExternalIpv4Config *config, char *out, size_t size);
// 0 and "address:port" of the public endpoint the server saw for a socket bound to local_endpoint.
int rnet_external_udp_endpoint_discover(const RNetExternalIpv4Config *config, const char *local_endpoint, char *out,
                                        size_t size);
// 0 with the mapped endpoint (host order); 1 for a well-formed success of another transaction; -1 otherwise.
int rnet_stun_parse_binding_response_ex(const uint8_t *data, size_t len, const uint8_t txid[12], uint32_t *addr,
                                        uint16_t *port);
int rnet_stun_parse_binding_response(const uint8_t *data, size_t len, const uint8_t txid[12], uint32_t *addr);

#ifdef __cplusplus
}
#endif
