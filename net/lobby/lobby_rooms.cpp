// Room operations and room-state queries of the lobby client.
#include "lobby_rooms.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "lobby_ice_handover.h"
#include "lobby_internal.h"
#include "lobby_json.h"
#include "lobby_room_chat.h"
#include "net/transport/local_interfaces.h"

namespace {

RNetLobbyClient &C() { return lobby::client(); }

RNetLobbyModOfferSupplier g_supplier = nullptr;
void *g_supplier_ctx = nullptr;
int g_allow_spectators = 0;
// While set, send_set_ready announces not ready whatever it is asked, and rnet_lobby_request_start
// refuses.
int g_launch_blocked = 0;
// Holds either 64 lower-case hexadecimal digits or nothing.
char g_disc_fp[65] = "";

std::string esc(const char *text, size_t capacity) {
  std::string buf(capacity + 2, '\0');
  buf.resize(rnet_lobby_json_escape(text ? text : "", buf.data(), buf.size()));
  return buf;
}

// Cut at the buffer, never inside a UTF-8 sequence.
void copy_text(char *out, size_t size, const char *text) {
  if (!out || !size) return;
  lobby_json::copy_cut(text ? text : "", out, size);
}

bool connected() { return rnet_lobby_connected() && C().sock >= 0; }
bool in_room() { return connected() && C().in_room; }
// The three checks nest: hosting implies being in a room, which implies a live connection, so
// callers need only the strictest one that applies.
bool hosting() { return in_room() && C().is_host; }

void set_error(const char *code) { copy_text(C().join.error_code, sizeof C().join.error_code, code); }

// Sends through the shared path; 0 or -1.
int send(const std::string &frame) {
  if (lobby::queue_send(frame.c_str()) != 0) return -1;
  lobby::flush_pending();
  return 0;
}

const char *bool_text(int v) { return v ? "true" : "false"; }

// A password that may not cross this connection refuses the whole request:
// a room created or joined without it would only look locked.
bool password_withheld(const std::string &password) {
  // An empty password has nothing to protect and passes on any connection. Callers must stop on
  // true; the error code is already set by then.
  if (password.empty() || C().secrets_allowed) return false;
  std::fprintf(stderr, "rnet_lobby: refusing a room password over plain ws:// to %s\n", C().host);
  set_error(kRNetLobbyPasswordUnencrypted);
  return true;
}

// A port of 1..65535 after the last colon.
bool has_port(const char *endpoint) {
  const char *colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
  if (!colon || !colon[1]) return false;
  long v = 0;
  for (const char *p = colon + 1; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Testing the bound after each digit keeps v from overflowing on a long run of digits: it is
    // at most 655359 when tested.
    if (v > 65535) return false;
  }
  return v >= 1;
}

// The ",\"mod_offer\":{...}" member; 0 none installed, 1 built, -1 too large.
int build_offer(std::string &out) {
  out.clear();
  if (!g_supplier) return 0;
  RNetLobbyModPackage rows[16] = {};
  int n = g_supplier(rows, 16, g_supplier_ctx);
  // The supplier's count is not relied on: a negative one reads as none, and one above 16 is held
  // to the rows that exist.
  if (n < 0) n = 0;
  if (n > 16) n = 16;
  std::string obj = "{\"pkgs\":[";
  bool first = true;
  for (int i = 0; i < n; i++) {
    const RNetLobbyModPackage &p = rows[i];
    // Rows without an id are left out, so the comma depends on whether a row was written before,
    // not on the index.
    if (!p.id[0]) continue;
    if (!first) obj += ',';
    first = false;
    obj += "{\"id\":\"" + esc(p.id, 198) + "\",\"ver\":\"" + esc(p.ver, 70) + "\",\"n\":\"" + esc(p.n, 130) +
           "\",\"f\":\"" + esc(p.f, 386) + "\"";
    if (p.nf[0]) obj += ",\"nf\":\"" + esc(p.nf, 386) + "\"";
    obj += '}';
  }
  obj += "]}";
  // Measures the object alone, without its key, and stops at 2000 bytes, a little under the
  // server's limit named in the message.
  if (obj.size() > 2000) {
    std::fprintf(stderr,
                 "rnet_lobby: the installed mod set is %zu bytes, over the lobby server's 2048-byte limit; it was not "
                 "announced\n",
                 obj.size());
    return -1;
  }
  out = ",\"mod_offer\":" + obj;
  return 1;
}

// The member list is asked first, by player id; the slot in the join record serves only when this
// peer is not found there. -1 means no known seat.
int own_slot() {
  const RNetLobbyClient &c = C();
  for (int i = 0; i < c.member_count; i++)
    if (c.player_id[0] && std::strcmp(c.members[i].player_id, c.player_id) == 0) return c.members[i].slot;
  return c.join.valid ? c.join.local_slot : -1;
}

// Maps a seat to its place in member_latency: seats 0 to 7 keep their number and the four
// spectator seats follow as 8 to 11. With a spectator base of 64, seat 66 gives 10.
int latency_index(int slot) {
  if (slot >= 0 && slot <= 7) return slot;
  int base = rnet_lobby_spectator_slot_base();
  if (slot >= base && slot <= base + 3) return 8 + slot - base;
  return -1;
}

}  // namespace

