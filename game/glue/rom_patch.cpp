#include "game/glue/rom_patch.h"

#include "runtime/cart/cart.h"
#include "runtime/console/snes.h"

namespace tnd {

namespace {

// The ROM byte at a bus address, or null where the bus does not show ROM.
// Sites may cross a bank or mirror boundary, so each byte is looked up on its
// own. (SnesRomPtr answers every address, standing in a scratch copy for
// those outside ROM, so it cannot tell a plug-in that a site is wrong.)
uint8_t *Byte(uint32_t address, uint32_t i) {
  const uint32_t a = (address + i) & 0xFFFFFF;
  if (!g_snes || !g_snes->cart) return nullptr;
  return cart_getRomPtr(g_snes->cart, uint8_t(a >> 16), uint16_t(a));
}

}  // namespace

bool rom_sites_match(const RomSite *sites, size_t count) {
  for (size_t s = 0; s < count; s++) {
    const RomSite &site = sites[s];
    if (!site.replacement && site.length) return false;
    for (uint32_t i = 0; i < site.length; i++) {
      const uint8_t *p = Byte(site.address, i);
      if (!p || *p != (site.expected ? site.expected[i] : 0xFF)) return false;
    }
  }
  return true;
}

bool rom_patch_apply(RomUndo *undo, const RomSite *sites, size_t count) {
  if (!undo || !rom_sites_match(sites, count)) return false;
  uint64_t bytes = 0;
  for (size_t s = 0; s < count; s++) bytes += sites[s].length;
  if (undo->count + count > size_t(RomUndo::kMaxRecords) || undo->used + bytes > RomUndo::kMaxBytes) return false;
  for (size_t s = 0; s < count; s++) {
    const RomSite &site = sites[s];
    RomUndo::Record &r = undo->records[undo->count++];
    r = {site.address, site.length, undo->used};
    for (uint32_t i = 0; i < site.length; i++) {
      uint8_t *p = Byte(site.address, i);
      undo->bytes[undo->used++] = *p;
      *p = site.replacement[i];
    }
  }
  return true;
}

void rom_patch_undo(RomUndo *undo) {
  if (!undo) return;
  for (int k = undo->count - 1; k >= 0; k--) {
    const RomUndo::Record &r = undo->records[k];
    for (uint32_t i = 0; i < r.length; i++)
      if (uint8_t *p = Byte(r.address, i)) *p = undo->bytes[r.offset + i];
  }
  undo->count = 0;
  undo->used = 0;
}

}  // namespace tnd
