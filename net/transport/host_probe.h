// The guest's reachability probe of a host relay endpoint: a few
// "DUNMO_HOSTPROBE1 <n>" datagrams 400 ms apart until the matching
// acknowledgement comes back from that endpoint.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/os_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RNetHostProbe {
  RNetSocket sock;
  RNetEndpoint target;
  char probe[96];
  char ack[112];
  size_t probe_len;
  size_t ack_len;
  int32_t sends_allowed;
  uint64_t next_send_ms;
  int32_t sends;
} RNetHostProbe;

// 0 with a new probe of endpoint ("a.b.c.d:port" or "name:port"); -1 when it
// does not parse, has port 0, does not resolve or no socket can be made.
// sends <= 0 means 6.
int rnet_host_probe_open(RNetHostProbe **out, const char *endpoint, int sends);
// 1 when the acknowledgement arrived, 0 while waiting, -1 when every send went unanswered.
int rnet_host_probe_pump(RNetHostProbe *probe);
// Closes and frees the probe, stores null.
void rnet_host_probe_close(RNetHostProbe **probe);

#ifdef __cplusplus
}
#endif
