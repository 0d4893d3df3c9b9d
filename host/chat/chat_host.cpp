/*
 * Joins the chat overlay to the desktop host. Each frame it ticks the overlay with a source whose
 * functions ask the feed hook anew, then logs what is new, refreshes seat names and matches SDL
 * text input to the typing state. The event filter opens the input line on T and, while the line
 * is open, keeps key presses and text from the game. The frame step and the filter share g_host
 * without a lock, so they must run on one thread.
 */
#include "host/chat/chat_host.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/base/paths.h"
#include "host/chat/chat_font.h"
#include "host/chat/chat_images.h"
#include "host/host_api.h"
#include "host/loop/host_session.h"
#include "overlays/savestate_menu.h"
#include "runtime/services/netplay_services.h"

namespace {

int DefaultRunning() { return g_netplay_session && snes_netplay_active(); }
const HostChatSource *NoFeed() { return nullptr; }
int NothingIgnored(const char *) { return 0; }
int NoMembers(char (*)[64]) { return 0; }
double PerfSeconds() { return (double)SDL_GetPerformanceCounter() / (double)SDL_GetPerformanceFrequency(); }

const HostChatHostHooks kDefaults = {DefaultRunning, NoFeed, NothingIgnored, NoMembers, PerfSeconds};
// The user pointer is null because the functions look the feed up on each call, so a feed that
// comes or goes needs no update here.
const HostChatSource kHostSource = {nullptr, chat_src_send, chat_src_count, chat_src_get, chat_src_hidden,
                                    chat_src_can_send};

// The host's chat wiring: its hooks and what the window, keyboard and log last saw.
struct ChatHostState {
  HostChatHostHooks hooks = kDefaults;
  bool font_tried = false;
  bool text_input = false;                // SDL text input is on
  // A time on the clock of hooks.now; -1 when no character is awaited.
  double skip_open_char_until = -1;       // the opening "t" arrives as text before this
  bool hold_keyboard = false;             // keys held from typing stay from the game
  int shown[kHostChatSeats] = {};         // name tags shown, as last logged
  // What the log has already told: the newest line's sequence number, the last notice's time.
  uint32_t logged_seq = 0;
  double logged_notice_at = -1;
};

ChatHostState g_host;

void SetTextInput(bool on) {
  // The early return lets the frame step call this on each pass without restarting SDL text input.
  if (on == g_host.text_input) return;
  if (g_window) {
    if (on) SDL_StartTextInput(g_window);
    else SDL_StopTextInput(g_window);
  }
  g_host.text_input = on;
}

// Bold is preferred to regular. Each face is tried at the path built by quillon_exe_dir_path, then
// as a path relative to the working directory.
void TryFont() {
  static const char *kFaces[] = {"assets/fonts/LatoLatin-Bold.ttf", "assets/fonts/LatoLatin-Regular.ttf"};
  for (const char *face : kFaces) {
    if (host_chat_font_loaded()) return;
    char path[1024];
    if (quillon_exe_dir_path(face, path, sizeof path) && host_chat_load_font(path)) return;
    if (host_chat_load_font(face)) return;
  }
  if (!host_chat_font_loaded())
    std::fprintf(stderr, "chat: no font at assets/fonts/LatoLatin-*.ttf; in-game chat lines are not drawn\n");
}

void RefreshSeatNames(const char *test_names) {
  // Zeroed first, so a seat the hook leaves alone has its old name cleared by the loop at the end.
  char names[kHostChatSeats][64] = {};
  const int given = g_host.hooks.member_names(names);
  bool any = false;
  for (int i = 0; i < kHostChatSeats; ++i) any |= names[i][0] != 0;
  // Test names step in only when the hook gave no name at all and did not return a negative count.
  if (!any && given >= 0 && test_names) {
    const char *p = test_names;
    // An empty field still uses up a seat: "Ann,,Bob" names seat 0 Ann, leaves seat 1 empty and
    // names seat 2 Bob.
    for (int seat = 0; seat < kHostChatSeats && *p; ++seat) {
      const char *comma = std::strchr(p, ',');
      const size_t len = comma ? (size_t)(comma - p) : std::strlen(p);
      std::snprintf(names[seat], sizeof names[seat], "%.*s", (int)std::min<size_t>(len, 63), p);
      if (!comma) break;
      p = comma + 1;
    }
  }
  for (unsigned seat = 0; seat < kHostChatSeats; ++seat) host_chat_set_seat_name(seat, names[seat]);
}

// A line from the room goes to the log as it pops up, with control bytes
// shown as '?' so that a sender cannot forge log lines.
void LogText(const char *prefix, const char *name, const char *text) {
  char shown[2][256];
  const char *parts[2] = {name, text};
  for (int p = 0; p < 2; ++p) {
    size_t n = 0;
    for (const char *c = parts[p]; c && *c && n + 1 < sizeof shown[p]; ++c, ++n)
      shown[p][n] = (unsigned char)*c < 0x20 || *c == 0x7f ? '?' : *c;
    shown[p][n] = 0;
  }
  std::fprintf(stderr, "chat: %s%s%s%s\n", prefix, shown[0], shown[0][0] ? ": " : "", shown[1]);
}

void LogNewLines() {
  for (int i = 0; i < host_chat_line_count(); ++i) {
    const HostChatLine *l = host_chat_line(i);
    // Sequence number 0 cannot be told apart from an earlier line, so such lines are not logged.
    if (!l || l->msg.seq == 0 || l->msg.seq <= g_host.logged_seq) continue;
    // The mark moves before the popup test, so history counts as told and is not looked at again.
    g_host.logged_seq = l->msg.seq;
    if (l->popup < 0) continue;  // the room's lines from before the match
    LogText(l->msg.system ? "shown (system) " : l->msg.self ? "shown (mine) " : "shown ", l->msg.name, l->msg.text);
  }
  const double notice_at = host_chat_notice_time();
  // Times are compared rather than texts, so the same notice raised again is logged again.
  if (notice_at >= 0 && notice_at != g_host.logged_notice_at) LogText("notice: ", "", host_chat_notice_text());
  g_host.logged_notice_at = notice_at;
}

bool AnyKeyDown() {
  int n = 0;
  const bool *keys = SDL_GetKeyboardState(&n);
  for (int i = 0; keys && i < n; ++i)
    if (keys[i]) return true;
  return false;
}

}  // namespace

