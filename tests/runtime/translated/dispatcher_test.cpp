/*
 * Checks how a 65816 code address is turned into a run of translated code, and what happens when
 * no translation may run. Test program functions leave their last call in g_test_program, and a
 * recording tier leaves what the interpreter was asked to run in g_tier_calls, so a test
 * dispatches an address and then reads whichever record should have changed. Program, tier,
 * counters and log counts are global state that the fixture resets around each test. Tests install
 * the recording tier only where they want a miss to reach the interpreter; until then a miss takes
 * the failure path.
 */
#include "runtime/translated/dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/translated/program_module.h"
#include "runtime/translated/shadow_stack.h"
#include "tests/runtime/translated/rtl_console_fixture.h"
#include "tests/support/test_program_module.h"

namespace {

using namespace test_support;

// Records what the interpreter's tier dispatch was asked to run.
struct TierCall {
  const char *kind;
  uint32_t target;
  uint32_t site;
  uint32_t extra;  // saved S, or return bytes
};
// Global because the tier callbacks are captureless lambdas passed as plain functions; SetUp
// clears it, so indices and sizes count from the start of the test.
std::vector<TierCall> g_tier_calls;
// A nonzero result, so a value that came back through the tier can't be mistaken for the 0 that a
// plain translated run or an unhandled miss returns.
constexpr int kTierResult = 7;

CpuTierDispatch recording_tier() {
  CpuTierDispatch t;
  t.popped_return = [](CpuState *, uint32_t target, uint32_t site, uint16_t saved_s) {
    g_tier_calls.push_back({"popped", target, site, saved_s});
    return kTierResult;
  };
  t.run_call = [](CpuState *, uint32_t target, uint32_t site) {
    // run_call receives no byte count, so the 2 is filled in by the recorder. Only the "popped"
    // and "frame" records carry an extra value that came from the dispatcher.
    g_tier_calls.push_back({"call", target, site, 2});
    return kTierResult;
  };
  t.run_call_frame = [](CpuState *, uint32_t target, uint32_t site, uint8_t ret_bytes, uint32_t *) {
    g_tier_calls.push_back({"frame", target, site, ret_bytes});
    return kTierResult;
  };
  return t;
}

class DispatcherTest : public RtlConsole {
 protected:
  // The reset comes first so that nothing from an earlier test survives, and the test program is
  // selected after it. The console starts without a cartridge; tests that need ROM mapping load
  // one themselves.
  void SetUp() override {
    cpu_dispatch_reset();
    bare();
    test_program_select();
    g_tier_calls.clear();
  }
  void TearDown() override {
    cpu_dispatch_reset();
    RtlConsole::TearDown();
  }
  // Sets the two width flags that pick the variant: 1 is an 8-bit register, 0 a 16-bit one. The
  // slot is 2 * M + X, so widths(1, 0) selects slot 2.
  void widths(int m, int x) {
    cpu->flag_m = uint8_t(m);
    cpu->flag_x = uint8_t(x);
  }
};

TEST_F(DispatcherTest, VariantFollowsTheRegisterWidths) {
  for (int m = 0; m < 2; ++m) {
    for (int x = 0; x < 2; ++x) {
      SCOPED_TRACE(testing::Message() << "M=" << m << " X=" << x);
      widths(m, x);
      EXPECT_EQ(cpu_dispatch_pc(cpu, kTpPlain, cpu->s), 0);
      // The four functions are numbered in slot order: M=0 X=1 must run kTpFnPlain + 1 and M=1 X=1
      // must run kTpFnPlain + 3.
      EXPECT_EQ(g_test_program.last_fn, kTpFnPlain + 2 * m + x);
      // A jump has no host caller waiting for a return, so the callee sees 0 here; calls and
      // paired runs pass their return byte count instead.
      EXPECT_EQ(g_test_program.last_host_return_valid, 0);
    }
  }
  EXPECT_EQ(g_dispatch_found1, 4u);
  // Results pass back unchanged.
  EXPECT_EQ(cpu_dispatch_pc(cpu, kTpUnwind, cpu->s), kTpUnwindResult);
}

TEST_F(DispatcherTest, NullVariantSlotActsAsNoTranslationButKeepsInlineArgs) {
  cpu_dispatch_set_tier(recording_tier());
  widths(1, 1);
  EXPECT_FALSE(cpu_dispatch_has_entry(cpu, kTpNullVariant));
  // Slot 3 is 2 * 1 + 1, the widths set above. The reason differs from "missing_entry" because the
  // address is in the table and just this slot is null.
  EXPECT_STREQ(cpu_dispatch_entry_reason(kTpNullVariant, 3), "missing_exact_variant");
  EXPECT_EQ(cpu_dispatch_pc_from(cpu, kTpNullVariant, 0x01F0, 0x00C123), kTierResult);
  ASSERT_EQ(g_tier_calls.size(), 1u);
  EXPECT_STREQ(g_tier_calls[0].kind, "popped");
  EXPECT_EQ(g_tier_calls[0].target, kTpNullVariant);
  EXPECT_EQ(g_tier_calls[0].site, 0x00C123u);
  EXPECT_EQ(g_tier_calls[0].extra, 0x01F0u);
  // One miss, although has_entry was asked about the same address before: queries do not count,
  // only real dispatches do.
  EXPECT_EQ(g_dispatch_found0, 1u);
  // Slot 1 of the same entry is filled, so the answer changes with the register widths alone.
  widths(0, 1);
  EXPECT_TRUE(cpu_dispatch_has_entry(cpu, kTpNullVariant));

  // Inline argument bytes: direct, through the mirror, and nothing for a miss.
  EXPECT_EQ(cpu_dispatch_inline_arg_bytes(kTpInlineArgs), kTpInlineArgBytes);
  EXPECT_EQ(cpu_dispatch_inline_arg_bytes(kTpInlineArgs | 0x800000), kTpInlineArgBytes);
  EXPECT_EQ(cpu_dispatch_inline_arg_bytes(kTpPlain), 0);
  EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x00FFF0), 0);
}

