/*
 * Shortens the loops in which a game only waits. direct_page_wait runs one known load-and-branch
 * loop natively, pass by pass, while vblank_fast_forward moves the clock over many passes of a
 * beam wait at once, by a distance vblank_skip computes. PollSnapshots detects loops that come
 * back to an identical state. idle_switches reports which paths are enabled; the two wait routines
 * do not test that themselves, so it is up to their callers.
 */
#include "runtime/interp/idle_fast_paths.h"

#include <cstdio>

#include "runtime/base/env_switch.h"
#include "runtime/cart/cart.h"
#include "runtime/console/snes.h"
#include "runtime/interp/bridge_rings.h"
#include "runtime/interp/interp_bridge.h"
#include "runtime/interp/interp_bridge_internal.h"

using namespace bridge_detail;

namespace {

// The game's beam waits (LDA $4212 or LDA $004212, then BPL or BMI).
constexpr uint32_t kVblankWaits[] = {0xC0849E, 0xC084A1, 0xC084A3, 0xC084A6, 0xC20B51, 0xC20B57, 0xC20B82, 0xC20B87,
                                     0xC2DB39, 0xC2DB3E, 0xC618D1, 0xC618D6, 0xC8F40F, 0xC8F414, 0xC8F425, 0xC8F42A,
                                     0xCA6D13, 0xCA6D18, 0xCC0538, 0xCC053D, 0xCC054E, 0xCC0553};
constexpr uint32_t kD9Load = 0xC084B2, kD9Branch = 0xC084B4;

EnvSwitch s_sw_no_d9("QUILLON_NO_D9FF");
EnvSwitch s_sw_no_vff("QUILLON_NO_VBLANK_FF");
EnvSwitch s_sw_vff_log("QUILLON_VFF_LOG");
EnvSwitch s_sw_no_pollgate("QUILLON_NO_POLLGATE");
EnvSwitch s_sw_wait_fp("QUILLON_WAIT_FASTPATH");
EnvSwitch s_sw_wait_fp_stats("QUILLON_WAIT_FASTPATH_STATS");
EnvSwitch s_sw_xce("QUILLON_XCE_TRACE");
EnvSwitch s_sw_c2w("QUILLON_C2WATCH");
EnvSwitch s_sw_badpb("QUILLON_TRAP_BADPB");
EnvSwitch s_sw_cyc("QUILLON_CYC_WATCH");
EnvSwitch s_sw_phase("QUILLON_PHASE_MS");
EnvSwitch s_sw_hist("QUILLON_INTERP_OPCODE_HIST");
EnvSwitch s_sw_pct("QUILLON_INTERP_PCTRACE");

// -1 until compared, then 0 for different bytes or 1 for a match.
int s_d9_code_ok = -1;  // the loop's bytes, compared once per process

bool vblank_wait_pc(uint32_t pc) {
  for (uint32_t p : kVblankWaits)
    if (p == pc) return true;
  return false;
}

// Brings the console and the cartridge's coprocessors, where present, up to the CPU's clock, and
// records that time as their last sync.
void sync_console(CpuState *cpu) {
  if (g_snes) snes_sync_master_clock(g_snes, cpu->master_clock);
  if (s_cart) cart_sync_coprocessors(s_cart, cpu->master_clock);
  cpu->last_coproc_sync = cpu->master_clock;
}

}  // namespace

extern "C" int interp_wait_fp_special_pc(uint32_t pc) {
  pc &= 0xFFFFFF;
  return vblank_wait_pc(pc) || pc == kD9Load || pc == kD9Branch;
}

