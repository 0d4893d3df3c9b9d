// Audio unit: 64 KiB audio RAM, the SPC700, the S-DSP, four ports each way,
// three timers and the 64-byte IPL boot ROM, plus a time-stamped queue of
// CPU-to-APU port writes so the main CPU can run ahead of the audio clock and
// each write still lands at the audio time that matches when it was made.
#pragma once
#include <cstdint>

#include "runtime/services/diag_services.h"

struct Spc;
struct Dsp;
struct StateStream;

constexpr uint32_t kApuRamBytes = 65536;
constexpr uint32_t kApuPortQueueSize = 1024;     // pending CPU-to-APU writes at most
constexpr uint32_t kApuPortQueueMask = kApuPortQueueSize - 1;
constexpr uint32_t kApuStateBytes = 65576;       // the audio unit's own part of apu_saveload
constexpr uint32_t kApuPortSchedStateBytes = 16440;
constexpr uint32_t kApuCyclesPerSecond = 1024000;

struct ApuTimer {
  uint8_t stepCountdown;  // APU cycles until the next input tick
  uint8_t divider;        // input ticks since the last output tick
  uint8_t target;         // divisor written at $FA-$FC; 0 divides by 256
  uint8_t counter;        // 4-bit output counter read at $FD-$FF
  bool enabled;
};

struct ApuPortWrite {
  uint64_t apuTime;  // apuCycles value at or after which the write takes effect
  uint8_t port;      // 0-3
  uint8_t value;
};

// Rollback copy of the queue and its clock anchors. The record is carried
// inside a fixed-layout execution-state record, so it is kept as raw bytes
// with the layout below (little-endian) and read/written by the save/restore
// functions only:
//   0 the 1,024 queue slots (16 bytes each: apuTime u64, port, value, 6 zero),
//   16384 queueRead u32, 16388 queueWrite u32, 16392 apuCycles u64,
//   16400 guestAnchor, 16408 apuAnchor, 16416 lastGuestTime,
//   16424 lastScheduledTime (u64 each), 16432 anchorValid, 7 zero bytes.
struct ApuPortSchedState {
  uint8_t bytes[kApuPortSchedStateBytes];
};

// The shape of the last wait loop the unit's run stepped over (not saved):
// where its head and its branch are, and its code, which every use compares
// with the code there again. A length of 0: none.
struct ApuWaitLoopShape {
  uint16_t head, branch;
  uint8_t length;   // code bytes from the head: the head's, then the branch's two
  uint8_t code[5];
  bool rom;         // all of them in the boot ROM (else all in RAM)
};

struct Apu {
  Spc *spc;                 // owned
  Dsp *dsp;                 // owned; points back at ram
  uint8_t ram[kApuRamBytes];
  bool iplRomVisible;       // $FFC0-$FFFF read the boot ROM while set
  uint8_t dspAddress;       // latched through $F2
  uint32_t cycleCounter;    // cycles since reset (wrapping): the 32-cycle S-DSP cadence
  uint8_t fromCpu[6];       // 0-3: ports the main CPU wrote ($F4-$F7); 4-5: $F8, $F9
  uint8_t toCpu[4];         // what the main CPU reads at $2140-$2143
  ApuTimer timers[3];
  uint8_t opcodeCyclesLeft; // cycles until the next SPC700 instruction starts
  ApuPortWrite portQueue[kApuPortQueueSize];
  uint32_t queueRead;       // free-running; slot = index & kApuPortQueueMask
  uint32_t queueWrite;
  uint64_t apuCycles;       // audio clock the queue entries are due against
  uint64_t guestAnchor;     // guest time of the current mapping's anchor
  uint64_t apuAnchor;       // apuCycles at that moment
  uint64_t lastGuestTime;
  uint64_t lastScheduledTime;
  bool anchorValid;
  uint32_t controlWrites;   // $F1 writes so far (not saved): apu_runCycles notices timers switched on
  uint32_t outputChanges;   // $F4-$F7 writes that changed a byte the main CPU reads (not saved)
  ApuWaitLoopShape waitShape;
};

// Output ticks of timer 0 across every audio unit.
extern "C" uint64_t g_apu_timer0_total_ticks;

// The published 64-byte IPL boot ROM mapped at $FFC0.
extern const uint8_t kApuBootRom[64];

