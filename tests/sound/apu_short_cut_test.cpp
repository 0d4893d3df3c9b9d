// The audio unit's short cuts against the long way. Two units start alike
// and get the same port writes; one runs apu_cycle a cycle at a time with the
// S-DSP computing every step, the other runs apu_runCycles in uneven chunks
// with every short cut on (quiet cycles stepped over together, silent voices
// and an idle echo skipped, the inline memory path). A sound program waits in
// the boot ROM, then drives the S-DSP: keys voices on and off, reads and
// clears ENDX, switches FLG (soft reset, mute, echo writes), waits on timers
// and answers the ports, and polls in wait loops (a port, a timer, ENDX)
// that the short cut steps over. Their whole state must agree throughout.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sound/apu.h"
#include "sound/dsp.h"
#include "sound/spc.h"
#include "tests/support/state_walk.h"

namespace {

// Just enough of an SPC700 assembler for the program below: bytes, labels,
// relative branches and absolute operands resolved at the end.
struct SpcAsm {
  uint16_t origin;
  std::vector<uint8_t> code;
  std::map<std::string, uint16_t> labels;
  std::vector<std::pair<size_t, std::string>> rel, abs;

  uint16_t here() const { return static_cast<uint16_t>(origin + code.size()); }
  SpcAsm &b(std::initializer_list<uint8_t> bytes) {
    for (uint8_t x : bytes) code.push_back(x);
    return *this;
  }
  SpcAsm &label(const std::string &name) {
    labels[name] = here();
    return *this;
  }
  // Opcode (and its operand bytes before the offset), then the offset to `to`.
  SpcAsm &branch(std::initializer_list<uint8_t> head, const std::string &to) {
    b(head);
    rel.push_back({code.size(), to});
    code.push_back(0);
    return *this;
  }
  SpcAsm &jump(uint8_t op, const std::string &to) {
    code.push_back(op);
    abs.push_back({code.size(), to});
    code.push_back(0);
    code.push_back(0);
    return *this;
  }
  std::vector<uint8_t> link() const {
    std::vector<uint8_t> out = code;
    for (const auto &[at, name] : rel) {
      int off = labels.at(name) - (origin + static_cast<int>(at) + 1);
      EXPECT_TRUE(off >= -128 && off <= 127) << name;
      out[at] = static_cast<uint8_t>(off);
    }
    for (const auto &[at, name] : abs) {
      out[at] = static_cast<uint8_t>(labels.at(name));
      out[at + 1] = static_cast<uint8_t>(labels.at(name) >> 8);
    }
    return out;
  }
};

constexpr uint16_t kProgram = 0x0400;
constexpr uint16_t kDspTable = 0x0300;  // register, value pairs ending in $FF
constexpr uint16_t kKonTable = 0x0380;
constexpr uint16_t kKofTable = 0x0388;
constexpr uint16_t kFlgTable = 0x0390;

std::vector<uint8_t> sound_program() {
  SpcAsm a{kProgram, {}, {}, {}, {}};
  a.b({0xCD, 0xEF, 0xBD});        // MOV X,#$EF; MOV SP,X
  a.b({0x8F, 0x30, 0xF1});        // MOV $F1,#$30: clear the ports, hide the boot ROM
  a.b({0xCD, 0x00});              // MOV X,#0
  a.label("table");
  a.b({0xF5, 0x00, 0x03});        // MOV A,$0300+X
  a.b({0x68, 0xFF});              // CMP A,#$FF
  a.branch({0xF0}, "tabled");     // BEQ
  a.b({0xC4, 0xF2, 0x3D});        // MOV $F2,A; INC X
  a.b({0xF5, 0x00, 0x03});        // MOV A,$0300+X
  a.b({0xC4, 0xF3, 0x3D});        // MOV $F3,A; INC X
  a.branch({0x2F}, "table");      // BRA
  a.label("tabled");
  a.b({0x8F, 0x0C, 0xFA});        // MOV $FA,#$0C: timer 0 every 12 x 128 cycles
  a.b({0x8F, 0x21, 0xFC});        // MOV $FC,#$21
  a.b({0x8F, 0x03, 0xFB});        // MOV $FB,#$03
  a.b({0x8F, 0x05, 0xF1});        // MOV $F1,#$05: timers 0 and 2 on
  a.label("main");
  a.b({0xEB, 0xFD});              // MOV Y,$FD (reading clears it)
  a.branch({0xF0}, "main");       // BEQ: the idle wait
  a.b({0xAB, 0x10, 0xE4, 0x10});  // INC $10; MOV A,$10
  a.b({0xC4, 0xF4});              // MOV $F4,A
  a.b({0x8F, 0x7C, 0xF2});        // MOV $F2,#$7C
  a.b({0xE4, 0xF3, 0xC4, 0xF5});  // MOV A,$F3 (ENDX); MOV $F5,A
  a.b({0xE4, 0x10, 0x28, 0x03});  // MOV A,$10; AND A,#3
  a.branch({0xD0}, "keep_endx");  // BNE
  a.b({0x8F, 0x00, 0xF3});        // MOV $F3,#0: clear ENDX every fourth tick
  a.label("keep_endx");
  a.b({0xE4, 0x10, 0x28, 0x07, 0x5D});  // MOV A,$10; AND A,#7; MOV X,A
  a.b({0x8F, 0x4C, 0xF2});              // MOV $F2,#$4C
  a.b({0xF5, 0x80, 0x03, 0xC4, 0xF3});  // MOV A,$0380+X; MOV $F3,A (KON)
  a.b({0x8F, 0x5C, 0xF2});              // MOV $F2,#$5C
  a.b({0xF5, 0x88, 0x03, 0xC4, 0xF3});  // MOV A,$0388+X; MOV $F3,A (KOFF)
  a.b({0xE4, 0x10, 0x5C, 0x5C, 0x5C, 0x28, 0x07, 0x5D});  // MOV A,$10; LSR A x3; AND A,#7; MOV X,A
  a.b({0x8F, 0x6C, 0xF2});              // MOV $F2,#$6C
  a.b({0xF5, 0x90, 0x03, 0xC4, 0xF3});  // MOV A,$0390+X; MOV $F3,A (FLG)
  a.b({0x8F, 0x12, 0xF2});              // MOV $F2,#$12
  a.b({0xE4, 0x10, 0x1C, 0xC4, 0xF3});  // MOV A,$10; ASL A; MOV $F3,A (voice 1 pitch)
  a.b({0xE4, 0xF4, 0xC4, 0xF6});        // MOV A,$F4; MOV $F6,A: answer port 0 on port 2
  a.b({0x68, 0x77});                    // CMP A,#$77
  a.branch({0xD0}, "no_clear");         // BNE
  a.b({0x8F, 0x15, 0xF1});              // MOV $F1,#$15: clear ports 0-1, timers stay on
  a.label("no_clear");
  // Every eighth tick timer 1 is switched on, at the others off again.
  a.b({0xE4, 0x10, 0x28, 0x08});        // MOV A,$10; AND A,#8
  a.branch({0xF0}, "t1_off");           // BEQ
  a.b({0x8F, 0x07, 0xF1});              // MOV $F1,#$07
  a.branch({0x2F}, "t1_done");          // BRA
  a.label("t1_off");
  a.b({0x8F, 0x05, 0xF1});              // MOV $F1,#$05
  a.label("t1_done");
  // Every sixteenth tick: wait for the main CPU's $5A on port 1, then clear it.
  a.b({0xE4, 0x10, 0x28, 0x0F});        // MOV A,$10; AND A,#15
  a.branch({0xD0}, "no_port_wait");     // BNE
  a.label("port_wait");
  a.b({0x78, 0x5A, 0xF5});              // CMP $F5,#$5A
  a.branch({0xD0}, "port_wait");        // BNE
  a.b({0x8F, 0x15, 0xF1});              // MOV $F1,#$15
  a.label("no_port_wait");
  // At ticks 2 mod 4: wait until a voice reaches a block end (ENDX).
  a.b({0xE4, 0x10, 0x28, 0x03, 0x68, 0x02});  // MOV A,$10; AND A,#3; CMP A,#2
  a.branch({0xD0}, "no_endx_wait");     // BNE
  a.b({0x8F, 0x7C, 0xF2});              // MOV $F2,#$7C
  a.label("endx_wait");
  a.b({0xE4, 0xF3});                    // MOV A,$F3
  a.branch({0xF0}, "endx_wait");        // BEQ
  a.label("no_endx_wait");
  // And for timer 2 through an absolute address.
  a.label("t2_wait");
  a.b({0xEC, 0xFF, 0x00});              // MOV Y,$00FF
  a.branch({0xF0}, "t2_wait");          // BEQ
  a.b({0xE4, 0xFF, 0xC4, 0xF7});        // MOV A,$FF; MOV $F7,A (timer 2)
  a.b({0x8D, 0x06});                    // MOV Y,#6
  a.label("spin");
  a.branch({0xFE}, "spin");             // DBNZ Y: a short busy loop
  a.jump(0x5F, "main");                 // JMP
  return a.link();
}

void lay_out(Apu *apu) {
  uint8_t *ram = apu->ram;
  // Directory at $0200: 0 loops over two blocks, 1 is a one-shot, 2 loops one block.
  const uint16_t dir[][2] = {{0x1000, 0x1009}, {0x1100, 0x1100}, {0x1200, 0x1200}};
  for (int s = 0; s < 3; s++) {
    ram[0x0200 + s * 4] = static_cast<uint8_t>(dir[s][0]);
    ram[0x0201 + s * 4] = static_cast<uint8_t>(dir[s][0] >> 8);
    ram[0x0202 + s * 4] = static_cast<uint8_t>(dir[s][1]);
    ram[0x0203 + s * 4] = static_cast<uint8_t>(dir[s][1] >> 8);
  }
  const uint8_t headers[] = {0x94, 0x8B, 0xAC, 0xA1, 0xC3};  // at $1000, $1009, $1100, $1109, $1200
  const uint16_t blocks[] = {0x1000, 0x1009, 0x1100, 0x1109, 0x1200};
  for (int k = 0; k < 5; k++) {
    ram[blocks[k]] = headers[k];
    for (int i = 1; i < 9; i++) ram[blocks[k] + i] = static_cast<uint8_t>(0x3B * (i + k) ^ 0xA5);
  }
  std::vector<uint8_t> table = {0x5D, 0x02, 0x6C, 0x20, 0x0C, 0x60, 0x1C, 0x50, 0x2C, 0x28, 0x3C, 0xD0,
                                0x0D, 0x48, 0x6D, 0x60, 0x7D, 0x01, 0x2D, 0x22, 0x3D, 0x40, 0x4D, 0x0F};
  const uint8_t fir[8] = {0x40, 0x10, 0xF0, 0x00, 0x08, 0x00, 0xF8, 0x30};
  for (int k = 0; k < 8; k++) table.insert(table.end(), {static_cast<uint8_t>(k << 4 | 0x0F), fir[k]});
  for (int v = 0; v < 8; v++) {
    uint8_t r = static_cast<uint8_t>(v << 4);
    uint16_t pitch = static_cast<uint16_t>(0x0700 + v * 0x0391);
    table.insert(table.end(), {r, static_cast<uint8_t>(0x30 + v * 9), static_cast<uint8_t>(r | 1),
                               static_cast<uint8_t>(0xE0 - v * 7), static_cast<uint8_t>(r | 2),
                               static_cast<uint8_t>(pitch), static_cast<uint8_t>(r | 3),
                               static_cast<uint8_t>(pitch >> 8), static_cast<uint8_t>(r | 4),
                               static_cast<uint8_t>(v % 3), static_cast<uint8_t>(r | 5),
                               static_cast<uint8_t>(v & 1 ? 0x00 : 0xBE), static_cast<uint8_t>(r | 6), 0x54,
                               static_cast<uint8_t>(r | 7), static_cast<uint8_t>(v & 2 ? 0x60 : 0xC8)});
  }
  table.push_back(0xFF);
  for (size_t i = 0; i < table.size(); i++) ram[kDspTable + i] = table[i];
  const uint8_t kon[8] = {0x03, 0x00, 0x0C, 0x00, 0x30, 0x00, 0xC1, 0x00};
  const uint8_t kof[8] = {0x00, 0x00, 0x01, 0x02, 0x00, 0x0C, 0x10, 0xF0};
  const uint8_t flg[8] = {0x20, 0x00, 0x00, 0x60, 0x80, 0x00, 0xE0, 0x0A};
  for (int i = 0; i < 8; i++) {
    ram[kKonTable + i] = kon[i];
    ram[kKofTable + i] = kof[i];
    ram[kFlgTable + i] = flg[i];
  }
  std::vector<uint8_t> prog = sound_program();
  for (size_t i = 0; i < prog.size(); i++) ram[kProgram + i] = prog[i];
}

std::vector<uint8_t> unit_state(Apu *apu) {
  return test_support::SaveWalk([apu](StateStream *st) { apu_saveload(apu, st); });
}

std::string compare(Apu *a, Apu *b, bool whole) {
  if (a->apuCycles != b->apuCycles) return "audio clock";
  if (a->queueRead != b->queueRead) return "port queue";
  if (a->opcodeCyclesLeft != b->opcodeCyclesLeft || a->spc->pc != b->spc->pc || a->spc->a != b->spc->a ||
      a->spc->x != b->spc->x || a->spc->y != b->spc->y || spc_getFlags(a->spc) != spc_getFlags(b->spc))
    return "sound CPU";
  for (int i = 0; i < 4; i++)
    if (a->toCpu[i] != b->toCpu[i]) return "output ports";
  if (a->dsp->ringWrite != b->dsp->ringWrite) return "output ring";
  if (whole && unit_state(a) != unit_state(b)) return "state block";
  return "";
}

// The S-DSP cadence and the three timers out of step with each other, as a
// loaded state may leave them, so each bounds the quiet cycles on its own
// (from reset a timer tick always falls on an S-DSP frame).
void out_of_step(Apu *apu) {
  apu->cycleCounter = 5;
  apu->timers[0].stepCountdown = 100;
  apu->timers[1].stepCountdown = 50;
  apu->timers[2].stepCountdown = 7;
}

struct Pair {
  Apu *slow = apu_init();  // apu_cycle at a time, every S-DSP step computed
  Apu *fast = apu_init();  // apu_runCycles in chunks, short cuts on
  Pair() {
    apu_reset(slow);
    apu_reset(fast);
    slow->dsp->fullPath = true;
  }
  ~Pair() {
    apu_free(slow);
    apu_free(fast);
  }
};

// Port writes over a run, the same to both units (the guest clock is the
// audio clock here), one every `gap` to `gap + spread` cycles; during the
// boot-ROM wait never $CC. With `answered` many are the values the sound
// program answers.
struct WritePlan {
  uint64_t bootCycles, total, gap, spread;
  bool answered;
};

bool schedule_writes(Pair &p, std::mt19937 &rng, const WritePlan &plan) {
  for (uint64_t t = 0; t < plan.total; t += plan.gap + rng() % plan.spread) {
    uint8_t port = static_cast<uint8_t>(rng() & 3), value = static_cast<uint8_t>(rng());
    if (t < plan.bootCycles && value == 0xCC) value = 0xCD;
    if (plan.answered && rng() % 5 == 0) port = 0, value = 0x77;
    if (plan.answered && rng() % 4 == 0) port = 1, value = 0x5A;
    if (!apu_schedulePortWrite(p.slow, port, value, t) || !apu_schedulePortWrite(p.fast, port, value, t))
      return false;
  }
  return true;
}

TEST(ApuShortCuts, ChunkedRunWithShortCutsMatchesCycleByCycle) {
  Pair p;
  std::mt19937 rng(0xA9D);
  const uint64_t bootCycles = 40000, total = 1500000;
  ASSERT_TRUE(schedule_writes(p, rng, {bootCycles, total, 500, 4000, true}));
  for (Apu *apu : {p.slow, p.fast}) out_of_step(apu);
  std::string fault;
  uint64_t done = 0;
  int chunks = 0, loud = 0, silent = 0;  // voices at each chunk's end
  auto run_to = [&](uint64_t end) {
    while (fault.empty() && done < end) {
      uint64_t k = std::min<uint64_t>(end - done, 1 + rng() % (rng() % 8 == 0 ? 900 : 40));
      for (uint64_t i = 0; i < k; i++) apu_cycle(p.slow);
      apu_runCycles(p.fast, k);
      done += k;
      fault = compare(p.slow, p.fast, ++chunks % 97 == 0);
      for (const DspVoice &v : p.fast->dsp->voices) (v.envelope ? loud : silent)++;
      if (!fault.empty()) fault += " differs after cycle " + std::to_string(done);
      // The consumer keeps up, the same on both.
      dsp_trimSamples(p.slow->dsp, 64);
      dsp_trimSamples(p.fast->dsp, 64);
    }
  };
  run_to(bootCycles);
  ASSERT_EQ(fault, "");
  EXPECT_GE(p.fast->spc->pc, 0xFFC0) << "still in the boot ROM";
  // The upload as the bridge does it: the program straight into RAM, then started.
  for (Apu *apu : {p.slow, p.fast}) {
    lay_out(apu);
    apu->spc->pc = kProgram;
    apu->opcodeCyclesLeft = 0;
  }
  run_to(total);
  EXPECT_EQ(fault, "");
  EXPECT_EQ(compare(p.slow, p.fast, true), "");
  // The program really ran its loop and the voices really played and stopped
  // (loud and silent voices counted at every chunk's end).
  EXPECT_GT(p.fast->ram[0x10], 0);
  EXPECT_LT(p.fast->spc->pc, 0x0600);
  EXPECT_NE(p.fast->dsp->regs[0x7C], 0xFF);
  EXPECT_GT(loud, 20000);
  EXPECT_GT(silent, 20000);
}

// Small sound programs around the wait-loop short cut, each run against the
// cycle-by-cycle unit with port writes every few cycles: polls that end when
// a write lands between a pass's read and its branch, timer counters (a read
// clears them), a jump straight to a loop's branch, and a loop whose
// backward step is not a branch (DBNZ).
struct WaitScene {
  const char *name;
  std::function<void(SpcAsm &)> body;  // after the stack set-up, ports cleared, boot ROM hidden
};

std::vector<WaitScene> wait_scenes() {
  return {
      {"port polls",
       [](SpcAsm &a) {
         a.label("wait");
         a.b({0x78, 0x5A, 0xF4});           // CMP $F4,#$5A
         a.branch({0xD0}, "wait");          // BNE
         a.b({0xAB, 0x20, 0x8F, 0x10, 0xF1});  // INC $20; MOV $F1,#$10 (clear ports 0-1)
         a.label("zero");
         a.b({0xE4, 0xF4});                 // MOV A,$F4
         a.branch({0xF0}, "zero");          // BEQ
         a.b({0xC4, 0xF6});                 // MOV $F6,A
         a.label("same");
         a.b({0x64, 0xF4});                 // CMP A,$F4
         a.branch({0xF0}, "same");          // BEQ: until port 0 changes
         a.branch({0x2F}, "wait");
       }},
      {"timer counters",
       [](SpcAsm &a) {
         a.b({0x8F, 0x01, 0xFA, 0x8F, 0x02, 0xFB, 0x8F, 0x03, 0xF1});  // timers 0, 1 on; targets 1, 2
         a.label("tick");
         a.b({0xEB, 0xFD});                 // MOV Y,$FD
         a.branch({0xF0}, "tick");          // BEQ
         a.b({0xAB, 0x21});                 // INC $21
         a.label("drain");
         a.b({0xE4, 0xFE});                 // MOV A,$FE
         a.branch({0xD0}, "drain");         // BNE: reads until the counter is empty
         a.b({0x8D, 0x00});                 // MOV Y,#0
         a.label("c0");
         a.b({0x7E, 0xFD});                 // CMP Y,$FD
         a.branch({0xF0}, "c0");            // BEQ
         a.b({0x8D, 0x00});                 // MOV Y,#0
         a.label("c1");
         a.b({0x5E, 0xFE, 0x00});           // CMP Y,$00FE
         a.branch({0xD0}, "c1");            // BNE
         a.b({0x8D, 0x08});                 // MOV Y,#8
         a.label("spin");
         a.branch({0xFE}, "spin");          // DBNZ Y
         a.branch({0x2F}, "tick");
       }},
      {"a jump to the branch",
       [](SpcAsm &a) {
         a.label("again");
         a.b({0xE8, 0x01});                 // MOV A,#1
         a.jump(0x5F, "br");                // JMP br
         a.label("head");
         a.b({0xE4, 0xF4});                 // MOV A,$F4
         a.label("br");
         a.branch({0xD0}, "head");          // BNE
         a.b({0xAB, 0x22, 0x8F, 0x10, 0xF1});  // INC $22; clear ports 0-1
         a.branch({0x2F}, "again");
       }},
      {"a timer switched on for a moment at varied times",
       [](SpcAsm &a) {
         a.b({0x8F, 0x01, 0xFB});           // MOV $FB,#1
         a.label("loop");
         a.b({0xEB, 0xF4});                 // MOV Y,$F4: a delay the main CPU picks
         a.label("delay");
         a.branch({0xFE}, "delay");         // DBNZ Y
         a.b({0x8F, 0x02, 0xF1, 0x8D, 0x05});  // MOV $F1,#2 (timer 1 on); MOV Y,#5
         a.label("on");
         a.branch({0xFE}, "on");            // DBNZ Y
         a.b({0xE4, 0xFE, 0xC4, 0xF6});     // MOV A,$FE; MOV $F6,A
         a.b({0xAB, 0x20, 0x8F, 0x00, 0xF1});  // INC $20; MOV $F1,#0 (timer 1 off)
         a.branch({0x2F}, "loop");
       }},
      {"countdown loops",
       [](SpcAsm &a) {
         a.label("loop");
         a.b({0xEB, 0xF4});                 // MOV Y,$F4: a count the main CPU picks (0 counts 256)
         a.label("dy");
         a.b({0xDC});                       // DEC Y
         a.branch({0xD0}, "dy");            // BNE
         a.b({0xF8, 0xF4});                 // MOV X,$F4
         a.label("dx");
         a.b({0x1D});                       // DEC X
         a.branch({0xD0}, "dx");            // BNE
         a.b({0xE8, 0x83});                 // MOV A,#$83: N set on the way down
         a.label("da");
         a.b({0x9C});                       // DEC A
         a.branch({0xD0}, "da");            // BNE
         a.b({0xAB, 0x20});                 // INC $20
         a.branch({0x2F}, "loop");
       }},
      {"DBNZ back to a read",
       [](SpcAsm &a) {
         a.label("outer");
         a.b({0x8D, 0x40});                 // MOV Y,#$40
         a.label("head");
         a.b({0xE4, 0xF4});                 // MOV A,$F4
         a.branch({0xFE}, "head");          // DBNZ Y
         a.b({0xAB, 0x23});                 // INC $23
         a.branch({0x2F}, "outer");
       }},
  };
}

TEST(ApuShortCuts, WaitLoopsMatchCycleByCycle) {
  for (bool inStep : {true, false}) {
    for (const WaitScene &scene : wait_scenes()) {
      SpcAsm a{kProgram, {}, {}, {}, {}};
      a.b({0xCD, 0xEF, 0xBD, 0x8F, 0x30, 0xF1});  // MOV X,#$EF; MOV SP,X; MOV $F1,#$30
      scene.body(a);
      std::vector<uint8_t> prog = a.link();
      Pair p;
      std::mt19937 rng(0x5EED);
      uint64_t t = 0;
      for (int i = 0; i < 1000; i++, t += 3 + rng() % 55) {
        uint8_t value = rng() % 4 == 0 ? 0x5A : rng() % 3 == 0 ? 0 : static_cast<uint8_t>(rng());
        ASSERT_TRUE(apu_schedulePortWrite(p.slow, 0, value, t));
        ASSERT_TRUE(apu_schedulePortWrite(p.fast, 0, value, t));
      }
      for (Apu *apu : {p.slow, p.fast}) {
        if (!inStep) out_of_step(apu);
        for (size_t i = 0; i < prog.size(); i++) apu->ram[kProgram + i] = prog[i];
        apu->spc->pc = kProgram;
        apu->opcodeCyclesLeft = 0;
      }
      std::string fault;
      uint64_t done = 0;
      while (fault.empty() && done < t + 20000) {
        uint64_t k = 1 + rng() % 300;
        for (uint64_t i = 0; i < k; i++) apu_cycle(p.slow);
        apu_runCycles(p.fast, k);
        done += k;
        fault = compare(p.slow, p.fast, false);
        if (!fault.empty()) fault += " differs after cycle " + std::to_string(done);
      }
      EXPECT_EQ(fault, "") << scene.name << (inStep ? "" : ", clocks out of step");
      EXPECT_EQ(compare(p.slow, p.fast, true), "") << scene.name;
      // Each program went round its loop many times.
      EXPECT_GT(p.fast->ram[0x20] + p.fast->ram[0x21] + p.fast->ram[0x22] + p.fast->ram[0x23], 20) << scene.name;
    }
  }
}

// A loop met at its branch with a timer counter that would read as the last
// pass read it: the next pass's read clears the counter, so the passes are
// not all alike (MOV A,$FD with A at 1 and the counter at 1 reads 1, then 0).
// Loads and compares of each register, through the direct page and absolute.
TEST(ApuShortCuts, APollOfATimerThatWouldReadTheSameStillClearsIt) {
  const struct {
    const char *name;
    std::vector<uint8_t> head;
  } heads[] = {{"MOV A,dp", {0xE4, 0xFD}},         {"MOV X,dp", {0xF8, 0xFD}},
               {"MOV Y,abs", {0xEC, 0xFD, 0x00}},   {"CMP A,dp (BNE while unequal to 0)", {0x64, 0xFD}}};
  for (const auto &h : heads) {
    Pair p;
    for (Apu *apu : {p.slow, p.fast}) {
      uint16_t at = kProgram;
      for (uint8_t b : h.head) apu->ram[at++] = b;
      apu->ram[at] = 0xD0;  // BNE head
      apu->ram[at + 1] = static_cast<uint8_t>(-static_cast<int>(h.head.size()) - 2);
      apu->ram[at + 2] = 0x2F;  // then BRA to itself
      apu->ram[at + 3] = 0xFE;
      apu->spc->pc = at;  // at the branch, the head's read done
      const bool compare_head = h.head[0] == 0x64;
      // The flags of a last read of 1: a load of it, or 0 against it (unequal, negative, no carry).
      apu->spc->a = apu->spc->x = apu->spc->y = 1;
      if (compare_head) apu->spc->a = 0;
      apu->spc->z = false;
      apu->spc->n = compare_head;
      apu->spc->c = false;
      apu->timers[0].counter = 1;  // timer 0 off: only reads change it
      apu->opcodeCyclesLeft = 0;
    }
    for (int i = 0; i < 200; i++) apu_cycle(p.slow);
    apu_runCycles(p.fast, 200);
    EXPECT_EQ(compare(p.slow, p.fast, true), "") << h.name;
    EXPECT_EQ(p.fast->timers[0].counter, 0) << h.name;
    EXPECT_EQ(p.fast->spc->pc, kProgram + h.head.size() + 2) << h.name << ": the loop ended";
  }
}

// A wait loop's code replaced in place while the sound CPU is in it (a new
// program uploaded over an old one): the loop stepped over before must not
// stand for the new one, whose compare now ends it (CMP $F4,#$5A then
// CMP $F4,#$11 with port 0 at $11; both BNE back).
TEST(ApuShortCuts, AWaitLoopWhoseCodeChangesIsFoundAfresh) {
  Pair p;
  const uint8_t loop[] = {0x78, 0x5A, 0xF4, 0xD0, 0xFB, 0xAB, 0x20, 0x2F, 0xFE};  // ...; INC $20; BRA to itself
  for (Apu *apu : {p.slow, p.fast}) {
    for (size_t i = 0; i < sizeof loop; i++) apu->ram[kProgram + i] = loop[i];
    apu->iplRomVisible = false;
    apu_writePortNow(apu, 0, 0x11);
    apu->spc->pc = kProgram;
    apu->opcodeCyclesLeft = 0;
  }
  for (int i = 0; i < 500; i++) apu_cycle(p.slow);
  apu_runCycles(p.fast, 500);
  ASSERT_EQ(compare(p.slow, p.fast, true), "");
  for (Apu *apu : {p.slow, p.fast}) apu->ram[kProgram + 1] = 0x11;
  for (int chunk = 0; chunk < 50; chunk++) {
    for (int i = 0; i < 7; i++) apu_cycle(p.slow);
    apu_runCycles(p.fast, 7);
    ASSERT_EQ(compare(p.slow, p.fast, true), "") << "after " << (chunk + 1) * 7 << " cycles";
  }
  EXPECT_EQ(p.fast->ram[0x20], 1) << "the new loop ended";
}

// A run that stops at a change of the bytes the main CPU reads (the unit's
// look-ahead while the CPU waits on a port) ends right after the cycle of the
// instruction that changed one, never before nor after, and leaves the unit as
// the same cycles run one by one do.
TEST(ApuShortCuts, RunUntilAnOutputChangeStopsAfterItsCycle) {
  Pair p;
  std::mt19937 rng(0x0C7);
  const uint64_t bootCycles = 40000, total = 400000;
  ASSERT_TRUE(schedule_writes(p, rng, {bootCycles, total, 300, 3000, false}));
  for (uint64_t i = 0; i < bootCycles; i++) apu_cycle(p.slow);
  apu_runCycles(p.fast, bootCycles);
  for (Apu *apu : {p.slow, p.fast}) {
    lay_out(apu);
    apu->spc->pc = kProgram;
    apu->opcodeCyclesLeft = 0;
  }
  std::string fault;
  uint64_t done = bootCycles;
  int stops = 0;
  while (fault.empty() && done < total) {
    const uint64_t k = 1 + rng() % 600;
    const uint32_t changes = p.fast->outputChanges;
    const uint64_t ran = apu_runCyclesUntilOutputChange(p.fast, k);
    if (ran == 0 || ran > k) fault = "ran " + std::to_string(ran) + " of " + std::to_string(k);
    for (uint64_t i = 0; i < ran && fault.empty(); i++) {
      const uint8_t before[4] = {p.slow->toCpu[0], p.slow->toCpu[1], p.slow->toCpu[2], p.slow->toCpu[3]};
      apu_cycle(p.slow);
      const bool changed = std::memcmp(before, p.slow->toCpu, 4) != 0;
      if (changed && i + 1 < ran) fault = "ran past a change";
      if (!changed && i + 1 == ran && ran < k) fault = "stopped without a change";
    }
    if (ran < k) ++stops;
    if (fault.empty() && ran < k && p.fast->outputChanges == changes) fault = "stopped, not counted";
    done += ran;
    if (fault.empty()) fault = compare(p.slow, p.fast, stops % 31 == 0);
    if (!fault.empty()) fault += " at cycle " + std::to_string(done);
    dsp_trimSamples(p.slow->dsp, 64);
    dsp_trimSamples(p.fast->dsp, 64);
  }
  EXPECT_EQ(fault, "");
  EXPECT_EQ(compare(p.slow, p.fast, true), "");
  EXPECT_GT(stops, 20) << "the program hardly answered the ports";
}

// The inline memory path reads and writes what the full one does, for every
// address, with the boot ROM shown and hidden.
TEST(ApuShortCuts, InlineMemoryPathMatchesTheFullOne) {
  Pair p;
  for (Apu *apu : {p.slow, p.fast})
    for (int i = 0; i < 65536; i++) apu->ram[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  for (bool visible : {true, false}) {
    p.slow->iplRomVisible = p.fast->iplRomVisible = visible;
    for (int i = 0; i < 65536; i++) {
      uint16_t address = static_cast<uint16_t>(i);
      ASSERT_EQ(apu_cpuReadFast(p.fast, address), apu_cpuRead(p.slow, address)) << address;
    }
  }
  for (int i = 0; i < 65536; i++) {
    uint16_t address = static_cast<uint16_t>(i);
    if (address == 0xF1) continue;  // its write moves the boot ROM and the timers: done last
    apu_cpuWrite(p.slow, address, static_cast<uint8_t>(i ^ 0x5A));
    apu_cpuWriteFast(p.fast, address, static_cast<uint8_t>(i ^ 0x5A));
  }
  apu_cpuWrite(p.slow, 0xF1, 0x87);
  apu_cpuWriteFast(p.fast, 0xF1, 0x87);
  EXPECT_EQ(compare(p.slow, p.fast, true), "");
}

}  // namespace
