// What each message of the lobby service does to the client record.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chat_filter.h"
#include "lobby_internal.h"
#include "lobby_json.h"
#include "mod_transfer.h"
#include "net/transport/os_layer.h"

using lobby_json::Json;
using lobby_json::get_bool;
using lobby_json::get_int;
using lobby_json::get_str;

namespace {

RNetLobbyClient &C() { return lobby::client(); }

// Counts values written as true/false or as numbers alike.
int get_flag(const Json &obj, const char *key, int def) {
  auto it = obj.find(key);
  if (it == obj.end()) return def;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number()) return get_int(obj, key, def) != 0;
  return def;
}

// The result has at most size - 2 bytes, so callers pass a size with room for the longest value
// they mean to send.
std::string esc(const char *text, size_t size) {
  std::string buf(size, '\0');
  buf.resize(rnet_lobby_json_escape(text ? text : "", buf.data(), size));
  return buf;
}

// An empty a matches nothing. Before the welcome our own id is empty, and a row or chat line
// without an id must not be taken for ours.
bool same(const char *a, const char *b) { return a[0] && std::strcmp(a, b) == 0; }

// The pointer leads into the member table, which parse_slots_array rewrites with each room
// message, so don't keep it beyond the current message.
const RNetLobbyMember *member_for(const char *player_id) {
  if (!player_id || !player_id[0]) return nullptr;
  for (int i = 0; i < C().member_count; i++)
    if (std::strcmp(C().members[i].player_id, player_id) == 0) return &C().members[i];
  return nullptr;
}

int member_slot_for_player(const char *player_id) {
  const RNetLobbyMember *m = member_for(player_id);
  return m ? m->slot : -1;
}

// An unknown player counts as no spectator, so a 0 does not prove that the player is in the room.
int member_is_spectator(const char *player_id) {
  const RNetLobbyMember *m = member_for(player_id);
  return m ? m->spectator : 0;
}

// Index into the member latency table, or -1.
int latency_index(int slot) {
  // Seats 0 to 7 use their own number and four spectator slots follow. With the base at 64, slot
  // 64 gives 8 and 67 gives 11, while 8 and 68 give -1.
  if (slot >= 0 && slot <= 7) return slot;
  int base = C().join.spectator_slot_base > 0 ? C().join.spectator_slot_base : 64;
  if (slot >= base && slot <= base + 3) return 8 + slot - base;
  return -1;
}

// Reads the digits after the last colon: "name:7000" gives 7000. No colon, nothing after it, a
// non-digit or a value above 65535 gives 0, which callers treat as no port.
int endpoint_port(const char *text) {
  const char *colon = text ? std::strrchr(text, ':') : nullptr;
  if (!colon || !colon[1]) return 0;
  long v = 0;
  for (const char *p = colon + 1; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + (*p - '0');
    // Tested inside the loop, so a long run of digits stops before v can overflow.
    if (v > 65535) return 0;
  }
  return static_cast<int>(v);
}

bool endpoint_has_usable_port(const char *text) { return endpoint_port(text) >= 1; }

// Set by on_launch when the transport is "ice" or "ice_p2p" and no relay endpoint is given;
// cleared on entering and leaving a room. While set, using_server_input_relay says no whatever the
// endpoints look like.
bool g_launch_names_ice = false;

// Decides whether the server relays the input. An ICE launch rules it out and the forced
// capability rules it in; otherwise the sign is that host and guest were given the same endpoint
// with a usable port.
bool using_server_input_relay() {
  const RNetLobbyClient &c = C();
  if (g_launch_names_ice) return false;
  if (c.caps.valid && c.caps.force_input_relay) return true;
  const char *h = c.join.host_endpoint, *g = c.join.guest_endpoint;
  if (!h[0] || !g[0] || !endpoint_has_usable_port(h) || !endpoint_has_usable_port(g)) return false;
  if (std::strcmp(h, g) != 0) return false;
  // The shared endpoint being our own bind address means there is no relay in between.
  if (c.local_bind_endpoint[0] && std::strcmp(h, c.local_bind_endpoint) == 0) return false;
  return true;
}

// Derives where to bind and whom to send to from is_host, ice_launch, host_transport and the
// endpoints, so it must run after these are set. Both results are cleared first, so that a case
// which sets only one leaves no old value in the other.
void fill_peer_bind_from_join() {
  RNetLobbyClient &c = C();
  RNetLobbyJoinInfo &j = c.join;
  j.local_bind[0] = j.peer_endpoint[0] = '\0';
  if (j.ice_launch) {
    // Port 0 lets the system choose the port. The peer stays empty because the ICE agents carry
    // the traffic.
    std::snprintf(j.local_bind, sizeof j.local_bind, "0.0.0.0:0");
    return;
  }
  if (!j.host_transport && using_server_input_relay()) {
    std::snprintf(j.local_bind, sizeof j.local_bind, "0.0.0.0:0");
    std::snprintf(j.peer_endpoint, sizeof j.peer_endpoint, "%s", j.host_endpoint);
    return;
  }
  if (c.is_host) {
    const char *colon = std::strrchr(c.local_bind_endpoint, ':');
    if (colon && colon[1])
      std::snprintf(j.local_bind, sizeof j.local_bind, "0.0.0.0:%.40s", colon + 1);
    else
      std::snprintf(j.local_bind, sizeof j.local_bind, "%s", c.local_bind_endpoint);
    // The peer stays empty when the guest's port is unusable; on_launch accepts that from a host
    // but not from a guest.
    if (!j.host_transport && endpoint_has_usable_port(j.guest_endpoint))
      std::snprintf(j.peer_endpoint, sizeof j.peer_endpoint, "%s", j.guest_endpoint);
    return;
  }
  std::snprintf(j.local_bind, sizeof j.local_bind, "%s", c.local_bind_endpoint);
  std::snprintf(j.peer_endpoint, sizeof j.peer_endpoint, "%s", j.host_endpoint);
}