namespace lobby {

bool launch_blocked() { return g_launch_blocked != 0; }

int send_set_ready(int ready) {
  RNetLobbyClient &c = C();
  if (!connected() || !c.in_room) return -1;
  // A blocked launch overrides the wish here, at the one place where readiness is put on the wire,
  // so every caller is covered.
  int sent = g_launch_blocked ? 0 : (ready ? 1 : 0);
  std::string plain = std::string("{\"op\":\"set_ready\",\"ready\":") + bool_text(sent);
  std::string offer;
  // A mod set that is too large does not hold back the readiness itself; the message goes out
  // without the offer.
  if (build_offer(offer) < 0)
    std::fprintf(stderr,
                 "rnet_lobby: could not announce the installed mod set (too large); the host will see this peer as "
                 "having none\n");
  std::string full = plain + offer + "}";
  // The same fallback for the complete frame: the offer is dropped and the readiness still goes.
  if (full.size() >= 4352) full = plain + "}";
  return send(full);
}

void rooms_reset_for_tests() {
  g_supplier = nullptr;
  g_supplier_ctx = nullptr;
  g_allow_spectators = 0;
  g_launch_blocked = 0;
  g_disc_fp[0] = '\0';
}

}  // namespace lobby

extern "C" {

// The supplier is not called here but at each later join and readiness announcement, so the
// context must stay valid until it is replaced. Null stops the offers.
void rnet_lobby_set_mod_offer_supplier(RNetLobbyModOfferSupplier supplier, void *context) {
  g_supplier = supplier;
  g_supplier_ctx = context;
}

int rnet_lobby_create(const char *room_name, const char *game_name, const char *game_version, const char *password,
                      const char *host_bind, const RNetMatchCaps *caps, int max_slots) {
  RNetLobbyClient &c = C();
  if (!connected()) return -1;
  // Must come before the name is read below, since the frame takes the game name from the client
  // record and not from the argument.
  if (game_name && game_name[0]) rnet_lobby_set_game_identity(game_name, game_version);
  std::string game = c.game_name[0] ? c.game_name : "Game";
  // The version falls back in steps: the argument, then the stored version, then "dev".
  std::string version = game_version && game_version[0] ? game_version : rnet_lobby_game_version();
  if (version.empty()) version = "dev";
  const char *bind = host_bind && host_bind[0] ? host_bind : "0.0.0.0:7777";
  // Stored before the password check, so a create refused for its password has already replaced
  // the bind endpoint.
  copy_text(c.local_bind_endpoint, sizeof c.local_bind_endpoint, bind);
  if (caps && caps->valid) c.caps = *caps;
  // Anything below 3, zero and negative values included, becomes 2; the seat limit is applied
  // after that and has the last word.
  int slots = max_slots < 3 ? 2 : max_slots;
  if (slots > lobby::seat_limit()) slots = lobby::seat_limit();
  std::string pw = password ? password : "";
  if (password_withheld(pw)) return -1;
  std::string frame = "{\"op\":\"create\",\"name\":\"" + esc(room_name && room_name[0] ? room_name : "Lobby", 262) +
                      "\",\"game_name\":\"" + esc(game.c_str(), 134) + "\",\"game_version\":\"" +
                      esc(version.c_str(), 70) + "\",\"password\":\"" + esc(pw.c_str(), 262) +
                      "\",\"max_slots\":" + std::to_string(slots) + ",\"allow_spectators\":" +
                      bool_text(g_allow_spectators) + ",\"host_bind\":\"" + esc(bind, 134) + "\",\"display_name\":\"" +
                      esc(c.display_name[0] ? c.display_name : "Host", 134) + "\"";
  if (caps && caps->valid) {
    static char member[4608];
    // The result is appended straight after the last value, and nothing here adds a comma, so the
    // built text has to begin with its own. The static buffer is reused by each create.
    rnet_lobby_caps_json_build(member, sizeof member, &c.caps, "create", lobby::caps_codec(),
                               lobby::relay_via_ice_effective());
    frame += member;
  }
  frame += "}";
  if (frame.size() >= 5120) {
    std::fprintf(stderr, "rnet_lobby: not creating the room: the request is %zu bytes (limit 5119)\n", frame.size());
    return -1;
  }
  return send(frame);
}

int rnet_lobby_join(const char *lobby_id, const char *password, const char *guest_bind) {
  RNetLobbyClient &c = C();
  if (!connected() || !lobby_id || !lobby_id[0]) return -1;
  char bind[64];
  // A bind address without a usable port, null included, is replaced by all interfaces and a free
  // UDP port. If the search returns nothing positive, port 7778 is written anyway.
  if (has_port(guest_bind)) {
    copy_text(bind, sizeof bind, guest_bind);
  } else {
    int port = rnet_udp_find_free_port(7778, 32);
    std::snprintf(bind, sizeof bind, "0.0.0.0:%d", port > 0 ? port : 7778);
  }
  copy_text(c.local_bind_endpoint, sizeof c.local_bind_endpoint, bind);
  std::string pw = password ? password : "";
  if (password_withheld(pw)) return -1;
  std::string offer;
  // Stricter than send_set_ready: here a mod set that is too large refuses the whole join, and the
  // join record carries the reason.
  if (build_offer(offer) < 0) {
    set_error("mod_offer_too_large");
    return -1;
  }
  std::string frame = "{\"op\":\"join\",\"lobby_id\":\"" + esc(lobby_id, 86) + "\",\"password\":\"" +
                      esc(pw.c_str(), 262) + "\",\"guest_bind\":\"" + esc(bind, 134) + "\",\"display_name\":\"" +
                      esc(c.display_name[0] ? c.display_name : "Guest", 134) + "\",\"game_name\":\"" +
                      esc(c.game_name, 134) + "\",\"game_version\":\"" + esc(rnet_lobby_game_version(), 70) + "\"" +
                      offer + "}";
  if (frame.size() >= 5888) {
    set_error("join_too_large");
    return -1;
  }
  return send(frame);
}

// The relay and any prepared ICE launch are let go first, then the server is told, then the room
// state is cleared. The cleanup runs even when the message cannot go, so leaving works without a
// connection and then returns 0.
int rnet_lobby_leave(void) {
  RNetLobbyClient &c = C();
  RNetLobbyNetOps &ops = lobby::net_ops();
  if (lobby::host_relay() && ops.relay_leave) ops.relay_leave(lobby::host_relay());
  lobby::ice_launch_discard();
  int r = 0;
  if (connected()) r = send("{\"op\":\"leave\"}");
  lobby::leave_room_state();
  c.local_bind_endpoint[0] = '\0';
  return r;
}

// Only a request: the member list here stays as it is, and the same holds for the two moves below.
int rnet_lobby_kick(int slot) {
  if (!hosting() || !rnet_lobby_seat_valid(slot)) return -1;
  return send("{\"op\":\"kick\",\"slot\":" + std::to_string(slot) + "}");
}

int rnet_lobby_move(int from_slot, int to_slot) {
  if (!hosting() || !rnet_lobby_seat_valid(from_slot) || !rnet_lobby_seat_valid(to_slot) || from_slot == to_slot)
    return -1;
  return send("{\"op\":\"move\",\"from_slot\":" + std::to_string(from_slot) + ",\"to_slot\":" +
              std::to_string(to_slot) + "}");
}

int rnet_lobby_seat_move_self(int to_slot) {
  if (!in_room() || !rnet_lobby_seat_valid(to_slot)) return -1;
  return send("{\"op\":\"seat_move\",\"to_slot\":" + std::to_string(to_slot) + "}");
}

int rnet_lobby_seat_swap_request(int target_slot) {
  RNetLobbyClient &c = C();
  // An outgoing value of 1 marks a request still waiting for its answer, and only one may be open
  // at a time.
  if (!in_room() || !rnet_lobby_seat_valid(target_slot) || c.swap_outgoing == 1) return -1;
  if (send("{\"op\":\"seat_swap_request\",\"target_slot\":" + std::to_string(target_slot) + "}") != 0) return -1;
  // Set only after the send went through, so a request that failed to go can be tried again at
  // once.
  c.swap_outgoing = 1;
  return 0;
}

int rnet_lobby_seat_swap_respond(int accept) {
  RNetLobbyClient &c = C();
  if (!c.swap_incoming) return -1;
  c.swap_incoming = 0;  // answered, whatever the connection does
  if (!in_room()) return -1;
  return send(std::string("{\"op\":\"seat_swap_answer\",\"accept\":") + bool_text(accept) +
              ",\"asker_player_id\":\"" + esc(c.swap_asker_id, 86) + "\"}");
}

int rnet_lobby_set_ready(int ready) {
  if (!in_room()) return -1;
  // Keeps what was asked for, even when the announcement goes out as not ready because the launch
  // is blocked.
  C().local_ready = ready ? 1 : 0;
  return lobby::send_set_ready(ready);
}

// The checks run from the most specific cause to the most general, and the first that fails sets
// the error code. A player who lacks a mod is therefore reported as such and not merely as
// unready. Nothing is sent or stored until all four have passed.
int rnet_lobby_request_start(const RNetMatchCaps *caps) {
  RNetLobbyClient &c = C();
  if (!hosting()) return -1;
  char name[64], what[256];
  if (rnet_lobby_match_blocked_by_mods(name, sizeof name, what, sizeof what) > 0) {
    set_error("peer_needs_mods");
    std::fprintf(stderr,
                 "rnet_lobby: not starting -- %s does not have %s (and possibly more). They can download it from you "
                 "in the lobby.\n",
                 name[0] ? name : "a player", what[0] ? what : "a required mod");
    return -1;
  }
  if (rnet_lobby_match_blocked_by_files(name, sizeof name, what, sizeof what) > 0) {
    set_error("peer_needs_files");
    std::fprintf(stderr, "rnet_lobby: not starting -- %s has not selected the files %s needs (and possibly more).\n",
                 name[0] ? name : "a player", what);
    return -1;
  }
  if (g_launch_blocked) {
    set_error("local_not_ready");
    std::fprintf(stderr, "rnet_lobby: not starting -- this peer has no bootable game image.\n");
    return -1;
  }
  if (rnet_lobby_match_blocked_by_unready(name, sizeof name) > 0) {
    set_error("peer_not_ready");
    std::fprintf(stderr, "rnet_lobby: not starting -- %s is not ready (no game image selected, or still settling).\n",
                 name[0] ? name : "a player");
    return -1;
  }
  std::string frame = "{\"op\":\"start\"";
  if (caps && caps->valid) {
    // The stored caps change only here, after the checks, so a refused start leaves the earlier
    // ones in place.
    c.caps = *caps;
    static char member[4608];
    rnet_lobby_caps_json_build(member, sizeof member, &c.caps, "start", lobby::caps_codec(),
                               lobby::relay_via_ice_effective());
    frame += member;
  }
  frame += "}";
  if (frame.size() >= 5120) return -1;
  return send(frame);
}

int rnet_lobby_set_blocks(const char *list) {
  if (!rnet_lobby_connected()) return -1;
  std::string frame = "{\"op\":\"set_blocks\",\"accounts\":[";
  bool first = true;
  std::string text = list ? list : "";
  size_t at = 0;
  // The last name has no separator, so its end is the text's size and the next start lies one past
  // it, which ends the loop. For "a;b" the starts are 0, 2 and 4. An empty list makes one pass,
  // adds nothing and sends an empty array.
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(at, end - at);
    at = end + 1;
    // Empty names and names over 39 bytes are skipped; the position was already advanced above, so
    // skipping cannot stall the loop.
    if (name.empty() || name.size() > 39) continue;
    std::string item = (first ? "\"" : ",\"") + esc(name.c_str(), 86) + "\"";
    // The 2 leaves room for the closing brackets. Names from this point on are dropped, while
    // those already added are still sent.
    if (frame.size() + item.size() + 2 > 10500) break;
    frame += item;
    first = false;
  }
  frame += "]}";
  return send(frame);
}

