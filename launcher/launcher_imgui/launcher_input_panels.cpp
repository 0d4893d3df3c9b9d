/*
 * Draws the controller, input and hotkey cards with Dear ImGui and works out their layout and
 * player state in plain functions that make no ImGui calls. The selected player tab is the one
 * value changed here that lasts between frames; the rest is read from the model or the theme on
 * each draw, and clicks go back through launcher_model calls. panel_controller_draw clamps the tab
 * to the visible player count, lets the tab row change it, and then uses it as the player index
 * for the picture, pad modes, source, Configure button and status.
 */
#include "launcher/launcher_imgui/launcher_input_panels.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_window_loop.h"
#include "launcher/launcher_imgui/launcher_binding_card.h"
#include "launcher/launcher_imgui/launcher_controller_config.h"
#include "launcher/launcher_imgui/launcher_panels.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_capture.h"
#include "launcher/model/launcher_model_input.h"

// Zero-based player index. A value set from outside may be out of range until
// panel_controller_draw clamps it.
int32_t s_player_tab = 0;

namespace {

const char *T(const char *text) { return launcher_i18n_text(text); }

// A null theme falls back to the default, so the panels can be drawn without one.
LauncherTheme Theme(const LauncherTheme *th) { return th ? *th : launcher_theme_default(); }

// Pushes four style colours; the caller must pop exactly four after its button, or the colours
// leak into later widgets.
void PushButtonColours(const LauncherColour &bg, const LauncherColour &hover, const LauncherColour &active,
                       const LauncherColour &text) {
  ImGui::PushStyleColor(ImGuiCol_Button, ui_col(bg));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui_col(hover));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui_col(active));
  ImGui::PushStyleColor(ImGuiCol_Text, ui_col(text));
}

// Colours are chosen before the button is drawn, so a click changes the card below in the same
// frame but the tab highlight of earlier tabs only in the next.
void PlayerTabs(LauncherModel *m, const LauncherTheme &th, int n) {
  const float w = controller_tab_width(ImGui::GetContentRegionAvail().x, n);
  for (int i = 0; i < n; ++i) {
    if (i) ImGui::SameLine(0, 4);
    char label[48];
    // ImGui takes the ID from the part starting at ###, so a tab stays the same widget when the
    // translated word changes.
    std::snprintf(label, sizeof label, "%s %d###ptab%d", T("PLAYER"), i + 1, i);
    if (i == s_player_tab)
      PushButtonColours(th.accent, th.accent, th.accent, th.on_accent);
    else
      PushButtonColours(th.control, th.control_hover, th.accent,
                        launcher_model_player_source(m, i) != 0 ? th.text : th.text_muted);
    if (ImGui::Button(label, ImVec2(w, 30))) s_player_tab = i;
    ImGui::PopStyleColor(4);
  }
  ImGui::Dummy(ImVec2(0, th.space_s));
}

// The pad picture: analog or digital where the profile has both, fitted into 120 by 78.
void PadPicture(const LauncherModel *m, int32_t p) {
  const LauncherSystemProfile *pr = m->profile;
  const LauncherTexture *img = &g_pad;
  // Without an analog picture in the profile the general pad picture stands, whatever the mode or
  // source.
  if (pr && pr->pad_analog_image && pr->pad_analog_image[0]) {
    // A keyboard player (source 1) gets the digital picture unless the profile brings its own mode
    // list; then the stored mode decides, as it does for the others.
    const bool list = pr->pad_modes && pr->pad_mode_count > 0;
    if (launcher_model_player_source(m, p) == 1 && !list)
      img = &g_pad_digital;
    else
      img = m->settings.pad_mode[p] == 2 ? &g_pad_digital : &g_pad_analog;
  }
  if (img->id && img->w > 0 && img->h > 0) {
    // The smaller ratio keeps the proportions and may enlarge. A 480 by 240 picture gives
    // min(0.25, 0.325) = 0.25, so it is drawn 120 by 60 and starts 9 pixels down.
    const float s = std::min(120.0f / float(img->w), 78.0f / float(img->h));
    const float w = float(img->w) * s, h = float(img->h) * s;
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(at.x + (120 - w) / 2, at.y + (78 - h) / 2));
    ImGui::Image(ImTextureRef(reinterpret_cast<ImTextureID>(img->texture)), ImVec2(w, h));
    // Puts the cursor where a full 78-pixel item would leave it, so the rows below do not move
    // with the picture's shape. The branch without a picture reserves the same height.
    ImGui::SetCursorPos(ImVec2(at.x, at.y + 78 + ImGui::GetStyle().ItemSpacing.y));
  } else {
    ImGui::Dummy(ImVec2(120, 78));
  }
  ImGui::Dummy(ImVec2(0, 6));
}

