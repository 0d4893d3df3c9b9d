// Accessors of translated code: ROM and indirect pointers, bank-less register
// reads and writes that keep the beam and the coprocessors in step with the
// master clock, and small utilities. The C entry points are declared in
// runtime/translated/translated_program.h.
#pragma once
#include <cstdint>

#include "runtime/translated/translated_program.h"

// Bytes behind an off-rails ROM pointer that stay readable: a whole bank, so an
// indexed access through it cannot leave the buffer.
constexpr uint32_t kOffRailsScratchSize = 0x10000 + 16;

// The ROM byte (or little-endian word, second byte right after the first in the
// image) at a 24-bit address, for readers that need no pointer. Off the rails it
// reports like RomPtr and reads the ROM's first bytes, without the scratch copy.
uint8_t rtl_rom_read8(uint32_t addr24);
uint16_t rtl_rom_read16(uint32_t addr24);

// Times Unreachable was called.
uint64_t rtl_unreachable_count();

// Clears g_fail, g_memsel and the counters (tests).
void rtl_accessors_reset();
