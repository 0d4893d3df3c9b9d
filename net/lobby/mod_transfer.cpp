// Mod transfer between players (see mod_transfer.h). The host packs the package
// through the export hook and sends a header blob {"id","ver","len","sha256"}
// and then the package; the guest checks the header against what it asked for
// and against the package cap, and the package against the header's length and
// digest (the install hook checks the digest again before it touches the disk).
#include "mod_transfer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/evp.h>

#include "lobby_internal.h"
#include "net/transport/ice_agent.h"
#include "net/transport/ice_xfer.h"
#include "net/transport/os_layer.h"
#include "net/transport/sig_hold.h"

#ifndef TINDRAL_LOBBY_PUBLIC_STUN
// The STUN host that open_transfer falls back on while the lobby's credentials name none; a build
// may define its own.
#define TINDRAL_LOBBY_PUBLIC_STUN ""
#endif

namespace {

constexpr uint64_t kConnectLimitMs = 45000;
constexpr uint64_t kStallLimitMs = 180000;
constexpr uint64_t kPathGuessMs = 2000;
constexpr uint64_t kHoldMaxAgeMs = 30000;

// The state of the single transfer, in either role. xfer is set while a link is open, and the
// signals in held can outlive a transfer.
struct ModXfer {
  RNetIceXfer *xfer;
  char peer[40];
  // sending marks the host's role; queued is set once the host starts handing the header and
  // package to the link, so that this happens once.
  int in_flight, sending, queued;
  // -1 when idle, -2 after a failure, else the percentage from 0 to 100.
  int progress;
  char id[96], ver[32], sha[65];
  uint64_t expect_len;
  int have_header;
  void *pkg;  // packed by the export hook, released by its free hook
  uint32_t pkg_len;
  char header[512];
  char failure[256];
  int last_state;
  // Monotonic times of opening the link and of its first connected state; up_ms is 0 until the
  // link is up.
  uint64_t open_ms, up_ms;
  // The link's configuration points into these buffers, so they live here and not on
  // open_transfer's stack.
  char stun_host[128], turn_host[128], turn_user[192], turn_password[128];
  // Link signals that came before the transfer with their sender was open; open_transfer replays
  // them.
  RNetSigHold held;
};

ModXfer g_x = {};
bool g_started = false;  // g_x.progress and last_state hold their idle values

struct Hooks {
  RNetLobbyModExportFn export_fn;
  RNetLobbyModFreeFn free_fn;
  RNetLobbyModInstallFn install_fn;
  void *context;
  RNetLobbyModConsentFn consent_fn;
  void *consent_context;
} g_hooks = {};

// Packages the player agreed to take from a host ("id@ver").
constexpr int kAgreedSlots = 32;
char g_agreed[kAgreedSlots][128];
int g_agreed_count = 0;

std::string g_bind;
int g_force_relay = 0;

// The way to reach g_x: the first call sets the idle values, without which a zeroed progress would
// read as 0 percent and not as idle.
ModXfer &X() {
  if (!g_started) {
    g_x.progress = -1;
    g_x.last_state = -1;
    g_started = true;
  }
  return g_x;
}

// Cut to fit, always terminated.
void copy(char *out, size_t size, const char *text) {
  if (!out || !size) return;
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) std::memmove(out, text, n);
  out[n] = '\0';
}

// Also zeroes pkg_len, so a caller that still needs the length must save it first, as host_send
// does.
void free_packed() {
  ModXfer &x = X();
  if (x.pkg) {
    if (g_hooks.free_fn) g_hooks.free_fn(x.pkg);
    x.pkg = nullptr;
  }
  x.pkg_len = 0;
}

// Closes the link and clears everything of the transfer but the failure text and progress.
void clear_transfer() {
  ModXfer &x = X();
  rnet_ice_xfer_close(&x.xfer);
  free_packed();
  x.peer[0] = x.id[0] = x.ver[0] = x.sha[0] = x.header[0] = '\0';
  x.expect_len = 0;
  x.have_header = 0;
  x.in_flight = x.sending = x.queued = 0;
  x.last_state = -1;
  x.open_ms = x.up_ms = 0;
}

