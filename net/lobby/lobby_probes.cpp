// Room-list latency probes over probe_signal ICE.
#include "lobby_probes.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lobby_internal.h"
#include "net/transport/host_ice.h"
#include "net/transport/ice_rtt.h"
#include "net/transport/os_layer.h"

#ifndef TINDRAL_LOBBY_PUBLIC_STUN
#define TINDRAL_LOBBY_PUBLIC_STUN ""
#endif

namespace {

using lobby_json::Json;

RNetLobbyClient &C() { return lobby::client(); }

RNetListProbe g_probes[kRNetListProbeSlots];
RNetListAnswer g_answers[kRNetListAnswerSlots];
// One-shot: the next room list consumes it, so lists that arrive without a new arming only drop
// slots and queue nothing.
bool g_armed = false;
// Blocks new probes from the moment it is set until list_probe_closed clears it.
bool g_unsupported = false;
int g_generation = 0;
// ICE in this build; tests may switch it off.
int (*g_ice_available)(void) = rnet_host_ice_available;
std::string g_bind_address;  // empty: the agents gather on every interface

std::string esc(const char *text, size_t capacity) {
  std::string buf(capacity + 2, '\0');
  // The buffer starts oversized and is cut to the length the escaper returns, so no padding zeros
  // reach the frame.
  buf.resize(rnet_lobby_json_escape(text ? text : "", buf.data(), buf.size()));
  return buf;
}

bool connected() { return rnet_lobby_connected() && C().sock >= 0; }

// A host answers while its room is open to the list: hosting, no launch, no live match.
bool room_listed() {
  const RNetLobbyClient &c = C();
  return connected() && c.in_room && c.is_host && !c.launch_pending && !(c.caps.valid && c.caps.match_live);
}

void probe_close(RNetListProbe &p) {
  if (p.rtt) rnet_ice_rtt_close(&p.rtt);
  p.rtt = nullptr;
}

// Overwrites rtt_ms only with a real reading, so a repeat probe that fails keeps the value
// measured earlier. The slot stays active in state 3 and can be queued again.
void probe_finish(RNetListProbe &p) {
  if (p.rtt) {
    int32_t ms = rnet_ice_rtt_ms(p.rtt);
    if (ms >= 0) p.rtt_ms = ms;
  }
  probe_close(p);
  p.state = 3;
}

void answer_clear(RNetListAnswer &a) {
  // The agent must be closed before the memset, which would otherwise wipe the only pointer to it.
  if (a.rtt) rnet_ice_rtt_close(&a.rtt);
  std::memset(&a, 0, sizeof a);
}

// STUN from the lobby's TURN credentials while they hold, else the build's
// public server; no TURN, no forced relay.
RNetIceConfig ice_config(bool offerer, std::string &host) {
  RNetIceConfig cfg{};
  const RNetTurnCredentials *t = rnet_lobby_turn_credentials();  // clears expired ones
  if (t->valid && t->stun_host[0]) {
    host = t->stun_host;
    cfg.stun_port = static_cast<uint16_t>(t->stun_port > 0 ? t->stun_port : 3478);
  } else {
    host = TINDRAL_LOBBY_PUBLIC_STUN;
    cfg.stun_port = 19302;
  }
  // The config borrows the caller's string, which is why host is an out parameter: it has to
  // outlive the open call that reads cfg.
  cfg.stun_host = host.empty() ? nullptr : host.c_str();
  cfg.offerer = offerer ? 1 : 0;
  if (!g_bind_address.empty()) cfg.bind_address = g_bind_address.c_str();
  return cfg;
}

void send_probe_signal(const char *lobby_id, const char *to, const RNetIceSignal *s) {
  // Only types 1, 3 and 5 go on the wire; list_probe_on_signal accepts the same three.
  if (!s || (s->type != 1 && s->type != 3 && s->type != 5) || !connected()) return;
  std::string frame = "{\"op\":\"probe_signal\",\"lobby_id\":\"" + esc(lobby_id, 86) + "\",\"to_player_id\":\"" +
                      esc(to, 86) + "\",\"type\":" + std::to_string(s->type) + ",\"flag\":" +
                      std::to_string(s->flag) + ",\"text\":\"" + esc(s->text, 4094) + "\"}";
  // Before the handshake is done the frame is queued instead of being written to the socket.
  if (C().handshaken) lobby::ws_send(frame.c_str());
  else lobby::queue_send(frame.c_str());
}

void list_probe_emit(const RNetIceSignal *signal, void *user) {
  auto *p = static_cast<RNetListProbe *>(user);
  if (!p->active) return;
  RNetIceSignal s = *signal;
  // The flag field carries the slot's generation over the wire, so that both ends can tell this
  // run's signals from those of an earlier one.
  s.flag = static_cast<uint8_t>(p->generation);
  // The prober leaves the recipient empty; the receiving host recognises its room by lobby_id,
  // then addresses its answers to the prober's id.
  send_probe_signal(p->lobby_id, "", &s);
}

void list_answer_emit(const RNetIceSignal *signal, void *user) {
  auto *a = static_cast<RNetListAnswer *>(user);
  if (!a->active) return;
  RNetIceSignal s = *signal;
  s.flag = static_cast<uint8_t>(a->generation);
  send_probe_signal(C().join.lobby_id, a->prober_id, &s);
}

void clear_all() {
  for (auto &p : g_probes) {
    probe_close(p);
    std::memset(&p, 0, sizeof p);
  }
  for (auto &a : g_answers) answer_clear(a);
}

}  // namespace

