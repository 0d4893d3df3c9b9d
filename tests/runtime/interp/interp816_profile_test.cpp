// Process-wide interpreter counters, PC sampling and opcode timing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/interp/interp816.h"
#include "runtime/interp/interp816_profile.h"
#include "tests/runtime/interp/interp816_test_machine.h"

namespace {

using interp816_test::Machine;

// Puts both environment switches and the counters into a known state. A null argument removes the
// variable, while an empty string still sets it, and the tests rely on that difference. The reload
// has to follow the environment changes, and the clear drops counts left by an earlier run.
void SetSwitches(const char *phase, const char *hist) {
  if (phase) setenv("QUILLON_PHASE_MS", phase, 1);
  else unsetenv("QUILLON_PHASE_MS");
  if (hist) setenv("QUILLON_INTERP_OPCODE_HIST", hist, 1);
  else unsetenv("QUILLON_INTERP_OPCODE_HIST");
  interp816_profile_reload_switches();
  interp816_profile_clear_all();
}

// A loop of 126 NOPs at 12:3400 closed by BRA back (127 steps, 255 cycles a lap).
void RunNops(Machine &m, unsigned steps) {
  m.clear();
  m.cpu.k = 0x12;
  m.cpu.pc = 0x3400;
  m.cpu.flag_e = 1;
  for (uint32_t a = 0x123400; a < 0x12347E; ++a) m.poke(a, 0xEA);
  m.poke(0x12347E, 0x80);  // BRA $3400
  // The displacement 0x80 is -128, counted from the address after the branch: $3480 - $80 = $3400.
  m.poke(0x12347F, 0x80);
  for (unsigned i = 0; i < steps; ++i) interp816_runOpcode(&m.cpu);
}

// The switches and counters are process-wide: every test leaves them off and
// cleared, so that tests of other parts run after these see no profile switch
// (a present one turns the wait fast path off, for one).
class Interp816Profile : public testing::Test {
 protected:
  void TearDown() override { SetSwitches(nullptr, nullptr); }
};

// Returns what fn prints to stderr. Both profile dumps also start their samples over, so a second
// call reports an empty profile.
std::string Dump(void (*fn)()) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

TEST_F(Interp816Profile, CountersWithProfilesOff) {
  SetSwitches(nullptr, nullptr);
  Machine m;
  RunNops(m, 1000);
  EXPECT_EQ(interp816_insns_total(), 1000u);
  EXPECT_EQ(s_interp816_opcodes_run, 1000u);
  EXPECT_EQ(interp816_pc_sample_total(), 0u);
  EXPECT_EQ(interp816_opcode_hist_count(0xEA), 0u);
  // 1000 = 7 laps, then 111 NOPs: every cycle lands on page $1234.
  const uint64_t cycles = interp816_cycles_total();
  // Seven laps take 889 steps and leave 111 NOPs of two cycles each: 1785 + 222 = 2007 cycles.
  EXPECT_EQ(cycles, 7u * 255 + 111 * 2);
  EXPECT_EQ(interp816_page_cycles(0x1234), cycles);
  EXPECT_EQ(interp816_page_insns(0x1234), 1000u);
  EXPECT_EQ(interp816_page_count(), 65536u);
  // A page is the 24-bit address shifted right by 8, so 65535 is the last one; an index past it
  // reads as zero.
  EXPECT_EQ(interp816_page_cycles(65536), 0u);
  EXPECT_EQ(interp816_page_insns(65536), 0u);
  // The last step is the 111th NOP of its lap, at offset 110. The variable holds the address of
  // the instruction just run, not of the next one.
  EXPECT_EQ(g_interp816_cur_pc, 0x123400u + 110);
  EXPECT_EQ(Dump(interp816_perf_dump), "[phase] top interp PCs (sampled 0):\n");
  EXPECT_EQ(Dump(interp816_opcode_hist_dump), "[opcode_hist] samples=0 totalhost_ns=0\n");
}

TEST_F(Interp816Profile, IdleStepsAndInterruptEntriesCountOnlyAsSteps) {
  SetSwitches(nullptr, nullptr);
  Machine m;
  m.clear();
  m.cpu.waiting = 1;
  interp816_runOpcode(&m.cpu);
  m.cpu.waiting = 0;
  m.cpu.stopped = 1;
  interp816_runOpcode(&m.cpu);
  m.cpu.stopped = 0;
  // Both idle states are cleared by now, so this step takes the NMI entry. It adds to the step
  // count but, like the two idle steps, to neither instructions nor cycles.
  m.cpu.nmi_wanted = 1;
  interp816_runOpcode(&m.cpu);
  EXPECT_EQ(s_interp816_opcodes_run, 3u);
  EXPECT_EQ(interp816_insns_total(), 0u);
  EXPECT_EQ(interp816_cycles_total(), 0u);
}

TEST_F(Interp816Profile, ExternalAccountFeedsTotalsAndPages) {
  SetSwitches(nullptr, nullptr);
  // One call stands for one instruction of 12 cycles at the given address; $808000 falls on page
  // $8080.
  interp816_account_external(0x808000, 12);
  EXPECT_EQ(interp816_page_cycles(0x8080), 12u);
  EXPECT_EQ(interp816_page_insns(0x8080), 1u);
  EXPECT_EQ(g_interp816_cur_pc, 0x808000u);
  EXPECT_EQ(interp816_insns_total(), 1u);
  EXPECT_EQ(interp816_cycles_total(), 12u);
  EXPECT_EQ(s_interp816_opcodes_run, 1u);
}

TEST_F(Interp816Profile, PcSamplingTakesEveryEighthStep) {
  SetSwitches("", nullptr);  // present with any value, even empty
  Machine m;
  // 800 steps give 100 samples. A lap of 127 steps shares no factor with 8, so the samples move
  // through the loop instead of hitting the same few addresses.
  RunNops(m, 800);
  EXPECT_EQ(interp816_pc_sample_total(), 100u);
  const std::string out = Dump(interp816_perf_dump);
  EXPECT_EQ(out.rfind("[phase] top interp PCs (sampled 100):\n", 0), 0u) << out;
  // Every sampled PC is one of the loop's; no row may show another address.
  size_t rows = 0, pos = 0;
  while ((pos = out.find("\n  $", pos)) != std::string::npos) {
    ++rows;
    // Skips the newline, two spaces and dollar sign, leaving pos on the six-digit address; its
    // first four digits are the page.
    pos += 4;
    EXPECT_EQ(out.substr(pos, 4), "1234") << out;
  }
  EXPECT_GT(rows, 0u);
  EXPECT_LE(rows, 16u);
  EXPECT_EQ(Dump(interp816_perf_dump), "[phase] top interp PCs (sampled 0):\n") << "a dump starts over";
}

TEST_F(Interp816Profile, PcSamplingRanksTheHotAddress) {
  SetSwitches("1", nullptr);
  Machine m;
  m.clear();
  m.cpu.pc = 0x8000;
  m.poke(0x8000, 0x80);  // BRA to itself: every sample is $008000
  m.poke(0x8001, 0xFE);
  for (int i = 0; i < 80; ++i) interp816_runOpcode(&m.cpu);
  EXPECT_EQ(Dump(interp816_perf_dump), "[phase] top interp PCs (sampled 10):\n  $008000  10 (100.0%)\n");
}

TEST_F(Interp816Profile, OpcodeHistogramSwitchValues) {
  for (const char *v : {"0", "", "00"}) {
    SetSwitches(nullptr, v);
    Machine m;
    RunNops(m, 200);
    EXPECT_EQ(interp816_opcode_hist_count(0xEA), 0u) << "'" << v << "' keeps the histogram off";
  }
  for (const char *v : {"1", "yes"}) {
    SetSwitches(nullptr, v);
    Machine m;
    // Each lap has 126 NOPs and one BRA, so two laps give 252 and 2. SetSwitches clears the counts
    // between values, so they do not add up.
    RunNops(m, 254);  // two laps
    EXPECT_EQ(interp816_opcode_hist_count(0xEA), 252u) << v;
    EXPECT_EQ(interp816_opcode_hist_count(0x80), 2u) << v;
    EXPECT_EQ(interp816_insns_total(), 254u);
  }
  const std::string out = Dump(interp816_opcode_hist_dump);
  // Host time differs from run to run, so only the text before the nanosecond figure is compared.
  EXPECT_EQ(out.rfind("[opcode_hist] samples=254 totalhost_ns=", 0), 0u) << out;
  EXPECT_NE(out.find("  op=EA cnt=252 tot_ns="), std::string::npos) << out;
  EXPECT_EQ(Dump(interp816_opcode_hist_dump), "[opcode_hist] samples=0 totalhost_ns=0\n");
}

TEST_F(Interp816Profile, HostClockAdvances) {
  const uint64_t a = quillon_host_now_ns();
  const uint64_t b = quillon_host_now_ns();
  EXPECT_GT(a, 0u);
  // Equality is allowed because two readings may fall within one clock tick.
  EXPECT_GE(b, a);
}

}  // namespace
