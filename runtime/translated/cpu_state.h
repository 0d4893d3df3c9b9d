// The 65816 register file shared by translated code, the interpreter bridge and
// the frame drivers. Its master_clock is the system's one master clock.
// The layout is fixed (56 bytes): the execution-state record copies it raw.
// It compiles as C11 as well as C++: translated C units include it.
#pragma once
#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
extern "C" {
#else
#include <assert.h>
#include <stddef.h>
#include <stdint.h>
#endif

typedef struct CpuState CpuState;
struct CpuState {
  uint16_t a;
  uint16_t x;
  uint16_t y;
  uint16_t s;
  uint16_t d;
  uint8_t db;
  uint8_t pb;
  uint8_t host_return_valid;  // bytes of return address pushed by the entering transfer (2, 3 or 0)
  uint8_t p;                  // packed status, kept in step with the flag bytes
  uint8_t flag_m;
  uint8_t flag_x;
  uint8_t flag_e;
  uint8_t flag_n;
  uint8_t flag_v;
  uint8_t flag_z;
  uint8_t flag_c;
  uint8_t flag_i;
  uint8_t flag_d;
  uint8_t open_bus;
  uint8_t *ram;               // 128 KiB work RAM
  uint64_t cpu_cycles;
  uint64_t master_clock;
  uint64_t last_coproc_sync;
};

extern CpuState g_cpu;

// Power-on register values over the given work RAM.
void cpu_state_init(CpuState *cpu, uint8_t *ram);
// Packs the flag bytes into p (N V M X D I Z C), and the reverse.
uint8_t cpu_state_pack_p(const CpuState *cpu);
void cpu_state_unpack_p(CpuState *cpu, uint8_t p);

#ifdef __cplusplus
}  // extern "C"
#endif

static_assert(sizeof(CpuState) == 56, "CpuState layout is fixed");
static_assert(offsetof(CpuState, ram) == 24 && offsetof(CpuState, master_clock) == 40, "CpuState layout is fixed");