extern "C" {

// Zeroed unit with its SPC700 and S-DSP; reset it before running.
Apu *apu_init(void);
// Frees the SPC700, the S-DSP and the unit (null allowed).
void apu_free(Apu *apu);
// Power-on state: boot ROM visible, RAM and ports cleared, queue emptied.
void apu_reset(Apu *apu);
// Empties the port queue and drops the anchors; apuCycles is kept.
void apu_clearPortQueue(Apu *apu);
// Pending queued port writes.
uint32_t apu_portQueueDepth(Apu *apu);
// Stores a CPU-to-APU port value at once, bypassing the queue.
void apu_writePortNow(Apu *apu, uint8_t port, uint8_t value);
// Queues a port write at the audio time guestTime maps to; false when full.
bool apu_schedulePortWrite(Apu *apu, uint8_t port, uint8_t value, uint64_t guestTime);
// One audio cycle: due port writes, SPC700, S-DSP every 32 cycles, timers.
void apu_cycle(Apu *apu);
// n audio cycles, the same as n calls of apu_cycle: the cycles in which
// nothing happens (mid-instruction, no S-DSP frame, no timer tick, no write
// due) are stepped over together.
void apu_runCycles(Apu *apu, uint64_t n);
// Up to n cycles as apu_runCycles runs them, stopping after the first cycle
// in which the sound CPU changed a byte of toCpu; returns the cycles run.
uint64_t apu_runCyclesUntilOutputChange(Apu *apu, uint64_t n);
// Runs until no write is pending, at most budget cycles; true when empty.
bool apu_runUntilPortQueueEmpty(Apu *apu, uint64_t budget);
// Catches up to the audio time guestTime maps to; false when the budget ran out.
bool apu_runToGuestCycle(Apu *apu, uint64_t guestTime, uint64_t budget);
// Every pending write is due at or after apuCycles, in time order, none after
// lastScheduledTime (true of every queue the unit builds itself).
bool apu_portQueueInOrder(const Apu *apu);
// Holds value on the port and runs until the boot ROM shows $AA/$BB.
bool apu_waitForTransferReady(Apu *apu, uint8_t port, uint8_t value, uint64_t budget);
// Sends the boot ROM's jump command to entryAddress and waits for its echo.
bool apu_finishHleTransfer(Apu *apu, uint16_t entryAddress, uint64_t budget);
// Copy the queue and anchors to or from the rollback record (null: nothing).
void apu_port_sched_save(Apu *apu, ApuPortSchedState *state);
// The same record written straight into kApuPortSchedStateBytes bytes.
void apu_port_sched_save_bytes(Apu *apu, uint8_t *bytes);
void apu_port_sched_restore(Apu *apu, const ApuPortSchedState *state);
// Walks the unit's block, then the S-DSP's, then the SPC700's.
void apu_saveload(Apu *apu, StateStream *stream);
// The sound CPU's view of its 64 KiB address space (I/O, timers, boot ROM).
uint8_t apu_cpuRead(Apu *apu, uint16_t address);
void apu_cpuWrite(Apu *apu, uint16_t address, uint8_t value);

}  // extern "C"

// A sound-CPU read of input port 0-3 ($F4-$F7), reported to the audio trace.
inline uint8_t apu_portRead(Apu *apu, int port) {
  uint8_t v = apu->fromCpu[port];
  audio_trace_on_spc_port_read(port, v);
  return v;
}

// The sound CPU's accesses with the common cases inline: plain RAM and, for
// reads, the boot ROM and the input ports that wait loops poll. The rest of
// the I/O page $F0-$FF takes the calls above.
[[gnu::always_inline]] inline uint8_t apu_cpuReadFast(Apu *apu, uint16_t address) {
  if (static_cast<uint16_t>(address - 0xF0) < 0x10) {
    if (static_cast<uint16_t>(address - 0xF4) < 4) return apu_portRead(apu, address - 0xF4);
    return apu_cpuRead(apu, address);
  }
  if (address >= 0xFFC0 && apu->iplRomVisible) return kApuBootRom[address - 0xFFC0];
  return apu->ram[address];
}

[[gnu::always_inline]] inline void apu_cpuWriteFast(Apu *apu, uint16_t address, uint8_t value) {
  if (static_cast<uint16_t>(address - 0xF0) < 0x10) apu_cpuWrite(apu, address, value);
  else apu->ram[address] = value;
}

// The audio time a catch-up to guestTime runs to (valid anchor, guestTime at
// or after it): the mapped time, or later when scheduled writes are due later.
inline uint64_t apu_guestTarget(const Apu *apu, uint64_t guestTime) {
  const uint64_t target = guestTime - apu->guestAnchor + apu->apuAnchor;
  return target > apu->lastScheduledTime ? target : apu->lastScheduledTime;  // deliver all scheduled writes
}

// Whether apu_runToGuestCycle(guestTime) would find nothing to do: a valid
// anchor at or before guestTime, the unit at its target and no scheduled
// write due by then. A read of the unit's ports then needs no catch-up.
inline bool apu_caughtUpTo(const Apu *apu, uint64_t guestTime) {
  if (!apu->anchorValid || guestTime < apu->guestAnchor) return false;
  const uint64_t target = apu_guestTarget(apu, guestTime);
  if (apu->apuCycles < target) return false;
  return apu->queueWrite == apu->queueRead || apu->portQueue[apu->queueRead & kApuPortQueueMask].apuTime > target;
}

// Where apu_runToGuestCycle(guestTime) leaves apuCycles, without running, for
// a unit standing at `position` (at or after apuCycles) with its queue as it is
// now: the target and delivery rules without the budget. Needs a valid anchor
// and a queue in order (apu_portQueueInOrder).
inline uint64_t apu_guestCyclePosition(const Apu *apu, uint64_t position, uint64_t guestTime) {
  if (guestTime < apu->guestAnchor) return position;
  const uint64_t target = apu_guestTarget(apu, guestTime);
  if (position > target) return position;
  // The run stops at the target, where a write due there still waits for its
  // cycle: then one more runs. Writes are in time order and none is due after
  // the target, so only the last can be due there.
  const bool due_at_target = apu->queueWrite != apu->queueRead &&
                             apu->portQueue[(apu->queueWrite - 1) & kApuPortQueueMask].apuTime == target;
  return due_at_target ? target + 1 : target;
}
