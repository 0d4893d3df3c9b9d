/*
 * Tests the stack of translated call levels, which records a name, the entry S and the return byte
 * count for each level. From those records it works out how many native frames to unwind when
 * guest code returns past its direct caller. Tail calls, interrupt depth, abandoned transfers,
 * dumps and write-log scopes build on the same global state. A push takes its values from the CPU
 * state, so S and the return byte count must be set first.
 */
#include "runtime/translated/shadow_stack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/base/env_switch.h"
#include "runtime/console/snes.h"

namespace {

// Starts each test with an empty shadow stack, frame 0 and fresh work RAM, since the stack, CPU
// state and frame counter are all global.
class ShadowStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shadow_stack_reset();
    cpu_state_init(&g_cpu, wram.data());
    snes_frame_counter = 0;
  }
  void TearDown() override { shadow_stack_reset(); }

  // Enters a translated level as the dispatcher would: S and the return bytes of the entering transfer.
  void enter(const char *name, uint16_t s, uint8_t ret_bytes) {
    g_cpu.s = s;
    g_cpu.host_return_valid = ret_bytes;
    RecompStackPush(name);
  }
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000);
};

TEST_F(ShadowStackTest, WorkedExampleOfPostReturnSkips) {
  enter("outer", 0x1FF0, 3);
  enter("middle", 0x1FE0, 2);
  enter("inner", 0x1FD0, 0);
  EXPECT_EQ(g_cpu_entry_return_frame[0], 3);
  EXPECT_EQ(g_cpu_entry_return_frame[1], 2);
  EXPECT_EQ(g_cpu_entry_return_frame[2], 0);
  EXPECT_STREQ(g_last_recomp_func, "inner");

  // A level matches when its entry S plus its return bytes equals the new S: 0x1FE0 + 2 = 0x1FE2
  // is "middle", one level below the top. "outer" matches at 0x1FF0 + 3 = 0x1FF3, two below.
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1FE2), 1);  // returned out of "middle"
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1FF3), 2);  // out of "outer": "inner" unwinds too
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1FD0), -1);
  g_cpu_entry_tailcall[2] = 1;
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1FF3), 1);  // a tail-called level is no native frame

  // Here the entry S is compared as it stands, without return bytes. "inner" is still marked as
  // tail-called, so reaching "outer" counts 1 rather than 2.
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FF0), 1);
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FE0), 1);
  // A level whose S is not marked valid is passed over, even though its stored value would match.
  g_cpu_entry_s_valid[1] = 0;
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FE0), -1);

  // Fewer than two levels: nothing to resolve.
  RecompStackPop();
  RecompStackPop();
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1FF3), -1);
}

TEST_F(ShadowStackTest, ReturnBytesOtherThanTwoOrThreeRecordAsZero) {
  enter("a", 0x100, 1);
  enter("b", 0x100, 4);
  EXPECT_EQ(g_cpu_entry_return_frame[0], 0);
  EXPECT_EQ(g_cpu_entry_return_frame[1], 0);
  // An interpreter level records no usable S, and the level beneath it keeps its own.
  RecompStackPushInterpreter("interp");
  EXPECT_EQ(g_cpu_entry_s_valid[2], 0);
  EXPECT_EQ(g_cpu_entry_s_valid[1], 1);
}

TEST_F(ShadowStackTest, CapAtSixtyFourLevelsAndPopAtZero) {
  for (int i = 0; i < 64; ++i) RecompStackPush("level");
  EXPECT_EQ(g_recomp_stack_top, 64);
  // At the cap the name is still noted as the latest function, but no level is stored and the
  // depth stays 64.
  RecompStackPush("sixty-fifth");
  EXPECT_EQ(g_recomp_stack_top, 64);
  EXPECT_STREQ(g_last_recomp_func, "sixty-fifth");
  EXPECT_STREQ(g_recomp_stack[63], "level");
  RecompStackPop();
  EXPECT_EQ(g_recomp_stack_top, 63);
  shadow_stack_frame_reset();
  // Popping an empty stack leaves the depth at 0 instead of going negative.
  RecompStackPop();
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_STREQ(g_last_recomp_func, "(none)");
  RecompStackPush("one");
  RecompStackPopYield();
  EXPECT_STREQ(g_last_recomp_func, "(none)");
}

