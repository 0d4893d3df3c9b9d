/*
 * Carries interpreted 65816 code's memory accesses and starts its runs. The bus callbacks go first
 * to the inline page look-ups; what those cannot serve lands in the slow functions here, which
 * charge the access, update the progress epochs and use the general CPU accessors. Audio port
 * accesses first pass through bridge_apu_flush, which hands over the master clocks gathered in
 * s_apu_pending_master. Each run form fills in arguments for interp_bridge_run_ex2, which saves
 * the nesting state, sets up the new level and enters the run loop. The epochs, dynamic-value
 * cache and nesting record are shared by all of these, and the rollback record carries part of
 * them.
 */
#include "runtime/interp/interp_bridge.h"

#include <cstdio>
#include <cstring>

#include "runtime/base/byte_order.h"
#include "runtime/base/env_switch.h"
#include "runtime/cart/cart.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/console/snes.h"
#include "runtime/interp/bridge_rings.h"
#include "runtime/interp/interp_bridge_bus.h"
#include "runtime/interp/interp_bridge_internal.h"
#include "runtime/interp/lle_scheduler.h"
#include "runtime/interp/pre_opcode_hooks.h"
#include "runtime/interp/tier_dispatch.h"
#include "runtime/services/diag_services.h"
#include "runtime/services/host_services.h"
#include "runtime/translated/cpu_bus.h"
#include "runtime/translated/translated_program.h"
#include "runtime/translated/watchdog.h"
#include "runtime/translated/write_log.h"

extern "C" {
uint32_t g_interp_wlog_pc24 = 0;
uint64_t g_interp_bridge_write_epoch = 0;
uint64_t g_interp_bridge_steps = 0;
uint64_t g_interp_bridge_bounces = 0;
InterpBridgeBounceHook g_interp_bridge_bounce_hook = nullptr;
}

namespace bridge_detail {
Nesting s_nest;
uint32_t s_bus_timing_active = 0;
uint32_t s_bus_cycles = 0;
uint64_t s_bus_master = 0;
// Master clocks not yet handed to the audio unit. Every path of bridge_apu_flush that finds a
// non-zero amount ends by zeroing it, so no clock is handed over twice.
uint64_t s_apu_pending_master = 0;
bool s_apu_off = false;
uint64_t s_continuous_read_epoch = 0;
uint64_t s_volatile_read_epoch = 0;
uint64_t s_dynamic_progress_epoch = 0;
// Direct-mapped by note_live: the three address bytes are XORed and the low six bits pick the
// slot. $7E0010 gives $10 ^ $00 ^ $7E = $6E, so slot 46. Two live addresses sharing a slot evict
// each other, and each eviction counts as progress.
DynamicValue s_dynamic_values[64];
const SnesBusPages *s_pages = nullptr;
// An empty table whose entries are all null. Pointing s_fast_pages here makes each inline look-up
// miss and fall to the slow path, so the hot code needs no test for a missing table.
const SnesBusPages s_no_pages{};
const SnesBusPages *s_fast_pages = &s_no_pages;
bool s_bus_short_cuts = true;
Cart *s_cart = nullptr;
uint64_t s_quiet_until = 0;
bool s_beam_owed = false;
bool s_beam_catch_up_where_looked_at = true;
const uint8_t *s_step_speeds = kCpuPageSpeeds.by_memsel[0];
uint64_t s_outside_epoch = 0;
bool s_inline_instruction_bus = true;

// The clock is sampled once, so the refresh charge and the beam are brought to the same point even
// if the charge moves master_clock. The full sync runs only when the cheaper within-stretch step
// reports that it could not do the job.
void settle_beam_now() {
  s_beam_owed = false;
  const uint64_t now = g_cpu.master_clock;
  snes_refresh_charge_step(now);
  if (g_snes && !snes_sync_within_stretch(g_snes, now)) snes_sync_master_clock(g_snes, now);
}

int region_speed(uint32_t a) { return cpu_region_speed_inline(a); }

// The page table is accepted only when the console's work RAM is the very buffer the CPU state
// points at. wram_offset_of subtracts cpu->ram from page pointers to recognise work RAM, so with
// two different buffers that test would mean nothing.
void refresh_bus_view(const CpuState *cpu) {
  Snes *s = g_snes;
  s_cart = s ? s->cart : nullptr;
  s_pages = (s && s->cart && s->bus_pages && s->wram && s->wram == cpu->ram) ? s->bus_pages : nullptr;
  s_fast_pages = s_bus_short_cuts && s_pages ? s_pages : &s_no_pages;
}
}  // namespace bridge_detail

