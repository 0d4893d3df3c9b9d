/*
 * Draws one player's table of bindings and starts the captures that change them; the psx profile
 * goes to its own drawing function instead. Each frame refreshes the binding texts, maps table
 * cells to buttons and asks the model for a capture when a cell is clicked. Auto-map is a run over
 * the same cells, kept in two file-level variables: a frame that finds no capture active starts
 * the next one, so the run moves at most one cell per frame and only while its player's card is
 * drawn.
 */
#include "launcher/launcher_imgui/launcher_binding_card.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_imgui/launcher_controller_config.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/launcher_input.h"
#include "launcher/binds/launcher_keybinds.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_capture.h"
#include "launcher/launcher_theme.h"

namespace {

// -1 when idle, otherwise the next cell to capture, which is one past the cell being captured now.
int32_t s_automap_i = -1;
// Ties the run to one player: on another player's card it does not advance and the button offers a
// new run.
int32_t s_automap_player = -1;

const char *button_name(const LauncherModel *m, int32_t b) {
  if (!m->profile || b < 0 || b >= m->profile->button_count || !m->profile->buttons) return "?";
  return m->profile->buttons[b].name;
}

// The grid is used only when it covers the buttons exactly: 3 columns by 4 rows fits 12 buttons,
// but with 10 the card falls back to plain order.
bool grid_fits(const LauncherModel *m, int32_t count) {
  const LauncherSystemProfile *p = m->profile;
  return p && p->bind_order && p->bind_grid_columns >= 1 && p->bind_grid_rows >= 1 &&
         p->bind_grid_columns * p->bind_grid_rows == count;
}

bool accent_button(const LauncherTheme *th, const char *id, const char *text, float w, bool armed) {
  if (armed) {
    // The armed cell stays accent-coloured under the pointer that just clicked it.
    ImGui::PushStyleColor(ImGuiCol_Button, ui_col(th->accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui_col(th->accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui_col(th->accent));
    ImGui::PushStyleColor(ImGuiCol_Text, ui_col(th->on_accent));
  }
  const bool clicked = ui_text_button(id, text, ImVec2(w, 0));
  // Must match the four pushes above, or ImGui's colour stack goes out of balance.
  if (armed) ImGui::PopStyleColor(4);
  return clicked;
}

const char *settings_key_name(int32_t code) {
  const char *n = code > 0 ? recompui_keybinds_scancode_name(code) : nullptr;
  return (n && *n) ? n : "(unbound)";
}

// Ends the run only; a capture already active in the model is not touched.
void stop_automap() {
  s_automap_i = -1;
  s_automap_player = -1;
}

}  // namespace

int32_t binding_card_automap_step(void) { return s_automap_i; }
int32_t binding_card_automap_player(void) { return s_automap_player; }
void binding_card_reset(void) {
  stop_automap();
  binding_card_psx_reset();
}
void binding_card_start_automap(int32_t player) {
  s_automap_i = 0;
  s_automap_player = player;
}

// The table fills row by row while bind_order is stored column by column. With 3 columns and 4
// rows, cell 5 is row 1, column 2, and reads entry 1 + 2 * 4 = 9. The cell must be below count,
// since the index is not checked.
int32_t binding_card_cell_button(const LauncherModel *m, int32_t cell, int32_t count) {
  if (!grid_fits(m, count)) return cell;
  const int32_t c = m->profile->bind_grid_columns, r = m->profile->bind_grid_rows;
  return m->profile->bind_order[cell / c + (cell % c) * r];
}

void binding_card_pad_label(const LauncherModel *m, int32_t player, int32_t button, char *out, int32_t size) {
  if (!out || size <= 0) return;
  out[0] = 0;
  if (!m) return;
  // An invalid player is pulled into 0..7 here, whereas binding_card_cell_text leaves the text
  // empty for one.
  player = std::clamp(player, 0, 7);
  const bool in_range = button >= 0 && button < kLauncherBindButtons;
  if (m->assist_offered) {
    // Binds kept in the settings are codes: name them, never show the number.
    settings_pad_label(in_range ? m->settings.pad_binds[player][button] : 0, out, size_t(size));
  } else {
    std::snprintf(out, size_t(size), "%s",
                  (in_range && m->pad_text[player][button][0]) ? m->pad_text[player][button] : "(unbound)");
  }
}

// Picks the text by source: the controller label when the player's source is 2 and pad bindings
// exist, then the key code kept in the settings, then the key texts in the model. A null model, or
// a player outside 0..7, gives an empty string.
void binding_card_cell_text(const LauncherModel *m, int32_t player, int32_t button, char *out, int32_t size) {
  if (!out || size <= 0) return;
  out[0] = 0;
  if (!m || player < 0 || player > 7) return;
  const bool settings_binds = m->assist_offered != 0;
  const bool has_pad = (m->profile && m->profile->pad_bindings) || settings_binds;
  if (has_pad && launcher_model_player_source(m, player) == 2) return binding_card_pad_label(m, player, button, out, size);
  const bool in_range = button >= 0 && button < kLauncherBindButtons;
  if (settings_binds) {
    std::snprintf(out, size_t(size), "%s", settings_key_name(in_range ? m->settings.key_binds[player][button] : 0));
    return;
  }
  if (!in_range) return;
  const bool two = m->profile && m->profile->bind_slots >= 2;
  const char *alt = m->key_text_alt[player][button];
  // The second key is added only when it is bound, so a cell reads "Z / X" or just "Z".
  if (two && alt[0] && std::strcmp(alt, "(unbound)") != 0)
    std::snprintf(out, size_t(size), "%s / %s", m->key_text[player][button], alt);
  else
    std::snprintf(out, size_t(size), "%s", m->key_text[player][button]);
}

void draw_binding_card(LauncherModel *m, const LauncherTheme *th) {
  if (!m || !th) return;
  if (m->profile && m->profile->key && std::strcmp(m->profile->key, "psx") == 0) {
    draw_binding_card_psx(m, th);
    return;
  }
  const int32_t player = m->config_player < 0 ? 0 : (m->config_player > 7 ? 7 : m->config_player);
  const bool settings_binds = m->assist_offered != 0;
  const int32_t cols = m->profile ? m->profile->bind_slots : 1;
  // Bindings kept in the settings have a single key per button, so a second slot in the profile is
  // ignored for them.
  const int32_t slots = settings_binds ? 1 : (cols >= 2 ? cols : 1);
  // Has to come before the cells, which read the key and pad texts from the model.
  launcher_binds_refresh(m);
  const bool has_pad = (m->profile && m->profile->pad_bindings) || settings_binds;
  const bool pad_mode = has_pad && launcher_model_player_source(m, player) == 2;
  char title[64];
  std::snprintf(title, sizeof title, "%s BINDINGS - PLAYER %d", has_pad ? "INPUT" : "KEYBOARD", int(player + 1));
  ui_text_coloured(th->link, title);

  const int32_t count = launcher_model_active_button_count(m, player);
  float h = 70;
  // h becomes the width of the name part: the widest name plus 20, but at least 70. All cells
  // share it, so their buttons line up.
  for (int32_t b = 0; b < count; ++b) h = std::max(h, ImGui::CalcTextSize(button_name(m, b)).x + 20);
  const float slot_w = slots >= 2 ? 118.0f : 160.0f;
  const float col_w = slots >= 2 ? h + 118 + 6 + 118 + 16 : h + 160 + 16;
  int32_t columns;
  if (grid_fits(m, count)) {
    columns = m->profile->bind_grid_columns;
  } else {
    columns = int32_t(ImGui::GetContentRegionAvail().x / col_w);
    // With one slot and h at 70, a column is 246 wide, so 800 units hold 3. The clamp keeps one
    // column in a very narrow window and stops at four in a wide one.
    columns = std::clamp(columns, 1, 4);
  }
  if (count > 0 && ImGui::BeginTable("binds", columns, ImGuiTableFlags_SizingFixedFit)) {
    for (int32_t c = 0; c < columns; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, col_w);
    for (int32_t cell = 0; cell < count; ++cell) {
      const int32_t b = binding_card_cell_button(m, cell, count);
      ImGui::TableNextColumn();
      ImGui::PushID(b);
      const char *name = button_name(m, b);
      ImGui::AlignTextToFramePadding();
      ui_text_coloured(th->text_muted, name);
      ImGui::SameLine(0, std::max(6.0f, h - ImGui::CalcTextSize(name).x));
      // Assist captures use the same capture_index, so without the assist_capture test, capturing
      // assist row 2 would also light up button 2 here.
      const bool armed_here = m->capture_active && !m->assist_capture && m->capture_index == b;
      const bool in_range = b >= 0 && b < kLauncherBindButtons;
      if (slots >= 2) {
        for (int32_t s = 0; s < slots; ++s) {
          if (s) ImGui::SameLine(0, 6);
          ImGui::PushID(s);
          const bool armed = armed_here && !m->capture_pad && m->capture_slot == s;
          const char *text = !in_range ? "" : (s == 0 ? m->key_text[player][b] : m->key_text_alt[player][b]);
          if (accent_button(th, "slot", armed ? "[ press a key... ]" : text, slot_w, armed))
            launcher_model_begin_capture_slot(m, b, s);
          ImGui::PopID();
        }
      } else if (pad_mode) {
        const bool armed = armed_here && m->capture_pad;
        char label[96];
        binding_card_cell_text(m, player, b, label, sizeof label);
        if (accent_button(th, "pad", armed ? "[ press a button... ]" : label, 160, armed))
          launcher_model_begin_pad_capture(m, b);
      } else {
        const bool armed = armed_here && !m->capture_pad;
        char text[96];
        binding_card_cell_text(m, player, b, text, sizeof text);
        if (accent_button(th, "key", armed ? "[ press a key... ]" : text, 160, armed))
          launcher_model_begin_capture(m, b);
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }

  // Auto Map All: one capture at a time; in pad mode the pad must be at rest first.
  const uint32_t pad = m->player_pad_id[player];
  const bool running = s_automap_i >= 0 && s_automap_player == player;
  bool waiting_release = false;
  if (running) {
    // Tested before capture_active, so Escape ends the whole run even while a cell is still
    // listening.
    if (ImGui::IsKeyPressed(ImGuiKey_Escape, true)) {
      stop_automap();
    } else if (!m->capture_active) {
      // A button still held from the previous cell would otherwise be taken as the answer for the
      // next one.
      if (pad_mode && pad && !launcher_input_gamepad_at_rest(pad)) {
        waiting_release = true;
      } else if (s_automap_i >= count) {
        stop_automap();
      } else {
        const int32_t b = binding_card_cell_button(m, s_automap_i, count);
        ++s_automap_i;
        if (pad_mode)
          launcher_model_begin_pad_capture(m, b);
        else
          launcher_model_begin_capture(m, b);
      }
    }
  }
  // Worked out again because the block above may just have ended the run.
  const bool still = s_automap_i >= 0 && s_automap_player == player;
  if (still) {
    if (ImGui::Button("Cancel Auto Map")) stop_automap();
  } else if (ImGui::Button("Auto Map All")) {
    binding_card_start_automap(player);
  }
  ImGui::SameLine();
  if (ImGui::Button("Reset to Defaults")) {
    if (settings_binds)
      launcher_model_reset_player_bindings(m, player);
    else
      launcher_binds_reset_player(m, player + 1);
    m->bind_note[0] = 0;
  }
  if (m->bind_note[0] && !settings_binds) ui_text_coloured(th->warning, m->bind_note);
  // Read afresh, since the buttons above may have started or cancelled a run in this same frame.
  if (s_automap_i >= 0 && s_automap_player == player) {
    if (waiting_release) {
      ui_text_coloured(th->warning, "Auto Map - release the controller to continue");
    } else {
      // The step is one past the listening cell, so step 3 names cell 2. Step 0, right after the
      // start, names cell 0.
      const int32_t shown = (s_automap_i <= 0 || s_automap_i > count) ? 0 : s_automap_i - 1;
      char line[128];
      std::snprintf(line, sizeof line, "Auto Map %d/%d - press %s%s", int(s_automap_i), int(count),
                    button_name(m, binding_card_cell_button(m, shown, count)), pad_mode ? " on the controller" : "");
      ui_text_coloured(th->accent, line);
    }
  } else if (m->capture_active) {
    ui_text_coloured(th->warning, "Listening... (Esc cancels, Backspace unbinds)");
  }
}