TEST(ShadowStackDeathTest, CapAbortSwitchAbortsEvenWhenEmpty) {
  // This style reruns the test binary for the child process instead of continuing from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child, so the environment change never reaches the parent. Pushes 1
  // to 64 fill the stack and the 65th aborts, hence depth=64 in the expected text.
  EXPECT_DEATH(
      {
        setenv("QUILLON_STACK_CAP_ABORT", "", 1);
        env_switch_reset();
        for (int i = 0; i < 65; ++i) RecompStackPush("deep");
      },
      "\\[recomp-stack-cap\\] next=deep depth=64\nRecomp call stack \\(64 deep\\):\n  \\[0\\] deep");
}

TEST_F(ShadowStackTest, TailCallContext) {
  uint16_t s = 0;
  uint8_t bytes = 0;
  EXPECT_FALSE(cpu_take_tailcall_return_context(&s, &bytes));
  enter("caller", 0x1F00, 2);
  // No pending context, no out S: the level still gives up its own entry S.
  EXPECT_FALSE(cpu_take_tailcall_return_context(nullptr, &bytes));
  EXPECT_EQ(g_cpu_entry_s_valid[0], 0);

  enter("tail", 0x1EF0, 0);
  // Leaves a pending context with the caller's S and return bytes. The tail-called level then
  // takes 0x1F00 and 2 in place of its own 0x1EF0 and 0.
  cpu_tailcall_inherit_return_context(0x1F00, 2);
  CpuTailcallContext saved{};
  // Saving copies the pending context without consuming it, so the take below still succeeds.
  // Restoring makes it pending once more.
  cpu_tailcall_context_save(&saved);
  EXPECT_EQ(saved.valid, 1);
  EXPECT_EQ(saved.entry_s, 0x1F00);
  EXPECT_EQ(saved.ret_bytes, 2);
  EXPECT_TRUE(cpu_take_tailcall_return_context(&s, &bytes));
  EXPECT_EQ(s, 0x1F00);
  EXPECT_EQ(bytes, 2);
  // Taking the context also marks the current level as tail-called, which is what the skip
  // calculations consult.
  EXPECT_EQ(g_cpu_entry_tailcall[1], 1);
  EXPECT_EQ(g_cpu_entry_s_valid[1], 1);
  EXPECT_FALSE(cpu_take_tailcall_return_context(&s, &bytes));  // taken once
  cpu_tailcall_context_restore(&saved);
  // Both outputs may be null when a context is pending; the call still succeeds.
  EXPECT_TRUE(cpu_take_tailcall_return_context(nullptr, nullptr));
  cpu_tailcall_context_save(nullptr);
  cpu_tailcall_context_restore(nullptr);
}

TEST_F(ShadowStackTest, InterruptContextDepth) {
  EXPECT_FALSE(cpu_interrupt_context_active());
  cpu_interrupt_context_enter();
  cpu_interrupt_context_enter();
  EXPECT_TRUE(cpu_interrupt_context_active());
  // The return value is the depth left. An unmatched leave stays at 0.
  EXPECT_EQ(cpu_interrupt_context_leave(), 1);
  EXPECT_EQ(cpu_interrupt_context_leave(), 0);
  EXPECT_EQ(cpu_interrupt_context_leave(), 0);
  EXPECT_FALSE(cpu_interrupt_context_active());
}

