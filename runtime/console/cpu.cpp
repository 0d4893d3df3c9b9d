/*
 * Keeps each 65816 status flag in its own byte of the register record, packing them into one
 * status byte on request and into a fixed 24-byte block for state streams.
 */
#include "runtime/console/cpu.h"

#include <cstdlib>

#include "runtime/base/byte_order.h"

extern "C" {

Cpu *cpu_init(void) { return static_cast<Cpu *>(std::calloc(1, sizeof(Cpu))); }

void cpu_free(Cpu *cpu) { std::free(cpu); }

void cpu_reset(Cpu *cpu) {
  if (!cpu) return;
  *cpu = Cpu{};
  cpu->sp = 0x0100;
  cpu->i = cpu->xf = cpu->mf = cpu->e = 1;
}

void cpu_saveload(Cpu *cpu, StateStream *st) {
  uint8_t b[kCpuStateSize] = {};
  put16(b + 0, cpu->a);
  put16(b + 2, cpu->x);
  put16(b + 4, cpu->y);
  put16(b + 6, cpu->sp);
  put16(b + 8, cpu->pc);
  put16(b + 10, cpu->dp);
  b[12] = cpu->k;
  b[13] = cpu->db;
  const uint8_t flags[9] = {cpu->c, cpu->z, cpu->v, cpu->n, cpu->i, cpu->d, cpu->xf, cpu->mf, cpu->e};
  for (int i = 0; i < 9; ++i) b[14 + i] = flags[i] ? 1 : 0;
  b[23] = cpu->stopped ? 1 : 0;
  // Saving and loading share this path: the fields are always unpacked again from what the buffer
  // holds after the call.
  ss_bytes(st, b, sizeof b);
  cpu->a = get16(b + 0);
  cpu->x = get16(b + 2);
  cpu->y = get16(b + 4);
  cpu->sp = get16(b + 6);
  cpu->pc = get16(b + 8);
  cpu->dp = get16(b + 10);
  cpu->k = b[12];
  cpu->db = b[13];
  uint8_t *dst[9] = {&cpu->c, &cpu->z, &cpu->v, &cpu->n, &cpu->i, &cpu->d, &cpu->xf, &cpu->mf, &cpu->e};
  for (int i = 0; i < 9; ++i) *dst[i] = b[14 + i] ? 1 : 0;
  // Only bit 0 counts here, so 2 loads as running, whereas a flag byte of 2 loads as 1.
  cpu->stopped = b[23] & 1;
}

uint8_t cpu_getFlags(const Cpu *cpu) {
  return static_cast<uint8_t>(cpu->n << 7 | cpu->v << 6 | cpu->mf << 5 | cpu->xf << 4 | cpu->d << 3 | cpu->i << 2 |
                              cpu->z << 1 | cpu->c);
}

void cpu_setFlags(Cpu *cpu, uint8_t p) {
  cpu->n = p >> 7 & 1;
  cpu->v = p >> 6 & 1;
  cpu->mf = p >> 5 & 1;
  cpu->xf = p >> 4 & 1;
  cpu->d = p >> 3 & 1;
  cpu->i = p >> 2 & 1;
  cpu->z = p >> 1 & 1;
  cpu->c = p & 1;
  // P does not carry E, so the mode stays as it was; S $1FF3 becomes $01F3.
  if (cpu->e) {
    cpu->mf = cpu->xf = 1;
    cpu->sp = static_cast<uint16_t>((cpu->sp & 0xFF) | 0x100);
  }
  if (cpu->e || cpu->xf) {
    // The high byte is lost for good: $1234 becomes $0034, even if X is cleared later.
    cpu->x &= 0xFF;
    cpu->y &= 0xFF;
  }
}

}  // extern "C"
