// Translation tables: a small text format naming the bytes of the cartridge
// ROM, work RAM and video RAM that hold a piece of the game's text, what they
// hold in the untranslated game, and what to write there per language (raw
// bytes, or text encoded through the table's glyph map), with a default
// language and fallbacks between languages. One process-wide State holds the
// table the engine works from. Main thread only.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Quillon::xlate {

struct Glyph {
  std::string text;            // UTF-8, normally one character
  std::vector<uint8_t> bytes;  // what stands for it in the game's encoding
};

struct Patch {
  std::string kind;  // "rom_patch", "ram_patch", "entry", "glyph_label" or "vram_patch"
  uint32_t address = 0;
  std::vector<uint8_t> source;  // the untranslated content
  std::map<std::string, std::vector<uint8_t>> bytes_by_language;
  std::map<std::string, std::string> text_by_language;  // encoded through the glyphs when applied
  uint32_t guard_address = 0;
  std::vector<uint8_t> guard;  // VRAM patches: bytes that must be present at guard_address
};

struct State {
  std::string table_path;
  std::string default_language = "en";
  std::string language = "off";
  std::map<std::string, std::string> fallbacks;
  std::string error;
  std::vector<Glyph> glyphs;
  std::vector<Patch> rom_patches, ram_patches, vram_patches;
  bool loaded = false;
  bool rom_dirty = true, vram_dirty = true;
  uint64_t ram_applies = 0, rom_applies = 0, vram_applies = 0;
};

// The engine's one state, constructed on first use.
State &state();

// The largest table file read.
constexpr uint64_t kTableSizeLimit = 4ull * 1024 * 1024;

std::string trim(std::string_view text);
// A double-quoted value with the escapes \\ \" \n \r \t.
bool parse_string(std::string_view value, std::string *out);
// A quoted string of hex digit pairs; white space, '-', ':' and '_' between them are dropped.
bool parse_hex(std::string_view value, std::vector<uint8_t> *out);
// Decimal, or hexadecimal after 0x / 0X; the whole text, within 32 bits.
bool parse_u32(std::string_view value, uint32_t *out);

// Reads table text into the state (read_table resets it first; a caller with
// text in memory resets it itself). False with the reason in state().error;
// the state then keeps what was read but is not loaded.
bool read_table_text(std::string_view text);
// Resets the state and reads the table file (a regular file of at most
// kTableSizeLimit bytes); the language null or empty means "off".
bool read_table(const char *path, const char *language);

}  // namespace Quillon::xlate