TEST_F(ShadowStackTest, AbandonedTransfersRestoreTheStackAndCountSites) {
  snes_frame_counter = 12;
  testing::internal::CaptureStderr();
  // A value unrelated to the entry S, so the result below can come only from the restore: 0x01F0 +
  // 2 = 0x01F2.
  g_cpu.s = 0x1000;
  EXPECT_EQ(cpu_unresolved_abandon_balanced(&g_cpu, 0x00C000, 0x01F0, 2), 0);
  EXPECT_EQ(g_cpu.s, 0x01F2);
  snes_frame_counter = 13;
  cpu_unresolved_abandon_balanced(&g_cpu, 0x00C000, 0x01F0, 3);
  cpu_unresolved_abandon_balanced(&g_cpu, 0x00C100, 0xFFFF, 1);  // a legacy producer's flag
  // A return byte count of 1 is a flag, not a size: S goes back to 0xFFFF itself, with nothing
  // added.
  EXPECT_EQ(g_cpu.s, 0xFFFF);
  cpu_unresolved_abandon_balanced(&g_cpu, 0x00C200, 0x0100, 1);
  // Three sites are already recorded, so 253 of these fit in the 256 slots and three do not.
  for (uint32_t i = 0; i < 256; ++i) cpu_unresolved_abandon_balanced(&g_cpu, 0x100000 + i, 0x0100, 0);
  g_cpu.s = 0;
  cpu_unresolved_abandon_balanced(&g_cpu, 0x200000, 0x0180, 2);  // table full
  // The stack is restored even when the site can no longer be recorded.
  EXPECT_EQ(g_cpu.s, 0x0182);
  const std::string err = testing::internal::GetCapturedStderr();

  const AbandonTotals t = cpu_unresolved_abandon_totals();
  // 2 + 1 + 1 + 256 + 1 = 261. Hits that find the table full still count here.
  EXPECT_EQ(t.total_hits, 261u);
  EXPECT_EQ(t.distinct_sites, 256);
  EXPECT_EQ(t.overflowed_hits, 4u);  // the last three numbered sites and the final one found it full
  const AbandonSite *first = cpu_unresolved_abandon_site(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->hits, 2u);
  EXPECT_EQ(first->first_frame, 12u);
  EXPECT_EQ(first->last_frame, 13u);
  EXPECT_EQ(first->last_ret_bytes, 3);
  EXPECT_EQ(cpu_unresolved_abandon_site(256), nullptr);

  EXPECT_NE(err.find("[unresolved-abandon] first hit site=$00C000 frame=12 entry_s=$01F0 hrv=2"), std::string::npos);
  size_t legacy = 0;
  for (size_t at = 0; (at = err.find("[abandon_balanced] LEGACY hrv==1", at)) != std::string::npos; ++at) ++legacy;
  // Two calls passed a count of 1, but the legacy warning is printed once.
  EXPECT_EQ(legacy, 1u);

  char buf[1 << 16] = {};
  FILE *f = fmemopen(buf, sizeof buf, "w");
  CpuUnresolvedAbandonDumpJson(f);
  // Closing flushes the stream, so the buffer is complete only from here on.
  std::fclose(f);
  const std::string json(buf);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(json.rfind("  \"unresolved_abandons\": {\n    \"total_hits\": 261,\n    \"distinct_sites\": 256,\n    "
                       "\"overflowed_hits\": 4,\n    \"sites\": [\n      {\"site\": \"0x00C000\", \"hits\": 2, "
                       "\"first_frame\": 12, \"last_frame\": 13, \"last_hrv\": 3},\n      {\"site\": \"0x00C100\"",
                       0),
            0u)
      << json.substr(0, 300);
  // The last stored site came from the loop with 0 return bytes. It closes the array without a
  // trailing comma.
  EXPECT_NE(json.find("\"last_hrv\": 0}\n    ]\n  },\n"), std::string::npos);
}

