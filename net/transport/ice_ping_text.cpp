/*
 * Writes and reads a small text datagram and turns an answered one into a round-trip sample,
 * keeping no state. Writer and reader must agree on the layout: kind at byte 7, digits from byte
 * 8.
 */
#include "net/transport/ice_ping_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

int rnet_ping_text_make(char *out, size_t size, const char *head, char kind, uint64_t time_ms, uint32_t hold_ms) {
  if (!out || size == 0 || !head) return -1;
  char text[64];
  int n = snprintf(text, sizeof text, "%s%c%llu %u", head, kind, static_cast<unsigned long long>(time_ms), hold_ms);
  // snprintf returns the length the whole text needs, so a cut text is refused here.
  if (n < 1 || n > RNET_PING_TEXT_MAX || size_t(n) >= size) return -1;
  memcpy(out, text, size_t(n) + 1);
  return n;
}

int rnet_ping_text_parse(const uint8_t *data, int len, const char *head, RNetPingText *out) {
  if (!data || !head || !out || len < 8) return 0;
  size_t head_len = strlen(head);
  if (head_len != 7 || memcmp(data, head, 7) != 0) return 0;
  char text[64];
  size_t n = len > 63 ? 63 : size_t(len);
  memcpy(text, data, n);
  text[n] = 0;
  out->kind = text[7];
  // Digits only: strtoull would take a sign or spaces from a hostile peer.
  const char *p = text + 8;
  uint64_t t = 0;
  while (*p >= '0' && *p <= '9') t = t * 10u + uint64_t(*p++ - '0');
  out->time_ms = t;
  out->hold_ms = 0;
  if (*p == ' ') {
    p++;
    // The loop stops once past 32 bits, so h cannot overflow before the clamp.
    uint64_t h = 0;
    while (*p >= '0' && *p <= '9' && h <= 0xFFFFFFFFull) h = h * 10u + uint64_t(*p++ - '0');
    out->hold_ms = h > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(h);
  }
  return 1;
}

int rnet_ping_text_sample(const RNetPingText *reply, uint64_t arrival_ms, uint32_t *sample_ms) {
  if (!reply || !sample_ms) return 0;
  // Testing the order first keeps the unsigned difference from wrapping. Sent at 1000, held 5,
  // arriving at 1045: 45 - 5 = 40.
  if (arrival_ms < reply->time_ms || arrival_ms - reply->time_ms > 59999) return 0;
  uint64_t rtt = arrival_ms - reply->time_ms;
  *sample_ms = rtt > reply->hold_ms ? uint32_t(rtt - reply->hold_ms) : 0u;
  return 1;
}

}  // extern "C"