// Ends the transfer from any stage. The reason is copied before anything is cleared, and the -2
// survives because clear_transfer leaves progress alone. The link is closed on return, so callers
// must not go on using x.xfer.
void fail(const char *reason) {
  ModXfer &x = X();
  copy(x.failure, sizeof x.failure, reason && reason[0] ? reason : "transfer failed");
  std::fprintf(stderr, "rnet_lobby: mod transfer failed - %s\n", x.failure);
  x.progress = -2;
  clear_transfer();
  rnet_sig_hold_clear(&x.held);
}

// Signal 111 ends the guest's transfer: its mod_xfer_on_signal passes the text to fail, so the
// text is worded for the player.
void refuse(const char *to, const char *reason) { rnet_lobby_send_signal_to(to, 111, 0, reason); }

// Sends the link's own signals through the lobby, with 120 added to the type: type 2 travels as
// 122. Without a peer there is nobody to send to and the signal is dropped.
void emit(const RNetIceSignal *signal, void *) {
  ModXfer &x = X();
  if (!signal || !x.peer[0]) return;
  rnet_lobby_send_signal_to(x.peer, 120 + static_cast<int>(signal->type), signal->flag, signal->text);
}

// Starts a link to peer for either role and returns 0, or -1 after fail has recorded the reason.
// It clears the old transfer first, so id, ver, header and package must be set after it, and peer
// must not point into x.peer.
int open_transfer(const char *peer, bool offerer) {
  ModXfer &x = X();
  clear_transfer();
  RNetIceConfig cfg{};
  const RNetTurnCredentials *t = rnet_lobby_turn_credentials();  // clears expired ones
  copy(x.stun_host, sizeof x.stun_host, TINDRAL_LOBBY_PUBLIC_STUN);
  cfg.stun_port = 19302;
  x.turn_host[0] = x.turn_user[0] = x.turn_password[0] = '\0';
  if (t->valid) {
    if (t->stun_host[0]) {
      // The lobby's STUN server replaces the built-in one together with its port; 3478 is the
      // standard STUN and TURN port, used when none was given.
      copy(x.stun_host, sizeof x.stun_host, t->stun_host);
      cfg.stun_port = static_cast<uint16_t>(t->stun_port > 0 ? t->stun_port : 3478);
    }
    copy(x.turn_host, sizeof x.turn_host, t->turn_host);
    copy(x.turn_user, sizeof x.turn_user, t->username);
    copy(x.turn_password, sizeof x.turn_password, t->password);
    cfg.turn_port = static_cast<uint16_t>(t->turn_port > 0 ? t->turn_port : 3478);
  }
  cfg.stun_host = x.stun_host[0] ? x.stun_host : nullptr;
  cfg.turn_host = x.turn_host[0] ? x.turn_host : nullptr;
  cfg.turn_user = x.turn_user;
  cfg.turn_password = x.turn_password;
  cfg.bind_address = g_bind.empty() ? nullptr : g_bind.c_str();
  // Relay can be forced only with a TURN host; without one there would be no relay to go through
  // and no route at all.
  cfg.force_relay = static_cast<uint8_t>(g_force_relay && cfg.turn_host ? 1 : 0);
  cfg.offerer = offerer ? 1 : 0;
  // Set before the link opens, because emit drops signals while the peer is empty.
  copy(x.peer, sizeof x.peer, peer);
  if (rnet_ice_xfer_open(&x.xfer, &cfg, emit, nullptr) != 0) {
    fail("could not open a direct connection");
    return -1;
  }
  x.in_flight = 1;
  x.progress = 0;
  x.failure[0] = '\0';
  x.open_ms = rnet_os_monotonic_ms();
  x.up_ms = 0;
  // Stale signals belong to a negotiation that is over; drop them before replaying.
  rnet_sig_hold_expire(&x.held, x.open_ms, kHoldMaxAgeMs);
  // The other side may have started signalling before this link existed; those signals are pushed
  // now in the order of their index.
  uint32_t n = rnet_sig_hold_count(&x.held, peer);
  if (n > 0) {
    std::fprintf(stderr, "rnet_lobby: replaying %d held ICE signal(s)\n", static_cast<int>(n));
    for (uint32_t i = 0; i < n; i++) {
      const RNetSigHoldEntry *e = rnet_sig_hold_get(&x.held, peer, static_cast<int>(i));
      if (e) rnet_ice_xfer_push_signal(x.xfer, &e->signal);
    }
  }
  // Removed once replayed, so a later transfer with the same peer does not get them again.
  rnet_sig_hold_drop(&x.held, peer);
  return 0;
}

