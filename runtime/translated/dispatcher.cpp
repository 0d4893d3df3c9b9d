/*
 * Runs guest jumps and calls as translated host functions where the current program has a usable
 * one. A PC is looked up by binary search, the function is picked by the M and X widths, and a
 * work-RAM target must also hash to its recorded value. Calls and jumps may fall back to the entry
 * $80 banks away when both addresses show the same ROM byte. Misses go to the interpreter slots,
 * or are recorded when the needed slot is empty; the paired entry point just returns 0. Program,
 * slots, notes and counters are shared file state that cpu_dispatch_reset clears.
 */
#include "runtime/translated/dispatcher.h"

#include <algorithm>
#include <cstdio>

#include "runtime/translated/cpu_bus.h"

extern "C" {
// Transfers that found a translated function (found1) and those that did not (found0); queries
// such as cpu_dispatch_has_entry change neither.
uint64_t g_dispatch_found1 = 0;
uint64_t g_dispatch_found0 = 0;
}

namespace {

struct Program {
  const CpuDispatchEntry *entries;
  uint32_t count;
  const RamGuard *guards;
  uint32_t guard_count;
};

bool s_selected = false;  // false: the link-time program
Program s_program{};
// Placeholders that give the interpreted program non-null tables; with a count of 0 the searches
// return before reading them.
const CpuDispatchEntry s_empty_entry{0xFFFFFFFFu, {}, 0};
const RamGuard s_empty_guard{0xFFFFFFFFu, 0, 0};

CpuTierDispatch s_tier{};
CpuDispatchUnhandled s_unhandled{};

struct GuardNote {
  uint32_t pc;
  uint64_t count;
};
constexpr int kGuardNotes = 32;
GuardNote s_notes[kGuardNotes]{};
int s_note_count = 0;
// Sites beyond the table share one count, so they stay rate-limited too.
uint64_t s_note_overflow = 0;

constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;
// Site passed on when the caller of a jump names none.
constexpr uint32_t kNoSite = 0xFFFFFF;

// Each entry point takes this copy once, so the exact lookup, the mirror lookup and the guard
// check of one transfer use the same tables.
Program current() {
  if (s_selected) return s_program;
  return {g_dispatch_table, g_dispatch_table_count, g_ram_routine_guards, g_ram_routine_guard_count};
}

// Entries must be sorted by ascending pc. The search stops at the first entry not below pc, so
// equality is tested afterwards: with entries at $008000 and $008010, $008004 lands on $008010 and
// gives null.
const CpuDispatchEntry *find_entry(const Program &p, uint32_t pc) {
  if (!p.entries || p.count == 0) return nullptr;
  const CpuDispatchEntry *end = p.entries + p.count;
  const CpuDispatchEntry *it =
      std::lower_bound(p.entries, end, pc, [](const CpuDispatchEntry &e, uint32_t v) { return e.pc < v; });
  return (it != end && it->pc == pc) ? it : nullptr;
}

const RamGuard *find_guard(const Program &p, uint32_t pc) {
  if (!p.guards || p.guard_count == 0) return nullptr;
  const RamGuard *end = p.guards + p.guard_count;
  const RamGuard *it = std::lower_bound(p.guards, end, pc, [](const RamGuard &g, uint32_t v) { return g.addr < v; });
  return (it != end && it->addr == pc) ? it : nullptr;
}

bool in_wram_banks(uint32_t pc) { return (pc >> 16) == 0x7E || (pc >> 16) == 0x7F; }

// Only a power of two count prints, so a routine the game keeps rewriting
// cannot flood standard error.
bool is_power_of_two(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Counts a refusal at pc and returns the total including this one, so the first gives 1 and
// prints. Each pc keeps its own slot until all 32 are taken.
uint64_t note_guard_site(uint32_t pc) {
  int i = 0;
  while (i < s_note_count && s_notes[i].pc != pc) ++i;
  if (i == s_note_count) {
    if (s_note_count == kGuardNotes) return ++s_note_overflow;
    s_notes[s_note_count++] = {pc, 0};
  }
  return ++s_notes[i].count;
}

// Hash of the guarded bytes as the CPU sees them now (bank-local 16-bit wrap).
uint32_t guarded_hash_bus(CpuState *cpu, uint32_t pc, uint32_t len) {
  uint32_t h = kFnvBasis;
  const uint8_t bank = uint8_t(pc >> 16);
  for (uint32_t i = 0; i < len; ++i) {
    h ^= cpu_read8(cpu, bank, uint16_t(pc + i));
    h *= kFnvPrime;
  }
  return h;
}

// Gives the hash straight from the work-RAM array, without bus reads. The caller must pass a pc in
// bank $7E or $7F, since any bank other than $7F is read as the first 64 KiB.
uint32_t guarded_hash_wram(const uint8_t *ram, uint32_t pc, uint32_t len) {
  uint32_t h = kFnvBasis;
  const uint32_t base = (pc >> 16) == 0x7F ? 0x10000u : 0u;
  for (uint32_t i = 0; i < len; ++i) {
    // The offset wraps inside its bank: from $7FFFFF the next byte is ram[0x10000], not one past
    // the array.
    h ^= ram[base + ((pc + i) & 0xFFFF)];
    h *= kFnvPrime;
  }
  return h;
}

// True when the RAM guard lets pc run translated code; blocked sites are noted.
bool guard_allows(CpuState *cpu, const Program &p, uint32_t pc) {
  // Only work RAM can be rewritten by the game under a translated body, so other targets pass
  // without a hash.
  if (!in_wram_banks(pc)) return true;
  const RamGuard *g = find_guard(p, pc);
  if (g && cpu->ram) {
    const uint32_t got = guarded_hash_bus(cpu, pc, g->len);
    if (got == g->fnv) return true;
    const uint64_t n = note_guard_site(pc);
    if (is_power_of_two(n)) {
      std::fprintf(stderr,
                   "[ram-guard] $%06X live WRAM bytes no longer match the recompiled snapshot (expected FNV %08X, "
                   "got %08X); running interpreter floor [x%llu]\n",
                   pc, g->fnv, got, (unsigned long long)n);
      std::fflush(stderr);
    }
    return false;
  }
  // Without a guard record or work RAM, nothing can show that the bytes still match the
  // translation, so the interpreter has to run them.
  const uint64_t n = note_guard_site(pc);
  if (is_power_of_two(n)) {
    std::fprintf(stderr,
                 "[ram-guard] $%06X has an AOT body but no guard record; refusing to bounce, running interpreter "
                 "floor [x%llu]\n",
                 pc, (unsigned long long)n);
    std::fflush(stderr);
  }
  return false;
}

// The guard comes last because it hashes memory and may note a refusal; a pc without a function
// for the current widths never gets that far. With M=1 and X=0 the function is fn[2].
CpuTranslatedFn usable_fn(CpuState *cpu, const Program &p, const CpuDispatchEntry *e, uint32_t pc) {
  if (!e) return nullptr;
  CpuTranslatedFn fn = e->fn[cpu_dispatch_variant(cpu)];
  if (!fn) return nullptr;
  return guard_allows(cpu, p, pc) ? fn : nullptr;
}

// pc & $408000 == $008000: a ROM offset in a bank whose $80-apart twin may show the same byte.
bool in_mirror_region(uint32_t pc) { return (pc & 0x408000u) == 0x008000u; }

// The mirror entry may stand in when both banks show the same ROM byte (or no
// cartridge exists to say otherwise).
bool mirror_allowed(uint32_t pc) {
  // $008123 passes, while $C08123 fails because its bank has bit $40 set. This also keeps $7E and
  // $7F out, so a mirror entry never needs a RAM guard.
  if (!in_mirror_region(pc)) return false;
  if (!cpu_bus_has_cart()) return true;
  const uint8_t *own = cpu_bus_cart_rom_ptr(uint8_t(pc >> 16), uint16_t(pc));
  const uint32_t other = pc ^ 0x800000u;
  // ROM pointers are compared, not byte values, as different ROM offsets can hold equal bytes. The
  // null test stops two unmapped addresses from counting as mirrors.
  return own != nullptr && own == cpu_bus_cart_rom_ptr(uint8_t(other >> 16), uint16_t(other));
}

// The kind is stored by pointer and must outlive the record; callers pass string literals.
// Messages appear at counts 1, 2, 4, 8 and so on.
void record_unhandled(const char *kind, uint32_t pc, uint32_t site) {
  ++s_unhandled.count;
  s_unhandled.last_pc = pc;
  s_unhandled.last_site = site;
  s_unhandled.last_kind = kind;
  if (is_power_of_two(s_unhandled.count)) {
    std::fprintf(stderr,
                 "[dispatch] no interpreter tier for the %s to $%06X from $%06X: transfer not run, guest state "
                 "left as if it returned [x%llu]\n",
                 kind, pc, site, (unsigned long long)s_unhandled.count);
    std::fflush(stderr);
  }
}

int tier_popped_return(CpuState *cpu, uint32_t pc, uint32_t from, uint16_t sp_after) {
  if (s_tier.popped_return) return s_tier.popped_return(cpu, pc, from, sp_after);
  record_unhandled("jump", pc, from);
  // With no interpreter the target's work is skipped, but S must still end where its return would
  // have left it.
  cpu->s = sp_after;
  return 0;
}

int tier_run_call_frame(CpuState *cpu, uint32_t pc, uint32_t site, uint8_t ret_bytes, uint32_t *resume_out) {
  // run_call has no parameter for the return size or the resume address, so it serves only 2-byte
  // calls without an out-pointer; the rest need run_call_frame.
  if (ret_bytes == 2 && !resume_out && s_tier.run_call) return s_tier.run_call(cpu, pc, site);
  if (s_tier.run_call_frame) return s_tier.run_call_frame(cpu, pc, site, ret_bytes, resume_out);
  record_unhandled(resume_out || ret_bytes != 2 ? "pushed call" : "call", pc, site);
  // As a bailed interpreted call: the pushed return address is dropped.
  cpu->s = uint16_t(cpu->s + ret_bytes);
  return 0;
}

// Finds what a call to pc may run: the exact entry, else the mirror entry.
CpuTranslatedFn call_target(CpuState *cpu, const Program &p, uint32_t pc) {
  // The exact entry wins even where a mirror exists; a missing variant or a refused guard counts
  // as no entry and lets the mirror be tried.
  if (CpuTranslatedFn fn = usable_fn(cpu, p, find_entry(p, pc), pc)) return fn;
  if (!mirror_allowed(pc)) return nullptr;
  const uint32_t other = pc ^ 0x800000u;
  return usable_fn(cpu, p, find_entry(p, other), other);
}

}  // namespace

// Uses the same constants and byte order as the two guarded hashes, so equal bytes give equal
// values. A length of 0 returns the basis.
uint32_t cpu_dispatch_fnv1a(const uint8_t *bytes, uint32_t len) {
  uint32_t h = kFnvBasis;
  for (uint32_t i = 0; i < len; ++i) {
    h ^= bytes[i];
    h *= kFnvPrime;
  }
  return h;
}

void cpu_dispatch_set_tier(const CpuTierDispatch &tier) { s_tier = tier; }

CpuDispatchUnhandled cpu_dispatch_unhandled() { return s_unhandled; }

void cpu_dispatch_reset() {
  s_selected = false;
  s_program = {};
  s_tier = {};
  s_unhandled = {};
  // Old notes stay in the array, but the search stops at this count and a slot is rewritten before
  // reuse.
  s_note_count = 0;
  s_note_overflow = 0;
  g_dispatch_found1 = g_dispatch_found0 = 0;
}

extern "C" {

int cpu_dispatch_pc(CpuState *cpu, uint32_t pc, uint16_t sp_after) {
  return cpu_dispatch_pc_from(cpu, pc, sp_after, kNoSite);
}

// Runs a jump to pc and returns the target's result. The value sp_after matters only on a miss,
// where it tells the interpreter, or the fallback, what S should be after the return.
int cpu_dispatch_pc_from(CpuState *cpu, uint32_t pc, uint16_t sp_after, uint32_t from) {
  pc &= 0xFFFFFF;
  const Program p = current();
  const uint8_t bank = uint8_t(pc >> 16);
  const CpuDispatchEntry *e = find_entry(p, pc);
  if (CpuTranslatedFn fn = usable_fn(cpu, p, e, pc)) {
    ++g_dispatch_found1;
    // This transfer pushed no return address, and both fields must be set before the function
    // runs, because it works on this register file.
    cpu->host_return_valid = 0;
    cpu->pb = bank;
    return fn(cpu);
  }
  if (mirror_allowed(pc)) {
    const uint32_t other = pc ^ 0x800000u;
    if (const CpuDispatchEntry *m = find_entry(p, other)) {
      cpu->host_return_valid = 0;
      cpu->pb = bank;  // the own bank, not the mirror's
      if (CpuTranslatedFn fn = usable_fn(cpu, p, m, other)) {
        ++g_dispatch_found1;
        return fn(cpu);
      }
      ++g_dispatch_found0;
      // The interpreter gets the original pc, not the mirror's, so it runs in the bank the guest
      // jumped to.
      return tier_popped_return(cpu, pc, from, sp_after);
    }
  }
  ++g_dispatch_found0;
  cpu->host_return_valid = 0;
  cpu->pb = bank;
  // With or without an entry, a transfer nothing translated can run goes to the
  // interpreter: skipping it would lose the target's guest work.
  return tier_popped_return(cpu, pc, from, sp_after);
}

int cpu_dispatch_call_pc(CpuState *cpu, uint32_t pc, uint32_t call_site) {
  pc &= 0xFFFFFF;
  // The 65816 pushes the address of the last byte of a 3-byte call, high byte first. A call at
  // $008000 with S=$01FF stores $80 at $01FF and $02 at $01FE, leaving S=$01FD.
  const uint16_t ret = uint16_t(call_site + 2);
  cpu_write8(cpu, 0x00, cpu->s, uint8_t(ret >> 8));
  cpu_write8(cpu, 0x00, uint16_t(cpu->s - 1), uint8_t(ret));
  cpu->s = uint16_t(cpu->s - 2);
  const Program p = current();
  if (CpuTranslatedFn fn = call_target(cpu, p, pc)) {
    ++g_dispatch_found1;
    cpu->host_return_valid = 2;
    return fn(cpu);
  }
  ++g_dispatch_found0;
  // The return address is still on the stack here; if no slot can take the call, the fallback
  // drops it.
  return tier_run_call_frame(cpu, pc, call_site, 2, nullptr);
}

// For callers that have already pushed ret_bytes themselves, so nothing is pushed here. The size
// goes to the translated function or the interpreter, and without either the bytes are popped
// again.
int cpu_dispatch_call_pc_pushed(CpuState *cpu, uint32_t pc, uint32_t call_site, uint8_t ret_bytes,
                                uint32_t *resume_out) {
  pc &= 0xFFFFFF;
  const Program p = current();
  if (CpuTranslatedFn fn = call_target(cpu, p, pc)) {
    ++g_dispatch_found1;
    cpu->host_return_valid = ret_bytes;
    return fn(cpu);
  }
  ++g_dispatch_found0;
  // A run-call-frame with a caller-owned out-pointer, even for 2 bytes.
  if (s_tier.run_call_frame) return s_tier.run_call_frame(cpu, pc, call_site, ret_bytes, resume_out);
  record_unhandled("pushed call", pc, call_site);
  cpu->s = uint16_t(cpu->s + ret_bytes);
  return 0;
}

// A miss returns 0 with S and host_return_valid untouched and is neither interpreted nor recorded
// as unhandled; only the miss counter moves.
int cpu_dispatch_pc_paired(CpuState *cpu, uint32_t pc, uint8_t ret_bytes) {
  pc &= 0xFFFFFF;
  const Program p = current();
  if (CpuTranslatedFn fn = call_target(cpu, p, pc)) {
    ++g_dispatch_found1;
    cpu->host_return_valid = ret_bytes;
    return fn(cpu);
  }
  ++g_dispatch_found0;
  return 0;
}

// Answers for the current M and X widths and runs the full guard check, so a stale work-RAM target
// reads the bus and may add a note and print.
bool cpu_dispatch_has_entry(CpuState *cpu, uint32_t pc) {
  pc &= 0xFFFFFF;
  return call_target(cpu, current(), pc) != nullptr;
}

// Looks at the entry alone, not at its variants or guard; a pc with no entry gives 0.
int cpu_dispatch_inline_arg_bytes(uint32_t pc) {
  pc &= 0xFFFFFF;
  const Program p = current();
  if (const CpuDispatchEntry *e = find_entry(p, pc)) return e->inline_arg_bytes;
  if (mirror_allowed(pc)) {
    if (const CpuDispatchEntry *m = find_entry(p, pc ^ 0x800000u)) return m->inline_arg_bytes;
  }
  return 0;
}

// Explains a lookup without running anything or adding notes. An exact entry settles the answer
// even if its variant is missing; the mirror is tried only when there is none.
const char *cpu_dispatch_entry_reason(uint32_t pc, int variant) {
  pc &= 0xFFFFFF;
  const Program p = current();
  const CpuDispatchEntry *e = find_entry(p, pc);
  uint32_t at = pc;
  if (!e && mirror_allowed(pc)) {
    at = pc ^ 0x800000u;
    e = find_entry(p, at);
  }
  if (!e) return "missing_entry";
  if (!e->fn[variant & 3]) return "missing_exact_variant";
  if (in_wram_banks(at)) {
    const RamGuard *g = find_guard(p, at);
    if (!g) return "ram_guard_missing";
    if (!g_cpu.ram || guarded_hash_wram(g_cpu.ram, at, g->len) != g->fnv) return "ram_guard_mismatch";
  }
  return "compiled_entry_available_check_policy";
}

// The tables are kept by pointer, so they must stay valid and sorted while selected. Null entries
// bring back the link-time program.
void cpu_select_program(const CpuDispatchEntry *entries, uint32_t entry_count, const RamGuard *guards,
                        uint32_t guard_count) {
  if (!entries) {
    s_selected = false;
    s_program = {};
    return;
  }
  s_selected = true;
  s_program = {entries, entry_count, guards, guards ? guard_count : 0};
}

// With zero entries every lookup misses, which sends transfers to the interpreter.
const CpuDispatchEntry *cpu_select_interpreted_program(void) {
  s_selected = true;
  s_program = {&s_empty_entry, 0, &s_empty_guard, 0};
  return &s_empty_entry;
}

// True only if each of 1 to 4 bytes at pc is mapped to the very ROM location given, compared by
// pointer and wrapping within the bank.
bool cpu_aot_rom_mapping_matches(uint32_t pc, uint32_t rom_offset, uint32_t count) {
  if (count < 1 || count > 4 || !cpu_bus_has_cart()) return false;
  uint32_t size = 0;
  const uint8_t *rom = cpu_bus_rom_image(&size);
  // Subtracting avoids overflow in rom_offset + count: with size 0x8000, offset 0x7FFE and count
  // 3, only 2 bytes remain and the check fails.
  if (!rom || rom_offset >= size || size - rom_offset < count) return false;
  const uint8_t bank = uint8_t(pc >> 16);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *ptr = cpu_bus_cart_rom_ptr(bank, uint16_t(pc + i));
    if (ptr != rom + rom_offset + i) return false;
  }
  return true;
}

void cpu_dispatch_found_totals(uint64_t *out_found, uint64_t *out_not_found) {
  if (out_found) *out_found = g_dispatch_found1;
  if (out_not_found) *out_not_found = g_dispatch_found0;
}

int cpu_dispatch_log_count(void) { return 0; }

const void *cpu_dispatch_log_at(int) { return nullptr; }

void CpuDispatchLogDumpJson(FILE *f) {
  // The fragment ends in a comma, so the caller must write another JSON member after it.
  if (f) std::fputs("  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n", f);
}

}  // extern "C"
