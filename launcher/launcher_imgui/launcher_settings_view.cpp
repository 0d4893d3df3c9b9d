// The settings page: the profile's panels in one column, or in two when the
// window is wide enough (the display card on the left, audio and the second-
// column panels on the right), with the hotkeys card last across the width.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_imgui/launcher_panels.h"
#include "launcher/launcher_imgui/launcher_settings_cards.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/launcher_imgui/launcher_views.h"
#include "launcher/model/launcher_model.h"

namespace {

// A null first argument compares as unequal; the second must point to a string.
bool is(const char *a, const char *b) { return a && std::strcmp(a, b) == 0; }

// Returns a panel only when the profile's null-terminated list names it and it is available for
// this model. The first matching name decides, so an unavailable panel gives null just as an
// unlisted one does.
const LauncherPanel *listed(const LauncherModel *m, const char *name) {
  if (!m->profile || !m->profile->settings_panels) return nullptr;
  for (const char *const *n = m->profile->settings_panels; *n; ++n)
    if (is(*n, name)) {
      const LauncherPanel *p = launcher_panel_find(name);
      return launcher_panel_available(p, m) ? p : nullptr;
    }
  return nullptr;
}

}  // namespace

// Each column must hold its label, three gaps and 150 units for the control. With a gap of 10 and
// a label of 200, half must reach 380, so two columns start at an available width of 770.
bool launcher_settings_two_columns(float available_w, float gap, float label_w) {
  const float half = (available_w - gap) * 0.5f;
  return half >= 3 * gap + label_w + 150;
}

void draw_settings_view(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || !theme) return;
  const LauncherTheme &th = *theme;
  if (m->settings_save_note && m->settings_save_note[0]) {
    ui_text_wrapped_coloured(th.warning, m->settings_save_note);
    ImGui::Spacing();
  } else if (m->settings_saved_on_exit == 1) {
    ImGui::TextDisabled("%s", "Changes are saved when you press Play or close the launcher.");
    ImGui::Spacing();
  }
  const float gap = th.space_m;
  const float avail = ImGui::GetContentRegionAvail().x;
  // Measuring the label in the current font makes the two-column threshold move with the font
  // size.
  const bool two = launcher_settings_two_columns(avail, gap, ImGui::CalcTextSize("Affine background smoothing").x);
  // Stored before any panel draws, so code that reads it during this frame sees the layout in use.
  g_settings_two_col = two;
  const float w = two ? (avail - gap) * 0.5f : avail;
  // The audio card gets the fixed height only when none of its optional content (high-quality SPU,
  // languages, audio devices) is there to make it taller.
  const bool fixed_right =
      two && !m->spu_high_quality_offered && m->language_count <= 0 && m->audio_device_count <= 0;
  const bool psx = m->profile && is(m->profile->key, "psx");
  const LauncherPanel *video = listed(m, "video"), *audio = listed(m, "audio"), *hotkeys = listed(m, "hotkeys");

  const float left_x = ImGui::GetCursorPosX();
  const float top_y = ImGui::GetCursorPosY();
  // AlwaysAutoResize makes ImGui measure the child even while it is clipped, so the bottom read
  // after EndChild stays right when the card is scrolled out of view.
  const ImGuiChildFlags grow = ImGuiChildFlags_AutoResizeY | ImGuiChildFlags_AlwaysAutoResize;
  float left_bottom = top_y, right_bottom = top_y;
  bool right_column = false;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (video) {
    const bool fixed = two && !video_card_grows(m);
    if (ImGui::BeginChild("set_l", ImVec2(w, fixed ? 240.0f : 0.0f), fixed ? ImGuiChildFlags_None : grow,
                          ImGuiWindowFlags_NoScrollbar))
      video->draw(m, &th);
    ImGui::EndChild();
    // The item rectangle is in screen coordinates, while SetCursorPos takes window ones that
    // include scrolling. An item ending at 400 in a window at 100, scrolled by 50, ends at 350.
    left_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }
  if (audio) {
    if (!two) {
      if (video) ImGui::SetCursorPos(ImVec2(left_x, left_bottom + gap));
    } else if (video) {
      ImGui::SetCursorPos(ImVec2(left_x + w + gap, top_y));
    }
    if (ImGui::BeginChild("set_r", ImVec2(w, fixed_right ? 240.0f : 0.0f), fixed_right ? ImGuiChildFlags_None : grow,
                          ImGuiWindowFlags_NoScrollbar))
      audio->draw(m, &th);
    ImGui::EndChild();
    right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    right_column = true;
  }
  const float right_x = two ? left_x + w + gap : left_x;
  bool drew_other = false, hotkeys_drawn = false;
  if (m->profile && m->profile->settings_panels) {
    for (const char *const *n = m->profile->settings_panels; *n; ++n) {
      const char *name = *n;
      // Video and audio are already placed, and hotkeys waits for the full-width spot unless the
      // profile is psx, where it joins this column.
      if (!name[0] || is(name, "video") || is(name, "audio") || (!psx && is(name, "hotkeys"))) continue;
      const LauncherPanel *p = launcher_panel_find(name);
      if (!launcher_panel_available(p, m)) continue;
      if (!(p->slot == 1 || (psx && is(name, "hotkeys")))) continue;
      if (right_column) {
        ImGui::SetCursorPos(ImVec2(right_x, right_bottom + gap));
        char id[64];
        // The panel's name goes into the child's id so that stacked panels keep separate ImGui
        // windows.
        std::snprintf(id, sizeof id, "set_r_%s", name);
        if (ImGui::BeginChild(id, ImVec2(w, 0), grow, ImGuiWindowFlags_NoScrollbar)) p->draw(m, &th);
        ImGui::EndChild();
      } else {
        p->draw(m, &th);
      }
      // Each panel moves this bottom edge down, and the next one is placed a gap below it.
      right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
      drew_other = true;
      if (is(name, "hotkeys")) hotkeys_drawn = true;
    }
  }
  // Below the lower of the two columns (the right one was placed beside the left).
  if (video || right_column || drew_other)
    ImGui::SetCursorPos(ImVec2(left_x, std::max(left_bottom, right_bottom) + gap));
  ImGui::PopStyleColor();
  // The flag stops a second hotkeys card when the psx loop has already drawn it.
  if (hotkeys && !hotkeys_drawn) hotkeys->draw(m, &th);
}
