/*
 * Runs one netplay match at a time, from the choice of transport to the teardown.
 * snes_netplay_start creates the session, brings up ICE, a LAN socket or agents handed over by the
 * lobby, and then fills g_np. Each frame the caller stages the local pad, polls for admission,
 * which also pumps the network and the battery RAM and menu exchanges, reads the published pads
 * and finishes the frame. When the rollback engine started, staging, admission and finishing go to
 * it instead. snes_netplay_shutdown undoes it all and clears g_np.
 */
#include "netplay/netplay_session.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/transport/local_interfaces.h"
#include "net/transport/os_layer.h"
#include "net/transport/stun_binding.h"
#include "netplay/netplay_diag.h"
#include "netplay/netplay_lobby_seam.h"
#include "netplay/netplay_menu.h"
#include "netplay/rb_session_ops.h"
#include "netplay/rollback_host.h"
#include "netplay/state_digest.h"
#include "runtime/cart/cart.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/console/joypad.h"
#include "runtime/console/snes.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/battery_ram.h"
#include "runtime/state/save_slots.h"

// Cleared with memset at the end of a match, so it has to stay plain data without constructors or
// owning members.
SnesNetplayState g_np;

namespace {

constexpr uint32_t kNeutralDelay = 2;
constexpr const char *kGuestSaveRoot = "saves/netplay";

// Set once the engine has really started, so it can be 0 in a match whose configuration asked for
// rollback.
uint8_t g_np_rollback = 0;
uint8_t g_return_to_lobby = 0;
// 0 means that no wait is being timed; snes_netplay_connect_timed_out therefore never stores 0 as
// a start time.
uint32_t g_connect_wait_started_ms = 0;
// Filled only when the UDP address is already in use; after other failures it is empty and the
// reason is on standard error.
char g_start_failure[256] = "";
// The two hooks are set from outside and outlast a shutdown; only their setter and the test reset
// change them.
SnesNetplayCaptureSyncFn g_capture_sync_bytes = nullptr;
SnesNetplayApplySyncFn g_apply_sync_bytes = nullptr;
SnesNetplayLobbyOps s_lobby{};
bool s_lobby_installed = false;
FILE *s_publish_log = nullptr;
// Not cleared at shutdown, so each match started in this process gets a number different from the
// one before.
uint32_t s_match_serial = 0;
void (*s_side_receiver)(const void *data, int len) = nullptr;

// A side datagram that arrives without a receiver set is dropped.
void OnSideDatagram(void *, const uint8_t *data, int len) {
  if (s_side_receiver) s_side_receiver(data, len);
}

// The host-authority guest's lost watch.
SnesAuthLostWatch s_lost;

// Both are needed: the session already exists while snes_netplay_start is still bringing up the
// transport, but active is set only after that succeeded.
bool Active() { return g_np.active && g_np.session; }

bool LobbyConnected() { return s_lobby_installed && s_lobby.connected && s_lobby.connected(); }
bool LobbyInRoom() { return LobbyConnected() && s_lobby.in_room && s_lobby.in_room(); }

// Cuts a text that is too long, ends it with a zero in either case, and turns a null source into
// an empty text.
void CopyText(char *dst, size_t cap, const char *src) {
  std::snprintf(dst, cap, "%s", src ? src : "");
}

// Players the console's two ports reach: a plain pad or a multitap of four.
int PortPlayers() { return (joypad_get_multitap(0) ? 4 : 1) + (joypad_get_multitap(1) ? 4 : 1); }

// Null when no cartridge is loaded or it has no battery RAM, so callers need one test for both.
Cart *BatteryCart() {
  Cart *c = g_snes ? g_snes->cart : nullptr;
  return c && c->ram && c->ram_size ? c : nullptr;
}

// The session calls this for the local seat's row, on a guest as well as on the host. The twelve
// pad bits go low byte first: 0xA53 becomes 53 0A. Bytes 2 and 3 are left for the capture hook,
// and HostPublish takes them from seat 0's row.
void HostSampleLocal(uint32_t tick, RNetInputSample *out, void *) {
  std::memset(out, 0, sizeof *out);
  out->tick = tick;
  out->length = 4;
  const uint16_t pad = g_np.staged ? uint16_t(g_np.staged_input & 0xFFF) : 0;
  out->bytes[0] = uint8_t(pad);
  out->bytes[1] = uint8_t(pad >> 8);
  if (g_capture_sync_bytes) g_capture_sync_bytes(out);
  out->valid = 1;
}

// The session hands over the rows of an admitted tick, one per seat. Bytes 53 0A become pad 0xA53
// again, and an invalid or too short row counts as a neutral pad. Seats 0 and 1 are fetched
// through snes_netplay_published_inputs, while the seats from 2 up are written straight to the
// runtime's pads here.
void HostPublish(uint32_t tick, const RNetInputSample *samples, uint32_t count, void *) {
  if (!samples || count == 0) {
    std::memset(g_np.published, 0, sizeof g_np.published);
    g_np.host_sync_valid = 0;
    return;
  }
  const uint32_t n = count < 8 ? count : 8;
  for (uint32_t i = 0; i < n; i++) {
    const RNetInputSample &s = samples[i];
    uint16_t v = s.valid && s.length > 1 ? uint16_t((s.bytes[0] | s.bytes[1] << 8) & 0xFFF) : 0;
    g_np.published[i] = v;
    if (i >= 2) RtlSetPadState(int(i), v);
  }
  // Only seat 0's sync bytes count, so every peer applies the host's values. A short row marks
  // them invalid, which keeps the previous tick's bytes from being applied again.
  if (samples[0].valid && samples[0].length >= 4) {
    g_np.host_sync_bytes[0] = samples[0].bytes[2];
    g_np.host_sync_bytes[1] = samples[0].bytes[3];
    g_np.host_sync_valid = 1;
  } else {
    g_np.host_sync_valid = 0;
  }
  if (s_publish_log) {
    std::fprintf(s_publish_log, "%u", tick);
    for (uint32_t i = 0; i < n; i++) std::fprintf(s_publish_log, " %03x", g_np.published[i]);
    std::fputc('\n', s_publish_log);
  }
}

void HostOnSignal(const RNetIceSignal *signal, void *) {
  if (!signal || !s_lobby_installed || !s_lobby.send_signal) return;
  s_lobby.send_signal(signal->type, signal->flag, signal->text);
}

void ForwardLobbySignals() {
  if (!s_lobby_installed || !s_lobby.take_signal || !g_np.session) return;
  RNetIceSignal sig;
  // At most 64 signals are moved per pump, so a flood from the lobby cannot hold up the frame;
  // what is left waits for the next pump.
  for (int guard = 0; guard < 64; guard++) {
    std::memset(&sig, 0, sizeof sig);
    uint32_t type = 0;
    uint8_t flag = 0;
    if (!s_lobby.take_signal(&type, &flag, sig.text, sizeof sig.text)) break;
    sig.text[sizeof sig.text - 1] = 0;
    // The lobby and the session number the signals differently: 1 becomes 2 and 3 becomes 4, and
    // other values pass unchanged.
    sig.type = type == 1 ? 2 : type == 3 ? 4 : type;
    sig.flag = flag;
    sig.route = 255;
    rnet_session_push_signal(g_np.session, &sig);
  }
}

// Battery RAM at the start of a match: the host's copy must reach every
// guest before a guest admits a tick. The host first asks whether the guests
// already hold the same bytes (a probe with size and checksum) and sends
// them only when one does not.
constexpr int kSramOp = 2;

// Also the way out when there is nothing to send or nobody to ask, because a guest admits no tick
// until sram_synced is set. Clearing admitted makes the next poll admit its tick anew, with the
// battery RAM now in place.
void SramFinished() {
  g_np.sram_synced = 1;
  g_np.sram_sending = 0;
  g_np.admitted = 0;
}

// Advances by at most one stage per pump. First it sends the probe and sets sram_sending; then it
// waits for the replies. If they all match it is done, otherwise it starts the transfer and sets
// sram_host_sent. The end of that transfer is seen by TakeTransfer, which calls SramFinished.
void HostSramSync() {
  if (g_np.local_seat != 0 || g_np.sram_synced || !rnet_session_is_running(g_np.session)) return;
  RNetSession *s = g_np.session;
  Cart *c = BatteryCart();
  if (!c) {
    SramFinished();
    return;
  }
  if (g_np.sram_sending) {
    if (g_np.sram_host_sent) return;  // the transfer's completion is taken below
    int all = 0;
    // Not every answer is in yet; the state stays as it is and the next pump asks again.
    if (!rnet_session_state_probe_take_reply(s, &all)) return;
    rnet_session_state_probe_finish(s);
    if (all) {
      std::fprintf(stderr, "snes_netplay: every guest holds the host's SRAM (%u bytes) — not sent\n", c->ram_size);
      SramFinished();
      return;
    }
    if (rnet_session_state_begin(s, kSramOp, 0, c->ram, c->ram_size) != 0) {
      std::fprintf(stderr, "snes_netplay: state_begin(SRAM) failed\n");
      SramFinished();
      return;
    }
    g_np.sram_host_sent = 1;
    std::fprintf(stderr, "snes_netplay: syncing host SRAM (%d bytes)\n", int(c->ram_size));
    return;
  }
  // The session is occupied with another state exchange. Nothing has been marked yet, so the probe
  // is simply tried again on the next pump.
  if (rnet_session_state_busy(s)) return;
  if (rnet_session_state_probe(s, kSramOp, 0, c->ram_size, rnet_checksum(c->ram, c->ram_size)) != 0) {
    // No guest to ask (a spectator's relay seat only): send nothing.
    SramFinished();
    return;
  }
  g_np.sram_sending = 1;
}

// A guest answers the host's battery-RAM probe: equal size and checksum match.
void GuestAnswerProbe() {
  if (g_np.local_seat == 0) return;
  uint8_t op = 0, seat = 0;
  uint32_t size = 0, digest = 0;
  if (!rnet_session_state_probe_pending(g_np.session, &op, &seat, &size, &digest)) return;
  // Probes with another op belong to the menu, which may leave one unanswered; it is then found
  // pending again on the next pump.
  if (op != kSramOp) {
    np_menu_guest_probe(op, seat, size, digest);
    return;
  }
  Cart *c = BatteryCart();
  // A guest without battery RAM matches only a host that reports size 0. With RAM, the size is
  // compared first, so the checksum is worked out only for copies of equal length.
  const bool match = c ? c->ram_size == size && rnet_checksum(c->ram, c->ram_size) == digest : size == 0;
  rnet_session_state_probe_reply(g_np.session, match ? 1 : 0);
  if (match && !g_np.sram_synced) {
    std::fprintf(stderr, "snes_netplay: battery RAM matches the host's (%u bytes) — not transferred\n", size);
    SramFinished();
  }
}

// A completed transfer: the host's battery RAM arriving at a guest, or the
// host's own transfer acknowledged by every guest.
void TakeTransfer() {
  uint8_t op = 0, seat = 0;
  const uint8_t *data = nullptr;
  uint32_t size = 0;
  int sender = -1;
  if (!rnet_session_state_take_ready_from(g_np.session, &sender, &op, &seat, &data, &size)) return;
  if (op == kSramOp) {
    // Only a guest that received the data from seat 0 copies it. On the host the same record just
    // means that its own transfer is complete, and its RAM is left alone.
    if (g_np.local_seat != 0 && sender == 0) {
      if (Cart *c = BatteryCart()) {
        // The sizes may differ. A longer copy is cut to the guest's RAM, and a shorter one is
        // followed by zeros: 2048 bytes arriving at a cartridge with 8192 leave 6144 zeroed, so
        // none of the guest's old bytes remain.
        const uint32_t n = size < c->ram_size ? size : c->ram_size;
        std::memcpy(c->ram, data, n);
        std::memset(c->ram + n, 0, c->ram_size - n);
        RtlWriteSram();
      }
      std::fprintf(stderr, "snes_netplay: applied synced SRAM (%zu bytes)\n", size_t(size));
    }
    SramFinished();
  } else if (np_menu_take_transfer(sender, op, seat, data, size)) {
    // The menu has already released the record, so it must not be finished a second time below.
    return;
  }
  // The data belong to the session until this call, so it comes after the copy.
  rnet_session_state_finish(g_np.session, 0);
}

// The order matters. The lobby is pumped first so that its fresh signals reach the session in the
// same pass, and the session is pumped before the probes and transfers it has just received are
// looked at. TakeTransfer runs before HostSramSync, so a completed transfer is already recorded
// when the host looks at its own progress. State exchanges wait until the session is running.
void PumpSession() {
  if (!g_np.session) return;
  if (s_lobby_installed && s_lobby.pump && (g_np.ice || LobbyConnected())) s_lobby.pump();
  ForwardLobbySignals();
  np_diag_pump_begin();
  rnet_session_pump(g_np.session);
  np_diag_pump_end();
  if (rnet_session_is_running(g_np.session)) {
    GuestAnswerProbe();
    TakeTransfer();
    HostSramSync();
    np_menu_host_step();
  }
}

void OpenPublishLog() {
  const char *path = std::getenv("SNES_NET_PUBLISH_LOG");
  if (path && *path) {
    s_publish_log = std::fopen(path, "w");
    if (!s_publish_log) std::fprintf(stderr, "snes_netplay: cannot open the publish log %s\n", path);
  }
}

// Creates each parent in turn: for saves/netplay first saves, then saves/netplay. A folder that
// already exists is no error. The scan starts at the second character, so the leading slash of an
// absolute path does not produce an empty name.
bool MakeDirs(const char *path) {
  char buf[128];
  CopyText(buf, sizeof buf, path);
  for (char *p = buf + 1; *p; p++) {
    if (*p != '/') continue;
    *p = 0;
    if (mkdir(buf, 0755) != 0 && errno != EEXIST) return false;
    *p = '/';
  }
  return mkdir(buf, 0755) == 0 || errno == EEXIST;
}

// Keeps the host's battery RAM out of the player's own save files by moving to a separate folder
// for the match. The personal root is remembered before the switch. If the switch fails,
// guest_save_root stays 0 and GuestSaveRootLeave does nothing.
void GuestSaveRootEnter() {
  CopyText(g_np.personal_save_root, sizeof g_np.personal_save_root, RtlSaveRoot());
  MakeDirs(kGuestSaveRoot);
  if (!RtlSetSessionSaveRoot(kGuestSaveRoot)) return;
  g_np.guest_save_root = 1;
  std::fprintf(stderr, "snes_netplay: guest save root -> %s\n", RtlSaveRoot());
}

// The order is essential: the match's RAM is written while the netplay folder is still in force,
// and only then does the root go back. Written afterwards, it would replace the player's own save.
// The RAM is cleared before the read, so that no byte of the match remains where the personal file
// is missing or short.
void GuestSaveRootLeave() {
  if (!g_np.guest_save_root) return;
  RtlWriteSram();
  RtlSetSaveRoot(g_np.personal_save_root);
  if (Cart *c = BatteryCart()) std::memset(c->ram, 0, c->ram_size);
  RtlReadSram();
  std::fprintf(stderr, "snes_netplay: guest restored personal save root -> %s\n", RtlSaveRoot());
}

// The rollback engine publishes every tick it admits or replays; the rows of
// a replayed tick replace the predicted ones (a publish log keeps both, the
// later line of a tick wins).
void RbPublish(uint32_t tick, const uint16_t *words, uint32_t count) {
  // At most eight words are taken, and seats from 2 up go straight to the runtime's pads, as in
  // HostPublish.
  const uint32_t n = count < 8 ? count : 8;
  for (uint32_t i = 0; i < n; i++) {
    g_np.published[i] = words[i] & 0xFFF;
    if (i >= 2) RtlSetPadState(int(i), g_np.published[i]);
  }
  if (s_publish_log) {
    std::fprintf(s_publish_log, "%u", tick);
    for (uint32_t i = 0; i < n; i++) std::fprintf(s_publish_log, " %03x", g_np.published[i]);
    std::fputc('\n', s_publish_log);
  }
}

void RbApplySync(const uint8_t *bytes) {
  if (g_apply_sync_bytes && bytes) g_apply_sync_bytes(bytes, 1, 1);
}

// The engine's binding takes addresses, so the session and the seat need storage that outlives
// RollbackTryStart. The seat is a copy because g_np keeps it unsigned. Shutdown sets the session
// pointer back to null.
void *s_rb_session = nullptr;
int32_t s_rb_local_seat = 0;

// Must run after g_np has its session, seats, delay and prediction, because the binding points at
// them. The session operations are installed and the binding made before the engine starts. If it
// does not start, the binding is taken back and the flag stays 0, so the match goes on with
// delay-based admission.
void RollbackTryStart(const SnesNetplayConfig *config) {
  g_np_rollback = 0;
  snes_netplay_rb_set_default(config->rollback ? 1 : 0);
  if (!config->rollback) return;
  snes_netplay_rb_session_ops_install();
  s_rb_session = g_np.session;
  s_rb_local_seat = int32_t(g_np.local_seat);
  SnesRbBinding b{};
  b.session = &s_rb_session;
  b.local_seat = &s_rb_local_seat;
  b.seat_count = &g_np.seats;
  b.input_delay = &g_np.input_delay;
  b.prediction = &g_np.prediction;
  b.sched_flag = 0;
  b.on_inputs = RbPublish;
  b.on_sync_bytes = RbApplySync;
  snes_netplay_rb_bind(&b);
  if (snes_netplay_rb_start()) {
    g_np_rollback = 1;
    std::fprintf(stderr, "snes_netplay: rollback engine drives this match (snapshot ring %u)\n",
                 snes_netplay_rb_snap_depth_setting());
    return;
  }
  std::fprintf(stderr, "snes_netplay: rollback host failed to start — falling back to delay-sync for this session\n");
  snes_netplay_rb_bind(nullptr);
}

// The ICE road's settings: defaults, the lobby's TURN credentials, then the
// environment. -4 when a forced relay has no TURN server.
int BuildIceConfig(const SnesNetplayConfig *config, bool host_seat, RNetIceConfig *ice) {
  // The texts are kept in g_np and the configuration only points at them, so they stay valid after
  // this function returns. Later sources overwrite earlier ones, host and port together.
  std::memset(ice, 0, sizeof *ice);
  // The built-in public STUN server is the transport's build setting.
  RNetExternalIpv4Config stun_default{};
  rnet_external_ipv4_config_init(&stun_default);
  CopyText(g_np.stun_host, sizeof g_np.stun_host, stun_default.stun_host);
  int stun_port = stun_default.stun_port ? stun_default.stun_port : 19302;
  // The first local address (primary route first) is the agent's bind address.
  // SNES_NET_ICE_BIND names another (a developer's switch: loopback in tests).
  RNetIpv4Entry rows[8];
  g_np.bind_ip[0] = 0;
  if (snes_netplay_env_set("SNES_NET_ICE_BIND"))
    CopyText(g_np.bind_ip, sizeof g_np.bind_ip, std::getenv("SNES_NET_ICE_BIND"));
  else if (rnet_ipv4_enumerate(rows, 8) > 0 && rows[0].address[0])
    CopyText(g_np.bind_ip, sizeof g_np.bind_ip, rows[0].address);
  g_np.turn_host[0] = g_np.turn_user[0] = g_np.turn_pass[0] = 0;
  int turn_port = 0;
  g_np.turn_configured = 0;
  ice->offerer = host_seat ? 1 : 0;
  if (LobbyConnected() && s_lobby.turn_credentials) {
    SnesNetplayTurnCredentials cred{};
    if (s_lobby.request_turn) s_lobby.request_turn();
    // The credentials arrive through the lobby's own pump, so the wait has to keep pumping it. It
    // blocks for at most 50 rounds of 10 ms, about half a second, and then goes on without them.
    for (int i = 0; i < 50 && !(s_lobby.turn_credentials(&cred) && cred.valid); i++) {
      if (s_lobby.pump) s_lobby.pump();
      rnet_os_sleep_micros(10000);
    }
    if (cred.valid) {
      if (cred.stun_host[0]) {
        CopyText(g_np.stun_host, sizeof g_np.stun_host, cred.stun_host);
        stun_port = cred.stun_port > 0 ? cred.stun_port : 3478;
      }
      if (cred.turn_host[0]) {
        CopyText(g_np.turn_host, sizeof g_np.turn_host, cred.turn_host);
        CopyText(g_np.turn_user, sizeof g_np.turn_user, cred.turn_user);
        CopyText(g_np.turn_pass, sizeof g_np.turn_pass, cred.turn_pass);
        turn_port = cred.turn_port > 0 ? cred.turn_port : 3478;
        g_np.turn_configured = 1;
      }
    }
    std::memset(&cred, 0, sizeof cred);
  }
  if (snes_netplay_env_set("SNES_NET_STUN_HOST")) {
    CopyText(g_np.stun_host, sizeof g_np.stun_host, std::getenv("SNES_NET_STUN_HOST"));
    stun_port = int(env_u("SNES_NET_STUN_PORT", stun_port ? uint32_t(stun_port) : 3478u));
  }
  // All three values are needed together. If one is missing, whatever TURN server the lobby
  // supplied stays in place.
  if (snes_netplay_env_set("SNES_NET_TURN_HOST") && snes_netplay_env_set("SNES_NET_TURN_USER") &&
      snes_netplay_env_set("SNES_NET_TURN_PASS")) {
    CopyText(g_np.turn_host, sizeof g_np.turn_host, std::getenv("SNES_NET_TURN_HOST"));
    CopyText(g_np.turn_user, sizeof g_np.turn_user, std::getenv("SNES_NET_TURN_USER"));
    CopyText(g_np.turn_pass, sizeof g_np.turn_pass, std::getenv("SNES_NET_TURN_PASS"));
    turn_port = int(env_u("SNES_NET_TURN_PORT", 3478));
    g_np.turn_configured = 1;
  }
  g_np.stun_port = stun_port ? stun_port : 19302;
  g_np.turn_port = turn_port;
  ice->stun_host = g_np.stun_host[0] ? g_np.stun_host : nullptr;
  ice->stun_port = uint16_t(stun_port);
  ice->bind_address = g_np.bind_ip[0] ? g_np.bind_ip : nullptr;
  const char *bind = g_np.bind_ip[0] ? g_np.bind_ip : "(any)";
  const char *stun = g_np.stun_host[0] ? g_np.stun_host : "(default)";
  if (g_np.turn_configured) {
    ice->turn_host = g_np.turn_host;
    ice->turn_port = uint16_t(turn_port);
    ice->turn_user = g_np.turn_user;
    ice->turn_password = g_np.turn_pass;
    std::fprintf(stderr, "snes_netplay: ICE stun=%s:%u turn=%s:%u user=%s bind=%s\n", stun, unsigned(stun_port),
                 g_np.turn_host, unsigned(turn_port), g_np.turn_user, bind);
  } else {
    std::fprintf(stderr,
                 "snes_netplay: ICE STUN-only (no TURN) stun=%s:%u bind=%s — remote NAT may hang after a few frames; "
                 "configure Coturn on the lobby or SNES_NET_TURN_*\n",
                 stun, unsigned(stun_port), bind);
  }
  // Either the environment or the match's configuration can force the relay. Without a TURN server
  // there would be no candidates left to try, so the start fails here instead of waiting for a
  // connection.
  if (snes_netplay_env_flag("SNES_NET_FORCE_TURN") || config->force_turn) {
    if (!g_np.turn_configured) {
      std::fprintf(stderr,
                   "snes_netplay: FORCE_TURN requires Coturn credentials (lobby get_turn_credentials or "
                   "SNES_NET_TURN_*)\n");
      return -4;
    }
    ice->force_relay = 1;
    std::fprintf(stderr, "snes_netplay: FORCE_TURN — ICE will use relay-only candidates (host match_caps / all peers)\n");
  }
  return 0;
}

// The host relay over the lobby's ICE agents; 0, or a message in `why`.
int AdoptIceHub(int seats, bool host_seat, char *why, size_t cap) {
  // A guest takes over one agent, the one that leads to the host. Once taken it belongs to this
  // function, so it is handed back for destruction if the session does not accept it.
  if (!host_seat) {
    RNetIceAgent *agent = s_lobby_installed && s_lobby.take_host_agent ? s_lobby.take_host_agent() : nullptr;
    if (!agent) {
      CopyText(why, cap, "ice_hub: no connected agent to the host");
      return -1;
    }
    if (rnet_session_adopt_ice_agent(g_np.session, agent) != 0) {
      if (s_lobby.destroy_agent) s_lobby.destroy_agent(agent);
      CopyText(why, cap, "ice_hub: no connected agent to the host");
      return -1;
    }
    return 0;
  }
  RNetIceAdoptEntry entries[8] = {};
  int n = s_lobby_installed && s_lobby.take_hub_agents ? s_lobby.take_hub_agents(entries, 8) : 0;
  if (n < 0) n = 0;
  if (n > 8) n = 8;
  int rc = 0;
  // The host needs one connected agent for each other seat: a match of four needs exactly three.
  // Fewer would leave a seat unreachable.
  if (n != seats - 1) {
    CopyText(why, cap, "ice_hub: no connected agents to take");
    rc = -1;
  } else if (rnet_session_start_ice_hub_adopt(g_np.session, entries, n) != 0) {
    CopyText(why, cap, "ice_hub: the agents do not match the seated guests");
    rc = -1;
  }
  // On failure each agent taken is destroyed here, since the lobby has already given them up.
  if (rc != 0 && s_lobby.destroy_agent)
    for (int i = 0; i < n; i++) s_lobby.destroy_agent(entries[i].agent);
  return rc;
}

// The common way out of a start that got as far as a session. It returns the code it is given, so
// callers can write return Fail(-3). The session pointer is cleared so that the next start finds
// nothing to shut down, and the TURN password is cleared from g_np as well.
int Fail(int code) {
  if (g_np.session) rnet_session_destroy(g_np.session);
  g_np.session = nullptr;
  std::memset(g_np.turn_pass, 0, sizeof g_np.turn_pass);
  return code;
}

}  // namespace

