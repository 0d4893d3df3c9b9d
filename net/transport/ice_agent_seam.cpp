#include "net/transport/ice_agent_seam.h"

namespace {
RNetIceOps g_ops;
bool g_installed = false;
}  // namespace

extern "C" {

void rnet_ice_ops_install(const RNetIceOps *ops) {
  if (!ops) {
    g_installed = false;
    return;
  }
  g_ops = *ops;
  g_installed = true;
}

const RNetIceOps *rnet_ice_ops(void) { return g_installed ? &g_ops : nullptr; }

}  // extern "C"