// Offers the profile's modes, or Analog and D-Pad when it lists none, and marks the one stored for
// this player. Nothing is drawn unless modes are both offered and kept per player.
void PadModeRow(LauncherModel *m, const LauncherTheme &th, int32_t p) {
  if (!m->pad_modes_offered || !m->per_player_pad_modes) return;
  static const LauncherPadMode kDefault[2] = {{1, "Analog", 0}, {2, "D-Pad", 0}};
  const LauncherSystemProfile *pr = m->profile;
  const bool list = pr && pr->pad_modes && pr->pad_mode_count > 0;
  const LauncherPadMode *modes = list ? pr->pad_modes : kDefault;
  // At most eight modes of a profile's list get a button.
  const int count = list ? std::min(pr->pad_mode_count, 8) : 2;
  // The 4-pixel gaps come off before dividing: two modes in 300 pixels get 148 each.
  const float w = (ImGui::GetContentRegionAvail().x - 4.0f * float(count - 1)) / float(count);
  // The player's own pad mode, the entry the setter writes.
  const int32_t current = m->settings.pad_mode[p];
  for (int i = 0; i < count; ++i) {
    if (i) ImGui::SameLine(0, 4);
    ImGui::PushID(i);
    // With the built-in pair a keyboard player cannot pick Analog (id 1). A profile's own list is
    // not restricted, because there id 1 need not mean the same thing.
    const bool refused = modes[i].id == 1 && launcher_model_player_source(m, p) == 1 && !list;
    if (refused)
      PushButtonColours(th.control, th.control, th.control, th.text_muted);
    else if (modes[i].id == current)
      PushButtonColours(th.accent, th.accent, th.accent, th.on_accent);
    else
      PushButtonColours(th.control, th.control_hover, th.accent, th.text);
    ImGui::BeginDisabled(refused);
    if (ui_text_button("##mode", T(modes[i].label), ImVec2(std::max(1.0f, w), 28)))
      launcher_model_set_pad_mode(m, p, modes[i].id);
    ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    ImGui::PopID();
  }
  ImGui::Dummy(ImVec2(0, 6));
}

// Filled means connected; the waiting and unassigned states share the hollow muted dot and differ
// only in the word.
void StatusDot(const LauncherTheme &th, PlayerInputState state) {
  const bool assigned = state == kPlayerInputConnected;
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 c(at.x + 5, at.y + 16);  // centred on the 32-pixel button beside it
  ImDrawList *dl = ImGui::GetWindowDrawList();
  if (assigned)
    dl->AddCircleFilled(c, 5, ui_u32(th.success));
  else
    dl->AddCircle(c, 5, ui_u32(th.text_muted), 0, 1.5f);
  // Centres the word on the same height as the dot. The 10 pixels reserved for the dot and the gap
  // of 8 are the 18 that panel_controller_draw adds when it centres this pair.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 16 - line / 2));
  ImGui::Dummy(ImVec2(10, line));
  ImGui::SameLine(0, 8);
  // The state is the array index, so the words must stay in the order of the enum values.
  ui_text_coloured(assigned ? th.success : th.text_muted, T(kPlayerInputWords[state]));
}

