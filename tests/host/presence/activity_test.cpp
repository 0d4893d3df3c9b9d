// The activity JSON for the launcher and the game, the party and join secret
// rules, and room ids that try to break out of their strings.
#include "host/presence/activity.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

// Each row holds the two bytes as dc_game_details takes them and the exact text it must return for
// that pair.
struct GameCase {
  uint8_t mode, battle;
  const char *details;
};

TEST(Activity, GameDetailsFromWorkRam) {
  // The rows fix how the two bytes combine. Mode 0x04 gives its own text whatever the battle byte
  // is. Modes 0x08, 0x0d and 0x73 read as a normal game only while battle is 0, and 0x74 needs a
  // battle byte other than 0. Mode 0x0c sits between two normal-game modes but falls back to the
  // menus text.
  const GameCase cases[] = {
      {0x74, 1, "Battle"},          {0xff, 0x80, "Battle"},       {0x74, 0, "In the menus"},
      {0x08, 0, "Normal Game"},     {0x0d, 0, "Normal Game"},     {0x73, 0, "Normal Game"},
      {0x0c, 0, "In the menus"},    {0x08, 1, "In the menus"},    {0x04, 0, "Choosing a drav"},
      {0x04, 1, "Choosing a drav"}, {0x00, 0, "In the menus"},    {0x73, 1, "In the menus"},
  };
  // The mode is cast to int because a uint8_t would be streamed as a character and make the
  // failure message unreadable.
  for (const GameCase &c : cases) EXPECT_STREQ(dc_game_details(c.mode, c.battle), c.details) << int(c.mode);
}

TEST(Activity, OfflineGameExactText) {
  // g_dc is shared state that keeps the start time and kind between builds, so each test begins
  // from a reset.
  dc_reset();
  DcActivityInput in;
  in.mode = 0x10;
  in.now_s = 1700000000;
  ASSERT_TRUE(dc_build_activity(g_dc, in));
  // Comparing the whole text also fixes the key order and shows that an input without a room gets
  // neither a party nor secrets.
  EXPECT_STREQ(g_dc.activity,
               "{\"details\":\"Normal Game\",\"state\":\"Playing offline\",\"timestamps\":{\"start\":1700000000},"
               "\"assets\":{\"large_image\":\"logo\",\"large_text\":\"Tindral Recomp v3.2.2\"},\"instance\":false}");
  EXPECT_STREQ(g_dc.join_secret, "");
  // Same kind later: the start stays; a new kind restarts it.
  in.now_s = 1700000050;
  // Mode 0x74 with battle 1 changes the details from "Normal Game" to "Battle", yet the start
  // stays at 1700000000: a change of details alone is not a change of kind.
  in.mode = 0x74;
  in.battle = 1;
  ASSERT_TRUE(dc_build_activity(g_dc, in));
  EXPECT_EQ(g_dc.state_start, 1700000000u);
  // Watching online is a new kind, so the start moves to the current now_s, 1700000050.
  in.net_online = true;
  in.net_spectator = true;
  ASSERT_TRUE(dc_build_activity(g_dc, in));
  EXPECT_EQ(g_dc.state_start, 1700000050u);
  auto j = nlohmann::json::parse(g_dc.activity);
  EXPECT_EQ(j["details"], "Battle");
  EXPECT_EQ(j["state"], "Watching online");
}

TEST(Activity, LauncherRoomWithPartyAndSecret) {
  dc_reset();
  DcActivityInput in;
  in.launcher = true;
  in.version = "1.4.0";
  in.now_s = 5;
  // The first count is 0 and the second is 2, and the party size comes out as [2,4]: the second
  // count stands in when the first is 0.
  in.room = dc_room_info("abc123", 0, 2, 4, false);
  ASSERT_TRUE(dc_build_activity(g_dc, in));
  EXPECT_STREQ(g_dc.activity,
               "{\"details\":\"Online room\",\"state\":\"Waiting for players\",\"timestamps\":{\"start\":5},"
               "\"assets\":{\"large_image\":\"logo\",\"large_text\":\"Tindral Recomp v1.4.0\"},"
               "\"party\":{\"id\":\"tnd-abc123\",\"size\":[2,4]},\"secrets\":{\"join\":\"tnd:1.4.0:abc123\"},"
               "\"instance\":false}");
  EXPECT_STREQ(g_dc.state_kind, "room");

  // With a null room id the launcher falls back to its idle text, and the party from the previous
  // build must not linger.
  in.room = dc_room_info(nullptr, 0, 0, 0, false);
  ASSERT_TRUE(dc_build_activity(g_dc, in));
  auto j = nlohmann::json::parse(g_dc.activity);
  EXPECT_EQ(j["details"], "In the launcher");
  EXPECT_EQ(j["state"], "v1.4.0");
  EXPECT_FALSE(j.contains("party"));
}