// Null slots are skipped and the defaults fill each one, which is why the hooks are called without
// null checks elsewhere.
void HostChatSetHooks(const HostChatHostHooks *h) {
  if (!h) return;
  if (h->running) g_host.hooks.running = h->running;
  if (h->feed) g_host.hooks.feed = h->feed;
  if (h->is_ignored) g_host.hooks.is_ignored = h->is_ignored;
  if (h->member_names) g_host.hooks.member_names = h->member_names;
  if (h->now) g_host.hooks.now = h->now;
}

// The result reaches host_chat_key, where anything but 0 raises the "not available" notice; hence
// -1 without a feed.
int chat_src_send(void *, const char *text) {
  const HostChatSource *f = g_host.hooks.feed();
  return f && f->send ? f->send(f->user, text) : -1;
}

int chat_src_can_send(void *) {
  const HostChatSource *f = g_host.hooks.feed();
  if (!f || !f->send) return 0;
  // A feed that can send but has no can_send slot counts as open for sending.
  return f->can_send ? f->can_send(f->user) : 1;
}

int chat_src_count(void *) {
  const HostChatSource *f = g_host.hooks.feed();
  // A feed without get reports 0 messages, so the overlay is not told of lines it cannot fetch.
  return f && f->count && f->get ? f->count(f->user) : 0;
}

int chat_src_get(void *, int index, HostChatMessage *out) {
  const HostChatSource *f = g_host.hooks.feed();
  if (!f || !f->get || !out) return 0;
  // Filled locally first, so a failed get leaves *out untouched. The precisions below also cap how
  // far an unterminated string is read.
  HostChatMessage m{};
  if (f->get(f->user, index, &m) != 1) return 0;
  std::snprintf(out->name, sizeof out->name, "%.63s", m.name);
  std::snprintf(out->text, sizeof out->text, "%.255s", m.text);
  std::snprintf(out->account_id, sizeof out->account_id, "%.39s", m.account_id);
  out->self = m.self;
  out->system = m.system;
  out->seq = m.seq;
  return 1;
}

// Own lines and lines without an account id are never hidden, whatever the moderation hook says.
int chat_src_hidden(void *, const HostChatMessage *m) {
  return m && m->account_id[0] && !m->self && g_host.hooks.is_ignored(m->account_id);
}

