// The lobby connection: configuration, URL choice, the non-blocking set-up
// (TCP, TLS, the HTTP Upgrade), the send path with its bounded queues, the
// receive path, the server round trip, the latency beacon, the pump and
// disconnection.
#include "lobby_client.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lobby_internal.h"
#include "lobby_json.h"
#include "utf8_text.h"
#include "net/transport/os_layer.h"
#include "lobby_stream.h"
#include "lobby_url.h"
#include "mod_transfer.h"
#include "ws_server_frame.h"

namespace {

// The service's host name is a build setting; the port and scheme are fixed.
#ifndef TINDRAL_LOBBY_DEFAULT_HOST
#define TINDRAL_LOBBY_DEFAULT_HOST "lobby.invalid"
#endif
constexpr char kDefaultUrl[] = "ws://" TINDRAL_LOBBY_DEFAULT_HOST ":8765";
constexpr uint64_t kDefaultConnectTimeoutMs = 10000;
constexpr int kDefaultSeatLimit = 4;       // a room's seats when the game names none
constexpr int kDefaultAutomatchSeats = 2;  // automatch pairs unless the game asks for more
constexpr int kMaxAddresses = 8;           // the host name's addresses one connect tries

// The client record as the module starts and as a full reset leaves it:
// no socket, the build's version, the default input delay, no latencies.
RNetLobbyClient fresh_client();

// The server round trip: the smoothed figure outlives a connection; the
// outstanding ping and what the lobby was last told belong to one.
struct ServerPing {
  int rtt_ms = -1;  // -1 before the first pong
  struct Link {
    uint64_t sent_at = 0;   // the outstanding ping's departure, 0 when none is out
    bool sent = false;      // a ping went out and its answer is not yet taken
    int rtt_reported = -1;  // the figure last sent to the lobby, -1 none yet
  } link;
};

// The module's state: a disconnection resets the connection part (and the
// client record, keeping its identity); a full reset is one assignment.
struct LobbyClientState {
  RNetLobbyClient client = fresh_client();
  RNetLobbyNetOps ops{};
  // Emptied by ice_launch_discard, at disconnection and when it grows stale.
  RNetLobbyIceLaunch launch{};
  RNetLobbyCapsCodec codec{};
  bool codec_set = false;
  void *relay = nullptr;  // left for the next connection, told to leave the room
  std::string session_token;
  std::string session_issuer;  // the lobby URL that issued session_token
  int relay_via_ice_pref = 0;
  int relay_host_pref = 0;
  bool force_remote = false;
  int64_t rx_stamp_for_tests = -1;  // a receive stamp the tests impose, -1 none
  bool disagree_logged = false;     // the two spellings of a switch disagreed once already

  // Configuration (survives disconnection).
  struct Config {
    char platform[16] = "unknown";
    int seat_limit = kDefaultSeatLimit;
    int automatch_seats = kDefaultAutomatchSeats;
    char env_prefix[24] = "";
    bool version_forced = false;
  } config;

  // Its link part is cleared by the pump once the connection is gone.
  ServerPing ping;

  // One connection: its stream, the addresses its set-up tries, the Host
  // header's host, the Upgrade request and the host hub.
  struct Connection {
    LobbyStream stream;
    RNetStreamAddress addresses[kMaxAddresses]{};
    char host_header[136] = "";
    int address_count = 0;
    int address_next = 0;
    std::string upgrade_request;
    size_t upgrade_sent = 0;
    void *hub = nullptr;
  } link;

