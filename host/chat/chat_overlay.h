// The in-game chat overlay's model: the message source polled once per frame,
// the last 64 lines with the time each popped up, the typed input, a short
// notice, and the seat names and name tags the game plug-ins position. All
// functions run on the main thread; now is seconds of the performance counter.
#pragma once
#include <cstdint>

extern "C" {

struct HostChatMessage {
  char name[64];
  char text[256];
  char account_id[40];  // the sender's chat-service account; empty for none
  uint32_t self;        // the local player sent it
  uint32_t system;      // a system message of the lobby service
  uint32_t seq;         // rises with every message the source receives; 0 = none
};

// A null slot means the feature is absent.
struct HostChatSource {
  void *user;
  int (*send)(void *user, const char *text);  // 0 when sent
  int (*count)(void *user);
  int (*get)(void *user, int index, HostChatMessage *out);  // 1 when copied; 0 = oldest
  int (*hidden)(void *user, const HostChatMessage *msg);   // not 0 hides it
  // Not 0 while a line typed now could be sent; null: always.
  int (*can_send)(void *user);
};

struct HostChatLine {
  HostChatMessage msg;
  double popup;  // -1 = never popped up
};

constexpr int kHostChatLines = 64;
constexpr int kHostChatSeats = 8;
constexpr double kHostChatShowSeconds = 5.0;
constexpr double kHostChatFadeSeconds = 0.35;
constexpr int kHostChatKeySend = 1, kHostChatKeyCancel = 2, kHostChatKeyDelete = 3;

// Per-frame poll; an inactive tick or a source without count/get resets the overlay.
void host_chat_tick(const HostChatSource *source, int active, double now);
int host_chat_active(void);
int host_chat_typing(void);
const char *host_chat_input(void);
int host_chat_line_count(void);
const HostChatLine *host_chat_line(int index);
// 1 while the line is within 5.35 s of its pop-up time.
int host_chat_line_popup(int index, double now);
// Opens the input line: 1; 0 when inactive or already open; -1 when the
// source can send nothing now (the notice says chat is not available).
int host_chat_open(double now);
void host_chat_close(void);
double host_chat_open_time(void);
// kind 1 send, 2 cancel, 3 delete the last character; 1 when consumed.
int host_chat_key(int kind, double now);
void host_chat_text(const char *utf8);
void host_chat_notice(const char *text, double now);
const char *host_chat_notice_text(void);
double host_chat_notice_time(void);
void host_chat_clear_notice(void);
void host_chat_set_seat_name(unsigned seat, const char *name);
const char *host_chat_seat_name(unsigned seat);
void host_chat_set_tag(unsigned seat, int visible, int x, int y);
int host_chat_tag_visible(unsigned seat);
void host_chat_tag_point(unsigned seat, int *x, int *y);
// Back to the state of a fresh process (tests).
void host_chat_reset_for_tests(void);
}
