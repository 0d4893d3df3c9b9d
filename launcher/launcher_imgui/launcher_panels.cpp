// The panel registry, the availability tests, and the home page's identity
// and save cards, with the settings page's video and audio card frames.
#include "launcher/launcher_imgui/launcher_panels.h"

#include <imgui.h>

#include <cstring>

#include "launcher/launcher_imgui/launcher_console_panels.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"

// Layout values that the panels read while they draw, so they must be set before the panels of a
// frame. draw_art, for one, takes the picture's height from g_game_visible_h.
bool g_game_fill_h = false;
float g_game_visible_h = 0;
bool g_save_fill_h = false;
bool g_controller_fill_h = false;
bool g_settings_two_col = false;

// A null test means that the panel is always available. kPanelCount must equal the number of rows:
// a larger count would leave entries with a null name, which the strcmp in launcher_panel_find
// cannot take.
const LauncherPanel kPanelRegistry[kPanelCount] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
};

const LauncherPanel *launcher_panels_all(void) { return kPanelRegistry; }

// The match is exact, case included. An unknown or null name gives null, which
// launcher_panel_available accepts and answers with false.
const LauncherPanel *launcher_panel_find(const char *name) {
  if (!name) return nullptr;
  for (const LauncherPanel &p : kPanelRegistry)
    if (std::strcmp(p.name, name) == 0) return &p;
  return nullptr;
}

bool launcher_panel_available(const LauncherPanel *p, const LauncherModel *m) {
  if (!p) return false;
  return !p->available || p->available(m);
}

bool avail_identity(const LauncherModel *m) { return m && m->identity_offered; }

// Save kind 2 always has the card, kind 1 only when the host offers save RAM, and any other kind
// has none.
bool avail_save(const LauncherModel *m) {
  if (!m || !m->profile) return false;
  if (m->profile->save_kind == 2) return true;
  if (m->profile->save_kind == 1) return m->sram_offered != 0;
  return false;
}

bool avail_input(const LauncherModel *m) { return m && (m->mouse_offered || m->gyro_offered || m->light_gun_offered); }

void panel_identity_draw(LauncherModel *m, const LauncherTheme *th) {
  if (ImGui::BeginChild("identity", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow_tracked("ONLINE");
    ui_text_coloured(th->text_muted, "Player name");
    ImGui::SetNextItemWidth(-1);
    // Edits the settings field in place, so each keystroke is already in the model and no apply
    // step follows.
    ImGui::InputTextWithHint("##identity_name", "console default", m->settings.console_nickname,
                             sizeof m->settings.console_nickname);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("The name other players see online (the console nickname). Leave empty for the default.");
  }
  ImGui::EndChild();
}

void panel_save_draw(LauncherModel *m, const LauncherTheme *th) {
  // A height of -1 takes what remains less one pixel; 0 goes with the auto-resize flag below and
  // follows the content.
  const ImVec2 size(0, g_save_fill_h ? -1.0f : 0.0f);
  const ImGuiChildFlags flags = ImGuiChildFlags_Borders | (g_save_fill_h ? 0 : ImGuiChildFlags_AutoResizeY);
  if (ImGui::BeginChild("save", size, flags)) {
    eyebrow_tracked("SAVES");
    // Kind 2 gets the memory card form; everything else, a missing profile included, gets the same
    // save row as the game card.
    if (m->profile && m->profile->save_kind == 2) panel_save_memcard_form(m, th);
    else draw_save_row(m, th);
  }
  ImGui::EndChild();
}