// The player's buttons and what each is on, in the profile's grid (three
// columns of four for the game), under a heading; drawn only where the card
// has the room for all of it, read-only (Configure changes them).
void PlayerKeys(LauncherModel *m, const LauncherTheme &th, int32_t p) {
  const int32_t count = launcher_model_active_button_count(m, p);
  if (count <= 0 || launcher_model_player_source(m, p) == 0) return;
  const LauncherSystemProfile *pr = m->profile;
  // The profile's grid counts only if it holds exactly the active buttons; any other number falls
  // back to three columns.
  const bool grid = pr && pr->bind_order && pr->bind_grid_columns >= 1 &&
                    pr->bind_grid_columns * pr->bind_grid_rows == count;
  const int32_t columns = grid ? pr->bind_grid_columns : 3;
  // Rounds up, so ten buttons in three columns take (10 + 2) / 3 = 4 rows.
  const int32_t rows = (count + columns - 1) / columns;
  const ImGuiStyle &st = ImGui::GetStyle();
  const float line = ImGui::GetTextLineHeight();
  const float row_h = line + st.CellPadding.y * 2;
  // Must add up what is drawn below: spacer, heading, item spacing and table rows. A change to the
  // drawing needs the same change here, or the list may be cut off or left out.
  const float need = th.space_m + line + st.ItemSpacing.y * 2 + float(rows) * row_h;
  if (ImGui::GetContentRegionAvail().y < need) return;
  ImGui::Dummy(ImVec2(0, th.space_m));
  const bool pad = pr && pr->pad_bindings && launcher_model_player_source(m, p) == 2;
  eyebrow_tracked(T(pad ? "BUTTONS ON THE GAMEPAD" : "BUTTONS ON THE KEYBOARD"));
  // Measures the translated names first, so the bindings in each column can start behind the
  // widest one.
  float name_w = 0;
  for (int32_t b = 0; b < count; ++b)
    if (pr && pr->buttons && b < pr->button_count)
      name_w = std::max(name_w, ImGui::CalcTextSize(T(pr->buttons[b].name)).x);
  if (!ImGui::BeginTable("keys", columns, ImGuiTableFlags_SizingStretchSame)) return;
  for (int32_t cell = 0; cell < count; ++cell) {
    // The cell order may differ from the button order, so the index is checked against the profile
    // before a name is read; a miss shows a question mark.
    const int32_t b = binding_card_cell_button(m, cell, count);
    ImGui::TableNextColumn();
    const char *name = pr && pr->buttons && b >= 0 && b < pr->button_count ? T(pr->buttons[b].name) : "?";
    ui_text_coloured(th.text_muted, name);
    ImGui::SameLine(0, 0);
    // Fills up to the widest name plus 16. A 40-pixel name beside a widest of 60 moves the cursor
    // by 36, to 76 from the name's start.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + name_w - ImGui::CalcTextSize(name).x + 16);
    char text[96];
    binding_card_cell_text(m, p, b, text, sizeof text);
    ImGui::TextUnformatted(text[0] ? text : T("(unbound)"));
  }
  ImGui::EndTable();
}

}  // namespace

// The player number is clamped to 0 to 7 before it indexes the per-player settings, so an outside
// number reports the nearest player.
PlayerInputState player_input_state(const LauncherModel *m, int32_t player) {
  const int32_t p = std::clamp(player, 0, 7);
  const int32_t source = launcher_model_player_source(m, p);
  if (source == 0) return kPlayerInputNone;
  // Outside the SNES profile the pad is found by GUID when the game starts.
  const bool snes = m->profile && m->profile->key && std::strcmp(m->profile->key, "snes") == 0;
  if (source == 2 && snes && m->settings.pad_slot[p] == 0) return kPlayerInputWaiting;
  return kPlayerInputConnected;
}

// Bit i stands for hotkey i. 0x7FF covers 0 to 10, the solar bits are 11 to 13, and the last mask
// drops bits above 17, matching the 18 entries panel_hotkeys_draw loops over. No profile but a
// solar sensor gives 0x3FFF, fourteen hotkeys.
uint32_t hotkey_card_mask(const LauncherModel *m) {
  if (!m) return 0;
  uint32_t mask = m->profile ? m->profile->hotkey_mask : 0x7FFu;
  if (m->solar_offered) mask |= 0x3800u;
  if (m->hotkeys_offered) mask |= 1u << 16;
  return mask & 0x3FFFFu;
}

// Truncates before clamping: 200 pixels give 0, raised to 1, and 600 give 2.
int hotkey_card_columns(float width) { return std::clamp(int(width / 280.0f), 1, 3); }

// The 4 pixels per gap match the spacing in PlayerTabs. Four tabs in 400 pixels get (400 - 12) / 4
// = 97, while two in 500 would get 248 and are held to 120. A count below 1 returns 0 and avoids
// the division.
float controller_tab_width(float width, int n) {
  if (n < 1) return 0;
  return std::min(120.0f, (width - 4.0f * float(n - 1)) / float(n));
}

// Goes back to the first tab, not the nearest: tab 3 with two players becomes 0, while tab 1
// stays.
int32_t controller_tab_clamp(int32_t tab, int n) { return tab < 0 || tab >= n ? 0 : tab; }

// Being in a lobby is enough; otherwise the launch record must be filled and marked valid.
// Disabled netplay, no callbacks or a null user all mean no.
bool controller_in_netplay(const LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = m && m->netplay_enabled ? m->netplay : nullptr;
  if (!np || !np->user) return false;
  if (np->cb_in_lobby && np->cb_in_lobby(np->user)) return true;
  RecompLauncherCNetplayLaunch launch{};
  return np->cb_fill_launch && np->cb_fill_launch(np->user, &launch) && launch.valid > 0;
}

