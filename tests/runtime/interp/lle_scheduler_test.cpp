// The scheduler on top of the bridge: until-quiescent runs and where they stop
// (deadline, pending IRQ, WAI, quiescence), yield unwinds armed deep in
// translated code and consumed by the owning run, deadline unwinds, and the
// scheduler's small settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/runtime/interp/bridge_fixture.h"
#include "tests/support/test_program_module.h"

using namespace test_support;

namespace {

class SchedulerTest : public BridgeConsole {
 protected:
  InterpResumeEntry last_resume() {
    InterpResumeEntry e{};
    interp_bridge_resume_get(interp_bridge_resume_total() - 1, &e);
    return e;
  }
  void select(std::vector<CpuDispatchEntry> extra) {
    table.assign(test_program_entries(), test_program_entries() + test_program_entry_count());
    table.insert(table.end(), extra.begin(), extra.end());
    std::sort(table.begin(), table.end(), [](const CpuDispatchEntry &a, const CpuDispatchEntry &b) { return a.pc < b.pc; });
    cpu_select_program(table.data(), uint32_t(table.size()), nullptr, 0);
  }
  std::vector<CpuDispatchEntry> table;
};

TEST_F(SchedulerTest, UntilQuiescentStopsAtTheDeadline) {
  code(0x008000, {0xE6, 0x10, 0x80, 0xFC});  // loop: INC $10, BRA loop (writes: never quiescent)
  load();
  cpu->master_clock = 5000;
  interp_bridge_set_master_deadline(6000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, 0x008000), 1);
  interp_bridge_set_master_deadline(0);
  EXPECT_GE(cpu->master_clock, 6000u);
  EXPECT_LT(cpu->master_clock, 6000u + 60);  // stopped before the next instruction
  const InterpResumeEntry e = last_resume();
  EXPECT_STREQ(interp_bridge_resume_site_name(e.site), "deadline");
  EXPECT_EQ(e.to, interp_bridge_lle_resume_pc());
  EXPECT_TRUE(e.to == 0x008000 || e.to == 0x008002);
  EXPECT_EQ(e.sched, 1);
  EXPECT_EQ(e.depth, 1);
}

TEST_F(SchedulerTest, UntilQuiescentStopsForAPendingIrqOnceInterruptsAreOn) {
  code(0x008000, {0x58, 0xE6, 0x10, 0x80, 0xFC});  // CLI, loop: INC $10, BRA loop
  load();
  snes->irq_flag = 1;
  EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, 0x008000), 1);
  EXPECT_EQ(wram[0x10], 0);  // stopped right after CLI
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008001u);
  EXPECT_STREQ(interp_bridge_resume_site_name(last_resume().site), "irq_pending");
  EXPECT_EQ(cpu->flag_i, 0);
}

TEST_F(SchedulerTest, PlainMemoryLoopBecomesQuiescentAtStepSixtySix) {
  // loop: LDA $0010 (DB = $7E: work RAM, no live state), BNE loop.
  code(0x008000, {0xAD, 0x10, 0x00, 0xD0, 0xFB});
  load();
  cpu->db = 0x7E;
  wram[0x10] = 1;
  set_env("QUILLON_WAIT_FASTPATH", "0");
  EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, 0x008000), 1);
  EXPECT_EQ(g_interp_bridge_steps, 66u);  // steps 0..65 ran; step 66 saw the state a third time
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008000u);
  EXPECT_STREQ(interp_bridge_resume_site_name(last_resume().site), "quiescent");
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 1);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 0);
}

// A three-instruction loop. The entry recorded at step 0 is an empty one, so
// the loop's top state is first seen (for matching) at step 3. Worked by hand
// over the 64-entry ring (lowest slot first, a match with count 0 ending the
// search): the stop comes at step 67; counting step 0's entry gives 66.
TEST_F(SchedulerTest, ThreeInstructionLoopBecomesQuiescentAtStepSixtySeven) {
  // loop: LDA $0010, NOP, BNE loop.
  code(0x008000, {0xAD, 0x10, 0x00, 0xEA, 0xD0, 0xFA});
  load();
  cpu->db = 0x7E;
  wram[0x10] = 1;
  // The registers already hold what the loop loads, so step 0 is the loop's own state.
  cpu->a = 0x0001;
  cpu->flag_z = 0;
  cpu->flag_n = 0;
  cpu->p = cpu_state_pack_p(cpu);
  set_env("QUILLON_WAIT_FASTPATH", "0");
  EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, 0x008000), 1);
  EXPECT_EQ(g_interp_bridge_steps, 67u);
  EXPECT_STREQ(interp_bridge_resume_site_name(last_resume().site), "quiescent");
}

TEST_F(SchedulerTest, LoopOverLiveRegisterNeverBecomesQuiescent) {
  code(0x008000, {0xAD, 0x37, 0x21, 0xD0, 0xFB});  // LDA $2137, BNE (reads live state)
  load();
  cpu->db = 0;
  set_env("QUILLON_INTERP_STEP_CAP", "3000");
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, 0x008000), 0);
  testing::internal::GetCapturedStderr();
  set_env("QUILLON_INTERP_STEP_CAP", nullptr);
  EXPECT_STREQ(interp_bridge_resume_site_name(last_resume().site), "step_cap");
}

// Three translated frames: f1 calls f2 calls f3, which arms the unwind.
int f3(CpuState *cpu) { return interp_bridge_lle_yield_unwind(cpu, 0x009200); }
int f2(CpuState *cpu) {
  RecompStackPush("f2");
  const int r = f3(cpu);
  RecompStackPop();
  return r;
}
int f1(CpuState *cpu) {
  RecompStackPush("f1");
  const int r = f2(cpu);
  RecompStackPop();
  return r == kLleYieldUnwind ? r : 0;
}

