// The interpreter bridge on the console's real bus: where a run starts, what
// it charges to the master clock, how it ends, its bounces into translated
// code, its nesting bookkeeping, the scope names and the rollback record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/interp/interp_bridge_internal.h"
#include "tests/runtime/interp/bridge_fixture.h"
#include "tests/support/test_program_module.h"

using namespace test_support;

namespace {

class BridgeTest : public BridgeConsole {};

TEST_F(BridgeTest, EntryAddressDecidesProgramBankAndCounter) {
  // PHK, PLA, STA $10, RTS at $00:8000; the register file says PB $7E.
  code(0x008000, {0x4B, 0x68, 0x85, 0x10, 0x60});
  load();
  pretend_called();
  wram[0x10] = 0xAA;
  cpu->pb = 0x7E;
  uint32_t ret = 0;
  EXPECT_EQ(interp_bridge_run_ex2(cpu, 0x008000, cpu->s, nullptr, &ret, 0, 0, 0, 0, nullptr, 0, 0), 1);
  EXPECT_EQ(wram[0x10], 0x00);  // PB was $00 while the code ran
  EXPECT_EQ(ret, 0x009001u);    // the return PC of the RTS that ended the run
  EXPECT_EQ(cpu->s, 0x01FF);
}

// Master clocks of short programs, each ending with RTS, by memory region:
// bus accesses at 8 (slow ROM, work RAM, $4000-$41FF: 12), 6 (fast ROM, I/O)
// plus 6 per internal cycle. Worked out by hand from the cycle table.
TEST_F(BridgeTest, MasterClockChargeByRegion) {
  struct Case {
    const char *name;
    uint32_t at;
    uint8_t memsel;
    std::vector<uint8_t> bytes;
    uint64_t master;
    uint64_t cycles;
  };
  const Case cases[] = {
      // NOP: fetch 8 + 1 internal (14). LDA $0010: 3 fetches + low RAM 8 (32). RTS: fetch 8, two pulls
      // from low RAM 16, 3 internal 18 (42).
      {"slow ROM", 0x008000, 0, {0xEA, 0xAD, 0x10, 0x00, 0x60}, 14 + 32 + 42, 2 + 4 + 6},
      {"bank $00 stays slow with the fast switch", 0x008000, 1, {0xEA, 0xAD, 0x10, 0x00, 0x60}, 14 + 32 + 42,
       2 + 4 + 6},
      // Fast ROM: NOP 6 + 6, LDA $0010 18 + 8, RTS 6 + 16 + 18.
      {"fast ROM", 0x808000, 1, {0xEA, 0xAD, 0x10, 0x00, 0x60}, 12 + 26 + 40, 2 + 4 + 6},
      // Code in work RAM at $7E:2000: the same as slow ROM.
      {"work RAM", 0x7E2000, 1, {0xEA, 0xAD, 0x10, 0x00, 0x60}, 14 + 32 + 42, 2 + 4 + 6},
      // I/O from slow ROM: LDA $4210 24 + 6, LDA $4016 24 + 12, RTS 42.
      {"I/O", 0x008000, 0, {0xAD, 0x10, 0x42, 0xAD, 0x16, 0x40, 0x60}, 30 + 36 + 42, 4 + 4 + 6},
      // STA $2100 (PPU, 6) and STA $7E0010 (work RAM, 8) from slow ROM: 24 + 6, 32 + 8, RTS 42.
      {"writes", 0x008000, 0, {0x8D, 0x00, 0x21, 0x8F, 0x10, 0x00, 0x7E, 0x60}, 30 + 40 + 42, 4 + 5 + 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rom = RomBuilder(RomLayout::kLoRom, 0x40000, 0xEA);
    if ((c.at >> 16) != 0x7E) code(c.at, c.bytes);
    load();
    if ((c.at >> 16) == 0x7E) code(c.at, c.bytes);
    pretend_called();
    g_memsel = c.memsel;
    cpu->master_clock = 1000;
    snes_refresh_state_set(0, 1000);
    EXPECT_EQ(interp_bridge_run(cpu, c.at), 1);
    EXPECT_EQ(cpu->master_clock - 1000, c.master);
    EXPECT_EQ(cpu->cpu_cycles, c.cycles);
    EXPECT_EQ(cpu->last_coproc_sync, cpu->master_clock);
    EXPECT_EQ(snes->master_clock, cpu->master_clock);  // the beam follows the clock
  }
}

TEST_F(BridgeTest, BusChargesTheAccessorsRegionSpeeds) {
  for (uint8_t memsel : {0, 1}) {
    g_memsel = memsel;
    for (uint32_t a = 0; a < 0x1000000; a += 0x40)
      ASSERT_EQ(bridge_detail::region_speed(a), cpu_region_speed(a)) << std::hex << a << " memsel " << int(memsel);
  }
}

TEST_F(BridgeTest, ReturnsEndOnlyPastTheExitStack) {
  // JSR $8010 (an RTS inside the run continues), then STA $11, RTS ends the run.
  code(0x008000, {0x20, 0x10, 0x80, 0xA9, 0x22, 0x85, 0x11, 0x60});
  code(0x008010, {0xA9, 0x11, 0x85, 0x10, 0x60});
  load();
  pretend_called();
  uint32_t ret = 0;
  EXPECT_EQ(interp_bridge_run_ex2(cpu, 0x008000, 0x01FD, nullptr, &ret, 0, 0, 0, 0, nullptr, 0, 0), 1);
  EXPECT_EQ(wram[0x10], 0x11);
  EXPECT_EQ(wram[0x11], 0x22);
  EXPECT_EQ(ret, 0x009001u);
}

TEST_F(BridgeTest, RtiEndsOnlyAnInterruptRun) {
  // Handler at $00:8000: INC $10, RTI. The frame pushed for it returns to $00:8020.
  code(0x008000, {0xE6, 0x10, 0x40});
  code(0x008020, {0xE6, 0x11, 0x60});
  load();
  pretend_called();
  auto push_frame = [&] {
    // K, PC high, PC low, P as an interrupt in native mode pushes them.
    uint16_t s = cpu->s;
    wram[s--] = 0x00;
    wram[s--] = 0x80;
    wram[s--] = 0x20;
    wram[s--] = 0x30;  // M = X = 1
    cpu->s = s;
  };
  push_frame();
  EXPECT_EQ(interp_bridge_run_interrupt(cpu, 0x008000), 1);
  EXPECT_EQ(wram[0x10], 1);
  EXPECT_EQ(wram[0x11], 0);  // ended at the RTI
  EXPECT_EQ(cpu->s, 0x01FD);

  // The same RTI in a plain run goes on to $8020, whose RTS ends the run.
  push_frame();
  EXPECT_EQ(interp_bridge_run(cpu, 0x008000), 1);
  EXPECT_EQ(wram[0x10], 2);
  EXPECT_EQ(wram[0x11], 1);
}

// A handler a frame driver runs stops where the frame's time runs out, and
// at the step cap stays where it is, so that the driver goes on inside it
// (the console's CPU never leaves a handler that does not return). Handler at
// $00:8000: INC $10 (two fetches and a read and a write of 8 clocks each, one
// internal cycle of 6: 38), then BRA * (two fetches, one internal: 22 each).
// With the deadline 1,000 clocks on, the 44th BRA is the first to start at or
// past it: 38 + 44 x 22 = 1,006.
TEST_F(BridgeTest, AFrameDriversHandlerStopsAtTheDeadlineAndAtTheCapWhereItIs) {
  code(0x008000, {0xE6, 0x10, 0x80, 0xFE});
  load();
  pretend_called();
  cpu->flag_m = cpu->flag_x = 1;
  cpu->master_clock = 1000;
  snes_refresh_state_set(0, 1000);
  interp_bridge_set_lle_resume_pc(0);
  interp_bridge_set_master_deadline(2000);
  EXPECT_EQ(interp_bridge_run_interrupt(cpu, 0x008000), 1);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(cpu->master_clock, 1000u + 38 + 44 * 22);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008002u);
  EXPECT_EQ(wram[0x10], 1);

  // Without a deadline the cap (1,000 steps at the least) ends the run, with
  // its report, and the resume PC is still the handler's loop.
  setenv("QUILLON_INTERP_STEP_CAP", "10", 1);
  env_switch_reset();
  interp_bridge_set_lle_resume_pc(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_bridge_run_interrupt(cpu, 0x008002), kInterpRunBail);
  const std::string report = testing::internal::GetCapturedStderr();
  unsetenv("QUILLON_INTERP_STEP_CAP");
  env_switch_reset();
  EXPECT_NE(report.find("[interp_cap] entry=$008002 last=$008002 op=$80"), std::string::npos) << report;
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008002u);
  EXPECT_EQ(wram[0x10], 1);
}

