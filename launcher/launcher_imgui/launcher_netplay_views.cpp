/*
 * Draws the netplay screens: the LAN or online choice, the sign-in page, the room list with its
 * players column and server chat, and the button rows under the list and under a lobby. Everything
 * is redrawn each frame from the model and from a table of optional callbacks, so the drawing code
 * pumps the callbacks first and then reads their state. The mode choice sets netplay_mode (1 for
 * LAN, 2 for online) and switches the view, and the page then requests the list and watches the
 * connection. File-level timers, the last block list sent and the connection watch persist between
 * frames until launcher_netplay_views_reset clears them.
 */
#include "launcher/launcher_imgui/launcher_netplay_views.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_imgui/launcher_netplay_actions.h"
#include "launcher/launcher_imgui/launcher_netplay_widgets.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_text.h"

#include "launcher/launcher_imgui/launcher_main_window.h"
#include "launcher/launcher_imgui/launcher_lobby_view.h"

namespace {

const char *const kConnecting = "Connecting to lobby server…";
const char *const kUnreachable = "Could not reach lobby server.";
// The status line's place above the room list, in lines of text.
constexpr float kNpStatusLines = 2;

// Accepts null, so an optional callback's string can be tested without a separate check.
bool set(const char *s) { return s && s[0]; }

// A non-null result means np_available accepted the model. It says nothing about single slots:
// each callback in the table is optional and has to be tested before it is called.
const RecompLauncherCNetplayCallbacks *table(const LauncherModel *m) { return np_available(m) ? m->netplay : nullptr; }

bool s_network_settings_loaded = false;
// Both timers hold the ImGui time at which a wait began, and 0 means no wait is running. That is
// why a start at time 0 is stored as 1e-9 instead.
double s_quiet_signin_since = 0;
double s_signin_waiting_since = 0;
// Holds the block list last handed to the server, for np_push_blocks to compare against. The
// buffer there takes its size from this one, so both hold the same longest list.
char s_last_blocks[10496];
bool s_blocks_pushed = false;

// The online connection's watch: whether one was open or being made at the
// last look, whether the page is trying again by itself, when it tries next,
// and how many tries it made since a connection was last live (the welcome
// and the room list came): a server that accepts and then closes counts as a
// failure each time, so the tries spread out.
struct LobbyWatch {
  // Also set while a connection is only being made, so an attempt that dies before opening is
  // still noticed as an ending.
  bool was_open = false;
  bool trying = false;  // the page tried again and has not seen that try open or end yet
  bool lost = false;
  // On the same clock as the `now` passed to np_lobby_watch, and meaningful only while `lost` is
  // true.
  double retry_at = 0;
  // Indexes kRetrySeconds and is kept at or below its last index, 4.
  int tries = 0;
  char shown[160] = "";  // the explanation put in the status line
};
LobbyWatch s_watch;
constexpr double kRetrySeconds[] = {1, 2, 4, 8, 15};
// A server that refused this player by policy (a ban, a refused client) is
// not asked again at once.
constexpr double kRefusedRetrySeconds = 60;

// ImGui takes the wrap position as an x within the window, not as a width, so the cursor's x is
// added: a cursor at 20 with a wrap of 640 breaks lines at 660.
void wrapped_coloured(float wrap, const LauncherColour &c, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui_col(c));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// Clearing lobby_list_requested makes draw_netplay_page ask for the list on its next draw. The
// status starts with "Connecting", the prefix that page looks for when it decides whether the
// message is out of date.
void go_online(LauncherModel *m) {
  m->netplay_mode = 2;
  m->lobby_list_requested = 0;
  lm_copy(m->netplay_status, kConnecting);
  launcher_model_set_view(m, 3);
}

// The drawing functions call this before reading connection or account state, so what they show
// reflects the callbacks' work in this frame.
void pump(LauncherModel *m) {
  if (const RecompLauncherCNetplayCallbacks *np = table(m))
    if (np->cb_pump) np->cb_pump(np->user);
}

// A cell's text centred vertically in a row of height h.
void cell_text(float row_top, float h) { ImGui::SetCursorPosY(row_top + (h - ImGui::GetTextLineHeight()) * 0.5f); }

}  // namespace

// ---- Rules

NpOnlineCard np_online_card(LauncherModel *m, double now) {
  NpOnlineCard c{};
  const RecompLauncherCNetplayCallbacks *np = table(m);
  // Accounts count as offered only when all three slots exist and the server says so. This also
  // lets np_online_card_click call cb_account_state without testing it again.
  c.accounts = np && np->cb_account_available && np->cb_account_login_begin && np->cb_account_state &&
               np->cb_account_available(np->user);
  const int state = (np && np->cb_account_state) ? np->cb_account_state(np->user) : 0;
  if (c.accounts && state == 1) {
    // The clock starts on the first frame that sees state 1 and is left alone while the state
    // lasts. A check first seen at 12.0 is quiet until 17.0; from then on `checking` stays true
    // but `quiet` is false, and the card shows the ordinary sign-in text.
    if (s_quiet_signin_since <= 0) s_quiet_signin_since = now > 0 ? now : 1e-9;
    c.checking = true;
    c.quiet = now - s_quiet_signin_since < 5.0;
  } else {
    // Any other state stops the clock, so a later check gets its own full five seconds.
    s_quiet_signin_since = 0;
  }
  const char *signin = "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";
  if (c.quiet) c.text = "Checking your saved sign-in…";
  else if (c.accounts) c.text = signin;
  else c.text = "Find players on the lobby server. This server does not offer sign-in, so you will play as a guest.";
  return c;
}

