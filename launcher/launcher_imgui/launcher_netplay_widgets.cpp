#include "launcher/launcher_imgui/launcher_netplay_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_imgui/launcher_netplay_actions.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_text.h"

bool np_mode_card(const char *key, const char *title, const char *text, float width, bool last, bool enabled,
                  const LauncherTheme &th) {
  (void)last;
  ImGui::PushID(key);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = 170;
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
  dl->AddText(nullptr, st.FontSizeBase, ImVec2(p.x + pad, p.y + pad + st.FontSizeBase * 1.3f + 12),
              ui_u32(th.text_muted, enabled ? 1 : 0.6f), text, nullptr, width - 2 * pad);
  ImGui::PopID();
  return clicked && enabled;
}

void np_draw_country_flag(const char *code, float row_h) {
  if (!code || !(code[0] >= 'A' && code[0] <= 'Z') || !(code[1] >= 'A' && code[1] <= 'Z') || code[2]) return;
  // Two regional indicator letters make the flag's emoji sequence.
  char seq[16], shown[32];
  const unsigned a = 0x1F1E6u + unsigned(code[0] - 'A'), b = 0x1F1E6u + unsigned(code[1] - 'A');
  std::snprintf(seq, sizeof seq, "%c%c%c%c%c%c%c%c", char(0xF0), char(0x9F), char(0x87), char(0x80 | (a & 0x3F)),
                char(0xF0), char(0x9F), char(0x87), char(0x80 | (b & 0x3F)));
  emoji_display(seq, shown, sizeof shown);
  const float top = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(top + (row_h - ImGui::GetTextLineHeight()) * 0.5f);
  ImGui::TextUnformatted(shown);
  ImGui::SameLine(0, 6);
  ImGui::SetCursorPosY(top);
}

void np_player_menu(LauncherModel *m, const char *account, const char *name) {
  if (!account || !account[0]) return;
  if (!ImGui::BeginPopupContextItem("##player_menu")) return;
  const int level = recomp_moderation_level(account);
  if (ImGui::MenuItem(level == 1 ? "Stop ignoring" : "Ignore")) recomp_moderation_set(account, name, level == 1 ? 0 : 1);
  if (ImGui::MenuItem(level == 2 ? "Unblock" : "Block")) recomp_moderation_set(account, name, level == 2 ? 0 : 2);
  ImGui::Separator();
  if (ImGui::MenuItem("Ignored & Blocked…")) m->moderation_dialog_open = 1;
  ImGui::EndPopup();
}

void draw_chat_panel(LauncherModel *m, const LauncherTheme &th, const NpChatPanel &p) {
  const RecompLauncherCNetplayCallbacks *np = m->netplay;
  ImGui::PushID(p.id);
  ui_text_coloured(th.link, p.title);
  ui_text_wrapped_coloured(th.text_muted, p.note);
  const float input_h = ImGui::GetFrameHeightWithSpacing();
  if (ImGui::BeginChild("##lines", ImVec2(0, std::max(40.0f, ImGui::GetContentRegionAvail().y - input_h)),
                        ImGuiChildFlags_Borders)) {
    const int n = p.count ? p.count(np->user) : 0;
    for (int i = 0; i < n; ++i) {
      RecompLauncherCNetplayChatLine line;
      std::memset(&line, 0, sizeof line);
      if (!p.get(np->user, i, &line)) continue;
      line.name[sizeof line.name - 1] = 0;
      line.text[sizeof line.text - 1] = 0;
      line.account[sizeof line.account - 1] = 0;
      if (line.account[0] && recomp_moderation_is_blocked(line.account)) continue;
      char name[96], text[384];
      emoji_display(line.name[0] ? line.name : "Player", name, sizeof name);
      emoji_display(line.text, text, sizeof text);
      ImGui::PushID(i);
      if (line.system) {
        ui_text_wrapped_coloured(th.warning, text);
      } else {
        ui_text_coloured(line.mine ? th.link : th.success, name);
        if (!line.mine) np_player_menu(m, line.account, line.name);
        ImGui::SameLine();
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(text);
        ImGui::PopTextWrapPos();
      }
      ImGui::PopID();
    }
    if (p.seen && n != *p.seen) {
      *p.seen = n;
      ImGui::SetScrollHereY(1.0f);
    }
  }
  ImGui::EndChild();
  if (!p.send) {
    ui_text_coloured(th.text_muted, p.unavailable);
    ImGui::PopID();
    return;
  }
  if (p.refocus && *p.refocus) {
    ImGui::SetKeyboardFocusHere();
    *p.refocus = 0;
  }
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 90);
  const bool enter = ImGui::InputTextWithHint("##chat_input", p.hint, p.input, p.input_size,
                                              ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                              emoji_input_callback);
  ImGui::SameLine();
  const bool send = ImGui::Button("Send", ImVec2(80, 0));
  if ((enter || send) && p.input[0]) {
    char stored[512];
    emoji_restore(p.input, stored, sizeof stored);
    if (p.send(np->user, stored) == 0) p.input[0] = 0;
    if (p.refocus) *p.refocus = 1;
  }
  ImGui::PopID();
}
