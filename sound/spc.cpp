// SPC700 core: reset, the status byte, the state walk and the diagnostic
// trace ring. The per-instruction driver sits with the instructions.
#include "sound/spc.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "runtime/base/env_switch.h"
#include "runtime/base/state_stream.h"
#include "sound/apu.h"

namespace {

// Process-wide trace of the last executed instructions of every core; a
// diagnostic, so it is shared and unsynchronised.
struct TraceEntry {
  uint16_t address;
  uint8_t opcode;
};
TraceEntry s_trace[kSpcTraceEntries];
// Next slot to write. Its 16 bits wrap from 65,535 to 0 exactly where the ring ends, so indexing
// needs no modulo; another kSpcTraceEntries would break that.
uint16_t s_trace_head = 0;
uint32_t s_trace_count = 0;
EnvSwitch s_trace_switch("QUILLON_SPC_TRACE");

}  // namespace

int g_spc_trace_on = -1;

int spc_trace_load_switch() {
  g_spc_trace_on = s_trace_switch.present() ? 1 : 0;
  return g_spc_trace_on;
}

void spc_trace_note(uint16_t address, uint8_t opcode) {
  s_trace[s_trace_head] = {address, opcode};
  ++s_trace_head;
  // Saturates at the ring size, so it counts valid entries rather than all instructions run.
  if (s_trace_count < kSpcTraceEntries) ++s_trace_count;
}

void spc_trace_halt(uint16_t address, uint8_t opcode) {
  const char *name = opcode == 0xEF ? "SLEEP" : opcode == 0xFF ? "STOP" : "other";
  std::fprintf(stderr, "[spc] HALT at pc=%04x opcode=%02x (%s) after %u traced insns\n", address, opcode, name,
               s_trace_count);
  uint32_t n = s_trace_count < kSpcTraceEntries ? s_trace_count : kSpcTraceEntries;
  // With head 3 and 5 entries, the dump starts at slot 65,534 and wraps through 0 to 2.
  uint16_t slot = static_cast<uint16_t>(s_trace_head - n);  // oldest kept entry (wraps at 65,536)
  for (uint32_t k = 0; k < n; ++k, ++slot)
    std::fprintf(stderr, "[spc] %04x: %02x\n", s_trace[slot].address, s_trace[slot].opcode);
  // The head stays put; a later dump covers only instructions noted after this one.
  s_trace_count = 0;
}

void spc_trace_reset_for_tests() {
  env_switch_reset();
  g_spc_trace_on = -1;
  s_trace_head = 0;
  s_trace_count = 0;
}

extern "C" {

// Returns null when allocation fails. The pc stays 0 until spc_reset loads the vector.
Spc *spc_init(Apu *apu) {
  Spc *spc = new (std::nothrow) Spc{};
  if (spc != nullptr) spc->apu = apu;
  return spc;
}

void spc_free(Spc *spc) { delete spc; }

void spc_reset(Spc *spc) {
  spc->a = spc->x = spc->y = spc->sp = 0;
  // Low byte first: 0x34 at $FFFE and 0x12 at $FFFF give 0x1234.
  spc->pc = static_cast<uint16_t>(apu_cpuRead(spc->apu, 0xFFFE) | apu_cpuRead(spc->apu, 0xFFFF) << 8);
  spc->c = spc->z = spc->v = spc->n = spc->i = spc->h = spc->p = spc->b = false;
  spc->stopped = false;
  spc->opcodeCycles = 0;
}

uint8_t spc_getFlags(const Spc *spc) {
  return static_cast<uint8_t>(spc->n << 7 | spc->v << 6 | spc->p << 5 | spc->b << 4 | spc->h << 3 | spc->i << 2 |
                              spc->z << 1 | spc->c);
}

void spc_setFlags(Spc *spc, uint8_t value) {
  // Conversion to bool turns any non-zero mask result into true, so no shift is needed.
  spc->n = value & 0x80;
  spc->v = value & 0x40;
  spc->p = value & 0x20;
  spc->b = value & 0x10;
  spc->h = value & 0x08;
  spc->i = value & 0x04;
  spc->z = value & 0x02;
  spc->c = value & 0x01;
}

// Order and widths are the snapshot format: four registers, two pc bytes and nine bools make up
// kSpcStateBytes. The apu pointer and opcodeCycles are not stored, so a load leaves them as they
// were.
void spc_saveload(Spc *spc, StateStream *st) {
  ss_u8(st, spc->a);
  ss_u8(st, spc->x);
  ss_u8(st, spc->y);
  ss_u8(st, spc->sp);
  ss_u16(st, spc->pc);
  ss_bool(st, spc->c);
  ss_bool(st, spc->z);
  ss_bool(st, spc->v);
  ss_bool(st, spc->n);
  ss_bool(st, spc->i);
  ss_bool(st, spc->h);
  ss_bool(st, spc->p);
  ss_bool(st, spc->b);
  ss_bool(st, spc->stopped);
}

}  // extern "C"
