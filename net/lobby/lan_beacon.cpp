/*
 * Announces one hosted room by UDP broadcast, or collects the rooms others announce; the open call
 * used decides which of the two a handle does. The announcing side is given a room, and a tick
 * formats it as lines of text and sends it once the interval is up. The listening side reads
 * waiting datagrams in each pump, checks them and stores the rooms in a fixed table by id. Count,
 * get and lookup read that table and pass over stale entries. No thread runs here, so the caller
 * has to keep ticking or pumping.
 */
#include "net/lobby/lan_beacon.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int kPumpBudget = 64;

// Terminates dst whenever size is not 0, and takes a null src as empty. With size 4, "lobby"
// becomes "lob".
void copy_cut(char *dst, size_t size, const char *src) {
  if (size == 0) return;
  if (!src) src = "";
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Cut to max characters, line breaks as spaces (one field stays one line).
void copy_line(char *dst, size_t size, const char *src) {
  copy_cut(dst, size, src);
  for (char *p = dst; *p; ++p) {
    if (*p == '\r' || *p == '\n') *p = ' ';
  }
}

// Parses a decimal of 1..max_digits digits at *p with a value up to max.
bool decimal(const char **p, unsigned max, unsigned *out) {
  const char *s = *p;
  unsigned v = 0;
  int digits = 0;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + (unsigned)(*s - '0');
    // The value is checked after each digit, so v cannot overflow: for max 255, "256" goes 2, 25,
    // 256 and fails. Leading zeros count as digits, so "00010" is 10 and "000010" is refused.
    if (++digits > 5 || v > max) return false;
    ++s;
  }
  if (digits == 0) return false;
  *p = s;
  *out = v;
  return true;
}

RNetLanBeacon *open_socket(uint16_t port, bool listener) {
  RNetSocket s = rnet_os_socket_create_dgram();
  if (!rnet_os_socket_valid(s)) return nullptr;
  // The announcer binds port 0 and gets a port from the system; only the listener needs the known
  // one, which address reuse lets several listeners on one machine share.
  RNetEndpoint ep = rnet_os_endpoint_make(0, listener ? port : 0);
  bool ok = rnet_os_setsockopt_broadcast(s, 1) == 0;
  if (listener) ok = ok && rnet_os_setsockopt_reuseaddr(s, 1) == 0;
  ok = ok && rnet_os_bind(s, &ep) == 0 && rnet_os_set_nonblocking(s) == 0;
  auto *b = ok ? new (std::nothrow) RNetLanBeacon{} : nullptr;
  // Covers a failed socket step and a failed allocation alike; no handle owns the socket yet, so
  // it is closed here.
  if (!b) {
    rnet_os_socket_destroy(&s);
    return nullptr;
  }
  b->sock = s;
  b->port = port;
  b->target = rnet_os_endpoint_make(0xFFFFFFFFu, port);
  return b;
}

// The directed broadcast address (address with every host bit set) of each
// IPv4 network this machine is on, over the interfaces that are up and can
// broadcast (loopback left out). The limited broadcast leaves only by the
// default route, so a network without one is reached through these.
std::vector<uint32_t> interface_broadcasts() {
  std::vector<uint32_t> out;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs *i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
    if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_BROADCAST) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    const uint32_t host = ntohl(reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
    const uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in *>(i->ifa_netmask)->sin_addr.s_addr);
    if (mask == 0xFFFFFFFFu) continue;  // a network of one address has no one to tell
    const uint32_t addr = host | ~mask;
    // The limited broadcast address is left out because the tick already sends there, and a
    // network reached by two interfaces is listed once.
    bool seen = addr == 0 || addr == 0xFFFFFFFFu;
    for (uint32_t a : out) seen |= a == addr;
    if (!seen) out.push_back(addr);
  }
  freeifaddrs(list);
  return out;
}

// Inclusive at the limit: heard at 10000, an entry still counts at 15000 and is gone at 15001.
// Stale entries stay in the table, so a reader has to ask this first.
bool fresh(const RNetLanBeaconEntry &e, uint64_t now) {
  return e.used && now >= e.heard_ms && now - e.heard_ms <= RNET_LAN_BEACON_FRESH_MS;
}

}  // namespace

