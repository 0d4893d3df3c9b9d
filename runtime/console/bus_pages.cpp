#include "runtime/console/bus_pages.h"

#include <cstring>
#include <initializer_list>

#include "runtime/cart/cart.h"
#include "runtime/console/snes.h"

namespace {

// Sample points inside a page: enough to see a window boundary (every mapping
// the boards use is aligned to at least 256 bytes) without decoding each byte.
constexpr uint32_t kSampleStep = 0x100;

inline bool low_bank(uint8_t bank) { return (bank & 0x40) == 0; }

// Boards whose ROM and battery-RAM placement is fixed once the board is installed.
bool static_mapping(const Cart *c) {
  switch (c->type) {
    case kCartLoRom:
    case kCartHiRom:
    case kCartCx4:
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      return true;
    default:
      return false;
  }
}

// ROM bytes of the whole page, contiguous in the image, with no battery RAM
// inside: the page's first byte pointer, else null.
uint8_t *rom_page(Cart *c, uint32_t base) {
  const uint8_t bank = uint8_t(base >> 16);
  const uint16_t off = uint16_t(base);
  uint8_t *first = cart_getRomPtr(c, bank, off);
  if (!first) return nullptr;
  for (uint32_t k = 0; k <= kBusPageMask; k += kSampleStep) {
    const uint32_t lo = k, hi = k + kSampleStep - 1;
    for (uint32_t at : {lo, hi}) {
      const uint16_t o = uint16_t(off + at);
      if (cart_getRomPtr(c, bank, o) != first + at || cart_sram_offset(c, bank, o) >= 0) return nullptr;
    }
  }
  return first;
}

// Battery RAM over the whole page, contiguous (a RAM smaller than the page
// wraps inside it and stays on the slow path).
uint8_t *sram_page(Cart *c, uint32_t base) {
  if (!c->ram || c->ram_size < kBusPageMask + 1) return nullptr;
  const uint8_t bank = uint8_t(base >> 16);
  const uint16_t off = uint16_t(base);
  const int32_t first = cart_sram_offset(c, bank, off);
  if (first < 0) return nullptr;
  for (uint32_t k = 0; k <= kBusPageMask; k += kSampleStep) {
    for (uint32_t at : {k, k + kSampleStep - 1}) {
      if (cart_sram_offset(c, bank, uint16_t(off + at)) != first + int32_t(at)) return nullptr;
    }
  }
  return c->ram + first;
}

}  // namespace

extern "C" void snes_bus_pages_rebuild(Snes *s) {
  if (!s || !s->bus_pages) return;
  SnesBusPages *t = s->bus_pages;
  std::memset(t->read, 0, sizeof t->read);
  std::memset(t->flags, 0, sizeof t->flags);
  Cart *c = s->cart;
  const bool cart_pages = c && c->rom && c->rom_size && static_mapping(c);
  for (uint32_t page = 0; page < kBusPageCount; ++page) {
    const uint32_t base = page << kBusPageShift;
    const uint8_t bank = uint8_t(base >> 16);
    const uint16_t off = uint16_t(base);
    if (bank == 0x7E || bank == 0x7F) {
      if (s->wram) t->read[page] = s->wram + (base & (kSnesWramSize - 1));
      // On an S-DD1 board every read outside the low banks counts as live
      // state, work RAM included: polls of it restart an idle count.
      if (c && c->type == kCartSdd1) t->flags[page] = kBusPageLive;
      continue;
    }
    if (low_bank(bank) && off < 0x2000) {
      if (s->wram) t->read[page] = s->wram + off;
      t->flags[page] = kBusPageLive;
      continue;
    }
    if (low_bank(bank) && off < 0x6000) continue;  // I/O
    if (!cart_pages) continue;
    // While the CX4 owns the bus it answers $00:FFC0-$FFFF (and the $80
    // mirror) with its own vectors: that page stays with the memory map.
    if (c->type == kCartCx4 && (bank & 0x7F) == 0 && off == 0xF000) continue;
    if (uint8_t *rom = rom_page(c, base)) {
      t->read[page] = rom;
      continue;
    }
    if (uint8_t *ram = sram_page(c, base)) {
      t->read[page] = ram;
      const bool below_rom = low_bank(bank) && off < 0x8000;
      t->flags[page] = (below_rom || !cart_getRomPtr(c, bank, off)) ? kBusPageVolatile : 0;
    }
  }
}
