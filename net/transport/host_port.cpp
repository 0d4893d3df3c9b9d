/*
 * Finds a public IPv4 endpoint for one bound UDP port and answers reachability probes arriving on
 * that port. Creation binds the port and starts the first stage; each pump then reads the port
 * socket and advances the current stage. Stages fall through in one direction: the UPnP search,
 * description, mapping and external address, then NAT-PMP, then STUN. The go_ functions open a
 * stage, the pump_ functions read its answers, and finish writes the result into the status that
 * callers poll. They share one RNetHostPort record, whose mapped flags tell the unmap call what to
 * undo on the router.
 */
#include "net/transport/host_port.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "net/transport/router_messages.h"
#include "net/transport/stun_binding.h"

namespace {

// With a router that stays silent the waits add up: 2500 ms of search, 800 ms for NAT-PMP and
// three STUN gaps of 500 ms, so the search ends about 4.8 s after it began.
constexpr uint64_t kSsdpWaitMs = 2500;
// 500 ms longer than kHttpTimeoutMs, so the HTTP client's own timeout comes first and pump_http
// can note which request failed. The stage deadline is a backstop that moves on without a note.
constexpr uint64_t kHttpStageMs = 4500;
constexpr int kHttpTimeoutMs = 4000;
constexpr uint64_t kNatPmpWaitMs = 800;
// Used for the NAT-PMP lease; post_add_mapping spells the same 7200 as text, so change both
// together.
constexpr uint32_t kLeaseSeconds = 7200;
constexpr uint32_t kStunSends = 3;
constexpr uint64_t kStunGapMs = 500;
constexpr uint64_t kUnmapWaitMs = 600;
constexpr int kPortBatch = 256;
constexpr const char *kNoAddress =
    "Could not find a public address for this machine: the lobby server will relay the match.";
// One search goes out per target, and the answers are treated alike: pump_ssdp takes the first
// whose description URL lies on the gateway.
constexpr const char *kSearchTargets[] = {
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
};

// Copies text cut to the output size, always terminated.
void copy_text(char *out, size_t size, const char *text) {
  // The size must be at least 1, since size - 1 is the copy limit that leaves room for the
  // terminator: an 8-byte field takes 7 characters. Null text gives an empty string.
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) memcpy(out, text, n);
  out[n] = '\0';
}

// Called once a stage's request has been started, so the wait counts from the send. STUN passes 0
// because pump_stun keeps its own schedule and does not read this deadline.
void set_step(RNetHostPort *hp, uint32_t stage, const char *step, uint64_t wait_ms) {
  hp->stage = stage;
  copy_text(hp->status.step, sizeof hp->status.step, step);
  hp->stage_deadline_ms = rnet_os_monotonic_ms() + wait_ms;
}

// Notes the first answer of the gateway that could not be used, so the
// player's message names the router that answered badly rather than saying
// that none answered.
void note_bad_answer(RNetHostPort *hp, const char *protocol, const char *what) {
  // The first note stands across protocols: a UPnP note stays even if NAT-PMP then answers badly
  // too. Plain silence leaves no note.
  if (hp->bad_answer[0]) return;
  snprintf(hp->bad_answer, sizeof hp->bad_answer, "%s: %s", protocol, what);
}

// Closes the search sockets and the HTTP client but leaves port_sock open, so probes are still
// answered after the search is done. An empty endpoint means there is nothing to advertise.
void finish(RNetHostPort *hp, const char *endpoint, const char *method, const char *message) {
  copy_text(hp->status.endpoint, sizeof hp->status.endpoint, endpoint);
  copy_text(hp->status.method, sizeof hp->status.method, method);
  copy_text(hp->status.message, sizeof hp->status.message, message);
  copy_text(hp->status.step, sizeof hp->status.step, "done");
  hp->status.done = 1;
  hp->stage = RNET_HP_DONE;
  rnet_os_socket_destroy(&hp->ssdp_sock);
  rnet_os_socket_destroy(&hp->natpmp_sock);
  rnet_http_reset(&hp->http);
}

