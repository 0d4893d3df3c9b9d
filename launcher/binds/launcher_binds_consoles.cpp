/*
 * Turns key, gamepad and camera changes made in the launcher into edits of the current console's
 * binding file, and fills the model's label tables from what is stored. The model's profile key
 * selects a Kind, which decides the storage module an operation goes to. Two process-wide paths,
 * the binding file and its sibling input.ini, are set by the load call, so loading has to come
 * before anything that touches storage. PlayStation and N64 pad mappings are stored by GUID, and
 * the later part keeps players, connected pads and those profiles in step.
 */
#include "launcher/binds/launcher_binds_consoles.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_console_ini.h"
#include "launcher/binds/launcher_console_pads.h"
#include "launcher/binds/launcher_gb_binds.h"
#include "launcher/binds/launcher_genesis_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_capture.h"
#include "launcher/binds/launcher_n64_binds.h"
#include "launcher/binds/launcher_nes_binds.h"
#include "launcher/binds/launcher_psx_binds.h"

namespace {

// kNone stands for a missing model, a missing profile or a key that is not served, and the setters
// treat it as a request to change nothing.
enum class Kind { kNone, kPsx, kN64, kNes, kGenesis, kGb };

// Both paths are empty until launcher_binds_console_load sets them, and a later load replaces
// them. bpath and ppath return pointers into these strings, so do not keep one across a load.
std::string g_binding_path;
std::string g_pad_path;

// The key is compared exactly, case included. gb and gbc share one kind and so one file and one
// module.
Kind kind_of(const LauncherModel *m) {
  if (!m || !m->profile || !m->profile->key) return Kind::kNone;
  const char *k = m->profile->key;
  if (!strcmp(k, "psx")) return Kind::kPsx;
  if (!strcmp(k, "n64")) return Kind::kN64;
  if (!strcmp(k, "nes")) return Kind::kNes;
  if (!strcmp(k, "genesis")) return Kind::kGenesis;
  if (!strcmp(k, "gb") || !strcmp(k, "gbc")) return Kind::kGb;
  return Kind::kNone;
}

const char *default_file(Kind k) {
  switch (k) {
    case Kind::kN64: return "input.cfg";
    case Kind::kGenesis: return "settings.ini";
    case Kind::kGb: return "runtime_prefs.ini";
    default: return "keybinds.ini";
  }
}

const char *bpath() { return g_binding_path.c_str(); }
const char *ppath() { return g_pad_path.c_str(); }

// Cuts text that is too long and still ends it with a zero; a null source gives an empty string.
// src must not overlap dst, which snprintf does not allow.
void cut(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src ? src : ""); }

bool player_ok(int32_t player) { return player >= 1 && player <= 8; }

// The bare name "Gamepad" counts as no name, so a stored or generated name may take its place.
bool meaningful(const char *name) { return name && *name && strcmp(name, "Gamepad") != 0; }

// These two helpers take a 0-based index, so callers with a 1-based player pass player - 1.
// Callers test *guid directly, which relies on an empty string, not null, for a player without a
// GUID.
const char *guid_of(const LauncherModel *m, int p) { return launcher_model_player_guid(m, p); }
bool is_pad_player(const LauncherModel *m, int p) { return launcher_model_player_source(m, p) == 2; }

// Holds a deadzone to 0..100 before it is stored: -5 gives 0 and 130 gives 100.
int32_t clamp_dz(int32_t v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }

// The array reference makes the compiler reject a label field that is not exactly 32 bytes.
void set_label(char (&row)[32], const std::string &text) { cut(row, sizeof row, text.c_str()); }

// A code's label as the files name it (SDL's name, the keypad without SDL, Mouse1..5), "(unbound)" for none.
std::string key_label(int32_t code) {
  // Passing true turns on the mouse names for every profile, so code 513 shows as Mouse1. key_name
  // answers "None" both for code 0 and for a code without a name, and both become "(unbound)".
  const std::string n = console_ini::key_name(code, true);
  return n == "None" ? std::string("(unbound)") : n;
}

