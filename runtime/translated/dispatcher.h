// Dispatcher from a 24-bit guest PC to a translated function: sorted entry
// tables, register-width variants, the $00/$80 bank mirror rule and RAM guards.
// The C entry points are declared in runtime/translated/translated_program.h.
#pragma once
#include <cstdint>

#include "runtime/translated/translated_program.h"

// The interpreter's tier dispatch, filled in by the interpreter bridge at start-up.
// Transfers without a usable translation go there; while a slot is empty the
// transfer is recorded as a failure (see cpu_dispatch_unhandled) instead of running.
struct CpuTierDispatch {
  int (*popped_return)(CpuState *cpu, uint32_t target, uint32_t site, uint16_t saved_s) = nullptr;
  int (*run_call)(CpuState *cpu, uint32_t target, uint32_t site) = nullptr;
  int (*run_call_frame)(CpuState *cpu, uint32_t target, uint32_t site, uint8_t ret_bytes,
                        uint32_t *resume_out) = nullptr;
};
void cpu_dispatch_set_tier(const CpuTierDispatch &tier);

// Transfers that had no translation and found no interpreter to run them.
struct CpuDispatchUnhandled {
  uint64_t count = 0;
  uint32_t last_pc = 0;
  uint32_t last_site = 0;
  const char *last_kind = nullptr;  // "jump", "call" or "pushed call"
};
CpuDispatchUnhandled cpu_dispatch_unhandled();

// Variant index of the current widths: 2 * M + X.
inline int cpu_dispatch_variant(const CpuState *cpu) { return 2 * (cpu->flag_m & 1) + (cpu->flag_x & 1); }

// FNV-1a-32 over bytes (the RAM-guard hash).
uint32_t cpu_dispatch_fnv1a(const uint8_t *bytes, uint32_t len);

// Back to the start-up state: link-time program, counters, guard notes, tier slot (tests).
void cpu_dispatch_reset();
