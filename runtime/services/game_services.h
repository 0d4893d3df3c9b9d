// Debugging call points of the game glue that the memory map, the bus accessors
// and the interpreter call on every access or instruction, and the
// per-instruction hook slot the game plug-ins fill. The call points do nothing
// unless a game build installs hooks with game_services_install.
#pragma once
#include <cstdint>

extern "C" {

// After every byte store into work RAM (offset within the 128 KiB).
void debug_on_wram_write_byte(uint32_t offset, uint8_t old_value, uint8_t new_value);
// After every contiguous word store into work RAM by the bus accessors.
void debug_on_wram_write_word(uint32_t offset, uint16_t old_value, uint16_t new_value);
// Before every interpreted instruction and wait fast-path iteration.
void debug_on_block_enter(uint32_t pc24, uint16_t a, uint16_t x, uint16_t y);
// Whether a game build installed the block-enter hook (the interpreter skips
// the register copies around the call point when none is).
bool debug_block_enter_installed(void);

// Per-instruction hook (24-bit PC, M flag, X flag). A plug-in saves the previous
// value, calls it first from its own hook, and removes its hook only while it
// is still the installed one.
typedef void (*InterpBridgePcHook)(uint32_t pc24, uint8_t m_flag, uint8_t x_flag);
extern InterpBridgePcHook g_interp_bridge_pc_hook;

struct GameDebugHooks {
  void (*wram_write_byte)(uint32_t offset, uint8_t old_value, uint8_t new_value);
  void (*wram_write_word)(uint32_t offset, uint16_t old_value, uint16_t new_value);
  void (*block_enter)(uint32_t pc24, uint16_t a, uint16_t x, uint16_t y);
};
// Installs the game build's debugging hooks (copied); null removes them.
void game_services_install(const GameDebugHooks *hooks);
// Whether either work-RAM write hook is installed (the bus short cuts skip the
// call points when neither is).
extern bool g_debug_wram_write_hooked;

}  // extern "C"