// Needed where one stored change can show in several players' rows: the N64 device bindings are
// shared, and two players may hold the same GUID.
void rebuild_all(LauncherModel *m) {
  for (int32_t p = 1; p <= 8; ++p) launcher_binds_console_reload_player(m, p);
}

// The pad store's input for a binding: kind 1 button, 2 axis pushed with the sign of value.
void store_pad(Kind k, const char *guid, int32_t row, int32_t kind, int32_t index, int32_t value) {
  // Kinds other than 1 and 2 become 0, the clearing kind, so a stray 7 unbinds the row and never
  // reaches the store as it is.
  const int32_t store_kind = (kind == 1 || kind == 2) ? kind : 0;
  if (k == Kind::kPsx) rui_psx_pad_binds_set(ppath(), guid, row, store_kind, index, value);
  else rui_n64_pad_binds_set(ppath(), guid, row, store_kind, index, value);
}

}  // namespace

extern "C" {

int launcher_binds_console_profile(const LauncherModel *m) { return kind_of(m) != Kind::kNone ? 1 : 0; }

const char *launcher_binds_console_path(void) { return bpath(); }
const char *launcher_binds_console_pad_path(void) { return ppath(); }

void launcher_binds_pad_fallback_name(const char *guid, char *out, int32_t size) {
  if (!out || size <= 0) return;
  const size_t n = guid ? strlen(guid) : 0;
  // The three escaped bytes are the UTF-8 ellipsis. For a GUID of 32 characters the tail starts at
  // offset 24; one of exactly 8 is shown whole after the ellipsis.
  if (n >= 8) snprintf(out, size_t(size), "Controller \xE2\x80\xA6%s", guid + n - 8);
  else if (n > 0) snprintf(out, size_t(size), "Controller %s", guid);
  else snprintf(out, size_t(size), "Controller");
}

// The order matters: the binding path must be set before the sibling path is derived from it, and
// the modules are opened on these paths before rebuild_all reads labels through them. For a
// profile that is not served, the paths of an earlier load stay in place.
void launcher_binds_console_load(LauncherModel *m, const char *binding_path) {
  const Kind k = kind_of(m);
  if (k == Kind::kNone) return;
  g_binding_path = (binding_path && *binding_path) ? binding_path : default_file(k);
  char pad[1024];
  rui_pad_binds_sibling_path(bpath(), "input.ini", pad, sizeof pad);
  g_pad_path = pad;
  switch (k) {
    case Kind::kPsx:
      rui_psx_binds_init(bpath());
      rui_psx_pad_binds_init(ppath());
      // The names come from input.ini, so this has to follow the pad store's init.
      launcher_binds_hydrate_psx_pad_names(m);
      break;
    case Kind::kN64:
      rui_n64_binds_init(bpath());
      rui_n64_pad_binds_init(ppath());
      break;
    case Kind::kNes: {
      rui_nes_binds_init(bpath());
      int32_t mouse = 1, cross = 1;
      rui_nes_zapper_get(bpath(), &mouse, &cross);
      // The settings get 1 for on and -1 for off, so a stored 0 becomes -1 here.
      m->settings.zapper_mouse = mouse ? 1 : -1;
      m->settings.zapper_crosshair = cross ? 1 : -1;
      launcher_binds_console_refresh_camera(m);
      break;
    }
    case Kind::kGenesis: rui_genesis_binds_init(bpath()); break;
    case Kind::kGb: rui_gb_binds_init(bpath()); break;
    case Kind::kNone: break;
  }
  rebuild_all(m);
}

// The index is SDL's own button or axis number, so the order of both tables must not change:
// button 11 is dpup and axis 4 is lefttrigger.
void genesis_pad_label(int32_t kind, int32_t index, int32_t value, char *out) {
  if (!out) return;
  // SDL's own names of the gamepad buttons and axes.
  static const char *const kButtons[] = {"a",          "b",           "x",         "y",           "back",
                                         "guide",      "start",       "leftstick", "rightstick",  "leftshoulder",
                                         "rightshoulder", "dpup",     "dpdown",    "dpleft",      "dpright",
                                         "misc1",      "paddle1",     "paddle2",   "paddle3",     "paddle4",
                                         "touchpad"};
  static const char *const kAxes[] = {"leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"};
  // The sign of value gives the direction, with zero counted as positive: axis 1 with -8000 gives
  // "lefty-", with 0 "lefty+". An unknown axis still reads "axis+" or "axis-", while an unknown
  // button falls through to "(unbound)".
  if (kind == 2) {
    const char *n = (index >= 0 && index < 6) ? kAxes[index] : "axis";
    snprintf(out, 32, "%s%c", n, value >= 0 ? '+' : '-');
  } else if (kind == 1 && index >= 0 && index < int32_t(sizeof kButtons / sizeof kButtons[0])) {
    snprintf(out, 32, "%s", kButtons[index]);
  } else {
    snprintf(out, 32, "(unbound)");
  }
}

// Fills one player's labels from the stored bindings, so a setter can store first and then show
// what was really kept. The model's tables and the modules count players from 0, hence p.
void launcher_binds_console_reload_player(LauncherModel *m, int32_t player) {
  const Kind k = kind_of(m);
  if (k == Kind::kNone || !player_ok(player)) return;
  const int p = player - 1;
  switch (k) {
    case Kind::kPsx:
      for (int r = 0; r < kPsxBindInputs; ++r) {
        // The model has rows for eight players but the psx file keeps fewer, so players past
        // kPsxBindPlayers show "(unbound)" in both slots and the module is not asked for them. Pad
        // labels go by GUID and are filled for all eight.
        const bool stored = p < kPsxBindPlayers;
        set_label(m->key_text[p][r], stored ? key_label(rui_psx_binds_get_slot(bpath(), p, r, 0)) : "(unbound)");
        set_label(m->key_text_alt[p][r], stored ? key_label(rui_psx_binds_get_slot(bpath(), p, r, 1)) : "(unbound)");
        rui_psx_pad_binds_label(ppath(), guid_of(m, p), r, m->pad_text[p][r], 32);
      }
      break;
    case Kind::kNes:
      for (int r = 0; r < kNesBindKeys; ++r)
        set_label(m->key_text[p][r], p < kNesBindPlayers ? key_label(rui_nes_binds_get(bpath(), p, r)) : "(unbound)");
      break;
    case Kind::kGenesis:
      for (int r = 0; r < kGenesisBindButtons; ++r) {
        set_label(m->key_text[p][r], key_label(rui_genesis_binds_get_key(bpath(), p, r)));
        int32_t kind, index, sign;
        rui_genesis_binds_get_pad(bpath(), p, r, &kind, &index, &sign);
        genesis_pad_label(kind, index, sign, m->pad_text[p][r]);
      }
      break;
    case Kind::kGb:
      // Only player 1 has keys here; the rows of the others are left as they were, not cleared.
      if (p != 0) return;
      for (int r = 0; r < kGbBindButtons; ++r) {
        set_label(m->key_text[0][r], key_label(rui_gb_binds_get_slot(bpath(), r, 0)));
        set_label(m->key_text_alt[0][r], key_label(rui_gb_binds_get_slot(bpath(), r, 1)));
      }
      break;
    case Kind::kN64:
      for (int r = 0; r < kN64BindInputs; ++r) {
        int32_t kind, value;
        // Device 0 is read whatever the player, because the N64 keys are shared: all eight players
        // show the same key text, and only the pad text can differ, by GUID.
        rui_n64_binds_get(bpath(), 0, r, 0, &kind, &value);
        rui_n64_binds_label(kind, value, m->key_text[p][r], 32);
        rui_n64_pad_binds_source(ppath(), guid_of(m, p), r, m->pad_text[p][r], 32);
      }
      break;
    case Kind::kNone: break;
  }
}

void launcher_binds_console_set_button(LauncherModel *m, int32_t player, int32_t row, int32_t code) {
  const Kind k = kind_of(m);
  if (!player_ok(player)) return;
  switch (k) {
    case Kind::kPsx:
    // The single-key call edits slot 0 and leaves the second key alone.
    case Kind::kGb: launcher_binds_console_set_button_slot(m, player, row, 0, code); break;
    // The fixed 1 is the keyboard kind, which set_field sends to device 0 even when the player is
    // on a gamepad.
    case Kind::kN64: launcher_binds_console_set_field(m, player, row, 0, 1, code); break;
    case Kind::kNes:
      // row counts from 0 and player from 1, hence >= for the one and > for the other.
      if (row < 0 || row >= kNesBindKeys || player > kNesBindPlayers) return;
      rui_nes_binds_set(bpath(), player - 1, row, code);
      set_label(m->key_text[player - 1][row], key_label(code));
      break;
    case Kind::kGenesis:
      if (row < 0 || row >= kGenesisBindButtons || player > 2) return;
      rui_genesis_binds_set_key(bpath(), player - 1, row, code);
      set_label(m->key_text[player - 1][row], key_label(code));
      break;
    case Kind::kNone: break;
  }
}

// Slot 0 shows in key_text and slot 1 in key_text_alt. The player is reread after the write, so a
// psx player whose keys are not stored still shows "(unbound)" and not the code just pressed.
void launcher_binds_console_set_button_slot(LauncherModel *m, int32_t player, int32_t row, int32_t slot,
                                            int32_t code) {
  const Kind k = kind_of(m);
  if (!player_ok(player) || slot < 0 || slot > 1) return;
  if (k == Kind::kPsx) {
    if (row < 0 || row >= kPsxBindInputs) return;
    rui_psx_binds_set_slot(bpath(), player - 1, row, slot, code);  // players 6..8 are not stored
    launcher_binds_console_reload_player(m, player);
  } else if (k == Kind::kGb) {
    if (player != 1 || row < 0 || row >= kGbBindButtons) return;
    rui_gb_binds_set_slot(bpath(), row, slot, code);
    launcher_binds_console_reload_player(m, 1);
  }
}

void launcher_binds_console_set_field(LauncherModel *m, int32_t player, int32_t input, int32_t slot, int32_t kind,
                                      int32_t value) {
  if (kind_of(m) != Kind::kN64 || !player_ok(player) || input < 0 || input >= kN64BindInputs) return;
  // Kind 1 goes to the keyboard, device 0, for every player. Another kind goes to the shared pad
  // device 1 only if the player's source is a gamepad: kind 3 lands on device 1 for a gamepad
  // player and on device 0 for a keyboard player.
  const int32_t device = (kind != 1 && is_pad_player(m, player - 1)) ? 1 : 0;
  rui_n64_binds_set(bpath(), device, input, slot, kind, value);
  // The devices are shared, so the labels of all players may have changed, not just this one's.
  rebuild_all(m);
}

void launcher_binds_console_set_pad_button(LauncherModel *m, int32_t player, int32_t row, int32_t kind,
                                           int32_t index, int32_t value) {
  const Kind k = kind_of(m);
  if (!player_ok(player)) return;
  const int p = player - 1;
  if (k == Kind::kGenesis) {
    if (row < 0 || row >= kGenesisBindButtons || player > 2) return;
    rui_genesis_binds_set_pad(bpath(), p, row, kind, index, value);
    int32_t pk, pi, ps;
    // Read back before labelling, so the text shows what the module kept and not what was asked
    // for.
    rui_genesis_binds_get_pad(bpath(), p, row, &pk, &pi, &ps);
    genesis_pad_label(pk, pi, ps, m->pad_text[p][row]);
    return;
  }
  if (k != Kind::kPsx && k != Kind::kN64) return;
  const int rows = k == Kind::kPsx ? kPsxBindInputs : kN64BindInputs;
  const char *guid = guid_of(m, p);
  // Mappings are stored per GUID, so a player without one has nowhere to keep a binding and
  // nothing is written.
  if (row < 0 || row >= rows || !*guid) return;
  store_pad(k, guid, row, kind, index, value);
  if (k == Kind::kPsx) {
    rui_psx_pad_binds_remember(ppath(), guid, m->pad_name[p], -1);
    rui_psx_pad_binds_label(ppath(), guid, row, m->pad_text[p][row], 32);
    return;
  }
  // The N64 binding is kept twice: under the GUID in input.ini and, below, on pad device 1 of the
  // binding file. That device uses kind 2 for a button, 3 for an axis pushed positive, 4 for
  // negative, and 0 with -1 for none, so axis 1 with value -20000 is written as kind 4, value 1.
  // As the device is shared, the latest change from any pad wins there.
  rui_n64_pad_binds_remember(ppath(), guid, m->pad_name[p], -1);
  // The runner reads the shared pad device of input.cfg too.
  if (kind == 1) rui_n64_binds_set(bpath(), 1, row, 0, 2, index);
  else if (kind == 2) rui_n64_binds_set(bpath(), 1, row, 0, value >= 0 ? 3 : 4, index);
  else rui_n64_binds_set(bpath(), 1, row, 0, 0, -1);
  rui_n64_pad_binds_source(ppath(), guid, row, m->pad_text[p][row], 32);
}

void launcher_binds_console_reset_player(LauncherModel *m, int32_t player) {
  const Kind k = kind_of(m);
  if (!player_ok(player)) return;
  const int p = player - 1;
  const char *guid = guid_of(m, p);
  switch (k) {
    case Kind::kN64:
      // A gamepad player resets both places that set_pad_button writes, the GUID's mapping and
      // shared device 1. Otherwise only the keyboard, device 0, is reset.
      if (is_pad_player(m, p) && *guid) {
        rui_n64_pad_binds_reset(ppath(), guid);
        rui_n64_binds_reset_device(bpath(), 1);
      } else {
        rui_n64_binds_reset_device(bpath(), 0);
      }
      rebuild_all(m);
      break;
    case Kind::kPsx:
      // With a GUID the pad's mapping is reset and the keys stay; without one the player's keys
      // are reset.
      if (*guid) rui_psx_pad_binds_reset(ppath(), guid);
      else rui_psx_binds_reset(bpath(), p);
      launcher_binds_console_reload_player(m, player);
      break;
    case Kind::kNes:
      if (player > kNesBindPlayers) return;
      rui_nes_binds_reset(bpath(), p);
      launcher_binds_console_reload_player(m, player);
      break;
    case Kind::kGenesis:
      if (player > 2) return;
      rui_genesis_binds_reset(bpath(), p);
      launcher_binds_console_reload_player(m, player);
      break;
    case Kind::kGb:
      if (player != 1) return;
      rui_gb_binds_reset(bpath());
      launcher_binds_console_reload_player(m, 1);
      break;
    case Kind::kNone: break;
  }
}

void launcher_binds_console_set_camera(LauncherModel *m, int32_t key, int32_t code) {
  // A negative code is refused here, while 0 is passed on. The label is then taken from the stored
  // value.
  if (kind_of(m) != Kind::kNes || key < 0 || key >= kNesCameraKeys || code < 0) return;
  rui_nes_camera_bind_set(bpath(), key, code);
  set_label(m->camera_key_text[key], key_label(rui_nes_camera_bind_get(bpath(), key)));
}

void launcher_binds_console_refresh_camera(LauncherModel *m) {
  if (kind_of(m) != Kind::kNes) return;
  for (int k = 0; k < kNesCameraKeys; ++k)
    set_label(m->camera_key_text[k], key_label(rui_nes_camera_bind_get(bpath(), k)));
}

// Only the file is written; the zapper values in m->settings are left to the caller.
void launcher_binds_set_zapper(LauncherModel *m, int32_t mouse, int32_t crosshair) {
  if (kind_of(m) != Kind::kNes) return;
  rui_nes_zapper_set(bpath(), mouse, crosshair);
}

// ---- gamepad profiles ----

namespace {

// The order of the tests counts: guid_of is reached only once the model and the player number are
// known to be valid.
bool pad_profile_player(const LauncherModel *m, Kind want, int32_t player) {
  return kind_of(m) == want && player_ok(player) && *guid_of(m, player - 1);
}

// Saving needs the gamepad to be the player's current source, whereas renaming and deleting need
// only the GUID. The chosen name is copied back to the model, so a generated one shows there too.
void save_gamepad(LauncherModel *m, Kind k, int32_t player) {
  if (!pad_profile_player(m, k, player) || !is_pad_player(m, player - 1)) return;
  const int p = player - 1;
  const char *guid = guid_of(m, p);
  char name[64];
  if (meaningful(m->pad_name[p])) cut(name, sizeof name, m->pad_name[p]);
  else launcher_binds_pad_fallback_name(guid, name, sizeof name);
  const int32_t dz = clamp_dz(*lm_player_deadzone_ref(m, p));
  if (k == Kind::kPsx) {
    // The custom flag is read and handed back unchanged, so a save does not turn a device's own
    // name into a custom one or the reverse.
    rui_psx_pad_binds_save_profile(ppath(), guid, name, rui_psx_pad_binds_name_is_custom(ppath(), guid), dz);
  } else {
    rui_n64_pad_binds_save_profile(ppath(), guid, name, rui_n64_pad_binds_name_is_custom(ppath(), guid), dz);
  }
  cut(m->pad_name[p], sizeof m->pad_name[p], name);
  if (k == Kind::kPsx) launcher_binds_console_reload_player(m, player);
  else rebuild_all(m);
}

void rename_gamepad(LauncherModel *m, Kind k, int32_t player, const char *name) {
  if (!pad_profile_player(m, k, player) || !name || !*name) return;
  const int p = player - 1;
  if (k == Kind::kPsx) rui_psx_pad_binds_rename(ppath(), guid_of(m, p), name);
  else rui_n64_pad_binds_rename(ppath(), guid_of(m, p), name);
  cut(m->pad_name[p], sizeof m->pad_name[p], name);
}

void delete_gamepad(LauncherModel *m, Kind k, int32_t player) {
  if (!pad_profile_player(m, k, player)) return;
  // A copy, because launcher_model_set_source below may change the text behind guid_of while the
  // loop still compares against it.
  const std::string guid = guid_of(m, player - 1);
  if (k == Kind::kPsx) rui_psx_pad_binds_delete(ppath(), guid.c_str());
  else rui_n64_pad_binds_delete(ppath(), guid.c_str());
  // Gamepad players on the deleted GUID are all moved to source 1, so none goes on playing with a
  // profile that is gone.
  for (int j = 0; j < 8; ++j)
    if (is_pad_player(m, j) && guid == guid_of(m, j)) launcher_model_set_source(m, j, 1, 0, nullptr, nullptr);
  rebuild_all(m);
}

int visible_players(const LauncherModel *m) { return launcher_model_visible_player_count(m); }

// pad_slot is the instance id plus one, which frees 0 to mean no pad: id 0 gives slot 1 and id 3
// gives slot 4. player_pad_id alone cannot tell id 0 from a missing pad.
void set_instance(LauncherModel *m, int p, uint32_t id, bool connected) {
  m->player_pad_id[p] = connected ? id : 0;
  m->settings.pad_slot[p] = connected ? int32_t(id + 1) : 0;
}

}  // namespace

void launcher_binds_save_psx_gamepad(LauncherModel *m, int32_t player) { save_gamepad(m, Kind::kPsx, player); }
void launcher_binds_save_n64_gamepad(LauncherModel *m, int32_t player) { save_gamepad(m, Kind::kN64, player); }
void launcher_binds_rename_psx_gamepad(LauncherModel *m, int32_t player, const char *name) {
  rename_gamepad(m, Kind::kPsx, player, name);
}
void launcher_binds_rename_n64_gamepad(LauncherModel *m, int32_t player, const char *name) {
  rename_gamepad(m, Kind::kN64, player, name);
}
void launcher_binds_delete_psx_gamepad(LauncherModel *m, int32_t player) { delete_gamepad(m, Kind::kPsx, player); }
void launcher_binds_delete_n64_gamepad(LauncherModel *m, int32_t player) { delete_gamepad(m, Kind::kN64, player); }

// Takes a 0-based index and clamps it where the 1-based calls ignore a bad number: -2 acts on
// index 0 and 12 on index 7. The stored deadzone replaces the model's in any case, the stored name
// only if it is meaningful.
void launcher_binds_apply_psx_pad_profile(LauncherModel *m, int32_t index) {
  if (kind_of(m) != Kind::kPsx) return;
  const int p = index < 0 ? 0 : (index > 7 ? 7 : index);
  const char *guid = guid_of(m, p);
  if (!is_pad_player(m, p) || !*guid) return;
  char name[64];
  rui_psx_pad_binds_name(ppath(), guid, name, sizeof name);
  if (meaningful(name)) cut(m->pad_name[p], sizeof m->pad_name[p], name);
  *lm_player_deadzone_ref(m, p) = rui_psx_pad_binds_deadzone(ppath(), guid);
  launcher_binds_console_reload_player(m, p + 1);
}

// The save call takes no player; the number only picks whose labels are reread.
void launcher_binds_save_psx_keyboard(LauncherModel *m, int32_t player) {
  if (kind_of(m) != Kind::kPsx || !player_ok(player)) return;
  rui_psx_binds_save(bpath());
  launcher_binds_console_reload_player(m, player);
}

// Fills only missing names, so one already in the model survives. The stored name comes first, the
// one made from the GUID second.
void launcher_binds_hydrate_psx_pad_names(LauncherModel *m) {
  if (kind_of(m) != Kind::kPsx) return;
  for (int p = 0; p < 8; ++p) {
    const char *guid = guid_of(m, p);
    if (!is_pad_player(m, p) || !*guid || meaningful(m->pad_name[p])) continue;
    char name[64];
    rui_psx_pad_binds_name(ppath(), guid, name, sizeof name);
    if (meaningful(name)) cut(m->pad_name[p], sizeof m->pad_name[p], name);
    else launcher_binds_pad_fallback_name(guid, m->pad_name[p], sizeof m->pad_name[p]);
  }
}

// The player's own index is skipped, so nobody is blocked by their own pad. A GUID left on a
// player whose source is not a gamepad does not count.
int psx_guid_claimed_by_other(const LauncherModel *m, int32_t index, const char *guid) {
  if (!m || !guid || !*guid) return 0;
  for (int j = 0; j < 8; ++j)
    if (j != index && is_pad_player(m, j) && !strcmp(guid_of(m, j), guid)) return 1;
  return 0;
}

// Built to run again and again: a player without a GUID is given one and skipped for the rest of
// this pass, and the next pass matches that player by GUID. A null list or a negative count is
// treated as no pads connected.
void launcher_binds_sync_psx_pad_sources(LauncherModel *m, const LauncherPadInfo *pads, int32_t count) {
  if (kind_of(m) != Kind::kPsx) return;
  if (!pads || count < 0) count = 0;
  const int n = visible_players(m);
  for (int p = 0; p < n; ++p) {
    if (!is_pad_player(m, p)) continue;
    if (!*guid_of(m, p)) {
      if (count > 0) {
        // Index 0 is the fallback when every pad is claimed. With two pads held by players 1 and
        // 2, a third gamepad player shares the first pad and is not left without one.
        int pick = 0;
        for (int i = 0; i < count; ++i)
          if (pads[i].guid[0] && !psx_guid_claimed_by_other(m, p, pads[i].guid)) {
            pick = i;
            break;
          }
        launcher_model_set_source(m, p, 2, pads[pick].id, pads[pick].name, pads[pick].guid);
      } else {
        // With nothing connected, the player gets the first remembered pad that no other gamepad
        // player holds, so its stored bindings still have a player to belong to.
        const int32_t known = rui_psx_pad_binds_known_count(ppath());
        for (int i = 0; i < known; ++i) {
          char guid[40], name[64];
          if (!rui_psx_pad_binds_known_at(ppath(), i, guid, sizeof guid, name, sizeof name) || !guid[0] ||
              psx_guid_claimed_by_other(m, p, guid))
            continue;
          char shown[64];
          if (meaningful(name)) cut(shown, sizeof shown, name);
          else launcher_binds_pad_fallback_name(guid, shown, sizeof shown);
          launcher_model_set_source(m, p, 2, 0, shown, guid);
          // Makes sure pad_slot is 0 for this unplugged pad, not the 1 that instance id 0 would
          // stand for.
          set_instance(m, p, 0, false);
          break;
        }
      }
      continue;
    }
    const char *guid = guid_of(m, p);
    int found = -1;
    for (int i = 0; i < count && found < 0; ++i)
      if (!strcmp(pads[i].guid, guid)) found = i;
    char stored[64];
    rui_psx_pad_binds_name(ppath(), guid, stored, sizeof stored);
    // An unplugged pad loses only its instance. Source and GUID stay, so the player is matched
    // again when the pad returns.
    if (found < 0) {
      set_instance(m, p, 0, false);
      if (meaningful(stored)) cut(m->pad_name[p], sizeof m->pad_name[p], stored);
      else if (!meaningful(m->pad_name[p])) launcher_binds_pad_fallback_name(guid, m->pad_name[p], sizeof m->pad_name[p]);
      continue;
    }
    set_instance(m, p, pads[found].id, true);
    // A name marked custom in the store outranks the one the device reports.
    if (rui_psx_pad_binds_name_is_custom(ppath(), guid)) {
      cut(m->pad_name[p], sizeof m->pad_name[p], stored);
    } else if (meaningful(pads[found].name)) {
      // Compared before the copy, which would hide the difference. The store is told the name only
      // on a difference, not at each poll.
      const bool changed = strcmp(m->pad_name[p], pads[found].name) != 0;
      cut(m->pad_name[p], sizeof m->pad_name[p], pads[found].name);
      if (changed) rui_psx_pad_binds_remember(ppath(), guid, pads[found].name, -1);
    }
  }
}

// Covers all eight players, also those the launcher does not show, where the sync call stops at
// the visible ones.
void launcher_binds_prepare_psx_launch(LauncherModel *m, const LauncherPadInfo *pads, int32_t count) {
  if (kind_of(m) != Kind::kPsx) return;
  if (!pads || count < 0) count = 0;
  for (int p = 0; p < 8; ++p) {
    if (!is_pad_player(m, p)) continue;
    if (!*guid_of(m, p) && count > 0) {
      int pick = 0;
      for (int i = 0; i < count; ++i) {
        bool held = false;  // only earlier players count: they were placed first
        for (int j = 0; j < p; ++j) held = held || (is_pad_player(m, j) && !strcmp(guid_of(m, j), pads[i].guid));
        if (!held) {
          pick = i;
          break;
        }
      }
      launcher_model_set_source(m, p, 2, pads[pick].id, pads[pick].name, pads[pick].guid);
    }
    // Read again, since the call above may just have given the player a GUID. It is still empty if
    // no pad was connected, and then there is nothing to store.
    const char *guid = guid_of(m, p);
    if (!*guid) continue;
    char name[64];
    const int custom = rui_psx_pad_binds_name_is_custom(ppath(), guid);
    if (custom) {
      rui_psx_pad_binds_name(ppath(), guid, name, sizeof name);
      if (!name[0]) launcher_binds_pad_fallback_name(guid, name, sizeof name);
    } else {
      if (meaningful(m->pad_name[p])) cut(name, sizeof name, m->pad_name[p]);
      else launcher_binds_pad_fallback_name(guid, name, sizeof name);
      // For a name that is not custom, the connected pad's own name wins over the model's, and the
      // model's over the generated one.
      for (int i = 0; i < count; ++i)
        if (!strcmp(pads[i].guid, guid) && pads[i].name[0]) {
          cut(name, sizeof name, pads[i].name);
          cut(m->pad_name[p], sizeof m->pad_name[p], pads[i].name);
          set_instance(m, p, pads[i].id, true);
          break;
        }
    }
    rui_psx_pad_binds_save_profile(ppath(), guid, name, custom, clamp_dz(*lm_player_deadzone_ref(m, p)));
  }
}

int32_t launcher_binds_psx_known_count(void) { return rui_psx_pad_binds_known_count(ppath()); }

int launcher_binds_psx_known_at(int32_t index, char *guid, int32_t guid_size, char *name, int32_t name_size) {
  return rui_psx_pad_binds_known_at(ppath(), index, guid, guid_size, name, name_size);
}

int launcher_binds_psx_name_is_custom(const char *guid) {
  if (!guid || !*guid) return 0;
  return rui_psx_pad_binds_name_is_custom(ppath(), guid);
}

}  // extern "C"