TEST_F(BridgeTest, WaiStopsSchedulerRunsOnly) {
  // WAI, INC $10, RTS
  code(0x008000, {0xCB, 0xE6, 0x10, 0x60});
  load();
  pretend_called();
  EXPECT_EQ(interp_bridge_run(cpu, 0x008000), 1);
  EXPECT_EQ(wram[0x10], 1);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 0);

  pretend_called();
  EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, 0x008000), 1);
  EXPECT_EQ(wram[0x10], 1);  // stopped after the WAI
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008001u);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 1);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 0);
  InterpResumeEntry e{};
  ASSERT_TRUE(interp_bridge_resume_get(interp_bridge_resume_total() - 1, &e));
  EXPECT_STREQ(interp_bridge_resume_site_name(e.site), "wai");
}

TEST_F(BridgeTest, BounceSkipsInlineArgumentsAndCountsReturnBytes) {
  // JSL $008200 (translated, three inline bytes follow), then LDA #$55, STA $20,
  // PLA x3 (the test routine leaves its return address), RTS.
  code(0x009100, {0x22, 0x00, 0x82, 0x00, 0x01, 0x02, 0x03, 0xA9, 0x55, 0x85, 0x20, 0x68, 0x68, 0x68, 0x60});
  load();
  test_program_select();
  pretend_called();
  g_interp_apu_driving = 0;
  EXPECT_EQ(interp_bridge_run(cpu, 0x009100), 1);
  EXPECT_EQ(g_test_program.calls, 1);
  EXPECT_EQ(g_test_program.last_fn, kTpFnInlineArgs);
  EXPECT_EQ(g_test_program.last_host_return_valid, 3);
  EXPECT_EQ(g_test_program.last_s, 0x01FA);  // the JSL's three bytes are on the stack
  EXPECT_EQ(wram[0x20], 0x55);               // continued at the call + 4 + 3
  EXPECT_EQ(g_interp_bridge_bounces, 1u);
  EXPECT_EQ(g_interp_apu_driving, 0);  // put back after the run
  // The bounce was noted as an aot_call edge from the JSL.
  bool found = false;
  for (uint64_t i = 0; i < interp_bridge_edge_total(); ++i) {
    InterpEdgeEntry e{};
    if (interp_bridge_edge_get(i, &e) && e.kind == kEdgeAotCall)
      found = e.from == 0x009100 && e.to == 0x008200;
  }
  EXPECT_TRUE(found);
}

