// Infinite time: whenever the game reaches one of three points of its timer
// code in play, the stage timer is set back to a fixed value.
#include "game/boss_rush/boss_rush.h"
#include "game/cheats/cheats.h"
#include "game/glue/pc_hook_chain.h"
#include "game/glue/plugin_hooks.h"
#include "mods/mod_runtime_c.h"
#include "runtime/translated/translated_program.h"

namespace {

constexpr uint16_t kTimerValue = 0x0963;

bool s_enabled = false;
tnd::PcHookLink s_link;

void timer_hook(uint32_t pc24, uint8_t m, uint8_t x) {
  tnd::pc_hook_call_previous(s_link, pc24, m, x);
  if (!s_enabled || (pc24 != 0xC50400 && pc24 != 0xC50BEF && pc24 != 0xC50460)) return;
  if (BossRushActive() || !CheatsInPlay()) return;
  g_ram[cheats_ram::kStageTimer] = uint8_t(kTimerValue);
  g_ram[cheats_ram::kStageTimer + 1] = uint8_t(kTimerValue >> 8);
}

void reset_plugin() {
  InfiniteTimeReset();
  s_enabled = false;
}

void activate() { s_enabled = true; }

}  // namespace

bool InfiniteTimeEnabled() { return s_enabled; }

void InfiniteTimeBeforeFrame() {
  if (!s_enabled) return;
  tnd::pc_hook_chain(&s_link, timer_hook);
}

void InfiniteTimeReset() { tnd::pc_hook_unchain(&s_link, timer_hook); }

void register_infinite_time() {
  snes_mod_register_reset_callback(reset_plugin);
  snes_mod_register_activation_plugin("tindral.normal.infinite-time", activate);
  tnd::set_before_frame(tnd::BeforeFrame::kInfiniteTime, InfiniteTimeBeforeFrame);
  tnd::set_reset(tnd::Reset::kInfiniteTime, InfiniteTimeReset);
}
