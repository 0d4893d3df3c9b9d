// The boundary between the runtime and the translated game program: the records
// the generated program provides (dispatch tables, RAM guards, program modules)
// and every entry point it calls. All names keep C linkage; the generated code
// is built against this header alone.
//
// Translated functions must be compiled with unwind tables (C++, or C with
// -fexceptions): the frame watchdog leaves a stuck frame by unwinding through them.
//
// The header compiles as C11 as well as C++ (the generator writes C).
#pragma once
#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#include <cstdio>
#else
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#endif

#include "runtime/translated/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// Console memory as translated code sees it (set up by SnesInit): 128 KiB of
// work RAM, the cartridge's ROM image and battery RAM.
extern uint8_t g_ram[0x20000];
extern uint8_t *g_rom;
extern uint8_t *g_sram;
extern uint32_t g_sram_size;

// ---------------------------------------------------------------------------
// Translated functions and the dispatcher
// ---------------------------------------------------------------------------

// A translated function: returns 0 (returned normally), n in 1..0x3FFFFFFF (unwind
// n translated callers) or kCpuYieldUnwind (a yield unwind is pending).
typedef int (*CpuTranslatedFn)(CpuState *cpu);
enum { kCpuYieldUnwind = 0x40000000 };

// One translated entry point; tables are sorted by pc, ascending, each pc once.
// fn is indexed by variant = 2 * (flag_m & 1) + (flag_x & 1); null = no translation.
typedef struct CpuDispatchEntry {
  uint32_t pc;
  CpuTranslatedFn fn[4];
  uint8_t inline_arg_bytes;  // data bytes that follow a call to this entry in guest code
} CpuDispatchEntry;

// Hash of a routine that runs from work RAM, taken when it was translated; sorted by addr.
typedef struct RamGuard {
  uint32_t addr;  // 24-bit guest address in banks $7E-$7F
  uint32_t len;   // guest bytes covered
  uint32_t fnv;   // FNV-1a-32 of those bytes
} RamGuard;

// One translated program carried by the executable. The registry keeps the pointer.
typedef struct SnesProgramModule {
  const char *id;     // unique, required
  const char *label;  // a second name, not read by the runtime
  const CpuDispatchEntry *entries;
  uint32_t entry_count;
  const RamGuard *guards;
  uint32_t guard_count;
  uint32_t rom_size;  // size of the ROM image it was translated from; 0 = any
  uint8_t rom_sha256[32];
} SnesProgramModule;

// The link-time program. The generated program defines these; without one (the
// setup build, the tests) the runtime's defaults send every transfer to the interpreter.
extern const CpuDispatchEntry g_dispatch_table[];
extern const uint32_t g_dispatch_table_count;
extern const RamGuard g_ram_routine_guards[];
extern const uint32_t g_ram_routine_guard_count;

// Transfers that ran translated code / that did not.
extern uint64_t g_dispatch_found1;
extern uint64_t g_dispatch_found0;

// A jump to pc (from = $FFFFFF). sp_after: the S the caller expects after the target returns.
int cpu_dispatch_pc(CpuState *cpu, uint32_t pc, uint16_t sp_after);
// A jump to pc made at guest address from.
int cpu_dispatch_pc_from(CpuState *cpu, uint32_t pc, uint16_t sp_after, uint32_t from);
// A near call (JSR) from call_site: pushes call_site + 2 and calls pc.
int cpu_dispatch_call_pc(CpuState *cpu, uint32_t pc, uint32_t call_site);
// A call whose return address (ret_bytes: 2 or 3) the caller already pushed.
int cpu_dispatch_call_pc_pushed(CpuState *cpu, uint32_t pc, uint32_t call_site, uint8_t ret_bytes,
                                uint32_t *resume_out);
// Runs the translation of pc when one is usable, else returns 0 without running anything.
int cpu_dispatch_pc_paired(CpuState *cpu, uint32_t pc, uint8_t ret_bytes);
// True when a usable translation exists for pc with the current widths (nothing runs).
bool cpu_dispatch_has_entry(CpuState *cpu, uint32_t pc);
// The entry's inline argument byte count (direct or mirror entry), else 0.
int cpu_dispatch_inline_arg_bytes(uint32_t pc);
// Why pc with this variant does or does not have a usable translation (a fixed text).
const char *cpu_dispatch_entry_reason(uint32_t pc, int variant);

