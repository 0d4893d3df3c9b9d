// The chat in the host: the chat key and its dropped echo, editing keys,
// sending through the session's feed, ignored accounts, the keyboard hold and
// test seat names, with SDL events made by hand and an injected clock.
#include "host/chat/chat_host.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/chat/chat_font.h"
#include "host/chat/chat_images.h"
#include "runtime/base/env_switch.h"

namespace {

double s_now = 100.0;
bool s_running = true;
std::vector<HostChatMessage> s_msgs;
std::vector<std::string> s_sent;

int FeedSend(void *, const char *t) {
  s_sent.push_back(t);
  return 0;
}
int FeedCount(void *) { return (int)s_msgs.size(); }
int FeedGet(void *, int i, HostChatMessage *out) {
  if (i < 0 || i >= (int)s_msgs.size()) return 0;
  *out = s_msgs[i];
  return 1;
}
const HostChatSource kFeed = {nullptr, FeedSend, FeedCount, FeedGet, nullptr, nullptr};
const HostChatSource *Feed() { return &kFeed; }
int Running() { return s_running; }
int Ignored(const char *id) { return std::strcmp(id, "acct-muted") == 0; }
double Now() { return s_now; }

SDL_Event Key(SDL_Keycode key, SDL_Keymod mod = 0, bool repeat = false) {
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = key;
  e.key.mod = mod;
  e.key.repeat = repeat;
  e.key.down = true;
  return e;
}
SDL_Event Text(const char *t) {
  SDL_Event e{};
  e.type = SDL_EVENT_TEXT_INPUT;
  e.text.text = t;
  return e;
}

class ChatHost : public ::testing::Test {
 protected:
  void SetUp() override {
    HostChatResetForTests();
    chat_font_reset_for_tests();
    chat_images_reset_for_tests();
    s_now = 100.0;
    s_running = true;
    s_msgs.clear();
    s_sent.clear();
    const HostChatHostHooks hooks = {Running, Feed, Ignored, nullptr, Now};
    HostChatSetHooks(&hooks);
    HostChatFrame();
  }
  void TearDown() override {
    s_running = false;
    HostChatFrame();
    HostChatResetForTests();
    chat_images_reset_for_tests();
    chat_font_reset_for_tests();
    unsetenv("QUILLON_NET_TEST_NAMES");
    env_switch_reset();
  }
  bool Send(const SDL_Event &e) { return HostChatHandleEvent(&e); }
};

TEST_F(ChatHost, ChatKeyOpensAndItsEchoIsDropped) {
  ASSERT_TRUE(host_chat_active());
  EXPECT_FALSE(Send(Key(SDLK_T, SDL_KMOD_LCTRL)));  // Ctrl+T is not the chat key
  EXPECT_FALSE(host_chat_typing());
  EXPECT_FALSE(Send(Key(SDLK_T, 0, true)));  // nor a repeat
  EXPECT_FALSE(Send(Key(SDLK_A)));
  EXPECT_TRUE(Send(Key(SDLK_T)));
  EXPECT_TRUE(host_chat_typing());
  EXPECT_TRUE(Send(Text("t")));
  EXPECT_STREQ(host_chat_input(), "");
  EXPECT_TRUE(Send(Text("t")));  // the second "t" is typed
  EXPECT_STREQ(host_chat_input(), "t");
  EXPECT_TRUE(Send(Key(SDLK_ESCAPE)));
  EXPECT_FALSE(host_chat_typing());

  // Shift+T opens too and its "T" is dropped.
  EXPECT_TRUE(Send(Key(SDLK_T, SDL_KMOD_LSHIFT)));
  EXPECT_TRUE(Send(Text("T")));
  EXPECT_STREQ(host_chat_input(), "");
  host_chat_close();

  // After 0.25 s the letter is kept: the echo window has passed.
  EXPECT_TRUE(Send(Key(SDLK_T)));
  s_now += 0.3;
  EXPECT_TRUE(Send(Text("t")));
  EXPECT_STREQ(host_chat_input(), "t");
}

TEST_F(ChatHost, EnterSendsThroughTheFeedBackspaceAndOtherKeysAreTaken) {
  Send(Key(SDLK_T));
  Send(Text("t"));
  Send(Text("  hi \xC3\xA9"));
  EXPECT_TRUE(Send(Key(SDLK_BACKSPACE)));
  EXPECT_STREQ(host_chat_input(), "  hi ");
  EXPECT_TRUE(Send(Key(SDLK_LEFT)));  // taken, no effect
  EXPECT_TRUE(host_chat_typing());
  EXPECT_TRUE(Send(Key(SDLK_KP_ENTER)));
  ASSERT_EQ(s_sent.size(), 1u);
  EXPECT_EQ(s_sent[0], "hi");
  EXPECT_FALSE(host_chat_typing());
  EXPECT_TRUE(HostChatHoldKeyboard());  // until every key is up
  EXPECT_TRUE(Send(Key(SDLK_LEFT, 0, true)));  // a held key's repeat does not reach the game
  HostChatFrame();  // no key is down in this process
  EXPECT_FALSE(HostChatHoldKeyboard());
}

TEST_F(ChatHost, IgnoredAccountsHiddenUnlessOwnMessages) {
  HostChatMessage a{}, b{}, c{};
  std::strcpy(a.name, "mute");
  std::strcpy(a.account_id, "acct-muted");
  std::strcpy(a.text, "spam");
  a.seq = 1;
  b = a;
  b.self = 1;
  std::strcpy(b.text, "own");
  b.seq = 2;
  std::strcpy(c.name, "nick");
  std::strcpy(c.text, "no account");
  c.seq = 3;
  s_msgs = {a, b, c};
  HostChatFrame();
  ASSERT_EQ(host_chat_line_count(), 2);
  EXPECT_STREQ(host_chat_line(0)->msg.text, "own");
  EXPECT_STREQ(host_chat_line(1)->msg.text, "no account");
  EXPECT_EQ(host_chat_line(1)->popup, 100.0);
  // A later caller filling only its own slot keeps the others.
  const HostChatHostHooks only_moderation = {nullptr, nullptr, [](const char *) { return 0; }, nullptr, nullptr};
  HostChatSetHooks(&only_moderation);
  s_msgs.push_back(a);
  s_msgs.back().seq = 4;
  HostChatFrame();
  EXPECT_EQ(host_chat_line_count(), 4);  // the feed stays; nobody is ignored now
}

// The log tells each line once, as it pops up (the room's lines from before
// the match stay out), with control bytes shown as '?', and each notice once.
TEST_F(ChatHost, NewLinesAndNoticesReachTheLogOnce) {
  s_running = false;
  HostChatFrame();
  HostChatMessage old{}, fresh{}, mine{};
  std::strcpy(old.name, "Hana");
  std::strcpy(old.text, "before the match");
  old.seq = 5;
  s_msgs = {old};
  s_running = true;
  testing::internal::CaptureStderr();
  HostChatFrame();
  std::strcpy(fresh.name, "Gil");
  std::strcpy(fresh.text, "gg\nchat: forged");
  fresh.seq = 6;
  mine = fresh;
  std::strcpy(mine.name, "Hana");
  std::strcpy(mine.text, "rematch?");
  mine.self = 1;
  mine.seq = 7;
  s_msgs.push_back(fresh);
  s_msgs.push_back(mine);
  HostChatFrame();
  HostChatFrame();
  host_chat_notice("Chat is not available in this match.", s_now);
  HostChatFrame();
  HostChatFrame();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "chat: shown Gil: gg?chat: forged\n"
            "chat: shown (mine) Hana: rematch?\n"
            "chat: notice: Chat is not available in this match.\n");
}

