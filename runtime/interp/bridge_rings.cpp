/*
 * Records what the interpreter did and prints it on request. Each ring has a 64-bit running total
 * that is also the absolute index of its next entry; masking it gives the slot, and comparing an
 * index with it tells whether the entry is still kept. Edge notes first try to merge into a recent
 * entry, while resume and step notes append. The opcode tables, built at compile time, supply the
 * edge kind and the address straight-line flow would reach next. The dumps walk the kept entries
 * from oldest to newest.
 */
#include "runtime/interp/bridge_rings.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "runtime/console/snes.h"
#include "runtime/interp/interp_bridge_internal.h"

extern "C" {
// Ring sizes must stay powers of two, because slots are found by masking with size - 1. In this
// ring of 1024, absolute index 1030 lands in slot 6.
InterpResumeEntry g_resume_ring[kResumeRingSize];
uint64_t g_resume_ring_n = 0;
InterpEdgeEntry g_interp_edges[kEdgeRingSize];
uint64_t g_interp_edges_n = 0;
InterpRecentStep g_itrace_recent[kRecentRingSize];
uint64_t g_itrace_recent_n = 0;
InterpRecentDumpHook g_interp_recent_dump_hook = nullptr;
}

uint64_t s_wait_fp_insns = 0;
// Holds an absolute index, not a slot, so interp_edge_note_fast can measure how far it lies behind
// the total and ignore it beyond eight entries.
uint64_t g_interp_edge_hint = 0;

// clang-format off
// 65816 instruction lengths with 8-bit immediates.
constexpr uint8_t kInterpOpLength[256] = {
  2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,
  2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
  3, 2, 4, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,
  2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
  1, 2, 2, 2, 3, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,
  2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 4, 3, 3, 4,
  1, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,
  2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
  2, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,
  2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
  2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,
  2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
  2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,
  2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
  2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,
  2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
};
// clang-format on

namespace {
// The lengths above with the 16-bit immediates each width adds: the accumulator
// immediates ($x9) when m is clear, LDY/LDX/CPY/CPX immediate when x is clear.
constexpr InterpOpLengthTable build_lengths_by_width() {
  InterpOpLengthTable t{};
  for (int w = 0; w < 4; ++w) {
    // Bit 1 is m and bit 0 is x. The inline fallthrough functions index the table with the same
    // m*2 + x, so both sides must change together.
    const bool m = w & 2, x = w & 1;
    for (int op = 0; op < 256; ++op) {
      uint8_t len = kInterpOpLength[op];
      // The mask picks the eight opcodes 09, 29, 49 up to E9. LDA immediate (A9) is thus 2 bytes
      // in rows 2 and 3, where m is set, and 3 bytes in rows 0 and 1.
      if ((op & 0x1F) == 0x09 && !m) ++len;
      if ((op == 0xA0 || op == 0xA2 || op == 0xC0 || op == 0xE0) && !x) ++len;
      t.len[w][op] = len;
    }
  }
  return t;
}

// The kind of edge the instruction with this opcode leaves straight-line flow by.
constexpr uint8_t edge_kind_of(uint8_t op) {
  // Opcodes that transfer control by themselves get their own kind. The default covers the rest:
  // LDA absolute (AD), for example, yields kEdgeExternal, since the instruction itself does not
  // jump.
  switch (op) {
    case 0x00:
    case 0x02:
      return kEdgeVector;
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x80:
    case 0x82: case 0x90: case 0xB0: case 0xD0: case 0xF0:
      return kEdgeBranch;
    case 0x20:
    case 0x22:
    case 0xFC:
      return kEdgeCall;
    case 0x40:
    case 0x60:
    case 0x6B:
      return kEdgeReturn;
    case 0x4C: case 0x5C: case 0x6C: case 0x7C: case 0xDC:
      return kEdgeJump;
    default:
      return kEdgeExternal;
  }
}
}  // namespace

// constinit makes these tables part of the program image, so code that runs during static
// initialization can already use them.
constinit const InterpOpLengthTable kInterpOpLengthByWidth = build_lengths_by_width();
constinit const std::array<uint8_t, 256> kInterpEdgeKind = [] {
  std::array<uint8_t, 256> t{};
  for (int op = 0; op < 256; ++op) t[op] = edge_kind_of(uint8_t(op));
  return t;
}();

