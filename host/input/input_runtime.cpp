/*
 * Keeps one process-wide table of console functions and hands out a pointer to it. An install
 * copies the caller's table and fills its null slots from stubs that answer with nothing, so
 * callers use the slots without null checks.
 */
#include "host/input/input_runtime.h"

#include "host/table_slots.h"

namespace {

uint8_t *NoRam() { return nullptr; }
// Nonzero, so a script's dump line reports partial.
int NoDump(const char *, const char *, uint32_t) { return -1; }
void NoPad(int, uint16_t) {}
int TwoPlayers() { return 2; }
bool NoCpu(HostCpuRegisters *) { return false; }

const HostInputRuntime kEmpty = {NoRam, NoDump, NoPad, TwoPlayers, NoCpu};
HostInputRuntime s_runtime = kEmpty;

}  // namespace

extern "C" {

void quillon_host_set_input_runtime(const HostInputRuntime *runtime) {
  s_runtime = runtime ? *runtime : kEmpty;
  FillSlot(s_runtime.work_ram, kEmpty.work_ram);
  FillSlot(s_runtime.state_dump, kEmpty.state_dump);
  FillSlot(s_runtime.set_pad_state, kEmpty.set_pad_state);
  FillSlot(s_runtime.player_count, kEmpty.player_count);
  FillSlot(s_runtime.cpu_registers, kEmpty.cpu_registers);
}

const HostInputRuntime *quillon_host_input_runtime(void) { return &s_runtime; }

}  // extern "C"
