// SPC700: the audio unit's 8-bit sound CPU. Instruction-granular: one call to
// spc_runOpcode executes a whole instruction through the audio unit's address
// space (apu_cpuRead/apu_cpuWrite) and returns its cycle count.
#pragma once
#include <cstdint>

struct Apu;
struct StateStream;

constexpr uint32_t kSpcStateBytes = 15;         // size of the spc_saveload block
constexpr uint32_t kSpcTraceEntries = 65536;    // diagnostic ring of executed instructions

struct Spc {
  Apu *apu;              // owning audio unit: every memory access goes through it
  uint8_t a, x, y;
  uint8_t sp;            // stack lives in page $01
  uint16_t pc;
  bool c, z, v, n, i, h, p, b;  // carry, zero, overflow, negative, irq enable, half carry, dp select, break
  bool stopped;          // SLEEP or STOP ran; only a reset or a state load clears it
  uint8_t opcodeCycles;  // cycles of the instruction being executed
};

extern "C" {

// Zeroed record bound to its audio unit.
Spc *spc_init(Apu *apu);
// Frees the record (null allowed).
void spc_free(Spc *spc);
// Registers and flags 0; pc from the reset vector at $FFFE.
void spc_reset(Spc *spc);
// Executes one instruction; returns its cycle count (1 while stopped).
int spc_runOpcode(Spc *spc);
// The 256-way instruction dispatch (opcode already fetched, pc past it).
void spc_doOpcode(Spc *spc, uint8_t opcode);
// Walks the 15-byte state block.
void spc_saveload(Spc *spc, StateStream *stream);

// Packed status byte: N V P B H I Z C from bit 7 down.
uint8_t spc_getFlags(const Spc *spc);
void spc_setFlags(Spc *spc, uint8_t value);

}  // extern "C"

// Diagnostic trace of executed instructions (QUILLON_SPC_TRACE). The switch
// is read from the environment on first use (-1 until then).
extern int g_spc_trace_on;
int spc_trace_load_switch();
inline bool spc_trace_enabled() { return (g_spc_trace_on < 0 ? spc_trace_load_switch() : g_spc_trace_on) == 1; }
// Records an executed instruction; dumps the ring when the core halted.
void spc_trace_note(uint16_t address, uint8_t opcode);
void spc_trace_halt(uint16_t address, uint8_t opcode);

// Tests start the trace switch and ring afresh (the switch is re-read from the
// environment on the next instruction).
void spc_trace_reset_for_tests();
