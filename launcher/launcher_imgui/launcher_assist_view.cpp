// The Assist Tools page (the switch, its note, the fast-forward speed and the
// table of assist bindings with their key and controller captures) and the
// Credits page.
#include <SDL3/SDL.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_imgui/launcher_controller_config.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/launcher_imgui/launcher_views.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_capture.h"
#include "launcher/model/launcher_model_dialogs.h"

namespace {

bool psx_profile(const LauncherModel *m) { return m->profile && m->profile->key && std::strcmp(m->profile->key, "psx") == 0; }

// The model has one capture state for all pages. assist_capture tells these rows from the binding
// card's buttons, and capture_pad picks the column, so only the clicked cell shows the prompt.
bool capturing(const LauncherModel *m, int row, bool pad) {
  return m->capture_active && m->assist_capture && (m->capture_pad != 0) == pad && m->capture_index == row;
}

}  // namespace

// Profiles other than psx always get the controller column. For psx, player 1's source must be 2
// and one of the listed pads must match by id or by GUID; a null list or a count of 0 gives false.
bool launcher_assist_pad_column(const LauncherModel *m, const LauncherPadInfo *pads, int count) {
  if (!m) return false;
  if (!psx_profile(m)) return true;
  if (m->settings.SourceP1 != 2) return false;
  for (int i = 0; pads && i < count; ++i) {
    // An id of 0 never matches, otherwise a player without a pad would pair with an entry that has
    // none. The test for an empty GUID below does the same for GUIDs.
    if (pads[i].id != 0 && pads[i].id == m->player_pad_id[0]) return true;
    if (m->settings.GuidP1[0] && std::strcmp(m->settings.GuidP1, pads[i].guid) == 0) return true;
  }
  return false;
}

