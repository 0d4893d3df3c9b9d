/*
 * Mirrors the call chain of translated code in parallel arrays: a push records a name, the guest S
 * on entry and the return-address size, and a pop drops the innermost level. When a return leaves
 * S at another level's value, the resolve functions search those records for the number of
 * translated callers to unwind. Beside the stack, a one-slot context hands an entry S and return
 * size across a tail call, a counter tracks interrupt nesting, and a fixed table counts abandoned
 * transfers by site. All of this is plain static state without locking.
 */
#include "runtime/translated/shadow_stack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/base/env_switch.h"
#include "runtime/console/snes.h"

extern "C" {
// Number of levels in use, so the innermost is at index top - 1; the arrays below share that
// index.
int32_t g_recomp_stack_top = 0;
const char *g_recomp_stack[kRecompStackLevels] = {};
uint16_t g_cpu_entry_s[kRecompStackLevels] = {};
uint8_t g_cpu_entry_s_valid[kRecompStackLevels] = {};
uint8_t g_cpu_entry_tailcall[kRecompStackLevels] = {};
// Size of the return address in bytes, 2 or 3, or 0 when the push did not know it.
uint8_t g_cpu_entry_return_frame[kRecompStackLevels] = {};
const char *g_last_recomp_func = "(none)";
}

namespace {

// There is a single slot: a second hand-over before the first is taken replaces it.
struct PendingTailcall {
  uint16_t entry_s;
  uint8_t ret_bytes;
  uint8_t valid;
};
PendingTailcall s_pending{};
int32_t s_interrupt_depth = 0;

ShadowStackWriteLog s_wlog{};
int32_t s_wlog_scope_level = -1;  // level that opened the write-log scope, -1 none
bool s_wlog_prefix_read = false;
std::string s_wlog_prefix;

AbandonSite s_sites[kAbandonSites]{};
int s_site_count = 0;
uint64_t s_abandon_total = 0;
uint64_t s_abandon_overflow = 0;
bool s_legacy_hrv_reported = false;

EnvSwitch s_stack_cap_abort("QUILLON_STACK_CAP_ABORT");
EnvSwitch s_trap_ancestor("QUILLON_TRAP_ANCESTOR");
EnvSwitch s_trap_ancestor_frames("QUILLON_TRAP_ANCESTOR_FRAMES");

uint32_t frame_now() { return snes_frame_counter; }

void close_write_log_scope() {
  if (s_wlog_scope_level >= 0 && s_wlog.scope_exit) s_wlog.scope_exit();
  s_wlog_scope_level = -1;
}

void maybe_open_write_log_scope(int32_t level, const char *name) {
  // One scope at a time: a matching function called inside an open scope does not open another, so
  // enter and exit calls stay paired.
  if (s_wlog_scope_level >= 0 || !s_wlog.configured || !s_wlog.configured()) return;
  if (!s_wlog_prefix_read) {
    static EnvSwitch prefix("QUILLON_WLOG_FUNC_PREFIX");
    const char *p = prefix.value();
    s_wlog_prefix = p ? p : "vram_payload_handler_M";
    s_wlog_prefix_read = true;
  }
  if (!name || std::strncmp(name, s_wlog_prefix.c_str(), s_wlog_prefix.size()) != 0) return;
  s_wlog_scope_level = level;
  if (s_wlog.scope_enter) s_wlog.scope_enter(name);
}

// Scans levels from the caller of the innermost down to 0 for the first valid
// level whose entry S (plus its return bytes when with_bytes) equals s; returns
// 1 plus the untail-called levels between it and the innermost, or -1.
int resolve_skip(uint16_t s, bool with_bytes) {
  const int32_t depth = g_recomp_stack_top;
  if (depth < 2 || depth > kRecompStackLevels) return -1;
  // The search runs outwards, so when several levels hold the same S the one nearest the innermost
  // wins. It starts at depth - 2 because the innermost level is the one returning.
  for (int32_t k = depth - 2; k >= 0; --k) {
    if (!g_cpu_entry_s_valid[k]) continue;
    // The sum wraps at 16 bits like S itself. An entry S of $01F0 with a 2-byte return address
    // matches $01F2, the value S has once that address is popped.
    const uint16_t want = uint16_t(g_cpu_entry_s[k] + (with_bytes ? g_cpu_entry_return_frame[k] : 0));
    if (want != s) continue;
    // With depth 5 and a match at level 1, levels 3 and 4 are examined and the result is 3; if
    // level 3 was tail-called it is 2. A match on the direct caller gives 1.
    int n = 1;
    for (int32_t j = k + 2; j < depth; ++j) {
      if (!g_cpu_entry_tailcall[j]) ++n;
    }
    return n;
  }
  return -1;
}

// QUILLON_TRAP_ANCESTOR: comma-separated name fragments (each cut to 63 characters).
struct AncestorTrap {
  bool loaded = false;
  std::vector<std::string> fragments;
  bool ranged = false;
  int lo = 0, hi = 0;
};
AncestorTrap s_trap;

void load_trap() {
  if (s_trap.loaded) return;
  s_trap.loaded = true;
  if (const char *v = s_trap_ancestor.value()) {
    std::string list(v);
    size_t pos = 0;
    while (pos <= list.size()) {
      size_t comma = list.find(',', pos);
      if (comma == std::string::npos) comma = list.size();
      std::string frag = list.substr(pos, comma - pos).substr(0, 63);
      // Empty pieces, as in "a,,b", are dropped because strstr finds an empty fragment in every
      // name.
      if (!frag.empty()) s_trap.fragments.push_back(frag);
      pos = comma + 1;
    }
  }
  if (const char *r = s_trap_ancestor_frames.value()) {
    int lo = 0, hi = 0;
    // The range is written as "100-200", both ends included; text that does not parse, or an upper
    // end of 0, leaves all frames eligible.
    if (std::sscanf(r, "%d-%d", &lo, &hi) == 2 && hi != 0) {
      s_trap.ranged = true;
      s_trap.lo = lo;
      s_trap.hi = hi;
    }
  }
}

// Only reports; the skip count is already decided. One fragment found in any level's name, the
// innermost included, is enough to dump the whole stack.
void maybe_trap_ancestor(uint16_t return_s, int result) {
  const int32_t depth = g_recomp_stack_top;
  if (depth < 2 || depth > kRecompStackLevels) return;
  load_trap();
  if (s_trap.fragments.empty()) return;
  const int frame = int(frame_now());
  if (s_trap.ranged && (frame < s_trap.lo || frame > s_trap.hi)) return;
  bool hit = false;
  for (int32_t k = 0; k < depth && !hit; ++k) {
    const char *name = g_recomp_stack[k];
    if (!name) continue;
    for (const auto &f : s_trap.fragments) {
      if (std::strstr(name, f.c_str())) {
        hit = true;
        break;
      }
    }
  }
  if (!hit) return;
  std::fprintf(stderr, "[trap-anc] f%d ret_s=$%04X top=%d -> skip=%d\n", frame, return_s, depth, result);
  recomp_dump_frame_array(stderr, return_s);
}

}  // namespace

