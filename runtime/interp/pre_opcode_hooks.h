// Pre-opcode hooks: game plug-ins inspect or change the registers before the
// interpreted instruction at a given PC and may send execution elsewhere. A
// bitmap over the 23-bit PC space (bit 23 ignored, so the $00 and $80 mirrors
// match) keeps the common case to one bit test per instruction. Also the
// interpreter target file: guest PCs that must never be entered through
// translated code. Emulation thread only.
#pragma once
#include <cstdint>

#include "runtime/interp/interp816.h"
#include "runtime/translated/cpu_state.h"

extern "C" {

constexpr int kPreOpcodeHookCapacity = 256;

// Receives the register file with the registers copied in, and the 24-bit PC.
typedef void (*InterpPreOpcodeHook)(CpuState *cpu, uint32_t pc24);

// Appends (pc, hook); true when added or already registered; false for a null
// hook or a full table. Different hooks may share a PC.
bool interp_bridge_add_pre_opcode_hook(uint32_t pc24, InterpPreOpcodeHook hook);
// Removes one (pc, hook) pair and leaves every other hook; false when absent.
bool interp_bridge_remove_pre_opcode_hook(uint32_t pc24, InterpPreOpcodeHook hook);
// With a hook: replaces the first entry's hook for pc, or appends one (a full
// table warns once). With null: removes every hook, whatever the pc.
void interp_bridge_set_pre_opcode_hook(uint32_t pc24, InterpPreOpcodeHook hook);
// From inside a hook: continue at pc without executing the hooked instruction.
void interp_bridge_pre_opcode_redirect(uint32_t pc24);
// A hook point with no effect; returns 0.
int interp816_opcode_hook(void);

// 1 when pc (24 bits) is in the interpreter target file (QUILLON_LLE_INTERP_TARGET_FILE).
int rtl_aot_node_denied(uint32_t pc24);
void ensure_interp_file_targets_loaded(void);
int interp_file_target_cmp(const void *a, const void *b);

}  // extern "C"

// Registered hooks (tests, reports).
int interp_pre_opcode_hook_count();
// Forgets hooks and the loaded target list (tests).
void pre_opcode_hooks_reset();

namespace interp_hooks_detail {
extern uint64_t s_pc_bits[(1u << 23) / 64];
extern int s_count;
// Whether some hook may exist for pc (bit 23 ignored).
inline bool may_have_hook(uint32_t pc24) {
  const uint32_t n = pc24 & 0x7FFFFF;
  return s_count > 0 && ((s_pc_bits[n >> 6] >> (n & 63)) & 1) != 0;
}
// Runs the hooks for pc in registration order, copying the registers out of the
// instance before and back after each; true with *target set when one redirected.
bool run_hooks(CpuState *cpu, Interp816 *in, uint32_t pc24, uint32_t *target);
}  // namespace interp_hooks_detail
