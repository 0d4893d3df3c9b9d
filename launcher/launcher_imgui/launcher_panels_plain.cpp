// The frames of the settings page's DISPLAY and AUDIO cards (the other
// consoles' cards are in launcher_console_panels.cpp).
#include <imgui.h>

#include "launcher/launcher_imgui/launcher_panels.h"
#include "launcher/launcher_imgui/launcher_settings_cards.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"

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
