/*
 * Keeps the state through which the interpreter's scheduler and bounced translated code agree on
 * when to stop and where to resume. The deadline check compares the master clock with the limit
 * and, on a hit, marks the next unwind as deadline-caused. The yield call then moves that mark,
 * the resume address and the current owner depth into the armed unwind record. Other functions
 * decide whether a target may bounce into translated code and whether a return reaches the owner's
 * stack level. Environment switches supply defaults and diagnostics.
 */
#include "runtime/interp/lle_scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/env_switch.h"
#include "runtime/console/snes.h"
#include "runtime/interp/bridge_rings.h"
#include "runtime/interp/interp_bridge_internal.h"
#include "runtime/interp/pre_opcode_hooks.h"
#include "runtime/translated/translated_program.h"

namespace bridge_detail {
// Zero means no deadline is set, so the clock comparison is skipped.
uint64_t s_lle_master_deadline = 0;
uint32_t s_lle_resume_pc24 = 0;
uint32_t s_lle_wai_yield = 0;
uint8_t s_lle_quiescent_yield = 0;
uint8_t s_lle_unwind_active = 0;
uint32_t s_lle_unwind_pc24 = 0;
int32_t s_lle_unwind_owner_depth = 0;
uint32_t s_lle_unwind_is_deadline = 0;
// One-shot mark: the deadline check sets it, and the yield call copies it into the unwind record
// and clears it.
uint8_t s_lle_next_unwind_is_deadline = 0;
int32_t s_interp_bounce_owner_depth = 0;
// Index into g_cpu_entry_s of the bounce's first translated frame; -1 means there is none.
int32_t s_interp_bounce_recomp_base = -1;
}  // namespace bridge_detail

using namespace bridge_detail;

namespace {

constexpr int kMaxExclusions = 16;
// Negative defers to the environment switch, 0 forbids bounces and 1 allows them.
int32_t s_scheduler_aot_policy = -1;
uint32_t s_lle_bounce_exclusions[kMaxExclusions];
int s_lle_bounce_exclusion_count = 0;

EnvSwitch s_sw_bounce("QUILLON_LLE_BOUNCE");
EnvSwitch s_sw_target("QUILLON_LLE_INTERP_TARGET");
EnvSwitch s_sw_flush("QUILLON_LLE_APU_FLUSH_THRESH");
EnvSwitch s_sw_trap_yield("QUILLON_TRAP_YIELD");
EnvSwitch s_sw_deadline_diag("QUILLON_DEADLINE_DIAG");
int s_deadline_suppressed_lines = 0;
int s_deadline_fired_lines = 0;

// A "%lx-%lx" range from a switch; false when unset or malformed.
bool parse_range(const char *v, unsigned long *lo, unsigned long *hi) {
  return v && std::sscanf(v, "%lx-%lx", lo, hi) == 2;
}

}  // namespace

namespace bridge_detail {

// An explicit policy wins over the switch. Without one, bounces are allowed unless the switch's
// first character is '0', so an unset switch allows them.
bool bounce_allowed_in_scheduler() {
  if (s_scheduler_aot_policy == 0) return false;
  if (s_scheduler_aot_policy > 0) return true;
  const char *v = s_sw_bounce.value();
  return !v || v[0] != '0';
}

bool target_excluded(uint32_t target) {
  // Dropping bit 23 makes mirrored banks compare equal: $808000 and $008000 both become $008000.
  // The denied-node lookup below keeps all 24 bits instead.
  const uint32_t t = target & 0x7FFFFF;
  if (const char *v = s_sw_target.value(); v && *v) {
    if ((std::strtoul(v, nullptr, 16) & 0x7FFFFF) == t) return true;
  }
  for (int i = 0; i < s_lle_bounce_exclusion_count; ++i)
    if ((s_lle_bounce_exclusions[i] & 0x7FFFFF) == t) return true;
  return rtl_aot_node_denied(target & 0xFFFFFF) != 0;
}

void arm_unwind(uint32_t pc, int32_t owner_depth, bool deadline) {
  s_lle_unwind_active = 1;
  s_lle_unwind_pc24 = pc & 0xFFFFFF;
  s_lle_unwind_owner_depth = owner_depth;
  s_lle_unwind_is_deadline = deadline ? 1 : 0;
}

// Leaves the unwind address in place; the active flag decides whether it counts.
void disarm_unwind() {
  s_lle_unwind_active = 0;
  s_lle_unwind_owner_depth = 0;
  s_lle_unwind_is_deadline = 0;
  s_lle_next_unwind_is_deadline = 0;
}

// Clears per-console run state but keeps the policy, exclusion list and diagnostic line counts,
// which lle_scheduler_reset also clears.
void lle_scheduler_reset_console_state() {
  s_lle_master_deadline = 0;
  s_lle_resume_pc24 = 0;
  s_lle_wai_yield = 0;
  s_lle_quiescent_yield = 0;
  s_lle_unwind_active = 0;
  s_lle_unwind_pc24 = 0;
  s_lle_unwind_owner_depth = 0;
  s_lle_unwind_is_deadline = 0;
  s_lle_next_unwind_is_deadline = 0;
  s_interp_bounce_owner_depth = 0;
  s_interp_bounce_recomp_base = -1;
}

void lle_scheduler_reset() {
  lle_scheduler_reset_console_state();
  s_scheduler_aot_policy = -1;
  s_lle_bounce_exclusion_count = 0;
  s_deadline_suppressed_lines = s_deadline_fired_lines = 0;
}

}  // namespace bridge_detail