void HostChatFrame(void) {
  const int runs = g_host.hooks.running() ? 1 : 0;
  if (runs && !g_host.font_tried) {
    // Set before the attempt, so a missing font is searched for and reported once, not on each
    // frame.
    g_host.font_tried = true;
    TryFont();
  }
  const double now = g_host.hooks.now();
  // The tick comes first because it decides whether the chat is active, which the steps below
  // depend on.
  host_chat_tick(&kHostSource, runs, now);
  // An inactive overlay has dropped its lines, so the mark returns to 0 and a later feed with
  // lower numbers is still logged.
  if (host_chat_active()) LogNewLines();
  else g_host.logged_seq = 0;
  static HostFrameSwitch s_test_names("NET_TEST_NAMES");
  const char *test_names = s_test_names.value();
  if (host_chat_active()) RefreshSeatNames(test_names);
  if (test_names) {
    for (unsigned seat = 0; seat < kHostChatSeats; ++seat) {
      const int shown = host_chat_tag_visible(seat);
      if (shown != g_host.shown[seat])
        std::fprintf(stderr, "chat: name tag seat %u %s (%s)\n", seat, shown ? "shown" : "hidden",
                     host_chat_seat_name(seat));
      g_host.shown[seat] = shown;
    }
  }
  // Polling the keyboard here ends the hold even when no release event passed through the filter.
  if (!host_chat_active() || (g_host.hold_keyboard && !AnyKeyDown())) g_host.hold_keyboard = false;
  // Follows the overlay, since the tick may have ended typing by a reset.
  SetTextInput(host_chat_typing() != 0);
}

bool HostChatHandleEvent(const SDL_Event *e) {
  if (!e || !host_chat_active()) return false;
  const double now = g_host.hooks.now();
  if (e->type == SDL_EVENT_KEY_DOWN && !host_chat_typing()) {
    if (g_host.hold_keyboard) {
      // A key still held from typing must not reach the game when it repeats.
      if (e->key.repeat) return true;
      g_host.hold_keyboard = false;
    }
    // Shift is not in the mask, so a capital T opens the line too.
    const bool plain = !(e->key.mod & (SDL_KMOD_CTRL | SDL_KMOD_ALT | SDL_KMOD_GUI));
    if (e->key.key == SDLK_T && !e->key.repeat && plain && !snes_savestate_menu_is_open()) {
      const int opened = host_chat_open(now);
      if (opened == 1) {
        // Opening at 10.0 s swallows a "t" that arrives at 10.1 s, but not one at 10.3 s.
        g_host.skip_open_char_until = now + 0.25;
        SetTextInput(true);
        std::fprintf(stderr, "chat: the input line is open\n");
        return true;
      }
      if (opened < 0) return true;  // no chat in this match: the notice says so, the key goes nowhere
    }
    return false;
  }
  if (e->type == SDL_EVENT_KEY_UP && g_host.hold_keyboard && !host_chat_typing()) {
    if (!AnyKeyDown()) g_host.hold_keyboard = false;
    return false;
  }
  if (e->type == SDL_EVENT_KEY_DOWN) {
    // Another key press means that the next text belongs to that key, so it must not be swallowed.
    g_host.skip_open_char_until = -1;
    // Other keys keep 4 and are consumed as well; their characters arrive as text events.
    int kind = 4;
    if (e->key.key == SDLK_BACKSPACE) kind = kHostChatKeyDelete;
    else if (e->key.key == SDLK_RETURN || e->key.key == SDLK_KP_ENTER) kind = kHostChatKeySend;
    else if (e->key.key == SDLK_ESCAPE) kind = kHostChatKeyCancel;
    host_chat_key(kind, now);
    if (!host_chat_typing()) {
      SetTextInput(false);
      // The key that closed the line is still down, so the pad input must wait for its release.
      g_host.hold_keyboard = true;
    }
    return true;
  }
  if (e->type == SDL_EVENT_TEXT_INPUT && host_chat_typing()) {
    if (g_host.skip_open_char_until >= 0) {
      const bool before = now < g_host.skip_open_char_until;
      g_host.skip_open_char_until = -1;
      if (before && e->text.text && (std::strcmp(e->text.text, "t") == 0 || std::strcmp(e->text.text, "T") == 0))
        return true;
    }
    host_chat_text(e->text.text);
    return true;
  }
  // Key releases during typing end up here, so the game still learns that a key held since before
  // the line opened is up.
  return false;
}

bool HostChatHoldKeyboard(void) { return g_host.hold_keyboard; }

// Copies the quads but not their pixels, which stay owned by the image cache. A max of 0 or less
// gives 0.
int HostChatOverlay(int wn, int hn, const int rect[4], int fw, int fh, WindowOverlayQuad *quads, int max) {
  const WindowOverlayQuad *q = nullptr;
  const int n = std::min(host_chat_overlay(wn, hn, rect, fw, fh, g_host.hooks.now(), &q), std::min(max, kChatQuads));
  for (int i = 0; i < n; ++i) quads[i] = q[i];
  return n < 0 ? 0 : n;
}

// The image caches are separate and are cleared by chat_images_reset_for_tests.
void HostChatResetForTests(void) {
  g_host = ChatHostState{};
  host_chat_reset_for_tests();
}
