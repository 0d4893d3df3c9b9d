// The Portuguese presentation's record, its draw path and line observer, and
// the writes it offers other plug-ins. The screens it recognises live in
// ptbr_menus.cpp, ptbr_ending.cpp and ptbr_arena.cpp.
#include "game/ptbr/ptbr.h"

#include <cstring>

#include "game/battle_rules/battle_rules_queries.h"
#include "game/boss_rush/boss_rush.h"
#include "game/coop/coop_queries.h"
#include "game/glue/plugin_hooks.h"
#include "game/gold_battle/gold_battle_queries.h"
#include "game/ptbr/ptbr_draw.h"
#include "mods/mod_runtime_c.h"
#include "ppu/ppu.h"
#include "runtime/frame/beam_frame_driver.h"

using namespace ptbr;

namespace {

bool s_enabled = false;
bool s_last_observed = false;
PtbrLineObserver s_extra = nullptr;
void *s_extra_context = nullptr;
// The co-op menu is drawn without widescreen margins: the current margins,
// put back at line 224.
bool s_margins_saved = false;
uint16_t s_margin_left = 0, s_margin_right = 0;

struct PauseLabel {
  const char *en, *pt;
};
// Both languages share one index, which callers pass to PtbrPauseLabel, so the order is part of
// the interface. Escapes are UTF-8.
const PauseLabel kPauseLabels[8] = {
    {"ARE YOU SURE", "TEM CERTEZA"},
    {"NO", "N\xC3\x83O"},
    {"YES", "SIM"},
    {"RESUME", "CONTINUAR"},
    {"FORCE DRAW", "EMPATAR RODADA"},
    {"RETURN TO WORLD MAP", "VOLTAR AO MAPA"},
    {"RETURN TO STAGE SELECT", "ESCOLHER ARENA"},
    {"RETURN TO TITLE", "VOLTAR AO T\xC3\x8DTULO"},
};

void FirstLine(Ppu *ppu) {
  if (NormalCoopPlayerMenu()) {
    // The margins are not in the undo log, so this flag alone tells Restore that they need putting
    // back.
    s_margins_saved = true;
    s_margin_left = ppu->ws_left;
    s_margin_right = ppu->ws_right;
    ppu->ws_left = ppu->ws_right = 0;
  }
  // This and coop_menu run with Portuguese off as well and are told the language; the defeat and
  // ending screens run only with it on.
  title_menu(ppu, s_enabled);
  const bool hyper = GoldBattleHyper();
  if (s_enabled) {
    defeat_screen(ppu);
    ending_screens(ppu);
  }
  // Labels are also needed in English when hyper is set, but only in BG mode 1.
  if ((s_enabled || hyper) && bg_mode_is(ppu, 1)) {
    labels(ppu, s_enabled, hyper);
    if (s_enabled) {
      sprite_titles(ppu);
      arena_screen(ppu);
    }
    if (!log_empty()) ppu->vram_writes++;
  }
  coop_menu(ppu, s_enabled);
  BattleRulesApplyText(ppu);
}

// Everything back as the game left it: the logged words newest first (a word
// written twice gets its value from before the frame), then the saved
// registers.
void Restore(Ppu *ppu) {
  tnd::draw_edits_restore(&undo_log(), ppu);
  restore_menus(ppu);
  if (s_margins_saved) {
    ppu->ws_left = s_margin_left;
    ppu->ws_right = s_margin_right;
    // Cleared so that the check after the frame does not run Restore again and write old margins.
    s_margins_saved = false;
  }
}

}  // namespace

bool PtbrEnabled() { return s_enabled; }
void enable_ptbr() { s_enabled = true; }

void reset_ptbr() {
  s_enabled = false;
  // Empties the log without writing anything back, so it relies on Restore having already run for
  // the frame.
  undo_log().count = 0;
  reset_screens();
}

const char *PtbrPauseLabel(int index) {
  if (index < 0 || index >= 8) return "";
  return s_enabled ? kPauseLabels[index].pt : kPauseLabels[index].en;
}

uint32_t PtbrUndoUsed() { return uint32_t(undo_log().count); }
bool PtbrLastFrameObserved() { return s_last_observed; }

void PtbrObserveLine(Ppu *ppu, int line, void *) {
  if (!ppu) return;
  if (line == 1) FirstLine(ppu);
  if (s_extra) s_extra(ppu, line, s_extra_context);
  if (line == 224) Restore(ppu);
}

void PtbrDrawPpuFrame() { PtbrDrawPpuFrameObserved(nullptr, nullptr); }

void PtbrDrawPpuFrameObserved(PtbrLineObserver observer, void *context) {
  s_extra = observer;
  s_extra_context = context;
  // Several of these conditions hold with Portuguese off, because their screens are edited in
  // English too. When none holds, the driver gets no observer and the frame is drawn plain.
  const bool observe = s_enabled || GoldBattleHyper() || BattleRulesPageOpen() || NormalCoopPlayerMenu() ||
                       BossRushTitleMenu() || observer;
  s_last_observed = observe;
  snes_beam_frame_driver_draw_ppu_frame_observed(observe ? PtbrObserveLine : nullptr, nullptr);
  // The driver reports every line to 224; should a frame stop short, its
  // edits still do not outlive it.
  if (g_ppu && (!log_empty() || s_margins_saved)) Restore(g_ppu);
  // Forgets the caller's observer and context, so neither is used after this call returns.
  s_extra = nullptr;
  s_extra_context = nullptr;
}

void PtbrBlankMap(Ppu *ppu, int row, int column, int rows, int columns, uint16_t value) {
  // An area that does not fit in the log is refused whole rather than filled in part. The product
  // is taken in 64 bits so large sizes cannot overflow.
  if (!ppu || rows <= 0 || columns <= 0 || int64_t(rows) * columns > log_free()) return;
  const uint32_t base = map_base(ppu, 0);
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < columns; j++) put_vram(ppu, map_word(base, row + i, column + j), value);
  ppu->vram_writes++;
}

void PtbrDrawBodyText(Ppu *ppu, int row, int column, int width, int first_tile, uint16_t attributes,
                      const char *text) {
  if (!ppu) return;
  if (width < 0) width = 0;
  Canvas canvas;
  render_text(&canvas, TextRequest{.width = uint32_t(width), .height = 16, .colour = 4, .style = kSmall, .text = text});
  if (int64_t(width) * 18 > log_free()) return;
  const uint32_t base = map_base(ppu, 0), chars = char_base(ppu, 0);
  for (int h = 0; h < 2; h++)
    for (int j = 0; j < width; j++) {
      // The lower row's tiles follow the upper row's: first_tile 0x100 and width 10 use 0x100 to
      // 0x109, then 0x10A to 0x113. Numbers wrap at 10 bits and are or-ed into attributes, which
      // should therefore leave those bits clear.
      const uint32_t t = uint32_t(first_tile + h * width + j) & 0x3FF;
      put_vram(ppu, map_word(base, row + h, column + j), uint16_t(attributes | t));
      put_tile(ppu, chars + t * 16, canvas, 8 * j, 8 * h, 4);
    }
  ppu->vram_writes++;
}

void register_ptbr() {
  snes_mod_register_reset_callback(reset_ptbr);
  snes_mod_register_presentation_plugin("tindral.ptbr.menus", enable_ptbr);
  tnd::set_draw_observed(PtbrDrawPpuFrameObserved);
}