  // A connection this side closed, read until the server closes it too.
  struct Linger {
    LobbyStream stream;
    bool active = false;
    uint64_t until_ms = 0;
    uint64_t bytes = 0;
  } linger;
};
LobbyClientState g_lobby;

// The texts a player reads when the connection ends.
constexpr char kLostText[] = "The connection to the lobby server was lost.";
constexpr char kUnreadableText[] = "The lobby server sent data this game cannot read, so the connection was closed.";
constexpr char kTooBigText[] = "The lobby server sent a message too large for this game, so the connection was closed.";
constexpr char kUnreachableText[] = "Could not reach lobby server.";
constexpr char kRefusedUpgradeText[] = "Could not connect: the server at that address did not accept a lobby connection.";
constexpr char kNoUpgradeText[] = "Could not connect: the server at that address did not answer as a lobby server.";

std::string lobby_env(const char *name, const char *suffix) {
  const char *a = std::getenv(name);
  const char *b = nullptr;
  std::string prefixed;
  if (suffix && g_lobby.config.env_prefix[0]) {
    prefixed = std::string(g_lobby.config.env_prefix) + suffix;
    b = std::getenv(prefixed.c_str());
  }
  bool a_set = a && a[0];
  bool b_set = b && b[0];
  if (a_set && b_set && std::strcmp(a, b) != 0 && !g_lobby.disagree_logged) {
    g_lobby.disagree_logged = true;
    std::fprintf(stderr, "rnet_lobby: %s=\"%s\" and %s=\"%s\" disagree; using %s\n", name, a, prefixed.c_str(), b,
                 name);
  }
  if (a_set) return a;
  if (b_set) return b;
  return {};
}

// Cut at the buffer, never inside a UTF-8 sequence.
void copy_text(char *out, size_t size, const char *text) {
  if (!out || !size) return;
  lobby_json::copy_cut(text ? text : "", out, size);
}

// The op name of one of our own message texts, for log lines that must not
// carry the message itself (it may hold a token or a password).
std::string op_of(const char *text) {
  const char *p = std::strstr(text, "\"op\":\"");
  if (!p) return "?";
  p += 6;
  std::string op;
  while (*p && *p != '"' && op.size() < 32) op += *p++;
  return op;
}

long stream_send(void *user, const uint8_t *data, size_t length, int *would_block) {
  return lobby_stream_send(static_cast<LobbyStream *>(user), data, length, would_block);
}

void log_lost(const char *reason) {
  RNetLobbyClient &c = g_lobby.client;
  std::fprintf(stderr,
               "rnet_lobby: lobby connection lost on send: %s (backlog %zu bytes, %llu would-blocks, %llu "
               "mid-frame); disconnecting\n",
               reason, static_cast<size_t>(rnet_ws_tx_pending(&c.tx)),
               static_cast<unsigned long long>(c.tx.would_blocks), static_cast<unsigned long long>(c.tx.mid_frame));
}

void set_send_failure(const char *reason) {
  RNetLobbyClient &c = g_lobby.client;
  c.send_failed = 1;
  copy_text(c.send_failure, sizeof c.send_failure, reason);
  log_lost(reason);
}

// Ends the connection: what the player reads about it, and the server's
// close code when its close frame ended it.
void end_connection(const char *player_text, int close_code = 0) {
  std::string text = player_text ? player_text : "";  // may be the record's own text
  rnet_lobby_disconnect();
  copy_text(g_lobby.client.end_reason, sizeof g_lobby.client.end_reason, text.c_str());
  g_lobby.client.end_code = close_code;
}

// Drops the connection after a set-up failure, keeping its code and what the
// player reads about it.
void fail_setup(int code, const char *player_text, const char *fmt, const char *detail) {
  std::fprintf(stderr, fmt, detail);
  end_connection(player_text);
  g_lobby.client.connect_error = code;
}

uint64_t connect_timeout_ms() {
  const char *v = std::getenv("RNET_LOBBY_CONNECT_TIMEOUT_MS");
  if (v && v[0]) {
    char *end = nullptr;
    unsigned long long ms = std::strtoull(v, &end, 10);
    if (end && !*end && ms > 0 && ms <= 120000) return ms;
  }
  return kDefaultConnectTimeoutMs;
}

bool env_on(const char *name) {
  const char *v = std::getenv(name);
  return v && v[0] && v[0] != '0';
}

// Starts TCP toward the next address; false when every address refused at once.
bool start_next_address() {
  RNetLobbyClient &c = g_lobby.client;
  while (g_lobby.link.address_next < g_lobby.link.address_count) {
    const RNetStreamAddress &a = g_lobby.link.addresses[g_lobby.link.address_next++];
    int r = lobby_stream_begin_tcp(&g_lobby.link.stream, a);
    if (r == kLobbyStepFailed) continue;
    c.sock = g_lobby.link.stream.fd;
    c.phase = kRNetLobbyTcpConnecting;
    bool local = lobby_address_is_local(a) && !g_lobby.force_remote;
    bool allow = env_on("RNET_LOBBY_ALLOW_PLAINTEXT_SECRETS");
    c.secrets_allowed = c.tls || local || allow;
    if (!c.tls && !local) {
      if (allow)
        std::fprintf(stderr,
                     "rnet_lobby: RNET_LOBBY_ALLOW_PLAINTEXT_SECRETS is set: the session token, TURN credentials "
                     "and room passwords go over plain ws:// to %s\n",
                     c.host);
      else
        std::fprintf(stderr,
                     "rnet_lobby: plain ws:// to %s, which is not on this machine or its LAN: the session token, "
                     "TURN credentials and room passwords are withheld (use wss://, or set "
                     "RNET_LOBBY_ALLOW_PLAINTEXT_SECRETS=1)\n",
                     c.host);
    }
    return true;
  }
  return false;
}

void build_upgrade_request() {
  RNetLobbyClient &c = g_lobby.client;
  uint8_t key[16];
  if (rnet_os_random_bytes(key, sizeof key) != 0) std::memset(key, 0x42, sizeof key);
  unsigned char b64[32];
  EVP_EncodeBlock(b64, key, sizeof key);
  std::memcpy(c.handshake_key, b64, 24);
  c.handshake_key[24] = '\0';
  g_lobby.link.upgrade_request = std::string("GET ") + c.path + " HTTP/1.1\r\nHost: " + g_lobby.link.host_header + ":" +
                                 std::to_string(c.port) +
                                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                                 c.handshake_key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  g_lobby.link.upgrade_sent = 0;
  c.phase = kRNetLobbyUpgrading;
}

// Sends what is left of the Upgrade request; false on failure.
bool send_upgrade_request() {
  while (g_lobby.link.upgrade_sent < g_lobby.link.upgrade_request.size()) {
    int wb = 0;
    long n = lobby_stream_send(&g_lobby.link.stream, g_lobby.link.upgrade_request.data() + g_lobby.link.upgrade_sent,
                               g_lobby.link.upgrade_request.size() - g_lobby.link.upgrade_sent, &wb);
    if (n < 0 && wb) return true;
    if (n <= 0) return false;
    g_lobby.link.upgrade_sent += static_cast<size_t>(n);
  }
  return true;
}

// Case-insensitive header look-up in the response head; the trimmed value.
bool header_value(const char *head, const char *name, std::string &out) {
  size_t nlen = std::strlen(name);
  const char *line = std::strstr(head, "\r\n");
  while (line && line[2] && !(line[2] == '\r' && line[3] == '\n')) {
    const char *p = line + 2;
    if (strncasecmp(p, name, nlen) == 0 && p[nlen] == ':') {
      const char *v = p + nlen + 1;
      while (*v == ' ' || *v == '\t') v++;
      const char *e = std::strstr(v, "\r\n");
      if (!e) return false;
      while (e > v && (e[-1] == ' ' || e[-1] == '\t')) e--;
      out.assign(v, static_cast<size_t>(e - v));
      return true;
    }
    line = std::strstr(p, "\r\n");
  }
  return false;
}

void process_frames();

// The Upgrade response; true while the connection lives.
bool read_upgrade_response() {
  RNetLobbyClient &c = g_lobby.client;
  // Read no further than the head's room: frames that follow the head in the
  // same segment stay in the socket for the frame loop.
  size_t room = sizeof c.upgrade - 1 - static_cast<size_t>(c.upgrade_length);
  int wb = 0;
  long n = lobby_stream_recv(&g_lobby.link.stream, c.upgrade + c.upgrade_length, room, &wb);
  if (n < 0 && wb) return true;
  if (n <= 0) {
    fail_setup(-4, kRefusedUpgradeText, "rnet_lobby: the server closed the connection during the upgrade%s\n", "");
    return false;
  }
  c.upgrade_length += static_cast<uint64_t>(n);
  c.upgrade[c.upgrade_length] = '\0';
  const char *end = std::strstr(c.upgrade, "\r\n\r\n");
  if (!end) {
    if (c.upgrade_length + 1 >= sizeof c.upgrade) {
      fail_setup(-4, kRefusedUpgradeText, "rnet_lobby: upgrade response too long%s; disconnecting\n", "");
      return false;
    }
    return true;
  }
  int status = 0;
  if (std::strncmp(c.upgrade, "HTTP/1.", 7) == 0 && c.upgrade[8] == ' ') status = std::atoi(c.upgrade + 9);
  if (status != 101) {
    char code[16];
    std::snprintf(code, sizeof code, "%d", status);
    fail_setup(-4, kRefusedUpgradeText, "rnet_lobby: upgrade refused with HTTP status %s; disconnecting\n", code);
    return false;
  }
  char expect[29];
  std::string accept;
  if (rnet_ws_accept_key(c.handshake_key, expect) != 0 || !header_value(c.upgrade, "Sec-WebSocket-Accept", accept) ||
      accept != expect) {
    fail_setup(-4, kRefusedUpgradeText, "rnet_lobby: upgrade answer has a wrong Sec-WebSocket-Accept%s; disconnecting\n", "");
    return false;
  }
  c.handshaken = 1;
  c.phase = kRNetLobbyOpen;
  c.last_rx_ms = rnet_os_monotonic_ms();
  size_t head = static_cast<size_t>(end + 4 - c.upgrade);
  size_t rest = static_cast<size_t>(c.upgrade_length) - head;
  c.frame_fill = 0;
  if (rest <= sizeof c.frame_in) {
    std::memcpy(c.frame_in, c.upgrade + head, rest);
    c.frame_fill = rest;
  }
  c.upgrade_length = 0;
  c.upgrade[0] = '\0';
  std::memset(c.handshake_key, 0, sizeof c.handshake_key);
  lobby::flush_pending();
  if (c.send_failed) return true;  // the next pump disconnects
  process_frames();
  return c.sock >= 0;
}

// Advances the set-up before the Upgrade is answered; true while it lives.
bool step_setup() {
  RNetLobbyClient &c = g_lobby.client;
  if (c.phase != kRNetLobbyUpgrading || g_lobby.link.upgrade_sent < g_lobby.link.upgrade_request.size()) {
    if (rnet_os_monotonic_ms() - c.connect_started_ms > connect_timeout_ms()) {
      fail_setup(-3, kUnreachableText, "rnet_lobby: connecting to %s timed out; disconnecting\n", c.host);
      return false;
    }
  } else if (rnet_os_monotonic_ms() - c.connect_started_ms > connect_timeout_ms()) {
    fail_setup(-4, kNoUpgradeText, "rnet_lobby: no upgrade answer from %s in time; disconnecting\n", c.host);
    return false;
  }
  if (c.phase == kRNetLobbyTcpConnecting) {
    int r = lobby_stream_poll_tcp(&g_lobby.link.stream);
    if (r == kLobbyStepPending) return true;
    if (r == kLobbyStepFailed) {
      lobby_stream_close(&g_lobby.link.stream);
      c.sock = -1;
      if (!start_next_address()) {
        fail_setup(-3, kUnreachableText, "rnet_lobby: no address of %s accepted the connection\n", c.host);
        return false;
      }
      return true;
    }
    if (c.tls) {
      char reason[256] = "";
      std::string ca = lobby_env("RNET_LOBBY_CA_FILE", "LOBBY_CA_FILE");
      if (lobby_stream_begin_tls(&g_lobby.link.stream, c.host, ca.c_str(), reason, sizeof reason) == kLobbyStepFailed) {
        fail_setup(-5,
                   ca.empty() ? "Could not connect: this computer's store of trusted certificates could not be read."
                              : "Could not connect: the certificate file named by RNET_LOBBY_CA_FILE could not be read.",
                   "rnet_lobby: TLS set-up failed: %s\n", reason);
        return false;
      }
      c.phase = kRNetLobbyTlsHandshake;
    } else {
      build_upgrade_request();
    }
  }
  if (c.phase == kRNetLobbyTlsHandshake) {
    char reason[256] = "", player[200] = "";
    int r = lobby_stream_tls_step(&g_lobby.link.stream, reason, sizeof reason, player, sizeof player);
    if (r == kLobbyStepPending) return true;
    if (r == kLobbyStepFailed) {
      const std::string text = std::string("Could not connect: ") + player + ".";
      fail_setup(-5, text.c_str(), "rnet_lobby: TLS connection refused: %s\n", reason);
      return false;
    }
    build_upgrade_request();
  }
  if (c.phase == kRNetLobbyUpgrading) {
    if (!send_upgrade_request()) {
      fail_setup(-4, kLostText, "rnet_lobby: sending the upgrade request to %s failed\n", c.host);
      return false;
    }
    if (g_lobby.link.upgrade_sent < g_lobby.link.upgrade_request.size()) return true;
    return read_upgrade_response();
  }
  return true;
}

// Sends a close frame with the code (and a short reason) once per
// connection; best effort, the connection is being dropped.
void send_close(int code, const char *reason) {
  RNetLobbyClient &c = g_lobby.client;
  if (c.close_sent || c.send_failed || !c.handshaken || c.sock < 0) return;
  c.close_sent = 1;
  uint8_t body[2 + 64];
  body[0] = static_cast<uint8_t>(code >> 8);
  body[1] = static_cast<uint8_t>(code & 0xff);
  size_t n = reason ? std::min(std::strlen(reason), sizeof body - 2) : 0;
  if (n) std::memcpy(body + 2, reason, n);
  if (rnet_ws_tx_queue_control(&c.tx, kRNetWsOpClose, body, 2 + n) == 0)
    rnet_ws_tx_flush_via(&c.tx, stream_send, &g_lobby.link.stream);
}

// Fails the connection (RFC 6455 7.1.7): the close code goes out, then the
// connection closes. The log says what was wrong; the player reads that the
// server sent what this game cannot take.
void fail_connection(int code, const char *why) {
  std::fprintf(stderr, "rnet_lobby: %s; closing with %d\n", why, code);
  send_close(code, nullptr);
  end_connection(code == kRNetWsCloseTooBig ? kTooBigText : kUnreadableText);
}

// A reason from outside for a log line or the window: control bytes as '?'.
std::string printable(std::string text) {
  for (char &ch : text)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  return text;
}

// The server's close frame: its code answered, its reason kept.
void on_close_frame(const RNetWsServerFrame &f) {
  RNetLobbyClient &c = g_lobby.client;
  int code = kRNetWsCloseNormal;
  std::string reason;
  if (f.payload_length == 1) return fail_connection(kRNetWsCloseProtocol, "a one-byte close frame from the server");
  if (f.payload_length >= 2) {
    code = f.payload[0] << 8 | f.payload[1];
    if (!rnet_ws_close_code_receivable(code)) {
      char why[64];
      std::snprintf(why, sizeof why, "close code %d from the server", code);
      return fail_connection(kRNetWsCloseProtocol, why);
    }
    reason.assign(reinterpret_cast<const char *>(f.payload) + 2, f.payload_length - 2);
    if (!lobby_utf8::valid(reason)) return fail_connection(kRNetWsCloseBadData, "a close reason that is not UTF-8");
  }
  // Echo the status code, as RFC 6455 5.5.1 asks, then close.
  if (!c.send_failed) {
    uint8_t echo[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xff)};
    c.close_sent = 1;
    if (rnet_ws_tx_queue_control(&c.tx, kRNetWsOpClose, echo, 2) == 0)
      rnet_ws_tx_flush_via(&c.tx, stream_send, &g_lobby.link.stream);
  }
  reason = printable(reason);
  std::fprintf(stderr, "rnet_lobby: the server closed the connection (%d%s%s)\n", code, reason.empty() ? "" : ": ",
               reason.c_str());
  // A policy close (a ban, a refused client) is the server's decision, said as such.
  const bool policy = code == kRNetWsClosePolicy;
  std::string text = policy ? "The lobby server refused this connection" : "The lobby server closed the connection";
  text += reason.empty() ? "." : ": " + reason;
  end_connection(text.c_str(), code);
}