// The end without any public address, naming a router that answered badly.
void finish_no_address(RNetHostPort *hp) {
  char text[320];  // cut to the status message by finish
  // A note is made only after a default gateway was found, so the gateway text is filled in
  // whenever bad_answer is.
  if (hp->bad_answer[0])
    snprintf(text, sizeof text, "%s The router at %s answered badly (%s).", kNoAddress, hp->gateway, hp->bad_answer);
  else
    snprintf(text, sizeof text, "%s", kNoAddress);
  finish(hp, "", "", text);
}

// A non-blocking UDP socket on any port, or the invalid handle.
RNetSocket open_any_udp() {
  RNetSocket s = rnet_os_socket_create_dgram();
  RNetEndpoint any = rnet_os_endpoint_make(0, 0);
  if (rnet_os_socket_valid(s) && (rnet_os_set_nonblocking(s) != 0 || rnet_os_bind(s, &any) != 0))
    rnet_os_socket_destroy(&s);
  return s;
}

// The gateway's address in network order, 0 when none is known.
uint32_t gateway_addr(const RNetHostPort *hp) {
  in_addr a;
  // inet_pton gives network order, so the result compares directly with the addr_be of a received
  // datagram.
  return hp->gateway[0] && inet_pton(AF_INET, hp->gateway, &a) == 1 ? a.s_addr : 0;
}

// Whether url is an http URL on the gateway's own address (and so safe to follow).
bool url_on_gateway(const RNetHostPort *hp, const char *url, char host[128]) {
  uint16_t port = 0;
  char path[512];
  in_addr a;
  return rnet_http_url_parts(url, host, &port, path) && inet_pton(AF_INET, host, &a) == 1 && a.s_addr != 0 &&
         a.s_addr == gateway_addr(hp);
}

// What a search answer whose description lies off the gateway is called:
// the host it named when that is a dotted address (text from the network
// goes to the player only in that form).
std::string pointed_elsewhere(const char *url) {
  char host[128];
  uint16_t port = 0;
  char path[512];
  in_addr a;
  if (rnet_http_url_parts(url, host, &port, path) && inet_pton(AF_INET, host, &a) == 1)
    return std::string("its answer points at ") + host;
  return "its answer points at another host";
}

// The last stage, reached when the router is not to be asked or gave no mapping. It closes what
// earlier stages may have left open, so it can be entered from any of them.
void go_stun(RNetHostPort *hp) {
  rnet_os_socket_destroy(&hp->ssdp_sock);
  rnet_os_socket_destroy(&hp->natpmp_sock);
  rnet_http_reset(&hp->http);
  set_step(hp, RNET_HP_STUN, "stun", 0);
  hp->stun_sends = 0;
  // Due at once, so the next pump sends the first request.
  hp->next_stun_ms = rnet_os_monotonic_ms();
  char host[128];
  uint16_t port = 0;
  // A server text that does not parse, has port 0 or does not resolve ends the search here, as
  // there is no stage left to try. The random transaction id is drawn once and shared by the
  // repeated requests, so an answer to any one of them matches.
  if (rnet_os_parse_hostport(hp->stun_text, host, sizeof host, &port) != 0 || port == 0 ||
      rnet_os_resolve_sockaddr(host, port, &hp->stun_server) != 0 || hp->stun_server.addr_be == 0 ||
      rnet_os_random_bytes(hp->stun_txid, sizeof hp->stun_txid) != 0)
    finish_no_address(hp);
}