// The base comes from the join record when it holds a positive one, otherwise 64. The other seat
// functions go through here, so they all follow a change of base.
int rnet_lobby_spectator_slot_base(void) {
  int b = C().join.spectator_slot_base;
  return b > 0 ? b : 64;
}

// Accepts seats 0 to 11 and the four spectator seats from the base on, 64 to 67 by default.
// Whether the current room has that many seats is not checked.
int rnet_lobby_seat_valid(int seat) {
  if (seat >= 0 && seat <= 11) return 1;
  int base = rnet_lobby_spectator_slot_base();
  return seat >= base && seat <= base + 3 ? 1 : 0;
}

int rnet_lobby_spectator_slot(int index) {
  return index >= 0 && index <= 3 ? rnet_lobby_spectator_slot_base() + index : -1;
}

int rnet_lobby_set_allow_spectators(int on) { return g_allow_spectators = on ? 1 : 0; }
int rnet_lobby_allow_spectators_pref(void) { return g_allow_spectators; }

void rnet_lobby_set_disc_fp(const char *hex) {
  // Cleared before the checks, so each early return below leaves the fingerprint empty and an
  // earlier one never survives bad input.
  g_disc_fp[0] = '\0';
  if (!hex || std::strlen(hex) != 64) return;
  char out[65];
  for (int i = 0; i < 64; i++) {
    if (!std::isxdigit(static_cast<unsigned char>(hex[i]))) return;
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i])));
  }
  out[64] = '\0';
  // Copied only after all 64 characters passed, so a half-converted value is never stored.
  std::memcpy(g_disc_fp, out, sizeof out);
  std::fprintf(stderr, "rnet_lobby: rom fingerprint %.16s... (disc_fp)\n", g_disc_fp);
}

