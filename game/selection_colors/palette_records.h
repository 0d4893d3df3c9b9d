// The game's palette records, as the selection colours and the subordinate's
// art read them: the pointer table's base at $C0:0379, 16-bit entries for
// ids 1 to 79 in bank $C1, each record's colours from its byte 4 (colour 0).
// Bytes outside ROM read as $FF.
#pragma once
#include <cstdint>

#include "runtime/translated/translated_program.h"

namespace palette_records {

inline uint8_t rom(uint32_t address24) {
  const uint8_t *p = g_rom ? SnesRomPtr(address24) : nullptr;
  return p ? *p : 0xFF;
}
inline uint16_t rom16(uint32_t address24) { return uint16_t(rom(address24) | rom(address24 + 1) << 8); }
// An image offset as a bus address in the HiROM banks.
inline uint32_t at(uint32_t offset) { return 0xC00000 | (offset & 0x3FFFFF); }

// The image offset of the record of id 1 to 79, or 0.
inline uint32_t record(uint32_t id) {
  if (id < 1 || id > 79) return 0;
  const uint32_t table = 0x010000 + rom16(0xC00379);
  return 0x010000 + rom16(at(table + 2 * (id - 1)));
}

}  // namespace palette_records