namespace idle_detail {

// Compares registers and flags but no clock, which moves on every pass and would keep two passes
// of a loop from ever being equal.
bool GuestState::operator==(const GuestState &o) const {
  return pc == o.pc && a == o.a && x == o.x && y == o.y && s == o.s && d == o.d && db == o.db && pb == o.pb &&
         c == o.c && z == o.z && v == o.v && n == o.n && i == o.i && dflag == o.dflag && m == o.m &&
         xflag == o.xflag && e == o.e;
}

GuestState capture(const Interp816 &in) {
  return {uint32_t(in.k) << 16 | in.pc, in.a, in.x, in.y, in.s, in.d, in.db, in.k, in.flag_c, in.flag_z, in.flag_v,
          in.flag_n, in.flag_i, in.flag_d, in.flag_m, in.flag_x, in.flag_e};
}

void Quiescence::clear() {
  for (uint64_t &b : buckets_) b = 0;
  for (uint8_t &b : bucket_of_) b = 0;
  live_ = 0;
  waiting_count_ = 0;
  marks_ = 0;
  in_ring_ = false;
}

void PollSnapshots::clear() {
  // Step 0 marks an empty slot, so resetting it is enough to drop a snapshot.
  for (Snap &s : snaps_) s.step = 0;
  next_ = 0;
}

// True when this pc was seen at most 256 steps ago with the same registers and both epochs
// unchanged. A hit leaves the snapshot as it is, so its age keeps growing: taken at step 100, it
// answers true at step 110, but at 357 it is too old and is replaced.
bool PollSnapshots::stable(const GuestState &g, uint32_t step, uint64_t we, uint64_t ve) {
  int found = -1;
  for (int i = 0; i < 4; ++i) {
    const Snap &s = snaps_[i];
    if (s.step == 0 || s.g.pc != g.pc) continue;
    found = i;
    if (int32_t(step - s.step) <= 256 && s.g == g && s.write_epoch == we && s.volatile_epoch == ve) return true;
    // A pc occupies at most one slot, because a mismatch overwrites the slot found, so searching
    // further is pointless.
    break;
  }
  if (found < 0) {
    // A new pc takes the four slots in turn, replacing the one filled longest ago in that
    // rotation.
    found = next_;
    next_ = (next_ + 1) & 3;
  }
  // A real step of 0 is stored as 1, since 0 would make the slot look empty.
  snaps_[found] = {g, we, ve, step ? step : 1};
  return false;
}

IdleSwitches idle_switches() {
  // Every run asks; the answer changes only with the switches' generation.
  thread_local IdleSwitches s_cached;
  thread_local uint32_t s_cached_generation = 0;
  const uint32_t generation = g_env_switch_generation.load(std::memory_order_relaxed);
  if (s_cached_generation == generation) return s_cached;
  IdleSwitches s;
  s.d9 = !s_sw_no_d9.on();
  s.vblank_ff = !s_sw_no_vff.on();
  s.vff_log = s_sw_vff_log.on();
  s.pollgate = !s_sw_no_pollgate.on();
  const char *w = s_sw_wait_fp.value();
  // On unless the value starts with '0', but the presence of one of the other switches listed here
  // also turns it off.
  s.wait_fp = !(w && w[0] == '0') && !s_sw_xce.present() && !s_sw_c2w.present() && !s_sw_badpb.present() &&
              !s_sw_cyc.present() && !s_sw_phase.present() && !s_sw_hist.present() && !s_sw_pct.present();
  s.wait_fp_stats = s_sw_wait_fp_stats.present();
  s_cached = s;
  s_cached_generation = generation;
  return s;
}

// Returns 0 when the interpreter should carry on from in.pc, either because the loop was not
// recognized or because it ended. Otherwise it returns the resume site, and only then is stop_pc
// written.
int direct_page_wait(CpuState *cpu, Interp816 &in, uint32_t *stop_pc) {
  Snes *s = g_snes;
  // With a zero direct page and an 8-bit accumulator, the load reads just work RAM byte $D9, which
  // is what the loop below relies on.
  if (!s || in.flag_i || s_bus_timing_active || !in.flag_m || in.flag_e || in.d != 0 || in.k != 0xC0) return 0;
  if (in.pc != 0x84B2 && in.pc != 0x84B4) return 0;
  if (s->v_irq_enabled != 1 || s->v_timer != 216) return 0;
  if (s_d9_code_ok < 0) {
    // A5 D9 loads the byte; F0 FC branches back to the load while it is zero, FC being an offset
    // of -4.
    s_d9_code_ok = bridge_bus_read(cpu, 0xC084B2) == 0xA5 && bridge_bus_read(cpu, 0xC084B3) == 0xD9 &&
                   bridge_bus_read(cpu, 0xC084B4) == 0xF0 && bridge_bus_read(cpu, 0xC084B5) == 0xFC;
  }
  if (!s_d9_code_ok) return 0;
  auto deadline_reached = [&] { return s_lle_master_deadline != 0 && cpu->master_clock >= s_lle_master_deadline; };
  // One CPU cycle counts as 6 master clocks, so a full waiting pass of 3 + 3 cycles adds 36. The
  // sync matters: nothing else in the loop advances the console, so without it irq_flag would have
  // no chance to rise.
  auto charge = [&](uint32_t cycles) {
    cpu->cpu_cycles += cycles;
    cpu->master_clock += uint64_t(cycles) * 6;
    sync_console(cpu);
  };
  for (;;) {
    // Tested before the deadline, so when both hold the stop is reported as an interrupt.
    if (!in.flag_i && s->irq_flag == 1) {
      *stop_pc = uint32_t(in.k) << 16 | in.pc;
      return kResumeD9Irq;
    }
    if (deadline_reached()) {
      *stop_pc = uint32_t(in.k) << 16 | in.pc;
      return kResumeD9Deadline;
    }
    if (in.pc == 0x84B4) {
      if (in.flag_z) {
        charge(3);
        in.pc = 0x84B2;
      } else {
        charge(2);
        in.pc = 0x84B5;
        return 0;
      }
      continue;
    }
    // $84B2: LDA $D9 (8-bit), then the branch inline while nothing stops it.
    charge(3);
    const uint8_t v = cpu->ram ? cpu->ram[0xD9] : 0;
    // An 8-bit load leaves the accumulator's high byte alone.
    in.a = uint16_t((in.a & 0xFF00) | v);
    in.flag_z = v == 0;
    in.flag_n = v >> 7;
    // Stops are possible between the two instructions as well. The load's flags are already set,
    // so a later call can enter at $84B4 and go straight to the branch.
    if (!in.flag_i && s->irq_flag == 1) {
      in.pc = 0x84B4;
      *stop_pc = 0xC084B4;
      return kResumeD9Irq;
    }
    if (deadline_reached()) {
      in.pc = 0x84B4;
      *stop_pc = 0xC084B4;
      return kResumeD9Deadline;
    }
    if (in.flag_z) {
      charge(3);  // taken: back to $84B2
      in.pc = 0x84B2;
    } else {
      charge(2);
      in.pc = 0x84B5;
      return 0;
    }
  }
}

// Returns how many clocks to skip, in whole loop passes so that the CPU stays at the same point of
// the loop, or 0 for no skip. BPL waits for vertical blank to begin, BMI for it to end.
uint64_t vblank_skip(bool bpl, uint32_t line, uint64_t pos, uint32_t period, bool v_irq, uint32_t t) {
  if (bpl) {
    if (line < 1 || line > 224) return 0;
    if (v_irq && line < t && t < 225) {
      const uint64_t goal = uint64_t(t) * kSnesClocksPerLine;
      if (goal <= pos) return 0;
      // The 1 subtracted keeps the landing strictly before the interrupt line. For t = 200 the
      // goal is 272,800; from 272,700 with a period of 42 the skip is 84, landing at 272,784.
      const uint64_t a = goal - pos - 1;
      if (a < period) return 0;
      return a / period * period;
    }
    const uint64_t goal = 225ull * kSnesClocksPerLine;  // 306,900
    if (goal <= pos || goal - pos < period) return 0;
    const uint64_t a = goal - pos;
    // Rounded up, so the next load already sees the blank. From 306,800 with a period of 42, the
    // 100 clocks left become 126.
    return (a + period - 1) / period * period;
  }
  if (line < 225 || line > 261) return 0;
  // An interrupt due on this line or later in the blank rules out the skip, as the jump would pass
  // over it.
  if (v_irq && t >= line && t <= 261) return 0;
  const uint64_t a = kSnesClocksPerFrame - pos;
  if (a < period) return 0;
  // Rounded down, so the jump does not pass the frame's end and the last passes run normally.
  return a / period * period;
}

void vblank_fast_forward(CpuState *cpu, const Interp816 &in) {
  Snes *s = g_snes;
  const uint32_t pc = uint32_t(in.k) << 16 | in.pc;
  // A jump could overrun a deadline or pass over horizontal interrupts, so either prevents it, and
  // nothing is skipped through frame 10.
  if (!s || in.flag_i || s_lle_master_deadline != 0 || !vblank_wait_pc(pc) || snes_frame_counter <= 10 ||
      s->h_irq_enabled)
    return;
  const bool log = idle_switches().vff_log;
  if (log)
    std::fprintf(stderr, "[VFF] entry f=%d pc=%06X m=%llu intra=%llu v=%u h=%u beamML=%llu apu_pend=%llu\n",
                 int(snes_frame_counter), pc, (unsigned long long)cpu->master_clock,
                 (unsigned long long)(cpu->master_clock % kSnesClocksPerFrame), s->beam_v, s->beam_h,
                 (unsigned long long)s->master_clock, (unsigned long long)s_apu_pending_master);
  auto at = [&](uint32_t k) { return bridge_bus_read(cpu, (pc & 0xFF0000) | uint16_t(pc + k)); };
  uint32_t period, len;
  if (at(0) == 0xAD && at(1) == 0x12 && at(2) == 0x42) {
    // The clocks of one pass at 6 per cycle: an 8-bit absolute load (4) plus a taken branch (3) is
    // 42. The long form's extra address byte makes it 48.
    period = 42;
    len = 3;
  } else if (at(0) == 0xAF && at(1) == 0x12 && at(2) == 0x42 && at(3) == 0x00) {
    period = 48;
    len = 4;
  } else {
    return;
  }
  const uint8_t branch = at(len);
  if (branch != 0x10 && branch != 0x30) return;
  const uint64_t pos = cpu->master_clock % kSnesClocksPerFrame;
  const uint64_t skip = vblank_skip(branch == 0x10, s->beam_v, pos, period, s->v_irq_enabled == 1, s->v_timer);
  if (skip == 0) return;
  const uint64_t target = cpu->master_clock + skip;
  if (log)
    std::fprintf(stderr, "[VFF] fire f=%d pc=%06X m=%llu v=%u h=%u d=%llu target=%llu skip=%llu\n",
                 int(snes_frame_counter), pc, (unsigned long long)cpu->master_clock, s->beam_v, s->beam_h,
                 (unsigned long long)skip, (unsigned long long)target, (unsigned long long)skip);
  uint64_t left = skip;
  // Audio time is handed over and flushed in portions: a skip of 250,000 goes as 188,220 and then
  // 61,780.
  for (int portion = 0; portion < 64 && left > 0; ++portion) {
    const uint64_t chunk = left < 188220 ? left : 188220;
    s_apu_pending_master += chunk;
    cpu->master_clock += chunk;
    bridge_apu_flush(cpu);
    left -= chunk;
  }
  // Sets the exact target whatever the flushes did to the clock, then the console catches up in
  // one sync.
  cpu->master_clock = target;
  snes_sync_master_clock_waiting(s, target);
}

}  // namespace idle_detail