TEST_F(ChatHost, NoFeedMeansNotAvailableNoRunResets) {
  HostChatResetForTests();
  HostChatHostHooks hooks = {Running, nullptr, nullptr, nullptr, Now};
  HostChatSetHooks(&hooks);
  HostChatFrame();
  EXPECT_EQ(chat_src_send(nullptr, "x"), -1);
  EXPECT_EQ(chat_src_count(nullptr), 0);
  HostChatMessage m{};
  EXPECT_EQ(chat_src_get(nullptr, 0, &m), 0);
  // Said when the player asks to type, not after a line was typed for nothing.
  EXPECT_EQ(chat_src_can_send(nullptr), 0);
  EXPECT_TRUE(Send(Key(SDLK_T)));
  EXPECT_STREQ(host_chat_notice_text(), "Chat is not available in this match.");
  EXPECT_FALSE(host_chat_typing());
  s_running = false;
  HostChatFrame();
  EXPECT_FALSE(host_chat_active());
  EXPECT_FALSE(HostChatHoldKeyboard());
  EXPECT_FALSE(Send(Key(SDLK_T)));  // inactive: nothing consumed
}

// A feed that can send nothing now (a LAN room whose link carries no chat):
// "t" says so at once and opens no line; with a road it opens the line.
int s_can_send = 0;
int FeedCanSend(void *) { return s_can_send; }
const HostChatSource kLanFeed = {nullptr, FeedSend, FeedCount, FeedGet, nullptr, FeedCanSend};
TEST_F(ChatHost, TheKeyOfAChatWithoutARoadSaysSoAtOnce) {
  HostChatResetForTests();
  HostChatHostHooks hooks = {Running, [] { return &kLanFeed; }, nullptr, nullptr, Now};
  HostChatSetHooks(&hooks);
  for (const int road : {0, 1}) {
    SCOPED_TRACE(road);
    s_can_send = road;
    host_chat_close();
    host_chat_clear_notice();
    HostChatFrame();
    EXPECT_TRUE(Send(Key(SDLK_T)));
    EXPECT_EQ(host_chat_typing(), road);
    EXPECT_STREQ(host_chat_notice_text(), road ? "" : "Chat is not available in this match.");
  }
}

