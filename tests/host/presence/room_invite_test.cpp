/*
 * Checks the text form of a room invite in both directions. The parser is run over a table of
 * messages and the formatter over exact text and refusals, and one formatted message is parsed
 * back to its room id. Both functions return 1 or 0 and write to a buffer whose size the caller
 * passes. A refusal should leave an empty string there, so several tests put other text in the
 * buffer first.
 */
#include "host/presence/room_invite.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct ParseCase {
  const char *text;
  const char *room;  // nullptr = no room
};

TEST(RoomInvite, ParseTable) {
  // 47 characters and the terminator exactly fill the 48-byte output below; 48 characters must be
  // refused, not cut.
  const std::string room47(47, 'r'), room48(48, 'r');
  const std::string long_ok = "tnd:1:" + room47, long_bad = "tnd:1:" + room48;
  const ParseCase cases[] = {
      {"tnd:3.2.2:abc123", "abc123"},
      {"hello there tnd:3.2.2:abc123 see you", "abc123"},
      {"Join...\nRoom: tnd:3.2.2:Room_x-9.z\n", "Room_x-9.z"},
      {"tnd:3.2.2:", nullptr},
      {"tnd::abc", nullptr},
      {"tnd:3.2.2", nullptr},
      {"TND:3.2.2:abc", nullptr},           // case-sensitive
      {"tnd:3 2:abc", nullptr},             // a space ends the version
      {"tnd::x tnd:1.0:second", "second"},  // a later token after a bad one
      {"tnd:v1:abc\"def", "abc"},           // the room stops at the first foreign character
      {"tnd:1:lan:abc", "lan"},
      {long_ok.c_str(), room47.c_str()},
      {long_bad.c_str(), nullptr},
      {"", nullptr},
  };
  for (const ParseCase &c : cases) {
    char out[48] = "junk";
    int ok = TndRoomInviteParse(c.text, out, sizeof out);
    EXPECT_EQ(ok, c.room ? 1 : 0) << c.text;
    EXPECT_STREQ(out, c.room ? c.room : "") << c.text;
  }
}

TEST(RoomInvite, ParseRespectsTheOutputSize) {
  // Room for three characters and the terminator. "abcd" is refused outright, since a shortened id
  // would name a different room.
  char small[4] = "x";
  EXPECT_EQ(TndRoomInviteParse("tnd:1:abcd", small, sizeof small), 0);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(TndRoomInviteParse("tnd:1:abc", small, sizeof small), 1);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(TndRoomInviteParse(nullptr, small, sizeof small), 0);
}

TEST(RoomInvite, FormatTextAndRefusals) {
  char out[256];
  ASSERT_EQ(TndRoomInviteFormat("3.2.2", "abc123", out, sizeof out), 1);
  EXPECT_STREQ(out,
               "Join my Tindral Recomp room! Copy this whole message, then in the game open Online Netplay and press "
               "Join from Invite.\nRoom: tnd:3.2.2:abc123");
  // The token sits behind a full sentence, so this also shows that the wording around it does not
  // confuse the parser.
  char back[48];
  ASSERT_EQ(TndRoomInviteParse(out, back, sizeof back), 1);
  EXPECT_STREQ(back, "abc123");

  const std::string too_long(48, 'a');
  const char *bad_rooms[] = {"", "lan:192.168.1.4", "a b", "x\"y", too_long.c_str()};
  for (const char *room : bad_rooms) {
    std::snprintf(out, sizeof out, "junk");
    EXPECT_EQ(TndRoomInviteFormat("3.2.2", room, out, sizeof out), 0) << room;
    EXPECT_STREQ(out, "");
  }
  // A line break in the version would split the token, so the parser could not read the invite
  // back.
  EXPECT_EQ(TndRoomInviteFormat("3.2\n2", "abc", out, sizeof out), 0);
  // Exactly fitting and one byte short.
  const std::string whole = std::string("Join my Tindral Recomp room! Copy this whole message, then in the game open Online "
                                        "Netplay and press Join from Invite.\nRoom: tnd:3.2.2:abc");
  std::string buf(whole.size() + 1, 'x');
  EXPECT_EQ(TndRoomInviteFormat("3.2.2", "abc", buf.data(), buf.size()), 1);
  // The same buffer is now declared one byte shorter, leaving no room for the terminator, and the
  // text from the successful call must be cleared.
  EXPECT_EQ(TndRoomInviteFormat("3.2.2", "abc", buf.data(), whole.size()), 0);
  EXPECT_EQ(buf[0], '\0');
}

}  // namespace
