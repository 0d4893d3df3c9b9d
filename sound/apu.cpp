// Audio unit: address space of the sound CPU, ports, timers, boot ROM, the
// per-cycle step and the state walk. The port-write queue is in
// apu_port_queue.cpp.
#include "sound/apu.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/services/diag_services.h"
#include "runtime/base/state_stream.h"
#include "sound/dsp.h"
#include "sound/spc.h"
#include "sound/spc_ops.h"

uint64_t g_apu_timer0_total_ticks = 0;  // declared extern "C" in apu.h

// The IPL boot ROM as published: sets up the stack, clears the direct page,
// shows $AA/$BB on ports 0-1 and runs the block-upload protocol.
const uint8_t kApuBootRom[64] = {
    0xCD, 0xEF, 0xBD, 0xE8, 0x00, 0xC6, 0x1D, 0xD0, 0xFC, 0x8F, 0xAA, 0xF4, 0x8F, 0xBB, 0xF5, 0x78,
    0xCC, 0xF4, 0xD0, 0xFB, 0x2F, 0x19, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4, 0xD0, 0x0B, 0xE4, 0xF5,
    0xCB, 0xF4, 0xD7, 0x00, 0xFC, 0xD0, 0xF3, 0xAB, 0x01, 0x10, 0xEF, 0x7E, 0xF4, 0x10, 0xEB, 0xBA,
    0xF6, 0xDA, 0x00, 0xBA, 0xF4, 0xC4, 0xF4, 0xDD, 0x5D, 0xD0, 0xDB, 0x1F, 0x00, 0x00, 0xC0, 0xFF,
};

