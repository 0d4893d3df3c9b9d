// The room invite players copy by hand: a sentence, then a line with the
// token "tnd:<version>:<room>", and the reader that finds that token again in
// whatever text was pasted back (chat logs add words around it).
#pragma once
#include <cstddef>

extern "C" {

// Longest room id an invite carries (the pending join holds 48 bytes).
constexpr size_t kTndRoomIdMax = 47;

// The whole invite text; false (out empty) for an empty room id, a LAN room,
// a room id or version outside the token's letters, or a text that does not fit.
int TndRoomInviteFormat(const char *version, const char *room_id, char *out, size_t size);

// The room id of the first valid "tnd:<version>:<room>" in text; false and an
// empty out when there is none.
int TndRoomInviteParse(const char *text, char *out, size_t size);

// True when s is 1 to max characters of letters, digits, '-', '.' and '_'.
int tnd_invite_token_ok(const char *s, size_t max);
}
