/*
 * Imitates a slow or lossy link by delaying and dropping datagrams, with settings read from the
 * environment once at creation. Each datagram is offered to the hold call, which drops it, keeps a
 * copy with a due time, or declines it so that the caller delivers it at once; the due call later
 * hands the copies back one at a time. A stack tracks the free slots and a binary heap orders the
 * occupied ones. Nothing here locks, so calls on one simulator must not overlap.
 */
#include "net/transport/net_sim.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Unsigned decimal; text that does not start with a digit counts as 0. Saturates rather than wrapping.
uint32_t env_u32(const char *name, bool *present = nullptr) {
  const char *v = getenv(name);
  if (present) *present = v != nullptr;
  if (!v) return 0;
  uint64_t n = 0;
  for (; *v >= '0' && *v <= '9'; v++) {
    n = n * 10u + uint64_t(*v - '0');
    // Checked after each digit, so n fits 32 bits before the next multiplication and the 64-bit
    // arithmetic cannot wrap however long the text is.
    if (n > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return uint32_t(n);
}

// An xorshift generator: a state of zero would stay zero forever, which is why creation replaces a
// seed of 0. The same seed and the same order of calls repeat the same draws.
uint32_t step(RNetNetSim *s) {
  uint32_t x = s->rng;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  s->rng = x;
  return x;
}

// The due heap: the held slots ordered by due time, then by when each was held.
bool earlier(const RNetNetSim *s, uint16_t a, uint16_t b) {
  const RNetNetSimSlot &x = s->slots[a], &y = s->slots[b];
  // The tie on order matters because datagrams held within one millisecond often share a due time;
  // without it the heap could swap them even with no jitter.
  return x.due_ms != y.due_ms ? x.due_ms < y.due_ms : x.order < y.order;
}

void heap_push(RNetNetSim *s, uint16_t slot) {
  uint32_t i = s->queue++;
  s->due_heap[i] = slot;
  while (i > 0) {
    const uint32_t up = (i - 1) / 2;
    if (!earlier(s, s->due_heap[i], s->due_heap[up])) break;
    const uint16_t t = s->due_heap[i];
    s->due_heap[i] = s->due_heap[up];
    s->due_heap[up] = t;
    i = up;
  }
}

// The last entry moves to the root and sinks, swapping with its earlier child until neither child
// precedes it. The heap must not be empty, as the count is decremented unchecked.
uint16_t heap_pop(RNetNetSim *s) {
  const uint16_t top = s->due_heap[0];
  s->due_heap[0] = s->due_heap[--s->queue];
  for (uint32_t i = 0;;) {
    const uint32_t l = 2 * i + 1, r = l + 1;
    uint32_t m = i;
    if (l < s->queue && earlier(s, s->due_heap[l], s->due_heap[m])) m = l;
    if (r < s->queue && earlier(s, s->due_heap[r], s->due_heap[m])) m = r;
    if (m == i) break;
    const uint16_t t = s->due_heap[i];
    s->due_heap[i] = s->due_heap[m];
    s->due_heap[m] = t;
    i = m;
  }
  return top;
}

void log_engaged(const RNetNetSim *s) {
  fprintf(stderr,
          "rnet: *** LINK SIMULATOR ENGAGED *** +%ums recv delay, +/-%ums jitter, %u%% loss (this side only; peer "
          "adds its own). held=%llu dropped=%llu overflow=%llu queue=%u/%u\n",
          s->latency_ms, s->jitter_ms, s->loss_pct, (unsigned long long)s->held, (unsigned long long)s->dropped,
          (unsigned long long)s->overflow, s->queue, unsigned(RNET_NETSIM_SLOTS));
  fflush(stderr);
}

}  // namespace

extern "C" {

RNetNetSim *rnet_netsim_create(void) {
  uint32_t latency = env_u32("RNET_SIM_LATENCY_MS");
  uint32_t loss = env_u32("RNET_SIM_LOSS_PCT");
  // Jitter alone does not engage the simulator, since it is limited to the latency and would be
  // cut to 0.
  if (latency == 0 && loss == 0) return nullptr;
  if (loss > RNET_NETSIM_MAX_LOSS_PCT) {
    fprintf(stderr,
            "rnet: RNET_SIM_LOSS_PCT=%u clamped to 90 — above that the handshakes never complete and the run "
            "measures nothing\n",
            loss);
    loss = RNET_NETSIM_MAX_LOSS_PCT;
  }
  if (latency > RNET_NETSIM_MAX_LATENCY_MS) {
    fprintf(stderr,
            "rnet: RNET_SIM_LATENCY_MS=%u exceeds the %u ms ceiling — refusing to engage (a hold that long is "
            "indistinguishable from a hung link)\n",
            latency, unsigned(RNET_NETSIM_MAX_LATENCY_MS));
    fflush(stderr);
    return nullptr;
  }
  uint32_t jitter = env_u32("RNET_SIM_JITTER_MS");
  if (jitter > latency) {
    fprintf(stderr,
            "rnet: RNET_SIM_JITTER_MS=%u clamped to the %u ms latency (a wider spread would need negative delay)\n",
            jitter, latency);
    jitter = latency;
  }
  auto *s = static_cast<RNetNetSim *>(calloc(1, sizeof(RNetNetSim)));
  if (!s) return nullptr;
  s->latency_ms = latency;
  s->jitter_ms = jitter;
  s->loss_pct = loss;
  uint32_t seed = env_u32("RNET_SIM_SEED");
  s->rng = seed ? seed : RNET_NETSIM_DEFAULT_SEED;
  // Free slots are taken from the top: the lowest first.
  for (uint32_t i = 0; i < RNET_NETSIM_SLOTS; i++) s->free_slots[i] = uint16_t(RNET_NETSIM_SLOTS - 1 - i);
  s->free_count = RNET_NETSIM_SLOTS;
  log_engaged(s);
  s->next_heartbeat_ms = rnet_os_monotonic_ms() + 10000u;
  return s;
}

void rnet_netsim_destroy(RNetNetSim *sim) {
  if (!sim) return;
  fprintf(stderr, "rnet: link simulator released — held=%llu dropped=%llu overflow=%llu peak queue=%u\n",
          (unsigned long long)sim->held, (unsigned long long)sim->dropped, (unsigned long long)sim->overflow,
          sim->peak_queue);
  fflush(stderr);
  free(sim);
}

// Returns 1 when the datagram was taken, whether held or dropped as loss, and 0 when the caller
// still has to deliver it.
int rnet_netsim_hold(RNetNetSim *sim, const void *data, int len, const RNetEndpoint *sender, uint32_t local_be) {
  if (!sim || !data || len <= 0 || len > RNET_NETSIM_SLOT_BYTES) return 0;
  // With 10 % loss, remainders 0 to 9 of 100 drop the datagram. The draw comes before any slot is
  // claimed, so a loss uses no queue space.
  if (sim->loss_pct > 0 && step(sim) % 100u < sim->loss_pct) {
    sim->dropped++;
    return 1;
  }
  if (sim->free_count == 0) {
    sim->overflow++;
    fprintf(stderr,
            "rnet: LINK SIMULATOR OVERFLOW — hold queue full at %u, delivering undelayed (total %llu). Timings in "
            "this run are NOT the configured ones.\n",
            unsigned(RNET_NETSIM_SLOTS), (unsigned long long)sim->overflow);
    fflush(stderr);
    return 0;
  }
  int64_t delay = sim->latency_ms;
  // Latency 50 with jitter 10 draws 0 to 20 and subtracts 10, giving a delay of 40 to 60 ms. The
  // signed casts let the offset go below zero.
  if (sim->jitter_ms > 0) delay += int64_t(step(sim) % (2u * sim->jitter_ms + 1u)) - int64_t(sim->jitter_ms);
  if (delay < 0) delay = 0;
  const uint16_t free_slot = sim->free_slots[--sim->free_count];
  RNetNetSimSlot &slot = sim->slots[free_slot];
  memcpy(slot.data, data, size_t(len));
  slot.length = uint32_t(len);
  slot.due_ms = rnet_os_monotonic_ms() + uint64_t(delay);
  slot.order = sim->next_order++;
  if (sender)
    slot.sender = *sender;
  else
    memset(&slot.sender, 0, sizeof slot.sender);
  slot.local_be = local_be;
  slot.in_use = 1;
  sim->held++;
  heap_push(sim, free_slot);
  if (sim->queue > sim->peak_queue) sim->peak_queue = sim->queue;
  return 1;
}

int rnet_netsim_due(RNetNetSim *sim, void *buf, int size, RNetEndpoint *sender, uint32_t *local_be) {
  if (!sim || !buf || size <= 0) return 0;
  // The root has the earliest due time, so when it is not due yet, no other slot is.
  if (sim->queue == 0 || sim->slots[sim->due_heap[0]].due_ms > rnet_os_monotonic_ms()) return 0;
  const uint16_t best = heap_pop(sim);
  RNetNetSimSlot &s = sim->slots[best];
  s.in_use = 0;
  // The slot is free again before its bytes are copied out below; they stay intact because no
  // other call can claim it in between.
  sim->free_slots[sim->free_count++] = best;
  // The slot has already left the heap, so an oversized datagram is discarded instead of blocking
  // those behind it.
  if (int(s.length) > size) {
    fprintf(stderr,
            "rnet: link simulator dropping a %u-byte datagram into a %u-byte buffer — this is a caller bug, not "
            "simulated loss\n",
            s.length, unsigned(size));
    fflush(stderr);
    return 0;
  }
  memcpy(buf, s.data, s.length);
  if (sender) *sender = s.sender;
  if (local_be) *local_be = s.local_be;
  return int(s.length);
}

void rnet_netsim_heartbeat(RNetNetSim *sim) {
  if (!sim) return;
  uint64_t now = rnet_os_monotonic_ms();
  if (now < sim->next_heartbeat_ms) return;
  log_engaged(sim);
  // Counted from now rather than from the missed deadline, so a long pause gives one log line and
  // not a burst.
  sim->next_heartbeat_ms = now + 10000u;
}

}  // extern "C"
