// Page table of the CPU bus: the 24-bit space in 4 KiB pages, each either a
// host pointer to the bytes the page reads (work RAM, its low-bank mirror, ROM,
// battery RAM) or null, meaning the access needs the full memory map (I/O,
// coprocessor windows, open-bus windows, boards whose mapping moves at run time).
// Built when the console is created and whenever the cartridge's mapping
// changes (a board is installed or removed), so that a ROM or work-RAM read is
// one lookup instead of the map's decoding.
#pragma once
#include <cstdint>

extern "C" {

struct Snes;

constexpr uint32_t kBusPageShift = 12;
constexpr uint32_t kBusPageCount = 1u << (24 - kBusPageShift);  // 4,096
constexpr uint32_t kBusPageMask = (1u << kBusPageShift) - 1;

// How a page's reads are classified by progress tracking (the interpreter bridge).
enum : uint8_t {
  kBusPageLive = 1,      // reads see state that changes under the CPU (the low-RAM mirror)
  kBusPageVolatile = 2,  // reads of I/O-like or unmapped space (battery RAM in the low banks)
};

struct SnesBusPages {
  uint8_t *read[kBusPageCount];  // null: go through the memory map
  uint8_t flags[kBusPageCount];
};

// Fills the table from the console's work RAM and cartridge. Boards with a
// mapping that changes at run time (SuperFX, SA-1, S-DD1) keep their cartridge
// space on the slow path; null is ignored.
void snes_bus_pages_rebuild(Snes *snes);

}  // extern "C"

// The page entry of a 24-bit address, or null.
inline uint8_t *bus_page_ptr(const SnesBusPages *pages, uint32_t addr24) {
  uint8_t *p = pages->read[(addr24 >> kBusPageShift) & (kBusPageCount - 1)];
  return p ? p + (addr24 & kBusPageMask) : nullptr;
}