// Entered when UPnP fails at any step. A mapping UPnP already made stays flagged in upnp_mapped,
// so the later unmap still removes it.
void go_natpmp(RNetHostPort *hp) {
  rnet_os_socket_destroy(&hp->ssdp_sock);
  rnet_http_reset(&hp->http);
  if (!hp->router_allowed) return go_stun(hp);
  if (!hp->gateway[0]) rnet_hr_default_gateway(hp->gateway, sizeof hp->gateway);
  // The resolved endpoint is kept because answers are compared with it, address and port, and
  // rnet_host_port_unmap sends to it again.
  if (!gateway_addr(hp) || rnet_os_resolve_sockaddr(hp->gateway, RNET_NATPMP_PORT, &hp->gateway_natpmp) != 0)
    return go_stun(hp);
  rnet_os_socket_destroy(&hp->natpmp_sock);
  hp->natpmp_sock = open_any_udp();
  uint8_t req[2];
  rnet_hr_natpmp_address_request(req);
  if (!rnet_os_socket_valid(hp->natpmp_sock) ||
      rnet_os_sendto(hp->natpmp_sock, req, sizeof req, &hp->gateway_natpmp) != int(sizeof req))
    return go_stun(hp);
  set_step(hp, RNET_HP_NATPMP_ADDRESS, "nat-pmp", kNatPmpWaitMs);
}

void go_upnp(RNetHostPort *hp) {
  // Without a default gateway there is no router to listen to.
  if (!rnet_hr_default_gateway(hp->gateway, sizeof hp->gateway)) return go_natpmp(hp);
  hp->ssdp_sock = open_any_udp();
  RNetEndpoint group;
  if (!rnet_os_socket_valid(hp->ssdp_sock) || rnet_os_resolve_sockaddr("239.255.255.250", 1900, &group) != 0)
    return go_natpmp(hp);
  // A failed or short send gives up on UPnP at once; go_natpmp closes the search socket on the
  // way.
  for (const char *st : kSearchTargets) {
    char search[256];
    int n = snprintf(search, sizeof search,
                     "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
                     "ST: %s\r\n\r\n",
                     st);
    if (rnet_os_sendto(hp->ssdp_sock, search, size_t(n), &group) != n) return go_natpmp(hp);
  }
  set_step(hp, RNET_HP_SSDP, "upnp", kSsdpWaitMs);
}

// Posts one SOAP action to the control URL; false when it could not be started.
bool post_action(RNetHostPort *hp, const char *action, const RNetSoapArg *args, int count, size_t body_cap,
                 int timeout_ms) {
  // body_cap may be smaller than this buffer but not larger. A service type and action that do not
  // fit soap_action refuse the request rather than send a cut header.
  char body[2048];
  char soap_action[160];
  if (body_cap > sizeof body ||
      !rnet_hr_soap_body(hp->service_type, action, args, count, body, body_cap) ||
      snprintf(soap_action, sizeof soap_action, "%s#%s", hp->service_type, action) >= int(sizeof soap_action))
    return false;
  return rnet_http_begin(&hp->http, hp->control_url, soap_action, body, timeout_ms) == 0;
}

bool post_add_mapping(RNetHostPort *hp) {
  char host[128];
  // The control URL comes out of the router's description, so it is checked against the gateway
  // again before anything is posted to it. The local address is the one this machine uses toward
  // that host, which is where the router must forward.
  if (!url_on_gateway(hp, hp->control_url, host) || !rnet_http_local_ip_toward(host, hp->local_address)) return false;
  char port[8];
  snprintf(port, sizeof port, "%u", unsigned(hp->status.port));
  // External and internal port are both the bound port, so the finished endpoint can use
  // status.port without reading a port back from the router.
  const RNetSoapArg args[] = {
      {"NewRemoteHost", ""},          {"NewExternalPort", port},
      {"NewProtocol", "UDP"},         {"NewInternalPort", port},
      {"NewInternalClient", hp->local_address}, {"NewEnabled", "1"},
      {"NewPortMappingDescription", "Dunmo netplay host"}, {"NewLeaseDuration", "7200"},
  };
  return post_action(hp, "AddPortMapping", args, int(sizeof args / sizeof args[0]), 2048, kHttpTimeoutMs);
}

