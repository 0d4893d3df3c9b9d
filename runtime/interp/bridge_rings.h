// Always-on diagnostic rings of the interpreter bridge: every resume-PC change,
// every control transfer that left straight-line flow (merged when it repeats),
// and the last interpreted steps; with their dumps. Fixed size, process-wide,
// oldest entries overwritten. Emulation thread only.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>

extern "C" {

constexpr uint32_t kResumeRingSize = 1024;
constexpr uint32_t kEdgeRingSize = 16384;
constexpr uint32_t kRecentRingSize = 8192;

// Why a resume PC was written.
enum InterpResumeSite : uint8_t {
  kResumeIrqPending = 0,
  kResumeDeadline,
  kResumeD9Irq,
  kResumeD9Deadline,
  kResumeQuiescent,
  kResumeStablePoll,
  kResumeJoypadWait,
  kResumeNestedHandoff,
  kResumeYieldFlag,
  kResumeWai,
  kResumeDeadlineUnwind,
  kResumeYieldUnwind,
  kResumeYieldPrimitive,
  kResumeStepCap,
  kResumeExternal,
  kResumeRollback,
  kResumeStop,  // STP
};
enum InterpResumeKind : uint8_t { kResumeSet = 0, kResumeUnwindArm, kResumeUnwindConsume, kResumeRestore };

struct InterpResumeEntry {
  uint32_t from;
  uint32_t to;
  uint32_t frame;
  uint16_t sp;
  uint8_t site;
  uint8_t kind;
  uint8_t depth;
  uint8_t sched;
};

enum InterpEdgeKind : uint8_t {
  kEdgeBranch = 1,
  kEdgeJump,
  kEdgeCall,
  kEdgeReturn,
  kEdgeVector,
  kEdgeExternal,
  kEdgeAotCall,
  kEdgeEntry,
};

struct InterpEdgeEntry {
  uint32_t from;
  uint32_t to;
  uint32_t first_frame;
  uint32_t last_frame;
  uint32_t count;
  uint16_t sp;
  uint8_t kind;
  uint8_t opcode;
};

struct InterpRecentStep {
  uint32_t pc;
  uint32_t frame;
  uint16_t sp;
  uint8_t opcode;
  uint8_t zero;
};

// One item of a run's head list or trace.
struct InterpTraceItem {
  uint32_t pc;
  uint8_t opcode;
};

extern InterpResumeEntry g_resume_ring[kResumeRingSize];
extern uint64_t g_resume_ring_n;
extern InterpEdgeEntry g_interp_edges[kEdgeRingSize];
extern uint64_t g_interp_edges_n;
extern InterpRecentStep g_itrace_recent[kRecentRingSize];
extern uint64_t g_itrace_recent_n;

// Called by the write log when a watched write happens (count, stream).
typedef void (*InterpRecentDumpHook)(int count, FILE *f);
extern InterpRecentDumpHook g_interp_recent_dump_hook;

const char *interp_bridge_resume_site_name(int index);
const char *interp_bridge_resume_kind_name(int index);
uint64_t interp_bridge_resume_total(void);
uint32_t interp_bridge_resume_capacity(void);
int interp_bridge_resume_get(uint64_t index, InterpResumeEntry *out);
void interp_bridge_dump_resume_ring(int count, FILE *f);
uint64_t interp_bridge_edge_total(void);
uint32_t interp_bridge_edge_capacity(void);
int interp_bridge_edge_get(uint64_t index, InterpEdgeEntry *out);
const char *interp_bridge_edge_kind_name(int kind);
void interp_bridge_dump_recent_edges(int count, FILE *f);
void interp_bridge_dump_recent_steps(int count, FILE *f);
void interp_bridge_dump_recent(int count, FILE *f);
void itrace_install_dump_hook(void);
// The entry path and the spin of a bailed run, on standard error.
void itrace_dump(uint32_t entry_pc, const InterpTraceItem *head, int head_count, const InterpTraceItem *trace,
                 long total_steps);
void interp_edge_note(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t sp);
uint8_t interp_edge_kind_for_op(uint8_t opcode);
uint32_t interp_fallthrough_pc(uint32_t pc, uint8_t opcode, int m, int x);
uint64_t interp_bridge_wait_fastpath_insns(void);

// Appends a resume entry (does not change the resume PC).
void interp_resume_note(uint32_t from, uint32_t to, uint16_t sp, uint8_t site, uint8_t kind);

}  // extern "C"

// Instruction length with 8-bit immediates, by opcode.
extern const uint8_t kInterpOpLength[256];

// Records one interpreted step in the recent-steps ring.
inline void interp_recent_note(uint32_t pc, uint32_t frame, uint16_t sp, uint8_t opcode) {
  InterpRecentStep &e = g_itrace_recent[g_itrace_recent_n & (kRecentRingSize - 1)];
  e = {pc, frame, sp, opcode, 0};
  ++g_itrace_recent_n;
}

// The entry the last note merged into or appended (a loop's edge stays found
// while other edges are appended after it).
extern uint64_t g_interp_edge_hint;

// interp_edge_note with the common case inline: the hinted entry repeats.
inline void interp_edge_note_fast(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t sp,
                                  uint32_t frame) {
  const uint64_t hint = g_interp_edge_hint;
  if (hint < g_interp_edges_n && g_interp_edges_n - hint <= 8) {
    InterpEdgeEntry &e = g_interp_edges[hint & (kEdgeRingSize - 1)];
    if (e.to == (to & 0xFFFFFF) && e.from == (from & 0xFFFFFF) && e.kind == kind) {
      ++e.count;
      e.last_frame = frame;
      return;
    }
  }
  interp_edge_note(from, to, kind, opcode, sp);
}

// interp_edge_kind_for_op as a table, for the run loop.
extern const std::array<uint8_t, 256> kInterpEdgeKind;

// Instruction length by width (index m*2 + x, each 0 or 1) and opcode.
struct InterpOpLengthTable {
  uint8_t len[4][256];
};
extern const InterpOpLengthTable kInterpOpLengthByWidth;

// interp_fallthrough_pc, inline: one table look-up, as the run loop asks every step.
inline uint32_t interp_fallthrough_inline(uint32_t pc, uint8_t op, uint8_t m, uint8_t x) {
  const uint32_t len = kInterpOpLengthByWidth.len[(m != 0) * 2 + (x != 0)][op];
  return (pc & 0xFF0000) | ((pc + len) & 0xFFFF);
}
// The same for flags that are 0 or 1, as the interpreter keeps them: the run
// loop's form, without turning the flags into 0 or 1 first (only their low
// bits are looked at).
inline uint32_t interp_fallthrough_inline01(uint32_t pc, uint8_t op, uint8_t m01, uint8_t x01) {
  const uint32_t len = kInterpOpLengthByWidth.len[(m01 & 1u) * 2 + (x01 & 1u)][op];
  return (pc & 0xFF0000) | ((pc + len) & 0xFFFF);
}

// The wait fast path's instruction count (the idle-loop fast paths add to it).
extern uint64_t s_wait_fp_insns;

// Empties every ring (tests only; the rings are never cleared in the program).
void bridge_rings_reset_for_tests();
