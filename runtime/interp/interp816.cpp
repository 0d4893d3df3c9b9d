// Interpreter lifecycle, flags, register-block walk and the step loop.
// The instruction set lives in interp816_ops.cpp.
#include "runtime/interp/interp816.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "runtime/interp/interp816_ops.h"

using namespace interp816_detail;

extern "C" {

// clang-format off
const uint32_t cyclesPerOpcode[256] = {
  7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,
  2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,
  6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,
  2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,
  6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,
  2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,
  6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,
  2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,
  3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,
  2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,
  2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,
  2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,
  2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,
  2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,
  2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,
  2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,
};
// clang-format on

void interp816_init_in_place(Interp816 *cpu, void *user, Interp816ReadFn read, Interp816WriteFn write) {
  *cpu = Interp816{};
  cpu->user = user;
  cpu->read = read;
  cpu->write = write;
  cpu->brk_report = 1;
}

Interp816 *interp816_init(void *user, Interp816ReadFn read, Interp816WriteFn write) {
  Interp816 *cpu = new (std::nothrow) Interp816;
  if (cpu) interp816_init_in_place(cpu, user, read, write);
  return cpu;
}

void interp816_free(Interp816 *cpu) { delete cpu; }

void interp816_reset(Interp816 *c) {
  c->a = c->x = c->y = 0;
  c->s = 0x0100;
  c->d = 0;
  c->k = c->db = 0;
  c->flag_c = c->flag_z = c->flag_v = c->flag_n = 0;
  c->flag_i = 1;
  c->flag_d = 0;
  c->flag_x = c->flag_m = c->flag_e = 1;
  c->irq_wanted = c->nmi_wanted = c->waiting = c->stopped = 0;
  c->cycles = 0;
  // Two byte reads, as the hardware does at power-on.
  const uint8_t lo = c->read(c->user, 0x00FFFC);
  const uint8_t hi = c->read(c->user, 0x00FFFD);
  c->pc = uint16_t(lo | hi << 8);
}

void interp816_set_brk_hook_enabled(Interp816 *cpu, int enabled) {
  if (cpu) cpu->brk_report = enabled ? 1 : 0;
}

void interp816_set_pea_c2ae_clears_y(Interp816 *cpu, int enabled) {
  if (cpu) cpu->pea_c2ae_clears_y = enabled ? 1 : 0;
}

void interp816_saveload(Interp816 *c, StateStream *st) {
  ss_u16(st, c->a);
  ss_u16(st, c->x);
  ss_u16(st, c->y);
  ss_u16(st, c->s);
  ss_u16(st, c->pc);
  ss_u16(st, c->d);
  ss_u8(st, c->k);
  ss_u8(st, c->db);
  ss_u8(st, c->flag_c);
  ss_u8(st, c->flag_z);
  ss_u8(st, c->flag_v);
  ss_u8(st, c->flag_n);
  ss_u8(st, c->flag_i);
  ss_u8(st, c->flag_d);
  ss_u8(st, c->flag_x);
  ss_u8(st, c->flag_m);
  ss_u8(st, c->flag_e);
  ss_u8(st, c->irq_wanted);
  ss_u8(st, c->nmi_wanted);
  ss_u8(st, c->waiting);
  ss_u8(st, c->stopped);
  ss_u8(st, c->brk_report);
  // The flags hold 0 or 1 (P is packed from them, carry is added as a
  // number): a damaged block's other values are read as set.
  for (uint8_t *flag : {&c->flag_c, &c->flag_z, &c->flag_v, &c->flag_n, &c->flag_i, &c->flag_d, &c->flag_x,
                        &c->flag_m, &c->flag_e})
    *flag = *flag ? 1 : 0;
}

uint8_t interp816_getFlags(const Interp816 *c) {
  return uint8_t((c->flag_c ? 0x01 : 0) | (c->flag_z ? 0x02 : 0) | (c->flag_i ? 0x04 : 0) | (c->flag_d ? 0x08 : 0) |
                 (c->flag_x ? 0x10 : 0) | (c->flag_m ? 0x20 : 0) | (c->flag_v ? 0x40 : 0) | (c->flag_n ? 0x80 : 0));
}

void interp816_setFlags(Interp816 *c, uint8_t p) {
  c->flag_c = p & 1;
  c->flag_z = (p >> 1) & 1;
  c->flag_i = (p >> 2) & 1;
  c->flag_d = (p >> 3) & 1;
  c->flag_x = (p >> 4) & 1;
  c->flag_m = (p >> 5) & 1;
  c->flag_v = (p >> 6) & 1;
  c->flag_n = (p >> 7) & 1;
  if (c->flag_e) {
    c->flag_m = c->flag_x = 1;
    c->s = uint16_t(0x0100 | (c->s & 0xFF));
    c->x &= 0xFF;
    c->y &= 0xFF;
  } else if (c->flag_x) {
    c->x &= 0xFF;
    c->y &= 0xFF;
  }
}

}  // extern "C"