// The body of the finished HTTP answer as a terminated text (the client's buffer is terminated).
const char *http_body(RNetHostPort *hp) {
  // The returned pointer lies inside the client's response buffer, so callers extract what they
  // need before starting the next request. An answer that cannot be split gives an empty text,
  // which then fails the caller's own parsing.
  const char *body = nullptr;
  size_t len = 0;
  int status = 0;
  if (!rnet_hr_http_split(hp->http.response, hp->http.response_len, &status, &body, &len)) return "";
  return body;
}

// Serves the three UPnP request stages, which share one HTTP client: a finished answer is read
// according to the current stage, and the next request is started before the stage changes.
void pump_http(RNetHostPort *hp) {
  uint32_t st = rnet_http_pump(&hp->http);
  if (st != RNET_HTTP_DONE && st != RNET_HTTP_FAILED) {
    if (rnet_os_monotonic_ms() > hp->stage_deadline_ms) go_natpmp(hp);
    return;
  }
  const char *asked = hp->stage == RNET_HP_DESCRIPTION  ? "its description"
                      : hp->stage == RNET_HP_ADD_MAPPING ? "the port mapping"
                                                         : "its external address";
  // Any status but 200 counts as a refusal, for the mapping too: a UPnP router reports a failed
  // action as HTTP 500.
  if (st == RNET_HTTP_FAILED || hp->http.status != 200) {
    char what[64];
    if (st == RNET_HTTP_FAILED)
      snprintf(what, sizeof what, "no usable HTTP answer for %s", asked);
    else
      snprintf(what, sizeof what, "HTTP %d for %s", hp->http.status, asked);
    note_bad_answer(hp, "UPnP", what);
    return go_natpmp(hp);
  }
  char text[512];
  if (hp->stage == RNET_HP_DESCRIPTION) {
    if (!rnet_hr_igd_control_url(http_body(hp), hp->location, hp->control_url, sizeof hp->control_url,
                                 hp->service_type, sizeof hp->service_type)) {
      // Without a control URL the unmap call skips its UPnP part.
      hp->control_url[0] = '\0';
      note_bad_answer(hp, "UPnP", "no port mapping service in its description");
      return go_natpmp(hp);
    }
    if (!post_add_mapping(hp)) {
      hp->control_url[0] = '\0';
      return go_natpmp(hp);
    }
    set_step(hp, RNET_HP_ADD_MAPPING, "upnp", kHttpStageMs);
  } else if (hp->stage == RNET_HP_ADD_MAPPING) {
    // Recorded before the external address is asked for: if that request fails, the search moves
    // to NAT-PMP but the mapping already exists on the router and must still be removed by unmap.
    hp->mapped_port = hp->status.port;
    hp->upnp_mapped = 1;
    if (!post_action(hp, "GetExternalIPAddress", nullptr, 0, 1024, kHttpTimeoutMs)) return go_natpmp(hp);
    set_step(hp, RNET_HP_EXTERNAL_IP, "upnp", kHttpStageMs);
  } else {
    char address[64];
    // The router's text is used only as a dotted IPv4 address: it goes into
    // the endpoint other players are sent.
    if (!rnet_hr_xml_text(http_body(hp), "NewExternalIPAddress", address, sizeof address) ||
        !rnet_hr_is_ipv4(address)) {
      note_bad_answer(hp, "UPnP", "its external address is not a usable address");
      return go_natpmp(hp);
    }
    char endpoint[80];
    snprintf(endpoint, sizeof endpoint, "%s:%u", address, unsigned(hp->status.port));
    snprintf(text, sizeof text, "Your router forwards UDP port %u (UPnP).", unsigned(hp->status.port));
    finish(hp, endpoint, "upnp", text);
  }
}