TEST_F(DispatcherTest, MirrorRuleKeepsTheOwnBank) {
  // No cartridge: the $80-apart entry stands in.
  EXPECT_EQ(cpu_dispatch_pc(cpu, kTpLowOnly | 0x800000, cpu->s), 0);
  EXPECT_EQ(g_test_program.last_fn, kTpFnLowOnly);
  // The function comes from the entry in bank $00, but PB takes the bank that was asked for; code
  // that reads through its own bank depends on that.
  EXPECT_EQ(g_test_program.last_pb, 0x80);
  EXPECT_EQ(cpu_dispatch_pc(cpu, kTpHighOnly & 0x7FFFFF, cpu->s), 0);
  EXPECT_EQ(g_test_program.last_fn, kTpFnHighOnly);
  EXPECT_EQ(g_test_program.last_pb, 0x00);

  // A LoROM cartridge maps both banks to the same ROM byte.
  load(kCartLoRom);
  EXPECT_TRUE(cpu_dispatch_has_entry(cpu, kTpLowOnly | 0x800000));
  EXPECT_STREQ(cpu_dispatch_entry_reason(kTpLowOnly | 0x800000, 0), "compiled_entry_available_check_policy");
  // A bank that neither address uses, so a PB overwritten by the call below would show.
  cpu->pb = 0x12;
  EXPECT_EQ(cpu_dispatch_call_pc(cpu, kTpLowOnly | 0x800000, 0x80C000), 0);  // calls leave PB alone
  EXPECT_EQ(g_test_program.last_fn, kTpFnLowOnly);
  EXPECT_EQ(g_test_program.last_pb, 0x12);
  EXPECT_EQ(cpu_dispatch_pc_paired(cpu, kTpLowOnly | 0x800000, 3), 0);
  EXPECT_EQ(g_test_program.last_host_return_valid, 3);

  // A board whose ROM pointer for the bank is null cannot prove the mirror: interpreter.
  cart()->type = kCartSuperFx;
  cpu_dispatch_set_tier(recording_tier());
  EXPECT_FALSE(cpu_dispatch_has_entry(cpu, kTpHighOnly & 0x7FFFFF));
  EXPECT_STREQ(cpu_dispatch_entry_reason(kTpHighOnly & 0x7FFFFF, 0), "missing_entry");
  EXPECT_EQ(cpu_dispatch_pc(cpu, kTpHighOnly & 0x7FFFFF, 0x01E0), kTierResult);
  // PB is already the target's bank when the interpreter takes over, just as for a translated run.
  EXPECT_EQ(cpu->pb, 0x00);
  ASSERT_EQ(g_tier_calls.size(), 1u);
  // cpu_dispatch_pc has no site argument, so the tier gets $FFFFFF as the site;
  // cpu_dispatch_pc_from passes a real one.
  EXPECT_EQ(g_tier_calls[0].site, 0xFFFFFFu);
  cart()->type = kCartLoRom;

  // Outside the ROM half of a bank there is no mirror.
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x801000, 0), "missing_entry");
}

