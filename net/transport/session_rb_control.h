// The small messages a running RNetSession carries for its hosts, each kept
// in a bounded inbox drained between pumps: the rollback engine's control
// messages (tagged with the session's epoch, so a hard resync fences off the
// old timeline; duplicates merged), the SIO multi-transfer record, and the
// mod-set agreement (the host's MODSET text, every seat's MODSET_ACK).
// session.h includes this header.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RNetSession RNetSession;

// Sends: 0 when sent (also when a tagged message would not fit a datagram), -1 when not running or not encodable.
int rnet_session_send_rb_sync(RNetSession *s, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint8_t arg,
                              uint8_t subkind, uint8_t flag);
// rows: count 16-byte rollback input rows (cut to 24); null refused even with count 0.
int rnet_session_send_rb_seal_rows(RNetSession *s, uint32_t epoch, uint32_t span_first, uint32_t span_last,
                                   uint8_t owner_seat, uint32_t first_index, const uint8_t *rows, int count);
int rnet_session_send_rb_baseline(RNetSession *s, uint32_t epoch, uint32_t load_tick, uint32_t master, uint32_t p1,
                                  uint32_t p2, uint32_t p3);
int rnet_session_send_rb_post(RNetSession *s, uint32_t epoch, uint32_t target_tick, uint32_t digest, uint32_t word4,
                              uint8_t commit);
int rnet_session_send_rb_frame_commit(RNetSession *s, uint32_t tick, uint32_t digest);
int rnet_session_send_rb_resolved(RNetSession *s, uint32_t tick);
// States 2 and 3; sent twice.
int rnet_session_send_sio_multi_xfer(RNetSession *s, uint8_t small, uint32_t word, uint16_t half1, uint16_t half2);
int rnet_session_send_modset(RNetSession *s, const char *text);
int rnet_session_send_modset_ack(RNetSession *s, uint8_t status, const char *reason);

// Takes: 1 with the oldest entry (removed), 0 when empty; out pointers may be null.
int rnet_session_take_rb_sync(RNetSession *s, uint32_t *w1, uint32_t *w2, uint32_t *w3, uint32_t *w4, uint8_t *arg,
                              uint8_t *subkind, uint8_t *flag);
// rows: room for 24 16-byte rows; each gets its tick field (first index + i) and bytes 4..12.
int rnet_session_take_rb_seal_rows(RNetSession *s, uint32_t *epoch, uint32_t *span_first, uint32_t *span_last,
                                   uint8_t *owner_seat, uint32_t *first_index, uint8_t *rows, int *count);
int rnet_session_take_rb_baseline(RNetSession *s, uint32_t *epoch, uint32_t *load_tick, uint32_t *master,
                                  uint32_t *p1, uint32_t *p2, uint32_t *p3);
int rnet_session_take_rb_post(RNetSession *s, uint32_t *epoch, uint32_t *target_tick, uint32_t *digest,
                              uint32_t *word4, uint8_t *commit);
int rnet_session_take_rb_frame_commit(RNetSession *s, uint32_t *tick, uint32_t *digest);
int rnet_session_take_rb_resolved(RNetSession *s, uint32_t *tick);
// The sender seat of the message just taken (-1: none yet, after a hard resync, or a null session).
int rnet_session_rb_last_take_from(const RNetSession *s);
// Rollback-control messages dropped for a full inbox.
uint32_t rnet_session_rb_ctrl_dropped(const RNetSession *s);
int rnet_session_poll_sio_multi_xfer(RNetSession *s, uint8_t *small, uint32_t *word, uint16_t *half1,
                                     uint16_t *half2);
// 1 when a MODSET arrived since the last call and fits capacity (the arrived flag clears either way).
int rnet_session_take_modset(RNetSession *s, char *buf, uint32_t capacity);
// 1 for the lowest seat with an untaken acknowledgement (its reason cut to capacity - 1).
int rnet_session_take_modset_ack(RNetSession *s, uint8_t *status, char *buf, uint32_t capacity);
// Rollback-control messages, transfers and probes only from this seat (-1: any); also the only default receiver.
void rnet_session_set_rb_peer_slot(RNetSession *s, int seat);

#ifdef __cplusplus
}
#endif