using namespace bridge_detail;

namespace {

EnvSwitch s_sw_noapu("QUILLON_INTERP_NOAPU");
EnvSwitch s_sw_regwrite("QUILLON_REGWRITE_DIAG");
EnvSwitch s_sw_apu_port("QUILLON_APU_PORT_DIAG");

// Switch values cached per run for the per-access paths.
struct BusSwitches {
  bool regwrite = false;
  bool apu_port = false;
};
BusSwitches s_bus_sw;
// Line counts that cap the port log: 131,072 each for byte and word writes, 256 for word reads.
// They run on across runs and return to zero only in interp_bridge_reset_for_tests.
uint32_t s_apu_port_write_lines = 0, s_apu_port_writew_lines = 0, s_apu_port_read_lines = 0;
// Outside the 16-bit range, so the first logged word read always differs from it and gets printed.
int s_apu_port_last_read = -1;

// Bit 6 clear selects banks $00-$3F and $80-$BF, the ones that show low RAM and the I/O registers:
// $80 passes, $7E and $C0 do not.
inline bool low_bank(uint8_t bank) { return (bank & 0x40) == 0; }
inline bool apu_port(uint32_t a) { return low_bank(uint8_t(a >> 16)) && (a & 0xFFFF) >= 0x2140 && (a & 0xFFFF) <= 0x217F; }

// Adds one access at its region's speed, but only while bus timing is on. The matching inline form
// for mapped pages is charge_page; the two must count alike or fast and slow accesses would cost
// different time.
inline void charge(uint32_t addr) {
  if (s_bus_timing_active) {
    ++s_bus_cycles;
    s_bus_master += uint64_t(cpu_region_speed_inline(addr));
  }
}

// Live state by address (beam counters, audio ports, low RAM, coprocessor
// registers, joypads, the beam status), for reads that did not take a page.
bool live_address(uint32_t addr) {
  const uint8_t bank = uint8_t(addr >> 16);
  const uint16_t off = uint16_t(addr);
  if (low_bank(bank)) {
    return (off >= 0x2134 && off <= 0x217F) || off < 0x2000 || (off >= 0x3000 && off <= 0x32FF) || off == 0x4016 ||
           off == 0x4017 || off == 0x4212;
  }
  // Outside the low banks an address counts as live only on an S-DD1 board, and there the whole
  // range does.
  return s_cart && s_cart->type == kCartSdd1;
}

// Tells whether a read could return something other than plain memory contents. The order of the
// tests matters: work RAM and its low-bank mirror are ruled out first, then the rest of the low
// banks below $8000 is volatile, and only then is the cartridge asked. Without a console or
// cartridge the answer is the cautious one, true.
bool volatile_address(uint32_t addr) {
  const uint8_t bank = uint8_t(addr >> 16);
  const uint16_t off = uint16_t(addr);
  if ((bank & 0xFE) == 0x7E || (low_bank(bank) && off < 0x2000)) return false;
  if (low_bank(bank) && off < 0x8000) return true;
  if (!g_snes || !s_cart) return true;
  if (s_cart->type == kCartSdd1 && bank >= 0xC0) return true;
  // An address with no ROM byte behind it, such as battery RAM or an unmapped area, counts as
  // volatile.
  return cart_getRomPtr(s_cart, bank, off) == nullptr;
}

// The pending clocks were flushed before the write; this second sync follows the store, under the
// audio lock. It does nothing when there is no console or no audio unit.
void sync_audio_after_port_write() {
  if (!g_snes || !g_snes->apu) return;
  RtlApuLock();
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
}

}  // namespace

