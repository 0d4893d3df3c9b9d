// The binding card under the "psx" profile: a gamepad table for a player on a
// pad with a known GUID, else a keyboard table with two slots per button whose
// keys bound more than once are drawn in the warning colour. Both tables show
// the 24 buttons in three columns of eight (d-pad and left stick; face buttons
// and right stick; shoulders, Start, Select and the stick clicks).
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_binds_consoles.h"
#include "launcher/launcher_imgui/launcher_binding_card.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/launcher_input.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_capture.h"
#include "launcher/launcher_theme.h"

namespace {

// The order runs column by column, so a cell's button is entry column * 8 + row: row 2 of column 1
// is entry 10, button 7. Each of the buttons 0 to 23 occurs once; a repeated one would give two
// cells the same ImGui ID.
constexpr int32_t kPsxGamepadBindOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4,
                                              20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};
// End times on the ImGui::GetTime clock for the "saved" message, one per table so that saving in
// one does not show the message under the other. 0 means no message.
double s_profile_saved_until = 0;
double s_kb_profile_saved_until = 0;

// Gives "?" for a missing profile or an index outside the table, so the status lines can pass
// capture_index without checking it first.
const char *psx_name(const LauncherModel *m, int32_t b) {
  if (!m->profile || !m->profile->buttons || b < 0 || b >= m->profile->button_count || b >= 24) return "?";
  return m->profile->buttons[b].name;
}

// The text "(unbound)" counts as no binding, just like null or empty. Without that, two unbound
// slots would look like one key bound twice.
bool bound(const char *text) { return text && text[0] && std::strcmp(text, "(unbound)") != 0; }

// Does no range checks: callers pass a player of 0..7 and a button of 0..23. A slot other than 0
// reads the alternate text.
const char *slot_text(const LauncherModel *m, int32_t player, int32_t b, int32_t slot) {
  return slot == 0 ? m->key_text[player][b] : m->key_text_alt[player][b];
}

// The pad must come to rest before a press counts when it is still held from the click.
void arm_wait_release(LauncherModel *m, int32_t player) {
  const uint32_t pad = m->player_pad_id[player];
  // The flag is only set while a capture is active, so callers must begin the capture before
  // calling this.
  if (m->capture_active && pad && !launcher_input_gamepad_at_rest(pad)) m->wait_release = 1;
}

