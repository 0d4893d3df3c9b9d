/*
 * One character test, token_char, serves both directions, so the formatter refuses letters at
 * which the parser would stop. token_len ends at the first byte outside that set, the terminator
 * included, which lets the parser work in the middle of a longer text. Neither direction keeps
 * state, and a failure with a usable buffer leaves an empty string in it.
 */
#include "room_invite.h"

#include <cstdio>
#include <cstring>

namespace {

bool token_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_';
}

size_t token_len(const char *s) {
  size_t n = 0;
  while (token_char(s[n])) ++n;
  return n;
}

}  // namespace

extern "C" int tnd_invite_token_ok(const char *s, size_t max) {
  if (!s) return 0;
  size_t n = token_len(s);
  return n >= 1 && n <= max && s[n] == '\0';
}

extern "C" int TndRoomInviteFormat(const char *version, const char *room_id, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!version || !room_id || !room_id[0] || std::strncmp(room_id, "lan:", 4) == 0) return 0;
  // The reader only takes token letters, so anything else would make an
  // invite nobody can accept.
  if (!tnd_invite_token_ok(version, 64) || !tnd_invite_token_ok(room_id, kTndRoomIdMax)) return 0;
  int n = std::snprintf(out, size,
                        "Join my Tindral Recomp room! Copy this whole message, then in the game open Online Netplay "
                        "and press Join from Invite.\nRoom: tnd:%s:%s",
                        version, room_id);
  // snprintf returns the length it needed without the terminator, so n equal to size is already a
  // cut text.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

extern "C" int TndRoomInviteParse(const char *text, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!text) return 0;
  // After a failed try the search moves on by one byte: in "tnd: tnd:1.0:abc" the first match has
  // an empty version, and the second gives "abc".
  for (const char *p = std::strstr(text, "tnd:"); p; p = std::strstr(p + 1, "tnd:")) {
    const char *ver = p + 4;
    size_t vlen = token_len(ver);
    if (vlen == 0 || ver[vlen] != ':') continue;
    const char *room = ver + vlen + 1;
    size_t rlen = token_len(room);
    // A room id that is too long is skipped, not cut, since a shortened id would name another
    // room. rlen equal to size would leave no place for the terminator.
    if (rlen < 1 || rlen > kTndRoomIdMax || rlen >= size) continue;
    std::memcpy(out, room, rlen);
    out[rlen] = '\0';
    return 1;
  }
  return 0;
}