namespace bridge_detail {

uint8_t bus_read_slow(CpuState *cpu, uint32_t addr) {
  settle_beam();  // (a read changes none of the beam's events)
  ++s_outside_epoch;
  charge(addr);
  if (!s_pages) refresh_bus_view(cpu);  // outside a run (tests, tools)
  // Both classifications are made by address before the access, but the live one is recorded only
  // afterwards, because note_live compares the value actually read.
  if (volatile_address(addr)) ++s_volatile_read_epoch;
  const bool live = live_address(addr);
  // Must come before the access: the port has to show what the audio unit has produced up to this
  // point, not its state at the previous flush.
  if (apu_port(addr)) bridge_apu_flush(cpu);
  const uint8_t v = cpu_read8(cpu, uint8_t(addr >> 16), uint16_t(addr));
  if (live) note_live(addr, v);
  return v;
}

void bus_write_slow(CpuState *cpu, uint32_t addr, uint8_t value) {
  settle_beam_for_outside();
  charge(addr);
  ++g_interp_bridge_write_epoch;
  const bool port = apu_port(addr);
  // The audio unit first runs up to the present with the old port value; writing first would let
  // it see the new byte too early.
  if (port) bridge_apu_flush(cpu);
  const uint16_t off = uint16_t(addr);
  const bool regdiag = s_bus_sw.regwrite && off >= 0x2100 && off <= 0x43FF && low_bank(uint8_t(addr >> 16));
  // Printed before the store and closed by the "done" line after it, so messages caused by the
  // register write itself appear between the two.
  if (regdiag) std::fprintf(stderr, "[regwrite] -> $%04X = %02X\n", off, value);
  if (port && s_bus_sw.apu_port && s_apu_port_write_lines < 131072) {
    ++s_apu_port_write_lines;
    std::fprintf(stderr, "[apu_port] write $%04X=%02X master=%llu\n", off & 0x217F, value,
                 (unsigned long long)cpu->master_clock);
  }
  cpu_write8(cpu, uint8_t(addr >> 16), off, value);
  step_speeds_refresh();  // ($420D moves the FastROM switch)
  if (regdiag) std::fprintf(stderr, "[regwrite]    $%04X done\n", off);
  if (port) sync_audio_after_port_write();
}

uint16_t bus_read_pair_slow(CpuState *cpu, uint32_t lo, uint32_t hi) {
  // The low byte is read in its own statement because C++ does not fix the order in which the
  // operands of | are evaluated, and these reads can have side effects.
  const uint8_t l = bridge_bus_read(cpu, lo);
  return uint16_t(l | bridge_bus_read(cpu, hi) << 8);
}

bool bus_read_word_slow(CpuState *cpu, uint32_t lo, uint32_t hi, uint16_t *out) {
  settle_beam();  // (a read changes none of the beam's events)
  ++s_outside_epoch;
  const uint16_t off = uint16_t(lo);
  // One 16-bit access is made only for two consecutive bytes inside $2000-$5FFF of a low bank.
  // $5FFE is the last start that fits, its high byte being $5FFF; a word at $5FFF is split into
  // byte reads.
  if (hi != lo + 1 || !low_bank(uint8_t(lo >> 16)) || off < 0x2000 || off > 0x5FFE) {
    if (!bus_short_cuts_active()) return false;
    *out = bus_read_pair_slow(cpu, lo, hi);
    return true;
  }
  charge(lo);
  charge(hi);
  // A word counts as one volatile read here, while the byte-by-byte route counts each byte
  // separately.
  ++s_volatile_read_epoch;
  const bool live_lo = live_address(lo), live_hi = live_address(hi);
  if (live_lo || live_hi) ++s_continuous_read_epoch;
  if (apu_port(lo)) bridge_apu_flush(cpu);
  const uint16_t v = cpu_read16(cpu, uint8_t(lo >> 16), off);
  *out = v;
  // Only changes of the word at $2140 are logged, so a loop polling an unchanged port does not
  // fill the log.
  if (s_bus_sw.apu_port && (off & 0xFFFF) == 0x2140 && int(v) != s_apu_port_last_read &&
      s_apu_port_read_lines < 256) {
    ++s_apu_port_read_lines;
    s_apu_port_last_read = v;
    std::fprintf(stderr, "[apu_port] read $2140=%04X pc-master=%llu pending=%llu\n", v,
                 (unsigned long long)cpu->master_clock, (unsigned long long)s_apu_pending_master);
  }
  if (!live_lo && !live_hi) return true;
  // The epoch was bumped once for the pair above; the cache slots take each byte.
  const uint64_t epoch = s_continuous_read_epoch;
  if (live_lo) note_live(lo, uint8_t(v));
  if (live_hi) note_live(hi, uint8_t(v >> 8));
  // note_live bumps the epoch for each byte it records; putting the saved value back leaves the
  // single step made for the whole word.
  s_continuous_read_epoch = epoch;
  return true;
}

bool bus_write_word_slow(CpuState *cpu, uint32_t lo, uint32_t hi, uint16_t value, int high_first) {
  settle_beam_for_outside();
  const uint16_t off = uint16_t(lo);
  if (high_first || hi != lo + 1 || !low_bank(uint8_t(lo >> 16)) || off < 0x2000 || off > 0x5FFE) {
    if (!bus_short_cuts_active()) return false;
    // The interpreter chooses the byte order, and it has to be kept: on registers the order of the
    // two stores can be visible.
    if (high_first) {
      bridge_bus_write(cpu, hi, uint8_t(value >> 8));
      bridge_bus_write(cpu, lo, uint8_t(value));
    } else {
      bridge_bus_write(cpu, lo, uint8_t(value));
      bridge_bus_write(cpu, hi, uint8_t(value >> 8));
    }
    return true;
  }
  charge(lo);
  charge(hi);
  // The whole word is a single step of the write epoch, whereas two byte writes make two.
  ++g_interp_bridge_write_epoch;
  const bool port = apu_port(lo);
  if (port) bridge_apu_flush(cpu);
  if (port && s_bus_sw.apu_port && s_apu_port_writew_lines < 131072) {
    ++s_apu_port_writew_lines;
    std::fprintf(stderr, "[apu_port] writew $%04X=%04X master=%llu\n", off & 0x217F, value,
                 (unsigned long long)cpu->master_clock);
  }
  cpu_write16(cpu, uint8_t(lo >> 16), off, value);
  step_speeds_refresh();
  if (port) sync_audio_after_port_write();
  return true;
}

}  // namespace bridge_detail

