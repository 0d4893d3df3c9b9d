/*
 * Runs a variant's guest code in fixed-length frames and draws the picture in a separate pass.
 * Both passes carry the guest's position in s_resume_pc, where zero means not started yet: the
 * next frame then boots, and later frames begin with an NMI if the guest enabled it. The draw pass
 * can also run guest code, because the vertical timer IRQ is delivered there, between lines.
 */
#include "runtime/frame/generic_frame_driver.h"

#include <cstdio>
#include <cstring>

#include "ppu/ppu_line.h"
#include "runtime/console/dma.h"
#include "runtime/console/simple_hdma.h"
#include "runtime/console/snes.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/translated/cpu_state.h"

namespace {

constexpr int kMaxPasses = 64;

SnesBootPolicy s_boot{};
bool s_have_boot = false;
uint32_t s_resume_pc = 0;
char s_variant_id[64];
RtlGameInfo s_game{};

uint32_t reset_vector() { return uint32_t(snes_read(g_snes, 0xFFFC) | snes_read(g_snes, 0xFFFD) << 8); }

// With the timer IRQ off, -1 matches no line, as drawing counts from 0.
int irq_line() { return g_snes->v_irq_enabled ? int(g_snes->v_timer) : -1; }

}  // namespace

extern "C" {

RtlGameInfo *snes_generic_frame_driver_game_info(const char *variant_id) {
  // The record and its id are static, so another call rewrites what earlier callers still point
  // to.
  s_game = RtlGameInfo{};
  std::snprintf(s_variant_id, sizeof s_variant_id, "%s", variant_id && *variant_id ? variant_id : "variant");
  s_game.id = s_variant_id;
  s_game.run_one_frame = snes_generic_frame_driver_run_frame;
  s_game.draw_ppu_frame = snes_generic_frame_driver_draw_ppu_frame;
  s_game.save_stem = "save";
  s_game.session_reset = snes_generic_frame_driver_reset;
  return &s_game;
}

void snes_generic_frame_driver_set_boot_policy(const SnesBootPolicy *policy) {
  s_have_boot = policy != nullptr;
  s_boot = policy ? *policy : SnesBootPolicy{};
  // The count bounds the boot loop's walk over the 8-entry pokes array.
  if (s_boot.poke_count > 8) s_boot.poke_count = 8;
}

const SnesBootPolicy *snes_generic_frame_driver_boot_policy(void) { return s_have_boot ? &s_boot : nullptr; }

void snes_generic_frame_driver_reset(void) { s_resume_pc = 0; }

void snes_generic_frame_driver_run_frame(void) {
  Snes *snes = g_snes;
  if (!snes) return;
  // Taken before the NMI, so the handler's time comes out of this frame's clocks.
  const uint64_t deadline = g_cpu.master_clock + kSnesClocksPerFrame;
  // The boot frame takes no NMI. The vector is read before the pokes are written, and a nonzero
  // entry_pc then replaces it.
  if (s_resume_pc == 0) {
    s_resume_pc = reset_vector();
    const uint32_t pokes = s_have_boot ? s_boot.poke_count : 0;
    for (uint32_t i = 0; i < pokes; ++i) snes_write(snes, s_boot.pokes[i].address & 0xFFFFFF, s_boot.pokes[i].value);
    if (s_have_boot && s_boot.entry_pc) s_resume_pc = s_boot.entry_pc & 0xFFFFFF;
    if (s_have_boot && (s_boot.entry_pc || pokes))
      std::fprintf(stderr, "[frame-driver] boot policy: %u poke(s), entry $%06X\n", pokes, s_resume_pc);
  } else if (snes->nmi_enabled) {
    snes->nmi_flag = 1;
    s_resume_pc = frame_driver_run_interrupt(0xFFEA, s_resume_pc, deadline);
    snes->nmi_flag = 0;
  }
  // The pass limit ends the frame even if the guest keeps returning without moving the clock to
  // the deadline.
  for (int pass = 0; pass < kMaxPasses && g_cpu.master_clock < deadline; ++pass) {
    bool wai = false;
    s_resume_pc = frame_driver_run_guest(s_resume_pc, deadline, &wai);
    if (snes->irq_flag && !g_cpu.flag_i) {
      s_resume_pc = frame_driver_run_interrupt(0xFFEE, s_resume_pc, deadline);
    } else if (wai) {
      // The guest is waiting and no IRQ can be taken, so the rest of the frame is given up.
      break;
    }
  }
}

void snes_generic_frame_driver_draw_ppu_frame(void) {
  Snes *snes = g_snes;
  if (!snes) return;
  Dma *dma = snes->dma;
  dma_startDma(dma, g_quillon_last_hdmaen, true);
  SimpleHdma players[8];
  for (int c = 0; c < 8; ++c) SimpleHdma_Init(&players[c], &dma->channel[c]);
  int irq_at = irq_line();
  for (int line = 0; line <= kSnesLastActiveLine; ++line) {
    for (SimpleHdma &p : players) SimpleHdma_DoLine(&p);
    if (line == irq_at) {
      snes->irq_flag = 1;
      // A deadline of 0 is the value that clears it, so the handler is not cut short by a frame
      // end.
      s_resume_pc = frame_driver_run_interrupt(0xFFEE, s_resume_pc, 0);
      snes->irq_flag = 0;
      irq_at = irq_line();
    }
    ppu_runLine(snes->ppu, line);
  }
}

}  // extern "C"
