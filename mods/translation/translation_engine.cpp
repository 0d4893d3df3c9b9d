/*
 * Keeps known text in the console's memories in the selected language. For each frame apply_frame
 * resolves the language and runs the work-RAM pass, and adds the ROM and video-RAM passes when
 * their dirty flags are set. A pass gets its replacement from patch_native_target, checks that the
 * place may be written, and leaves bytes that are already right. Table, language, flags, counters
 * and last error live in one shared State; exceptions inside Guard end up in its error text.
 */
#include "mods/translation/translation_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "ppu/ppu.h"
#include "runtime/cart/cart.h"
#include "runtime/console/snes.h"

namespace Quillon::xlate {

namespace {

constexpr size_t kMaxChain = 8;

// Only an empty language falls back to the default; "off" is kept as it is.
std::string Effective(const State &st) { return st.language.empty() ? st.default_language : st.language; }

// A bus address in banks 7E-7F is reduced to its work-RAM offset.
uint32_t WramOffset(uint32_t address) {
  // 0x7E0010 becomes 0x10 and 0x7F0000 becomes 0x10000. Other values pass unchanged, so a plain
  // offset works too and one that is too large fails the range check in RamPass.
  return (address >= 0x7E0000 && address <= 0x7FFFFF) ? (address & 0x1FFFF) : address;
}

uint8_t VramByte(const uint16_t *vram, size_t a) {
  // The even byte address is the low half of the word, the odd one the high half: byte 5 is the
  // high half of word 2.
  const uint16_t w = vram[a / 2];
  return uint8_t((a & 1) ? w >> 8 : w);
}

void SetVramByte(uint16_t *vram, size_t a, uint8_t v) {
  uint16_t &w = vram[a / 2];
  w = (a & 1) ? uint16_t((w & 0x00FF) | v << 8) : uint16_t((w & 0xFF00) | v);
}

void RomPass(State &st, const Memory &m, const std::string &language) {
  for (const Patch &p : st.rom_patches) {
    // The sum is made in 64 bits so that a large address cannot wrap round and pass the check.
    if (!m.rom || p.source.empty() || uint64_t(p.address) + p.source.size() > m.rom_size) continue;
    // With no replacement ("off") the untranslated text comes back.
    const std::vector<uint8_t> target = patch_native_target(p, language).value_or(p.source);
    // Only a replacement of the same length is written, so the bytes after the text stay
    // untouched.
    if (target.size() != p.source.size()) continue;
    uint8_t *at = m.rom + p.address;
    // Accepting any known translation lets a switch go straight from one language to another.
    // Bytes that are already right are skipped, so the counter counts real writes.
    if (!patch_matches_any_target(p, at, target.size()) || std::equal(target.begin(), target.end(), at)) continue;
    std::copy(target.begin(), target.end(), at);
    st.rom_applies++;
  }
  st.rom_dirty = false;
}

void RamPass(State &st, const Memory &m, const std::string &language) {
  for (const Patch &p : st.ram_patches) {
    if (!m.wram || p.source.empty()) continue;
    const uint64_t offset = WramOffset(p.address);
    if (offset + p.source.size() > kWramSize) continue;
    // There is no return to the source here, unlike in the ROM pass: with "off" the work RAM is
    // left as it stands.
    const auto target = patch_native_target(p, language);
    if (!target || target->size() != p.source.size()) continue;
    uint8_t *at = m.wram + offset;
    if (!patch_matches_any_target(p, at, target->size()) || std::equal(target->begin(), target->end(), at)) continue;
    std::copy(target->begin(), target->end(), at);
    st.ram_applies++;
  }
}

void VramPass(State &st, const Memory &m, const std::string &language) {
  for (const Patch &p : st.vram_patches) {
    if (!m.vram || p.source.empty() || uint64_t(p.address) + p.source.size() > kVramBytes) continue;
    const auto target = patch_native_target(p, language);
    if (!target || target->size() != p.source.size()) continue;
    std::vector<uint8_t> current(target->size());
    for (size_t i = 0; i < current.size(); i++) current[i] = VramByte(m.vram, p.address + i);
    bool eligible;
    // Guard bytes replace the text comparison: when they match, the target is written whatever the
    // text area holds. A guard reaching past video RAM makes the patch ineligible before a byte of
    // it is read.
    if (!p.guard.empty()) {
      eligible = uint64_t(p.guard_address) + p.guard.size() <= kVramBytes;
      for (size_t i = 0; eligible && i < p.guard.size(); i++)
        eligible = VramByte(m.vram, p.guard_address + i) == p.guard[i];
    } else {
      eligible = patch_matches_any_target(p, current.data(), current.size());
    }
    if (!eligible || current == *target) continue;
    for (size_t i = 0; i < target->size(); i++) SetVramByte(m.vram, p.address + i, (*target)[i]);
    st.vram_applies++;
  }
  // Cleared even when patches were skipped; they are tried again once a video-RAM write or a
  // language change sets the flag.
  st.vram_dirty = false;
}

template <typename F>
void Guard(F &&body) {
  // The body's results are set through captures, so after an exception the caller returns the
  // default it started with.
  try {
    body();
  } catch (const std::exception &e) {
    state().error = e.what();
  } catch (...) {
    state().error = "unknown exception";
  }
}

}  // namespace

Memory console_memory() {
  Memory m;
  Snes *s = g_snes;
  if (!s) return m;
  // Pointer and size are set together; without a ROM both keep their empty defaults, and the
  // passes skip a memory that is null.
  if (s->cart && s->cart->rom) {
    m.rom = s->cart->rom;
    m.rom_size = s->cart->rom_size;
  }
  m.wram = s->wram;
  if (s->ppu) m.vram = s->ppu->vram;
  return m;
}

void apply_frame(const Memory &m) {
  State &st = state();
  if (!st.loaded) return;
  const std::string language = Effective(st);
  if (st.rom_dirty) RomPass(st, m, language);
  RamPass(st, m, language);
  if (st.vram_dirty) VramPass(st, m, language);
}

// The order matters: "off" makes the ROM pass choose the source text, the flag makes that pass
// run, and only then may the state go, since it holds the patches needed for the restore.
void restore_and_drop() {
  State &st = state();
  if (st.loaded) {
    // The ROM image outlives the table: put its untranslated text back.
    st.language = "off";
    st.rom_dirty = true;
    apply_frame(console_memory());
  }
  st = State{};
}

void on_vram_write() {
  State &st = state();
  if (st.loaded) st.vram_dirty = true;
}

bool watches_vram() { return state().loaded; }

std::vector<std::string> language_chain(const std::string &language) {
  const State &st = state();
  std::vector<std::string> chain;
  std::string current = language.empty() ? st.default_language : language;
  for (size_t i = 0; i < kMaxChain; i++) {
    // With a falling back to b and b to a, the chain for a is a, b: the repeated a ends the walk.
    if (current.empty() || current == "off" || std::find(chain.begin(), chain.end(), current) != chain.end()) break;
    chain.push_back(current);
    auto next = st.fallbacks.find(current);
    if (next == st.fallbacks.end()) break;
    current = next->second;
  }
  return chain;
}

// On failure *out keeps what was encoded before the unmapped character, so it is usable only after
// true.
bool encode_text(const std::string &text, std::vector<uint8_t> *out, std::string *error) {
  out->clear();
  const State &st = state();
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = text[i];
    // The lead byte gives the length of the UTF-8 character: 0xC3 means 2 bytes. A byte that
    // cannot lead counts as a character of its own.
    size_t n = lead >= 0xC0 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF7 ? 4 : 1;
    // A sequence cut off by the end of the text is taken byte by byte instead of being read past
    // the end.
    if (i + n > text.size()) n = 1;
    const std::string ch = text.substr(i, n);
    i += n;
    const Glyph *glyph = nullptr;
    for (const Glyph &g : st.glyphs)
      if (g.text == ch) {
        glyph = &g;
        break;
      }
    // The table goes first, so a glyph can remap an ASCII character too; unmapped ASCII stands for
    // itself, and other unmapped characters fail.
    if (glyph) {
      out->insert(out->end(), glyph->bytes.begin(), glyph->bytes.end());
    } else if (n == 1 && lead < 0x80) {
      out->push_back(lead);
    } else {
      if (error) *error = "missing glyph mapping for '" + ch + "'";
      return false;
    }
  }
  return true;
}

