// The in-game chat's feed over the launcher's netplay table: a line typed in
// the match goes out through the table's chat slot, the room's lines come
// back as chat messages with their flags, and the seat names are the playing
// members' within the match's seats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/chat/chat_overlay.h"
#include "netplay/launcher_netplay_callbacks.h"
#include "netplay/netplay_chat_feed.h"

namespace {

struct Room {
  std::vector<std::string> sent;
  std::vector<RecompLauncherCNetplayChatLine> lines;
  std::vector<RecompLauncherCNetplayMemberRow> members;
};

Room &R(void *user) { return *static_cast<Room *>(user); }

int ChatSend(void *user, const char *text) {
  R(user).sent.push_back(text);
  return 0;
}
int ChatCount(void *user) { return int(R(user).lines.size()); }
int ChatGet(void *user, int i, RecompLauncherCNetplayChatLine *out) {
  if (i < 0 || i >= int(R(user).lines.size())) return 0;
  *out = R(user).lines[size_t(i)];
  return 1;
}
int MemberCount(void *user) { return int(R(user).members.size()); }
int MemberGet(void *user, int i, RecompLauncherCNetplayMemberRow *out) {
  if (i < 0 || i >= int(R(user).members.size())) return 0;
  *out = R(user).members[size_t(i)];
  return 1;
}

RecompLauncherCNetplayChatLine Line(const char *name, const char *text, int mine, int system, int seq) {
  RecompLauncherCNetplayChatLine l{};
  std::snprintf(l.name, sizeof l.name, "%s", name);
  std::snprintf(l.text, sizeof l.text, "%s", text);
  std::snprintf(l.account, sizeof l.account, "acc-%s", name);
  l.mine = mine;
  l.system = system;
  l.seq = seq;
  return l;
}

RecompLauncherCNetplayMemberRow Member(int slot, const char *name, int spectator) {
  RecompLauncherCNetplayMemberRow m{};
  m.slot = slot;
  std::snprintf(m.name, sizeof m.name, "%s", name);
  m.spectator = spectator;
  return m;
}

TEST(ChatFeed, LinesGoOutAndComeBackThroughTheTable) {
  Room room;
  RecompLauncherCNetplayCallbacks table{};
  table.user = &room;
  table.cb_chat_send = ChatSend;
  table.cb_chat_count = ChatCount;
  table.cb_chat_get = ChatGet;
  room.lines = {Line("Hana", "gg", 0, 0, 7), Line("Gil", "rematch?", 1, 0, 8), Line("lobby", "Room closes soon", 0, 1, 9)};
  const HostChatSource *src = netplay_chat_source(&table);
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->send(src->user, "hello there"), 0);
  EXPECT_EQ(room.sent, std::vector<std::string>{"hello there"});
  ASSERT_EQ(src->count(src->user), 3);
  HostChatMessage m{};
  ASSERT_EQ(src->get(src->user, 1, &m), 1);
  EXPECT_STREQ(m.name, "Gil");
  EXPECT_STREQ(m.text, "rematch?");
  EXPECT_STREQ(m.account_id, "acc-Gil");
  EXPECT_EQ(m.self, 1u);
  EXPECT_EQ(m.system, 0u);
  EXPECT_EQ(m.seq, 8u);
  ASSERT_EQ(src->get(src->user, 2, &m), 1);
  EXPECT_EQ(m.system, 1u);
  EXPECT_EQ(src->get(src->user, 3, &m), 0);
  // A table without the chat slots: nothing to read, and a send says so.
  RecompLauncherCNetplayCallbacks bare{};
  const HostChatSource *none = netplay_chat_source(&bare);
  EXPECT_EQ(none->count(none->user), 0);
  EXPECT_EQ(none->send(none->user, "x"), -1);
  EXPECT_EQ(netplay_chat_source(nullptr), nullptr);
}

TEST(ChatFeed, SeatNamesArePlayingMembersWithinTheMatchsSeats) {
  Room room;
  RecompLauncherCNetplayCallbacks table{};
  table.user = &room;
  table.cb_member_count = MemberCount;
  table.cb_member_get = MemberGet;
  room.members = {Member(1, "Gil", 0), Member(0, "Hana", 0), Member(2, "Watcher", 1), Member(3, "Late", 0),
                  Member(1, "", 0)};
  char names[8][64] = {};
  EXPECT_EQ(netplay_chat_member_names(&table, 2, names), 2);
  EXPECT_STREQ(names[0], "Hana");
  EXPECT_STREQ(names[1], "Gil");
  EXPECT_STREQ(names[2], "");  // a spectator has no seat
  EXPECT_STREQ(names[3], "");  // past the match's two seats
}

}  // namespace
