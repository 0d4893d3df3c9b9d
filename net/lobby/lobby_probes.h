// Latency probes of the room list: the prober's slots (one short-lived ICE
// agent per listed room's host, at most 4 running) and a host's answer slots
// (one per prober), both signalled through probe_signal messages.
#pragma once
#include <cstdint>

extern "C" {

struct RNetIceRtt;

struct RNetListProbe {
  char lobby_id[40];
  int active;
  int state;       // 0 new, 1 queued, 2 running, 3 finished
  int generation;  // 1..255
  int rtt_ms;      // -1 until measured
  uint64_t start_ms;
  RNetIceRtt *rtt;
};

struct RNetListAnswer {
  char prober_id[40];
  int active;
  int generation;
  uint64_t open_ms;
  RNetIceRtt *rtt;
};

enum { kRNetListProbeSlots = 32, kRNetListProbeRunning = 4, kRNetListAnswerSlots = 8 };

const RNetListProbe *rnet_lobby_list_probe_slot(int index);
const RNetListAnswer *rnet_lobby_list_answer_slot(int index);

}  // extern "C"
