// Save-state transfers and state probes of a running RNetSession.
// One blob of up to 8 MiB moves from the host to the guests (op 5: from a
// guest to the host) in 1,120-byte chunks under a congestion window; the
// receivers acknowledge gap-free byte counts and check the FNV-1a 32 of the
// whole blob. A probe asks the guests whether they already hold a state of
// a given size and digest. While either runs the session holds tick admission
// (stall code 2) and input sending. Declared apart from session.h only to keep
// that header about the match itself; session.h includes this one.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RNetSession RNetSession;

// --- transfers ---
// Starts sending a copy of data (1..8,388,608 bytes). Op 5 only from a guest
// (to the host); ops 0..4 and 6 only from the host. 0, or -1 with nothing changed.
int rnet_session_state_begin(RNetSession *s, int op, int state_seat, const void *data, uint32_t size);
// 1 while a transfer or a probe is under way (ours or one we answer).
int rnet_session_state_busy(const RNetSession *s);
// 1 for the first complete record (the outgoing transfer, then incoming slots by seat); the data stay
// the session's until finish.
int rnet_session_state_take_ready(RNetSession *s, uint8_t *op, uint8_t *state_seat, const uint8_t **data,
                                  uint32_t *size);
int rnet_session_state_take_ready_from(RNetSession *s, int *sender, uint8_t *op, uint8_t *state_seat,
                                       const uint8_t **data, uint32_t *size);
// Releases the taken record (or the first complete one, or every record); resync: then a hard resync.
void rnet_session_state_finish(RNetSession *s, int resync);
// Releases one sender's record: -1 every record, the local seat the outgoing transfer, else that slot.
void rnet_session_state_finish_from(RNetSession *s, int seat, int resync);
// Removes a seat from the outgoing transfer's receivers or the own probe's expected seats; 1 when it was one.
int rnet_session_state_drop_peer(RNetSession *s, int seat);
// 1 for a receiver of the outgoing transfer, with its acknowledged bytes and the size.
int rnet_session_state_progress(const RNetSession *s, int seat, uint32_t *acked, uint32_t *size);
// Receivers of the outgoing transfer that have not acknowledged everything.
uint32_t rnet_session_state_pending_receivers(const RNetSession *s);
// Bit s for every active incoming slot.
uint32_t rnet_session_state_inbound_mask(const RNetSession *s);

// --- probes ---
// Host only: asks the receivers whether they hold (op, state seat, size, digest). 0, or -1.
int rnet_session_state_probe(RNetSession *s, int op, int state_seat, uint32_t size, uint32_t digest);
// 1 when every expected seat answered (all_match: all matched); 0 otherwise or for a probe not ours.
int rnet_session_state_probe_take_reply(RNetSession *s, int *all_match);
int rnet_session_state_probe_take_reply_from(RNetSession *s, int seat, int *match);
int rnet_session_state_probe_replies(const RNetSession *s, uint32_t *expected, uint32_t *answered, uint32_t *matched);
// 1 while a received probe waits for the local answer.
int rnet_session_state_probe_pending(const RNetSession *s, uint8_t *op, uint8_t *state_seat, uint32_t *size,
                                     uint32_t *digest);
// Answers the received probe; -1 when none waits.
int rnet_session_state_probe_reply(RNetSession *s, int match);
// Ends the own probe (STATE_PROBE_DONE when it had a size and every seat matched).
void rnet_session_state_probe_finish(RNetSession *s);

#ifdef __cplusplus
}
#endif
