// The cards of other consoles in their plain form (a bordered card and its
// heading), and the frames of the settings page's DISPLAY and AUDIO cards.
#include <imgui.h>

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

}  // namespace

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
void panel_system_draw(LauncherModel *, const LauncherTheme *) { plain_card("system", "SYSTEM"); }
void panel_solar_draw(LauncherModel *, const LauncherTheme *) { plain_card("solar", "SOLAR SENSOR"); }
