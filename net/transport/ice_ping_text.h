// The plain-text timing datagrams of the ICE services: a 7-character head
// ("RNETHP1" for the hub's path checks, "RNETIR2" for the round-trip probe),
// a kind letter ('P' ping, 'Q' reply), the sender's monotonic time in ms and,
// after a space, the time the answer was held in ms (0 in pings).
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_PING_TEXT_MAX 47

typedef struct RNetPingText {
  char kind;
  uint64_t time_ms;
  uint32_t hold_ms;  // 0 when the time value is not followed by a space
} RNetPingText;

// The text's length (1..47) in out, or -1 when it does not fit.
int rnet_ping_text_make(char *out, size_t size, const char *head, char kind, uint64_t time_ms, uint32_t hold_ms);
// 1 when data (at most 63 bytes are looked at) is at least 8 bytes and starts with head; fields in out.
int rnet_ping_text_parse(const uint8_t *data, int len, const char *head, RNetPingText *out);
// The sample of a reply arriving at arrival_ms: 1 and (arrival - time) - hold (0 when negative),
// 0 when the time value lies after the arrival or 59,999 ms or more before it.
int rnet_ping_text_sample(const RNetPingText *reply, uint64_t arrival_ms, uint32_t *sample_ms);

#ifdef __cplusplus
}
#endif
