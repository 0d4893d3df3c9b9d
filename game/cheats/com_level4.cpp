// COM level 4: the battle game's computer players are at least level 4.
#include "game/boss_rush/boss_rush.h"
#include "game/cheats/cheats.h"
#include "game/glue/plugin_hooks.h"
#include "mods/mod_runtime_c.h"
#include "runtime/translated/translated_program.h"

namespace {

// Set on activation and cleared by the reset callback; while false, work RAM is left alone.
bool s_enabled = false;

void reset_plugin() { s_enabled = false; }
void activate() { s_enabled = true; }

}  // namespace

bool ComLevel4Enabled() { return s_enabled; }

void ComLevel4BeforeFrame() {
  if (!s_enabled || BossRushActive()) return;
  // Only ever raises the level: 2 becomes 4, while 4 or more stays. Repeating it before every
  // frame catches a lower value the game writes later.
  if (g_ram[cheats_ram::kComLevel] < 4) g_ram[cheats_ram::kComLevel] = 4;
}

void register_com_level4() {
  snes_mod_register_reset_callback(reset_plugin);
  snes_mod_register_activation_plugin("tindral.battle.com-level-4", activate);
  tnd::set_before_frame(tnd::BeforeFrame::kComLevel4, ComLevel4BeforeFrame);
}
