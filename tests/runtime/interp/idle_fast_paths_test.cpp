// Idle-loop fast paths: the vertical-blank fast-forward's arithmetic, and the
// generic wait fast path giving the same console state as plain interpretation
// over many random starting states.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "runtime/interp/idle_fast_paths.h"
#include "tests/runtime/interp/bridge_fixture.h"
#include "tests/support/state_walk.h"

using namespace test_support;
using idle_detail::vblank_skip;

namespace {

class IdleTest : public BridgeConsole {};

// The quiescence ring the long way: every live slot scanned in order, states
// compared field by field; an entry recorded at step 0 is an empty one.
class RingByScan {
 public:
  bool repeats(const Interp816 &in, uint32_t step, uint64_t we, uint64_t re) {
    if (we != we_ || re != re_) {
      we_ = we;
      re_ = re;
      for (Entry &e : ring_) e.live = false;
    }
    const idle_detail::GuestState g = idle_detail::capture(in);
    uint32_t count = 0;
    for (const Entry &e : ring_) {
      if (!e.live || int32_t(step - e.step) > 256 || !(e.g == g)) continue;
      if (e.repeat >= 1) return true;
      count = 1;
      break;
    }
    ring_[step & 63] = {g, step, count, step != 0};  // recorded at step 0: empty
    return false;
  }