// A translated routine at $00:8400 that runs $00:8500 in a nested interpreter
// run and hands its result on; $8500 calls the test program's unwinding routine.
int g_nested_result = -1;
int nested_run(CpuState *cpu) {
  RecompStackPush("nested_run");
  g_nested_result = interp_bridge_run(cpu, 0x008500);
  RecompStackPop();
  return g_nested_result;
}

TEST_F(BridgeTest, UnwindResultsGainTwoInNestedRuns) {
  code(0x009100, {0x20, 0x00, 0x84, 0xE6, 0x10, 0x60});  // JSR $8400, INC $10, RTS
  code(0x008500, {0x20, 0x00, 0x83, 0xE6, 0x11, 0x60});  // JSR $8300 (returns 2), ...
  load();
  std::vector<CpuDispatchEntry> table(test_program_entries(), test_program_entries() + test_program_entry_count());
  table.push_back({0x008400, {nested_run, nested_run, nested_run, nested_run}, 0});
  std::sort(table.begin(), table.end(), [](const CpuDispatchEntry &a, const CpuDispatchEntry &b) { return a.pc < b.pc; });
  cpu_select_program(table.data(), uint32_t(table.size()), nullptr, 0);
  pretend_called();
  // Depth 1: the unwind of 2 lies beyond the run, which ends with 1.
  EXPECT_EQ(interp_bridge_run(cpu, 0x008500), 1);
  EXPECT_EQ(wram[0x11], 0);
  // Depth 2: the inner run passes the count on as n + 2; the outer run, at depth
  // 1 again, ends with 1 and nothing after the call runs.
  pretend_called();
  EXPECT_EQ(interp_bridge_run(cpu, 0x009100), 1);
  EXPECT_EQ(g_nested_result, 4);
  EXPECT_EQ(wram[0x10], 0);
  EXPECT_EQ(interp_bridge_view().bridge_depth, 0);
}

