// SPC700 driver: reset, instruction timing inside the audio unit, halting,
// the trace ring, the state block and I/O seen through instructions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/base/state_stream.h"
#include "tests/sound/apu_test_machine.h"

namespace {

TEST(SpcCore, ResetStartsInBootRom) {
  ApuTestMachine m(true);
  Spc *s = m.spc;
  s->a = s->x = s->y = s->sp = 9;
  s->c = s->p = s->stopped = true;
  spc_reset(s);
  EXPECT_EQ(s->pc, 0xFFC0);
  EXPECT_EQ(s->a | s->x | s->y | s->sp, 0);
  EXPECT_EQ(spc_getFlags(s), 0);
  EXPECT_FALSE(s->stopped);
}

TEST(SpcCore, ResetVectorFromRamWhenRomHidden) {
  ApuTestMachine m(false);
  m.poke(0xFFFE, {0x34, 0x12});
  spc_reset(m.spc);
  EXPECT_EQ(m.spc->pc, 0x1234);
}

// The next instruction starts exactly its cycle count after the previous one:
// BNE taken costs 4, not taken 2, BRA 4, and the first one after reset waits 7.
TEST(SpcCore, InstructionsTakeTheirCyclesInsideTheUnit) {
  struct Case {
    const char *name;
    std::vector<uint8_t> code;
    uint8_t flags;
    int cycles;
  };
  const Case cases[] = {
      {"BNE taken", {0xD0, 0x00}, 0x00, 4},
      {"BNE not taken", {0xD0, 0x00}, 0x02, 2},
      {"BRA", {0x2F, 0x00}, 0x00, 4},
      {"BBS taken", {0x03, 0x10, 0x00}, 0x00, 7},
      {"DIV", {0x9E}, 0x00, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ApuTestMachine m;
    m.poke(0x0010, {0x01});
    for (size_t k = 0; k < c.code.size(); ++k) m.apu->ram[0x400 + k] = c.code[k];
    m.apu->ram[0x400 + c.code.size()] = 0x00;  // NOP after it
    m.load(0x400, {});
    spc_setFlags(m.spc, c.flags);
    m.cycles(1);  // first instruction runs at its first cycle
    uint16_t after = m.spc->pc;
    EXPECT_EQ(after, 0x400 + c.code.size());
    m.cycles(c.cycles - 1);
    EXPECT_EQ(m.spc->pc, after) << "next instruction started early";
    m.cycles(1);
    EXPECT_EQ(m.spc->pc, after + 1) << "next instruction did not start on time";
  }
  ApuTestMachine fresh(true);
  fresh.cycles(7);
  EXPECT_EQ(fresh.spc->pc, 0xFFC0);
  fresh.cycles(1);
  EXPECT_EQ(fresh.spc->pc, 0xFFC2);
}

TEST(SpcCore, SleepAndStopHaltUntilReset) {
  for (uint8_t op : {uint8_t(0xEF), uint8_t(0xFF)}) {
    SCOPED_TRACE(op);
    ApuTestMachine m;
    m.load(0x400, {op, 0xE8, 0x55});
    EXPECT_EQ(spc_runOpcode(m.spc), 3);
    EXPECT_TRUE(m.spc->stopped);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(spc_runOpcode(m.spc), 1);
    EXPECT_EQ(m.spc->pc, 0x401);
    EXPECT_EQ(m.spc->a, 0);
    m.cycles(100);
    EXPECT_EQ(m.spc->pc, 0x401);
    spc_reset(m.spc);
    EXPECT_FALSE(m.spc->stopped);
  }
}

TEST(SpcCore, StateBlockLayout) {
  ApuTestMachine m;
  Spc *s = m.spc;
  s->a = 0x11;
  s->x = 0x22;
  s->y = 0x33;
  s->sp = 0x44;
  s->pc = 0xBEEF;
  s->c = true;
  s->n = true;
  s->b = true;
  s->stopped = true;
  uint8_t buf[kSpcStateBytes + 1] = {};
  MemoryStateStream save = state_stream_memory_save(buf, sizeof buf);
  spc_saveload(s, &save.ops);
  ASSERT_EQ(save.position, kSpcStateBytes);
  const uint8_t expect[kSpcStateBytes] = {0x11, 0x22, 0x33, 0x44, 0xEF, 0xBE, 1, 0, 0, 1, 0, 0, 0, 1, 1};
  for (uint32_t k = 0; k < kSpcStateBytes; ++k) EXPECT_EQ(buf[k], expect[k]) << k;

  ApuTestMachine other;
  buf[7] = 0x5A;  // any non-zero byte loads as a set flag
  MemoryStateStream load = state_stream_memory_load(buf, kSpcStateBytes);
  spc_saveload(other.spc, &load.ops);
  EXPECT_FALSE(state_stream_failed(&load.ops));
  EXPECT_EQ(other.spc->pc, 0xBEEF);
  EXPECT_EQ(other.spc->sp, 0x44);
  EXPECT_TRUE(other.spc->z);
  EXPECT_TRUE(other.spc->stopped);
  EXPECT_EQ(spc_getFlags(other.spc), 0x93);
}

// Stores read their target first: MOV $FD,A clears timer 0's counter; MOV
// (X)+,A writes without reading, so the counter survives.
TEST(SpcCore, StoreReadsTargetOnceExceptAutoIncrement) {
  ApuTestMachine m;
  m.apu->timers[0].counter = 5;
  m.load(0x400, {0xC4, 0xFD});
  spc_runOpcode(m.spc);
  EXPECT_EQ(m.apu->timers[0].counter, 0);
  EXPECT_EQ(m.apu->ram[0xFD], 0);

  m.apu->timers[0].counter = 5;
  m.spc->x = 0xFD;
  m.spc->a = 0x77;
  m.load(0x400, {0xAF});
  spc_runOpcode(m.spc);
  EXPECT_EQ(m.apu->timers[0].counter, 5);
  EXPECT_EQ(m.apu->ram[0xFD], 0x77);
  EXPECT_EQ(m.spc->x, 0xFE);

  m.apu->timers[1].counter = 9;
  m.load(0x400, {0xE4, 0xFE});  // MOV A,$FE reads and clears timer 1
  spc_runOpcode(m.spc);
  EXPECT_EQ(m.spc->a, 9);
  EXPECT_EQ(m.apu->timers[1].counter, 0);

  m.apu->timers[2].counter = 3;
  m.load(0x400, {0x8F, 0x12, 0xFF});  // MOV $FF,#$12 reads the target first
  spc_runOpcode(m.spc);
  EXPECT_EQ(m.apu->timers[2].counter, 0);

  m.apu->timers[2].counter = 3;
  m.poke(0x20, {0x44});
  m.load(0x400, {0xFA, 0x20, 0xFF});  // MOV $FF,$20 does not
  spc_runOpcode(m.spc);
  EXPECT_EQ(m.apu->timers[2].counter, 3);
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// With the trace on, a halt prints the last 65,536 instructions oldest first;
// a second halt prints only what ran since.
TEST(SpcCore, TraceRingDumpsOnHalt) {
  setenv("QUILLON_SPC_TRACE", "", 1);
  spc_trace_reset_for_tests();
  ApuTestMachine m;
  // 69,999 NOPs from $1000 on (RAM is zero; the run wraps through all of
  // it), then a STOP placed where the last one left pc: 70,000 in all.
  const uint32_t total = 70000;
  m.spc->pc = 0x1000;
  testing::internal::CaptureStderr();
  for (uint32_t k = 0; k + 1 < total; ++k) spc_runOpcode(m.spc);
  uint16_t stopAt = m.spc->pc;
  m.apu->ram[stopAt] = 0xFF;
  spc_runOpcode(m.spc);
  std::vector<std::string> out = lines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(out.size(), 1u + 65536u);
  char head[128];
  std::snprintf(head, sizeof head, "[spc] HALT at pc=%04x opcode=ff (STOP) after 65536 traced insns", stopAt);
  EXPECT_EQ(out[0], head);
  // The oldest kept entry is instruction number total - 65536 (from 0).
  char first[32];
  std::snprintf(first, sizeof first, "[spc] %04x: 00", (0x1000 + total - 65536) & 0xFFFF);
  EXPECT_EQ(out[1], first);
  char last[32];
  std::snprintf(last, sizeof last, "[spc] %04x: ff", stopAt);
  EXPECT_EQ(out.back(), last);

  spc_reset(m.spc);
  m.poke(0x2000, {0x00, 0x00, 0xEF});
  m.spc->pc = 0x2000;
  testing::internal::CaptureStderr();
  for (int k = 0; k < 3; ++k) spc_runOpcode(m.spc);
  out = lines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], "[spc] HALT at pc=2002 opcode=ef (SLEEP) after 3 traced insns");
  EXPECT_EQ(out[1], "[spc] 2000: 00");
  EXPECT_EQ(out[3], "[spc] 2002: ef");
  unsetenv("QUILLON_SPC_TRACE");
  spc_trace_reset_for_tests();
}

// The audio unit's own run (the quiet stretches between S-DSP frames, which
// step the sound CPU inline) records every instruction as one at a time does:
// a countdown of 200 passes (DEC X, BNE: 400 instructions, the wait-loop
// stepping off while tracing), a STOP, the dump of all of them.
TEST(SpcCore, TheAudioUnitsRunTracesEveryInstruction) {
  setenv("QUILLON_SPC_TRACE", "", 1);
  spc_trace_reset_for_tests();
  ApuTestMachine m;
  m.load(0x1000, {0xCD, 200,          // mov x,#200
                  0x1D, 0xD0, 0xFD,   // loop: dec x; bne loop
                  0xFF});             // stop
  testing::internal::CaptureStderr();
  apu_runCycles(m.apu, 2 + 200 * 2 + 199 * 4 + 2 + 3 + 64);
  std::vector<std::string> out = lines(testing::internal::GetCapturedStderr());
  EXPECT_TRUE(m.spc->stopped);
  ASSERT_EQ(out.size(), 1u + 402u);
  EXPECT_EQ(out[0], "[spc] HALT at pc=1005 opcode=ff (STOP) after 402 traced insns");
  EXPECT_EQ(out[1], "[spc] 1000: cd");
  EXPECT_EQ(out[2], "[spc] 1002: 1d");
  EXPECT_EQ(out[3], "[spc] 1003: d0");
  EXPECT_EQ(out.back(), "[spc] 1005: ff");
  unsetenv("QUILLON_SPC_TRACE");
  spc_trace_reset_for_tests();
}

TEST(SpcCore, HaltIsSilentWithoutTrace) {
  unsetenv("QUILLON_SPC_TRACE");
  spc_trace_reset_for_tests();
  ApuTestMachine m;
  m.load(0x400, {0xFF});
  testing::internal::CaptureStderr();
  spc_runOpcode(m.spc);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A small program run in the unit: sums 1..10 into A with a DBNZ loop,
// stores it, and multiplies.
TEST(SpcCore, SmallProgramRuns) {
  ApuTestMachine m;
  m.load(0x400, {
                    0xE8, 0x00,        // MOV A,#0
                    0x8D, 0x0A,        // MOV Y,#10
                    0xCB, 0x20,        // MOV $20,Y
                    0x60,              // loop: CLRC
                    0x84, 0x20,        // ADC A,$20
                    0x6E, 0x20, 0xFA,  // DBNZ $20,loop
                    0xC4, 0x30,        // MOV $30,A
                    0x8D, 0x03,        // MOV Y,#3
                    0xCF,              // MUL YA
                    0xDA, 0x32,        // MOVW $32,YA
                    0xFF,              // STOP
                });
  for (int k = 0; k < 10000 && !m.spc->stopped; ++k) apu_cycle(m.apu);
  ASSERT_TRUE(m.spc->stopped);
  EXPECT_EQ(m.apu->ram[0x30], 55);
  EXPECT_EQ(m.apu->ram[0x32], 165);
  EXPECT_EQ(m.apu->ram[0x33], 0);
}

}  // namespace
