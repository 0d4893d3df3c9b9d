// The settings and controller cards in their plain form: each draws its
// bordered card and heading; the controller card lists the players with their
// input source and opens the controller page. The full controls of these
// cards are drawn by the settings and controller pages' own code.
#include <imgui.h>

#include <cstdio>

#include "launcher/launcher_imgui/launcher_binding_card.h"
#include "launcher/launcher_imgui/launcher_panels.h"
#include "launcher/launcher_imgui/launcher_settings_cards.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/launcher_model.h"

namespace {

void plain_card(const char *id, const char *heading) {
  if (ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY))
    eyebrow_tracked(heading);
  ImGui::EndChild();
}

const char *source_name(int32_t source) {
  switch (source) {
    case 1:
      return "Keyboard";
    case 2:
      return "Gamepad";
    default:
      return "None";
  }
}

}  // namespace

void panel_controller_draw(LauncherModel *m, const LauncherTheme *th) {
  if (ImGui::BeginChild("controller", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow_tracked("CONTROLLERS");
    using S = RecompLauncherCSettings;
    static const int32_t S::*const kSources[8] = {&S::SourceP1, &S::SourceP2, &S::SourceP3, &S::SourceP4,
                                                  &S::SourceP5, &S::SourceP6, &S::SourceP7, &S::SourceP8};
    const int players = launcher_model_visible_player_count(m);
    const float row_w = ImGui::GetContentRegionAvail().x;
    const float x0 = ImGui::GetCursorPosX();
    for (int i = 0; i < players; ++i) {
      ImGui::PushID(i);
      char who[32];
      std::snprintf(who, sizeof who, "Player %d", i + 1);
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(who);
      ImGui::SameLine(x0 + 96);
      const bool named = m->settings.*kSources[i] == 2 && m->pad_name[i][0];
      ui_text_coloured(th->text_muted, named ? m->pad_name[i] : source_name(m->settings.*kSources[i]));
      ImGui::SameLine(x0 + (row_w > 120 ? row_w - 110 : 0));
      if (ImGui::Button("Configure", ImVec2(110, 30))) {
        launcher_model_open_config(m, i);
        launcher_model_set_view(m, kLauncherViewController);
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
}

void panel_tpak_draw(LauncherModel *, const LauncherTheme *) { plain_card("tpak", "TRANSFER PAK"); }
void panel_video_draw(LauncherModel *m, const LauncherTheme *th) {
  if (ImGui::BeginChild("disp", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY))
    draw_display_controls(m, th);
  ImGui::EndChild();
}
void panel_audio_draw(LauncherModel *m, const LauncherTheme *th) {
  if (ImGui::BeginChild("audio", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY))
    draw_audio_controls(m, th);
  ImGui::EndChild();
}
void panel_input_draw(LauncherModel *, const LauncherTheme *) { plain_card("input", "INPUT"); }
void panel_system_draw(LauncherModel *, const LauncherTheme *) { plain_card("system", "SYSTEM"); }
void panel_solar_draw(LauncherModel *, const LauncherTheme *) { plain_card("solar", "SOLAR SENSOR"); }
void panel_hotkeys_draw(LauncherModel *, const LauncherTheme *) { plain_card("hotkeys", "HOTKEYS"); }
void panel_controller_config_draw(LauncherModel *m, const LauncherTheme *th) {
  if (ImGui::BeginChild("controller_config", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow_tracked("CONTROLLER CONFIGURATION");
    if (ImGui::BeginChild("cfg_binds", ImVec2(0, 0), ImGuiChildFlags_AutoResizeY)) draw_binding_card(m, th);
    ImGui::EndChild();
  }
  ImGui::EndChild();
}
