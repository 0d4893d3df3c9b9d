// Pre-opcode hooks in the run loop (order, mirrors, redirects, removal, the
// table limit) and the interpreter target file with the bounces it denies.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/runtime/interp/bridge_fixture.h"
#include "tests/support/test_program_module.h"

using namespace test_support;

namespace {

class HooksTest : public BridgeConsole {};

std::vector<std::string> g_calls;
void hook_a(CpuState *cpu, uint32_t pc) {
  g_calls.push_back("a@" + std::to_string(pc));
  cpu->a = 0x42;  // the instruction sees what the hook leaves
}
void hook_b(CpuState *, uint32_t pc) { g_calls.push_back("b@" + std::to_string(pc)); }
void hook_redirect(CpuState *, uint32_t) {
  g_calls.push_back("redirect");
  interp_bridge_pre_opcode_redirect(0x008003);
}

TEST_F(HooksTest, HooksRunInOrderOnBothMirrorsAndSeeRegisters) {
  code(0x808000, {0x85, 0x10, 0x60});  // STA $10, RTS (run from the $80 mirror)
  load();
  pretend_called();
  g_calls.clear();
  EXPECT_TRUE(interp_bridge_add_pre_opcode_hook(0x008000, hook_a));
  EXPECT_TRUE(interp_bridge_add_pre_opcode_hook(0x808000, hook_a));  // the same pair: no new entry
  EXPECT_TRUE(interp_bridge_add_pre_opcode_hook(0x008000, hook_b));
  EXPECT_FALSE(interp_bridge_add_pre_opcode_hook(0x008000, nullptr));
  EXPECT_EQ(interp_pre_opcode_hook_count(), 2);
  EXPECT_EQ(interp_bridge_run(cpu, 0x808000), 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a@" + std::to_string(0x808000), "b@" + std::to_string(0x808000)}));
  EXPECT_EQ(wram[0x10], 0x42);
}

TEST_F(HooksTest, RedirectSkipsTheInstructionAndLaterHooks) {
  code(0x008000, {0xE6, 0x10, 0xEA, 0x60});  // INC $10, NOP, RTS at $8003
  load();
  pretend_called();
  g_calls.clear();
  interp_bridge_add_pre_opcode_hook(0x008000, hook_redirect);
  interp_bridge_add_pre_opcode_hook(0x008000, hook_b);
  EXPECT_EQ(interp_bridge_run(cpu, 0x008000), 1);
  EXPECT_EQ(wram[0x10], 0);  // never executed
  EXPECT_EQ(g_calls, std::vector<std::string>{"redirect"});
  EXPECT_EQ(g_interp_bridge_steps, 1u);  // only the RTS executed; the redirect counted as a step
}

TEST_F(HooksTest, RemovingOneHookKeepsTheOthersAndClearAllRemovesEvery) {
  code(0x008000, {0xEA, 0x60});
  load();
  interp_bridge_add_pre_opcode_hook(0x008000, hook_a);
  interp_bridge_add_pre_opcode_hook(0x008000, hook_b);
  interp_bridge_add_pre_opcode_hook(0x008001, hook_b);
  EXPECT_TRUE(interp_bridge_remove_pre_opcode_hook(0x808000, hook_a));
  EXPECT_FALSE(interp_bridge_remove_pre_opcode_hook(0x008000, hook_a));
  EXPECT_EQ(interp_pre_opcode_hook_count(), 2);
  g_calls.clear();
  pretend_called();
  interp_bridge_run(cpu, 0x008000);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"b@" + std::to_string(0x008000), "b@" + std::to_string(0x008001)}));
  // Removing the last hook of a PC clears its bit; the other PC keeps its hook.
  EXPECT_TRUE(interp_bridge_remove_pre_opcode_hook(0x008000, hook_b));
  g_calls.clear();
  pretend_called();
  interp_bridge_run(cpu, 0x008000);
  EXPECT_EQ(g_calls, std::vector<std::string>{"b@" + std::to_string(0x008001)});
  // set(any PC, null) empties the table.
  interp_bridge_set_pre_opcode_hook(0x123456, nullptr);
  EXPECT_EQ(interp_pre_opcode_hook_count(), 0);
  g_calls.clear();
  pretend_called();
  interp_bridge_run(cpu, 0x008000);
  EXPECT_TRUE(g_calls.empty());
}

void hook_once(CpuState *, uint32_t pc) {
  g_calls.push_back("once@" + std::to_string(pc));
  interp_bridge_remove_pre_opcode_hook(pc, hook_once);
}