TEST_F(BridgeTest, StepCapBailsWithDiagnosticsAndResumeEntry) {
  code(0x008000, {0x80, 0xFE});  // BRA to itself
  load();
  set_env("QUILLON_INTERP_STEP_CAP", "10");
  EXPECT_EQ(interp_bridge_step_cap(), 1000u);
  set_env("QUILLON_INTERP_STEP_CAP", "5000");
  EXPECT_EQ(interp_bridge_step_cap(), 5000u);
  set_env("QUILLON_INTERP_STEP_CAP", nullptr);
  EXPECT_EQ(interp_bridge_step_cap(), 2000000u);
  set_env("QUILLON_INTERP_STEP_CAP", "1000");
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_bridge_run(cpu, 0x008000), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  set_env("QUILLON_INTERP_STEP_CAP", nullptr);
  EXPECT_EQ(g_interp_bridge_steps, 1000u);
  EXPECT_NE(err.find("[interp_cap] entry=$008000 last=$008000 op=$80"), std::string::npos) << err;
  EXPECT_NE(err.find("[interp_cap] head: $008000/80"), std::string::npos) << err;
  EXPECT_NE(err.find("$008000>$008000(branch x999)"), std::string::npos) << err;
  EXPECT_NE(err.find("[diag] PC=$008000 op=$80"), std::string::npos) << err;
  InterpResumeEntry e{};
  ASSERT_TRUE(interp_bridge_resume_get(interp_bridge_resume_total() - 1, &e));
  EXPECT_STREQ(interp_bridge_resume_site_name(e.site), "step_cap");
  EXPECT_EQ(e.to, 0x008000u);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008000u);
  EXPECT_EQ(interp_bridge_view().bridge_depth, 0);
}

TEST_F(BridgeTest, NestingStateIsRestoredWhenTheWatchdogLeavesAStuckFrame) {
  code(0x008000, {0xE6, 0x10, 0x80, 0xFC});  // loop: INC $10, BRA loop (a write every turn: never quiescent)
  load();
  static uint64_t now_ms;
  now_ms = 0;
  watchdog_set_clock([] { return now_ms; });
  g_interp_bridge_pc_hook = [](uint32_t, uint8_t, uint8_t) {
    now_ms += 1;  // one millisecond an instruction: the frame is stuck after 5 s
    WatchdogCheck();
  };
  snes_frame_counter = 1;
  g_interp_apu_driving = 0;
  const int32_t levels = g_recomp_stack_top;
  const bool tripped = watchdog_run_frame([] {
    interp_bridge_run_until_quiescent(&g_cpu, 0x008000);
  });
  g_interp_bridge_pc_hook = nullptr;
  snes_frame_counter = 0;
  EXPECT_TRUE(tripped);
  const InterpBridgeView v = interp_bridge_view();
  EXPECT_EQ(v.bridge_depth, 0);
  EXPECT_EQ(v.sched_depth, 0);
  EXPECT_EQ(v.owner_exit_valid, 0);
  EXPECT_EQ(v.bus_timing_active, 0u);
  EXPECT_EQ(g_interp_apu_driving, 0);
  EXPECT_EQ(g_interp_wlog_pc24, 0u);
  EXPECT_EQ(g_recomp_stack_top, levels);
}

