// Small pieces the netplay screens share: the mode view's cards, the display
// size choice, a country flag, the player menu (ignore, block), the chat panel over a table's three
// chat slots, and the joined room's per-frame summary that the lobby footer
// reads. Texts from rooms, players and the server are drawn as text.
#pragma once
#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;
struct RecompLauncherCNetplayChatLine;

extern bool g_lobby_settings_synced;

// A bordered card with a title and a wrapped text, clickable as a whole; true on a click.
bool np_mode_card(const char *key, const char *title, const char *text, float width, bool last, bool enabled,
                  const LauncherTheme &theme);
// "Your display" when the host offers two sizes or more: the player's own
// view only (a stored choice out of range falls back to the first).
void np_display_size_choice(LauncherModel *model);
// The flag of a two-letter country code (nothing for anything else), centred in a row of height h.
void np_draw_country_flag(const char *code, float row_h);
// The right-click menu of the item drawn just before (online mode only):
// ignore or block the account, report the chat line (with a message id), the
// moderation list.
void np_player_menu(LauncherModel *model, const char *account, const char *name, const char *message_id = nullptr);

struct NpChatPanel {
  int (*send)(void *user, const char *text);
  int (*count)(void *user);
  int (*get)(void *user, int index, RecompLauncherCNetplayChatLine *out);
  const char *id, *title, *note, *hint, *unavailable;
  char *input;
  size_t input_size;
  int32_t *seen;
  uint8_t *refocus;
};
// The chat: the title, the log (system lines, own lines, others' lines unless
// their account is ignored or blocked; scrolled down when a new line came),
// the input line and "Send". `note` is the empty log's text, `unavailable`
// the status line when a line could not be sent.
void draw_chat_panel(LauncherModel *model, const LauncherTheme &theme, const NpChatPanel &panel);
// Cuts a name (at most `size` bytes, UTF-8) on a character boundary and ends
// it with "…" so that it is drawn no wider than max_w in the current font;
// a name that fits is left alone. Needs a frame.
void np_fit_name(char *name, size_t size, float max_w);
// The input line sent: trailing spaces cut in place, leading ones skipped;
// kept (and the status set) when the send fails; true when sent.
bool np_chat_send_input(LauncherModel *model, const NpChatPanel &panel);

// The dialogs' statics (the host dialog's error line).
void np_dialogs_reset(void);