TEST_F(DispatcherTest, RamGuardPassesAndReportsMismatchesAtPowersOfTwo) {
  // The guard compares live work RAM with the recorded bytes, so the routine has to be in place
  // before the first query.
  test_program_install_ram_routine(wram.data());
  EXPECT_STREQ(cpu_dispatch_entry_reason(kTpRamRoutine, 0), "compiled_entry_available_check_policy");
  EXPECT_EQ(cpu_dispatch_pc(cpu, kTpRamRoutine, cpu->s), 0);
  EXPECT_EQ(g_test_program.last_fn, kTpFnRamRoutine);
  EXPECT_EQ(g_test_program.last_pb, 0x7E);

  // Bank $7E starts at wram[0], so the low 16 bits of the address index the array directly; + 1 is
  // the operand of the first instruction.
  wram[(kTpRamRoutine & 0xFFFF) + 1] = 0x02;  // the game rewrote its routine: LDA #$02
  EXPECT_STREQ(cpu_dispatch_entry_reason(kTpRamRoutine, 0), "ram_guard_mismatch");
  // Clears the successful run above, so that calls == 0 below speaks for the nine blocked
  // dispatches alone.
  g_test_program = {};
  testing::internal::CaptureStderr();
  for (int i = 0; i < 9; ++i) cpu_dispatch_pc(cpu, kTpRamRoutine, cpu->s);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_test_program.calls, 0);
  size_t lines = 0;
  // Counts just the guard's own text, since with no tier installed the misses may print dispatcher
  // lines too. The ++at steps past the match found, or the search would return it forever.
  for (size_t at = 0; (at = err.find("[ram-guard] $7E2000 live WRAM bytes no longer match", at)) != std::string::npos;
       ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 4u) << err;  // 1st, 2nd, 4th and 8th
  EXPECT_NE(err.find("running interpreter floor [x8]\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("[x3]"), std::string::npos);
  // The message must quote the hash of the recorded bytes, not of the changed ones in work RAM, so
  // it is computed here from the pristine copy.
  uint32_t want_fnv = cpu_dispatch_fnv1a(kTpRamRoutineBytes, kTpRamRoutineLen);
  char expected[32];
  std::snprintf(expected, sizeof expected, "expected FNV %08X", want_fnv);
  EXPECT_NE(err.find(expected), std::string::npos) << err;

  // Putting the bytes back makes the translation usable again.
  test_program_install_ram_routine(wram.data());
  EXPECT_TRUE(cpu_dispatch_has_entry(cpu, kTpRamRoutine));
}

// More blocked work-RAM sites than the note table holds: the ones beyond it
// share a count, so a game rewriting many routines cannot flood the log.
TEST_F(DispatcherTest, GuardMessagesStayRateLimitedPastTheNoteTable) {
  constexpr int kSites = 40;
  std::vector<CpuDispatchEntry> entries;
  for (int i = 0; i < kSites; ++i) {
    // All four slots are filled, so each block below comes from the absent guard and not from a
    // null variant.
    CpuTranslatedFn fn = [](CpuState *) { return 0; };
    entries.push_back({0x7E4000u + uint32_t(i) * 0x10, {fn, fn, fn, fn}, 0});
  }
  // The null second table means no guard records at all, which blocks every one of these work-RAM
  // entries.
  cpu_select_program(entries.data(), uint32_t(entries.size()), nullptr, 0);
  testing::internal::CaptureStderr();
  // Eight rounds over 40 sites make 320 blocks: 8 at each of the 32 noted sites, 256 in all, and
  // 64 at the other 8 together.
  for (int round = 0; round < 8; ++round)
    for (const auto &e : entries) cpu_dispatch_pc(cpu, e.pc, cpu->s);
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = 0; (at = err.find("[ram-guard]", at)) != std::string::npos; ++at) ++lines;
  // 32 noted sites print at their 1st, 2nd, 4th and 8th block; the 8 others
  // share one count of 64 blocks, printing at 1, 2, 4, ..., 64.
  EXPECT_EQ(lines, 32u * 4 + 7) << err;
  EXPECT_NE(err.find("$7E4000 has an AOT body but no guard record; refusing to bounce, running interpreter floor [x8]"),
            std::string::npos);
  // No single site is blocked more than 8 times, so a count of 64 can come only from the shared
  // one.
  EXPECT_NE(err.find("[x64]"), std::string::npos);
}