namespace {

// Scope names: one display name per entry PC, never evicted.
constexpr int kScopeSlots = 4096;
// "interp@$" and six hex digits take 14 characters, 15 with the terminator, so a name is never cut
// short.
constexpr int kScopeNameBytes = 20;
struct ScopeName {
  // Marks an occupied slot separately, since PC 0 is a valid key and cannot stand for empty.
  uint8_t used;
  uint32_t pc;
  char name[kScopeNameBytes];
};
// Static storage, so the returned pointers stay valid while g_last_recomp_func and the shadow
// stack hold them.
ScopeName s_scope_names[kScopeSlots];
const char kScopeTableFull[] = "interp@(table full)";

// At program start the bridge becomes the dispatcher's interpreter tier and the
// write log and address watch join the bus accessors and the shadow stack.
struct BridgeStart {
  BridgeStart() {
    interp_tier_install();
    write_log_install();
  }
} s_bridge_start;

}  // namespace

InterpBridgeView interp_bridge_view() {
  // Filled by position: the order must match the fields of InterpBridgeView, and a swap between
  // two integer fields could compile unnoticed.
  return {s_nest.bridge_depth,          s_nest.sched_depth,     s_nest.yield_pc,
          s_nest.yield_flag_addr,       s_nest.yield_flag_value, s_nest.owner_exit_s,
          s_nest.owner_exit_valid,      s_nest.owner_is_scheduler, s_apu_pending_master,
          s_continuous_read_epoch,      s_volatile_read_epoch,  s_dynamic_progress_epoch,
          s_bus_timing_active};
}