extern "C" {

int rnet_lan_beacon_endpoint_usable(const char *endpoint) {
  if (!endpoint) return 0;
  const char *p = endpoint;
  unsigned o[4];
  for (int i = 0; i < 4; ++i) {
    if (!decimal(&p, 255, &o[i])) return 0;
    if (i < 3 && *p++ != '.') return 0;
  }
  if (*p++ != ':') return 0;
  unsigned port = 0;
  if (!decimal(&p, 65535, &port) || port == 0 || *p != 0) return 0;
  if (o[0] == 10) return 1;
  if (o[0] == 172 && o[1] >= 16 && o[1] <= 31) return 1;
  if (o[0] == 192 && o[1] == 168) return 1;
  return 0;
}

int rnet_lan_beacon_publish_open(RNetLanBeacon **out, uint16_t port) {
  if (!out) return -1;
  *out = open_socket(port ? port : RNET_LAN_BEACON_PORT, false);
  if (!*out) return -1;
  (*out)->announcer = 1;
  return 0;
}

int rnet_lan_beacon_publish_set_room(RNetLanBeacon *b, const RNetLanBeaconRoom *room) {
  if (!b || !b->announcer) return -1;
  // A null or unusable room also withdraws the one set before, so announcing stops until a good
  // room is set.
  if (!room || !room->id[0] || !rnet_lan_beacon_endpoint_usable(room->endpoint)) {
    b->announce = RNetLanBeaconRoom{};
    b->has_room = 0;
    return -1;
  }
  b->announce = *room;
  b->has_room = 1;
  b->next_send_ms = 0;  // sent at the next tick
  return 0;
}

int rnet_lan_beacon_publish_set(RNetLanBeacon *b, const char *id, const char *endpoint, const char *room_name) {
  RNetLanBeaconRoom r{};
  copy_cut(r.id, sizeof r.id, id);
  copy_cut(r.endpoint, sizeof r.endpoint, endpoint);
  copy_cut(r.room_name, sizeof r.room_name, room_name);
  return rnet_lan_beacon_publish_set_room(b, &r);
}

int rnet_lan_beacon_publish_tick(RNetLanBeacon *b) {
  if (!b || !b->announcer || !b->has_room || !b->announce.id[0] || !b->announce.endpoint[0]) return 0;
  uint64_t now = rnet_os_monotonic_ms();
  // Zero means send at once; a due time that comes out as 0 is stored as 1 below to keep the two
  // apart.
  if (b->next_send_ms != 0 && now < b->next_send_ms) return 0;
  char buf[512];
  int n = rnet_lan_beacon_format_announce(&b->announce, buf, sizeof buf);
  if (n < 0) return -1;
  // Set before the sends, so a failed attempt waits the full interval too.
  b->next_send_ms = now + RNET_LAN_BEACON_INTERVAL_MS;
  if (b->next_send_ms == 0) b->next_send_ms = 1;
  // The limited broadcast, then each network's own broadcast address (not
  // when a test has pointed the announcements elsewhere).
  bool sent = rnet_os_sendto(b->sock, buf, (size_t)n, &b->target) == n;
  const bool broadcast = b->target.addr_be == htonl(0xFFFFFFFFu);
  const std::vector<uint32_t> nets = broadcast ? interface_broadcasts() : std::vector<uint32_t>{};
  for (uint32_t addr : nets) {
    const RNetEndpoint to = rnet_os_endpoint_make(addr, b->port);
    sent |= rnet_os_sendto(b->sock, buf, (size_t)n, &to) == n;
  }
  // Said once per run of failures: the next success clears the flag, so a later failure is
  // reported again.
  if (!sent && !b->unsent_logged) {
    b->unsent_logged = 1;
    std::fprintf(stderr,
                 "rnet_lan: the LAN room announcement could not be sent (%s); players on other machines cannot list "
                 "this room (Join Direct still works)\n",
                 !broadcast ? "the test's target refused it"
                 : nets.empty() ? "no network that can broadcast is up"
                                : "every network refused the broadcast");
  }
  if (sent) b->unsent_logged = 0;
  return sent ? 0 : -1;
}

int rnet_lan_beacon_format_announce(const RNetLanBeaconRoom *room, char *out, size_t capacity) {
  if (!room || !out || capacity < 32 || !room->id[0] || !rnet_lan_beacon_endpoint_usable(room->endpoint)) return -1;
  char id[40], game[64], version[32], name[64];
  copy_line(id, sizeof id, room->id);
  copy_line(game, sizeof game, room->game);
  copy_line(version, sizeof version, room->version);
  copy_line(name, sizeof name, room->room_name);
  // Eight lines, in the order rnet_lan_beacon_listen_inject reads them by index.
  int n = snprintf(out, capacity, "RNETBC1\nANNOUNCE\n%s\n%s\n%s\n%s\n%s\npw=%d players=%d max=%d started=%d\n", id,
                   room->endpoint, game, version, name, room->password ? 1 : 0, room->players, room->max_players,
                   room->started ? 1 : 0);
  // snprintf returns the length it wanted, so a message too long for the buffer or the datagram is
  // refused whole instead of being sent cut.
  if (n < 0 || (size_t)n >= capacity || n > RNET_LAN_BEACON_MAX_DATAGRAM) {
    out[0] = 0;
    return -1;
  }
  return n;
}

int rnet_lan_beacon_listen_open(RNetLanBeacon **out, uint16_t port) {
  if (!out) return -1;
  *out = open_socket(port ? port : RNET_LAN_BEACON_PORT, true);
  return *out ? 0 : -1;
}

int rnet_lan_beacon_listen_pump(RNetLanBeacon *b) {
  if (!b || b->announcer || !rnet_os_socket_valid(b->sock)) return 0;
  int stored = 0;
  char buf[RNET_LAN_BEACON_MAX_DATAGRAM];
  for (int i = 0; i < kPumpBudget; ++i) {
    int wb = 0;
    int n = rnet_os_recvfrom(b->sock, buf, sizeof buf, nullptr, &wb);
    if (n < 0) break;
    stored += rnet_lan_beacon_listen_inject(b, buf, (size_t)n);
  }
  return stored;
}

int rnet_lan_beacon_listen_inject(RNetLanBeacon *b, const void *bytes, size_t length) {
  if (!b || b->announcer || !bytes) return 0;
  if (length > RNET_LAN_BEACON_MAX_DATAGRAM) length = RNET_LAN_BEACON_MAX_DATAGRAM;
  char text[RNET_LAN_BEACON_MAX_DATAGRAM + 1];
  memcpy(text, bytes, length);
  text[length] = 0;
  // Preset to empty strings because the lines after the endpoint may be missing; only the first
  // four are required.
  const char *line[8] = {"", "", "", "", "", "", "", ""};
  int count = 0;
  char *p = text;
  char *end = text + strlen(text);  // a NUL ends the text
  while (p <= end && count < 8) {
    char *nl = strchr(p, '\n');
    char *stop = nl ? nl : end;
    *stop = 0;
    for (char *t = stop; t > p && (t[-1] == '\r' || t[-1] == '\n');) *--t = 0;
    line[count++] = p;
    if (!nl) break;
    p = nl + 1;
  }
  if (count < 4 || strcmp(line[0], "RNETBC1") != 0 || strcmp(line[1], "ANNOUNCE") != 0) return 0;
  if (!line[2][0] || !rnet_lan_beacon_endpoint_usable(line[3])) return 0;
  RNetLanBeaconRoom r{};
  copy_cut(r.id, sizeof r.id, line[2]);
  copy_cut(r.endpoint, sizeof r.endpoint, line[3]);
  copy_cut(r.game, sizeof r.game, line[4]);
  copy_cut(r.version, sizeof r.version, line[5]);
  copy_cut(r.room_name, sizeof r.room_name, line[6]);
  int pw = 0, players = 0, max = 0, started = 0;
  // All four numbers or none: a line that stops after players leaves every one at 0.
  if (sscanf(line[7], "pw=%d players=%d max=%d started=%d", &pw, &players, &max, &started) == 4) {
    r.password = pw ? 1 : 0;
    r.players = players;
    r.max_players = max;
    r.started = started ? 1 : 0;
  }
  // The slot is the one with the same id, else an unused one, else the one heard longest ago. A
  // repeat from a known room thus pushes no other out.
  RNetLanBeaconEntry *slot = nullptr;
  for (auto &e : b->table) {
    if (e.used && strcmp(e.room.id, r.id) == 0) {
      slot = &e;
      break;
    }
  }
  if (!slot) {
    for (auto &e : b->table) {
      if (!e.used) {
        slot = &e;
        break;
      }
    }
  }
  if (!slot) {
    slot = &b->table[0];
    for (auto &e : b->table) {
      if (e.heard_ms < slot->heard_ms) slot = &e;
    }
  }
  // Counts slots ever filled and does not drop when rooms go stale; the number of live rooms comes
  // from rnet_lan_beacon_count.
  if (!slot->used) ++b->count;
  slot->room = r;
  slot->used = 1;
  slot->heard_ms = rnet_os_monotonic_ms();
  return 1;
}

int rnet_lan_beacon_count(const RNetLanBeacon *b) {
  if (!b) return 0;
  uint64_t now = rnet_os_monotonic_ms();
  int n = 0;
  for (const auto &e : b->table) n += fresh(e, now) ? 1 : 0;
  return n;
}

// index runs over the fresh entries in table order at the moment of the call. An entry going stale
// between two calls moves the later ones down, so a listing should stop at the first 0 rather than
// rely on an earlier count.
int rnet_lan_beacon_get(const RNetLanBeacon *b, int index, RNetLanBeaconRoom *out) {
  if (!b || index < 0) return 0;
  uint64_t now = rnet_os_monotonic_ms();
  for (const auto &e : b->table) {
    if (!fresh(e, now)) continue;
    if (index-- == 0) {
      if (out) *out = e.room;
      return 1;
    }
  }
  return 0;
}

int rnet_lan_beacon_lookup(const RNetLanBeacon *b, const char *id, char *endpoint_out, size_t capacity) {
  if (!b || !id || !*id) return 0;
  uint64_t now = rnet_os_monotonic_ms();
  for (const auto &e : b->table) {
    if (fresh(e, now) && strcmp(e.room.id, id) == 0) {
      if (endpoint_out && capacity) copy_cut(endpoint_out, capacity, e.room.endpoint);
      return 1;
    }
  }
  return 0;
}

void rnet_lan_beacon_close(RNetLanBeacon **handle) {
  if (!handle || !*handle) return;
  rnet_os_socket_destroy(&(*handle)->sock);
  delete *handle;
  *handle = nullptr;
}

}  // extern "C"
