// A check of a TURN server's long-term credential (RFC 8656, RFC 8489 section
// 9.2) that allocates nothing: a Refresh with lifetime 0 sent from a socket of
// its own. The server answers the unsigned request with 401 and its realm and
// nonce; the signed one it answers with 401 when it refuses the credential,
// and otherwise (the credential is good) with 437, since this socket holds no
// allocation. The ICE agent runs it beside its own allocation, whose refusal
// the ICE library reports only when its gathering ends seconds later.
// Non-blocking; polled by the owner's thread.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/os_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

// What a check found.
enum {
  RNET_TURN_CHECK_IDLE = 0,    // never started, or stopped
  RNET_TURN_CHECK_PENDING,     // waiting for an answer
  RNET_TURN_CHECK_ACCEPTED,    // the signed request passed the credential check
  RNET_TURN_CHECK_REFUSED,     // 401 to the signed request: the credential is refused
  RNET_TURN_CHECK_NO_VERDICT,  // no usable answer (silence, another error, no realm or nonce)
};

#define RNET_TURN_REALM_BYTES 128
#define RNET_TURN_NONCE_BYTES 128

// One answer of the server, as the parser reads it.
typedef struct RNetTurnAnswer {
  uint16_t type;   // the STUN message type (0x0104 Refresh success, 0x0114 Refresh error)
  uint16_t error;  // the ERROR-CODE (class * 100 + number), 0 without one
  char realm[RNET_TURN_REALM_BYTES];  // terminated; empty without one
  uint8_t nonce[RNET_TURN_NONCE_BYTES];
  uint32_t nonce_len;  // 0 without one
} RNetTurnAnswer;

// Zeroed is a stopped check (its socket is held only while sock_open is set).
typedef struct RNetTurnCheck {
  RNetSocket sock;
  uint32_t sock_open;
  RNetEndpoint server;
  uint32_t verdict;     // RNET_TURN_CHECK_*
  uint32_t signed_sent;  // the request now being sent carries the credential
  uint8_t txid[12];
  uint8_t request[512];
  uint32_t request_len;
  uint32_t sends;        // of the request now being sent
  uint64_t next_send_ms;
  char user[192];
  char password[128];
  RNetTurnAnswer challenge;  // realm and nonce of the server's first 401
} RNetTurnCheck;

// The Refresh request (lifetime 0) into out: unsigned when user is null,
// otherwise with USERNAME, REALM, NONCE and MESSAGE-INTEGRITY under the
// long-term key MD5(user ":" realm ":" password). Its length, or 0 when it does not fit.
size_t rnet_turn_check_request(uint8_t *out, size_t capacity, const uint8_t txid[12], const char *user,
                               const char *realm, const uint8_t *nonce, size_t nonce_len, const char *password);
// MESSAGE-INTEGRITY (HMAC-SHA1 under the long-term key) of the first len
// bytes of a message whose header length already counts the integrity
// attribute; false when a hash could not be had.
int rnet_turn_message_integrity(const uint8_t *message, size_t len, const char *user, const char *realm,
                                const char *password, uint8_t out[20]);
// 0 and the answer when data is a well-formed Refresh answer of that
// transaction (attributes inside the message, an ERROR-CODE of 300..699); -1 otherwise.
int rnet_turn_check_parse(const uint8_t *data, size_t len, const uint8_t txid[12], RNetTurnAnswer *out);

// Starts a check against server (a resolved endpoint) from a socket bound to
// bind_address (null or empty: any); 0, or -1 when no socket could be had.
int rnet_turn_check_start(RNetTurnCheck *check, const RNetEndpoint *server, const char *bind_address,
                          const char *user, const char *password, uint64_t now_ms);
// Sends and reads as due; the verdict (RNET_TURN_CHECK_*). The socket closes at the first verdict.
uint32_t rnet_turn_check_pump(RNetTurnCheck *check, uint64_t now_ms);
// Closes the socket and forgets everything (verdict idle).
void rnet_turn_check_stop(RNetTurnCheck *check);

#ifdef __cplusplus
}
#endif
