/*
 * Routes debugging events to one copied set of optional game hooks, testing each pointer before
 * the call, so a game may install just some of them.
 */
#include "runtime/services/game_services.h"

InterpBridgePcHook g_interp_bridge_pc_hook = nullptr;
bool g_debug_wram_write_hooked = false;

namespace {
GameDebugHooks s_hooks{};
}

extern "C" {

void game_services_install(const GameDebugHooks *hooks) {
  s_hooks = hooks ? *hooks : GameDebugHooks{};
  // Derived at each install so the bus tests one flag; it must change together with s_hooks, or
  // writes would bypass a new hook.
  g_debug_wram_write_hooked = s_hooks.wram_write_byte || s_hooks.wram_write_word;
}

void debug_on_wram_write_byte(uint32_t offset, uint8_t old_value, uint8_t new_value) {
  if (s_hooks.wram_write_byte) s_hooks.wram_write_byte(offset, old_value, new_value);
}
void debug_on_wram_write_word(uint32_t offset, uint16_t old_value, uint16_t new_value) {
  if (s_hooks.wram_write_word) s_hooks.wram_write_word(offset, old_value, new_value);
}
void debug_on_block_enter(uint32_t pc24, uint16_t a, uint16_t x, uint16_t y) {
  if (s_hooks.block_enter) s_hooks.block_enter(pc24, a, x, y);
}

bool debug_block_enter_installed(void) { return s_hooks.block_enter != nullptr; }

}  // extern "C"
