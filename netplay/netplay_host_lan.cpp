// The LAN side of the netplay table: a two-seat room without any server. The
// host keeps one room record, writes it to the same-machine room file, serves
// one guest over Direct IP and announces the room with the discovery beacon;
// a guest joins by address and falls back to the room file, which only works
// on the same machine. After a match the host listens again and the guest
// joins again (rematch). Main thread only, inside the slots and the pump.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "net/lobby/chat_filter.h"
#include "net/lobby/lan_room_file.h"
#include "net/lobby/lobby_client.h"
#include "net/transport/local_interfaces.h"
#include "netplay/netplay_host_internal.h"

namespace nphost {
namespace {

constexpr int kJoinWaitMs = 2500;
// The host's re-listen after a match repeats at this interval without a limit. The guest's re-join
// gives up after kRejoinWindowMs, counted from lan_rematch.
constexpr uint64_t kRelistenEveryMs = 500;
constexpr unsigned kRejoinWindowMs = 30000;

// Turns a missing display name into an empty string, so callers can test the first character and
// pick their own fallback ("Host" or "Player") without a null check.
const char *DisplayName() {
  const char *n = rnet_lobby_display_name();
  return n ? n : "";
}

// The text after the endpoint's last ':', "7777" without one.
void PortOf(const char *endpoint, char *out, size_t capacity) {
  const char *colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
  copy(out, capacity, colon && colon[1] ? colon + 1 : "7777");
}

void AnyAddressOn(const char *endpoint, char *out, size_t capacity) {
  char port[16];
  PortOf(endpoint, port, sizeof port);
  std::snprintf(out, capacity, "0.0.0.0:%s", port);
}

// prefix + text, cut to the buffer.
void Prefixed(char *out, size_t capacity, const char *prefix, const char *text) {
  const size_t n = std::strlen(prefix);
  // A buffer with no room behind the prefix gets only the prefix, cut to fit. Without this check
  // the subtraction below could wrap around, because both sizes are unsigned.
  if (capacity <= n) return copy(out, capacity, prefix);
  std::memcpy(out, prefix, n);
  copy(out + n, capacity - n, text);
}

// Empties the chat ring by its head and count alone; the old lines stay in memory but can't be
// reached. chat_seq is left running on purpose of order: a line in the next room still gets a
// higher number than any line before it.
void ResetSwapAndChat(LanState &l) {
  l.swap_incoming = false;
  l.swap_outgoing = 0;
  l.chat_head = l.chat_count = 0;
}

// The rest of the code reads a null handle as "closed": RelistenStep and RejoinStep open a new
// socket only then. The discovery listener is not among these three, since it serves the room list
// and outlives a room.
void CloseSockets(LanState &l) {
  rnet_lan_direct_host_close(&l.direct_host);
  rnet_lan_direct_guest_close(&l.direct_guest);
  rnet_lan_beacon_close(&l.announcer);
}

// Leaving, a kick, a close, a vanished file or a failed rejoin.
void FullReset() {
  LanState &l = S().lan;
  // The goodbye needs the open socket, so it goes out before CloseSockets. The hosting flag, the
  // re-listen flag and the stored password and bind address are not touched here; lan_leave clears
  // those itself.
  if (l.joined_direct && l.direct_guest) rnet_lan_direct_guest_leave(l.direct_guest);
  CloseSockets(l);
  l.last_beacon = RNetLanBeaconRoom{};
  l.has_last_beacon = false;
  ResetSwapAndChat(l);
  l.joined = l.joined_direct = false;
  l.rejoin_pending = false;
  // Callers that log the host's address must do so before they call this function, as RejoinStep
  // does.
  l.peer_endpoint[0] = '\0';
  l.guest_rtt_ms = -1;
  l.guest_rtt = RNetLeastRtt{};
  l.room = RNetLanRoom{};
  l.launch_armed = false;
  l.launch = RecompLauncherCNetplayLaunch{};
  l.start_seen = false;
}

void PushChat(const RNetLanChatLine &in) {
  LanState &l = S().lan;
  // With head 0 and 64 lines held, the head moves to 1 and the count falls to 63. The new line
  // then lands in slot (1 + 63) % 64 = 0, just where the dropped line was, and the count is 64
  // again.
  if (l.chat_count == kLanChatRing) {  // the oldest line goes
    l.chat_head = (l.chat_head + 1) % kLanChatRing;
    l.chat_count--;
  }
  LanChatLine &line = l.chat[(l.chat_head + l.chat_count) % kLanChatRing];
  l.chat_count++;
  line = LanChatLine{};
  copy(line.sender_id, sizeof line.sender_id, in.sender_id);
  copy(line.name, sizeof line.name, in.sender_name);
  // The text passes the chat filter on its way into the ring, so what lan_chat_get later hands out
  // is already filtered.
  rnet_chat_filter_copy(in.text, line.text, sizeof line.text);
  const char *me = DisplayName();
  // Ownership is decided by comparing names, not ids. While this player has no display name, no
  // line counts as their own.
  line.mine = me[0] && std::strcmp(line.name, me) == 0;
  line.seq = ++l.chat_seq;
}

}  // namespace

void lan_push_chat(const RNetLanChatLine &line) { PushChat(line); }

namespace {

void LogSeatSwap(const char *how, int from) {
  std::fprintf(stderr, "netplay: LAN seat swap (%s): host_slot %d -> %d\n", how, from, 1 - from);
}

// Flips the host's seat and republishes; 0 when the file was written.
int FlipSeats(const char *how) {
  LanState &l = S().lan;
  const int from = l.room.host_slot ? 1 : 0;
  LogSeatSwap(how, from);
  // With two seats, a flip of host_slot is a complete swap, because the guest's seat is derived as
  // 1 - host_slot and stored nowhere. The started mark is dropped as well, so the republished room
  // is one that has not started.
  l.room.host_slot = 1 - from;
  l.room.started = 0;
  return lan_republish();
}

bool GuestSeated() { return S().lan.room.guest_name[0] != '\0'; }
int GuestSeat() { return 1 - (S().lan.room.host_slot ? 1 : 0); }

// The mod plan text of the room: the effective set with ';' for line breaks.
void ReadModPlan(RNetLanRoom *room) {
  State &s = S();
  room->mod_plan[0] = '\0';
  // A build without mod support, or without this hook, publishes an empty plan.
  if (!s.mods || !s.mods->effective_set) return;
  static char set[4096];
  set[0] = '\0';
  s.mods->effective_set(s.config.user, set, sizeof set);
  // Terminates the buffer even if the hook filled it to the last byte, since the length is
  // measured next.
  set[sizeof set - 1] = '\0';
  if (std::strlen(set) > sizeof room->mod_plan - 1) {
    // A set that does not fit is replaced whole by a marker. Cutting it would publish a plan that
    // looks complete but lacks its last entries.
    copy(room->mod_plan, sizeof room->mod_plan, "(plan-too-large)");
    return;
  }
  // The entries end up on one line: "a@1\nb@2" becomes "a@1;b@2".
  copy(room->mod_plan, sizeof room->mod_plan, set);
  for (char *p = room->mod_plan; *p; ++p)
    if (*p == '\n' || *p == '\r') *p = ';';
}

bool DirectGuestSeated() {
  const LanState &l = S().lan;
  return l.direct_host && l.direct_host->has_guest;
}

// A guest on this machine seats itself in the room file (or leaves it); the
// host takes that change of the guest line while no Direct-IP guest sits, so
// that its own rewrites of the file never drop such a guest. A guest line the
// host wrote itself is no news.
void AdoptFileGuest() {
  LanState &l = S().lan;
  if (!l.hosting || DirectGuestSeated()) return;
  // A guest name that did not come from the file belongs to a Direct-IP guest, for instance while
  // the sockets are closed for a match, and the file must not overwrite it.
  if (l.room.guest_name[0] && !l.guest_via_file) return;
  RNetLanRoom fresh{};
  // A file with another endpoint describes some other room, so its guest line says nothing about
  // this one.
  if (!lan_read_room_file(&fresh) || std::strcmp(fresh.endpoint, l.room.endpoint) != 0) return;
  // Suppose the host last wrote an empty guest line and now reads "Guest1": somebody sat down, and
  // the name is adopted. Once the host has written "Guest1" itself, reading it back changes
  // nothing. If the line is empty again later, that differs from the last write, and the guest
  // counts as gone.
  if (std::strcmp(fresh.guest_name, l.file_guest_written) == 0) return;
  copy(l.file_guest_written, sizeof l.file_guest_written, fresh.guest_name);
  if (std::strcmp(fresh.guest_name, l.room.guest_name) == 0) return;
  copy(l.room.guest_name, sizeof l.room.guest_name, fresh.guest_name);
  l.guest_via_file = fresh.guest_name[0] != '\0';
  l.guest_rtt_ms = -1;
  l.guest_rtt = RNetLeastRtt{};
  std::fprintf(stderr, "netplay: a guest on this machine %s the LAN room through the room file\n",
               l.guest_via_file ? "joined" : "left");
}

// The common exit for every change of the host's room. A guest waiting in the file is adopted
// first, because the write below replaces the file with l.room. The Direct-IP guest is told before
// the file is written, so it hears the change even when the write fails and -1 comes back.
int Publish() {
  LanState &l = S().lan;
  AdoptFileGuest();
  if (l.direct_host) {
    rnet_lan_direct_host_notify_room(l.direct_host, &l.room);
    rnet_lan_direct_host_notify_caps(l.direct_host, &l.room);
  }
  if (rnet_lan_lobby_publish(lan_room_file_path(), &l.room) != 0) return -1;
  // Remembering the guest line just written is what lets AdoptFileGuest tell the host's own writes
  // from a guest's.
  copy(l.file_guest_written, sizeof l.file_guest_written, l.room.guest_name);
  return 0;
}

unsigned NextSessionId() {
  LanState &l = S().lan;
  // Zero means "no seed yet". lan_create sets it back to zero, so each created room starts from a
  // new seed, while rematches inside one room simply count up.
  if (l.last_session_id == 0) {
    // The first start of a process: a hash of the calendar time and the tick count.
    uint32_t x = uint32_t(std::time(nullptr)) ^ (uint32_t(now_ms()) * 0x9E3779B1u);
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    // The mask keeps the seed below 2^30, which leaves the counter far from overflow for any
    // realistic number of matches.
    x = (x & 0x3FFFFFFFu) ^ (x >> 15);
    l.last_session_id = x;
  }
  unsigned id = l.last_session_id + 1;
  if (id == 0) id = 1;
  l.last_session_id = id;
  return id;
}

void ArmLaunch() {
  State &s = S();
  LanState &l = s.lan;
  // The start must go out while the socket is still open; CloseSockets just below removes the road
  // to the guest.
  if (l.hosting && l.direct_host) rnet_lan_direct_host_notify_start(l.direct_host, &l.room);
  // The match binds the room's port: the room sockets make way for it.
  CloseSockets(l);
  ResetSwapAndChat(l);
  l.start_seen = false;
  l.launch = RecompLauncherCNetplayLaunch{};
  RecompLauncherCNetplayLaunch &out = l.launch;
  out.valid = 1;
  // Both peers compute their plan from the same host_slot, so they agree without further messages.
  // With host_slot 1 and seats used as slots, the host plays slot 1 and the guest slot 0. With
  // compact slots the host is slot 0 and the guest slot 1. The playing mask is 3 in both cases.
  const int host_slot = l.room.host_slot ? 1 : 0;
  const int seats[2] = {host_slot, 1 - host_slot};
  RecompNetplaySeatPlan plan{};
  recomp_netplay_plan_seats(seats, 2, host_slot, l.hosting ? host_slot : 1 - host_slot, l.hosting ? 1 : 0,
                            s.config.seats_are_session_slots, &plan);
  out.local_slot = plan.local_slot;
  out.playing_mask = plan.playing_mask;
  std::memcpy(out.seat_map, plan.seat_map, sizeof out.seat_map);
  out.seat_map_valid = 1;
  out.input_player = s.config.input_player;
  // A record without a session id still yields a non-zero one, the same on both sides.
  out.session_id = l.room.session_id ? l.room.session_id : 1;
  out.session_variant = l.room.session_variant;
  out.rollback = l.room.rollback ? 1 : 0;
  out.input_prediction = norm_prediction(l.room.input_prediction);
  // A delay below 2 in the room record counts as not given, and this player's own preference is
  // used. The result is held to 2..20 either way, so a room value of 30 becomes 20.
  out.input_delay = hold_delay(l.room.input_delay < 2 ? s.input_delay : l.room.input_delay);
  out.slot_count = out.seat_count = 2;
  if (l.hosting) {
    // The host's match listens on the room's own port, so the address its guest already uses stays
    // right. The guest below asks for port 0, which lets the system choose a free one, and aims at
    // the address it joined by.
    AnyAddressOn(l.room.endpoint, out.bind_endpoint, sizeof out.bind_endpoint);
  } else {
    copy(out.bind_endpoint, sizeof out.bind_endpoint, "0.0.0.0:0");
    copy(out.peer_endpoint, sizeof out.peer_endpoint, l.peer_endpoint[0] ? l.peer_endpoint : l.room.endpoint);
  }
  l.launch_armed = true;
  std::fprintf(stderr, "netplay: LAN launch armed (%s): session %u, slot %d, bind %s%s%s\n",
               l.hosting ? "host" : "guest", out.session_id, out.local_slot, out.bind_endpoint,
               out.peer_endpoint[0] ? ", peer " : "", out.peer_endpoint);
}

// A host whose Direct-IP socket the match took listens again.
void RelistenStep() {
  LanState &l = S().lan;
  if (!l.relisten_pending) return;
  // Nothing is left to do once the room is gone or a socket is open again, so the request is
  // dropped rather than kept for a later room.
  if (!l.hosting || l.direct_host || !l.room.endpoint[0]) {
    l.relisten_pending = false;
    return;
  }
  const uint64_t now = now_ms();
  if (now < l.relisten_next) return;
  // The next try is scheduled before the socket is opened, so a port that stays busy costs one
  // attempt per 500 ms and not one per frame. The failure is logged once per rematch.
  l.relisten_next = now + kRelistenEveryMs;
  char bind[64];
  AnyAddressOn(l.room.endpoint, bind, sizeof bind);
  if (rnet_lan_direct_host_open(&l.direct_host, bind, &l.room) != 0) {
    l.direct_host = nullptr;
    if (!l.relisten_logged)
      std::fprintf(stderr, "recomp_netplay: LAN rematch: Direct IP re-listen on %s failed (port still held?) -- retrying\n",
                   bind);
    l.relisten_logged = true;
    return;
  }
  l.relisten_pending = false;
  // Runs after the socket is open, so that the room with its started mark cleared and its current
  // settings goes out again.
  lan_republish();
  std::fprintf(stderr, "recomp_netplay: LAN rematch: listening on %s again; the guest's seat is open for it to re-join\n",
               bind);
}

// A socket to ask the host to take this guest back: its own port when it
// can, else an ephemeral one. Right after a match (a cut link, a port the
// match still held) the socket can fail; the re-join then tries again a
// little later until its deadline.
constexpr unsigned kRejoinRetryMs = 250;

void RejoinBegin() {
  LanState &l = S().lan;
  const char *me = DisplayName();
  const char *name = me[0] ? me : "Player";
  const char *bind = l.bind_endpoint[0] ? l.bind_endpoint : nullptr;
  // The first try uses the bind address the player gave when joining, if there was one. Only when
  // that fails does the second call let the system pick a port.
  int rc = rnet_lan_direct_guest_join_begin(l.peer_endpoint, game_name(), game_version(), l.password, name, bind,
                                            &l.direct_guest);
  if (rc != 0 && bind) {
    if (!l.rejoin_socket_logged)
      std::fprintf(stderr, "recomp_netplay: LAN rematch: bind %s unavailable (%d); re-joining from an ephemeral port\n",
                   bind, rc);
    rc = rnet_lan_direct_guest_join_begin(l.peer_endpoint, game_name(), game_version(), l.password, name, nullptr,
                                          &l.direct_guest);
  }
  if (rc == 0) return;
  l.direct_guest = nullptr;
  // A null handle together with this time is what makes RejoinStep call here again.
  l.rejoin_next_try = now_ms() + kRejoinRetryMs;
  if (!l.rejoin_socket_logged)
    std::fprintf(stderr, "recomp_netplay: LAN rematch: cannot open a socket to re-join %s (%d) -- trying again\n",
                 l.peer_endpoint, rc);
  l.rejoin_socket_logged = true;
}

// A guest joins its host again after a match.
void RejoinStep() {
  LanState &l = S().lan;
  if (!l.rejoin_pending) return;
  // Without a socket there is nothing to poll. The step only watches the deadline and retries
  // every 250 ms; a socket opened here is polled from the next call on.
  if (!l.direct_guest) {
    if (now_ms() >= l.rejoin_deadline) {
      std::fprintf(stderr,
                   "recomp_netplay: LAN rematch: no socket to re-join %s within %u ms -- leaving the room\n",
                   l.peer_endpoint, kRejoinWindowMs);
      set_error("lan_rejoin_failed");
      lan_leave();
      return;
    }
    if (now_ms() >= l.rejoin_next_try) RejoinBegin();
    return;
  }
  RNetLanRoom room{};
  const int rc = rnet_lan_direct_guest_join_poll(l.direct_guest, &room);
  // A result of 1 means the host has not answered yet, 0 means seated again, and anything else is
  // a refusal. Only the waiting case looks at the deadline, so an answer that arrives late but is
  // read in this poll still counts.
  if (rc == 1) {
    if (now_ms() < l.rejoin_deadline) return;
    std::fprintf(stderr,
                 "recomp_netplay: LAN rematch: the host at %s did not take the guest back within %u ms -- leaving the "
                 "room\n",
                 l.peer_endpoint, kRejoinWindowMs);
    // The error code lives outside the LAN state, so it survives the reset and the launcher can
    // still show why the room closed.
    set_error("lan_rejoin_timeout");
    FullReset();
    return;
  }
  if (rc == 0) {
    l.rejoin_pending = false;
    // The host's answer replaces the whole record, since seats and settings may have changed after
    // the match.
    l.room = room;
    std::fprintf(stderr, "recomp_netplay: LAN rematch: re-seated with the host at %s\n", l.peer_endpoint);
    return;
  }
  std::fprintf(stderr, "recomp_netplay: LAN rematch: the host at %s refused the guest back (rc=%d%s) -- leaving the room\n",
               l.peer_endpoint, rc, rc == -2 ? ": its seat is taken" : "");
  set_error("lan_rejoin_refused");
  FullReset();
}

void RematchSteps() {
  RelistenStep();
  RejoinStep();
}

// The room's latency is the link's round trip: the least ping of recent
// ones, since a ping waits at each end for that side's next pump (a
// launcher's frame, or longer while its window idles).
void NoteGuestRtt(int rtt) {
  LanState &l = S().lan;
  l.guest_rtt.note(uint32_t(rtt), now_ms());
  l.guest_rtt_ms = int(l.guest_rtt.value());
}

// One datagram for a Direct-IP guest: 1 when a start came.
int GuestReadOne() {
  LanState &l = S().lan;
  // While a re-join is pending, RejoinStep polls this socket for the host's answer, so no other
  // reader may take datagrams from it.
  if (!l.direct_guest || l.rejoin_pending) return 0;
  int rtt = -1;
  const int rc = rnet_lan_direct_guest_pump(l.direct_guest, &l.room, &rtt);
  if (rc == 3 && rtt >= 0) NoteGuestRtt(rtt);
  if (rc == 2) {
    std::fprintf(stderr, "netplay: the LAN host closed the room or removed this player\n");
    // The reset closes the guest's socket and clears the joined flag. Callers have to test that
    // flag again afterwards, as lan_launch_steps does.
    FullReset();
    return 0;
  }
  return rc == 1 ? 1 : 0;
}

bool FileGuestStillSeated(RNetLanRoom *fresh) {
  if (!lan_read_room_file(fresh) || !fresh->guest_name[0]) return false;
  const char *me = DisplayName();
  // A player without a display name can't be recognised by name, so any seated guest is accepted
  // as this one.
  return !me[0] || std::strcmp(fresh->guest_name, me) == 0;
}

void CopyLanRow(const RNetLanRoom &room, RecompLauncherCNetplayLobbyRow *out) {
  std::memset(out, 0, sizeof *out);
  Prefixed(out->id, sizeof out->id, "lan:", room.endpoint);
  Prefixed(out->name, sizeof out->name, "LAN - ", room.room_name[0] ? room.room_name : "Lobby");
  copy(out->game, sizeof out->game, room.game);
  copy(out->version, sizeof out->version, room.version);
  out->players = room.guest_name[0] ? 2 : 1;
  out->max_slots = 2;
  out->password = room.password[0] ? 1 : 0;
  out->latency = -1;
}

// The listener's fresh rooms that the list shows, in its order.
bool BeaconRowShown(const RNetLanBeaconRoom &b) {
  State &s = S();
  if (std::strcmp(b.game, game_name()) != 0) return false;
  // With the strict version filter on, a room that announces no version is still listed; only a
  // stated, different version hides it.
  if (rnet_lobby_version_filter_strict() && b.version[0] && std::strcmp(b.version, game_version()) != 0) return false;
  if (b.started) return false;
  if (s.lan.hosting && std::strcmp(b.endpoint, s.lan.room.endpoint) == 0) return false;
  RecompLauncherCNetplayLobbyRow lan{};
  if (lan_list_row(&lan) && std::strcmp(lan.id + 4, b.endpoint) == 0) return false;
  return true;
}

}  // namespace

bool lan_read_room_file(RNetLanRoom *out) {
  return out && rnet_lan_lobby_read(lan_room_file_path(), game_name(), game_version(), out) == 0;
}

int lan_create(const char *room_name, char *bind_endpoint, const char *password,
               const RecompLauncherCSettings *settings) {
  State &s = S();
  LanState &l = s.lan;
  RNetMatchCaps caps;
  build_caps(settings, &caps);
  if (!bind_endpoint) return -1;
  // The caller's buffer is written here and must hold at least 64 bytes; this is also how the
  // caller learns the default address.
  if (!bind_endpoint[0]) copy(bind_endpoint, 64, "127.0.0.1:7777");
  // Has to come before the new record is filled, because leaving wipes the room. It also clears
  // the hosting flag, so the first Publish below does not look for a guest in a file left by an
  // earlier room.
  if (in_lan()) lan_leave();  // the room this peer is in is left first
  l.room = RNetLanRoom{};
  CloseSockets(l);
  ResetSwapAndChat(l);
  RNetLanRoom &room = l.room;
  const char *name = room_name && room_name[0] ? room_name
                     : s.config.default_room_name && s.config.default_room_name[0] ? s.config.default_room_name
                                                                                     : "LAN Lobby";
  copy(room.room_name, sizeof room.room_name, name);
  copy(room.game, sizeof room.game, game_name());
  copy(room.version, sizeof room.version, game_version());
  copy(room.endpoint, sizeof room.endpoint, bind_endpoint);
  if (std::strncmp(bind_endpoint, "0.0.0.0:", 8) == 0) {
    RNetIpv4Entry rows[kLocalAddresses];
    if (rnet_ipv4_enumerate(rows, kLocalAddresses) > 0 && rows[0].address[0])
      std::snprintf(room.endpoint, sizeof room.endpoint, "%s:%s", rows[0].address, bind_endpoint + 8);
  }
  const char *me = DisplayName();
  copy(room.host_name, sizeof room.host_name, me[0] ? me : "Host");
  copy(room.password, sizeof room.password, password ? password : "");
  room.host_slot = 0;
  room.session_variant = caps.session_variant;
  room.input_delay = hold_delay(s.input_delay);
  room.rollback = s.rollback ? 1 : 0;
  room.input_prediction = norm_prediction(s.prediction);
  if (s.mods && s.mods->set_cosmetic_allow) s.mods->set_cosmetic_allow(s.config.user, nullptr);
  ReadModPlan(&room);
  // The file is the one road a room can't do without: if it can't be written, no room is created.
  // A failed Direct-IP socket below only limits the room to guests on this machine, and
  // lan_pump_announce then stays silent.
  if (Publish() != 0) {
    std::fprintf(stderr, "netplay: the LAN room file %s could not be written\n", lan_room_file_path());
    l.room = RNetLanRoom{};
    return -1;
  }
  char listen[64];
  AnyAddressOn(room.endpoint, listen, sizeof listen);
  if (rnet_lan_direct_host_open(&l.direct_host, listen, &room) != 0) {
    l.direct_host = nullptr;
    std::fprintf(stderr,
                 "recomp_netplay: Direct IP listen failed on %s — same-machine file join still works; remote Join "
                 "Direct will time out\n",
                 listen);
  }
  l.hosting = true;
  l.joined = l.joined_direct = false;
  l.peer_endpoint[0] = '\0';
  l.rejoin_pending = l.relisten_pending = l.relisten_logged = false;
  l.guest_via_file = false;
  l.file_guest_written[0] = '\0';
  l.last_session_id = 0;
  l.launch_armed = false;
  l.launch = RecompLauncherCNetplayLaunch{};
  l.guest_rtt_ms = -1;
  l.guest_rtt = RNetLeastRtt{};
  copy(s.resume_endpoint, sizeof s.resume_endpoint, room.endpoint);
  std::fprintf(stderr, "netplay: hosting LAN room \"%s\" at %s\n", room.room_name, room.endpoint);
  return 0;
}

int lan_join(const char *row_id, const char *password, const char *bind_endpoint) {
  State &s = S();
  LanState &l = s.lan;
  // Row ids must begin with the four characters "lan:", which are skipped here. "lan:" alone gives
  // an empty address, which goes straight to the room file by way of the -7 below.
  const char *endpoint = row_id ? row_id + 4 : "";
  l.launch_armed = false;
  l.launch = RecompLauncherCNetplayLaunch{};
  if (in_lan()) lan_leave();  // the room this peer is in is left first
  ResetSwapAndChat(l);
  l.hosting = l.joined = l.joined_direct = false;
  l.rejoin_pending = l.relisten_pending = l.start_seen = false;
  l.guest_rtt_ms = -1;
  l.guest_rtt = RNetLeastRtt{};
  copy(l.password, sizeof l.password, password ? password : "");
  copy(l.bind_endpoint, sizeof l.bind_endpoint, bind_endpoint ? bind_endpoint : "");
  const char *me = DisplayName();
  const char *name = me[0] ? me : "Player";
  RNetLanRoom room{};
  int rc = endpoint[0] ? rnet_lan_direct_guest_join(endpoint, game_name(), game_version(), l.password, name,
                                                     l.bind_endpoint[0] ? l.bind_endpoint : nullptr, kJoinWaitMs,
                                                     &room, &l.direct_guest)
                       : -7;
  // These two results end the attempt at once. Any other failure, such as a host that does not
  // answer, goes on to the room file.
  if (rc == -3) return -2;
  if (rc == -8) {
    set_error("too_many_attempts");
    return -1;
  }
  if (rc == 0) {
    l.room = room;
    l.joined = l.joined_direct = true;
    copy(l.peer_endpoint, sizeof l.peer_endpoint, endpoint);
    copy(s.resume_endpoint, sizeof s.resume_endpoint, endpoint);
    std::fprintf(stderr, "netplay: joined the LAN room \"%s\" at %s over Direct IP\n", l.room.room_name, endpoint);
    return 0;
  }
  l.direct_guest = nullptr;
  if (endpoint[0]) std::fprintf(stderr, "netplay: Direct IP join of %s failed (%d); trying the room file\n", endpoint, rc);
  // The room file: the same machine only.
  rc = rnet_lan_lobby_join(lan_room_file_path(), game_name(), game_version(), l.password, name, &room);
  // The file's result codes are translated into the table's own: -3 becomes -2, -1 becomes -3, and
  // every other failure becomes -1.
  if (rc == -3) return -2;
  if (rc == -1) return -3;
  if (rc != 0) return -1;
  l.room = room;
  l.joined = true;
  copy(s.resume_endpoint, sizeof s.resume_endpoint, room.endpoint);
  // The address the player typed is preferred as the match's peer; the file's endpoint serves when
  // none was given.
  copy(l.peer_endpoint, sizeof l.peer_endpoint, endpoint[0] ? endpoint : room.endpoint);
  std::fprintf(stderr, "netplay: joined the LAN room \"%s\" through the room file\n", l.room.room_name);
  return 0;
}

void lan_leave() {
  State &s = S();
  LanState &l = s.lan;
  if (l.hosting) {
    // The guest is told and the file is given up before FullReset closes the socket and clears the
    // record. A Direct-IP guest needs no step here, because FullReset sends its goodbye.
    if (l.direct_host) rnet_lan_direct_host_notify_close(l.direct_host);
    rnet_lan_lobby_leave(lan_room_file_path(), 1);
  } else if (l.joined && !l.joined_direct) {
    rnet_lan_lobby_leave(lan_room_file_path(), 0);
  }
  FullReset();
  l.hosting = false;
  l.relisten_pending = false;
  l.bind_endpoint[0] = l.password[0] = '\0';
}

// Closes the sockets but keeps the room record and its flags. Code that wants the room gone from
// the state as well calls lan_leave.
void lan_close_all() {
  LanState &l = S().lan;
  if (l.hosting) {
    if (l.direct_host) rnet_lan_direct_host_notify_close(l.direct_host);
    rnet_lan_lobby_leave(lan_room_file_path(), 1);
  }
  CloseSockets(l);
}

void lan_shutdown() {
  lan_close_all();
  rnet_lan_beacon_close(&S().listener);
}

void lan_pump_intake() {
  LanState &l = S().lan;
  RNetLanChatLine line;
  if (l.direct_host) {
    while (rnet_lan_direct_host_take_chat(l.direct_host, &line)) PushChat(line);
    if (rnet_lan_direct_host_take_swap_request(l.direct_host)) l.swap_incoming = true;
  }
  if (l.direct_guest && !l.rejoin_pending) {
    while (rnet_lan_direct_guest_take_chat(l.direct_guest, &line)) PushChat(line);
    int accepted = 0;
    // The host's answer turns an outstanding request into 2 (accepted) or -1 (refused), which
    // stays readable until lan_seat_swap_clear.
    if (rnet_lan_direct_guest_take_swap_result(l.direct_guest, &accepted)) l.swap_outgoing = accepted ? 2 : -1;
  }
}

void lan_pump_listener() {
  State &s = S();
  if (s.listener) {
    rnet_lan_beacon_listen_pump(s.listener);
    return;
  }
  if (s.listener_tried) return;
  // Set before the attempt, so a port that can't be bound is tried and logged once, not on every
  // frame.
  s.listener_tried = true;
  if (rnet_lan_beacon_listen_open(&s.listener, RNET_LAN_BEACON_PORT) != 0) {
    s.listener = nullptr;
    std::fprintf(stderr,
                 "recomp_netplay: LAN discovery listener could not bind UDP %d; rooms hosted on other machines will "
                 "not be listed (Join Direct still works)\n",
                 RNET_LAN_BEACON_PORT);
    return;
  }
  rnet_lan_beacon_listen_pump(s.listener);
}

void lan_pump_announce() {
  State &s = S();
  LanState &l = s.lan;
  if (!l.hosting || !l.direct_host || !l.room.endpoint[0]) return;
  if (!l.announcer) {
    if (rnet_lan_beacon_publish_open(&l.announcer, RNET_LAN_BEACON_PORT) != 0) {
      l.announcer = nullptr;
      if (!s.beacon_open_logged)
        std::fprintf(stderr,
                     "recomp_netplay: LAN discovery beacon could not open a UDP socket; other machines will not list "
                     "this room (Join Direct still works)\n");
      s.beacon_open_logged = true;
      return;
    }
    // A newly opened announcer has not been given a room yet, so the row must be handed over even
    // if it equals the last one sent.
    l.has_last_beacon = false;
  }
  // The row starts zeroed because the memcmp below compares whole buffers, including the bytes
  // behind each text's end. Leftovers there would make equal rooms look different.
  RNetLanBeaconRoom row{};
  Prefixed(row.id, sizeof row.id, "lan:", l.room.endpoint);
  copy(row.endpoint, sizeof row.endpoint, l.room.endpoint);
  copy(row.game, sizeof row.game, l.room.game);
  copy(row.version, sizeof row.version, l.room.version);
  copy(row.room_name, sizeof row.room_name, l.room.room_name);
  row.password = l.room.password[0] ? 1 : 0;
  row.players = GuestSeated() ? 2 : 1;
  row.max_players = 2;
  row.started = l.room.started ? 1 : 0;
  if (l.has_last_beacon && std::memcmp(&row, &l.last_beacon, sizeof row) == 0) {
    rnet_lan_beacon_publish_tick(l.announcer);
    return;
  }
  // Stored before the announcer accepts the row, so a refused row is not offered again each frame
  // but only after one of its fields changes.
  l.last_beacon = row;
  l.has_last_beacon = true;
  if (rnet_lan_beacon_publish_set_room(l.announcer, &row) != 0) {
    if (!s.beacon_refusal_logged)
      std::fprintf(stderr,
                   "recomp_netplay: LAN room endpoint %s is not a private IPv4 address; not announcing it to the LAN\n",
                   row.endpoint);
    s.beacon_refusal_logged = true;
    return;
  }
  std::fprintf(stderr, "recomp_netplay: announcing LAN room %s on UDP %d\n", row.endpoint, RNET_LAN_BEACON_PORT);
  rnet_lan_beacon_publish_tick(l.announcer);
}

void lan_pump_direct_host() {
  State &s = S();
  LanState &l = s.lan;
  if (!l.hosting) return;
  if (l.direct_host) {
    int rtt = -1;
    // A non-zero result makes the host republish, which carries a change made by the guest's
    // datagrams to the file and back to the guest.
    if (rnet_lan_direct_host_pump(l.direct_host, &l.room, &rtt)) lan_republish();
    if (rtt >= 0) NoteGuestRtt(rtt);
    if (s.pump_count % 60 == 0) rnet_lan_direct_host_ping(l.direct_host);
  }
  // A Direct-IP guest takes precedence over the file. Without one, the file is read every 15th
  // pump only, which keeps disk access low.
  if (DirectGuestSeated()) l.guest_via_file = false;
  else if (s.pump_count % 15 == 0) AdoptFileGuest();
}

void lan_pump_direct_guest() {
  State &s = S();
  LanState &l = s.lan;
  if (l.direct_guest && !l.rejoin_pending && s.pump_count % 60 == 0) rnet_lan_direct_guest_ping(l.direct_guest);
}

void lan_follow() {
  LanState &l = S().lan;
  // Rematch steps come first, since a failed re-join resets the room; the joined flag is read
  // after them.
  RematchSteps();
  if (l.hosting || !l.joined) return;
  if (l.joined_direct) {
    // The start is remembered, not acted on here. The datagram is gone once read, so
    // lan_launch_steps relies on this flag to arm the launch later.
    if (GuestReadOne()) l.start_seen = true;
    return;
  }
  RNetLanRoom fresh{};
  if (FileGuestStillSeated(&fresh)) {
    l.room = fresh;
    return;
  }
  std::fprintf(stderr, "netplay: the LAN room file no longer seats this player; leaving the room\n");
  FullReset();
}

void lan_rematch() {
  State &s = S();
  LanState &l = s.lan;
  l.start_seen = false;
  if (!in_lan()) return;
  l.room.started = 0;
  // The mark has to be cleared in the file too: a guest seated through the file arms a launch
  // whenever it reads a started room, and would begin the old match again.
  rnet_lan_lobby_set_started(lan_room_file_path(), 0);
  if (l.hosting && !l.direct_host && l.room.endpoint[0]) {
    // The Direct-IP guest re-joins; a guest through the room file keeps its seat.
    if (!l.guest_via_file) l.room.guest_name[0] = '\0';
    l.guest_rtt_ms = -1;
    l.guest_rtt = RNetLeastRtt{};
    l.relisten_pending = true;
    l.relisten_logged = false;
    l.relisten_next = 0;
    RelistenStep();
    // A successful RelistenStep has already republished. This covers the case where the port is
    // still held, so the file shows the reopened room in the meantime.
    if (l.relisten_pending) lan_republish();
    return;
  }
  // Only a guest whose socket the match took needs to re-join. One that still has its socket keeps
  // its seat as it is.
  if (l.joined_direct && !l.direct_guest && l.peer_endpoint[0]) {
    l.rejoin_pending = true;
    l.rejoin_deadline = now_ms() + kRejoinWindowMs;
    l.rejoin_next_try = 0;
    l.rejoin_socket_logged = false;
    std::fprintf(stderr, "recomp_netplay: LAN rematch: re-joining the host at %s\n", l.peer_endpoint);
    RejoinBegin();
  }
}

int lan_request_start(const RNetMatchCaps *caps) {
  State &s = S();
  LanState &l = s.lan;
  if (!l.hosting || !GuestSeated()) return -1;
  // The started mark and the new session id must both be in the record before it is republished,
  // because a guest on the file takes them from one read. ArmLaunch comes last, as it closes the
  // sockets that the republish uses.
  l.room.started = 1;
  l.room.session_id = NextSessionId();
  l.room.session_variant = caps ? caps->session_variant : s.session_variant;
  l.room.input_delay = hold_delay(s.input_delay);
  lan_republish();
  ArmLaunch();
  return 0;
}

void lan_launch_steps() {
  LanState &l = S().lan;
  RematchSteps();
  // A launch already armed stays untouched until it is taken, so repeated polling does not build
  // it twice.
  if (l.launch_armed) return;
  if (l.hosting) {
    if (l.room.started) ArmLaunch();
    return;
  }
  if (!l.joined) return;
  if (l.joined_direct) {
    if (GuestReadOne()) l.start_seen = true;
    // The start may have come just now or earlier through lan_follow. The joined test covers a
    // read that found the room closed and reset it.
    if (l.start_seen && l.joined) ArmLaunch();
    return;
  }
  RNetLanRoom fresh{};
  if (lan_read_room_file(&fresh) && fresh.started) {
    l.room = fresh;
    ArmLaunch();
  }
}

bool lan_members_usable() {
  // Asking for members also moves the room forward: it can read a datagram, retry a re-join or end
  // in a reset. The flags are therefore read after this call.
  lan_follow();
  const LanState &l = S().lan;
  if (l.hosting || l.joined_direct) return true;
  RNetLanRoom fresh{};
  return l.joined && lan_read_room_file(&fresh);
}

int lan_member_get(int index, RecompLauncherCNetplayMemberRow *out) {
  LanState &l = S().lan;
  if (!out || index < 0 || index > 1 || !lan_members_usable()) return 0;
  RNetLanRoom room = l.room;
  // A guest on the file reads the room afresh; if that read fails, the copy in memory serves.
  if (l.joined && !l.joined_direct) lan_read_room_file(&room);
  std::memset(out, 0, sizeof *out);
  const int host_slot = room.host_slot ? 1 : 0;
  if (index == 0) {
    out->slot = host_slot;
    out->ready = 1;
    out->host = 1;
    out->local = l.hosting ? 1 : 0;
    copy(out->name, sizeof out->name, room.host_name);
    out->latency = -1;
    return 1;
  }
  // The second row exists even while the seat is empty: it returns 1 with an empty name, not ready
  // and with latency -1.
  const bool seated = room.guest_name[0] != '\0';
  out->slot = 1 - host_slot;
  out->ready = seated ? 1 : 0;
  out->local = l.joined ? 1 : 0;
  copy(out->name, sizeof out->name, room.guest_name);
  out->latency = seated && l.guest_rtt_ms >= 0 ? l.guest_rtt_ms : -1;
  return 1;
}

int lan_move_member(int from_seat, int to_seat) {
  if (!S().lan.hosting) return -1;
  if (from_seat < 0 || from_seat > 1 || to_seat < 0 || to_seat > 1 || from_seat == to_seat) return -1;
  // With two seats, each valid move between different seats is the same swap.
  return FlipSeats("host move_member");
}

int lan_kick(int seat) {
  LanState &l = S().lan;
  if (!l.hosting || !GuestSeated() || seat != GuestSeat()) return -1;
  // The kick takes the road the guest came by. The cleared name is republished below, and
  // file_guest_written still holds the old one, so a file that yet names the guest is no news to
  // AdoptFileGuest.
  if (l.guest_via_file) rnet_lan_lobby_kick(lan_room_file_path());
  else if (l.direct_host) rnet_lan_direct_host_notify_kick(l.direct_host);
  l.guest_via_file = false;
  l.room.guest_name[0] = '\0';
  l.room.started = 0;
  l.guest_rtt_ms = -1;
  l.guest_rtt = RNetLeastRtt{};
  lan_republish();
  return 0;
}

int lan_seat_move_self(int seat) {
  LanState &l = S().lan;
  // The host may change seats alone only while the other one is empty. With a guest seated,
  // lan_seat_swap_request is the way.
  if (!l.hosting || GuestSeated() || seat != GuestSeat()) return -1;
  return FlipSeats("host move_self");
}

int lan_seat_swap_request(int seat) {
  LanState &l = S().lan;
  // The host decides alone: its request flips the seats at once and reports 2, accepted. A
  // Direct-IP guest has to name the host's seat and wait for an answer, with one request open at a
  // time. A guest on the file has no socket to ask through and gets -1.
  if (l.hosting) {
    if (!GuestSeated() || seat != GuestSeat()) return -1;
    if (FlipSeats("host swap_request") != 0) return -1;
    l.swap_outgoing = 2;
    return 0;
  }
  if (!l.joined_direct || !l.direct_guest || l.rejoin_pending) return -1;
  if (seat != (l.room.host_slot ? 1 : 0) || l.swap_outgoing == 1) return -1;
  if (rnet_lan_direct_guest_send_swap_request(l.direct_guest) != 0) return -1;
  l.swap_outgoing = 1;
  return 0;
}

int lan_seat_swap_incoming(char *name, size_t capacity, int *seat) {
  LanState &l = S().lan;
  if (!l.hosting || !l.swap_incoming) return 0;
  copy(name, capacity, l.room.guest_name[0] ? l.room.guest_name : "Player");
  if (seat) *seat = GuestSeat();
  return 1;
}

int lan_seat_swap_respond(int accept) {
  LanState &l = S().lan;
  if (!l.hosting || !l.swap_incoming) return -1;
  l.swap_incoming = false;
  int written = 0;
  // If the guest left before the answer, nothing is flipped and a refusal is sent.
  if (accept && GuestSeated()) written = FlipSeats("host accepted") == 0 ? 1 : 0;
  if (l.direct_host) rnet_lan_direct_host_send_swap_result(l.direct_host, written);
  return 0;
}

int lan_seat_swap_outgoing() { return S().lan.swap_outgoing; }

void lan_seat_swap_clear() {
  LanState &l = S().lan;
  // An unanswered request stays at 1, so its later answer still finds it and no second one can be
  // sent meanwhile.
  if (l.swap_outgoing != 1) l.swap_outgoing = 0;
}

int lan_chat_send(const char *text) {
  LanState &l = S().lan;
  const char *me = DisplayName();
  // The room's own socket is preferred. During a match it is closed, and the line falls through to
  // the match's link.
  if (l.hosting && l.direct_host)
    return rnet_lan_direct_host_send_chat(l.direct_host, me, me[0] ? me : "Host", text) == 0 ? 0 : -1;
  if (l.joined_direct && l.direct_guest && !l.rejoin_pending)
    return rnet_lan_direct_guest_send_chat(l.direct_guest, me, text) == 0 ? 0 : -1;
  return lan_match_chat_send(text);
}

namespace {
bool ChatLinked() {
  const LanState &l = S().lan;
  if (lan_match_chat_linked()) return true;
  if (l.hosting) return l.direct_host != nullptr;
  return l.joined_direct && l.direct_guest && !l.rejoin_pending;
}
}  // namespace

// Without a road the history is hidden, not erased: once a link is back, the lines still in the
// ring show again.
int lan_chat_count() { return ChatLinked() ? S().lan.chat_count : 0; }

int lan_chat_can_send() { return ChatLinked() ? 1 : 0; }

int lan_chat_get(int index, RecompLauncherCNetplayChatLine *out) {
  const LanState &l = S().lan;
  if (!out || !ChatLinked() || index < 0 || index >= l.chat_count) return 0;
  const LanChatLine &line = l.chat[(l.chat_head + index) % kLanChatRing];
  std::memset(out, 0, sizeof *out);
  copy(out->name, sizeof out->name, line.name);
  copy(out->player_id, sizeof out->player_id, line.sender_id);
  copy(out->text, sizeof out->text, line.text);
  out->mine = line.mine ? 1 : 0;
  out->seq = line.seq;
  return 1;
}

bool lan_list_row(RecompLauncherCNetplayLobbyRow *out) {
  const LanState &l = S().lan;
  if (!out) return false;
  // The host answers from memory, so its own row needs no file access.
  if (l.hosting) {
    CopyLanRow(l.room, out);
    return true;
  }
  RNetLanRoom room{};
  if (!lan_read_room_file(&room)) return false;
  CopyLanRow(room, out);
  return true;
}

int lan_beacon_count() {
  const RNetLanBeacon *b = S().listener;
  if (!b) return 0;
  int n = 0;
  RNetLanBeaconRoom room;
  // Count and get apply the same filter in the same order, which keeps an index below this count
  // valid for lan_beacon_get as long as the list does not change in between.
  for (int i = 0, total = rnet_lan_beacon_count(b); i < total; i++)
    if (rnet_lan_beacon_get(b, i, &room) && BeaconRowShown(room)) n++;
  return n;
}

int lan_beacon_get(int index, RecompLauncherCNetplayLobbyRow *out) {
  const RNetLanBeacon *b = S().listener;
  if (!b || !out || index < 0) return 0;
  RNetLanBeaconRoom room;
  for (int i = 0, total = rnet_lan_beacon_count(b); i < total; i++) {
    if (!rnet_lan_beacon_get(b, i, &room) || !BeaconRowShown(room)) continue;
    // Counts down over shown rows only. For index 1, the first shown row lowers it to 0 and is
    // skipped, and the second one is filled in.
    if (index-- > 0) continue;
    std::memset(out, 0, sizeof *out);
    copy(out->id, sizeof out->id, room.id);
    Prefixed(out->name, sizeof out->name, "LAN - ", room.room_name[0] ? room.room_name : room.endpoint);
    copy(out->game, sizeof out->game, room.game);
    copy(out->version, sizeof out->version, room.version[0] ? room.version : game_version());
    out->players = room.players < 1 ? 1 : room.players;
    out->max_slots = room.max_players < 2 ? 2 : room.max_players;
    out->password = room.password ? 1 : 0;
    out->latency = -1;
    return 1;
  }
  return 0;
}

int lan_republish() {
  State &s = S();
  LanState &l = s.lan;
  // A joiner must not write the file, because it belongs to the host. For the host, rollback,
  // prediction and mod plan are refreshed from the current preferences; seats, delay and variant
  // go out as the record holds them.
  if (!l.hosting) return -1;
  l.room.rollback = s.rollback ? 1 : 0;
  l.room.input_prediction = norm_prediction(s.prediction);
  ReadModPlan(&l.room);
  return Publish();
}

}  // namespace nphost