namespace {

// Steps 2-5 of a step: stop, NMI, wait and IRQ. Returns true when the step
// ends here (cycles already set); false to go on and execute an instruction.
bool special_step(Interp816 *c) {
  if (c->stopped) {
    c->cycles = 1;
    return true;
  }
  if (c->nmi_wanted) {
    c->waiting = 0;
    c->nmi_wanted = 0;
    c->cycles = 7;
    enter_interrupt(c, 0xFFEA);
    return true;
  }
  if (c->waiting) {
    if (c->irq_wanted != 1) {
      c->cycles = 1;
      return true;
    }
    c->waiting = 0;
  }
  if (!c->flag_i && c->irq_wanted == 1) {
    c->irq_wanted = 0;
    c->cycles = 7;
    enter_interrupt(c, 0xFFEE);
    return true;
  }
  return false;  // with I = 1 a pending IRQ only ends a wait
}

template <bool kProfiled>
inline unsigned step(Interp816 *c) {
  c->cycles = 0;
  ++s_interp816_opcodes_run;
  if constexpr (kProfiled) {
    if (g_profile_flags & kProfilePcSampling) profile_sample_step(uint32_t(c->k) << 16 | c->pc);
  }
  if (__builtin_expect(pending_special(c), 0)) {
    if (special_step(c)) return c->cycles;
  }
  const uint32_t pc24 = uint32_t(c->k) << 16 | c->pc;
  const uint8_t op = c->read(c->user, pc24);
  c->pc = uint16_t(c->pc + 1);
  g_interp816_cur_pc = pc24;
  c->cycles = uint8_t(cyclesPerOpcode[op]);
  const OpFn fn = ops::OpTable<ops::CallbackBus>::ops[width_mode(c)][op];
  if constexpr (kProfiled) {
    if ((g_profile_flags & kProfileOpcodeHist) && profile_hist_begin()) {
      const uint64_t t0 = quillon_host_now_ns();
      fn(c);
      const uint64_t t1 = quillon_host_now_ns();
      profile_hist_add(op, t1 - t0);
    } else {
      fn(c);
      if (g_profile_flags & kProfileOpcodeHist) profile_hist_add(op, 0);
    }
  } else {
    fn(c);
  }
  const unsigned cycles = c->cycles;
  ++s_interp816_insns;
  s_interp816_cycles += cycles;
  s_interp_page_cycles[pc24 >> 8] += cycles;
  ++s_interp_page_insns[pc24 >> 8];
  return cycles;
}

// Kept out of line so the plain step stays small.
[[gnu::noinline, gnu::cold]] unsigned step_profiled_or_resolve(Interp816 *c) {
  if (profile_resolve() != 0) return step<true>(c);
  return step<false>(c);
}

}  // namespace

extern "C" unsigned interp816_runOpcode(Interp816 *c) {
  // One branch when no profile is on; the first step resolves the switches.
  if (__builtin_expect(g_profile_flags != 0, 0)) return step_profiled_or_resolve(c);
  return step<false>(c);
}
