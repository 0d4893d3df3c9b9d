// Infinite lives: the life counter is clamped to 9 around every frame, and the
// game's own decrement between its two pairs of addresses is undone in the
// same instruction stream through the chained PC hook.
#include "game/boss_rush/boss_rush.h"
#include "game/cheats/cheats.h"
#include "game/glue/pc_hook_chain.h"
#include "game/glue/plugin_hooks.h"
#include "mods/mod_runtime_c.h"
#include "runtime/translated/translated_program.h"

namespace {

constexpr uint8_t kFloor = 9;

bool s_enabled = false;
tnd::PcHookLink s_link;  // installed: the PC hook is chained
bool s_holding = false;
uint8_t s_held = 0;

bool Active() { return s_enabled && !BossRushActive() && CheatsInPlay(); }

void Clamp() {
  if (Active() && g_ram[cheats_ram::kLives] < kFloor) g_ram[cheats_ram::kLives] = kFloor;
}

void lives_hook(uint32_t pc24, uint8_t m, uint8_t x) {
  const bool active = Active();
  if (active && (pc24 == 0xC53B1C || pc24 == 0xC50659)) {
    s_held = g_ram[cheats_ram::kLives];
    s_holding = true;
  }
  tnd::pc_hook_call_previous(s_link, pc24, m, x);
  if (s_holding && (pc24 == 0xC53B2D || pc24 == 0xC5065C)) {
    s_holding = false;
    if (active) g_ram[cheats_ram::kLives] = s_held > kFloor ? s_held : kFloor;
  }
}

void reset_plugin() {
  InfiniteLivesReset();
  s_enabled = false;
}

void activate() { s_enabled = true; }

}  // namespace

bool InfiniteLivesEnabled() { return s_enabled; }

void InfiniteLivesBeforeFrame() {
  if (!s_enabled) return;
  Clamp();
  tnd::pc_hook_chain(&s_link, lives_hook);
}

void InfiniteLivesAfterFrame() {
  if (!s_enabled) return;
  Clamp();
}

void InfiniteLivesReset() {
  tnd::pc_hook_unchain(&s_link, lives_hook);
  s_holding = false;
  s_held = 0;
}

void register_infinite_lives() {
  snes_mod_register_reset_callback(reset_plugin);
  snes_mod_register_activation_plugin("tindral.normal.infinite-lives", activate);
  tnd::set_before_frame(tnd::BeforeFrame::kInfiniteLives, InfiniteLivesBeforeFrame);
  tnd::set_after_frame(tnd::AfterFrame::kInfiniteLives, InfiniteLivesAfterFrame);
  tnd::set_reset(tnd::Reset::kInfiniteLives, InfiniteLivesReset);
}
