// Counters and profiles of interpreted execution (process-wide, plain globals).
#include "runtime/interp/interp816_profile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numeric>

#include "runtime/base/env_switch.h"
#include "runtime/interp/interp816_internal.h"

extern "C" {

// Counts interpreted work in plain globals and keeps two optional profiles in fixed tables:
// sampled program counters and host time per opcode. The resolved flag byte records which profiles
// are on. PC samples go straight into a hashed table, while opcode timing takes two calls, one
// asking whether to time this opcode and one adding the elapsed time. The dump functions rank a
// table, print its top entries and empty it, so each report covers the period since the last dump
// or clear.
uint64_t s_interp816_opcodes_run;
uint64_t s_interp816_insns;
uint64_t s_interp816_cycles;
uint64_t s_interp_page_cycles[65536];
uint64_t s_interp_page_insns[65536];
uint32_t g_interp816_cur_pc;

}  // extern "C"

namespace interp816_detail {

uint8_t g_profile_flags = kProfileUnresolved;

namespace {

constexpr unsigned kPcBuckets = 4096;
std::array<uint32_t, kPcBuckets> s_pc_counts;
// Latest address that hit each bucket. Addresses sharing a bucket also share its count, so a
// report shows the whole count under the most recent one.
std::array<uint32_t, kPcBuckets> s_pc_last;
uint32_t s_pc_total;
uint32_t s_pc_step;

std::array<uint32_t, 256> s_hist_counts;
std::array<uint32_t, 256> s_hist_ns;
uint32_t s_hist_sample;

EnvSwitch s_phase_switch("QUILLON_PHASE_MS");
EnvSwitch s_hist_switch("QUILLON_INTERP_OPCODE_HIST");

}  // namespace

uint8_t profile_resolve() {
  if (g_profile_flags & kProfileUnresolved) {
    uint8_t f = 0;
    if (s_phase_switch.present()) f |= kProfilePcSampling;  // any value, even empty
    if (s_hist_switch.on()) f |= kProfileOpcodeHist;        // set, non-empty, not "0..."
    // Storing f drops the unresolved bit even when f is 0, so later calls return without
    // consulting the switches.
    g_profile_flags = f;
  }
  return g_profile_flags;
}

void profile_sample_step(uint32_t next_pc24) {
  // Seven calls return early and the eighth records a sample.
  if (++s_pc_step < 8) return;
  s_pc_step = 0;
  const uint32_t addr = next_pc24 & 0xFFFFFF;
  // The 32-bit product wraps, and its top 12 bits give an index from 0 to 4095. Address 1 gives
  // 0x9E3, bucket 2531.
  const uint32_t bucket = (addr * 0x9E3779B1u) >> 20;
  ++s_pc_counts[bucket];
  s_pc_last[bucket] = addr;
  ++s_pc_total;
}

// The old value is tested, so calls 1, 65 and 129 after a clear return true.
bool profile_hist_begin() { return (s_hist_sample++ % 64) == 0; }

void profile_hist_add(uint8_t opcode, uint64_t elapsed_ns) {
  ++s_hist_counts[opcode];
  // Clamping comes before the narrowing cast, so one very long interval counts as 0xFFFFFFFF
  // instead of its low 32 bits.
  s_hist_ns[opcode] += uint32_t(std::min<uint64_t>(elapsed_ns, 0xFFFFFFFFu));  // the total wraps
}

}  // namespace interp816_detail

using namespace interp816_detail;

