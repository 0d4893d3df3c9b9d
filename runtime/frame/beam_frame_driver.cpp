#include "runtime/frame/beam_frame_driver.h"

#include <cstring>

#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "ppu/ppu_raster.h"
#include "runtime/base/byte_order.h"
#include "runtime/cart/cart.h"
#include "runtime/console/dma.h"
#include "runtime/console/snes.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"

namespace {

constexpr uint16_t kResetVector = 0xFFFC;
constexpr uint16_t kNmiVector = 0xFFEA;
constexpr uint16_t kIrqVector = 0xFFEE;
constexpr int kMaxPasses = 1024;
constexpr int kMaxCatchUpSteps = 1200;
constexpr size_t kBlobHead = 9;

uint32_t s_resume_pc = 0;
uint8_t s_wai_halted = 0;

// `waiting`: the CPU let the time pass rather than ran it (HDMA on the way
// takes none of it, snes_sync_master_clock_waiting).
void sync_to_system_clock(Snes *snes, bool waiting) {
  if (waiting) snes_sync_master_clock_waiting(snes, g_cpu.master_clock);
  else snes_sync_master_clock(snes, g_cpu.master_clock);
  if (snes->cart) cart_sync_coprocessors(snes->cart, g_cpu.master_clock);
}

// Nothing ran or nothing consumed time: let time pass to the next IRQ point
// (or a line), idle as far as the refresh charge goes.
void let_time_pass(Snes *snes, uint64_t deadline) {
  const bool waiting = g_cpu.master_clock <= snes->master_clock;
  if (waiting) {
    // Step just past the next IRQ point when it is within a line. A beam
    // standing exactly on the point counts as 0 clocks away (one clock fires
    // it), so a waiting guest wakes on the IRQ's own line, not a line late.
    uint64_t step = kSnesClocksPerLine;
    uint64_t next;
    if (!snes->irq_flag && snes_next_irq_master(snes, snes->master_clock, &next) &&
        next - snes->master_clock < kSnesClocksPerLine)
      step = next - snes->master_clock + 1;
    if (g_cpu.master_clock + step > deadline) step = deadline > g_cpu.master_clock ? deadline - g_cpu.master_clock : 0;
    g_cpu.master_clock += step;
    snes_refresh_exempt();
  }
  sync_to_system_clock(snes, waiting);
}

}  // namespace

uint32_t beam_frame_driver_resume_pc() { return s_resume_pc; }
bool beam_frame_driver_wai_halted() { return s_wai_halted != 0; }

