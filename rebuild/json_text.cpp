#include "rebuild/json_text.h"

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
          int v = 0, digits = 0;
          while (digits < 4 && hex_value(*p) >= 0) {
            v = v * 16 + hex_value(*p++);
            digits++;
          }
          c = digits == 4 && v >= 32 && v <= 126 ? char(v) : '?';
          break;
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
