// The chat overlay's model against a fake message source and a hand-moved clock.
#include "host/chat/chat_overlay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The overlay is handed the fake source, an active flag and a made-up time on each host_chat_tick,
// and a message added to the fake becomes a line only at the next tick. The callbacks get back to
// the FakeSource through the user pointer, so one test object both supplies the messages and
// records what the overlay sends. The overlay's own state is global rather than part of the
// fixture, which is why each test is bracketed by resets and starts with a tick before it opens
// the input or expects pop-ups.
struct FakeSource {
  std::vector<HostChatMessage> msgs;
  std::vector<std::string> sent;
  // Returned by Send as it stands: 0 counts as sent, and the -1 used below makes the overlay show
  // its notice.
  int send_result = 0;
  uint32_t next_seq = 1;
  void Add(const char *name, const char *text, const char *account = "", bool self = false, bool system = false) {
    HostChatMessage m{};
    std::snprintf(m.name, sizeof m.name, "%s", name);
    std::snprintf(m.text, sizeof m.text, "%s", text);
    std::snprintf(m.account_id, sizeof m.account_id, "%s", account);
    m.self = self;
    m.system = system;
    m.seq = next_seq++;
    msgs.push_back(m);
  }
};

int Send(void *u, const char *t) {
  auto *s = static_cast<FakeSource *>(u);
  // The text is recorded before the result is returned, so a refused send is in the list too.
  s->sent.push_back(t);
  return s->send_result;
}
int Count(void *u) { return (int)static_cast<FakeSource *>(u)->msgs.size(); }
int Get(void *u, int i, HostChatMessage *out) {
  auto *s = static_cast<FakeSource *>(u);
  // An index outside the list leaves *out untouched and returns 0.
  if (i < 0 || i >= (int)s->msgs.size()) return 0;
  *out = s->msgs[i];
  return 1;
}
// The self test comes first, so a player's own messages stay even when their account is the
// ignored one.
int HiddenIgnored(void *, const HostChatMessage *m) { return !m->self && std::strcmp(m->account_id, "acct-bad") == 0; }

class ChatOverlay : public ::testing::Test {
 protected:
  void SetUp() override { host_chat_reset_for_tests(); }
  void TearDown() override { host_chat_reset_for_tests(); }
  FakeSource fake;
  HostChatSource src{&fake, Send, Count, Get, HiddenIgnored, nullptr};
};

TEST_F(ChatOverlay, OldMessagesDoNotPopUpLaterOnesDoAndFade) {
  fake.Add("ann", "before");
  // The first active tick only takes stock: what is already there becomes a line with popup -1,
  // meaning it never popped up.
  host_chat_tick(&src, 1, 10.0);
  ASSERT_EQ(host_chat_line_count(), 1);
  EXPECT_EQ(host_chat_line(0)->popup, -1);
  EXPECT_EQ(host_chat_line_popup(0, 10.0), 0);
  fake.Add("bob", "after");
  host_chat_tick(&src, 1, 20.0);
  ASSERT_EQ(host_chat_line_count(), 2);
  EXPECT_EQ(host_chat_line(1)->popup, 20.0);
  // A line that popped up at 20.0 still shows after 5.34 and is gone at 5.35, so the end of the
  // period is exclusive.
  EXPECT_EQ(host_chat_line_popup(1, 25.34), 1);
  EXPECT_EQ(host_chat_line_popup(1, 25.35), 0);
  // Index 7 is past the two lines, and the answer is 0 rather than a read outside the list.
  EXPECT_EQ(host_chat_line_popup(7, 20.0), 0);
  // A later rebuild keeps the pop-up time of a line it already had.
  fake.Add("cid", "third");
  host_chat_tick(&src, 1, 22.0);
  EXPECT_EQ(host_chat_line(1)->popup, 20.0);
  EXPECT_EQ(host_chat_line(2)->popup, 22.0);
}

TEST_F(ChatOverlay, KeepsTheNewest64) {
  host_chat_tick(&src, 1, 1.0);
  // Texts "0" to "64" make 65 messages, one over the limit, so "0" falls out and "1" moves to
  // index 0.
  for (int i = 0; i < 65; ++i) fake.Add("n", std::to_string(i).c_str());
  host_chat_tick(&src, 1, 2.0);
  ASSERT_EQ(host_chat_line_count(), 64);
  EXPECT_STREQ(host_chat_line(0)->msg.text, "1");
  EXPECT_STREQ(host_chat_line(63)->msg.text, "64");
}

TEST_F(ChatOverlay, IgnoredAccountHiddenUnlessSelf) {
  host_chat_tick(&src, 1, 1.0);
  fake.Add("troll", "spam", "acct-bad");
  fake.Add("troll", "mine", "acct-bad", true);
  fake.Add("ok", "hello", "acct-ok");
  host_chat_tick(&src, 1, 2.0);
  ASSERT_EQ(host_chat_line_count(), 2);
  EXPECT_STREQ(host_chat_line(0)->msg.text, "mine");
  EXPECT_STREQ(host_chat_line(1)->msg.text, "hello");
}