// The lock is kept beside the room because it is a separate field of the input. Party and secret
// are expected separately, since a room can show its party without offering a way in.
struct PartyCase {
  const char *name;
  DcRoomInfo room;
  bool locked;
  bool party, secret;
};

TEST(Activity, PartyAndSecretRules) {
  // A LAN room shows neither party nor secret. A full room (4 of 4), a locked one and a
  // spectator's keep the party but lose the secret. In the last row a capacity of 1 becomes 5;
  // left at 1, the room would be full with its one member and have no secret.
  const PartyCase cases[] = {
      {"open", dc_room_info("r1", 2, 0, 4, false), false, true, true},
      {"lan", dc_room_info("lan:10.0.0.2", 2, 0, 4, false), false, false, false},
      {"full", dc_room_info("r1", 4, 0, 4, false), false, true, false},
      {"locked", dc_room_info("r1", 1, 0, 4, false), true, true, false},
      {"spectator", dc_room_info("r1", 1, 0, 4, true), false, true, false},
      {"capacity defaults to 5", dc_room_info("r1", 0, 0, 1, false), false, true, true},
  };
  for (const PartyCase &c : cases) {
    dc_reset();
    DcActivityInput in;
    in.room = c.room;
    in.room_locked = c.locked;
    ASSERT_TRUE(dc_build_activity(g_dc, in)) << c.name;
    auto j = nlohmann::json::parse(g_dc.activity);
    EXPECT_EQ(j.contains("party"), c.party) << c.name;
    EXPECT_EQ(j.contains("secrets"), c.secret) << c.name;
    // The secret kept in g_dc must agree with the JSON, and an empty string there means that none
    // is offered.
    EXPECT_EQ(g_dc.join_secret[0] != '\0', c.secret) << c.name;
  }
  // Both counts are 0, but the member count never drops below the one player who is in the room.
  DcRoomInfo r = dc_room_info("r1", 0, 0, 1, false);
  EXPECT_EQ(r.members, 1);
  EXPECT_EQ(r.capacity, 5);
}

TEST(Activity, HostileRoomIdsStayInsideTheirStrings) {
  const char *rooms[] = {
      "x\",\"instance\":true,\"y\":\"",  // closes the string and adds keys
      "back\\slash",
      "new\nline\x01\x1f",
      "\xff\xfe not utf-8",
      "tnd:1:evil",
  };
  for (const char *room : rooms) {
    dc_reset();
    DcActivityInput in;
    in.launcher = true;
    in.room = dc_room_info(room, 1, 0, 4, false);
    ASSERT_TRUE(dc_build_activity(g_dc, in)) << room;
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(g_dc.activity)) << g_dc.activity;
    EXPECT_EQ(j["instance"], false);
    // The six keys are details, state, timestamps, assets, party and instance.
    EXPECT_EQ(j.size(), 6u) << g_dc.activity;  // no key added from the room id
    EXPECT_FALSE(j.contains("secrets")) << room;
    EXPECT_STREQ(g_dc.join_secret, "");
    // The row with 0xff is not valid UTF-8 and cannot come back byte for byte from JSON, so it is
    // held only to the checks above. The other ids must decode to exactly what went in.
    if (std::string(room).find('\xff') == std::string::npos) {
      EXPECT_EQ(j["party"]["id"], std::string("tnd-") + room);
    }
  }
  // A hostile version from the lobby is not echoed.
  dc_reset();
  // The quote and brace would end the large_text string early. The text falls back to the version
  // that an untouched input gives.
  DcActivityInput in;
  in.version = "1\"}";
  ASSERT_TRUE(dc_build_activity(g_dc, in));
  EXPECT_EQ(nlohmann::json::parse(g_dc.activity)["assets"]["large_text"], "Tindral Recomp v3.2.2");
}

}  // namespace
