/*
 * Draws shared netplay widgets in immediate mode: each call lays out its piece for the current
 * frame and applies a click at once to the model, its settings or the moderation list. The chat
 * panel ties most of them together: it reads lines through the panel's callbacks, shortens long
 * names, hangs the player menu on other players' names and hands the input line to the send
 * function. Chat text passes through emoji_display before drawing and emoji_restore before
 * sending. The drawing calls need an open ImGui window.
 */
#include "launcher/launcher_imgui/launcher_netplay_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_imgui/launcher_netplay_actions.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_window_loop.h"
#include "launcher/launcher_theme.h"

// An invisible button takes the mouse and reserves the space; the visible card is then painted
// over it through the draw list. Every card uses the same "##card" id, so `key` must differ
// between cards in one window.
bool np_mode_card(const char *key, const char *title, const char *text, float width, bool last, bool enabled,
                  const LauncherTheme &th) {
  (void)last;
  ImGui::PushID(key);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = 170;
  // ImGui reports no hover for a disabled item, so a disabled card keeps its plain colours and
  // thin border.
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, h));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::EndDisabled();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p, ImVec2(p.x + width, p.y + h), ui_u32(hovered ? th.control_hover : th.card, enabled ? 1 : 0.5f),
                    th.rounding_l);
  dl->AddRect(p, ImVec2(p.x + width, p.y + h), ui_u32(hovered ? th.link : th.border, enabled ? 1 : 0.5f),
              th.rounding_l, 0, hovered ? 2.0f : 1.0f);
  const float pad = 18;
  const ImGuiStyle &st = ImGui::GetStyle();
  dl->AddText(nullptr, st.FontSizeBase * 1.3f, ImVec2(p.x + pad, p.y + pad), ui_u32(th.link, enabled ? 1 : 0.6f), title);
  // The text starts below the title: with a base font of 20 that is 18 + 26 + 12 = 56 pixels under
  // the card's top. It wraps at the card's width less both paddings.
  dl->AddText(nullptr, st.FontSizeBase, ImVec2(p.x + pad, p.y + pad + st.FontSizeBase * 1.3f + 12),
              ui_u32(th.text_muted, enabled ? 1 : 0.6f), text, nullptr, width - 2 * pad);
  ImGui::PopID();
  return clicked && enabled;
}

void np_draw_country_flag(const char *code, float row_h) {
  // The tests run left to right and stop at the first failure, so a null, empty or one-letter code
  // is not read past its end.
  if (!code || !(code[0] >= 'A' && code[0] <= 'Z') || !(code[1] >= 'A' && code[1] <= 'Z') || code[2]) return;
  // Two regional indicator letters make the flag's emoji sequence.
  char seq[16], shown[32];
  // All 26 letters share the first three UTF-8 bytes, and only the last one varies. For "DE", D is
  // U+1F1E9 and ends in 0xA9, E is U+1F1EA and ends in 0xAA.
  const unsigned a = 0x1F1E6u + unsigned(code[0] - 'A'), b = 0x1F1E6u + unsigned(code[1] - 'A');
  std::snprintf(seq, sizeof seq, "%c%c%c%c%c%c%c%c", char(0xF0), char(0x9F), char(0x87), char(0x80 | (a & 0x3F)),
                char(0xF0), char(0x9F), char(0x87), char(0x80 | (b & 0x3F)));
  emoji_display(seq, shown, sizeof shown);
  const float top = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(top + (row_h - ImGui::GetTextLineHeight()) * 0.5f);
  ImGui::TextUnformatted(shown);
  ImGui::SameLine(0, 6);
  // SameLine would go on at the lowered height of the flag; going back to the row's top keeps the
  // next item where the caller placed it.
  ImGui::SetCursorPosY(top);
}

