#include "game/glue/pc_hook_chain.h"

namespace tnd {

void pc_hook_chain(PcHookLink *link, InterpBridgePcHook own) {
  if (link->installed) return;
  // A hook unchained out of order may have been put back into the slot by the
  // hook chained above it; taking it as its own previous would recurse.
  link->previous = g_interp_bridge_pc_hook == own ? nullptr : g_interp_bridge_pc_hook;
  g_interp_bridge_pc_hook = own;
  link->installed = true;
}

void pc_hook_unchain(PcHookLink *link, InterpBridgePcHook own) {
  if (link->installed && g_interp_bridge_pc_hook == own) g_interp_bridge_pc_hook = link->previous;
  link->installed = false;
  link->previous = nullptr;
}

}  // namespace tnd