// The room's member with this id, or null. An empty id matches nobody, even a member whose id is
// empty.
const RNetLobbyMember *member(const char *player_id) {
  const RNetLobbyClient &c = lobby::client();
  for (int i = 0; i < c.member_count; i++)
    if (player_id[0] && std::strcmp(c.members[i].player_id, player_id) == 0) return &c.members[i];
  return nullptr;
}

// Looks a package up by id alone; the version is not compared. The pointer leads into the client's
// caps.
const RNetLobbyModPackage *plan_entry(const char *id) {
  const RNetMatchCaps &caps = lobby::client().caps;
  int n = caps.mod_plan_count < 0 ? 0 : (caps.mod_plan_count > 16 ? 16 : caps.mod_plan_count);
  for (int i = 0; i < n; i++)
    if (std::strcmp(caps.mod_plan[i].id, id) == 0) return &caps.mod_plan[i];
  return nullptr;
}

int plan_count() {
  int n = lobby::client().caps.mod_plan_count;
  return n < 0 ? 0 : (n > 16 ? 16 : n);
}

// Shows the size in units of 1024 * 1024 bytes, so 52428800 bytes read as 50.0 MB; the name is cut
// at 95 characters to leave room for the advice.
void relay_text(const char *name, uint64_t length, char *out, size_t size) {
  std::snprintf(out, size,
                "%.95s is %.1f MB. This connection could not find a direct route between the two of you, so the file "
                "would have to go through the relay server, which is capped at %u MB. Download the mod from its "
                "original source instead.",
                name && name[0] ? name : "that mod", static_cast<double>(length) / (1024.0 * 1024.0),
                static_cast<unsigned>(kRNetModRelayCap / (1024 * 1024)));
}

