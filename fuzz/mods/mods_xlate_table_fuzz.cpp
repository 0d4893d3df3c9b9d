// A translation table as the engine reads it, from memory, followed by one
// frame of its passes over fake memories (a 64 KiB ROM, work RAM and VRAM), so
// that addresses, lengths, guards and encodings from the table are exercised.
#include <cstdint>
#include <string_view>
#include <vector>

#include "mods/translation/translation_engine.h"
#include "mods/translation/translation_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace Quillon::xlate;
  static std::vector<uint8_t> rom(0x10000), wram(kWramSize);
  static std::vector<uint16_t> vram(kVramBytes / 2);
  state() = State{};
  state().language = "pt";
  if (read_table_text(std::string_view(reinterpret_cast<const char *>(data), size))) {
    apply_frame(Memory{rom.data(), rom.size(), wram.data(), vram.data()});
    state().language = "";
    state().rom_dirty = true;
    on_vram_write();
    apply_frame(Memory{rom.data(), rom.size(), wram.data(), vram.data()});
  }
  state() = State{};
  return 0;
}