// Selects a program; null entries selects the link-time program.
void cpu_select_program(const CpuDispatchEntry *entries, uint32_t entry_count, const RamGuard *guards,
                        uint32_t guard_count);
// Selects an empty program: every transfer goes to the interpreter. Returns the empty table.
const CpuDispatchEntry *cpu_select_interpreted_program(void);

// True when guest pc maps, for count (1-4) bytes, to the ROM image bytes at rom_offset.
bool cpu_aot_rom_mapping_matches(uint32_t pc, uint32_t rom_offset, uint32_t count);
// Copies the two dispatch counters (each pointer may be null).
void cpu_dispatch_found_totals(uint64_t *out_found, uint64_t *out_not_found);
// The dispatch event log is switched off: no events.
int cpu_dispatch_log_count(void);
const void *cpu_dispatch_log_at(int index);
void CpuDispatchLogDumpJson(FILE *f);

// Program modules.
int snes_program_module_register(const SnesProgramModule *module);
const SnesProgramModule *snes_program_module_find(const char *id);
uint32_t snes_program_module_count(void);
const SnesProgramModule *snes_program_module_at(uint32_t index);
bool snes_program_module_rom_matches(const SnesProgramModule *module, const uint8_t *image, size_t size);
void snes_program_module_select(const SnesProgramModule *module);
const SnesProgramModule *snes_program_module_active(void);

// ---------------------------------------------------------------------------
// Shadow stack and return contexts
// ---------------------------------------------------------------------------

enum { kRecompStackLevels = 64 };
extern int32_t g_recomp_stack_top;
extern const char *g_recomp_stack[kRecompStackLevels];
extern uint16_t g_cpu_entry_s[kRecompStackLevels];
extern uint8_t g_cpu_entry_s_valid[kRecompStackLevels];
extern uint8_t g_cpu_entry_tailcall[kRecompStackLevels];
extern uint8_t g_cpu_entry_return_frame[kRecompStackLevels];
extern const char *g_last_recomp_func;

// A caller-owned copy of the pending tail-call context.
typedef struct CpuTailcallContext {
  uint8_t valid;
  uint16_t entry_s;
  uint8_t ret_bytes;
} CpuTailcallContext;

void RecompStackPush(const char *name);
void RecompStackPushInterpreter(const char *name);
void RecompStackPop(void);
void RecompStackPopYield(void);
// Levels to unwind after a return that left S at s, or -1.
int cpu_resolve_post_return_skip(uint16_t s);
// Levels to unwind to the ancestor entered at return S, or -1.
int cpu_resolve_ancestor_skip(uint16_t return_s);

void cpu_tailcall_inherit_return_context(uint16_t entry_s, uint8_t ret_bytes);
bool cpu_take_tailcall_return_context(uint16_t *out_entry_s, uint8_t *out_ret_bytes);
void cpu_tailcall_context_save(CpuTailcallContext *record);
void cpu_tailcall_context_restore(const CpuTailcallContext *record);

void cpu_interrupt_context_enter(void);
int cpu_interrupt_context_leave(void);
bool cpu_interrupt_context_active(void);

// An interpreted transfer that should have returned bailed: S becomes entry S + ret_bytes.
int cpu_unresolved_abandon_balanced(CpuState *cpu, uint32_t site, uint16_t entry_s, uint8_t ret_bytes);
void CpuUnresolvedAbandonDumpJson(FILE *f);

void RecompStackDump(void);
void recomp_dump_frame_array(FILE *f, uint16_t return_s);
void RecompStackBalDumpStderr(void);
void RecompStackBalDumpJson(FILE *f);
const void *recomp_snap_lookup(const char *name);

// ---------------------------------------------------------------------------
// Frame watchdog and refresh charge
// ---------------------------------------------------------------------------

extern uint64_t g_frame_start_clock;  // monotonic milliseconds at frame start
extern uint8_t g_watchdog_enabled;
extern uint8_t g_watchdog_tripped;
extern uint32_t g_watchdog_counter;
extern uint64_t g_refresh_charged_upto;
extern uint64_t s_refresh_phase;