// Host: answers a guest's "id@ver" request. It checks the sender, the plan and the hook, packs the
// package and opens the link; host_send does the sending later, from the pump. Packing comes
// before opening, so a package that cannot be packed costs no connection.
void on_request(const char *from, const char *text) {
  RNetLobbyClient &c = lobby::client();
  ModXfer &x = X();
  if (!from || !from[0]) return;
  std::fprintf(stderr, "rnet_lobby: %s asked for \"%.120s\"\n", from, text);
  // Only the host answers, and only a player of its room.
  if (!c.in_room || !c.is_host || !member(from)) return;
  if (x.in_flight) {
    std::fprintf(stderr, "rnet_lobby: refusing - already transferring\n");
    refuse(from, "the host is already sending a mod; try again in a moment");
    return;
  }
  const char *at = std::strchr(text, '@');
  // An empty id, a missing '@' or an id over 95 characters is dropped without an answer; 95 leaves
  // the last byte of id for the terminator.
  if (!at || at == text || at - text > 95) return;
  char id[96];
  std::memcpy(id, text, static_cast<size_t>(at - text));
  id[at - text] = '\0';
  const RNetLobbyModPackage *p = plan_entry(id);
  if (!p) {
    std::fprintf(stderr, "rnet_lobby: refusing - \"%s\" is not in this host's published plan (%d package(s))\n", id,
                 plan_count());
    refuse(from, "that mod is not part of this lobby's plan");
    return;
  }
  if (!g_hooks.export_fn) {
    std::fprintf(stderr, "rnet_lobby: refusing - no mod export hook is installed in this build\n");
    refuse(from, "the host's build cannot send mods");
    return;
  }
  void *blob = nullptr;
  uint32_t length = 0;
  char sha[65] = "", reason[192] = "";
  // Packs the version in the host's plan, not the one the guest wrote after the '@'. A blob
  // returned along with a failure still has to be released.
  if (g_hooks.export_fn(p->id, p->ver, &blob, &length, sha, reason, g_hooks.context) != 1 || !blob) {
    reason[sizeof reason - 1] = '\0';
    std::fprintf(stderr, "rnet_lobby: refusing - packing %s@%s failed: %s\n", p->id, p->ver,
                 reason[0] ? reason : "(the exporter gave no reason)");
    if (blob && g_hooks.free_fn) g_hooks.free_fn(blob);
    refuse(from, reason[0] ? reason : "could not pack the mod");
    return;
  }
  sha[64] = '\0';
  // p points into the client's caps; the copies stay good even if the plan changes afterwards.
  char pid[96], pver[32];
  copy(pid, sizeof pid, p->id);
  copy(pver, sizeof pver, p->ver);
  if (open_transfer(from, true) != 0) {
    // The transfer does not own the blob yet, so fail has not released it.
    if (g_hooks.free_fn) g_hooks.free_fn(blob);
    return;
  }
  x.sending = 1;
  copy(x.id, sizeof x.id, pid);
  copy(x.ver, sizeof x.ver, pver);
  char eid[200], ever[70], esha[140];
  rnet_lobby_json_escape(pid, eid, sizeof eid);
  rnet_lobby_json_escape(pver, ever, sizeof ever);
  rnet_lobby_json_escape(sha, esha, sizeof esha);
  // Even with the three escaped texts filling their buffers (199, 69 and 139 characters), the 37
  // fixed characters and a ten-digit length make 454, which fits the 512.
  std::snprintf(x.header, sizeof x.header, "{\"id\":\"%s\",\"ver\":\"%s\",\"len\":%u,\"sha256\":\"%s\"}", eid, ever,
                length, esha);
  // From here clear_transfer releases the blob. Storing it before open_transfer would have lost
  // it, since that call clears the transfer first.
  x.pkg = blob;
  x.pkg_len = length;
  x.queued = 0;
  std::fprintf(stderr, "rnet_lobby: packed %s@%s (%u bytes) for %s - waiting for the path before sending\n", pid,
               pver, length, from);
}

// Allocates at least one byte, so null means only that memory ran out, even for an empty package.
void *heap_copy(const void *data, size_t n) {
  void *p = std::malloc(n ? n : 1);
  if (p && n) std::memcpy(p, data, n);
  return p;
}