std::optional<std::vector<uint8_t>> patch_native_target(const Patch &patch, const std::string &language) {
  if (language.empty() || language == "off") return std::nullopt;
  // Within one language ready bytes win over text. Text that cannot be encoded leaves its reason
  // in the state's error, and the search goes on with the next fallback.
  for (const std::string &lang : language_chain(language)) {
    auto bytes = patch.bytes_by_language.find(lang);
    if (bytes != patch.bytes_by_language.end()) return bytes->second;
    auto text = patch.text_by_language.find(lang);
    if (text == patch.text_by_language.end()) continue;
    std::vector<uint8_t> encoded;
    std::string why;
    if (encode_text(text->second, &encoded, &why)) return encoded;
    state().error = why;
  }
  return std::nullopt;
}

bool patch_matches_any_target(const Patch &patch, const uint8_t *bytes, size_t length) {
  auto same = [&](const std::vector<uint8_t> &v) { return v.size() == length && std::equal(v.begin(), v.end(), bytes); };
  if (same(patch.source)) return true;
  for (const auto &entry : patch.bytes_by_language)
    if (same(entry.second)) return true;
  std::vector<uint8_t> encoded;
  // encode_text empties the buffer on each call, so it can be shared. Text that cannot be encoded
  // is just no match, hence no error is asked for.
  for (const auto &entry : patch.text_by_language)
    if (encode_text(entry.second, &encoded, nullptr) && same(encoded)) return true;
  return false;
}