// Fills one entry of the member table and the mod offer of the same index. When the row is ours,
// it also sets our ready state, slot and spectator flag, which parse_slots_array has reset
// beforehand.
void read_member(const Json &row, int index, int spectator) {
  RNetLobbyClient &c = C();
  RNetLobbyMember &m = c.members[index];
  std::memset(&m, 0, sizeof m);
  c.member_offer_counts[index] = 0;
  // The replace handler keeps dump from throwing on text that is not valid UTF-8. A row above 4607
  // bytes still gets its seat, but its offer count stays 0.
  bool fits = row.dump(-1, ' ', false, Json::error_handler_t::replace).size() <= 4607;
  if (!fits) std::fprintf(stderr, "rnet_lobby: slot %d row did not fit; treating its mod set as unknown\n", index);
  // A row without a slot number takes its position in the list.
  m.slot = get_int(row, "slot", index);
  get_str(row, "player_id", m.player_id, sizeof m.player_id);
  get_str(row, "path", m.path, sizeof m.path);
  m.path_fresh = get_flag(row, "path_fresh", 0);
  if (fits) {
    const Json *offer = lobby_json::get_object(row, "mod_offer");
    if (offer && offer->dump(-1, ' ', false, Json::error_handler_t::replace).size() <= 4159)
      c.member_offer_counts[index] = lobby_json::parse_mod_pkg_array(*offer, "pkgs", c.member_offers[index], 16);
  }
  lobby_json::get_line(row, "display_name", m.display_name, sizeof m.display_name);
  m.ready = get_flag(row, "ready", 0);
  m.spectator = spectator;
  get_str(row, "country", m.country, sizeof m.country);
  if (same(c.player_id, m.player_id)) {
    c.local_ready = m.ready;
    c.join.local_slot = m.slot;
    c.join.local_spectator = spectator;
  }
}

// Rebuilds the member table from a room message. Spectator settings missing from the message keep
// their values, but our ready and spectator state start at 0 and come back only if our own row is
// found.
void parse_slots_array(const Json &msg) {
  RNetLobbyClient &c = C();
  RNetLobbyJoinInfo &j = c.join;
  c.member_count = 0;
  c.local_ready = 0;
  j.local_spectator = 0;
  j.allow_spectators = get_flag(msg, "allow_spectators", j.allow_spectators);
  j.max_spectators = get_int(msg, "max_spectators", j.max_spectators);
  j.spectator_count = get_int(msg, "spectator_count", j.spectator_count);
  j.spectator_relay_base = get_int(msg, "spectator_relay_base", j.spectator_relay_base);
  // An unset or invalid base falls back to 64, the same fallback latency_index uses.
  j.spectator_slot_base = get_int(msg, "spectator_slot_base", j.spectator_slot_base > 0 ? j.spectator_slot_base : 64);
  // Players are read before spectators. Both share the 12 entries, so in an overfull message the
  // spectators are the ones left out.
  const char *arrays[2] = {"slots", "spectators"};
  for (int spectator = 0; spectator < 2; spectator++) {
    const Json *arr = lobby_json::get_array(msg, arrays[spectator]);
    if (!arr) continue;
    for (const Json &row : *arr) {
      if (c.member_count >= 12) break;
      if (!row.is_object()) continue;
      read_member(row, c.member_count, spectator);
      c.member_count++;
    }
  }
}

// The sequence counter runs on, so the next room's lines don't repeat numbers already given out.
void chat_clear_ring() {
  C().chat_head = 0;
  C().chat_count = 0;
}

// Appends to a ring of 64. With head 5 and count 3 the line goes to entry 8. When full, the oldest
// line at head is overwritten and head moves on one, so the order from head onward stays oldest to
// newest.
void push_line(RNetLobbyChatLine *ring, int &head, int &count, int &seq, const RNetLobbyChatLine &line) {
  int at = (head + count) % 64;
  if (count == 64) {
    at = head;
    head = (head + 1) % 64;
  } else {
    count++;
  }
  ring[at] = line;
  // Written after the copy, which would otherwise overwrite it with the line's own zero.
  ring[at].seq = ++seq;
}

void read_chat_line(const Json &msg, RNetLobbyChatLine &line) {
  std::memset(&line, 0, sizeof line);
  lobby_json::get_line(msg, "text", line.text, sizeof line.text);
  get_str(msg, "from_player_id", line.from_player_id, sizeof line.from_player_id);
  get_str(msg, "from_account", line.from_account, sizeof line.from_account);
  lobby_json::get_line(msg, "from", line.from_name, sizeof line.from_name);
  get_str(msg, "mid", line.message_id, sizeof line.message_id);
}