// Goes to the sign-in view when the server offers accounts and the state is not 2 (signed in).
// With no accounts on offer the player goes straight to the room list as a guest.
void np_online_card_click(LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  const bool accounts = np && np->cb_account_available && np->cb_account_login_begin && np->cb_account_state &&
                        np->cb_account_available(np->user);
  if (accounts && np->cb_account_state(np->user) != 2) {
    launcher_model_set_view(m, 9);
    return;
  }
  go_online(m);
}

// Needs no account check. The status is emptied so that a message left from online mode does not
// show on the LAN page.
void np_lan_card_click(LauncherModel *m) {
  m->netplay_mode = 1;
  m->lobby_list_requested = 0;
  m->netplay_status[0] = 0;
  launcher_model_set_view(m, 3);
}

// Guarantees draw_players_column that both online slots exist, as it calls them untested. The 880
// minimum leaves the room list at least 560 wide once the 300 column and the 20 gap are taken off.
bool np_players_column(const LauncherModel *m, float w) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  return np && m->netplay_mode == 2 && np->cb_online_count && np->cb_online_get && w >= 880.0f;
}

// Meant to be called every frame: it sends the list only when it changed or when the connection is
// new, and returns true only on a call that sent it.
bool np_push_blocks(LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np || !np->cb_set_blocks) return false;
  char list[sizeof s_last_blocks];
  list[0] = 0;
  recomp_moderation_blocked_list(list, sizeof list);
  list[sizeof list - 1] = 0;
  if (!(np->cb_connected && np->cb_connected(np->user))) {
    // Forgetting the push while disconnected makes the next connection receive the list even if
    // its text is the same.
    s_blocks_pushed = false;
    return false;
  }
  if (s_blocks_pushed && std::strcmp(list, s_last_blocks) == 0) return false;
  lm_copy(s_last_blocks, list);
  s_blocks_pushed = true;
  np->cb_set_blocks(np->user, list);
  return true;
}

// The low byte of kind selects the PSX-Link tag and the higher bits are ignored here, so 1 and 257
// give the same label. An empty or null name becomes "Unnamed lobby", and snprintf cuts the result
// to size.
void np_room_label(const char *name, int32_t kind, int32_t locked, char *out, size_t size) {
  const char *suffix = (kind & 0xFF) == 1 ? (locked ? "  [PSX-Link] [locked]" : "  [PSX-Link]") : (locked ? "  [locked]" : "");
  std::snprintf(out, size, "%s%s", set(name) ? name : "Unnamed lobby", suffix);
}

// Tests bit 8, apart from the low byte that np_room_label reads: 257 is a PSX-Link room with a
// match running, and 1 is the same kind of room without one.
bool np_room_in_match(int32_t kind) { return (kind & 256) != 0; }

bool np_signin_retry_shown(double since, double now) { return since > 0 && now - since > 10.0; }

// The one place that turns the optional slot into a link state, used by np_lobby_watch and
// np_room_list_waiting. Without a callback table the link counts as closed.
int np_lobby_link(const LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np) return kNpLobbyLinkClosed;
  if (np->cb_lobby_link) return np->cb_lobby_link(np->user, 0);
  // A table without the slot: an open connection counts as live.
  return np->cb_connected && np->cb_connected(np->user) ? kNpLobbyLinkLive : kNpLobbyLinkClosed;
}

// Called once per page draw, it both notices a lost connection and makes the retries. It returns
// -1 when there is nothing to announce, 0 while a retry is under way, and otherwise the seconds
// left until the next one. Outside online mode it returns at once and leaves the watch untouched.
double np_lobby_watch(LauncherModel *m, double now) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np || m->netplay_mode != 2) return -1;
  LobbyWatch &w = s_watch;
  const bool open = np->cb_connected && np->cb_connected(np->user);
  const bool connecting = np->cb_connecting && np->cb_connecting(np->user);
  // An open socket is not enough to end a loss: only the live link state resets the back-off
  // below, while `open` or `connecting` merely says that an attempt is in progress.
  const int link = np_lobby_link(m);
  const int last = int(sizeof kRetrySeconds / sizeof kRetrySeconds[0]) - 1;
  if (open || connecting) {
    w.was_open = true;
    w.trying = false;
    if (link == kNpLobbyLinkLive) {
      // Live again: the explanation goes and the back-off starts over.
      if (w.lost && std::strcmp(m->netplay_status, w.shown) == 0) m->netplay_status[0] = 0;
      w.lost = false;
      w.tries = 0;
      return -1;
    }
    // Still opening, or open but not yet live. After a loss this is reported as a retry in
    // progress; on a first connect there is nothing to announce.
    return w.lost ? 0 : -1;
  }
  // A connection that ended (also one that ended before this page saw it
  // open), or the page's own connect that never opened.
  if (w.was_open || w.trying || (!w.lost && m->lobby_list_requested)) {
    // The explanation is the first loss's, or a later try's that has more to
    // say than that the server could not be reached (the server's "server
    // restarting", or "stopped answering", stays while it is down).
    const char *why = np->cb_lobby_end_reason ? np->cb_lobby_end_reason(np->user) : nullptr;
    if (!set(why)) why = kUnreachable;
    // Comparing with `shown` also keeps the log to one line per new explanation, rather than one
    // for each failed try.
    if ((!w.lost || std::strcmp(why, kUnreachable) != 0) && std::strcmp(why, w.shown) != 0) {
      lm_copy(w.shown, why);
      std::fprintf(stderr, "launcher: netplay: %s\n", w.shown);
    }
    lm_copy(m->netplay_status, w.shown);
    // Clearing both flags, with `lost` set just below, makes the loss count once. Otherwise each
    // later frame would enter this block again and push retry_at further ahead, and the retry
    // would not come.
    w.was_open = false;
    w.trying = false;
    // A first loss, or the end of a connection that had been live, starts again from the shortest
    // wait. Other failures keep the count that the retry below raised.
    if (!w.lost || link == kNpLobbyLinkEndedLive) w.tries = 0;
    w.lost = true;
    // The first loss waits 1 s with tries at 0. The retry raises tries to 1, so if it fails the
    // next wait is 2 s, then 4, 8 and 15, and it stays at 15. A refusal waits 60 s whatever the
    // count.
    w.retry_at = now + (link == kNpLobbyLinkRefused ? kRefusedRetrySeconds : kRetrySeconds[std::min(w.tries, last)]);
  }
  if (!w.lost) return -1;
  if (now < w.retry_at) return w.retry_at - now;
  if (np->cb_connect) np->cb_connect(np->user);
  if (np->cb_request_list) np->cb_request_list(np->user);
  // Raised when the try is made, not when it fails, so the next failure already picks the longer
  // wait.
  w.tries = std::min(w.tries + 1, last);
  // Marks a try whose failure may come before any frame sees it connecting. Without the flag such
  // a failure would go unnoticed, retry_at would stay in the past and the page would connect again
  // on every frame.
  w.trying = true;
  return 0;
}

