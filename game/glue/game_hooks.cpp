// The game hooks the runtime calls through kGameInfo: start, one frame with
// every plug-in's hooks around the guest frame, the picture with the overlay
// observers, resets and the snapshot permission.
#include <cstdio>

#include "game/glue/game_records.h"
#include "game/glue/plugin_hooks.h"
#include "game/glue/state_trace.h"
#include "host/glue/presence_glue.h"
#include "runtime/frame/beam_frame_driver.h"

extern "C" {

void GameInitialize(void) {
  RtlSetMultitap(0, false);
  RtlSetMultitap(1, true);  // the second port's multitap gives the five seats
  snes_beam_frame_driver_reset();
}

void GameRunOneFrame(void) {
  tnd::run_before_frame();
  snes_beam_frame_driver_run_frame();
  tnd::run_after_frame();
  tnd_state_trace_frame(stderr);
  TndDiscordFrame();  // at most once a second; nothing without the chat client
}

void ObserveOverlays(Ppu *ppu, int line, void *user) { tnd::run_observers(ppu, line, user); }

void GameDrawPpuFrame(void) {
  BeamLineObserver observer = tnd::any_overlay_wanted() ? ObserveOverlays : nullptr;
  tnd::run_draw(tnd::Draw::kBattleRulesPrepare);
  if (tnd::DrawObservedFn draw = tnd::draw_observed())
    draw(observer, nullptr);
  else
    snes_beam_frame_driver_draw_ppu_frame_observed(observer, nullptr);
  tnd::run_draw(tnd::Draw::kBattleRulesFinish);
  tnd::run_draw(tnd::Draw::kBattleRules);
  tnd::run_draw(tnd::Draw::kBattleVariants);
  tnd::run_draw(tnd::Draw::kBossRush);
  tnd::run_draw(tnd::Draw::kBossRushResults);
}

// Session and hardware reset are one: the plug-ins' session state, never
// whether they are enabled.
void GameSessionReset(void) {
  snes_beam_frame_driver_reset();
  tnd::run_resets();
}
void GameHardwareReset(void) { GameSessionReset(); }

bool GameSnapshotAllowed(void) {
  tnd::Query allowed = tnd::snapshot_permission();
  return !allowed || allowed();
}

}  // extern "C"
