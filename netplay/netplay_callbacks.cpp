// The launcher's netplay table: every slot looks at the LAN state first and
// otherwise forwards to the lobby client; the settings slots clamp and refuse
// for a non-host; the list slots copy rows out.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/lobby/account.h"
#include "net/lobby/chat_filter.h"
#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_hub_ops.h"
#include "net/lobby/lobby_room_chat.h"
#include "net/lobby/lobby_rooms.h"
#include "net/lobby/mod_transfer.h"
#include "net/lobby/lobby_relay_ops.h"
#include "net/transport/host_ice.h"
#include "net/transport/host_relay.h"
#include "net/transport/local_interfaces.h"
#include "net/transport/stun_binding.h"
#include "netplay/netplay_chat_feed.h"
#include "netplay/netplay_host_internal.h"
#include "runtime/base/env_switch.h"

namespace nphost {
namespace {

// Any value but the two named scopes prints as ANY, in step with cb_list_scope_set, which stores
// kScopeAny for input it does not know.
const char *Scope(int scope) { return scope == kScopeLan ? "LAN" : scope == kScopeOnline ? "ONLINE" : "ANY"; }

// The first variable decides when it has text, and only otherwise is the second one read. A value
// starting with 0 turns the trace off, so "0" and "01" both mean off.
bool ListDebug() {
  static EnvSwitch s_recomp("RECOMP_NETPLAY_LIST_DEBUG"), s_quillon("QUILLON_LOBBY_LIST_DEBUG");
  const char *v = s_recomp.value();
  if (!v || !v[0]) v = s_quillon.value();
  return v && v[0] && v[0] != '0';
}

// The rows of the list, in the scope's order.
struct ListShape {
  // Row indexes run through the server's rows, then at most one LAN row, then the beacons. With
  // server 3, a LAN row and 2 beacons, 0 to 2 are server rows, 3 is the LAN row, and 4 and 5 are
  // beacons.
  int server = 0;
  bool lan_row = false;
  int beacons = 0;
};

// cb_list_count and cb_list_get both take the shape from here, so the count and the indexes follow
// the same scope. The LAN row's contents go to lan_row; a caller that wants only the shape passes
// null and a scratch row takes them.
ListShape Shape(RecompLauncherCNetplayLobbyRow *lan_row) {
  const State &s = S();
  ListShape shape;
  RecompLauncherCNetplayLobbyRow scratch{};
  // Each source is skipped only when the scope names the other one, so kScopeAny takes in both.
  if (s.list_scope != kScopeOnline) {
    shape.lan_row = lan_list_row(lan_row ? lan_row : &scratch);
    shape.beacons = lan_beacon_count();
  }
  if (s.list_scope != kScopeLan) shape.server = rnet_lobby_list_count();
  return shape;
}

// The usable IPv4 addresses, the one the system routes through first.
void EnumerateLocal() {
  State &s = S();
  // Set even when nothing is found, so that cb_local_ip does not enumerate again at each call on a
  // machine without an address.
  s.local_ips_read = true;
  RNetIpv4Entry rows[kLocalAddresses];
  const int n = rnet_ipv4_enumerate(rows, kLocalAddresses);
  // A negative result becomes zero addresses, and the count cannot pass the size of the arrays.
  s.local_ip_count = std::clamp(n, 0, kLocalAddresses);
  for (int i = 0; i < s.local_ip_count; i++) {
    copy(s.local_ips[i], sizeof s.local_ips[0], rows[i].address);
    copy(s.local_names[i], sizeof s.local_names[0], rows[i].name);
  }
}

// Room chat and server chat share this copy. The row is zeroed first, so no field keeps text from
// the line the caller read before.
void CopyChat(const RNetLobbyChatLine &from, RecompLauncherCNetplayChatLine *out) {
  std::memset(out, 0, sizeof *out);
  copy(out->name, sizeof out->name, from.from_name);
  copy(out->account, sizeof out->account, from.from_account);
  copy(out->player_id, sizeof out->player_id, from.from_player_id);
  copy(out->text, sizeof out->text, from.text);
  out->mine = from.mine ? 1 : 0;
  out->system = from.system ? 1 : 0;
  out->seq = from.seq;
}

// Null means there is no online room, or that its caps are not marked valid. The settings getters
// take null as the cue to show the local preference instead.
const RNetMatchCaps *ValidRoomCaps() {
  if (!online_room()) return nullptr;
  const RNetMatchCaps *c = rnet_lobby_match_caps();
  return c && c->valid ? c : nullptr;
}


// ---- the slots ----

const char *cb_default_url(void *) {
  // The URL kept by cb_set_url goes first. cb_connect asks here too, so the address shown and the
  // address dialled are the same.
  const State &s = S();
  return s.lobby_url[0] ? s.lobby_url : rnet_lobby_default_url();
}

// Another URL is another server: the open connection (and a room on it)
// goes, and the accounts and the display name follow at once, so that
// nothing the old server's account gave reaches the new one. A LAN room
// has no lobby server and stays.
int cb_set_url(void *, const char *url) {
  State &s = S();
  // Null or empty goes back to the default. The copy comes first because the comparison below
  // works on the stored text, which is also what the next connect uses.
  copy(s.lobby_url, sizeof s.lobby_url, url && url[0] ? url : rnet_lobby_default_url());
  if (rnet_lobby_connected() && std::strcmp(rnet_lobby_client()->url, s.lobby_url) != 0) {
    std::fprintf(stderr, "netplay: the lobby URL changed: leaving %s for %s\n", rnet_lobby_client()->url,
                 s.lobby_url);
    // The room is left before the disconnect, while the leave still has the old server's
    // connection.
    if (rnet_lobby_in_lobby()) rnet_lobby_leave();
    rnet_lobby_disconnect();
  }
  if (s.inited) sync_accounts();
  return 0;
}

int cb_connect(void *) {
  // Only the server that issued the session sees it in the hello.
  const char *url = cb_default_url(nullptr);
  // The token is looked up for this URL and handed over with it before the connect, because the
  // hello carries it.
  rnet_lobby_set_session_token(rnet_account_session_for(url), url);
  rnet_lobby_set_game_identity(game_name(), game_version());
  const int rc = rnet_lobby_connect(url);
  rnet_lobby_set_game_identity(game_name(), game_version());
  return rc;
}

int cb_connected(void *) { return rnet_lobby_connected() ? 1 : 0; }

// With drop set, an open connection is closed first, but only when no room is on it, so dropping
// the link cannot cost the player a room. The state returned is read after the drop.
int cb_lobby_link(void *, int drop) {
  if (drop && rnet_lobby_connected() && !rnet_lobby_in_lobby()) rnet_lobby_disconnect();
  // The lobby's number is passed on unchanged, so the two enums have to agree; the refused state
  // is checked here at build time.
  static_assert(int(kNpLobbyLinkRefused) == int(kRNetLobbyLinkRefused), "the table's link states are the lobby's");
  return rnet_lobby_link();
}
const char *cb_lobby_end_reason(void *) { return rnet_lobby_end_reason(); }
int cb_pump(void *) { return pump(); }

void cb_set_player_name(void *, const char *name) {
  State &s = S();
  // Null and empty are treated alike: own_name is cleared and the lobby may get "Player", but the
  // name kept through store_name is not overwritten.
  const bool given = name && name[0];
  copy(s.own_name, sizeof s.own_name, given ? name : "");
  // A signed-in account names the player by its handle (the pump keeps it
  // so): the chosen name is stored for later, but the lobby's name, which
  // goes with the hello, has that one writer.
  const bool handle_names = rnet_account_session_for(s.account_url)[0] && rnet_account_handle()[0];
  if (!handle_names) rnet_lobby_set_display_name(given ? name : "Player");
  if (given && s.config.store_name) s.config.store_name(s.config.user, name);
}

// Looks at the lobby's display name, then at the stored name, and ends on an empty string rather
// than null. The stored name goes through name_out because the pointer has to outlive this call; a
// later call may overwrite it.
const char *cb_player_name(void *) {
  State &s = S();
  const char *shown = rnet_lobby_display_name();
  if (shown && shown[0]) return shown;
  char stored[64] = {};
  if (s.config.load_name && s.config.load_name(s.config.user, stored, sizeof stored) && stored[0]) {
    copy(s.name_out, sizeof s.name_out, stored);
    return s.name_out;
  }
  return shown ? shown : "";
}

void cb_request_list(void *) { rnet_lobby_request_list(); }

int cb_list_count(void *) {
  const ListShape shape = Shape(nullptr);
  if (ListDebug()) {
    // The values last printed are kept, so the trace writes one line at the first call and then
    // only when the scope or a count changes, however often the launcher polls.
    static int last_scope = -1, last_server = -1, last_lan = -1, last_beacons = -1;
    const int scope = S().list_scope;
    if (scope != last_scope || shape.server != last_server || int(shape.lan_row) != last_lan ||
        shape.beacons != last_beacons) {
      last_scope = scope, last_server = shape.server, last_lan = shape.lan_row, last_beacons = shape.beacons;
      std::fprintf(stderr, "[lobby-list] scope=%s server_rows=%d local_registry=%d lan_beacons=%d version=\"%s\" strict=%d\n",
                   Scope(scope), shape.server, shape.lan_row ? 1 : 0, shape.beacons, game_version(),
                   rnet_lobby_version_filter_strict());
    }
  }
  return shape.server + (shape.lan_row ? 1 : 0) + shape.beacons;
}

// Returns 1 for a filled row and 0 for an index outside the list. The shape is taken anew at each
// call, so an index names the same row only as long as the lists have not changed since the count
// was read.
int cb_list_get(void *, int index, RecompLauncherCNetplayLobbyRow *out) {
  if (!out || index < 0) return 0;
  // Filled by the same Shape call that decides whether the LAN row exists, so the row copied out
  // below belongs to that reading.
  RecompLauncherCNetplayLobbyRow lan{};
  const ListShape shape = Shape(&lan);
  std::memset(out, 0, sizeof *out);
  if (index < shape.server) {
    RNetLobbyRoom r{};
    if (!rnet_lobby_list_get(index, &r)) return 0;
    copy(out->id, sizeof out->id, r.lobby_id);
    copy(out->name, sizeof out->name, r.name);
    copy(out->game, sizeof out->game, r.game_name);
    copy(out->version, sizeof out->version, r.game_version);
    out->players = r.player_count;
    out->max_slots = r.max_slots;
    out->password = r.has_password ? 1 : 0;
    copy(out->country, sizeof out->country, r.host_country);
    out->allow_spectators = r.allow_spectators ? 1 : 0;
    out->max_spectators = r.max_spectators;
    out->spectator_count = r.spectator_count;
    out->room_kind = r.live;
    int measured = 0;
    const int ms = rnet_lobby_list_latency_ms(index, &measured);
    // A negative latency is given as -1, for unknown, and is never marked as estimated. A value of
    // 40 with measured 0 is shown as 40, estimated; with measured 1 it is shown as 40, not
    // estimated.
    out->latency = ms >= 0 ? ms : -1;
    out->latency_estimated = ms >= 0 && !measured ? 1 : 0;
    return 1;
  }
  // From here the index counts within the LAN part. With 3 server rows, index 4 becomes 1; if
  // there is a LAN row it takes 0, and the decrement below makes 1 the first beacon, 0.
  index -= shape.server;
  if (shape.lan_row) {
    if (index == 0) {
      *out = lan;
      return 1;
    }
    index--;
  }
  if (index < shape.beacons) return lan_beacon_get(index, out);
  return 0;
}

// Gives the first enumerated address. The list is read once and kept, so a change of network shows
// here only after cb_local_address_get has read it again.
int cb_local_ip(void *, char *out, size_t capacity) {
  if (!out || !capacity) return 0;
  State &s = S();
  if (!s.local_ips_read) EnumerateLocal();
  if (s.local_ip_count == 0) {
    out[0] = '\0';
    return 0;
  }
  copy(out, capacity, s.local_ips[0]);
  return 1;
}

int cb_external_ip(void *, char *out, size_t capacity) {
  if (!out || !capacity) return 0;
  State &s = S();
  // An address that was found is kept and answers later calls at once. A failure is not kept, so
  // the next call looks again, and the lookup runs inside the call.
  if (!s.public_ip[0]) {
    RNetExternalIpv4Config cfg;
    rnet_external_ipv4_config_init(&cfg);
    cfg.timeout_ms = 900;
    char found[64] = {};
    if (rnet_external_ipv4_discover(&cfg, found, sizeof found) == 0 && found[0])
      copy(s.public_ip, sizeof s.public_ip, found);
  }
  // The caller gets text it can show even on failure; only the return value tells that text from
  // an address.
  if (!s.public_ip[0]) {
    copy(out, capacity, "Unavailable");
    return 0;
  }
  copy(out, capacity, s.public_ip);
  return 1;
}

int cb_create(void *, const char *room_name, char *bind_endpoint, const char *password,
              const RecompLauncherCSettings *settings, int lan, int slots) {
  State &s = S();
  if (lan) {
    // Too many seats are not a refusal: the error is left for the screen and the room is still
    // created. lan_create is not given the seat count.
    if (slots > 2) {
      std::fprintf(stderr,
                   "netplay: LAN / Direct IP rooms are TWO seats in this build (reroda-zod lan_lobby / lan_direct carry "
                   "one joiner); asked for %d, creating a two-seat room. Host online for more players.\n",
                   slots);
      set_error("lan_two_seats_only");
    }
    return lan_create(room_name, bind_endpoint, password, settings);
  }
  RNetMatchCaps caps;
  build_caps(settings, &caps);
  // A request below 2, including 0, gives two seats. Above that the smallest of the request, the
  // room limit and 8 counts: 6 asked with a limit of 4 gives 4.
  int n = 2;
  if (slots >= 2) n = std::min({room_limit(), slots, 8});
  // Kept for cb_lobby_max_slots, which falls back on it while the join info has no usable seat
  // count.
  s.last_room_slots = n;
  if (!bind_endpoint) return -1;
  // This writes into the caller's buffer, which must therefore be writable and have room for 64
  // bytes. The caller can read the chosen endpoint there afterwards.
  if (!bind_endpoint[0]) copy(bind_endpoint, 64, "0.0.0.0:7777");
  // The LAN side is closed and its state reset before the online room is made, since many slots
  // ask in_lan() first and must not go on answering for a LAN room.
  lan_close_all();
  s.lan = LanState();
  // The given name is used if it has text, then the configured default, then the fixed one, so the
  // server is not sent an empty room name.
  const char *name = room_name && room_name[0] ? room_name
                     : s.config.default_room_name && s.config.default_room_name[0] ? s.config.default_room_name
                                                                                     : "Netplay Lobby";
  return rnet_lobby_create(name, game_name(), game_version(), password ? password : "", bind_endpoint, &caps, n);
}

int cb_join(void *, const char *row_id, const char *password, const char *bind_endpoint) {
  // The "lan:" prefix on the row's id picks the road. A LAN join returns before the reset below,
  // which is meant for the change to an online room.
  if (row_id && std::strncmp(row_id, "lan:", 4) == 0) return lan_join(row_id, password, bind_endpoint);
  lan_close_all();
  S().lan = LanState();
  return rnet_lobby_join(row_id, password, bind_endpoint);
}

void cb_leave(void *) { recomp_netplay_host_leave(); }

int cb_in_lobby(void *) {
  // Runs before the question is answered, so that what it changes in the LAN state already counts
  // in this result.
  lan_follow();
  return in_lan() || rnet_lobby_in_lobby() ? 1 : 0;
}

int cb_is_host(void *) { return in_lan() ? (S().lan.hosting ? 1 : 0) : rnet_lobby_is_host() ? 1 : 0; }
// A LAN room has either 2 members or none: both seats once lan_members_usable() holds, and 0 until
// then. Only the online count varies beyond that.
int cb_member_count(void *) { return in_lan() && lan_members_usable() ? 2 : in_lan() ? 0 : rnet_lobby_member_count(); }

int cb_member_get(void *, int index, RecompLauncherCNetplayMemberRow *out) {
  if (!out) return 0;
  // Zeroed before the road is chosen, so the LAN and the online path both start from an empty row.
  std::memset(out, 0, sizeof *out);
  if (in_lan()) return lan_member_get(index, out);
  RNetLobbyMember m{};
  if (!rnet_lobby_member_get(index, &m)) return 0;
  out->slot = m.slot;
  copy(out->name, sizeof out->name, m.display_name);
  out->ready = m.ready ? 1 : 0;
  out->spectator = m.spectator ? 1 : 0;
  copy(out->country, sizeof out->country, m.country);
  out->host = rnet_lobby_member_is_host(index) ? 1 : 0;
  const char *me = rnet_lobby_player_id();
  // Both ids need text before they are compared; otherwise a member without an id would pass for
  // the local player while our own id is still empty.
  out->local = me && me[0] && m.player_id[0] && std::strcmp(me, m.player_id) == 0 ? 1 : 0;
  out->latency = rnet_lobby_member_latency_ms(m.slot);
  // These counts mean something only when mod_ready_known is 1. With it at 0, a count of 0 says
  // that nothing is known, not that nothing is missing.
  int missing = 0, files = 0;
  out->mod_ready_known =
      rnet_lobby_member_mod_readiness(index, &missing, &files, out->missing_detail, sizeof out->missing_detail) ? 1 : 0;
  out->packages_missing = missing;
  out->files_missing = files;
  return 1;
}

int cb_move_member(void *, int from, int to) { return in_lan() ? lan_move_member(from, to) : rnet_lobby_move(from, to); }
// A LAN room has no ready step: the local side counts as ready, a guest's name in the room stands
// for all being ready, and cb_set_ready changes nothing there.
int cb_local_ready(void *) { return in_lan() ? 1 : rnet_lobby_local_ready(); }
int cb_all_ready(void *) { return in_lan() ? (S().lan.room.guest_name[0] ? 1 : 0) : rnet_lobby_all_ready(); }
int cb_set_ready(void *, int ready) { return in_lan() ? 0 : rnet_lobby_set_ready(ready); }

int cb_request_start(void *, const RecompLauncherCSettings *settings) {
  RNetMatchCaps caps;
  build_caps(settings, &caps);
  // Hosting is tested before in_lan(), because the host is in the LAN room too. What reaches the
  // next line is a LAN guest, who may not start the match and gets -1.
  if (S().lan.hosting) return lan_request_start(&caps);
  if (in_lan()) return -1;
  return rnet_lobby_request_start(&caps);
}

int cb_launch_pending(void *) {
  // The launcher's poll is what moves the LAN launch forward. The steps run first, so a launch
  // they arm is reported by this same call.
  lan_launch_steps();
  return S().lan.launch_armed || rnet_lobby_launch_pending() ? 1 : 0;
}

// Clears the LAN launch and the lobby's, whichever was armed, because cb_launch_pending reports
// either one.
void cb_clear_launch_pending(void *) {
  State &s = S();
  s.lan.launch_armed = false;
  s.lan.launch = RecompLauncherCNetplayLaunch{};
  rnet_lobby_clear_launch_pending();
}

int cb_fill_launch(void *, RecompLauncherCNetplayLaunch *out) { return fill_launch(out); }

int cb_local_address_get(void *, int index, RecompLauncherCNetplayAddressRow *out) {
  if (!out || index < 0) return 0;
  State &s = S();
  // Index 0 enumerates again, so a caller that walks upwards from 0 gets a fresh list and stays on
  // that one reading. Higher indexes enumerate only if nothing has been read so far.
  if (index == 0 || !s.local_ips_read) EnumerateLocal();
  std::memset(out, 0, sizeof *out);
  if (index >= s.local_ip_count) return 0;
  copy(out->address, sizeof out->address, s.local_ips[index]);
  copy(out->adapter, sizeof out->adapter, s.local_names[index]);
  return 1;
}

int cb_kick_member(void *, int seat) { return in_lan() ? lan_kick(seat) : rnet_lobby_kick(seat); }

const char *cb_last_error(void *) {
  const State &s = S();
  // The error set on this side hides the lobby's until it is cleared.
  if (s.runtime_error[0]) return s.runtime_error;
  return rnet_lobby_join_info()->error_code;
}

// Both sources are cleared, since cb_last_error turns to the lobby's code as soon as the first one
// is empty.
void cb_clear_last_error(void *) {
  S().runtime_error[0] = '\0';
  rnet_lobby_clear_last_error();
}

// ---- settings ----

int cb_input_delay_get(void *) {
  const State &s = S();
  // The LAN room's delay counts only when the members are usable and it is above 1. With a
  // preference of 2, a room delay of 3 goes to hold_delay as 3, while a room delay of 1 gives way
  // to the 2.
  if (in_lan()) return hold_delay(lan_members_usable() && s.lan.room.input_delay > 1 ? s.lan.room.input_delay
                                                                                      : s.input_delay);
  const RNetMatchCaps *c = ValidRoomCaps();
  return hold_delay(c ? c->input_delay : s.input_delay);
}

// Returns -1 for a refusal, 0 when only the preference was stored, and otherwise the result of
// publishing to the room.
int cb_input_delay_set(void *, int delay) {
  State &s = S();
  const int v = hold_delay(delay);
  if (in_lan()) {
    s.input_delay = v;
    // A LAN guest keeps the value as a preference of its own; the room's delay belongs to the host
    // and stays as it is.
    if (!s.lan.hosting) return 0;
    s.lan.room.input_delay = v;
    return lan_republish();
  }
  // Tested before the store, so a refused guest also keeps its earlier preference.
  if (online_room() && !rnet_lobby_is_host()) return -1;
  s.input_delay = v;
  return online_room() ? push_match_caps() : 0;
}

// Force input relay and force TURN share one pattern.
int FlagGet(int pref, uint32_t RNetMatchCaps::*field) {
  // Neither flag applies in a LAN room, so both read as off there. In an online room the valid
  // caps outrank the preference, and `field` picks which of their flags is read.
  if (in_lan()) return 0;
  const RNetMatchCaps *c = ValidRoomCaps();
  return c ? (c->*field ? 1 : 0) : pref;
}

// A LAN room accepts the call without storing anything, and an online guest is refused with -1; in
// both cases the preference keeps its value.
int FlagSet(int *pref, int flag) {
  if (in_lan()) return 0;
  if (online_room() && !rnet_lobby_is_host()) return -1;
  *pref = flag ? 1 : 0;
  // The push comes after the store: it takes no arguments, so the new value has to be in the state
  // by then.
  return online_room() ? push_match_caps() : 0;
}

int cb_force_input_relay_get(void *) { return FlagGet(S().force_input_relay, &RNetMatchCaps::force_input_relay); }
int cb_force_input_relay_set(void *, int flag) { return FlagSet(&S().force_input_relay, flag); }
int cb_force_turn_get(void *) { return FlagGet(S().force_turn, &RNetMatchCaps::force_turn); }
int cb_force_turn_set(void *, int flag) { return FlagSet(&S().force_turn, flag); }

// 0 says there is no room, which a caller can tell from the smallest room of 2.
int cb_lobby_max_slots(void *) {
  if (in_lan()) return 2;
  if (!online_room()) return 0;
  const RNetLobbyJoinInfo *j = rnet_lobby_join_info();
  // A join info count below 2 is not used; the seats of the last create stand in, raised to at
  // least 2. With 0 in the join info, 6 last created and a limit of 4, the result is 4.
  const int n = j->max_slots >= 2 ? j->max_slots : std::max(2, S().last_room_slots);
  return std::min({n, room_limit(), 8});
}

int cb_rollback_get(void *) {
  // The LAN case reads room_caps() directly, because ValidRoomCaps() answers only for an online
  // room.
  if (in_lan()) return room_caps()->rollback ? 1 : 0;
  const RNetMatchCaps *c = ValidRoomCaps();
  return c ? (c->rollback ? 1 : 0) : S().rollback;
}

int cb_rollback_set(void *, int flag) {
  State &s = S();
  // Guests of either kind of room are refused before the store, so the preference changes only for
  // a host or outside a room.
  if (in_lan() && !s.lan.hosting) return -1;
  if (online_room() && !rnet_lobby_is_host()) return -1;
  s.rollback = flag ? 1 : 0;
  // A LAN host publishes without online_room() being asked. Outside any room the value is just
  // stored and 0 returned.
  if (s.lan.hosting) return push_match_caps();
  return online_room() ? push_match_caps() : 0;
}

int cb_input_prediction_get(void *) {
  if (in_lan()) return norm_prediction(room_caps()->input_prediction);
  const RNetMatchCaps *c = ValidRoomCaps();
  // Normalised on reading as well as on storing, because a guest's copy of the caps comes from the
  // host and has not been through the setter on this side.
  return norm_prediction(c ? c->input_prediction : S().prediction);
}

int cb_input_prediction_set(void *, int prediction) {
  State &s = S();
  if (in_lan() && !s.lan.hosting) return -1;
  if (online_room() && !rnet_lobby_is_host()) return -1;
  s.prediction = norm_prediction(prediction);
  if (s.lan.hosting) return push_match_caps();
  return online_room() ? push_match_caps() : 0;
}

// The time between an open connection and a lobby that is ready. cb_connected already answers 1
// during it, so a caller has to ask here to tell the two apart.
int cb_connecting(void *) { return rnet_lobby_connected() && !rnet_lobby_ready() ? 1 : 0; }
int cb_need_mods_count(void *) { return rnet_lobby_need_mods_count(); }

int cb_need_mods_get(void *, int index, RecompLauncherCNetplayNeedMod *out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  RNetLobbyModPackage p{};
  if (!rnet_lobby_need_mods_get(index, &p)) return 0;
  copy(out->id, sizeof out->id, p.id);
  copy(out->version, sizeof out->version, p.ver);
  // A package that carries no display name is shown by its id.
  copy(out->name, sizeof out->name, p.n[0] ? p.n : p.id);
  return 1;
}

// This list offers no transfer; packages are fetched through the cb_lobby_mods_download slots,
// which work on the room's mod plan.
int cb_need_mods_can_transfer(void *) { return 0; }

void cb_mod_xfer_cancel(void *) { rnet_lobby_mod_cancel(); }
int cb_mod_xfer_progress(void *) { return rnet_lobby_mod_progress(); }
int cb_mod_xfer_failed(void *, char *out, size_t capacity) {
  // Emptied before the lobby is asked, so the caller holds a terminated string even when no
  // transfer failed.
  if (out && capacity) out[0] = '\0';
  if (!out || !capacity) return 0;
  return rnet_lobby_mod_failed(out, capacity);
}

int cb_push_match_caps(void *) { return push_match_caps(); }

int cb_lobby_mods_count(void *) {
  const RNetMatchCaps *c = room_caps();
  // The count comes with the room's caps and is held to the 16 entries that cb_lobby_mods_get will
  // read: 20 gives 16, and -1 gives 0.
  return c && c->valid ? std::clamp(c->mod_plan_count, 0, 16) : 0;
}

// Fills the row in three steps: the package as the room names it, its files gathered from mod_set,
// and what this side has installed. A missing package still returns 1; `installed` and `status`
// carry that answer.
int cb_lobby_mods_get(void *, int index, RecompLauncherCNetplayModRow *out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  const RNetMatchCaps *c = room_caps();
  if (!c || !c->valid || index < 0 || index >= std::min(c->mod_plan_count, 16)) return 0;
  const RNetLobbyModPackage &p = c->mod_plan[index];
  copy(out->id, sizeof out->id, p.id);
  copy(out->version, sizeof out->version, p.ver);
  copy(out->name, sizeof out->name, p.n[0] ? p.n : p.id);
  copy(out->detail, sizeof out->detail, p.f);
  // The files of this package that the room's mod set names.
  const std::string id = p.id;
  std::string files;
  // Entries are split at ';' and read as id@version/file. For id "foo", the set
  // "foo@1/a.bin;bar@2/b.bin" yields the line "a.bin" and skips the second entry.
  const char *q = c->mod_set;
  while (*q) {
    const char *end = std::strchr(q, ';');
    const size_t n = end ? size_t(end - q) : std::strlen(q);
    const std::string entry(q, n);
    // Moves past the entry and its separator before the tests below, so that their `continue`
    // cannot meet the same entry again.
    q += n + (end ? 1 : 0);
    // The '@' must follow the id directly, so "foo" matches "foo@1/a.bin" but not
    // "foobar@1/a.bin". The length is tested first, which keeps entry[id.size()] within the
    // string.
    if (entry.size() <= id.size() + 1 || entry.compare(0, id.size(), id) != 0 || entry[id.size()] != '@') continue;
    const size_t slash = entry.find('/');
    // An entry without a slash names no file. Once more than 190 characters are gathered, further
    // entries are passed over.
    if (slash == std::string::npos || files.size() > 190) continue;
    const std::string line = entry.substr(slash + 1) + "\n";
    // A line that would not fit together with the terminator is left out whole rather than cut,
    // and a shorter one after it can still go in.
    if (files.size() + line.size() < sizeof out->files) files += line;
  }
  copy(out->files, sizeof out->files, files.c_str());
  const State &s = S();
  // Without the hook nothing can be looked up, so the row goes out with `installed` at 0 and the
  // reason in `status`.
  if (!s.mods || !s.mods->have_package) {
    copy(out->status, sizeof out->status, "this build has no mod support");
    return 1;
  }
  char name[64] = {};
  // The hook is asked twice. The null version here asks for the package in any version and fetches
  // its local name; the call further down asks for the host's version.
  if (s.mods->have_package(s.config.user, p.id, nullptr, name, sizeof name) <= 0) {
    copy(out->status, sizeof out->status, "not installed");
    return 1;
  }
  if (name[0]) copy(out->name, sizeof out->name, name);
  // Another version counts as installed as well, with only the status telling of it.
  // cb_lobby_mods_missing does not count such a package, and cb_lobby_mods_download passes it
  // over.
  out->installed = 1;
  if (s.mods->have_package(s.config.user, p.id, p.ver, nullptr, 0) <= 0)
    std::snprintf(out->status, sizeof out->status, "host runs %.40s; you have another version", p.ver);
  return 1;
}

// Builds each row in full just to read `installed`. A build without mod support leaves that at 0,
// so every row it can read counts as missing there.
int cb_lobby_mods_missing(void *) {
  int missing = 0;
  RecompLauncherCNetplayModRow row;
  for (int i = 0, n = cb_lobby_mods_count(nullptr); i < n; i++)
    if (cb_lobby_mods_get(nullptr, i, &row) && !row.installed) missing++;
  return missing;
}

// Packages come from the host of an online room, to a guest that can install them.
int cb_lobby_mods_can_download(void *) {
  const State &s = S();
  if (!s.mods || !s.mods->install_blob || in_lan() || !online_room() || rnet_lobby_is_host()) return 0;
  // The packages are asked of the host by player id, so without one there is nobody to ask.
  const char *host = rnet_lobby_host_player_id();
  return host && host[0] ? 1 : 0;
}

int cb_lobby_mods_download(void *) {
  State &s = S();
  if (!cb_lobby_mods_can_download(nullptr)) return -1;
  int queued = 0;
  RecompLauncherCNetplayModRow row;
  for (int i = 0, n = cb_lobby_mods_count(nullptr); i < n && queued < kDownloadQueue; i++) {
    // Passes over rows that cannot be read, are installed or have no id. Only rows that get past
    // this use up queue places.
    if (!cb_lobby_mods_get(nullptr, i, &row) || row.installed || !row.id[0]) continue;
    copy(s.downloads[queued].id, sizeof s.downloads[queued].id, row.id);
    copy(s.downloads[queued].version, sizeof s.downloads[queued].version, row.version);
    queued++;
  }
  // Nothing to fetch is reported as -1, before the queue's count and position are touched.
  if (!queued) return -1;
  // The new queue starts from its first entry. Count and position are set before download_step(),
  // which takes no arguments and works from the state.
  s.download_count = queued;
  s.download_next = 0;
  std::fprintf(stderr, "netplay: downloading all %d missing mod(s) from the host\n", queued);
  download_step();
  return 0;
}

int cb_lobby_mods_download_one(void *, int index) {
  if (!cb_lobby_mods_can_download(nullptr)) return -1;
  RecompLauncherCNetplayModRow row;
  // `installed` is not tested here, unlike in the download of all, so a package held in another
  // version can still be asked for by its row.
  if (!cb_lobby_mods_get(nullptr, index, &row) || !row.id[0]) return -1;
  return request_package(row.id, row.version);
}

int cb_lobby_mods_progress_one(void *, int index) {
  RecompLauncherCNetplayModRow row;
  if (!cb_lobby_mods_get(nullptr, index, &row)) return -1;
  const char *flight = rnet_lobby_mod_in_flight();
  // -1 means that this row is not the package in flight. One transfer is known at a time and is
  // matched by id, so while it runs the rows with other ids give -1.
  if (!flight[0] || std::strcmp(flight, row.id) != 0) return -1;
  return rnet_lobby_mod_progress();
}

// The seat slots hold no state of their own. Each picks its road by in_lan() at the moment of the
// call, so a swap request and its answer meet on the same side while the room stays the same.
int cb_seat_move_self(void *, int seat) { return in_lan() ? lan_seat_move_self(seat) : rnet_lobby_seat_move_self(seat); }
int cb_seat_swap_request(void *, int seat) {
  return in_lan() ? lan_seat_swap_request(seat) : rnet_lobby_seat_swap_request(seat);
}
int cb_seat_swap_incoming(void *, char *name, size_t capacity, int *seat) {
  return in_lan() ? lan_seat_swap_incoming(name, capacity, seat) : rnet_lobby_seat_swap_incoming(name, capacity, seat);
}
int cb_seat_swap_respond(void *, int accept) {
  return in_lan() ? lan_seat_swap_respond(accept) : rnet_lobby_seat_swap_respond(accept);
}
int cb_seat_swap_outgoing(void *) { return in_lan() ? lan_seat_swap_outgoing() : rnet_lobby_seat_swap_outgoing(); }
void cb_seat_swap_clear(void *) {
  if (in_lan()) lan_seat_swap_clear();
  else rnet_lobby_seat_swap_clear();
}

// This is the player's own preference for rooms; cb_lobby_allow_spectators answers for the room at
// hand.
int cb_allow_spectators_get(void *) { return rnet_lobby_allow_spectators_pref(); }
int cb_allow_spectators_set(void *, int allow) {
  // A LAN room takes no spectators: the setter refuses, and the queries below give 0. The slot
  // query gives -1 instead, since 0 could be read as a slot.
  if (in_lan()) return -1;
  rnet_lobby_set_allow_spectators(allow);
  return 0;
}
int cb_lobby_allow_spectators(void *) { return in_lan() ? 0 : rnet_lobby_allow_spectators(); }
int cb_lobby_max_spectators(void *) { return in_lan() ? 0 : rnet_lobby_max_spectators(); }
int cb_lobby_spectator_count(void *) { return in_lan() ? 0 : rnet_lobby_spectator_count(); }
int cb_local_is_spectator(void *) { return in_lan() ? 0 : rnet_lobby_local_is_spectator(); }
int cb_spectator_slot(void *, int index) { return in_lan() ? -1 : rnet_lobby_spectator_slot(index); }

int cb_chat_send(void *, const char *text) { return in_lan() ? lan_chat_send(text) : rnet_lobby_send_chat(text); }
int cb_chat_count(void *) { return in_lan() ? lan_chat_count() : rnet_lobby_chat_count(); }
int cb_chat_get(void *, int index, RecompLauncherCNetplayChatLine *out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  if (in_lan()) return lan_chat_get(index, out);
  RNetLobbyChatLine line{};
  if (!rnet_lobby_chat_get(index, &line)) return 0;
  CopyChat(line, out);
  return 1;
}

// Without a connection the count is 0, whatever rows the client may still hold.
int cb_online_count(void *) { return rnet_lobby_connected() ? rnet_lobby_online_count() : 0; }
int cb_online_get(void *, int index, RecompLauncherCNetplayOnlineRow *out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  RNetLobbyOnlinePlayer p{};
  if (!rnet_lobby_online_get(index, &p)) return 0;
  copy(out->name, sizeof out->name, p.display_name);
  copy(out->account, sizeof out->account, p.account);
  copy(out->country, sizeof out->country, p.country);
  copy(out->room_name, sizeof out->room_name, p.lobby_name);
  // Taken from the room's id rather than its name, so a player in a room without a name still
  // counts as being in one.
  out->in_room = p.lobby_id[0] ? 1 : 0;
  out->hosting = p.hosting;
  // The list carries no player ids; our own row is the one with our name.
  const char *me = rnet_lobby_display_name();
  out->self = me && me[0] && std::strcmp(me, p.display_name) == 0 ? 1 : 0;
  return 1;
}

int cb_server_chat_send(void *, const char *text) {
  // The server's chat is closed to a player in a LAN room even while the lobby connection is open.
  // The count below gives 0 there as well.
  if (in_lan() || !rnet_lobby_connected()) return -1;
  return rnet_lobby_send_server_chat(text);
}
int cb_server_chat_count(void *) { return in_lan() ? 0 : rnet_lobby_server_chat_count(); }
int cb_server_chat_get(void *, int index, RecompLauncherCNetplayChatLine *out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  RNetLobbyChatLine line{};
  if (!rnet_lobby_server_chat_get(index, &line)) return 0;
  CopyChat(line, out);
  return 1;
}

// Only the filter's result counts, and anything above 0 is a rejection; the filtered text is
// thrown away. A null or empty name is not rejected here.
int cb_name_rejected(void *, const char *name) {
  if (!name || !name[0]) return 0;
  char copy_buf[256];
  return rnet_chat_filter_copy(name, copy_buf, sizeof copy_buf) > 0 ? 1 : 0;
}

// The accounts run their exchanges on their own worker; these read its
// state through its getters on this (the main) thread.
int cb_account_available(void *) { return rnet_account_available(); }
int cb_account_login_begin(void *) { return rnet_account_login_begin(); }
int cb_account_state(void *) { return rnet_account_state(); }
const char *cb_account_handle(void *) { return rnet_account_handle(); }
const char *cb_account_username(void *) { return rnet_account_username(); }
const char *cb_account_error(void *) { return rnet_account_error(); }
void cb_account_sign_out(void *) { rnet_account_sign_out(); }
int cb_account_set_handle(void *, const char *handle) { return rnet_account_set_handle(handle ? handle : ""); }

int cb_chat_report(void *, const char *const *message_ids, int count, const char *note, size_t note_size) {
  if (!message_ids || count <= 0) return -1;
  // The length is bounded by note_size, so the note need not be terminated inside its buffer; the
  // string supplies the terminator that c_str() hands on. A null note is sent as empty text.
  std::string text = note ? std::string(note, strnlen(note, note_size)) : std::string();
  return rnet_lobby_report_chat(message_ids, count, "abuse", text.c_str());
}

int cb_set_blocks(void *, const char *blocks) { return rnet_lobby_set_blocks(blocks ? blocks : ""); }

int cb_list_scope_set(void *, int scope) {
  // An unknown scope becomes kScopeAny instead of an error, so the list is not left without a
  // source.
  S().list_scope = scope == kScopeLan || scope == kScopeOnline ? scope : kScopeAny;
  return 0;
}

// A build that cannot queue says so before the button is pressed: automatch
// is not available, and its error is the reason.
int cb_automatch_available(void *) {
  if (rnet_lobby_automatch_unable()[0]) return 0;
  // Polling this slot is also what asks for the rulesets: while connected and not yet available,
  // each call requests them, and a later call can then answer 1.
  if (rnet_lobby_connected() && !rnet_lobby_automatch_available()) rnet_lobby_automatch_request_rulesets();
  return rnet_lobby_automatch_available();
}

int cb_automatch_ruleset_count(void *) { return rnet_lobby_automatch_ruleset_count(); }

int cb_automatch_ruleset_get(void *, int index, RecompLauncherCNetplayRulesetRow *out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  RNetAutomatchRuleset r{};
  if (!rnet_lobby_automatch_ruleset_get(index, &r)) return 0;
  copy(out->id, sizeof out->id, r.id);
  copy(out->label, sizeof out->label, r.label);
  copy(out->caps_summary, sizeof out->caps_summary, r.caps_summary);
  copy(out->game_version, sizeof out->game_version, r.game_version);
  out->kind = 2;
  return 1;
}

// The local refusals answer before the server is asked; their text is read
// where the server's automatch errors are.
int cb_automatch_queue(void *, const char *ruleset_id) {
  State &s = S();
  RNetAutomatchRuleset chosen{};
  bool found = false;
  // A null or empty id takes the first ruleset that can be read. Without a match `chosen` is left
  // holding the last one read, so its caps are used below only when `found` is set.
  for (int i = 0; !found && i < rnet_lobby_automatch_ruleset_count(); i++) {
    if (!rnet_lobby_automatch_ruleset_get(i, &chosen)) continue;
    found = !ruleset_id || !ruleset_id[0] || std::strcmp(chosen.id, ruleset_id) == 0;
  }
  // The queue's own list of allowed cosmetics has to reach the mods before they are asked for
  // unapproved ones below, or the answer would rest on the list set before.
  if (found && s.mods && s.mods->set_cosmetic_allow) {
    // Makes sure the text ends inside its array before it is handed on as a C string.
    chosen.caps.mod_cosmetic_allow[sizeof chosen.caps.mod_cosmetic_allow - 1] = '\0';
    s.mods->set_cosmetic_allow(s.config.user, chosen.caps.mod_cosmetic_allow);
  }
  if (s.mods && s.mods->unapproved_cosmetics) {
    char list[512] = {};
    s.mods->unapproved_cosmetics(s.config.user, list, sizeof list);
    list[sizeof list - 1] = '\0';
    if (list[0]) {
      char first[160];
      // The names come one to a line, and the refusal tells only the first. For "Hat\nCape"
      // strcspn gives 3, so the text names "Hat"; without a newline the whole string is taken.
      std::snprintf(first, sizeof first, "%.*s", int(std::strcspn(list, "\n")), list);
      char text[256];
      std::snprintf(text, sizeof text, "%s is not on this queue's approved list", first);
      rnet_lobby_automatch_refuse_local(text);
      return -1;
    }
  }
  if (s.config.automatch_gate) {
    char reason[256] = {};
    // A nonzero answer is the refusal. `reason` starts out zeroed, so a gate that writes nothing
    // gets the general text below.
    if (s.config.automatch_gate(s.config.user, ruleset_id, reason, sizeof reason)) {
      reason[sizeof reason - 1] = '\0';
      rnet_lobby_automatch_refuse_local(reason[0] ? reason : "Turn off sim-affecting mods to queue");
      return -1;
    }
  }
  char exempt[768] = {};
  // A result of 768 or more means the list did not fit, as with snprintf. Queueing is refused
  // then, because a cut list would declare fewer exemptions than there are.
  if (s.mods && s.mods->exempted_packages &&
      s.mods->exempted_packages(s.config.user, exempt, sizeof exempt) >= int(sizeof exempt)) {
    rnet_lobby_automatch_refuse_local("too many mod exemptions to declare to the server");
    return -1;
  }
  exempt[sizeof exempt - 1] = '\0';
  // The gate above is the game's word on sim-affecting mods: past it, none
  // that the queue would have to pool apart are on.
  return rnet_lobby_automatch_queue(ruleset_id, 0, exempt) == 0 ? 0 : -1;
}

int cb_automatch_cancel(void *) { return rnet_lobby_automatch_cancel(); }
int cb_automatch_state(void *) { return rnet_lobby_automatch_state(); }
int cb_automatch_queued_secs(void *) { return rnet_lobby_automatch_queued_secs(); }
int cb_automatch_pool(void *) { return rnet_lobby_automatch_pool(); }

int cb_automatch_found_get(void *, RecompLauncherCNetplayOfferRow *out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  RNetAutomatchOffer o{};
  if (!rnet_lobby_automatch_found_get(&o)) return 0;
  copy(out->opponent, sizeof out->opponent, o.opponent);
  copy(out->country, sizeof out->country, o.opponent_country);
  copy(out->ruleset_id, sizeof out->ruleset_id, o.ruleset_id);
  // An estimate of 0 or less is no measurement and is given as -1, for unknown.
  out->rtt_ms = o.est_rtt_ms > 0 ? o.est_rtt_ms : -1;
  out->seconds_left = o.accept_secs;
  return 1;
}

int cb_automatch_accept(void *, int accept) { return rnet_lobby_automatch_accept(accept); }
const char *cb_automatch_error(void *) {
  // A build that cannot queue gives its reason ahead of any server error. It is the same test that
  // makes cb_automatch_available answer 0, so the state and the text agree.
  const char *unable = rnet_lobby_automatch_unable();
  return unable[0] ? unable : rnet_lobby_automatch_error();
}

// Needs both the table and a positive count. cb_session_variant_label checks its index against
// this result and so does not index a null table.
int cb_session_variant_count(void *) {
  const RecompNetplayHostConfig &c = S().config;
  return c.session_variants && c.session_variant_count > 0 ? c.session_variant_count : 0;
}

// An index outside the table gives null and leaves *id untouched. A caller that wants only the
// label may pass a null id.
const char *cb_session_variant_label(void *, int index, int *id) {
  const RecompNetplayHostConfig &c = S().config;
  if (index < 0 || index >= cb_session_variant_count(nullptr)) return nullptr;
  if (id) *id = c.session_variants[index].id;
  return c.session_variants[index].label;
}

int cb_session_variant_get(void *) {
  const State &s = S();
  if (in_lan()) return s.lan.room.session_variant;
  const RNetMatchCaps *c = ValidRoomCaps();
  return c ? c->session_variant : s.session_variant;
}

int cb_session_variant_set(void *, int id) {
  State &s = S();
  if (!variant_supported(id)) return -1;
  // On the LAN side a guest cannot choose, and for the host the variant is fixed once a launch is
  // armed or the room has started.
  if (s.lan.joined || s.lan.joined_direct || s.lan.launch_armed || (s.lan.hosting && s.lan.room.started)) return -1;
  if (online_room() && !rnet_lobby_is_host()) return -1;
  s.session_variant = id;
  // The host's choice goes into the room's own record too, since cb_session_variant_get answers
  // from there in a LAN room.
  if (s.lan.hosting) {
    s.lan.room.session_variant = id;
    return lan_republish();
  }
  return online_room() ? push_match_caps() : 0;
}

int cb_create_max_slots(void *, int lan) {
  if (lan) return 2;
  const int limit = S().config.room_slot_limit;
  // 0 passes on that no limit is configured. Any other limit is brought into 2 to 8: 1 gives 2, 5
  // stays 5, and 12 gives 8.
  return limit <= 0 ? 0 : limit < 3 ? 2 : limit > 8 ? 8 : limit;
}

int cb_create_default_rollback(void *, int players) {
  const int t = S().config.default_rollback_threshold;
  // -1 says that no threshold is configured, which differs from a default of off. With a threshold
  // of 4, 2 or 3 players give 1, and 4 or more give 0.
  return t <= 0 ? -1 : players < t ? 1 : 0;
}

int cb_relay_host_get(void *) {
  if (in_lan()) return 0;
  const RNetMatchCaps *c = ValidRoomCaps();
  return c ? (c->relay_host ? 1 : 0) : rnet_lobby_relay_host_pref();
}

int cb_relay_host_set(void *, int prefer) {
  rnet_lobby_set_relay_host_pref(prefer);
  // Nobody is refused here: a guest's choice is kept as a preference, and only the host of an
  // online room publishes it.
  return online_host() ? push_match_caps() : 0;
}

int cb_relay_via_ice_get(void *) {
  if (in_lan() || !rnet_host_ice_available()) return 0;
  const RNetMatchCaps *c = ValidRoomCaps();
  // In a room the ICE flag counts only together with relay_host, so it reads as off when the host
  // does not carry the match. Outside one the preference is given as it stands.
  return c ? (c->relay_host && c->relay_via_ice ? 1 : 0) : rnet_lobby_relay_via_ice();
}

int cb_relay_via_ice_set(void *, int via_ice) {
  rnet_lobby_set_relay_via_ice(via_ice);
  return online_host() ? push_match_caps() : 0;
}

// States 3 and 4 read as connected, 5 as failed, and any other as still connecting. `buf` is
// written only when a path is known, and the result may point into it, so a caller has to use the
// word before filling the buffer again.
const char *StateWord(const RNetHostIceStatusRow &row, char *buf, size_t size) {
  if (row.ice_state == 3 || row.ice_state == 4) {
    if (row.path[0]) {
      std::snprintf(buf, size, "connected (%.7s)", row.path);
      return buf;
    }
    return "connected";
  }
  return row.ice_state == 5 ? "failed" : "connecting";
}

// The host relay's words for the lobby screen; false when it has none.
bool HostRelayText(std::string *text) {
  const RNetMatchCaps *caps = ValidRoomCaps();
  // The ICE road has its own wording in cb_relay_status, so this text about a port and its
  // reachability gives way to it.
  if (caps && caps->relay_host && caps->relay_via_ice) return false;
  RNetHostRelayStatus st{};
  if (!rnet_lobby_host_relay_status(&st)) return false;
  char line[384];
  if (st.role == RNET_RELAY_GUEST) {
    // An empty path means the check has not finished. "direct" means the host was reached, and any
    // other path is told as going through the lobby server.
    if (st.path[0]) {
      if (std::strcmp(st.path, "direct") == 0)
        std::snprintf(line, sizeof line, "The host carries the match; you reach it directly (%s).", st.probed);
      else
        std::snprintf(line, sizeof line,
                      "The host's port did not answer (%s): the lobby server will relay this match. Retrying.",
                      st.probed);
    } else {
      std::snprintf(line, sizeof line, "The host carries the match. Checking you can reach %s...",
                    st.probed[0] ? st.probed : "the host");
    }
  } else if (st.role == RNET_RELAY_HOSTING) {
    // Hosting has three cases: the port is still being opened, an endpoint is known, or the work
    // ended without one, in which case its message is all there is to show.
    if (!st.host.done) {
      std::snprintf(line, sizeof line, "You carry the match. Opening UDP port %u (%s)...", unsigned(st.host.port),
                    st.host.message[0] ? st.host.message : "starting");
    } else if (st.host.endpoint[0]) {
      int guests = 0, direct = 0;
      for (int i = 0; i < rnet_lobby_member_count(); i++) {
        RNetLobbyMember m{};
        // Spectators and the host are left out, so both numbers cover seated guests only. With
        // none seated the line reads "0 of 0", and the sentence about the server's relay stays
        // away because 0 is not below 0.
        if (!rnet_lobby_member_get(i, &m) || m.spectator || rnet_lobby_member_is_host(i)) continue;
        guests++;
        direct += std::strcmp(m.path, "direct") == 0;
      }
      std::snprintf(line, sizeof line, "You carry the match at %s (%s). Guests who can reach you: %d of %d%s",
                    st.host.endpoint, st.host.method, direct, guests,
                    direct < guests ? ". Any guest who cannot sends the match through the lobby server's relay." : ".");
    } else {
      std::snprintf(line, sizeof line, "%s", st.host.message);
    }
  } else {
    return false;
  }
  *text = line;
  return true;
}

// The ICE status is asked first and the host relay's text is the fallback. 0 means there is
// nothing to show, and `out` is then an empty string.
int cb_relay_status(void *, char *out, size_t capacity) {
  if (!out || !capacity) return 0;
  out[0] = '\0';
  if (!online_room()) return 0;
  std::string text;
  RNetHostIceStatus st{};
  if (rnet_lobby_host_ice_status(&st)) {
    char word[32];
    // The reported count is held to the size of the row array before it bounds the loop below.
    const int rows = std::clamp(st.peer_count, 0, RNET_HOST_ICE_PEERS);
    // In this mode only the first row is read, as the link to the host. In the others every row is
    // a guest's seat.
    if (st.mode == 2) {
      if (rows == 0) {
        text = "Connecting to the host...";
      } else if (st.rows[0].ice_state == 5) {
        text = "Connection to the host failed. Check that your firewall allows the game, then rejoin.";
      } else {
        text = std::string("Connection to the host: ") + StateWord(st.rows[0], word, sizeof word) + ".";
      }
    } else if (rows == 0) {
      text = "Waiting for guests to connect through you...";
    } else {
      int connected = 0;
      for (int i = 0; i < rows; i++) {
        char line[96];
        // Seats count from 0 inside and from 1 on the screen, so seat 0 prints as "Seat 1". The
        // newline leads each row after the first, which leaves none at the end.
        std::snprintf(line, sizeof line, "%sSeat %d: %s", i ? "\n" : "", st.rows[i].seat + 1,
                      StateWord(st.rows[i], word, sizeof word));
        text += line;
        // These are the states StateWord calls connected; the two tests have to change together,
        // or the closing hint would contradict the rows above it.
        connected += st.rows[i].ice_state == 3 || st.rows[i].ice_state == 4;
      }
      if (connected < rows)
        text += "\nPlay starts once every seat is connected. A seat that stays on failed can't reach you; check its "
                "firewall.";
    }
  } else if (!HostRelayText(&text)) {
    return 0;
  }
  copy(out, capacity, text.c_str());
  return 1;
}

// The launcher speaks of an open gate and the lobby of a blocked launch, so the value is turned
// round: open 1 sets blocked 0.
void cb_local_launch_gate_set(void *, int open) { rnet_lobby_set_launch_blocked(open ? 0 : 1); }
int cb_room_match_live(void *) { return in_lan() ? 0 : rnet_lobby_match_live(); }

}  // namespace

// The table is built at the first call and the same one is returned from then on. It starts out
// zeroed, so a slot without a line here stays null; a new slot needs both its function and its
// assignment.
const RecompLauncherCNetplayCallbacks *table() {
  static const RecompLauncherCNetplayCallbacks t = [] {
    RecompLauncherCNetplayCallbacks c{};
    c.cb_default_url = cb_default_url;
    c.cb_set_url = cb_set_url;
    c.cb_connect = cb_connect;
    c.cb_connected = cb_connected;
    c.cb_pump = cb_pump;
    c.cb_set_player_name = cb_set_player_name;
    c.cb_player_name = cb_player_name;
    c.cb_request_list = cb_request_list;
    c.cb_list_count = cb_list_count;
    c.cb_list_get = cb_list_get;
    c.cb_local_ip = cb_local_ip;
    c.cb_external_ip = cb_external_ip;
    c.cb_create = cb_create;
    c.cb_join = cb_join;
    c.cb_leave = cb_leave;
    c.cb_in_lobby = cb_in_lobby;
    c.cb_is_host = cb_is_host;
    c.cb_member_count = cb_member_count;
    c.cb_member_get = cb_member_get;
    c.cb_move_member = cb_move_member;
    c.cb_local_ready = cb_local_ready;
    c.cb_all_ready = cb_all_ready;
    c.cb_set_ready = cb_set_ready;
    c.cb_request_start = cb_request_start;
    c.cb_launch_pending = cb_launch_pending;
    c.cb_clear_launch_pending = cb_clear_launch_pending;
    c.cb_fill_launch = cb_fill_launch;
    c.cb_local_address_get = cb_local_address_get;
    c.cb_kick_member = cb_kick_member;
    c.cb_last_error = cb_last_error;
    c.cb_clear_last_error = cb_clear_last_error;
    c.cb_input_delay_get = cb_input_delay_get;
    c.cb_input_delay_set = cb_input_delay_set;
    c.cb_force_input_relay_get = cb_force_input_relay_get;
    c.cb_force_input_relay_set = cb_force_input_relay_set;
    c.cb_lobby_max_slots = cb_lobby_max_slots;
    c.cb_force_turn_get = cb_force_turn_get;
    c.cb_force_turn_set = cb_force_turn_set;
    c.cb_rollback_get = cb_rollback_get;
    c.cb_rollback_set = cb_rollback_set;
    c.cb_input_prediction_get = cb_input_prediction_get;
    c.cb_input_prediction_set = cb_input_prediction_set;
    c.cb_connecting = cb_connecting;
    c.cb_need_mods_count = cb_need_mods_count;
    c.cb_need_mods_get = cb_need_mods_get;
    c.cb_need_mods_can_transfer = cb_need_mods_can_transfer;
    c.cb_lobby_end_reason = cb_lobby_end_reason;
    c.cb_lobby_link = cb_lobby_link;
    c.cb_mod_xfer_cancel = cb_mod_xfer_cancel;
    c.cb_mod_xfer_progress = cb_mod_xfer_progress;
    c.cb_mod_xfer_failed = cb_mod_xfer_failed;
    c.cb_push_match_caps = cb_push_match_caps;
    c.cb_lobby_mods_count = cb_lobby_mods_count;
    c.cb_lobby_mods_get = cb_lobby_mods_get;
    c.cb_lobby_mods_missing = cb_lobby_mods_missing;
    c.cb_lobby_mods_download = cb_lobby_mods_download;
    c.cb_lobby_mods_can_download = cb_lobby_mods_can_download;
    c.cb_lobby_mods_download_one = cb_lobby_mods_download_one;
    c.cb_lobby_mods_progress_one = cb_lobby_mods_progress_one;
    c.cb_seat_move_self = cb_seat_move_self;
    c.cb_seat_swap_request = cb_seat_swap_request;
    c.cb_seat_swap_incoming = cb_seat_swap_incoming;
    c.cb_seat_swap_respond = cb_seat_swap_respond;
    c.cb_seat_swap_outgoing = cb_seat_swap_outgoing;
    c.cb_seat_swap_clear = cb_seat_swap_clear;
    c.cb_allow_spectators_get = cb_allow_spectators_get;
    c.cb_allow_spectators_set = cb_allow_spectators_set;
    c.cb_lobby_allow_spectators = cb_lobby_allow_spectators;
    c.cb_lobby_max_spectators = cb_lobby_max_spectators;
    c.cb_lobby_spectator_count = cb_lobby_spectator_count;
    c.cb_local_is_spectator = cb_local_is_spectator;
    c.cb_spectator_slot = cb_spectator_slot;
    c.cb_chat_send = cb_chat_send;
    c.cb_chat_count = cb_chat_count;
    c.cb_chat_get = cb_chat_get;
    c.cb_online_count = cb_online_count;
    c.cb_online_get = cb_online_get;
    c.cb_server_chat_send = cb_server_chat_send;
    c.cb_server_chat_count = cb_server_chat_count;
    c.cb_server_chat_get = cb_server_chat_get;
    c.cb_name_rejected = cb_name_rejected;
    c.cb_account_available = cb_account_available;
    c.cb_account_login_begin = cb_account_login_begin;
    c.cb_account_state = cb_account_state;
    c.cb_account_handle = cb_account_handle;
    c.cb_account_username = cb_account_username;
    c.cb_account_error = cb_account_error;
    c.cb_account_sign_out = cb_account_sign_out;
    c.cb_account_set_handle = cb_account_set_handle;
    c.cb_chat_report = cb_chat_report;
    c.cb_set_blocks = cb_set_blocks;
    c.cb_list_scope_set = cb_list_scope_set;
    c.cb_automatch_available = cb_automatch_available;
    c.cb_automatch_ruleset_count = cb_automatch_ruleset_count;
    c.cb_automatch_ruleset_get = cb_automatch_ruleset_get;
    c.cb_automatch_queue = cb_automatch_queue;
    c.cb_automatch_cancel = cb_automatch_cancel;
    c.cb_automatch_state = cb_automatch_state;
    c.cb_automatch_queued_secs = cb_automatch_queued_secs;
    c.cb_automatch_pool = cb_automatch_pool;
    c.cb_automatch_found_get = cb_automatch_found_get;
    c.cb_automatch_accept = cb_automatch_accept;
    c.cb_automatch_error = cb_automatch_error;
    c.cb_session_variant_count = cb_session_variant_count;
    c.cb_session_variant_label = cb_session_variant_label;
    c.cb_session_variant_get = cb_session_variant_get;
    c.cb_session_variant_set = cb_session_variant_set;
    c.cb_create_max_slots = cb_create_max_slots;
    c.cb_create_default_rollback = cb_create_default_rollback;
    c.cb_relay_host_get = cb_relay_host_get;
    c.cb_relay_host_set = cb_relay_host_set;
    c.cb_relay_status = cb_relay_status;
    c.cb_local_launch_gate_set = cb_local_launch_gate_set;
    c.cb_relay_via_ice_get = cb_relay_via_ice_get;
    c.cb_relay_via_ice_set = cb_relay_via_ice_set;
    c.cb_room_match_live = cb_room_match_live;
    return c;
  }();
  return &t;
}

}  // namespace nphost

// Null until the host is initialised, so the caller has to test the result. After that the pointer
// stays good for the life of the program.
extern "C" const RecompLauncherCNetplayCallbacks *recomp_netplay_host_callbacks(void) {
  return nphost::S().inited ? nphost::table() : nullptr;
}

// The road cb_chat_send takes: a LAN room's, else the lobby's connection.
extern "C" int netplay_chat_can_send(void) {
  // Answers before any road is chosen, so nothing else is asked ahead of initialisation. In a LAN
  // room the LAN answer stands even if the lobby connection is open.
  if (!nphost::S().inited) return 0;
  return nphost::in_lan() ? nphost::lan_chat_can_send() : rnet_lobby_connected() ? 1 : 0;
}
