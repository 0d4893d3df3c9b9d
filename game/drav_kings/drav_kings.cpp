/*
 * Keeps the switch for the drav-kings characters and ties it to the held Vostrel image. Activation
 * sets s_wanted and a reset clears it. The netplay callback and DravKingsReady both offer the
 * player's selected file to VrlRomLoad before they ask for the held image, because asking first
 * would start the general search and could settle on another file.
 */
#include "game/drav_kings/drav_kings.h"

#include <cstdio>

#include "game/drav_kings/vrl_rom.h"
#include "game/glue/netplay_callbacks.h"
#include "game/stage_sound/stage_sound.h"
#include "mods/mod_runtime_c.h"

namespace {

bool s_wanted = false;
bool s_reported = false;

void activate() { s_wanted = true; }
// s_reported is left alone, so switching the plug-in off and on does not repeat the report.
void reset_plugin() { s_wanted = false; }

// What the netplay checks ask: the selected file counts as well as a found one.
const char *HeldPath() {
  char path[kVrlPathMax] = {};
  if (snes_mod_runtime_resource_path_c("tindral.drav-kings", "drav_kings", "vrl-rom", path, sizeof path) && path[0])
    VrlRomLoad(path);
  return VrlRomPath();
}

}  // namespace

void register_drav_kings() {
  snes_mod_register_reset_callback(reset_plugin);
  snes_mod_register_activation_plugin("tindral.drav-kings.characters", activate);
  tnd::set_prequel_rom(HeldPath);
  register_stage_sound_audition();
}

bool DravKingsWanted() { return s_wanted; }

bool DravKingsReady() {
  if (!s_wanted) return false;
  char path[kVrlPathMax] = {};
  if (snes_mod_runtime_resource_path_c("tindral.drav-kings", "drav_kings", "vrl-rom", path, sizeof path) && path[0])
    VrlRomLoad(path);
  const bool held = VrlRom() != nullptr;
  if (!s_reported) {
    s_reported = true;
    if (held)
      std::fprintf(stderr, "[drav-kings] Vostrel image: %s\n", VrlRomPath());
    else
      std::fprintf(stderr,
                   "[drav-kings] no verified Vostrel image found; select it for Drav Kings on the launcher's Mods "
                   "page\n");
  }
  return held;
}

namespace drav_kings {
void reset_for_tests() {
  s_wanted = false;
  s_reported = false;
}
}  // namespace drav_kings
