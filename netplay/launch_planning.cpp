// Launch planning: the capabilities a host publishes, a room's capabilities
// read back (LAN rooms carry theirs in the room record), whether this peer's
// mods match the room, the lobby seats mapped to session slots, the refusals
// and the launch record a started room becomes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/lobby/lan_room_file.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_rooms.h"
#include "netplay/netplay_host_internal.h"

namespace nphost {
namespace {

// Turns this peer's settings and mods into the capabilities a room publishes, and turns a started
// room into one launch record. build_caps fills the plan rows first and the mod set text second,
// because the text may refer to rows by index; expand_wanted_set reverses that for the reader, and
// room_mods_ready hands the result to the local mod check. fill_launch ties these together: it
// takes an armed LAN launch or a pending online one, checks variant and mods, and for online rooms
// lets recomp_netplay_plan_seats map lobby seats to session slots. The working state sits in S(),
// and several results and text buffers are static, so calls must not overlap.
constexpr int kPlanRows = 16;
// Counts the terminator, so a published set holds at most 511 characters.
constexpr int kSetText = 512;

// The effective set's non-empty lines.
std::vector<std::string> Lines(const char *text) {
  // Both '\r' and '\n' end a line and empty pieces are dropped, so "a\r\n\nb" gives "a" and "b". A
  // last line without a newline is kept.
  std::vector<std::string> out;
  std::string cur;
  for (const char *p = text; *p; ++p) {
    if (*p == '\n' || *p == '\r') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The mod set text a host publishes, plain or compact; empty when neither fits.
void PublishModSet(RNetMatchCaps *caps, const char *effective) {
  const size_t len = std::strlen(effective);
  // Returning here leaves the field empty, as build_caps cleared it; with no plan rows either, a
  // reader expands that to "(none)".
  if (len < 1 || len > 4095 || std::strcmp(effective, "(none)\n") == 0) return;
  const std::vector<std::string> lines = Lines(effective);
  std::string full;
  for (const std::string &l : lines) full += (full.empty() ? "" : ";") + l;
  if (full.size() < size_t(kSetText)) {
    copy(caps->mod_set, sizeof caps->mod_set, full.c_str());
    return;
  }
  // Compact form: a line of a plan package is written as the row's index and
  // the rest from its '/'.
  std::string compact = "~";
  // One line without a '/' rules out the compact form for the whole set, since the row index can
  // only stand in for the part before a '/'.
  bool unplaceable = false;
  for (size_t i = 0; i < lines.size(); i++) {
    const std::string &l = lines[i];
    const size_t slash = l.find('/');
    if (slash == std::string::npos) unplaceable = true;
    std::string piece = l;
    for (int r = 0; r < caps->mod_plan_count && slash != std::string::npos; r++) {
      const std::string head = std::string(caps->mod_plan[r].id) + "@" + caps->mod_plan[r].ver;
      if (l.compare(0, slash, head) == 0) {
        piece = std::to_string(r) + l.substr(slash);
        break;
      }
    }
    compact += (i ? ";" : "") + piece;
  }
  if (!unplaceable && compact.size() < size_t(kSetText)) {
    std::fprintf(stderr, "netplay: mod set published in compact form (%d bytes full, %u compact): %s\n",
                 int(full.size()), unsigned(compact.size()), compact.c_str());
    copy(caps->mod_set, sizeof caps->mod_set, compact.c_str());
    return;
  }
  std::fprintf(stderr,
               "netplay: mod set too long to publish (%d bytes, compact form also over %u); guests will be asked "
               "to match it at launch instead. Set:\n%s",
               int(full.size()), unsigned(kSetText - 1), effective);
}

// The row's detail lands in f, which expand_wanted_set later reads as a comma-separated list when
// no set text was published.
void CopyPlanRow(RNetLobbyModPackage *to, const RecompNetplayModRow &from) {
  std::memset(to, 0, sizeof *to);
  copy(to->id, sizeof to->id, from.id);
  copy(to->ver, sizeof to->ver, from.version);
  copy(to->n, sizeof to->n, from.name);
  copy(to->f, sizeof to->f, from.detail);
}

// Logs a mismatch once for each change of room set or reason, so repeated readiness checks do not
// flood the log. Only the latest pair is remembered.
void LogMismatch(const char *reason) {
  State &s = S();
  const RNetMatchCaps *caps = room_caps();
  // Has the size of the stored copy, so a long text is cut at the same place both times and still
  // compares equal.
  char memory[sizeof s.mismatch_memory];
  std::snprintf(memory, sizeof memory, "%s|%s", caps ? caps->mod_set : "", reason ? reason : "");
  if (std::strcmp(memory, s.mismatch_memory) == 0) return;
  copy(s.mismatch_memory, sizeof s.mismatch_memory, memory);
  const bool host = in_lan() ? s.lan.hosting : online_host();
  std::fprintf(stderr, "netplay: mod_set_mismatch (%s, %s): %s\n", host ? "host" : "guest", in_lan() ? "lan" : "online",
               reason && *reason ? reason : "(no reason)");
  std::fprintf(stderr, "netplay:   room mod_set field (%u bytes, %d plan rows): %s\n",
               unsigned(caps ? std::strlen(caps->mod_set) : 0), caps ? caps->mod_plan_count : 0,
               caps ? caps->mod_set : "");
  static char wanted[4096];
  const int r = expand_wanted_set(caps, wanted, sizeof wanted);
  std::fprintf(stderr, "netplay:   room set expands to:\n%s", r == 1 ? wanted : "(unreadable)\n");
  static char mine[4096];
  mine[0] = '\0';
  if (s.mods && s.mods->effective_set) s.mods->effective_set(s.config.user, mine, sizeof mine);
  std::fprintf(stderr, "netplay:   this peer's set:\n%s", mine[0] ? mine : "(none)\n");
}

// The extra byte is for the terminator. When the piece does not fit, nothing is appended and the
// caller decides what the failure means.
bool Emit(std::string &out, size_t capacity, const std::string &piece) {
  if (out.size() + piece.size() + 1 > capacity) return false;
  out += piece;
  return true;
}

}  // namespace

// A LAN room's plan text, "id@version/detail" entries separated by ';'.
void ParseLanPlan(const char *text, RNetMatchCaps *caps) {
  caps->mod_plan_count = 0;
  const char *p = text;
  while (*p && caps->mod_plan_count < kPlanRows) {
    const char *end = std::strchr(p, ';');
    const size_t n = end ? size_t(end - p) : std::strlen(p);
    const std::string entry(p, n);
    // Steps over the ';' only if there was one, so after the last entry p rests on the terminator
    // and the loop ends.
    p += n + (end ? 1 : 0);
    const size_t slash = entry.find('/');
    const size_t at = entry.find('@');
    if (at == std::string::npos || slash == std::string::npos || at > slash) continue;
    const std::string id = entry.substr(0, at), ver = entry.substr(at + 1, slash - at - 1);
    // Overlong ids and versions drop the entry instead of being cut, because a shortened one would
    // name a different package.
    if (id.empty() || id.size() >= 96 || ver.size() >= 32) continue;
    std::string detail = entry.substr(slash + 1);
    // Keeps the detail up to its first space; without a space, find gives npos and the whole text
    // stays.
    detail = detail.substr(0, detail.find(' '));
    if (detail.size() > 191) detail.resize(191);
    RNetLobbyModPackage &row = caps->mod_plan[caps->mod_plan_count++];
    std::memset(&row, 0, sizeof row);
    copy(row.id, sizeof row.id, id.c_str());
    copy(row.ver, sizeof row.ver, ver.c_str());
    // The room text carries no display name, so the id doubles as one.
    copy(row.n, sizeof row.n, id.c_str());
    copy(row.f, sizeof row.f, detail.c_str());
  }
}

// Rewrites the whole record. The order matters: preferences go in first, the host program's
// fill_caps hook may then replace them, and the relay and mod fields are set afterwards, so values
// the hook writes there do not survive.
void build_caps(const RecompLauncherCSettings *settings, RNetMatchCaps *out) {
  State &s = S();
  std::memset(out, 0, sizeof *out);
  out->valid = 1;
  out->rollback = s.rollback ? 1 : 0;
  out->session_variant = s.session_variant;
  out->input_delay = hold_delay(s.input_delay);
  out->input_prediction = norm_prediction(s.prediction);
  if (s.config.fill_caps) {
    s.config.fill_caps(s.config.user, settings, out);
    // The hook may have written any number, so both values go through the same limits again.
    out->input_delay = hold_delay(out->input_delay);
    out->input_prediction = norm_prediction(out->input_prediction);
  }
  out->force_turn = s.force_turn ? 1 : 0;
  out->force_input_relay = s.force_input_relay ? 1 : 0;
  out->relay_host = rnet_lobby_relay_host_pref() ? 1 : 0;
  out->relay_via_ice = rnet_lobby_relay_via_ice() ? 1 : 0;
  out->mod_plan_count = 0;
  out->mod_set[0] = out->mod_cosmetic_allow[0] = '\0';
  if (!s.mods) {
    std::fprintf(stderr, "netplay: publishing mod plan (none) - this build has no mod support\n");
    return;
  }
  copy(out->mod_cosmetic_allow, sizeof out->mod_cosmetic_allow, s.config.cosmetic_allowance);
  // The allowance is handed to the mod support before the plan rows and the effective set are
  // asked for.
  if (s.mods->set_cosmetic_allow) s.mods->set_cosmetic_allow(s.config.user, out->mod_cosmetic_allow);
  if (s.mods->plan_rows) {
    static RecompNetplayModRow rows[kPlanRows];
    std::memset(rows, 0, sizeof rows);
    // The hook's count is held to 0..16 so that the copy loop stays inside both tables.
    const int n = std::clamp(s.mods->plan_rows(s.config.user, rows, kPlanRows), 0, kPlanRows);
    for (int i = 0; i < n; i++) CopyPlanRow(&out->mod_plan[i], rows[i]);
    out->mod_plan_count = n;
    // Also printed at exactly 16 rows, since a full table cannot show whether more packages were
    // left out.
    if (n >= kPlanRows)
      std::fprintf(stderr,
                   "netplay: mod plan holds at most %d packages; any enabled beyond that are carried only by the "
                   "mod set\n",
                   kPlanRows);
  }
  // Must follow the plan rows: the compact form looks up its indices in out->mod_plan, and the
  // reader resolves them against the same rows.
  if (s.mods->effective_set) {
    static char effective[4096];
    effective[0] = '\0';
    s.mods->effective_set(s.config.user, effective, sizeof effective);
    effective[sizeof effective - 1] = '\0';
    PublishModSet(out, effective);
  }
  if (out->mod_plan_count == 0) {
    std::fprintf(stderr, "netplay: publishing mod plan (none) - vanilla match\n");
    return;
  }
  std::fprintf(stderr,
               "netplay: publishing mod plan (%d package(s)) - peers may join without these, but the match will not "
               "start until they have them\n",
               out->mod_plan_count);
  for (int i = 0; i < out->mod_plan_count; i++)
    std::fprintf(stderr, "netplay:   requires %s@%s [%s]\n", out->mod_plan[i].id, out->mod_plan[i].ver,
                 out->mod_plan[i].f);
}

// In a LAN room the result points to a static record that the next call overwrites, so copy what
// must outlast it. Online it is the lobby client's own pointer, which callers here test for null.
const RNetMatchCaps *room_caps() {
  State &s = S();
  if (!in_lan()) return rnet_lobby_match_caps();
  static RNetMatchCaps lan;
  std::memset(&lan, 0, sizeof lan);
  if (s.lan.joined) {
    // A guest through the room file reads it again first.
    RNetLanRoom fresh{};
    // A failed read keeps the room data from the last good one.
    if (lan_read_room_file(&fresh)) s.lan.room = fresh;
  }
  recomp_netplay_lan_room_caps(&s.lan.room, &lan);
  return &lan;
}

int expand_wanted_set(const RNetMatchCaps *caps, char *out, size_t capacity) {
  // Eight bytes are just enough for "(none)", its newline and the terminator, and keep capacity -
  // 3 below from wrapping round.
  if (!out || capacity < 8) return -1;
  out[0] = '\0';
  if (!caps || !caps->valid) return 0;
  const char *set = caps->mod_set;
  if (std::strcmp(set, "(plan-too-large)") == 0) return -1;
  if (set[0] && set[0] != '~') {
    std::string text(set, std::min<size_t>(std::strlen(set), capacity - 3));
    std::replace(text.begin(), text.end(), ';', '\n');
    if (text.empty() || text.back() != '\n') text += '\n';
    copy(out, capacity, text.c_str());
    return 1;
  }
  std::string text;
  if (set[0] == '~') {
    const char *p = set + 1;
    while (*p) {
      const char *end = std::strchr(p, ';');
      const size_t n = end ? size_t(end - p) : std::strlen(p);
      const std::string entry(p, n);
      p += n + (end ? 1 : 0);
      if (entry.empty()) continue;
      size_t digits = 0;
      while (digits < entry.size() && entry[digits] >= '0' && entry[digits] <= '9') digits++;
      std::string piece;
      if (digits > 0 && digits <= 4 && digits < entry.size() && entry[digits] == '/') {
        const int index = std::stoi(entry.substr(0, digits));
        // An index past the published rows makes the whole set unreadable; skipping the entry
        // would compare against a shorter set.
        if (index < 0 || index >= caps->mod_plan_count || index >= kPlanRows) return -1;
        piece = std::string(caps->mod_plan[index].id) + "@" + caps->mod_plan[index].ver + entry.substr(digits) + "\n";
      } else if (digits > 0 && digits < entry.size() && entry[digits] == '/') {
        return -1;  // an index far outside any plan
      } else {
        piece = entry + "\n";
      }
      if (!Emit(text, capacity, piece)) return -1;
    }
  } else if (caps->mod_plan_count > 0) {
    const int rows = std::min(caps->mod_plan_count, kPlanRows);
    for (int r = 0; r < rows; r++) {
      const RNetLobbyModPackage &row = caps->mod_plan[r];
      // A row with f "a,b" gives two lines, each with the row's id and version in front; a row
      // with empty f gives none.
      const char *p = row.f;
      while (*p) {
        const char *end = std::strchr(p, ',');
        const size_t n = end ? size_t(end - p) : std::strlen(p);
        if (n > 0) {
          const std::string piece = std::string(row.id) + "@" + row.ver + "/" + std::string(p, n) + "\n";
          if (!Emit(text, capacity, piece)) {
            out[0] = '\0';
            return 0;
          }
        }
        p += n + (end ? 1 : 0);
      }
    }
  }
  // Spells out an empty set so that it compares equal to the "(none)" line used for a match
  // without mods.
  if (text.empty()) text = "(none)\n";
  copy(out, capacity, text.c_str());
  return 1;
}

bool room_mods_ready() {
  State &s = S();
  const RNetMatchCaps *caps = room_caps();
  // Without valid capabilities there is nothing to disagree with, so the check passes; fill_launch
  // tests for them itself on the online path.
  if (!caps || !caps->valid) return true;
  static char wanted[4096];
  const int r = expand_wanted_set(caps, wanted, sizeof wanted);
  if (r < 0) {
    LogMismatch("the room's mod set could not be read");
    set_error("mod_set_mismatch");
    return false;
  }
  if (r == 0) return true;
  // A build without mod support can join only a room whose set expands to "(none)".
  if (!s.mods) return std::strcmp(wanted, "(none)\n") == 0;
  if (s.mods->check_set) {
    char reason[160] = {};
    // check_set answers 0 for a match; any other value is a mismatch, with its reason in the text
    // buffer.
    if (s.mods->check_set(s.config.user, wanted, reason, sizeof reason) == 0) return true;
    LogMismatch(reason);
    set_error("mod_set_mismatch");
    return false;
  }
  if (caps->mod_plan_count == 0 && !caps->mod_set[0]) return true;
  set_error("mods_unsupported");
  return false;
}

// Logs once per session but sets the error code every time, then clears the lobby's pending
// launch. refused_any is needed because session 0 would otherwise look already refused while
// refused_session still holds zero.
void refuse_launch(uint32_t session_id, const char *code, const char *message) {
  State &s = S();
  if (!s.refused_any || s.refused_session != session_id) {
    std::fprintf(stderr, "netplay: refusing to launch session %u - %s\n", session_id, message);
    s.refused_any = true;
    s.refused_session = session_id;
  }
  set_error(code);
  rnet_lobby_clear_launch_pending();
}

// Returns 1 with a complete record or 0 with *out untouched, because the online record is built in
// a local and copied at the end. A 0 can simply mean that no launch is pending.
int fill_launch(RecompLauncherCNetplayLaunch *out) {
  State &s = S();
  const int hosting_online = rnet_lobby_is_host();
  if (!out) return 0;
  if (s.lan.launch_armed) {
    // The local set is synced before the comparison, here and on the online path, so the check
    // runs after the latest changes are taken in.
    mod_set_sync();
    if (!room_mods_ready()) return 0;
    if (!variant_supported(s.lan.launch.session_variant)) {
      set_error("unsupported_session_variant");
      return 0;
    }
    *out = s.lan.launch;
    out->server_input_relay = 0;
    out->slot_count = out->seat_count = 2;
    return 1;
  }
  RNetLobbyJoinInfo join{};
  if (!rnet_lobby_try_fill_launch(&join)) return 0;
  const RNetMatchCaps *caps = room_caps();
  if (!caps || !caps->valid) return 0;
  const uint32_t session = uint32_t(join.session_id);
  if (!variant_supported(caps->session_variant)) {
    refuse_launch(session, "unsupported_session_variant", "the host selected a connection type this build cannot run");
    return 0;
  }
  // Tested before the general mod check so that the player gets the specific "mods_unsupported"
  // code.
  if (!s.mods && (caps->mod_plan_count > 0 || caps->mod_set[0])) {
    refuse_launch(session, "mods_unsupported", "the host requires mods and this build has no mod support");
    return 0;
  }
  mod_set_sync();
  if (!room_mods_ready()) {
    refuse_launch(session, "mod_set_mismatch", "the host's mod configuration could not be matched");
    return 0;
  }
  RecompLauncherCNetplayLaunch l{};
  l.valid = 1;
  l.local_slot = join.local_slot;
  l.session_id = session;
  copy(l.bind_endpoint, sizeof l.bind_endpoint, join.local_bind);
  copy(l.peer_endpoint, sizeof l.peer_endpoint, join.peer_endpoint);
  l.input_player = s.config.input_player;
  l.input_delay = hold_delay(caps->input_delay);
  l.input_prediction = norm_prediction(caps->input_prediction);
  l.force_turn = caps->force_turn ? 1 : 0;
  l.rollback = caps->rollback ? 1 : 0;
  l.session_variant = caps->session_variant;
  l.server_input_relay = join.server_input_relay ? 1 : 0;
  l.host_relay = join.host_transport ? 1 : 0;
  l.host_relay_over_ice = join.ice_launch ? 1 : 0;
  const int limit = room_limit();
  // Falls back on the last known room size when the start gives fewer than 2 slots, then applies
  // this build's limit and 8. With max_slots 0, last_room_slots 4 and a limit of 2, the result is
  // 2.
  int slots = join.max_slots >= 2 ? join.max_slots : std::max(2, s.last_room_slots);
  slots = std::min({slots, limit, 8});
  l.slot_count = slots;
  l.seat_count = join.player_count > 0 ? std::min(join.player_count, 8) : slots;
  l.spectator = join.local_spectator ? 1 : 0;
  l.host_spectates = join.host_spectates ? 1 : 0;
  if (l.host_spectates) {
    if (s.config.seats_are_session_slots) {
      refuse_launch(session, "host_spectates_unsupported",
                    "the host is in the gallery and this engine maps session slots to seats");
      return 0;
    }
    if (hosting_online) {
      // A host in the gallery still runs the session from slot 0, so it is not launched as a
      // spectator. Clearing the flag skips the wire slot check below and lets the seat plan treat
      // it as host.
      l.local_slot = 0;
      l.spectator = 0;
    }
    // The host's slot comes on top of the players' slots, so a room of 8 needs 9.
    l.slot_count += 1;
  }
  int local_seat = -1;
  if (l.spectator) {
    const int wire = rnet_lobby_local_wire_slot();
    // The wire slot comes from the room: it must lie past the seats and
    // inside the relay's slot byte.
    if (wire <= 0 || wire > 255) {
      std::fprintf(stderr,
                   "netplay: refusing to launch as a spectator - the host published no spectator relay slot (lobby "
                   "seat %d)\n",
                   join.local_slot);
      return 0;
    }
    l.spectator_wire_slot = wire;
    local_seat = -1;
  }
  int seats[8], count = 0, host_seat = -1;
  const char *host_id = rnet_lobby_host_player_id();
  const char *me = rnet_lobby_player_id();
  for (int i = 0; i < rnet_lobby_member_count(); i++) {
    RNetLobbyMember m{};
    // Members in the gallery hold no player seat. A spectating host is skipped too, which leaves
    // host_seat at -1 and the plan's slot 0 without a seat.
    if (!rnet_lobby_member_get(i, &m) || m.spectator || m.slot < 0 || m.slot > 7) continue;
    if (count < 8) seats[count++] = m.slot;
    if (host_id && host_id[0] && std::strcmp(m.player_id, host_id) == 0) host_seat = m.slot;
    if (!l.spectator && me && me[0] && std::strcmp(m.player_id, me) == 0) local_seat = m.slot;
  }
  const bool plan_as_host = hosting_online && l.local_slot >= 0 && !l.spectator;
  RecompNetplaySeatPlan plan{};
  recomp_netplay_plan_seats(seats, count, host_seat, local_seat, plan_as_host ? 1 : 0,
                            s.config.seats_are_session_slots, &plan);
  if (!l.spectator) {
    // Happens when a guest's own seat was not found among the members, or, where seats are slots,
    // when any playing peer's was not.
    if (plan.local_slot < 0) {
      refuse_launch(session, "not_in_seat_table", "this peer is not in the start's seat table");
      return 0;
    }
    l.local_slot = plan.local_slot;
  }
  // Where seats are slots, a larger count from the start is kept: 4 players announced against a
  // plan of 2 stays 4. Otherwise the plan's count wins.
  if (!(s.config.seats_are_session_slots && l.seat_count > plan.seat_count)) l.seat_count = plan.seat_count;
  // Every seat needs a session slot, so the slot count is raised to the seat count if it is lower.
  if (l.slot_count < l.seat_count) l.slot_count = l.seat_count;
  l.playing_mask = plan.playing_mask;
  std::memcpy(l.seat_map, plan.seat_map, sizeof l.seat_map);
  l.seat_map_valid = 1;
  // A slot the session cannot hold never reaches the host program.
  if (l.slot_count > 9 || (!l.spectator && l.local_slot >= l.slot_count)) {
    refuse_launch(session, "not_in_seat_table", "this peer is not in the start's seat table");
    return 0;
  }
  // The hook gets the finished record as its last step, after the checks, and may still adjust it
  // before it is copied out.
  if (s.config.launch_filled) s.config.launch_filled(s.config.user, caps, &l);
  *out = l;
  return 1;
}

}  // namespace nphost

extern "C" {

// Maps seats to slots in one of two ways. Where seats are slots, seats 0 and 3 keep their numbers,
// giving mask 9 and count 4. Otherwise the host takes slot 0 and the rest follow in seat order:
// seats 3, 1, 5 with host 3 give the map 3, 1, 5 and mask 7, and the guest in seat 5 gets slot 2.
void recomp_netplay_plan_seats(const int *seats, int count, int host_seat, int local_seat, int is_host,
                               int seats_are_slots, RecompNetplaySeatPlan *plan) {
  if (!plan) return;
  plan->local_slot = -1;
  plan->seat_count = 0;
  plan->playing_mask = 0;
  for (int &e : plan->seat_map) e = -1;
  int kept[8], n = 0;
  for (int i = 0; seats && i < count && n < 8; i++) {
    const int seat = seats[i];
    // Seats outside 0..7 and repeats are dropped, so no player takes two slots.
    if (seat < 0 || seat > 7 || std::find(kept, kept + n, seat) != kept + n) continue;
    kept[n++] = seat;
  }
  // Sorting makes the map independent of the member list's order, so peers with the same seats and
  // host agree on it.
  std::sort(kept, kept + n);
  if (seats_are_slots) {
    plan->local_slot = local_seat;
    for (int i = 0; i < n; i++) {
      plan->seat_map[kept[i]] = kept[i];
      plan->playing_mask |= 1 << kept[i];
      plan->seat_count = std::max(plan->seat_count, kept[i] + 1);
    }
    if (plan->seat_count < 2) plan->seat_count = 2;
    return;
  }
  // With no host seat, slot 0 stays -1 and out of playing_mask: seats 0 and 1 give the map -1, 0,
  // 1, mask 6 and count 3.
  plan->seat_map[0] = host_seat >= 0 && host_seat <= 7 ? host_seat : -1;
  int slots = 1;
  for (int i = 0; i < n && slots < 9; i++)
    if (kept[i] != plan->seat_map[0]) plan->seat_map[slots++] = kept[i];
  plan->seat_count = slots;
  if (is_host) {
    plan->local_slot = 0;
  } else if (local_seat >= 0) {
    for (int i = 0; i < slots; i++)
      if (plan->seat_map[i] == local_seat) plan->local_slot = i;
  }
  for (int i = 0; i < slots; i++)
    if (plan->seat_map[i] >= 0) plan->playing_mask |= 1 << i;
  // A session has at least two seats even if only one was found; the missing one stays -1 in the
  // map and unset in the mask.
  if (plan->seat_count < 2) plan->seat_count = 2;
}

void recomp_netplay_lan_room_caps(const RNetLanRoom *r, RNetMatchCaps *lan) {
  if (!lan) return;
  std::memset(lan, 0, sizeof *lan);
  // A null room leaves a cleared record with valid at 0, which readers take as no capabilities.
  if (!r) return;
  lan->valid = 1;
  lan->input_delay = nphost::hold_delay(r->input_delay);
  lan->rollback = r->rollback ? 1 : 0;
  lan->input_prediction = nphost::norm_prediction(r->input_prediction);
  lan->session_variant = r->session_variant;
  // The room's one plan text serves twice: as the set, since its entries already have the plain
  // "id@version/file" form, and as the source of the plan rows.
  nphost::copy(lan->mod_set, sizeof lan->mod_set, r->mod_plan);
  nphost::ParseLanPlan(r->mod_plan, lan);
}

int recomp_netplay_expand_wanted_set(const RNetMatchCaps *caps, char *out, size_t capacity) {
  return nphost::expand_wanted_set(caps, out, capacity);
}

}  // extern "C"