// One data frame (the first of a message or a continuation): appended to the
// message being assembled, which is dispatched when the frame ends it.
// Binary messages are assembled and dropped. False when the connection failed.
bool on_data_frame(const RNetWsServerFrame &f) {
  RNetLobbyClient &c = g_lobby.client;
  if (f.opcode == kRNetWsOpContinuation && !c.message_opcode) {
    fail_connection(kRNetWsCloseProtocol, "a continuation frame outside a message");
    return false;
  }
  if (f.opcode != kRNetWsOpContinuation) {
    if (c.message_opcode) {
      fail_connection(kRNetWsCloseProtocol, "a new message inside a fragmented one");
      return false;
    }
    c.message_opcode = f.opcode;
    c.message_fill = 0;
  }
  if (c.message_fill + f.payload_length > kRNetWsMaxTextMessage) {
    fail_connection(kRNetWsCloseTooBig, "a message over the 65,534-byte cap");
    return false;
  }
  std::memcpy(c.message_in + c.message_fill, f.payload, f.payload_length);
  c.message_fill += f.payload_length;
  if (!f.fin) return true;
  const int op = c.message_opcode;
  c.message_opcode = 0;
  std::string msg(reinterpret_cast<const char *>(c.message_in), static_cast<size_t>(c.message_fill));
  c.message_fill = 0;
  if (op != kRNetWsOpText) return true;
  if (!lobby_utf8::valid(msg)) {
    fail_connection(kRNetWsCloseBadData, "a text message that is not UTF-8");
    return false;
  }
  lobby::handle_server_json(msg);
  return c.sock >= 0;
}

