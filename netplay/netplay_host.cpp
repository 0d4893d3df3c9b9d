// The netplay host adapter: initialisation, the per-frame pump, rematch,
// soft return, leaving, and the two-instance self-test.
#include "netplay/netplay_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/lobby/account.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_room_chat.h"
#include "net/lobby/lobby_rooms.h"
#include "net/lobby/mod_transfer.h"
#include "net/transport/os_layer.h"
#include "netplay/netplay_host_internal.h"

namespace nphost {
namespace {

// S() hands out this one object. Init and the test reset assign a fresh State into it rather than
// replacing the pointer, so a reference taken earlier stays valid but sees its contents cleared.
State *s_state = new State();  // never freed: callers may run during exit

uint64_t OsNow() { return rnet_os_monotonic_ms(); }
void OsSleep(int ms) { rnet_os_sleep_micros(uint32_t(ms) * 1000u); }
uint64_t (*s_now)() = OsNow;
void (*s_sleep)(int) = OsSleep;

}  // namespace

State &S() { return *s_state; }

// Copies text into a buffer of `capacity` bytes, terminator included, so at most capacity - 1
// bytes of text survive. The move tolerates text that overlaps `out`.
void copy(char *out, size_t capacity, const char *text) {
  if (!out || !capacity) return;
  size_t n = text ? strnlen(text, capacity - 1) : 0;
  // A cut text ends before the UTF-8 sequence it would split.
  if (n == capacity - 1 && text[n]) {
    // Walks back from the first dropped byte to the start of its sequence. With capacity 4 and the
    // bytes 61 62 C3 A9, n is 3 and text[3] is a continuation byte, so k stops at 2 on C3 and the
    // result is "ab". If the first dropped byte starts a sequence itself, k stays at n and nothing
    // more is lost.
    size_t k = n;
    while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) k--;
    // A distance of four or more is no valid UTF-8 sequence, so such bytes are simply cut at the
    // capacity.
    if (n - k < 4) n = k;
  }
  if (n) std::memmove(out, text, n);
  out[n] = '\0';
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
int hold_delay(int v) { return clamp(v, 2, 20); }
// Zero and below become 0, 1 is raised to 2, 2 to 15 pass unchanged and anything from 16 up
// becomes 16. The result is therefore never 1.
int norm_prediction(int v) { return v <= 0 ? 0 : v == 1 ? 2 : v >= 16 ? 16 : v; }

const char *game_name() {
  const char *n = S().config.game_name;
  return n && n[0] ? n : "Game";
}
const char *game_version() {
  const char *v = S().config.game_version;
  return v && v[0] ? v : "0.0.0";
}

// The room's slot limit wins over the player limit, and 2 stands in when neither is positive. The
// result is held to 2..8: a slot limit of 0 with a player limit of 12 gives 8, and a slot limit of
// 1 gives 2.
int room_limit() {
  const RecompNetplayHostConfig &c = S().config;
  int n = c.room_slot_limit > 0 ? c.room_slot_limit : c.player_limit > 0 ? c.player_limit : 2;
  return n < 3 ? 2 : n > 8 ? 8 : n;
}

// Without a variant table only id 0 is accepted, the same rule init applies to the default
// variant.
bool variant_supported(int id) {
  const RecompNetplayHostConfig &c = S().config;
  if (!c.session_variants || c.session_variant_count <= 0) return id == 0;
  for (int i = 0; i < c.session_variant_count; i++)
    if (c.session_variants[i].id == id) return true;
  return false;
}

void set_error(const char *code) {
  State &s = S();
  copy(s.runtime_error, sizeof s.runtime_error, code);
}

bool in_lan() {
  const LanState &l = S().lan;
  return l.hosting || l.joined || l.joined_direct;
}
// LAN and direct rooms take precedence: while in_lan() holds, this and the two tests below are
// false whatever the lobby client says.
bool online_room() { return !in_lan() && rnet_lobby_in_lobby(); }
bool online_host() { return online_room() && rnet_lobby_is_host(); }
bool seated_guest() { return online_room() && !rnet_lobby_is_host() && !rnet_lobby_local_is_spectator(); }

// A name starting with a slash or backslash, or with a colon as its second character, is returned
// as it stands. Other names go through the config's resolver once; a success is cached in the
// state, and after a failure the plain name is returned from then on.
const char *lan_room_file_path() {
  State &s = S();
  char *resolved = s.lan_file;
  const char *name = s.config.lan_room_file && s.config.lan_room_file[0] ? s.config.lan_room_file
                                                                           : "netplay_lan_lobby.txt";
  if (name[0] == '/' || name[0] == '\\' || (name[0] && name[1] == ':')) return name;
  if (resolved[0]) return resolved;
  if (!s.lan_file_tried) {
    s.lan_file_tried = true;
    if (s.config.resolve_path && s.config.resolve_path(s.config.user, name, resolved, sizeof s.lan_file)) {
      resolved[sizeof s.lan_file - 1] = '\0';
      return resolved;
    }
    // A failed resolver may have left text behind, which the next call would take for a cached
    // path.
    resolved[0] = '\0';
  }
  return name;
}

// Fills `rows` with the installed packages, one row per id, and returns how many were written. The
// work buffer is static, so calls must not overlap.
int mod_offer_rows(RNetLobbyModPackage *rows, int max_rows) {
  State &s = S();
  if (!rows || max_rows <= 0 || !s.mods || !s.mods->installed_rows) return 0;
  static RecompNetplayModRow installed[16];
  std::memset(installed, 0, sizeof installed);
  // The callback's count is not relied on: a negative one becomes 0, and one above 16 is cut to
  // the size of the buffer.
  const int n = std::clamp(s.mods->installed_rows(s.config.user, installed, 16), 0, 16);
  int count = 0;
  for (int i = 0; i < n && count < max_rows; i++) {
    // Duplicates are judged by id alone, so when two versions of a package are installed the first
    // one listed is offered. Rows without an id are dropped.
    bool seen = false;
    for (int j = 0; j < count && !seen; j++) seen = std::strcmp(rows[j].id, installed[i].id) == 0;
    if (seen || !installed[i].id[0]) continue;
    RNetLobbyModPackage &row = rows[count++];
    std::memset(&row, 0, sizeof row);
    copy(row.id, sizeof row.id, installed[i].id);
    copy(row.ver, sizeof row.ver, installed[i].version);
    if (s.mods->missing_files) s.mods->missing_files(s.config.user, row.id, row.nf, sizeof row.nf);
    row.nf[sizeof row.nf - 1] = '\0';
  }
  return count;
}

// Asked for by the player (download one or all): the packages a host may
// send us. Installing is this agreement, so a host cannot push a package
// that nobody here asked for.
void note_asked(const char *id, const char *version) {
  State &s = S();
  char key[sizeof s.asked[0]];
  std::snprintf(key, sizeof key, "%.95s@%.31s", id ? id : "", version ? version : "");
  for (int i = 0; i < s.asked_count; i++)
    if (std::strcmp(s.asked[i], key) == 0) return;
  if (s.asked_count == kAskedSlots) {  // the oldest agreement goes
    // Entries are kept in the order they were asked for, so dropping index 0 and moving the rest
    // down frees the last slot.
    std::memmove(s.asked[0], s.asked[1], sizeof s.asked[0] * (kAskedSlots - 1));
    s.asked_count--;
  }
  copy(s.asked[s.asked_count++], sizeof s.asked[0], key);
}

bool was_asked(const char *id, const char *version) {
  const State &s = S();
  char key[sizeof s.asked[0]];
  std::snprintf(key, sizeof key, "%.95s@%.31s", id ? id : "", version ? version : "");
  for (int i = 0; i < s.asked_count; i++)
    if (std::strcmp(s.asked[i], key) == 0) return true;
  return false;
}

int request_package(const char *id, const char *version) {
  if (!id || !id[0]) return -1;
  // The agreement is recorded before the request goes out, so ConsentHook already finds it when
  // the package arrives.
  note_asked(id, version);
  return rnet_lobby_mod_request(id, version ? version : "");
}

// One step of the download-all queue: the next package while no transfer is
// in flight; a busy answer keeps the entry for the next step.
void download_step() {
  State &s = S();
  // An empty queue also lands here, since both counters are then 0.
  if (s.download_next >= s.download_count) {
    s.download_count = s.download_next = 0;
    return;
  }
  if (rnet_lobby_mod_in_flight()[0]) return;
  const DownloadEntry &e = s.downloads[s.download_next];
  const int rc = request_package(e.id, e.version);
  // -2 is the busy answer: download_next has not moved, so the same entry is tried on the next
  // pump.
  if (rc == -2) return;
  // Any other failure drops the whole rest of the queue, not just this entry.
  if (rc != 0) {
    std::fprintf(stderr, "netplay: download-all stopped at %s\n", e.id);
    s.download_count = s.download_next = 0;
    return;
  }
  // Counts requests accepted, not downloads finished; the in-flight test above is what holds back
  // the next one. The first of three entries logs as 1/3.
  s.download_next++;
  std::fprintf(stderr, "netplay: download-all %d/%d: %s\n", s.download_next, s.download_count, e.id);
  if (s.download_next >= s.download_count) s.download_count = s.download_next = 0;
}

int resend_ready() {
  if (in_lan()) return 0;
  return rnet_lobby_set_ready(rnet_lobby_local_ready());
}

// Sends the host's current settings to whichever kind of room it hosts. For anyone who hosts
// nothing it does nothing and returns 0.
int push_match_caps() {
  State &s = S();
  if (s.lan.hosting) return lan_republish();
  if (!online_host()) return 0;
  RNetMatchCaps caps;
  build_caps(nullptr, &caps);
  return rnet_lobby_set_match_caps(&caps);
}

// Brings a guest's mods in line with the host's set. It runs on every pump, so each path must be
// cheap or remember its outcome: a matching set ends at check_set, and a refused one is held in
// failed_set.
void mod_set_sync() {
  State &s = S();
  const bool guest_lan = s.lan.joined || s.lan.joined_direct;
  const bool guest_online = online_room() && !rnet_lobby_is_host();
  if (!guest_lan && !guest_online) {
    // Forgetting the refusal outside a guest's seat means that joining again with the same set
    // asks the player again.
    s.failed_set[0] = '\0';
    // The cosmetic allowance belongs to the host's room, so it is withdrawn once the player is in
    // no online room. An online host's is left as it is.
    if (!online_room() && s.mods && s.mods->set_cosmetic_allow) s.mods->set_cosmetic_allow(s.config.user, nullptr);
    return;
  }
  const RNetMatchCaps *caps = room_caps();
  if (!caps || !caps->valid || !s.mods) return;
  if (s.mods->set_cosmetic_allow) s.mods->set_cosmetic_allow(s.config.user, caps->mod_cosmetic_allow);
  static char wanted[4096];
  if (expand_wanted_set(caps, wanted, sizeof wanted) != 1 || !wanted[0]) return;
  char reason[160] = {};
  if (s.mods->check_set && s.mods->check_set(s.config.user, wanted, reason, sizeof reason) == 0) {
    s.failed_set[0] = '\0';
    return;
  }
  // Without this test a player who refused would be asked again on every pump. A different set
  // from the host no longer matches failed_set and is offered afresh.
  if (std::strcmp(wanted, s.failed_set) == 0 || !s.mods->adopt_set) return;
  // The mod runtime asks the player before the host's set replaces theirs;
  // a refusal is a failure like any other and is not asked again for this set.
  reason[0] = '\0';
  if (s.mods->adopt_set(s.config.user, wanted, reason, sizeof reason) != 0) {
    copy(s.failed_set, sizeof s.failed_set, wanted);
    std::fprintf(stderr, "netplay: cannot match the host's mod set: %s\n", reason[0] ? reason : "(no reason given)");
    return;
  }
  s.failed_set[0] = '\0';
  std::fprintf(stderr, "netplay: matched the host's mod configuration:\n%s", wanted);
  // Only a set adopted just now makes an online guest ready; one that matched already returned
  // earlier and leaves the ready state alone.
  if (guest_online) rnet_lobby_set_ready(1);
}

namespace {

void PumpModPublish() {
  State &s = S();
  const bool hosting = s.lan.hosting || online_host();
  if (!s.mods || !s.mods->effective_set || !hosting) {
    // Clearing the remembered set makes the first pump after hosting starts see a change and
    // publish, even if the mods are the same as in the last room.
    s.published_set[0] = '\0';
    return;
  }
  static char set[4096];
  set[0] = '\0';
  s.mods->effective_set(s.config.user, set, sizeof set);
  set[sizeof set - 1] = '\0';
  const size_t n = std::strlen(set);
  // An empty set is not published, and an unchanged one is skipped, so the room is updated only
  // when the text differs.
  if (n < 1 || n > 4095 || std::strcmp(set, s.published_set) == 0) return;
  copy(s.published_set, sizeof s.published_set, set);
  std::fprintf(stderr, "netplay: mod configuration changed - republishing to the lobby\n");
  push_match_caps();
}

void PumpDesyncReport() {
  State &s = S();
  if (!rnet_lobby_connected()) {
    // Losing the lobby connection rearms the report, so the next connection may send one again.
    s.desync_reported = false;
    return;
  }
  if (s.desync_reported || !s.config.last_fork) return;
  uint32_t tick = 0, mine = 0, theirs = 0;
  const char *label = nullptr;
  if (!s.config.last_fork(s.config.user, &tick, &label, &mine, &theirs)) return;
  char exempt[512] = {};
  if (s.mods && s.mods->exempted_packages) {
    s.mods->exempted_packages(s.config.user, exempt, sizeof exempt);
    exempt[sizeof exempt - 1] = '\0';
    // Turns the list into a single line: "a\nb\n" becomes "a;b;" here, and the step below drops
    // the last separator to leave "a;b".
    for (char *p = exempt; *p; ++p)
      if (*p == '\n' || *p == '\r') *p = ';';
    const size_t n = std::strlen(exempt);
    if (n && exempt[n - 1] == ';') exempt[n - 1] = '\0';
  }
  RNetLobbyDesyncReport report{};
  report.tick = tick;
  report.partition = label && label[0] ? label : "?";
  report.mine = mine;
  report.theirs = theirs;
  report.is_host = (s.lan.hosting || rnet_lobby_is_host()) ? 1 : 0;
  report.mod_exempt = exempt;
  // One report per connection, whether or not it could be sent.
  s.desync_reported = true;
  if (rnet_lobby_report_desync(&report) == 0)
    std::fprintf(stderr,
                 "netplay: reported a state fork at tick %u (%s), local %08x vs peer %08x -- this records that the "
                 "two peers DIFFERED, not who was wrong\n",
                 tick, report.partition, mine, theirs);
}

// Tells the room again when a seated guest's mod files change. The list is rebuilt only on every
// 60th pump, because it asks the mod runtime about each installed package.
void PumpOfferReannounce() {
  State &s = S();
  if (!s.mods || !s.mods->missing_files || !seated_guest() || s.pump_count % 60 != 0) return;
  RNetLobbyModPackage rows[16];
  const int n = mod_offer_rows(rows, 16);
  std::string text;
  for (int i = 0; i < n; i++) {
    const std::string piece = std::string(rows[i].id) + ":" + rows[i].nf + ";";
    // Stops at a whole entry, so the text never ends in half an id or file list.
    if (text.size() + piece.size() > 4639) break;
    text += piece;
  }
  // offer_known separates "nothing announced yet" from "announced with no mods". Without it a
  // guest with no mods would compare equal to the empty text and never announce.
  if (s.offer_known && text == s.offer_text) return;
  if (s.offer_known) std::fprintf(stderr, "netplay: mod files changed; re-announcing the offer\n");
  resend_ready();
  copy(s.offer_text, sizeof s.offer_text, text.c_str());
  s.offer_known = true;
}

int Supplier(RNetLobbyModPackage *rows, int max_rows, void *) { return mod_offer_rows(rows, max_rows); }

// The accounts follow the lobby URL: initialised again whenever it changes;
// the secret file's place is settled once, before the first initialisation.
void PumpAccountSync() {
  State &s = S();
  const char *url = s.lobby_url[0] ? s.lobby_url : rnet_lobby_default_url();
  // Compares only as many characters as account_url can hold. A longer URL is stored cut, and a
  // full comparison would find a difference and initialise the accounts again on every pump.
  if (!url || !url[0] || std::strncmp(url, s.account_url, sizeof s.account_url - 1) == 0) return;
  if (!s.account_path_set) {
    s.account_path_set = true;
    char path[512] = {};
    if (s.config.resolve_path && s.config.resolve_path(s.config.user, "netplay_secret", path, sizeof path) && path[0]) {
      path[sizeof path - 1] = '\0';
      rnet_account_set_secret_path(path);
    }
  }
  copy(s.account_url, sizeof s.account_url, url);
  rnet_account_init(s.account_url);
}

// A signed-in account names the player in the lobby by its handle, and its
// session token goes with the next hello to the server that issued it; an
// account that no longer names them (another server, a sign-out) gives the
// player's own name back.
void PumpAccounts() {
  State &s = S();
  rnet_account_pump();
  const char *session = rnet_account_session_for(s.account_url);
  rnet_lobby_set_session_token(session, s.account_url);
  const char *handle = session[0] ? rnet_account_handle() : "";
  if (handle[0]) {
    // Records that the lobby name came from the account, so the branch below restores the player's
    // own name once after a sign-out instead of on every pump.
    s.handle_named = true;
    const char *shown = rnet_lobby_display_name();
    // The name is set only when it differs from the one shown, since this runs on every pump.
    if (std::strcmp(handle, shown ? shown : "") != 0) rnet_lobby_set_display_name(handle);
  } else if (s.handle_named) {
    s.handle_named = false;
    rnet_lobby_set_display_name(own_name());
  }
}

}  // namespace

// The URL step comes first because the session lookup uses account_url, which that step brings up
// to date.
void sync_accounts() {
  PumpAccountSync();
  PumpAccounts();
}

// The name held in the state wins, then the stored one, then "Player". A stored name is returned
// through name_out, which the next call may overwrite, so callers should not hold on to the
// pointer.
const char *own_name() {
  State &s = S();
  if (s.own_name[0]) return s.own_name;
  char stored[64] = {};
  if (s.config.load_name && s.config.load_name(s.config.user, stored, sizeof stored) && stored[0]) {
    copy(s.name_out, sizeof s.name_out, stored);
    return s.name_out;
  }
  return "Player";
}

// Does nothing before init. Otherwise the order matters: accounts go first so the session token is
// set before the lobby client runs, and the steps after rnet_lobby_pump work on the room state it
// has just updated.
int pump() {
  State &s = S();
  if (!s.inited) return 0;
  s.pump_count++;
  sync_accounts();
  rnet_lobby_pump();
  download_step();
  PumpModPublish();
  mod_set_sync();
  PumpDesyncReport();
  lan_pump_intake();
  lan_pump_listener();
  lan_pump_announce();
  lan_pump_direct_host();
  lan_pump_direct_guest();
  lan_follow();
  // Checked on every pump, so with this option on, a guest who withdraws readiness is made ready
  // again on the next one.
  if (s.config.auto_ready_as_guest && online_room() && !rnet_lobby_is_host() && !rnet_lobby_local_ready())
    rnet_lobby_set_ready(1);
  if (!online_room()) {
    // Leaving the room forgets the offer, so the next room gets a full announcement even if no
    // file changed.
    s.offer_known = false;
    s.offer_text[0] = '\0';
    return 0;
  }
  PumpOfferReannounce();
  return 0;
}

uint64_t now_ms() { return s_now(); }
void sleep_ms(int ms) { s_sleep(ms); }
// Replaces the time source and the sleep for the whole adapter; a null for either one restores the
// system's own.
void set_clock(uint64_t (*now)(), void (*sleep)(int)) {
  s_now = now ? now : OsNow;
  s_sleep = sleep ? sleep : OsSleep;
}

}  // namespace nphost