// Draws a button of fixed width with optional colours. The armed look wins over text_colour, which
// is then ignored.
bool coloured_button(const LauncherTheme *th, const char *id, const char *text, float w, bool armed,
                     const LauncherColour *text_colour) {
  // Counts the colours pushed so that the pop below removes exactly those: 4, 1 or 0.
  int pushed = 0;
  if (armed) {
    ImGui::PushStyleColor(ImGuiCol_Button, ui_col(th->accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui_col(th->accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui_col(th->accent));
    ImGui::PushStyleColor(ImGuiCol_Text, ui_col(th->on_accent));
    pushed = 4;
  } else if (text_colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui_col(*text_colour));
    pushed = 1;
  }
  const bool clicked = ui_text_button(id, text, ImVec2(w, 0));
  ImGui::PopStyleColor(pushed);
  return clicked;
}

// The widest button name plus 20, but at least 90. All 24 names are measured each frame, so the
// three columns share one label width that follows the current font.
float label_width(const LauncherModel *m) {
  float h = 90;
  for (int32_t b = 0; b < 24; ++b) h = std::max(h, ImGui::CalcTextSize(psx_name(m, b)).x + 20);
  return h;
}

void cell_name(const LauncherModel *m, const LauncherTheme *th, int32_t b, float h) {
  const char *name = psx_name(m, b);
  ImGui::AlignTextToFramePadding();
  ui_text_coloured(th->text_muted, name);
  // The gap takes up what the name leaves of h, so the binding buttons line up: with h at 110 a
  // name 60 wide is followed by 50. It is at least 6.
  ImGui::SameLine(0, std::max(6.0f, h - ImGui::CalcTextSize(name).x));
}

// Calls the given save function and shows the message for 2.5 seconds. `until` is one of the two
// end times above.
void save_button(double *until, void (*save)(LauncherModel *, int32_t), LauncherModel *m, int32_t player) {
  // Right-aligns the 120 wide button. In a very narrow window the offset becomes 0, which ImGui
  // takes as "directly after the previous item".
  ImGui::SameLine(std::max(0.0f, ImGui::GetWindowContentRegionMax().x - 120));
  if (ImGui::Button("Save Profile", ImVec2(120, 0))) {
    save(m, player + 1);
    *until = ImGui::GetTime() + 2.5;
  }
}

void saved_line(const LauncherTheme *th, double until) {
  if (ImGui::GetTime() < until) ui_text_coloured(th->link, "Input Profile Saved!");
}

void draw_pad_table(LauncherModel *m, const LauncherTheme *th, int32_t player, float h) {
  char title[64];
  std::snprintf(title, sizeof title, "GAMEPAD BINDINGS - PLAYER %d", int(player + 1));
  ui_text_coloured(th->link, title);
  if (ImGui::BeginTable("psx_pad_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    // Label, 140 wide button and 16 of space between columns.
    for (int c = 0; c < 3; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, h + 140 + 16);
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 3; ++c) {
        // ImGui fills the table row by row while the order array is stored by column, hence the
        // index c * 8 + r.
        const int32_t b = kPsxGamepadBindOrder[c * 8 + r];
        ImGui::TableNextColumn();
        // Every cell's button uses the ID "pad"; the pushed button number keeps them apart.
        ImGui::PushID(b);
        cell_name(m, th, b, h);
        // Assist captures use the same capture fields, so they are ruled out here. Otherwise an
        // assist row's index would light up an unrelated cell.
        const bool armed = m->capture_active && m->capture_pad && !m->assist_capture && m->capture_index == b;
        const char *text = m->pad_text[player][b][0] ? m->pad_text[player][b] : "(unbound)";
        if (armed) text = m->wait_release ? "[ release button... ]" : "[ press a button... ]";
        if (coloured_button(th, "pad", text, 140, armed, nullptr)) {
          // A click on one cell ends a running Map All, so only this button gets captured. The old
          // wait flag is dropped first and set again after the capture has begun, if the pad is
          // still held.
          m->map_all = 0;
          m->wait_release = 0;
          launcher_model_begin_pad_capture(m, b);
          arm_wait_release(m, player);
        }
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  if (ImGui::Button("Map All Bindings")) {
    launcher_model_begin_map_all(m);
    arm_wait_release(m, player);
  }
  ImGui::SameLine();
  // The launcher_binds calls count players from 1, the model's arrays from 0.
  if (ImGui::Button("Reset to Defaults")) launcher_binds_reset_player(m, player + 1);
  save_button(&s_profile_saved_until, launcher_binds_save_psx_gamepad, m, player);
  if (m->capture_active && m->capture_pad && !m->assist_capture) {
    const char *tail = m->map_all ? " \xE2\x80\x94 Map All" : "";
    char line[160];
    if (m->wait_release)
      std::snprintf(line, sizeof line, "Release Button (Esc cancels, Backspace unbinds)%s", tail);
    else
      std::snprintf(line, sizeof line, "Map an input to %s (Esc cancels, Backspace unbinds)%s",
                    psx_name(m, m->capture_index), tail);
    ui_text_coloured(th->warning, line);
  }
  saved_line(th, s_profile_saved_until);
}

void draw_key_table(LauncherModel *m, const LauncherTheme *th, int32_t player, float h) {
  char title[64];
  std::snprintf(title, sizeof title, "KEYBOARD BINDINGS - PLAYER %d", int(player + 1));
  ui_text_coloured(th->link, title);
  ImGui::SameLine(0, 0);
  ui_text_coloured(th->text_muted, "  (click to rebind, right-click to clear; yellow = bound more than once)");
  if (ImGui::BeginTable("psx_key_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    // Label, two slots of 112, the gap of 6 between them and 16 of space between columns.
    for (int c = 0; c < 3; ++c)
      ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, h + 224 + 6 + 16);
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 3; ++c) {
        const int32_t b = kPsxGamepadBindOrder[c * 8 + r];
        ImGui::TableNextColumn();
        ImGui::PushID(b);
        cell_name(m, th, b, h);
        for (int32_t s = 0; s < 2; ++s) {
          if (s) ImGui::SameLine(0, 6);
          ImGui::PushID(s);
          // The slot must match as well, or both slots of the button would show as armed.
          const bool armed = m->capture_active && !m->capture_pad && !m->assist_capture && m->capture_index == b &&
                             m->capture_slot == s;
          const char *text = slot_text(m, player, b, s);
          const bool is_bound = bound(text);
          // The count includes this slot itself, so 2 or more means that another slot holds the
          // same key.
          const bool dup = is_bound && binding_card_psx_times_bound(m, player, text) >= 2;
          // A duplicate is drawn in the warning colour, an empty alternate slot in the muted one,
          // and the rest keep the normal text colour.
          const LauncherColour *colour = dup ? &th->warning : (!is_bound && s == 1 ? &th->text_muted : nullptr);
          const char *shown = armed ? "[ press... ]" : (is_bound ? text : (s == 1 ? "-" : "(unbound)"));
          if (coloured_button(th, "slot", shown, 112, armed, colour)) {
            m->map_all = 0;
            launcher_model_begin_capture_slot(m, b, s);
          }
          // A right-click clears the slot by storing code 0. It does nothing on an empty slot or
          // while a capture is armed, so it cannot change bindings in the middle of one.
          if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right) && is_bound &&
              !m->capture_active)
            launcher_binds_set_button_slot(m, player + 1, b, s, 0);
          if (!armed && ImGui::IsItemHovered()) {
            char tip[320];
            binding_card_psx_tooltip(m, player, b, s, tip, sizeof tip);
            ImGui::SetTooltip("%s", tip);
          }
          ImGui::PopID();
        }
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  // No wait for release is needed here, because this table captures keys and not the pad.
  if (ImGui::Button("Map All Bindings")) launcher_model_begin_map_all(m);
  ImGui::SameLine();
  if (ImGui::Button("Reset to Defaults")) launcher_binds_reset_player(m, player + 1);
  save_button(&s_kb_profile_saved_until, launcher_binds_save_psx_keyboard, m, player);
  if (m->capture_active && !m->capture_pad && !m->assist_capture) {
    char line[192];
    std::snprintf(line, sizeof line, "Map %s to %s (Esc cancels, Backspace unbinds)%s",
                  m->capture_slot == 1 ? "an alternate key / mouse button" : "a key", psx_name(m, m->capture_index),
                  m->map_all ? " \xE2\x80\x94 Map All" : "");
    ui_text_coloured(th->warning, line);
  }
  saved_line(th, s_kb_profile_saved_until);
}

}  // namespace

// Maps a table position to its button: row 0 of column 1 is entry 8, button 6.
int32_t binding_card_psx_button(int32_t row, int32_t column) {
  if (row < 0 || row > 7 || column < 0 || column > 2) return -1;
  return kPsxGamepadBindOrder[column * 8 + row];
}

// Compares the displayed texts, not key codes. The same key in both slots of one button also
// counts as 2. The player is clamped to 0..7.
int32_t binding_card_psx_times_bound(const LauncherModel *m, int32_t player, const char *text) {
  if (!m || !bound(text)) return 0;
  player = std::clamp(player, 0, 7);
  int32_t n = 0;
  for (int32_t b = 0; b < 24; ++b)
    for (int32_t s = 0; s < 2; ++s) n += std::strcmp(slot_text(m, player, b, s), text) == 0;
  return n;
}

void binding_card_psx_tooltip(const LauncherModel *m, int32_t player, int32_t button, int32_t slot, char *out,
                              int32_t size) {
  if (!out || size <= 0) return;
  // Emptied before the index checks, so a bad button or slot leaves an empty string and not old
  // content.
  out[0] = 0;
  if (!m || button < 0 || button >= 24 || slot < 0 || slot > 1) return;
  player = std::clamp(player, 0, 7);
  const char *text = slot_text(m, player, button, slot);
  const char *kind = slot == 0 ? "Primary" : "Alternate";
  const char *shown = bound(text) ? text : "(unbound)";
  // Covers an unbound slot too, since its count is 0.
  if (binding_card_psx_times_bound(m, player, text) < 2) {
    std::snprintf(out, size_t(size), "%s bind: %s\nClick to rebind (key or mouse button), right-click to clear", kind,
                  shown);
    return;
  }
  // Every button holding the same text in a slot other than this one, once each, in button order.
  char others[160] = "";
  size_t used = 0;
  for (int32_t b = 0; b < 24; ++b) {
    bool holds = false;
    // Only the hovered slot is skipped, not the whole button. If the button's other slot holds the
    // same key, the button is listed as sharing with itself.
    for (int32_t s = 0; s < 2; ++s)
      holds |= !(b == button && s == slot) && std::strcmp(slot_text(m, player, b, s), text) == 0;
    if (!holds) continue;
    const int w = std::snprintf(others + used, sizeof others - used, "%s%s", used ? ", " : "", psx_name(m, b));
    // snprintf returns the length it wanted to write. With 10 bytes left and 12 characters to add,
    // 9 are kept with the terminator, and the loop stops so nothing is written past the end.
    if (w < 0 || size_t(w) >= sizeof others - used) {
      used = sizeof others - 1;  // cut to fit
      break;
    }
    used += size_t(w);
  }
  std::snprintf(out, size_t(size),
                "%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to clear", kind,
                shown, others);
}

void binding_card_psx_reset(void) { s_profile_saved_until = s_kb_profile_saved_until = 0; }

void draw_binding_card_psx(LauncherModel *m, const LauncherTheme *th) {
  if (!m || !th) return;
  const int32_t player = std::clamp(m->config_player, 0, 7);
  // Runs before either table reads the binding texts from the model.
  launcher_binds_refresh(m);
  const float h = label_width(m);
  // Source 2 is a gamepad. Without a GUID the player gets the keyboard table, even with that
  // source.
  const bool pad_mode = launcher_model_player_source(m, player) == 2 && launcher_model_player_guid(m, player)[0];
  if (pad_mode)
    draw_pad_table(m, th, player, h);
  else
    draw_key_table(m, th, player, h);
}