// Parses the frames at the start of the frame input; stops when the
// connection closes.
void process_frames() {
  RNetLobbyClient &c = g_lobby.client;
  size_t at = 0;
  while (c.sock >= 0 && c.frame_fill - at >= 2) {
    RNetWsServerFrame f = rnet_ws_parse_server_frame(c.frame_in + at, static_cast<size_t>(c.frame_fill - at));
    if (f.status == kRNetWsFrameNeedMore) break;
    if (f.status == kRNetWsFrameViolation) return fail_connection(kRNetWsCloseProtocol, f.violation);
    if (f.status == kRNetWsFrameTooBig) return fail_connection(kRNetWsCloseTooBig, "a message over the 65,534-byte cap");
    at += f.frame_size;
    if (f.opcode == kRNetWsOpPing) {
      // RFC 6455 5.5.2: answer with a pong carrying the same bytes.
      if (rnet_ws_tx_queue_control(&c.tx, kRNetWsOpPong, f.payload, f.payload_length) == 0) {
        if (rnet_ws_tx_flush_via(&c.tx, stream_send, &g_lobby.link.stream) < 0) set_send_failure("socket error");
      }
    } else if (f.opcode == kRNetWsOpClose) {
      return on_close_frame(f);
    } else if (f.opcode != kRNetWsOpPong) {
      // The dispatched message may have moved nothing: the frame input is
      // only touched here, and a handler that closed the connection ends the loop.
      if (!on_data_frame(f)) return;
    }
  }
  if (c.sock < 0) return;
  if (at > 0) {
    std::memmove(c.frame_in, c.frame_in + at, static_cast<size_t>(c.frame_fill - at));
    c.frame_fill -= at;
  }
}

// When bytes with this kernel receive stamp reached the socket, on the
// monotonic clock: now less their age on the wall clock. No stamp, one from
// the future or one older than a minute (the wall clock was set) counts as now.
uint64_t arrival_of(int64_t rx_wall_ms) {
  const uint64_t now = rnet_os_monotonic_ms();
  if (g_lobby.rx_stamp_for_tests >= 0) rx_wall_ms = g_lobby.rx_stamp_for_tests;
  if (rx_wall_ms < 0) return now;
  const int64_t age = static_cast<int64_t>(rnet_os_wall_ms()) - rx_wall_ms;
  if (age <= 0 || age > 60000 || static_cast<uint64_t>(age) >= now) return now;
  return now - static_cast<uint64_t>(age);
}

// The server ping; 0 when the pump may go on.
void server_ping() {
  uint64_t now = rnet_os_monotonic_ms();
  ServerPing::Link &l = g_lobby.ping.link;
  if (l.sent_at && now - l.sent_at > 10000) l.sent_at = 0;
  if (!l.sent_at && !l.sent) {
    lobby::queue_send("{\"op\":\"ping\"}");
    lobby::flush_pending();
    l.sent_at = now ? now : 1;
    l.sent = true;
  }
}

// The idle-link ping: a WebSocket ping whose payload is its send time.
void send_link_ping(uint64_t now) {
  RNetLobbyClient &c = g_lobby.client;
  uint8_t stamp[8];
  for (int i = 0; i < 8; i++) stamp[i] = static_cast<uint8_t>(now >> (56 - 8 * i));
  c.link_ping_ms = now ? now : 1;
  if (rnet_ws_tx_queue_control(&c.tx, kRNetWsOpPing, stamp, sizeof stamp) == 0 &&
      rnet_ws_tx_flush_via(&c.tx, stream_send, &g_lobby.link.stream) < 0)
    set_send_failure("socket error");
}

// After the read loop: a quiet connection gets its ping; one that stays
// silent past the deadline after it is dropped as lost. True while it lives.
bool watch_silence() {
  RNetLobbyClient &c = g_lobby.client;
  const uint64_t now = rnet_os_monotonic_ms();
  if (c.link_ping_ms) {
    if (now - c.link_ping_ms < kRNetLobbyPongDeadlineMs) return true;
    const unsigned long long quiet = (now - c.last_rx_ms) / 1000;
    std::fprintf(stderr,
                 "rnet_lobby: nothing from the lobby server for %llu s, not even the answer to a ping; the connection "
                 "is lost\n",
                 quiet);
    char text[128];
    std::snprintf(text, sizeof text, "The lobby server stopped answering (nothing heard for %llu s).", quiet);
    end_connection(text);
    return false;
  }
  if (now - c.last_rx_ms >= kRNetLobbyIdlePingMs) send_link_ping(now);
  return true;
}

