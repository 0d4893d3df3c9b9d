/*
 * Runs the client side of the chat service's local IPC through repeated calls of dc_pump, with the
 * connection state kept in g_dc. dc_pump connects and sends the handshake, then reads bytes into
 * the receive buffer; drain_frames cuts them into frames and on_frame acts on the messages. The
 * READY message has to arrive before the subscriptions and the activity go out. A failed read or a
 * failed or short send ends in dc_disconnect, which closes the socket and empties the buffer, so
 * code that has sent something must check the result or the descriptor before going on.
 */
#include "dc_pump.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "dc_register.h"
#include "host/base/monotonic_clock.h"
#include "ipc_frame.h"
#include "room_invite.h"

namespace {

uint64_t host_ms() { return host_monotonic_ms(); }
uint64_t (*s_now_ms)() = host_ms;
std::string s_app_id;
bool s_app_id_set = false;

// Waits after a failed connect and after a disconnect, and the least time between two activities.
constexpr uint64_t kRetryMs = 5000, kAfterDisconnectMs = 10000, kActivityGapMs = 4000;

// A string value of obj[key], cut to max characters; empty when absent.
std::string str_of(const nlohmann::json &obj, const char *key, size_t max) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  std::string s = it->get<std::string>();
  if (s.size() > max) s.resize(max);
  return s;
}

// Text from the client goes to the log with control characters replaced.
std::string printable(std::string s) {
  for (char &c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return s;
}

// Tries numbers 0 to 9 in the first folder, then in the second, and returns the first socket that
// connects, or -1. A path too long for the address is passed over.
int try_connect() {
  // The runtime folder, then the temporary folder (TMPDIR, else /tmp).
  const char *tmp = std::getenv("TMPDIR");
  const char *bases[2] = {std::getenv("XDG_RUNTIME_DIR"), tmp && tmp[0] ? tmp : "/tmp"};
  for (const char *base : bases) {
    if (!base || !base[0]) continue;
    for (int n = 0; n < 10; ++n) {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (!dc_ipc_path(base, n, addr.sun_path, sizeof addr.sun_path)) continue;
      // Non-blocking connect: a client whose backlog is full must not stall the frame.
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) return -1;
      // Once connected the socket blocks again, so a send into a full buffer waits up to half a
      // second for room instead of failing at once. Reads stay non-blocking through the flag
      // dc_pump passes to recv.
      if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // Writes are small; a client that stops reading must not hang the frame.
        timeval tv{0, 500 * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        return fd;
      }
      ::close(fd);
    }
  }
  return -1;
}

void on_frame(const nlohmann::json &j) {
  std::string cmd = str_of(j, "cmd", 47), evt = str_of(j, "evt", 47);
  const nlohmann::json empty = nlohmann::json::object();
  // The contains test must come first: reading a missing key of a const JSON object is undefined.
  // Events without a data object get the empty one, so the lookups below simply find nothing.
  const nlohmann::json &data = j.is_object() && j.contains("data") && j["data"].is_object() ? j["data"] : empty;
  if (cmd == "DISPATCH" && evt == "READY") {
    g_dc.connected = g_dc.ready = true;
    std::fprintf(stderr, "discord: connected\n");
    if (dc_command("SUBSCRIBE", "ACTIVITY_JOIN", "{}") < 0) return;
    if (dc_command("SUBSCRIBE", "ACTIVITY_JOIN_REQUEST", "{}") < 0) return;
    // An emptied last_activity differs from whatever has been built, so dc_pump sends the current
    // activity to this client even if it was sent before.
    g_dc.last_activity[0] = '\0';
    return;
  }
  if (evt == "ACTIVITY_JOIN") {
    // The longest valid secret is 4 + 31 + 1 + 47 = 83 characters. One cut at 159 is still too
    // long in one of its parts, so cutting cannot turn a bad secret into a good one.
    std::string secret = str_of(data, "secret", 159);
    char room[kDcRoomMax], version[64];
    if (dc_join_secret_room(secret.c_str(), room, sizeof room, version, sizeof version)) {
      // A newer join replaces one the launcher has not taken yet.
      std::snprintf(g_dc.pending_join, sizeof g_dc.pending_join, "%s", room);
      std::fprintf(stderr, "discord: invite accepted -> room %s (host v%s)\n", room, version);
    } else {
      std::fprintf(stderr, "discord: refusing a join secret that is not a room invite\n");
    }
    return;
  }
  if (evt == "ACTIVITY_JOIN_REQUEST") {
    const nlohmann::json &user = data.contains("user") ? data["user"] : empty;
    std::string id = str_of(user, "id", 31);
    // Account ids are decimal; anything else gets no answer.
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return;
    // With digits only, the id needs no JSON escaping here.
    std::string args = "{\"user_id\":\"" + id + "\"}";
    // A join secret is present only while the activity last built describes a room others can
    // join, so it decides between inviting the asker and closing the request.
    dc_command(g_dc.join_secret[0] ? "SEND_ACTIVITY_JOIN_INVITE" : "CLOSE_ACTIVITY_REQUEST", nullptr, args.c_str());
    return;
  }
  if (evt == "ERROR") {
    std::fprintf(stderr, "discord: error from %s: %s\n", printable(cmd).c_str(),
                 printable(str_of(data, "message", 159)).c_str());
  }
}

