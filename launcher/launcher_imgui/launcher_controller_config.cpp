/*
 * Draws the settings page for one player's controller with Dear ImGui, and supplies the pad,
 * button and source names it shows. draw_controller_config_view stacks the cards; they read the
 * model as they are drawn and hand edits mainly to launcher_model_ and launcher_binds_ calls, so a
 * change is seen when the model is next read. The source combo turns the global pad list into
 * entries, asks who holds an entry, and passes the choice to choose_pad. A player's pad slot holds
 * the pad's instance id plus one, with 0 for no pad, and that convention runs through all the
 * matching here. Source numbers are 0 for none, 1 for keyboard and 2 for gamepad.
 */
#include "launcher/launcher_imgui/launcher_controller_config.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_imgui/launcher_binding_card.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/launcher_imgui/launcher_views.h"
#include "launcher/launcher_input.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_capture.h"
#include "launcher/model/launcher_model_input.h"
#include "mods/launcher_provider.h"

namespace {

const char *T(const char *text) { return launcher_i18n_text(text); }

// A null model, profile or key answers false, so callers fall through to their general path
// without testing for null themselves.
bool key_is(const LauncherModel *m, const char *key) {
  return m && m->profile && m->profile->key && std::strcmp(m->profile->key, key) == 0;
}

// Player indices count from 0 and are forced into 0..7 before they index the per-player arrays: -1
// becomes 0 and 9 becomes 7.
int32_t clamp_player(int32_t p) { return std::clamp(p, 0, 7); }

// The stored slot as an instance id plus one: pad id 3 is stored as 4. Zero and negative values
// both come back as 0, "no pad", so test for 0 before subtracting 1, or the unsigned result wraps.
uint32_t pad_ref(const LauncherModel *m, int32_t p) { return uint32_t(std::max(0, m->settings.pad_slot[p])); }

// Two empty GUIDs do not match; otherwise a player with no remembered pad would seem to own a pad
// that reports no GUID.
bool same_guid(const char *a, const char *b) { return a && b && a[0] && b[0] && std::strcmp(a, b) == 0; }

void copy_cut(char *out, size_t size, const char *text) { std::snprintf(out, size, "%s", text ? text : ""); }

// Looks at the item submitted last, so it must follow its widget directly. Passing 0 as the flags
// shows the tip without the usual hover delay. The text goes through "%s", so a percent sign in a
// translation is harmless.
void Tip(const char *text, ImGuiHoveredFlags flags = ImGuiHoveredFlags_DelayNormal) {
  if (text && text[0] && ImGui::IsItemHovered(flags)) ImGui::SetTooltip("%s", T(text));
}

// A bordered card whose height follows its content.
bool BeginCard(const char *id) {
  // The result only says whether the contents need drawing. ImGui wants EndChild after BeginChild
  // in either case, which is why the cards call it outside their if block.
  return ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY | ImGuiChildFlags_AlwaysAutoResize);
}

// The player's gamepad among the listed pads: by its stored instance, else by GUID.
const LauncherPadInfo *player_pad(const LauncherModel *m, int32_t p) {
  // Only a player whose source is the gamepad gets a result. A pad that plays beside the keyboard
  // is not returned here.
  if (launcher_model_player_source(m, p) != 2) return nullptr;
  const char *guid = launcher_model_player_guid(m, p);
  for (int i = 0; i < g_pad_count; ++i) {
    // An id of 0 stands for no stored instance and is kept from matching a listed pad.
    if (m->player_pad_id[p] != 0 && g_pads[i].id == m->player_pad_id[p]) return &g_pads[i];
    if (same_guid(guid, g_pads[i].guid)) return &g_pads[i];
  }
  return nullptr;
}

// The source is set first because the profile call is given just the model and the player, and so
// must find the new pad there. The launcher_binds_ functions used here count players from 1, hence
// p + 1. Bindings are refreshed last, after the profile may have changed them.
void choose_pad(LauncherModel *m, int32_t p, uint32_t id, const char *name, const char *guid) {
  launcher_model_set_source(m, p, 2, id, name, guid);
  if (key_is(m, "snes")) {
    launcher_binds_apply_snes_pad_profile(m, p + 1);
    launcher_binds_refresh(m);
  } else if (key_is(m, "n64")) {
    launcher_binds_refresh(m);
  }
}

// ---- Source card

struct RenameDialog {
  // Kept between frames: open asks for the dialog and also serves as its close flag, while buf
  // holds the text being edited, at most 63 bytes and the terminator.
  bool open = false;
  char buf[64] = {};
};

