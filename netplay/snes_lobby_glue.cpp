// The console's lobby glue: the adapter's configuration for this game, its
// game hooks, the capability codec and layout conversions, the lobby
// wrappers and the match's lobby seam.
#include "netplay/snes_lobby_glue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/base/paths.h"
#include "launcher/launcher_records.h"
#include "mods/netplay_mod_rows.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_ice_handover.h"
#include "net/lobby/lobby_json.h"
#include "net/lobby/lobby_rooms.h"
#include "net/transport/host_ice.h"
#include "netplay/netplay_lobby_seam.h"
#include "netplay/player_name.h"
#include "netplay/rollback_host.h"

namespace {

// Copied by value at init and read later by the hooks, so whatever its user pointers refer to must
// stay valid for as long as the hooks can be called.
SnesHostLobbyOptions s_options{};
RecompNetplayHostConfig s_config{};
// Makes snes_lobby_configure a one-time step. Shutting the adapter down leaves it set; only the
// test reset clears it.
bool s_lobby_configured = false;

// Truncates to capacity - 1 characters and terminates the result; a null text becomes an empty
// string. A 96-byte id therefore keeps at most 95 characters.
void Copy(char *out, size_t capacity, const char *text) { std::snprintf(out, capacity, "%s", text ? text : ""); }

// Goes through uint32_t so that negative values shift as plain bits: -2 is stored as FE FF FF FF.
void PutLe(uint8_t *p, int32_t v) {
  const uint32_t u = uint32_t(v);
  p[0] = uint8_t(u), p[1] = uint8_t(u >> 8), p[2] = uint8_t(u >> 16), p[3] = uint8_t(u >> 24);
}
// Each byte is widened to uint32_t before its shift, because a top byte of 0x80 or more shifted by
// 24 would not fit a signed int.
int32_t GetLe(const uint8_t *p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// -5 becomes 0 and 300 becomes 255. Used when converting either way and in both halves of the JSON
// codec.
int ClampExtra(int v) { return std::clamp(v, 0, kSnesLobbyWsExtraMax); }

// ---- the adapter's game hooks ----

int ExeDirPath(void *, const char *name, char *out, size_t capacity) {
  return quillon_exe_dir_path(name, out, capacity) ? 1 : 0;
}
void NameStore(void *, const char *name) { snes_netplay_identity_store(name); }
int NameLoad(void *, char *out, size_t capacity) { return snes_netplay_identity_load(out, capacity); }

// Edits the record in place by way of the console layout: unpack it, lay the launcher's settings
// over it, let the optional hook adjust it, and pack it again. Without settings, the values
// already in the record go on to the hook.
void FillCaps(void *, const RecompLauncherCSettings *settings, RNetMatchCaps *caps) {
  SnesLobbyCaps c;
  snes_lobby_caps_from_rnet(caps, &c);
  if (settings) {
    // The snapshot has one widescreen switch; the HUD follows it.
    c.widescreen = settings->widescreen ? 1 : 0;
    c.widescreen_hud = settings->widescreen ? 1 : 0;
    c.ignore_aspect = settings->IgnoreAspectRatio ? 1 : 0;
  }
  // Runs after the launcher's settings, so what the hook writes wins over them.
  if (s_options.extra_caps) s_options.extra_caps(s_options.extra_caps_user, settings, &c);
  // What the filler leaves stays in the layout; the lobby-only fields of the
  // record survive the round trip.
  RNetMatchCaps back;
  snes_lobby_caps_to_rnet(&c, &back);
  // snes_lobby_caps_to_rnet has just zeroed these four, and SnesLobbyCaps has no place for them,
  // so they must be taken from the old record before it is overwritten.
  back.relay_host = caps->relay_host;
  back.relay_via_ice = caps->relay_via_ice;
  back.session_variant = caps->session_variant;
  back.match_live = caps->match_live;
  *caps = back;
}

int ModsEnabled(void *, const char *ruleset_id, char *reason, size_t capacity) {
  // Without a gate the answer is 0 and reason is left unwritten.
  if (!s_options.automatch_gate) return 0;
  return s_options.automatch_gate(s_options.automatch_gate_user, ruleset_id, reason, capacity);
}

// Collects everything in locals first. If either query fails, the result is 0 and none of the
// caller's outputs has been touched.
int LastFork(void *, uint32_t *tick, const char **label, uint32_t *local, uint32_t *peer) {
  uint32_t t = 0, a = 0, b = 0;
  const char *kind = nullptr;
  if (!snes_netplay_rb_last_fork(&t, &kind)) return 0;
  if (!snes_netplay_rb_fork_digests(&a, &b)) return 0;
  if (tick) *tick = t;
  if (label) *label = kind;
  if (local) *local = a;
  if (peer) *peer = b;
  return 1;
}

// ---- the match's lobby seam ----

int SeamConnected() { return rnet_lobby_connected(); }
int SeamInRoom() { return rnet_lobby_in_lobby(); }
int SeamIsHost() { return rnet_lobby_is_host(); }
void SeamPump() { rnet_lobby_pump(); }
void SeamRequestTurn() { rnet_lobby_request_turn_credentials(); }
int SeamTurn(SnesNetplayTurnCredentials *out) {
  const RNetTurnCredentials *t = rnet_lobby_turn_credentials();
  // Missing or invalid credentials return 0 and leave the caller's struct as it was; it is cleared
  // only once there is something to fill in.
  if (!out || !t || !t->valid) return 0;
  std::memset(out, 0, sizeof *out);
  out->valid = 1;
  Copy(out->stun_host, sizeof out->stun_host, t->stun_host);
  out->stun_port = t->stun_port;
  Copy(out->turn_host, sizeof out->turn_host, t->turn_host);
  out->turn_port = t->turn_port;
  Copy(out->turn_user, sizeof out->turn_user, t->username);
  Copy(out->turn_pass, sizeof out->turn_pass, t->password);
  return 1;
}
int SeamTakeSignal(uint32_t *type, uint8_t *flag, char *text, size_t capacity) {
  // The poll writes plain ints, so they are received in locals and narrowed afterwards. The text
  // goes straight into the caller's buffer.
  int t = 0, f = 0;
  if (!rnet_lobby_poll_signal(&t, &f, text, capacity)) return 0;
  if (type) *type = uint32_t(t);
  if (flag) *flag = uint8_t(f);
  return 1;
}
int SeamSendSignal(uint32_t type, uint8_t flag, const char *text) { return rnet_lobby_send_signal(int(type), flag, text); }
const char *SeamUrl() { return rnet_lobby_url(); }
const char *SeamRoomId() { return rnet_lobby_join_info()->lobby_id; }
void SeamMatchLive(int live) { rnet_lobby_set_match_live(live); }
RNetIceAgent *SeamHostAgent() { return rnet_lobby_ice_take_guest_agent(); }
// Takes up to eight agents from the lobby and hands them on as seat and agent pairs. The return
// value is the number handed on, which can be lower than the number taken.
int SeamHubAgents(RNetIceAdoptEntry *entries, int capacity) {
  RNetLobbyIceLaunchEntry held[8];
  const int n = rnet_lobby_ice_take_hub(held, 8);
  if (n <= 0 || !entries) return 0;
  int out = 0;
  for (int i = 0; i < n; i++) {
    // With three agents held and a capacity of 2, the first two are passed to the caller and the
    // third is destroyed here.
    if (out < capacity) {
      entries[out].seat = held[i].slot;
      entries[out].agent = held[i].agent;
      out++;
    } else {
      rnet_host_ice_destroy_agent(held[i].agent);  // ours now; nobody else frees it
    }
  }
  return out;
}
const char *SeamHandoverError() { return rnet_lobby_ice_launch_error(); }
int SeamMatchCaps(SnesLobbyCaps *out) {
  const RNetMatchCaps *c = rnet_lobby_match_caps();
  // Requires being in a room as well as a valid record, so capabilities are not reported outside a
  // room.
  if (!out || !rnet_lobby_in_lobby() || !c || !c->valid) return 0;
  snes_lobby_caps_from_rnet(c, out);
  return 1;
}
void SeamRuntimeError(const char *text) { recomp_netplay_host_set_runtime_error(text); }

}  // namespace

extern "C" {

// ---- capabilities ----

void snes_lobby_caps_game_read(const RNetMatchCaps *caps, int32_t *widescreen, int32_t *hud, int32_t *ignore_aspect,
                               int32_t *extra) {
  // The four ints sit at byte offsets 0, 4, 8 and 12. A null record reads as all zeros, and a
  // caller may pass null for a value it does not want.
  const uint8_t *g = caps ? caps->game : nullptr;
  if (widescreen) *widescreen = g ? GetLe(g) : 0;
  if (hud) *hud = g ? GetLe(g + 4) : 0;
  if (ignore_aspect) *ignore_aspect = g ? GetLe(g + 8) : 0;
  if (extra) *extra = g ? GetLe(g + 12) : 0;
}

void snes_lobby_caps_game_write(RNetMatchCaps *caps, int32_t widescreen, int32_t hud, int32_t ignore_aspect,
                                int32_t extra) {
  if (!caps) return;
  // Stores the values as given. Callers clamp the extra columns before they get here, so a new
  // caller has to do the same. The offsets must match snes_lobby_caps_game_read.
  PutLe(caps->game, widescreen);
  PutLe(caps->game + 4, hud);
  PutLe(caps->game + 8, ignore_aspect);
  PutLe(caps->game + 12, extra);
}

void snes_lobby_caps_to_rnet(const SnesLobbyCaps *c, RNetMatchCaps *out) {
  if (!out) return;
  // Cleared before the null test, so a null source yields an all-zero record with valid at 0.
  std::memset(out, 0, sizeof *out);
  if (!c) return;
  out->valid = c->valid ? 1 : 0;
  out->input_delay = c->input_delay;
  out->input_prediction = c->input_prediction;
  out->force_turn = c->force_turn ? 1 : 0;
  out->force_input_relay = c->force_input_relay ? 1 : 0;
  out->rollback = c->rollback ? 1 : 0;
  // The console plan has 16 rows, so a count of 20 copies 16 and a negative one copies none.
  out->mod_plan_count = std::clamp(c->mod_count, 0, 16);
  // The room text of a row is not carried over. snes_lobby_caps_from_rnet does not fill it either,
  // so it comes back empty after a round trip.
  for (int i = 0; i < out->mod_plan_count; i++) {
    Copy(out->mod_plan[i].id, sizeof out->mod_plan[i].id, c->mod_plan[i].id);
    Copy(out->mod_plan[i].ver, sizeof out->mod_plan[i].ver, c->mod_plan[i].version);
    Copy(out->mod_plan[i].n, sizeof out->mod_plan[i].n, c->mod_plan[i].name);
    Copy(out->mod_plan[i].f, sizeof out->mod_plan[i].f, c->mod_plan[i].detail);
  }
  Copy(out->mod_set, sizeof out->mod_set, c->mod_set);
  Copy(out->mod_cosmetic_allow, sizeof out->mod_cosmetic_allow, c->cosmetic_allow);
  snes_lobby_caps_game_write(out, c->widescreen ? 1 : 0, c->widescreen_hud ? 1 : 0, c->ignore_aspect ? 1 : 0,
                             ClampExtra(c->widescreen_extra));
}

void snes_lobby_caps_from_rnet(const RNetMatchCaps *c, SnesLobbyCaps *out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  if (!c) return;
  out->valid = c->valid ? 1 : 0;
  out->input_delay = c->input_delay;
  out->input_prediction = c->input_prediction;
  out->force_turn = c->force_turn ? 1 : 0;
  out->force_input_relay = c->force_input_relay ? 1 : 0;
  out->rollback = c->rollback ? 1 : 0;
  // Bounds the loop below: a record claiming 40 rows would otherwise write past the 16 entries of
  // out->mod_plan.
  out->mod_count = std::clamp(c->mod_plan_count, 0, 16);
  for (int i = 0; i < out->mod_count; i++) {
    Copy(out->mod_plan[i].id, sizeof out->mod_plan[i].id, c->mod_plan[i].id);
    Copy(out->mod_plan[i].version, sizeof out->mod_plan[i].version, c->mod_plan[i].ver);
    Copy(out->mod_plan[i].name, sizeof out->mod_plan[i].name, c->mod_plan[i].n);
    Copy(out->mod_plan[i].detail, sizeof out->mod_plan[i].detail, c->mod_plan[i].f);
  }
  Copy(out->mod_set, sizeof out->mod_set, c->mod_set);
  Copy(out->cosmetic_allow, sizeof out->cosmetic_allow, c->mod_cosmetic_allow);
  int32_t ws, hud, ia, extra;
  // Reads the raw ints; the lines below reduce the three switches to 0 or 1, so a stored 7 comes
  // out as 1.
  snes_lobby_caps_game_read(c, &ws, &hud, &ia, &extra);
  out->widescreen = ws ? 1 : 0;
  out->widescreen_hud = hud ? 1 : 0;
  out->ignore_aspect = ia ? 1 : 0;
  // A room's value is held to what the picture processor and the host take.
  out->widescreen_extra = ClampExtra(extra);
}

int snes_caps_write(const RNetMatchCaps *caps, char *out, int capacity, void *) {
  // The text starts with a comma because it continues a JSON object that already has members. On
  // success the return value is the length without the terminator.
  if (!caps || !out || capacity <= 0) return -1;
  int32_t ws, hud, ia, extra;
  snes_lobby_caps_game_read(caps, &ws, &hud, &ia, &extra);
  const int n = std::snprintf(out, size_t(capacity),
                              ",\"widescreen\":%s,\"widescreen_hud\":%s,\"ignore_aspect\":%s,\"ws_extra\":%d",
                              ws ? "true" : "false", hud ? "true" : "false", ia ? "true" : "false", ClampExtra(extra));
  // snprintf returns the length it wanted, so n equal to capacity already means a cut-off text.
  // true, true, false and 16 columns make 76 characters, which need a capacity of 77; with 76 the
  // result is -1.
  return n < 0 || n >= capacity ? -1 : n;
}

void snes_caps_parse(const char *object_json, RNetMatchCaps *caps, void *) {
  if (!caps || !object_json) return;
  const int ws = rnet_lobby_json_get_bool(object_json, "widescreen", 0);
  // The HUD falls back to 1 where the other keys fall back to 0, so an object without this key
  // still gets the HUD flag.
  const int hud = rnet_lobby_json_get_bool(object_json, "widescreen_hud", 1);
  const int ia = rnet_lobby_json_get_bool(object_json, "ignore_aspect", 0);
  const int extra = rnet_lobby_json_get_int(object_json, "ws_extra", 0);
  // Touches the game block alone; the other fields of the record keep what they held.
  snes_lobby_caps_game_write(caps, ws, hud, ia, ClampExtra(extra));
}

const RNetLobbyCapsCodec *snes_lobby_caps_codec(void) {
  // Static because its address is handed both to the adapter's configuration and to the lobby
  // client.
  static const RNetLobbyCapsCodec kCodec = {snes_caps_write, snes_caps_parse, nullptr};
  return &kCodec;
}

// ---- the adapter ----

int snes_host_lobby_init(const SnesHostLobbyIdentity *identity, const SnesHostLobbyOptions *options) {
  // Rejected before anything is stored, so a failed call with no game name leaves the earlier
  // options and configuration in place.
  if (!identity || !identity->game_name || !identity->game_name[0]) return -1;
  s_options = options ? *options : SnesHostLobbyOptions{};
  snes_lobby_configure();
  RecompNetplayHostConfig &c = s_config;
  // Starts from an empty configuration, so a second init inherits nothing from the first.
  c = RecompNetplayHostConfig{};
  c.game_name = identity->game_name;
  c.game_version = identity->game_version;
  c.disc_fingerprint = nullptr;
  c.default_room_name = identity->default_room_name;
  c.lan_room_file = identity->lan_room_file;
  c.platform = "snes";
  c.env_prefix = "SNES_NET_";
  // A limit outside 2 to 8 is replaced by 8, not moved to the nearest bound: 0, 1 and 9 all give
  // 8, while 4 stays 4.
  c.player_limit = s_options.player_limit >= 2 && s_options.player_limit <= 8 ? s_options.player_limit : 8;
  c.seats_are_session_slots = 1;
  c.input_player = 0;
  c.resolve_path = ExeDirPath;
  c.store_name = NameStore;
  c.load_name = NameLoad;
  c.caps_codec = snes_lobby_caps_codec();
  c.fill_caps = FillCaps;
  c.launch_filled = nullptr;
  c.mod_ops = &g_snes_mods;
  // Installed even when the options hold no gate; ModsEnabled then answers 0.
  c.automatch_gate = ModsEnabled;
  c.cosmetic_allowance = s_options.cosmetic_allowance;
  c.last_fork = LastFork;
  c.auto_ready_as_guest = s_options.auto_ready_as_guest;
  c.ready_after_rematch = s_options.ready_after_rematch;
  c.user = nullptr;
  c.session_variants = nullptr;
  c.session_variant_count = 0;
  c.default_session_variant = 0;
  c.room_slot_limit = 0;
  c.default_rollback_threshold = 0;
  const int rc = recomp_netplay_host_init(&c);
  // The match gets its lobby functions only after the adapter has started. On failure the code is
  // returned and the seam is left as it was.
  if (rc == 0) snes_lobby_install_match_seam();
  return rc;
}

// Also takes the seam away, so the match no longer reaches the lobby through it. The options, the
// configuration and the configured flag stay as they are.
void snes_host_lobby_shutdown(void) {
  recomp_netplay_host_shutdown();
  snes_netplay_set_lobby_ops(nullptr);
}
const RecompLauncherCNetplayCallbacks *snes_host_lobby_callbacks(void) { return recomp_netplay_host_callbacks(); }
int snes_host_lobby_prepare_rematch(void) { return recomp_netplay_host_prepare_rematch(); }
void snes_host_lobby_leave(void) { recomp_netplay_host_leave(); }
int snes_host_lobby_disconnect(void) { return recomp_netplay_host_disconnect(); }
const char *snes_host_lobby_resume_endpoint(void) { return recomp_netplay_host_resume_endpoint(); }
int snes_host_lobby_in_lan(void) { return recomp_netplay_host_in_lan(); }
void snes_host_lobby_set_runtime_error(const char *text) { recomp_netplay_host_set_runtime_error(text); }
int snes_host_lobby_auto_launch(const char *role, const char *player_name, const char *room_name, int timeout_ms,
                                RecompLauncherCNetplayLaunch *out) {
  return recomp_netplay_host_auto_launch(role, player_name, room_name, timeout_ms, out);
}
const RecompNetplayHostConfig *snes_host_lobby_config(void) { return &s_config; }

// Resets this file's own statics and nothing else: the adapter is not shut down and an installed
// seam stays installed. The next snes_lobby_configure call does its work again.
void snes_host_lobby_reset_for_tests(void) {
  s_options = SnesHostLobbyOptions{};
  s_config = RecompNetplayHostConfig{};
  s_lobby_configured = false;
}

// ---- lobby wrappers ----

void snes_lobby_configure(void) {
  // The wrappers below call this before they use the lobby client, so callers need no set-up call
  // of their own. Calls after the first return here.
  if (s_lobby_configured) return;
  s_lobby_configured = true;
  RNetLobbyConfig lc{};
  lc.game_name = nullptr;
  // The same text is the fallback in snes_lobby_set_game_identity; changing one alone would make
  // the two defaults disagree.
  lc.game_version = "3.2.2";
  lc.platform_name = "snes";
  lc.seat_limit = 8;
  lc.automatch_seats = 2;
  lc.env_prefix = "SNES_NET_";
  rnet_lobby_configure(&lc);
  rnet_lobby_set_caps_codec(snes_lobby_caps_codec());
}

const char *snes_lobby_default_url(void) {
  snes_lobby_configure();
  return rnet_lobby_default_url();
}

int snes_lobby_connect(const char *url) {
  snes_lobby_configure();
  return rnet_lobby_connect(url);
}

void snes_lobby_set_game_identity(const char *name, const char *version) {
  snes_lobby_configure();
  // Both a null and an empty version select the fallback.
  rnet_lobby_set_game_identity(name, version && version[0] ? version : "3.2.2");
}

const char *snes_lobby_game_version(void) {
  snes_lobby_configure();
  return rnet_lobby_game_version();
}

int snes_lobby_version_filter_strict(void) {
  snes_lobby_configure();
  return rnet_lobby_version_filter_strict();
}

int snes_lobby_create(const char *room_name, const char *game, const char *version, const char *password,
                      const char *bind_endpoint, const SnesLobbyCaps *caps, int slots) {
  snes_lobby_configure();
  RNetMatchCaps rc;
  snes_lobby_caps_to_rnet(caps, &rc);
  // Null capabilities are passed on as null, not as the zeroed rc, so the lobby can tell "none
  // given" from a record with everything off.
  return rnet_lobby_create(room_name, game, version, password, bind_endpoint, caps ? &rc : nullptr, slots);
}

const SnesLobbyCaps *snes_lobby_match_caps(void) {
  snes_lobby_configure();
  // One shared record, rewritten by each call: copy it to keep the values. The returned pointer is
  // never null; without valid room capabilities it refers to a record with valid at 0.
  static SnesLobbyCaps out;
  const RNetMatchCaps *c = rnet_lobby_match_caps();
  snes_lobby_caps_from_rnet(c && c->valid ? c : nullptr, &out);
  return &out;
}

int snes_lobby_set_match_caps(const SnesLobbyCaps *caps) {
  snes_lobby_configure();
  RNetMatchCaps rc;
  snes_lobby_caps_to_rnet(caps, &rc);
  return rnet_lobby_set_match_caps(caps ? &rc : nullptr);
}

int snes_lobby_request_start(const SnesLobbyCaps *caps) {
  snes_lobby_configure();
  RNetMatchCaps rc;
  snes_lobby_caps_to_rnet(caps, &rc);
  return rnet_lobby_request_start(caps ? &rc : nullptr);
}

void snes_lobby_install_match_seam(void) {
  SnesNetplayLobbyOps ops{};
  ops.connected = SeamConnected;
  ops.in_room = SeamInRoom;
  ops.is_host = SeamIsHost;
  ops.pump = SeamPump;
  ops.request_turn = SeamRequestTurn;
  ops.turn_credentials = SeamTurn;
  ops.take_signal = SeamTakeSignal;
  ops.send_signal = SeamSendSignal;
  ops.url = SeamUrl;
  ops.room_id = SeamRoomId;
  ops.set_match_live = SeamMatchLive;
  ops.take_host_agent = SeamHostAgent;
  ops.take_hub_agents = SeamHubAgents;
  ops.handover_error = SeamHandoverError;
  // The same function SeamHubAgents uses for agents that do not fit, so handed-over agents end the
  // same way on both sides.
  ops.destroy_agent = rnet_host_ice_destroy_agent;
  ops.match_caps = SeamMatchCaps;
  ops.set_runtime_error = SeamRuntimeError;
  // These two go through the adapter's wrappers, while most of the entries above talk to the lobby
  // client.
  ops.prepare_rematch = snes_host_lobby_prepare_rematch;
  ops.resume_endpoint = snes_host_lobby_resume_endpoint;
  snes_netplay_set_lobby_ops(&ops);
}

}  // extern "C"