// The popup's id comes from a fixed string and the id stack, so a caller that draws several
// players must push an id for each, as draw_chat_panel does per line.
void np_player_menu(LauncherModel *m, const char *account, const char *name, const char *message_id) {
  if (!m || m->netplay_mode != 2) return;
  if (!ImGui::BeginPopupContextItem("##player_menu")) return;
  const LauncherTheme &th = g_th ? *g_th : launcher_theme_default();
  char shown[96];
  emoji_display(name && name[0] ? name : "Player", shown, sizeof shown);
  ui_text_coloured(th.text_muted, shown);
  ImGui::Separator();
  if (account && account[0]) {
    // Level 0 is neither, 1 ignored, 2 blocked. Blocking includes ignoring, so at 2 the ignore
    // item is ticked but disabled.
    const int level = recomp_moderation_level(account);
    const char *keep_name = name && name[0] ? name : nullptr;
    if (ImGui::MenuItem("Ignore Player", nullptr, level != 0, level != 2))
      recomp_moderation_set(account, keep_name, level == 0 ? 1 : 0);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", level == 2 ? "Already blocked, which includes this"
                                         : "Hide their chat. They can still be in your lobby.");
    // Blocking works from level 0 or 1, but unblocking goes straight to 0: an earlier ignore does
    // not come back.
    if (ImGui::MenuItem("Block Player", nullptr, level == 2)) recomp_moderation_set(account, keep_name, level == 2 ? 0 : 2);
    ImGui::SetItemTooltip("%s", "Hide their chat, hide them from the lists, and ask the matchmaker not to pair you.");
    const RecompLauncherCNetplayCallbacks *np = np_available(m) ? m->netplay : nullptr;
    if (message_id && message_id[0] && np && np->cb_chat_report) {
      ImGui::Separator();
      if (ImGui::MenuItem("Report Message...")) {
        // Nothing is sent here: the line's id and name are kept in the model for the report
        // dialog, and the note, status and reason of an earlier report are cleared.
        lm_copy(m->report_target, message_id);
        lm_copy(m->report_target_name, name && name[0] ? name : "Player");
        m->report_note[0] = 0;
        m->report_status[0] = 0;
        m->report_reason = 0;
        m->report_dialog_open = 1;
      }
      ImGui::SetItemTooltip("%s", "Send this line to the server's moderation queue. The server records what IT "
                                  "relayed, not text from here.");
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Moderation list...")) m->moderation_dialog_open = 1;
  } else {
    ui_text_coloured(th.text_muted, "Signed-out players cannot be ignored:");
    ui_text_coloured(th.text_muted, "there is no account to remember.");
  }
  ImGui::EndPopup();
}

bool np_chat_send_input(LauncherModel *m, const NpChatPanel &p) {
  const RecompLauncherCNetplayCallbacks *np = m->netplay;
  // Only the space counts as blank: leading ones are skipped, trailing ones cut in place.
  const char *text = p.input;
  while (*text == ' ') ++text;
  if (!*text || !p.send) return false;  // only spaces: nothing sent, the line unchanged
  // `text` points into p.input and holds at least one character that is not a space, so the
  // trimming stops there and cannot cut in front of it.
  size_t n = std::strlen(p.input);
  while (n > 0 && p.input[n - 1] == ' ') p.input[--n] = 0;
  char stored[1024];
  emoji_restore(text, stored, sizeof stored);
  // Any result but 0 is a failure: the player's line stays in the field and can be sent again.
  if (p.send(np ? np->user : nullptr, stored) != 0) {
    lm_copy(m->netplay_status, p.unavailable);
    return false;
  }
  p.input[0] = 0;
  return true;
}

void np_fit_name(char *name, size_t size, float max_w) {
  static constexpr char kEllipsis[] = "…";
  // The ellipsis is three bytes and a terminator, so a buffer under five bytes has no room for a
  // character beside it.
  if (!name || size < sizeof kEllipsis + 1 || ImGui::CalcTextSize(name).x <= max_w) return;
  // Starting no later than size - 4 keeps the ellipsis and its terminator inside the buffer.
  size_t n = std::min(std::strlen(name), size - sizeof kEllipsis);
  // Each round cuts one more character and measures again. "Zoé" is four bytes: "Zoé…" is tried
  // first, then byte 3 turns out to be the middle of "é", so the cut moves to 2 and gives "Zo…".
  for (;;) {
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;  // a character's first byte
    std::memcpy(name + n, kEllipsis, sizeof kEllipsis);
    // At n == 0 the bare ellipsis stays, even when it is wider than max_w.
    if (n == 0 || ImGui::CalcTextSize(name).x <= max_w) return;
    --n;
  }
}