// Runs every frame: widgets show the model's values and write changes straight back to it. Key and
// controller buttons only start a capture; the new binding shows up in a later frame.
void draw_assist_view(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || !theme) return;
  const LauncherTheme &th = *theme;
  if (ImGui::BeginChild("assist_tools_page", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow_tracked("ASSIST TOOLS / CHEATS");
    bool on = m->settings.assist_tools_enabled != 0;
    if (ImGui::Checkbox("Enable Assist Tools / Cheats", &on)) m->settings.assist_tools_enabled = on ? 1 : 0;
    ImGui::Dummy(ImVec2(0, 6));
    ui_text_wrapped_coloured(th.text_muted,
                             (m->assist_note && m->assist_note[0])
                                 ? m->assist_note
                                 : "This optional host mode enables game-specific convenience features. The game "
                                   "window should disclose when it is active.");
    // An empty range, such as both limits 0, hides the whole speed section.
    if (m->fast_forward_min < m->fast_forward_max) {
      ImGui::Dummy(ImVec2(0, 8));
      ui_text_coloured(th.link, "FAST-FORWARD SPEED");
      ui_text_coloured(th.text_muted, "Target emulation speed while Fast-forward is held or latched.");
      ImGui::SetNextItemWidth(360);
      ImGui::SliderInt("##assist_fast_forward_speed", &m->settings.fast_forward_speed, m->fast_forward_min,
                       m->fast_forward_max, "%dx");
    }
    // Bounds every index r used below to 0..7: a count of -1 draws no table and 12 draws eight
    // rows.
    const int rows = m->assist_count < 0 ? 0 : (m->assist_count > 8 ? 8 : m->assist_count);
    if (rows > 0 && m->assist_labels) {
      const bool assist = m->assist_offered != 0;
      const bool psx = psx_profile(m);
      ImGui::Dummy(ImVec2(0, 8));
      ui_text_coloured(th.link, assist ? "ASSIST CONTROLS" : "HOST SHORTCUTS");
      ui_text_coloured(th.text_muted, assist ? "Global controls; they only operate while Assist Tools is enabled."
                                             : "Press a controller button or chord.");
      // Evaluated once before the table, so the column count, the setup calls and the cells of
      // each row agree within the frame.
      const bool pad_column = launcher_assist_pad_column(m, g_pads, g_pad_count);
      // Gathered over all rows, since the note about Select is drawn only after the table.
      bool single_button = false;
      if (ImGui::BeginTable("assist_binds", pad_column ? 3 : 2,
                            ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 150);
        ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthFixed, 180);
        if (pad_column) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthFixed, 180);
        ImGui::TableHeadersRow();
        for (int r = 0; r < rows; ++r) {
          ImGui::TableNextRow();
          // Gives each row its own ID scope; the labels "##k" and "##p" repeat in every row and
          // would collide without it.
          ImGui::PushID(r);
          ImGui::TableNextColumn();
          ImGui::AlignTextToFramePadding();
          ImGui::TextUnformatted(m->assist_labels[r] ? m->assist_labels[r] : "");
          ImGui::TableNextColumn();
          const int32_t key = m->settings.assist_key_binds[r];
          // An active capture hides the current binding. Codes below 1 mean unbound, and SDL
          // returns an empty name for a scancode it cannot name, which the button call also shows
          // as unbound.
          const char *key_label = capturing(m, r, false) ? "[ press a key... ]"
                                  : key >= 1 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(key))
                                             : "(unbound)";
          ImGui::PushID("key");
          if (ui_text_button("##k", key_label && key_label[0] ? key_label : "(unbound)", ImVec2(170, 0)))
            launcher_model_begin_assist_capture(m, r, 0);
          ImGui::PopID();
          if (pad_column) {
            ImGui::TableNextColumn();
            const int32_t pad = m->settings.assist_pad_binds[r];
            char name[96], label[112];
            settings_pad_label(pad, name, sizeof name);
            // Codes 1 to 999 count as one button. With the psx profile a button named "R1" then
            // reads "select + R1", while 0 or a code from 1000 up shows its name alone. The
            // longest result, 9 + 95 characters and the terminator, fits in label.
            const bool single = pad >= 1 && pad <= 999;
            single_button = single_button || single;
            if (capturing(m, r, true))
              std::snprintf(label, sizeof label, "%s", "[ press a button... ]");
            else if (psx && single)
              std::snprintf(label, sizeof label, "select + %s", name);
            else
              std::snprintf(label, sizeof label, "%s", name);
            ImGui::PushID("pad");
            if (ui_text_button("##p", label, ImVec2(170, 0))) launcher_model_begin_assist_capture(m, r, 1);
            ImGui::PopID();
          }
          ImGui::PopID();
        }
        // Belongs inside the if, because ImGui allows EndTable only after BeginTable returned
        // true.
        ImGui::EndTable();
      }
      if (pad_column && psx && single_button)
        ui_text_coloured(th.text_muted, "Single-button shortcuts fire with Select held; capture two buttons together "
                                        "for a chord without Select.");
      // With source 2 the column can be missing only because no listed pad matched, so the text
      // speaks of the connection; for any other source it points to the setting.
      if (!pad_column)
        ui_text_coloured(th.text_muted, m->settings.SourceP1 == 2
                                            ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                            : "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
      if (ImGui::Button(assist ? "Reset Assist Controls" : "Reset Host Shortcuts"))
        launcher_model_reset_assist_bindings(m);
      if (m->capture_active && m->assist_capture) {
        ImGui::SameLine();
        ui_text_coloured(th.warning, "Listening... (Esc cancels, Backspace unbinds)");
      }
    }
  }
  // Unlike EndTable, EndChild must be called even when BeginChild returned false.
  ImGui::EndChild();
}

void draw_credits_view(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || !theme) return;
  if (ImGui::BeginChild("credits_page", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow_tracked("CREDITS");
    // Names in the credits may hold emoji: shown in colour (the display form is never longer).
    const char *text = (m->credits_text && m->credits_text[0]) ? m->credits_text
                                                               : "Credits have not been supplied for this title.";
    // Sized on each frame for the whole text and its terminator, so long credits are not cut.
    std::vector<char> shown(std::strlen(text) + 1);
    emoji_display(text, shown.data(), shown.size());
    ui_text_wrapped_coloured(theme->text, shown.data());
  }
  ImGui::EndChild();
}
