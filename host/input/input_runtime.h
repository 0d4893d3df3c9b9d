// What the input paths need of the console runtime beside the host's runtime
// table (which has the save slots): the work RAM that scripts poke and watch, the state dump, the pad state of
// seats 3 to 8 and the register file for the crash report's register line.
// The program that links the runtime installs its table; until then the
// slots report that nothing is there (scripts see no work RAM and skip their
// pokes).
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

constexpr uint32_t kWorkRamSize = 0x20000;

struct HostCpuRegisters {
  uint16_t a, x, y, s, d;
  uint8_t db, pb, p, m, xf, e;
};

struct HostInputRuntime {
  // The 128 KiB work RAM, or null.
  uint8_t *(*work_ram)(void);
  // snes_state_dump into `folder` (empty: the working folder); 0 when complete.
  int (*state_dump)(const char *folder, const char *name, uint32_t frame);
  void (*set_pad_state)(int seat, uint16_t buttons);  // RtlSetPadState
  int (*player_count)(void);                          // RtlPlayerCount
  bool (*cpu_registers)(HostCpuRegisters *out);       // false when there is no CPU
};

// Installs the table (copied; null restores the empty one, null slots keep their defaults).
void quillon_host_set_input_runtime(const HostInputRuntime *runtime);
const HostInputRuntime *quillon_host_input_runtime(void);

}  // extern "C"