TEST_F(ChatOverlay, InactiveTickResetsEverything) {
  host_chat_tick(&src, 1, 1.0);
  host_chat_set_seat_name(0, "ann");
  host_chat_set_tag(0, 1, 5, 6);
  ASSERT_TRUE(host_chat_open(1.0));
  host_chat_notice("hi", 1.0);
  // The 0 flag alone must undo the typing, notice, name and tag set up above; no other call is
  // made to clear them.
  host_chat_tick(&src, 0, 2.0);
  EXPECT_FALSE(host_chat_active());
  EXPECT_FALSE(host_chat_typing());
  EXPECT_FALSE(host_chat_tag_visible(0));
  EXPECT_STREQ(host_chat_seat_name(0), "");
  EXPECT_EQ(host_chat_notice_time(), -1);
  EXPECT_FALSE(host_chat_open(3.0));  // not active
}

TEST_F(ChatOverlay, TypingEditingAndSending) {
  host_chat_tick(&src, 1, 1.0);
  host_chat_text("x");  // not typing: dropped
  ASSERT_TRUE(host_chat_open(1.0));
  // Opening while already typing reports false and does not start over.
  EXPECT_FALSE(host_chat_open(1.0));
  host_chat_text("caf\xC3\xA9");
  EXPECT_STREQ(host_chat_input(), "caf\xC3\xA9");
  EXPECT_EQ(host_chat_key(kHostChatKeyDelete, 1.0), 1);  // both bytes of the e-acute go
  EXPECT_STREQ(host_chat_input(), "caf");
  host_chat_text("\x01\xC3(\tz");  // control bytes and a broken lead byte dropped
  EXPECT_STREQ(host_chat_input(), "caf(z");
  // A key code the input has no use for is still taken while typing, and the line stays open.
  EXPECT_EQ(host_chat_key(4, 1.0), 1);
  EXPECT_TRUE(host_chat_typing());
  host_chat_key(kHostChatKeyCancel, 1.0);
  EXPECT_FALSE(host_chat_typing());
  EXPECT_STREQ(host_chat_input(), "");
  // The same function returns 0 once typing has ended, so the caller can tell that the key was not
  // used.
  EXPECT_EQ(host_chat_key(kHostChatKeySend, 1.0), 0);

  host_chat_open(2.0);
  // Spaces at both ends are trimmed before sending. A line of nothing but spaces, tried next,
  // sends nothing, so the count stays at 1, but it still closes the input.
  host_chat_text("   word   ");
  host_chat_key(kHostChatKeySend, 2.0);
  ASSERT_EQ(fake.sent.size(), 1u);
  EXPECT_EQ(fake.sent[0], "word");
  host_chat_open(2.0);
  host_chat_text("     ");
  host_chat_key(kHostChatKeySend, 2.0);
  EXPECT_EQ(fake.sent.size(), 1u);
  EXPECT_FALSE(host_chat_typing());
}

TEST_F(ChatOverlay, InputStopsBefore256BytesOnACodePointBoundary) {
  host_chat_tick(&src, 1, 1.0);
  host_chat_open(1.0);
  // The limit is 255 bytes of text. At 254 the two-byte character is refused whole instead of
  // being cut in half; the "b" then fits as byte 255, and the character after it is refused again.
  std::string a(254, 'a');
  host_chat_text(a.c_str());
  host_chat_text("\xC3\xA9");  // two bytes would make 256
  EXPECT_EQ(std::strlen(host_chat_input()), 254u);
  host_chat_text("b\xC3\xA9");
  EXPECT_EQ(std::string(host_chat_input()), a + "b");
}

TEST_F(ChatOverlay, FailedSendShowsTheNotice) {
  fake.send_result = -1;
  host_chat_tick(&src, 1, 1.0);
  host_chat_open(1.0);
  host_chat_text("hi");
  host_chat_key(kHostChatKeySend, 3.0);
  EXPECT_STREQ(host_chat_notice_text(), "Chat is not available in this match.");
  // The notice carries the time given with the Send key, not that of the last tick (1.0).
  EXPECT_EQ(host_chat_notice_time(), 3.0);
  EXPECT_FALSE(host_chat_typing());
  // An empty text withdraws the notice, which puts its time back to -1.
  host_chat_notice("", 4.0);
  EXPECT_EQ(host_chat_notice_time(), -1);
}

TEST_F(ChatOverlay, SeatNamesAndTags) {
  std::string longname(80, 'n');
  host_chat_set_seat_name(2, longname.c_str());
  EXPECT_EQ(std::strlen(host_chat_seat_name(2)), 63u);
  // Seat 9 is out of range: the name is dropped, and reading it back gives an empty string rather
  // than null.
  host_chat_set_seat_name(9, "x");
  EXPECT_STREQ(host_chat_seat_name(9), "");
  // The position is kept although the seat has no name yet, so naming the seat later is enough to
  // show the tag at (10, 20).
  host_chat_set_tag(3, 5, 10, 20);
  EXPECT_FALSE(host_chat_tag_visible(3));  // no name
  host_chat_set_seat_name(3, "ann");
  EXPECT_TRUE(host_chat_tag_visible(3));
  int x = 0, y = 0;
  host_chat_tag_point(3, &x, &y);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
}

}  // namespace
