// The room list: the list request with its version filter and the rows of
// lobby_list (rooms and players online).
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "lobby_internal.h"

using lobby_json::Json;
using lobby_json::get_int;
using lobby_json::get_str;

namespace {

// The escaper fills the buffer and returns its length, and the resize drops the unused rest. At
// most size - 2 bytes survive, so 136 leaves room for 134; null reads as empty.
std::string esc(const char *text, size_t size) {
  std::string buf(size, '\0');
  buf.resize(rnet_lobby_json_escape(text ? text : "", buf.data(), size));
  return buf;
}

// Accepts a flag written as a boolean or as a number, unlike get_bool: true and 2 both give 1,
// while a string gives def.
int get_flag(const Json &obj, const char *key, int def) {
  auto it = obj.find(key);
  if (it == obj.end()) return def;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number()) return get_int(obj, key, def) != 0;
  return def;
}

// Strict means that only rooms of exactly our version are asked for and shown. "1.2.0" is strict;
// an empty version, one with a '+' such as "1.2.0+x", or a forced version is not.
bool version_filter_strict() {
  if (lobby::version_forced()) return false;
  const char *v = rnet_lobby_game_version();
  return v[0] && !std::strchr(v, '+');
}

}  // namespace

namespace {

// A room's seat and spectator counts are never below 0 nor above the 64
// seats a room's slot numbers can name, whatever a server sends.
constexpr int kRoomCountLimit = 64;
int count_of(const lobby_json::Json &row, const char *key, int default_value) {
  return std::clamp(lobby_json::get_int(row, key, default_value), 0, kRoomCountLimit);
}

// A count as the server wrote it: an integer from 0 to 64 (the default when
// the key is missing), else -1.
int exact_count(const lobby_json::Json &row, const char *key, int default_value) {
  auto it = row.find(key);
  if (it == row.end()) return default_value;
  // A count written as 2.0 or "2" is refused here rather than converted.
  if (!it->is_number_integer()) return -1;
  // get_int clamps a huge number to INT_MAX instead of wrapping it, so such a count fails the
  // range check below.
  const int v = lobby_json::get_int(row, key, -1);
  return v >= 0 && v <= kRoomCountLimit ? v : -1;
}

}  // namespace

namespace lobby {

// Only queues the request; the caller flushes. The names pass through esc because they are placed
// between quotes by hand.
int queue_list_request() {
  const RNetLobbyClient &c = client();
  std::string msg;
  if (version_filter_strict())
    msg = "{\"op\":\"list\",\"game_name\":\"" + esc(c.game_name, 136) + "\",\"game_version\":\"" +
          esc(rnet_lobby_game_version(), 72) + "\"}";
  else if (c.game_name[0])
    msg = "{\"op\":\"list\",\"game_name\":\"" + esc(c.game_name, 136) + "\"}";
  else
    msg = "{\"op\":\"list\"}";
  return queue_send(msg.c_str());
}

// Replaces both tables. Each row is written straight into the entry at the current count, and the
// count moves on only once the row is accepted, so a skipped row is overwritten by the next one.
// Entries at or past the count must therefore never be read.
void on_lobby_list(const Json &msg) {
  RNetLobbyClient &c = client();
  c.list_received = 1;  // after the welcome: the connection is live
  c.online_count = 0;
  if (const Json *players = lobby_json::get_array(msg, "players")) {
    for (const Json &row : *players) {
      if (c.online_count >= 64) break;
      if (!row.is_object()) continue;
      RNetLobbyOnlinePlayer &p = c.online[c.online_count];
      std::memset(&p, 0, sizeof p);
      lobby_json::get_line(row, "display_name", p.display_name, sizeof p.display_name);
      get_str(row, "country", p.country, sizeof p.country);
      get_str(row, "lobby_id", p.lobby_id, sizeof p.lobby_id);
      lobby_json::get_line(row, "lobby_name", p.lobby_name, sizeof p.lobby_name);
      p.hosting = get_flag(row, "hosting", 0);
      get_str(row, "tag", p.tag, sizeof p.tag);
      get_str(row, "account", p.account, sizeof p.account);
      get_str(row, "game_name", p.game_name, sizeof p.game_name);
      if (!p.display_name[0]) continue;
      // A player whose game is unknown stays listed; only a known, different game is filtered out.
      if (c.game_name[0] && p.game_name[0] && std::strcmp(c.game_name, p.game_name) != 0) continue;
      c.online_count++;
    }
  }
  c.room_count = 0;
  const Json *rooms = lobby_json::get_array(msg, "lobbies");
  // Without a rooms array the list stays empty and the latency probes are not told of a new list.
  if (!rooms) return;
  bool strict = version_filter_strict();
  int dropped = 0;
  for (const Json &row : *rooms) {
    if (c.room_count >= 32) break;
    if (!row.is_object()) continue;
    RNetLobbyRoom &r = c.rooms[c.room_count];
    std::memset(&r, 0, sizeof r);
    get_str(row, "lobby_id", r.lobby_id, sizeof r.lobby_id);
    lobby_json::get_line(row, "name", r.name, sizeof r.name);
    get_str(row, "game_name", r.game_name, sizeof r.game_name);
    get_str(row, "game_version", r.game_version, sizeof r.game_version);
    if (!r.game_version[0]) std::snprintf(r.game_version, sizeof r.game_version, "dev");
    // Stricter than for players: once we have a game name, a room without one is dropped too.
    if (c.game_name[0] && std::strcmp(c.game_name, r.game_name) != 0) continue;
    // A room that named no version was given "dev" above, so a strict filter drops it unless our
    // own version is "dev".
    if (strict && std::strcmp(r.game_version, rnet_lobby_game_version()) != 0) continue;
    // A room nobody can name cannot be joined, and seat counts that cannot be
    // (more players than seats, a room of no seats) describe no room: both
    // rows are left out rather than shown with made-up figures.
    r.player_count = exact_count(row, "player_count", 0);
    // A missing seat count reads as 2, so a row with 3 players and no max_slots is dropped as
    // impossible.
    r.max_slots = exact_count(row, "max_slots", 2);
    if (!r.lobby_id[0] || r.player_count < 0 || r.max_slots < 1 || r.player_count > r.max_slots) {
      dropped++;
      continue;
    }
    r.has_password = get_flag(row, "has_password", 0);
    get_str(row, "host_country", r.host_country, sizeof r.host_country);
    r.allow_spectators = get_flag(row, "allow_spectators", 0);
    r.max_spectators = count_of(row, "max_spectators", 0);
    r.spectator_count = count_of(row, "spectator_count", 0);
    // Holds 0 or 256, not 0 or 1, so test it for non-zero.
    r.live = get_int(row, "lobby_kind", 0) & 256;
    // Shares its index with the room's entry and has to be written before the count moves on; -1
    // means the server gave no figure.
    c.room_host_rtt_ms[c.room_count] = get_int(row, "host_rtt_ms", -1);
    c.room_count++;
  }
  // Rows skipped for another game or version are not part of this count.
  if (dropped)
    std::fprintf(stderr, "rnet_lobby: %d room row(s) left out of the list: no room id, or impossible seat counts\n",
                 dropped);
  // Called last, when the room table and its count are final.
  list_probe_on_list();
}

}  // namespace lobby

