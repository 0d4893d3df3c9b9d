#include "utf8_text.h"

namespace lobby_utf8 {

int decode_one(const unsigned char *p, size_t n, uint32_t *out) {
  unsigned char b = p[0];
  if (b < 0x80) {
    *out = b;
    return 1;
  }
  int len;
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

}  // namespace lobby_utf8