// Host: picks the path and queues the header and the package once the link is up.
void host_send(uint64_t now) {
  ModXfer &x = X();
  char path[32] = "";
  rnet_ice_xfer_path(x.xfer, path, sizeof path);
  bool known = !std::strcmp(path, "relay") || !std::strcmp(path, "host") || !std::strcmp(path, "srflx") ||
               !std::strcmp(path, "prflx");
  if (!known) {
    // The path name may lag behind the connection, so an unknown one is retried for 2000 ms: with
    // the link up at 10000, a pump at 11500 returns and one at 12000 sends.
    if (now - x.up_ms < kPathGuessMs) return;
    std::fprintf(stderr, "rnet_lobby: could not tell whether this link is relayed (path=\"%s\") - sending %s@%s uncapped\n",
                 path, x.id, x.ver);
  }
  const RNetLobbyModPackage *p = plan_entry(x.id);
  char text[512];
  // The plan may have changed since the request; the id then stands in for the display name.
  if (!rnet_lobby_mod_relay_size_allows(path, x.pkg_len, p && p->n[0] ? p->n : x.id, text, sizeof text)) {
    std::fprintf(stderr, "rnet_lobby: refusing to relay %s@%s - %s\n", x.id, x.ver, text);
    // Must come before clear_transfer, which empties x.peer. Progress goes to -1, not -2, so the
    // host sees an idle transfer and the guest gets the reason.
    refuse(x.peer, text);
    x.progress = -1;
    clear_transfer();
    return;
  }
  x.queued = 1;
  void *head = heap_copy(x.header, std::strlen(x.header));
  void *body = head ? heap_copy(x.pkg, x.pkg_len) : nullptr;
  if (!head || !body) {
    std::free(head);
    fail("out of memory");
    return;
  }
  // The transfer owns heap copies from here; the exporter's blob goes back now.
  const uint32_t length = x.pkg_len;
  free_packed();
  x.pkg_len = length;
  // A pointer passed to this call counts as handed over even when the call fails, so only body,
  // not yet passed, is freed here. The header must go first, as the guest takes the first blob for
  // it.
  if (rnet_ice_xfer_queue_blob(x.xfer, head, static_cast<int64_t>(std::strlen(x.header))) != 0) {
    std::free(body);
    fail("could not queue the mod for sending");
    return;
  }
  if (rnet_ice_xfer_queue_blob(x.xfer, body, static_cast<int64_t>(x.pkg_len)) != 0) {
    fail("could not queue the mod for sending");
    return;
  }
  std::fprintf(stderr, "rnet_lobby: sending %s@%s (%u bytes) over the %s path\n", x.id, x.ver, x.pkg_len,
               path[0] ? path : "unknown");
}

// Whether the player accepts this package, asking through the consent hook unless it was agreed
// before. Without a hook the answer for a new package is no.
bool agreed(const char *id, const char *ver, uint64_t length) {
  char key[128];
  std::snprintf(key, sizeof key, "%.95s@%.31s", id, ver);
  for (int i = 0; i < g_agreed_count; i++)
    if (std::strcmp(g_agreed[i], key) == 0) return true;
  if (!g_hooks.consent_fn || g_hooks.consent_fn(id, ver, length, g_hooks.consent_context) != 1) return false;
  // With all 32 slots taken the consent still counts for this transfer, but the player is asked
  // again next time.
  if (g_agreed_count < kAgreedSlots) copy(g_agreed[g_agreed_count++], sizeof g_agreed[0], key);
  return true;
}

// Guest: the header blob. false when the transfer failed.
bool take_header(const uint8_t *data, uint64_t length) {
  ModXfer &x = X();
  // Longer input is cut at 599 bytes; the header that on_request builds stays below 512.
  std::string text(reinterpret_cast<const char *>(data), length > 599 ? 599 : static_cast<size_t>(length));
  auto obj = lobby_json::parse_object(text);
  char sha[65] = "", id[96] = "";
  if (obj) {
    lobby_json::get_str(*obj, "sha256", sha, sizeof sha);
    lobby_json::get_str(*obj, "id", id, sizeof id);
  }
  if (x.id[0] && id[0] && std::strcmp(id, x.id) != 0) {
    fail("the host offered a different mod than the one requested");
    return false;
  }
  // A header without an id leaves the requested one in place.
  if (id[0]) copy(x.id, sizeof x.id, id);
  bool have_len = false;
  uint64_t len = 0;
  if (obj) {
    lobby_json::get_str_keep(*obj, "ver", x.ver, sizeof x.ver);
    auto it = obj->find("len");
    // A negative, fractional or quoted "len" does not count as a length, and the header is refused
    // below.
    if (it != obj->end() && it->is_number_unsigned()) {
      len = it->get<uint64_t>();
      have_len = true;
    }
  }
  if (std::strlen(sha) != 64 || !have_len) {
    fail("the host described the mod in a way we cannot read");
    return false;
  }
  char path[32] = "";
  rnet_ice_xfer_path(x.xfer, path, sizeof path);
  char refusal[512];
  // The guest applies the relay cap to its own view of the path, whatever the host decided on its
  // side.
  if (!rnet_lobby_mod_relay_size_allows(path, len, x.id, refusal, sizeof refusal)) {
    fail(refusal);
    return false;
  }
  if (len > RNET_XFER_MAX_BLOB) {
    fail("the mod is larger than this build accepts");
    return false;
  }
  // Asked last, so the player is not bothered with a package that the checks above would refuse
  // anyway.
  if (!agreed(x.id, x.ver, len)) {
    fail("the player declined the mod");
    return false;
  }
  copy(x.sha, sizeof x.sha, sha);
  x.expect_len = len;
  x.have_header = 1;
  return true;
}

