/*
 * Forwards netplay queries to the hooks in s_net; a null hook answers 0 or does nothing, and any
 * nonzero answer is reduced to 1.
 */
#include "runtime/services/netplay_services.h"

namespace {
NetplayServices s_net{};
}

extern "C" {

void netplay_services_install(const NetplayServices *services) { s_net = services ? *services : NetplayServices{}; }

int snes_netplay_active(void) { return s_net.netplay_active && s_net.netplay_active() ? 1 : 0; }
int snes_rb_probe_armed(void) { return s_net.rb_probe_armed && s_net.rb_probe_armed() ? 1 : 0; }
void snes_rb_probe_after_frame(uint32_t inputs) {
  if (s_net.rb_probe_after_frame) s_net.rb_probe_after_frame(inputs);
}

}  // extern "C"