TEST_F(SchedulerTest, YieldUnwindThreeFramesDeepIsConsumedByTheOwningRun) {
  code(0x009100, {0x20, 0x00, 0x84, 0xE6, 0x12, 0x60});  // JSR $8400 (f1), INC $12 (skipped), RTS
  code(0x009200, {0x68, 0x68, 0xE6, 0x11, 0x60});        // PLA PLA (the JSR's bytes), INC $11, RTS
  load();
  select({{0x008400, {f1, f1, f1, f1}, 0}});
  pretend_called();
  const uint64_t resumes = interp_bridge_resume_total();
  EXPECT_EQ(interp_bridge_run(cpu, 0x009100), 1);
  EXPECT_EQ(wram[0x11], 1);
  EXPECT_EQ(wram[0x12], 0);
  EXPECT_EQ(lle_scheduler_view().active, 0);
  ASSERT_EQ(interp_bridge_resume_total(), resumes + 2);
  InterpResumeEntry arm{}, consume{};
  interp_bridge_resume_get(resumes, &arm);
  interp_bridge_resume_get(resumes + 1, &consume);
  EXPECT_STREQ(interp_bridge_resume_site_name(arm.site), "yield_primitive");
  EXPECT_STREQ(interp_bridge_resume_kind_name(arm.kind), "unwind_arm");
  EXPECT_EQ(arm.to, 0x009200u);
  EXPECT_STREQ(interp_bridge_resume_site_name(consume.site), "yield_unwind");
  EXPECT_STREQ(interp_bridge_resume_kind_name(consume.kind), "unwind_consume");
  EXPECT_EQ(consume.from, 0x009100u);
  EXPECT_EQ(consume.to, 0x009200u);
  EXPECT_EQ(g_recomp_stack_top, 0);
}

int deadline_poll(CpuState *cpu) {
  if (interp_bridge_lle_master_deadline_reached(cpu)) return interp_bridge_lle_yield_unwind(cpu, 0x009300);
  return 0;
}

TEST_F(SchedulerTest, DeadlineUnwindEndsTheSchedulerRunAtItsPc) {
  code(0x009100, {0x20, 0x00, 0x84, 0xE6, 0x12, 0x80, 0xFC});  // JSR $8400, loop: INC $12, BRA loop
  load();
  select({{0x008400, {deadline_poll, deadline_poll, deadline_poll, deadline_poll}, 0}});
  cpu->master_clock = 10000;
  interp_bridge_set_master_deadline(10001);  // passed by the JSR itself
  EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, 0x009100), 1);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(wram[0x12], 0);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x009300u);
  EXPECT_STREQ(interp_bridge_resume_site_name(last_resume().site), "deadline_unwind");
  EXPECT_EQ(lle_scheduler_view().active, 0);
  EXPECT_EQ(interp_bridge_view().sched_depth, 0);
  // Without a bounce owner the translated poll does not fire.
  cpu->master_clock = 20000;
  interp_bridge_set_master_deadline(100);
  EXPECT_EQ(interp_bridge_lle_master_deadline_reached(cpu), 0);
  EXPECT_EQ(interp_bridge_lle_master_deadline_reached(nullptr), 0);
  interp_bridge_set_master_deadline(0);
}

TEST_F(SchedulerTest, SettingsAndFlags) {
  EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(-7), -1);
  EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(0), 0);
  EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(3), 1);
  set_env("QUILLON_LLE_APU_FLUSH_THRESH", "0x800");
  EXPECT_EQ(bridge_bounce_flush_thresh(), 2048u);
  set_env("QUILLON_LLE_APU_FLUSH_THRESH", "-5");
  EXPECT_EQ(bridge_bounce_flush_thresh(), 0u);
  set_env("QUILLON_LLE_APU_FLUSH_THRESH", nullptr);
  EXPECT_EQ(bridge_bounce_flush_thresh(), 1024u);
  // An unwind armed with the pending-deadline flag is a deadline unwind.
  interp_bridge_lle_yield_unwind(cpu, 0x001234);
  EXPECT_EQ(lle_scheduler_view().is_deadline, 0u);
  EXPECT_EQ(interp_bridge_in_lle_scheduler(), 0);
}

TEST_F(SchedulerTest, BounceExclusionsAndPolicyKeepTargetsInterpreted) {
  code(0x009100, {0x20, 0x00, 0x80, 0x68, 0x68, 0x60});  // JSR $8000 (translated kTpPlain), PLA PLA, RTS
  code(0x008000, {0x60});
  load();
  test_program_select();
  std::vector<uint32_t> many(20, 0x123456);
  many[3] = 0x808000;  // the mirror of the target: bit 23 is ignored
  interp_bridge_set_lle_bounce_exclusions(many.data(), 20);
  pretend_called();
  EXPECT_EQ(interp_bridge_run(cpu, 0x009100), 1);
  EXPECT_EQ(g_test_program.calls, 0);
  interp_bridge_set_lle_bounce_exclusions(nullptr, 0);
  // In a scheduler run a policy of 0 never bounces.
  interp_bridge_set_scheduler_aot_policy(0);
  cpu->s = 0x01FF;
  set_env("QUILLON_INTERP_STEP_CAP", "1000");
  EXPECT_EQ(interp_bridge_run_loop(cpu, 0x009100, 0x009105, 0x0040, 0), 1);  // yields at $9105 (flag $40 = 0)
  set_env("QUILLON_INTERP_STEP_CAP", nullptr);
  EXPECT_EQ(g_test_program.calls, 0);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x009105u);
  EXPECT_STREQ(interp_bridge_resume_site_name(last_resume().site), "yield_flag");
}

}  // namespace