TEST_F(BridgeTest, ScopeNamesAreSharedPerPcUntilTheTableIsFull) {
  const char *a = interp_bridge_scope_name(0x008000);
  EXPECT_STREQ(a, "interp@$008000");
  EXPECT_EQ(interp_bridge_scope_name(0x008000), a);
  for (uint32_t pc = 1; pc < 4096; ++pc) EXPECT_STRNE(interp_bridge_scope_name(0xC00000 + pc), "interp@(table full)");
  EXPECT_STREQ(interp_bridge_scope_name(0x123456), "interp@(table full)");
  EXPECT_STREQ(interp_bridge_scope_name(0xC00FFF), "interp@$C00FFF");  // names already given stay
}

TEST_F(BridgeTest, RunPushesItsScopeName) {
  code(0x008000, {0xEA, 0x60});
  load();
  pretend_called();
  static const char *seen;
  static int32_t seen_top;
  seen = nullptr;
  g_interp_bridge_pc_hook = [](uint32_t, uint8_t, uint8_t) {
    seen = g_last_recomp_func;
    seen_top = g_recomp_stack_top;
  };
  EXPECT_EQ(interp_bridge_run(cpu, 0x008000), 1);
  g_interp_bridge_pc_hook = nullptr;
  EXPECT_STREQ(seen, "interp@$008000");
  EXPECT_EQ(seen_top, 1);
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_STREQ(g_last_recomp_func, "(none)");
}

TEST_F(BridgeTest, RollbackRecordRoundTripsAndRefusesOtherTags) {
  // LDA $0000 (a live low-RAM read), STA $7E0100 (a write), RTS.
  code(0x008000, {0xAD, 0x00, 0x00, 0x8F, 0x00, 0x01, 0x7E, 0x60});
  load();
  pretend_called();
  wram[0] = 0x5C;
  cpu->db = 0;
  EXPECT_EQ(interp_bridge_run(cpu, 0x008000), 1);
  interp_bridge_set_lle_resume_pc(0xC01234);
  interp_bridge_set_master_deadline(777777);
  std::vector<uint8_t> rec(interp_bridge_rb_state_size());
  ASSERT_EQ(rec.size(), 584u);
  interp_bridge_rb_state_save(rec.data());
  EXPECT_EQ(std::memcmp(rec.data(), "SRBI", 4), 0);
  const InterpBridgeView before = interp_bridge_view();
  const uint64_t write_epoch = g_interp_bridge_write_epoch;
  EXPECT_GT(write_epoch, 0u);
  EXPECT_GT(before.dynamic_progress_epoch, 0u);

  interp_bridge_reset_dynamic_cache();
  interp_bridge_set_lle_resume_pc(0x008000);
  interp_bridge_set_master_deadline(0);
  // A damaged tag changes nothing.
  std::vector<uint8_t> bad = rec;
  bad[0] = 'X';
  interp_bridge_rb_state_load(bad.data());
  interp_bridge_rb_state_load(nullptr);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008000u);
  EXPECT_EQ(g_interp_bridge_write_epoch, 0u);

  const uint64_t resumes = interp_bridge_resume_total();
  interp_bridge_rb_state_load(rec.data());
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0xC01234u);
  EXPECT_EQ(lle_scheduler_view().deadline, 777777u);
  EXPECT_EQ(g_interp_bridge_write_epoch, write_epoch);
  const InterpBridgeView after = interp_bridge_view();
  EXPECT_EQ(after.continuous_read_epoch, before.continuous_read_epoch);
  EXPECT_EQ(after.dynamic_progress_epoch, before.dynamic_progress_epoch);
  ASSERT_EQ(interp_bridge_resume_total(), resumes + 1);
  InterpResumeEntry e{};
  ASSERT_TRUE(interp_bridge_resume_get(resumes, &e));
  EXPECT_STREQ(interp_bridge_resume_site_name(e.site), "rollback");
  EXPECT_STREQ(interp_bridge_resume_kind_name(e.kind), "restore");
  // Saving again gives the same bytes.
  std::vector<uint8_t> again(rec.size());
  interp_bridge_rb_state_save(again.data());
  EXPECT_EQ(again, rec);
}