const char *interp_bridge_scope_name(uint32_t pc) {
  pc &= 0xFFFFFF;
  // The multiplier is odd, so only PCs that agree in their low 12 bits start at the same slot.
  // $008000 and $009000 both start at 0; whichever comes second moves on to slot 1.
  uint32_t slot = (pc * 2481u) & (kScopeSlots - 1);
  for (int probes = 0; probes < kScopeSlots; ++probes, slot = (slot + 1) & (kScopeSlots - 1)) {
    ScopeName &e = s_scope_names[slot];
    if (e.used && e.pc == pc) return e.name;
    // Entries are never removed one by one, so the first free slot proves that the PC has no name
    // yet and is also where it belongs.
    if (!e.used) {
      e.used = 1;
      e.pc = pc;
      std::snprintf(e.name, sizeof e.name, "interp@$%06X", pc);
      return e.name;
    }
  }
  return kScopeTableFull;
}

extern "C" {

uint8_t bridge_bus_read(void *user, uint32_t addr) { return bus_read(static_cast<CpuState *>(user), addr); }

bool bridge_bus_read_word(void *user, uint32_t lo, uint32_t hi, uint16_t *out) {
  return bus_read_word(static_cast<CpuState *>(user), lo, hi, out);
}

uint16_t bridge_bus_read_pair(void *user, uint32_t lo, uint32_t hi) {
  return bus_read_pair(static_cast<CpuState *>(user), lo, hi);
}

void bridge_bus_write(void *user, uint32_t addr, uint8_t value) {
  bus_write(static_cast<CpuState *>(user), addr, value);
}

bool bridge_bus_write_word(void *user, uint32_t lo, uint32_t hi, uint16_t value, int high_first) {
  return bus_write_word(static_cast<CpuState *>(user), lo, hi, value, high_first);
}

void bridge_apu_flush(CpuState *cpu) {
  // Within a run the cached switch decides, outside one the switch itself is asked. With audio off
  // the pending clocks are dropped, so they do not pile up and arrive later in one lump.
  if (s_nest.bridge_depth > 0 ? s_apu_off : s_sw_noapu.present()) {  // read once a run
    s_apu_pending_master = 0;
    return;
  }
  if (s_apu_pending_master == 0) return;
  const bool timeline = apu_follows_timeline(g_snes ? g_snes->cart : nullptr);
  if (g_apu_deferral.ahead) {
    // The unit ran ahead of the CPU's wait: the accounting only, until the
    // catch-ups reach where it stands.
    rtl_apu_defer_flush(cpu->master_clock, s_apu_pending_master, !timeline);
    s_apu_pending_master = 0;
    return;
  }
  RtlApuLock();
  // On the timeline only the sync mark moves and the pending amount is not added. Otherwise it is
  // converted into owed audio cycles, and the catch-up is called after the mark has been set.
  if (timeline) {
    g_apu_last_sync_master = cpu->master_clock;
  } else {
    if (g_snes) g_snes->apu_owed_cycles += double(s_apu_pending_master) * kApuCyclesPerMasterClock;
    g_apu_last_sync_master = cpu->master_clock;
    if (g_snes) snes_catchupApu(g_snes);
  }
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
  s_apu_pending_master = 0;
}

// The packed status byte is not copied. The interpreter works on separate flags, and
// sync_interp_to_cpu rebuilds cpu->p from them on the way back, so both forms agree after a run.
void sync_cpu_to_interp(const CpuState *cpu, Interp816 *in) {
  in->a = cpu->a;
  in->x = cpu->x;
  in->y = cpu->y;
  in->s = cpu->s;
  in->d = cpu->d;
  in->db = cpu->db;
  in->k = cpu->pb;
  in->flag_c = cpu->flag_c ? 1 : 0;
  in->flag_z = cpu->flag_z ? 1 : 0;
  in->flag_v = cpu->flag_v ? 1 : 0;
  in->flag_n = cpu->flag_n ? 1 : 0;
  in->flag_i = cpu->flag_i ? 1 : 0;
  in->flag_d = cpu->flag_d ? 1 : 0;
  in->flag_x = cpu->flag_x ? 1 : 0;
  in->flag_m = cpu->flag_m ? 1 : 0;
  in->flag_e = cpu->flag_e ? 1 : 0;
}

void sync_interp_to_cpu(const Interp816 *in, CpuState *cpu) {
  cpu->a = in->a;
  cpu->x = in->x;
  cpu->y = in->y;
  cpu->s = in->s;
  cpu->d = in->d;
  cpu->db = in->db;
  cpu->pb = in->k;
  cpu->flag_c = in->flag_c;
  cpu->flag_z = in->flag_z;
  cpu->flag_v = in->flag_v;
  cpu->flag_n = in->flag_n;
  cpu->flag_i = in->flag_i;
  cpu->flag_d = in->flag_d;
  cpu->flag_x = in->flag_x;
  cpu->flag_m = in->flag_m;
  cpu->flag_e = in->flag_e;
  cpu->p = interp816_getFlags(in);
}

void interp_bridge_reset_dynamic_cache(void) {
  // Clearing the valid bytes makes the next live read in each slot count as progress, even if the
  // value is the same as before.
  std::memset(s_dynamic_values, 0, sizeof s_dynamic_values);
  g_interp_bridge_write_epoch = 0;
  s_continuous_read_epoch = 0;
  s_volatile_read_epoch = 0;
  s_dynamic_progress_epoch = 0;
}

int interp_bridge_run_ex2(CpuState *cpu, uint32_t pc, uint16_t exit_s, uint32_t *out_first, uint32_t *out_return,
                          int32_t sched_mode, uint16_t flag_addr, uint8_t want, int resume, const uint32_t *stop_pcs,
                          int stop_count, int interrupt) {
  // Everything a run changes is put back however it ends, the watchdog's exit
  // out of a stuck frame (an exception through this frame) included.
  struct Restore {
    // These initialisers take the snapshot, so the object has to be built before the first change
    // below. A new piece of state changed by a run belongs here as well.
    uint8_t apu_driving = g_interp_apu_driving;
    Nesting nest = s_nest;
    const char *func = g_last_recomp_func;
    uint32_t timing = s_bus_timing_active;
    bool scheduler = false;
    bool pushed = false;
    ~Restore() {
      g_interp_wlog_pc24 = 0;
      s_bus_timing_active = timing;
      if (pushed) RecompStackPop();  // a full shadow stack took no level for this run
      s_nest = nest;
      g_last_recomp_func = func;
      // Only a scheduler run clears an unwind that is still armed on leaving; a plain nested run
      // leaves it for the scheduler around it. The PC is copied before disarming so that the
      // message can still name it.
      if (scheduler && s_lle_unwind_active) {
        const uint32_t unwind_pc = s_lle_unwind_pc24;
        disarm_unwind();
        std::fprintf(stderr, "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$%06X)\n",
                     unwind_pc);
      }
      g_interp_apu_driving = apu_driving;
    }
  } restore;
  g_interp_apu_driving = 1;
  if (sched_mode != kInterpSchedNone) {
    restore.scheduler = true;
    ++s_nest.sched_depth;
    // An until-quiescent run sets no yield PC of its own, so the values of the enclosing level
    // stay in s_nest.
    if (sched_mode != kInterpSchedUntilQuiescent) {
      s_nest.yield_pc = sched_mode;
      s_nest.yield_flag_addr = flag_addr;
      s_nest.yield_flag_value = want;
    }
  }
  s_nest.owner_exit_s = exit_s;
  s_nest.owner_exit_valid = 1;
  s_nest.owner_is_scheduler = sched_mode != kInterpSchedNone ? 1 : 0;
  ++s_nest.bridge_depth;
  const char *name = interp_bridge_scope_name(pc);
  g_last_recomp_func = name;
  const int32_t levels = g_recomp_stack_top;
  RecompStackPushInterpreter(name);
  // Compares the stack top before and after, since the push can be refused. Popping without this
  // check would remove the caller's level.
  restore.pushed = g_recomp_stack_top > levels;
  // Sampled at the start of every run, nested ones too, so the per-access paths test a plain bool.
  s_bus_sw.regwrite = s_sw_regwrite.present();
  s_bus_sw.apu_port = s_sw_apu_port.present();
  s_apu_off = s_sw_noapu.present();
  return _interp_run_core(cpu, pc, exit_s, out_first, out_return, sched_mode, flag_addr, want, resume, stop_pcs,
                          stop_count, interrupt);
}

int interp_bridge_run(CpuState *cpu, uint32_t pc) {
  return interp_bridge_run_ex2(cpu, pc, cpu->s, nullptr, nullptr, kInterpSchedNone, 0, 0, 0, nullptr, 0, 0);
}

int interp_bridge_run_scheduler(CpuState *cpu, uint32_t pc, int32_t yield_pc, uint16_t flag_addr) {
  return interp_bridge_run_ex2(cpu, pc, cpu->s, nullptr, nullptr, yield_pc, flag_addr, 0, 0, nullptr, 0, 0);
}

int interp_bridge_run_loop(CpuState *cpu, uint32_t pc, int32_t yield_pc, uint16_t flag_addr, uint8_t want) {
  return interp_bridge_run_ex2(cpu, pc, cpu->s, nullptr, nullptr, yield_pc, flag_addr, want, 0, nullptr, 0, 0);
}

int interp_bridge_run_until_quiescent(CpuState *cpu, uint32_t pc) {
  return interp_bridge_run_ex2(cpu, pc, cpu->s, nullptr, nullptr, kInterpSchedUntilQuiescent, 0, 0, 0, nullptr, 0,
                               0);
}

int interp_bridge_run_interrupt(CpuState *cpu, uint32_t pc) {
  // Passes on the NMI flag as it stands before the handler runs, or 0 without a console.
  ppudma_note_interrupt(g_snes ? g_snes->nmi_flag : 0);
  return interp_bridge_run_ex2(cpu, pc, cpu->s, nullptr, nullptr, kInterpSchedNone, 0, 0, 0, nullptr, 0, 1);
}

int interp_bridge_resume_task(CpuState *cpu, uint32_t pc, uint16_t exit_s, const uint32_t *stop_pcs, int count) {
  // The caller supplies the exit level, because a resumed task may already be deep in its stack
  // and its current S would not mark where it ends.
  return interp_bridge_run_ex2(cpu, pc, exit_s, nullptr, nullptr, kInterpSchedNone, 0, 0, 1, stop_pcs, count, 0);
}

size_t interp_bridge_rb_state_size(void) { return kInterpBridgeRbStateSize; }

void interp_bridge_rb_state_save(uint8_t *b) {
  if (!b) return;
  // Zeroed first so that the unused bytes, 4 to 7 and the last two of each cache entry, are the
  // same in every record.
  std::memset(b, 0, kInterpBridgeRbStateSize);
  std::memcpy(b, "SRBI", 4);
  put64(b + 8, s_apu_pending_master);
  put64(b + 16, g_interp_bridge_write_epoch);
  put64(b + 24, s_continuous_read_epoch);
  put64(b + 32, s_dynamic_progress_epoch);
  put64(b + 40, s_bus_master);
  put32(b + 48, s_bus_cycles);
  put32(b + 52, s_bus_timing_active);
  put32(b + 56, s_lle_resume_pc24);
  put32(b + 60, s_lle_wai_yield);
  put64(b + 64, s_lle_master_deadline);
  for (int i = 0; i < 64; ++i) {
    // Eight bytes per slot after a 72-byte head: slot 63 starts at 576 and ends at 584, the record
    // size. Load uses the same offsets, so a change here needs the same change there.
    uint8_t *e = b + 72 + 8 * i;
    put32(e, s_dynamic_values[i].addr);
    e[4] = s_dynamic_values[i].value;
    e[5] = s_dynamic_values[i].valid;
  }
}

void interp_bridge_rb_state_load(const uint8_t *b) {
  if (!b || std::memcmp(b, "SRBI", 4) != 0) return;
  s_apu_pending_master = get64(b + 8);
  g_interp_bridge_write_epoch = get64(b + 16);
  s_continuous_read_epoch = get64(b + 24);
  s_dynamic_progress_epoch = get64(b + 32);
  s_bus_master = get64(b + 40);
  s_bus_cycles = get32(b + 48);
  s_bus_timing_active = get32(b + 52) ? 1 : 0;
  const uint32_t resume = get32(b + 56) & 0xFFFFFF;
  // The resume PC is logged as a rollback only when it really changes; restoring the same one
  // leaves no entry.
  if (resume != s_lle_resume_pc24) {
    interp_resume_note(s_lle_resume_pc24, resume, 0, kResumeRollback, kResumeRestore);
    s_lle_resume_pc24 = resume;
  }
  s_lle_wai_yield = get32(b + 60) ? 1 : 0;
  s_lle_master_deadline = get64(b + 64);
  for (int i = 0; i < 64; ++i) {
    const uint8_t *e = b + 72 + 8 * i;
    s_dynamic_values[i].addr = get32(e);
    s_dynamic_values[i].value = e[4];
    s_dynamic_values[i].valid = e[5] ? 1 : 0;
  }
}

}  // extern "C"

