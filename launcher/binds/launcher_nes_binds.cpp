/*
 * Holds the key codes, light gun flags and camera keys of one ini file in a global table. Most
 * calls go through use(), which loads the file when the path changes: defaults first, then the
 * entries it recognises. Loading can also write, since a missing file is created and absent camera
 * keys are added. Setters store the new value and then pass just the affected keys to
 * launcher_ini_kv_write, so the sections this code does not manage are not rebuilt from the table.
 * The table has no lock, so calls must not overlap across threads.
 */
#include "launcher/binds/launcher_nes_binds.h"

#include <cstdio>
#include <string>

#include "launcher/binds/launcher_console_ini.h"
#include "launcher/model/launcher_settings.h"

namespace {

using namespace console_ini;

// The index is the key number of the public calls and the column in kDefaults. load compares these
// words with a lower-cased key, so they must stay lower case.
const char *const kKeys[kNesBindKeys] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Runs in step with kCameraDefaults; change the order of both together.
const char *const kCameraKeys[kNesCameraKeys] = {"look_up",   "look_down",  "look_left",      "look_right",
                                                 "roll_left", "roll_right", "zoom_in",        "zoom_out",
                                                 "sprite_smaller", "sprite_larger", "reset", "toggle"};
constexpr int32_t kDefaults[kNesBindPlayers][kNesBindKeys] = {
    {82, 81, 80, 79, 29, 27, 40, 49},  // arrows, Z X, Return, Backslash
    {26, 22, 4, 7, 14, 15, 49, 229},   // W S A D, K L, Backslash, Right Shift
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
};
// Keypad 8 2 4 6 7 9 + - 1 3 5 0.
constexpr int32_t kCameraDefaults[kNesCameraKeys] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

struct Table {
  int32_t codes[kNesBindPlayers][kNesBindKeys];
  int32_t camera[kNesCameraKeys];
  // Marks the keys that the file names, whatever their value, so that load adds only the absent
  // ones.
  bool camera_seen[kNesCameraKeys];
  bool mouse = true, crosshair = true;
  std::string path;
  bool loaded = false;
};
Table g_nes;

const char *flag(bool on) { return on ? "true" : "false"; }

// Takes its values from the table, so the defaults must be in place before the call.
void write_new_file(const char *path) {
  std::string out =
      "# NES keyboard bindings\n"
      "# Edit the values with SDL key names; restart the game to apply.\n"
      "# Common names: A-Z, 0-9, Up, Down, Left, Right, Return, Space, Tab, Backspace,\n"
      "# Left Shift, Right Shift, Left Ctrl, Right Ctrl, Backslash, Escape, None.\n"
      "\n";
  static const int kWriteOrder[kNesBindKeys] = {4, 5, 7, 6, 0, 1, 2, 3};  // a b select start up down left right
  char line[128];
  // Players 3 and 4 get no section here; their codes default to 0, and their lines are written
  // when one of their keys is set or reset.
  for (int p = 0; p < 2; ++p) {
    snprintf(line, sizeof line, "[player%d]\n", p + 1);
    out += line;
    for (int k : kWriteOrder) out += std::string(kKeys[k]) + " = " + key_name(g_nes.codes[p][k], false) + "\n";
    out += "\n";
  }
  out += "[zapper]\n";
  out += "# Aim the light gun with the mouse; the left button pulls the trigger.\n";
  out += "# Set mouse = false to leave the mouse to the window.\n";
  out += std::string("mouse = ") + flag(g_nes.mouse) + "\n";
  out += "# Draw a crosshair where the light gun points.\n";
  out += std::string("crosshair = ") + flag(g_nes.crosshair) + "\n\n";
  out += "[camera]\n";
  out += "# Keys of the 3D camera: look, roll, zoom, sprite size, reset and on/off.\n";
  for (int k = 0; k < kNesCameraKeys; ++k)
    out += std::string(kCameraKeys[k]) + " = " + key_name(g_nes.camera[k], false) + "\n";
  out += "\n";
  out +=
      "# Gamepad layout, read by the game only. Values are SDL game-controller names;\n"
      "# a comma list binds several, e.g. a = a,b.\n"
      "# Valid names: a b x y back guide start leftstick rightstick leftshoulder rightshoulder\n"
      "# dpup dpdown dpleft dpright lefttrigger righttrigger.\n"
      "# deadzone is 0 to 32767; analog = true lets the left stick steer the d-pad.\n"
      "# Names are positional: a is the bottom face button whatever its label.\n"
      "\n";
  // load has no branch for these sections, so the launcher writes the values once and does not
  // read them back.
  for (int g = 1; g <= 2; ++g) {
    snprintf(line, sizeof line, "[gamepad%d]\n", g);
    out += line;
    out +=
        "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
        "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
  }
  write_file(path, out);
}

void defaults() {
  for (int p = 0; p < kNesBindPlayers; ++p)
    for (int k = 0; k < kNesBindKeys; ++k) g_nes.codes[p][k] = kDefaults[p][k];
  for (int k = 0; k < kNesCameraKeys; ++k) {
    g_nes.camera[k] = kCameraDefaults[k];
    // A mark left from an earlier file would hide a camera key that the next file lacks.
    g_nes.camera_seen[k] = false;
  }
  g_nes.mouse = g_nes.crosshair = true;
}

// Whatever is not 1, yes or true, in any letter case, counts as false, an empty value included.
bool truthy(const std::string &v) {
  const std::string l = lower(v);
  return l == "1" || l == "yes" || l == "true";
}

void load(const char *path) {
  g_nes.path = path;
  g_nes.loaded = true;
  defaults();
  // The callback captures nothing and writes straight into g_nes, so the path, the defaults and
  // the cleared marks have to be set before this call.
  const bool read = each_entry(path, 255, [](const std::string &section, const std::string &key, const std::string &value) {
    const std::string k = lower(key);
    for (int p = 0; p < kNesBindPlayers; ++p) {
      if (section != "player" + std::to_string(p + 1)) continue;
      for (int i = 0; i < kNesBindKeys; ++i)
        if (k == kKeys[i]) g_nes.codes[p][i] = key_code(value, false);
      // The section was a player's, so this entry is finished; an unknown key in it is ignored.
      return;
    }
    if (section == "zapper") {
      if (k == "mouse") g_nes.mouse = truthy(value);
      if (k == "crosshair") g_nes.crosshair = truthy(value);
    } else if (section == "camera") {
      for (int i = 0; i < kNesCameraKeys; ++i)
        if (k == kCameraKeys[i]) {
          g_nes.camera[i] = key_code(value, false);
          g_nes.camera_seen[i] = true;
        }
    }
  });
  // The new file already lists the camera keys, so the step that adds absent ones is skipped.
  if (!read) {
    write_new_file(path);
    return;
  }
  // Files from before the camera keys gain them with their defaults.
  for (int i = 0; i < kNesCameraKeys; ++i)
    if (!g_nes.camera_seen[i]) launcher_ini_kv_write(path, "camera", kCameraKeys[i], key_name(kCameraDefaults[i], false).c_str());
}

// Reloads only when the path changes or after a forget; edits made outside to the same file are
// seen after the init call.
const char *use(const char *path) {
  const char *p = path_or(path, "keybinds.ini");
  if (!g_nes.loaded || g_nes.path != p) load(p);
  return p;
}

// The player counts from 0 and the section from 1, so player 0 goes to [player1]. The code is read
// from the table, which must be updated first.
void write_player_line(const char *path, int player, int key) {
  const std::string section = "player" + std::to_string(player + 1);
  launcher_ini_kv_write(path, section.c_str(), kKeys[key], key_name(g_nes.codes[player][key], false).c_str());
}

}  // namespace

