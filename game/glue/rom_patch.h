// In-memory patches of the game's ROM image (never the file), as every
// plug-in makes them: every site is checked before anything is written (the
// expected bytes, or $FF throughout for free space that receives new code or
// data), the replaced bytes are kept, and undo writes them back newest first.
// A patch whose check fails writes nothing, so another ROM revision or
// another plug-in's patch is never overwritten. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tnd {

// One site: length bytes at a 24-bit ROM bus address (every byte must be ROM). expected null means
// free space (all $FF).
struct RomSite {
  uint32_t address;
  const uint8_t *expected;
  const uint8_t *replacement;
  uint32_t length;
};

// The undo list of one plug-in: records {address, length, replaced bytes}.
struct RomUndo {
  static constexpr int kMaxRecords = 64;
  static constexpr uint32_t kMaxBytes = 8192;
  struct Record {
    uint32_t address;
    uint32_t length;
    uint32_t offset;  // into bytes
  };
  Record records[kMaxRecords];
  int count = 0;
  uint32_t used = 0;
  uint8_t bytes[kMaxBytes];
};

// True when every site lies in ROM and reads as expected (nothing is written).
bool rom_sites_match(const RomSite *sites, size_t count);
// Checks every site, then keeps the replaced bytes in undo and writes the
// replacements. False, with nothing written and undo unchanged, when a site
// does not match or undo has no room for all of them.
bool rom_patch_apply(RomUndo *undo, const RomSite *sites, size_t count);
// Writes the kept bytes back, last record first, and empties the list.
void rom_patch_undo(RomUndo *undo);

}  // namespace tnd