LleUnwindView lle_scheduler_view() {
  return {s_lle_unwind_active,       s_lle_unwind_pc24,          s_lle_unwind_owner_depth,
          s_lle_unwind_is_deadline,  s_lle_next_unwind_is_deadline, s_interp_bounce_owner_depth,
          s_interp_bounce_recomp_base, s_lle_master_deadline};
}

extern "C" {

void interp_bridge_set_master_deadline(uint64_t master) { s_lle_master_deadline = master; }

int interp_bridge_lle_master_deadline_reached(CpuState *cpu) {
  if (!cpu) return 0;
  const bool past = s_lle_master_deadline != 0 && cpu->master_clock >= s_lle_master_deadline;
  if (!past) return 0;
  const bool diag = s_sw_deadline_diag.present();
  // Reports a hit only while a bounce runs under an active scheduler; otherwise the result is 0
  // and no mark is left for a later unwind.
  if (s_interp_bounce_owner_depth <= 0 || s_nest.sched_depth <= 0) {
    if (diag && s_deadline_suppressed_lines < 8) {
      ++s_deadline_suppressed_lines;
      std::fprintf(stderr,
                   "[deadline_diag] past deadline but suppressed: sched_depth=%d bounce_owner_depth=%d master=%llu "
                   "deadline=%llu\n",
                   s_nest.sched_depth, s_interp_bounce_owner_depth, (unsigned long long)cpu->master_clock,
                   (unsigned long long)s_lle_master_deadline);
    }
    return 0;
  }
  if (diag && s_deadline_fired_lines < 4) {
    ++s_deadline_fired_lines;
    std::fprintf(stderr,
                 "[deadline_diag] FIRED master=%llu deadline=%llu sched=%d bounce=%d S=%04X X=%04X Y=%04X DB=%02X "
                 "D=%04X PB=%02X m=%u x=%u\n",
                 (unsigned long long)cpu->master_clock, (unsigned long long)s_lle_master_deadline, s_nest.sched_depth,
                 s_interp_bounce_owner_depth, cpu->s, cpu->x, cpu->y, cpu->db, cpu->d, cpu->pb, cpu->flag_m,
                 cpu->flag_x);
  }
  s_lle_next_unwind_is_deadline = 1;
  return 1;
}

int interp_bridge_lle_yield_unwind(CpuState *cpu, uint32_t resume_pc) {
  resume_pc &= 0xFFFFFF;
  unsigned long lo = 0, hi = 0;
  if (parse_range(s_sw_trap_yield.value(), &lo, &hi) && resume_pc >= lo && resume_pc <= hi) {
    std::fprintf(stderr, "[trap-yield] f%d resume=$%06X S=$%04X func=%s deadline=%d depth=%d\n",
                 int(snes_frame_counter), resume_pc, cpu ? cpu->s : 0,
                 g_last_recomp_func ? g_last_recomp_func : "?", s_lle_next_unwind_is_deadline,
                 s_interp_bounce_owner_depth);
    std::fflush(stderr);
  }
  cpu_take_tailcall_return_context(nullptr, nullptr);
  // Must run before arm_unwind, which overwrites the previous address being recorded here.
  interp_resume_note(s_lle_unwind_active ? s_lle_unwind_pc24 : 0, resume_pc, cpu ? cpu->s : 0, kResumeYieldPrimitive,
                     kResumeUnwindArm);
  arm_unwind(resume_pc, s_interp_bounce_owner_depth, s_lle_next_unwind_is_deadline != 0);
  // Without this, a later yield unrelated to the deadline would still be labelled as one.
  s_lle_next_unwind_is_deadline = 0;
  return kLleYieldUnwind;
}

int interp_bridge_in_lle_scheduler(void) { return s_nest.sched_depth > 0 ? 1 : 0; }

uint32_t interp_bridge_lle_resume_pc(void) { return s_lle_resume_pc24; }

void interp_bridge_set_lle_resume_pc(uint32_t pc) { lle_resume_set(pc, kResumeExternal, 0); }

void lle_resume_set(uint32_t pc, int site, uint16_t s) {
  pc &= 0xFFFFFF;
  // Records the old-to-new change, so it has to precede the assignment.
  interp_resume_note(s_lle_resume_pc24, pc, s, uint8_t(site), kResumeSet);
  s_lle_resume_pc24 = pc;
}

// Reading consumes the flag: a second call returns 0 until it is set again.
int interp_bridge_lle_took_wai(void) {
  const int v = s_lle_wai_yield ? 1 : 0;
  s_lle_wai_yield = 0;
  return v;
}

int interp_bridge_lle_took_quiescent(void) {
  const int v = s_lle_quiescent_yield ? 1 : 0;
  s_lle_quiescent_yield = 0;
  return v;
}

// Returns 1 when there is no valid base or at most one frame from the base up. Otherwise each
// frame must share the base's entry stack pointer: with base 2 and top 5, entries 2, 3 and 4 are
// compared.
int interp_bridge_has_direct_paired_bounce(void) {
  if (s_interp_bounce_owner_depth <= 0) return 0;
  const int32_t base = s_interp_bounce_recomp_base, top = g_recomp_stack_top;
  if (base < 0 || base >= top - 1) return 1;
  for (int32_t i = base; i < top && i < kRecompStackLevels; ++i)
    if (g_cpu_entry_s[i] != g_cpu_entry_s[base]) return 0;
  return 1;
}

int interp_bridge_return_targets_owner(uint16_t s_after_return, uint16_t s_compare) {
  const int32_t base = s_interp_bounce_recomp_base;
  if (s_interp_bounce_owner_depth <= 0 || base < 0 || base >= g_recomp_stack_top || base >= kRecompStackLevels ||
      !s_nest.owner_exit_valid)
    return 0;
  // The signed 16-bit difference survives stack pointer wrap: entry $FFFF and result $0001 give
  // +2, which passes. Equal values give 0 and fail, since the return has not risen above the
  // bounce's entry level.
  if (int16_t(uint16_t(s_after_return - g_cpu_entry_s[base])) <= 0) return 0;
  if (s_nest.owner_is_scheduler) return 1;
  // A non-scheduler owner also needs s_compare at or below its exit level.
  return int16_t(uint16_t(s_compare - s_nest.owner_exit_s)) <= 0 ? 1 : 0;
}

// Replaces the whole list. A null pointer or non-positive count empties it, and entries past
// kMaxExclusions are dropped.
void interp_bridge_set_lle_bounce_exclusions(const uint32_t *pcs, int count) {
  s_lle_bounce_exclusion_count = 0;
  if (!pcs || count <= 0) return;
  for (int i = 0; i < count && i < kMaxExclusions; ++i) s_lle_bounce_exclusions[i] = pcs[i] & 0xFFFFFF;
  s_lle_bounce_exclusion_count = count < kMaxExclusions ? count : kMaxExclusions;
}

int interp_bridge_set_scheduler_aot_policy(int policy) {
  s_scheduler_aot_policy = policy < 0 ? -1 : (policy > 0 ? 1 : 0);
  return s_scheduler_aot_policy;
}

// Unset or empty gives 1024, and anything parsing below 1 gives 0. Base 0 accepts prefixed hex, so
// "0x400" is also 1024.
uint64_t bridge_bounce_flush_thresh(void) {
  const char *v = s_sw_flush.value();
  if (!v || !*v) return 1024;
  const long long n = std::strtoll(v, nullptr, 0);
  return n < 1 ? 0 : uint64_t(n);
}

}  // extern "C"
