// A lobby address as the player types it: "ws://host[:port][/path]",
// "wss://..." (TLS) or the bare "host[:port][/path]"; an IPv6 literal goes in
// brackets ("ws://[::1]:8765/"). Read by RFC 6455 section 3 and RFC 3986:
// no user part, no fragment, a port of digits only.
#pragma once
#include <cstddef>

struct LobbyUrl {
  int tls;             // wss://
  char host[128];      // what is resolved and verified: an IPv6 literal without its brackets
  char host_header[136];  // the Host header's host: an IPv6 literal in brackets
  int port;            // 8765 by default, 443 for wss://
  char resource[128];  // the request line's path and query; "/" when none
};

// False for an address the lobby cannot use, with why (a clause a player can
// act on, "the lobby address's port is not a number from 1 to 65535") when
// given.
bool lobby_url_parse(const char *url, LobbyUrl *out, char *why = nullptr, size_t why_size = 0);
