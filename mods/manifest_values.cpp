/*
 * Parses and checks the value side of manifest lines. The parsers trim their input and return
 * false on malformed text; scalar ones write their output only on success, while the boot poke
 * list is filled as it goes. Addresses build in layers: parse_wram_predicate and parse_boot_pokes
 * share ParsePair, which sends each side to parse_hex_u32 and so to ReadUnsigned, and add their
 * own range limits. The valid_ functions test characters and length alone, and
 * validate_option_value reuses parse_int to judge an integer option's text.
 */
#include "mods/manifest_values.h"

#include <limits>

namespace Quillon {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }

// Upper-case digits are refused, so equal digests have equal text.
bool AllLowerHex(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!IsLowerHex(c)) return false;
  return true;
}

// Digits of one base, read whole into 32 bits.
bool ReadUnsigned(std::string_view digits, unsigned base, uint32_t *out) {
  // No digits is a failure, so "0x" with nothing behind it is refused.
  if (digits.empty()) return false;
  uint64_t v = 0;
  for (char c : digits) {
    unsigned d;
    if (IsDigit(c)) d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else return false;
    if (d >= base) return false;
    // v is at most 0xFFFFFFFF before each step, so the 64-bit product cannot overflow before the
    // range test stops it.
    v = v * base + d;
    if (v > 0xFFFFFFFFull) return false;
  }
  *out = uint32_t(v);
  return true;
}

// "address=value" split at the first '=', both sides as 32-bit numbers.
bool ParsePair(std::string_view text, uint32_t *address, uint32_t *value) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return false;
  return parse_hex_u32(text.substr(0, eq), address) && parse_hex_u32(text.substr(eq + 1), value);
}

}  // namespace

std::string trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) b++;
  while (e > b && IsBlank(text[e - 1])) e--;
  return std::string(text.substr(b, e - b));
}

std::string strip_comment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); i++) {
    const char c = line[i];
    // Keeps an escaped quote from ending the string: in "a\"#b" # note, only the second '#' starts
    // the comment.
    if (quoted && c == '\\') {
      i++;  // the next character is ordinary
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      return std::string(line.substr(0, i));
    }
  }
  return std::string(line);
}

bool parse_string(std::string_view value, std::string *out) {
  const std::string v = trim(value);
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return false;
  std::string result;
  const size_t end = v.size() - 1;  // the closing quote
  for (size_t i = 1; i < end; i++) {
    char c = v[i];
    if (c == '\\') {
      if (i + 1 >= end) return false;  // a backslash right before the closing quote
      switch (v[++i]) {
        case '\\': c = '\\'; break;
        case '"': c = '"'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        default: return false;
      }
    }
    result.push_back(c);
  }
  *out = std::move(result);
  return true;
}

bool parse_int(std::string_view value, int64_t *out) {
  const std::string v = trim(value);
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  if (i >= v.size()) return false;
  // Accumulate as a negative number so INT64_MIN fits.
  int64_t acc = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < v.size(); i++) {
    if (!IsDigit(v[i])) return false;
    const int d = v[i] - '0';
    // Refuses a digit that would pass INT64_MIN. kMin % 10 is -8, so after acc reaches
    // -922337203685477580 a last digit of 8 still fits and 9 does not.
    if (acc < kMin / 10 || (acc == kMin / 10 && d > -(kMin % 10))) return false;
    acc = acc * 10 - d;
  }
  if (!negative) {
    // The positive side ends one lower, so 9223372036854775808 without a minus has no counterpart
    // and is refused.
    if (acc == kMin) return false;
    acc = -acc;
  }
  *out = acc;
  return true;
}

bool parse_bool(std::string_view value, bool *out) {
  const std::string v = trim(value);
  if (v == "true") *out = true;
  else if (v == "false") *out = false;
  else return false;
  return true;
}

bool parse_hex_u32(std::string_view value, uint32_t *out) {
  std::string v = trim(value);
  if (v.size() >= 2 && (v[0] == '\'' || v[0] == '"')) {
    std::string unquoted;
    if (!parse_string(v, &unquoted)) return false;
    v = trim(unquoted);
  }
  if (v.empty()) return false;
  std::string_view s = v;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return ReadUnsigned(s.substr(2), 16, out);
  // A lone "0" is too short for this branch and is read as decimal. "010" is octal 8, and "08"
  // fails because 8 is no octal digit.
  if (s.size() >= 2 && s[0] == '0') return ReadUnsigned(s.substr(1), 8, out);
  return ReadUnsigned(s, 10, out);
}

bool parse_wram_predicate(std::string_view text, uint32_t *address, uint8_t *value) {
  uint32_t a = 0, v = 0;
  // Both results go through locals, so address and value stay unchanged when either part is
  // refused.
  if (!ParsePair(text, &a, &v) || a >= 0x20000 || v >= 256) return false;
  *address = a;
  *value = uint8_t(v);
  return true;
}

bool parse_boot_pokes(std::string_view text, std::vector<BootPoke> *pokes) {
  pokes->clear();
  size_t start = 0;
  // The <= works with start = comma + 1: after the last item start is size() + 1 and the loop
  // ends. Empty text makes one pass, finds an empty item and succeeds with no pokes.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string item = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) continue;
    uint32_t a = 0, v = 0;
    if (!ParsePair(item, &a, &v) || a >= 0x1000000 || v >= 256) return false;
    // The limit counts stored pokes, so empty items between commas do not use it up.
    if (pokes->size() >= kMaxBootPokes) return false;
    pokes->push_back(BootPoke{a, uint8_t(v)});
  }
  return true;
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == '.' || c == '_')) return false;
  return true;
}

bool valid_version(std::string_view version) {
  if (version.empty() || version.size() > 31 || version.front() == '.' || version.back() == '.') return false;
  for (char c : version)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '.' || c == '_' || c == '+' ||
          c == '-'))
      return false;
  return true;
}

bool valid_sha1(std::string_view text) { return AllLowerHex(text, 40); }
bool valid_sha256(std::string_view text) { return AllLowerHex(text, 64); }

bool validate_option_value(const Option &option, std::string_view value, std::string *error) {
  const char *reason = nullptr;
  switch (option.type) {
    case OptionType::kBoolean:
      if (value != "true" && value != "false") reason = " must be true or false";
      break;
    case OptionType::kChoice: {
      bool found = false;
      for (const Choice &c : option.choices) found = found || c.value == value;
      if (!found) reason = " has an unknown choice";
      break;
    }
    case OptionType::kInteger: {
      int64_t v = 0;
      // step > 0 is tested first because the value is later divided by it. With min 1 and step 3,
      // 7 passes (6 is a multiple of 3) and 8 fails.
      bool ok = option.step > 0 && parse_int(value, &v) && v >= option.min && v <= option.max;
      // (v - min) in unsigned arithmetic: both lie in [min, max], so the
      // difference is exact even across the whole 64-bit range.
      if (ok) ok = (uint64_t(v) - uint64_t(option.min)) % uint64_t(option.step) == 0;
      if (!ok) reason = " is outside its allowed range";
      break;
    }
  }
  if (!reason) return true;
  if (error) *error = option.label + reason;
  return false;
}

}  // namespace Quillon
