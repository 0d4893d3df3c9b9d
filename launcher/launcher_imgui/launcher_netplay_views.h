// The launcher's netplay screens: the mode choice (view 8: LAN / Direct IP or
// Online, with the quiet check of a saved sign-in), the sign-in page (view
// 9), the Netplay page (view 3: the room list, the players online from 880
// pixels of width, server chat, the block-list push), the footers of the
// Netplay page and of a lobby room, and the netplay dialogs in their fixed
// order. Everything reaches netplay through the model's callback table; the
// work behind each control is in launcher_netplay_actions.h.
#pragma once
#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

void draw_netplay_mode_view(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_signin_view(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_page(LauncherModel *model, const LauncherTheme *theme);
// The footer rows: top yF, left xL, content width w.
void draw_netplay_footer(LauncherModel *model, const LauncherTheme *theme, float xL, float yF, float w);
void draw_lobby_footer(LauncherModel *model, const LauncherTheme *theme, float xL, float yF, float w);
// "Network Settings", "Host Lobby", "Join Lobby", "Join Direct", "Automatch",
// "Match found", "Ignored & Blocked" and "Report Message", once per frame.
void draw_netplay_dialogs(LauncherModel *model, const LauncherTheme *theme);

// What the mode view's online card shows: accounts offered, the quiet check
// of a saved sign-in (first 5 s of account state 1), and its text.
struct NpOnlineCard {
  bool accounts;
  bool checking;  // account state 1
  bool quiet;     // checking for less than 5 s: the card is disabled
  const char *text;
};
NpOnlineCard np_online_card(LauncherModel *model, double now);
// The online card's click: view 9 to sign in, else the online Netplay page.
void np_online_card_click(LauncherModel *model);
void np_lan_card_click(LauncherModel *model);
// The Netplay page's players column: online mode, its slots, and 880 pixels.
bool np_players_column(const LauncherModel *model, float available_w);
// The block list is pushed once per connection and again when it changes; true when pushed now.
bool np_push_blocks(LauncherModel *model);
// The room list's name cell ("%s%s": the name or "Unnamed lobby", and the kind and lock suffix).
void np_room_label(const char *name, int32_t room_kind, int32_t locked, char *out, size_t size);
// A room row's kind: its low byte names the kind (1 a two-console room), bit 8
// says a match is running in it.
bool np_room_in_match(int32_t room_kind);
// The sign-in page's retry button shows after 10 s of waiting.
bool np_signin_retry_shown(double waiting_since, double now);
// The online lobby connection while the Netplay page is open: a connection
// that drops, or the page's connect that fails, is explained (the lobby's
// end reason, else "Could not reach lobby server.") and tried again after 1,
// 2, 4, 8 and then every 15 seconds; a connection that ends before it was
// live (the server's welcome and room list) counts as a failed try, one that
// was live starts the tries over, and a server that refused the player by
// policy is tried again only after 60 seconds. When a connection is live
// again the explanation goes. Called once per frame with the time in
// seconds; the seconds until the next try, or -1 when none is waiting.
double np_lobby_watch(LauncherModel *model, double now);
// How far the online connection has come (slot 55; without it an open
// connection counts as live).
int np_lobby_link(const LauncherModel *model);
// Why the online room list has no rows while its server is not live (the
// welcome and the list not come yet: connecting; no connection: not
// connected); null when the list is the server's, empty or not.
const char *np_room_list_waiting(const LauncherModel *model);
// Leaving the online Netplay page (Back): a connection that holds no room is
// closed, and the page starts afresh next time.
void np_leave_online(LauncherModel *model);
// The statics of these screens (the settings file's once-per-run read, the
// sign-in timers, the block list last pushed, the host dialog's error line).
void launcher_netplay_views_reset(void);

