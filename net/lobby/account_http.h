// The account service's one HTTP/1.1 exchange: a JSON POST to the lobby's
// host and port, over TLS (verified) when the lobby is reached over wss://,
// and over plain HTTP only to a loopback or LAN address or with the lobby's
// plain-text setting. Blocking, with 5-second waits: it runs on the account
// worker, never on the main thread.
#pragma once
#include <cstddef>

struct AccountHttpTarget {
  char host[192];
  int port;
  int tls;
  char ca_file[512];  // empty: the system's certificate store
  int allow_plain;    // plain HTTP to a host outside this machine and its LAN
};

enum : int {
  kAccountHttpNoHost = -1,      // the name did not resolve
  kAccountHttpNoConnect = -2,   // no address accepted the connection
  kAccountHttpSendFailed = -3,  // the request did not go out (or is too long)
  kAccountHttpShort = -4,       // no usable response
  kAccountHttpPlainRefused = -5,
  kAccountHttpTlsFailed = -6,
};

// Host and port from a lobby URL, read as the lobby connection reads it
// (lobby_url_parse): default port 8765 (443 for wss://), an IPv6 literal in
// brackets. False for an unusable URL.
bool account_target_from_url(const char *url, AccountHttpTarget *out);

// POSTs body to path; the HTTP status (the body copied into out, cut to its
// size) or one of the negative codes above, with (when `why` is given) what
// went wrong as a clause a player can act on ("the lobby server's
// certificate has expired, or this computer's clock is wrong").
int account_http_post(const AccountHttpTarget &target, const char *path, const char *body, char *out,
                      size_t out_size, char *why = nullptr, size_t why_size = 0);