void WatchdogFrameStart(void);
// Called often by translated code: refresh charge, then (every 10,000th call) the time test.
void WatchdogCheck(void);
void snes_refresh_charge(void);
void snes_refresh_exempt(void);
void snes_refresh_state_get(uint64_t *out_phase, uint64_t *out_charged_upto);
void snes_refresh_state_set(uint64_t phase, uint64_t charged_upto);

// ---------------------------------------------------------------------------
// Execution mode and guarded byte patches
// ---------------------------------------------------------------------------

int quillon_execution_mode(int build_default);
const char *quillon_execution_mode_name(int mode);
bool quillon_execution_optimized_allowed(int mode);
bool quillon_execution_publishes_floor(int mode);
bool quillon_execution_fallback_is_failure(int mode);
void quillon_execution_register_optimization(const char *name);
uint32_t quillon_execution_optimization_count(void);
uint32_t quillon_execution_note_fallback(const char *name);
uint32_t quillon_execution_fallback_count(void);

enum {
  kGuardedPatchOk = 0,
  kGuardedPatchAlreadyApplied = 1,
  kGuardedPatchNotApplied = 2,
  kGuardedPatchExpectedMismatch = 3,
  kGuardedPatchPatchMismatch = 4,
  kGuardedPatchInvalid = 5,
  kGuardedPatchRegistryFull = 6,
};
enum { kGuardedPatchMaxBytes = 256, kGuardedPatchRegistrySize = 64 };

typedef struct GuardedPatch {
  const char *name;
  uint8_t *target;
  uint64_t size;
  uint8_t expected[kGuardedPatchMaxBytes];
  uint8_t patched[kGuardedPatchMaxBytes];
  uint32_t applied;
  uint32_t suspended;
  uint32_t apply_count;
  uint32_t mismatch_count;
  uint32_t last_status;
} GuardedPatch;

int guarded_patch_init(GuardedPatch *patch, const char *name, uint8_t *target, uint64_t size,
                       const uint8_t *expected, const uint8_t *patched);
int guarded_patch_apply(GuardedPatch *patch);
int guarded_patch_revert(GuardedPatch *patch);
int guarded_patch_verify(GuardedPatch *patch);
int guarded_patch_register(GuardedPatch *patch);
uint32_t guarded_patch_unregister(GuardedPatch *patch);
void guarded_patch_suspend_all(void);
void guarded_patch_resume_all(void);
void guarded_patch_revert_all(void);
uint32_t guarded_patch_registered_count(void);
GuardedPatch *guarded_patch_registered_at(uint32_t index);
const char *guarded_patch_status_name(int code);

// ---------------------------------------------------------------------------
// Register-file bus accessors
// ---------------------------------------------------------------------------

// Called after a WRAM store to offsets $1E72-$1E79 with (offset, interpreter PC).
typedef void (*CpuStageWindowStoreHook)(uint32_t wram_offset, uint32_t interp_pc);
extern CpuStageWindowStoreHook g_stage_window_store_hook;

uint8_t cpu_read8(CpuState *cpu, uint8_t bank, uint16_t addr);
uint16_t cpu_read16(CpuState *cpu, uint8_t bank, uint16_t addr);
void cpu_write8(CpuState *cpu, uint8_t bank, uint16_t addr, uint8_t value);
void cpu_write16(CpuState *cpu, uint8_t bank, uint16_t addr, uint16_t value);
// The same, charging the access time to cpu->master_clock first.
uint8_t cpu_read8_paced(CpuState *cpu, uint8_t bank, uint16_t addr);
uint16_t cpu_read16_paced(CpuState *cpu, uint8_t bank, uint16_t addr);
void cpu_write8_paced(CpuState *cpu, uint8_t bank, uint16_t addr, uint8_t value);
void cpu_write16_paced(CpuState *cpu, uint8_t bank, uint16_t addr, uint16_t value);
// Master clocks of one byte access at a 24-bit address.
int cpu_region_speed(uint32_t addr24);
// Offset into g_sram for bank:addr, or -1 when it is not battery RAM.
int cpu_sram_offset(uint8_t bank, uint16_t addr);
void cpu_set_stage_window_store_hook(CpuStageWindowStoreHook hook);
void cpu_dbg_funcname(const char *name);