// Takes whole frames out of the receive buffer; false when it disconnected.
bool drain_frames() {
  size_t at = 0;
  bool alive = true;
  while (alive) {
    DcFrame f;
    DcTake t = dc_frame_take(g_dc.recv + at, g_dc.recv_len - at, &f);
    if (t == DcTake::need_more) break;
    // Without a usable length the start of the next frame is unknown, so the stream cannot be
    // picked up again.
    if (t == DcTake::too_long) {
      dc_disconnect();
      return false;
    }
    at += f.consumed;
    std::string payload(f.payload);
    switch (f.opcode) {
      case kDcFrame: {
        // With exceptions turned off, bad JSON comes back as a discarded value, which is tested
        // next.
        nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
          dc_disconnect();
          return false;
        }
        on_frame(j);
        break;
      }
      case kDcPing:
        if (dc_send(kDcPong, payload) < 0) return false;
        break;
      case kDcClose: {
        nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
        std::fprintf(stderr, "discord: closed by Discord: %s\n",
                     printable(j.is_discarded() ? std::string() : str_of(j, "message", 159)).c_str());
        dc_disconnect();
        return false;
      }
      default:
        break;
    }
    // on_frame may have disconnected through a failed send. The buffer length is then 0 while at
    // is not, and the subtraction below would wrap, so the function leaves first.
    alive = g_dc.fd >= 0;
  }
  if (!alive) return false;
  // Moves the unfinished rest to the front: with 100 bytes held and a 60-byte frame taken, 40
  // bytes stay for the next read to extend.
  std::memmove(g_dc.recv, g_dc.recv + at, g_dc.recv_len - at);
  g_dc.recv_len -= at;
  return true;
}

}  // namespace

void dc_set_clock(uint64_t (*now_ms)()) { s_now_ms = now_ms ? now_ms : host_ms; }
uint64_t dc_now_ms() { return s_now_ms(); }

void dc_set_app_id(const char *id) {
  // A null id also counts as set, so the environment is not consulted afterwards and presence
  // stays off.
  s_app_id = id ? id : "";
  s_app_id_set = true;
}

const char *dc_app_id() {
  if (!s_app_id_set) {
    const char *env = std::getenv("TND_DISCORD_APP_ID");
    s_app_id = env ? env : "";
    s_app_id_set = true;
  }
  // The id names a protocol and a file: decimal only.
  if (s_app_id.size() > 32 || s_app_id.find_first_not_of("0123456789") != std::string::npos) return "";
  return s_app_id.c_str();
}

bool dc_enabled() {
  if (g_dc.enabled < 0) {
    const char *v = std::getenv("TND_DISCORD");
    g_dc.enabled = (v && v[0] == '0') ? 0 : 1;
  }
  return g_dc.enabled == 1 && dc_app_id()[0];
}

bool dc_ipc_path(const char *base, int n, char *out, size_t size) {
  int w = std::snprintf(out, size, "%s/discord-ipc-%d", base, n);
  // snprintf returns the length the whole path needs, without its terminator, so a result equal to
  // size means it was cut.
  return w > 0 && static_cast<size_t>(w) < size;
}

void dc_disconnect() {
  if (g_dc.fd >= 0) ::close(g_dc.fd);
  g_dc.fd = -1;
  if (g_dc.connected) std::fprintf(stderr, "discord: disconnected\n");
  g_dc.connected = g_dc.ready = false;
  g_dc.recv_len = 0;
  g_dc.last_activity[0] = '\0';
  // Replaces the shorter retry time dc_pump set before connecting, so a client that accepts and
  // then drops the link is left alone for 10 s.
  g_dc.next_connect = dc_now_ms() + kAfterDisconnectMs;
}

int dc_send(uint32_t opcode, std::string_view json) {
  if (g_dc.fd < 0) return -1;
  std::string frame = dc_frame_encode(opcode, json);
  // Header then payload, as two writes.
  size_t parts[2] = {8, frame.size() - 8};
  size_t at = 0;
  for (size_t len : parts) {
    if (len == 0) continue;
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would by
    // default end the process.
    ssize_t w = ::send(g_dc.fd, frame.data() + at, len, MSG_NOSIGNAL);
    // After a partial write the peer would read the next header as the rest of this frame, so the
    // connection is given up.
    if (w != static_cast<ssize_t>(len)) {
      dc_disconnect();
      return -1;
    }
    at += len;
  }
  return 0;
}

