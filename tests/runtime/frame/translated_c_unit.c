/* A translated function as the generator writes it, in C: it spins calling
 * the watchdog until the watchdog ends the frame. Built with -fexceptions so
 * the watchdog's exit unwinds through it. */
#include "runtime/translated/translated_program.h"

int frame_test_translated_spin(CpuState *cpu) {
  for (;;) {
    cpu->a = (uint16_t)(cpu->a + 1);
    g_ram[0x10] = (uint8_t)cpu->a;
    WatchdogCheck();
  }
  return 0;
}

/* Every interpreter entry point the boundary header offers translated code,
 * called as generated C calls them. The results go to out[] in this order:
 * the ten tier dispatch calls, the hit count, the discovery count, the deadline
 * poll, the yield unwind (last: it arms an unwind), then two constants. */
#include "runtime/translated/translated_program.h"

int frame_test_boundary_calls(CpuState *cpu, int32_t out[16]) {
  uint32_t resume = 0, count = 0;
  uint64_t completed = 0, bails = 0;
  int n = 0;
  out[n++] = interp_tier_dispatch(cpu, 0x008100);
  out[n++] = interp_tier_dispatch_interrupt(cpu, 0x008100);
  out[n++] = interp_tier_dispatch_tail(cpu, 0x008100, 0x008000, cpu->s, 2);
  out[n++] = interp_tier_dispatch_tail_ex(cpu, 0x008100, 0x008000, cpu->s, 2, kTierSiteIndirectGoto);
  out[n++] = interp_tier_dispatch_balanced(cpu, 0x008100, 0x008000, cpu->s, 2, kTierSiteIndirectDispatch);
  out[n++] = interp_tier_dispatch_popped_return(cpu, 0x008100, 0x008000, cpu->s);
  out[n++] = interp_tier_dispatch_rewritten_return(cpu, 0x008100, 0x008000);
  out[n++] = interp_tier_run_call_frame(cpu, 0x008100, 0x008000, 2, &resume);
  out[n++] = interp_tier_run_call(cpu, 0x008100, 0x008000);
  out[n++] = interp_tier_dispatch_bank_miss(cpu, 0x008000, cpu->s, 2);
  out[n++] = interp_tier_hit_count();
  out[n++] = (int32_t)interp_tier2_stats(&count, &completed, &bails);
  out[n++] = interp_bridge_lle_master_deadline_reached(cpu);
  out[n++] = interp_bridge_lle_yield_unwind(cpu, 0x008000);
  out[n++] = (int32_t)(kCpuYieldUnwind == 0x40000000);
  out[n++] = kTierSiteGotoGap;
  return n;
}
