// 65816 interpreter instance. It knows nothing of the console: every memory
// access goes through the owner's callbacks, so the main CPU's bridge and the
// SA-1 each run the same core on their own bus. One call executes one
// instruction (or one interrupt entry) and returns the CPU cycles it took;
// the owner turns cycles into time.
//
// Semantics are the WDC 65C816's, with these deliberate differences that the
// translated program's runtime relies on:
//   - NMI and IRQ always push the native frame (K, PC, P) and use $FFEA/$FFEE,
//     in emulation mode too; COP does the same through $FFE4. RTI pulls K in
//     emulation mode as well.
//   - TXS and TCS copy all 16 bits into S, in emulation mode too; otherwise
//     every push and pull in emulation mode keeps S in page 1, byte by byte.
//   - Cycles are the base table plus fixed additions (direct page with DL != 0,
//     16-bit operands, index carries on read-only indexed modes, a taken
//     conditional branch +1 with no page-crossing extra); no dummy accesses.
//   - BRK prints a report line (at most 8 per process) before vectoring.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/interp/interp816_profile.h"
#include "runtime/base/state_stream.h"

extern "C" {

// Byte read of a 24-bit address: every opcode fetch and data read.
typedef uint8_t (*Interp816ReadFn)(void *user, uint32_t addr);
// Byte write of a 24-bit address: every data write and push.
typedef void (*Interp816WriteFn)(void *user, uint32_t addr, uint8_t value);
// Optional 16-bit read (data operands, pointers, vectors). Returning true
// supplies the whole value in *out and the two byte reads are skipped.
typedef bool (*Interp816ReadWordFn)(void *user, uint32_t lo_addr, uint32_t hi_addr, uint16_t *out);
// Optional 16-bit write. Returning true means the write was done. high_first
// is 0 for stores and 1 for the write-back of read-modify-write instructions
// (which write the high byte first when done as bytes).
typedef bool (*Interp816WriteWordFn)(void *user, uint32_t lo_addr, uint32_t hi_addr, uint16_t value, int high_first);
// Optional pair of byte reads for the 16-bit operands of instructions: exactly
// what the two byte reads (low first) would do, made in one call.
typedef uint16_t (*Interp816ReadPairFn)(void *user, uint32_t lo_addr, uint32_t hi_addr);

// One instance. The owner may read and write every register-block field
// between steps; flags hold 0 or 1.
struct Interp816 {
  void *user;  // first argument of every callback
  Interp816ReadFn read;
  Interp816WriteFn write;
  Interp816ReadWordFn read_word;    // null: all 16-bit reads are two byte reads
  Interp816WriteWordFn write_word;  // null: all 16-bit writes are two byte writes
  Interp816ReadPairFn read_pair;    // null: operand words are two byte reads

  // Register block (28 bytes, saved and loaded by interp816_saveload in this
  // order; the first 23 bytes match the console's Cpu record).
  uint16_t a;
  uint16_t x;
  uint16_t y;
  uint16_t s;
  uint16_t pc;
  uint16_t d;
  uint8_t k;   // program bank
  uint8_t db;  // data bank
  uint8_t flag_c;
  uint8_t flag_z;
  uint8_t flag_v;
  uint8_t flag_n;
  uint8_t flag_i;
  uint8_t flag_d;  // decimal
  uint8_t flag_x;  // 1: 8-bit index registers
  uint8_t flag_m;  // 1: 8-bit accumulator and memory
  uint8_t flag_e;  // emulation mode
  uint8_t irq_wanted;  // owner sets 1 to raise IRQ; cleared when taken
  uint8_t nmi_wanted;  // owner sets 1 to raise NMI; cleared when taken
  uint8_t waiting;     // after WAI
  uint8_t stopped;     // after STP; left only by reset or by the owner
  uint8_t brk_report;  // print a line when BRK executes (1 after init)

  uint8_t cycles;  // cycles of the step being executed

  // Owner-enabled game behaviour of the main CPU: PEA $C2AE also sets Y to 0
  // before pushing. Off after init; reset keeps it. The SA-1 leaves it off.
  uint8_t pea_c2ae_clears_y;
};

// Size of the register block walked by interp816_saveload.
constexpr size_t kInterp816RegisterBlockSize = 28;

// Base cycle counts by opcode, before the width, index and direct-page additions.
extern const uint32_t cyclesPerOpcode[256];

// New zero-filled heap instance with brk_report = 1; null when memory runs out.
Interp816 *interp816_init(void *user, Interp816ReadFn read, Interp816WriteFn write);
// Releases an instance from interp816_init; null is ignored.
void interp816_free(Interp816 *cpu);
// Fills a caller-owned instance (e.g. one on the stack) as interp816_init does.
void interp816_init_in_place(Interp816 *cpu, void *user, Interp816ReadFn read, Interp816WriteFn write);
// Power-on state: 8-bit emulation mode, S = $0100, P = $34, PC from $00FFFC/D.
void interp816_reset(Interp816 *cpu);
// Sets brk_report; null is ignored.
void interp816_set_brk_hook_enabled(Interp816 *cpu, int enabled);
// Turns the PEA $C2AE rule on or off for this instance; null is ignored.
void interp816_set_pea_c2ae_clears_y(Interp816 *cpu, int enabled);
// One transfer of the 28-byte register block through the stream.
void interp816_saveload(Interp816 *cpu, StateStream *st);
// Executes one step and returns its cycles.
unsigned interp816_runOpcode(Interp816 *cpu);
// The process-wide count of BRK reports (at most eight a process) back to
// zero (tests).
void interp816_reset_reports(void);
// Packed P: C bit 0, Z 1, I 2, D 3, X 4, M 5, V 6, N 7.
uint8_t interp816_getFlags(const Interp816 *cpu);
// Sets the eight flags from P, then applies the width rules: emulation mode
// forces M = X = 1, S high to $01 and X/Y high to 0; X = 1 clears X/Y high.
void interp816_setFlags(Interp816 *cpu, uint8_t p);

}  // extern "C"

static_assert(offsetof(Interp816, a) + kInterp816RegisterBlockSize == offsetof(Interp816, cycles),
              "the register block is 28 contiguous bytes");
