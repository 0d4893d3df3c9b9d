/*
 * Decodes, checks and repairs text from outside the lobby, working byte by byte on views that need
 * no terminating NUL. The strict decoder is the base: the whole-text check and the repair both
 * step through the text by the length it returns, where 0 means malformed. Cleaning a line for
 * display runs the repair first, then works on code points rather than bytes. The JSON pass stands
 * apart and looks only at backslash escapes. No state is kept between calls.
 */
#include "utf8_text.h"

namespace lobby_utf8 {

// Reads p[0] before looking at n, so the caller must have at least one byte left. On a 0 return
// *out is left as it was. Example: E2 82 AC starts with cp = 2, becomes 0x82, then 0x20AC, and
// returns 3.
int decode_one(const unsigned char *p, size_t n, uint32_t *out) {
  unsigned char b = p[0];
  if (b < 0x80) {
    *out = b;
    return 1;
  }
  int len;
  // min is the smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is
  // refused as overlong.
  uint32_t cp, min;
  if ((b & 0xE0) == 0xC0) { len = 2; cp = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { len = 3; cp = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { len = 4; cp = b & 0x07; min = 0x10000; }
  else return 0;
  if (static_cast<size_t>(len) > n) return 0;
  for (int i = 1; i < len; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *out = cp;
  return len;
}

bool valid(std::string_view text) {
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  size_t at = 0;
  uint32_t cp;
  while (at < text.size()) {
    int len = decode_one(p + at, text.size() - at, &cp);
    if (len == 0) return false;
    at += static_cast<size_t>(len);
  }
  return true;
}

std::string repaired(std::string_view text) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  std::string out;
  // Only a starting size: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(text.size());
  size_t at = 0;
  uint32_t cp;
  while (at < text.size()) {
    int len = decode_one(p + at, text.size() - at, &cp);
    if (len > 0) {
      out.append(text.data() + at, static_cast<size_t>(len));
      at += static_cast<size_t>(len);
      continue;
    }
    // One replacement for the bad byte and the continuation bytes after it.
    at++;
    while (at < text.size() && (p[at] & 0xC0) == 0x80) at++;
    out += kReplacement;
  }
  return out;
}

namespace {

// The value of the \u escape at p (six characters), or -1.
int escape_value(std::string_view json, size_t p) {
  if (p + 6 > json.size() || json[p] != '\\' || json[p + 1] != 'u') return -1;
  int v = 0;
  for (size_t i = p + 2; i < p + 6; i++) {
    const char c = json[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::string json_surrogates_repaired(std::string_view json) {
  std::string out(json);
  // The string is edited in place, which is safe for the index because each replacement swaps four
  // hex digits for four others. A backslash in the last position cannot begin an escape, so the
  // loop stops before it.
  for (size_t p = 0; p + 1 < out.size(); p++) {
    if (out[p] != '\\') continue;
    const int v = escape_value(out, p);
    if (v < 0) {
      p++;  // another escape: its second character is not a backslash of its own
      continue;
    }
    const bool high = v >= 0xD800 && v <= 0xDBFF, low = v >= 0xDC00 && v <= 0xDFFF;
    if (high) {
      // Yields -1 when the text ends here or something else follows, which leaves the high
      // surrogate alone. If another high one follows, only this one is replaced now and the next
      // is judged on its own turn.
      const int next = escape_value(out, p + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        p += 11;  // a whole pair
        continue;
      }
    }
    if (high || low) out.replace(p + 2, 4, "FFFD");
    // Together with the loop's own step this passes the six characters of the escape; the 11 above
    // passes the twelve of a pair.
    p += 5;
  }
  return out;
}

namespace {

// Where a control string (OSC, DCS, SOS, PM, APC) that starts at `at` ends:
// after its BEL, ESC '\\' or C1 string terminator, or at the end of the text.
size_t after_control_string(const std::u32string &cps, size_t at) {
  for (; at < cps.size(); at++) {
    if (cps[at] == 0x07 || cps[at] == 0x9C) return at + 1;
    if (cps[at] == 0x1B && at + 1 < cps.size() && cps[at + 1] == '\\') return at + 2;
  }
  return at;
}

// Where a control sequence whose parameters start at `at` ends: after its
// final byte (0x40 to 0x7E), or at the end of the text.
size_t after_csi(const std::u32string &cps, size_t at) {
  for (; at < cps.size(); at++)
    if (cps[at] >= 0x40 && cps[at] <= 0x7E) return at + 1;
  return at;
}

// Expects a code point that came from the decoder, as it does not check for surrogates or the
// upper limit itself.
void append_utf8(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string one_line(std::string_view text) {
  const std::string good = repaired(text);
  // C1 controls must be recognised as code points: the byte 9C is also the second byte of U+011C
  // (C4 9C), so a byte search would cut ordinary letters.
  std::u32string cps;
  const auto *p = reinterpret_cast<const unsigned char *>(good.data());
  for (size_t at = 0; at < good.size();) {
    uint32_t cp = 0;
    const int len = decode_one(p + at, good.size() - at, &cp);
    cps += static_cast<char32_t>(cp);
    at += static_cast<size_t>(len > 0 ? len : 1);
  }
  std::string out;
  for (size_t i = 0; i < cps.size();) {
    const uint32_t cp = cps[i];
    // For ESC [ 3 1 m followed by "red", the scan starts at index 2, finds the final byte m at 4
    // and resumes at 5, leaving "red". An unterminated sequence swallows the rest of the text.
    if (cp == 0x1B) {
      const uint32_t next = i + 1 < cps.size() ? cps[i + 1] : 0;
      if (next == '[') i = after_csi(cps, i + 2);
      else if (next == ']' || next == 'P' || next == 'X' || next == '^' || next == '_') i = after_control_string(cps, i + 2);
      else i += next >= 0x20 && next <= 0x7E ? 2 : 1;
      continue;
    }
    if (cp == 0x9B) {
      i = after_csi(cps, i + 1);
      continue;
    }
    if (cp == 0x9D || cp == 0x90 || cp == 0x98 || cp == 0x9E || cp == 0x9F) {
      i = after_control_string(cps, i + 1);
      continue;
    }
    i++;
    // Each separator gives its own space, so a carriage return and line feed pair becomes two.
    if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x2028 || cp == 0x2029) out += ' ';
    else if (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F)) append_utf8(out, cp);
  }
  return out;
}

}  // namespace lobby_utf8
