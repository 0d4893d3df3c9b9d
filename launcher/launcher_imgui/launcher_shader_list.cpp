/*
 * Finds GLSL preset files below the asset folder and draws the settings row that picks one of
 * them. Drawing the row rescans the folder into g_shader_presets, then compares the entries with
 * the stored path by file identity to choose the combo's caption and the marked row. A chosen
 * entry's path is first turned into the form to be stored, then handed to the model, which holds
 * the setting. Each rescan replaces the whole list, so a pointer or reference into it is good only
 * until the next refresh.
 */
#include "launcher/launcher_imgui/launcher_shader_list.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_window_loop.h"
#include "launcher/launcher_imgui/launcher_pick.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_settings.h"

namespace fs = std::filesystem;

std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

std::string Slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

const char *T(const char *text) { return launcher_i18n_text(text); }

const std::string &Root() {
  static const std::string root = asset("assets/shaders");
  return root;
}

}  // namespace

// Only a dot after the last slash starts an extension, so "v1.2/crt" keeps its folder name whole.
// The separators become spaces before the capitals are set, which gives the folder and the file
// name a capital each: "scanlines/soft_glow.glsl" becomes "Scanlines Soft Glow".
std::string shader_preset_name(const std::string &relative) {
  std::string s = Slashes(relative);
  const size_t slash = s.rfind('/');
  const size_t dot = s.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) s.erase(dot);
  for (char &c : s)
    if (c == '-' || c == '/' || c == '_') c = ' ';
  bool after_space = true;
  for (char &c : s) {
    // The cast keeps bytes of 0x80 and above inside the range that the character functions accept.
    const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (!space && after_space) c = char(std::toupper(static_cast<unsigned char>(c)));
    after_space = space;
  }
  return s;
}

// A missing root gives an empty list. An error while stepping ends the walk and keeps what was
// found so far, while an entry whose type cannot be read is only skipped.
std::vector<ShaderPresetEntry> shader_presets_scan(const std::string &root) {
  std::vector<ShaderPresetEntry> out;
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec)) return out;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    std::string ext = it->path().extension().string();
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".glsl" && ext != ".glslp") continue;
    // The hidden test looks at the part below the root, so a root that itself lies in a folder
    // such as ".local" still lists its presets.
    const fs::path rel = it->path().lexically_relative(root);
    if (rel.empty()) continue;
    bool hidden = false;
    for (const fs::path &part : rel) {
      const std::string p = part.string();
      if (!p.empty() && (p[0] == '.' || p[0] == '_')) hidden = true;
    }
    if (hidden) continue;
    out.push_back({shader_preset_name(rel.string()), Slashes(it->path().string())});
  }
  // Two files can share a display name ("a-b.glsl" and "a_b.glsl" are both "A B"); the stable sort
  // leaves those in the order of the walk.
  std::stable_sort(out.begin(), out.end(),
                   [](const ShaderPresetEntry &a, const ShaderPresetEntry &b) { return a.name < b.name; });
  return out;
}

void refresh_shader_presets() { g_shader_presets = shader_presets_scan(Root()); }

// A relative stored path is tried against the working folder first and then through asset(). A
// file that does not exist counts as no match, whether the comparison reports false or an error.
bool shader_path_matches(const std::string &entry_path, const char *stored) {
  if (!stored || !stored[0]) return false;
  std::error_code ec;
  if (fs::equivalent(entry_path, stored, ec) && !ec) return true;
  ec.clear();
  const std::string via_asset = asset(stored);
  return !via_asset.empty() && fs::equivalent(entry_path, via_asset, ec) && !ec;
}

std::string shader_stored_path(const std::string &entry_path, const char *console_name, const std::string &root) {
  std::error_code ec;
  fs::path rel;
  if (console_name && std::strcmp(console_name, "SUPER NINTENDO") == 0) {
    const fs::path below = fs::relative(entry_path, root, ec);
    if (!ec && !below.empty()) rel = fs::path("assets/shaders") / below;
  } else {
    rel = fs::relative(entry_path, fs::current_path(ec), ec);
  }
  // Without a relative form, for instance when the two paths lie on different Windows drives, the
  // full entry path is stored instead.
  if (ec || rel.empty()) return Slashes(entry_path);
  return Slashes(rel.string());
}