// Null means the list can be taken at its word: the link is live, or the page is not in online
// mode. Otherwise the text replaces "No lobbies yet", with wording that depends on whether a
// connection is open.
const char *np_room_list_waiting(const LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np || m->netplay_mode != 2 || np_lobby_link(m) == kNpLobbyLinkLive) return nullptr;
  return np->cb_connected && np->cb_connected(np->user) ? "Connecting to the lobby server…"
                                                        : "Not connected to the lobby server.";
}

// Closes the link only in online mode, but clears the watch in both. With the watch and
// lobby_list_requested reset, the closed connection is not taken for a loss to retry, and the page
// requests a fresh list when it is next drawn.
void np_leave_online(LauncherModel *m) {
  if (const RecompLauncherCNetplayCallbacks *np = table(m))
    if (m->netplay_mode == 2 && np->cb_lobby_link) np->cb_lobby_link(np->user, 1);
  s_watch = LobbyWatch();
  m->lobby_list_requested = 0;
  m->netplay_status[0] = 0;
}

// Returns the page's statics to their starting values. A new static that has to start afresh with
// the page belongs here too, or it carries over from the earlier use.
void launcher_netplay_views_reset(void) {
  s_network_settings_loaded = false;
  s_quiet_signin_since = 0;
  s_signin_waiting_since = 0;
  s_last_blocks[0] = 0;
  s_blocks_pushed = false;
  s_watch = LobbyWatch();
  np_dialogs_reset();
  launcher_lobby_view_reset();
}

// ---- Mode view (8)

void draw_netplay_mode_view(LauncherModel *m, const LauncherTheme *theme) {
  const LauncherTheme &th = *theme;
  np_display_size_choice(m);
  pump(m);
  const RecompLauncherCNetplayCallbacks *np = table(m);
  ui_text_coloured(th.link, "NETPLAY");
  ImGui::Spacing();
  wrapped_coloured(std::min(760.0f, ImGui::GetContentRegionAvail().x), th.text_muted,
                   "How do you want to play? You can change this any time by coming back here.");
  ImGui::Dummy(ImVec2(0, 18));
  const float avail = ImGui::GetContentRegionAvail().x;
  // Two cards and the 24 gap have to fit side by side. Above 900 each is 420 wide, 864 in all; at
  // 800 each is (800 - 30) / 2 = 385, which takes 794.
  const float w = avail > 900 ? 420 : (avail - 30) / 2;
  const float top = ImGui::GetCursorPosY();
  const float left = ImGui::GetCursorPosX();
  if (np_mode_card("lan", "LAN / Direct IP",
                   "Play with someone on your network, or connect straight to an address they give you. No account, "
                   "no lobby server.",
                   w, false, true, th))
    np_lan_card_click(m);
  ImGui::SameLine(0, 24);
  // Evaluated before the card is drawn because it also runs the five-second clock. The same result
  // picks the sign-in line below, so card and line agree within a frame.
  const NpOnlineCard card = np_online_card(m, ImGui::GetTime());
  if (np_mode_card("online", "Online Netplay", card.text, w, true, !card.quiet, th)) np_online_card_click(m);
  const int state = (np && np->cb_account_state) ? np->cb_account_state(np->user) : 0;
  // The line sits at a fixed offset from the top of the cards, and the game links at another, so
  // the links do not move when the sign-in line appears or changes.
  ImGui::SetCursorPos(ImVec2(left, top + 190));
  if (card.accounts && state == 2) {
    ui_text_coloured(th.text_muted, "Signed in as");
    ImGui::SameLine(0, 6);
    char shown[128];
    const char *h = np->cb_account_handle ? np->cb_account_handle(np->user) : nullptr;
    // The handle may be null, so an empty string stands in before the text is converted for
    // display.
    emoji_display(h ? h : "", shown, sizeof shown);
    ui_text_coloured(th.success, shown);
  } else if (card.checking) {
    ui_text_coloured(th.text_muted, card.quiet ? "Checking your saved sign-in…"
                                               : "Still checking your saved sign-in — you can continue as a guest.");
  } else if (card.accounts && state == 3) {
    const char *e = np->cb_account_error ? np->cb_account_error(np->user) : nullptr;
    char line[320];
    std::snprintf(line, sizeof line, "Not signed in%s%s", set(e) ? " — " : "", set(e) ? e : "");
    wrapped_coloured(760, th.warning, line);
  }
  ImGui::Dummy(ImVec2(0, 0));  // the body grows to where the cursor was put
  if (m->link_count > 0) {
    ImGui::SetCursorPos(ImVec2(left, top + 236));
    draw_game_links(m, &th, w, true);
    ImGui::Dummy(ImVec2(0, 0));
  }
}

// ---- Sign-in view (9)