using namespace nphost;

extern "C" {

namespace {

// The lobby client's mod transfer hooks: the mod operations with the lobby's
// buffer sizes (a 65-byte digest, 192-byte reasons, 96- and 32-byte id and
// version).
int ExportHook(const char *id, const char *ver, void **blob, uint32_t *length, char *sha256, char *reason, void *) {
  const RecompNetplayModOps *m = nphost::S().mods;
  if (!m || !m->export_package) return 0;
  return m->export_package(id, ver, blob, length, sha256, 65, reason, 192) ? 1 : 0;
}

void FreeHook(void *blob) {
  const RecompNetplayModOps *m = nphost::S().mods;
  if (m && m->free_blob) m->free_blob(blob);
}

int InstallHook(const void *data, uint32_t length, const char *sha256, char *id, char *ver, char *reason, void *) {
  const RecompNetplayModOps *m = nphost::S().mods;
  if (!m || !m->install_blob) return 0;
  return m->install_blob(data, length, sha256, id, 96, ver, 32, reason, 192) ? 1 : 0;
}

// The lobby asks this before a package is installed: 1 lets it through, 0 refuses it. Only
// packages noted by request_package pass, matched on both id and version.
int ConsentHook(const char *id, const char *ver, uint64_t, void *) {
  if (nphost::was_asked(id, ver)) return 1;
  std::fprintf(stderr, "netplay: the host sent %s@%s, which this player did not ask for - not installing it\n", id,
               ver);
  return 0;
}

}  // namespace

// Returns -1 for a missing game name or a default variant that the table lacks. Both are checked
// before anything is changed, so a refused call leaves a running adapter as it was.
int recomp_netplay_host_init(const RecompNetplayHostConfig *config) {
  if (!config || !config->game_name || !config->game_name[0]) return -1;
  State &s = S();
  // Copied before the state is reset, because `config` may point at the copy inside that state.
  // The copy is shallow: strings and tables it points to must outlive the adapter.
  const RecompNetplayHostConfig keep = *config;
  const bool no_variants = !keep.session_variants || keep.session_variant_count <= 0;
  bool variant_ok = no_variants ? keep.default_session_variant == 0 : false;
  for (int i = 0; !no_variants && i < keep.session_variant_count; i++)
    variant_ok = variant_ok || keep.session_variants[i].id == keep.default_session_variant;
  if (!variant_ok) return -1;
  // Must run before the assignment below, which wipes the LAN state it has to close.
  lan_shutdown();
  s = State();
  s.config = keep;
  s.session_variant = keep.default_session_variant;
  s.mods = keep.mod_ops;
  s.rollback = 1;
  s.prediction = 0;
  rnet_lobby_set_relay_host_pref(1);
  rnet_lobby_set_relay_via_ice(1);
  const int players = room_limit();
  RNetLobbyConfig lc{};
  lc.game_name = keep.game_name;
  lc.game_version = keep.game_version;
  lc.platform_name = keep.platform;
  lc.seat_limit = players;
  lc.automatch_seats = 2;
  lc.env_prefix = keep.env_prefix;
  rnet_lobby_configure(&lc);
  rnet_lobby_set_caps_codec(keep.caps_codec);
  if (keep.disc_fingerprint && keep.disc_fingerprint[0]) rnet_lobby_set_disc_fp(keep.disc_fingerprint);
  rnet_lobby_set_mod_offer_supplier(Supplier, nullptr);
  // All three operations are needed; if one is missing, sending and receiving are both off. The
  // other branch clears the hooks, so none remain from an earlier init.
  if (s.mods && s.mods->export_package && s.mods->free_blob && s.mods->install_blob) {
    rnet_lobby_set_mod_transfer_hooks(ExportHook, FreeHook, InstallHook, nullptr);
    rnet_lobby_set_mod_transfer_consent(ConsentHook, nullptr);
    std::fprintf(stderr, "netplay: mod transfer hooks installed (this build can send and receive mods)\n");
  } else {
    rnet_lobby_set_mod_transfer_hooks(nullptr, nullptr, nullptr, nullptr);
    rnet_lobby_set_mod_transfer_consent(nullptr, nullptr);
    std::fprintf(stderr, "netplay: %s; this build cannot send or receive mods\n",
                 !s.mods ? "built without mod support" : "the mod runtime supplied no transfer hooks");
  }
  if (players > 2)
    std::fprintf(stderr, "netplay: %d-player rooms online; LAN / Direct IP rooms are two seats in this build\n",
                 players);
  s.inited = true;
  return 0;
}

void recomp_netplay_host_shutdown(void) {
  if (!S().inited) return;
  recomp_netplay_host_leave();
  rnet_lobby_disconnect();
  lan_shutdown();
  S().inited = false;
}

// Unlike shutdown this keeps the adapter initialised, so pumping goes on and a new room can be
// entered without another init.
int recomp_netplay_host_disconnect(void) {
  recomp_netplay_host_leave();
  rnet_lobby_disconnect();
  return 0;
}

void recomp_netplay_host_leave(void) {
  State &s = S();
  // lan_leave needs the LAN state to know what to leave, so the reset comes after it.
  lan_leave();
  s.lan = LanState();
  rnet_lobby_leave();
}

int recomp_netplay_host_prepare_rematch(void) {
  State &s = S();
  lan_rematch();
  const int rc = in_lan() ? 0 : rnet_lobby_set_ready(s.config.ready_after_rematch ? 1 : 0);
  // The old launch is cleared in the lobby client and in the LAN state, so the finished match is
  // not started a second time.
  rnet_lobby_clear_launch_pending();
  s.lan.launch_armed = false;
  s.lan.launch = RecompLauncherCNetplayLaunch{};
  return rc;
}

// The rematch preparation runs in every case; `soft` and a non-null request only decide whether
// the return details are filled in. The endpoint is a pointer into the state, so a later init or
// reset changes what it shows.
void recomp_netplay_host_begin_soft_return(RecompNetplaySoftReturn *request, int soft) {
  recomp_netplay_host_prepare_rematch();
  if (!request || !soft) return;
  request->soft_return = 1;
  if (S().resume_endpoint[0]) request->resume_endpoint = S().resume_endpoint;
}

const char *recomp_netplay_host_resume_endpoint(void) { return S().resume_endpoint; }
int recomp_netplay_host_in_lan(void) { return in_lan() ? 1 : 0; }

void recomp_netplay_host_set_runtime_error(const char *text) {
  State &s = S();
  if (!text) s.runtime_error[0] = '\0';
  else std::snprintf(s.runtime_error, sizeof s.runtime_error, "%.63s", text);
}

void recomp_netplay_host_set_clock(uint64_t (*now_ms)(void), void (*sleep_ms)(int ms)) {
  nphost::set_clock(now_ms, sleep_ms);
}

void recomp_netplay_host_reset_for_tests(void) {
  lan_shutdown();
  S() = State();
  nphost::set_clock(nullptr, nullptr);
}

}  // extern "C"
