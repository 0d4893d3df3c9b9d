// Time-stamped CPU-to-APU port queue: the mapping from the guest clock onto the
// audio clock, catch-up runs, the boot-ROM shortcut and the rollback record.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "runtime/base/byte_order.h"
#include "runtime/services/diag_services.h"
#include "sound/apu.h"

namespace {

uint32_t pending(const Apu *apu) { return apu->queueWrite - apu->queueRead; }

void anchor(Apu *apu, uint64_t guestTime) {
  apu->guestAnchor = guestTime;
  apu->apuAnchor = apu->apuCycles;
  apu->anchorValid = true;
}

// How far ahead of the audio unit a mapping or a scheduled write may lie: a
// second of audio. Writes land a frame or so ahead in a running console; a
// loaded record that says more is damaged and must not stall the next frame.
constexpr uint64_t kMaxLead = kApuCyclesPerSecond;

// A queue slot's record (apuTime, port, value, six zero bytes) is its memory
// on a little-endian host once the padding is cleared: the second word keeps
// only its two low bytes.
constexpr bool kSlotLiesAsRecorded = sizeof(ApuPortWrite) == 16 && offsetof(ApuPortWrite, apuTime) == 0 &&
                                     offsetof(ApuPortWrite, port) == 8 && offsetof(ApuPortWrite, value) == 9;
constexpr uint64_t kSlotPortAndValue = 0xFFFF;

constexpr size_t kOffRead = 16384, kOffWrite = 16388, kOffApuCycles = 16392, kOffGuestAnchor = 16400,
                 kOffApuAnchor = 16408, kOffLastGuest = 16416, kOffLastScheduled = 16424, kOffAnchorValid = 16432;

}  // namespace

