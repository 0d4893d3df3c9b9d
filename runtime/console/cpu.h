// The console-side hardware register record of the main 65816 (`Cpu`), owned by
// the console record. Translated code and the interpreter keep their live
// registers in CpuState; this record is the copy that native-mode entry and
// direct-page pointer reads use. Its 24-byte state layout is a file format:
// A X Y S PC D (16-bit LE at 0..10), PB 12, DB 13, flags C Z V N I D X M E at
// 14..22 (0 or 1 each), and at 23 the stopped flag (bit 0; written as 0 by
// versions that kept the byte reserved, which read back as running).
#pragma once
#include <cstdint>

#include "runtime/base/state_stream.h"

extern "C" {

struct Cpu {
  uint16_t a, x, y, sp, pc, dp;
  uint8_t k;   // program bank
  uint8_t db;  // data bank
  uint8_t c, z, v, n, i, d, xf, mf, e;
  uint8_t stopped;  // STP executed: the processor does nothing until a reset
};

constexpr int kCpuStateSize = 24;

// A zeroed record (null when allocation fails).
Cpu *cpu_init(void);
void cpu_free(Cpu *cpu);
// Power-on: registers 0, S $0100, C Z V N D clear, I X M E set, running.
void cpu_reset(Cpu *cpu);
// Transfers the 24-byte layout above.
void cpu_saveload(Cpu *cpu, StateStream *st);
// N V M X D I Z C packed into a byte, and the reverse (emulation mode forces
// M and X and the stack page; 8-bit index clears the index high bytes).
uint8_t cpu_getFlags(const Cpu *cpu);
void cpu_setFlags(Cpu *cpu, uint8_t p);

}  // extern "C"