extern "C" {

// The ping mark is cleared before probe_quiet_link, so that an earlier unanswered ping does not
// hold back the new one. The result is that of queueing alone; the other steps run even when it is
// -1.
int rnet_lobby_request_list(void) {
  int r = lobby::queue_list_request();
  lobby::flush_pending();
  lobby::clear_ping_sent();
  lobby::list_probes_arm();
  lobby::probe_quiet_link();
  return r;
}

int rnet_lobby_version_filter_strict(void) { return version_filter_strict() ? 1 : 0; }

// Adds the host's round trip to the server and ours: 30 ms and 45 ms give 75. When either is
// unknown the sum means nothing, hence -1.
int rnet_lobby_list_latency_estimate_ms(int index) {
  const RNetLobbyClient &c = lobby::client();
  if (index < 0 || index >= c.room_count) return -1;
  int host = c.room_host_rtt_ms[index], server = rnet_lobby_server_rtt_ms();
  if (host < 0 || server < 0 || !rnet_lobby_connected()) return -1;
  return host + server;
}

// Prefers the probe's own result and sets measured to 1 for it; otherwise gives the estimate, with
// measured left at 0.
int rnet_lobby_list_latency_ms(int index, int *measured) {
  if (measured) *measured = 0;
  if (index < 0 || index >= lobby::client().room_count) return -1;
  int probed = lobby::list_probe_result(lobby::client().rooms[index].lobby_id);
  if (probed >= 0) {
    if (measured) *measured = 1;
    return probed;
  }
  return rnet_lobby_list_latency_estimate_ms(index);
}

int rnet_lobby_list_count(void) { return lobby::client().room_count; }
int rnet_lobby_online_count(void) { return lobby::client().online_count; }

// Hands out a copy, so the caller's row stays as it is when the next list rewrites the table.
int rnet_lobby_list_get(int index, RNetLobbyRoom *out) {
  if (!out || index < 0 || index >= lobby::client().room_count) return 0;
  *out = lobby::client().rooms[index];
  return 1;
}

int rnet_lobby_online_get(int index, RNetLobbyOnlinePlayer *out) {
  if (!out || index < 0 || index >= lobby::client().online_count) return 0;
  *out = lobby::client().online[index];
  return 1;
}

}  // extern "C"
