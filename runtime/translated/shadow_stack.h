// Shadow stack of translated frames with their guest entry S, the pending
// tail-call context, the interrupt-context depth and the abandoned-transfer
// record. The C entry points are declared in runtime/translated/translated_program.h.
#pragma once
#include "runtime/translated/translated_program.h"

// The write log opens a scope around functions whose name has its prefix; it
// fills these at start-up. Empty slots: no scopes.
struct ShadowStackWriteLog {
  bool (*configured)() = nullptr;
  void (*scope_enter)(const char *name) = nullptr;
  void (*scope_exit)() = nullptr;
};
void shadow_stack_set_write_log(const ShadowStackWriteLog &hooks);

// What a frame start resets: depth 0, no pending tail-call context, no interrupt
// context. Also closes a write-log scope left open by an abandoned frame.
void shadow_stack_frame_reset();

// Everything back to start-up, including the abandoned-transfer record (tests).
void shadow_stack_reset();

// The abandoned-transfer record, for reports and tests.
struct AbandonSite {
  uint32_t site;
  uint64_t hits;
  uint32_t first_frame;
  uint32_t last_frame;
  uint8_t last_ret_bytes;
};
enum { kAbandonSites = 256 };
struct AbandonTotals {
  uint64_t total_hits;
  int distinct_sites;
  uint64_t overflowed_hits;
};
AbandonTotals cpu_unresolved_abandon_totals();
const AbandonSite *cpu_unresolved_abandon_site(int index);
