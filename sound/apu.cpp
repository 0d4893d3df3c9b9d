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

// `span` cycles without an S-DSP frame, a timer input tick or a port write
// due, so only sound-CPU instructions start in them: the same as that many
// apu_cycle calls. The sound CPU never looks at the clocks (cycle counters,
// timer step countdowns), so they move once for the whole span.
void run_quiet_cycles(Apu *apu, uint32_t span) {
  uint32_t left = apu->opcodeCyclesLeft;
  uint32_t rest = span;
  while (left < rest) {
    rest -= left + 1;  // the cycles before the instruction and its first
    left = static_cast<uint8_t>(spc_runOpcode(apu->spc) - 1);
  }
  apu->opcodeCyclesLeft = static_cast<uint8_t>(left - rest);
  for (ApuTimer &tm : apu->timers) tm.stepCountdown = static_cast<uint8_t>(tm.stepCountdown - span);
  apu->cycleCounter += span;
  apu->apuCycles += span;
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
  apu_clearPortQueue(apu);
}

void apu_writePortNow(Apu *apu, uint8_t port, uint8_t value) {
  apu->fromCpu[port & 3] = value;
  audio_trace_on_cpu_port_apply(port & 3, value);
}

void apu_cycle(Apu *apu) {
  // 1. Port writes that are due, oldest first (one comparison when none is).
  while (apu->queueWrite != apu->queueRead) {
    const ApuPortWrite &w = apu->portQueue[apu->queueRead & kApuPortQueueMask];
    if (w.apuTime > apu->apuCycles) break;
    apu->fromCpu[w.port & 3] = w.value;
    audio_trace_on_cpu_port_apply(w.port & 3, w.value);
    ++apu->queueRead;
  }
  // 2. The sound CPU runs a whole instruction on its first cycle.
  if (apu->opcodeCyclesLeft == 0) {
    apu->opcodeCyclesLeft = static_cast<uint8_t>(spc_runOpcode(apu->spc) - 1);
  } else {
    --apu->opcodeCyclesLeft;
  }
  // 3. One S-DSP frame every 32 cycles.
  if ((apu->cycleCounter & 31) == 0) dsp_cycle(apu->dsp);
  // 4. Timers: 0 and 1 take an input tick every 128 cycles, timer 2 every 16.
  for (int t = 0; t < 3; ++t) {
    ApuTimer &tm = apu->timers[t];
    if (tm.stepCountdown == 0) {
      tm.stepCountdown = t == 2 ? 16 : 128;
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
  // 5. Clocks.
  ++apu->cycleCounter;
  ++apu->apuCycles;
}

void apu_runCycles(Apu *apu, uint64_t n) {
  while (n != 0) {
    // Cycles before the next one with a fixed event: an S-DSP frame, a timer
    // input tick or a port write falling due. The sound CPU moves none of them.
    uint64_t fixed = (0u - apu->cycleCounter) & 31;
    fixed = std::min<uint64_t>(fixed, std::min({apu->timers[0].stepCountdown, apu->timers[1].stepCountdown,
                                                 apu->timers[2].stepCountdown}));
    if (apu->queueWrite != apu->queueRead) {
      const uint64_t due = apu->portQueue[apu->queueRead & kApuPortQueueMask].apuTime;
      fixed = std::min<uint64_t>(fixed, due > apu->apuCycles ? due - apu->apuCycles : 0);
    }
    const uint64_t span = std::min(fixed, n);
    if (span != 0) {
      run_quiet_cycles(apu, static_cast<uint32_t>(span));
      n -= span;
      if (n == 0) break;
    }
    apu_cycle(apu);  // the cycle with the event, in full
    --n;
  }
}

uint8_t apu_cpuRead(Apu *apu, uint16_t address) {
  if (address >= 0xF0 && address <= 0xFF) {
    switch (address) {
      case 0xF2: return apu->dspAddress;
      case 0xF3: return dsp_read(apu->dsp, apu->dspAddress & 0x7F);
      case 0xF4: case 0xF5: case 0xF6: case 0xF7: return apu_portRead(apu, address - 0xF4);
      case 0xF8: return apu->fromCpu[4];
      case 0xF9: return apu->fromCpu[5];
      case 0xFD: case 0xFE: case 0xFF: {
        ApuTimer &t = apu->timers[address - 0xFD];
        uint8_t v = t.counter;
        t.counter = 0;
        return v;
      }
      default: return 0;  // $F0, $F1, $FA-$FC are write-only
    }
  }
  if (address >= 0xFFC0 && apu->iplRomVisible) return kApuBootRom[address - 0xFFC0];
  return apu->ram[address];
}

void apu_cpuWrite(Apu *apu, uint16_t address, uint8_t value) {
  apu->ram[address] = value;  // every write also lands in RAM, I/O and ROM range included
  if (address < 0xF0 || address > 0xFF) return;
  switch (address) {
    case 0xF1:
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