// A hook that removes itself: the hooks after it at the same PC still run for
// this instruction, and it does not run again.
TEST_F(HooksTest, AHookThatRemovesItselfLeavesTheNextOneRunning) {
  code(0x008000, {0xEA, 0xEA, 0x60});
  load();
  interp_bridge_add_pre_opcode_hook(0x008000, hook_once);
  interp_bridge_add_pre_opcode_hook(0x008000, hook_b);
  interp_bridge_add_pre_opcode_hook(0x008001, hook_b);
  g_calls.clear();
  pretend_called();
  interp_bridge_run(cpu, 0x008000);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"once@" + std::to_string(0x008000), "b@" + std::to_string(0x008000),
                                               "b@" + std::to_string(0x008001)}));
  g_calls.clear();
  pretend_called();
  interp_bridge_run(cpu, 0x008000);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"b@" + std::to_string(0x008000), "b@" + std::to_string(0x008001)}));
}

TEST_F(HooksTest, TableHoldsTwoHundredFiftySixHooks) {
  for (uint32_t i = 0; i < 256; ++i) ASSERT_TRUE(interp_bridge_add_pre_opcode_hook(0x010000 + i, hook_b));
  EXPECT_FALSE(interp_bridge_add_pre_opcode_hook(0x020000, hook_b));
  EXPECT_EQ(interp_pre_opcode_hook_count(), 256);
  testing::internal::CaptureStderr();
  interp_bridge_set_pre_opcode_hook(0x030000, hook_a);
  interp_bridge_set_pre_opcode_hook(0x030001, hook_a);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[interp_bridge] pre-opcode hook table full (256); pc=$030000 ignored\n");
  // set replaces the first entry's hook for a PC that has one.
  interp_bridge_set_pre_opcode_hook(0x010005, hook_a);
  EXPECT_EQ(interp_pre_opcode_hook_count(), 256);
}

TEST_F(HooksTest, TargetFileListsDeniedPcs) {
  const std::string path = testing::TempDir() + "interp_targets.txt";
  FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("0x7E2000\n  c0ffee trailing words\nnot a number\n\n", f);
  std::fclose(f);
  set_env("QUILLON_LLE_INTERP_TARGET_FILE", path.c_str());
  EXPECT_EQ(rtl_aot_node_denied(0xC0FFEE), 1);
  EXPECT_EQ(rtl_aot_node_denied(0x7E2000), 1);
  EXPECT_EQ(rtl_aot_node_denied(0x40FFEE), 0);
  set_env("QUILLON_LLE_INTERP_TARGET_FILE", nullptr);
  EXPECT_EQ(rtl_aot_node_denied(0xC0FFEE), 1);  // loaded once per process
  std::remove(path.c_str());
}

TEST_F(HooksTest, MissingTargetFileDeniesNothing) {
  set_env("QUILLON_LLE_INTERP_TARGET_FILE", "/nonexistent/targets.txt");
  EXPECT_EQ(rtl_aot_node_denied(0x008000), 0);
  set_env("QUILLON_LLE_INTERP_TARGET_FILE", nullptr);
}

TEST_F(HooksTest, DeniedTargetIsInterpretedInsteadOfBounced) {
  code(0x009100, {0x20, 0x00, 0x80, 0x60});  // JSR $8000 (translated as kTpPlain), RTS
  code(0x008000, {0xE6, 0x10, 0x60});        // the guest code at $8000: INC $10, RTS
  const std::string path = testing::TempDir() + "interp_targets_deny.txt";
  FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("008000\n", f);
  std::fclose(f);
  load();
  test_program_select();
  set_env("QUILLON_LLE_INTERP_TARGET_FILE", path.c_str());
  pretend_called();
  EXPECT_EQ(interp_bridge_run(cpu, 0x009100), 1);
  set_env("QUILLON_LLE_INTERP_TARGET_FILE", nullptr);
  std::remove(path.c_str());
  EXPECT_EQ(g_test_program.calls, 0);
  EXPECT_EQ(wram[0x10], 1);
  EXPECT_EQ(g_interp_bridge_bounces, 0u);
}

TEST_F(HooksTest, UndeniedTargetBounces) {
  code(0x009100, {0x20, 0x00, 0x80, 0x68, 0x68, 0x60});  // JSR $8000, PLA, PLA (the test routine keeps S), RTS
  code(0x008000, {0xE6, 0x10, 0x60});
  load();
  test_program_select();
  pretend_called();
  EXPECT_EQ(interp_bridge_run(cpu, 0x009100), 1);
  EXPECT_EQ(g_test_program.calls, 1);
  EXPECT_EQ(g_test_program.last_fn, kTpFnPlain + 3);  // M = X = 1
  EXPECT_EQ(wram[0x10], 0);
}

}  // namespace