void draw_shader_row(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || !m->shader_offered) return;
  const LauncherTheme th = theme ? *theme : launcher_theme_default();
  ImGui::AlignTextToFramePadding();
  ui_text_coloured(th.text_muted, T("Shader"));
  ImGui::SameLine(0, th.space_m);
  refresh_shader_presets();
  const char *stored = m->settings.Shader;
  const char *preview = stored[0] ? T("Custom") : T("None");
  for (const ShaderPresetEntry &e : g_shader_presets)
    if (shader_path_matches(e.path, stored)) {
      preview = e.name.c_str();
      break;
    }
  // The combo takes what the three buttons (78, 72 and 64 wide) and their gaps leave: with 500
  // available and a gap of 8 that is 500 - 214 - 24 = 262. It never goes below 120.
  const float w = std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * th.space_s);
  ImGui::SetNextItemWidth(w);
  std::string chosen;
  bool clear = false;
  if (ImGui::BeginCombo("##shader_preset", preview)) {
    // This replaces the list that the preview text may point into. BeginCombo has already used the
    // preview, and nothing below may read it again.
    refresh_shader_presets();
    if (ImGui::Selectable(T("None"), stored[0] == 0)) clear = true;
    bool matched = false;
    for (size_t i = 0; i < g_shader_presets.size(); i++) {
      const ShaderPresetEntry &e = g_shader_presets[i];
      const bool sel = shader_path_matches(e.path, stored);
      matched = matched || sel;
      ImGui::PushID(int(i));
      if (ui_text_selectable("##preset", e.name.c_str(), sel)) chosen = e.path;
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) ImGui::SetTooltip("%s", e.path.c_str());
      ImGui::PopID();
    }
    // A stored path outside the list gets a row of its own that cannot be clicked, so the open
    // list still shows that something is selected.
    if (stored[0] && !matched) ImGui::Selectable(T("Custom"), true, ImGuiSelectableFlags_Disabled);
    ImGui::EndCombo();
  } else if (stored[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) {
    ImGui::SetTooltip("%s", stored);
  }
  if (clear) launcher_model_clear_shader_path(m);
  if (!chosen.empty())
    launcher_model_set_shader_path(m, shader_stored_path(chosen, m->console_name, Root()).c_str());
  ImGui::SameLine(0, th.space_s);
  // The picked path is stored as it comes, without shader_stored_path, and a null path leaves the
  // setting alone. The callback holds the bare model pointer, so the model must still exist when
  // it runs.
  if (ImGui::Button(T("Browse##shader"), ImVec2(78, 30)))
    ui_pick_file(m, T("Select GLSL shader"), {"*.glsl", "*.glslp"}, T("GLSL shader (.glsl .glslp)"),
                 [m](const char *path) {
                   if (path) launcher_model_set_shader_path(m, path);
                 });
  ImGui::SameLine(0, th.space_s);
  if (ImGui::Button(T("Folder##shader"), ImVec2(72, 30))) {
    std::error_code ec;
    // The folder is created first so that there is something to open; a failure here is ignored.
    fs::create_directories(Root(), ec);
    // The toolkit's open-in-shell service, where the platform has one.
    ImGuiPlatformIO &pio = ImGui::GetPlatformIO();
    if (pio.Platform_OpenInShellFn) pio.Platform_OpenInShellFn(ImGui::GetCurrentContext(), Root().c_str());
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) ImGui::SetTooltip("%s", T("Open assets/shaders to add presets."));
  ImGui::SameLine(0, th.space_s);
  ImGui::BeginDisabled(stored[0] == 0);
  if (ImGui::Button(T("Clear##shader"), ImVec2(64, 30))) launcher_model_clear_shader_path(m);
  ImGui::EndDisabled();
}
