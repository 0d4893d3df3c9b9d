/*
 * Sets the register file to its power-on values and converts the status byte between its packed
 * form and the form with one byte per flag.
 */
#include "runtime/translated/cpu_state.h"

extern "C" {

CpuState g_cpu;

void cpu_state_init(CpuState *cpu, uint8_t *ram) {
  *cpu = CpuState{};
  cpu->s = 0x01FF;
  // 0x34 is M, X and I (0x20 + 0x10 + 0x04), matching the flag bytes set next; E has no bit here.
  cpu->p = 0x34;
  cpu->flag_m = cpu->flag_x = cpu->flag_e = cpu->flag_i = 1;
  cpu->ram = ram;
}

uint8_t cpu_state_pack_p(const CpuState *c) {
  return uint8_t((c->flag_n ? 0x80 : 0) | (c->flag_v ? 0x40 : 0) | (c->flag_m ? 0x20 : 0) | (c->flag_x ? 0x10 : 0) |
                 (c->flag_d ? 0x08 : 0) | (c->flag_i ? 0x04 : 0) | (c->flag_z ? 0x02 : 0) | (c->flag_c ? 0x01 : 0));
}

void cpu_state_unpack_p(CpuState *c, uint8_t p) {
  c->p = p;
  c->flag_n = (p >> 7) & 1;
  c->flag_v = (p >> 6) & 1;
  c->flag_m = (p >> 5) & 1;
  c->flag_x = (p >> 4) & 1;
  c->flag_d = (p >> 3) & 1;
  c->flag_i = (p >> 2) & 1;
  c->flag_z = (p >> 1) & 1;
  c->flag_c = p & 1;
}

}  // extern "C"