const char *rnet_lobby_disc_fp(void) { return g_disc_fp; }

void rnet_lobby_set_launch_blocked(int blocked) {
  int b = blocked ? 1 : 0;
  // An unchanged value ends here, so repeated calls neither log nor send.
  if (b == g_launch_blocked) return;
  g_launch_blocked = b;
  std::fprintf(stderr, "rnet_lobby: %s\n",
               b ? "no bootable game image; announcing not ready" : "game image ready; announcing ready");
  // The announcement follows the new flag and not local_ready, which stays as last set. Spectators
  // announce nothing.
  if (in_room() && !C().join.local_spectator) lobby::send_set_ready(!b);
}

int rnet_lobby_in_lobby(void) { return C().in_room; }
int rnet_lobby_is_host(void) { return C().is_host; }
const char *rnet_lobby_host_player_id(void) { return C().host_player_id; }
// Points at the live record, which changes as the room does; copy what has to outlast the next
// update.
const RNetLobbyJoinInfo *rnet_lobby_join_info(void) { return &C().join; }
int rnet_lobby_member_count(void) { return C().member_count; }

int rnet_lobby_member_get(int index, RNetLobbyMember *out) {
  if (!out || index < 0 || index >= C().member_count) return 0;
  *out = C().members[index];
  return 1;
}