namespace {

constexpr uint32_t kTimerPeriod[3] = {128, 128, 16};

// What a read of `address` returns, without a read's side effects.
uint8_t peek(const Apu *apu, uint16_t address) {
  if (address >= 0xF0 && address <= 0xFF) {
    switch (address) {
      case 0xF2: return apu->dspAddress;
      case 0xF3: return apu->dsp->regs[apu->dspAddress & 0x7F];
      case 0xF4: case 0xF5: case 0xF6: case 0xF7: return apu->fromCpu[address - 0xF4];
      case 0xF8: return apu->fromCpu[4];
      case 0xF9: return apu->fromCpu[5];
      case 0xFD: case 0xFE: case 0xFF: return apu->timers[address - 0xFD].counter;
      default: return 0;  // $F0, $F1, $FA-$FC are write-only
    }
  }
  if (address >= 0xFFC0 && apu->iplRomVisible) return kApuBootRom[address - 0xFFC0];
  return apu->ram[address];
}

// First in a cycle: the port writes that are due, oldest first (one comparison
// when none is).
inline void apply_due_port_writes(Apu *apu) {
  while (apu->queueWrite != apu->queueRead) {
    const ApuPortWrite &w = apu->portQueue[apu->queueRead & kApuPortQueueMask];
    if (w.apuTime > apu->apuCycles) break;
    apu->fromCpu[w.port & 3] = w.value;
    audio_trace_on_cpu_port_apply(w.port & 3, w.value);
    ++apu->queueRead;
  }
}

// The rest of a cycle, after the sound CPU's instruction: the S-DSP frame,
// the timers and the clocks.
inline void finish_cycle(Apu *apu) {
  // One S-DSP frame every 32 cycles.
  if ((apu->cycleCounter & 31) == 0) dsp_cycle(apu->dsp);
  // Timers: 0 and 1 take an input tick every 128 cycles, timer 2 every 16.
  for (int t = 0; t < 3; ++t) {
    ApuTimer &tm = apu->timers[t];
    if (tm.stepCountdown == 0) {
      tm.stepCountdown = static_cast<uint8_t>(kTimerPeriod[t]);
      if (tm.enabled) {
        ++tm.divider;  // a target of 0 matches after 256 ticks (the byte wraps)
        if (tm.divider == tm.target) {
          tm.divider = 0;
          tm.counter = (tm.counter + 1) & 15;
          if (t == 0) ++g_apu_timer0_total_ticks;
        }
      }
    }
    --tm.stepCountdown;
  }
  // Clocks.
  ++apu->cycleCounter;
  ++apu->apuCycles;
}

// k cycles in which no enabled timer takes an input tick and no S-DSP frame
// falls: a disabled timer's input ticks only reload its step countdown.
inline void advance_clocks(Apu *apu, uint32_t k) {
  // k is below 32: a period of 128 reloads at most once, one of 16 twice.
  ApuTimer *tm = apu->timers;
  int v0 = tm[0].stepCountdown - static_cast<int>(k);
  int v1 = tm[1].stepCountdown - static_cast<int>(k);
  int v2 = tm[2].stepCountdown - static_cast<int>(k);
  v0 += (v0 >> 31) & 128;
  v1 += (v1 >> 31) & 128;
  v2 += (v2 >> 31) & 16;
  v2 += (v2 >> 31) & 16;
  tm[0].stepCountdown = static_cast<uint8_t>(v0);
  tm[1].stepCountdown = static_cast<uint8_t>(v1);
  tm[2].stepCountdown = static_cast<uint8_t>(v2);
  apu->cycleCounter += k;
  apu->apuCycles += k;
}

// Wait loops: two instructions, a load or compare that reads one byte and
// sets only registers and flags from it, and a branch back to it: the way
// sound programs poll a port, a timer or an S-DSP register. Inside a quiet
// stretch nothing but the sound CPU runs, and these loops write nothing, so
// the byte stays as it is until the stretch ends. When a pass with that byte
// would leave every register and flag as they are and the branch goes back,
// every pass in the stretch does exactly that (the loop is at a fixed point),
// and those passes are stepped over whole.
//
// Length of the instructions that may start such a loop, 0 for the rest;
// bit 3: the address is absolute, else a direct-page offset; bit 4: the
// offset is the second operand byte (CMP dp,#imm); bits 5-6: the register a
// load sets or a compare reads (1 A, 2 X, 3 Y; 0 the memory byte against the
// immediate); bit 7: a load.
struct WaitHeads {
  uint8_t info[256] = {};
  constexpr WaitHeads() {
    info[0xE4] = 2 | 1 << 5 | 128;      // MOV A,dp
    info[0xF8] = 2 | 2 << 5 | 128;      // MOV X,dp
    info[0xEB] = 2 | 3 << 5 | 128;      // MOV Y,dp
    info[0xE5] = 3 | 8 | 1 << 5 | 128;  // MOV A,abs
    info[0xE9] = 3 | 8 | 2 << 5 | 128;  // MOV X,abs
    info[0xEC] = 3 | 8 | 3 << 5 | 128;  // MOV Y,abs
    info[0x64] = 2 | 1 << 5;            // CMP A,dp
    info[0x3E] = 2 | 2 << 5;            // CMP X,dp
    info[0x7E] = 2 | 3 << 5;            // CMP Y,dp
    info[0x65] = 3 | 8 | 1 << 5;        // CMP A,abs
    info[0x1E] = 3 | 8 | 2 << 5;        // CMP X,abs
    info[0x5E] = 3 | 8 | 3 << 5;        // CMP Y,abs
    info[0x78] = 3 | 16;                // CMP dp,#imm
  }
};
constexpr WaitHeads kWaitHeads;

inline bool is_branch(uint8_t op) {  // BPL BMI BVC BVS BCC BCS BNE BEQ BRA
  return (op & 0x1F) == 0x10 || op == 0x2F;
}

// Whether the branch `op` goes with the sound CPU's flags as they are.
inline bool branch_taken(const Spc *spc, uint8_t op) {
  switch (op) {
    case 0x10: return !spc->n;
    case 0x30: return spc->n;
    case 0x50: return !spc->v;
    case 0x70: return spc->v;
    case 0x90: return !spc->c;
    case 0xB0: return spc->c;
    case 0xD0: return !spc->z;
    case 0xF0: return spc->z;
    default: return true;  // BRA
  }
}

// A wait loop the sound CPU is in: the next instruction is its head or its
// branch, with their cycles (a conditional branch going back takes 2 more).
struct WaitLoop {
  uint16_t head, branch;
  uint32_t headCycles, branchCycles;
};

// A byte of code outside the I/O page as the sound CPU fetches it (RAM or the
// boot ROM); a read of it has no side effects.
[[gnu::always_inline]] inline uint8_t code_byte(const Apu *apu, uint16_t address) {
  return address >= 0xFFC0 && apu->iplRomVisible ? kApuBootRom[address - 0xFFC0] : apu->ram[address];
}
// The wait loop whose head or branch is at the sound CPU's pc, found from its
// code, or null.
[[gnu::noinline]] const ApuWaitLoopShape *find_wait_loop(Apu *apu) {
  const Spc *spc = apu->spc;
  // Code in the I/O page would read registers as it runs: never a wait loop.
  if (spc->pc >= 0xE0 && spc->pc < 0x100) return nullptr;
  uint16_t head = spc->pc;
  uint8_t headOp = code_byte(apu, head);
  if ((kWaitHeads.info[headOp] & 7) == 0) {  // the branch? its target must be the head, just before it
    if (!is_branch(headOp)) return nullptr;
    head = static_cast<uint16_t>(spc->pc + 2 + static_cast<int8_t>(code_byte(apu, static_cast<uint16_t>(spc->pc + 1))));
    if (head >= 0xE0 && head < 0x100) return nullptr;
    headOp = code_byte(apu, head);
  }
  const uint8_t info = kWaitHeads.info[headOp];
  const uint16_t branch = static_cast<uint16_t>(head + (info & 7));
  if ((info & 7) == 0 || (spc->pc != head && spc->pc != branch)) return nullptr;
  const uint8_t branchOp = code_byte(apu, branch);
  if (!is_branch(branchOp) ||
      static_cast<uint16_t>(branch + 2 + static_cast<int8_t>(code_byte(apu, static_cast<uint16_t>(branch + 1)))) != head)
    return nullptr;
  ApuWaitLoopShape s{};
  s.head = head;
  s.branch = branch;
  s.length = static_cast<uint8_t>((info & 7) + 2);
  const uint32_t last = uint32_t(head) + s.length - 1;
  s.rom = apu->iplRomVisible && head >= 0xFFC0;
  if (last > 0xFFFF || (!s.rom && apu->iplRomVisible && last >= 0xFFC0)) return nullptr;  // wraps or straddles the ROM
  for (int i = 0; i < s.length; ++i) s.code[i] = code_byte(apu, static_cast<uint16_t>(head + i));
  apu->waitShape = s;
  return &apu->waitShape;
}

// The wait loop at the sound CPU's pc: the one found last when its code is
// still there, else one found afresh.
[[gnu::always_inline]] inline const ApuWaitLoopShape *wait_loop_here(Apu *apu) {
  const ApuWaitLoopShape &s = apu->waitShape;
  const uint16_t pc = apu->spc->pc;
  if (s.length && (pc == s.head || pc == s.branch)) {
    const bool same = s.rom ? apu->iplRomVisible : (!apu->iplRomVisible || s.head + s.length <= 0xFFC0) &&
                                                       std::memcmp(apu->ram + s.head, s.code, s.length) == 0;
    if (same) return &s;
  }
  return find_wait_loop(apu);
}

// Whether the instruction at the sound CPU's pc is the head or the branch of a
// wait loop at a fixed point.
bool fixed_wait_loop(Apu *apu, WaitLoop *loop) {
  const ApuWaitLoopShape *shape = wait_loop_here(apu);
  if (!shape) return false;
  const Spc *spc = apu->spc;
  const uint8_t headOp = shape->code[0], branchOp = shape->code[shape->length - 2];
  if (!branch_taken(spc, branchOp)) return false;
  // Stepping over passes drops their reads, which the instruction trace and
  // a port-read trace would miss.
  if (spc_trace_enabled() || audio_trace_observes_spc_port_reads()) return false;
  const uint8_t info = kWaitHeads.info[headOp];
  uint16_t address;
  if (info & 8) address = static_cast<uint16_t>(shape->code[1] | shape->code[2] << 8);
  else address = static_cast<uint16_t>((spc->p ? 0x100 : 0) | shape->code[info & 16 ? 2 : 1]);
  const uint8_t value = peek(apu, address);
  // A timer counter read clears it: only a counter at 0 stays as it is.
  if (address >= 0xFD && address <= 0xFF && value != 0) return false;
  const int reg = (info >> 5) & 3;
  const uint8_t r = reg == 1 ? spc->a : reg == 2 ? spc->x : spc->y;
  bool same;
  if (info & 128) {
    same = r == value && spc->z == (value == 0) && spc->n == ((value & 0x80) != 0);
  } else {
    const uint8_t a = reg ? r : value, b = reg ? value : shape->code[1];
    const uint8_t d = static_cast<uint8_t>(a - b);
    same = spc->c == (a >= b) && spc->z == (d == 0) && spc->n == ((d & 0x80) != 0);
  }
  if (!same) return false;
  loop->head = shape->head;
  loop->branch = shape->branch;
  loop->headCycles = spc_ops::kCycles[headOp];
  loop->branchCycles = spc_ops::kCycles[branchOp] + (branchOp == 0x2F ? 0 : 2);
  return true;
}

// Countdown loops: DEC A, X or Y, then BNE back to it, the way sound programs
// wait a fixed time. A pass that branches back only lowers the register by one
// and sets N and Z from it, so the passes before the one that reaches zero can
// be stepped over whole: the register lowered, N from it, Z still clear. The
// register of such a loop whose branch just landed on the sound CPU's pc, or null.
[[gnu::noinline]] uint8_t *countdown_register(const Apu *apu, uint16_t headFrom, uint16_t from) {
  Spc *spc = apu->spc;
  const uint16_t head = spc->pc;
  if (head != headFrom || from != head + 1 || (head >= 0xE0 && head < 0x100)) return nullptr;
  if (peek(apu, from) != 0xD0 || peek(apu, from + 1) != 0xFD) return nullptr;  // BNE to the head
  if (spc_trace_enabled()) return nullptr;  // the trace would miss the passes
  switch (peek(apu, head)) {
    case 0x9C: return &spc->a;
    case 0x1D: return &spc->x;
    case 0xDC: return &spc->y;
    default: return nullptr;
  }
}

// Up to `span` cycles without an S-DSP frame, an enabled timer's input tick
// or a port write due, so only sound-CPU instructions start in them: the same
// as that many apu_cycle calls. The sound CPU never looks at the clocks
// (cycle counters, timer step countdowns), so they move once for the stretch.
// A write to $F1 may switch a timer on, whose ticks then count: the stretch
// ends with that instruction's cycle. Steady wait-loop passes are stepped
// over. With kStopOnOutput a write that changes a byte of toCpu also ends
// the stretch with its instruction's cycle. Returns the cycles run.
template <bool kStopOnOutput, bool kUntraced>
uint32_t run_quiet_cycles(Apu *apu, uint32_t span) {
  Spc *spc = apu->spc;
  uint32_t left = apu->opcodeCyclesLeft;
  uint32_t rest = span;
  const uint32_t controlWrites = apu->controlWrites;
  const uint32_t outputChanges = apu->outputChanges;
  uint32_t lastFrom = 0x10000, lastCycles = 0;  // the instruction before, in this stretch
  // The passes of a wait loop at a fixed point that start in the rest of the
  // stretch; only pc and the instruction's cycles move, to where they stop.
  const auto step_over = [&](const WaitLoop &loop) {
    const bool atHead = spc->pc == loop.head;
    const uint32_t first = atHead ? loop.headCycles : loop.branchCycles;
    const uint32_t second = atHead ? loop.branchCycles : loop.headCycles;
    const uint32_t pass = first + second;
    left += (rest - left) / pass * pass;  // the passes that start and end in the stretch
    if (left < rest) {
      rest -= left + 1;
      left = first - 1;
      spc->pc = atHead ? loop.branch : loop.head;
      spc->opcodeCycles = static_cast<uint8_t>(first);
      if (left < rest) {
        rest -= left + 1;
        left = second - 1;
        spc->pc = atHead ? loop.head : loop.branch;
        spc->opcodeCycles = static_cast<uint8_t>(second);
      }
    }
  };
  WaitLoop loop;
  // A stretch that starts in one (the opcode at pc a head or a branch, first).
  if (left < rest) {
    const uint8_t op = code_byte(apu, spc->pc);
    if ((kWaitHeads.info[op] || is_branch(op)) && fixed_wait_loop(apu, &loop)) step_over(loop);
  }
  while (left < rest) {
    rest -= left + 1;  // the cycles before the instruction and its first
    const uint16_t from = spc->pc;
    const uint32_t c = static_cast<uint32_t>(spc_ops::step<kUntraced>(spc));
    left = static_cast<uint8_t>(c - 1);
    if (apu->controlWrites != controlWrites || (kStopOnOutput && apu->outputChanges != outputChanges)) {
      apu->opcodeCyclesLeft = static_cast<uint8_t>(left);
      advance_clocks(apu, span - rest - 1);
      finish_cycle(apu);  // the instruction's cycle, with the timers as it left them
      return span - rest;
    }
    if (spc->pc >= from || left >= rest) {
      // not a branch back with the stretch going on
    } else if (spc->pc == lastFrom && fixed_wait_loop(apu, &loop)) {  // a whole pass just ran
      step_over(loop);
    } else if (uint8_t *count = spc->pc == lastFrom && from == lastFrom + 1
                                    ? countdown_register(apu, static_cast<uint16_t>(lastFrom), from)
                                    : nullptr) {
      // The passes that start and end in the stretch, short of the one that reaches zero.
      const uint32_t pass = lastCycles + c;
      const uint32_t passes = std::min<uint32_t>((rest - left) / pass, *count - 1u);
      *count = static_cast<uint8_t>(*count - passes);
      spc->n = (*count & 0x80) != 0;
      left += passes * pass;
    }
    lastFrom = from;
    lastCycles = c;
  }
  apu->opcodeCyclesLeft = static_cast<uint8_t>(left - rest);
  advance_clocks(apu, span);
  return span;
}

// apu_runCycles, with kStopOnOutput ending after the first cycle that changed
// a byte of toCpu; returns the cycles left of n.
template <bool kStopOnOutput>
uint64_t run_cycles(Apu *apu, uint64_t n) {
  const uint32_t outputChanges = apu->outputChanges;
  while (n != 0) {
    if (kStopOnOutput && apu->outputChanges != outputChanges) break;
    // Cycles before the next one with a fixed event: an S-DSP frame, an
    // enabled timer's input tick or a port write falling due.
    uint64_t fixed = (0u - apu->cycleCounter) & 31;
    for (const ApuTimer &tm : apu->timers)
      if (tm.enabled) fixed = std::min<uint64_t>(fixed, tm.stepCountdown);
    if (apu->queueWrite != apu->queueRead) {
      const uint64_t due = apu->portQueue[apu->queueRead & kApuPortQueueMask].apuTime;
      fixed = std::min<uint64_t>(fixed, due > apu->apuCycles ? due - apu->apuCycles : 0);
    }
    const uint64_t span = std::min(fixed, n);
    if (span != 0) {
      // The instruction trace is a process switch: asked once a stretch.
      const uint32_t ran = spc_trace_enabled() ? run_quiet_cycles<kStopOnOutput, false>(apu, static_cast<uint32_t>(span))
                                               : run_quiet_cycles<kStopOnOutput, true>(apu, static_cast<uint32_t>(span));
      n -= ran;
      if (ran < span || n == 0 || (kStopOnOutput && apu->outputChanges != outputChanges)) continue;
    }
    apu_cycle(apu);  // the cycle with the event, in full
    --n;
  }
  return n;
}

}  // namespace