extern "C" {

void snes_beam_frame_driver_reset(void) {
  s_resume_pc = 0;
  s_wai_halted = 0;
}

void snes_beam_frame_driver_run_frame(void) {
  Snes *snes = g_snes;
  if (!snes) return;
  // The deadline: from here to the start of the next vertical blank.
  uint64_t until = snes_master_clocks_until_line(snes, kSnesLastActiveLine + 1);
  if (until == 0) until = kSnesClocksPerFrame;
  const uint64_t deadline = snes->master_clock + until;
  // The reset vector on the first frame; later frames close the last one's
  // overscan and vertical blank.
  const bool first = s_resume_pc == 0;
  if (first) {
    s_resume_pc = uint32_t(snes_read(snes, kResetVector) | snes_read(snes, kResetVector + 1) << 8);
  } else {
    ppu_checkOverscan(snes->ppu);
    ppu_handleVblank(snes->ppu);
  }
  // The beam schedule is this driver's: HDMA and raster IRQs follow it.
  snes_set_hdma_beam_enabled(snes, false);
  snes_set_raster_irq_beam_enabled(true);
  ppu_rasterBegin(snes->ppu);
  // The NMI of the vertical blank that began this frame.
  if (!first && snes->nmi_enabled) {
    snes->nmi_flag = 1;
    s_wai_halted = 0;
    s_resume_pc = frame_driver_run_interrupt(kNmiVector, s_resume_pc, deadline);
    snes->nmi_flag = 0;
  }
  // The guest up to the deadline, with IRQs delivered as the beam raises them.
  int pass = 0;
  for (; pass < kMaxPasses && g_cpu.master_clock < deadline; ++pass) {
    bool irq = frame_driver_irq_line();
    if (s_wai_halted && irq) s_wai_halted = 0;
    if (!s_wai_halted && (g_cpu.flag_i || !irq)) {
      bool wai = false;
      s_resume_pc = frame_driver_run_guest(s_resume_pc, deadline, &wai);
      if (wai) s_wai_halted = 1;
      irq = frame_driver_irq_line();
    }
    if (g_cpu.master_clock >= deadline) break;
    if (!g_cpu.flag_i && irq) {
      s_wai_halted = 0;
      s_resume_pc = frame_driver_run_interrupt(kIrqVector, s_resume_pc, deadline);
      continue;
    }
    let_time_pass(snes, deadline);
  }
  if (pass == kMaxPasses && g_cpu.master_clock < deadline) {
    g_cpu.master_clock = deadline;
    snes_refresh_exempt();
    sync_to_system_clock(snes, true);
  }
  // The beam to the deadline; an IRQ raised on the way stays pending.
  for (int i = 0; i < kMaxCatchUpSteps && snes->master_clock < deadline; ++i) {
    const uint64_t left = deadline - snes->master_clock;
    if (snes_advance_master_cycles(snes, uint32_t(left > UINT32_MAX ? UINT32_MAX : left)) == 0) break;
  }
  // The coprocessors up to the guest clock.
  if (snes->cart) cart_sync_coprocessors(snes->cart, g_cpu.master_clock);
}

void snes_beam_frame_driver_draw_ppu_frame(void) { snes_beam_frame_driver_draw_ppu_frame_observed(nullptr, nullptr); }

void snes_beam_frame_driver_draw_ppu_frame_observed(BeamLineObserver observer, void *user) {
  Snes *snes = g_snes;
  if (!snes) return;
  Ppu *ppu = snes->ppu;
  Dma *dma = snes->dma;
  snes_set_hdma_beam_enabled(snes, false);
  // The run walked the channels through the frame already; the replay walks
  // them again for the writes and leaves them as the run did, so a frame's
  // console state is the same whether it was drawn or not.
  // Each line's channels come from what the run recorded of them, so a frame
  // that changed a channel after its lines (its registers, a general DMA on
  // it) draws them as they were; without a record (no run since a reset or a
  // load) the channels start from where the run left them.
  const Dma run_end = *dma;
  ppu_rasterRenderBegin(ppu);
  const bool replay = dma_replayHdmaBegin(dma);
  if (replay) {
    dma_replayHdmaLine(dma, 0);
  } else {
    dma_initHdma(dma);
    dma_primeHdmaFirstLine(dma);
  }
  for (int line = 1; line <= kSnesLastActiveLine; ++line) {
    ppu_rasterApplyLine(ppu, line - 1);
    uint8_t hdmaen;
    if (ppu_rasterTakeHdmaen(&hdmaen) && !replay) dma_startDma(dma, hdmaen, true);
    ppu_runLine(ppu, line);
    if (observer) observer(ppu, line, user);
    if (replay) dma_replayHdmaLine(dma, line);
    else dma_doHdma(dma);
  }
  ppu_rasterRenderEnd(ppu);
  *dma = run_end;
}

size_t snes_beam_frame_driver_exec_state_bound(void) { return ppu_raster_state_bound() + kBlobHead; }

size_t snes_beam_frame_driver_exec_state_save(uint8_t *buffer, size_t capacity) {
  if (!buffer || capacity < kBlobHead) return 0;
  std::memcpy(buffer, "BFD2", 4);
  put32(buffer + 4, s_resume_pc);
  buffer[8] = s_wai_halted ? 1 : 0;
  const size_t raster = ppu_raster_state_save(buffer + kBlobHead, capacity - kBlobHead);
  return raster ? raster + kBlobHead : 0;
}

bool snes_beam_frame_driver_exec_state_load(const uint8_t *buffer, size_t length) {
  if (!buffer || length < kBlobHead + 1 || std::memcmp(buffer, "BFD2", 4) != 0 || buffer[8] > 1) return false;
  if (!ppu_raster_state_load(buffer + kBlobHead, length - kBlobHead)) return false;
  s_resume_pc = get32(buffer + 4);
  s_wai_halted = buffer[8];
  return true;
}

}  // extern "C"
