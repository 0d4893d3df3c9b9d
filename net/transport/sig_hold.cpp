/*
 * Stores early signals in a fixed table of per-sender slots and hands them back by index in
 * arrival order. Pushing claims a slot and allocates its whole entry array at once; drop, clear
 * and expire release both through one helper. A non-null held pointer alone marks a slot as in
 * use, so lookup, claiming and release all depend on it.
 */
#include "net/transport/sig_hold.h"

#include <stdlib.h>
#include <string.h>

namespace {

int find(const RNetSigHold *h, const char *sender) {
  if (!h || !sender || !*sender) return -1;
  for (int i = 0; i < RNET_SIG_HOLD_SENDERS; i++) {
    const RNetSigHoldSlot &s = h->slots[i];
    // Ids are kept cut to 63 bytes, so a longer id is looked up by the same cut.
    if (s.held && strncmp(s.sender, sender, RNET_SIG_HOLD_ID_BYTES - 1) == 0 &&
        (strlen(sender) >= RNET_SIG_HOLD_ID_BYTES - 1 || s.sender[strlen(sender)] == 0))
      return i;
  }
  return -1;
}

// Zeroing after the free sets held back to null, which makes the slot claimable again. An empty
// slot may be passed too, as clear does, because free accepts null.
void free_slot(RNetSigHoldSlot *s) {
  free(s->held);
  memset(s, 0, sizeof *s);
}

}  // namespace

extern "C" {

int rnet_sig_hold_push(RNetSigHold *h, const char *sender, int32_t tag, const RNetIceSignal *signal, uint64_t now_ms) {
  if (!h || !sender || !*sender || !signal) return -1;
  int i = find(h, sender);
  if (i < 0) {
    for (int k = 0; k < RNET_SIG_HOLD_SENDERS; k++)
      if (!h->slots[k].held) {
        i = k;
        break;
      }
    if (i < 0) {
      h->overflow++;
      return -1;
    }
    RNetSigHoldSlot &s = h->slots[i];
    s.held = static_cast<RNetSigHoldEntry *>(calloc(RNET_SIG_HOLD_PER_SENDER, sizeof(RNetSigHoldEntry)));
    if (!s.held) {
      h->overflow++;
      return -1;
    }
    size_t n = strlen(sender);
    if (n > RNET_SIG_HOLD_ID_BYTES - 1) n = RNET_SIG_HOLD_ID_BYTES - 1;
    memcpy(s.sender, sender, n);
    s.sender[n] = 0;
    s.count = 0;
    // Age counts from the sender's first signal; later pushes leave this value alone, so they do
    // not postpone expiry.
    s.first_arrival_ms = now_ms;
  }
  RNetSigHoldSlot &s = h->slots[i];
  if (s.count >= RNET_SIG_HOLD_PER_SENDER) {
    h->overflow++;
    return -1;
  }
  s.held[s.count].signal = *signal;
  s.held[s.count].tag = tag;
  s.count++;
  return 0;
}

uint32_t rnet_sig_hold_count(const RNetSigHold *h, const char *sender) {
  int i = find(h, sender);
  return i < 0 ? 0 : h->slots[i].count;
}

const RNetSigHoldEntry *rnet_sig_hold_get(const RNetSigHold *h, const char *sender, int index) {
  int i = find(h, sender);
  if (i < 0 || index < 0 || uint32_t(index) >= h->slots[i].count) return nullptr;
  return &h->slots[i].held[index];
}

void rnet_sig_hold_drop(RNetSigHold *h, const char *sender) {
  int i = find(h, sender);
  if (i >= 0) free_slot(&h->slots[i]);
}

void rnet_sig_hold_clear(RNetSigHold *h) {
  if (!h) return;
  for (auto &s : h->slots) free_slot(&s);
}

void rnet_sig_hold_expire(RNetSigHold *h, uint64_t now_ms, uint64_t max_age_ms) {
  if (!h) return;
  // The arrival test keeps the unsigned subtraction from wrapping when now_ms is earlier. With
  // arrival 5000 and maximum age 1000, a slot stays at 6000 and goes at 6001.
  for (auto &s : h->slots)
    if (s.held && s.first_arrival_ms <= now_ms && now_ms - s.first_arrival_ms > max_age_ms) free_slot(&s);
}

}  // extern "C"