// Server chat and room chat go to separate rings with separate counters. A line whose text is
// empty is dropped.
void on_chat(const Json &msg, bool server) {
  RNetLobbyClient &c = C();
  RNetLobbyChatLine line;
  read_chat_line(msg, line);
  if (!line.text[0]) return;
  // The system mark is honoured in room chat only; in server chat the line is handled as a
  // player's.
  bool system = !server && get_flag(msg, "system", 0);
  if (system) {
    // A system line carries no message id, is never ours and skips the chat filter.
    line.message_id[0] = '\0';
    line.system = 1;
    line.mine = 0;
  } else {
    // Filters the stored copy in place, before the line enters the ring.
    rnet_chat_filter_apply(line.text, sizeof line.text);
    line.mine = same(c.player_id, line.from_player_id);
  }
  if (server)
    push_line(c.server_chat, c.server_chat_head, c.server_chat_count, c.server_chat_seq, line);
  else
    push_line(c.chat, c.chat_head, c.chat_count, c.chat_seq, line);
}

// The old credentials are wiped before the reply is looked at, so a refusal or an incomplete
// answer leaves none marked valid.
void on_turn_credentials(const Json &msg) {
  RNetTurnCredentials &t = C().turn;
  std::memset(&t, 0, sizeof t);
  C().turn_requested = 0;
  if (get_bool(msg, "ok", 0) != 1) {
    char error[64];
    get_str(msg, "error", error, sizeof error);
    std::fprintf(stderr,
                 "rnet_lobby: turn_credentials failed (%s) — ICE will be STUN-only unless the engine's TURN "
                 "override is set\n",
                 error[0] ? error : "unknown");
    return;
  }
  get_str(msg, "stun_host", t.stun_host, sizeof t.stun_host);
  get_str(msg, "turn_host", t.turn_host, sizeof t.turn_host);
  get_str(msg, "username", t.username, sizeof t.username);
  get_str(msg, "password", t.password, sizeof t.password);
  t.stun_port = get_int(msg, "stun_port", 3478);
  t.turn_port = get_int(msg, "turn_port", 3478);
  int ttl = get_int(msg, "ttl_secs", 86400);
  // A negative lifetime becomes 0; the plain cast would make it a huge unsigned number.
  t.ttl_secs = ttl < 0 ? 0u : static_cast<unsigned>(ttl);
  // TURN needs all three of host, user name and password. With one missing the fields read so far
  // stay in the record, but valid remains 0.
  if (t.turn_host[0] && t.username[0] && t.password[0]) {
    t.valid = 1;
    // Our own clock in seconds; rnet_lobby_turn_credentials measures the age against it.
    t.received_at = static_cast<int64_t>(rnet_os_wall_ms() / 1000);
    std::fprintf(stderr, "rnet_lobby: turn_credentials ok stun=%s:%d turn=%s:%d user=%s ttl=%us\n",
                 t.stun_host[0] ? t.stun_host : "(none)", t.stun_port, t.turn_host, t.turn_port, t.username,
                 t.ttl_secs);
  } else {
    std::fprintf(stderr, "rnet_lobby: turn_credentials ok but incomplete fields\n");
  }
}

void request_turn_after_hello() {
  RNetLobbyClient &c = C();
  if (!c.connected) return;
  // Credentials are secret, so they are not requested over a connection that may not carry
  // secrets.
  if (!c.secrets_allowed) {
    std::fprintf(stderr, "rnet_lobby: not asking for TURN credentials over plain ws:// to %s\n", c.host);
    return;
  }
  lobby::queue_send("{\"op\":\"get_turn_credentials\"}");
  // Stays set until on_turn_credentials sees an answer, good or bad.
  c.turn_requested = 1;
}

// The id is stored first because telling our own rows and chat lines from others' depends on it.
// The hello goes out ahead of the list and credential requests.
void on_welcome(const Json &msg) {
  get_str(msg, "player_id", C().player_id, sizeof C().player_id);
  lobby::send_hello();
  lobby::queue_list_request();
  request_turn_after_hello();
}