TEST_F(DispatcherTest, WorkRamEntryWithoutAGuardNeverRuns) {
  EXPECT_STREQ(cpu_dispatch_entry_reason(kTpRamUnguarded, 0), "ram_guard_missing");
  testing::internal::CaptureStderr();
  // This query counts as a block and prints [x1]; the dispatch after it prints [x2]. The reason
  // lookup above leaves the count alone.
  EXPECT_FALSE(cpu_dispatch_has_entry(cpu, kTpRamUnguarded));
  cpu_dispatch_pc(cpu, kTpRamUnguarded, cpu->s);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_test_program.calls, 0);
  EXPECT_NE(err.find("[ram-guard] $7E3000 has an AOT body but no guard record; refusing to bounce, running "
                     "interpreter floor [x1]\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[x2]"), std::string::npos);
}

TEST_F(DispatcherTest, JumpWithoutTranslationGoesToTheInterpreter) {
  // Without the interpreter's tier: a recorded failure, the stack as if the target returned.
  cpu->s = 0x01F8;
  testing::internal::CaptureStderr();
  // S is $01F8 on entry and $01FA is the saved value; the failure path puts the saved one back and
  // returns 0, so the caller carries on.
  EXPECT_EQ(cpu_dispatch_pc_from(cpu, 0x01D000, 0x01FA, 0x00C000), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cpu->s, 0x01FA);
  EXPECT_EQ(cpu->pb, 0x01);
  const CpuDispatchUnhandled u = cpu_dispatch_unhandled();
  EXPECT_EQ(u.count, 1u);
  EXPECT_EQ(u.last_pc, 0x01D000u);
  EXPECT_EQ(u.last_site, 0x00C000u);
  EXPECT_STREQ(u.last_kind, "jump");
  EXPECT_NE(err.find("[dispatch] no interpreter tier for the jump to $01D000 from $00C000"), std::string::npos)
      << err;

  // With it: the interpreter runs the target and its result comes back.
  cpu_dispatch_set_tier(recording_tier());
  EXPECT_EQ(cpu_dispatch_pc_from(cpu, 0x01D000, 0x01FA, 0x00C000), kTierResult);
  ASSERT_EQ(g_tier_calls.size(), 1u);
  EXPECT_EQ(g_tier_calls[0].target, 0x01D000u);
  // Still 1: a miss that the tier took over is not an unhandled one.
  EXPECT_EQ(cpu_dispatch_unhandled().count, 1u);
  uint64_t found = 0, not_found = 0;
  cpu_dispatch_found_totals(&found, &not_found);
  EXPECT_EQ(found, 0u);
  // Both dispatches missed the table, so both count here, whether or not an interpreter ran the
  // target.
  EXPECT_EQ(not_found, 2u);
  // Either total may be left out by passing null.
  cpu_dispatch_found_totals(nullptr, nullptr);
}

TEST_F(DispatcherTest, CallsPushTheirReturnAddress) {
  cpu->s = 0x01FF;
  EXPECT_EQ(cpu_dispatch_call_pc(cpu, kTpPlain, 0x00C0FE), 0);
  EXPECT_EQ(wram[0x01FF], 0xC1);  // return address $C100 = site + 2, high byte first
  EXPECT_EQ(wram[0x01FE], 0x00);
  EXPECT_EQ(cpu->s, 0x01FD);
  EXPECT_EQ(g_test_program.last_host_return_valid, 2);
  EXPECT_EQ(g_test_program.last_s, 0x01FD);
  // The callee's shadow-stack level recorded the 2 return bytes; a jump records none.
  EXPECT_EQ(g_test_program.last_depth, 1);
  EXPECT_EQ(g_test_program.last_entry_return_bytes, 2);
  // The callee's level is gone once the call has returned, so the shadow stack is level again for
  // the next dispatch.
  EXPECT_EQ(g_recomp_stack_top, 0);
  cpu_dispatch_pc(cpu, kTpPlain, cpu->s);
  EXPECT_EQ(g_test_program.last_entry_return_bytes, 0);

  // No translation, no interpreter: the pushed address is dropped again.
  EXPECT_EQ(cpu_dispatch_call_pc(cpu, 0x00D000, 0x00C200), 0);
  // S was $01FD, the push took it to $01FB, and dropping the two bytes brings it back.
  EXPECT_EQ(cpu->s, 0x01FD);
  EXPECT_STREQ(cpu_dispatch_unhandled().last_kind, "call");

  cpu_dispatch_set_tier(recording_tier());
  EXPECT_EQ(cpu_dispatch_call_pc(cpu, 0x00D000, 0x00C200), kTierResult);
  EXPECT_STREQ(g_tier_calls.back().kind, "call");
  EXPECT_EQ(g_tier_calls.back().site, 0x00C200u);

  // A call whose caller pushed 3 bytes itself.
  cpu->s = 0x01F0;
  EXPECT_EQ(cpu_dispatch_call_pc_pushed(cpu, kTpInlineArgs, 0x00C300, 3, nullptr), 0);
  EXPECT_EQ(g_test_program.last_host_return_valid, 3);
  // Nothing is pushed here: the 3 bytes are the caller's, so S stays where the caller left it.
  EXPECT_EQ(cpu->s, 0x01F0);
  uint32_t resume = 0;
  EXPECT_EQ(cpu_dispatch_call_pc_pushed(cpu, 0x00D000, 0x00C300, 3, &resume), kTierResult);
  EXPECT_STREQ(g_tier_calls.back().kind, "frame");
  EXPECT_EQ(g_tier_calls.back().extra, 3u);

  // Paired runs never go to the interpreter.
  const size_t tier_calls = g_tier_calls.size();
  EXPECT_EQ(cpu_dispatch_pc_paired(cpu, kTpUnwind, 3), kTpUnwindResult);
  EXPECT_EQ(g_test_program.last_host_return_valid, 3);
  // The tier is still installed, yet a paired miss returns 0 and adds no record.
  EXPECT_EQ(cpu_dispatch_pc_paired(cpu, 0x00D000, 2), 0);
  EXPECT_EQ(g_tier_calls.size(), tier_calls);
}