extern "C" {

void apu_clearPortQueue(Apu *apu) {
  apu->queueRead = apu->queueWrite = 0;
  apu->guestAnchor = apu->apuAnchor = 0;
  apu->lastGuestTime = apu->lastScheduledTime = 0;
  apu->anchorValid = false;
}

uint32_t apu_portQueueDepth(Apu *apu) { return pending(apu); }

bool apu_schedulePortWrite(Apu *apu, uint8_t port, uint8_t value, uint64_t guestTime) {
  if (pending(apu) >= kApuPortQueueSize) return false;
  // The guest clock went backwards (a load) or there is no mapping yet.
  if (!apu->anchorValid || guestTime < apu->lastGuestTime || guestTime < apu->guestAnchor) anchor(apu, guestTime);
  uint64_t t = guestTime - apu->guestAnchor + apu->apuAnchor;
  if (t < apu->apuCycles || t - apu->apuCycles > kMaxLead) {  // would land in the audio unit's past, or far ahead
    anchor(apu, guestTime);
    t = apu->apuCycles;
  }
  if (t < apu->lastScheduledTime) t = apu->lastScheduledTime;  // keep the order writes were made in
  ApuPortWrite &w = apu->portQueue[apu->queueWrite & kApuPortQueueMask];
  w.apuTime = t;
  w.port = port & 3;
  w.value = value;
  ++apu->queueWrite;
  apu->lastGuestTime = guestTime;
  apu->lastScheduledTime = t;
  return true;
}

bool apu_runUntilPortQueueEmpty(Apu *apu, uint64_t budget) {
  while (pending(apu) != 0 && budget != 0) {
    apu_cycle(apu);
    --budget;
  }
  return pending(apu) == 0;
}

bool apu_runToGuestCycle(Apu *apu, uint64_t guestTime, uint64_t budget) {
  if (!apu->anchorValid) {
    // No write has tied the clocks yet: this time becomes the mapping's start,
    // so later catch-ups run the unit (a boot handshake begins by polling
    // for the ready signature before it writes anything).
    anchor(apu, guestTime);
    return true;
  }
  if (guestTime < apu->guestAnchor) {
    // Slightly behind the mapping after a load: nothing to run yet. Far
    // behind, the mapping is not this console's: start it here.
    if (apu->guestAnchor - guestTime > kMaxLead) anchor(apu, guestTime);
    return true;
  }
  const uint64_t mapped = guestTime - apu->guestAnchor + apu->apuAnchor;
  if (mapped > apu->apuCycles && mapped - apu->apuCycles > kMaxLead)
    anchor(apu, guestTime);  // a mapping far ahead of the unit is not this console's either
  const uint64_t target = apu_guestTarget(apu, guestTime);
  if (apu->apuCycles < target) {
    const uint64_t n = std::min(target - apu->apuCycles, budget);
    apu_runCycles(apu, n);
    budget -= n;
  }
  for (;;) {
    bool due = pending(apu) != 0 && apu->portQueue[apu->queueRead & kApuPortQueueMask].apuTime <= target;
    if (!due && apu->apuCycles >= target) return true;
    if (budget == 0) return false;
    apu_cycle(apu);
    --budget;
  }
}

bool apu_portQueueInOrder(const Apu *apu) {
  uint64_t t = apu->apuCycles;
  for (uint32_t i = apu->queueRead; i != apu->queueWrite; ++i) {
    const uint64_t due = apu->portQueue[i & kApuPortQueueMask].apuTime;
    if (due < t) return false;
    t = due;
  }
  return pending(apu) == 0 || t <= apu->lastScheduledTime;
}

bool apu_waitForTransferReady(Apu *apu, uint8_t port, uint8_t value, uint64_t budget) {
  for (;;) {
    if (apu->toCpu[0] == 0xAA && apu->toCpu[1] == 0xBB) return true;
    if (apu->fromCpu[port & 3] != value) {
      apu->fromCpu[port & 3] = value;
      audio_trace_on_cpu_port_apply(port & 3, value);
    }
    if (budget == 0) return false;
    apu_cycle(apu);
    --budget;
  }
}

bool apu_finishHleTransfer(Apu *apu, uint16_t entryAddress, uint64_t budget) {
  const uint8_t stores[4][2] = {{2, static_cast<uint8_t>(entryAddress)},
                                {3, static_cast<uint8_t>(entryAddress >> 8)},
                                {1, 0},
                                {0, 0xCC}};
  for (const auto &s : stores) {
    apu->fromCpu[s[0]] = s[1];
    audio_trace_on_cpu_port_apply(s[0], s[1]);
  }
  while (apu->toCpu[0] != 0xCC) {
    if (budget == 0) return false;
    apu_cycle(apu);
    --budget;
  }
  std::memset(apu->fromCpu, 0, 4);
  return true;
}

void apu_port_sched_save(Apu *apu, ApuPortSchedState *state) {
  if (state != nullptr) apu_port_sched_save_bytes(apu, state->bytes);
}

void apu_port_sched_save_bytes(Apu *apu, uint8_t *b) {
  if (apu == nullptr || b == nullptr) return;
  // Each entry's 16 bytes are written whole (six of them zero), so only the
  // anchors' part is cleared first. On a little-endian host a slot lies in
  // memory as its record does, but for the padding after the value, which is
  // cleared on the way.
  if constexpr (kHostLittleEndian && kSlotLiesAsRecorded) {
    for (uint32_t i = 0; i < kApuPortQueueSize; ++i) {
      uint64_t words[2];
      std::memcpy(words, &apu->portQueue[i], sizeof words);
      words[1] &= kSlotPortAndValue;
      std::memcpy(b + i * 16, words, sizeof words);
    }
  } else {
    for (uint32_t i = 0; i < kApuPortQueueSize; ++i) {
      uint8_t *e = b + i * 16;
      put64(e, apu->portQueue[i].apuTime);
      e[8] = apu->portQueue[i].port;
      e[9] = apu->portQueue[i].value;
      std::memset(e + 10, 0, 6);
    }
  }
  std::memset(b + kOffRead, 0, kApuPortSchedStateBytes - kOffRead);
  put32(b + kOffRead, apu->queueRead);
  put32(b + kOffWrite, apu->queueWrite);
  put64(b + kOffApuCycles, apu->apuCycles);
  put64(b + kOffGuestAnchor, apu->guestAnchor);
  put64(b + kOffApuAnchor, apu->apuAnchor);
  put64(b + kOffLastGuest, apu->lastGuestTime);
  put64(b + kOffLastScheduled, apu->lastScheduledTime);
  b[kOffAnchorValid] = apu->anchorValid ? 1 : 0;
}

void apu_port_sched_restore(Apu *apu, const ApuPortSchedState *state) {
  if (apu == nullptr || state == nullptr) return;
  const uint8_t *b = state->bytes;
  for (uint32_t i = 0; i < kApuPortQueueSize; ++i) {
    apu->portQueue[i].apuTime = get64(b + i * 16);
    apu->portQueue[i].port = b[i * 16 + 8] & 3;  // a port number is an index: keep it in range
    apu->portQueue[i].value = b[i * 16 + 9];
  }
  apu->queueRead = get32(b + kOffRead);
  apu->queueWrite = get32(b + kOffWrite);
  if (apu->queueWrite - apu->queueRead > kApuPortQueueSize) {
    // More pending than the ring holds: the record is damaged. Drop the
    // pending writes rather than replay slots that were never written.
    std::fprintf(stderr, "[apu] port queue record has %u pending writes (at most %u); queue emptied\n",
                 apu->queueWrite - apu->queueRead, kApuPortQueueSize);
    apu->queueRead = apu->queueWrite;
  }
  apu->apuCycles = get64(b + kOffApuCycles);
  apu->guestAnchor = get64(b + kOffGuestAnchor);
  apu->apuAnchor = get64(b + kOffApuAnchor);
  apu->lastGuestTime = get64(b + kOffLastGuest);
  apu->lastScheduledTime = get64(b + kOffLastScheduled);
  apu->anchorValid = b[kOffAnchorValid] != 0;
  // Nothing is due further ahead than a running unit can have it: pending
  // times and the last scheduled time are kept within kMaxLead of the audio
  // clock (their order kept), and a mapping beyond that is dropped.
  const uint64_t limit = apu->apuCycles > UINT64_MAX - kMaxLead ? UINT64_MAX : apu->apuCycles + kMaxLead;
  bool clamped = false;
  for (uint32_t i = apu->queueRead; i != apu->queueWrite; ++i) {
    uint64_t &due = apu->portQueue[i & kApuPortQueueMask].apuTime;
    if (due > limit) due = limit, clamped = true;
  }
  if (apu->lastScheduledTime > limit) apu->lastScheduledTime = limit, clamped = true;
  if (apu->anchorValid && apu->apuAnchor > limit) {
    apu->anchorValid = false;
    apu->guestAnchor = apu->apuAnchor = 0;
    clamped = true;
  }
  if (clamped) std::fprintf(stderr, "[apu] port queue record schedules beyond a second ahead; kept within it\n");
}

}  // extern "C"
