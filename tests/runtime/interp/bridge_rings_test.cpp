// The bridge's diagnostic rings: resume entries and their window, edge merging
// and kinds, recent steps, dump formats and the fall-through rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/runtime/interp/bridge_fixture.h"

using namespace test_support;

namespace {

// Drives the bridge's diagnostic rings and checks what they keep, merge and print. Some tests feed
// entries straight in through the resume-PC setter or the edge recorder, and others run a few
// bytes of 65816 code and then look at what the run recorded. Entries are read back by absolute
// index or as dump text captured in a string. The rings are global state, so exact totals and
// whole-dump comparisons rely on the fixture's reset before each test. The fall-through tests need
// no console run, since they call the length calculation directly.
class RingsTest : public BridgeConsole {};

// The stream must be closed before buf and len are read, because open_memstream only settles them
// on a flush or close. The buffer then belongs to the caller, hence the free after the copy.
std::string dump_to_string(void (*dump)(int, FILE *), int count) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  dump(count, f);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// Counts newlines, so a dump's header line is included: three entries give 1 + 3.
int lines(const std::string &s) { return int(std::count(s.begin(), s.end(), '\n')); }

TEST_F(RingsTest, ResumeRingWindowAndDumpCounts) {
  for (int i = 0; i < 3; ++i) interp_bridge_set_lle_resume_pc(0x008000 + uint32_t(i));
  // A count of 0 asks for everything held, and a count above the number held gives the same.
  EXPECT_EQ(lines(dump_to_string(interp_bridge_dump_resume_ring, 0)), 1 + 3);
  EXPECT_EQ(lines(dump_to_string(interp_bridge_dump_resume_ring, 10)), 1 + 3);
  const std::string two = dump_to_string(interp_bridge_dump_resume_ring, 2);
  EXPECT_EQ(two,
            "[interp_resume] last 2 resume-PC writes (of 3 total):\n"
            "  f0      external        set            $008000 -> $008001 sp=0000 depth=0 sched=0\n"
            "  f0      external        set            $008001 -> $008002 sp=0000 depth=0 sched=0\n");
  // With the three earlier writes the total is 2003, and the ring keeps the last 1024. The oldest
  // readable index is therefore 979, which is the write of i = 979 - 3 = 976, or 2000 - 1024;
  // index 978 has been overwritten.
  for (int i = 0; i < 2000; ++i) interp_bridge_set_lle_resume_pc(uint32_t(i));
  const uint64_t total = interp_bridge_resume_total();
  InterpResumeEntry e{};
  EXPECT_EQ(interp_bridge_resume_get(total - 1025, &e), 0);
  ASSERT_EQ(interp_bridge_resume_get(total - 1024, &e), 1);
  EXPECT_EQ(e.to, uint32_t(2000 - 1024));
  // Indexes stop at total - 1, so total itself is not yet written. A null output pointer is
  // refused even for a valid index.
  EXPECT_EQ(interp_bridge_resume_get(total, &e), 0);
  EXPECT_EQ(interp_bridge_resume_get(total - 1, nullptr), 0);
  EXPECT_STREQ(interp_bridge_resume_site_name(16), "stp");  // a run ended by STP
  EXPECT_STREQ(interp_bridge_resume_site_name(17), "?");
  EXPECT_STREQ(interp_bridge_resume_kind_name(4), "?");
}

// DEX runs 1,001 times, and the last one leaves X at zero, so BNE falls through once. An untaken
// branch adds no edge, and the repeats of the taken one raise its count instead of filling the
// ring.
TEST_F(RingsTest, ThousandIterationLoopIsOneBranchEdge) {
  // REP #$10, LDX #1001, loop: DEX, BNE loop (taken 1,000 times), SEP #$10, RTS.
  code(0x008000, {0xC2, 0x10, 0xA2, 0xE9, 0x03, 0xCA, 0xD0, 0xFD, 0xE2, 0x10, 0x60});
  load();
  pretend_called();
  const uint64_t before = interp_bridge_edge_total();
  EXPECT_EQ(interp_bridge_run(cpu, 0x008000), 1);
  int branches = 0;
  InterpEdgeEntry branch{};
  for (uint64_t i = before; i < interp_bridge_edge_total(); ++i) {
    InterpEdgeEntry e{};
    ASSERT_TRUE(interp_bridge_edge_get(i, &e));
    if (e.kind == kEdgeBranch) {
      ++branches;
      branch = e;
    }
  }
  EXPECT_EQ(branches, 1);
  EXPECT_EQ(branch.from, 0x008006u);
  EXPECT_EQ(branch.to, 0x008005u);
  EXPECT_EQ(branch.count, 1000u);
  EXPECT_EQ(branch.opcode, 0xD0);
  // The run's entry edge comes first.
  InterpEdgeEntry first{};
  ASSERT_TRUE(interp_bridge_edge_get(before, &first));
  EXPECT_STREQ(interp_bridge_edge_kind_name(first.kind), "entry");
  EXPECT_EQ(first.from, 0u);
  EXPECT_EQ(first.to, 0x008000u);
}

TEST_F(RingsTest, InterpretedCallIsACallEdge) {
  // JSR $8010 pushes $8002, the address of its own last byte, and the RTS at $8010 adds one, so
  // the return edge leads to $8003.
  code(0x008000, {0x20, 0x10, 0x80, 0x60});
  code(0x008010, {0x60});
  load();
  pretend_called();
  interp_bridge_run(cpu, 0x008000);
  bool call = false, ret = false;
  for (uint64_t i = 0; i < interp_bridge_edge_total(); ++i) {
    InterpEdgeEntry e{};
    interp_bridge_edge_get(i, &e);
    call |= e.kind == kEdgeCall && e.from == 0x008000 && e.to == 0x008010;
    ret |= e.kind == kEdgeReturn && e.from == 0x008010 && e.to == 0x008003;
  }
  EXPECT_TRUE(call);
  EXPECT_TRUE(ret);
}

TEST_F(RingsTest, RecentStepsKeepTheLastEightThousand) {
  // BRA to itself never ends, so the step cap is what stops the run. It has to be set before the
  // run, and cleared afterwards so that later tests do not inherit it.
  code(0x008000, {0x80, 0xFE});
  load();
  set_env("QUILLON_INTERP_STEP_CAP", "30000");
  testing::internal::CaptureStderr();
  interp_bridge_run(cpu, 0x008000);
  testing::internal::GetCapturedStderr();
  set_env("QUILLON_INTERP_STEP_CAP", nullptr);
  // The total of 30000 in the header holds only if each pass of the loop was stepped, with none
  // skipped by the wait fast path.
  EXPECT_EQ(interp_bridge_wait_fastpath_insns(), 0u);
  const std::string s = dump_to_string(interp_bridge_dump_recent_steps, 20000);
  EXPECT_EQ(lines(s), 1 + 8192);
  EXPECT_EQ(s.substr(0, s.find('\n')), "[interp_recent] last 8192 interp steps (of 30000 total):");
  EXPECT_NE(s.find("\n  f0      $008000 op=80 sp=01FF\n"), std::string::npos);
}

TEST_F(RingsTest, EdgeKindsAndFallThrough) {
  EXPECT_EQ(interp_edge_kind_for_op(0x00), kEdgeVector);
  EXPECT_EQ(interp_edge_kind_for_op(0x82), kEdgeBranch);
  EXPECT_EQ(interp_edge_kind_for_op(0xFC), kEdgeCall);
  EXPECT_EQ(interp_edge_kind_for_op(0x6B), kEdgeReturn);
  EXPECT_EQ(interp_edge_kind_for_op(0xDC), kEdgeJump);
  // NOP transfers no control, so it falls into the external kind.
  EXPECT_EQ(interp_edge_kind_for_op(0xEA), kEdgeExternal);
  EXPECT_STREQ(interp_bridge_edge_kind_name(0), "?");
  EXPECT_STREQ(interp_bridge_edge_kind_name(9), "?");
  struct {
    uint32_t pc;
    uint8_t op;
    int m, x;
    uint32_t next;
  } const cases[] = {
      {0x00FFFF, 0xEA, 1, 1, 0x000000},  // wraps inside the bank
      {0x008000, 0xA9, 1, 1, 0x008002},  {0x008000, 0xA9, 0, 1, 0x008003},
      {0x008000, 0xA2, 1, 0, 0x008003},  {0x008000, 0xA2, 0, 1, 0x008002},
      {0x008000, 0x22, 1, 1, 0x008004},  {0x008000, 0x89, 0, 0, 0x008003},
      {0x12FFFE, 0xAD, 1, 1, 0x120001},  {0x008000, 0xC0, 1, 0, 0x008003},
  };
  for (const auto &c : cases) EXPECT_EQ(interp_fallthrough_pc(c.pc, c.op, c.m, c.x), c.next) << std::hex << c.pc;
}

// The width table against the immediates the processor widens: the eight
// accumulator immediates with m clear, LDY/LDX/CPY/CPX immediate with x clear;
// every opcode, every width (any non-zero flag is set), across a bank's end.
TEST_F(RingsTest, FallThroughTableAgreesWithTheImmediateWidths) {
  // The table holds lengths for 8-bit immediates, and a clear width flag adds one byte. LDA
  // immediate ($A9) is 2 bytes with m set and 3 with m clear.
  const uint8_t kMImm[] = {0x09, 0x29, 0x49, 0x69, 0x89, 0xA9, 0xC9, 0xE9};
  const uint8_t kXImm[] = {0xA0, 0xA2, 0xC0, 0xE0};
  const uint32_t kPcs[] = {0x008000, 0x7EFFFF, 0x12FFFE, 0xC0FFFD, 0x000000};
  int checked = 0;
  for (int op = 0; op < 256; ++op)
    for (uint8_t m : {0, 1, 2})
      for (uint8_t x : {0, 1, 0x80}) {
        uint32_t len = kInterpOpLength[op];
        for (uint8_t o : kMImm) len += (o == op && m == 0) ? 1 : 0;
        for (uint8_t o : kXImm) len += (o == op && x == 0) ? 1 : 0;
        for (uint32_t pc : kPcs) {
          // Only the low 16 bits advance: a 3-byte instruction at $12FFFE is followed by $120001,
          // not $130001.
          const uint32_t want = (pc & 0xFF0000) | ((pc + len) & 0xFFFF);
          ASSERT_EQ(interp_fallthrough_inline(pc, uint8_t(op), m, x), want)
              << std::hex << "op " << op << " m " << int(m) << " x " << int(x) << " pc " << pc;
          ASSERT_EQ(interp_fallthrough_pc(pc, uint8_t(op), m, x), want);
          // This variant is checked only with flags of exactly 0 or 1, so the passes with m = 2 or
          // x = $80 leave it out.
          if (m <= 1 && x <= 1) {
            ASSERT_EQ(interp_fallthrough_inline01(pc, uint8_t(op), m, x), want);
          }
          ++checked;
        }
      }
  EXPECT_EQ(checked, 256 * 9 * 5);
}

TEST_F(RingsTest, EdgeDumpFormatAndMerging) {
  // The third note merges with the first although another edge lies between them, so merging
  // reaches past the newest entry. The bank is part of the match, which keeps $808000 apart from
  // $008000.
  interp_edge_note(0x008000, 0x009000, kEdgeJump, 0x4C, 0x01FF);
  interp_edge_note(0x808000, 0x809000, kEdgeJump, 0x4C, 0x01FF);
  interp_edge_note(0x1008000, 0x009000, kEdgeJump, 0x4C, 0x01FF);  // masked to 24 bits: merges with the first
  EXPECT_EQ(interp_bridge_edge_total(), 2u);
  EXPECT_EQ(dump_to_string(interp_bridge_dump_recent_edges, 0),
            "[interp_edges] last 2 control transfers (of 2 recorded):\n"
            "  f0     ..0      jump     $008000 -> $009000 op=4C sp=01FF x2\n"
            "  f0     ..0      jump     $808000 -> $809000 op=4C sp=01FF x1\n");
}

TEST_F(RingsTest, DumpHookIsInstalledAtStart) { EXPECT_EQ(g_interp_recent_dump_hook, &interp_bridge_dump_recent); }

}  // namespace