TEST_F(DispatcherTest, ProgramSelection) {
  // The link-time program of a build without translated code has no entries.
  cpu_select_program(nullptr, 0, nullptr, 0);
  EXPECT_FALSE(cpu_dispatch_has_entry(cpu, kTpPlain));
  EXPECT_EQ(g_dispatch_table_count, 0u);
  // Even an empty program leaves a readable first entry, and its pc is one that no 24-bit address
  // can equal.
  EXPECT_EQ(g_dispatch_table[0].pc, 0xFFFFFFFFu);
  test_program_select();
  EXPECT_TRUE(cpu_dispatch_has_entry(cpu, kTpPlain));
  // The test program was found again just above, so the miss below is due to this selection and
  // not left over from the null one.
  const CpuDispatchEntry *empty = cpu_select_interpreted_program();
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(cpu_dispatch_has_entry(cpu, kTpPlain));
  EXPECT_STREQ(cpu_dispatch_entry_reason(kTpPlain, 0), "missing_entry");
}

TEST_F(DispatcherTest, RomMappingCheck) {
  EXPECT_FALSE(cpu_aot_rom_mapping_matches(0x008000, 0, 1));  // no cartridge
  load(kCartLoRom);
  EXPECT_TRUE(cpu_aot_rom_mapping_matches(0x008000, 0, 4));
  // On LoROM each bank shows 32 KiB, so $81:8000 is image offset 1 * $8000; the next line is one
  // byte off and must fail.
  EXPECT_TRUE(cpu_aot_rom_mapping_matches(0x818000, 0x8000, 2));
  EXPECT_FALSE(cpu_aot_rom_mapping_matches(0x818000, 0x8001, 2));
  // Lengths of 0 and 5 are refused even though the offset is right; 4 passed above.
  EXPECT_FALSE(cpu_aot_rom_mapping_matches(0x008000, 0, 0));
  EXPECT_FALSE(cpu_aot_rom_mapping_matches(0x008000, 0, 5));
  EXPECT_FALSE(cpu_aot_rom_mapping_matches(0x008000, cart()->rom_size - 1, 2));
  // $7E:0000 is work RAM, so no image offset can match it.
  EXPECT_FALSE(cpu_aot_rom_mapping_matches(0x7E0000, 0, 1));
}

TEST_F(DispatcherTest, DispatchLogIsSwitchedOff) {
  EXPECT_EQ(cpu_dispatch_log_count(), 0);
  EXPECT_EQ(cpu_dispatch_log_at(0), nullptr);
  char buf[256] = {};
  FILE *f = fmemopen(buf, sizeof buf, "w");
  CpuDispatchLogDumpJson(f);
  // Closing flushes the stream into buf, so the text can be compared only after this.
  std::fclose(f);
  // The dump is a fragment for a larger JSON object: it keeps its indent and trailing comma even
  // when the log is disabled.
  EXPECT_STREQ(buf, "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
}

}  // namespace