extern "C" {

Apu *apu_init(void) {
  Apu *apu = new (std::nothrow) Apu{};
  if (apu == nullptr) return nullptr;
  apu->spc = spc_init(apu);
  apu->dsp = dsp_init(apu->ram);
  if (apu->spc == nullptr || apu->dsp == nullptr) {
    apu_free(apu);
    return nullptr;
  }
  apu_clearPortQueue(apu);
  return apu;
}

void apu_free(Apu *apu) {
  if (apu == nullptr) return;
  spc_free(apu->spc);
  dsp_free(apu->dsp);
  delete apu;
}

void apu_reset(Apu *apu) {
  apu->iplRomVisible = true;
  spc_reset(apu->spc);  // takes its start address from the boot ROM's vector
  dsp_reset(apu->dsp);
  std::memset(apu->ram, 0, sizeof apu->ram);
  apu->dspAddress = 0;
  apu->cycleCounter = 0;
  std::memset(apu->fromCpu, 0, sizeof apu->fromCpu);
  std::memset(apu->toCpu, 0, sizeof apu->toCpu);
  for (ApuTimer &t : apu->timers) t = ApuTimer{};
  apu->opcodeCyclesLeft = 7;
  std::memset(apu->portQueue, 0, sizeof apu->portQueue);
  apu->apuCycles = 0;
  apu->waitShape = ApuWaitLoopShape{};
  apu_clearPortQueue(apu);
}

void apu_writePortNow(Apu *apu, uint8_t port, uint8_t value) {
  apu->fromCpu[port & 3] = value;
  audio_trace_on_cpu_port_apply(port & 3, value);
}

// Out of line: apu_runCycles calls it only for the cycles with an event.
[[gnu::noinline]] void apu_cycle(Apu *apu) {
  apply_due_port_writes(apu);
  // Then the sound CPU, which runs a whole instruction on its first cycle.
  if (apu->opcodeCyclesLeft == 0) {
    apu->opcodeCyclesLeft = static_cast<uint8_t>(spc_ops::step(apu->spc) - 1);
  } else {
    --apu->opcodeCyclesLeft;
  }
  finish_cycle(apu);
}

void apu_runCycles(Apu *apu, uint64_t n) { run_cycles<false>(apu, n); }

uint64_t apu_runCyclesUntilOutputChange(Apu *apu, uint64_t n) { return n - run_cycles<true>(apu, n); }

uint8_t apu_cpuRead(Apu *apu, uint16_t address) {
  if (static_cast<uint16_t>(address - 0xF4) < 4) return apu_portRead(apu, address - 0xF4);
  const uint8_t v = peek(apu, address);
  if (static_cast<uint16_t>(address - 0xFD) < 3) apu->timers[address - 0xFD].counter = 0;
  return v;
}

void apu_cpuWrite(Apu *apu, uint16_t address, uint8_t value) {
  apu->ram[address] = value;  // every write also lands in RAM, I/O and ROM range included
  if (address < 0xF0 || address > 0xFF) return;
  switch (address) {
    case 0xF1:
      ++apu->controlWrites;
      for (int t = 0; t < 3; ++t) {
        bool on = (value >> t) & 1;
        if (on && !apu->timers[t].enabled) {
          apu->timers[t].divider = 0;
          apu->timers[t].counter = 0;
        }
        apu->timers[t].enabled = on;
      }
      if (value & 0x10) apu->fromCpu[0] = apu->fromCpu[1] = 0;
      if (value & 0x20) apu->fromCpu[2] = apu->fromCpu[3] = 0;
      apu->iplRomVisible = value & 0x80;
      break;
    case 0xF2: apu->dspAddress = value; break;
    case 0xF3:
      if (apu->dspAddress < 0x80) dsp_write(apu->dsp, apu->dspAddress, value);
      break;
    case 0xF4: case 0xF5: case 0xF6: case 0xF7:
      audio_trace_on_spc_port_write(address - 0xF4, value);
      if (apu->toCpu[address - 0xF4] != value) ++apu->outputChanges;
      apu->toCpu[address - 0xF4] = value;
      break;
    case 0xF8: apu->fromCpu[4] = value; break;
    case 0xF9: apu->fromCpu[5] = value; break;
    case 0xFA: case 0xFB: case 0xFC: apu->timers[address - 0xFA].target = value; break;
    default: break;
  }
}

void apu_saveload(Apu *apu, StateStream *st) {
  uint8_t pad[6] = {};
  ss_bytes(st, apu->ram, sizeof apu->ram);
  ss_bool(st, apu->iplRomVisible);
  ss_u8(st, apu->dspAddress);
  ss_bytes(st, pad, 2);
  ss_u32(st, apu->cycleCounter);
  ss_bytes(st, apu->fromCpu, sizeof apu->fromCpu);
  ss_bytes(st, apu->toCpu, sizeof apu->toCpu);
  for (ApuTimer &t : apu->timers) {
    ss_u8(st, t.stepCountdown);
    ss_u8(st, t.divider);
    ss_u8(st, t.target);
    ss_u8(st, t.counter);
    ss_bool(st, t.enabled);
    t.counter &= 15;  // a 4-bit counter, whatever a damaged block says
  }
  ss_u8(st, apu->opcodeCyclesLeft);
  std::memset(pad, 0, sizeof pad);
  ss_bytes(st, pad, 6);
  dsp_saveload(apu->dsp, st);
  spc_saveload(apu->spc, st);
}

}  // extern "C"
