#include "net/lobby/lan_room.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr const char *kMagic = "RNETDJ1";
constexpr int kMaxLines = 16;
// The guest repeats its join request at this spacing, since UDP may lose the request or the
// answer.
constexpr int kJoinRetryMs = 400;
constexpr int kDefaultJoinTimeoutMs = 2000;
constexpr int kMaxRttMs = 60000;
// One pump reads at most this many datagrams, so a flood cannot hold a frame.
constexpr int kPumpBudget = 256;

void copy_cut(char *dst, size_t size, const char *src) {
  if (size == 0) return;
  if (!src) src = "";
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// A datagram split into lines (views into a private, terminated copy).
struct Lines {
  char buf[RNET_LAN_DIRECT_MAX_DATAGRAM + 1];
  // These point into buf of the same object, so a Lines has to be passed by reference; a copy
  // would still point into the first one.
  const char *line[kMaxLines];
  int count = 0;
  // A missing line reads as an empty string, so handlers take fields by index without checking
  // count.
  const char *at(int i) const { return i < count ? line[i] : ""; }
};

void split_lines(const char *data, int len, Lines *out) {
  if (len < 0) len = 0;
  if (len > RNET_LAN_DIRECT_MAX_DATAGRAM) len = RNET_LAN_DIRECT_MAX_DATAGRAM;
  memcpy(out->buf, data, (size_t)len);
  out->buf[len] = 0;
  out->count = 0;
  char *p = out->buf;
  char *end = out->buf + len;
  // An empty line between others is kept, so later fields hold their index, while the line feed
  // that ends the message adds no line: "A\n\nB\n" gives "A", "" and "B". Lines past kMaxLines are
  // dropped.
  while (p < end && out->count < kMaxLines) {
    char *nl = static_cast<char *>(memchr(p, '\n', (size_t)(end - p)));
    char *stop = nl ? nl : end;
    *stop = 0;
    char *t = stop;
    while (t > p && (t[-1] == '\r' || t[-1] == '\n')) *--t = 0;
    // A NUL inside a line ends it, so no line hides bytes after a terminator.
    out->line[out->count++] = p;
    if (!nl) break;
    p = nl + 1;
  }
}

// Builds one message: magic, command, then the fields, each ending in a line feed.
struct Message {
  char buf[RNET_LAN_DIRECT_MAX_DATAGRAM];
  int len = 0;
  bool ok = true;
  void line(const char *text) {
    if (!text) text = "";
    size_t n = strlen(text);
    // Once a line does not fit, ok stays false and every later line is refused too, so a message
    // with a missing field is never taken for a complete one.
    if (!ok || (size_t)len + n + 1 > sizeof buf) {
      ok = false;
      return;
    }
    // A field never carries its own line breaks (they would shift the fields after it).
    for (size_t i = 0; i < n; ++i) {
      char c = text[i];
      buf[len++] = (c == '\n' || c == '\r') ? ' ' : c;
    }
    buf[len++] = '\n';
  }
  void number(long long v) {
    char t[32];
    snprintf(t, sizeof t, "%lld", v);
    line(t);
  }
  Message(const char *command) {
    line(kMagic);
    line(command);
  }
};

// From local_be (a local address, network order) when given: a host bound to
// any address answers from the one its guest wrote to, which the guest checks.
int send_msg(RNetSocket s, const Message &m, const RNetEndpoint *to, uint32_t local_be = 0) {
  // -7 is a message that did not fit, -1 a send that did not take all of its bytes.
  if (!m.ok) return -7;
  return rnet_os_sendto_from(s, m.buf, (size_t)m.len, to, local_be) == m.len ? 0 : -1;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Brings a long into int range before the cast: where long has 64 bits, 5000000000 becomes
// 2147483647.
long clamp_long(long v) { return v < -2147483647L ? -2147483647L : (v > 2147483647L ? 2147483647L : v); }

// Values below 2 are sent as 4 and the rest are held to at most 16: 0 gives 4, 3 stays 3, 40 gives
// 16.
int wire_prediction(int p) { return p < 2 ? 4 : clamp(p, 2, 16); }

// A whole line that is one decimal integer (optional sign); false otherwise.
bool whole_int(const char *s, long *out) {
  if (!s || !*s) return false;
  errno = 0;
  char *end = nullptr;
  long v = strtol(s, &end, 10);
  if (end == s || *end != 0 || errno == ERANGE) return false;
  *out = v;
  return true;
}

// The leading decimal integer of a line, else the fallback.
long leading_int(const char *s, long fallback) {
  char *end = nullptr;
  long v = strtol(s, &end, 10);
  return end == s ? fallback : v;
}

// Writes the fields CAPS and START share; only START carries the session id, between the
// prediction and the variant, and the guest shifts its index by one for it. Both branches write
// the same number of lines, so a null room sends defaults without moving any field.
void caps_fields(Message &m, const RNetLanRoom *room, bool with_session_id) {
  if (room) {
    m.number(clamp(room->input_delay, 2, 20));
    m.line(room->rollback ? "1" : "0");
    m.number(wire_prediction(room->input_prediction));
    if (with_session_id) {
      char t[16];
      snprintf(t, sizeof t, "%u", room->session_id);
      m.line(t);
    }
    m.number(room->session_variant);
    m.line(room->mod_plan);
  } else {
    m.line("2");
    m.line("0");
    m.line("4");
    if (with_session_id) m.line("0");
    m.line("0");
    m.line("");
  }
}

// A ring: head is the oldest line, and head + count, wrapped, is the next free place. In a queue
// of 4 with head 3 and count 2, the new line goes to (3 + 2) % 4 = 1.
void chat_push(RNetLanChatQueue *q, const char *id, const char *name, const char *text) {
  if (q->count == RNET_LAN_CHAT_QUEUE) {  // full: the oldest line goes
    q->head = (q->head + 1) % RNET_LAN_CHAT_QUEUE;
    --q->count;
  }
  RNetLanChatLine &l = q->lines[(q->head + q->count) % RNET_LAN_CHAT_QUEUE];
  copy_cut(l.sender_id, sizeof l.sender_id, id);
  copy_cut(l.sender_name, sizeof l.sender_name, name);
  copy_cut(l.text, sizeof l.text, text);
  ++q->count;
}

int chat_take(RNetLanChatQueue *q, RNetLanChatLine *out) {
  if (q->count == 0) return 0;
  if (out) *out = q->lines[q->head];
  q->head = (q->head + 1) % RNET_LAN_CHAT_QUEUE;
  --q->count;
  return 1;
}

// The peer returns the time our own PING carried, so both readings come from this machine's clock
// and the two clocks need not agree: an echo of 1000 read at 1035 gives 35. Text without a number
// gives -1, and long times stop at kMaxRttMs.
int rtt_from_echo(const char *echo) {
  char *end = nullptr;
  unsigned long long sent = strtoull(echo, &end, 10);
  if (end == echo) return -1;
  uint64_t now = rnet_os_monotonic_ms();
  if (sent > now) return -1;  // a clock from the future measures nothing
  uint64_t d = now - sent;
  return d > (uint64_t)kMaxRttMs ? kMaxRttMs : (int)d;
}

int send_ping(RNetSocket s, const RNetEndpoint *to, uint32_t local_be = 0) {
  Message m("PING");
  char t[32];
  snprintf(t, sizeof t, "%llu", (unsigned long long)rnet_os_monotonic_ms());
  m.line(t);
  return send_msg(s, m, to, local_be);
}

int send_pong(RNetSocket s, const Lines &in, const RNetEndpoint *to, uint32_t local_be = 0) {
  Message m("PONG");
  m.line(in.count > 2 && in.at(2)[0] ? in.at(2) : "0");
  return send_msg(s, m, to, local_be);
}

// Passwords compared in constant time over the whole field, whatever their lengths.
constexpr char kLockedOutReason[] = "too many attempts, wait";

bool password_equal(const char *a, const char *b) {
  char pa[64] = {0}, pb[64] = {0};
  // Both copies are padded with zeros to 64 bytes, so the compare covers the same length every
  // time; a password counts up to its first 63 bytes.
  copy_cut(pa, sizeof pa, a);
  copy_cut(pb, sizeof pb, b);
  return CRYPTO_memcmp(pa, pb, sizeof pa) == 0;
}

// Finds the entry of an address; failures of 0 marks a free slot. With create, a new entry takes a
// free slot, or else the one with the oldest last_ms. It comes back with failures still 0, and
// attempt_failed has to raise that before a later search can find it.
RNetLanAttempt *attempt_slot(RNetLanDirectHost *h, uint32_t addr, bool create, uint64_t now) {
  RNetLanAttempt *oldest = &h->attempts[0];
  for (auto &a : h->attempts) {
    if (a.failures > 0 && a.addr_be == addr) return &a;
  }
  if (!create) return nullptr;
  for (auto &a : h->attempts) {
    if (a.failures == 0) {
      oldest = &a;
      break;
    }
    if (a.last_ms < oldest->last_ms) oldest = &a;
  }
  *oldest = RNetLanAttempt{addr, 0, now, now};
  return oldest;
}

// True while an address has used up its password attempts.
bool attempts_exhausted(RNetLanDirectHost *h, uint32_t addr, uint64_t now) {
  RNetLanAttempt *a = attempt_slot(h, addr, false, now);
  if (!a) return false;
  // The window runs from the first failure and later ones do not extend it; once it is over, the
  // entry is cleared and the address starts again from none.
  if (now - a->first_ms >= RNET_LAN_DIRECT_ATTEMPT_WINDOW_MS) {
    *a = RNetLanAttempt{};
    return false;
  }
  return a->failures >= RNET_LAN_DIRECT_ATTEMPT_LIMIT;
}

void attempt_failed(RNetLanDirectHost *h, uint32_t addr, uint64_t now) {
  RNetLanAttempt *a = attempt_slot(h, addr, true, now);
  ++a->failures;
  a->last_ms = now;
}

int send_join_ok(RNetLanDirectHost *h, const RNetLanRoom *room, const RNetEndpoint *to) {
  Message m("JOIN_OK");
  m.line(room->endpoint[0] ? room->endpoint : h->bind_endpoint);
  m.line(room->host_name);
  m.line(room->guest_name);
  m.line(room->host_slot == 1 ? "1" : "0");
  m.line(room->room_name);
  m.line(room->game);
  m.line(room->version);
  m.number(clamp(room->input_delay, 2, 20));
  m.line(room->rollback ? "1" : "0");
  m.number(wire_prediction(room->input_prediction));
  m.number(room->session_variant);
  m.line(room->mod_plan);
  return send_msg(h->sock, m, to, h->reply_local_be);
}

int send_nak(RNetSocket s, const char *reason, const RNetEndpoint *to, uint32_t local_be) {
  Message m("JOIN_NAK");
  m.line(reason);
  return send_msg(s, m, to, local_be);
}

int send_bare(RNetSocket s, const char *command, const RNetEndpoint *to, uint32_t local_be = 0) {
  Message m(command);
  return send_msg(s, m, to, local_be);
}

bool from_guest(const RNetLanDirectHost *h, const RNetEndpoint *from) {
  return h->has_guest && rnet_os_endpoint_equal(&h->guest, from);
}

// Returns 1 when the room changed.
int host_handle(RNetLanDirectHost *h, RNetLanRoom *room, int *rtt_ms, const Lines &in, const RNetEndpoint *from) {
  const char *cmd = in.at(1);
  bool guest = from_guest(h, from);
  if (strcmp(cmd, "PING") == 0) {
    // Only the seated guest is answered: a stranger cannot use the host as a reflector.
    if (guest) send_pong(h->sock, in, from, h->reply_local_be);
    return 0;
  }
  if (strcmp(cmd, "PONG") == 0) {
    if (guest) {
      int rtt = rtt_from_echo(in.at(2));
      if (rtt >= 0 && rtt_ms) *rtt_ms = rtt;
    }
    return 0;
  }
  if (strcmp(cmd, "JOIN_REQ") == 0) {
    if (!room) return 0;
    const char *game = in.at(2), *version = in.at(3), *password = in.at(4);
    const char *name = in.at(5)[0] ? in.at(5) : "Player";
    uint64_t now = rnet_os_monotonic_ms();
    bool pw_ok = false;
    // The lock is looked up before the password is compared, so while it lasts even the right
    // password is refused and no further failure is counted.
    bool locked = attempts_exhausted(h, from->addr_be, now);
    if (!locked) pw_ok = password_equal(password, room->password);
    // A repeat from the seated guest can mean that its JOIN_OK was lost, so the answer is sent
    // again and the seat stays as it was. Without this the retry would be answered "full".
    if (guest && room->guest_name[0] && pw_ok && !room->started) {
      send_join_ok(h, room, from);
      return 0;
    }
    // Checked before the password result, so a guest with the wrong game or version uses up none
    // of its attempts.
    if (strcmp(game, room->game) != 0 || strcmp(version, room->version) != 0) {
      send_nak(h->sock, "identity", from, h->reply_local_be);
      return 0;
    }
    if (locked) {
      // The lock-out is this host's own rule: the guest is told so, not that
      // the password it may well have right is wrong.
      send_nak(h->sock, kLockedOutReason, from, h->reply_local_be);
      return 0;
    }
    if (!pw_ok) {
      attempt_failed(h, from->addr_be, now);
      send_nak(h->sock, "password", from, h->reply_local_be);
      return 0;
    }
    if (room->started) {
      send_nak(h->sock, "started", from, h->reply_local_be);
      return 0;
    }
    // A free seat is judged by guest_name in the room and not by has_guest, so the name has to be
    // empty before someone else can join.
    if (room->guest_name[0] == 0) {
      copy_cut(room->guest_name, sizeof room->guest_name, name);
      room->started = 0;
      h->guest = *from;
      // Kept for messages sent outside the pump, so they too leave from the address the guest
      // wrote to.
      h->guest_local_be = h->reply_local_be;
      h->has_guest = 1;
      send_join_ok(h, room, from);
      return 1;
    }
    send_nak(h->sock, "full", from, h->reply_local_be);
    return 0;
  }
  if (!guest) return 0;
  if (strcmp(cmd, "SWAPREQ") == 0) {
    h->swap_request = 1;
    return 0;
  }
  if (strcmp(cmd, "CHATREQ") == 0) {
    char text[256];
    if (rnet_lan_direct_clean_chat(in.at(3), text, sizeof text) < 0) return 0;
    // CHATREQ carries only an id and the text; the name shown is the one the room holds.
    const char *name = room && room->guest_name[0] ? room->guest_name : "Player";
    chat_push(&h->chat, in.at(2), name, text);
    Message m("CHAT");
    m.line(in.at(2));
    m.line(name);
    m.line(text);
    // Goes back to the guest as well, because its own line reaches its queue only through this
    // CHAT.
    send_msg(h->sock, m, &h->guest, h->guest_local_be);
    return 0;
  }
  if (strcmp(cmd, "LEAVE") == 0) {
    if (room && room->guest_name[0]) {
      // Frees both halves of the seat, the name in the room and the flag in the handle; the 1
      // tells the caller that its room changed.
      room->guest_name[0] = 0;
      room->started = 0;
      h->has_guest = 0;
      return 1;
    }
    return 0;
  }
  return 0;
}

int guest_send(RNetLanDirectGuest *g, const Message &m) {
  if (!g || !rnet_os_socket_valid(g->sock)) return -1;
  if (g->joining) return -1;
  return send_msg(g->sock, m, &g->host);
}

// Turns the host's reason text into the join's result code, with -1 for an unknown one. The texts
// have to match those host_handle sends, letter for letter.
int nak_code(const char *reason) {
  if (strcmp(reason, "full") == 0) return -2;
  if (strcmp(reason, "password") == 0) return -3;
  if (strcmp(reason, "identity") == 0) return -4;
  if (strcmp(reason, "started") == 0) return -5;
  if (strcmp(reason, kLockedOutReason) == 0) return -8;
  return -1;
}

// Empty fields fall back to what the guest asked with or to a plain default, so a short JOIN_OK
// still gives a filled room. The record starts zeroed and replaces the caller's whole, so nothing
// from an earlier room stays.
void fill_room_from_ok(RNetLanDirectGuest *g, const Lines &in, RNetLanRoom *room) {
  RNetLanRoom r{};
  copy_cut(r.endpoint, sizeof r.endpoint, in.at(2)[0] ? in.at(2) : g->endpoint);
  copy_cut(r.host_name, sizeof r.host_name, in.at(3)[0] ? in.at(3) : "Host");
  const char *guest = in.at(4)[0] ? in.at(4) : (g->name[0] ? g->name : "Player");
  copy_cut(r.guest_name, sizeof r.guest_name, guest);
  r.host_slot = strcmp(in.at(5), "1") == 0 ? 1 : 0;
  copy_cut(r.room_name, sizeof r.room_name, in.at(6)[0] ? in.at(6) : "LAN Lobby");
  copy_cut(r.game, sizeof r.game, in.at(7)[0] ? in.at(7) : g->game);
  copy_cut(r.version, sizeof r.version, in.at(8)[0] ? in.at(8) : g->version);
  long v = 0;
  r.input_delay = whole_int(in.at(9), &v) ? clamp((int)clamp_long(v), 2, 20) : 2;
  r.rollback = whole_int(in.at(10), &v) && v != 0 ? 1 : 0;
  r.input_prediction = whole_int(in.at(11), &v) ? clamp((int)clamp_long(v), 2, 16) : 4;
  r.session_variant = (int)clamp_long(leading_int(in.at(12), 0));
  copy_cut(r.mod_plan, sizeof r.mod_plan, in.at(13));
  if (room) *room = r;
}

}  // namespace

extern "C" {

// Keeps at most 255 bytes; line breaks become spaces and other bytes below 32 are dropped, so
// "a\tb\nc" becomes "ab c" and returns 4. Text with nothing left returns -7, and the chat calls
// then send or store nothing.
int rnet_lan_direct_clean_chat(const char *text, char *out, size_t out_size) {
  if (!text || !out || out_size == 0) return -7;
  size_t n = 0;
  size_t cap = out_size - 1 < 255 ? out_size - 1 : 255;
  for (const unsigned char *p = (const unsigned char *)text; *p && n < cap; ++p) {
    if (*p == '\r' || *p == '\n') out[n++] = ' ';
    else if (*p >= 32) out[n++] = (char)*p;
  }
  out[n] = 0;
  return n == 0 ? -7 : (int)n;
}

int rnet_lan_direct_chat_build(char *out, int capacity, const char *sender_id, const char *sender_name,
                               const char *text) {
  char clean[256];
  if (!out || capacity <= 0 || rnet_lan_direct_clean_chat(text, clean, sizeof clean) < 0) return -7;
  Message m(sender_name ? "CHAT" : "CHATREQ");
  m.line(sender_id);
  if (sender_name) m.line(sender_name);
  m.line(clean);
  if (!m.ok || m.len > capacity) return -7;
  memcpy(out, m.buf, (size_t)m.len);
  return m.len;
}

// Returns 1 only for a chat message with text; otherwise out and request are left as they were. A
// request leaves sender_name empty, since CHATREQ has no such line.
int rnet_lan_direct_chat_read(const void *data, int len, RNetLanChatLine *out, int *request) {
  if (!data || !out || !request) return 0;
  Lines in;
  split_lines(static_cast<const char *>(data), len, &in);
  if (strcmp(in.at(0), kMagic) != 0) return 0;
  const bool req = strcmp(in.at(1), "CHATREQ") == 0;
  if (!req && strcmp(in.at(1), "CHAT") != 0) return 0;
  char text[256];
  if (rnet_lan_direct_clean_chat(in.at(req ? 3 : 4), text, sizeof text) < 0) return 0;
  *out = RNetLanChatLine{};
  copy_cut(out->sender_id, sizeof out->sender_id, in.at(2));
  if (!req) copy_cut(out->sender_name, sizeof out->sender_name, in.at(3));
  copy_cut(out->text, sizeof out->text, text);
  *request = req ? 1 : 0;
  return 1;
}

int rnet_lan_direct_host_open(RNetLanDirectHost **out, const char *bind_endpoint, const RNetLanRoom *room) {
  (void)room;
  if (!out) return -7;
  *out = nullptr;
  if (!bind_endpoint) return -7;
  char host[64];
  uint16_t port = 0;
  // -7 stands for a bad argument, port 0 included, and -1 for a failure to resolve, open, bind or
  // allocate; *out stays null in both cases.
  if (rnet_os_parse_hostport(bind_endpoint, host, sizeof host, &port) != 0 || port == 0) return -7;
  RNetEndpoint ep;
  if (rnet_os_resolve_sockaddr(host, port, &ep) != 0) return -1;
  RNetSocket s = rnet_os_socket_create_dgram();
  if (!rnet_os_socket_valid(s)) return -1;
  // Without address reuse: with it a second socket bound to the same port
  // (another program's room, or any socket the kernel gives that port for a
  // bind to port 0) shares it silently and takes some of the guests'
  // datagrams; a taken port fails the bind, which the callers report.
  // Bound to any address, the host learns which address each datagram came to
  // and answers from it (the route alone would pick one for every answer).
  if (ep.addr_be == 0) rnet_os_set_local_address_info(s);
  if (rnet_os_bind(s, &ep) != 0 || rnet_os_set_nonblocking(s) != 0) {
    rnet_os_socket_destroy(&s);
    return -1;
  }
  auto *h = new (std::nothrow) RNetLanDirectHost{};
  if (!h) {
    rnet_os_socket_destroy(&s);
    return -1;
  }
  h->sock = s;
  copy_cut(h->bind_endpoint, sizeof h->bind_endpoint, bind_endpoint);
  *out = h;
  return 0;
}

// Sends nothing: to tell a seated guest, rnet_lan_direct_host_notify_close has to be called first.
void rnet_lan_direct_host_close(RNetLanDirectHost **handle) {
  if (!handle || !*handle) return;
  rnet_os_socket_destroy(&(*handle)->sock);
  delete *handle;
  *handle = nullptr;
}

int rnet_lan_direct_host_pump(RNetLanDirectHost *h, RNetLanRoom *room, int *rtt_ms) {
  if (!h || !rnet_os_socket_valid(h->sock)) return 0;
  int changed = 0;
  char buf[RNET_LAN_DIRECT_MAX_DATAGRAM];
  for (int i = 0; i < kPumpBudget; ++i) {
    RNetEndpoint from{};
    int wb = 0;
    uint32_t local = 0;
    int n = rnet_os_recvfrom_local(h->sock, buf, sizeof buf, &from, &local, &wb);
    if (n < 0) break;
    h->reply_local_be = local;
    // The guest may have begun writing to another of this machine's addresses, so the latest one
    // is kept for messages sent outside the pump.
    if (h->has_guest && rnet_os_endpoint_equal(&h->guest, &from)) h->guest_local_be = local;
    if (rnet_lan_direct_host_handle(h, room, rtt_ms, buf, n, &from)) changed = 1;
    // Holds for one datagram only; left set, it would give a later direct call of
    // rnet_lan_direct_host_handle a stale address to answer from.
    h->reply_local_be = 0;
  }
  return changed;
}

int rnet_lan_direct_host_handle(RNetLanDirectHost *h, RNetLanRoom *room, int *rtt_ms, const void *data, int len,
                                const RNetEndpoint *from) {
  if (!h || !data || !from) return 0;
  Lines in;
  split_lines(static_cast<const char *>(data), len, &in);
  if (strcmp(in.at(0), kMagic) != 0) return 0;
  return host_handle(h, room, rtt_ms, in, from);
}

int rnet_lan_direct_host_ping(RNetLanDirectHost *h) {
  if (!h || !h->has_guest) return -1;
  return send_ping(h->sock, &h->guest, h->guest_local_be);
}

int rnet_lan_direct_host_notify_room(RNetLanDirectHost *h, const RNetLanRoom *room) {
  if (!h || !room) return -7;
  // Nobody to tell counts as success here, while the caps, start and kick messages give -1 for it.
  if (!h->has_guest) return 0;
  Message m("ROOM");
  m.line(room->host_slot == 1 ? "1" : "0");
  m.line(room->host_name);
  m.line(room->guest_name);
  m.line(room->started ? "1" : "0");
  return send_msg(h->sock, m, &h->guest, h->guest_local_be);
}

int rnet_lan_direct_host_notify_caps(RNetLanDirectHost *h, const RNetLanRoom *room) {
  if (!h) return -7;
  if (!h->has_guest) return -1;
  Message m("CAPS");
  caps_fields(m, room, false);
  return send_msg(h->sock, m, &h->guest, h->guest_local_be);
}

int rnet_lan_direct_host_notify_start(RNetLanDirectHost *h, const RNetLanRoom *room) {
  if (!h) return -7;
  if (!h->has_guest) return -1;
  Message m("START");
  caps_fields(m, room, true);
  return send_msg(h->sock, m, &h->guest, h->guest_local_be);
}

int rnet_lan_direct_host_notify_kick(RNetLanDirectHost *h) {
  if (!h) return -7;
  if (!h->has_guest) return -1;
  int rc = send_bare(h->sock, "KICK", &h->guest, h->guest_local_be);
  // The handle forgets the guest even when the send failed, but the room is not touched. The
  // caller has to clear guest_name there, or the next join is answered "full".
  h->has_guest = 0;
  return rc;
}

int rnet_lan_direct_host_notify_close(RNetLanDirectHost *h) {
  if (!h) return -7;
  if (!h->has_guest) return 0;
  int rc = send_bare(h->sock, "CLOSE", &h->guest, h->guest_local_be);
  h->has_guest = 0;
  return rc;
}

int rnet_lan_direct_host_send_chat(RNetLanDirectHost *h, const char *sender_id, const char *sender_name,
                                   const char *text) {
  if (!h) return -7;
  char clean[256];
  if (rnet_lan_direct_clean_chat(text, clean, sizeof clean) < 0) return -7;
  // Queued before the guest check, so the host sees its own line even when nobody is seated and
  // the call returns -1.
  chat_push(&h->chat, sender_id, sender_name, clean);
  if (!h->has_guest) return -1;
  Message m("CHAT");
  m.line(sender_id);
  m.line(sender_name);
  m.line(clean);
  return send_msg(h->sock, m, &h->guest, h->guest_local_be);
}

int rnet_lan_direct_host_take_chat(RNetLanDirectHost *h, RNetLanChatLine *out) {
  return h ? chat_take(&h->chat, out) : 0;
}

int rnet_lan_direct_host_take_swap_request(RNetLanDirectHost *h) {
  if (!h || !h->swap_request) return 0;
  h->swap_request = 0;
  return 1;
}

int rnet_lan_direct_host_send_swap_result(RNetLanDirectHost *h, int accepted) {
  if (!h) return -7;
  if (!h->has_guest) return 0;
  Message m("SWAPRES");
  m.line(accepted ? "1" : "0");
  return send_msg(h->sock, m, &h->guest, h->guest_local_be);
}

int rnet_lan_direct_host_port(const RNetLanDirectHost *h) {
  if (!h) return 0;
  RNetEndpoint ep{};
  if (rnet_os_local_endpoint(h->sock, &ep) != 0) return 0;
  return rnet_os_endpoint_port(&ep);
}

// Starts a join without waiting: it opens the socket, sends the first request and hands over a
// guest that rnet_lan_direct_guest_join_poll has to bring to an end. On failure the guest made
// here is freed and *out stays null.
int rnet_lan_direct_guest_join_begin(const char *host_endpoint, const char *game, const char *version,
                                     const char *password, const char *name, const char *bind_endpoint,
                                     RNetLanDirectGuest **out) {
  if (!out) return -7;
  *out = nullptr;
  if (!host_endpoint || !*host_endpoint || !game || !*game) return -7;
  char host[64];
  uint16_t port = 0;
  if (rnet_os_parse_hostport(host_endpoint, host, sizeof host, &port) != 0 || port == 0) return -7;
  const char *colon = strrchr(host_endpoint, ':');
  if (!colon || colon == host_endpoint) return -7;  // empty host
  RNetEndpoint to;
  if (rnet_os_resolve_sockaddr(host, port, &to) != 0) return -1;
  RNetEndpoint bind_ep = rnet_os_endpoint_make(0, 0);
  if (bind_endpoint && *bind_endpoint) {
    char bh[64];
    uint16_t bp = 0;
    if (rnet_os_parse_hostport(bind_endpoint, bh, sizeof bh, &bp) == 0) {
      if (rnet_os_resolve_sockaddr(bh, bp, &bind_ep) != 0) return -1;
    }
  }
  auto *g = new (std::nothrow) RNetLanDirectGuest{};
  if (!g) return -1;
  g->sock = rnet_os_socket_create_dgram();
  // Without address reuse, as the host's socket.
  if (!rnet_os_socket_valid(g->sock) || rnet_os_bind(g->sock, &bind_ep) != 0 ||
      rnet_os_set_nonblocking(g->sock) != 0) {
    rnet_os_socket_destroy(&g->sock);
    delete g;
    return -1;
  }
  g->host = to;
  copy_cut(g->endpoint, sizeof g->endpoint, host_endpoint);
  copy_cut(g->game, sizeof g->game, game);
  copy_cut(g->version, sizeof g->version, version);
  copy_cut(g->name, sizeof g->name, name);
  Message m("JOIN_REQ");
  // Built from the copies already cut to the handle's field sizes, then kept as bytes so that each
  // retry repeats the same request.
  m.line(g->game);
  m.line(g->version);
  m.line(password);
  m.line(g->name[0] ? g->name : "Player");
  if (!m.ok) {
    rnet_os_socket_destroy(&g->sock);
    delete g;
    return -7;
  }
  memcpy(g->join_request, m.buf, (size_t)m.len);
  g->join_request_len = m.len;
  // 1 stands for still waiting, 0 for joined, and a negative value for the reason it failed.
  g->join_result = 1;
  g->joining = 1;
  g->last_join_ms = rnet_os_monotonic_ms();
  if (rnet_os_sendto(g->sock, g->join_request, (size_t)g->join_request_len, &g->host) != g->join_request_len) {
    rnet_os_socket_destroy(&g->sock);
    delete g;
    return -1;
  }
  *out = g;
  return 0;
}

// One step of the join, to be called until it gives something other than 1. The room is filled
// only by the call that reads JOIN_OK; later calls just return the stored result.
int rnet_lan_direct_guest_join_poll(RNetLanDirectGuest *g, RNetLanRoom *room) {
  if (!g || !rnet_os_socket_valid(g->sock)) return -7;
  if (g->join_result != 1) return g->join_result;  // sticky once known
  char buf[RNET_LAN_DIRECT_MAX_DATAGRAM];
  for (int i = 0; i < kPumpBudget; ++i) {
    RNetEndpoint from{};
    int wb = 0;
    int n = rnet_os_recvfrom(g->sock, buf, sizeof buf, &from, &wb);
    if (n < 0) break;
    Lines in;
    split_lines(buf, n, &in);
    if (strcmp(in.at(0), kMagic) != 0) continue;
    // Only the address we asked may answer the join.
    if (!rnet_os_endpoint_equal(&from, &g->host)) continue;
    const char *cmd = in.at(1);
    if (strcmp(cmd, "JOIN_NAK") == 0) {
      g->join_result = nak_code(in.at(2));
      g->joining = 0;
      return g->join_result;
    }
    if (strcmp(cmd, "JOIN_OK") == 0) {
      fill_room_from_ok(g, in, room);
      g->host = from;
      g->joining = 0;
      g->join_result = 0;
      return 0;
    }
  }
  uint64_t now = rnet_os_monotonic_ms();
  if (now - g->last_join_ms >= (uint64_t)kJoinRetryMs) {
    rnet_os_sendto(g->sock, g->join_request, (size_t)g->join_request_len, &g->host);
    g->last_join_ms = now;
  }
  return 1;
}

int rnet_lan_direct_guest_join(const char *host_endpoint, const char *game, const char *version,
                               const char *password, const char *name, const char *bind_endpoint, int timeout_ms,
                               RNetLanRoom *room, RNetLanDirectGuest **out) {
  if (!out) return -7;
  *out = nullptr;
  if (timeout_ms <= 0) timeout_ms = kDefaultJoinTimeoutMs;
  RNetLanDirectGuest *g = nullptr;
  int rc = rnet_lan_direct_guest_join_begin(host_endpoint, game, version, password, name, bind_endpoint, &g);
  if (rc != 0) return rc;
  uint64_t start = rnet_os_monotonic_ms();
  for (;;) {
    rc = rnet_lan_direct_guest_join_poll(g, room);
    if (rc != 1) break;
    uint64_t now = rnet_os_monotonic_ms();
    if (now - start >= (uint64_t)timeout_ms) {
      rc = -6;
      break;
    }
    // The wait is cut to the time left: at 1700 of 2000 ms, 300 remain, so it waits 300 and not
    // 400. It ends early when a datagram arrives, looking about every millisecond.
    uint64_t left = (uint64_t)timeout_ms - (now - start);
    int wait = left < (uint64_t)kJoinRetryMs ? (int)left : kJoinRetryMs;
    // Waiting goes through the clock seam, so an injected clock moves with it.
    if (rnet_os_poll_recv(g->sock, 0) == 0) {
      uint64_t before = rnet_os_monotonic_ms();
      while (rnet_os_monotonic_ms() - before < (uint64_t)wait && rnet_os_poll_recv(g->sock, 0) == 0) {
        rnet_os_sleep_micros(1000);
      }
    }
  }
  if (rc != 0) {
    // A join that began and failed leaves the caller no handle and a zeroed room; when it could
    // not even begin, the return above leaves the room untouched.
    rnet_lan_direct_guest_close(&g);
    if (room) *room = RNetLanRoom{};
    return rc;
  }
  *out = g;
  return 0;
}

// Reads one datagram per call, and the result speaks for that message: 0 for nothing to act on, 1
// for a start, 2 for kicked or closed, 3 for a new round-trip time. -1 is a closed or failing
// socket.
int rnet_lan_direct_guest_pump(RNetLanDirectGuest *g, RNetLanRoom *room, int *rtt_ms) {
  if (!g || !rnet_os_socket_valid(g->sock)) return -1;
  if (g->joining) return 0;
  char buf[RNET_LAN_DIRECT_MAX_DATAGRAM];
  RNetEndpoint from{};
  int wb = 0;
  int n = rnet_os_recvfrom(g->sock, buf, sizeof buf, &from, &wb);
  if (n < 0) return wb ? 0 : -1;
  return rnet_lan_direct_guest_handle(g, room, rtt_ms, buf, n, &from);
}

int rnet_lan_direct_guest_handle(RNetLanDirectGuest *g, RNetLanRoom *room, int *rtt_ms, const void *data, int len,
                                 const RNetEndpoint *from_ep) {
  if (!g || !data || !from_ep || g->joining) return 0;
  const RNetEndpoint &from = *from_ep;
  Lines in;
  split_lines(static_cast<const char *>(data), len, &in);
  if (strcmp(in.at(0), kMagic) != 0) return 0;
  const char *cmd = in.at(1);
  if (strcmp(cmd, "PING") == 0) {
    send_pong(g->sock, in, &from);
    return 0;
  }
  if (!rnet_os_endpoint_equal(&from, &g->host)) return 0;
  long v = 0;
  if (strcmp(cmd, "PONG") == 0) {
    int rtt = rtt_from_echo(in.at(2));
    if (rtt < 0) return 0;
    if (rtt_ms) *rtt_ms = rtt;
    return 3;
  }
  if (strcmp(cmd, "ROOM") == 0) {
    if (room) {
      room->host_slot = strcmp(in.at(2), "1") == 0 ? 1 : 0;
      copy_cut(room->host_name, sizeof room->host_name, in.at(3));
      copy_cut(room->guest_name, sizeof room->guest_name, in.at(4));
      room->started = strcmp(in.at(5), "1") == 0 ? 1 : 0;
    }
    return 0;
  }
  if (strcmp(cmd, "SWAPRES") == 0) {
    g->swap_result_ready = 1;
    g->swap_accepted = strcmp(in.at(2), "1") == 0 ? 1 : 0;
    return 0;
  }
  if (strcmp(cmd, "CHAT") == 0) {
    char text[256];
    if (rnet_lan_direct_clean_chat(in.at(4), text, sizeof text) >= 0) chat_push(&g->chat, in.at(2), in.at(3), text);
    return 0;
  }
  if (strcmp(cmd, "START") == 0 || strcmp(cmd, "CAPS") == 0) {
    bool start = cmd[0] == 'S';
    if (room) {
      // A delay that does not parse becomes 2, while a bad rollback or prediction field keeps the
      // value the room had; the prediction is then held to 2..16 whichever way it came.
      room->input_delay = whole_int(in.at(2), &v) ? clamp((int)clamp_long(v), 2, 20) : 2;
      if (whole_int(in.at(3), &v)) room->rollback = v != 0 ? 1 : 0;
      if (whole_int(in.at(4), &v)) room->input_prediction = (int)clamp_long(v);
      room->input_prediction = clamp(room->input_prediction, 2, 16);
      int at = 5;
      if (start) {
        room->session_id = (unsigned)strtoul(in.at(at), nullptr, 10);
        ++at;
      }
      room->session_variant = (int)clamp_long(leading_int(in.at(at), 0));
      copy_cut(room->mod_plan, sizeof room->mod_plan, in.at(at + 1));
      if (start) room->started = 1;
    }
    return start ? 1 : 0;
  }
  if (strcmp(cmd, "KICK") == 0 || strcmp(cmd, "CLOSE") == 0) return 2;
  return 0;
}

int rnet_lan_direct_guest_ping(RNetLanDirectGuest *g) {
  if (!g || !rnet_os_socket_valid(g->sock) || g->joining) return -1;
  return send_ping(g->sock, &g->host);
}

// The line is not queued here; it appears once the host sends it back as CHAT.
int rnet_lan_direct_guest_send_chat(RNetLanDirectGuest *g, const char *sender_id, const char *text) {
  char clean[256];
  if (rnet_lan_direct_clean_chat(text, clean, sizeof clean) < 0) return -7;
  Message m("CHATREQ");
  m.line(sender_id);
  m.line(clean);
  return guest_send(g, m);
}

int rnet_lan_direct_guest_send_swap_request(RNetLanDirectGuest *g) {
  Message m("SWAPREQ");
  return guest_send(g, m);
}

int rnet_lan_direct_guest_take_chat(RNetLanDirectGuest *g, RNetLanChatLine *out) {
  return g ? chat_take(&g->chat, out) : 0;
}

int rnet_lan_direct_guest_take_swap_result(RNetLanDirectGuest *g, int *accepted) {
  // A return of 1 means that an answer has come, not that it was yes; accepted tells which.
  if (!g || !g->swap_result_ready) return 0;
  g->swap_result_ready = 0;
  if (accepted) *accepted = g->swap_accepted;
  return 1;
}

// Tells the host and leaves the socket open; rnet_lan_direct_guest_close sends nothing itself, so
// this has to come before it. During a join it sends nothing and gives 0.
int rnet_lan_direct_guest_leave(RNetLanDirectGuest *g) {
  if (!g || !rnet_os_socket_valid(g->sock)) return -1;
  if (g->joining) return 0;
  return send_bare(g->sock, "LEAVE", &g->host);
}

void rnet_lan_direct_guest_close(RNetLanDirectGuest **handle) {
  if (!handle || !*handle) return;
  rnet_os_socket_destroy(&(*handle)->sock);
  delete *handle;
  *handle = nullptr;
}

}  // extern "C"
