/*
 * Splits a typed lobby address from left to right: the scheme, then the authority and the
 * resource, then the host and port out of the authority. A failed check ends the parse through
 * refuse, which hands the caller a reason. The host, header, resource and port fields are written
 * only after the last check, so a refused address leaves them zeroed.
 */
#include "lobby_url.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kDefaultPort = 8765;
constexpr int kDefaultTlsPort = 443;

// Returns false so that a check can report and leave in one statement; the reason is dropped when
// the caller gave no buffer.
bool refuse(char *why, size_t size, const char *text) {
  if (why && size) std::snprintf(why, size, "%s", text);
  return false;
}

// Bytes that a request line and a Host header cannot carry.
bool has_blank_or_control(const std::string &s) {
  for (char ch : s)
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f) return true;
  return false;
}

}  // namespace

bool lobby_url_parse(const char *url, LobbyUrl *out, char *why, size_t why_size) {
  if (!out) return false;
  std::memset(out, 0, sizeof *out);
  std::string rest = url ? url : "";
  if (rest.compare(0, 6, "wss://") == 0) {
    out->tls = 1;
    rest.erase(0, 6);
  } else if (rest.compare(0, 5, "ws://") == 0) {
    rest.erase(0, 5);
  }
  if (has_blank_or_control(rest)) return refuse(why, why_size, "the lobby address holds a space or a control character");
  if (rest.find('#') != std::string::npos)
    return refuse(why, why_size, "the lobby address has a '#' part, which a lobby address cannot have");
  // "[::1]:9000/a?b" splits into the authority "[::1]:9000" and the resource "/a?b".
  const size_t end = rest.find_first_of("/?");
  const std::string authority = rest.substr(0, end);
  std::string resource = end == std::string::npos ? "/" : rest.substr(end);
  // A query straight after the authority still needs a path in the request line: "host?x=1" gives
  // "/?x=1".
  if (resource[0] == '?') resource = std::string("/") + resource;
  if (authority.find('@') != std::string::npos)
    return refuse(why, why_size, "the lobby address has a user name part, which a lobby address cannot have");
  std::string host = authority, port_text;
  bool has_port = false;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return refuse(why, why_size, "the lobby address's IPv6 address has no closing ']'");
    host = authority.substr(1, close - 1);
    in6_addr v6;
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1)
      return refuse(why, why_size, "the lobby address's bracketed part is not an IPv6 address");
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return refuse(why, why_size, "the lobby address has text after its IPv6 address");
      has_port = true;
      port_text = authority.substr(close + 2);
    }
  } else {
    const size_t colon = authority.find(':');
    if (colon != std::string::npos) {
      if (authority.find(':', colon + 1) != std::string::npos)
        return refuse(why, why_size, "the lobby address's IPv6 address must be written in brackets, as [::1]");
      host = authority.substr(0, colon);
      has_port = true;
      port_text = authority.substr(colon + 1);
    }
  }
  if (host.empty()) return refuse(why, why_size, "the lobby address names no server");
  int port = out->tls ? kDefaultTlsPort : kDefaultPort;
  if (has_port) {
    // The limit of five characters keeps the sum at 99999 or less, so it cannot overflow; an empty
    // port after the colon starts at -1 and is refused.
    long v = port_text.empty() || port_text.size() > 5 ? -1 : 0;
    for (char ch : port_text) {
      if (ch < '0' || ch > '9') {
        v = -1;
        break;
      }
      v = v * 10 + (ch - '0');
    }
    if (v < 1 || v > 65535) return refuse(why, why_size, "the lobby address's port is not a number from 1 to 65535");
    port = static_cast<int>(v);
  }
  // A colon can only come from a bracketed literal here, because the unbracketed branch cut the
  // host at its single colon and refused a second one.
  const bool v6 = host.find(':') != std::string::npos;
  // Checked before the copies, since snprintf would cut silently. A host of 127 characters still
  // fits the header with brackets: 129 and the terminator, in 136 bytes.
  if (host.size() >= sizeof out->host || resource.size() >= sizeof out->resource)
    return refuse(why, why_size, "the lobby address is too long");
  std::snprintf(out->host, sizeof out->host, "%s", host.c_str());
  std::snprintf(out->host_header, sizeof out->host_header, v6 ? "[%s]" : "%s", host.c_str());
  std::snprintf(out->resource, sizeof out->resource, "%s", resource.c_str());
  out->port = port;
  return true;
}