// The package's SHA-256 against the header's hexadecimal text (any case).
bool digest_matches(const uint8_t *data, uint64_t length, const char *hex) {
  static const uint8_t kEmpty = 0;
  unsigned char md[32];
  unsigned int n = 0;
  if (EVP_Digest(data ? data : &kEmpty, static_cast<size_t>(length), md, &n, EVP_sha256(), nullptr) != 1 || n != 32)
    return false;
  static const char kHex[] = "0123456789abcdef";
  for (unsigned i = 0; i < 32; i++) {
    char hi = hex[2 * i], lo = hex[2 * i + 1];
    if (hi >= 'A' && hi <= 'F') hi = char(hi - 'A' + 'a');
    if (lo >= 'A' && lo <= 'F') lo = char(lo - 'A' + 'a');
    // Compares one half byte at a time: a digest byte of 0xa7 needs 'a' and then '7', and "A7"
    // passes after the lowering above.
    if (hi != kHex[md[i] >> 4] || lo != kHex[md[i] & 15]) return false;
  }
  return true;
}

// Guest: the package blob.
void take_package(const uint8_t *data, uint64_t length) {
  ModXfer &x = X();
  if (length != x.expect_len) {
    fail("the mod arrived a different size than the host said");
    return;
  }
  if (!digest_matches(data, length, x.sha)) {
    fail("the mod arrived damaged (its SHA-256 differs from the one the host announced)");
    return;
  }
  if (!g_hooks.install_fn) {
    fail("this build cannot install mods");
    return;
  }
  // The hook gets copies that it may rewrite, so x.id still holds the requested id for the
  // comparison after the call.
  char id[96], ver[32], reason[192] = "";
  copy(id, sizeof id, x.id);
  copy(ver, sizeof ver, x.ver);
  static const uint8_t kEmpty = 0;
  int ok = g_hooks.install_fn(data ? data : &kEmpty, static_cast<uint32_t>(length), x.sha, id, ver, reason,
                              g_hooks.context);
  // Terminated again because the hook may have filled the buffers to the last byte.
  id[sizeof id - 1] = ver[sizeof ver - 1] = reason[sizeof reason - 1] = '\0';
  if (ok == 1 && std::strcmp(id, x.id) != 0) {
    fail("the host offered a different mod than the one requested");
    return;
  }
  if (ok != 1) {
    fail(reason[0] ? reason : "the mod could not be installed");
    return;
  }
  std::fprintf(stderr, "rnet_lobby: installed %s@%s from the host\n", id, ver);
  x.progress = 100;
  clear_transfer();
  // The ready op carries the installed packages again, so the room sees them.
  lobby::send_set_ready(lobby::client().local_ready);
  lobby::flush_pending();
}

}  // namespace

