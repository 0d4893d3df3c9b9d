// A small HTTP/1.1 client for the home-router dialogue (the device description
// and SOAP actions): one request at a time over a non-blocking TCP socket,
// advanced by a pump that never waits, so it runs alongside the frame loop.
// The answer is kept in a 64 KiB buffer (longer answers are cut there); the
// deadline covers the connect as well as the answer.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/os_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  RNET_HTTP_IDLE = 0,
  RNET_HTTP_CONNECTING = 1,
  RNET_HTTP_SENDING = 2,
  RNET_HTTP_RECEIVING = 3,
  RNET_HTTP_DONE = 4,
  RNET_HTTP_FAILED = 5,
};

#define RNET_HTTP_RESPONSE_BYTES 65536

typedef struct RNetHttpClient {
  uint32_t state;
  RNetSocket sock;
  char *request;  // owned
  size_t request_len;
  size_t sent;
  char *response;  // owned, RNET_HTTP_RESPONSE_BYTES, kept between requests
  size_t response_len;
  size_t content_length;  // 0 when none was seen
  size_t header_len;      // offset of the body once the blank line arrived, else 0
  uint64_t deadline_ms;   // monotonic
  int status;             // of the finished response
} RNetHttpClient;

// An idle client with no socket (call before first use).
void rnet_http_init(RNetHttpClient *c);
// Starts a GET (soap_action null) or a SOAP POST of body to url; 0 when under
// way, -1 otherwise (the client is then idle).
int rnet_http_begin(RNetHttpClient *c, const char *url, const char *soap_action, const char *body, int timeout_ms);
// Does what is possible without blocking; returns the client's state.
uint32_t rnet_http_pump(RNetHttpClient *c);
// Closes the socket, frees the request and clears the request state (the response buffer stays).
void rnet_http_reset(RNetHttpClient *c);
// As reset, and frees the response buffer too.
void rnet_http_free(RNetHttpClient *c);
// Splits an "http://host[:port][/path]" URL; 1 for a non-empty host and a
// non-zero port, else 0 (also for blanks or control characters anywhere in it).
int rnet_http_url_parts(const char *url, char host[128], uint16_t *port, char path[512]);
// 1 and the local IPv4 address the system uses toward host (nothing is sent), else 0.
int rnet_http_local_ip_toward(const char *host, char out[48]);

#ifdef __cplusplus
}
#endif