// Tries the sources in order of certainty and ends at seat 0. It does not look at netplay_enabled;
// the heading asks controller_in_netplay first.
int32_t controller_netplay_seat(const LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = m ? m->netplay : nullptr;
  if (!np || !np->user) return 0;
  if (np->cb_fill_launch) {
    RecompLauncherCNetplayLaunch launch{};
    if (np->cb_fill_launch(np->user, &launch) && launch.valid > 0) return std::max(0, launch.local_slot);
  }
  // The name from the settings wins; the callback is asked only when that is empty.
  const char *name = m->settings.netplay_name;
  if (!name[0] && np->cb_player_name) name = np->cb_player_name(np->user);
  if (!name || !name[0] || !np->cb_member_count || !np->cb_member_get) return 0;
  const int count = np->cb_member_count(np->user);
  for (int i = 0; i < count && i < 64; ++i) {
    RecompLauncherCNetplayMemberRow row{};
    if (!np->cb_member_get(np->user, i, &row)) continue;
    // The callback filled the row, so the name is terminated before strcmp reads it.
    row.name[sizeof row.name - 1] = 0;
    // The first member with the name wins, even if another shares it. A negative slot falls back
    // to the list position, so slot -1 at index 2 gives seat 2, shown as player 3.
    if (std::strcmp(row.name, name) == 0) return row.slot < 0 ? i : row.slot;
  }
  return 0;
}

void panel_controller_draw(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || m->tpak_offered) return;  // the transfer-pak cards show the players instead
  const LauncherTheme th = Theme(theme);
  const int n = std::clamp(launcher_model_visible_player_count(m), 1, 8);
  s_player_tab = controller_tab_clamp(s_player_tab, n);
  // One unframed area holds the tabs and the player's card, so page layouts find the card as "controller".
  // Filling its column, each area takes the height left (size 0); else each sizes itself to its content.
  const ImGuiChildFlags sized = g_controller_fill_h ? 0 : ImGuiChildFlags_AutoResizeY | ImGuiChildFlags_AlwaysAutoResize;
  // The clear background is meant for this area only, so it is popped right after BeginChild,
  // before the card inside takes its own.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  const bool open = ImGui::BeginChild("controller", ImVec2(0, 0), sized);
  ImGui::PopStyleColor();
  if (!open) {
    ImGui::EndChild();
    return;
  }
  if (n >= 2) PlayerTabs(m, th, n);
  // Read after the tab row, so a click there already shows the new player in this frame.
  const int32_t p = s_player_tab;
  // Popped first thing in both branches below, which keeps the style stack balanced whether or not
  // the child is visible.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (ImGui::BeginChild("pc", ImVec2(0, 0), sized)) {
    ImGui::PopStyleColor();
    char id[16];
    // A separate child name per player gives each card its own ImGui IDs and window state.
    std::snprintf(id, sizeof id, "player%d", p);
    if (ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | sized)) {
      char heading[64];
      if (p == 0 && controller_in_netplay(m))
        std::snprintf(heading, sizeof heading, "%s %d / %s", T("PLAYER"), controller_netplay_seat(m) + 1, T("NETPLAY"));
      else
        std::snprintf(heading, sizeof heading, "%s %d", T("PLAYER"), p + 1);
      eyebrow_tracked(heading);
      PadPicture(m, p);
      PadModeRow(m, th, p);
      ImGui::SetNextItemWidth(-1);
      char caption[160];
      controller_source_caption(m, p, caption, sizeof caption);
      if (ImGui::BeginCombo("##src", caption)) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
      }
      ImGui::Dummy(ImVec2(0, 4));
      // Two equal halves around one gap: with 308 pixels and a gap of 8 each gets 150, Configure
      // on the left and the status on the right.
      const float half = (ImGui::GetContentRegionAvail().x - th.space_s) / 2;
      if (ImGui::Button(T("Configure"), ImVec2(std::max(1.0f, half), 32))) launcher_model_open_config(m, p);
      ImGui::SameLine(0, th.space_s);
      const PlayerInputState state = player_input_state(m, p);
      const float word = ImGui::CalcTextSize(T(kPlayerInputWords[state])).x + 18;
      // Centres dot and word in the right half; a text wider than the half starts at its left edge
      // instead of sliding under the button.
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (half - word) / 2));
      StatusDot(th, state);
      // Only a card that fills its column has a leftover height for PlayerKeys to measure against.
      if (g_controller_fill_h) PlayerKeys(m, th, p);
    }
    ImGui::EndChild();
  } else {
    ImGui::PopStyleColor();
  }
  // ImGui needs EndChild for each BeginChild, even one that returned false, so both outer areas
  // are closed here on either path.
  ImGui::EndChild();
  ImGui::EndChild();
}