int rnet_lobby_member_is_host(int index) {
  const RNetLobbyClient &c = C();
  if (index < 0 || index >= c.member_count) return 0;
  // An empty host id matches nobody, so a member without an id is not mistaken for the host.
  return c.host_player_id[0] && std::strcmp(c.members[index].player_id, c.host_player_id) == 0;
}

// Answers -1 for the local peer's own seat and for seats without a latency entry. A measurement
// from the host hub comes first, if there is one; the stored member figures are the fallback.
int rnet_lobby_member_latency_ms(int slot) {
  RNetLobbyClient &c = C();
  int idx = latency_index(slot);
  int mine = own_slot();
  if (idx < 0 || slot == mine) return -1;
  RNetLobbyNetOps &ops = lobby::net_ops();
  if (lobby::host_hub() && ops.hub_rtt_ms) {
    int rtt = ops.hub_rtt_ms(lobby::host_hub(), slot);
    if (rtt >= 0) return rtt;
  }
  if (!c.is_host) {
    for (int i = 0; i < c.member_count; i++)
      if (c.members[i].slot == slot && rnet_lobby_member_is_host(i)) {
        int own = latency_index(mine);
        // A guest asking about the host's seat gets the figure stored under the guest's own seat:
        // from seat 2 it reads entry 2, not the host's.
        return own >= 0 ? c.member_latency[own] : -1;
      }
  }
  return c.member_latency[idx];
}

