// Chat lines and reports sent by the lobby client.
#include "lobby_room_chat.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "chat_filter.h"
#include "lobby_internal.h"
#include "lobby_rooms.h"

namespace {

RNetLobbyClient &C() { return lobby::client(); }

// Null reads as empty. The buffer gets capacity + 2 bytes, and the string is then shrunk to the
// length the escaper returns.
std::string esc(const char *text, size_t capacity) {
  std::string buf(capacity + 2, '\0');
  buf.resize(rnet_lobby_json_escape(text ? text : "", buf.data(), buf.size()));
  return buf;
}

bool connected() { return rnet_lobby_connected() && C().sock >= 0; }

// What a chat line can show (its 255 bytes, whole characters): a longer text
// would go out whole and be shown cut, so only the part that is shown goes.
std::string shown_part(const char *text) {
  char line[sizeof(RNetLobbyChatLine::text)];
  lobby_json::copy_cut(text, line, sizeof line);
  return line;
}

// 0 means the frame was queued and a flush was tried; it does not say that the server has received
// it.
int send(const std::string &frame) {
  if (lobby::queue_send(frame.c_str()) != 0) return -1;
  lobby::flush_pending();
  return 0;
}

int ring_get(const RNetLobbyChatLine *ring, int head, int count, int index, RNetLobbyChatLine *out) {
  // Index 0 is the line at head, and the position wraps at 64: with head 60, index 5 reads slot 1.
  if (!out || index < 0 || index >= count) return 0;
  *out = ring[(head + index) % 64];
  return 1;
}

}  // namespace

extern "C" {

int rnet_lobby_send_chat(const char *text) {
  if (!connected() || !C().in_room || !text || !text[0]) return -1;
  // The cut to 255 bytes comes before escaping because escaping lengthens text: 255 quotes become
  // 510 bytes, which still fit the buffer of 520.
  std::string frame = "{\"op\":\"chat\",\"text\":\"" + esc(shown_part(text).c_str(), 518) + "\"}";
  if (frame.size() >= 576) return -1;
  return send(frame);
}

// Needs a connection but no room; the game name goes along with the text.
int rnet_lobby_send_server_chat(const char *text) {
  if (!connected() || !text || !text[0]) return -1;
  std::string frame = "{\"op\":\"server_chat\",\"game_name\":\"" + esc(C().game_name, 134) + "\",\"text\":\"" +
                      esc(shown_part(text).c_str(), 518) + "\"}";
  if (frame.size() >= 768) return -1;
  return send(frame);
}

int rnet_lobby_chat_count(void) { return C().chat_count; }
int rnet_lobby_chat_get(int index, RNetLobbyChatLine *out) {
  return ring_get(C().chat, C().chat_head, C().chat_count, index, out);
}
int rnet_lobby_server_chat_count(void) { return C().server_chat_count; }
int rnet_lobby_server_chat_get(int index, RNetLobbyChatLine *out) {
  return ring_get(C().server_chat, C().server_chat_head, C().server_chat_count, index, out);
}

int rnet_lobby_report_chat(const char *const *message_ids, int count, const char *reason, const char *note) {
  RNetLobbyClient &c = C();
  if (!connected()) return -1;
  // Being in a room at the moment of the call decides both the lobby id and the scope, "lobby" or
  // "server".
  RNetChatReportContext ctx{c.game_name,  rnet_lobby_game_version(), lobby::platform_name(),
                            rnet_lobby_url(), c.in_room ? c.join.lobby_id : "", c.in_room ? "lobby" : "server"};
  // One static buffer serves every call, so reports must not be built from two threads at once;
  // send gets its own string copy.
  static char frame[2048];
  if (rnet_chat_report_build(frame, sizeof frame, message_ids, count, reason, note, &ctx) <= 0) return -1;
  return send(frame);
}

int rnet_lobby_report_desync(const RNetLobbyDesyncReport *r) {
  RNetLobbyClient &c = C();
  if (!r || !connected()) return -1;
  char digests[40];
  // Each value takes exactly eight digits, so the text is 37 characters and fits the 40 bytes with
  // its terminator.
  std::snprintf(digests, sizeof digests, "\"mine\":\"%08x\",\"theirs\":\"%08x\"", r->mine, r->theirs);
  // Outside a room the lobby id goes out empty. The disc fingerprint needs no escaping, as its
  // setter stores only hexadecimal digits or nothing.
  std::string frame = "{\"op\":\"desync_report\",\"v\":1,\"lobby_id\":\"" + esc(c.in_room ? c.join.lobby_id : "", 86) +
                      "\",\"game_version\":\"" + esc(rnet_lobby_game_version(), 66) +
                      "\",\"tick\":" + std::to_string(r->tick) + ",\"partition\":\"" +
                      esc(r->partition ? r->partition : "?", 94) + "\"," + digests + ",\"role\":\"" +
                      (r->is_host ? "host" : "guest") + "\",\"disc_fp\":\"" + rnet_lobby_disc_fp() +
                      "\",\"mod_exempt\":\"" + esc(r->mod_exempt ? r->mod_exempt : "", 510) + "\"}";
  if (frame.size() >= 1024) return -1;
  return send(frame);
}

}  // extern "C"