extern "C" {

// The table is copied, so the caller's struct need not live on, but the functions in it must stay
// callable. A null pointer removes the lobby.
void snes_netplay_set_lobby_ops(const SnesNetplayLobbyOps *ops) {
  s_lobby = ops ? *ops : SnesNetplayLobbyOps{};
  s_lobby_installed = ops != nullptr;
}
const SnesNetplayLobbyOps *snes_netplay_lobby_ops(void) { return s_lobby_installed ? &s_lobby : nullptr; }

const char *snes_netplay_start_failure(void) { return g_start_failure; }

// Answers 0, or a negative code: -1 for a configuration or seat that cannot work, -2 when no
// session could be created, -3 when the socket or the lobby's agents failed, -4 for ICE, and -5
// for a spectator without a relay. The checks that need no session come first, so they can return
// without cleaning up.
int snes_netplay_start(const SnesNetplayConfig *config) {
  if (!config || !config->enabled) return -1;
  if (g_np.session || g_np.active) snes_netplay_shutdown();
  g_connect_wait_started_ms = 0;
  g_start_failure[0] = 0;

  // Kept between two and eight: 1 becomes 2 and 12 becomes 8.
  int seats = config->slots <= 2 ? 2 : config->slots > 8 ? 8 : config->slots;
  RtlApplyMultitapSwitch();
  // Two plain pads reach two players, one multitap five and two multitaps eight. Four seats
  // therefore need one multitap and six need two.
  if (seats >= 3 && PortPlayers() < seats) {
    std::fprintf(stderr,
                 "snes_netplay: %d seats requested but the port configuration reaches only %d — enable a multitap "
                 "(SNES_MULTITAP / RtlSetMultitap) on every peer\n",
                 seats, PortPlayers());
    return -1;
  }
  int local_seat;
  int wire_seat = 0;
  if (config->spectator) {
    const int w = config->spectator_wire_slot;
    if (w < seats || w < 1 || w > 255) {
      std::fprintf(stderr, "snes_netplay: spectator without a usable relay slot (%d, seats=%d) — refusing to start\n",
                   w, seats);
      return -1;
    }
    // A spectator sits one past the last playing seat, while its packets carry the relay's slot.
    // With two seats and relay slot 3 the local seat is 2 and the wire seat 3. Since this is never
    // seat 0, a spectator cannot be taken for the host.
    local_seat = seats;
    wire_seat = w;
  } else {
    local_seat = config->slot < 0 ? 0 : config->slot > seats - 1 ? seats - 1 : config->slot;
  }
  const int delay = config->input_delay < 0 ? 0 : config->input_delay > 20 ? 20 : config->input_delay;
  const uint32_t session_id = config->session_id ? config->session_id : 1;
  // The host's composite rows carry at most seven seats: eight play in lockstep
  // (the session's host-authority admission and priming stop below eight, so
  // an eight-seat match asked for host authority never admitted its first tick).
  const bool host_authority = snes_netplay_env_flag("SNES_NET_HOST_AUTHORITY") && !config->rollback && seats < 8;
  if (snes_netplay_env_flag("SNES_NET_HOST_AUTHORITY") && !config->rollback && !host_authority)
    std::fprintf(stderr, "snes_netplay: %d seats play in lockstep (host authority carries at most seven)\n", seats);
  const bool host_seat = local_seat == 0;

  // The transport decision. An ICE match never falls back to the direct road.
  bool use_ice = false;
  const bool direct = config->transport == 2 || config->ice_hub || config->lan_hub || config->force_input_relay;
  if (!direct) {
    // Outside a lobby room an explicit request for ICE fails, while any other setting goes on to
    // the direct road with use_ice still false.
    if (!LobbyConnected() || !LobbyInRoom()) {
      if (config->transport == 1) {
        std::fprintf(stderr, "snes_netplay: ICE requested but Vusk lobby not connected\n");
        return -4;
      }
    } else if (config->spectator) {
      std::fprintf(stderr,
                   "snes_netplay: spectating needs the lobby server's UDP input relay, but this match was launched "
                   "peer-to-peer (no relay_endpoint) — refusing to start rather than showing a black screen\n");
      return -5;
    } else {
      use_ice = true;
    }
  }

  RNetSessionConfig sc{};
  sc.seat_count = uint8_t(seats);
  sc.local_seat = uint8_t(local_seat);
  sc.observer_wire_seat = uint8_t(wire_seat);
  sc.input_delay = uint8_t(delay);
  sc.resend_window = 3;
  sc.session_id = session_id;
  sc.magic = RNET_PROTO_MAGIC;
  sc.playing_mask = 0;
  sc.host_authority = host_authority ? 1 : 0;
  RNetSessionCallbacks cb{};
  cb.sample_local = HostSampleLocal;
  cb.publish = HostPublish;
  // Only an ICE match has signals to pass through the lobby.
  cb.emit_signal = use_ice ? HostOnSignal : nullptr;
  cb.user = &g_np;
  g_np.session = rnet_session_create(&sc, &cb);
  if (!g_np.session) {
    std::fprintf(stderr, "snes_netplay: session creation failed\n");
    return -2;
  }
  rnet_session_set_side_handler(g_np.session, OnSideDatagram, nullptr);

  if (use_ice) {
    RNetIceConfig ice;
    if (BuildIceConfig(config, host_seat, &ice) != 0) return Fail(-4);
    if (rnet_session_start_ice(g_np.session, &ice) != 0) {
      std::fprintf(stderr, "snes_netplay: start_ice failed; refusing unsafe LAN fallback for an online lobby\n");
      return Fail(-4);
    }
  } else if (!config->ice_hub) {
    int rc;
    errno = 0;  // a bind or peer text that does not parse leaves no error of the system's
    if (config->lan_hub && host_seat && seats >= 3 && !config->peer[0])
      rc = rnet_session_start_lan_hub(g_np.session, config->bind);
    else
      rc = rnet_session_start_lan(g_np.session, config->bind, config->peer);
    if (rc != 0) {
      // Read before the log call, which could itself change the system's last error.
      const int why = rnet_os_last_error();
      std::fprintf(stderr, "snes_netplay: UDP start failed (bind=%s peer=%s)%s%s\n", config->bind, config->peer,
                   why ? ": " : "", why ? std::strerror(why) : "");
      if (why == EADDRINUSE)
        std::snprintf(g_start_failure, sizeof g_start_failure,
                      "The match's UDP address %s is in use by another program,\nperhaps another copy of the "
                      "game.\n\nClose it, or choose another port, and start the match again.",
                      config->bind);
      return Fail(-3);
    }
  } else {
    char why[160] = {};
    if (AdoptIceHub(seats, host_seat, why, sizeof why) != 0) {
      const char *lobby_why = s_lobby_installed && s_lobby.handover_error ? s_lobby.handover_error() : nullptr;
      std::fprintf(stderr, "snes_netplay: %s (slot %d of %d)\n", lobby_why && *lobby_why ? lobby_why : why,
                   local_seat, seats);
      return Fail(-3);
    }
  }

  // From here on Active is true. The fields are filled only once the transport is up, so a failed
  // start does not look like a match.
  g_np.active = 1;
  g_np.seats = seats;
  g_np.local_seat = uint32_t(local_seat);
  g_np.spectating = config->spectator ? 1 : 0;
  g_np.second_controls = config->input_player == 1;
  g_np.ice = use_ice;
  g_np.ice_hub = config->ice_hub ? 1 : 0;
  g_np.lan_hub = config->lan_hub ? 1 : 0;
  g_np.input_delay = delay;
  // 0 is kept as it is; other values are held between 2 and 32, so 1 becomes 2 and 40 becomes 32.
  g_np.prediction = config->prediction == 0 ? 0 : config->prediction < 2 ? 2 : config->prediction > 32 ? 32 : config->prediction;
  g_np.relay = config->force_input_relay ? 1 : 0;
  g_np.session_id = session_id;
  g_np.host_authority = host_authority;
  g_np.is_host = host_seat;
  CopyText(g_np.bind, sizeof g_np.bind, config->bind);
  CopyText(g_np.peer, sizeof g_np.peer, config->peer);
  g_np.staged = g_np.staged_input = 0;
  g_np.admitted = g_np.stage_marked = g_np.stage_tick = 0;
  std::memset(g_np.published, 0, sizeof g_np.published);
  g_np.host_sync_valid = 0;
  g_np.sram_sending = g_np.sram_synced = g_np.sram_host_sent = 0;
  if (use_ice && LobbyInRoom()) {
    CopyText(g_np.match_kind, sizeof g_np.match_kind, "hosted_lobby");
    const char *url = s_lobby.url ? s_lobby.url() : nullptr;
    CopyText(g_np.lobby_server, sizeof g_np.lobby_server, url && *url ? url : "wss://lobby.invalid");
    CopyText(g_np.lobby_id, sizeof g_np.lobby_id, s_lobby.room_id ? s_lobby.room_id() : "");
    // In a lobby room the lobby decides who is host, so this flag can differ from seat 0.
    // snes_netplay_is_host and the battery RAM exchange go by the seat instead.
    if (s_lobby.is_host) g_np.is_host = s_lobby.is_host() ? 1 : 0;
  } else {
    CopyText(g_np.match_kind, sizeof g_np.match_kind, "direct_ip");
  }
  g_np.frames_finished = 0;
  g_np.match_serial = ++s_match_serial;
  if (g_np.spectating)
    std::fprintf(stderr,
                 "snes_netplay: SPECTATING - simulating %d seat(s) from the wire, relay slot %u, contributing no input\n",
                 seats, unsigned(wire_seat));
  if (local_seat != 0) GuestSaveRootEnter();
  np_menu_match_start();
  // Comes after the assignments above, since the engine is bound to the addresses of those fields.
  RollbackTryStart(config);
  OpenPublishLog();
  np_diag_open_log();
  if (g_np.is_host && g_np.ice && s_lobby.set_match_live) s_lobby.set_match_live(1);
  std::fprintf(stderr,
               "snes_netplay: started transport=%s slot=%d input_player=%d session=%u delay=%u host_authority=%d "
               "force_input_relay=%d bind=%s peer=%s\n",
               snes_netplay_transport_name(), local_seat, config->input_player, session_id, unsigned(delay),
               host_authority ? 1 : 0, config->force_input_relay ? 1 : 0, config->bind,
               use_ice ? "(ice)" : config->peer);
  return 0;
}

void snes_netplay_set_side_receiver(void (*receiver)(const void *data, int len)) { s_side_receiver = receiver; }

// Side datagrams are offered only between two seats on a plain direct link, without ICE, hub or
// relay.
int snes_netplay_side_up(void) {
  return Active() && g_np.seats == 2 && !g_np.ice && !g_np.ice_hub && !g_np.lan_hub && !g_np.relay ? 1 : 0;
}

int snes_netplay_side_send(const void *data, int len) {
  return snes_netplay_side_up() ? rnet_session_send_side(g_np.session, data, len) : -1;
}

// The order matters. The rollback engine goes first because it holds the session's address, and
// the goodbye is sent while the session still exists. The menu's cleanup and the return to the
// personal save folder come before the memset, since both depend on state kept for the match.
// Without a match the steps find nothing to do.
void snes_netplay_shutdown(void) {
  np_diag_match_end();
  if (g_np.is_host && g_np.ice && s_lobby_installed && s_lobby.set_match_live) s_lobby.set_match_live(0);
  if (g_np_rollback) {
    snes_netplay_rb_shutdown();
    snes_netplay_rb_bind(nullptr);
    s_rb_session = nullptr;
  }
  g_np_rollback = 0;
  if (s_publish_log) {
    std::fclose(s_publish_log);
    s_publish_log = nullptr;
  }
  if (g_np.session) {
    rnet_session_send_bye(g_np.session);
    rnet_session_destroy(g_np.session);
  }
  np_menu_match_end();
  GuestSaveRootLeave();
  std::memset(&g_np, 0, sizeof g_np);
  g_connect_wait_started_ms = 0;
  s_lost = SnesAuthLostWatch{};
}

// Has to be called before shutdown: without an active match it prints nothing, and the publish log
// it adds a line to is closed there.
void snes_netplay_log_final_digest(void) {
  if (!Active()) return;
  SnesStateDigestParts p;
  snes_state_digest_parts(&p);
  std::fprintf(stderr,
               "snes_netplay: final digest sim=%u frames=%u master=%08x cpu=%08x wram=%08x apu=%08x ppu=%08x dma=%08x "
               "cart=%08x\n",
               snes_netplay_sim_tick(), g_np.frames_finished, p.master, p.cpu, p.wram, p.apu, p.ppu, p.dma, p.cart);
  if (g_np_rollback)
    std::fprintf(stderr, "snes_netplay: RB summary episodes=%u resim_ticks=%llu invented=%u promoted=%u desyncs=%u\n",
                 snes_netplay_rb_episode_count(), (unsigned long long)snes_netplay_rb_resim_ticks(),
                 snes_netplay_rb_invent_count(), snes_netplay_rb_promote_count(), snes_netplay_rb_desync_count());
  if (s_publish_log)
    std::fprintf(s_publish_log, "digest %08x %08x %08x %08x %08x %08x %08x\n", p.master, p.cpu, p.wram, p.apu, p.ppu,
                 p.dma, p.cart);
}

void snes_netplay_pump(void) {
  if (!Active()) return;
  PumpSession();
  snes_netplay_diag_tick();
}

// Moves packets only. It answers no probe, takes no transfer and does not step the menu, so it can
// be used where the game's state must not be replaced.
void snes_netplay_pump_transport(void) {
  if (!Active() || !g_np.session) return;
  np_diag_pump_begin();
  rnet_session_pump(g_np.session);
  np_diag_pump_end();
}

int snes_netplay_wait_traffic(int ms) {
  if (!Active()) return 0;
  return rnet_session_wait_recv(g_np.session, ms);
}

uint32_t snes_netplay_silent_seats(uint32_t ms) {
  if (!Active() || !rnet_session_is_running(g_np.session)) return 0;
  return rnet_session_disconnected_peers(g_np.session, ms);
}

uint32_t snes_netplay_seat_silent_ms(int seat) {
  if (!Active()) return 0;
  const int64_t age = rnet_session_peer_rx_age_ms(g_np.session, seat);
  // A negative age is reported as 0, and one too large for 32 bits is held at the largest value
  // instead of wrapping round to a small one.
  return age < 0 ? 0 : age > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(age);
}

// In delay-based play the first pad staged for a tick is the one that counts: stage_tick remembers
// the tick, and later calls for it change nothing. Before the session runs there is no tick to
// mark, so each call replaces the last. With rollback the pad is also passed to the engine.
void snes_netplay_stage_local(uint16_t pad) {
  if (!Active()) return;
  const uint16_t v = pad & 0xFFF;
  if (g_np_rollback) {
    // The engine samples the local seat when it prepares the tip.
    g_np.staged_input = v;
    g_np.staged = 1;
    snes_netplay_rb_stage_local(v);
    return;
  }
  if (!rnet_session_is_running(g_np.session)) {
    g_np.staged_input = v;
    g_np.staged = 1;
    return;
  }
  const uint32_t tick = rnet_session_sim_tick(g_np.session);
  if (g_np.stage_marked && g_np.stage_tick == tick) return;
  g_np.staged_input = v;
  g_np.staged = 1;
  g_np.stage_marked = 1;
  g_np.stage_tick = tick;
}

// Unlike snes_netplay_stage_local this may replace the pad within the same tick, and it then has
// the session take the local sample again. It is limited to a guest under host authority.
void snes_netplay_refresh_local(uint16_t pad) {
  if (!Active() || !snes_netplay_host_authority_guest() || !rnet_session_is_running(g_np.session)) return;
  g_np.staged_input = pad & 0xFFF;
  g_np.staged = 1;
  rnet_session_auth_refresh_local(g_np.session);
}

// Answers 1 exactly when snes_netplay_stage_local would still accept a pad, so the caller can skip
// reading the controller for a tick that already has one.
int snes_netplay_needs_local_sample(void) {
  if (!Active()) return 0;
  if (g_np_rollback || !rnet_session_is_running(g_np.session)) return 1;
  return !(g_np.stage_marked && g_np.stage_tick == rnet_session_sim_tick(g_np.session));
}

// Answers 1 when the caller may run a frame. Without a match that is always so, which lets the
// same loop serve single play. Each call pumps the session, so polling again after a 0 is what
// moves a waiting match forward.
int snes_netplay_poll_admit(void) {
  if (!Active()) return 1;
  PumpSession();
  snes_netplay_diag_tick();
  if (!rnet_session_is_running(g_np.session)) {
    // The engine is polled even before the session runs, but its answer is not used: no frame may
    // start yet.
    if (g_np_rollback) snes_netplay_rb_poll_admit();
    return 0;
  }
  if (!g_np.sram_synced) {
    // A spectator is sent no battery RAM (the host's transfers go to the
    // playing seats); it watches with its own.
    if (!BatteryCart() || g_np.spectating) g_np.sram_synced = 1;
    else if (g_np.local_seat != 0) return 0;
  }
  // The synced menu's hold tick, a replaced state or a quick load stop
  // admission; a control command in flight does not (a seat behind the hold
  // tick must still reach it).
  if (np_menu_blocks_admission()) return 0;
  if (rnet_session_state_busy(g_np.session) && !np_menu_command_in_flight()) return 0;
  if (g_np_rollback) return snes_netplay_rb_poll_admit();
  // The tick stays admitted until snes_netplay_finish_frame, so polling twice before the frame
  // runs does not admit it twice.
  if (g_np.admitted) return 1;
  if (rnet_session_try_admit(g_np.session, rnet_session_sim_tick(g_np.session)) == 1) {
    g_np.admitted = 1;
    // The host's sync bytes are applied before the frame runs, so that the tick starts from the
    // same values on each peer.
    if (g_apply_sync_bytes && g_np.host_sync_valid) g_apply_sync_bytes(g_np.host_sync_bytes, 1, 1);
    return 1;
  }
  return 0;
}

void snes_netplay_finish_frame(uint32_t a, uint32_t b, uint32_t c) {
  if (Active() && g_np_rollback) {
    snes_netplay_rb_finish_frame(nullptr, a, b, c);
    g_np.frames_finished++;
    return;
  }
  // Without an admitted tick there is nothing to finish, so an extra call cannot push the session
  // ahead of the game.
  if (!Active() || !g_np.admitted) return;
  rnet_session_advance(g_np.session);
  g_np.admitted = 0;
  g_np.frames_finished++;
  if (g_np.host_authority && g_np.frames_finished % 30 == 0) {
    RNetSessionStats st;
    rnet_session_get_stats(g_np.session, &st);
    // Frames the session holds beyond its delay: the slowest guest's lag at the host, the lead at a guest.
    const int backlog = g_np.is_host ? st.worst_guest_lag : st.remote_lead - int32_t(g_np.input_delay);
    // With a lead of 7 and a delay of 2 a guest reports 5; a negative result is reported as 0.
    np_diag_backlog(backlog > 0 ? backlog : 0);
  }
}

// Seat 0 fills bits 0 to 11 and seat 1 bits 12 to 23: pads 0x001 and 0x800 give 0x800001. Further
// seats are not in this word, because publishing has already written them to the runtime's pads.
uint32_t snes_netplay_published_inputs(void) {
  if (!Active()) return 0;
  return uint32_t(g_np.published[0] & 0xFFF) | uint32_t(g_np.published[1] & 0xFFF) << 12;
}

uint32_t snes_netplay_active_mask(void) { return 0xC0000000u; }

int snes_netplay_is_active(void) { return Active() ? 1 : 0; }
int snes_netplay_is_running(void) { return Active() && rnet_session_is_running(g_np.session) ? 1 : 0; }
int snes_netplay_local_slot(void) { return Active() ? int(g_np.local_seat) : -1; }
int snes_netplay_is_spectator(void) { return Active() && g_np.spectating ? 1 : 0; }
int snes_netplay_input_player(void) { return Active() && g_np.second_controls ? 1 : 0; }
int snes_netplay_is_host(void) { return Active() && g_np.local_seat == 0 ? 1 : 0; }
int snes_netplay_slot_count(void) { return Active() ? g_np.seats : 2; }
uint32_t snes_netplay_sim_tick(void) {
  if (!Active()) return 0;
  return g_np_rollback ? snes_netplay_rb_sim_tick() : rnet_session_sim_tick(g_np.session);
}
uint32_t snes_netplay_frames_finished(void) { return Active() ? g_np.frames_finished : 0; }

// Asks the session for the delay now in force, which need not be the configured one. A delay of 0,
// like no match at all, is reported as 2.
int snes_netplay_input_delay(void) {
  if (!Active()) return int(kNeutralDelay);
  RNetSessionStats st;
  rnet_session_get_stats(g_np.session, &st);
  return st.delay ? int(st.delay) : int(kNeutralDelay);
}

int snes_netplay_remote_lead(void) {
  if (!Active()) return 0;
  RNetSessionStats st;
  rnet_session_get_stats(g_np.session, &st);
  return st.remote_lead;
}

int snes_netplay_input_desync(uint32_t *tick, uint32_t *local_hash, uint32_t *remote_hash) {
  if (!Active()) return 0;
  return rnet_session_input_desync(g_np.session, tick, local_hash, remote_hash);
}

int snes_netplay_ice_failed(void) { return Active() && g_np.ice && rnet_session_ice_state(g_np.session) == 5 ? 1 : 0; }

const char *snes_netplay_transport_name(void) {
  if (!g_np.session) return "none";
  if (g_np.ice_hub) return "ice_hub";
  if (g_np.ice) return "ice";
  if (g_np.relay) return "relay";
  return "lan";
}

uint64_t snes_netplay_clock_ms(void) { return rnet_os_monotonic_ms(); }

int snes_netplay_peer_said_bye(void) {
  if (!Active()) return 0;
  RNetSessionStats st;
  rnet_session_get_stats(g_np.session, &st);
  return st.bye_received ? 1 : 0;
}

int snes_netplay_peer_disconnected(uint32_t timeout_ms) {
  if (!Active()) return 0;
  return rnet_session_peer_disconnected(g_np.session, timeout_ms ? timeout_ms : 1500);
}

// Two conditions must hold: no other seat's known tip lies before the given tick, and the peers
// have acknowledged that tick. The signed difference keeps the order right when the counter wraps:
// tip 2 against tick 0xFFFFFFFE gives 4, so the tip counts as later. A seat without a known tip
// does not fail the first test.
int snes_netplay_peers_sent_through(uint32_t wire) {
  if (!Active() || g_np_rollback) return 0;
  for (int32_t seat = 0; seat < g_np.seats; seat++) {
    if (seat == int32_t(g_np.local_seat)) continue;
    uint32_t tip = 0;
    if (rnet_session_remote_tip(g_np.session, seat, &tip) && int32_t(tip - wire) < 0) return 0;
  }
  return rnet_session_peers_acked_through(g_np.session, wire);
}

int snes_netplay_rollback_active(void) { return Active() && g_np_rollback ? 1 : 0; }
int snes_netplay_quiesced(void) { return Active() && g_np_rollback ? snes_netplay_rb_quiesced() : 0; }
int snes_netplay_draining(void) { return Active() && g_np_rollback ? snes_netplay_rb_draining() : 0; }
const char *snes_netplay_refusal(void) {
  const char *r = Active() && g_np_rollback ? snes_netplay_rb_refusal() : nullptr;
  return r ? r : "";
}
// True while the menu, a quick load, a probe or a transfer is under way, so a caller can keep from
// starting another state change in the middle of one.
int snes_netplay_state_barrier(void) {
  if (!Active()) return 0;
  if (g_np.menu_state || g_np.load_state || rnet_session_state_busy(g_np.session)) return 1;
  RNetSessionStats st;
  rnet_session_get_stats(g_np.session, &st);
  return st.transfer_busy || st.last_stall_code == 2 ? 1 : 0;
}

int np_session_rollback(void) { return Active() && g_np_rollback ? 1 : 0; }

// To be called once the machine's state has been replaced. Staged, admitted and published input
// belonged to the old course of the game and would otherwise be played into the new one. The
// session is then given neutral rows to cover its input delay, because no real input exists yet
// for those first ticks.
void np_session_after_state_change(void) {
  if (!Active()) return;
  g_np.staged = g_np.staged_input = 0;
  g_np.stage_marked = g_np.stage_tick = 0;
  g_np.admitted = 0;
  g_np.host_sync_valid = 0;
  std::memset(g_np.published, 0, sizeof g_np.published);
  RNetInputSample neutral;
  std::memset(&neutral, 0, sizeof neutral);
  neutral.length = 4;
  // The capture hook may fill in sync bytes, so the neutral rows carry the local values and not
  // zeros.
  if (g_capture_sync_bytes) g_capture_sync_bytes(&neutral);
  // A host-authority host sends composite rows, which it builds as it admits
  // each tick; a neutral row of its own would reach the guests as a broken
  // composite row. It only lifts the resync's send hold.
  if (g_np.host_authority && g_np.local_seat == 0)
    rnet_session_set_input_send_suppress(g_np.session, 0);
  else
    rnet_session_prime_delay_inputs(g_np.session, neutral.bytes, neutral.length ? neutral.length : 4);
  RtlNetplayAudioReset();
}

int snes_netplay_host_authority_guest(void) {
  return Active() && g_np.host_authority && g_np.local_seat != 0 && !g_np_rollback && !g_np.is_host ? 1 : 0;
}

// Keeps its memory in the caller's watch and takes the time as an argument, so it can be run
// without a match. It answers 1 once the stall has lasted three seconds and rows were dropped
// meanwhile or the lead is more than four above the delay. With a delay of 2 and nothing dropped,
// a lead of 6 is still accepted and 7 is not.
int snes_netplay_auth_lost_step(SnesAuthLostWatch *w, const RNetSessionStats *st, int input_delay, uint64_t now) {
  if (st->last_stall_code != 6 || st->stall_run == 0) {
    *w = SnesAuthLostWatch{};
    return 0;
  }
  // While the host is silent the silence time-out decides: the three seconds
  // count from its packets' return, so that the resent rows a guest back from
  // a cut needs have time to come (counted from the stall's start, a guest
  // left at the first packet after any cut of three seconds).
  if (!w->on || st->ms_since_rx > 1000) {
    w->on = true;
    w->started_ms = now;
    w->rows_dropped = st->inputs_dropped;
    return 0;
  }
  if (now - w->started_ms < 3000) return 0;
  const uint32_t grown = st->inputs_dropped - w->rows_dropped;
  if (grown == 0 && st->remote_lead <= input_delay + 4) return 0;
  return 1;
}

// Reports a loss once and then starts a fresh watch, so a caller that stays in the match hears of
// it again only after another three seconds.
int snes_netplay_auth_guest_lost(void) {
  if (!snes_netplay_host_authority_guest() || !rnet_session_is_running(g_np.session)) {
    s_lost = SnesAuthLostWatch{};
    return 0;
  }
  RNetSessionStats st;
  rnet_session_get_stats(g_np.session, &st);
  const uint32_t dropped_before = s_lost.rows_dropped;
  if (!snes_netplay_auth_lost_step(&s_lost, &st, g_np.input_delay, snes_netplay_clock_ms())) return 0;
  std::fprintf(stderr,
               "snes_netplay: host_authority guest LOST sim=%u remote_lead=%d rows_dropped=%u (+%u in 3 s) "
               "resend_rows=%u stall_ms=%u peer_rx_age_ms=%llu -- the host no longer holds the row this guest needs; "
               "leaving the match\n",
               st.sim_tick, st.remote_lead, st.inputs_dropped, st.inputs_dropped - dropped_before, st.samples_resent,
               st.current_stall_ms, static_cast<unsigned long long>(st.ms_since_rx));
  std::fflush(stderr);
  s_lost = SnesAuthLostWatch{};
  return 1;
}

void snes_netplay_connect_wait_reset(void) { g_connect_wait_started_ms = 0; }

// The first call during a wait starts the clock, so it has to be called repeatedly. A running
// session clears it. The unsigned difference survives the 32-bit wrap: from 0xFFFFFFFB to 5 is 10
// ms. A time-out of 0 turns the check off.
int snes_netplay_connect_timed_out(uint32_t timeout_ms) {
  if (timeout_ms == 0 || !Active()) return 0;
  if (rnet_session_is_running(g_np.session)) {
    g_connect_wait_started_ms = 0;
    return 0;
  }
  uint32_t now = uint32_t(snes_netplay_clock_ms());
  // 0 is the mark for no wait, so a clock that reads exactly 0 is taken as 1.
  if (now == 0) now = 1;
  if (g_connect_wait_started_ms == 0) g_connect_wait_started_ms = now;
  return now - g_connect_wait_started_ms >= timeout_ms ? 1 : 0;
}

// Kept outside g_np so that the request outlasts the shutdown of the match and can be read after
// it; it stays set until it is cleared.
void snes_netplay_request_return_to_lobby(void) { g_return_to_lobby = 1; }
int snes_netplay_return_to_lobby_requested(void) { return g_return_to_lobby; }
void snes_netplay_clear_return_to_lobby(void) { g_return_to_lobby = 0; }

void snes_netplay_set_sync_byte_hooks(SnesNetplayCaptureSyncFn capture, SnesNetplayApplySyncFn apply) {
  g_capture_sync_bytes = capture;
  g_apply_sync_bytes = apply;
}

void snes_netplay_apply_host_sync(void) {
  if (g_apply_sync_bytes && g_np.host_sync_valid) g_apply_sync_bytes(g_np.host_sync_bytes, 1, 1);
}

// Unlike a shutdown this also forgets the sync hooks, the request to return to the lobby and the
// menu's settings, which otherwise carry over from one match to the next. The installed lobby
// table and the side receiver stay.
void snes_netplay_reset_for_tests(void) {
  if (g_np.session || g_np.active) snes_netplay_shutdown();
  std::memset(&g_np, 0, sizeof g_np);
  g_np_rollback = g_return_to_lobby = 0;
  np_menu_reset_for_tests();
  g_connect_wait_started_ms = 0;
  g_capture_sync_bytes = nullptr;
  g_apply_sync_bytes = nullptr;
  s_lost = SnesAuthLostWatch{};
}

}  // extern "C"