void pump_ssdp(RNetHostPort *hp) {
  const uint32_t gw = gateway_addr(hp);
  for (;;) {
    char buf[2048];
    RNetEndpoint from;
    int wb = 0;
    // One byte is held back for the terminator, because the answer is parsed as text.
    int n = rnet_os_recvfrom(hp->ssdp_sock, buf, sizeof buf - 1, &from, &wb);
    if (n < 0) break;
    // Anyone on the LAN can answer a multicast search: only the gateway is heard.
    if (from.addr_be != gw) continue;
    buf[n] = '\0';
    char location[512];
    char host[128];
    // Unusable answers are skipped rather than ending the stage, so a later good one is still
    // taken until the deadline.
    if (!rnet_hr_ssdp_location(buf, location, sizeof location)) continue;
    if (!url_on_gateway(hp, location, host)) {
      // The gateway's description is fetched only from the gateway itself; the
      // player is told that it answered and where it pointed.
      note_bad_answer(hp, "UPnP", pointed_elsewhere(location).c_str());
      continue;
    }
    // The first usable answer wins; closing the socket drops the replies to the other search
    // target.
    rnet_os_socket_destroy(&hp->ssdp_sock);
    copy_text(hp->location, sizeof hp->location, location);
    if (rnet_http_begin(&hp->http, hp->location, nullptr, nullptr, kHttpTimeoutMs) != 0) return go_natpmp(hp);
    set_step(hp, RNET_HP_DESCRIPTION, "upnp", kHttpStageMs);
    return;
  }
  // Checked after the queue is drained, so an answer already waiting is used even when the
  // deadline has passed.
  if (rnet_os_monotonic_ms() > hp->stage_deadline_ms) go_natpmp(hp);
}

// The next NAT-PMP answer from the gateway into buf; its length, or -1 when none is waiting.
int natpmp_answer(RNetHostPort *hp, uint8_t buf[64]) {
  for (;;) {
    RNetEndpoint from;
    int wb = 0;
    int n = rnet_os_recvfrom(hp->natpmp_sock, buf, 64, &from, &wb);
    if (n < 0) return -1;
    // The port must match as well as the address; datagrams from elsewhere are dropped and the
    // next one is read.
    if (rnet_os_endpoint_equal(&from, &hp->gateway_natpmp)) return n;
  }
}

// Runs the address and mapping stages in one loop: after a usable address the mapping is requested
// and reading goes on in the new stage. Each path into go_stun or finish must return, since both
// close the socket the loop reads.
void pump_natpmp(RNetHostPort *hp) {
  uint8_t buf[64];
  int n;
  while ((n = natpmp_answer(hp, buf)) >= 0) {
    if (hp->stage == RNET_HP_NATPMP_ADDRESS) {
      char address[48];
      // A router without an external address answers 0.0.0.0, which no player can reach.
      if (!rnet_hr_natpmp_parse_address(buf, size_t(n), address, sizeof address) || !rnet_hr_is_ipv4(address)) {
        note_bad_answer(hp, "NAT-PMP", "no usable external address");
        continue;
      }
      copy_text(hp->natpmp_external, sizeof hp->natpmp_external, address);
      uint8_t req[12];
      rnet_hr_natpmp_mapping_request(req, hp->status.port, hp->status.port, kLeaseSeconds);
      if (rnet_os_sendto(hp->natpmp_sock, req, sizeof req, &hp->gateway_natpmp) != int(sizeof req))
        return go_stun(hp);
      set_step(hp, RNET_HP_NATPMP_MAPPING, "nat-pmp", kNatPmpWaitMs);
      continue;
    }
    uint16_t mapped = 0, result = 0;
    // A granted port of 0 is treated as a failure, as it cannot be advertised. The result code,
    // when there is one, goes into the player's message.
    if (!rnet_hr_natpmp_parse_mapping(buf, size_t(n), &mapped, &result) || mapped == 0) {
      char what[64];
      if (result)
        snprintf(what, sizeof what, "the port mapping refused (result %u)", unsigned(result));
      else
        snprintf(what, sizeof what, "an unreadable port mapping answer");
      note_bad_answer(hp, "NAT-PMP", what);
      return go_stun(hp);
    }
    hp->natpmp_mapped = 1;
    // The router may grant another external port than the one asked for: if 7000 is asked and 7001
    // granted, the endpoint carries 7001 while status.port stays 7000.
    hp->mapped_port = mapped;
    char endpoint[80], text[200];
    snprintf(endpoint, sizeof endpoint, "%s:%u", hp->natpmp_external, unsigned(mapped));
    snprintf(text, sizeof text, "Your router forwards UDP port %u (NAT-PMP).", unsigned(mapped));
    return finish(hp, endpoint, "nat-pmp", text);
  }
  if (rnet_os_monotonic_ms() > hp->stage_deadline_ms) go_stun(hp);
}