TEST_F(ShadowStackTest, Dumps) {
  enter("outer", 0x1FF0, 3);
  enter("inner", 0x1FE0, 2);
  g_cpu_entry_tailcall[1] = 1;
  testing::internal::CaptureStderr();
  // This dump numbers levels from the innermost, so "inner" is 0. The frame array below uses the
  // real stack index, where "inner" is 1.
  RecompStackDump();
  RecompStackBalDumpStderr();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Recomp call stack (2 deep):\n  [0] inner\n  [1] outer\n=== stack-balance auditor: disabled ===\n");

  char buf[1024] = {};
  FILE *f = fmemopen(buf, sizeof buf, "w");
  // The second argument is the S to look for; the level entered with it is marked in the output.
  recomp_dump_frame_array(f, 0x1FF0);
  RecompStackBalDumpJson(f);
  std::fclose(f);
  EXPECT_STREQ(buf,
               "    [ 1] entry_s=$1FE0 hrv=2 inner (tail)   <- innermost\n"
               "    [ 0] entry_s=$1FF0 hrv=3 outer   <== MATCH\n"
               "  \"stack_balance\": [],\n  \"stack_balance_disabled\": true,\n");
  EXPECT_EQ(recomp_snap_lookup("outer"), nullptr);
}

TEST_F(ShadowStackTest, AncestorTrapPrintsTheFrameArray) {
  // A comma-separated list in which one matching entry is enough: "middle" matches the level named
  // "middle_fn".
  setenv("QUILLON_TRAP_ANCESTOR", "nomatch,middle", 1);
  setenv("QUILLON_TRAP_ANCESTOR_FRAMES", "5-9", 1);
  env_switch_reset();
  enter("outer", 0x1FF0, 3);
  enter("middle_fn", 0x1FE0, 2);
  enter("inner", 0x1FD0, 0);
  // The range is 5 to 9, so the same lookup prints nothing at frame 4 and prints at frame 6.
  snes_frame_counter = 4;  // outside the range
  testing::internal::CaptureStderr();
  cpu_resolve_ancestor_skip(0x1FF0);
  snes_frame_counter = 6;
  cpu_resolve_ancestor_skip(0x1FF0);
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("QUILLON_TRAP_ANCESTOR");
  unsetenv("QUILLON_TRAP_ANCESTOR_FRAMES");
  env_switch_reset();
  EXPECT_EQ(err.find("[trap-anc] f4"), std::string::npos);
  // With three levels and no tail calls, the match on "outer" unwinds two.
  EXPECT_NE(err.find("[trap-anc] f6 ret_s=$1FF0 top=3 -> skip=2\n"), std::string::npos) << err;
  EXPECT_NE(err.find("    [ 0] entry_s=$1FF0 hrv=3 outer   <== MATCH\n"), std::string::npos) << err;
}

std::vector<std::string> g_scopes;

TEST_F(ShadowStackTest, WriteLogScopeOpensForThePrefixAndClosesWithItsLevel) {
  ShadowStackWriteLog hooks;
  hooks.configured = [] { return true; };
  // The lambdas capture nothing, so they record into a vector at namespace scope.
  hooks.scope_enter = [](const char *name) { g_scopes.push_back(std::string("enter ") + name); };
  hooks.scope_exit = [] { g_scopes.push_back("exit"); };
  shadow_stack_set_write_log(hooks);
  RecompStackPush("outer");
  RecompStackPush("vram_payload_handler_M1");
  RecompStackPush("vram_payload_handler_M2");  // one scope at a time
  // This pops the second handler, which opened no scope. The exit comes with the next pop, the
  // level that did open it, and popping "outer" adds nothing.
  RecompStackPop();
  RecompStackPop();
  RecompStackPop();
  RecompStackPush("vram_payload_handler_M3");
  shadow_stack_frame_reset();  // an abandoned frame closes its scope
  EXPECT_EQ(g_scopes, (std::vector<std::string>{"enter vram_payload_handler_M1", "exit",
                                                "enter vram_payload_handler_M3", "exit"}));
}

}  // namespace