void panel_input_draw(LauncherModel *m, const LauncherTheme *theme) {
  const LauncherTheme th = Theme(theme);
  if (ImGui::BeginChild("input", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY | ImGuiChildFlags_AlwaysAutoResize)) {
    eyebrow_tracked(T("INPUT"));
    // Refers to the item drawn last, so it has to be called directly after its checkbox.
    auto tip = [](const char *text) {
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(320);
        ImGui::TextUnformatted(T(text));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
      }
    };
    bool first = true;
    // Puts space before each option except the first one shown, so options that are not available
    // leave no blank.
    auto gap = [&] {
      if (!first) ImGui::Dummy(ImVec2(0, th.space_s));
      first = false;
    };
    if (launcher_model_multitap_available(m)) {
      gap();
      bool on = launcher_model_multitap_enabled(m) != 0;
      // The model call toggles rather than sets, so it is made only while the box and the model
      // still disagree.
      if (ImGui::Checkbox(T("Multitap"), &on) && on != (launcher_model_multitap_enabled(m) != 0))
        launcher_model_toggle_multitap(m);
      tip("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. "
          "Netplay lobbies with 3 or more players always use multitap.");
    }
    if (launcher_model_multitap_analog_available(m)) {
      gap();
      bool on = launcher_model_multitap_analog_enabled(m) != 0;
      if (ImGui::Checkbox(T("Multitap analog (hack)"), &on)) launcher_model_toggle_multitap_analog(m);
      tip("Allow DualShock sticks on multitap tap seats (not faithful — many titles expect digital taps). Saved to "
          "game.toml / settings. Netplay hosts can enforce this for the lobby.");
    }
    if (launcher_model_virtual_stylus_available(m)) {
      gap();
      bool on = launcher_model_virtual_stylus_enabled(m) != 0;
      if (ImGui::Checkbox(T("Virtual Stylus"), &on)) launcher_model_toggle_virtual_stylus(m);
    }
  }
  ImGui::EndChild();
}

void panel_hotkeys_draw(LauncherModel *m, const LauncherTheme *theme) {
  if (!m) return;
  const LauncherTheme th = Theme(theme);
  if (ImGui::BeginChild("hotkeys", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY | ImGuiChildFlags_AlwaysAutoResize)) {
    eyebrow_tracked(T("HOTKEYS"));
    const uint32_t mask = hotkey_card_mask(m);
    // Only hotkeys that will be shown count, so a long hidden name does not push the buttons to
    // the right.
    float widest = 0;
    for (int i = 0; i < 18; ++i)
      if (mask & (1u << i)) widest = std::max(widest, ImGui::CalcTextSize(T(launcher_hotkey_name(i))).x);
    // EndTable belongs inside this branch, since ImGui forbids it when BeginTable returned false.
    if (ImGui::BeginTable("hk", hotkey_card_columns(ImGui::GetContentRegionAvail().x))) {
      for (int i = 0; i < 18; ++i) {
        if (!(mask & (1u << i))) continue;
        ImGui::TableNextColumn();
        ImGui::PushID(i);
        ImGui::AlignTextToFramePadding();
        ui_text_coloured(th.text_muted, T(launcher_hotkey_name(i)));
        // The buttons line up at the widest name plus 16 pixels within each column.
        ImGui::SameLine(0, widest + 16 - ImGui::GetItemRectSize().x);
        // Kept in a local because the click below may start a capture; push and pop of the colours
        // must follow the same answer.
        const bool capturing = m->hotkey_capture && m->hotkey_target == i;
        if (capturing) PushButtonColours(th.accent, th.accent, th.accent, th.on_accent);
        const char *label = capturing ? T("[ press... ]") : m->hotkey_labels[i][0] ? m->hotkey_labels[i] : T("(unbound)");
        if (ui_text_button("##hk", label, ImVec2(130, 0))) launcher_model_begin_hk_capture(m, i);
        if (capturing) ImGui::PopStyleColor(4);
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
  }
  ImGui::EndChild();
}

void panel_controller_config_draw(LauncherModel *m, const LauncherTheme *theme) { draw_controller_config_view(m, theme); }