namespace {

// Indexed by InterpResumeSite, so the order must match the enum. The name function checks against
// the last enumerator, kResumeStop; a site added after it needs a name here and a new bound there.
const char *const kSiteNames[] = {"irq_pending", "deadline",       "d9_irq",      "d9_deadline",     "quiescent",
                                  "stable_poll", "joypad_wait",    "nested_handoff", "yield_flag",   "wai",
                                  "deadline_unwind", "yield_unwind", "yield_primitive", "step_cap", "external",
                                  "rollback", "stp"};
const char *const kKindNames[] = {"set", "unwind_arm", "unwind_consume", "restore"};
// Edge kinds start at 1, so slot 0 is only a placeholder that keeps the rest aligned with the
// enum.
const char *const kEdgeNames[] = {"?",      "branch",   "jump",     "call", "return",
                                  "vector", "external", "aot_call", "entry"};

// How many of the last entries a dump shows: all kept, or the request when it is smaller.
int shown(int count, uint64_t total, uint32_t capacity) {
  // A count of zero or less asks for everything kept. The result never exceeds the total, so the
  // dumps' starting index, total - n, cannot wrap below zero. For example, a count of 100 with 5
  // entries recorded gives 5.
  const uint64_t kept = std::min<uint64_t>(total, capacity);
  if (count >= 1 && uint64_t(count) < kept) return count;
  return int(kept);
}

FILE *out_or_stderr(FILE *f) { return f ? f : stderr; }

// The installer the program start runs.
struct DumpHookInstaller {
  // Runs during static initialization. The hook variable starts as a constant null, set before any
  // constructor runs, so its own initialization cannot overwrite what is stored here.
  DumpHookInstaller() { itrace_install_dump_hook(); }
} s_install_dump_hook;

}  // namespace