// Starts a room from the server's "created" or "joined". State of an earlier room is reset before
// the message is read, then the role and endpoints are settled, then the peer addresses derived
// and the members read.
void room_entry(const Json &msg, bool created) {
  RNetLobbyClient &c = C();
  RNetLobbyJoinInfo &j = c.join;
  chat_clear_ring();
  lobby::automatch_on_room_entered();
  // Agents still held from an earlier launch are destroyed here; nobody is going to take them once
  // a new room begins.
  lobby::ice_launch_discard();
  c.in_room = 1;
  c.is_host = created ? 1 : 0;
  j.valid = 1;
  c.all_ready = 0;
  c.launch_pending = 0;
  // -1 stands for not measured yet; 0 would read as a real latency.
  for (int &l : c.member_latency) l = -1;
  c.beacon_rtt = RNetLeastRtt{};
  c.next_beacon_ms = 0;
  get_str(msg, "lobby_id", j.lobby_id, sizeof j.lobby_id);
  j.session_id = get_int(msg, "session_id", 1);
  // When the server names no seat, the creator is assumed in seat 0 and a joiner in seat 1.
  j.local_slot = get_int(msg, "local_slot", created ? 0 : 1);
  get_str(msg, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
  get_str(msg, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
  get_str(msg, "host_player_id", c.host_player_id, sizeof c.host_player_id);
  // The host's id is compared with senders and members later on, so a creator fills in its own
  // when the server left it out.
  if (created && !c.host_player_id[0]) std::snprintf(c.host_player_id, sizeof c.host_player_id, "%s", c.player_id);
  // A room the server placed us in as its host (automatch) is ours to host.
  if (!created && same(c.host_player_id, c.player_id)) c.is_host = 1;
  j.player_count = get_int(msg, "player_count", created ? 1 : 2);
  j.max_slots = get_int(msg, "max_slots", 2);
  j.host_spectates = 0;
  j.error_code[0] = '\0';
  // These three flags steer fill_peer_bind_from_join below; left over from an earlier launch they
  // would select the wrong addresses.
  g_launch_names_ice = false;
  j.ice_launch = 0;
  j.host_transport = 0;
  if (const Json *caps = lobby_json::get_object(msg, "match_caps"))
    lobby_json::parse_match_caps(*caps, &c.caps, lobby::caps_codec());
  fill_peer_bind_from_join();
  parse_slots_array(msg);
  // If the reply to a creation lists no members, we seat ourselves in slot 0 so that the room does
  // not look empty.
  if (created && c.member_count == 0) {
    RNetLobbyMember &m = c.members[0];
    std::memset(&m, 0, sizeof m);
    m.slot = 0;
    std::snprintf(m.player_id, sizeof m.player_id, "%s", c.player_id);
    std::snprintf(m.display_name, sizeof m.display_name, "%s", c.display_name);
    c.member_count = 1;
    c.local_ready = 0;
  }
  // Entering a room reports us ready at once; the reported state comes back with a later room
  // message.
  lobby::send_set_ready(1);
  lobby::flush_pending();
}

// Refreshes the room. Counts and session id keep their values when missing, whereas endpoints and
// host id are cleared and all_ready falls to 0. The addresses are derived again because the
// endpoints may have changed.
void on_lobby_update(const Json &msg) {
  RNetLobbyClient &c = C();
  RNetLobbyJoinInfo &j = c.join;
  get_str(msg, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
  get_str(msg, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
  get_str(msg, "host_player_id", c.host_player_id, sizeof c.host_player_id);
  j.player_count = get_int(msg, "player_count", j.player_count);
  j.max_slots = get_int(msg, "max_slots", j.max_slots);
  j.session_id = get_int(msg, "session_id", j.session_id);
  c.all_ready = get_flag(msg, "all_ready", 0);
  if (const Json *caps = lobby_json::get_object(msg, "match_caps"))
    lobby_json::parse_match_caps(*caps, &c.caps, lobby::caps_codec());
  fill_peer_bind_from_join();
  parse_slots_array(msg);
  for (int i = 0; i < c.member_count; i++) {
    const RNetLobbyMember &m = c.members[i];
    // Only our own player row matters here; an empty path in it is what tells the relay that its
    // path was cleared.
    if (m.spectator || !same(c.player_id, m.player_id)) continue;
    if (!m.path[0] && lobby::host_relay() && lobby::net_ops().relay_path_cleared)
      lobby::net_ops().relay_path_cleared(lobby::host_relay());
    break;
  }
  // Sends ready again when the server shows us as not ready, except for a spectator or while the
  // launcher blocks launches.
  if (c.in_room && !c.local_ready && !j.local_spectator && !lobby::launch_blocked()) {
    lobby::send_set_ready(1);
    lobby::flush_pending();
  }
}

// Moves the finished agents from the hub into the launch record, all or none. The memset forgets
// agents without destroying them, so on_launch calls ice_launch_discard before coming here. The
// outcome is either active set to 1 or a refusal text.
void ice_launch_capture() {
  RNetLobbyClient &c = C();
  RNetLobbyIceLaunch &l = lobby::ice_launch();
  std::memset(&l, 0, sizeof l);
  l.is_host = c.is_host;
  l.capture_ms = rnet_os_monotonic_ms();
  RNetLobbyNetOps &ops = lobby::net_ops();
  // The discard clears the record, so the text has to be written after it. Agents already taken
  // for earlier guests are destroyed too.
  auto refuse = [&](const char *text) {
    lobby::ice_launch_discard();
    std::snprintf(l.refusal, sizeof l.refusal, "%s", text);
  };
  if (!lobby::host_hub() || !ops.hub_take_completed) {
    refuse("no ICE agents exist (this build cannot run ICE, or the room was not seated)");
    return;
  }
  if (c.is_host) {
    for (int i = 0; i < c.member_count; i++) {
      const RNetLobbyMember &m = c.members[i];
      // Spectators and the host itself have no agent in this hand-over.
      if (m.spectator || !m.player_id[0] || std::strcmp(m.player_id, c.player_id) == 0) continue;
      if (l.agent_count >= 8) {
        refuse("too many guests for the ICE hub");
        return;
      }
      // One unconnected guest refuses the whole launch, since the session would otherwise start
      // with a seat nobody can reach.
      RNetIceAgent *agent = ops.hub_take_completed(lobby::host_hub(), m.player_id);
      if (!agent) {
        char text[200];
        std::snprintf(text, sizeof text, "\"%s\" (seat %d) is not connected over ICE",
                      m.display_name[0] ? m.display_name : m.player_id, m.slot);
        refuse(text);
        return;
      }
      RNetLobbyIceLaunchEntry &e = l.entries[l.agent_count++];
      e.slot = m.slot;
      std::snprintf(e.player_id, sizeof e.player_id, "%s", m.player_id);
      e.agent = agent;
    }
    // A host alone with spectators ends up here.
    if (l.agent_count == 0) {
      refuse("no guest is seated");
      return;
    }
  } else {
    // A guest has a single peer, so its agent is looked up by the host's player id.
    l.guest_agent = ops.hub_take_completed(lobby::host_hub(), c.host_player_id);
    if (!l.guest_agent) {
      refuse("this client is not connected to the host over ICE");
      return;
    }
  }
  // Set last, so a record marked active holds every agent it needs.
  l.active = 1;
}

// Works out the transport, derives the addresses, then either marks the launch pending or leaves
// an error code. The order matters: later fields override what the capabilities say, and the
// addresses and members must be final before the agents are captured.
void on_launch(const Json &msg) {
  RNetLobbyClient &c = C();
  RNetLobbyJoinInfo &j = c.join;
  get_str(msg, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
  get_str(msg, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
  char relay_endpoint[64], transport[16], relay_via[12];
  get_str(msg, "relay_endpoint", relay_endpoint, sizeof relay_endpoint);
  get_str(msg, "transport", transport, sizeof transport);
  j.host_transport = std::strcmp(transport, "host") == 0;
  g_launch_names_ice =
      !relay_endpoint[0] && (std::strcmp(transport, "ice") == 0 || std::strcmp(transport, "ice_p2p") == 0);
  if (lobby::host_relay() && lobby::net_ops().relay_release_port)
    lobby::net_ops().relay_release_port(lobby::host_relay());
  lobby::ice_launch_discard();
  j.player_count = get_int(msg, "player_count", j.player_count);
  j.max_slots = get_int(msg, "max_slots", j.max_slots);
  j.session_id = get_int(msg, "session_id", j.session_id);
  j.host_spectates = get_flag(msg, "host_spectates", 0);
  if (const Json *caps = lobby_json::get_object(msg, "match_caps"))
    lobby_json::parse_match_caps(*caps, &c.caps, lobby::caps_codec());
  get_str(msg, "relay_via", relay_via, sizeof relay_via);
  // Taken from this message on every launch, after the capabilities were parsed, so it replaces
  // whatever they said.
  bool via_ice = std::strcmp(relay_via, "ice") == 0;
  c.caps.relay_via_ice = via_ice;
  if (via_ice) c.caps.valid = 1;
  // Both are needed: transport "host" and relay_via "ice". Either alone launches over plain
  // endpoints.
  j.ice_launch = j.host_transport && via_ice;
  // A usable relay endpoint stands in for both sides, so each player sends to the relay instead of
  // to the other.
  if (relay_endpoint[0] && endpoint_has_usable_port(relay_endpoint)) {
    std::snprintf(j.host_endpoint, sizeof j.host_endpoint, "%s", relay_endpoint);
    std::snprintf(j.guest_endpoint, sizeof j.guest_endpoint, "%s", relay_endpoint);
    c.caps.valid = 1;
    c.caps.force_input_relay = 1;
  }
  // The host transport wins over a relay endpoint: the flag set just above is taken back.
  if (j.host_transport) {
    c.caps.force_input_relay = 0;
    j.server_input_relay = 0;
  } else {
    j.server_input_relay = using_server_input_relay();
  }
  fill_peer_bind_from_join();
  // Must come before ice_launch_capture, which walks the member table to find the guests.
  parse_slots_array(msg);
  if (j.ice_launch) {
    ice_launch_capture();
    RNetLobbyIceLaunch &l = lobby::ice_launch();
    // A refused capture has already given up its agents; the launcher sees the error code and no
    // pending launch.
    if (l.refusal[0]) {
      std::snprintf(j.error_code, sizeof j.error_code, "ice_not_connected");
      c.launch_pending = 0;
      std::fprintf(stderr, "rnet_lobby: launch refused - %s\n", l.refusal);
      return;
    }
  } else if (!j.host_endpoint[0] || !j.local_bind[0] ||
             (!c.is_host && !j.peer_endpoint[0] && !j.server_input_relay)) {
    // A host may start without knowing its peer, but a guest needs either a peer endpoint or the
    // server's relay.
    std::snprintf(j.error_code, sizeof j.error_code, "missing_endpoints");
    c.launch_pending = 0;
    return;
  }
  // Reached only when every check has passed; an error code from an earlier attempt is cleared
  // with it.
  c.launch_pending = 1;
  j.valid = 1;
  j.error_code[0] = '\0';
}

// Accepts digits only: "", "-5" and "12a" all fail. The result is 0 in those cases as well, so ok
// is what tells a failure from a real 0.
unsigned long long parse_decimal(const char *text, bool *ok) {
  *ok = false;
  if (!text || !text[0]) return 0;
  unsigned long long v = 0;
  for (const char *p = text; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    if (v > 1844674407370955161ull) return 0;
    v = v * 10 + static_cast<unsigned>(*p - '0');
  }
  *ok = true;
  return v;
}

// A ring of 32 signals for the session to read. When it is full the oldest is dropped: with the
// read position at 5 it moves to 6, and the new signal takes entry 5.
void enqueue_signal(int type, int flag, const char *text) {
  RNetLobbyClient &c = C();
  if (c.signal_count == 32) {
    c.signal_read = (c.signal_read + 1) % 32;
    c.signal_count--;
  }
  RNetLobbySignal &s = c.signals[c.signal_write];
  s.type = type;
  s.flag = flag;
  std::snprintf(s.text, sizeof s.text, "%s", text);
  c.signal_write = (c.signal_write + 1) % 32;
  c.signal_count++;
}

// Counts only the signals turned away by ice_signal_is_for_us; those dropped because a spectator
// is involved are not included.
int g_ice_dropped = 0;

// A session ICE signal is for us when it names no addressee or names us, and
// comes from the peer we negotiate with: the host, for a guest; a player of
// the room, for the host. Anyone else in the room could otherwise feed our
// agent candidates.
bool ice_signal_is_for_us(const Json &msg) {
  const RNetLobbyClient &c = C();
  char to[40], from[40];
  get_str(msg, "to_player_id", to, sizeof to);
  get_str(msg, "from_player_id", from, sizeof from);
  if (to[0] && std::strcmp(to, c.player_id) != 0) return false;
  // A signal without a sender cannot be checked, and one under our own id is not from a peer.
  if (!from[0] || std::strcmp(from, c.player_id) == 0) return false;
  if (!c.is_host) return std::strcmp(from, c.host_player_id) == 0;
  return member_for(from) != nullptr;
}

// Sorts signals by type number. Latency, mod transfer and hub signals are dealt with here and
// return; what is left passes the addressee and sender checks and is queued for the session. A new
// internal type needs its own return, or it ends up in that queue.
void on_signal(const Json &msg) {
  RNetLobbyClient &c = C();
  int type = get_int(msg, "type", 0);
  int flag = get_int(msg, "flag", 0);
  // One static buffer serves all calls, so the text is good only until the next signal;
  // enqueue_signal copies it.
  static char text[2048];
  char from[40];
  get_str(msg, "text", text, sizeof text);
  get_str(msg, "from_player_id", from, sizeof from);
  RNetLobbyNetOps &ops = lobby::net_ops();
  // The host sends the text back unchanged. It holds the guest's own send time, so the two clocks
  // never need to agree.
  if (type == 100) {
    if (c.in_room && c.is_host && from[0]) rnet_lobby_send_signal_to(from, 101, 0, text);
    return;
  }
  if (type == 101) {
    bool ok;
    unsigned long long sent = parse_decimal(text, &ok);
    uint64_t now = lobby::arrival_ms();
    // A send time later than the arrival would wrap around in the unsigned subtraction below.
    if (!ok || sent > now) return;
    // Sent at 1000 and arrived at 1045 gives a sample of 45 ms.
    uint64_t sample = now - sent;
    // The cap matches the limit for type 102 below, above which a reported latency is ignored.
    if (sample > 60000) sample = 60000;
    c.beacon_rtt.note(static_cast<uint32_t>(sample), now);
    const uint32_t rtt = c.beacon_rtt.value();
    // The slot from the join is the fallback; our row in the member table, when present, is more
    // recent and wins.
    int idx = latency_index(c.join.local_slot);
    for (int i = 0; i < c.member_count; i++)
      if (same(c.player_id, c.members[i].player_id)) idx = latency_index(c.members[i].slot);
    if (idx >= 0) c.member_latency[idx] = static_cast<int>(rtt);
    char reply[24];
    std::snprintf(reply, sizeof reply, "%u", rtt);
    // Reports the result with no addressee, so that the others can fill in our entry through type
    // 102.
    rnet_lobby_send_signal_to("", 102, 0, reply);
    return;
  }
  if (type == 102) {
    bool ok;
    unsigned long long v = parse_decimal(text, &ok);
    // A sender who is not in the room has slot -1 and so index -1, and the report is ignored.
    int idx = latency_index(member_slot_for_player(from));
    if (!ok || v > 60000 || idx < 0 || !member_for(from)) return;
    c.member_latency[idx] = static_cast<int>(v);
    return;
  }
  if (type == 110 || type == 111) {
    lobby::mod_xfer_on_signal(from, type, text);
    return;
  }
  if (type >= 131 && type <= 136) {
    // The hub takes signals from seated players only; spectators and strangers are logged and
    // dropped. The type number is passed on unchanged.
    const RNetLobbyMember *m = member_for(from);
    if (m && m->slot >= 0 && !m->spectator && lobby::host_hub() && ops.hub_push_signal) {
      ops.hub_push_signal(lobby::host_hub(), from, m->slot, type, flag, text);
    } else {
      std::fprintf(stderr, "rnet_lobby: host-ice signal from \"%s\" refused (not a seated player)\n", from);
    }
    return;
  }
  if (type >= 121 && type <= 126) {
    if (!from[0]) return;
    // Maps the numbers of the mod transfer link to ICE signal types: 121 and 122 become 2, 123 and
    // 124 become 4, 125 becomes 5 and 126 becomes 6.
    static const int kMap[6] = {2, 2, 4, 4, 5, 6};
    int ice_type = kMap[type - 121];
    if (lobby::mod_xfer_on_link_signal(from, ice_type, flag, text) != 0)
      std::fprintf(stderr, "rnet_lobby: ICE hold buffer full; dropping a candidate\n");
    return;
  }
  char to[40];
  get_str(msg, "to_player_id", to, sizeof to);
  // Signals addressed to another member are ignored silently; an empty addressee means everyone.
  if (to[0] && std::strcmp(to, c.player_id) != 0) return;
  // Types 1 to 6 feed the session's ICE agent, so they pass three checks: we are not spectating,
  // the sender is not a spectator, and the sender is our peer.
  if (type >= 1 && type <= 6) {
    if (c.join.local_spectator) {
      std::fprintf(stderr,
                   "rnet_lobby: dropping ICE signal type=%d — this build is spectating and negotiates with nobody\n",
                   type);
      return;
    }
    if (member_is_spectator(from)) {
      std::fprintf(stderr,
                   "rnet_lobby: dropping ICE signal type=%d from a spectator — the gallery does not negotiate with "
                   "a player's agent\n",
                   type);
      return;
    }
    if (!ice_signal_is_for_us(msg)) {
      g_ice_dropped++;
      std::fprintf(stderr, "rnet_lobby: dropping ICE signal type=%d from a member who is not our peer\n", type);
      return;
    }
  }
  // Types without a branch above are queued too, without a check of the sender.
  enqueue_signal(type, flag, text);
}

// The server refused the join for lack of mods. At most 16 are kept, along with the lobby and host
// ids, while the room itself is marked as not entered.
void on_need_mods(const Json &msg) {
  RNetLobbyClient &c = C();
  c.missing_count = lobby_json::parse_mod_pkg_array(msg, "mods", c.missing, 16);
  c.missing_can_transfer = get_flag(msg, "can_transfer", 0);
  get_str(msg, "lobby_id", c.missing_lobby_id, sizeof c.missing_lobby_id);
  get_str(msg, "host_player_id", c.missing_host_player_id, sizeof c.missing_host_player_id);
  std::snprintf(c.join.error_code, sizeof c.join.error_code, "need_mods");
  c.join.valid = 0;
  c.in_room = 0;
  std::fprintf(stderr, "rnet_lobby: refused - this lobby needs %d mod(s) this build does not have (server can_transfer=%d)\n",
               c.missing_count, c.missing_can_transfer);
  for (int i = 0; i < c.missing_count; i++) {
    const RNetLobbyModPackage &p = c.missing[i];
    std::fprintf(stderr, "rnet_lobby:   missing %s@%s%s%s\n", p.id, p.ver, p.n[0] ? " - " : "", p.n);
  }
  if (c.missing_count == 0)
    std::fprintf(stderr,
                 "rnet_lobby:   the server named none, which means it read a plan it could not parse -- check the "
                 "host's build\n");
}

// An error is offered to the latency probes, then to automatch, and only what neither claims
// becomes the room's error code.
void on_error(const Json &msg) {
  RNetLobbyClient &c = C();
  char detail[32];
  get_str(msg, "detail", detail, sizeof detail);
  if (std::strcmp(detail, "probe_signal") == 0) {
    lobby::list_probe_unsupported();
    return;
  }
  // Automatch codes while automatch waits go to automatch.
  if (lobby::automatch_on_error(msg)) return;
  get_str(msg, "code", c.join.error_code, sizeof c.join.error_code);
  // Inside a room an error does not end the stay; outside it, it means the join failed.
  if (!c.in_room) c.join.valid = 0;
}

}  // namespace

namespace lobby {

void ice_dropped_reset_for_tests() { g_ice_dropped = 0; }

// Brings the record back to being in no room. Zeroing join also wipes its error code, so a caller
// that wants to show a reason must write it after this call.
void leave_room_state() {
  RNetLobbyClient &c = C();
  chat_clear_ring();
  ice_launch_discard();
  c.swap_incoming = 0;
  c.swap_outgoing = 0;
  c.member_count = 0;
  std::memset(&c.join, 0, sizeof c.join);
  c.in_room = 0;
  c.is_host = 0;
  c.host_player_id[0] = '\0';
  c.local_ready = 0;
  c.all_ready = 0;
  c.launch_pending = 0;
  std::memset(&c.caps, 0, sizeof c.caps);
  // Restored after the memset, as the default input delay is kRNetCapsDefaultInputDelay and not
  // the 0 just written.
  c.caps.input_delay = kRNetCapsDefaultInputDelay;
  for (int &l : c.member_latency) l = -1;
  c.beacon_rtt = RNetLeastRtt{};
  c.next_beacon_ms = 0;
  g_launch_names_ice = false;
  automatch_on_room_left();
}

// The session token is added only when there is one and the connection may carry secrets. In the
// other cases the hello still goes out without it and the log says why, never printing the token.
void send_hello() {
  RNetLobbyClient &c = C();
  std::string name = esc(c.display_name, 136), game = esc(c.game_name, 136);
  const char *token = session_token();
  std::string msg = "{\"op\":\"hello\",\"display_name\":\"" + name + "\",\"game_name\":\"" + game + "\"";
  if (token && token[0]) {
    if (c.secrets_allowed)
      msg += ",\"session\":\"" + esc(token, 2048) + "\"";
    else
      std::fprintf(stderr, "rnet_lobby: not presenting the account session over plain ws:// to %s\n", c.host);
  } else if (session_withheld()) {
    std::fprintf(stderr, "rnet_lobby: not presenting the account session to %s, which did not issue it\n", c.host);
  }
  msg += "}";
  queue_send(msg.c_str());
  flush_pending();
  std::fprintf(stderr, "rnet_lobby: hello as \"%s\" for game \"%s\"\n", c.display_name,
               c.game_name[0] ? c.game_name : "(none)");
}


// Entry point for each server message: parses it and picks the handler by its "op". A text that is
// no object is logged; a missing, non-string, overlong or unknown op is ignored, so newer messages
// do no harm.
void handle_server_json(std::string_view text) {
  auto parsed = lobby_json::parse_object(text);
  if (!parsed) {
    std::fprintf(stderr, "rnet_lobby: ignoring a server message that is not one JSON object (%zu bytes)\n",
                 text.size());
    return;
  }
  const Json &msg = *parsed;
  auto it = msg.find("op");
  if (it == msg.end() || !it->is_string()) return;
  const std::string &op = it->get_ref<const std::string &>();
  if (op.size() >= 32) return;
  RNetLobbyClient &c = C();
  if (op == "welcome") on_welcome(msg);
  else if (op == "turn_credentials") on_turn_credentials(msg);
  else if (op == "lobby_list") lobby::on_lobby_list(msg);
  else if (op == "created") room_entry(msg, true);
  else if (op == "joined") room_entry(msg, false);
  else if (op == "lobby_update") on_lobby_update(msg);
  else if (op == "launch") on_launch(msg);
  else if (op == "seat_swap_ask") {
    // A single ask is held at a time; a second one replaces the first asker's id, name and slot.
    c.swap_incoming = 1;
    get_str(msg, "asker_player_id", c.swap_asker_id, sizeof c.swap_asker_id);
    lobby_json::get_line(msg, "asker_name", c.swap_asker_name, sizeof c.swap_asker_name);
    c.swap_asker_slot = get_int(msg, "from_slot", -1);
  } else if (op == "seat_swap_result") c.swap_outgoing = get_flag(msg, "accept", 0) ? 2 : -1;
  else if (op == "server_chat") on_chat(msg, true);
  else if (op == "chat") on_chat(msg, false);
  else if (op == "probe_signal") lobby::list_probe_on_signal(msg);
  else if (op == "signal") on_signal(msg);
  else if (op == "need_mods") on_need_mods(msg);
  else if (op == "pong") on_pong();
  else if (op == "error") on_error(msg);
  else if (op.compare(0, 10, "automatch_") == 0) lobby::automatch_on_message(op, msg);
  else if (op == "left") leave_room_state();
  else if (op == "lobby_closed" || op == "kicked") {
    // Put back on the list by the host: the launcher says which.
    const bool was_in_room = c.in_room;
    // Wipes in_room and the error code, which is why was_in_room is read before it and the code
    // written after. A client that was in no room gets no message.
    leave_room_state();
    if (was_in_room) std::snprintf(c.join.error_code, sizeof c.join.error_code, "%s", op.c_str());
  }
}

}  // namespace lobby

extern "C" {

void rnet_lobby_chat_clear(void) { chat_clear_ring(); }

int rnet_lobby_ice_signals_dropped(void) { return g_ice_dropped; }

// Returns 0 both when a request was queued and when the present credentials will do, and -1 when
// it cannot ask. Credentials count as good only with at least 60 seconds left: with a lifetime of
// 600, an age of 540 is kept and 541 asks again.
int rnet_lobby_request_turn_credentials(void) {
  RNetLobbyClient &c = C();
  if (!c.connected || c.sock < 0) return -1;
  if (!c.secrets_allowed) return -1;
  const RNetTurnCredentials *t = rnet_lobby_turn_credentials();
  int64_t now = static_cast<int64_t>(rnet_os_wall_ms() / 1000);
  if (t->valid && t->received_at <= now && now - t->received_at + 60 <= static_cast<int64_t>(t->ttl_secs)) return 0;
  lobby::queue_send("{\"op\":\"get_turn_credentials\"}");
  c.turn_requested = 1;
  return 0;
}

// Reading may change the record: expired credentials are wiped before the pointer is returned. The
// pointer is never null and leads to the client's own record, so check valid each time rather than
// keeping it.
const RNetTurnCredentials *rnet_lobby_turn_credentials(void) {
  RNetTurnCredentials &t = C().turn;
  if (t.valid && t.received_at && t.ttl_secs) {
    int64_t now = static_cast<int64_t>(rnet_os_wall_ms() / 1000);
    // A time before the receipt means that the clock was set back. The age cannot be told then, so
    // the credentials are dropped as well.
    if (now < t.received_at || now - t.received_at >= static_cast<int64_t>(t.ttl_secs)) std::memset(&t, 0, sizeof t);
  }
  return &t;
}

}  // extern "C"
