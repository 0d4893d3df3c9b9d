// The translation engine at run time: once per frame it writes the chosen
// language's bytes over known text in work RAM; after a language change it
// rewrites text in the cartridge ROM image; after video RAM was written it
// rewrites text tiles or maps in video RAM. It writes only where the memory
// still holds the untranslated text or one of the table's known translations
// (or, for video RAM, where the patch's guard bytes are present), so it never
// overwrites unrelated data at the same address. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mods/translation/translation_table.h"

extern "C" {

// Resets the engine and reads the table; the language null or empty means "off".
bool snes_text_xlate_init_c(const char *table_path, const char *language);
void snes_text_xlate_set_language_c(const char *language);
// The three passes over the console's memories; once per frame.
void snes_text_xlate_on_frame_c(void);
// The active language, or "off", cut to size - 1; the characters written.
int snes_text_xlate_identity_c(char *out, int size);
void snes_text_xlate_shutdown_c(void);
const char *snes_text_xlate_last_error_c(void);
// "stats" (or null) in JSON; the formatted length.
int snes_text_xlate_debug_json_c(const char *command, char *out, int size);

}  // extern "C"

namespace Quillon::xlate {

// The memories the passes patch: the ROM image, the 128 KiB work RAM and the
// 32 K words of video RAM (each may be absent).
struct Memory {
  uint8_t *rom = nullptr;
  size_t rom_size = 0;
  uint8_t *wram = nullptr;
  uint16_t *vram = nullptr;
};
constexpr size_t kWramSize = 131072;
constexpr size_t kVramBytes = 65536;

// The console's memories as they are now.
Memory console_memory();
// The three passes over the given memories (the frame hook's body).
void apply_frame(const Memory &memory);
// Restores the ROM's untranslated text where the table had changed it, then
// drops the table (used when the selection no longer asks for it).
void restore_and_drop();
// Notes a VRAM data write: with a table loaded the next VRAM pass runs.
void on_vram_write();
// Whether on_vram_write would note anything: a table is loaded.
bool watches_vram();

// The language, then its fallbacks (at most 8, no repeats, never "off").
std::vector<std::string> language_chain(const std::string &language);
bool encode_text(const std::string &text, std::vector<uint8_t> *out, std::string *error);
// The replacement for the language along its chain; none for "off".
std::optional<std::vector<uint8_t>> patch_native_target(const Patch &patch, const std::string &language);
// The bytes are the patch's source or one of its translations.
bool patch_matches_any_target(const Patch &patch, const uint8_t *bytes, size_t length);
std::string json_escape(const std::string &text);

}  // namespace Quillon::xlate