void SnesProfileButtons(LauncherModel *m, int32_t p, const LauncherTheme &th, RenameDialog &rename) {
  // The profile buttons need a chosen gamepad that has a GUID. The GUID is looked at only once the
  // source is known to be a gamepad.
  const bool enabled = launcher_model_player_source(m, p) == 2 && launcher_model_player_guid(m, p)[0];
  ImGui::BeginDisabled(!enabled);
  ImGui::SameLine(0, th.space_s);
  if (ImGui::Button(T("Save Profile"))) launcher_binds_save_snes_gamepad(m, p + 1);
  if (enabled) Tip("Store this controller's mapping, name and deadzone so it comes back next time it is selected", 0);
  ImGui::SameLine(0, th.space_s);
  // Only fills the buffer with the current name and raises the flag; SnesRenameModal opens the
  // popup later in the same frame, once the card has ended.
  if (ImGui::Button(T("Rename"))) {
    copy_cut(rename.buf, sizeof rename.buf, m->pad_name[p]);
    rename.open = true;
  }
  // "Delete Profile" sits 130 pixels left of the content's right edge when that is right of the cursor.
  ImGui::SameLine(0, th.space_s);
  // With the content edge at 600 the button starts at 470. If the row already reaches 500, the
  // cursor stays put and the button follows Rename instead of overlapping it.
  const float right = ImGui::GetWindowContentRegionMax().x - 130;
  if (right > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right);
  if (ImGui::Button(T("Delete Profile"), ImVec2(130, 0))) launcher_binds_delete_snes_gamepad(m, p + 1);
  if (enabled) Tip("Forget this controller's saved profile. The mapping in use is not changed.", 0);
  ImGui::EndDisabled();
}

