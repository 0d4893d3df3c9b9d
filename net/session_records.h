// The records the peer session hands to the rollback engine. They sit below
// both layers: the transport (net/transport/) fills them and the engine
// (net/rollback/) reads them through its session seam, and neither includes
// the other's headers. Plain C layout, as the transport's headers are C.
#pragma once
#include <stdint.h>

#define RNET_MAX_SAMPLE_BYTES 32

#ifdef __cplusplus
extern "C" {
#endif

// One seat's input for one tick. A sample the session holds has a length of
// 0..32 and a valid flag of 0 or 1; bytes past the length read as zero.
typedef struct RNetInputSample {
  uint32_t tick;
  uint16_t length;
  uint8_t bytes[RNET_MAX_SAMPLE_BYTES];
  uint8_t valid;
} RNetInputSample;

// Where the session's ticks stand, as the rollback engine's admission reads
// them (rnet_session_get_rb_stats fills it; the flags are 0 or 1).
typedef struct RNetRbSessionStats {
  uint32_t sim_tick;
  uint32_t input_delay;  // the committed delay, ticks
  uint8_t running;       // the match has started
  uint8_t peer_gone;     // a peer said goodbye
  uint32_t remote_tip;   // highest wire tick with a remote seat's input
  int32_t remote_lead;   // remote tip minus sim tick (0 with no remote seat playing)
  uint32_t link_rtt_ms;  // the link's round trip measured on the input stream, 0 until known
} RNetRbSessionStats;

#ifdef __cplusplus
}  // extern "C"
#endif