void shadow_stack_set_write_log(const ShadowStackWriteLog &hooks) { s_wlog = hooks; }

void shadow_stack_frame_reset() {
  close_write_log_scope();
  g_recomp_stack_top = 0;
  s_pending = {};
  s_interrupt_depth = 0;
}

void shadow_stack_reset() {
  // Must come before the hooks are cleared, or an open write-log scope would never get its exit
  // call.
  shadow_stack_frame_reset();
  s_wlog = {};
  s_wlog_prefix_read = false;
  s_wlog_prefix.clear();
  g_last_recomp_func = "(none)";
  s_site_count = 0;
  s_abandon_total = 0;
  s_abandon_overflow = 0;
  s_legacy_hrv_reported = false;
  s_trap = {};
}

AbandonTotals cpu_unresolved_abandon_totals() { return {s_abandon_total, s_site_count, s_abandon_overflow}; }

const AbandonSite *cpu_unresolved_abandon_site(int index) {
  return (index >= 0 && index < s_site_count) ? &s_sites[index] : nullptr;
}

extern "C" {

void RecompStackPush(const char *name) {
  const int32_t depth = g_recomp_stack_top;
  if (depth >= kRecompStackLevels) {
    if (s_stack_cap_abort.present()) {
      std::fprintf(stderr, "\n[recomp-stack-cap] next=%s depth=%d\n", name ? name : "(null)", depth);
      RecompStackDump();
      std::fflush(stderr);
      std::abort();
    }
    g_last_recomp_func = name;
    return;
  }
  g_recomp_stack[depth] = name;
  g_recomp_stack_top = depth + 1;
  maybe_open_write_log_scope(depth, name);
  const uint8_t hrv = g_cpu.host_return_valid;
  // host_return_valid doubles as the return-address size. Any value other than 2 or 3 is stored as
  // 0, so cpu_resolve_post_return_skip then compares the bare entry S.
  g_cpu_entry_return_frame[depth] = (hrv == 2 || hrv == 3) ? hrv : 0;
  g_cpu_entry_s[depth] = g_cpu.s;
  g_cpu_entry_s_valid[depth] = 1;
  g_cpu_entry_tailcall[depth] = 0;
  g_last_recomp_func = name;
}

// Clearing the valid flag keeps resolve_skip from choosing this level as a target, though it still
// counts as a level to unwind. The comparison with the old depth matters when the stack is full:
// nothing was pushed, and the flag belongs to another level.
void RecompStackPushInterpreter(const char *name) {
  const int32_t before = g_recomp_stack_top;
  RecompStackPush(name);
  if (g_recomp_stack_top > before) g_cpu_entry_s_valid[g_recomp_stack_top - 1] = 0;
}

void RecompStackPop(void) {
  if (g_recomp_stack_top > 0) {
    // The scope belongs to the level that opened it, so pops of deeper levels leave it open.
    if (s_wlog_scope_level == g_recomp_stack_top - 1) close_write_log_scope();
    --g_recomp_stack_top;
  }
  g_last_recomp_func = g_recomp_stack_top > 0 ? g_recomp_stack[g_recomp_stack_top - 1] : "(none)";
}

void RecompStackPopYield(void) { RecompStackPop(); }

// Expects S as it is after the return address was popped, whereas cpu_resolve_ancestor_skip below
// compares against the bare entry S.
int cpu_resolve_post_return_skip(uint16_t s) { return resolve_skip(s, true); }

int cpu_resolve_ancestor_skip(uint16_t return_s) {
  const int result = resolve_skip(return_s, false);
  maybe_trap_ancestor(return_s, result);
  return result;
}

void cpu_tailcall_inherit_return_context(uint16_t entry_s, uint8_t ret_bytes) {
  s_pending = {entry_s, ret_bytes, 1};
}

// Call it after the function's own push, which resets the flags changed here. Taking the entry S
// marks the level as tail-called, so resolve_skip leaves it out of the count. A null out_entry_s
// invalidates the level's own S instead, even when nothing is pending. Either way a pending
// context is used up.
bool cpu_take_tailcall_return_context(uint16_t *out_entry_s, uint8_t *out_ret_bytes) {
  const int32_t depth = g_recomp_stack_top;
  const bool has_level = depth > 0 && depth <= kRecompStackLevels;
  if (!out_entry_s && has_level) g_cpu_entry_s_valid[depth - 1] = 0;
  if (!s_pending.valid) return false;
  if (out_entry_s) {
    *out_entry_s = s_pending.entry_s;
    if (has_level) g_cpu_entry_tailcall[depth - 1] = 1;
  }
  if (out_ret_bytes) *out_ret_bytes = s_pending.ret_bytes;
  s_pending = {};
  return true;
}

// Copies the slot without consuming it. Because valid is copied too, restoring a record saved
// while nothing was pending empties the slot.
void cpu_tailcall_context_save(CpuTailcallContext *record) {
  if (!record) return;
  record->valid = s_pending.valid;
  record->entry_s = s_pending.entry_s;
  record->ret_bytes = s_pending.ret_bytes;
}

void cpu_tailcall_context_restore(const CpuTailcallContext *record) {
  if (!record) return;
  s_pending = {record->entry_s, record->ret_bytes, record->valid};
}

void cpu_interrupt_context_enter(void) { ++s_interrupt_depth; }

// Returns the nesting that remains; a leave without an enter stays at 0.
int cpu_interrupt_context_leave(void) {
  if (s_interrupt_depth > 0) --s_interrupt_depth;
  return s_interrupt_depth;
}

bool cpu_interrupt_context_active(void) { return s_interrupt_depth != 0; }

int cpu_unresolved_abandon_balanced(CpuState *cpu, uint32_t site, uint16_t entry_s, uint8_t ret_bytes) {
  site &= 0xFFFFFF;
  if (ret_bytes == 1) {
    if (!s_legacy_hrv_reported) {
      s_legacy_hrv_reported = true;
      std::fprintf(stderr,
                   "[abandon_balanced] LEGACY hrv==1 seen at $%06X (S=$%04X entry_s=$%04X) — a host_return_valid "
                   "setter still writes boolean 1; frame size unknown, restoring entry baseline only\n",
                   site, cpu->s, entry_s);
    }
    // With the size unknown, S goes back to entry_s itself.
    ret_bytes = 0;
  }
  ++s_abandon_total;
  int i = 0;
  while (i < s_site_count && s_sites[i].site != site) ++i;
  if (i == s_site_count) {
    // Sites already in the table are found before this test and go on counting when it is full. A
    // new site then adds only to the two totals, but S is still restored.
    if (s_site_count >= kAbandonSites) {
      ++s_abandon_overflow;
      cpu->s = uint16_t(entry_s + ret_bytes);
      return 0;
    }
    // Starts at 0 hits because the shared path below counts this one.
    s_sites[i] = {site, 0, frame_now(), frame_now(), ret_bytes};
    ++s_site_count;
    std::fprintf(stderr,
                 "[unresolved-abandon] first hit site=$%06X frame=%d entry_s=$%04X hrv=%u (handler side effects "
                 "SKIPPED — authorize this dispatch)\n",
                 site, int(frame_now()), entry_s, unsigned(ret_bytes));
  }
  AbandonSite &a = s_sites[i];
  ++a.hits;
  a.last_frame = frame_now();
  a.last_ret_bytes = ret_bytes;
  // Balances the guest stack as if the target had returned: entry S $01FB with 2 return bytes
  // gives $01FD.
  cpu->s = uint16_t(entry_s + ret_bytes);
  return 0;
}

// Writes one member of a larger JSON object and ends it with a comma, so the caller must supply
// the enclosing braces and a further member.
void CpuUnresolvedAbandonDumpJson(FILE *f) {
  if (!f) return;
  std::fprintf(f,
               "  \"unresolved_abandons\": {\n    \"total_hits\": %llu,\n    \"distinct_sites\": %d,\n    "
               "\"overflowed_hits\": %llu,\n    \"sites\": [",
               (unsigned long long)s_abandon_total, s_site_count, (unsigned long long)s_abandon_overflow);
  for (int i = 0; i < s_site_count; ++i) {
    const AbandonSite &a = s_sites[i];
    std::fprintf(f,
                 "%s\n      {\"site\": \"0x%06X\", \"hits\": %llu, \"first_frame\": %d, \"last_frame\": %d, "
                 "\"last_hrv\": %u}",
                 i ? "," : "", a.site, (unsigned long long)a.hits, int(a.first_frame), int(a.last_frame),
                 unsigned(a.last_ret_bytes));
  }
  std::fputs("\n    ]\n  },\n", f);
}

void RecompStackDump(void) {
  const int32_t depth = g_recomp_stack_top;
  std::fprintf(stderr, "Recomp call stack (%d deep):\n", depth);
  for (int32_t i = 0; i < depth && i < kRecompStackLevels; ++i) {
    // Index 0 is the innermost level here, while recomp_dump_frame_array prints the real array
    // index.
    const char *name = g_recomp_stack[depth - 1 - i];
    std::fprintf(stderr, "  [%d] %s\n", i, name ? name : "?");
  }
}

// A return_s of 0 marks no level; otherwise every level whose bare entry S equals it is marked,
// not just the one resolve_skip would pick.
void recomp_dump_frame_array(FILE *f, uint16_t return_s) {
  if (!f) return;
  const int32_t depth = g_recomp_stack_top;
  if (depth <= 0) return;
  for (int32_t k = depth - 1; k >= 0; --k) {
    const char *name = g_recomp_stack[k];
    std::fprintf(f, "    [%2d] entry_s=$%04X hrv=%u %s%s%s%s\n", k, g_cpu_entry_s[k],
                 unsigned(g_cpu_entry_return_frame[k]), name ? name : "?", g_cpu_entry_tailcall[k] ? " (tail)" : "",
                 k == depth - 1 ? "   <- innermost" : "",
                 (return_s != 0 && return_s == g_cpu_entry_s[k]) ? "   <== MATCH" : "");
  }
  std::fflush(f);
}

void RecompStackBalDumpStderr(void) {
  std::fputs("=== stack-balance auditor: disabled ===\n", stderr);
  std::fflush(stderr);
}

// Keeps both keys in the report with an empty list; like the abandon dump, it ends in a comma and
// needs a member after it.
void RecompStackBalDumpJson(FILE *f) {
  if (!f) return;
  std::fputs("  \"stack_balance\": [],\n", f);
  std::fputs("  \"stack_balance_disabled\": true,\n", f);
}

const void *recomp_snap_lookup(const char *) { return nullptr; }

}  // extern "C"