// Reads into the frame input until nothing more is waiting, dispatching as it
// goes; what a broken connection still holds is read this way before it is
// dropped. False when the connection ended.
bool read_waiting(size_t budget) {
  RNetLobbyClient &c = g_lobby.client;
  while (c.sock >= 0 && budget > 0) {
    size_t room = std::min(sizeof c.frame_in - static_cast<size_t>(c.frame_fill), budget);
    if (room == 0) {
      std::fprintf(stderr, "rnet_lobby: frame input full; disconnecting\n");
      end_connection(kUnreadableText);
      return false;
    }
    int wb = 0;
    long n = lobby_stream_recv(&g_lobby.link.stream, c.frame_in + c.frame_fill, room, &wb);
    if (n < 0 && wb) return true;
    if (n <= 0) {
      std::fprintf(stderr, "rnet_lobby: lobby connection closed%s\n", n == 0 ? " by the server" : " (read error)");
      end_connection(kLostText);
      return false;
    }
    c.frame_fill += static_cast<uint64_t>(n);
    c.bytes_read += static_cast<uint64_t>(n);
    c.rx_arrival_ms = arrival_of(g_lobby.link.stream.rx_wall_ms);
    c.last_rx_ms = rnet_os_monotonic_ms();
    c.link_ping_ms = 0;  // whatever came proves the path
    budget -= static_cast<size_t>(n);
    process_frames();
  }
  return c.sock >= 0;
}

// A send found the connection broken: what the server sent before it broke
// (its close frame, with the reason the player should read) is read first,
// then the connection is dropped as lost.
void drop_after_send_failure() {
  RNetLobbyClient &c = g_lobby.client;
  if (c.handshaken && read_waiting(kRNetLobbyPumpReadBudget) == false) return;
  if (c.sock >= 0) end_connection(kLostText);
}

// Lingering: the sending side is shut and what still comes is read and
// dropped until the server closes, the time runs out or the bytes do.
void linger_end() {
  if (!g_lobby.linger.active) return;
  lobby_stream_close(&g_lobby.linger.stream);
  g_lobby.linger = LobbyClientState::Linger{};
}

void linger_pump() {
  LobbyClientState::Linger &l = g_lobby.linger;
  while (l.active) {
    uint8_t drop[4096];
    int wb = 0;
    long n = lobby_stream_recv(&l.stream, drop, sizeof drop, &wb);
    if (n > 0) {
      l.bytes += static_cast<uint64_t>(n);
      if (l.bytes < kRNetLobbyLingerBytes) continue;
    } else if (n < 0 && wb && rnet_os_monotonic_ms() < l.until_ms) {
      return;
    }
    linger_end();
  }
}

void linger_start(LobbyStream &stream) {
  linger_end();
  if (lobby_stream_shutdown_send(&stream) != 0) {
    lobby_stream_close(&stream);
    return;
  }
  LobbyClientState::Linger &l = g_lobby.linger;
  l.stream = stream;
  stream = LobbyStream{};  // the linger owns it now
  l.active = true;
  l.until_ms = rnet_os_monotonic_ms() + kRNetLobbyLingerMs;
  l.bytes = 0;
  linger_pump();
}

int host_relay_send(const char *text, void *) {
  RNetLobbyClient &c = g_lobby.client;
  if (!c.connected || c.sock < 0 || !c.in_room) return -1;
  lobby::queue_send(text);
  lobby::flush_pending();
  return 0;
}

int host_ice_send_signal(const char *to, int type, int flag, const char *text) {
  return rnet_lobby_send_signal_to(to, type, flag, text);
}

int own_slot() {
  const RNetLobbyClient &c = g_lobby.client;
  for (int i = 0; i < c.member_count; i++)
    if (c.player_id[0] && std::strcmp(c.members[i].player_id, c.player_id) == 0) return c.members[i].slot;
  return -1;
}

bool turn_usable() {
  RNetLobbyClient &c = g_lobby.client;
  rnet_lobby_turn_credentials();  // clears expired ones
  return c.turn.valid != 0;
}

void pump_relay() {
  RNetLobbyClient &c = g_lobby.client;
  if (!g_lobby.ops.relay_create || !g_lobby.ops.relay_update) return;
  if (!g_lobby.relay) g_lobby.relay = g_lobby.ops.relay_create();
  if (!g_lobby.relay) return;
  RNetLobbyRelayInput in{};
  in.active = c.connected && c.sock >= 0 && c.in_room && !c.launch_pending && !c.join.local_spectator &&
              c.caps.valid && c.caps.relay_host && !c.caps.relay_via_ice;
  in.is_host = c.is_host;
  const char *colon = std::strrchr(c.local_bind_endpoint, ':');
  if (colon) {
    char *end = nullptr;
    long p = std::strtol(colon + 1, &end, 10);
    if (end != colon + 1 && !*end && p >= 1 && p <= 65535) in.local_port = static_cast<uint16_t>(p);
  }
  if (in.is_host && in.local_port == 0) in.active = 0;
  in.host_endpoint = c.join.host_endpoint;
  in.send = host_relay_send;
  g_lobby.ops.relay_update(g_lobby.relay, &in);
}

void pump_hub() {
  RNetLobbyClient &c = g_lobby.client;
  if (!g_lobby.ops.hub_create || !g_lobby.ops.hub_update) return;
  if (!g_lobby.link.hub) g_lobby.link.hub = g_lobby.ops.hub_create();
  if (!g_lobby.link.hub) return;
  if (g_lobby.launch.active && rnet_os_monotonic_ms() - g_lobby.launch.capture_ms > 60000) lobby::ice_launch_discard();
  RNetLobbyHubInput in{};
  in.is_host = c.is_host;
  in.local_slot = own_slot();
  in.active = c.connected && c.sock >= 0 && c.in_room && !c.launch_pending && !c.join.local_spectator &&
              c.caps.valid && c.caps.relay_via_ice && in.local_slot >= 0;
  for (int i = 0; i < c.member_count && in.peer_count < 8; i++) {
    const RNetLobbyMember &m = c.members[i];
    if (c.is_host) {
      if (m.spectator || !m.player_id[0] || std::strcmp(m.player_id, c.player_id) == 0) continue;
    } else if (std::strcmp(m.player_id, c.host_player_id) != 0) {
      continue;
    }
    copy_text(in.peers[in.peer_count].player_id, sizeof in.peers[0].player_id, m.player_id);
    in.peers[in.peer_count].slot = m.slot;
    in.peer_count++;
  }
  if (!c.is_host && (in.peer_count == 0 || in.peers[0].slot < 0)) in.active = 0;
  if (turn_usable()) {
    in.stun_host = c.turn.stun_host;
    in.stun_port = static_cast<uint16_t>(c.turn.stun_port ? c.turn.stun_port : 3478);
  }
  in.send_signal = host_ice_send_signal;
  in.send_text = host_relay_send;
  g_lobby.ops.hub_update(g_lobby.link.hub, &in);
}

// A guest's latency beacon to the host, four a second: each answer waits for
// the host's next pump, and the least of a few seconds' worth leaves about
// a sixteenth of a launcher frame of that wait in the figure.
constexpr uint64_t kBeaconMs = 250;