extern "C" {

void rui_nes_binds_init(const char *path) { load(path_or(path, "keybinds.ini")); }

int32_t rui_nes_binds_get(const char *path, int32_t player, int32_t key) {
  use(path);
  // Out of range gives 0, which is also the default code of players 3 and 4, so a caller cannot
  // tell the two apart.
  if (player < 0 || player >= kNesBindPlayers || key < 0 || key >= kNesBindKeys) return 0;
  return g_nes.codes[player][key];
}

void rui_nes_binds_set(const char *path, int32_t player, int32_t key, int32_t code) {
  const char *p = use(path);
  // Negative codes are refused, while 0 is stored and written like any other code.
  if (player < 0 || player >= kNesBindPlayers || key < 0 || key >= kNesBindKeys || code < 0) return;
  g_nes.codes[player][key] = code;
  write_player_line(p, player, key);
}

void rui_nes_binds_reset(const char *path, int32_t player) {
  const char *p = use(path);
  if (player < 0 || player >= kNesBindPlayers) return;
  // Each key is a separate write to the file, eight for one player.
  for (int k = 0; k < kNesBindKeys; ++k) {
    g_nes.codes[player][k] = kDefaults[player][k];
    write_player_line(p, player, k);
  }
}

void rui_nes_zapper_get(const char *path, int32_t *mouse, int32_t *crosshair) {
  use(path);
  if (mouse) *mouse = g_nes.mouse ? 1 : 0;
  if (crosshair) *crosshair = g_nes.crosshair ? 1 : 0;
}

// Does not load anything. If the table holds this file, both flags are updated in it; otherwise
// only the file changes, and the next get for this path loads it from there.
void rui_nes_zapper_set(const char *path, int32_t mouse, int32_t crosshair) {
  const char *p = path_or(path, "keybinds.ini");
  if (g_nes.loaded && g_nes.path == p) {
    g_nes.mouse = mouse != 0;
    g_nes.crosshair = crosshair != 0;
  }
  launcher_ini_kv_write(p, "zapper", "mouse", flag(mouse != 0));
  launcher_ini_kv_write(p, "zapper", "crosshair", flag(crosshair != 0));
}

int32_t rui_nes_camera_bind_get(const char *path, int32_t key) {
  use(path);
  return (key >= 0 && key < kNesCameraKeys) ? g_nes.camera[key] : 0;
}

void rui_nes_camera_bind_set(const char *path, int32_t key, int32_t code) {
  const char *p = use(path);
  // The range check comes after use(), so even a refused call may load, and thereby create, the
  // file.
  if (key < 0 || key >= kNesCameraKeys || code < 0) return;
  g_nes.camera[key] = code;
  launcher_ini_kv_write(p, "camera", kCameraKeys[key], key_name(code, false).c_str());
}

void rui_nes_camera_bind_reset(const char *path) {
  const char *p = use(path);
  for (int k = 0; k < kNesCameraKeys; ++k) {
    g_nes.camera[k] = kCameraDefaults[k];
    launcher_ini_kv_write(p, "camera", kCameraKeys[k], key_name(kCameraDefaults[k], false).c_str());
  }
}

// Clears the path too; the values stay until the next load replaces them.
void rui_nes_binds_forget(void) {
  g_nes.loaded = false;
  g_nes.path.clear();
}

}  // extern "C"
