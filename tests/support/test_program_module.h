// A small hand-written translated program for tests: a few translated
// functions, a sorted dispatch table (with one null variant slot and one entry
// that takes inline argument bytes) and a RAM guard over a routine that the
// test copies into work RAM. Every function enters a shadow-stack level as
// translated code does and records its call in g_test_program.
#pragma once
#include <cstdint>

#include "runtime/translated/translated_program.h"

namespace test_support {

// Entry points of the program (24-bit guest PCs).
constexpr uint32_t kTpPlain = 0x008000;        // all four variants
constexpr uint32_t kTpNullVariant = 0x008100;  // no function for M=1, X=1 (variant 3)
constexpr uint32_t kTpInlineArgs = 0x008200;   // followed by 3 inline argument bytes
constexpr uint32_t kTpUnwind = 0x008300;       // returns 2 (unwind two translated callers)
constexpr uint32_t kTpLowOnly = 0x009000;      // only in bank $00 (its $80 mirror has no entry)
constexpr uint32_t kTpRamRoutine = 0x7E2000;   // runs from work RAM, guarded
constexpr uint32_t kTpRamUnguarded = 0x7E3000; // runs from work RAM, no guard record
constexpr uint32_t kTpHighOnly = 0x80A000;     // only in bank $80

constexpr uint8_t kTpInlineArgBytes = 3;
constexpr int kTpUnwindResult = 2;

// The routine the guard covers (LDA #$01 : STA $10 : RTS); copy it to kTpRamRoutine.
constexpr uint8_t kTpRamRoutineBytes[] = {0xA9, 0x01, 0x85, 0x10, 0x60};
constexpr uint32_t kTpRamRoutineLen = sizeof(kTpRamRoutineBytes);

// Function ids recorded in the call log.
enum TpFunction : int {
  kTpFnNone = 0,
  kTpFnPlain,         // + variant (kTpFnPlain .. kTpFnPlain + 3)
  kTpFnNullVariant = kTpFnPlain + 4,
  kTpFnInlineArgs,
  kTpFnUnwind,
  kTpFnLowOnly,
  kTpFnRamRoutine,
  kTpFnRamUnguarded,
  kTpFnHighOnly,
};

// What the last translated function saw when it ran.
struct TestProgramLog {
  int calls = 0;
  int last_fn = kTpFnNone;
  uint8_t last_pb = 0;
  uint8_t last_host_return_valid = 0;
  uint16_t last_s = 0;
  int32_t last_depth = 0;                // shadow-stack depth inside the function
  uint8_t last_entry_return_bytes = 0;   // return bytes its level recorded
};
extern TestProgramLog g_test_program;

// The program's tables and module (id "test-program").
const CpuDispatchEntry *test_program_entries();
uint32_t test_program_entry_count();
const RamGuard *test_program_guards();
uint32_t test_program_guard_count();
const SnesProgramModule *test_program_module();

// Copies the guarded routine into work RAM (the 128 KiB array) at kTpRamRoutine.
void test_program_install_ram_routine(uint8_t *wram);
// Selects the program's tables in the dispatcher and clears the call log.
void test_program_select();

}  // namespace test_support
