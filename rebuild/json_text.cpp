#include "rebuild/json_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first position after "key" <ws> ':' <ws>, or null.
const char *find_value(const char *json, const char *key) {
  if (!json || !key || !*key) return nullptr;
  char pattern[96];
  int n = std::snprintf(pattern, sizeof pattern, "\"%s\"", key);
  if (n <= 0 || size_t(n) >= sizeof pattern) return nullptr;
  for (const char *p = std::strstr(json, pattern); p; p = std::strstr(p + 1, pattern)) {
    const char *q = p + n;
    while (is_space(*q)) q++;
    if (*q != ':') continue;
    q++;
    while (is_space(*q)) q++;
    return q;
  }
  return nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the four hex digits at *p (moved past them), or -1 when there are not four.
long read_u_escape(const char **p) {
  long v = 0;
  for (int digits = 0; digits < 4; ++digits) {
    const int h = hex_value((*p)[0]);
    if (h < 0) return -1;
    v = v * 16 + h;
    ++*p;
  }
  return v;
}

// A code point's UTF-8 bytes; their count.
size_t utf8_encode(uint32_t v, char out[4]) {
  if (v < 0x80) return out[0] = char(v), 1;
  if (v < 0x800) {
    out[0] = char(0xC0 | (v >> 6));
    out[1] = char(0x80 | (v & 0x3F));
    return 2;
  }
  if (v < 0x10000) {
    out[0] = char(0xE0 | (v >> 12));
    out[1] = char(0x80 | ((v >> 6) & 0x3F));
    out[2] = char(0x80 | (v & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (v >> 18));
  out[1] = char(0x80 | ((v >> 12) & 0x3F));
  out[2] = char(0x80 | ((v >> 6) & 0x3F));
  out[3] = char(0x80 | (v & 0x3F));
  return 4;
}

}  // namespace

int json_get_string(const char *json, const char *key, char *out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = 0;
  const char *p = find_value(json, key);
  // A key whose value is not a string is looked for again further on.
  while (p && *p != '"') {
    p = find_value(p, key);
  }
  if (!p) return 0;
  p++;
  size_t n = 0;
  while (*p && *p != '"' && n + 1 < out_size) {
    char c = *p++;
    if (c == '\\') {
      if (!*p) {
        out[n++] = c;
        break;
      }
      char e = *p++;
      switch (e) {
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'u': {
          long v = read_u_escape(&p);
          // A surrogate pair is one character; a lone surrogate is none.
          if (v >= 0xD800 && v <= 0xDBFF && p[0] == '\\' && p[1] == 'u') {
            const char *after = p + 2;
            const long low = read_u_escape(&after);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
              p = after;
            }
          }
          if (v < 32 || v == 127 || (v >= 0xD800 && v <= 0xDFFF)) {
            c = '?';
            break;
          }
          if (v < 127) {
            c = char(v);
            break;
          }
          // Anything else is written in UTF-8, as the player's file names are.
          char bytes[4];
          const size_t len = utf8_encode(uint32_t(v), bytes);
          if (n + len + 1 > out_size) {
            p = "";
            continue;
          }
          for (size_t i = 0; i < len; ++i) out[n++] = bytes[i];
          continue;
        }
        default: c = e; break;
      }
    }
    out[n++] = c;
  }
  out[n] = 0;
  return n > 0 ? 1 : 0;
}

bool json_get_number(const char *json, const char *key, double *out) {
  const char *p = find_value(json, key);
  if (!p) return false;
  char *end = nullptr;
  double v = std::strtod(p, &end);
  if (end == p) return false;
  if (out) *out = v;
  return true;
}