void draw_chat_panel(LauncherModel *m, const LauncherTheme &th, const NpChatPanel &p) {
  const RecompLauncherCNetplayCallbacks *np = m->netplay;
  void *user = np ? np->user : nullptr;
  ImGui::PushID(p.id);
  ui_text_coloured(th.link, p.title);
  ImGui::Spacing();
  // The log takes what the input row leaves, but at least 80 pixels: with 300 left and a frame
  // height of 20 it gets 270.
  const float log_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10));
  if (ImGui::BeginChild("##chat_log", ImVec2(ImGui::GetContentRegionAvail().x, log_h), ImGuiChildFlags_Borders)) {
    ImGui::PushTextWrapPos(0);
    const int n = p.count ? p.count(user) : 0;
    int32_t newest = 0;
    if (n <= 0) ui_text_coloured(th.text_muted, p.note);
    for (int i = 0; i < n; ++i) {
      RecompLauncherCNetplayChatLine line;
      // The line is zeroed before the callback and its strings are terminated after it, so a field
      // filled to the brim still ends.
      std::memset(&line, 0, sizeof line);
      if (!p.get || !p.get(user, i, &line)) continue;
      // Taken before the ignore test, so a hidden player's line counts as new too.
      newest = line.seq;
      line.name[sizeof line.name - 1] = 0;
      line.text[sizeof line.text - 1] = 0;
      line.account[sizeof line.account - 1] = 0;
      char text[640];
      emoji_display(line.text, text, sizeof text);
      ImGui::PushID(i);
      if (line.system) {
        ui_text_wrapped_coloured(th.text_muted, text);
      } else if (line.mine || !line.account[0] || !recomp_moderation_is_ignored(line.account)) {
        char name[128];
        emoji_display(line.name[0] ? line.name : "?", name, sizeof name);
        // A long name keeps to a third of the log, so the message beside it
        // is not squeezed to a letter a line.
        np_fit_name(name, sizeof name, ImGui::GetContentRegionAvail().x / 3);
        ui_text_coloured(line.mine ? th.success : th.accent, name);
        // The menu attaches to the item drawn last, so this has to follow the name directly,
        // before the message is drawn.
        if (!line.mine) np_player_menu(m, line.account, line.name, nullptr);
        ImGui::SameLine(0, 6);
        ImGui::TextUnformatted(text);
      }
      ImGui::PopID();
    }
    // Tested for difference, not for greater, so a log whose numbering starts again also scrolls.
    // It must run inside the child, after the last line.
    if (p.seen && newest != *p.seen) {
      *p.seen = newest;
      ImGui::SetScrollHereY(1.0f);
    }
    ImGui::PopTextWrapPos();
  }
  ImGui::EndChild();
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 72 - 8);
  // Enter ends the editing of the field. The flag set below carries the focus over to the next
  // frame, where it must be asked for just before the field is drawn.
  if (p.refocus && *p.refocus) {
    ImGui::SetKeyboardFocusHere();
    *p.refocus = 0;
  }
  const bool enter = ImGui::InputTextWithHint("##chat_edit", p.hint, p.input, p.input_size,
                                              ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                              emoji_input_callback);
  if (enter && p.refocus) *p.refocus = 1;
  ImGui::SameLine(0, 8);
  const bool send = ImGui::Button(launcher_i18n_text("Send"), ImVec2(72, 0));
  if (enter || send) np_chat_send_input(m, p);
  ImGui::PopID();
}

void np_display_size_choice(LauncherModel *m) {
  if (!m->netplay_displays || m->netplay_display_count < 2) return;
  // A reference into the settings: both the fallback to 0 and a new choice are stored at once. The
  // range check has to come before the combo indexes the names.
  int32_t &cur = m->settings.netplay_display;
  if (cur < 0 || cur >= m->netplay_display_count) cur = 0;
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("Your display##netplay_view", m->netplay_displays[cur])) {
    for (int i = 0; i < m->netplay_display_count; ++i)
      if (ui_text_selectable("display_size", m->netplay_displays[i], i == cur)) cur = i;
    ImGui::EndCombo();
  }
  ImGui::SetItemTooltip("Only changes your view. Other players can use a different size.");
  ImGui::Spacing();
}
