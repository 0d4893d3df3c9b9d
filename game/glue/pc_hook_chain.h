// The chained guest PC hook: one global hook slot shared by several plug-ins.
// Each plug-in keeps the hook that was in place when it chained its own,
// calls it from its hook, and unchains only while the slot still holds its
// own hook, so a hook another plug-in chained later is never overwritten.
#pragma once
#include <cstdint>

#include "runtime/services/game_services.h"

namespace tnd {

struct PcHookLink {
  InterpBridgePcHook previous = nullptr;
  bool installed = false;
};

// Chains own once (nothing when already installed).
void pc_hook_chain(PcHookLink *link, InterpBridgePcHook own);
// Puts the previous hook back when the slot still holds own; always forgets
// the link.
void pc_hook_unchain(PcHookLink *link, InterpBridgePcHook own);
// Calls the hook that was in place before (when there was one).
inline void pc_hook_call_previous(const PcHookLink &link, uint32_t pc24, uint8_t m, uint8_t x) {
  if (link.previous) link.previous(pc24, m, x);
}

}  // namespace tnd