void beacon() {
  RNetLobbyClient &c = g_lobby.client;
  if (!c.in_room || c.is_host || c.launch_pending) return;
  uint64_t now = rnet_os_monotonic_ms();
  if (now < c.next_beacon_ms) return;
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(now));
  rnet_lobby_send_signal_to("", 100, 0, text);
  c.next_beacon_ms = now + kBeaconMs;
}

RNetLobbyClient fresh_client() {
  RNetLobbyClient c;
  std::memset(&c, 0, sizeof c);
  c.sock = -1;
  copy_text(c.game_version, sizeof c.game_version, "dev");
  c.caps.input_delay = kRNetCapsDefaultInputDelay;
  for (int &l : c.member_latency) l = -1;
  return c;
}

// Clears the client record for the next connection, keeping who the player
// is, the game it presents and how the last connection ended (what the
// caller set, or a plain close with nothing to say).
void reset_record_keeping_identity() {
  RNetLobbyClient &c = g_lobby.client;
  RNetLobbyClient next = fresh_client();
  std::memcpy(next.display_name, c.display_name, sizeof next.display_name);
  std::memcpy(next.game_name, c.game_name, sizeof next.game_name);
  if (c.game_version[0]) std::memcpy(next.game_version, c.game_version, sizeof next.game_version);
  std::memcpy(next.end_reason, c.end_reason, sizeof next.end_reason);
  next.end_code = c.end_code;
  next.ended_live = c.ended_live;
  next.connect_error = c.connect_error;
  c = next;
}

}  // namespace

namespace lobby {

RNetLobbyClient &client() { return g_lobby.client; }
RNetLobbyNetOps &net_ops() { return g_lobby.ops; }
RNetLobbyIceLaunch &ice_launch() { return g_lobby.launch; }
const RNetLobbyCapsCodec *caps_codec() { return g_lobby.codec_set ? &g_lobby.codec : nullptr; }
void *host_relay() { return g_lobby.relay; }
void *host_hub() { return g_lobby.link.hub; }
const char *session_token() {
  // Only the server that issued the session sees it.
  const RNetLobbyClient &c = g_lobby.client;
  if (g_lobby.session_token.empty() || g_lobby.session_issuer != c.url) return "";
  return g_lobby.session_token.c_str();
}
bool session_withheld() {
  return !g_lobby.session_token.empty() && g_lobby.session_issuer != g_lobby.client.url;
}
int relay_via_ice_effective() {
  return g_lobby.relay_via_ice_pref && g_lobby.ops.hub_available && g_lobby.ops.hub_available();
}
bool socket_open() { return g_lobby.client.sock >= 0; }
void set_force_remote_for_tests(bool on) { g_lobby.force_remote = on; }
void set_rx_stamp_for_tests(int64_t wall_ms) { g_lobby.rx_stamp_for_tests = wall_ms; }
uint64_t arrival_ms() {
  const uint64_t now = rnet_os_monotonic_ms();
  const uint64_t at = g_lobby.client.rx_arrival_ms;
  return at && at <= now ? at : now;
}

void attach_stream_for_tests(int fd, bool secrets_allowed) {
  rnet_lobby_disconnect();
  RNetLobbyClient &c = g_lobby.client;
  g_lobby.link.stream.sock = static_cast<RNetSocket>(fd);
  g_lobby.link.stream.fd = fd;
  c.sock = fd;
  c.connected = 1;
  c.handshaken = 1;
  c.phase = kRNetLobbyOpen;
  c.secrets_allowed = secrets_allowed ? 1 : 0;
  c.last_rx_ms = rnet_os_monotonic_ms();
  copy_text(c.host, sizeof c.host, "127.0.0.1");
}

void set_url_for_tests(const char *url) { copy_text(g_lobby.client.url, sizeof g_lobby.client.url, url); }

void on_pong() {
  ServerPing::Link &l = g_lobby.ping.link;
  if (!l.sent_at) return;
  uint64_t now = arrival_ms();
  if (now < l.sent_at) return;
  uint64_t sample = now - l.sent_at;
  if (sample > 2000) sample = 2000;
  int s = static_cast<int>(sample);
  g_lobby.ping.rtt_ms = g_lobby.ping.rtt_ms < 0 ? s : (s + 3 * g_lobby.ping.rtt_ms + 2) / 4;
  l.sent_at = 0;
  if (l.rtt_reported >= 0 && std::abs(l.rtt_reported - g_lobby.ping.rtt_ms) <= 5) return;
  char msg[64];
  std::snprintf(msg, sizeof msg, "{\"op\":\"automatch_rtt\",\"rtt_ms\":%d}", g_lobby.ping.rtt_ms);
  queue_send(msg);
  l.rtt_reported = g_lobby.ping.rtt_ms;
}

void clear_ping_sent() { g_lobby.ping.link.sent = false; }

void probe_quiet_link() {
  RNetLobbyClient &c = g_lobby.client;
  if (!c.handshaken || c.sock < 0 || c.link_ping_ms || c.send_failed) return;
  const uint64_t now = rnet_os_monotonic_ms();
  if (now - c.last_rx_ms >= kRNetLobbyQuietBeforeProbeMs) send_link_ping(now);
}

int ws_send(const char *text) {
  RNetLobbyClient &c = g_lobby.client;
  if (c.send_failed) return -1;
  int r = rnet_ws_tx_queue_text(&c.tx, text, 1);
  if (r == -2) {
    set_send_failure("outbound backlog over its cap (server not reading)");
    return -1;
  }
  if (r != 0) {
    std::fprintf(stderr, "rnet_lobby: cannot frame a %zu-byte message: \"%s\"\n", std::strlen(text),
                 op_of(text).c_str());
    return -1;
  }
  if (rnet_ws_tx_flush_via(&c.tx, stream_send, &g_lobby.link.stream) < 0) {
    set_send_failure("socket error");
    return -1;
  }
  return 0;
}

int queue_send(const char *text) {
  RNetLobbyClient &c = g_lobby.client;
  if (!text) return -1;
  size_t n = std::strlen(text);
  if (n >= kRNetLobbyMaxText) {
    std::fprintf(stderr, "rnet_lobby: refusing to send a %zu-byte frame (limit %zu): \"%s\"\n", n,
                 static_cast<size_t>(kRNetLobbyMaxText - 1), op_of(text).c_str());
    return -1;
  }
  if (c.handshaken && c.sock >= 0) return ws_send(text);
  if (c.pending_count >= kRNetLobbyPendingSlots) {
    std::fprintf(stderr, "rnet_lobby: send queue full before the handshake; dropping \"%s\"\n", op_of(text).c_str());
    return -1;
  }
  std::memcpy(c.pending[c.pending_count++], text, n + 1);
  return 0;
}

void flush_pending() {
  RNetLobbyClient &c = g_lobby.client;
  if (!c.handshaken) return;
  for (int i = 0; i < c.pending_count; i++)
    if (ws_send(c.pending[i]) != 0) break;
  for (int i = 0; i < c.pending_count; i++) std::memset(c.pending[i], 0, 64);
  c.pending_count = 0;
  if (!c.send_failed && c.sock >= 0 && rnet_ws_tx_flush_via(&c.tx, stream_send, &g_lobby.link.stream) < 0)
    set_send_failure("socket error");
}

void ice_launch_discard() {
  RNetLobbyIceLaunch &l = g_lobby.launch;
  if (g_lobby.ops.agent_destroy) {
    for (int i = 0; i < l.agent_count && i < 8; i++)
      if (l.entries[i].agent) g_lobby.ops.agent_destroy(l.entries[i].agent);
    if (l.guest_agent) g_lobby.ops.agent_destroy(l.guest_agent);
  }
  std::memset(&l, 0, sizeof l);
}

void reset_for_tests() {
  rnet_lobby_disconnect();
  rooms_reset_for_tests();
  automatch_reset_for_tests();
  list_probes_reset_for_tests();
  mod_xfer_reset_for_tests();
  ice_dropped_reset_for_tests();
  linger_end();
  if (g_lobby.relay && g_lobby.ops.relay_destroy) g_lobby.ops.relay_destroy(g_lobby.relay);
  g_lobby = LobbyClientState{};
}

std::string env_text(const char *name, const char *suffix) { return lobby_env(name, suffix); }
bool version_forced() { return g_lobby.config.version_forced; }
int seat_limit() { return g_lobby.config.seat_limit; }
int automatch_seats() { return g_lobby.config.automatch_seats; }
const char *platform_name() { return g_lobby.config.platform; }

}  // namespace lobby