void bridge_detail::bridge_bus_read_run(void *user, uint32_t addr, int count) {
  bus_read_run(static_cast<CpuState *>(user), addr, count);
}

uint8_t bridge_detail::bridge_bus_read_audio_port(void *user, uint32_t addr) {
  CpuState *cpu = static_cast<CpuState *>(user);
  addr &= 0xFFFFFF;
  // What bus_read_slow and the accessor do for a port (live and volatile, its
  // page never mapped), in their order.
  if (!bus_short_cuts_active() || !g_snes) return bridge_bus_read(cpu, addr);
  settle_beam();
  ++s_outside_epoch;
  charge(addr);
  ++s_volatile_read_epoch;
  // Repeats the conditions under which bridge_apu_flush would reach its deferral branch, so the
  // two have to change together. All other cases go through that function.
  if (g_apu_deferral.ahead && s_nest.bridge_depth > 0 && !s_apu_off && s_apu_pending_master != 0) {
    // What bridge_apu_flush does while the unit stands ahead of a wait.
    rtl_apu_defer_flush(cpu->master_clock, s_apu_pending_master, !apu_follows_timeline(g_snes->cart));
    s_apu_pending_master = 0;
  } else {
    bridge_apu_flush(cpu);
  }
  const uint8_t v = cpu_read_audio_port(cpu, uint8_t(addr >> 16), uint16_t(addr));
  note_live(addr, v);
  return v;
}

