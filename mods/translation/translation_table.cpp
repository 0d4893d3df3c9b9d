/*
 * Table text is read line by line: a [[name]] header appends an empty glyph or patch to its list,
 * and the key = value lines below it fill the last element of that list, while lines ahead of the
 * first header set language defaults and fallbacks. The value parsers write their output only on
 * success, so a field whose value does not parse keeps what it had. Loading from a file first
 * resets the shared state, then hands the bytes to the same text reader. A full pass ends by
 * dropping half-filled glyphs and setting the loaded and VRAM dirty flags; an error returns before
 * that point.
 */
#include "mods/translation/translation_table.h"

#include <sstream>

#include "mods/file_read.h"

namespace Quillon::xlate {

namespace {

enum class Section { kTop, kGlyph, kRom, kRam, kVram, kOther };

// A fixed set of six characters keeps the result independent of the locale and well defined for
// negative char values, which UTF-8 bytes can be.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The line up to the first '#' outside double quotes.
std::string_view StripComment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); i++) {
    const char c = line[i];
    // The character after a backslash is skipped so that \" does not end the quoted part: in
    // "a\"#b" # note the first '#' stays and the second one cuts the line.
    if (quoted && c == '\\') {
      i++;
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == '#' && !quoted) return line.substr(0, i);
  }
  return line;
}

bool EndsWith(const std::string &s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Both spellings store under the same language: fallback_de and de_fallback each set
// fallbacks["de"]. The affixes are nine characters long, so requiring more than nine leaves a
// non-empty language name. Other keys are ignored.
void TopLevelKey(State &st, const std::string &key, const std::string &value) {
  std::string text;
  if (!parse_string(value, &text)) return;
  if (key == "default_lang") {
    st.default_language = text;
  } else if (key.size() > 9 && key.rfind("fallback_", 0) == 0) {
    st.fallbacks[key.substr(9)] = text;
  } else if (key.size() > 9 && EndsWith(key, "_fallback")) {
    st.fallbacks[key.substr(0, key.size() - 9)] = text;
  }
}

void GlyphKey(Glyph &g, const std::string &key, const std::string &value) {
  if (key == "char" || key == "utf8") {
    std::string text;
    if (parse_string(value, &text)) g.text = text;
  } else if (key == "hex" || key == "bytes_hex") {
    std::vector<uint8_t> bytes;
    if (parse_hex(value, &bytes)) g.bytes = bytes;
  }
}

// The order of the tests matters: src_hex, source_hex and guard_hex also end in _hex and would be
// taken for languages if the suffix test came first. Each condition includes the parse, so a value
// that does not fit its key's form moves on to the later branches.
void PatchKey(Patch &p, const std::string &key, const std::string &value) {
  uint32_t number = 0;
  std::vector<uint8_t> bytes;
  if ((key == "addr" || key == "address") && parse_u32(value, &number)) {
    p.address = number;
  } else if ((key == "src_hex" || key == "source_hex") && parse_hex(value, &bytes)) {
    p.source = bytes;
  } else if (key == "guard_address" && parse_u32(value, &number)) {
    p.guard_address = number;
  } else if (key == "guard_hex" && parse_hex(value, &bytes)) {
    p.guard = bytes;
  } else if (key.size() >= 5 && EndsWith(key, "_hex") && parse_hex(value, &bytes)) {
    // The key without its last four characters is the language, so en_hex fills the entry "en";
    // five characters is the least that leaves a name.
    p.bytes_by_language[key.substr(0, key.size() - 4)] = bytes;
  } else {
    std::string text;
    if (parse_string(value, &text)) p.text_by_language[key] = text;
  }
}

}  // namespace

State &state() {
  static State s;
  return s;
}

std::string trim(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && IsSpace(text[a])) a++;
  while (b > a && IsSpace(text[b - 1])) b--;
  // a and b bound a half-open range, so text that is all white space ends with a equal to b and
  // gives an empty string.
  return std::string(text.substr(a, b - a));
}

bool parse_string(std::string_view value, std::string *out) {
  const std::string v = trim(value);
  // The length test keeps a lone quote from serving as both the opening and the closing one.
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return false;
  std::string text;
  for (size_t i = 1; i + 1 < v.size(); i++) {
    char c = v[i];
    if (c == '\\') {
      if (i + 2 >= v.size()) return false;  // a backslash right before the closing quote
      switch (v[++i]) {
        case '\\': c = '\\'; break;
        case '"': c = '"'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        default: return false;
      }
    }
    text.push_back(c);
  }
  *out = std::move(text);
  return true;
}