TEST_F(BridgeTest, ReadClassificationBumpsTheRightEpochs) {
  load();
  const InterpBridgeView v0 = interp_bridge_view();
  bridge_bus_read(cpu, 0x7E0000);  // work RAM: no epoch
  EXPECT_EQ(interp_bridge_view().continuous_read_epoch, v0.continuous_read_epoch);
  EXPECT_EQ(interp_bridge_view().volatile_read_epoch, v0.volatile_read_epoch);
  bridge_bus_read(cpu, 0x008000);  // ROM: no epoch
  EXPECT_EQ(interp_bridge_view().continuous_read_epoch, v0.continuous_read_epoch);
  wram[0] = 9;
  bridge_bus_read(cpu, 0x000000);  // low RAM: live, first sighting is progress
  EXPECT_EQ(interp_bridge_view().continuous_read_epoch, v0.continuous_read_epoch + 1);
  EXPECT_EQ(interp_bridge_view().dynamic_progress_epoch, v0.dynamic_progress_epoch + 1);
  bridge_bus_read(cpu, 0x000000);  // the same value: no progress
  EXPECT_EQ(interp_bridge_view().dynamic_progress_epoch, v0.dynamic_progress_epoch + 1);
  wram[0] = 10;
  bridge_bus_read(cpu, 0x800000);  // the mirror, a new address and value
  EXPECT_EQ(interp_bridge_view().dynamic_progress_epoch, v0.dynamic_progress_epoch + 2);
  bridge_bus_read(cpu, 0x004300);  // I/O below $8000: volatile
  EXPECT_EQ(interp_bridge_view().volatile_read_epoch, v0.volatile_read_epoch + 1);
  // A write bumps the write epoch; $4140 in bank 0 is no audio port.
  const uint64_t w = g_interp_bridge_write_epoch;
  bridge_bus_write(cpu, 0x004140, 1);
  EXPECT_EQ(g_interp_bridge_write_epoch, w + 1);
}

TEST_F(BridgeTest, StatusRegistersKeepOpenBusInUndrivenBits) {
  // BIT $4210: the last byte on the bus is the operand's $42, so bit 6 (V) reads 1.
  // PHP, PLA, STA $10; LDA $4211, STA $11; RTS.
  code(0x008000, {0x2C, 0x10, 0x42, 0x08, 0x68, 0x85, 0x10, 0xAD, 0x11, 0x42, 0x85, 0x11, 0x60});
  load();
  pretend_called();
  cpu->db = 0;
  EXPECT_EQ(interp_bridge_run(cpu, 0x008000), 1);
  EXPECT_EQ(wram[0x10] & 0x40, 0x40);  // V set
  EXPECT_EQ(wram[0x10] & 0x80, 0x00);  // N: no NMI flag
  EXPECT_EQ(wram[0x11], 0x42);          // $4211: bit 7 clear, bits 6-0 from the bus
}

TEST_F(BridgeTest, AudioPortWriteFlushesBeforeItAndAnOrdinaryWriteDoesNot) {
  // NOP, STA $2140, STA $4140 (bank 0: no port), RTS.
  code(0x008000, {0xEA, 0x8D, 0x40, 0x21, 0x8D, 0x40, 0x41, 0x60});
  load();
  pretend_called();
  cpu->db = 0;
  cpu->master_clock = 1000;
  set_env("QUILLON_LLE_APU_FLUSH_THRESH", "100000");  // no flush by the threshold
  static uint64_t synced_at, pending_at;
  interp_bridge_add_pre_opcode_hook(0x008004, [](CpuState *, uint32_t) {
    synced_at = g_apu_last_sync_master;
    pending_at = interp_bridge_view().apu_pending_master;
  });
  g_apu_last_sync_master = 0;
  EXPECT_EQ(interp_bridge_run(cpu, 0x008000), 1);
  set_env("QUILLON_LLE_APU_FLUSH_THRESH", nullptr);
  EXPECT_EQ(synced_at, 1014u);   // flushed when the port was written, after the NOP's 14 clocks
  EXPECT_EQ(pending_at, 30u);    // the STA $2140 itself: 3 fetches at 8, the port at 6
  EXPECT_EQ(interp_bridge_view().apu_pending_master, 0u);  // the exit flushed the rest
  EXPECT_EQ(g_apu_last_sync_master, cpu->master_clock);
}

}  // namespace