namespace lobby {

void list_probes_arm() { g_armed = true; }

// Runs after a new room list is in place. It first frees the slots of rooms that vanished, armed
// or not, then, if armed, moves eligible rooms to state 1. No agent is opened here;
// list_probe_pump does that.
void list_probe_on_list() {
  RNetLobbyClient &c = C();
  bool armed = g_armed;
  g_armed = false;
  for (auto &p : g_probes) {
    if (!p.active) continue;
    bool listed = false;
    for (int i = 0; i < c.room_count && !listed; i++) listed = std::strcmp(c.rooms[i].lobby_id, p.lobby_id) == 0;
    if (!listed) {
      probe_close(p);
      std::memset(&p, 0, sizeof p);
    }
  }
  if (!armed || g_unsupported || !g_ice_available || !g_ice_available()) return;
  uint64_t now = rnet_os_monotonic_ms();
  for (int i = 0; i < c.room_count; i++) {
    const RNetLobbyRoom &r = c.rooms[i];
    if (!r.lobby_id[0] || r.has_password) continue;
    if (c.in_room && std::strcmp(r.lobby_id, c.join.lobby_id) == 0) continue;
    RNetListProbe *slot = nullptr;
    for (auto &p : g_probes)
      if (p.active && std::strcmp(p.lobby_id, r.lobby_id) == 0) slot = &p;
    if (!slot) {
      for (auto &p : g_probes)
        if (!p.active) {
          slot = &p;
          break;
        }
      if (!slot) return;  // all 32 in use
      std::memset(slot, 0, sizeof *slot);
      slot->active = 1;
      slot->rtt_ms = -1;
      std::snprintf(slot->lobby_id, sizeof slot->lobby_id, "%s", r.lobby_id);
    }
    if (slot->state == 1 || slot->state == 2) continue;
    // Counted from the start of the last run, not its end: a probe started at 10000 is skipped at
    // 12999 and queued again at 13000. Its old rtt_ms stays readable meanwhile, as the slot is not
    // zeroed.
    if (slot->state == 3 && now - slot->start_ms < 3000) continue;
    slot->state = 1;
  }
}

// Finishes running probes before starting queued ones, so a place freed in this call is refilled
// in the same call. Needs regular calls, since the timeouts are checked only here.
void list_probe_pump() {
  if (!connected()) return;
  uint64_t now = rnet_os_monotonic_ms();
  int running = 0;
  for (auto &p : g_probes) {
    if (!p.active || p.state != 2) continue;
    if (p.rtt) rnet_ice_rtt_pump(p.rtt);
    // A run ends with its fourth sample, after more than 6000 ms, or when ICE fails; probe_finish
    // then takes whatever was measured.
    if (!p.rtt || rnet_ice_rtt_samples(p.rtt) > 3 || now - p.start_ms > 6000 ||
        rnet_ice_rtt_state(p.rtt) == RNET_ICE_FAILED) {
      probe_finish(p);
      continue;
    }
    running++;
  }
  for (auto &p : g_probes) {
    if (running >= kRNetListProbeRunning) break;
    if (!p.active || p.state != 1) continue;
    // Cycles through 1 to 255: 0 gives 1, 254 gives 255 and 255 gives 1 again. Zero is never used,
    // and the value fits the 8-bit flag.
    g_generation = (g_generation % 255) + 1;
    // Set before the open call, because list_probe_emit reads the generation from the slot for
    // each signal.
    p.generation = g_generation;
    p.start_ms = now;
    std::string host;
    RNetIceConfig cfg = ice_config(true, host);
    // The slot itself is the callback's user pointer; it lives in a static array, so its address
    // stays valid while the agent exists.
    if (rnet_ice_rtt_open(&p.rtt, &cfg, list_probe_emit, &p) != 0 || !p.rtt) {
      p.rtt = nullptr;
      p.state = 3;
      continue;
    }
    p.state = 2;
    running++;
  }
  for (auto &a : g_answers) {
    if (!a.active) continue;
    // An answer lasts at most 15 seconds and ends early once the room stops being listed, for
    // example when a launch is pending.
    if (now - a.open_ms <= 15000 && room_listed()) {
      if (a.rtt) rnet_ice_rtt_pump(a.rtt);
    } else {
      answer_clear(a);
    }
  }
}

// Handles both directions: a signal for the room hosted here goes to an answer slot, any other to
// the probe of that lobby. A generation outside 1 to 255 or an unknown type is dropped.
void list_probe_on_signal(const Json &msg) {
  RNetLobbyClient &c = C();
  char lobby_id[40], from[40];
  static char text[2048];
  lobby_json::get_str(msg, "lobby_id", lobby_id, sizeof lobby_id);
  lobby_json::get_str(msg, "from_player_id", from, sizeof from);
  lobby_json::get_str(msg, "text", text, sizeof text);
  int type = lobby_json::get_int(msg, "type", 0);
  int flag = lobby_json::get_int(msg, "flag", 0);
  if (!lobby_id[0] || !from[0] || flag < 1 || flag > 255 || (type != 1 && type != 3 && type != 5)) return;
  static RNetIceSignal s;
  std::memset(&s, 0, sizeof s);
  // The sender's outgoing types become the receiver's incoming ones: 1 turns into 2, 3 into 4, and
  // 5 stays 5.
  s.type = static_cast<uint32_t>(type == 1 ? 2 : (type == 3 ? 4 : 5));
  s.flag = 0;
  s.route = 255;
  std::snprintf(s.text, sizeof s.text, "%s", text);
  if (c.in_room && c.is_host && std::strcmp(lobby_id, c.join.lobby_id) == 0) {
    if (!room_listed()) return;  // a launched or live room answers nobody
    RNetListAnswer *slot = nullptr;
    for (auto &a : g_answers)
      if (a.active && std::strcmp(a.prober_id, from) == 0) slot = &a;
    // Only type 1 opens an agent. The same generation repeated goes to the existing agent, while a
    // new one from the same prober replaces it.
    if (type == 1 && (!slot || slot->generation != flag)) {
      if (!slot) {
        for (auto &a : g_answers)
          if (!a.active) {
            slot = &a;
            break;
          }
      }
      if (!slot) {
        // With all slots taken, the answer opened longest ago gives way to the new prober.
        slot = &g_answers[0];
        for (auto &a : g_answers)
          if (a.open_ms < slot->open_ms) slot = &a;
      }
      answer_clear(*slot);
      slot->active = 1;
      slot->generation = flag;
      slot->open_ms = rnet_os_monotonic_ms();
      std::snprintf(slot->prober_id, sizeof slot->prober_id, "%s", from);
      std::string host;
      RNetIceConfig cfg = ice_config(false, host);
      if (rnet_ice_rtt_open(&slot->rtt, &cfg, list_answer_emit, slot) != 0 || !slot->rtt) {
        slot->rtt = nullptr;
        answer_clear(*slot);
        return;
      }
    }
    // Signals left over from an earlier run fail the generation test and never reach the current
    // agent.
    if (slot && slot->rtt && slot->generation == flag) rnet_ice_rtt_push_signal(slot->rtt, &s);
    return;
  }
  for (auto &p : g_probes)
    if (p.active && std::strcmp(p.lobby_id, lobby_id) == 0) {
      if (p.state == 2 && p.rtt && p.generation == flag) rnet_ice_rtt_push_signal(p.rtt, &s);
      return;
    }
}

// Ends queued and running probes at once. Queued ones may have no agent, which probe_finish
// tolerates; values measured before remain.
void list_probe_unsupported() {
  g_unsupported = true;
  for (auto &p : g_probes)
    if (p.active && (p.state == 1 || p.state == 2)) probe_finish(p);
}

void list_probe_closed() {
  clear_all();
  g_armed = false;
  g_unsupported = false;
}

// Gives -1 both for a room without a slot and for one not measured yet.
int list_probe_result(const char *lobby_id) {
  for (auto &p : g_probes)
    if (p.active && std::strcmp(p.lobby_id, lobby_id) == 0) return p.rtt_ms;
  return -1;
}

void list_probes_set_ice_available_for_tests(int (*fn)(void)) { g_ice_available = fn ? fn : rnet_host_ice_available; }

void list_probes_set_bind_address_for_tests(const char *address) { g_bind_address = address ? address : ""; }

void list_probes_reset_for_tests() {
  clear_all();
  g_armed = g_unsupported = false;
  g_generation = 0;
  g_ice_available = rnet_host_ice_available;
  g_bind_address.clear();
}

}  // namespace lobby

extern "C" {

const RNetListProbe *rnet_lobby_list_probe_slot(int index) {
  // Points at the live slot, so its contents change with later pumps, lists and signals.
  return index >= 0 && index < kRNetListProbeSlots ? &g_probes[index] : nullptr;
}
const RNetListAnswer *rnet_lobby_list_answer_slot(int index) {
  return index >= 0 && index < kRNetListAnswerSlots ? &g_answers[index] : nullptr;
}

}  // extern "C"