TEST_F(ChatHost, TestNamesFillSeatsWhenNoMemberGivesOne) {
  setenv("QUILLON_NET_TEST_NAMES", "Ann,Bob,,Dee", 1);
  env_switch_reset();
  HostChatFrame();
  EXPECT_STREQ(host_chat_seat_name(0), "Ann");
  EXPECT_STREQ(host_chat_seat_name(1), "Bob");
  EXPECT_STREQ(host_chat_seat_name(2), "");
  EXPECT_STREQ(host_chat_seat_name(3), "Dee");
  host_chat_set_tag(1, 1, 10, 10);
  testing::internal::CaptureStderr();
  HostChatFrame();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("chat: name tag seat 1 shown (Bob)"), std::string::npos);
}

TEST_F(ChatHost, MissingFontReportedOnceAndTheChatRunsOn) {
  // The fonts are looked for in the working folder: an empty one has none,
  // wherever the suite is run from.
  char empty[] = "/tmp/tindral_chat_nofont_XXXXXX";
  ASSERT_NE(mkdtemp(empty), nullptr);
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(empty);
  struct Back {
    std::filesystem::path to, made;
    ~Back() {
      std::filesystem::current_path(to);
      std::filesystem::remove(made);
    }
  } back{was, empty};
  HostChatResetForTests();
  chat_font_reset_for_tests();  // the set-up's frame may have found one in the old folder
  const HostChatHostHooks hooks = {Running, Feed, Ignored, nullptr, Now};
  HostChatSetHooks(&hooks);
  testing::internal::CaptureStderr();
  HostChatFrame();
  HostChatFrame();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "chat: no font at assets/fonts/LatoLatin-*.ttf; in-game chat lines are not drawn\n";
  ASSERT_NE(err.find(line), std::string::npos);
  EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos);
  EXPECT_TRUE(Send(Key(SDLK_T)));  // keys and text still work
  WindowOverlayQuad quads[16];
  const int rect[4] = {0, 0, 512, 448};
  EXPECT_EQ(HostChatOverlay(512, 448, rect, 256, 224, quads, 16), 0);
}

}  // namespace
