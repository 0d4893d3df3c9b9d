// Hand-assembled HG51B instruction words and a bench that runs them from a
// small LoROM image through the chip's own cache and bus.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sound/coprocessors/cx4.h"

namespace cx4_asm {

// The family sits in bits 10 and up, the selector in bits 8 and 9 and the operand in the low byte:
// LdA(0x12) is 0x19 << 10 | 0x12 = 0x6412. Operands are cut to 8 bits without a warning.
inline uint16_t Op(int family, int sel, int low) { return uint16_t(family << 10 | sel << 8 | (low & 0xFF)); }
inline uint16_t LdA(int imm) { return Op(0x19, 0, imm); }
inline uint16_t LdAFrom(int reg) { return Op(0x18, 0, reg); }
inline uint16_t StA(int reg) { return Op(0x38, 0, reg); }
inline uint16_t AddI(int imm, int sel = 0) { return Op(0x21, sel, imm); }
inline uint16_t SubI(int imm) { return Op(0x25, 0, imm); }
inline uint16_t ShlI(int n) { return Op(0x37, 0, n); }
inline uint16_t MulI(int imm) { return Op(0x27, 0, imm); }
inline uint16_t WrRam(int lane, int imm) { return Op(0x3B, lane, imm); }
inline uint16_t RdRam(int lane, int imm) { return Op(0x1B, lane, imm); }
// A table index needs 10 bits and so runs into the selector field, which is why Op() does not
// serve here: RdRom(576) is 0x7400 | 0x240 = 0x7640.
inline uint16_t RdRom(int index) { return uint16_t(0x1D << 10 | (index & 0x3FF)); }
// Targets are word numbers within the 256-word page, not byte addresses.
inline uint16_t Jmp(int target) { return Op(0x02, 0, target); }
inline uint16_t Jz(int target) { return Op(0x03, 0, target); }
inline uint16_t Call(int target) { return Op(0x0A, 0, target); }
inline uint16_t Ret() { return Op(0x0F, 0, 0); }
inline uint16_t Wait() { return Op(0x07, 0, 0); }
inline uint16_t Halt() { return Op(0x3F, 0, 0); }

enum { kRegMulLow = 0x02, kRegMdr = 0x03, kRegRomData = 0x08, kRegRamData = 0x0C, kRegMar = 0x13, kRegBusRom = 0x2E,
       kRegGpr = 0x60 };

constexpr uint32_t kProgramAddress = 0x008000;  // ROM offset 0
constexpr double kMasterPerCycle = double(kCx4MasterHz) / kCx4ChipHz;

// Rounds up, so that the chip gets at least the cycles asked for.
inline uint64_t MasterFor(uint64_t cycles) { return (cycles * kCx4MasterHz + kCx4ChipHz - 1) / kCx4ChipHz; }

struct Cx4Deleter {
  void operator()(Cx4 *c) const { cx4_destroy(c); }
};
using Cx4Ptr = std::unique_ptr<Cx4, Cx4Deleter>;

class Bench {
 public:
  Bench() : rom(0x10000, 0), ram(0x2000, 0), chip(cx4_create(rom.data(), uint32_t(rom.size()), ram.data(), 0x2000)) {
    cx4_synthesize_data_rom(chip.get());
    cx4_sync(chip.get(), now);  // halted: the time so far passes idle
  }
  void program(const std::vector<uint16_t> &words, uint32_t rom_offset = 0) {
    // Words go into the image low byte first. The chip reads this same buffer, so a program may be
    // placed after the chip has been created.
    for (size_t i = 0; i < words.size(); ++i) {
      rom[rom_offset + 2 * i] = uint8_t(words[i]);
      rom[rom_offset + 2 * i + 1] = uint8_t(words[i] >> 8);
    }
  }
  // Cache base, block 0, start at pc through the main-CPU window.
  void start(uint8_t pc = 0, uint32_t base = kProgramAddress) {
    cx4_write(chip.get(), 0x7F49, uint8_t(base));
    cx4_write(chip.get(), 0x7F4A, uint8_t(base >> 8));
    cx4_write(chip.get(), 0x7F4B, uint8_t(base >> 16));
    cx4_write(chip.get(), 0x7F4D, 0);
    cx4_write(chip.get(), 0x7F4E, 0);
    // Writing the program counter starts the chip, so the base and block have to be set before it.
    cx4_write(chip.get(), 0x7F4F, pc);
  }
  // Time adds up in now, and each call rounds up by itself, so many short runs may last slightly
  // longer than one long run.
  void run_cycles(uint64_t cycles) { cx4_sync(chip.get(), now += MasterFor(cycles)); }
  uint32_t gpr(int n) const { return chip->r.gpr[n]; }
  Cx4 *operator->() { return chip.get(); }
  Cx4 *get() { return chip.get(); }

  // The chip is given pointers into these buffers, so they are declared first: they exist before
  // it is created and outlive it on destruction.
  std::vector<uint8_t> rom, ram;
  Cx4Ptr chip;
  uint64_t now = 1000;
};

}  // namespace cx4_asm
