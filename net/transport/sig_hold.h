// RNetSigHold: ICE signals that arrived before the agent they are meant for
// exists, kept per sender (8 senders, 24 signals each) until the owner replays
// them in arrival order. Nothing is overwritten: a refused signal only raises
// the overflow count. Zero-initialised means empty; main thread only.
#pragma once
#include <stdint.h>

#include "net/transport/ice_agent_seam.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_SIG_HOLD_SENDERS 8
#define RNET_SIG_HOLD_PER_SENDER 24
#define RNET_SIG_HOLD_ID_BYTES 64

typedef struct RNetSigHoldEntry {
  RNetIceSignal signal;
  int32_t tag;  // the owner's value (the hub: the sender's lobby seat)
} RNetSigHoldEntry;

typedef struct RNetSigHoldSlot {
  char sender[RNET_SIG_HOLD_ID_BYTES];
  RNetSigHoldEntry *held;  // 24 entries while the slot is in use; null = free
  uint32_t count;
  uint64_t first_arrival_ms;
} RNetSigHoldSlot;

typedef struct RNetSigHold {
  RNetSigHoldSlot slots[RNET_SIG_HOLD_SENDERS];
  uint32_t overflow;
} RNetSigHold;

// 0 when the signal was appended to the sender's list; -1 otherwise (counted as overflow when refused for room).
int rnet_sig_hold_push(RNetSigHold *hold, const char *sender, int32_t tag, const RNetIceSignal *signal, uint64_t now_ms);
// Signals held for the sender (0 without a slot).
uint32_t rnet_sig_hold_count(const RNetSigHold *hold, const char *sender);
// Held entry i, or null outside 0..count-1; valid until the slot is dropped, cleared or expired.
const RNetSigHoldEntry *rnet_sig_hold_get(const RNetSigHold *hold, const char *sender, int index);
// Frees the sender's entries and empties its slot.
void rnet_sig_hold_drop(RNetSigHold *hold, const char *sender);
// Frees every slot; the overflow count stays.
void rnet_sig_hold_clear(RNetSigHold *hold);
// Frees every slot whose first arrival is not after now and more than max_age_ms before it.
void rnet_sig_hold_expire(RNetSigHold *hold, uint64_t now_ms, uint64_t max_age_ms);

#ifdef __cplusplus
}
#endif