void pump_stun(RNetHostPort *hp) {
  uint64_t now = rnet_os_monotonic_ms();
  if (now < hp->next_stun_ms) return;
  // Requests leave at about 0, 500 and 1000 ms. The fourth due time, near 1500 ms, gives up, so
  // the last request also gets a full gap to be answered.
  if (hp->stun_sends >= kStunSends) return finish_no_address(hp);
  // A STUN binding request: type 1, no attributes, the protocol's fixed magic cookie, then the
  // 12-byte transaction id.
  uint8_t req[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  memcpy(req + 8, hp->stun_txid, 12);
  // Sent from the port socket itself, because the server reports the public address and port of
  // the socket that asked; another socket could show a different port. A failed send is made up
  // for by the next one.
  rnet_os_sendto(hp->port_sock, req, sizeof req, &hp->stun_server);
  hp->stun_sends++;
  hp->next_stun_ms = now + kStunGapMs;
}

// Probe answers, and the STUN answer while STUN runs.
void pump_port_socket(RNetHostPort *hp) {
  const size_t magic = strlen(RNET_HOST_PROBE_MAGIC);
  const size_t ack = strlen(RNET_HOST_PROBE_ACK);
  // The port faces the internet: a flood is answered a bounded batch per frame
  // rather than holding the frame loop for as long as it lasts.
  for (int batch = 0; batch < kPortBatch; batch++) {
    uint8_t buf[1500];
    RNetEndpoint from;
    int wb = 0;
    uint32_t local = 0;
    int n = rnet_os_recvfrom_local(hp->port_sock, buf, sizeof buf, &from, &local, &wb);
    if (n < 0) break;
    // The lower bound must not be below the magic's length, or the length taken from n wraps
    // around. The upper bound must fit the 256-byte reply: at 251 bytes the acknowledgement may be
    // at most 5 bytes longer than the magic.
    if (n >= 18 && n <= 251 && memcmp(buf, RNET_HOST_PROBE_MAGIC, magic) == 0) {
      uint8_t reply[256];
      memcpy(reply, RNET_HOST_PROBE_ACK, ack);
      // Everything after the magic is echoed unchanged, so the prober can match the answer to its
      // probe.
      memcpy(reply + ack, buf + magic, size_t(n) - magic);
      // From the address the probe came to: the prober hears only that one.
      rnet_os_sendto_from(hp->port_sock, reply, ack + size_t(n) - magic, &from, local);
      hp->status.probe_answers++;
      continue;
    }
    // Other traffic is dropped. The stage test also ignores late answers to repeated requests,
    // since finish has already left the STUN stage.
    if (hp->stage != RNET_HP_STUN || !rnet_os_endpoint_equal(&from, &hp->stun_server)) continue;
    uint32_t addr = 0;
    uint16_t port = 0;
    if (rnet_stun_parse_binding_response_ex(buf, size_t(n), hp->stun_txid, &addr, &port) != 0 || port == 0) continue;
    char endpoint[32], text[384];  // cut to the status message by finish
    // The parser's address is in host order, highest byte first when shifted, unlike the addr_be
    // fields.
    snprintf(endpoint, sizeof endpoint, "%u.%u.%u.%u:%u", addr >> 24, (addr >> 16) & 0xFF, (addr >> 8) & 0xFF,
             addr & 0xFF, unsigned(port));
    if (hp->bad_answer[0])
      snprintf(text, sizeof text,
               "The router at %s answered badly (%s). Players reach you only if UDP port %u is forwarded here; "
               "otherwise the lobby server relays the match.",
               hp->gateway, hp->bad_answer, unsigned(hp->status.port));
    else
      snprintf(text, sizeof text,
               "No UPnP or NAT-PMP router answered. Players reach you only if UDP port %u is forwarded to this "
               "machine; otherwise the lobby server relays the match.",
               unsigned(hp->status.port));
    finish(hp, endpoint, "stun", text);
  }
}

// Whether text is "a.b.c.d:port" with a usable address and a non-zero port.
bool ipv4_endpoint(const char *text) {
  char host[48];
  uint16_t port = 0;
  return rnet_os_parse_hostport(text, host, sizeof host, &port) == 0 && port != 0 && rnet_hr_is_ipv4(host);
}

void destroy(RNetHostPort *hp) {
  rnet_os_socket_destroy(&hp->port_sock);
  rnet_os_socket_destroy(&hp->ssdp_sock);
  rnet_os_socket_destroy(&hp->natpmp_sock);
  rnet_http_free(&hp->http);
  free(hp);
}

}  // namespace

