// The display card's Shader row: the GLSL presets found below assets/shaders
// under readable names, the stored preset recognised by file identity, and
// the choices None, a listed preset, Browse, Folder and Clear.
#pragma once
#include <string>
#include <vector>

#include "launcher/launcher_theme.h"

struct LauncherModel;

struct ShaderPresetEntry {
  std::string name;  // "Scanlines Soft Glow" for scanlines/soft_glow.glsl
  std::string path;  // the root joined with the relative path, slashes only
};

// The list of the last refresh (user-interface thread only).
extern std::vector<ShaderPresetEntry> g_shader_presets;

// Walks `root` (not following folder links) for .glsl/.glslp files, skipping
// any whose path below the root has a part starting with "." or "_", and
// returns them sorted by name (byte order).
std::vector<ShaderPresetEntry> shader_presets_scan(const std::string &root);
// Rebuilds g_shader_presets from assets/shaders (the folder resolved once).
void refresh_shader_presets();
// The preset's display name for a path relative to the root.
std::string shader_preset_name(const std::string &relative);
// Both paths name the same existing file (directly, or the stored one through the asset folder).
bool shader_path_matches(const std::string &entry_path, const char *stored);
// The path stored for a chosen entry: "assets/shaders/<relative>" for the
// "SUPER NINTENDO" console, else relative to the working folder; slashes only.
std::string shader_stored_path(const std::string &entry_path, const char *console_name, const std::string &root);
void draw_shader_row(LauncherModel *model, const LauncherTheme *theme);