int rnet_lobby_local_ready(void) { return C().local_ready; }
// A host alone in a room does not count as all ready; at least two players are needed.
int rnet_lobby_all_ready(void) { return C().in_room && C().join.player_count > 1 && C().all_ready; }
int rnet_lobby_allow_spectators(void) { return C().join.allow_spectators; }
int rnet_lobby_max_spectators(void) { return C().join.max_spectators; }
int rnet_lobby_spectator_count(void) { return C().join.spectator_count; }
int rnet_lobby_local_is_spectator(void) { return C().join.local_spectator; }

int rnet_lobby_local_wire_slot(void) {
  const RNetLobbyJoinInfo &j = C().join;
  int base = rnet_lobby_spectator_slot_base();
  // Only a spectator with a known relay base gets a wire slot: the offset from the spectator base
  // is carried over to the relay base. With bases 64 and 12, seat 66 becomes 14. Everyone else
  // gets -1.
  if (j.local_spectator && j.spectator_relay_base > 0 && j.local_slot >= base && j.local_slot <= base + 3)
    return j.spectator_relay_base + (j.local_slot - base);
  return -1;
}

int rnet_lobby_launch_pending(void) { return C().launch_pending; }
void rnet_lobby_clear_launch_pending(void) { C().launch_pending = 0; }
void rnet_lobby_clear_last_error(void) { C().join.error_code[0] = '\0'; }

// Copies the join record out but leaves the launch pending; it reports the same launch again until
// rnet_lobby_clear_launch_pending is called.
int rnet_lobby_try_fill_launch(RNetLobbyJoinInfo *out) {
  const RNetLobbyClient &c = C();
  if (!out || !c.launch_pending || !c.join.local_bind[0]) return 0;
  // A guest also needs somewhere to connect to, either a peer endpoint or an ICE launch. The host
  // can go ahead with its local bind alone.
  if (!c.is_host && !c.join.peer_endpoint[0] && !c.join.ice_launch) return 0;
  *out = c.join;
  return 1;
}

int rnet_lobby_seat_swap_incoming(char *asker_name, size_t size, int *asker_slot) {
  const RNetLobbyClient &c = C();
  // Reading does not use up the request; it stays until it is answered or the state is cleared
  // elsewhere. Both outputs may be null.
  if (!c.swap_incoming) return 0;
  if (asker_name && size) copy_text(asker_name, size, c.swap_asker_name);
  if (asker_slot) *asker_slot = c.swap_asker_slot;
  return 1;
}

int rnet_lobby_seat_swap_outgoing(void) { return C().swap_outgoing; }
void rnet_lobby_seat_swap_clear(void) {
  // Clears a finished outcome only. A value of 1 is a request still waiting, and wiping it would
  // let a second one go out.
  if (C().swap_outgoing != 1) C().swap_outgoing = 0;
}

int rnet_lobby_need_mods_count(void) { return C().missing_count; }
int rnet_lobby_need_mods_get(int index, RNetLobbyModPackage *out) {
  if (!out || index < 0 || index >= C().missing_count) return 0;
  *out = C().missing[index];
  return 1;
}
int rnet_lobby_need_mods_can_transfer(void) { return C().missing_can_transfer; }

}  // extern "C"