extern "C" {

void rnet_lobby_set_net_ops(const RNetLobbyNetOps *ops) {
  if (ops) g_lobby.ops = *ops;
  else std::memset(&g_lobby.ops, 0, sizeof g_lobby.ops);
}

void rnet_lobby_configure(const RNetLobbyConfig *config) {
  if (!config) return;
  copy_text(g_lobby.config.platform, sizeof g_lobby.config.platform,
            config->platform_name && config->platform_name[0] ? config->platform_name : "unknown");
  int s = config->seat_limit;
  g_lobby.config.seat_limit = s <= 0 ? kDefaultSeatLimit : (s < 2 ? 2 : (s > 8 ? 8 : s));
  g_lobby.config.automatch_seats =
      config->automatch_seats > kDefaultAutomatchSeats ? config->automatch_seats : kDefaultAutomatchSeats;
  copy_text(g_lobby.config.env_prefix, sizeof g_lobby.config.env_prefix, config->env_prefix);
  if (config->game_name) rnet_lobby_set_game_identity(config->game_name, config->game_version);
  else if (config->game_version) rnet_lobby_set_game_identity(g_lobby.client.game_name, config->game_version);
}

void rnet_lobby_set_game_identity(const char *game_name, const char *game_version) {
  RNetLobbyClient &c = g_lobby.client;
  std::string name = game_name ? game_name : "";  // may alias the record's own field
  copy_text(c.game_name, sizeof c.game_name, name.c_str());
  std::string forced = lobby_env("RNET_LOBBY_GAME_VERSION", "GAME_VERSION");
  if (!forced.empty()) {
    copy_text(c.game_version, sizeof c.game_version, forced.c_str());
    g_lobby.config.version_forced = true;
    const char *prefix = g_lobby.config.env_prefix;
    std::fprintf(stderr,
                 "rnet_lobby: game_version FORCED to \"%s\" by RNET_LOBBY_GAME_VERSION%s%s%s (this build is really "
                 "\"%s\"). Testing override -- both peers must be the same build.\n",
                 forced.c_str(), prefix[0] ? " / " : "", prefix, prefix[0] ? "GAME_VERSION" : "",
                 game_version && game_version[0] ? game_version : "dev");
  } else {
    g_lobby.config.version_forced = false;
    copy_text(c.game_version, sizeof c.game_version, game_version && game_version[0] ? game_version : "dev");
  }
}

const char *rnet_lobby_game_version(void) {
  return g_lobby.client.game_version[0] ? g_lobby.client.game_version : "dev";
}

void rnet_lobby_set_caps_codec(const RNetLobbyCapsCodec *codec) {
  g_lobby.codec_set = codec != nullptr;
  if (codec) g_lobby.codec = *codec;
  else std::memset(&g_lobby.codec, 0, sizeof g_lobby.codec);
}

const char *rnet_lobby_default_url(void) {
  static std::string url;
  url = lobby_env("RNET_LOBBY_URL", "LOBBY_URL");
  if (url.empty()) url = kDefaultUrl;
  return url.c_str();
}

void rnet_lobby_set_session_token(const char *token, const char *issuer_url) {
  g_lobby.session_token = token ? token : "";
  g_lobby.session_issuer = issuer_url ? issuer_url : "";
}

int rnet_lobby_connect(const char *url_in) {
  std::fprintf(stderr, "rnet_lobby: this build presents game_version=\"%s\"\n", rnet_lobby_game_version());
  rnet_lobby_disconnect();
  RNetLobbyClient &c = g_lobby.client;
  c.connect_error = 0;
  c.end_reason[0] = '\0';
  c.end_code = 0;
  c.ended_live = 0;
  std::string url = url_in && url_in[0] ? url_in : rnet_lobby_default_url();
  LobbyUrl u;
  char why[128] = "";
  if (!lobby_url_parse(url.c_str(), &u, why, sizeof why)) {
    std::fprintf(stderr, "rnet_lobby: not connecting: %s\n", why);
    std::string text = std::string("Could not connect: ") + why + ".";
    copy_text(c.end_reason, sizeof c.end_reason, text.c_str());
    c.connect_error = -1;
    return -1;
  }
  c.tls = u.tls;
  copy_text(c.host, sizeof c.host, u.host);
  copy_text(c.path, sizeof c.path, u.resource);
  copy_text(c.url, sizeof c.url, url.c_str());
  copy_text(g_lobby.link.host_header, sizeof g_lobby.link.host_header, u.host_header);
  c.port = u.port;

  g_lobby.link.address_count =
      rnet_os_resolve_stream_any(c.host, static_cast<uint16_t>(u.port), g_lobby.link.addresses, kMaxAddresses);
  g_lobby.link.address_next = 0;
  if (g_lobby.link.address_count <= 0) {
    std::fprintf(stderr, "rnet_lobby: the name %s did not resolve\n", c.host);
    copy_text(c.end_reason, sizeof c.end_reason, "Could not connect: the lobby server's name could not be found.");
    c.connect_error = -2;
    return -2;
  }
  c.connect_started_ms = rnet_os_monotonic_ms();
  if (!start_next_address()) {
    copy_text(c.end_reason, sizeof c.end_reason, kUnreachableText);
    c.connect_error = -3;
    c.host[0] = '\0';
    return -3;
  }
  c.connected = 1;
  c.handshaken = 0;
  c.upgrade_length = 0;
  // A connect that finished at once moves on now, so a loopback service is
  // reached without waiting for the next pump.
  step_setup();
  return 0;
}

void rnet_lobby_disconnect(void) {
  RNetLobbyClient &c = g_lobby.client;
  // Leaving says so (RFC 6455 7.1.2) unless the close was already sent.
  send_close(kRNetWsCloseNormal, nullptr);
  if (g_lobby.relay && g_lobby.ops.relay_leave) g_lobby.ops.relay_leave(g_lobby.relay);
  if (c.connected && c.sock >= 0) {
    c.ended_live = c.player_id[0] && c.list_received;
    c.end_reason[0] = '\0';
    c.end_code = 0;
  }
  // After a close the server has its turn to close; a broken connection has none.
  if (c.close_sent && !c.send_failed) linger_start(g_lobby.link.stream);
  else lobby_stream_close(&g_lobby.link.stream);
  rnet_ws_tx_free(&c.tx);
  if (g_lobby.ops.hold_clear) g_lobby.ops.hold_clear();
  lobby::mod_xfer_reset();
  lobby::ice_launch_discard();
  lobby::list_probe_closed();
  if (g_lobby.link.hub && g_lobby.ops.hub_destroy) g_lobby.ops.hub_destroy(g_lobby.link.hub);
  g_lobby.link = LobbyClientState::Connection{};
  reset_record_keeping_identity();
}

int rnet_lobby_connected(void) { return g_lobby.client.connected && g_lobby.client.sock >= 0; }

int rnet_lobby_ready(void) {
  const RNetLobbyClient &c = g_lobby.client;
  return c.player_id[0] && c.sock >= 0 && c.handshaken && c.connected;
}

const char *rnet_lobby_url(void) { return rnet_lobby_connected() ? g_lobby.client.url : ""; }
int rnet_lobby_connect_error(void) { return g_lobby.client.connect_error; }
const char *rnet_lobby_end_reason(void) { return rnet_lobby_connected() ? "" : g_lobby.client.end_reason; }

int rnet_lobby_link(void) {
  const RNetLobbyClient &c = g_lobby.client;
  if (rnet_lobby_connected()) return c.player_id[0] && c.list_received ? kRNetLobbyLinkLive : kRNetLobbyLinkSettingUp;
  if (c.end_code == kRNetWsClosePolicy) return kRNetLobbyLinkRefused;
  return c.ended_live ? kRNetLobbyLinkEndedLive : kRNetLobbyLinkClosed;
}
int rnet_lobby_server_rtt_ms(void) { return rnet_lobby_connected() ? g_lobby.ping.rtt_ms : -1; }
const RNetLobbyClient *rnet_lobby_client(void) { return &g_lobby.client; }
int rnet_lobby_secrets_allowed(void) { return g_lobby.client.secrets_allowed; }

void rnet_lobby_set_relay_via_ice(int on) { g_lobby.relay_via_ice_pref = on ? 1 : 0; }
int rnet_lobby_relay_via_ice(void) { return g_lobby.relay_via_ice_pref; }
void rnet_lobby_set_relay_host_pref(int on) { g_lobby.relay_host_pref = on ? 1 : 0; }
int rnet_lobby_relay_host_pref(void) { return g_lobby.relay_host_pref; }

void rnet_lobby_pump(void) {
  RNetLobbyClient &c = g_lobby.client;
  linger_pump();
  pump_relay();
  pump_hub();
  // The mod transfer, the automatch probe reply and the list probes run here,
  // in that order, from their own files.
  if (c.connected && c.sock >= 0) {
    server_ping();
    if (c.send_failed) {
      drop_after_send_failure();
      return;
    }
    if (c.handshaken) {
      lobby::flush_pending();
      if (c.send_failed) {
        drop_after_send_failure();
        return;
      }
      process_frames();
      if (!read_waiting(kRNetLobbyPumpReadBudget)) return;
      c.rx_arrival_ms = 0;
      if (c.send_failed) {
        drop_after_send_failure();
        return;
      }
      if (!watch_silence()) return;
      rnet_lobby_mod_xfer_pump();
      beacon();
      lobby::automatch_pump();
      lobby::list_probe_pump();
    } else {
      step_setup();
    }
  }
  if (!(c.connected && c.sock >= 0)) {
    g_lobby.ping.link = ServerPing::Link{};
  }
}

int rnet_lobby_send_signal(int type, int flag, const char *text) {
  return rnet_lobby_send_signal_to("", type, flag, text);
}

int rnet_lobby_send_signal_to(const char *to, int type, int flag, const char *text) {
  RNetLobbyClient &c = g_lobby.client;
  if (!c.connected || c.sock < 0 || !c.in_room) return -1;
  char lobby_id[88], addressee[88];
  static char body[4096];
  rnet_lobby_json_escape(c.join.lobby_id, lobby_id, sizeof lobby_id);
  rnet_lobby_json_escape(to ? to : "", addressee, sizeof addressee);
  rnet_lobby_json_escape(text ? text : "", body, sizeof body);
  static char msg[kRNetLobbyMaxText];
  std::snprintf(msg, sizeof msg,
                "{\"op\":\"signal\",\"lobby_id\":\"%s\",\"to_player_id\":\"%s\",\"type\":%d,\"flag\":%d,\"text\":\"%s\"}",
                lobby_id, addressee, type, flag, body);
  if (c.handshaken) return lobby::ws_send(msg);
  lobby::queue_send(msg);
  return 0;
}

int rnet_lobby_poll_signal(int *type, int *flag, char *text, size_t size) {
  RNetLobbyClient &c = g_lobby.client;
  if (c.signal_count <= 0) return 0;
  const RNetLobbySignal &s = c.signals[c.signal_read];
  if (type) *type = s.type;
  if (flag) *flag = s.flag;
  if (text && size) copy_text(text, size, s.text);
  c.signal_read = (c.signal_read + 1) % 32;
  c.signal_count--;
  return 1;
}

void rnet_lobby_set_display_name(const char *name) {
  if (!name) return;
  RNetLobbyClient &c = g_lobby.client;
  char before[64];
  std::memcpy(before, c.display_name, sizeof before);
  copy_text(c.display_name, sizeof c.display_name, name);
  if (c.connected && std::strcmp(before, c.display_name) != 0) lobby::send_hello();
}

const char *rnet_lobby_display_name(void) { return g_lobby.client.display_name; }
const char *rnet_lobby_player_id(void) { return g_lobby.client.player_id; }

}  // extern "C"
