/*
 * Supplies dispatch tables whose functions do no guest work: each passes its id to note(), which
 * records the CPU and shadow-stack state at entry in g_test_program. A test calls
 * test_program_select() to hand the tables to the dispatcher and start with an empty log, then
 * reads the log after dispatching. Apart from the running count, the log keeps only the latest
 * call. The guarded routine's bytes are copied separately, by test_program_install_ram_routine().
 */
#include "tests/support/test_program_module.h"

#include <cstring>
#include <iterator>

#include "runtime/base/hashes.h"

namespace test_support {

TestProgramLog g_test_program;

namespace {

// Indexed by TpFunction, so the order must follow that enum: kTpFnPlain + 2 is 3, which is
// plain_v2.
const char *const kNames[] = {"none",         "plain_v0",     "plain_v1",  "plain_v2",    "plain_v3",
                               "null_variant", "inline_args",  "unwind",    "low_only",    "ram_routine",
                               "ram_unguarded", "high_only"};

// What every translated function does on entry: a shadow-stack level for its
// frame, popped again before it returns.
int note(CpuState *cpu, int fn) {
  RecompStackPush(kNames[fn]);
  ++g_test_program.calls;
  g_test_program.last_fn = fn;
  g_test_program.last_pb = cpu->pb;
  g_test_program.last_host_return_valid = cpu->host_return_valid;
  g_test_program.last_s = cpu->s;
  // Read before the pop, so the depth includes this function's own level, whose return-bytes
  // record is at index depth - 1.
  g_test_program.last_depth = g_recomp_stack_top;
  g_test_program.last_entry_return_bytes = g_recomp_stack_top > 0 ? g_cpu_entry_return_frame[g_recomp_stack_top - 1] : 0;
  RecompStackPop();
  return 0;
}

int plain_v0(CpuState *c) { return note(c, kTpFnPlain + 0); }
int plain_v1(CpuState *c) { return note(c, kTpFnPlain + 1); }
int plain_v2(CpuState *c) { return note(c, kTpFnPlain + 2); }
int plain_v3(CpuState *c) { return note(c, kTpFnPlain + 3); }
int null_variant(CpuState *c) { return note(c, kTpFnNullVariant); }
int inline_args(CpuState *c) { return note(c, kTpFnInlineArgs); }
// Drops the 0 from note() and returns 2 instead; its own shadow-stack level is already popped by
// then.
int unwind(CpuState *c) {
  note(c, kTpFnUnwind);
  return kTpUnwindResult;
}
int low_only(CpuState *c) { return note(c, kTpFnLowOnly); }
int ram_routine(CpuState *c) { return note(c, kTpFnRamRoutine); }
int ram_unguarded(CpuState *c) { return note(c, kTpFnRamUnguarded); }
int high_only(CpuState *c) { return note(c, kTpFnHighOnly); }

constexpr uint32_t fnv(const uint8_t *p, uint32_t n) {
  uint32_t h = kFnv1aBasis;
  for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnv1aPrime;
  return h;
}

// Sorted by pc, ascending.
const CpuDispatchEntry kEntries[] = {
    {kTpPlain, {plain_v0, plain_v1, plain_v2, plain_v3}, 0},
    {kTpNullVariant, {null_variant, null_variant, null_variant, nullptr}, 0},
    {kTpInlineArgs, {inline_args, inline_args, inline_args, inline_args}, kTpInlineArgBytes},
    {kTpUnwind, {unwind, unwind, unwind, unwind}, 0},
    {kTpLowOnly, {low_only, low_only, low_only, low_only}, 0},
    {kTpRamRoutine, {ram_routine, ram_routine, ram_routine, ram_routine}, 0},
    {kTpRamUnguarded, {ram_unguarded, ram_unguarded, ram_unguarded, ram_unguarded}, 0},
    {kTpHighOnly, {high_only, high_only, high_only, high_only}, 0},
};

// Hashes the same array that the install function copies, so editing the routine's bytes updates
// the guard too. kTpRamUnguarded has no record here.
const RamGuard kGuards[] = {
    {kTpRamRoutine, kTpRamRoutineLen, fnv(kTpRamRoutineBytes, kTpRamRoutineLen)},
};

const SnesProgramModule kModule = {
    "test-program", "hand-written test program", kEntries, uint32_t(std::size(kEntries)),
    kGuards,        uint32_t(std::size(kGuards)), 0, {},
};

}  // namespace

const CpuDispatchEntry *test_program_entries() { return kEntries; }
uint32_t test_program_entry_count() { return uint32_t(std::size(kEntries)); }
const RamGuard *test_program_guards() { return kGuards; }
uint32_t test_program_guard_count() { return uint32_t(std::size(kGuards)); }
const SnesProgramModule *test_program_module() { return &kModule; }

void test_program_install_ram_routine(uint8_t *wram) {
  // The mask turns a bank $7E or $7F address into an offset in the 128 KiB array: 0x7E2000 becomes
  // 0x2000.
  std::memcpy(wram + (kTpRamRoutine & 0x1FFFF), kTpRamRoutineBytes, kTpRamRoutineLen);
}

void test_program_select() {
  cpu_select_program(kEntries, test_program_entry_count(), kGuards, test_program_guard_count());
  g_test_program = {};
}

}  // namespace test_support
