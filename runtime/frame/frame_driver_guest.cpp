// How the frame drivers enter the guest: through the interpreter bridge's
// until-quiescent run and its interrupt run.
#include "runtime/cart/cart.h"
#include "runtime/console/cpu.h"
#include "runtime/console/snes.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/interp/interp_bridge.h"
#include "runtime/interp/lle_scheduler.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"
#include "sound/coprocessors/cx4.h"
#include "sound/coprocessors/sa1.h"
#include "sound/coprocessors/superfx.h"

namespace {
// The run's deadline, taken down however the run ends: a watchdog trip
// leaves through an exception, and a deadline left behind would stop the
// next frame's runs early and travel in the rollback record.
struct DeadlineScope {
  explicit DeadlineScope(uint64_t deadline) { interp_bridge_set_master_deadline(deadline); }
  ~DeadlineScope() { interp_bridge_set_master_deadline(0); }
  DeadlineScope(const DeadlineScope &) = delete;
  DeadlineScope &operator=(const DeadlineScope &) = delete;
};

uint16_t vector_at(uint16_t address) {
  return uint16_t(snes_read(g_snes, address) | snes_read(g_snes, uint16_t(address + 1)) << 8);
}
// After STP the processor only lets time pass: to the run's deadline, idle
// as far as the refresh charge goes.
bool cpu_stopped() { return g_snes && g_snes->cpu && g_snes->cpu->stopped; }
}  // namespace

uint32_t frame_driver_run_guest(uint32_t pc, uint64_t deadline, bool *took_wai) {
  if (took_wai) *took_wai = false;
  if (cpu_stopped()) {
    if (g_cpu.master_clock < deadline) g_cpu.master_clock = deadline;
    snes_refresh_exempt();
    return pc;
  }
  {
    DeadlineScope scope(deadline);
    interp_bridge_run_until_quiescent(&g_cpu, pc);
  }
  const uint32_t resume = interp_bridge_lle_resume_pc();
  if (took_wai) *took_wai = interp_bridge_lle_took_wai() != 0;
  return resume ? resume : pc;
}

uint32_t frame_driver_run_interrupt(uint16_t vector_address, uint32_t resume_pc, uint64_t deadline) {
  if (cpu_stopped()) return resume_pc;  // a stopped processor takes no interrupt
  cpu_push_interrupt_frame_at(resume_pc);
  // The hardware masks IRQs and leaves decimal mode on the way in; RTI puts back P.
  g_cpu.flag_i = 1;
  g_cpu.flag_d = 0;
  g_cpu.p = cpu_state_pack_p(&g_cpu);
  interp_bridge_set_lle_resume_pc(0);
  int result;
  {
    DeadlineScope scope(deadline);
    result = interp_bridge_run_interrupt(&g_cpu, vector_at(vector_address));
  }
  // A handler that handed control elsewhere, or that the frame's end or the
  // step cap stopped (it goes on from there next time, as the console's CPU
  // would), left a resume PC; one that ended in RTI continues at the return
  // address it popped, still in the stack page.
  if (const uint32_t resume = interp_bridge_lle_resume_pc()) return resume;
  if (result != kInterpRunDone) return resume_pc;
  const uint16_t s = g_cpu.s;
  auto at = [](uint16_t a) { return uint32_t(cpu_read8(&g_cpu, 0, a)); };
  if (g_cpu.flag_e) {
    const uint16_t lo = uint16_t(0x0100 | uint8_t(s - 1)), hi = uint16_t(0x0100 | uint8_t(s));
    return at(lo) | at(hi) << 8;
  }
  return at(uint16_t(s - 2)) | at(uint16_t(s - 1)) << 8 | at(s) << 16;
}

bool frame_driver_irq_line() {
  // The console's own IRQ and the cartridge chips' IRQ outputs share the line.
  if (!g_snes) return false;
  return g_snes->irq_flag ||
         (g_snes->cart && (sa1_cpu_irq_pending(g_snes->cart->sa1) || cx4_irq_pending(g_snes->cart->cx4) ||
                           (g_snes->cart->superfx && g_snes->cart->superfx->irq)));
}

extern "C" void cpu_push_interrupt_frame_at(uint32_t pc24) {
  g_cpu.p = cpu_state_pack_p(&g_cpu);
  auto push = [](uint8_t v) {
    cpu_write8(&g_cpu, 0, g_cpu.s, v);
    g_cpu.s = g_cpu.flag_e ? uint16_t(0x0100 | uint8_t(g_cpu.s - 1)) : uint16_t(g_cpu.s - 1);
  };
  if (!g_cpu.flag_e) push(uint8_t(pc24 >> 16));
  push(uint8_t(pc24 >> 8));
  push(uint8_t(pc24));
  push(g_cpu.p);
}