bool parse_hex(std::string_view value, std::vector<uint8_t> *out) {
  std::string text;
  if (!parse_string(value, &text)) return false;
  std::string digits;
  for (char c : text)
    if (!IsSpace(c) && c != '-' && c != ':' && c != '_') digits.push_back(c);
  // Separators are gone by now, so pairs are formed from the digits alone: "8D-00" and "8-D00"
  // both give the bytes 8D 00, and an odd count has no last pair to form.
  if (digits.size() % 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int hi = nibble(digits[i]), lo = nibble(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(uint8_t(hi << 4 | lo));
  }
  *out = std::move(bytes);
  return true;
}

bool parse_u32(std::string_view value, uint32_t *out) {
  const std::string v = trim(value);
  if (v.empty()) return false;
  const bool hex = v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
  const size_t start = hex ? 2 : 0;
  // A bare 0x has no digits after the prefix and is refused.
  if (start == v.size()) return false;
  uint64_t n = 0;
  for (size_t i = start; i < v.size(); i++) {
    const char c = v[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    n = n * (hex ? 16 : 10) + uint64_t(d);
    // Checking after each digit keeps n within 32 bits before the next multiplication, so the
    // 64-bit arithmetic cannot overflow however long the text is. For 4294967296 the last step
    // gives 429496729 * 10 + 6, one above the limit, and fails.
    if (n > 0xFFFFFFFFull) return false;
  }
  *out = uint32_t(n);
  return true;
}

bool read_table_text(std::string_view text) {
  State &st = state();
  std::istringstream in{std::string(text)};
  Section section = Section::kTop;
  std::string raw;
  uint64_t line_number = 0;
  while (std::getline(in, raw)) {
    line_number++;
    // Comments go first, then white space, which also removes the '\r' that getline leaves on
    // lines ending in CR LF.
    const std::string line = trim(StripComment(raw));
    if (line.empty()) continue;
    if (line.size() > 3 && line.compare(0, 2, "[[") == 0 && line.compare(line.size() - 2, 2, "]]") == 0) {
      const std::string name = trim(std::string_view(line).substr(2, line.size() - 4));
      if (name.empty()) {
        // An empty name, as in [[]], returns to the top-level keys.
        section = Section::kTop;
      } else if (name == "glyph") {
        // The element must exist before the section changes, because the key lines below call
        // back() on this list.
        st.glyphs.emplace_back();
        section = Section::kGlyph;
      } else if (name == "rom_patch") {
        st.rom_patches.emplace_back().kind = name;
        section = Section::kRom;
      } else if (name == "ram_patch" || name == "entry" || name == "glyph_label") {
        // Three header names share this list, and kind records which one opened the patch.
        st.ram_patches.emplace_back().kind = name;
        section = Section::kRam;
      } else if (name == "vram_patch") {
        st.vram_patches.emplace_back().kind = name;
        section = Section::kVram;
      } else {
        // Lines under an unknown header still need an '=', but their keys are dropped.
        section = Section::kOther;
      }
      continue;
    }
    // Splitting at the first '=' lets a value contain more of them.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      st.error = "invalid translation line " + std::to_string(line_number);
      return false;
    }
    const std::string key = trim(std::string_view(line).substr(0, eq));
    const std::string value = trim(std::string_view(line).substr(eq + 1));
    switch (section) {
      case Section::kTop: TopLevelKey(st, key, value); break;
      case Section::kGlyph: GlyphKey(st.glyphs.back(), key, value); break;
      case Section::kRom: PatchKey(st.rom_patches.back(), key, value); break;
      case Section::kRam: PatchKey(st.ram_patches.back(), key, value); break;
      case Section::kVram: PatchKey(st.vram_patches.back(), key, value); break;
      case Section::kOther: break;
    }
  }
  // Glyphs are filtered only now because their text and bytes arrive on separate lines in either
  // order; one that lacks either cannot map anything.
  std::vector<Glyph> kept;
  for (Glyph &g : st.glyphs)
    if (!g.text.empty() && !g.bytes.empty()) kept.push_back(std::move(g));
  st.glyphs = std::move(kept);
  st.loaded = true;
  st.vram_dirty = true;
  return true;
}

bool read_table(const char *path, const char *language) {
  State &st = state();
  // Resetting before any check means a failed load leaves no patches, glyphs or fallbacks from the
  // previous table.
  st = State{};
  if (!path || !*path) {
    st.error = "missing translation table path";
    return false;
  }
  st.table_path = path;
  st.language = language && *language ? language : "off";
  std::vector<uint8_t> bytes;
  switch (read_regular_file(path, kTableSizeLimit, &bytes)) {
    case FileReadResult::kOk:
      break;
    case FileReadResult::kTooLarge:
      st.error = "translation table is larger than 4 MiB: " + std::string(path);
      return false;
    default:
      st.error = "cannot open translation table: " + std::string(path);
      return false;
  }
  return read_table_text(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

}  // namespace Quillon::xlate