void draw_netplay_signin_view(LauncherModel *m, const LauncherTheme *theme) {
  const LauncherTheme &th = *theme;
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (np) {
    pump(m);
    if (np->cb_account_state && np->cb_account_state(np->user) == 2) {
      // Returns straight after changing the view, so no sign-in controls are drawn for a player
      // who is already signed in. This is how the screen moves on by itself once the browser step
      // is done.
      go_online(m);
      return;
    }
  }
  ui_text_coloured(th.link, "SIGN IN");
  ImGui::Spacing();
  wrapped_coloured(640, th.text,
                   "Signing in with Discord gives you a name that is yours across sessions and devices, on this server "
                   "and any other that uses it.");
  ImGui::Spacing();
  wrapped_coloured(640, th.text_muted,
                   "Online play on this server needs an account. LAN and Direct IP do not — go back and pick those to "
                   "play without signing in.");
  ImGui::Dummy(ImVec2(0, 16));
  const int state = (np && np->cb_account_state) ? np->cb_account_state(np->user) : 0;
  const double now = ImGui::GetTime();
  if (state == 1) {
    // Started on the first waiting frame and cleared by the other branch, so each new sign-in
    // attempt gets the full ten seconds before the retry is offered.
    if (s_signin_waiting_since <= 0) s_signin_waiting_since = now > 0 ? now : 1e-9;
    ui_text_coloured(th.link, "Waiting for Discord…");
    wrapped_coloured(640, th.text_muted,
                     "Finish signing in on the page that opened in your browser. This screen will move on by itself.");
    if (np_signin_retry_shown(s_signin_waiting_since, now)) {
      ImGui::Spacing();
      ui_text_coloured(th.text_muted, "Still waiting. If the browser never opened, or you closed the page, start again:");
      ImGui::Spacing();
      if (ImGui::Button("Retry Discord Sign In", ImVec2(240, 36))) {
        // Restarting the clock hides the retry button for another ten seconds. np needs no null
        // test here, since state 1 can only have come from its callback.
        s_signin_waiting_since = now;
        if (np->cb_account_login_begin) np->cb_account_login_begin(np->user);
      }
    }
  } else {
    s_signin_waiting_since = 0;
    // The button stands first in the condition so that it is drawn even without a callback table;
    // the later tests only decide whether a click does anything.
    if (ImGui::Button("Sign in with Discord", ImVec2(240, 40)) && np && np->cb_account_login_begin)
      np->cb_account_login_begin(np->user);
    // The error is asked for only in state 3, so text from an earlier failure is not shown in
    // other states.
    const char *e = (state == 3 && np->cb_account_error) ? np->cb_account_error(np->user) : nullptr;
    if (set(e)) {
      ImGui::Spacing();
      wrapped_coloured(640, th.warning, e);
    }
  }
  ImGui::Dummy(ImVec2(0, 20));
  if (ImGui::Button("Back", ImVec2(120, 34))) launcher_model_set_view(m, 8);
}

// ---- Netplay page (3)