std::string json_escape(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace Quillon::xlate

extern "C" {

using namespace Quillon::xlate;

bool snes_text_xlate_init_c(const char *table_path, const char *language) {
  bool ok = false;
  Guard([&] { ok = read_table(table_path, language); });
  return ok;
}

void snes_text_xlate_set_language_c(const char *language) {
  Guard([&] {
    State &st = state();
    st.language = language && *language ? language : "off";
    // Both flagged passes must run again for the new language; the work-RAM pass needs no flag
    // because it runs on each frame.
    st.rom_dirty = true;
    st.vram_dirty = true;
  });
}

void snes_text_xlate_on_frame_c(void) {
  Guard([] { apply_frame(console_memory()); });
}

int snes_text_xlate_identity_c(char *out, int size) {
  if (!out || size <= 0) return 0;
  const State &st = state();
  const std::string text = st.loaded && !st.language.empty() ? st.language : "off";
  // One byte is kept for the terminator: "pt-BR" with size 3 gives "pt" and returns 2.
  const size_t n = std::min(text.size(), size_t(size - 1));
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  return int(n);
}

// Drops the table without touching the console's memories; restore_and_drop is the way that first
// puts the ROM text back.
void snes_text_xlate_shutdown_c(void) {
  Guard([] { state() = State{}; });
}

// The pointer leads into the shared state, so it holds only until the error text changes or the
// state is replaced.
const char *snes_text_xlate_last_error_c(void) { return state().error.c_str(); }

int snes_text_xlate_debug_json_c(const char *command, char *out, int size) {
  if (!out || size < 1) return 0;
  int written = 0;
  Guard([&] {
    const State &st = state();
    if (command && std::strcmp(command, "stats") != 0) {
      written = std::snprintf(out, size_t(size), "{\"ok\":false,\"error\":\"unsupported xlate command\"}");
      return;
    }
    const auto chain = language_chain(st.language);
    // Reports the last language of the chain, so one with a single fallback shows that fallback.
    // For "off" the chain is empty and "off" itself is reported.
    const std::string effective =
        !chain.empty() ? chain.back() : (!st.language.empty() ? st.language : st.default_language);
    written = std::snprintf(
        out, size_t(size),
        "{\"ok\":true,\"language\":\"%s\",\"effective_language\":\"%s\",\"table\":\"%s\",\"rom_patches\":%zu,"
        "\"ram_patches\":%zu,\"vram_patches\":%zu,\"glyphs\":%zu,\"language_fallbacks\":%zu,\"rom_applies\":%llu,"
        "\"ram_applies\":%llu,\"vram_applies\":%llu}",
        json_escape(st.language).c_str(), json_escape(effective).c_str(), json_escape(st.table_path).c_str(),
        st.rom_patches.size(), st.ram_patches.size(), st.vram_patches.size(), st.glyphs.size(), st.fallbacks.size(),
        static_cast<unsigned long long>(st.rom_applies), static_cast<unsigned long long>(st.ram_applies),
        static_cast<unsigned long long>(st.vram_applies));
  });
  // snprintf returns the full length even when the output was cut, so a result of size or more
  // means truncated JSON; 0 is left after an exception.
  return written;
}

}  // extern "C"