void SnesRenameModal(LauncherModel *m, int32_t p, RenameDialog &rename) {
  if (!rename.open) return;
  const char *title = "Rename Controller";
  // True on the first frame after open is raised, so the popup is opened and centred once, not on
  // each frame while it is showing.
  if (!ImGui::IsPopupOpen(title)) {
    ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  }
  // Passing the flag gives the window a close button that clears rename.open, so closing it that
  // way ends the dialog just as Cancel does.
  if (ImGui::BeginPopupModal(title, &rename.open, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted(T("Display name for this controller:"));
    ImGui::SetNextItemWidth(320);
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();  // type the name at once
    const bool enter = ImGui::InputText("##snes_rename_pad", rename.buf, sizeof rename.buf,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
      // The flag has to drop together with the popup. Were it left set, the next frame would find
      // no open popup and open it again.
      rename.open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(rename.buf[0] == 0);
    const bool ok = ImGui::Button(T("OK"), ImVec2(120, 0));
    ImGui::EndDisabled();
    // Enter in the text field gets here even while OK is disabled, so the empty name is refused
    // again at this point.
    if ((ok || enter) && rename.buf[0]) {
      launcher_binds_rename_snes_gamepad(m, p + 1, rename.buf);
      rename.open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

void SourceCard(LauncherModel *m, int32_t p, const LauncherTheme &th) {
  // One dialog state serves whichever player the page shows; the player index is passed in again
  // on each draw.
  static RenameDialog s_snes_rename;
  if (BeginCard("cfg_src")) {
    char title[64];
    std::snprintf(title, sizeof title, "%s %d", T("CONTROLLER - PLAYER"), p + 1);
    ui_text_coloured(th.link, title);
    ImGui::Spacing();
    ImGui::AlignTextToFramePadding();
    ui_text_coloured(th.text_muted, T("Input source"));
    ImGui::SameLine(0, th.space_m);
    ImGui::SetNextItemWidth(200);
    char caption[160];
    controller_source_caption(m, p, caption, sizeof caption);
    if (ImGui::BeginCombo("##csrc", caption)) {
      draw_source_selectables(m, p);
      ImGui::EndCombo();
    }
    if (key_is(m, "snes")) SnesProfileButtons(m, p, th, s_snes_rename);
    // The keyboard is the source, yet a stored pad also plays for this player (holder kind 2). The
    // test for 0 comes before the subtraction that turns the slot back into an instance id.
    if (launcher_model_player_source(m, p) == 1 && pad_ref(m, p) != 0 && launcher_pad_holder_kind(m, p, pad_ref(m, p) - 1) == 2) {
      char note[256];
      std::snprintf(note, sizeof note, "%s %s", m->pad_name[p][0] ? m->pad_name[p] : T("The gamepad"),
                    T("plays for this player beside the keyboard, with this player's gamepad buttons. Choose it as "
                      "the input source to set those buttons up here."));
      ui_text_wrapped_coloured(th.text_muted, note);
    }
    ImGui::AlignTextToFramePadding();
    ui_text_coloured(th.text_muted, T("Deadzone"));
    ImGui::SameLine(0, th.space_m);
    const int32_t stored = *lm_player_deadzone_ref(m, p);
    int v = stored;
    ImGui::SetNextItemWidth(240);
    // The slider works on a copy and the model is told only when the value differs. AlwaysClamp
    // also holds numbers typed into the slider to the range.
    if (ImGui::SliderInt("##dz", &v, 0, controller_deadzone_max(stored), "%d%%", ImGuiSliderFlags_AlwaysClamp) &&
        v != stored)
      launcher_model_set_deadzone(m, p, v);
  }
  ImGui::EndChild();
  // Drawn after EndChild so the popup belongs to the page window and not to the card, and still
  // runs when the card's contents are skipped.
  if (key_is(m, "snes")) SnesRenameModal(m, p, s_snes_rename);
}

// ---- Mouse, motion, light-gun and shortcut cards

void MouseCard(LauncherModel *m, const LauncherTheme &th) {
  RecompLauncherCSettings &s = m->settings;
  if (BeginCard("cfg_mouse")) {
    eyebrow_tracked(T("MOUSE"));
    ImGui::AlignTextToFramePadding();
    ui_text_coloured(th.text_muted, T("Sensitivity"));
    ImGui::SameLine(0, th.space_m);
    float sens = s.mouse_sensitivity;
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, sens);
    // The checkboxes flip these local copies, which are then dropped; the toggle calls change the
    // model, and the next draw reads it back.
    bool ix = s.mouse_invert_x != 0, iy = s.mouse_invert_y != 0;
    if (ImGui::Checkbox(T("Invert X"), &ix)) launcher_model_toggle_mouse_invert_x(m);
    if (ImGui::Checkbox(T("Invert Y"), &iy)) launcher_model_toggle_mouse_invert_y(m);
    static const char *const kClicks[3] = {"Left click", "Right click", "Middle click"};
    const int32_t buttons = m->profile ? m->profile->button_count : 0;
    for (int i = 0; i < 3; ++i) {
      // The three combos share the label "##mbtn", so the row number must go on the ID stack to
      // keep them apart.
      ImGui::PushID(i);
      ImGui::AlignTextToFramePadding();
      ui_text_coloured(th.text_muted, T(kClicks[i]));
      ImGui::SameLine(0, th.space_m);
      const int32_t bound = s.mouse_binds[i];
      // A bind is a button index, with negative values for none. An index past the profile's
      // buttons is shown as "None" rather than read out of bounds, and with no profile the count
      // is 0, so the profile is not dereferenced.
      const bool named = bound >= 0 && bound < buttons;
      ImGui::SetNextItemWidth(200);
      if (ImGui::BeginCombo("##mbtn", named ? m->profile->buttons[bound].name : T("None"))) {
        if (ImGui::Selectable(T("None"), bound < 0)) launcher_model_set_mouse_bind(m, i, -1);
        for (int b = 0; b < buttons; ++b) {
          ImGui::PushID(b);
          if (ui_text_selectable("##b", m->profile->buttons[b].name, b == bound)) launcher_model_set_mouse_bind(m, i, b);
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
}

void MotionCard(LauncherModel *m, const LauncherTheme &th) {
  RecompLauncherCSettings &s = m->settings;
  if (BeginCard("cfg_motion")) {
    eyebrow_tracked(T("MOTION"));
    ImGui::AlignTextToFramePadding();
    ui_text_coloured(th.text_muted, T("Gyro sensitivity"));
    ImGui::SameLine(0, th.space_m);
    float sens = s.gyro_sensitivity;
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, sens);
    // Motion belongs to Player 1, so the index is fixed at 0.
    const LauncherPadInfo *pad = player_pad(m, 0);
    const float sensor = pad && pad->gyro_valid ? pad->gyro : 0.0f;
    const float out = controller_gyro_output(sensor, s.gyro_sensitivity);
    // controller_gyro_output limits its result to 1536 either way, so frac stays within -1..1 and
    // the marker within the meter.
    const float frac = out / 1536.0f;
    ImGui::TextUnformatted(!pad ? T("No gyro controller detected")
                           : !pad->gyro_valid ? T("Selected controller has no gyro sensor")
                                              : pad->name);
    const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f), h = 26;
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    // Reserves the meter's space in the layout; the drawing below goes over it. ImGui does not
    // accept a zero size, hence the minimum width of 1.
    ImGui::InvisibleButton("##gyro_meter", ImVec2(std::max(1.0f, w), h));
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImVec2 p1(p0.x + w, p0.y + h);
    dl->AddRectFilled(p0, p1, ui_u32(th.control), th.rounding_s);
    dl->AddRect(p0, p1, ui_u32(th.border), th.rounding_s, 0, 1);
    const float c = p0.x + w * 0.5f;
    // Ticks are placed as parts of the whole width while full output covers half of it, so 0.2 and
    // 0.4 mark 40% and 80% of the limit, about 614 and 1229.
    for (float k : {-0.4f, -0.2f, 0.2f, 0.4f})
      dl->AddLine(ImVec2(c + k * w, p0.y + 7), ImVec2(c + k * w, p1.y - 7), ui_u32(th.border), 1);
    dl->AddLine(ImVec2(c, p0.y + 7), ImVec2(c, p1.y - 7), ui_u32(th.text_muted), 2);
    // At 2 rad/s and sensitivity 1 the output is -256 and frac about -0.167; on a 360-pixel meter
    // x falls 30 pixels left of the centre.
    const float x = c + w * frac * 0.5f;
    // The bar runs between the centre and x; min and max keep its corners in order when the output
    // is negative.
    if (frac != 0) dl->AddRectFilled(ImVec2(std::min(c, x), p0.y + 9), ImVec2(std::max(c, x), p1.y - 9), ui_u32(th.accent), 3);
    dl->AddRectFilled(ImVec2(x - 1.5f, p0.y + 3), ImVec2(x + 1.5f, p1.y - 3),
                      ui_u32(pad && pad->gyro_valid ? th.success : th.warning));
    ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", out, sensor);
    ui_text_wrapped_coloured(
        th.text_muted,
        T("A compatible controller motion sensor is used automatically. Mouse drag remains available as a fallback."));
  }
  ImGui::EndChild();
}

void LightGunCard(LauncherModel *m, const LauncherTheme &th) {
  if (BeginCard("cfg_zapper")) {
    ui_text_coloured(th.accent, T("ZAPPER (LIGHT GUN)"));
    ImGui::Spacing();
    ui_text_coloured(th.text_muted, T("The mouse is the Zapper: move to aim, left-click to fire."));
    ImGui::Dummy(ImVec2(0, 4));
    // Any value above 0 counts as on; zero and negative settings are drawn unchecked.
    bool mouse = m->settings.zapper_mouse > 0, cross = m->settings.zapper_crosshair > 0;
    if (ImGui::Checkbox(T("Mouse acts as the Zapper"), &mouse)) launcher_model_toggle_zapper_mouse(m);
    if (ImGui::Checkbox(T("Show crosshair (hides the OS cursor)"), &cross)) launcher_model_toggle_zapper_crosshair(m);
  }
  ImGui::EndChild();
}

// The first enabled feature with camera controls, when the provider lists features.
bool camera_feature_enabled(const LauncherModel *m) {
  const RecompLauncherCModProvider *mp = m->mod_provider;
  // A provider may leave these callbacks null. Without both of them the camera card is not
  // offered.
  if (!mp || !mp->feature_count || !mp->feature_get) return false;
  const int n = mp->feature_count(mp->user_data);
  // The loop stops after 4096 features whatever count the provider reports, since this runs while
  // the page is being drawn.
  for (int i = 0; i < n && i < 4096; ++i) {
    // Cleared for each feature, so fields the provider does not fill read as zero instead of
    // keeping the previous feature's values.
    RecompLauncherCModFeature f{};
    if (mp->feature_get(mp->user_data, i, &f) && f.enabled && f.camera_controls) return true;
  }
  return false;
}

void CameraCard(LauncherModel *m, const LauncherTheme &th) {
  // The row number is also the index into camera_key_text and the value compared with
  // camera_target, so the order of these labels must follow the model's action order.
  static const char *const kActionLabels[12] = {"Look up",  "Look down",       "Look left",      "Look right",
                                                "Roll left", "Roll right",     "Zoom in",        "Zoom out",
                                                "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
  // Fixed text, one per action above; this column does not read the player's bindings.
  static const char *const kPadDefaults[12] = {"Right stick up", "Right stick down", "Right stick left",
                                               "Right stick right", "-", "-", "-", "-", "-", "-", "-", "-"};
  // Done before the table so the rows show the bindings as refreshed for this draw.
  launcher_binds_refresh_camera(m);
  if (BeginCard("cfg_camera")) {
    eyebrow_tracked(T("3D CAMERA"));
    ui_text_wrapped_coloured(th.text_muted, T("Active while the enabled Voxel mod is running. Right-stick look is the "
                                              "gamepad default; keyboard actions use the numpad."));
    if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
      ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
      ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
      ImGui::TableSetupColumn(T("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
      ImGui::TableHeadersRow();
      for (int r = 0; r < 12; ++r) {
        ImGui::TableNextRow();
        ImGui::PushID(r);
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(T(kActionLabels[r]));
        ImGui::TableNextColumn();
        // Kept in a local because the button below may start a capture midway through the row. The
        // pop must match what was pushed, not the model's newer state.
        const bool capturing = m->camera_capture && m->camera_target == r;
        if (capturing) {
          ImGui::PushStyleColor(ImGuiCol_Button, ui_col(th.accent));
          ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui_col(th.accent));
        }
        const char *key = m->camera_key_text[r][0] ? m->camera_key_text[r] : T("(unbound)");
        if (ui_text_button("##cam", capturing ? T("[ press a key... ]") : key, ImVec2(-1, 0)))
          launcher_model_begin_camera_capture(m, r);
        if (capturing) ImGui::PopStyleColor(2);
        ImGui::TableNextColumn();
        ui_text_coloured(th.text_muted, T(kPadDefaults[r]));
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
    if (ImGui::Button(T("Reset Camera Bindings"))) launcher_binds_reset_camera(m);
    if (m->camera_capture) ui_text_coloured(th.warning, T("Listening... (Esc cancels, Backspace unbinds)"));
  }
  ImGui::EndChild();
}

// The capture state is shared with other bindings, so the assist flag, the device and the row must
// all agree. That puts the prompt in a single cell of the table.
bool assist_capturing(const LauncherModel *m, int row, bool pad) {
  return m->capture_active && m->assist_capture && (m->capture_pad != 0) == pad && m->capture_index == row;
}

void ShortcutCard(LauncherModel *m, const LauncherTheme &th) {
  const bool psx = key_is(m, "psx");
  if (BeginCard("cfg_assist_binds")) {
    const bool assist = m->assist_offered != 0;
    ui_text_coloured(th.link, T(assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
    ImGui::SameLine();
    ui_text_coloured(th.text_muted, T(assist ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
    const bool pad_column = launcher_assist_pad_column(m, g_pads, g_pad_count);
    // No more than 8 rows are drawn, however many shortcuts the model reports.
    const int rows = std::min(m->assist_count, 8);
    bool single = false;
    if (ImGui::BeginTable("controller_assist_binds", pad_column ? 3 : 2,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
      ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
      ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
      if (pad_column) ImGui::TableSetupColumn(T("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
      ImGui::TableHeadersRow();
      for (int r = 0; r < rows; ++r) {
        ImGui::TableNextRow();
        ImGui::PushID(r);
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(m->assist_labels[r] ? m->assist_labels[r] : "");
        ImGui::TableNextColumn();
        // Scancodes of 0 and below mean unbound. A key SDL has no name for is also shown as
        // "(unbound)".
        const int32_t key = m->settings.assist_key_binds[r];
        const char *name = key >= 1 ? SDL_GetScancodeName(SDL_Scancode(key)) : nullptr;
        ImGui::PushID("key");
        if (ui_text_button("##k",
                           assist_capturing(m, r, false) ? "[ key... ]" : (name && name[0] ? name : T("(unbound)")),
                           ImVec2(-1, 0)))
          launcher_model_begin_assist_capture(m, r, 0);
        ImGui::PopID();
        if (pad_column) {
          ImGui::TableNextColumn();
          const int32_t code = m->settings.assist_pad_binds[r];
          char label[96], shown[112];
          settings_pad_label(code, label, sizeof label);
          // Codes 1 to 999 are one button or one axis direction, and from 1000 up a set of
          // buttons. On "psx" the single ones are shown with "select + " in front, and the note
          // about Select appears under the table.
          const bool one = code >= 1 && code <= 999;
          single = single || one;
          if (assist_capturing(m, r, true))
            copy_cut(shown, sizeof shown, "[ button... ]");
          else if (psx && one)
            std::snprintf(shown, sizeof shown, "select + %s", label);
          else
            copy_cut(shown, sizeof shown, label);
          // The key and pad buttons of a row get separate ID scopes, besides the row number pushed
          // above.
          ImGui::PushID("pad");
          if (ui_text_button("##p", shown, ImVec2(-1, 0))) launcher_model_begin_assist_capture(m, r, 1);
          ImGui::PopID();
        }
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
    if (pad_column && psx && single)
      ui_text_wrapped_coloured(th.text_muted, T("Single-button shortcuts fire with Select held; capture two buttons "
                                                "together for a chord without Select."));
    // Without the controller column, Player 1's source picks the explanation: not a gamepad at
    // all, or a gamepad that is not connected.
    if (!pad_column)
      ui_text_wrapped_coloured(th.text_muted,
                               T(launcher_model_player_source(m, 0) != 2
                                     ? "Controller shortcuts hidden: set Player 1's input source to a gamepad."
                                     : "Controller shortcuts hidden: Player 1's gamepad is not connected."));
    if (m->capture_active && m->assist_capture)
      ui_text_coloured(th.warning, T("Listening... (Esc cancels, Backspace unbinds)"));
  }
  ImGui::EndChild();
}

}  // namespace

// ---- Naming

const char *settings_pad_button_label(int32_t button) {
  // SDL returns null for a number outside its buttons, which becomes the plain word "button". The
  // returned string is not the caller's to free.
  const char *n = SDL_GetGamepadStringForButton(SDL_GamepadButton(button));
  if (!n || !n[0]) return "button";
  static const struct {
    const char *sdl, *shown;
  } kRenames[] = {{"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"},
                  {"rightshoulder", "r1"}};
  for (const auto &r : kRenames)
    if (std::strcmp(n, r.sdl) == 0) return r.shown;
  return n;
}

// Codes 1..99 are a button number plus one. Codes 100..999 give each axis two values, even for
// minus and odd for plus, and from 1000 up the rest is a bit mask of buttons. So 5 is button 4,
// "select"; 103 is axis 1, "lefty+"; 2536 has mask 1536, bits 9 and 10, "l1 + r1". Anything else,
// and 1000 with its empty mask, reads "(unbound)".
int settings_pad_label(int32_t code, char *out, size_t out_size) {
  char name[96];
  if (code >= 1 && code <= 99) {
    std::snprintf(name, sizeof name, "%s", settings_pad_button_label(code - 1));
  } else if (code >= 100 && code <= 999) {
    const int axis = (code - 100) / 2;
    const char *n = SDL_GetGamepadStringForAxis(SDL_GamepadAxis(axis));
    std::snprintf(name, sizeof name, "%s%s", n && n[0] ? n : "axis", (code - 100) % 2 ? "+" : "-");
  } else if (code >= 1000) {
    const uint32_t mask = uint32_t(code - 1000);
    size_t o = 0;
    name[0] = 0;
    for (int b = 0; b < 32; ++b) {
      if (!(mask & (1u << b))) continue;
      const int wrote = std::snprintf(name + o, sizeof name - o, "%s%s", o ? " + " : "", settings_pad_button_label(b));
      if (wrote < 0 || o + size_t(wrote) >= sizeof name) {
        name[o] = 0;  // a name that would pass 95 characters is left out whole
        break;
      }
      o += size_t(wrote);
    }
    if (o == 0) std::snprintf(name, sizeof name, "%s", "(unbound)");
  } else {
    std::snprintf(name, sizeof name, "%s", "(unbound)");
  }
  // With no buffer the length of the label is returned. With one, snprintf also returns the full
  // length, so a result of out_size or more means the text was cut.
  if (!out || out_size == 0) return int(std::strlen(name));
  return std::snprintf(out, out_size, "%s", name);
}

// ---- The source list

int controller_source_list(const LauncherModel *m, const LauncherPadInfo *pads, int count, ControllerSourceEntry *out,
                           int capacity) {
  (void)m;
  // Each distinct GUID gives one entry, in pad order. Two pads that report the same GUID share the
  // first one's entry and id.
  int n = 0;
  // bases has room for kControllerSourceMax names, so a larger capacity from the caller must not
  // let n run past it.
  capacity = std::min(capacity, kControllerSourceMax);
  const char *bases[kControllerSourceMax];  // each entry's name before its " (n)"
  for (int i = 0; pads && i < count && n < capacity; ++i) {
    if (!pads[i].guid[0]) continue;  // outside "nes" a pad is remembered by its GUID
    bool listed = false;
    for (int k = 0; k < n && !listed; ++k) listed = std::strcmp(out[k].guid, pads[i].guid) == 0;
    if (listed) continue;
    ControllerSourceEntry &e = out[n];
    e = ControllerSourceEntry{};
    copy_cut(e.guid, sizeof e.guid, pads[i].guid);
    // An empty name or the bare "Gamepad" is listed as "Controller", and those entries are
    // numbered together.
    const char *base = !pads[i].name[0] || std::strcmp(pads[i].name, "Gamepad") == 0 ? "Controller" : pads[i].name;
    // Counts earlier entries with the same base name, not the finished one. The third "Controller"
    // therefore finds two and becomes "Controller (3)", although the second is already named
    // "Controller (2)".
    int same = 0;
    for (int k = 0; k < n; ++k) same += std::strcmp(bases[k], base) == 0;
    if (same > 0)
      std::snprintf(e.name, sizeof e.name, "%s (%d)", base, same + 1);
    else
      copy_cut(e.name, sizeof e.name, base);
    bases[n] = base;
    e.id = pads[i].id;
    e.connected = true;
    ++n;
  }
  return n;
}

int32_t controller_source_holder(const LauncherModel *m, int32_t player, const ControllerSourceEntry &e,
                                 bool *beside_keys) {
  // Cleared before the search, so the caller can rely on it when the answer is -1. It turns true
  // only together with a returned player.
  if (beside_keys) *beside_keys = false;
  const bool psx = key_is(m, "psx");
  const int visible = launcher_model_visible_player_count(m);
  // Players past the visible count are not asked, so a pad remembered for one of them does not
  // block the entry. The first match in player order wins.
  for (int q = 0; q < visible; ++q) {
    if (q == player) continue;
    if (launcher_model_player_source(m, q) != 2) {
      // Player 1 plays the first free pad beside the keyboard (the game's rule).
      if (!psx && e.connected && launcher_pad_holder_kind(m, q, e.id) == 2) {
        if (beside_keys) *beside_keys = true;
        return q;
      }
      continue;
    }
    const char *guid = launcher_model_player_guid(m, q);
    // On "psx" the GUID alone decides. Elsewhere a stored slot and a connected entry are compared
    // by instance, and a mismatch there is final; the GUID is used when either is lacking.
    if (psx) {
      if (same_guid(guid, e.guid)) return q;
    } else if (pad_ref(m, q) != 0 && e.connected) {
      if (pad_ref(m, q) == e.id + 1) return q;
    } else if (same_guid(guid, e.guid)) {
      return q;
    }
  }
  return -1;
}

bool controller_source_taken(const LauncherModel *m, int32_t player, const ControllerSourceEntry &e) {
  bool beside_keys = false;
  // A pad played beside the keyboard does not count as taken, because choosing it moves it to the
  // new player.
  return controller_source_holder(m, player, e, &beside_keys) >= 0 && !beside_keys;
}

void controller_source_caption(const LauncherModel *m, int32_t player, char *out, size_t out_size) {
  if (!out || out_size == 0) return;
  const int32_t p = clamp_player(player);
  const char *label = launcher_model_player_src_label(m, p);
  // The pad's name is added only when the keyboard is the source and that pad really plays beside
  // it, as in "Keyboard + <pad name>".
  if (launcher_model_player_source(m, p) == 1 && pad_ref(m, p) != 0 &&
      launcher_pad_holder_kind(m, p, pad_ref(m, p) - 1) == 2 && m->pad_name[p][0])
    std::snprintf(out, out_size, "%s + %s", label, m->pad_name[p]);
  else
    std::snprintf(out, out_size, "%s", label);
}

bool controller_source_selected(const LauncherModel *m, int32_t player, const ControllerSourceEntry &e) {
  if (launcher_model_player_source(m, player) != 2) return false;
  // Same order of identity as controller_source_holder: instance first where it is known, then
  // GUID. Keep the two in step, or a row could be ticked for one player and credited to another.
  if (e.connected && !key_is(m, "psx") && pad_ref(m, player) != 0) return pad_ref(m, player) == e.id + 1;
  return same_guid(launcher_model_player_guid(m, player), e.guid);
}

// The usual limit is 50. A larger stored value widens the slider to 100, so a stored 70 is shown
// as it is; once it is dragged to 50 or less, the next draw offers 0..50 again.
int32_t controller_deadzone_max(int32_t stored) { return stored >= 51 ? 100 : 50; }

// 128 units per rad/s with the sign turned, times the sensitivity. A reading of 1.5 at sensitivity
// 2 gives -384, and 12 at sensitivity 1 reaches the limit of -1536.
float controller_gyro_output(float sensor, float sensitivity) {
  return std::clamp(sensor * -128.0f * sensitivity, -1536.0f, 1536.0f);
}

void draw_source_selectables(LauncherModel *m, int32_t player) {
  if (!m) return;
  const int32_t p = clamp_player(player);
  // Read once, so the rows of this draw are all ticked by the source held before any click in the
  // list.
  const int32_t src = launcher_model_player_source(m, p);
  if (ImGui::Selectable(T("None"), src == 0)) launcher_model_set_source(m, p, 0, 0, nullptr, nullptr);
  // Only Player 1 can have the mouse, so only that list splits the keyboard into two rows. The
  // others get one "Keyboard" row.
  if (p == 0 && m->mouse_offered) {
    if (ImGui::Selectable(T("Keyboard + Mouse"), src == 1 && m->settings.mouse_enabled)) launcher_model_set_mouse_source(m, 1);
    if (ImGui::Selectable(T("Keyboard"), src == 1 && !m->settings.mouse_enabled)) launcher_model_set_mouse_source(m, 0);
  } else if (ImGui::Selectable(T("Keyboard"), src == 1)) {
    launcher_model_set_source(m, p, 1, 0, nullptr, nullptr);
  }
  // This profile lists the pads themselves, without merging by GUID or marking those held by
  // others, so two alike pads stay separate rows. Here a pad without a GUID can be chosen too.
  if (key_is(m, "nes")) {
    for (int i = 0; i < g_pad_count; ++i) {
      ImGui::PushID(i);
      const bool sel = src == 2 && (pad_ref(m, p) != 0 ? pad_ref(m, p) == g_pads[i].id + 1
                                                       : same_guid(launcher_model_player_guid(m, p), g_pads[i].guid));
      if (ui_text_selectable("##pad", g_pads[i].name, sel)) choose_pad(m, p, g_pads[i].id, g_pads[i].name, g_pads[i].guid);
      ImGui::PopID();
    }
    if (g_pad_count == 0) ImGui::Selectable(T("(no gamepad connected)"), false, ImGuiSelectableFlags_Disabled);
    return;
  }
  ControllerSourceEntry list[kControllerSourceMax];
  const int n = controller_source_list(m, g_pads, g_pad_count, list, kControllerSourceMax);
  for (int i = 0; i < n; ++i) {
    const ControllerSourceEntry &e = list[i];
    bool beside_keys = false;
    const int32_t holder = controller_source_holder(m, p, e, &beside_keys);
    char label[160];
    if (!e.connected)
      std::snprintf(label, sizeof label, "%s %s", e.name, T("(disconnected)"));
    else if (holder >= 0)
      std::snprintf(label, sizeof label, "%s  (%s %d)", e.name, T("Player"), int(holder + 1));
    else
      std::snprintf(label, sizeof label, "%s", e.name);
    ImGui::PushID(i);
    // A pad another player plays as their source stays theirs: disabled, and
    // the reason under the pointer. One Player 1 plays beside the keyboard
    // moves here when chosen.
    const bool taken = holder >= 0 && !beside_keys;
    ImGui::BeginDisabled(taken);
    if (ui_text_selectable("##pad", label, controller_source_selected(m, p, e)) && !taken) {
      if (beside_keys) {
        // The previous player's claim is cleared before choose_pad, so the pad does not stay
        // stored for two players. beside_keys is true only with a valid holder, which makes the
        // index usable.
        m->settings.pad_slot[holder] = 0;
        m->player_pad_id[holder] = 0;
        m->pad_name[holder][0] = 0;
      }
      choose_pad(m, p, e.id, e.name, e.guid);
    }
    ImGui::EndDisabled();
    // Disabled items normally report no hover; the flag lets the reason appear on a row that
    // cannot be chosen.
    if (holder >= 0 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      char why[256];
      if (beside_keys)
        std::snprintf(why, sizeof why, "%s %d %s", T("Player"), int(holder + 1),
                      T("plays this gamepad beside the keyboard. Choosing it here gives it to this player."));
      else
        std::snprintf(why, sizeof why, "%s %d %s %d%s", T("Player"), int(holder + 1),
                      T("plays this gamepad. Choose another input source for Player"), int(holder + 1),
                      T(" to play it here."));
      ImGui::SetTooltip("%s", why);
    }
    ImGui::PopID();
  }
  if (n == 0) ImGui::Selectable(T("(no gamepad connected)"), false, ImGuiSelectableFlags_Disabled);
}

// ---- The page

void draw_controller_config_view(LauncherModel *m, const LauncherTheme *theme) {
  if (!m) return;
  // A null theme falls back to the default. The copy lets the cards take a reference without
  // testing for null.
  const LauncherTheme th = theme ? *theme : launcher_theme_default();
  const int32_t p = clamp_player(m->config_player);
  SourceCard(m, p, th);
  // Mouse settings appear only while the keyboard is this player's source. The motion and camera
  // cards below are limited to Player 1's page.
  if (m->mouse_offered && launcher_model_player_source(m, p) == 1) MouseCard(m, th);
  if (p == 0 && m->gyro_offered) MotionCard(m, th);
  if (p == 0 && camera_feature_enabled(m)) CameraCard(m, th);
  if (ImGui::BeginChild("cfg_binds", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY | ImGuiChildFlags_AlwaysAutoResize))
    draw_binding_card(m, &th);
  ImGui::EndChild();
  if (m->light_gun_offered) LightGunCard(m, th);
  // ShortcutCard indexes assist_labels without testing the array itself, so the test for null must
  // stay here. This card and the light gun's show on any player's page.
  if (m->assist_count >= 1 && m->assist_labels) ShortcutCard(m, th);
}
