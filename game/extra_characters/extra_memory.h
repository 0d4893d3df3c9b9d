// The game's work RAM and ROM as the extra characters' passes read them:
// work RAM wraps at its 128 KiB, ROM is read through bank $C0 and reads $FF
// where no image is loaded or nothing is mapped.
#pragma once
#include <stdint.h>

#include "runtime/translated/translated_program.h"

namespace extra_characters {

inline uint8_t Ram(uint32_t at) { return g_ram[at & 0x1FFFF]; }
inline int32_t Ram16(uint32_t at) { return int16_t(Ram(at) | Ram(at + 1) << 8); }
inline uint8_t Rom(uint32_t address) {
  const uint8_t *p = g_rom ? SnesRomPtr(0xC00000 | (address & 0x3FFFFF)) : nullptr;
  return p ? *p : 0xFF;
}
inline uint16_t Rom16(uint32_t address) { return uint16_t(Rom(address) | Rom(address + 1) << 8); }

}  // namespace extra_characters