extern "C" {

// Any of these may be null: without export_fn requests are refused, without install_fn a received
// package fails, and without free_fn packed blobs are not released.
void rnet_lobby_set_mod_transfer_hooks(RNetLobbyModExportFn export_fn, RNetLobbyModFreeFn free_fn,
                                       RNetLobbyModInstallFn install_fn, void *context) {
  g_hooks.export_fn = export_fn;
  g_hooks.free_fn = free_fn;
  g_hooks.install_fn = install_fn;
  g_hooks.context = context;
}

void rnet_lobby_set_mod_transfer_consent(RNetLobbyModConsentFn consent_fn, void *context) {
  g_hooks.consent_fn = consent_fn;
  g_hooks.consent_context = context;
}

// Guest: opens the link and asks the host for a package. Returns 0 once asked, -2 when a transfer
// is already running, and -1 when not a guest in a room, without an id, or when the link or the
// signal fails.
int rnet_lobby_mod_request(const char *id, const char *ver) {
  RNetLobbyClient &c = lobby::client();
  ModXfer &x = X();
  if (!c.connected || c.sock < 0 || !c.in_room || c.is_host || !c.host_player_id[0]) return -1;
  if (x.in_flight) {
    std::fprintf(stderr, "rnet_lobby: not asking for %s - already transferring %s\n", id ? id : "", x.id);
    return -2;
  }
  if (!id || !id[0]) return -1;
  if (open_transfer(c.host_player_id, false) != 0) return -1;
  x.sending = 0;
  x.sha[0] = '\0';
  x.expect_len = 0;
  // Set after open_transfer, which empties id and ver; take_header later compares the host's
  // header with this id.
  copy(x.id, sizeof x.id, id);
  copy(x.ver, sizeof x.ver, ver);
  char text[160];
  std::snprintf(text, sizeof text, "%.95s@%.31s", x.id, x.ver);
  if (rnet_lobby_send_signal_to(c.host_player_id, 110, 0, text) != 0) {
    fail("could not reach the host");
    return -1;
  }
  std::fprintf(stderr, "rnet_lobby: asked the host for %s\n", x.id);
  return 0;
}

// Ends this side only and sends the other player no refusal. The progress goes back to idle and no
// failure is recorded.
void rnet_lobby_mod_cancel(void) {
  ModXfer &x = X();
  if (!x.in_flight) return;
  std::fprintf(stderr, "rnet_lobby: mod transfer cancelled\n");
  clear_transfer();
  x.progress = -1;
}

// During a transfer 0 to 100; otherwise -2 after a failure and -1 in other cases, even when an
// install has left 100 in the field.
int rnet_lobby_mod_progress(void) {
  const ModXfer &x = X();
  if (x.in_flight) return x.progress < 0 ? 0 : x.progress;
  return x.progress == -2 ? -2 : -1;
}

// The text stays after the transfer has ended, until the next link opens.
int rnet_lobby_mod_failed(char *out, size_t size) {
  const ModXfer &x = X();
  if (out && size) copy(out, size, x.failure);
  return x.failure[0] ? 1 : 0;
}

// Points into the transfer's state, which is emptied when the transfer ends; a caller that keeps
// the id must copy it.
const char *rnet_lobby_mod_in_flight(void) { return X().in_flight ? X().id : ""; }

// Returns 1 unless the path is exactly "relay" and the length is above the cap; a length equal to
// the cap passes, and so does an unknown path. out is emptied when allowed and gets the player's
// text when refused.
int rnet_lobby_mod_relay_size_allows(const char *path, uint64_t length, const char *name, char *out, size_t size) {
  if (out && size) out[0] = '\0';
  if (!path || std::strcmp(path, "relay") != 0 || length <= kRNetModRelayCap) return 1;
  if (out && size) relay_text(name, length, out, size);
  return 0;
}

// Drives the transfer and must be called regularly: the link, the time limits, the host's sending
// and the received blobs all move only here. Steps that can end the transfer are followed by a
// return or a new test of x.xfer.
void rnet_lobby_mod_xfer_pump(void) {
  ModXfer &x = X();
  if (!x.xfer) return;
  uint64_t now = rnet_os_monotonic_ms();
  rnet_ice_xfer_pump(x.xfer);
  int state = static_cast<int>(rnet_ice_xfer_state(x.xfer));
  if (state != x.last_state) {
    std::fprintf(stderr, "rnet_lobby: mod transfer link is %s\n", rnet_ice_state_name(static_cast<uint32_t>(state)));
    x.last_state = state;
    // Kept from the first connected state on; a clock reading of 0 is stored as 1, because 0 means
    // not up yet.
    if (!x.up_ms && (state == RNET_ICE_CONNECTED || state == RNET_ICE_COMPLETED)) x.up_ms = now ? now : 1;
  }
  char why[96];
  if (rnet_ice_xfer_failed(x.xfer, why, sizeof why)) {
    fail(why);
    return;
  }
  if (!x.up_ms && now - x.open_ms >= kConnectLimitMs) {
    fail("could not open a direct connection to the other player (no route found)");
    return;
  }
  if (x.up_ms && now - x.up_ms > kStallLimitMs) {
    fail("the transfer stopped making progress");
    return;
  }
  if (x.sending && x.pkg && !x.queued && x.up_ms) {
    host_send(now);
    // host_send may have ended the transfer, by a failure or by the relay cap.
    if (!x.xfer) return;
  }
  int p = rnet_ice_xfer_progress(x.xfer);
  // A negative value means no news and leaves the last percentage standing.
  if (p >= 0) x.progress = p > 100 ? 100 : p;
  uint8_t *data = nullptr;
  uint64_t length = 0;
  // x.xfer is tested on each round because take_header and take_package can close the link. Each
  // blob taken is freed here, the dropped ones too.
  while (x.xfer && rnet_ice_xfer_take_blob(x.xfer, &data, &length)) {
    std::fprintf(stderr, "rnet_lobby: received %u byte(s) over the direct link\n", static_cast<unsigned>(length));
    if (x.sending) {
      // A host asks for nothing; a blob the guest sends is dropped.
    } else if (!x.have_header) {
      take_header(data, length);
    } else {
      take_package(data, length);
    }
    std::free(data);
    data = nullptr;
  }
  // queued matters here: before the host has queued anything, an idle link does not mean that the
  // package was sent.
  if (x.xfer && x.sending && x.queued && rnet_ice_xfer_send_idle(x.xfer)) {
    std::fprintf(stderr, "rnet_lobby: %s@%s sent\n", x.id, x.ver);
    x.progress = -1;
    clear_transfer();
  }
}

}  // extern "C"