// ---------------------------------------------------------------------------
// Accessors of translated code
// ---------------------------------------------------------------------------

extern uint8_t g_memsel;  // FastROM switch, bit 0 of the last $420D write
extern uint8_t g_fail;    // set by the first off-rails ROM pointer, never cleared

// Host pointer to the ROM byte at a 24-bit address. Off the rails it points at a
// scratch copy of the ROM's start, so stray reads see ROM bytes and stray writes
// never reach the ROM image.
uint8_t *RomPtr(uint32_t addr24);
uint8_t *SnesRomPtr(uint32_t addr24);
uint8_t *IndirPtrDB(uint8_t dp, uint16_t offset);
uint8_t *IndirPtr_Slow(const uint8_t *stored_pointer, uint16_t offset);
uint8_t ReadRegOpenBus(uint16_t addr, uint8_t open_bus);
uint8_t ReadReg(uint16_t addr);
uint16_t ReadRegWord(uint16_t addr);
void WriteReg(uint16_t addr, uint8_t value);
void WriteRegWord(uint16_t addr, uint16_t value);
void recomp_write_internal_reg(uint16_t addr, uint8_t value);
uint8_t recomp_read_internal_reg(uint16_t addr);
void MemCpy(void *dst, const void *src, int32_t length);
// Reports an impossible path and returns 0; touches no guest memory.
int Unreachable(void);
void SnesEnterNativeMode(void);

// ---------------------------------------------------------------------------
// The interpreter's scheduler: deadline poll and yield unwind
// ---------------------------------------------------------------------------

// 1 when a deadline is set, a bounce owner and a scheduler run exist and the
// clock reached it (the next unwind then counts as a deadline unwind); else 0.
int interp_bridge_lle_master_deadline_reached(CpuState *cpu);
// Arms a yield unwind to resume_pc owned by the bounce owner; returns 0x40000000.
int interp_bridge_lle_yield_unwind(CpuState *cpu, uint32_t resume_pc);

// ---------------------------------------------------------------------------
// Tier dispatch: transfers the translation could not resolve, run interpreted
// (0 carry on, n unwind n translated frames, 0x40000000 a yield unwind pending)
// ---------------------------------------------------------------------------

// Coverage site kinds of the transfers.
enum { kTierSiteIndirectDispatch = 0, kTierSiteIndirectGoto, kTierSiteBankMiss, kTierSiteCallGap, kTierSiteGotoGap };

int interp_tier_dispatch(CpuState *cpu, uint32_t target);
int interp_tier_dispatch_interrupt(CpuState *cpu, uint32_t target);
int interp_tier_dispatch_tail(CpuState *cpu, uint32_t target, uint32_t site, uint16_t exit_s, uint8_t ret_bytes);
int interp_tier_dispatch_tail_ex(CpuState *cpu, uint32_t target, uint32_t site, uint16_t exit_s, uint8_t ret_bytes,
                                 uint8_t kind);
int interp_tier_dispatch_balanced(CpuState *cpu, uint32_t target, uint32_t site, uint16_t exit_s, uint8_t ret_bytes,
                                  uint8_t kind);
int interp_tier_dispatch_popped_return(CpuState *cpu, uint32_t target, uint32_t site, uint16_t saved_s);
int interp_tier_dispatch_rewritten_return(CpuState *cpu, uint32_t target, uint32_t site);
int interp_tier_run_call_frame(CpuState *cpu, uint32_t target, uint32_t site, uint8_t ret_bytes, uint32_t *resume_out);
int interp_tier_run_call(CpuState *cpu, uint32_t target, uint32_t site);
int interp_tier_dispatch_bank_miss(CpuState *cpu, uint32_t site, uint16_t exit_s, uint8_t ret_bytes);
int32_t interp_tier_hit_count(void);
// Discovery entries; the sums of their completed and bail hits (each pointer may be null).
uint32_t interp_tier2_stats(uint32_t *out_count, uint64_t *out_completed, uint64_t *out_bails);

#ifdef __cplusplus
}  // extern "C"
#endif