void interp_bridge_set_inline_instruction_bus(bool on) { s_inline_instruction_bus = on; }

void interp_bridge_set_beam_catch_up_where_looked_at(bool on) {
  // Settles any catch-up still owed before the policy changes, so that none is left over from the
  // old mode.
  settle_beam_for_outside();
  s_beam_catch_up_where_looked_at = on;
}

void interp_bridge_set_bus_short_cuts(bool on) {
  s_bus_short_cuts = on;
  // Takes effect at once, using the same choice as refresh_bus_view, which applies the switch
  // again at its next call.
  s_fast_pages = on && s_pages ? s_pages : &s_no_pages;
}

void interp_bridge_reset_console_state() {
  s_bus_cycles = 0;
  s_bus_master = 0;
  s_apu_pending_master = 0;
  interp_bridge_reset_dynamic_cache();
  lle_scheduler_reset_console_state();
}

void interp_bridge_reset_for_tests() {
  s_nest = Nesting{};
  s_bus_timing_active = 0;
  s_bus_cycles = 0;
  s_bus_master = 0;
  s_apu_pending_master = 0;
  interp_bridge_reset_dynamic_cache();
  g_interp_wlog_pc24 = 0;
  g_interp_bridge_steps = 0;
  g_interp_bridge_bounces = 0;
  g_interp_bridge_bounce_hook = nullptr;
  // Blanks the names in place, so a pointer handed out earlier now reads as an empty string.
  std::memset(s_scope_names, 0, sizeof s_scope_names);
  s_apu_port_write_lines = s_apu_port_writew_lines = s_apu_port_read_lines = 0;
  s_apu_port_last_read = -1;
  // With no page table set, the next slow read calls refresh_bus_view and picks up the current
  // console.
  s_pages = nullptr;
  s_fast_pages = &s_no_pages;
  s_bus_short_cuts = true;
  s_cart = nullptr;
  s_quiet_until = 0;
  s_beam_owed = false;
  s_beam_catch_up_where_looked_at = true;
  s_inline_instruction_bus = true;
  lle_scheduler_reset();
  interp_tier_reset_for_tests();
  pre_opcode_hooks_reset();
  bridge_rings_reset_for_tests();
  bridge_detail::run_loop_reset_reports();
  interp816_reset_reports();
  env_switch_reset();
}