extern "C" {

uint64_t interp816_insns_total(void) { return s_interp816_insns; }
uint64_t interp816_cycles_total(void) { return s_interp816_cycles; }
uint64_t interp816_page_cycles(uint32_t page) { return page < 65536 ? s_interp_page_cycles[page] : 0; }
uint64_t interp816_page_insns(uint32_t page) { return page < 65536 ? s_interp_page_insns[page] : 0; }
uint32_t interp816_page_count(void) { return 65536; }

void interp816_perf_dump(void) {
  std::array<uint16_t, kPcBuckets> order;
  std::iota(order.begin(), order.end(), uint16_t(0));
  // Sorts bucket numbers, not counts, so both tables stay aligned; ties keep bucket order.
  std::stable_sort(order.begin(), order.end(),
                   [](uint16_t l, uint16_t r) { return s_pc_counts[l] > s_pc_counts[r]; });
  std::fprintf(stderr, "[phase] top interp PCs (sampled %u):\n", s_pc_total);
  for (unsigned i = 0; i < 16; ++i) {
    const uint32_t n = s_pc_counts[order[i]];
    // Counts descend, so the rest are zero too. With no samples this also stops before dividing by
    // a zero total.
    if (n == 0) break;
    std::fprintf(stderr, "  $%06X  %u (%.1f%%)\n", s_pc_last[order[i]], n, 100.0 * n / s_pc_total);
  }
  s_pc_counts.fill(0);
  s_pc_last.fill(0);
  s_pc_total = 0;
}

void interp816_opcode_hist_dump(void) {
  uint64_t samples = 0, host_ns = 0;
  for (unsigned i = 0; i < 256; ++i) {
    samples += s_hist_counts[i];
    host_ns += s_hist_ns[i];
  }
  std::array<uint16_t, 256> order;
  std::iota(order.begin(), order.end(), uint16_t(0));
  std::stable_sort(order.begin(), order.end(), [](uint16_t l, uint16_t r) { return s_hist_ns[l] > s_hist_ns[r]; });
  std::fprintf(stderr, "[opcode_hist] samples=%d totalhost_ns=%llu\n", int(samples), (unsigned long long)host_ns);
  // Avoids dividing by zero when the recorded times sum to zero.
  const double host = host_ns ? double(host_ns) : 1.0;
  for (unsigned i = 0; i < 24; ++i) {
    const unsigned op = order[i];
    const uint32_t cnt = s_hist_counts[op];
    if (cnt == 0) break;
    const uint32_t tot = s_hist_ns[op];
    std::fprintf(stderr, "  op=%02X cnt=%u tot_ns=%u avg=%llu (%.1f%%)\n", op, cnt, tot,
                 (unsigned long long)(tot / (cnt ? cnt : 1)), 100.0 * tot / host);
  }
  // The 1-in-64 counter is left alone, so the sampling rhythm carries on across dumps.
  s_hist_counts.fill(0);
  s_hist_ns.fill(0);
}

uint64_t quillon_host_now_ns(void) {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  // Widening before multiplying keeps the arithmetic in 64 bits: 3 s and 5 ns give 3000000005.
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

}  // extern "C"

void interp816_profile_reload_switches() {
  env_switch_reset();
  // Without this bit profile_resolve would return the old flags; the cached switches must be reset
  // before it runs.
  g_profile_flags = kProfileUnresolved;
  profile_resolve();
  // Leave the flags "resolved" even when both are off, so the fast path stays one branch.
}

void interp816_profile_clear_all() {
  s_interp816_opcodes_run = s_interp816_insns = s_interp816_cycles = 0;
  std::memset(s_interp_page_cycles, 0, sizeof s_interp_page_cycles);
  std::memset(s_interp_page_insns, 0, sizeof s_interp_page_insns);
  g_interp816_cur_pc = 0;
  s_pc_counts.fill(0);
  s_pc_last.fill(0);
  s_pc_total = 0;
  s_pc_step = 0;
  s_hist_counts.fill(0);
  s_hist_ns.fill(0);
  // Restarting the counter makes the next profile_hist_begin return true. The profile flags are
  // untouched, so enabled profiles stay on.
  s_hist_sample = 0;
}

uint32_t interp816_pc_sample_total() { return s_pc_total; }
uint32_t interp816_opcode_hist_count(uint8_t opcode) { return s_hist_counts[opcode]; }
