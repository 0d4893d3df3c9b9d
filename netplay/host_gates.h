// The host loop's gates while a match runs: the admission barrier (peer
// wait with its time-out, disconnect, refusal, quit, input desync, the
// delay-sync starvation hysteresis), the host-authority guest's input
// buffer, the catch-up plan, the soft exit back to the lobby, and the launch
// apply that turns the launcher's record into the netplay configuration.
// Main thread only.
#pragma once
#include <cstdint>

#include "netplay/netplay_config.h"
#include "netplay/netplay_launch_record.h"

extern "C" {

struct SnesBarrierHooks {
  uint16_t (*sample_pad)(void *user);        // required
  void (*poll_quit)(void *user, int *code);  // 0 keep playing, 1 escape, 2 window closed
  void *user;
  uint32_t disconnect_timeout_ms;            // 0 reads 10,000
  uint32_t connect_timeout_ms;               // 0 waits forever
  void (*on_connect_timeout)(void *user);
};

// 1 to simulate one frame now. *keep_going is cleared when the barrier ends
// the match; the reason is in snes_host_barrier_last_exit().
int snes_host_barrier_admit(int return_to_lobby, int *keep_going, const SnesBarrierHooks *hooks);
const char *snes_host_barrier_last_exit(void);

int snes_host_catchup_plan(void);
// The host-authority guest's plan for an excess of rows beyond its buffer,
// the iterations since the last catch-up frame and the two caps.
int snes_host_catchup_frames(int excess, int idle_iterations, int cap, int far);
int snes_host_catchup_budget(void);
int snes_host_catchup_skip_draw(int index, int count);
int snes_host_auth_buffer_rows(void);
int snes_host_auth_row_ready(void);

void snes_netplay_soft_exit_to_lobby(const char *reason, int return_to_lobby);

// The desktop host's record of a soft return: set, and the LAN room's
// endpoint to resume (the lobby's own text, not a copy; null when none).
struct SnesHostSoftReturn {
  int soft_return;
  const char *resume_endpoint;
};
// A match ended back to its room: the lobby made ready for a rematch and the
// return request cleared; with a record and the flag, the record is marked a
// soft return and points at the resume endpoint the lobby offers.
void snes_host_app_begin_soft_return(SnesHostSoftReturn *request, int soft);
const char *snes_host_connect_timeout_error_code(int ice);
const char *snes_host_connect_timeout_message(int ice);

// The desktop host's apply record: four header words, the configuration, the
// room's widescreen extra columns (-1 when none).
struct SnesHostAppApply {
  uint32_t header[4];
  SnesNetplayConfig config;
  int32_t widescreen_extra;
};
void snes_host_app_apply_launch(const RecompLauncherCNetplayLaunch *launch, SnesHostAppApply *apply);

// Clears the barrier's starvation, buffer and catch-up state (tests).
void snes_host_gates_reset(void);

}  // extern "C"