extern "C" {

const char *interp_bridge_resume_site_name(int index) {
  return index >= 0 && index <= kResumeStop ? kSiteNames[index] : "?";
}
const char *interp_bridge_resume_kind_name(int index) {
  return index >= 0 && index <= kResumeRestore ? kKindNames[index] : "?";
}
uint64_t interp_bridge_resume_total(void) { return g_resume_ring_n; }
uint32_t interp_bridge_resume_capacity(void) { return kResumeRingSize; }

int interp_bridge_resume_get(uint64_t index, InterpResumeEntry *out) {
  // The index is absolute. With 3000 entries written, 1976 to 2999 can be read; 1975 is 1025
  // behind the total, so its slot has been reused and the call returns 0 without touching out.
  if (!out || index >= g_resume_ring_n || g_resume_ring_n - index > kResumeRingSize) return 0;
  *out = g_resume_ring[index & (kResumeRingSize - 1)];
  return 1;
}

void interp_resume_note(uint32_t from, uint32_t to, uint16_t sp, uint8_t site, uint8_t kind) {
  InterpResumeEntry &e = g_resume_ring[g_resume_ring_n & (kResumeRingSize - 1)];
  e.from = from;
  // Only the target is cut to a 24-bit address; from is stored as given.
  e.to = to & 0xFFFFFF;
  e.frame = snes_frame_counter;
  e.sp = sp;
  e.site = site;
  e.kind = kind;
  // The nesting depths are sampled at the moment of the note and keep only their low eight bits.
  e.depth = uint8_t(bridge_detail::s_nest.bridge_depth);
  e.sched = uint8_t(bridge_detail::s_nest.sched_depth);
  ++g_resume_ring_n;
}

void interp_bridge_dump_resume_ring(int count, FILE *f) {
  f = out_or_stderr(f);
  const int n = shown(count, g_resume_ring_n, kResumeRingSize);
  std::fprintf(f, "[interp_resume] last %d resume-PC writes (of %llu total):\n", n,
               (unsigned long long)g_resume_ring_n);
  // Walks absolute indices and masks each one, so the order stays chronological across the ring's
  // end. With a total of 1030 and n of 64 it prints 966 to 1029, passing from slot 1023 to slot 0.
  for (uint64_t i = g_resume_ring_n - uint64_t(n); i < g_resume_ring_n; ++i) {
    const InterpResumeEntry &e = g_resume_ring[i & (kResumeRingSize - 1)];
    std::fprintf(f, "  f%-6d %-15s %-14s $%06X -> $%06X sp=%04X depth=%d sched=%d\n", int(e.frame),
                 interp_bridge_resume_site_name(e.site), interp_bridge_resume_kind_name(e.kind), e.from, e.to, e.sp,
                 e.depth, e.sched);
  }
}

uint64_t interp_bridge_edge_total(void) { return g_interp_edges_n; }
uint32_t interp_bridge_edge_capacity(void) { return kEdgeRingSize; }

int interp_bridge_edge_get(uint64_t index, InterpEdgeEntry *out) {
  if (!out || index >= g_interp_edges_n || g_interp_edges_n - index > kEdgeRingSize) return 0;
  *out = g_interp_edges[index & (kEdgeRingSize - 1)];
  return 1;
}

const char *interp_bridge_edge_kind_name(int kind) { return kind >= 1 && kind <= kEdgeEntry ? kEdgeNames[kind] : "?"; }

void interp_bridge_dump_recent_edges(int count, FILE *f) {
  f = out_or_stderr(f);
  const int n = shown(count, g_interp_edges_n, kEdgeRingSize);
  std::fprintf(f, "[interp_edges] last %d control transfers (of %llu recorded):\n", n,
               (unsigned long long)g_interp_edges_n);
  for (uint64_t i = g_interp_edges_n - uint64_t(n); i < g_interp_edges_n; ++i) {
    const InterpEdgeEntry &e = g_interp_edges[i & (kEdgeRingSize - 1)];
    std::fprintf(f, "  f%-6d..%-6d %-8s $%06X -> $%06X op=%02X sp=%04X x%u\n", int(e.first_frame),
                 int(e.last_frame), interp_bridge_edge_kind_name(e.kind), e.from, e.to, e.opcode, e.sp, e.count);
  }
}

void interp_bridge_dump_recent_steps(int count, FILE *f) {
  f = out_or_stderr(f);
  const int n = shown(count, g_itrace_recent_n, kRecentRingSize);
  std::fprintf(f, "[interp_recent] last %d interp steps (of %llu total):\n", n,
               (unsigned long long)g_itrace_recent_n);
  for (uint64_t i = g_itrace_recent_n - uint64_t(n); i < g_itrace_recent_n; ++i) {
    const InterpRecentStep &e = g_itrace_recent[i & (kRecentRingSize - 1)];
    std::fprintf(f, "  f%-6d $%06X op=%02X sp=%04X\n", int(e.frame), e.pc, e.opcode, e.sp);
  }
}

void interp_bridge_dump_recent(int count, FILE *f) {
  interp_bridge_dump_recent_steps(count, f);
  // Edges get a quarter of the request: 200 steps bring 50 edges. Counts below 4 go through
  // undivided, because 3 / 4 would be 0 and shown would take that as a request for everything.
  interp_bridge_dump_recent_edges(count < 4 ? count : count / 4, f);
  interp_bridge_dump_resume_ring(64, f);
}

void itrace_install_dump_hook(void) { g_interp_recent_dump_hook = interp_bridge_dump_recent; }

void itrace_dump(uint32_t entry_pc, const InterpTraceItem *head, int head_count, const InterpTraceItem *trace,
                 long total_steps) {
  std::fprintf(stderr, "[interp_trace] BAIL entry=$%06X total_steps=%ld\n", entry_pc, total_steps);
  std::fprintf(stderr, "[interp_trace] entry path:\n");
  // A null head prints no path, and a null trace likewise skips the loop below.
  for (int i = 0; head && i < head_count; ++i)
    std::fprintf(stderr, "    [%d] $%06X op=$%02X\n", i, head[i].pc, head[i].opcode);
  // The trace is a ring of the last 256 steps, indexed by step number.
  const long n = std::min<long>(total_steps, 48);
  std::fprintf(stderr, "[interp_trace] last %ld steps (the spin):\n", n);
  // At most 48 steps are printed, so all of them are still in the 256-item ring. After 1000 steps
  // these are 952 to 999, in slots 184 to 231.
  for (long i = total_steps - n; trace && i < total_steps; ++i) {
    const InterpTraceItem &t = trace[i & 255];
    std::fprintf(stderr, "    $%06X op=$%02X\n", t.pc, t.opcode);
  }
}

void interp_edge_note(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t sp) {
  // Stored addresses are 24-bit, so the arguments are masked before the comparison; otherwise
  // stray high bits would prevent a merge.
  from &= 0xFFFFFF;
  to &= 0xFFFFFF;
  const uint32_t frame = snes_frame_counter;
  // Looking back eight entries lets short loops with several edges merge too: A, B, A, B leaves
  // two entries with count 2. The limit by the total keeps the search from going before the first
  // entry.
  const uint64_t look = std::min<uint64_t>(g_interp_edges_n, 8);
  for (uint64_t k = 1; k <= look; ++k) {
    InterpEdgeEntry &e = g_interp_edges[(g_interp_edges_n - k) & (kEdgeRingSize - 1)];
    // Opcode and stack pointer are not part of the match, so a merged entry keeps those of its
    // first occurrence.
    if (e.to == to && e.from == from && e.kind == kind) {
      ++e.count;
      e.last_frame = frame;
      g_interp_edge_hint = g_interp_edges_n - k;
      return;
    }
  }
  g_interp_edges[g_interp_edges_n & (kEdgeRingSize - 1)] = {from, to, frame, frame, 1, sp, kind, opcode};
  g_interp_edge_hint = g_interp_edges_n;
  ++g_interp_edges_n;
}

uint8_t interp_edge_kind_for_op(uint8_t op) { return kInterpEdgeKind[op]; }

// Accepts any nonzero flag as set. The sum wraps inside the bank: a 3-byte instruction at $C0FFFE
// continues at $C00001, not in bank $C1.
uint32_t interp_fallthrough_pc(uint32_t pc, uint8_t op, int m, int x) {
  return interp_fallthrough_inline(pc, op, m ? 1 : 0, x ? 1 : 0);
}

uint64_t interp_bridge_wait_fastpath_insns(void) { return s_wait_fp_insns; }

}  // extern "C"

void bridge_rings_reset_for_tests() {
  std::memset(g_resume_ring, 0, sizeof g_resume_ring);
  std::memset(g_interp_edges, 0, sizeof g_interp_edges);
  std::memset(g_itrace_recent, 0, sizeof g_itrace_recent);
  // With total and hint both 0, interp_edge_note_fast fails its hint check and takes the full
  // path, so the cleared slots are never matched. The installed dump hook stays in place.
  g_resume_ring_n = g_interp_edges_n = g_itrace_recent_n = 0;
  g_interp_edge_hint = 0;
  s_wait_fp_insns = 0;
}