namespace {

// `waiting`: the text of an empty list whose server is not live (connecting,
// or not connected), null when the list is what the server said.
void draw_room_table(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *np,
                     const char *waiting) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp;
  if (ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
    ImGui::TableSetupColumn("Lobby", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn("Players", ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn("Spectators", ImGuiTableColumnFlags_WidthFixed, 82);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn("Join", ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableHeadersRow();
    const int n = np->cb_list_count ? np->cb_list_count(np->user) : 0;
    const float rh = 32;
    // An empty list still gets one row, so the table shows a message under its headers. The same
    // row covers a table that has a count callback but no way to read the rows.
    if (n < 1 || !np->cb_list_get) {
      ImGui::TableNextRow(0, rh);
      ImGui::TableSetColumnIndex(0);
      cell_text(ImGui::GetCursorPosY(), rh);
      // An empty list from a server that is not there (or has not said welcome
      // yet) says nothing about its rooms.
      if (waiting) ui_text_coloured(th.text_muted, waiting);
      else ImGui::TextUnformatted("No lobbies yet - host one.");
    }
    for (int i = 0; np->cb_list_get && i < n; ++i) {
      RecompLauncherCNetplayLobbyRow row;
      // The row starts as zeros and its strings are terminated after the call, so a field the
      // callback left alone reads as 0 or empty and a full-length name cannot run past its array.
      // A row the callback declines is skipped before PushID, which keeps the ID stack balanced.
      std::memset(&row, 0, sizeof row);
      if (!np->cb_list_get(np->user, i, &row)) continue;
      row.name[sizeof row.name - 1] = 0;
      row.country[sizeof row.country - 1] = 0;
      ImGui::PushID(i);
      ImGui::TableNextRow(0, rh);
      ImGui::TableSetColumnIndex(0);
      // The top is remembered because each item drawn moves the cursor. Every cell of the row is
      // placed from this value.
      const float top = ImGui::GetCursorPosY();
      // The selectable covers the whole row, and AllowOverlap lets the Join button on top of it
      // take its own clicks. A single click selects the room and clears the old status, and a
      // double click also joins.
      if (ImGui::Selectable("##lobby_row", i == m->np_room_selected,
                            ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap |
                                ImGuiSelectableFlags_AllowDoubleClick,
                            ImVec2(0, rh))) {
        m->np_room_selected = i;
        m->netplay_status[0] = 0;
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) np_join_selected(m);
      }
      ImGui::SameLine(0, 0);
      ImGui::SetCursorPosY(top);
      np_draw_country_flag(row.country, rh);
      // The tags are added before the emoji conversion, so `shown` is the larger buffer and holds
      // the whole converted label.
      char label[96], shown[160];
      np_room_label(row.name, row.room_kind, row.password, label, sizeof label);
      emoji_display(label, shown, sizeof shown);
      cell_text(top, rh);
      ImGui::TextUnformatted(shown);
      if (np_room_in_match(row.room_kind)) {
        ImGui::SameLine();
        ui_text_coloured(th.warning, "[In match / Em partida]");
        ImGui::SetItemTooltip("%s", "A match is running. You can join and play from the next match. / Partida em "
                                    "andamento: entre e jogue a partir da proxima.");
      }
      char cell[32];
      ImGui::TableSetColumnIndex(1);
      cell_text(top, rh);
      std::snprintf(cell, sizeof cell, "%d/%d", row.players, row.max_slots);
      ImGui::TextUnformatted(cell);
      ImGui::TableSetColumnIndex(2);
      cell_text(top, rh);
      // Both conditions are needed: a room that allows spectators but has no places for them also
      // reads "No".
      if (row.allow_spectators && row.max_spectators > 0) {
        std::snprintf(cell, sizeof cell, "%d/%d", row.spectator_count, row.max_spectators);
        ImGui::TextUnformatted(cell);
      } else {
        ui_text_coloured(th.text_muted, "No");
      }
      ImGui::TableSetColumnIndex(3);
      cell_text(top, rh);
      // A negative latency means no figure is available and shows a dash. An estimate is muted and
      // marked, as in "~40 ms", while a measured value is plain "40 ms".
      if (row.latency < 0) {
        ui_text_coloured(th.text_muted, "—");
      } else if (row.latency_estimated) {
        std::snprintf(cell, sizeof cell, "~%d ms", row.latency);
        ui_text_coloured(th.text_muted, cell);
      } else {
        std::snprintf(cell, sizeof cell, "%d ms", row.latency);
        ImGui::TextUnformatted(cell);
      }
      ImGui::TableSetColumnIndex(4);
      // The button is 24 tall in a 32 row, so 4 above centres it. The next line centres its 64
      // width in whatever the cell has free.
      ImGui::SetCursorPosY(top + 4);
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 64) * 0.5f);
      const bool disc = np_disc_ok(m);
      // The frame padding is reduced so the text fits the 24 height: with 16-pixel text it becomes
      // (24 - 16) / 2 = 4 above and below.
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                          ImVec2(ImGui::GetStyle().FramePadding.x, (24 - ImGui::GetTextLineHeight()) * 0.5f));
      ImGui::BeginDisabled(!disc);
      // The header's Join column shares this row's ID scope at row 4; the
      // button's own ID keeps the two apart.
      if (ImGui::Button("Join##row_join", ImVec2(64, 24))) {
        // The selection is set before the join, since this button can be pressed on a row that was
        // not the selected one.
        m->np_room_selected = i;
        m->netplay_status[0] = 0;
        np_join_selected(m);
      }
      ImGui::EndDisabled();
      ImGui::PopStyleVar();
      if (!disc && ImGui::IsItemClicked())
        lm_copy(m->netplay_status,
                set(m->netplay_disc_note) ? m->netplay_disc_note : "Mount the supported .cue dump before joining.");
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

// Needs cb_online_count and cb_online_get to exist, which np_players_column has checked before
// this is called.
void draw_players_column(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *np) {
  if (m->link_count > 0) {
    draw_game_links(m, &th, ImGui::GetContentRegionAvail().x, true);
    ImGui::Spacing();
  }
  ui_text_coloured(th.link, "PLAYERS ONLINE");
  const int n = np->cb_online_count(np->user);
  ImGui::SameLine();
  char count[16];
  std::snprintf(count, sizeof count, "%d", n);
  ui_text_coloured(th.text_muted, count);
  ImGui::SetItemTooltip("Players on the lobby server for this game.");
  ImGui::Spacing();
  if (n < 1) {
    ui_text_coloured(th.text_muted, "Nobody else is online for this game.");
    return;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
  if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn("Where", ImGuiTableColumnFlags_WidthFixed, 72);
    for (int i = 0; i < n; ++i) {
      RecompLauncherCNetplayOnlineRow row;
      std::memset(&row, 0, sizeof row);
      if (!np->cb_online_get(np->user, i, &row)) continue;
      row.name[sizeof row.name - 1] = 0;
      row.account[sizeof row.account - 1] = 0;
      row.room_name[sizeof row.room_name - 1] = 0;
      row.country[sizeof row.country - 1] = 0;
      // A blocked player gets no row. The player's own row is exempt, so it stays whatever the
      // block list holds.
      if (!row.self && recomp_moderation_is_blocked(row.account)) continue;
      ImGui::PushID(i);
      ImGui::TableNextRow(0, 26);
      ImGui::TableSetColumnIndex(0);
      const float top = ImGui::GetCursorPosY();
      np_draw_country_flag(row.country, 26);
      char shown[96];
      emoji_display(set(row.name) ? row.name : "Player", shown, sizeof shown);
      cell_text(top, 26);
      if (row.self) {
        ui_text_coloured(th.link, shown);
        ImGui::SameLine(0, 4);
        ui_text_coloured(th.text_muted, "(you)");
      } else {
        ImGui::TextUnformatted(shown);
        np_player_menu(m, row.account, row.name);
        if (recomp_moderation_is_ignored(row.account)) {
          ImGui::SameLine(0, 4);
          ui_text_coloured(th.text_muted, "(ignored)");
        }
      }
      ImGui::TableSetColumnIndex(1);
      cell_text(top, 26);
      if (row.in_room) {
        if (row.hosting) ui_text_coloured(th.success, "Hosting");
        else ui_text_coloured(th.text, "In lobby");
        // The hover test refers to the text just drawn, "Hosting" or "In lobby", so nothing may be
        // drawn between the two.
        if (row.room_name[0] && ImGui::IsItemHovered()) {
          char room[96];
          emoji_display(row.room_name, room, sizeof room);
          ImGui::SetTooltip("%s", room);
        }
      } else {
        ui_text_coloured(th.text_muted, "Browsing");
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

}  // namespace

// The order at the top matters: settings are loaded first, the list is requested, the callbacks
// are pumped, and only then are errors, the connection watch and a pending launch looked at. The
// layout below uses the state these steps leave behind.
void draw_netplay_page(LauncherModel *m, const LauncherTheme *theme) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np) return;
  const LauncherTheme &th = *theme;
  np_display_size_choice(m);
  if (!s_network_settings_loaded) {
    s_network_settings_loaded = true;
    np_load_network_settings(m);
  }
  if (!m->lobby_list_requested) np_refresh_lobby_list(m);
  pump(m);
  // A saved sign-in still being checked (the page opened at start, back from
  // a match: the pump above began the check) may yet name the player.
  const bool checking = np->cb_account_state && np->cb_account_state(np->user) == 1;
  // Opens the name prompt by itself only for a player with no sign-in, no check running and no
  // saved name. name_prompt_auto_shown keeps it from coming back on later frames after the player
  // closes it.
  if (!np_signed_in(m) && !checking && !m->settings.netplay_name[0] && !m->name_prompt_open &&
      !m->name_prompt_auto_shown) {
    m->name_prompt_auto_shown = 1;
    m->np_player_name[0] = 0;
    m->name_prompt_message[0] = 0;
    m->name_prompt_open = 1;
  }
  np_ingest_last_error(m, np);
  const double retry_in = np_lobby_watch(m, ImGui::GetTime());
  if (np->cb_launch_pending && np->cb_launch_pending(np->user)) np_try_launch(m);
  const bool connected = np->cb_connected && np->cb_connected(np->user);
  // Compares only the first ten characters, the length of "Connecting", so any wording that begins
  // that way is matched.
  const bool connecting_status = std::strncmp(m->netplay_status, "Connecting", 10) == 0;
  // A "Connecting" message is dropped once the connection opens. If nothing is open or being made
  // after the list was requested, it becomes the unreachable message, so it cannot stay up after
  // the attempt has ended. Other messages are left alone.
  if (connected && connecting_status) m->netplay_status[0] = 0;
  else if (!connected && !(np->cb_connecting && np->cb_connecting(np->user)) && m->lobby_list_requested &&
           connecting_status)
    lm_copy(m->netplay_status, kUnreachable);

  const ImGuiStyle &st = ImGui::GetStyle();
  const float avail_w = ImGui::GetContentRegionAvail().x, avail_h = ImGui::GetContentRegionAvail().y;
  const bool online = m->netplay_mode == 2;
  const bool players = np_players_column(m, avail_w);
  const bool chat = online && np->cb_server_chat_send && np->cb_server_chat_count && np->cb_server_chat_get && connected;
  const float list_w = players ? avail_w - 300 - 20 : avail_w;
  const float gap = std::max(10.0f, 2 * st.ItemSpacing.y);
  // With chat shown and more than 430 of height, the list gives up 230 for the chat panel plus the
  // gap. With a height of 700 and a gap of 10 it gets 700 - 230 - 10 - 2 = 458. Otherwise 0 tells
  // ImGui to use all the height that remains.
  const float list_h = (chat && avail_h > 430) ? avail_h - 230 - gap - 2 : 0;
  const char *waiting = np_room_list_waiting(m);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  // EndChild has to be called whether or not BeginChild returns true, so here and for the other
  // child windows it stands outside the if.
  if (ImGui::BeginChild("netplay_lobbies", ImVec2(list_w, list_h))) {
    ui_text_coloured(th.link, "LOBBIES");
    if (retry_in >= 0) {
      char line[64];
      // Rounds to the nearest second: 3.4 shows 3 and 0.6 shows 1. Values of 0.5 or less use the
      // text without a number, so "0 s" does not appear.
      if (retry_in > 0.5) std::snprintf(line, sizeof line, "Trying again in %d s…", int(retry_in + 0.5));
      else lm_copy(line, "Trying again…");
      ImGui::SameLine(0, 16);
      ui_text_coloured(th.text_muted, line);
    }
    // The status line has a place of its own, two lines tall, so a message
    // that comes or goes never moves the rows under the pointer.
    if (ImGui::BeginChild("##netplay_status", ImVec2(0, kNpStatusLines * ImGui::GetTextLineHeight()),
                          ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
      if (m->netplay_status[0]) ui_text_wrapped_coloured(th.warning, m->netplay_status);
    ImGui::EndChild();
    ImGui::Spacing();
    np_push_blocks(m);
    // The scope is set just before the table reads the rows, so the count and the rows belong to
    // the mode on screen: 2 for online, 1 for LAN.
    if (np->cb_list_scope_set) np->cb_list_scope_set(np->user, online ? 2 : 1);
    draw_room_table(m, th, np, waiting);
  }
  ImGui::EndChild();
  if (players) {
    ImGui::SameLine(0, 20);
    if (ImGui::BeginChild("netplay_online", ImVec2(300, list_h))) draw_players_column(m, th, np);
    ImGui::EndChild();
  }
  if (chat) {
    // ImGui adds its item spacing both above and below the dummy, so that is taken off here. With
    // a spacing of 4 the gap is 10 and the dummy is 2, and 4 + 2 + 4 makes the 10 again.
    ImGui::Dummy(ImVec2(0, gap - 2 * st.ItemSpacing.y));
    if (ImGui::BeginChild("netplay_server_chat", ImVec2(avail_w, 230))) {
      NpChatPanel p{};
      p.send = np->cb_server_chat_send;
      p.count = np->cb_server_chat_count;
      p.get = np->cb_server_chat_get;
      p.id = "server_chat";
      p.title = "SERVER CHAT";
      p.note = "Everyone online for this game sees this — no history, only what is said while you are here.";
      p.hint = "Message everyone playing this game…";
      p.unavailable = "Server chat is not available right now.";
      // The panel struct is rebuilt each frame, but the typed text, the seen marker and the focus
      // flag live in the model through these pointers, so they survive from one frame to the next.
      p.input = m->server_chat_input;
      p.input_size = sizeof m->server_chat_input;
      p.seen = &m->server_chat_seen;
      p.refocus = &m->server_chat_refocus;
      draw_chat_panel(m, th, p);
    }
    ImGui::EndChild();
  }
  ImGui::PopStyleColor();
}

// ---- Footers

void draw_netplay_footer(LauncherModel *m, const LauncherTheme *theme, float xL, float yF, float W) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np) return;
  const LauncherTheme &th = *theme;
  // Any mode other than 1 counts as online here, whereas the page tests for exactly 2.
  const bool online = m->netplay_mode != 1;
  const bool am_slot = np->cb_automatch_available != nullptr;
  const bool am_available = am_slot && np->cb_automatch_available(np->user);
  const int am_state = np->cb_automatch_state ? np->cb_automatch_state(np->user) : 0;
  const bool queued = am_state == 1, offer = am_state == 2 || am_state == 3;
  const int pool = np->cb_automatch_pool ? np->cb_automatch_pool(np->user) : 0;
  const int secs = np->cb_automatch_queued_secs ? np->cb_automatch_queued_secs(np->user) : 0;
  char raw[80], label[80];
  // 125 seconds in the queue reads 2:05. The text is rebuilt every frame, so the time moves on as
  // the callback's count does.
  if (queued) std::snprintf(raw, sizeof raw, "⚡ %s %d:%02d", "Queued", secs / 60, secs % 60);
  else std::snprintf(raw, sizeof raw, "⚡ %s", "Automatch");
  emoji_display(raw, label, sizeof label);
  // A build or server that cannot queue says why before the button is pressed.
  const char *am_reason = !am_available && np->cb_automatch_error ? np->cb_automatch_error(np->user) : nullptr;
  // The first case that applies wins, from a missing slot down to the plain invitation to queue. A
  // reason from the server is preferred to the general sentence.
  const char *am_tip = !am_slot        ? "This build has no automatch support yet"
                       : !am_available ? (set(am_reason) ? am_reason : "This lobby server does not offer automatch")
                       : offer         ? "Answer the match offer to continue"
                       : queued ? (pool > 0 ? "Others are waiting in this queue - click to leave"
                                            : "Nobody else is waiting yet - click to leave")
                                : "Queue for a match against anyone else waiting";
  // Stays enabled while queued, because the same button then leaves the queue. Only a pending
  // offer or missing support disables it.
  const bool am_enabled = am_available && !offer;
  // A netplay notice blocks hosting online only; on LAN hosting stays enabled whatever the notice
  // says.
  const bool host_enabled = !online || !set(m->netplay_notice);
  const char *refresh_tip = "Reload server lobbies and rescan LAN/Direct IP";
  const bool invite = online && m->invite_accept;
  // Shared by the button and the compact menu. Each opening fills the address field again from the
  // callback, or empties it if there is none, so unsaved edits do not carry over.
  auto open_network = [&] {
    const char *u = np->cb_default_url ? np->cb_default_url(np->user) : nullptr;
    lm_copy(m->np_lobby_url, u ? u : "");
    m->network_dialog_open = 1;
  };
  // Too narrow for the row of buttons, so the same actions go into one scrolling popup. An action
  // added to one layout has to be added to the other as well.
  if (W < np_footer_compact_below(m)) {
    ImGui::SetCursorPos(ImVec2(xL, yF));
    if (ImGui::Button("Actions##np_footer", ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
    if (ImGui::BeginPopup("##netplay_footer_menu")) {
      if (ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), ImGuiChildFlags_None,
                            ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
        if (ImGui::Selectable("Host Lobby", false, host_enabled ? 0 : ImGuiSelectableFlags_Disabled)) np_host_action(m);
        if (ImGui::Selectable("Network Settings")) open_network();
        if (ImGui::Selectable("Refresh")) np_refresh_lobby_list(m);
        ImGui::SetItemTooltip("%s", refresh_tip);
        if (invite && ImGui::Selectable("Join from Invite")) np_join_from_clipboard_invite(m);
        if (!online) {
          if (ImGui::Selectable("Join Direct")) m->join_direct_open = 1;
        } else {
          if (ui_text_selectable("np_automatch_item", label, false, am_enabled ? 0 : ImGuiSelectableFlags_Disabled))
            np_automatch_action(m);
          // Without AllowWhenDisabled ImGui reports no hover on a disabled item, and the reason it
          // is disabled could not be read.
          if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", am_tip);
        }
      }
      ImGui::EndChild();
      ImGui::EndPopup();
    }
    return;
  }
  ImGui::SetCursorPos(ImVec2(xL, yF));
  if (neon_cta("##np_host", "Host Lobby", ImVec2(190, 46), true, host_enabled, th)) np_host_action(m);
  if (!host_enabled && set(m->netplay_notice) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", m->netplay_notice);
  // Each offset is the previous button's end plus 10: 0 + 190 + 10 = 200, 200 + 170 + 10 = 380,
  // and 380 + 120 + 10 = 510. Changing one width means moving every button after it.
  ImGui::SetCursorPos(ImVec2(xL + 200, yF));
  if (ImGui::Button("Network Settings", ImVec2(170, 46))) open_network();
  ImGui::SetCursorPos(ImVec2(xL + 380, yF));
  if (ImGui::Button("Refresh", ImVec2(120, 46))) np_refresh_lobby_list(m);
  ImGui::SetItemTooltip("%s", refresh_tip);
  if (invite) {
    ImGui::SetCursorPos(ImVec2(xL + 510, yF));
    if (ImGui::Button("Join from Invite", ImVec2(170, 46))) np_join_from_clipboard_invite(m);
    ImGui::SetItemTooltip("%s", "Copy a friend's room invite (from Discord or any chat), then press this to join "
                                "their room");
  }
  ImGui::SetCursorPos(ImVec2(xL + W - 190, yF));
  if (!online) {
    if (ImGui::Button("Join Direct", ImVec2(190, 46))) m->join_direct_open = 1;
    return;
  }
  if (neon_cta("##np_automatch", label, ImVec2(190, 46), true, am_enabled, th)) np_automatch_action(m);
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", am_tip);
  if (queued) {
    char waiting[32];
    std::snprintf(waiting, sizeof waiting, "%d waiting", pool);
    const float tw = ImGui::CalcTextSize(waiting).x;
    // Centres the count under the 190-wide button: text 70 wide starts (190 - 70) / 2 = 60 in from
    // the button's left edge, 2 below its bottom.
    ImGui::SetCursorPos(ImVec2(xL + W - 190 + (190 - tw) * 0.5f, yF + 46 + 2));
    ui_text_coloured(th.text_muted, waiting);
  }
}

void draw_lobby_footer(LauncherModel *m, const LauncherTheme *theme, float xL, float yF, float W) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np) return;
  const LauncherTheme &th = *theme;
  LobbySnapshot snap;
  // One snapshot serves the whole footer, so the host's and guest's controls are chosen from the
  // same state within a frame.
  np_lobby_snapshot(m, np, &snap);
  const bool is_host = snap.local_is_host != 0;
  ImGui::SetCursorPos(ImVec2(xL, yF));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  // The result is kept so that all four colours are popped before the early return. Leaving from
  // inside the push would unbalance ImGui's style stack.
  const bool leave = ImGui::Button("Leave Lobby", ImVec2(150, 46));
  ImGui::PopStyleColor(4);
  if (leave) {
    np_lobby_rom_dismissed_reset();
    np_leave_lobby(m);
    // The snapshot describes the lobby just left, so nothing more is drawn from it in this frame.
    return;
  }
  ImGui::SetCursorPos(ImVec2(xL + 160, yF));
  if (ImGui::Button(is_host ? "Settings" : "Room Info", ImVec2(130, 46))) {
    g_lobby_settings_synced = false;
    m->room_info_open = 1;
  }
  ImGui::SetItemTooltip("%s", is_host ? "Room address, match settings, and the mod plan"
                                           : "Room address and the settings the host chose");
  // The position for the next optional button. Without a mod provider the invite button moves into
  // the place of Mods at 300; with one it goes to 440.
  float x = xL + 300;
  if (m->mod_provider) {
    ImGui::SetCursorPos(ImVec2(x, yF));
    if (ImGui::Button(is_host ? "Mods" : "View Mods", ImVec2(130, 46))) m->room_mods_open = 1;
    ImGui::SetItemTooltip("%s", is_host ? "Pick the mods everyone in this lobby will run"
                                             : "See the mods the host has enabled for this lobby");
    x = xL + 440;
  }
  char invite[512] = {};
  // The comma expression terminates the buffer before its first character is tested. The button
  // appears only when the callback returns 1 and the text is not empty.
  if (m->invite_text && m->invite_text(m->invite_user, invite, sizeof invite) == 1 &&
      (invite[sizeof invite - 1] = 0, invite[0])) {
    const double now = ImGui::GetTime();
    ImGui::SetCursorPos(ImVec2(x, yF));
    // The label reads "Copied!" for two seconds after a press. An invite_copied_at of 0 means
    // nothing was copied yet, so the label does not change during the first two seconds of the
    // clock.
    const bool copied = m->invite_copied_at > 0 && now - m->invite_copied_at < 2.0;
    if (ImGui::Button(copied ? "Copied!##invite" : "Copy Invite##invite", ImVec2(150, 46))) {
      ImGui::SetClipboardText(invite);
      m->invite_copied_at = now;
    }
    ImGui::SetItemTooltip("%s", "Copy an invite to paste in Discord or any chat.\nFriends copy it and press Join "
                                "from Invite\non the Online Netplay page.");
  }
  const float xR = xL + W - 210;
  if (is_host) {
    const char *reason = nullptr;
    // Whether PLAY is enabled and the reason for its tooltip come from the same call, so the two
    // cannot disagree. The reason stays null when there is none to give.
    const bool enabled = lobby_start_ready(snap, &reason);
    ImGui::SetCursorPos(ImVec2(xR, yF));
    const bool clicked = neon_cta("##lobby_play", "PLAY", ImVec2(210, 46), true, enabled, th);
    if (clicked) np_lobby_host_start(m);
    else if (reason && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", reason);
    return;
  }
  // Only guests get this far, since the host's branch has returned. A guest who is not ready gets
  // the file picker instead of the waiting text.
  if (snap.local_not_ready) {
    char sel[64];
    std::snprintf(sel, sizeof sel, "Select %s…", set(m->item_word) ? m->item_word : "ROM");
    ImGui::SetCursorPos(ImVec2(xR, yF));
    if (neon_cta("##lobby_select_rom", sel, ImVec2(210, 46), true, true, th)) lobby_pick_game_rom(m);
    ImGui::SetItemTooltip("%s", "The match cannot start until you select your copy of the game.");
    return;
  }
  // Centres the line of text against the 46-tall buttons beside it: with 16-pixel text it starts
  // 15 below their top.
  ImGui::SetCursorPos(ImVec2(xR, yF + (46 - ImGui::GetTextLineHeight()) * 0.5f));
  ui_text_coloured(th.text_muted, "Waiting for the host to start…");
}
