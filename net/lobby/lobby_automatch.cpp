// Automatch: the rulesets, the queue request, the server's answers, the offer
// and its deadline, and the UDP latency probe.
#include "lobby_automatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lobby_internal.h"
#include "lobby_json.h"
#include "lobby_rooms.h"
#include "net/transport/host_ice.h"
#include "net/transport/os_layer.h"

using lobby_json::Json;
using lobby_json::get_int;
using lobby_json::get_str;

namespace {

// The one automatch record. Server messages, the pump and the exported calls below all read and
// write it without a lock, so they must run on the same thread.
RNetAutomatch g_am;
bool g_probe_allowed = true;  // off only where the endpoint is made up (the fuzz target)

// Zero is not a neutral value for these three fields: a round trip of 0 would read as a measured
// one, so unknown is -1. An open probe socket must be closed before this call, because its handle
// is overwritten here.
void init_record(RNetAutomatch &a) {
  std::memset(&a, 0, sizeof a);
  a.probe_rtt_ms = -1;
  a.probe_type = 200;
  a.probe_socket = RNET_OS_INVALID_SOCKET;
}

// Sets the record up during static initialisation, so the getters and the pump find a valid "no
// probe, no figure" state before any call is made.
struct InitRecord {
  InitRecord() { init_record(g_am); }
} g_init;

// Escapes into a buffer of the given size and trims it to the returned length. Callers with a
// known field pass twice its size plus two: the 40-byte ticket_id gets 82, the 48-byte ruleset id
// gets 98.
std::string esc(const char *text, size_t size) {
  std::string buf(size, '\0');
  buf.resize(rnet_lobby_json_escape(text ? text : "", buf.data(), size));
  return buf;
}

bool connected() { return rnet_lobby_connected() != 0; }

// Leaves queue_pending, the offer and the ticket as they are; a caller that ends a pending request
// clears queue_pending itself.
void fail(const char *text) {
  RNetAutomatch &a = g_am;
  a.state = kRNetAutomatchFailed;
  std::snprintf(a.error, sizeof a.error, "%s", text && text[0] ? text : "automatch failed");
  std::fprintf(stderr, "rnet_lobby: automatch failed: %s\n", a.error);
}

// Drops what belongs to one queue entry. The measured round trip, the probe endpoint and a probe
// still in flight stay, so a late reply can serve the next entry; the error text stays as well.
void to_idle() {
  RNetAutomatch &a = g_am;
  a.state = kRNetAutomatchIdle;
  a.ticket_id[0] = '\0';
  a.queued_secs = a.pool = 0;
  a.rtt_sent = a.queue_pending = 0;
  a.probe_spent = 0;
  std::memset(&a.offer, 0, sizeof a.offer);
  a.answer_deadline_ms = 0;
}

void close_probe_socket() {
  RNetSocket s = g_am.probe_socket;
  rnet_os_socket_destroy(&s);
  g_am.probe_socket = RNET_OS_INVALID_SOCKET;
}

// "host:port" from the server's probe object; anything unusable changes nothing.
void ingest_probe(const Json *probe) {
  if (!probe) return;
  RNetAutomatch &a = g_am;
  char endpoint[160];
  get_str(*probe, "endpoint", endpoint, sizeof endpoint);
  // The last colon splits host from port, and every check comes before the first write to the
  // record. "h:9000" gives host "h" and port 9000, while "h:90x", "h:0" and ":9000" leave the
  // earlier endpoint in place.
  char *colon = std::strrchr(endpoint, ':');
  if (!colon || !colon[1]) return;
  char *end = nullptr;
  long port = std::strtol(colon + 1, &end, 10);
  if (*end || port <= 0 || port > 65535) return;
  *colon = '\0';
  if (!endpoint[0]) return;
  lobby_json::copy_cut(endpoint, a.probe_host, sizeof a.probe_host);
  a.probe_port = static_cast<int>(port);
  auto magic = probe->find("magic");
  // From here the endpoint is accepted, so a magic that is absent or not an integer becomes 0 and
  // does not linger from an earlier endpoint.
  a.probe_magic = 0;
  if (magic != probe->end() && magic->is_number_unsigned())
    a.probe_magic = static_cast<uint32_t>(magic->get<uint64_t>());
  else if (magic != probe->end() && magic->is_number_integer())
    a.probe_magic = static_cast<uint32_t>(magic->get<int64_t>());
  a.probe_type = probe->contains("type") ? get_int(*probe, "type", 200) : 200;
}

// The pool of the first "titles" object; unchanged without "titles".
void read_pool(const Json &msg) {
  const Json *titles = lobby_json::get_array(msg, "titles");
  if (!titles) return;
  // A "titles" array that is empty or does not start with an object sets the pool to 0; only a
  // message without the array keeps the old figure.
  g_am.pool = !titles->empty() && (*titles)[0].is_object() ? get_int((*titles)[0], "pool", 0) : 0;
}

// Writes the low bytes of v, least significant first, whatever the machine's byte order: 200 in
// two bytes becomes C8 00.
void put_le(uint8_t *p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Sends one datagram and records it as outstanding. Any failure returns before the record is
// touched, so probe_spent stays clear and a later call may try again.
void probe_send() {
  RNetAutomatch &a = g_am;
  // A non-zero probe_sent_ms means a probe is still out; a second one would replace its nonce and
  // the first reply would no longer match.
  if (!g_probe_allowed || !a.probe_host[0] || a.probe_port <= 0 || a.probe_sent_ms) return;
  RNetEndpoint to;
  if (rnet_os_resolve_sockaddr(a.probe_host, static_cast<uint16_t>(a.probe_port), &to) != 0 || to.addr_be == 0)
    return;
  RNetSocket s = rnet_os_socket_create_dgram();
  if (!rnet_os_socket_valid(s)) return;
  rnet_os_set_nonblocking(s);
  uint32_t nonce = 0;
  if (rnet_os_random_bytes(&nonce, sizeof nonce) != 0) {
    // Without system randomness the nonce comes from the clock, with the high bits of the product
    // folded into the low 32 that are kept.
    uint64_t t = rnet_os_monotonic_ms() * 0x9E3779B97F4A7C15ull;
    nonce = static_cast<uint32_t>(t ^ (t >> 29));
  }
  // Layout: magic in bytes 0 to 3, type in 4 and 5, nonce in 6 to 9, and the last four stay zero.
  // The pump reads the nonce back from the same offsets.
  uint8_t d[kRNetAutomatchProbeBytes] = {};
  put_le(d, a.probe_magic, 4);
  put_le(d + 4, a.probe_type ? static_cast<uint32_t>(a.probe_type) : 200u, 2);
  put_le(d + 6, nonce, 4);
  if (rnet_os_sendto(s, d, sizeof d, &to) != static_cast<int>(sizeof d)) {
    rnet_os_socket_destroy(&s);
    return;
  }
  close_probe_socket();
  a.probe_socket = s;
  a.probe_nonce = nonce;
  uint64_t now = rnet_os_monotonic_ms();
  // Zero means "no probe outstanding", so a clock that reads 0 is stored as 1.
  a.probe_sent_ms = now ? now : 1;
  a.probe_spent = 1;
  // The address is kept as raw bytes, so RNetEndpoint must fit in the 16 bytes of probe_address.
  std::memcpy(a.probe_address, &to, sizeof to);
}

// One probe for a queue entry (and one before the first), only while none is known.
void probe_if_unknown() {
  if (g_am.probe_rtt_ms < 0 && !g_am.probe_spent) probe_send();
}

// Reports the figure at most once per queue entry. rtt_sent is set only when the send was taken,
// so a refused send can be repeated.
void send_rtt() {
  RNetAutomatch &a = g_am;
  if (a.probe_rtt_ms < 0 || a.rtt_sent) return;
  char msg[64];
  std::snprintf(msg, sizeof msg, "{\"op\":\"automatch_rtt\",\"rtt_ms\":%d}", a.probe_rtt_ms);
  if (lobby::queue_send(msg) == 0) a.rtt_sent = 1;
}

// Replaces the whole ruleset list. rulesets_received is set even for an empty list, which lets
// "asked and got none" be told from "not asked yet".
void on_rulesets(const Json &msg) {
  RNetAutomatch &a = g_am;
  a.rulesets_received = 1;
  a.rulesets_requested = 0;
  a.ruleset_count = 0;
  ingest_probe(lobby_json::get_object(msg, "probe"));
  if (const Json *list = lobby_json::get_array(msg, "rulesets")) {
    for (const Json &row : *list) {
      if (a.ruleset_count >= kRNetAutomatchMaxRulesets) break;
      if (!row.is_object()) continue;
      // Each row is parsed straight into the next free slot, and the count moves on only if the
      // row has an id. A row without one is therefore wiped and overwritten by the next row.
      RNetAutomatchRuleset &r = a.rulesets[a.ruleset_count];
      std::memset(&r, 0, sizeof r);
      get_str(row, "id", r.id, sizeof r.id);
      get_str(row, "label", r.label, sizeof r.label);
      get_str(row, "caps_summary", r.caps_summary, sizeof r.caps_summary);
      get_str(row, "game_version", r.game_version, sizeof r.game_version);
      if (const Json *caps = lobby_json::get_object(row, "match_caps"))
        lobby_json::parse_match_caps(*caps, &r.caps, lobby::caps_codec());
      if (r.id[0]) a.ruleset_count++;
    }
  }
  std::fprintf(stderr, "rnet_lobby: automatch %d ruleset(s) for \"%s\"\n", a.ruleset_count,
               lobby::client().game_name);
  // The endpoint was taken in above, so the latency can be measured ahead of queueing; without a
  // ruleset there is nothing to measure for.
  if (a.ruleset_count > 0) probe_if_unknown();
}

void on_found(const Json &msg) {
  RNetAutomatch &a = g_am;
  RNetAutomatchOffer &o = a.offer;
  std::memset(&o, 0, sizeof o);
  get_str(msg, "ticket_id", a.ticket_id, sizeof a.ticket_id);
  get_str(msg, "opponent", o.opponent, sizeof o.opponent);
  get_str(msg, "opponent_country", o.opponent_country, sizeof o.opponent_country);
  get_str(msg, "ruleset_id", o.ruleset_id, sizeof o.ruleset_id);
  get_str(msg, "label", o.label, sizeof o.label);
  o.est_rtt_ms = get_int(msg, "est_rtt_ms", 0);
  int secs = get_int(msg, "accept_secs", 15);
  // Clamped to 0 through 3600 before it is widened and multiplied, so a negative value cannot turn
  // into a huge unsigned deadline. 15 seconds puts the deadline 15,000 ms from now.
  if (secs < 0) secs = 0;
  if (secs > 3600) secs = 3600;  // a day-long deadline is no deadline
  o.accept_secs = secs;
  a.answer_deadline_ms = rnet_os_monotonic_ms() + static_cast<uint64_t>(secs) * 1000;
  a.state = kRNetAutomatchOffer;
  std::fprintf(stderr, "rnet_lobby: automatch found opponent=\"%s\" est_rtt=%d ms, %d s to answer\n", o.opponent,
               o.est_rtt_ms, secs);
}

struct CodeText {
  const char *code;
  const char *text;
};
// Server error codes that end a queue attempt, with the text the player reads. A code that is not
// listed here, apart from "cooldown", is left to the caller of automatch_on_error.
constexpr CodeText kCodes[] = {
    {"need_account", "Sign in to use automatch"},
    {"automatch_off", "This server has no automatch queues"},
    {"already_queued", "This account is already in a queue"},
    {"already_in_lobby", "Leave the room first"},
    {"unknown_ruleset", "That queue type is gone -- refresh"},
    {"need_disc_fp", "The server needs a ROM fingerprint this build did not send"},
    {"version_not_pooled", "This release is not the one this queue pools"},
    {"mods_not_pooled", "Turn off sim-affecting mods to queue"},
    {"slots_not_pooled", "Automatch is two-player only"},
    {"queue_full", "The queue is full -- try again shortly"},
};

}  // namespace

namespace lobby {

// Applies one server message to the record. True means the op belongs to automatch, even when it
// changes nothing; false lets the caller look elsewhere.
bool automatch_on_message(const std::string &op, const Json &msg) {
  RNetAutomatch &a = g_am;
  if (op == "automatch_rulesets_ok") {
    on_rulesets(msg);
  } else if (op == "automatch_queued") {
    a.state = kRNetAutomatchQueued;
    a.error[0] = '\0';
    a.queue_pending = 0;
    get_str(msg, "ticket_id", a.ticket_id, sizeof a.ticket_id);
    a.queued_secs = 0;
    read_pool(msg);
    ingest_probe(lobby_json::get_object(msg, "probe"));
    // The probe reply and this message can arrive in either order. If the reply came first, its
    // figure goes out here; if not, the pump sends it once the reply arrives, since the state is
    // now queued.
    if (a.probe_rtt_ms < 0) probe_if_unknown();
    else send_rtt();
    std::fprintf(stderr, "rnet_lobby: automatch queued (pool=%d)\n", a.pool);
  } else if (op == "automatch_status") {
    // A status that arrives after an offer or a cancellation is consumed without effect, so it
    // cannot alter the figures of another state.
    if (a.state != kRNetAutomatchQueued) return true;
    a.queued_secs = get_int(msg, "queued_secs", a.queued_secs);
    read_pool(msg);
  } else if (op == "automatch_found") {
    on_found(msg);
  } else if (op == "automatch_accept_ok") {
    if (lobby_json::get_bool(msg, "accept", 1) == 1) a.state = kRNetAutomatchAccepted;
    else to_idle();
  } else if (op == "automatch_requeue") {
    a.state = kRNetAutomatchQueued;
    std::memset(&a.offer, 0, sizeof a.offer);
    a.answer_deadline_ms = 0;
    read_pool(msg);
    std::fprintf(stderr, "rnet_lobby: automatch re-queued (the offer lapsed)\n");
  } else if (op == "automatch_cancelled") {
    to_idle();
  } else if (op == "automatch_rtt_ok") {
  } else {
    return false;
  }
  return true;
}

// Claims an error only while a request is unanswered or the state lies between queued and
// accepted; that range test relies on the numeric order of RNetAutomatchState. False means the
// error was not taken.
bool automatch_on_error(const Json &msg) {
  RNetAutomatch &a = g_am;
  if (!a.queue_pending && (a.state < kRNetAutomatchQueued || a.state > kRNetAutomatchAccepted)) return false;
  char code[32];
  get_str(msg, "code", code, sizeof code);
  if (std::strcmp(code, "cooldown") == 0) {
    int retry = get_int(msg, "retry_secs", 0);
    char text[64];
    if (retry > 0) std::snprintf(text, sizeof text, "%d Second Cooldown For Declining", retry);
    else std::snprintf(text, sizeof text, "Cooldown For Declining");
    a.queue_pending = 0;
    fail(text);
    return true;
  }
  for (const CodeText &c : kCodes)
    if (std::strcmp(code, c.code) == 0) {
      a.queue_pending = 0;
      fail(c.text);
      return true;
    }
  return false;
}

void automatch_on_room_entered() {
  RNetAutomatch &a = g_am;
  // Must be read before to_idle, which resets the state it depends on. A room entered while merely
  // queued does not count as an automatch room.
  a.automatch_room = a.state == kRNetAutomatchOffer || a.state == kRNetAutomatchAccepted;
  to_idle();
}

void automatch_on_room_left() {
  g_am.automatch_room = 0;
  to_idle();
}

// Collects the probe reply without blocking: it drains the socket until a matching datagram turns
// up or nothing is left, then checks the timeout.
void automatch_pump() {
  RNetAutomatch &a = g_am;
  if (!rnet_os_socket_valid(a.probe_socket) || !a.probe_sent_ms) return;
  RNetSocket s = a.probe_socket;
  RNetEndpoint expected;
  std::memcpy(&expected, a.probe_address, sizeof expected);
  for (;;) {
    uint8_t d[64];
    RNetEndpoint from;
    int wb = 0;
    int n = rnet_os_recvfrom(s, d, sizeof d, &from, &wb);
    if (n < 0) break;
    // Only the named endpoint answers a probe, and only with our nonce.
    if (n < 10 || !rnet_os_endpoint_equal(&from, &expected)) continue;
    uint32_t nonce = uint32_t(d[6]) | uint32_t(d[7]) << 8 | uint32_t(d[8]) << 16 | uint32_t(d[9]) << 24;
    if (nonce != a.probe_nonce) continue;
    uint64_t now = rnet_os_monotonic_ms();
    uint64_t rtt = now > a.probe_sent_ms ? now - a.probe_sent_ms : 0;
    // Capped at 2000 ms, the same figure as the probe timeout, so a reply read after a long gap
    // between pumps still gives a bounded value.
    a.probe_rtt_ms = static_cast<int>(rtt > 2000 ? 2000 : rtt);
    std::fprintf(stderr, "rnet_lobby: automatch probe %s:%d rtt=%d ms\n", a.probe_host, a.probe_port,
                 a.probe_rtt_ms);
    close_probe_socket();
    a.probe_sent_ms = 0;
    if (a.state == kRNetAutomatchQueued) send_rtt();
    return;
  }
  if (rnet_os_monotonic_ms() - a.probe_sent_ms > kRNetAutomatchProbeTimeoutMs) {
    std::fprintf(stderr,
                 "rnet_lobby: automatch probe timed out (%s:%d) -- queueing without a latency estimate\n",
                 a.probe_host, a.probe_port);
    // The round trip stays -1 and probe_spent stays set, so this queue entry does not probe again;
    // the next call to queue clears it.
    close_probe_socket();
    a.probe_sent_ms = 0;
  }
}

void automatch_set_probe_allowed(bool on) { g_probe_allowed = on; }

void automatch_reset_for_tests() {
  // The socket goes first, since init_record would overwrite its handle.
  close_probe_socket();
  init_record(g_am);
}

}  // namespace lobby

extern "C" {

int rnet_lobby_automatch_request_rulesets(void) {
  RNetAutomatch &a = g_am;
  const char *game = lobby::client().game_name;
  if (!game[0]) return -1;
  // One request at a time: the flag stays up until the server's list arrives, and repeated calls
  // until then succeed without sending.
  if (a.rulesets_requested) return 0;
  std::string msg = "{\"op\":\"automatch_rulesets\",\"game_name\":\"" + esc(game, 130) + "\"}";
  if (lobby::queue_send(msg.c_str()) != 0) return -1;
  a.rulesets_requested = 1;
  return 0;
}

int rnet_lobby_automatch_available(void) { return g_am.rulesets_received && g_am.ruleset_count > 0; }

const char *rnet_lobby_automatch_unable(void) {
  // The queue pairs players by the game copy they run, which its fingerprint names.
  return std::strlen(rnet_lobby_disc_fp()) == 64
             ? ""
             : "This build cannot take part in automatch: it cannot identify your copy of the game to the queue.";
}
int rnet_lobby_automatch_ruleset_count(void) { return g_am.ruleset_count; }

int rnet_lobby_automatch_ruleset_get(int index, RNetAutomatchRuleset *out) {
  if (!out || index < 0 || index >= g_am.ruleset_count) return 0;
  *out = g_am.rulesets[index];
  return 1;
}

int rnet_lobby_automatch_queue(const char *ruleset_id, int mods_enabled, const char *mod_exempt) {
  RNetAutomatch &a = g_am;
  // Copied into a string at once, falling back to the first known ruleset; with no id and no
  // rulesets it is empty and the call is refused below.
  std::string ruleset = ruleset_id && ruleset_id[0] ? ruleset_id : (a.ruleset_count > 0 ? a.rulesets[0].id : "");
  if (!connected() || ruleset.empty() || a.state == kRNetAutomatchQueued || a.state == kRNetAutomatchOffer)
    return -1;
  if (const char *unable = rnet_lobby_automatch_unable(); unable[0]) {
    fail(unable);
    return -1;
  }
  std::string exempt = "[";
  std::string list = mod_exempt ? mod_exempt : "";
  size_t at = 0;
  // Runs once more when at equals the size, which handles the last piece and an empty list alike.
  // "a;;b" gives ["a","b"], as empty pieces are skipped.
  while (at <= list.size()) {
    size_t end = list.find_first_of(";\n", at);
    if (end == std::string::npos) end = list.size();
    std::string piece = list.substr(at, end - at);
    if (!piece.empty() && piece.size() <= 159) {
      std::string item = esc(piece.c_str(), 322);
      item.insert(item.begin(), '"');
      item.push_back('"');
      // The extra 2 covers a comma and the closing bracket, which keeps the finished array within
      // 766 characters. Going over refuses the whole request instead of sending a shortened list.
      if (exempt.size() + item.size() + 2 > 766) {
        fail("too many mod exemptions to declare");
        return -1;
      }
      if (exempt.size() > 1) exempt += ',';
      exempt += item;
    }
    at = end + 1;
  }
  exempt += "]";
  std::string rtt;
  if (a.probe_rtt_ms < 0) {
    // probe_send still declines while an earlier probe is out, so clearing this cannot put two in
    // flight.
    a.probe_spent = 0;  // a new queue entry may probe once
    probe_if_unknown();
  } else {
    rtt = ",\"rtt_ms\":" + std::to_string(a.probe_rtt_ms);
  }
  std::string ice = rnet_lobby_relay_via_ice() && rnet_host_ice_available() ? ",\"ice_relay\":true" : "";
  const RNetLobbyClient &c = lobby::client();
  std::string msg = std::string("{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"") + esc(c.game_name, 130) +
                    "\",\"game_version\":\"" + esc(rnet_lobby_game_version(), 66) + "\",\"disc_fp\":\"" + rnet_lobby_disc_fp() +
                    "\",\"ruleset_id\":\"" + esc(ruleset.c_str(), 98) +
                    "\",\"max_slots\":" + std::to_string(lobby::automatch_seats()) +
                    "}],\"mods_enabled\":" + (mods_enabled ? "true" : "false") + ",\"mod_exempt\":" + exempt + ice +
                    rtt + "}";
  if (lobby::queue_send(msg.c_str()) != 0) return -1;
  a.error[0] = '\0';
  // The state does not change until the server answers "automatch_queued". This flag covers the
  // gap, so that automatch_on_error can claim a refusal that arrives first.
  a.queue_pending = 1;
  // A figure carried in the request counts as sent, which stops the "automatch_queued" handler
  // from sending it again.
  a.rtt_sent = rtt.empty() ? 0 : 1;
  return 0;
}

int rnet_lobby_automatch_cancel(void) {
  if (!connected()) return -1;
  // Only asks; the record goes idle when the server's "automatch_cancelled" arrives.
  return lobby::queue_send("{\"op\":\"automatch_cancel\"}") == 0 ? 0 : -1;
}

int rnet_lobby_automatch_accept(int accept) {
  RNetAutomatch &a = g_am;
  if (!connected() || a.state != kRNetAutomatchOffer) return -1;
  std::string msg = "{\"op\":\"automatch_accept\",\"ticket_id\":\"" + esc(a.ticket_id, 82) +
                    "\",\"accept\":" + (accept ? "true" : "false") + "}";
  if (lobby::queue_send(msg.c_str()) != 0) return -1;
  // The state moves as soon as the answer is handed to the send path, so a second call for the
  // same offer is refused. The server's "automatch_accept_ok" then sets the same state again.
  if (accept) a.state = kRNetAutomatchAccepted;
  else to_idle();
  return 0;
}

int rnet_lobby_automatch_found_get(RNetAutomatchOffer *out) {
  const RNetAutomatch &a = g_am;
  if (!out || a.state != kRNetAutomatchOffer) return 0;
  *out = a.offer;
  uint64_t now = rnet_os_monotonic_ms();
  // Rounds up, so 1 ms left still shows as 1 second and 14,001 ms as 15. The comparison comes
  // first because the unsigned subtraction would wrap after the deadline.
  out->accept_secs = now >= a.answer_deadline_ms ? 0 : static_cast<int>((a.answer_deadline_ms - now + 999) / 1000);
  return 1;
}

int rnet_lobby_automatch_state(void) { return g_am.state; }
int rnet_lobby_automatch_queued_secs(void) { return g_am.queued_secs; }
int rnet_lobby_automatch_pool(void) { return g_am.pool; }
// Stays set while the player is in the room, although the state itself went back to idle on
// entering it.
int rnet_lobby_automatch_room(void) { return g_am.automatch_room; }
const char *rnet_lobby_automatch_error(void) { return g_am.error; }
void rnet_lobby_automatch_refuse_local(const char *text) { fail(text); }
const RNetAutomatch *rnet_lobby_automatch(void) { return &g_am; }

}  // extern "C"
