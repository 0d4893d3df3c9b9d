// The chat overlay's place in the desktop host: the per-frame step (font,
// tick, seat names, text input), the event filter, the window-overlay function
// of both renderers, and the source functions over the session's chat feed.
#pragma once
#include "host/chat/chat_overlay.h"
#include "host/video/renderer.h"

union SDL_Event;

// What the host's chat reads from the outside. HostChatSetHooks replaces only
// the slots that are set, so the session (feed, members) and the launcher
// (moderation) can each fill their own; HostChatResetForTests restores the defaults.
struct HostChatHostHooks {
  int (*running)(void);                       // a netplay session with netplay active
  const HostChatSource *(*feed)(void);        // the session's room chat; null for none
  int (*is_ignored)(const char *account_id);  // the moderation list ignores or blocks it
  // Seat names of the room's members (seat 0 to 7); returns how many were given.
  int (*member_names)(char names[8][64]);
  double (*now)(void);  // seconds of the performance counter
};
void HostChatSetHooks(const HostChatHostHooks *hooks);

// Once per main-loop iteration.
void HostChatFrame(void);
// true when the chat consumed the event.
bool HostChatHandleEvent(const SDL_Event *event);
// After the chat closed by a key: keyboard pad input stays off until every key is up.
bool HostChatHoldKeyboard(void);
// The window-overlay function of both renderers.
int HostChatOverlay(int window_width, int window_height, const int rect[4], int frame_width, int frame_height,
                          WindowOverlayQuad *quads, int max);

int chat_src_send(void *user, const char *text);
int chat_src_count(void *user);
int chat_src_get(void *user, int index, HostChatMessage *out);
int chat_src_hidden(void *user, const HostChatMessage *msg);
int chat_src_can_send(void *user);

void HostChatResetForTests(void);