namespace lobby {

// Requests (110) go to the host's side in any state; a refusal (111) counts only during a transfer
// and only from its peer, so another player cannot end it.
void mod_xfer_on_signal(const char *from, int type, const char *text) {
  ModXfer &x = X();
  if (type == 110) {
    on_request(from, text ? text : "");
    return;
  }
  if (type != 111 || !x.in_flight || !from || std::strcmp(from, x.peer) != 0) return;
  fail(text && text[0] ? text : "the host refused");
}

// Takes a link signal from another player; type must come without the 120 that emit adds, and from
// must not be null. Signals of the current peer go straight to the link, others are held with
// their arrival time for a transfer that may open later.
int mod_xfer_on_link_signal(const char *from, int type, int flag, const char *text) {
  ModXfer &x = X();
  RNetIceSignal s{};
  s.type = static_cast<uint32_t>(type);
  s.flag = static_cast<uint8_t>(flag);
  s.route = 255;
  copy(s.text, sizeof s.text, text);
  if (x.xfer && std::strcmp(from, x.peer) == 0) {
    rnet_ice_xfer_push_signal(x.xfer, &s);
    return 0;
  }
  if (!from[0]) return 0;
  return rnet_sig_hold_push(&x.held, from, 0, &s, rnet_os_monotonic_ms());
}

// Drops the link and the held signals, but keeps the failure text, the hooks and the packages
// already agreed to.
void mod_xfer_reset() {
  clear_transfer();
  rnet_sig_hold_clear(&X().held);
}

void mod_xfer_set_link_for_tests(const char *bind_address, int force_relay) {
  g_bind = bind_address ? bind_address : "";
  g_force_relay = force_relay;
}

// Goes further than mod_xfer_reset and also forgets the hooks, consents, link settings and last
// failure, so one test leaves nothing for the next.
void mod_xfer_reset_for_tests() {
  mod_xfer_reset();
  std::memset(&g_hooks, 0, sizeof g_hooks);
  g_agreed_count = 0;
  g_bind.clear();
  g_force_relay = 0;
  g_x.failure[0] = '\0';
  g_x.progress = -1;
  g_x.held.overflow = 0;
}

}  // namespace lobby
