// Tier dispatch: transfers translated code could not resolve run in the
// interpreter and report how the caller continues; the dispatcher's own
// fallbacks (a jump or call to a PC without translation) go the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/runtime/interp/bridge_fixture.h"
#include "tests/support/test_program_module.h"

using namespace test_support;

namespace {

class TierTest : public BridgeConsole {
 protected:
  void select(std::vector<CpuDispatchEntry> extra) {
    table.assign(test_program_entries(), test_program_entries() + test_program_entry_count());
    table.insert(table.end(), extra.begin(), extra.end());
    std::sort(table.begin(), table.end(), [](const CpuDispatchEntry &a, const CpuDispatchEntry &b) { return a.pc < b.pc; });
    cpu_select_program(table.data(), uint32_t(table.size()), nullptr, 0);
  }
  std::vector<CpuDispatchEntry> table;
};

int returns_three(CpuState *) { return 3; }

// A hook of an outer run calls the dispatch, so its own run is nested (depth 2).
int g_hook_result = -1;
uint32_t g_hook_target = 0;
void dispatch_from_hook(CpuState *cpu, uint32_t) { g_hook_result = interp_tier_dispatch(cpu, g_hook_target); }

TEST_F(TierTest, DispatchResultTable) {
  code(0x009000, {0x60});                          // RTS: ends with 1
  code(0x009010, {0x20, 0x00, 0x85, 0x60});        // JSR $8500 (returns 3): at depth 2 the run gives 5
  code(0x009100, {0xEA, 0x60});                    // the outer run's code
  load();
  select({{0x008500, {returns_three, returns_three, returns_three, returns_three}, 0}});
  pretend_called();
  EXPECT_EQ(interp_tier_dispatch(cpu, 0x009000), 0);
  EXPECT_EQ(interp_tier_hit_count(), 1);
  // Run result 5 (an unwind of 3 beyond the nested run) gives 3.
  pretend_called();
  g_hook_target = 0x009010;
  interp_bridge_add_pre_opcode_hook(0x009100, dispatch_from_hook);
  interp_bridge_run(cpu, 0x009100);
  EXPECT_EQ(g_hook_result, 3);
  interp_bridge_set_pre_opcode_hook(0, nullptr);
  // A bail: 0 for the plain dispatch; with an unwind armed, 0x40000000.
  set_env("QUILLON_INTERP_STEP_CAP", "1000");
  testing::internal::CaptureStderr();
  rom = RomBuilder(RomLayout::kLoRom, 0x40000, 0xEA);
  code(0x009000, {0x80, 0xFE});
  load();
  EXPECT_EQ(interp_tier_dispatch(cpu, 0x009000), 0);
  interp_bridge_lle_yield_unwind(cpu, 0x001234);
  EXPECT_EQ(interp_tier_dispatch(cpu, 0x009000), kLleYieldUnwind);
  EXPECT_EQ(interp_tier_dispatch_interrupt(cpu, 0x009000), kLleYieldUnwind);
  testing::internal::GetCapturedStderr();
  set_env("QUILLON_INTERP_STEP_CAP", nullptr);
  EXPECT_FALSE(cpu_interrupt_context_active());
}

TEST_F(TierTest, RunCallBailRestoresTheExpectedStack) {
  code(0x009000, {0x80, 0xFE});
  load();
  set_env("QUILLON_INTERP_STEP_CAP", "1000");
  testing::internal::CaptureStderr();
  cpu->s = 0x01F0;
  EXPECT_EQ(interp_tier_run_call(cpu, 0x009000, 0x008123), 0);
  EXPECT_EQ(cpu->s, 0x01F2);
  // The bank miss hands a bail to the abandon path: S = exit S + return bytes.
  cpu->s = 0x01E0;
  EXPECT_EQ(interp_tier_dispatch_bank_miss(cpu, 0x009000, 0x01E4, 3), 0);
  EXPECT_EQ(cpu->s, 0x01E7);
  // The popped return restores the saved S.
  cpu->s = 0x01D0;
  EXPECT_EQ(interp_tier_dispatch_popped_return(cpu, 0x009000, 0x008000, 0x01D8), 0);
  EXPECT_EQ(cpu->s, 0x01D8);
  testing::internal::GetCapturedStderr();
  set_env("QUILLON_INTERP_STEP_CAP", nullptr);
}

TEST_F(TierTest, TailWithABounceOwnerArmsAnUnwindWithoutRunning) {
  code(0x009000, {0xE6, 0x10, 0x60});        // INC $10, RTS
  code(0x009100, {0x20, 0x00, 0x86, 0x60});  // JSR $8600 (translated: a tail dispatch to $9000), RTS
  load();
  static int seen;
  seen = 0;
  static auto tail = [](CpuState *c) -> int {
    seen = interp_tier_dispatch_tail_ex(c, 0x009000, 0x008600, c->s, 2, 0);
    return seen;
  };
  select({{0x008600, {+tail, +tail, +tail, +tail}, 0}});
  pretend_called();
  EXPECT_EQ(interp_bridge_run(cpu, 0x009100), 1);
  EXPECT_EQ(seen, kLleYieldUnwind);
  EXPECT_EQ(interp_tier_hit_count(), 0);  // nothing ran in the tier itself
  // The owning run consumed the unwind at $9000; its RTS returned through the
  // JSR's return address to the final RTS.
  EXPECT_EQ(wram[0x10], 1);
  EXPECT_EQ(lle_scheduler_view().active, 0);
}

// Translated code making a computed jump to a PC that has no translation: the
// dispatcher's interpreter tier runs it and control comes back.
int computed_jump(CpuState *cpu) { return cpu_dispatch_pc(cpu, 0x009400, uint16_t(cpu->s + 2)); }

TEST_F(TierTest, ComputedJumpFromTranslatedCodeRunsInTheInterpreterAndReturns) {
  code(0x009400, {0xE6, 0x13, 0x60});  // INC $13, RTS
  load();
  select({{0x008700, {computed_jump, computed_jump, computed_jump, computed_jump}, 0}});
  pretend_called();
  const CpuTranslatedFn fn = computed_jump;
  EXPECT_EQ(fn(cpu), 0);
  EXPECT_EQ(wram[0x13], 1);
  EXPECT_EQ(cpu->s, 0x01FF);
  EXPECT_EQ(interp_tier_hit_count(), 1);
  EXPECT_EQ(cpu_dispatch_unhandled().count, 0u);
  // A call by address goes the same way (run_call).
  cpu->s = 0x01FF;
  EXPECT_EQ(cpu_dispatch_call_pc(cpu, 0x009400, 0x008000), 0);
  EXPECT_EQ(wram[0x13], 2);
  EXPECT_EQ(cpu->s, 0x01FF);
}

TEST_F(TierTest, BalancedDispatchWithAKindRecordsWhereTheJumpWent) {
  code(0x009000, {0x4C, 0x00, 0x95});  // JMP $9500
  code(0x009500, {0x60});
  load();
  set_env("QUILLON_COVERAGE_DIR", (testing::TempDir() + "tier_cov").c_str());
  testing::internal::CaptureStderr();
  tier2_capture_configure(false, 1, -1);
  pretend_called();
  EXPECT_EQ(interp_tier_dispatch_balanced(cpu, 0x009000, 0x008888, 0x01FD, 2, 1), 0);
  uint32_t count = 0;
  uint64_t completed = 0, bails = 0;
  EXPECT_EQ(interp_tier2_stats(&count, &completed, &bails), 1u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(completed, 1u);
  EXPECT_EQ(bails, 0u);
  EXPECT_EQ(interp_tier2_stats(nullptr, nullptr, nullptr), 1u);
  // The entry: site = the jump, target = the PC after its first instruction.
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  tier2_emit_discoveries(f, "");
  std::fclose(f);
  const std::string out(buf, len);
  std::free(buf);
  testing::internal::GetCapturedStderr();
  set_env("QUILLON_COVERAGE_DIR", nullptr);
  EXPECT_NE(out.find("\"site_pc24\":\"0x009000\",\"target_pc24\":\"0x009500\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"site_kind\":\"indirect_goto\""), std::string::npos) << out;
}

}  // namespace