extern "C" {

// Returns 0 once the port is bound, even if no public address is found; that outcome is in the
// status. It returns -1 for a null out or failed allocation and -2 when no port could be bound,
// leaving *out null.
int rnet_host_port_create(RNetHostPort **out, uint16_t port, const char *stun_endpoint, int router_allowed) {
  if (!out) return -1;
  *out = nullptr;
  rnet_os_startup();
  RNetHostPort *hp = static_cast<RNetHostPort *>(calloc(1, sizeof(RNetHostPort)));
  if (!hp) return -1;
  // calloc leaves zeros, and 0 can be a real descriptor, so the handles are marked invalid before
  // anything may destroy them.
  hp->port_sock = hp->ssdp_sock = hp->natpmp_sock = RNET_OS_INVALID_SOCKET;
  rnet_http_init(&hp->http);
  const int first = port ? port : RNET_HOST_PORT_FIRST;
  const int last = port ? port : RNET_HOST_PORT_LAST;
  // A given port is tried alone; port 0 tries the default range and keeps the first that binds.
  // The counter is an int because a 16-bit one would wrap after 65535 and the loop would not end.
  for (int p = first; p <= last; p++) {
    RNetSocket s = rnet_os_socket_create_dgram();
    RNetEndpoint ep = rnet_os_endpoint_make(0, uint16_t(p));
    if (rnet_os_socket_valid(s)) rnet_os_set_local_address_info(s);  // bound to any address: answers leave from the one asked
    if (rnet_os_socket_valid(s) && rnet_os_bind(s, &ep) == 0 && rnet_os_set_nonblocking(s) == 0) {
      hp->port_sock = s;
      hp->status.port = uint16_t(p);
      break;
    }
    rnet_os_socket_destroy(&s);
  }
  if (!rnet_os_socket_valid(hp->port_sock)) {
    destroy(hp);
    return -2;
  }
  const char *no_router = getenv("RNET_HOST_RELAY_NO_ROUTER");
  // The environment can forbid asking the router but cannot allow it against the caller's wish.
  // Only the first character is looked at.
  hp->router_allowed = router_allowed && !(no_router && no_router[0] == '1');
  if (stun_endpoint && *stun_endpoint) {
    copy_text(hp->stun_text, sizeof hp->stun_text, stun_endpoint);
  } else {
    RNetExternalIpv4Config def;
    rnet_external_ipv4_config_init(&def);
    snprintf(hp->stun_text, sizeof hp->stun_text, "%s:%u", def.stun_host, unsigned(def.stun_port));
  }
  snprintf(hp->status.message, sizeof hp->status.message, "Opening UDP port %u...", unsigned(hp->status.port));
  *out = hp;
  // Checked before any stage starts, so an override, valid or not, means no router or STUN server
  // is contacted. The port stays bound and still answers probes.
  const char *env = getenv("RNET_HOST_RELAY_ENDPOINT");
  if (env && *env) {
    // The override is advertised to other players: only an address and port go out.
    if (ipv4_endpoint(env))
      finish(hp, env, "env", "Advertising RNET_HOST_RELAY_ENDPOINT (test override).");
    else
      finish(hp, "", "", "RNET_HOST_RELAY_ENDPOINT is not an IPv4 address and port; nothing is advertised.");
    return 0;
  }
  if (hp->router_allowed) go_upnp(hp);
  else go_stun(hp);
  return 0;
}

void rnet_host_port_pump(RNetHostPort *hp) {
  if (!hp) return;
  // Read before the stage runs, so a STUN answer already waiting is taken before pump_stun can
  // give up.
  pump_port_socket(hp);
  switch (hp->stage) {
    case RNET_HP_SSDP: pump_ssdp(hp); break;
    case RNET_HP_DESCRIPTION:
    case RNET_HP_ADD_MAPPING:
    case RNET_HP_EXTERNAL_IP: pump_http(hp); break;
    case RNET_HP_NATPMP_ADDRESS:
    case RNET_HP_NATPMP_MAPPING: pump_natpmp(hp); break;
    case RNET_HP_STUN: pump_stun(hp); break;
    default: break;
  }
}

// A null record gives an all-zero status, which reads as not done.
void rnet_host_port_status(const RNetHostPort *hp, RNetHostPortStatus *out) {
  if (!out) return;
  if (hp) *out = hp->status;
  else memset(out, 0, sizeof *out);
}

// Frees the record without contacting the router, so a mapping stays there until its lease ends;
// rnet_host_port_unmap removes it first.
void rnet_host_port_release(RNetHostPort **hp) {
  if (!hp || !*hp) return;
  destroy(*hp);
  *hp = nullptr;
}

// Blocks the caller for about 600 ms at most while the router answers the UPnP removal, then
// releases the record whatever the outcome. Both parts can run, because a UPnP mapping may exist
// beside a NAT-PMP one.
void rnet_host_port_unmap(RNetHostPort **php) {
  if (!php || !*php) return;
  RNetHostPort *hp = *php;
  char port[8];
  snprintf(port, sizeof port, "%u", unsigned(hp->status.port));  // UPnP maps the bound port as it is
  if (hp->upnp_mapped && hp->control_url[0]) {
    const RNetSoapArg args[] = {{"NewRemoteHost", ""}, {"NewExternalPort", port}, {"NewProtocol", "UDP"}};
    if (post_action(hp, "DeletePortMapping", args, 3, 1024, int(kUnmapWaitMs))) {
      const uint64_t start = rnet_os_monotonic_ms();
      for (;;) {
        uint32_t st = rnet_http_pump(&hp->http);
        if (st == RNET_HTTP_DONE || st == RNET_HTTP_FAILED || rnet_os_monotonic_ms() - start >= kUnmapWaitMs) break;
        // Sleeps 10 ms between pumps, so the wait does not spin.
        rnet_os_sleep_micros(10000);
      }
    }
  }
  if (hp->natpmp_mapped && gateway_addr(hp) && hp->mapped_port) {
    RNetSocket s = open_any_udp();
    uint8_t req[12];
    // In NAT-PMP a lifetime of 0 with external port 0 deletes the mapping of the given internal
    // port, so the bound port is named here and not the granted one. The answer is not awaited.
    rnet_hr_natpmp_mapping_request(req, hp->status.port, 0, 0);
    if (rnet_os_socket_valid(s)) rnet_os_sendto(s, req, sizeof req, &hp->gateway_natpmp);
    rnet_os_socket_destroy(&s);
  }
  rnet_host_port_release(php);
}

}  // extern "C"
