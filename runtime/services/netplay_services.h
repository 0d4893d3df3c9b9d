// Netplay-host services the frame loop, the audio bridge and run-ahead call.
// The netplay layer installs its implementation with netplay_services_install;
// until then there is no session and the rollback self-test is never armed.
#pragma once
#include <cstdint>

extern "C" {

// 1 while a netplay session is held and running, else 0.
int snes_netplay_active(void);
// 1 when the rollback self-test is armed, else 0.
int snes_rb_probe_armed(void);
// The rollback self-test, called at the end of every frame with the frame's pad word.
void snes_rb_probe_after_frame(uint32_t inputs);

struct NetplayServices {
  int (*netplay_active)(void);
  int (*rb_probe_armed)(void);
  void (*rb_probe_after_frame)(uint32_t inputs);
};
// Installs the implementation (copied); null restores the defaults.
void netplay_services_install(const NetplayServices *services);

}  // extern "C"