 private:
  struct Entry {
    idle_detail::GuestState g{};
    uint32_t step = 0, repeat = 0;
    bool live = false;
  };
  Entry ring_[64];
  uint64_t we_ = 0, re_ = 0;
};

// Loops over a few guest states (flags of any byte value, the byte after the
// flags changing under them), steps that run on, jump and restart, writes and
// live reads between: the ring answers as the scan does at every step.
TEST(Quiescence, AgreesWithAScanOfTheRing) {
  std::mt19937 rng(77);
  // Six states at a few PCs, and a loop of ten at ten PCs (stretches of more
  // states at new PCs than the ring's waiting list holds).
  Interp816 pool[16]{};
  for (Interp816 &p : pool) {
    p.a = uint16_t(rng() & 3);
    p.x = uint16_t(rng() & 1);
    p.pc = uint16_t(0x8000 + (rng() & 3));
    p.k = uint8_t(rng() & 1);
    p.flag_z = uint8_t(rng() & 1);
    p.flag_e = uint8_t(rng() & 1);
  }
  for (int i = 6; i < 16; ++i) pool[i].pc = uint16_t(0x8100 + 3 * i);
  uint64_t answers = 0, trues = 0;
  for (int run = 0; run < 200; ++run) {
    idle_detail::Quiescence ring;
    ring.clear();
    RingByScan scan;
    uint32_t step = 0;
    uint64_t we = 0, re = 0;
    for (int i = 0; i < 2000; ++i) {
      Interp816 in = run % 4 == 1 ? pool[6 + i % 10] : pool[rng() % (run % 5 + 2)];
      switch (rng() % 16) {
        case 0: in.flag_c = uint8_t(rng() % 3); break;
        case 1: in.flag_m = uint8_t(rng()); break;
        case 2: in.y = uint16_t(rng() & 1); break;
        case 3: in.db = uint8_t(rng() & 1); break;
        default: break;
      }
      in.irq_wanted = uint8_t(rng());  // not part of the state
      in.nmi_wanted = uint8_t(rng());
      // Every third run writes and reads live state seldom: long stretches
      // of many entries, which the ring indexes.
      const uint32_t r = rng() % 100;
      const bool epoch_change = run % 3 != 0 || rng() % 40 == 0;
      if (r < 3 && epoch_change) we += 1 + (run & 1);
      else if (r < 5 && epoch_change) ++re;
      if (r == 99) step = 0;
      else if (r >= 96) step += rng() % 400;
      const bool want = scan.repeats(in, step, we, re);
      ASSERT_EQ(ring.repeats(in, step, we, re), want) << "run " << run << " step " << i;
      ++answers;
      trues += want;
      ++step;
    }
  }
  EXPECT_EQ(answers, 400000u);
  EXPECT_GT(trues, 10000u);  // repeats were found, not just misses
}

TEST(VblankFastForward, SkipArithmetic) {
  constexpr uint64_t line = kSnesClocksPerLine;
  // Waiting for vertical blank on line 100 without a vertical IRQ: the first
  // multiple of 42 clocks at or after line 225's start.
  const uint64_t pos = 100 * line + 37;
  uint64_t skip = vblank_skip(true, 100, pos, 42, false, 0);
  EXPECT_EQ(skip % 42, 0u);
  EXPECT_GE(pos + skip, 225 * line);
  EXPECT_LT(pos + skip, 225 * line + 42);
  // With the vertical IRQ at line 200: the last multiple before line 200 starts.
  skip = vblank_skip(true, 100, pos, 42, true, 200);
  EXPECT_EQ(skip % 42, 0u);
  EXPECT_LT(pos + skip, 200 * line);
  EXPECT_GE(pos + skip + 42, 200 * line);
  // An IRQ line already passed falls back to the vertical blank goal.
  EXPECT_EQ(vblank_skip(true, 100, pos, 42, true, 50), vblank_skip(true, 100, pos, 42, false, 0));
  // Waiting for the end of vertical blank (BMI) on line 230 with the long load's period.
  const uint64_t pos2 = 230 * line + 5;
  skip = vblank_skip(false, 230, pos2, 48, false, 0);
  EXPECT_EQ(skip % 48, 0u);
  EXPECT_LE(pos2 + skip, uint64_t(kSnesClocksPerFrame));
  EXPECT_GT(pos2 + skip + 48, uint64_t(kSnesClocksPerFrame));
  // A vertical IRQ still ahead in vertical blank: no skip. Too close to the goal: no skip.
  EXPECT_EQ(vblank_skip(false, 230, pos2, 48, true, 240), 0u);
  EXPECT_EQ(vblank_skip(true, 224, 225 * line - 10, 42, false, 0), 0u);
  // Outside the lines each branch waits on: no skip.
  EXPECT_EQ(vblank_skip(true, 0, 10, 42, false, 0), 0u);
  EXPECT_EQ(vblank_skip(false, 100, pos, 42, false, 0), 0u);
}

TEST_F(IdleTest, VblankFastForwardWaitsForTheFirstTenFrames) {
  // LDA $4212, BPL at $C0:84A1 (bank $C0 mirrors the 256 KiB image: offset $04A1).
  code(0x0084A1, {0xAD, 0x12, 0x42, 0x10, 0xFB});
  load();
  cpu->db = 0;
  cpu->flag_i = 0;
  set_env("QUILLON_INTERP_STEP_CAP", "1000");
  testing::internal::CaptureStderr();
  snes_frame_counter = 5;
  cpu->master_clock = 100 * kSnesClocksPerLine;
  snes_sync_master_clock(snes, cpu->master_clock);
  // The beam status changes as the beam moves, so polling is progress: a deadline ends the run.
  interp_bridge_set_master_deadline(cpu->master_clock + 20000);
  interp_bridge_run_until_quiescent(cpu, 0xC084A1);
  interp_bridge_set_master_deadline(0);
  EXPECT_LT(cpu->master_clock, 225u * kSnesClocksPerLine);  // polled up to the deadline, no jump
  const uint64_t before = cpu->master_clock;
  snes_frame_counter = 11;
  interp_bridge_run_until_quiescent(cpu, 0xC084A1);
  testing::internal::GetCapturedStderr();
  snes_frame_counter = 0;
  set_env("QUILLON_INTERP_STEP_CAP", nullptr);
  EXPECT_GE(cpu->master_clock % kSnesClocksPerFrame, 225u * kSnesClocksPerLine);  // jumped into vertical blank
  EXPECT_GT(cpu->master_clock - before, 100000u);
  EXPECT_EQ(cpu->master_clock, snes->master_clock);
}

// One random loop: LDA or CMP dp, one of the eight conditional branches back to
// it, then a write and a jump back, so the run only ends at its deadline.
struct Start {
  uint8_t op1, op2, m, x, dp, value, flags;
  uint16_t a, d;
  uint8_t memsel;
  bool fast_bank;
};

struct Result {
  CpuState cpu;
  std::vector<uint8_t> wram;
  uint64_t steps;
  uint32_t resume;
};

class WaitFastPath : public BridgeConsole {
 protected:
  Result run(const Start &st, bool fast) {
    set_env("QUILLON_WAIT_FASTPATH", fast ? nullptr : "0");
    interp_bridge_reset_for_tests();
    interp_tier_install();
    const uint32_t at = st.fast_bank ? 0x808000 : 0x008000;
    rom = RomBuilder(RomLayout::kLoRom, 0x40000, 0xEA);
    // $8000 op1 dp ; $8002 op2 -4 ; $8004 STA $7E0100 ; $8008 BRA $8000
    code(at, {st.op1, st.dp, st.op2, 0xFC, 0x8F, 0x00, 0x01, 0x7E, 0x80, 0xF6});
    load();
    g_memsel = st.memsel;
    cpu->flag_m = st.m;
    cpu->flag_x = st.x;
    cpu->a = st.m ? uint16_t(st.a & 0xFFFF) : st.a;
    cpu->d = st.d;
    cpu->flag_c = st.flags & 1;
    cpu->flag_z = (st.flags >> 1) & 1;
    cpu->flag_v = (st.flags >> 2) & 1;
    cpu->flag_n = (st.flags >> 3) & 1;
    wram[uint16_t(st.d + st.dp)] = st.value;
    wram[uint16_t(st.d + st.dp + 1)] = uint8_t(st.value ^ 0x5A);
    cpu->master_clock = 1000;
    snes_refresh_state_set(0, 1000);
    snes_sync_master_clock(snes, 1000);
    interp_bridge_set_master_deadline(1000 + 20000);
    interp_bridge_run_until_quiescent(cpu, at);
    interp_bridge_set_master_deadline(0);
    return {*cpu, wram, g_interp_bridge_steps, interp_bridge_lle_resume_pc()};
  }
};

TEST_F(WaitFastPath, SameConsoleStateAsPlainInterpretation) {
  std::mt19937 rng(12345);
  const uint8_t branches[] = {0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0};
  uint64_t fast_insns = 0;
  for (int i = 0; i < 120; ++i) {
    Start st{};
    st.op1 = rng() & 1 ? 0xA5 : 0xC5;
    st.op2 = branches[rng() % 8];
    st.m = rng() & 1;
    st.x = rng() & 1;
    st.dp = uint8_t(rng());
    st.value = uint8_t(rng() % 3 == 0 ? 0 : rng());
    st.flags = uint8_t(rng());
    st.a = uint16_t(rng());
    st.d = rng() & 1 ? uint16_t(rng() & 0x0F00) : uint16_t(rng() & 0x0FFF);  // DL 0 or not
    st.memsel = rng() & 1;
    st.fast_bank = rng() & 1;
    SCOPED_TRACE(testing::Message() << "case " << i << std::hex << " op1=" << int(st.op1) << " op2=" << int(st.op2)
                                    << " m=" << int(st.m) << " d=" << st.d << " value=" << int(st.value));
    const Result plain = run(st, false);
    EXPECT_EQ(interp_bridge_wait_fastpath_insns(), 0u);
    const Result fast = run(st, true);
    fast_insns += interp_bridge_wait_fastpath_insns();
    EXPECT_EQ(std::memcmp(&plain.cpu, &fast.cpu, offsetof(CpuState, ram)), 0);
    EXPECT_EQ(plain.cpu.master_clock, fast.cpu.master_clock);
    EXPECT_EQ(plain.cpu.cpu_cycles, fast.cpu.cpu_cycles);
    EXPECT_EQ(plain.cpu.a, fast.cpu.a);
    EXPECT_EQ(plain.wram, fast.wram);
    EXPECT_EQ(plain.steps, fast.steps);
    EXPECT_EQ(plain.resume, fast.resume);
  }
  set_env("QUILLON_WAIT_FASTPATH", nullptr);
  EXPECT_GT(fast_insns, 10000u);  // the fast path did run
}

// The absolute forms (LDA, CMP, BIT of the data bank's address) and BIT of a
// direct-page byte, over work RAM and over the beam status registers, across
// the start of vertical blank: $4210's flag rises and is cleared by the read
// that sees it, $4212's bits follow the beam, and the open bits of both show
// what the operand fetch left on the bus.
struct AbsStart {
  uint8_t op1, op2, m, db, value, flags;
  uint16_t a, addr;
  uint8_t memsel;
  bool fast_bank;
  uint64_t clock;
  std::vector<uint8_t> immediates = {};  // opcodes and operand bytes between the load and the branch
  uint32_t code_at = 0;                  // where the loop runs: 0 for the ROM, else a work-RAM address
};

class AbsWaitFastPath : public BridgeConsole {
 protected:
  struct Outcome {
    Result result;
    std::vector<uint8_t> console;  // the whole console's state
  };
  Outcome run(const AbsStart &st, bool fast) {
    set_env("QUILLON_WAIT_FASTPATH", fast ? nullptr : "0");
    interp_bridge_reset_for_tests();
    interp_tier_install();
    const uint32_t at = st.code_at ? st.code_at : st.fast_bank ? 0x808000 : 0x008000;
    rom = RomBuilder(RomLayout::kLoRom, 0x40000, 0xEA);
    std::vector<uint8_t> wram_code;
    if (st.code_at) {
      // $xx op1 operand ; immediates ; op2 back ; STA $7E0100 ; BRA to the loop
      std::vector<uint8_t> body = {st.op1, uint8_t(st.addr), uint8_t(st.addr >> 8)};
      if (st.op1 == 0xAF || st.op1 == 0xCF) body.push_back(st.db);  // a long operand's bank
      body.insert(body.end(), st.immediates.begin(), st.immediates.end());
      body.push_back(st.op2);
      body.push_back(uint8_t(-int(body.size() + 1)));
      body.insert(body.end(), {0x8F, 0x00, 0x01, 0x7E, 0x80});
      body.push_back(uint8_t(-int(body.size() + 1)));
      wram_code = body;
    } else if (st.op1 == 0x24) {
      // $8000 BIT dp ; $8002 op2 -4 ; $8004 STA $7E0100 ; $8008 BRA $8000
      code(at, {st.op1, uint8_t(st.addr), st.op2, 0xFC, 0x8F, 0x00, 0x01, 0x7E, 0x80, 0xF6});
    } else {
      // $8000 op1 abs (or long) ; immediates ; op2 back to $8000 ; STA $7E0100 ; BRA $8000
      std::vector<uint8_t> body = {st.op1, uint8_t(st.addr), uint8_t(st.addr >> 8)};
      if (st.op1 == 0xAF || st.op1 == 0xCF) body.push_back(st.db);  // a long operand's bank
      body.insert(body.end(), st.immediates.begin(), st.immediates.end());
      body.push_back(st.op2);
      body.push_back(uint8_t(-int(body.size() + 1)));
      body.insert(body.end(), {0x8F, 0x00, 0x01, 0x7E, 0x80});
      body.push_back(uint8_t(-int(body.size() + 1)));
      code(at, body);
    }
    load();
    for (size_t i = 0; i < wram_code.size(); ++i) wram[((at & 0x1FFFF) + i) & 0x1FFFF] = wram_code[i];
    g_memsel = st.memsel;
    cpu->flag_m = st.m;
    cpu->flag_x = 1;
    cpu->a = st.a;
    cpu->d = 0;
    cpu->db = st.db;
    cpu->flag_c = st.flags & 1;
    cpu->flag_z = (st.flags >> 1) & 1;
    cpu->flag_v = (st.flags >> 2) & 1;
    cpu->flag_n = (st.flags >> 3) & 1;
    wram[st.addr & 0x1FFF] = st.value;
    wram[(st.addr + 1) & 0x1FFF] = uint8_t(st.value ^ 0xA5);
    cpu->master_clock = st.clock;
    snes_refresh_state_set(0, st.clock);
    snes_sync_master_clock(snes, st.clock);
    interp_bridge_set_master_deadline(st.clock + 30000);
    interp_bridge_run_until_quiescent(cpu, at);
    interp_bridge_set_master_deadline(0);
    Outcome out{{*cpu, wram, g_interp_bridge_steps, interp_bridge_lle_resume_pc()}, {}};
    out.console = SaveWalk([&](StateStream *s) { snes_saveload(snes, s); });
    return out;
  }
  // Runs a start plainly and with the fast path; returns the fast path's instructions.
  uint64_t expect_same_runs(const AbsStart &st) {
    const Outcome plain = run(st, false);
    EXPECT_EQ(interp_bridge_wait_fastpath_insns(), 0u);
    const Outcome fast = run(st, true);
    const Result &p = plain.result, &f = fast.result;
    EXPECT_EQ(std::memcmp(&p.cpu, &f.cpu, offsetof(CpuState, ram)), 0);
    EXPECT_EQ(p.cpu.master_clock, f.cpu.master_clock);
    EXPECT_EQ(p.cpu.cpu_cycles, f.cpu.cpu_cycles);
    EXPECT_EQ(p.cpu.open_bus, f.cpu.open_bus);
    EXPECT_EQ(p.wram, f.wram);
    EXPECT_EQ(p.steps, f.steps);
    EXPECT_EQ(p.resume, f.resume);
    EXPECT_TRUE(plain.console == fast.console);
    return interp_bridge_wait_fastpath_insns();
  }
};

TEST_F(AbsWaitFastPath, SameConsoleStateAsPlainInterpretation) {
  std::mt19937 rng(4210);
  const uint8_t branches[] = {0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0};
  const uint8_t ops[] = {0xAD, 0xCD, 0x2C, 0x24};
  const uint16_t io[] = {0x4210, 0x4212, 0x4211};
  uint64_t fast_insns = 0;
  for (int i = 0; i < 160; ++i) {
    AbsStart st{};
    st.op1 = ops[rng() % 4];
    st.op2 = rng() % 3 == 0 ? 0x10 : branches[rng() % 8];  // BPL: the common vertical-blank wait
    st.m = rng() % 4 != 0;
    const bool ram = st.op1 == 0x24 || rng() % 3 == 0;
    st.addr = ram ? uint16_t(rng() & (st.op1 == 0x24 ? 0xFF : 0x1FFF)) : io[rng() % 3];
    st.db = ram && st.op1 != 0x24 ? (rng() & 1 ? 0x7E : 0x00) : (rng() & 1 ? 0x80 : 0x00);
    st.value = uint8_t(rng() % 3 == 0 ? 0 : rng());
    st.flags = uint8_t(rng());
    st.a = uint16_t(rng());
    st.memsel = rng() & 1;
    st.fast_bank = rng() & 1;
    // Up to 20 lines before vertical blank, so most runs see it start.
    st.clock = 205 * kSnesClocksPerLine + rng() % (20 * kSnesClocksPerLine);
    SCOPED_TRACE(testing::Message() << "case " << i << std::hex << " op1=" << int(st.op1) << " op2=" << int(st.op2)
                                    << " m=" << int(st.m) << " db=" << int(st.db) << " addr=" << st.addr);
    fast_insns += expect_same_runs(st);
  }
  set_env("QUILLON_WAIT_FASTPATH", nullptr);
  EXPECT_GT(fast_insns, 10000u);  // the fast path did run
}

// Loops with up to two immediate ANDs or CMPs between the load and the branch:
// the sound-port handshake LDA $2140 / AND #$7F / CMP #n / BNE and its kin,
// over work RAM, the beam status registers and the audio ports (absolute and
// long loads and compares), with 8- and 16-bit accumulators. The whole
// console's state must match the plain run's.
TEST_F(AbsWaitFastPath, HandshakeShapesGiveTheStateOfPlainInterpretation) {
  std::mt19937 rng(2140);
  const uint8_t branches[] = {0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0};
  const uint8_t loads[] = {0xAD, 0xCD, 0x2C, 0xAF, 0xCF};  // long ones read bank 0's
  const uint16_t io[] = {0x2140, 0x2141, 0x4210, 0x4212};
  uint64_t fast_insns = 0;
  for (int i = 0; i < 160; ++i) {
    AbsStart st{};
    st.op1 = i % 2 == 0 ? 0xAD : loads[rng() % 5];
    st.op2 = i % 2 == 0 ? 0xD0 : branches[rng() % 8];  // BNE: the handshake's
    st.m = rng() % 4 != 0;
    const int n = 1 + int(rng() % 2);
    for (int k = 0; k < n; ++k) {
      st.immediates.push_back(rng() & 1 ? 0x29 : 0xC9);
      st.immediates.push_back(uint8_t(rng() % 3 == 0 ? 0x7F : rng()));
      if (!st.m) st.immediates.push_back(uint8_t(rng()));
    }
    const bool ram = rng() % 3 == 0;
    st.addr = ram ? uint16_t(rng() & 0x1FFF) : io[rng() % 4];
    st.value = uint8_t(rng() % 3 == 0 ? 0 : rng());
    st.flags = uint8_t(rng());
    st.a = uint16_t(rng());
    st.memsel = rng() & 1;
    st.fast_bank = rng() & 1;
    st.clock = 205 * kSnesClocksPerLine + rng() % (20 * kSnesClocksPerLine);
    SCOPED_TRACE(testing::Message() << "case " << i << std::hex << " op1=" << int(st.op1) << " op2=" << int(st.op2)
                                    << " m=" << int(st.m) << " addr=" << st.addr << " imm=" << int(st.immediates[0]));
    fast_insns += expect_same_runs(st);
  }
  set_env("QUILLON_WAIT_FASTPATH", nullptr);
  EXPECT_GT(fast_insns, 10000u);  // the fast path did run
}

// Loops run from work RAM (low RAM, whose fetches are live reads, and bank
// $7E), as a SuperFX program waits for the chip while the chip owns the ROM,
// with absolute and long loads and compares (LDA $003030 / AND #$20 / BNE, the
// wait for the chip's stop, is one of them) and up to two immediates, over
// work RAM, the beam status registers and the audio ports: the whole console's
// state must match the plain run's.
TEST_F(AbsWaitFastPath, LoopsInWorkRamGiveTheStateOfPlainInterpretation) {
  std::mt19937 rng(3030);
  const uint8_t branches[] = {0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0};
  const uint8_t loads[] = {0xAF, 0xCF, 0xAD, 0xCD, 0x2C};
  const uint16_t io[] = {0x2140, 0x2141, 0x4210, 0x4212};
  const uint32_t places[] = {0x001E00, 0x000100, 0x7E8000, 0x7F0200};
  uint64_t fast_insns = 0;
  for (int i = 0; i < 160; ++i) {
    AbsStart st{};
    st.op1 = i % 2 == 0 ? 0xAF : loads[rng() % 5];
    st.op2 = i % 2 == 0 ? 0xD0 : branches[rng() % 8];
    st.m = rng() % 4 != 0;
    const int n = int(rng() % 3);
    for (int k = 0; k < n; ++k) {
      st.immediates.push_back(rng() & 1 ? 0x29 : 0xC9);
      st.immediates.push_back(uint8_t(rng() % 3 == 0 ? 0x20 : rng()));
      if (!st.m) st.immediates.push_back(uint8_t(rng()));
    }
    const bool ram = rng() % 3 == 0;
    // Data below $0100 or between $0200 and $1DFF: clear of the code.
    st.addr = ram ? uint16_t(rng() % 2 ? rng() & 0xFF : 0x200 + rng() % 0x1C00) : io[rng() % 4];
    const bool long_operand = st.op1 == 0xAF || st.op1 == 0xCF;
    st.db = ram ? (rng() & 1 ? 0x7E : 0x00) : (rng() & 1 ? 0x80 : 0x00);
    if (long_operand && ram && st.db == 0x7E && rng() % 2) st.db = 0x7F;  // bank $7F: its own bytes
    st.value = uint8_t(rng() % 3 == 0 ? 0 : rng());
    st.flags = uint8_t(rng());
    st.a = uint16_t(rng());
    st.memsel = rng() & 1;
    st.code_at = places[rng() % 4];
    st.clock = 205 * kSnesClocksPerLine + rng() % (20 * kSnesClocksPerLine);
    SCOPED_TRACE(testing::Message() << "case " << i << std::hex << " op1=" << int(st.op1) << " op2=" << int(st.op2)
                                    << " m=" << int(st.m) << " db=" << int(st.db) << " addr=" << st.addr
                                    << " at=" << st.code_at);
    fast_insns += expect_same_runs(st);
  }
  set_env("QUILLON_WAIT_FASTPATH", nullptr);
  EXPECT_GT(fast_insns, 10000u);  // the fast path did run
}

// The run loop is built with and without its per-instruction diagnostics (and
// lean, for the main CPU's until-quiescent runs, as here); a diagnostic switch
// that prints nothing (a cycle watch over no instruction) selects the
// reference build, which must run every program to the same state.
class DiagnosticBuild : public BridgeConsole {
 protected:
  struct Outcome {
    CpuState cpu;
    std::vector<uint8_t> wram;
    uint64_t steps, recent, edges, resume;
  };
  Outcome run(const std::vector<uint8_t> &program, bool diag) {
    set_env("QUILLON_CYC_WATCH", diag ? "FFFFFF-FFFFFF" : nullptr);
    interp_bridge_reset_for_tests();
    bridge_rings_reset_for_tests();
    interp_tier_install();
    rom = RomBuilder(RomLayout::kLoRom, 0x40000, 0xEA);
    code(0x008000, program);
    code(0x009000, {0xE6, 0x30, 0xA5, 0x30, 0x29, 0x07, 0xD0, 0x02, 0xE6, 0x31, 0x60});  // inc/lda/and/bne, rts
    load();
    cpu->master_clock = 1000;
    snes_refresh_state_set(0, 1000);
    snes_sync_master_clock(snes, 1000);
    interp_bridge_set_master_deadline(1000 + 400000);
    interp_bridge_run_until_quiescent(cpu, 0x008000);
    interp_bridge_set_master_deadline(0);
    set_env("QUILLON_CYC_WATCH", nullptr);
    return {*cpu, wram, g_interp_bridge_steps, g_itrace_recent_n, interp_bridge_edge_total(),
            interp_bridge_lle_resume_pc()};
  }
};

TEST_F(DiagnosticBuild, SameStateWithAndWithoutDiagnostics) {
  const std::vector<std::vector<uint8_t>> programs = {
      // 16-bit arithmetic and work-RAM stores in a loop (the benchmark's program)
      {0x18, 0xFB, 0xC2, 0x30, 0xA5, 0x10, 0x18, 0x69, 0x03, 0x00, 0x85, 0x10, 0xA2, 0x00, 0x00, 0xF6, 0x20, 0xE8,
       0xE8, 0xE0, 0x40, 0x00, 0xD0, 0xF7, 0x80, 0xEA},
      // calls, an indirect jump through work RAM, a direct-page move
      {0xA9, 0x80, 0x85, 0x40, 0xA9, 0x00, 0x85, 0x41, 0x20, 0x00, 0x90, 0x6C, 0x40, 0x00},
      // a wait on a direct-page byte that a call changes now and then
      {0x20, 0x00, 0x90, 0xA5, 0x31, 0xF0, 0xF9, 0xA9, 0x00, 0x85, 0x31, 0x80, 0xF3},
  };
  for (size_t i = 0; i < programs.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "program " << i);
    const Outcome plain = run(programs[i], false);
    const Outcome diag = run(programs[i], true);
    EXPECT_EQ(std::memcmp(&plain.cpu, &diag.cpu, offsetof(CpuState, ram)), 0);
    EXPECT_EQ(plain.cpu.master_clock, diag.cpu.master_clock);
    EXPECT_EQ(plain.wram, diag.wram);
    EXPECT_EQ(plain.steps, diag.steps);
    EXPECT_GT(plain.steps, 1000u);
    EXPECT_EQ(plain.recent, diag.recent);
    EXPECT_EQ(plain.edges, diag.edges);
    EXPECT_EQ(plain.resume, diag.resume);
  }
}

TEST_F(IdleTest, WaitFastPathFallsBackWhereAHookIsRegistered) {
  code(0x008000, {0xA5, 0x10, 0xF0, 0xFC});  // LDA $10, BEQ (spins while $10 is 0)
  load();
  static int hook_calls;
  hook_calls = 0;
  interp_bridge_add_pre_opcode_hook(0x008000, [](CpuState *, uint32_t) { ++hook_calls; });
  cpu->master_clock = 1000;
  interp_bridge_set_master_deadline(1000 + 20000);
  interp_bridge_run_until_quiescent(cpu, 0x008000);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(interp_bridge_wait_fastpath_insns(), 0u);
  EXPECT_GT(hook_calls, 300);  // about 430 iterations, each seen by the hook
}

}  // namespace