int dc_command(const char *cmd, const char *evt, const char *args) {
  ++g_dc.nonce;
  char text[2048];
  int n = evt ? std::snprintf(text, sizeof text, "{\"cmd\":\"%s\",\"evt\":\"%s\",\"args\":%s,\"nonce\":\"%u\"}", cmd,
                              evt, args ? args : "{}", g_dc.nonce)
              : std::snprintf(text, sizeof text, "{\"cmd\":\"%s\",\"args\":%s,\"nonce\":\"%u\"}", cmd,
                              args ? args : "{}", g_dc.nonce);
  // This failure sends nothing and leaves the connection open, unlike one from dc_send.
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return -1;  // never a cut JSON text
  return dc_send(kDcFrame, std::string_view(text, static_cast<size_t>(n)));
}

bool dc_join_secret_room(const char *secret, char *out, size_t size, char *version, size_t vsize) {
  if (size) out[0] = '\0';
  if (vsize) version[0] = '\0';
  if (!secret || std::strncmp(secret, "tnd:", 4) != 0) return false;
  const char *ver = secret + 4;
  const char *colon = std::strchr(ver, ':');
  if (!colon) return false;
  // "tnd:3.2.2:abc" splits at the colon after the version into 3.2.2 and abc.
  std::string v(ver, colon);
  const char *room = colon + 1;
  if (!tnd_invite_token_ok(v.c_str(), 31) || !tnd_invite_token_ok(room, kTndRoomIdMax)) return false;
  // Refused rather than cut, since a shortened id would name a different room.
  if (std::strlen(room) >= size || v.size() >= vsize) return false;
  std::snprintf(out, size, "%s", room);
  std::snprintf(version, vsize, "%s", v.c_str());
  return true;
}

bool dc_invite_accept(const char *text) {
  char room[kDcRoomMax];
  if (!TndRoomInviteParse(text, room, sizeof room)) return false;
  std::snprintf(g_dc.pending_join, sizeof g_dc.pending_join, "%s", room);
  return true;
}

bool dc_take_pending_join(char *out, size_t size) {
  if (!g_dc.pending_join[0] || !out || size == 0) return false;
  std::snprintf(out, size, "%s", g_dc.pending_join);
  g_dc.pending_join[0] = '\0';
  return true;
}

void dc_pump() {
  if (!dc_enabled()) return;
  uint64_t now = dc_now_ms();
  if (g_dc.fd < 0) {
    if (now < g_dc.next_connect) return;
    // Set before the attempt, so a failed one is also followed by the 5 s wait.
    g_dc.next_connect = now + kRetryMs;
    int fd = try_connect();
    if (fd < 0) return;
    g_dc.fd = fd;
    g_dc.connected = true;
    g_dc.ready = false;
    g_dc.recv_len = 0;
    // Done once per process, at the first connection. The result is not used: a failed
    // registration is logged and the connection goes on.
    if (!g_dc.registered) {
      g_dc.registered = true;
      dc_register_launch();
    }
    std::string hs = std::string("{\"v\":1,\"client_id\":\"") + dc_app_id() + "\"}";
    if (dc_send(kDcHandshake, hs) < 0) return;
  }
  for (;;) {
    size_t free = sizeof g_dc.recv - g_dc.recv_len;
    // A full buffer here still lacks the end of its first frame, and a read of 0 bytes would look
    // like the peer closing.
    if (free == 0) {
      dc_disconnect();
      return;
    }
    ssize_t r = ::recv(g_dc.fd, g_dc.recv + g_dc.recv_len, free, MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      dc_disconnect();
      return;
    }
    g_dc.recv_len += static_cast<size_t>(r);
    // Draining after each read makes room for the next one and stops the loop as soon as the
    // connection is gone.
    if (!drain_frames()) return;
  }
  // After a send at 10000 ms, a change at 12000 waits for the first call at 14000 or later, and
  // only the newest text goes out. sent_once lets the first activity go without that wait.
  if (g_dc.ready && g_dc.activity[0] && std::strcmp(g_dc.activity, g_dc.last_activity) != 0 &&
      (!g_dc.sent_once || now - g_dc.last_send >= kActivityGapMs)) {
    // An activity has at most 1535 characters; the process id and the wrapping add about 30, so it
    // fits here and, with the command around it, in dc_command's 2048 bytes.
    char args[1700];
    int n = std::snprintf(args, sizeof args, "{\"pid\":%lu,\"activity\":%s}", static_cast<unsigned long>(getpid()),
                          g_dc.activity);
    if (n < 0 || static_cast<size_t>(n) >= sizeof args) return;
    if (dc_command("SET_ACTIVITY", nullptr, args) < 0) return;
    std::snprintf(g_dc.last_activity, sizeof g_dc.last_activity, "%s", g_dc.activity);
    g_dc.last_send = now;
    g_dc.sent_once = true;
  }
}
